// Libraries opened at their first use: the first file that opens serves; one
// that lacks routines fails naming every routine it lacks and is closed
// again; when no file opens, each file's reason is named.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/rtl/rtlExceptions.h"
#include "platform/rtl/rtlLibraries.h"

namespace qn {
namespace {

using TRoutine = int (*)();

// The message of the failed open, or "" when it opened.
std::string Failure(std::initializer_list<std::string> Files, std::initializer_list<const char*> Routines) {
  try {
    qnOpenLibrary(Files, "test library", [&](TLibraryRoutines& R) {
      for (const char* name : Routines) {
        TRoutine routine = nullptr;
        R.Take(name, routine);
      }
    });
    return "";
  } catch (const Exception& e) {
    return e.Message();
  }
}

TEST(Libraries, FailWholeNamingEveryReasonAndKeepNothingOpen) {
  const std::string foreign = QN_FOREIGN_MODULE;
  const struct {
    std::initializer_list<std::string> Files;
    std::initializer_list<const char*> Routines;
    std::string Failure;
  } cases[] = {
      {{foreign},
       {"qnNoSuchRoutine", "qnForeignRoutine", "qnNoOtherRoutine"},
       "Cannot load the test library: " + foreign + " lacks qnNoSuchRoutine, qnNoOtherRoutine"},
      {{"/nonexistent/a.so", "/nonexistent/b.so"},
       {"qnForeignRoutine"},
       "Cannot load the test library: /nonexistent/a.so: cannot open shared object file: No such file or directory; "
       "/nonexistent/b.so: cannot open shared object file: No such file or directory"},
  };
  // Runs before any test opens the library for good.
  for (const auto& c : cases) {
    EXPECT_EQ(Failure(c.Files, c.Routines), c.Failure);
    // A failed open leaves the library closed.
    EXPECT_EQ(dlopen(foreign.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << c.Failure;
  }
}

TEST(Libraries, AnOpenedLibraryServesItsRoutines) {
  TRoutine routine = nullptr;
  void* handle = qnOpenLibrary({"/nonexistent/a.so", QN_FOREIGN_MODULE}, "test library",
                               [&](TLibraryRoutines& R) { R.Take("qnForeignRoutine", routine); });
  ASSERT_NE(handle, nullptr);
  ASSERT_NE(routine, nullptr);
  EXPECT_EQ(routine(), 1);
}

}  // namespace
}  // namespace qn
