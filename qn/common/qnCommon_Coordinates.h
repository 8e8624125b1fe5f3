// Script functions of the common unit: WGS84 <-> S-JTSK conversion.
//
// Longitudes travel as "lo", latitudes as "la"; x is the first planar value
// (S-JTSK Y, rho·sin eps) and y the second (S-JTSK X).
#pragma once

namespace qn {

// x, y from the position (lo, la); both 0 when it is outside 40..60 N and
// 5..25 E. The planar result comes back through x and y.
void qnWgs2Jtsk(double& x, double& y, double lo, double la);
// (lo, la) from the planar position (x, y); (0, 0) for (0, 0).
void qnJtsk2WGS(double x, double y, double& lo, double& la);

}  // namespace qn
