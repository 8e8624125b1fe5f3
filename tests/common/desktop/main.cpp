// Tests of the desktop parts of the common unit (clipboard, input state,
// screen, sound, power, the waiting window, the self-upgrade).
//
// Each test process runs its own X server (Xvfb, on a display number it picks
// itself) and a QApplication on it, so that xclip and xdotool can act on the
// same display. The server is started through a shell that ends it when this
// process's end closes the lifeline pipe, even after a crash. Without Xvfb the
// application runs offscreen and the tests that need X skip.
//
// Started with "--upgrade-chain NEW BACKUP TARGET", the program instead
// starts the common unit and runs the chained self-upgrade, which ends it
// (exit code 3 when it returns instead, message boxes answered and printed).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <iostream>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qn/common/MoveAsAdmins.h"
#include "qn/common/qnCommon.h"
#include "tests/support/qnTestSupport.h"

extern char** environ;

// Showing a window makes Qt's platform layer talk to the session bus, and
// libdbus keeps a buffer for the life of the process; that is not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

pid_t gXvfb = 0;
int gLifeline = -1;

// Starts Xvfb and sets DISPLAY; false when it cannot be started.
bool StartXvfb() {
  int display[2], lifeline[2];
  if (pipe2(display, O_CLOEXEC) != 0 || pipe2(lifeline, O_CLOEXEC) != 0) return false;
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
  if (rc != 0) return false;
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

int main(int argc, char** argv) {
  qn::qnTestPrepareEnvironment();
  if (argc == 5 && std::strcmp(argv[1], "--upgrade-chain") == 0) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    qn::qnInitializeUnits({qn::qnCommonUnit});
    // A message box is answered at once, its text printed as "message: ".
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        std::cout << "message: " << box->text().toStdString() << std::endl;
        box->close();
      }
    });
    answer.start(5);
    qn::UpgradeAsAdmin(argv[2], argv[3], argv[4], true);
    return 3;  // not reached when the upgrade started
  }
  // Listing the tests (at build time) needs no display.
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing |= std::strcmp(argv[i], "--gtest_list_tests") == 0;
  if (listing || !StartXvfb()) {
    unsetenv("DISPLAY");
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  int rc;
  {
    QApplication app(argc, argv);
    rc = qn::qnTestMain(argc, argv, {qn::qnCommonUnit});
  }
  if (gXvfb > 0) {
    // Closing the lifeline makes the shell end the server.
    close(gLifeline);
    int status;
    waitpid(gXvfb, &status, 0);
  }
  return rc;
}
