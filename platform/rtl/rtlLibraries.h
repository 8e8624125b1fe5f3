// Shared libraries of the system that the program opens at their first use
// (dlopen) instead of linking them, so that a start neither maps nor
// relocates them: libcurl, libxslt, the Firebird client. Each caller names
// the files to try and takes its routines; this routine alone opens,
// checks and, on failure, closes again.
//
// A load either succeeds whole, with every routine the caller asked for, or
// fails whole: the message names every routine the library lacks at once,
// and the handle it failed with is closed, so that a later try (after the
// user installed the right library) starts clean.
#pragma once

#include <dlfcn.h>

#include <functional>
#include <initializer_list>
#include <string>

namespace qn {

// The routines of one library being opened.
class TLibraryRoutines {
 public:
  explicit TLibraryRoutines(void* Handle) : FHandle(Handle) {}
  // Sets Target to the routine Name; when the library lacks it, notes Name
  // (the load then fails naming it with every other one missing).
  template <class F>
  void Take(const char* Name, F& Target) {
    Target = reinterpret_cast<F>(dlsym(FHandle, Name));
    if (!Target) FMissing += std::string(FMissing.empty() ? "" : ", ") + Name;
  }
  const std::string& Missing() const { return FMissing; }

 private:
  void* FHandle;
  std::string FMissing;
};

// Opens the first of Files that the system's loader opens (each a file name
// the loader searches for, or a path) and hands it to Take, which takes its
// routines. Answers the handle, open for the rest of the process. Throws
// Exception "Cannot load the <What>: " followed by the loader's reasons
// ("; " between them) when no file opens, or by "<path> lacks <routines>"
// (the path where the loader found the file) when the one that opened lacks
// routines; nothing stays open then.
void* qnOpenLibrary(std::initializer_list<std::string> Files, const std::string& What,
                    const std::function<void(TLibraryRoutines&)>& Take);

}  // namespace qn
