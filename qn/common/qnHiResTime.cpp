// See qnHiResTime.h.
#include "qn/common/qnHiResTime.h"

#include <chrono>

#include "qn/common/qnCommon_Dates.h"

namespace qn {
namespace {

using TCounter = std::chrono::steady_clock;

// Adds the steady-clock time elapsed since a captured base to the system time read at that
// capture.
struct TBase {
  bool Set = false;
  TCounter::time_point Count;
  double Time = 0;  // days
};

TBase Base;

void Capture() {
  Base.Count = TCounter::now();
  Base.Time = qnSystemNow();
  Base.Set = true;
}

void Initialize() { Capture(); }
// The next qnHiResNow then captures a new base.
void Finalize() { Base.Set = false; }

}  // namespace

std::uint32_t qnHiResTickCount() { return qnTickCount(); }

double qnHiResNow() {
  if (!Base.Set) Capture();
  const std::chrono::duration<double> elapsed = TCounter::now() - Base.Count;
  // Seconds become days: 43200 elapsed seconds add 0.5.
  return Base.Time + elapsed.count() / 86400.0;
}

const TQnUnit qnHiResTimeUnit = {"qnHiResTime", Initialize, Finalize};

}  // namespace qn
