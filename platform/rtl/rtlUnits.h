// Unit initialisation and finalisation.
//
// Each unit of the system that holds process-wide state offers an
// initialisation and a finalisation routine. They run from one explicit list,
// in the list's order, called by main and by every test main: never from
// static constructors, whose order is unspecified and which static libraries
// drop. Finalisation runs in the reverse order of the initialisations that
// completed.
//
// Main thread only.
#pragma once

#include <initializer_list>

namespace qn {

struct TQnUnit {
  const char* Name;
  void (*Initialize)();
  void (*Finalize)();
};

// Runs the initialisations in order, then Completed (when given) as the
// list's last step. A unit already initialised (by an earlier call) is
// skipped; an exception from one (or from Completed) stops the list after
// finalising the units this call started, and passes on.
void qnInitializeUnits(std::initializer_list<TQnUnit> Units, void (*Completed)() = nullptr);
// Finalises every initialised unit, most recent first. Exceptions are kept
// from escaping: a failing finalisation does not stop the others.
void qnFinalizeUnits();
bool qnUnitInitialized(const char* Name);

}  // namespace qn
