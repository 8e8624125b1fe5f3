// See qnTestSupport.h: the process's own folders, apart from the test main
// so that programs without GoogleTest (the fuzz targets) use them too.
#include <stdlib.h>
#include <time.h>

#include <cstdio>
#include <string>

#include "tests/support/qnTestSupport.h"

namespace qn {
namespace {

std::filesystem::path& Root() {
  static std::filesystem::path root;
  return root;
}

void RemoveRoot() {
  std::error_code ec;
  if (!Root().empty()) std::filesystem::remove_all(Root(), ec);
}

}  // namespace

const std::filesystem::path& qnTestRoot() { return Root(); }

void qnTestPrepareEnvironment() {
  if (!Root().empty()) return;
  // A child started by a test inherits the test's TMPDIR, which may be gone
  // by the time the child starts (a restarted program outlives its parent).
  const char* base = getenv("TMPDIR");
  std::error_code ec;
  const bool usable = base && *base && std::filesystem::is_directory(base, ec);
  std::string templ = std::string(usable ? base : "/tmp") + "/qntest-XXXXXX";
  if (!mkdtemp(templ.data())) {
    std::perror("mkdtemp");
    std::exit(2);
  }
  Root() = templ;
  auto make = [](const char* var, const char* sub) {
    std::filesystem::path p = Root() / sub;
    std::filesystem::create_directories(p);
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
    setenv(var, p.c_str(), 1);
  };
  make("HOME", "home");
  make("XDG_CONFIG_HOME", "home/.config");
  make("XDG_CACHE_HOME", "home/.cache");
  make("XDG_DATA_HOME", "home/.local/share");
  make("XDG_RUNTIME_DIR", "run");
  make("TMPDIR", "tmp");
  setenv("TZ", "Europe/Prague", 1);
  tzset();
  std::atexit(RemoveRoot);
}

}  // namespace qn
