// See qnTestDisplay.h.
//
// Why the display is chosen here and not by the server: an Xvfb that picks
// its own number (-displayfd alone) writes no lock file, and while one such
// server shuts down (its abstract socket already closed, its socket file not
// yet removed) the next one started beside it takes the same number and then
// loses its socket file to the first one's clean-up. Under load, dozens of
// test processes start and stop servers side by side, and a client of the
// new server now and then found no display. So every number is taken under
// a lock of our own (an flock on a file per number, held by the server's
// shell until the server is gone), the server is started on that number
// explicitly (it then also keeps the X lock file that foreign servers
// respect), and the display counts as ready only once an X client has been
// accepted on it.
#include "tests/support/qnTestDisplay.h"

#include "tests/support/qnTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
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

// Display numbers the tests take, away from the low numbers that desktops and
// servers choosing their own number start from.
constexpr int kQnTestDisplayFirst = 100;
constexpr int kQnTestDisplayCount = 800;
// Bounds of the start: the server's report and the first accepted client.
constexpr int kQnTestDisplayStartMs = 60000;

long long QnDisplayNowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// The lock of one display number, or -1 when another test holds it.
int QnDisplayLock(int number) {
  const std::string path = "/tmp/qn-test-display-" + std::to_string(number) + ".lock";
  const int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads the line the server writes once it accepts connections; empty when
// it ended first or the bound passed.
std::string QnDisplayReadReport(int fd, long long deadline) {
  std::string line;
  while (line.empty() || line.back() != '\n') {
    const long long left = deadline - QnDisplayNowMs();
    if (left <= 0) return {};
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[16];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return {};
    line.append(buffer, static_cast<size_t>(n));
  }
  line.pop_back();
  return line;
}

// True when the server on the display answers an X connection set-up with
// success: the proof that a client (the tests' QApplication, xdotool) will
// connect, beyond the listening socket that the report stands for.
bool QnDisplayAcceptsClient(int number) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The abstract name the server listens on besides its socket file.
  const std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  bool ok = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0) {
    // Little-endian set-up request, protocol 11.0, no authorisation.
    const unsigned char request[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    unsigned char status = 0;
    pollfd p{fd, POLLIN, 0};
    ok = write(fd, request, sizeof request) == static_cast<ssize_t>(sizeof request) &&
         poll(&p, 1, 10000) == 1 && read(fd, &status, 1) == 1 && status == 1;
  }
  close(fd);
  return ok;
}

// Starts the server on one display number whose lock is held in lock; the
// shell keeps the lock until the server has ended. Answers false (and leaves
// nothing running) when the server did not come up on that number.
bool QnDisplayStartOn(int number, int lock) {
  int report[2], lifeline[2];
  if (pipe2(report, O_CLOEXEC) != 0) return false;
  if (pipe2(lifeline, O_CLOEXEC) != 0) {
    close(report[0]);
    close(report[1]);
    return false;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, report[1], 3);
  posix_spawn_file_actions_adddup2(&fa, lifeline[0], 4);
  posix_spawn_file_actions_adddup2(&fa, lock, 5);
  const std::string display = ":" + std::to_string(number);
  // -noreset: the server keeps its state when its last client leaves, so a
  // client that comes between two others never meets a reset.
  const char* argv[] = {"sh",
                        "-c",
                        "Xvfb \"$0\" -displayfd 3 -noreset -screen 0 1280x1024x24 -nolisten tcp "
                        "2>/dev/null 4<&- & x=$!; exec 3>&-; read _ <&4; kill $x; wait $x",
                        display.c_str(),
                        nullptr};
  pid_t shell = 0;
  const int rc = posix_spawn(&shell, "/bin/sh", &fa, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(report[1]);
  close(lifeline[0]);
  if (rc != 0) {
    close(report[0]);
    close(lifeline[1]);
    return false;
  }
  const long long deadline = QnDisplayNowMs() + kQnTestDisplayStartMs;
  const std::string said = QnDisplayReadReport(report[0], deadline);
  close(report[0]);
  bool up = said == std::to_string(number);
  while (up && !QnDisplayAcceptsClient(number)) {
    if (QnDisplayNowMs() > deadline) up = false;
    else usleep(20000);
  }
  if (!up) {
    close(lifeline[1]);
    int status;
    waitpid(shell, &status, 0);
    return false;
  }
  gXvfb = shell;
  gLifeline = lifeline[1];
  return true;
}

bool QnDisplayStart() {
  if (access("/usr/bin/Xvfb", X_OK) != 0) return false;
  const int offset = static_cast<int>(getpid() % kQnTestDisplayCount);
  for (int i = 0; i < kQnTestDisplayCount; ++i) {
    const int number = kQnTestDisplayFirst + (offset + i) % kQnTestDisplayCount;
    const int lock = QnDisplayLock(number);
    if (lock < 0) continue;
    // A server of someone else holds the number: Xvfb's own lock file says so.
    if (access(("/tmp/.X" + std::to_string(number) + "-lock").c_str(), F_OK) == 0) {
      close(lock);
      continue;
    }
    const bool up = QnDisplayStartOn(number, lock);
    // The shell and the server hold their own copies of the lock while the
    // server runs.
    close(lock);
    if (up) {
      setenv("DISPLAY", (":" + std::to_string(number)).c_str(), 1);
      setenv("QT_QPA_PLATFORM", "xcb", 1);
      return true;
    }
  }
  return false;
}

}  // namespace

bool qnTestStartDisplay(int argc, char** argv) {
  // Listing the tests (at build time) needs no display.
  if (!TestDisplayListing(argc, argv) && QnDisplayStart()) return true;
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
