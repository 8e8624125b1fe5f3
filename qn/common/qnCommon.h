// The common unit: process-wide start-up configuration and hooks.
#pragma once

#include "platform/rtl/rtlUnits.h"

namespace qn {

// Initialisation and finalisation of the common unit, for the unit list.
extern const TQnUnit qnCommonUnit;

}  // namespace qn
