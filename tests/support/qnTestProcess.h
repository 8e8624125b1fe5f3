// Running an independent tool from a test (python3, openssl, md5sum) without
// a shell, so that arguments reach it byte for byte, and peers: small
// servers that run beside a test as processes of their own.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace qn {

struct TQnProcessResult {
  int ExitCode = -1;   // -1 when the program could not be started
  std::string Output;  // standard output
};

// Runs Args[0] (searched on PATH) with the other arguments, writes Input to
// its standard input and collects its standard output.
TQnProcessResult qnTestRun(const std::vector<std::string>& Args, const std::string& Input = {});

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

}  // namespace qn
