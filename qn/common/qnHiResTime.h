// High-resolution clock for timing code (profiler, calculation slices, the
// high-resolution trace log).
//
// qnHiResNow follows a monotonic counter from a base date-time taken once at
// unit initialisation: it never goes backwards, and a change of the system
// clock after start-up does not move it. Before initialisation (or after
// finalisation) the base is taken lazily on first use.
#pragma once

#include <cstdint>

#include "platform/rtl/rtlUnits.h"

namespace qn {

// Milliseconds since system start; wraps after about 49.7 days.
std::uint32_t qnHiResTickCount();
// The date-time (days since 30 December 1899, local time) with
// sub-millisecond resolution.
double qnHiResNow();

extern const TQnUnit qnHiResTimeUnit;

}  // namespace qn
