// See qnModuleFiles.h.
#include "qn/common/qnModuleFiles.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>

#include "platform/rtl/rtlExceptions.h"

namespace qn {

std::string qnModuleFile(const char* EnvVariable, const char* FileName, const char* BuildFile) {
  if (const char* Env = std::getenv(EnvVariable); Env && *Env) return Env;
  std::error_code Ec;
  const std::filesystem::path Self = std::filesystem::read_symlink("/proc/self/exe", Ec);
  if (!Ec) {
    const std::filesystem::path Beside = Self.parent_path() / FileName;
    if (std::filesystem::exists(Beside, Ec)) return Beside.string();
  }
  return BuildFile;
}

void* qnModuleEntry(const std::string& Path, const char* Entry, const std::string& What) {
  // Never unloaded: what the module made (threads, objects) lives to the end.
  void* Module = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!Module) {
    const char* Why = dlerror();
    throw Exception("Cannot load the " + What + " " + Path + ": " + (Why ? Why : "unknown error"));
  }
  void* Symbol = dlsym(Module, Entry);
  if (!Symbol) throw Exception("Cannot load the " + What + " " + Path + ": no entry " + Entry);
  return Symbol;
}

}  // namespace qn
