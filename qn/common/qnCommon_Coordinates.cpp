// See qnCommon_Coordinates.h.
#include "qn/common/qnCommon_Coordinates.h"

#include "qn/common/R_WGS84.h"

namespace qn {

// Longitude comes first here but latitude first in WgsToJtsk, so the arguments change places.
void qnWgs2Jtsk(double& x, double& y, double lo, double la) { WgsToJtsk(la, lo, x, y); }

void qnJtsk2WGS(double x, double y, double& lo, double& la) { JtskToWgs(x, y, la, lo); }

}  // namespace qn
