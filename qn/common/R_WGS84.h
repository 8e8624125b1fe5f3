// Conversion between WGS84 geographic coordinates and the Czech and Slovak
// national grid S-JTSK (Křovák's conformal conic projection on the Bessel
// ellipsoid).
//
// Geographic positions are latitude and longitude in degrees, east of
// Greenwich. A planar S-JTSK position is the pair (First, Second) =
// (rho·sin eps, rho·cos eps) in metres: in the usual S-JTSK naming First is Y
// and Second is X, both positive in the region (the EPSG "Krovak East North"
// form has both negated).
//
// The forward direction is a closed form with a seven-parameter datum shift;
// the reverse direction searches with the forward one, so both agree with each
// other exactly, not merely with some other implementation of the grid.
// Pure computation: safe on any thread.
#pragma once

namespace qn {

// WGS84 (Lat, Lon) to S-JTSK. Outside 40..60 N or 5..25 E, or when the
// arithmetic fails, First = Second = 0 and the result is false.
bool WgsToJtsk(double Lat, double Lon, double& First, double& Second);

// S-JTSK to WGS84. (0, 0) gives (0, 0) and false; any other target gives true
// with the position whose forward image is nearest to it.
bool JtskToWgs(double First, double Second, double& Lat, double& Lon);

}  // namespace qn
