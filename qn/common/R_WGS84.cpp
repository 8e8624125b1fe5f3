// See R_WGS84.h.
//
// The reverse conversion first narrows the position by the probe search that
// scripts have always seen (24 halving passes from 49 N, 14 E), then polishes
// it with Newton steps on the forward conversion. The search alone stops
// after a fixed number of passes and, because its first probes west of 5 E
// fall outside the accepted range, cannot get west of about 12.9 E: western
// Bohemia came out almost a degree wrong. The Newton steps run until a step
// moves the position by less than 1e-9 degrees.
#include "qn/common/R_WGS84.h"

#include <cmath>

namespace qn {
namespace {

constexpr double DegToRad = 0.017453292519943295;

// WGS84 ellipsoid.
constexpr double WgsA = 6378137.0;
constexpr double WgsBA = 0.99664718933525254;
// Bessel ellipsoid.
constexpr double BesselA = 6377397.15508;
constexpr double BesselBA = 0.99665722681841740;
constexpr double BesselAB = 1.0033539847919968;
// Datum shift WGS84 -> S-JTSK (translation m, rotations rad, scale).
constexpr double ShiftDx = -570.69, ShiftDy = -85.69, ShiftDz = -462.84;
constexpr double ShiftWx = 2.4232005890584940e-05;
constexpr double ShiftWy = 7.6928295663736738e-06;
constexpr double ShiftWz = 2.5506532576853799e-05;
constexpr double ShiftM = 0.999996457;
// Křovák projection.
constexpr double KrE = 0.081696831215303;
constexpr double KrAlpha = 1.000597498371542;
constexpr double KrK = 1.00685001861538;
constexpr double KrSinUQ = 0.863499969506341, KrCosUQ = 0.504348889819882;
constexpr double KrSinVQ = 0.420215144586493, KrCosVQ = 0.907424504992097;
constexpr double KrN = 0.97992470462083;
constexpr double KrRho0 = 12310230.12797036;

// Geographic WGS84 (degrees, height 0) to geographic Bessel (radians).
void WgsToBessel(double Lat, double Lon, double& LatB, double& LonB) {
  const double phi = Lat * DegToRad, lam = Lon * DegToRad, h = 0;
  double e2 = 1 - WgsBA * WgsBA;
  const double sinPhi = std::sin(phi);
  const double n = WgsA / std::sqrt(1 - e2 * sinPhi * sinPhi);
  const double x = (n + h) * std::cos(phi) * std::cos(lam);
  const double y = (n + h) * std::cos(phi) * std::sin(lam);
  const double z = ((1 - e2) * n + h) * sinPhi;

  const double x2 = (x + ShiftWz * y - ShiftWy * z) * ShiftM + ShiftDx;
  const double y2 = (-ShiftWz * x + y + ShiftWx * z) * ShiftM + ShiftDy;
  const double z2 = (ShiftWy * x - ShiftWx * y + z) * ShiftM + ShiftDz;

  e2 = 1 - BesselBA * BesselBA;
  const double p = std::sqrt(x2 * x2 + y2 * y2);
  const double theta = std::atan(z2 * BesselAB / p);
  const double s = std::sin(theta), c = std::cos(theta);
  const double t = (z2 + e2 * BesselAB * BesselA * s * s * s) /
                   (p - BesselA * e2 * c * c * c);
  LatB = std::atan(t);
  LonB = 2 * std::atan(y2 / (p + x2));
}

// Squared planar distance from the forward image of (Lat, Lon) to the target;
// 1e64 where the forward conversion refuses the position.
double Distance2(double Lat, double Lon, double First, double Second) {
  double y, x;
  if (!WgsToJtsk(Lat, Lon, y, x)) return 1e64;
  return (y - First) * (y - First) + (x - Second) * (x - Second);
}

// Newton steps on the forward conversion from (Lat, Lon) towards the target,
// each step damped until it brings the image nearer.
void Polish(double First, double Second, double& Lat, double& Lon) {
  constexpr double H = 1e-6;  // degrees, for the difference quotients
  double best = Distance2(Lat, Lon, First, Second);
  for (int pass = 0; pass < 100; ++pass) {
    double y, x, yl, xl, yh, xh;
    if (!WgsToJtsk(Lat, Lon, y, x)) return;
    // Jacobian of (First, Second) by (Lat, Lon), central differences.
    if (!WgsToJtsk(Lat - H, Lon, yl, xl) || !WgsToJtsk(Lat + H, Lon, yh, xh)) return;
    const double dyLat = (yh - yl) / (2 * H), dxLat = (xh - xl) / (2 * H);
    if (!WgsToJtsk(Lat, Lon - H, yl, xl) || !WgsToJtsk(Lat, Lon + H, yh, xh)) return;
    const double dyLon = (yh - yl) / (2 * H), dxLon = (xh - xl) / (2 * H);
    const double det = dyLat * dxLon - dyLon * dxLat;
    if (!std::isfinite(det) || det == 0) return;
    const double ry = First - y, rx = Second - x;
    double stepLat = (ry * dxLon - rx * dyLon) / det;
    double stepLon = (dyLat * rx - dxLat * ry) / det;
    bool moved = false;
    for (int halving = 0; halving < 40; ++halving) {
      const double d = Distance2(Lat + stepLat, Lon + stepLon, First, Second);
      if (d <= best) {
        best = d;
        moved = true;
        break;
      }
      stepLat /= 2;
      stepLon /= 2;
    }
    if (!moved) return;
    Lat += stepLat;
    Lon += stepLon;
    if (std::fabs(stepLat) < 1e-9 && std::fabs(stepLon) < 1e-9) return;
  }
}

}  // namespace

bool WgsToJtsk(double Lat, double Lon, double& First, double& Second) {
  First = 0;
  Second = 0;
  if (!(Lat >= 40 && Lat <= 60 && Lon >= 5 && Lon <= 25)) return false;

  double latB, lonB;
  WgsToBessel(Lat, Lon, latB, lonB);

  const double s = std::sin(latB);
  const double t1 = ((1 + s) * (1 + s) / (1 - s * s)) *
                    std::exp(KrE * std::log((1 - KrE * s) / (1 + KrE * s)));
  const double t = KrK * std::exp(KrAlpha * std::log(t1));
  const double sinU = (t - 1) / (t + 1);
  const double cosU = std::sqrt(1 - sinU * sinU);
  const double v = KrAlpha * lonB;
  const double cosDV = KrCosVQ * std::cos(v) + KrSinVQ * std::sin(v);
  const double sinDV = KrSinVQ * std::cos(v) - KrCosVQ * std::sin(v);
  const double sinS = KrSinUQ * sinU + KrCosUQ * cosU * cosDV;
  const double cosS = std::sqrt(1 - sinS * sinS);
  const double sinD = sinDV * cosU / cosS;
  const double cosD = std::sqrt(1 - sinD * sinD);
  const double eps = KrN * std::atan(sinD / cosD);
  const double rho = KrRho0 * std::exp(-KrN * std::log((1 + sinS) / cosS));

  const double y = rho * std::sin(eps), x = rho * std::cos(eps);
  if (!std::isfinite(y) || !std::isfinite(x)) return false;
  First = y;
  Second = x;
  return true;
}

bool JtskToWgs(double First, double Second, double& Lat, double& Lon) {
  Lat = 0;
  Lon = 0;
  if (First == 0 && Second == 0) return false;

  double phi = 49, lam = 14, step = 10;
  while (step >= 1e-5) {
    const double d1 = Distance2(phi - step, lam - step, First, Second);
    const double d2 = Distance2(phi - step, lam + step, First, Second);
    const double d3 = Distance2(phi + step, lam - step, First, Second);
    const double d4 = Distance2(phi + step, lam + step, First, Second);
    // Every probe that ties for the smallest distance moves the position.
    const double half = step / 2;
    if (d1 <= d2 && d1 <= d3 && d1 <= d4) phi -= half, lam -= half;
    if (d2 <= d1 && d2 <= d3 && d2 <= d4) phi -= half, lam += half;
    if (d3 <= d1 && d3 <= d2 && d3 <= d4) phi += half, lam -= half;
    if (d4 <= d1 && d4 <= d2 && d4 <= d3) phi += half, lam += half;
    step *= 0.55;
  }
  Polish(First, Second, phi, lam);
  Lat = phi;
  Lon = lam;
  return true;
}

}  // namespace qn
