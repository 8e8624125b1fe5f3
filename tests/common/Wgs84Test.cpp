// WGS84 <-> S-JTSK against cs2cs (PROJ), which converts EPSG:4326 to
// EPSG:5514 ("Krovak East North": both planar values negated).
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "qn/common/R_WGS84.h"
#include "qn/common/qnCommon_Coordinates.h"
#include "tests/support/qnTestProcess.h"
#include "tests/support/qnTestSupport.h"

namespace qn {
namespace {

// Converts towns and a grid of points with WgsToJtsk and JtskToWgs and compares the results with
// the cs2cs tool, allowing 2 m. Grid supplies the points, and Cs2cs sends them through the tool as
// text and parses the answer in the same order. WgsToJtsk yields planar values with the opposite
// sign to EPSG:5514, so the tests negate them or add instead of subtracting. The reverse test
// takes its planar input from the forward function and so depends on it. The last tests cover the
// range limits, a target far off and the script functions.
struct TPlace {
  const char* Name;
  double Lat, Lon;
};

// Towns along the borders, Cheb and As in the far west, Bukovec in the far
// east, and a few inside.
const TPlace Places[] = {
    {"As", 50.2239, 12.1950},          {"Cheb", 50.0796, 12.3739},
    {"Karlovy Vary", 50.2306, 12.8711}, {"Domazlice", 49.4405, 12.9298},
    {"Zelezna Ruda", 49.1374, 13.2352}, {"Plzen", 49.7384, 13.3736},
    {"Ceske Budejovice", 48.9745, 14.4743}, {"Vyssi Brod", 48.6167, 14.3114},
    {"Praha", 50.0875, 14.4214},       {"Decin", 50.7821, 14.2148},
    {"Frydlant", 50.9214, 15.0797},    {"Liberec", 50.7663, 15.0543},
    {"Nachod", 50.4167, 16.1629},      {"Jihlava", 49.3961, 15.5912},
    {"Znojmo", 48.8555, 16.0488},      {"Brno", 49.1951, 16.6068},
    {"Breclav", 48.7590, 16.8820},     {"Jesenik", 50.2294, 17.2047},
    {"Olomouc", 49.5938, 17.2509},     {"Zlin", 49.2265, 17.6707},
    {"Ostrava", 49.8209, 18.2625},     {"Jablunkov", 49.5767, 18.7646},
    {"Bukovec", 49.5500, 18.8300},
};

// Puts the 23 towns first, then 5 latitudes by 9 longitudes, 68 points in all. Steps of 0.25 and
// 0.5 are exact in binary, so the loops do reach their upper bounds.
std::vector<TPlace> Grid() {
  std::vector<TPlace> g(std::begin(Places), std::end(Places));
  // An inner grid that stays inside the country.
  for (double lat = 49.25; lat <= 50.25; lat += 0.25)
    for (double lon = 13.25; lon <= 17.25; lon += 0.5) g.push_back({"grid", lat, lon});
  return g;
}

// Runs cs2cs from Src to Dst over the pairs; returns its output pairs.
std::vector<std::pair<double, double>> Cs2cs(const char* Src, const char* Dst,
                                             const std::vector<std::pair<double, double>>& In) {
  std::ostringstream in;
  // 17 significant digits carry a double through text without loss.
  in.precision(17);
  for (auto& p : In) in << p.first << ' ' << p.second << '\n';
  const std::string out = qnTestRun({"cs2cs", "-f", "%.10f", Src, Dst}, in.str()).Output;

  std::vector<std::pair<double, double>> r;
  const char* p = out.data();
  const char* end = p + out.size();
  // from_chars does not skip leading white space, so this must run before each number.
  auto skip = [&] { while (p < end && (*p == ' ' || *p == '\t' || *p == '\n')) ++p; };
  while (true) {
    double a, b, c;
    skip();
    if (p >= end) break;
    p = std::from_chars(p, end, a).ptr;
    skip();
    p = std::from_chars(p, end, b).ptr;
    skip();
    // The third number on each line, the height, has to be read to stay in step with the output,
    // and is then dropped.
    p = std::from_chars(p, end, c).ptr;
    r.emplace_back(a, b);
  }
  return r;
}

TEST(Wgs84, PragueCentre) {
  double y, x;
  // The first output, y, grows to the west and the second, x, to the south. Whole metres are
  // expected, hence the tolerance of 1.
  ASSERT_TRUE(WgsToJtsk(50.0875, 14.4214, y, x));
  EXPECT_NEAR(y, 742799, 1);
  EXPECT_NEAR(x, 1043011, 1);
}

TEST(Wgs84, ForwardAgreesWithCs2csAcrossTheCountry) {
  const auto grid = Grid();
  std::vector<std::pair<double, double>> in;
  for (auto& g : grid) in.emplace_back(g.Lat, g.Lon);
  const auto out = Cs2cs("EPSG:4326", "EPSG:5514", in);
  // Index i pairs a point with its output line, which holds only if no line is missing or extra.
  ASSERT_EQ(out.size(), grid.size());
  for (size_t i = 0; i < grid.size(); ++i) {
    double y, x;
    ASSERT_TRUE(WgsToJtsk(grid[i].Lat, grid[i].Lon, y, x)) << grid[i].Name;
    // The tool's values are negated, so agreement makes each sum nearly zero, and hypot gives the
    // distance in metres.
    EXPECT_LT(std::hypot(y + out[i].first, x + out[i].second), 2.0)
        << grid[i].Name << " " << grid[i].Lat << " " << grid[i].Lon;
  }
}

TEST(Wgs84, ReverseAgreesWithCs2csAndRoundTrips) {
  const auto grid = Grid();
  std::vector<std::pair<double, double>> planar;
  for (auto& g : grid) {
    double y, x;
    ASSERT_TRUE(WgsToJtsk(g.Lat, g.Lon, y, x));
    // Negated into the form EPSG:5514 uses; the call of JtskToWgs below undoes it.
    planar.emplace_back(-y, -x);
  }
  const auto geo = Cs2cs("EPSG:5514", "EPSG:4326", planar);
  ASSERT_EQ(geo.size(), grid.size());
  for (size_t i = 0; i < grid.size(); ++i) {
    double lat, lon;
    ASSERT_TRUE(JtskToWgs(-planar[i].first, -planar[i].second, lat, lon));
    // Our own round trip is exact to well below a millimetre.
    EXPECT_NEAR(lat, grid[i].Lat, 1e-6) << grid[i].Name;
    EXPECT_NEAR(lon, grid[i].Lon, 1e-6) << grid[i].Name;
    // PROJ's inverse of our planar value lands within 2 m of ours.
    const double dLat = (lat - geo[i].first) * 111320.0;
    // A degree of latitude is about 111320 m. A degree of longitude shrinks with the cosine of the
    // latitude, to about 71.6 km at 50 degrees.
    const double dLon = (lon - geo[i].second) * 111320.0 * std::cos(lat * M_PI / 180);
    EXPECT_LT(std::hypot(dLat, dLon), 2.0) << grid[i].Name;
  }
}

TEST(Wgs84, OutOfRangeAndZero) {
  // Latitude 40 to 60 and longitude 5 to 25 are accepted with the bounds included, as the last two
  // cases show.
  struct {
    double Lat, Lon;
    bool Ok;
  } cases[] = {{39.9, 14, false}, {60.1, 14, false}, {50, 4.9, false}, {50, 25.1, false},
               {40, 5, true},     {60, 25, true}};
  for (auto& c : cases) {
    // Starting from 1 shows that a refused call writes zeros instead of leaving the outputs alone.
    double y = 1, x = 1;
    EXPECT_EQ(WgsToJtsk(c.Lat, c.Lon, y, x), c.Ok) << c.Lat << " " << c.Lon;
    if (!c.Ok) {
      EXPECT_EQ(y, 0);
      EXPECT_EQ(x, 0);
    }
  }
  double lat = 1, lon = 1;
  // Both planar values at zero are refused, and the outputs are cleared here too.
  EXPECT_FALSE(JtskToWgs(0, 0, lat, lon));
  EXPECT_EQ(lat, 0);
  EXPECT_EQ(lon, 0);
}

TEST(Wgs84, FarTargetEndsWithBestPositionInRange) {
  double lat, lon;
  // No position in range maps to this target, yet the call succeeds and must return a finite
  // position within the accepted range.
  ASSERT_TRUE(JtskToWgs(-5e7, 9e7, lat, lon));
  EXPECT_TRUE(std::isfinite(lat) && std::isfinite(lon));
  EXPECT_TRUE(lat >= 40 && lat <= 60 && lon >= 5 && lon <= 25) << lat << " " << lon;
}

TEST(Wgs84, ScriptFunctionsTakeLongitudeAsLoAndLatitudeAsLa) {
  double x = 0, y = 0;
  // Longitude comes before latitude here, the reverse of WgsToJtsk, and x receives the value that
  // WgsToJtsk returns as y.
  qnWgs2Jtsk(x, y, 14.4214, 50.0875);
  EXPECT_NEAR(x, 742799, 1);
  EXPECT_NEAR(y, 1043011, 1);
  double lo = 0, la = 0;
  qnJtsk2WGS(x, y, lo, la);
  EXPECT_NEAR(lo, 14.4214, 1e-7);
  EXPECT_NEAR(la, 50.0875, 1e-7);

  x = y = 7;
  // Latitude 39 is below the limit of 40; the zeroed outputs are how the script form shows the
  // refusal.
  qnWgs2Jtsk(x, y, 14, 39);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
}

}  // namespace
}  // namespace qn
