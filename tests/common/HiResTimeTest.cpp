// The high-resolution clock against the system's own counters.
#include <gtest/gtest.h>

#include <string>

#include "qn/common/qnHiResTime.h"
#include "tests/support/qnTestProcess.h"

using namespace qn;

TEST(HiResTime, NeverGoesBackwards) {
  double last = qnHiResNow();
  for (int i = 0; i < 10000; ++i) {
    const double now = qnHiResNow();
    ASSERT_GE(now, last);
    last = now;
  }
  const double a = qnHiResNow();
  const double b = qnHiResNow();
  EXPECT_LT((b - a) * 86400.0 * 1000.0, 1.0);
}

// Python's local clock (TZ is pinned by the test main) as the reference for
// the base time.
TEST(HiResTime, StartsFromTheLocalDateTime) {
  const TQnProcessResult r = qnTestRun(
      {"/usr/bin/python3", "-c",
       "import datetime\n"
       "d = datetime.datetime.now() - datetime.datetime(1899, 12, 30)\n"
       "print(repr(d.total_seconds() / 86400))"});
  ASSERT_EQ(r.ExitCode, 0);
  const double python = std::stod(r.Output);
  EXPECT_NEAR(qnHiResNow(), python, 5.0 / 86400.0);
}

TEST(HiResTime, TickCountIsTheUptime) {
  const TQnProcessResult r = qnTestRun({"cat", "/proc/uptime"});
  ASSERT_EQ(r.ExitCode, 0);
  const double uptimeMs = std::stod(r.Output.substr(0, r.Output.find(' '))) * 1000.0;
  const double tick = qnHiResTickCount();
  const double wrapped = uptimeMs - 4294967296.0 * static_cast<long long>(uptimeMs / 4294967296.0);
  EXPECT_NEAR(tick, wrapped, 2000.0);
}
