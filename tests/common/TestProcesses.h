// Other programs for the tests: peers (small servers, run as processes of
// their own) that record what we send, and stand-ins for desktop tools.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qn {

// A peer process: started with pipes on its standard input and output, ended
// by closing its input (and, should it linger, by a signal) when the object
// goes.
class TQnTestPeer {
 public:
  explicit TQnTestPeer(const std::vector<std::string>& Argv) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<char*> argv;
    for (auto& a : Argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&FPid, argv[0], &fa, nullptr, argv.data(), environ) != 0) FPid = 0;
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    FIn = in[1];
    FOut = out[0];
  }
  ~TQnTestPeer() {
    if (FIn >= 0) close(FIn);
    if (FOut >= 0) close(FOut);
    if (FPid > 0) {
      int status;
      // The peer ends when its input closes; a stuck one is ended.
      for (int i = 0; i < 500 && waitpid(FPid, &status, WNOHANG) == 0; ++i) usleep(10000);
      if (waitpid(FPid, &status, WNOHANG) == 0) {
        kill(FPid, SIGKILL);
        waitpid(FPid, &status, 0);
      }
    }
  }
  TQnTestPeer(const TQnTestPeer&) = delete;
  TQnTestPeer& operator=(const TQnTestPeer&) = delete;

  bool Started() const { return FPid > 0; }
  // Ends a peer that does not stop when its input closes.
  void Terminate() {
    if (FPid > 0) kill(FPid, SIGTERM);
  }
  // One line of the peer's output, without its line end; empty at the end.
  std::string ReadLine() {
    std::string line;
    char c;
    while (FOut >= 0 && read(FOut, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

 private:
  pid_t FPid = 0;
  int FIn = -1;
  int FOut = -1;
};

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

}  // namespace qn
