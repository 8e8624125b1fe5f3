// See qnTestDisplay.h.
#include "tests/support/qnTestDisplay.h"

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

bool StartXvfb() {
  int display[2], lifeline[2];
  if (pipe2(display, O_CLOEXEC) != 0) return false;
  if (pipe2(lifeline, O_CLOEXEC) != 0) {
    close(display[0]);
    close(display[1]);
    return false;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, display[1], 3);
  posix_spawn_file_actions_adddup2(&fa, lifeline[0], 4);
  const char* argv[] = {"sh", "-c",
                        "Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null "
                        "4<&- & x=$!; read _ <&4; kill $x; wait $x",
                        nullptr};
  const int rc = posix_spawn(&gXvfb, "/bin/sh", &fa, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(display[1]);
  close(lifeline[0]);
  gLifeline = lifeline[1];
  if (rc != 0) {
    gXvfb = 0;
    close(display[0]);
    return false;
  }
  std::string number;
  char c;
  while (read(display[0], &c, 1) == 1 && c != '\n') number += c;
  close(display[0]);
  if (number.empty()) return false;
  setenv("DISPLAY", (":" + number).c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  return true;
}

}  // namespace

bool qnTestStartDisplay(int argc, char** argv) {
  // Listing the tests (at build time) needs no display.
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing |= std::strcmp(argv[i], "--gtest_list_tests") == 0;
  if (!listing && StartXvfb()) return true;
  unsetenv("DISPLAY");
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  return false;
}

void qnTestStopDisplay() {
  if (gLifeline >= 0) {
    // Closing the lifeline makes the shell end the server.
    close(gLifeline);
    gLifeline = -1;
  }
  if (gXvfb > 0) {
    int status;
    waitpid(gXvfb, &status, 0);
    gXvfb = 0;
  }
}

}  // namespace qn
