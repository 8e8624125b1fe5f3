// See qnTestProcess.h.
#include "tests/support/qnTestProcess.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qn {

TQnProcessResult qnTestRun(const std::vector<std::string>& Args, const std::string& Input) {
  TQnProcessResult result;
  if (Args.empty()) return result;
  int in[2], out[2];
  if (pipe(in) != 0) return result;
  if (pipe(out) != 0) {
    close(in[0]);
    close(in[1]);
    return result;
  }
  // The argument list is made before the fork: the child of a process with
  // threads (a browser engine's) may only make calls that take no lock until
  // it execs, and an allocation could wait forever on a lock another thread
  // held at the fork.
  std::vector<char*> argv;
  for (const std::string& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // A program starts with the default reaction to a pipe whose reader has
    // gone, whatever this test process chose for itself.
    signal(SIGPIPE, SIG_DFL);
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  if (pid < 0) {
    close(in[1]);
    close(out[0]);
    return result;
  }
  // Feed and drain together, so that neither side blocks on a full pipe.
  signal(SIGPIPE, SIG_IGN);
  std::size_t written = 0;
  bool inOpen = true;
  if (Input.empty()) {
    close(in[1]);
    inOpen = false;
  }
  char buffer[65536];
  for (;;) {
    pollfd fds[2] = {{out[0], POLLIN, 0}, {inOpen ? in[1] : -1, POLLOUT, 0}};
    if (poll(fds, 2, -1) < 0) break;
    if (inOpen && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = write(in[1], Input.data() + written, Input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if (n <= 0 || written == Input.size()) {
        close(in[1]);
        inOpen = false;
      }
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      result.Output.append(buffer, static_cast<std::size_t>(n));
    }
  }
  if (inOpen) close(in[1]);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace qn
