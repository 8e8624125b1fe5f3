// Links the standard script library (qn/host/qnStds.h) to the routines that
// live with the desktop: clipboard, keyboard, mouse, screen, sound and
// power, the self-upgrade, the waiting shell execution, closing every frame,
// and the desktop services (trace window, splash screen, reference dump).
// Its unit fills StdHooks at initialisation and empties them again at
// finalisation; it comes after the forms unit in the unit list.
#pragma once

#include "platform/rtl/rtlUnits.h"

namespace qn {

extern const TQnUnit qnStdDesktopsUnit;

}  // namespace qn
