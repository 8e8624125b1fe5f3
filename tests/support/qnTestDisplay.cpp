// See qnTestDisplay.h.
#include "tests/support/qnTestDisplay.h"

#include "tests/support/qnTestSupport.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

extern char** environ;

namespace qn {
namespace {

pid_t gXvfb = 0;
int gLifeline = -1;
pid_t gBusDaemon = 0;
int gBusLifeline = -1;

bool TestDisplayListing(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing |= std::strcmp(argv[i], "--gtest_list_tests") == 0;
  return listing;
}

// Starts `Script` under sh with fd 3 carrying the server's one line of
// answer and fd 4 its lifeline; Arg is the script's $1. The line read, ""
// when the server gave none.
std::string TestDisplaySpawn(const char* Script, const char* Arg, pid_t& Pid, int& Lifeline) {
  int answer[2], lifeline[2];
  if (pipe2(answer, O_CLOEXEC) != 0) return {};
  if (pipe2(lifeline, O_CLOEXEC) != 0) {
    close(answer[0]);
    close(answer[1]);
    return {};
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, answer[1], 3);
  posix_spawn_file_actions_adddup2(&fa, lifeline[0], 4);
  const char* argv[] = {"sh", "-c", Script, "sh", Arg, nullptr};
  const int rc = posix_spawn(&Pid, "/bin/sh", &fa, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(answer[1]);
  close(lifeline[0]);
  Lifeline = lifeline[1];
  if (rc != 0) {
    Pid = 0;
    close(answer[0]);
    return {};
  }
  std::string line;
  char c;
  while (read(answer[0], &c, 1) == 1 && c != '\n') line += c;
  close(answer[0]);
  return line;
}

void TestDisplayEnd(pid_t& Pid, int& Lifeline) {
  if (Lifeline >= 0) {
    // Closing the lifeline makes the shell end the server.
    close(Lifeline);
    Lifeline = -1;
  }
  if (Pid > 0) {
    int status;
    waitpid(Pid, &status, 0);
    Pid = 0;
  }
}

bool StartXvfb() {
  const std::string number = TestDisplaySpawn(
      "Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null "
      "4<&- & x=$!; read _ <&4; kill $x; wait $x",
      "", gXvfb, gLifeline);
  if (number.empty()) return false;
  setenv("DISPLAY", (":" + number).c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  return true;
}

}  // namespace

bool qnTestStartDisplay(int argc, char** argv) {
  // Listing the tests (at build time) needs no display.
  if (!TestDisplayListing(argc, argv) && StartXvfb()) return true;
  unsetenv("DISPLAY");
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  return false;
}

void qnTestStopDisplay() { TestDisplayEnd(gXvfb, gLifeline); }

bool qnTestStartSessionBus(int argc, char** argv) {
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  if (TestDisplayListing(argc, argv) || qnTestRoot().empty()) return false;
  const std::string socket = (qnTestRoot() / "session-bus").string();
  // As root the daemon says it cannot raise its file limit: harmless.
  const std::string address = TestDisplaySpawn(
      "dbus-daemon --session --nofork --print-address=3 --address=unix:path=\"$1\" 2>/dev/null "
      "4<&- & x=$!; read _ <&4; kill $x; wait $x",
      socket.c_str(), gBusDaemon, gBusLifeline);
  if (address.empty()) {
    TestDisplayEnd(gBusDaemon, gBusLifeline);
    return false;
  }
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  return true;
}

void qnTestStopSessionBus() { TestDisplayEnd(gBusDaemon, gBusLifeline); }

}  // namespace qn
