// See PrivateNetwork.h.
#include "tests/net/PrivateNetwork.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "tests/support/qnTestProcess.h"

namespace qn {

namespace {

// Moves the process into its own network namespace and keeps the outcome as text, which starts
// non-empty so that a run that never entered reports an error too.
std::string gError = "the private network namespace was not entered";

}  // namespace

std::string qnTestEnterPrivateNetwork() {
  if (unshare(CLONE_NEWNET) != 0) {
    gError = std::string("cannot make a private network namespace (the net tests need root): ") +
             std::strerror(errno);
    return gError;
  }
  // A new namespace starts with loopback down, and the route can be added only once the device is
  // up.
  const std::vector<std::vector<std::string>> steps = {
      {"ip", "link", "set", "lo", "up"},
      {"ip", "link", "set", "lo", "multicast", "on"},
      {"ip", "route", "add", "224.0.0.0/4", "dev", "lo"},
  };
  for (const auto& step : steps) {
    const TQnProcessResult r = qnTestRun(step);
    if (r.ExitCode != 0) {
      // Names words 1 to 3, so each step needs at least four.
      gError = "\"" + step[1] + " " + step[2] + " " + step[3] + "\" failed in the private network namespace";
      return gError;
    }
  }
  gError.clear();
  return gError;
}

const std::string& qnTestPrivateNetworkError() { return gError; }

}  // namespace qn
