// The common unit: the services every other unit of the system stands on.
//
// It is one unit split by area; this header gathers the areas. The unit
// initialises before every other unit of the program (its hooks are filled by
// the units after it) and finalises after them. Its initialisation also
// fills the run-time library's resource hook: TResourceStream reads the
// program's resources from the program file's embedded archive (entry names
// in qnZips.h), and makes a write into a pipe or socket whose reader has
// gone fail with its error (EPIPE) instead of ending the process by a signal.
#pragma once

#include "platform/rtl/rtlUnits.h"
#include "qn/common/qnCommon_Coordinates.h"
#include "qn/common/qnCommon_Dates.h"
#include "qn/common/qnCommon_Desktop.h"
#include "qn/common/qnCommon_Files.h"
#include "qn/common/qnCommon_Hashes.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/common/qnCommon_Mail.h"
#include "qn/common/qnCommon_Processes.h"
#include "qn/common/qnCommon_RegExps.h"
#include "qn/common/qnCommon_Switches.h"
#include "qn/common/qnCommon_Texts.h"
#include "qn/common/qnCommon_Values.h"
#include "qn/common/qnCommon_Version.h"
#include "qn/common/qnWaits.h"
#include "qn/common/qnExceptions.h"

namespace qn {

// Initialisation and finalisation of the common unit, for the unit list.
extern const TQnUnit qnCommonUnit;

}  // namespace qn
