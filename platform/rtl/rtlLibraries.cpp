// See rtlLibraries.h.
#include "platform/rtl/rtlLibraries.h"

#include <link.h>

#include "platform/rtl/rtlExceptions.h"

namespace qn {
namespace {

// Where the loader found the library asked for as File.
std::string LoadedFrom(void* Handle, const std::string& File) {
  link_map* map = nullptr;
  // The loader can give no map or an empty name; the name asked for then stands in, so the message
  // still names a library.
  if (dlinfo(Handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && *map->l_name) return map->l_name;
  return File;
}

}  // namespace

void* qnOpenLibrary(std::initializer_list<std::string> Files, const std::string& What,
                    const std::function<void(TLibraryRoutines&)>& Take) {
  std::string reasons;
  for (const std::string& file : Files) {
    // RTLD_NOW resolves the library's own references here, so one that cannot be bound fails at
    // the open, not at a later call.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      // Reading dlerror also clears it, so it is read once, and it may answer null.
      const char* why = dlerror();
      reasons += (reasons.empty() ? "" : "; ") + std::string(why ? why : file);
      continue;
    }
    TLibraryRoutines routines(handle);
    Take(routines);
    if (routines.Missing().empty()) return handle;
    // Asked before dlclose, which may free the link map the path is read from.
    const std::string where = LoadedFrom(handle, file);
    dlclose(handle);
    throw Exception("Cannot load the " + What + ": " + where + " lacks " + routines.Missing());
  }
  throw Exception("Cannot load the " + What + ": " + reasons);
}

}  // namespace qn
