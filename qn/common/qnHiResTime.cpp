// See qnHiResTime.h.
#include "qn/common/qnHiResTime.h"

#include <time.h>

#include <chrono>

namespace qn {
namespace {

using TCounter = std::chrono::steady_clock;

struct TBase {
  bool Set = false;
  TCounter::time_point Count;
  double Time = 0;  // days
};

TBase Base;

// The current local date-time as days since 30 December 1899.
double LocalNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm local {};
  localtime_r(&ts.tv_sec, &local);
  // Seconds of the local wall clock since the Unix epoch.
  const double localSeconds = double(ts.tv_sec) + double(local.tm_gmtoff) + double(ts.tv_nsec) / 1e9;
  constexpr double UnixEpochDays = 25569.0;  // 1970-01-01 as a day number
  return UnixEpochDays + localSeconds / 86400.0;
}

void Capture() {
  Base.Count = TCounter::now();
  Base.Time = LocalNow();
  Base.Set = true;
}

void Initialize() { Capture(); }
void Finalize() { Base.Set = false; }

}  // namespace

std::uint32_t qnHiResTickCount() {
  // The boot-time clock counts suspended time as well, as a tick count since
  // system start does.
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  const std::uint64_t ms = std::uint64_t(ts.tv_sec) * 1000u + std::uint64_t(ts.tv_nsec) / 1000000u;
  return static_cast<std::uint32_t>(ms);
}

double qnHiResNow() {
  if (!Base.Set) Capture();
  const std::chrono::duration<double> elapsed = TCounter::now() - Base.Count;
  return Base.Time + elapsed.count() / 86400.0;
}

const TQnUnit qnHiResTimeUnit = {"qnHiResTime", Initialize, Finalize};

}  // namespace qn
