// The dynamic-method hook.
#include "platform/rtl/rtlMethodTypes.h"

#include <atomic>

#include "platform/rtl/rtlExceptions.h"

namespace qn {

namespace {

std::atomic<TQnDynamicMethodHook> DynamicMethodHook{nullptr};

}  // namespace

void qnSetDynamicMethodHook(TQnDynamicMethodHook Hook) { DynamicMethodHook.store(Hook); }

void qnCallDynamicMethod(std::uintptr_t Data, const TMethodTypeInfo& Type, void* const* Args, void* Result) {
  // Loaded once into a local, so the null test and the call below use the same pointer even if
  // another thread changes the hook in between.
  TQnDynamicMethodHook hook = DynamicMethodHook.load();
  if (!hook) throw Exception("No handler for a dynamic method value");
  hook(Data, Type, Args, Result);
}

}  // namespace qn
