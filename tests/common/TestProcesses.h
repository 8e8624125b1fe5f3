// Other programs for the tests: peers (small servers, run as processes of
// their own, qnTestProcess.h) that record what we send, and stand-ins for
// desktop tools.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/qnTestProcess.h"
#include "tests/support/qnTestSupport.h"

namespace qn {

// A folder put first in PATH, for as long as the object lives, holding
// stand-ins for desktop tools (xdg-open, xdg-email, pkexec): each writes its
// arguments, one per line, to <name>.args and exits with the code it was
// given.
class TQnStandIns {
 public:
  explicit TQnStandIns(const std::filesystem::path& Dir) : FDir(Dir) {
    std::filesystem::create_directories(FDir);
    FOldPath = getenv("PATH");
    setenv("PATH", (FDir.string() + ":" + FOldPath).c_str(), 1);
  }
  ~TQnStandIns() { setenv("PATH", FOldPath.c_str(), 1); }
  TQnStandIns(const TQnStandIns&) = delete;
  TQnStandIns& operator=(const TQnStandIns&) = delete;

  void Add(const std::string& Name, int ExitCode = 0) {
    Write(Name, "exit " + std::to_string(ExitCode));
  }
  // A stand-in that records its arguments and then runs them as a command
  // (a pkexec that grants every request).
  void AddRunning(const std::string& Name) { Write(Name, "exec \"$@\""); }
  // The arguments the tool was last called with, once it has run (a bounded
  // wait: the tool may run on after the call that started it returned).
  std::vector<std::string> Args(const std::string& Name) const {
    const std::filesystem::path p = FDir / (Name + ".args");
    for (int i = 0; i < 3000 && !std::filesystem::exists(p); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!std::filesystem::exists(p)) return {"(not called)"};
    std::vector<std::string> r;
    std::ifstream f(p);
    for (std::string line; std::getline(f, line);) r.push_back(line);
    std::filesystem::remove(p);
    return r;
  }

 private:
  void Write(const std::string& Name, const std::string& LastLine) {
    const std::filesystem::path p = FDir / Name;
    const std::string out = (FDir / (Name + ".args")).string();
    std::ofstream(p) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << out
                     << ".tmp'\nmv '" << out << ".tmp' '" << out << "'\n" << LastLine << "\n";
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
  }

  std::filesystem::path FDir;
  std::string FOldPath;
};

// The test's own temporary folder, and an executable /bin/sh script written
// into it.
inline std::filesystem::path qnTestTmp() { return qnTestRoot() / "tmp"; }
inline std::string qnTestScript(const std::string& Name, const std::string& Body) {
  const std::filesystem::path p = qnTestTmp() / Name;
  std::ofstream(p) << "#!/bin/sh\n" << Body << "\n";
  std::filesystem::permissions(p, std::filesystem::perms::owner_all);
  return p.string();
}

}  // namespace qn
