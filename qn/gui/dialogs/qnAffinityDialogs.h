// The windows of the server login, handed to the affinities: the unit fills
// AffinityDialogs (qn/net/qnAffinities.h) with the login window, the timed
// message, the input line, the yes/no box and the password change window,
// and RequestDialogs (qn/net/qnDatobotRequests.h) with the text editor, at
// its start and clears both at its end.
//
// Main thread only.
#pragma once

#include "platform/rtl/rtlUnits.h"

namespace qn {

extern const TQnUnit qnAffinityDialogsUnit;

}  // namespace qn
