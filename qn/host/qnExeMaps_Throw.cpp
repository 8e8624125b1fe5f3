// The program's own __cxa_throw and __cxa_rethrow: every C++ throw of the
// process passes here before the run-time's entry, so the exception watcher
// sees it before any handler runs.
//
// Defined with default visibility, so that throws inside the C++ library and
// Qt (which reach __cxa_throw through their symbol tables) arrive too; each
// continues into the next definition (dlsym RTLD_NEXT: the run-time's, or a
// sanitizer's in front of it). This file includes no header of the C++
// run-time's ABI: the compiler's own declaration of __cxa_throw takes the
// type as void*, which the ABI header's declaration would contradict.
#include <dlfcn.h>

#include <typeinfo>

#include "qn/host/qnExeMaps.h"

extern "C" {

using TQnCxaThrow = void (*)(void*, void*, void (*)(void*));
using TQnCxaRethrow = void (*)();

[[gnu::visibility("default"), noreturn]] void __cxa_throw(void* Thrown, void* Type, void (*Destroy)(void*)) {
  static const auto next = reinterpret_cast<TQnCxaThrow>(dlsym(RTLD_NEXT, "__cxa_throw"));
  qn::qnCaptureThrow(Thrown, static_cast<const std::type_info*>(Type), false);
  next(Thrown, Type, Destroy);
  __builtin_unreachable();
}

[[gnu::visibility("default"), noreturn]] void __cxa_rethrow() {
  static const auto next = reinterpret_cast<TQnCxaRethrow>(dlsym(RTLD_NEXT, "__cxa_rethrow"));
  qn::qnCaptureThrow(nullptr, nullptr, true);
  next();
  __builtin_unreachable();
}

}  // extern "C"
