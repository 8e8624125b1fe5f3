// See rtlUnits.h.
#include "platform/rtl/rtlUnits.h"

#include <cstring>
#include <vector>

namespace qn {
namespace {

// Built on the first call, so the list is ready whenever a unit asks for it; its order is the
// order in which initialisations completed.
std::vector<TQnUnit>& Done() {
  static std::vector<TQnUnit> list;
  return list;
}

}  // namespace

bool qnUnitInitialized(const char* Name) {
  for (const TQnUnit& u : Done())
    if (std::strcmp(u.Name, Name) == 0) return true;
  return false;
}

void qnInitializeUnits(std::initializer_list<TQnUnit> Units, void (*Completed)()) {
  const size_t start = Done().size();
  try {
    for (const TQnUnit& u : Units) {
      if (qnUnitInitialized(u.Name)) continue;
      if (u.Initialize) u.Initialize();
      // Recorded only once Initialize has returned: a unit whose initialisation raised is not
      // finalised below.
      Done().push_back(u);
    }
    if (Completed) Completed();
  } catch (...) {
    while (Done().size() > start) {
      TQnUnit u = Done().back();
      Done().pop_back();
      try {
        if (u.Finalize) u.Finalize();
      } catch (...) {
      }
    }
    throw;
  }
}

void qnFinalizeUnits() {
  while (!Done().empty()) {
    // Taken off the list before its finaliser runs, so a finaliser that raises cannot be run
    // twice.
    TQnUnit u = Done().back();
    Done().pop_back();
    try {
      if (u.Finalize) u.Finalize();
    } catch (...) {
      // Shutdown goes on; the unit's own trace says what failed.
    }
  }
}

}  // namespace qn
