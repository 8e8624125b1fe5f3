// A module of another build: it has the entries of the program's modules
// (TLS, sound, web engine), each of which refuses the program's interface
// as a module built for another version of it does, and one plain routine
// for the tests of libraries opened at their first use. It names nothing
// of the programs that load it.
#include <cstring>

namespace {

// The interface this module was built with, which no program of this build
// asks for.
constexpr const char* kForeignInterface = "another build";

const void* Open(const char* Interface) {
  static const int table = 0;
  return Interface && std::strcmp(Interface, kForeignInterface) == 0 ? &table : nullptr;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const void* qnTlsModuleOpen(const char* Interface) {
  return Open(Interface);
}
extern "C" __attribute__((visibility("default"))) const void* qnSoundModuleOpen(const char* Interface) {
  return Open(Interface);
}
extern "C" __attribute__((visibility("default"))) const void* qnWebEngineModuleOpen(const char* Interface) {
  return Open(Interface);
}
extern "C" __attribute__((visibility("default"))) int qnForeignRoutine() { return 1; }
