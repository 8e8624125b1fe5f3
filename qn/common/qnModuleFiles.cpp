// See qnModuleFiles.h.
#include "qn/common/qnModuleFiles.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>

#include "platform/rtl/rtlExceptions.h"

namespace qn {

std::string qnModuleFile(const char* EnvVariable, const char* FileName) {
  if (const char* Env = std::getenv(EnvVariable); Env && *Env) return Env;
  std::error_code Ec;
  const std::filesystem::path Self = std::filesystem::read_symlink("/proc/self/exe", Ec);
  // Without its own path the program names a file that no folder holds.
  if (Ec) return std::string("/proc/self/exe/../") + FileName;
  return (Self.parent_path() / FileName).string();
}

const void* qnModuleEntry(const std::string& Path, const char* Entry, const char* Interface, const std::string& What) {
  void* Module = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!Module) {
    const char* Why = dlerror();
    throw Exception("Cannot load the " + What + " " + Path + ": " + (Why ? Why : "unknown error"));
  }
  auto Open = reinterpret_cast<TQnModuleEntry>(dlsym(Module, Entry));
  const void* Table = Open ? Open(Interface) : nullptr;
  // A module taken is never unloaded: what it made (threads, objects) lives
  // to the end. One refused goes again.
  if (Table) dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD | RTLD_NODELETE);
  dlclose(Module);
  return Table;
}

}  // namespace qn
