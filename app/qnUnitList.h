// The program's units in initialisation order.
#pragma once

namespace qn {

// Initialises every unit of the program in order; qnFinalizeUnits undoes it.
void qnInitializeProgramUnits();

}  // namespace qn
