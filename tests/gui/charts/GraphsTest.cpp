// The graph object: series kinds and the legend, series properties both
// ways, normalisation, graph definitions against the numbers they feed,
// GIF pictures read back by Pillow (size, transparent colour, the colours
// inside the rectangles the layout reports), temporary image tags, and
// clicks and mark texts reaching a script's handlers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <cmath>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/rtl/rtlStreams.h"
#include "qn/common/qnCommon.h"
#include "qn/common/qnCommon_Files.h"
#include "qn/documents/qnDocuments.h"
#include "qn/gui/charts/qnCharts.h"
#include "qn/gui/charts/qnGraphs.h"
#include "qn/host/qnEngineScripts.h"
#include "qn/host/qnScripts.h"
#include "tests/support/qnTestProcess.h"

namespace qn {
namespace {

// Drives TQnGraph through its setters, through XML definitions and through a script, then checks
// what comes out in three places: the TQnChart behind the graph, the properties read back, and the
// pixels. Small helpers turn a series or an exception into a string, so one comparison covers it
// whole. Picture tests save a GIF, take rectangles from the chart's Layout() and have an external
// Python process report the colours there. The fixture creates the temporary folder first because
// the GIF paths lie below it. The tests at the end show the chart widget and aim mouse events at
// positions from the same layout.
const std::string kGraphFixtures = std::string(QN_FIXTURES) + "/gui/graphs/";

// What Pillow reads of a GIF.
struct TGifReport {
  // Start at -1 so that a line absent from the report fails a comparison instead of passing as a
  // real size or count.
  int Width = -1, Height = -1, Colours = -1;
  std::string Transparent;
  std::vector<std::string> Rects;  // the colours inside each rectangle asked
  // The whole output of the process, kept so that a failed check can print it.
  std::string Raw;
};

// One rectangle as one command line argument, "x,y,width,height": a 10 by 5 rectangle at (3, 4)
// becomes "3,4,10,5".
std::string GraphRectSpec(const QRect& R) {
  return std::to_string(R.x()) + "," + std::to_string(R.y()) + "," + std::to_string(R.width()) + "," +
         std::to_string(R.height());
}

// Runs the Python reader on Path with one further argument for each rectangle, then sorts its
// output lines into a report. Rects comes back in the order in which the reader prints its "rect"
// lines; the callers index it in the order they asked.
TGifReport GraphReadGif(const std::string& Path, const std::vector<QRect>& Rects = {}) {
  std::vector<std::string> args = {"/usr/bin/python3", std::string(QN_SOURCE_DIR) + "/tests/gui/gif_oracle.py", Path};
  for (const QRect& r : Rects) args.push_back(GraphRectSpec(r));
  const TQnProcessResult r = qnTestRun(args);
  TGifReport out;
  out.Raw = r.Output;
  // EXPECT and not ASSERT, because ASSERT can only be used in a function returning void. After a
  // failure the parsing goes on, and fields that were not printed keep their defaults.
  EXPECT_EQ(r.ExitCode, 0) << "python3-pil missing? (tools/setup.sh) " << r.Output;
  std::istringstream in(r.Output);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    // The first word of a line chooses the field, and unknown words are passed over. A "rect" line
    // keeps what follows its colon and the one character after it, so a line ending in ": 00FF00"
    // gives "00FF00".
    if (key == "size") words >> out.Width >> out.Height;
    else if (key == "transparent") words >> out.Transparent;
    else if (key == "colours") words >> out.Colours;
    else if (key == "rect") out.Rects.push_back(line.substr(line.find(':') + 2));
  }
  return out;
}

// The inner part of a rectangle (its outline left out).
QRect GraphInside(const QRect& R) { return R.adjusted(2, 2, -2, -2); }

// Parses the text and goes to the root before handing the document out, so LoadFromDoc gets a
// definition that is already positioned. The caller owns the result and has to keep it alive while
// loading.
std::unique_ptr<TQnDocument> GraphDoc(const std::string& Xml) {
  auto d = std::make_unique<TQnDocument>(qnNoOwner);
  d->SetXmlString(Xml);
  d->DocAccessRoot();
  return d;
}

// Runs F and returns the message of the exception it raised, or "" when it raised none. Only
// exceptions derived from std::exception are turned into text; others pass through to the test
// framework.
std::string GraphRaised(const std::function<void()>& F) {
  try {
    F();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// The points of a series as "x:y" ("x:y-x2" for Gantt bars), with labels
// after "=" where set.
std::string GraphPoints(TQnGraph& G, int S) {
  std::string out;
  for (const TQnChartPoint& p : G.Chart()->Series[S].Points) {
    if (!out.empty()) out += " ";
    // Y is read through SeriesValueY and not from p.Y, because the stored value is scaled by the
    // series' norms. The index is the distance of p from the first element, which relies on the
    // points lying next to each other in memory.
    out += qnDoubleToStr(p.X) + ":" + qnDoubleToStr(G.SeriesValueY(S, static_cast<int>(&p - &G.Chart()->Series[S].Points[0])));
    // NaN marks a point without an end. It has to be asked with isnan, since NaN compares unequal
    // even to itself.
    if (!std::isnan(p.X2)) out += "-" + qnDoubleToStr(p.X2);
    if (!p.Label.empty()) out += "=" + p.Label;
  }
  return out;
}

class Graphs : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(qnNativePath(qnTemporary())); }
  // The path is in the library's own form. Tests that look for the file with std::filesystem
  // convert it with qnNativePath first.
  std::string TempGif(const char* Name) { return qnTemporary() + Name; }
};

// ---------------------------------------------------------------------------

TEST_F(Graphs, SeriesKindsAndTheLegend) {
  TQnGraph g(qnNoOwner);
  // Types in any case; the table's eight kinds.
  const struct {
    const char* Type;
    TQnSeriesKind Kind;
  } kinds[] = {{"LINE", skLine}, {"fast", skFastLine}, {"Point", skPoint}, {"area", skArea},
               {"bar", skBar},   {"hbar", skHorizBar}, {"pie", skPie},     {"gantt", skGantt}};
  for (const auto& k : kinds) {
    // Indices are handed out in order from 0, so the position in the table above is also the
    // series index the later checks use.
    const int s = g.AddSerie(k.Type, k.Type, clTeeColor);
    EXPECT_EQ(g.Chart()->Series[s].Kind, k.Kind) << k.Type;
    EXPECT_EQ(g.SeriesTitle(s), k.Type);
  }
  EXPECT_EQ(g.SeriesCount(), 8);
  EXPECT_EQ(g.LowNorm().size(), 8u);
  // An unknown type raises, and the message repeats the type as it was given.
  EXPECT_EQ(GraphRaised([&] { g.AddSerie("x", "column", 0); }), "Unknown series type column");
  // Titles are found in any case: "POINT" matches "Point", the third entry of the table and so
  // index 2.
  EXPECT_EQ(g.SeriesIndex("POINT"), 2);
  EXPECT_EQ(g.SeriesIndex("nothing"), -1);
  // Asking for the title of a series that does not exist gives an empty text, unlike the property
  // calls, which raise.
  EXPECT_EQ(g.SeriesTitle(99), "");
  EXPECT_EQ(g.Chart()->Series[7].PointerHeight, 8);

  // The first non-pie series leaves the legend hidden, the second shows it;
  // a single pie shows it (its legend lists values).
  g.Clear();
  EXPECT_EQ(g.SeriesCount(), 0);
  g.AddSerie("a", "line", clTeeColor);
  EXPECT_FALSE(g.LegendVisible());
  g.AddSerie("b", "bar", clTeeColor);
  EXPECT_TRUE(g.LegendVisible());
  g.Clear();
  g.AddSerie("p", "pie", clTeeColor);
  EXPECT_TRUE(g.LegendVisible());
  EXPECT_EQ(g.SeriesProperty(0, "legendstyle"), "lsValues");
  g.Clear();
  EXPECT_FALSE(g.LegendVisible());

  // Removing a series moves the later ones and their norms down.
  g.AddSerie("a", "line", clTeeColor);
  g.AddSerie("b", "line", clTeeColor);
  // Only the second series gets a norm. After the first is removed, index 0 has to read 5; if the
  // norms did not move with the series, it would read the removed one's. Removing index 7 of a
  // single series must change nothing and raise nothing.
  g.SetSeriesProperty(1, "lownorm", "5");
  g.RemoveSeries(0);
  g.RemoveSeries(7);
  EXPECT_EQ(g.SeriesCount(), 1);
  EXPECT_EQ(g.SeriesProperty(0, "lownorm"), "5");
}

TEST_F(Graphs, SeriesPropertiesBothWays) {
  TQnGraph g(qnNoOwner);
  // The four series take the indices 0 to 3, so 4 is the first index out of bounds in the checks
  // at the end.
  const int line = g.AddSerie("l", "line", clTeeColor);
  const int area = g.AddSerie("a", "area", clTeeColor);
  const int bar = g.AddSerie("b", "bar", clTeeColor);
  const int point = g.AddSerie("p", "point", clTeeColor);
  struct TCase {
    int Series;
    const char* Key;
    const char* Value;
    const char* ReadBack;  // nullptr: reading raises
  };
  // The cases run in order on one graph, so a row also tells what becomes of the value before it:
  // "nonsense" after mbStacked reads mbNone, so an unknown style resets and does not keep the old
  // one. "1,5" reads back as "1.5", a decimal comma taken in and a point given out, and a norm
  // that is no number becomes NaN.
  const TCase cases[] = {
      {bar, "stacked", "mbStacked", "mbStacked"},
      {bar, "STACKED", "nonsense", "mbNone"},
      {area, "stacked", "maStacked100", "maStacked100"},
      {area, "AreaLines", "0", "0"},
      {area, "arealines", "maybe", "0"},
      {area, "AreaLines", "ano", "1"},
      {line, "AreaLines", "1", nullptr},
      {line, "xdatetime", "1", "1"},
      {line, "ydatetime", "nic", "0"},
      {line, "lownorm", "1,5", "1.5"},
      {line, "highnorm", "x", "NaN"},
      {line, "legendstyle", "lsLastValues", "lsLastValues"},
      {line, "marks", "1", nullptr},
      {line, "unknown", "1", nullptr},
  };
  for (const TCase& c : cases) {
    // Set outside GraphRaised on purpose: writing must not raise even for a key that is unknown or
    // does not fit the kind of series. Only reading such a key raises, with the key spelled as the
    // caller gave it.
    g.SetSeriesProperty(c.Series, c.Key, c.Value);
    if (c.ReadBack) EXPECT_EQ(g.SeriesProperty(c.Series, c.Key), c.ReadBack) << c.Key << "=" << c.Value;
    else EXPECT_EQ(GraphRaised([&] { g.SeriesProperty(c.Series, c.Key); }), std::string("Invalid graph property ") + c.Key);
  }
  TQnChart& chart = *g.Chart();
  // The other keys act on the chart.
  g.SetSeriesProperty(line, "Stairs", "1");
  g.SetSeriesProperty(bar, "Stairs", "1");  // does not apply: ignored
  g.SetSeriesProperty(line, "vertaxis", "right");
  g.SetSeriesProperty(line, "penwidth", "3");
  g.SetSeriesProperty(line, "penstyle", "psDot");
  // Choosing a pointer style also makes the pointers visible, which is checked below without a
  // separate property for it.
  g.SetSeriesProperty(line, "points", "psDiamond");
  g.SetSeriesProperty(point, "pointwidth", "6");
  g.SetSeriesProperty(point, "pointwidth", "wide");  // no number: kept
  g.SetSeriesProperty(point, "pointheight", "5");
  g.SetSeriesProperty(area, "marksstyle", "smsValue");
  g.SetSeriesProperty(line, "bottomaxislabelstyle", "talValue");
  g.SetSeriesProperty(line, "leftaxisfontsize", "12");
  EXPECT_TRUE(chart.Series[line].Stairs);
  EXPECT_FALSE(chart.Series[bar].Stairs);
  EXPECT_TRUE(chart.Series[line].RightAxis);
  EXPECT_EQ(chart.Series[line].PenWidth, 3);
  EXPECT_EQ(chart.Series[line].PenStyle, psDot);
  EXPECT_EQ(chart.Series[line].PointerStyle, psDiamond);
  EXPECT_TRUE(chart.Series[line].PointerVisible);
  EXPECT_EQ(chart.Series[line].PointerWidth, 3);
  EXPECT_EQ(chart.Series[point].PointerWidth, 6);
  EXPECT_EQ(chart.Series[point].PointerHeight, 5);
  EXPECT_EQ(chart.Series[area].MarksStyle, smsValue);
  EXPECT_EQ(chart.BottomAxis.LabelStyle, talValue);
  EXPECT_EQ(chart.LeftAxis.FontSize, 12);
  // The marks were switched on by the "marks" row of the table above. That key could not be read
  // back there, so its effect is checked here on the chart.
  EXPECT_TRUE(chart.Series[line].MarksVisible);
  EXPECT_EQ(chart.Series[line].MarksStyle, smsLegend);

  // Bad series indices.
  EXPECT_EQ(GraphRaised([&] { g.SeriesProperty(4, "lownorm"); }), "Series index out of bounds");
  EXPECT_EQ(GraphRaised([&] { g.SetSeriesProperty(-1, "lownorm", "1"); }), "Series index out of bounds");
  EXPECT_EQ(GraphRaised([&] { g.SeriesMarks(9); }), "Series index out of bounds");
  EXPECT_EQ(GraphRaised([&] { g.SeriesValueX(9, 0); }), "Series index out of bounds");
  // Series 0 exists but has no points, so the failure comes from the point list and not from the
  // check of the series index. Only part of the message is compared.
  EXPECT_NE(GraphRaised([&] { g.SeriesValueY(0, 0); }).find("List index out of bounds"), std::string::npos);
  g.SetSeriesMarks(area, true);
  EXPECT_TRUE(g.SeriesMarks(area));
  // The line and the area show marks by now, the other two do not: AllMarks is not satisfied by
  // some of the series.
  EXPECT_FALSE(g.AllMarks());
  g.SetAllMarks(true);
  EXPECT_TRUE(g.AllMarks());
}

TEST_F(Graphs, NormalisationGanttAndPoints) {
  TQnGraph g(qnNoOwner);
  const int s = g.AddSerie("n", "line", clTeeColor);
  g.SetSeriesProperty(s, "lownorm", "0");
  g.SetSeriesProperty(s, "highnorm", "200");
  g.AddXY(s, 1, 50);
  // The stored Y is the value's place between the norms: (50 - 0) / (200 - 0) = 0.25. SeriesValueY
  // undoes this and gives 50 again.
  EXPECT_DOUBLE_EQ(g.Chart()->Series[s].Points[0].Y, 0.25);
  EXPECT_DOUBLE_EQ(g.SeriesValueY(s, 0), 50);
  // Points keep their X order; AddXY2 with colour 0 takes the default.
  g.AddXY2(s, 0, 100, "first", 0);
  // The point at X 0 was added second but stands first, so indices into an ordinary series can
  // shift when a point is added. Its value 100 is stored as 0.5 and read back whole.
  EXPECT_EQ(GraphPoints(g, s), "0:100=first 1:50");
  EXPECT_EQ(g.Chart()->Series[s].Points[0].Color, clTeeColor);
  // Equal norms divide by zero.
  g.SetSeriesProperty(s, "highnorm", "0");
  // Setting equal norms is accepted; the error comes only when a value is to be scaled with them,
  // here (1 - 0) / (0 - 0).
  EXPECT_EQ(GraphRaised([&] { g.AddXY(s, 2, 1); }), "Floating point division by zero");
  // Points of a bad series go nowhere.
  g.AddXY(5, 1, 1);
  // Neither call is guarded, so an exception would fail the test: adding to a bad index is
  // ignored, while reading from one raises.
  g.AddX2(-1, 1, "", 0);
  // A value without X takes the next position; colour 0 is black.
  const int b = g.AddSerie("b", "bar", clTeeColor);
  g.AddX2(b, 7, "a", 0);
  g.AddX2(b, 9, "b", 0x00FF00);
  EXPECT_EQ(GraphPoints(g, b), "0:7=a 1:9=b");
  EXPECT_EQ(g.Chart()->Series[b].Points[0].Color, 0u);

  // Gantt bars keep their order and link only existing bars.
  const int gt = g.AddSerie("g", "gantt", clTeeColor);
  // AddGantt returns the index of the new bar. The bar starting at 10 stays at 0 although the next
  // one starts at 1; if bars were sorted, the indices handed to LinkGantt would point at the wrong
  // ones.
  EXPECT_EQ(g.AddGantt(gt, 10, 12, "late", 1, 0), 0);
  EXPECT_EQ(g.AddGantt(gt, 1, 3, "early", 2, 0xFF), 1);
  EXPECT_EQ(g.AddGantt(99, 1, 3, "", 2, 0), -1);
  EXPECT_EQ(GraphPoints(g, gt), "10:1-12=late 1:2-3=early");
  g.LinkGantt(gt, 0, 1);
  g.LinkGantt(gt, 1, 5);   // no bar 5: ignored
  g.LinkGantt(gt, 7, 0);   // no bar 7: ignored
  g.LinkGantt(gt, -1, 0);  // ignored
  EXPECT_EQ(g.Chart()->Series[gt].Points[0].NextTask, 1);
  // Bar 1 was to be linked to the missing bar 5, and its link is still -1, the value for no link.
  EXPECT_EQ(g.Chart()->Series[gt].Points[1].NextTask, -1);
  // As a target, -1 is valid and removes the link; as a source, above, it is ignored.
  g.LinkGantt(gt, 0, -1);
  EXPECT_EQ(g.Chart()->Series[gt].Points[0].NextTask, -1);
  // The index is good but the series is a bar chart, which raises. An index out of range, such as
  // 99 above, quietly gives -1 instead.
  EXPECT_EQ(GraphRaised([&] { g.AddGantt(b, 1, 2, "", 1, 0); }), "Invalid class typecast");
  EXPECT_EQ(GraphRaised([&] { g.LinkGantt(b, 0, 1); }), "Invalid class typecast");
}

TEST_F(Graphs, CaptionColourAxesAndSizes) {
  TQnGraph g(qnNoOwner);
  // A leading minus asks for a title on the left and is not part of the text. The next caption has
  // none and is centred again, so the alignment is decided anew with each caption.
  g.SetCaption("-Title");
  EXPECT_EQ(g.Caption(), "Title");
  EXPECT_TRUE(g.Chart()->TitleLeft);
  EXPECT_TRUE(g.Chart()->TitleVisible);
  g.SetCaption("Centred");
  EXPECT_FALSE(g.Chart()->TitleLeft);
  g.SetCaption("");
  EXPECT_FALSE(g.Chart()->TitleVisible);

  EXPECT_EQ(g.Color(), 0xF1F2F3u);
  // Only the fact that this colour is refused is checked, not the wording of the message.
  EXPECT_NE(GraphRaised([&] { g.SetColor(0x80000005u); }), "");
  g.SetColor(0x00FF00);
  EXPECT_EQ(g.Color(), 0x00FF00u);

  // The depth is kept within 0 to 100: -5 becomes 0 and 150 becomes 100.
  g.SetChart3d(-5);
  EXPECT_EQ(g.Chart3d(), 0);
  g.SetChart3d(150);
  EXPECT_EQ(g.Chart3d(), 100);
  g.SetLegendSize(10);
  EXPECT_FALSE(g.LegendResizeChart());
  g.SetLegendSize(0);
  EXPECT_TRUE(g.LegendResizeChart());
  g.SetLeftAxisTitle("");
  EXPECT_FALSE(g.LeftAxisVisible());
  g.SetLeftAxisTitle("Y");
  EXPECT_TRUE(g.LeftAxisVisible());
  EXPECT_EQ(g.Hint(), "Graf");

  // Axis limits: a maximum below the minimum lowers the minimum; NaN makes
  // them automatic again.
  const int s = g.AddSerie("s", "line", clTeeColor);
  g.AddXY(s, 0, 10);
  g.AddXY(s, 10, 20);
  // With no limits set, the axis follows the Y values of the two points, 10 and 20.
  EXPECT_DOUBLE_EQ(g.LeftAxisLowValue(), 10);
  EXPECT_DOUBLE_EQ(g.LeftAxisHighValue(), 20);
  g.SetLeftAxisHighValue(5);
  EXPECT_DOUBLE_EQ(g.LeftAxisLowValue(), 5);
  EXPECT_DOUBLE_EQ(g.LeftAxisHighValue(), 5);
  // The same rule from the other side: a minimum of 30 above the maximum of 5 raises the maximum
  // to 30, so the two never cross here.
  g.SetLeftAxisLowValue(30);
  EXPECT_DOUBLE_EQ(g.LeftAxisHighValue(), 30);
  g.SetLeftAxisLowValue(qnNaN());
  g.SetLeftAxisHighValue(qnNaN());
  EXPECT_DOUBLE_EQ(g.LeftAxisLowValue(), 10);
  EXPECT_DOUBLE_EQ(g.LeftAxisHighValue(), 20);
  // One limit can be fixed alone. The maximum is still automatic and stays at 10, the largest X.
  g.SetBottomAxisLowValue(-5);
  EXPECT_DOUBLE_EQ(g.BottomAxisLowValue(), -5);
  EXPECT_DOUBLE_EQ(g.BottomAxisHighValue(), 10);

  // Reading a date format sets the axis up for dates.
  g.SetBottomAxisDateFormat("dd.mm.");
  g.SetBottomAxisMinorTickCount(1);
  // This read has to come before the checks below it, because it is the read that changes the
  // axis: the minor tick count set to 1 a moment ago is 6 afterwards, and the increment is 7.
  EXPECT_EQ(g.BottomAxisDateFormat(), "dd.mm.");
  EXPECT_EQ(g.BottomAxisMinorTickCount(), 6);
  EXPECT_DOUBLE_EQ(g.BottomAxisIncrement(), 7);
  EXPECT_TRUE(g.Chart()->BottomAxis.ExactDateTime);
}

// ---------------------------------------------------------------------------
// Graph definitions

TEST_F(Graphs, DefinitionsLoadTheRowsTheyName) {
  // Each row carries a trap for some case: B repeats the v of A and has a g of 0, C has an empty
  // end date, and D has an empty date, no e at all and a v that is no number.
  const std::string rows =
      "<i d='20240102' v='3' g='2' e='20240105' n='A'/><i d='20240103' v='3' g='0' e='20240104' n='B'/>"
      "<i d='20240104' v='5' g='4' e='' n='C'/><i d='' v='x' g='1' n='D'/>";
  // How the expected points arise: without an x the points are numbered from 0, and D drops out
  // where v is the Y. "add" gives running totals, so v = 3, 3, 5 becomes 3, 6, 11, placed at g =
  // 2, 0, 4 and then sorted by X. "skip" drops a value equal to the one before. With both on g,
  // the totals are 2, 2, 6, 7 and the second 2 is dropped. Dates become day numbers, 20240102
  // being 45293. In the Gantt case D has no date and takes the next position, 3.
  const struct {
    const char* Serie;  // inside <serie>, with inlinepath over the rows
    const char* Points;
  } cases[] = {
      {"<x>@g</x><y>$i</y>", "0:2 1:4 2:1 4:3"},
      {"<y>@v</y>", "0:3 1:3 2:5"},
      {"<x>@g</x><y add='1'>@v</y>", "0:6 2:3 4:11"},
      {"<x>@g</x><y skip='1'>@v</y>", "2:3 4:5"},
      {"<x add='1'>@g</x><y>$i</y>", "2:1 2:2 6:3 7:4"},
      {"<x skip='1' add='1'>@g</x><y>$i</y>", "2:1 6:3 7:4"},
      {"<x date='1'>@d</x><y>@v</y><l>@n</l>", "45293:3=A 45294:3=B 45295:5=C"},
      {"<x date='1'>@d</x><x2>@e</x2><y>$i</y><l>@n</l>", "45293:1-45296=A 45294:2-45295=B 45295:3=C 3:4=D"},
      {"<x>@g</x>", ""},
  };
  for (const auto& c : cases) {
    TQnGraph g(qnNoOwner);
    // Only Gantt bars have an end, so a case that mentions x2 is loaded as a Gantt chart and the
    // others as a line.
    auto d = GraphDoc("<graph><caption>T</caption><serie><type>" +
                      std::string(std::string(c.Serie).find("x2") != std::string::npos ? "gantt" : "line") +
                      "</type><inlinepath>rows/i</inlinepath>" + c.Serie + "<rows>" + rows + "</rows></serie></graph>");
    const std::string before = d->XNamePath();
    g.LoadFromDoc(d.get(), nullptr);
    ASSERT_EQ(g.SeriesCount(), 1) << c.Serie;
    EXPECT_EQ(GraphPoints(g, 0), c.Points) << c.Serie;
    // The cursor of the definition is back where it was.
    EXPECT_EQ(d->XNamePath(), before) << c.Serie;
  }
}

TEST_F(Graphs, DefinitionsWithRowsOfADataDocument) {
  // The first serie uses every column, the second leaves out x, and the third has neither a type
  // nor a y. All three read the same two rows of the separate data document.
  auto d = GraphDoc(
      "<graph><monochrome>1</monochrome><caption>-Sales</caption><width>500</width><height>250</height>"
      "<chart3d>20</chart3d><bottomaxisdateformat>mm/yy</bottomaxisdateformat>"
      "<serie><caption>Units</caption><type>bar</type><color>lime</color>"
      "<properties><stacked>mbStacked</stacked><marks>1</marks></properties>"
      "<path>/data/row</path><x>@n</x><y>@u</y><l>caption</l><c>color</c></serie>"
      "<serie><caption>Other</caption><type>line</type><path>/data/row</path><y>@u</y></serie>"
      "<serie><caption>Nothing</caption><path>/data/row</path></serie>"
      "</graph>");
  auto data = GraphDoc("<data><row n='1' u='10'/><row n='2' u='20'/></data>");
  TQnGraph g(qnNoOwner);
  g.LoadFromDoc(d.get(), data.get());
  EXPECT_TRUE(g.Monochrome());
  EXPECT_EQ(g.Caption(), "Sales");
  EXPECT_EQ(g.Width(), 500);
  EXPECT_EQ(g.Height(), 250);
  EXPECT_EQ(g.Chart3d(), 20);
  EXPECT_EQ(g.BottomAxisDateFormat(), "mm/yy");
  ASSERT_EQ(g.SeriesCount(), 3);
  // With "path", label and colour are read at the serie element.
  EXPECT_EQ(GraphPoints(g, 0), "1:10=Units 2:20=Units");
  EXPECT_EQ(g.Chart()->Series[0].Points[0].Color, 0x00FF00u);
  EXPECT_EQ(g.SeriesProperty(0, "stacked"), "mbStacked");
  EXPECT_TRUE(g.SeriesMarks(0));
  // Marks get a lighter shade of the series' colour as their background, so it follows from
  // <color> and needs no property of its own.
  EXPECT_EQ(g.Chart()->Series[0].MarksBackColor, qnLightColor(0x00FF00));
  EXPECT_EQ(GraphPoints(g, 1), "0:10 1:20");
  // Without a y there are no points, yet the series itself exists and counts among the three.
  EXPECT_EQ(GraphPoints(g, 2), "");
  // Without a data document only inline rows count.
  TQnGraph none(qnNoOwner);
  none.LoadFromDoc(d.get(), nullptr);
  EXPECT_EQ(GraphPoints(none, 0), "");
}

// ---------------------------------------------------------------------------
// Pictures

TEST_F(Graphs, GifsKeepTheSeriesColoursExactly) {
  TQnGraph g(qnNoOwner);
  g.SetWidth(400);
  g.SetHeight(300);
  const int line = g.AddSerie("lime", "line", qnToColor("lime", 0));
  g.SetSeriesProperty(line, "points", "psRectangle");
  g.SetSeriesProperty(line, "pointwidth", "5");
  g.SetSeriesProperty(line, "pointheight", "5");
  // The values are 0, 2, 4, 1, 3, so the line rises and falls and the pointer at index 2 is the
  // highest.
  for (int i = 0; i < 5; ++i) g.AddXY(line, i, (i * 7) % 5);
  const int bar = g.AddSerie("bars", "bar", 0xFF0000);  // blue
  // Colour values hold red in the lowest byte and blue in the highest: 0x0000FF is red here and
  // 0xFF0000 above is blue. The reader prints them the other way round, as RRGGBB.
  g.AddXY2(bar, 1, 2, "one", 0x0000FF);                 // a red bar
  g.AddXY2(bar, 3, 1, "three", 0);
  const std::string path = TempGif("lime.gif");
  g.SaveToGif(path, 0);
  // Nothing about the chart changes between saving and asking for the layout, so these rectangles
  // fit the pixels in the file.
  const TQnChartLayout l = g.Chart()->Layout();
  const TGifReport r = GraphReadGif(path, {GraphInside(l.Points[line][2]), GraphInside(l.Points[bar][0]),
                                      GraphInside(l.Points[bar][1])});
  EXPECT_EQ(r.Width, 400);
  EXPECT_EQ(r.Height, 300);
  // Without a colour of its own the hidden chart's background is transparent.
  // (0xF1F2F3 as a colour value: red F3, green F2, blue F1).
  EXPECT_EQ(r.Transparent, "F3F2F1") << r.Raw;
  // Smoothed edges would bring in many mixed colours, so a small count shows that the picture was
  // drawn without them.
  EXPECT_LE(r.Colours, 16) << r.Raw;
  ASSERT_EQ(r.Rects.size(), 3u) << r.Raw;
  EXPECT_EQ(r.Rects[0], "00FF00") << "a lime pointer is lime";
  EXPECT_EQ(r.Rects[1], "FF0000") << "the red point of the blue series";
  EXPECT_EQ(r.Rects[2], "0000FF") << "the series' own blue";

  // A transparent colour given is the one marked.
  g.SaveToGif(path, 0x00FF00);
  EXPECT_EQ(GraphReadGif(path).Transparent, "00FF00");

  // Monochrome: two colours.
  g.SetMonochrome(true);
  // Depth is switched on as well, so the sides of the bars must also make do with the two colours.
  g.SetChart3d(30);
  g.SaveToGif(path, 0);
  const TGifReport mono = GraphReadGif(path);
  EXPECT_EQ(mono.Colours, 2) << mono.Raw;
  EXPECT_EQ(mono.Width, 400);
}

// The colours of a picture.
int GraphColourCount(const QImage& Image) {
  // One common format without alpha, so that the same colour in a rendered and a grabbed picture
  // counts as the same.
  const QImage rgb = Image.convertToFormat(QImage::Format_RGB32);
  std::set<QRgb> colours;
  for (int y = 0; y < rgb.height(); ++y)
    for (int x = 0; x < rgb.width(); ++x) colours.insert(rgb.pixel(x, y));
  return static_cast<int>(colours.size());
}

// On the screen lines, text and pie edges blend into what lies behind them;
// the picture for a GIF keeps the few exact colours of the chart.
TEST_F(Graphs, TheScreenIsSmoothAndThePictureExact) {
  for (const char* kind : {"line", "pie"}) {
    SCOPED_TRACE(kind);
    TQnGraph g(qnNoOwner);
    g.SetWidth(400);
    g.SetHeight(300);
    g.SetCaption("Smooth");
    const int s = g.AddSerie("one", kind, 0xFF0000);
    // The values are 1, 3, 5, 2, 4, 1. None is zero, so each slice of the pie has an area and
    // edges to draw.
    for (int i = 0; i < 6; ++i) g.AddXY2(s, i, 1 + (i * 7) % 5, "p" + std::to_string(i), 0);
    const int exact = GraphColourCount(g.Chart()->Render());
    EXPECT_LE(exact, 16);
    const int screen = GraphColourCount(g.Chart()->grab().toImage());
    // The screen must be ahead by more than 16 colours: with 10 in the exact picture it needs at
    // least 27. A stray colour or two would therefore not pass for smoothing.
    EXPECT_GT(screen, exact + 16);
  }
}

// Every label lies inside the chart: the plot leaves room at both ends of
// the bottom axis for the labels centred under its first and last ticks
// (a Gantt chart's last date included).
TEST_F(Graphs, AxisLabelsStayInsideTheChart) {
  for (const char* kind : {"gantt", "line"}) {
    SCOPED_TRACE(kind);
    TQnGraph g(qnNoOwner);
    g.SetWidth(400);
    g.SetHeight(300);
    const int s = g.AddSerie("tasks", kind, clTeeColor);
    if (std::string(kind) == "gantt") {
      g.SetSeriesProperty(s, "xdatetime", "1");
      g.SetBottomAxisDateFormat("dd.mm.yyyy");
      // Eight days: every step the axis may take ends on the last day.
      g.AddGantt(s, 45296, 45300, "first", 1, 0);
      // The bars run from 45296 to 45304, eight days, which steps of 1, 2, 4 and 8 days all divide
      // evenly.
      g.AddGantt(s, 45299, 45304, "second", 2, 0);
    } else {
      for (int i = 0; i <= 1000; i += 250) g.AddXY(s, i, i % 3);
    }
    // Painted into a larger picture, nothing may fall outside the chart.
    const QSize size(400, 300);
    // A strip of 100 pixels on each side makes the picture 600 by 300. Text running over an end of
    // the chart lands in a strip, where it can be counted.
    const int border = 100;
    QImage image(size.width() + 2 * border, size.height(), QImage::Format_RGB32);
    // A colour the chart is not expected to use: a stray pixel of exactly this value would go
    // unnoticed.
    const QRgb sentinel = qRgb(1, 2, 3);
    image.fill(sentinel);
    {
      // The painter lives in a block of its own so that it has finished with the image before the
      // pixels are read.
      QPainter p(&image);
      p.translate(border, 0);
      g.Chart()->Paint(p, size);
    }
    int outside = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if ((x < border || x >= border + size.width()) && image.pixel(x, y) != sentinel) ++outside;
    EXPECT_EQ(outside, 0);
  }
}

TEST_F(Graphs, EveryKindDrawsIn3dWithMarksAndLabels) {
  // Every kind with marks, stacking, the right axis, dates and 3-D renders
  // without failing and within its size.
  const char* kinds[] = {"line", "fast", "point", "area", "bar", "hbar", "pie", "gantt"};
  for (const char* kind : kinds) {
    TQnGraph g(qnNoOwner);
    g.SetCaption("Kind\r\n" + std::string(kind));
    g.SetChart3d(25);
    g.SetLeftAxisTitle("left");
    g.SetBottomAxisTitle("bottom");
    g.SetRightAxisTitle("right");
    for (int s = 0; s < 2; ++s) {
      const int i = g.AddSerie(std::string(kind) + std::to_string(s), kind, clTeeColor);
      // Each series gets the style of one family, areas for the first and bars for the second. On
      // other kinds the key does not apply and must simply be ignored.
      g.SetSeriesProperty(i, "stacked", s ? "mbStacked100" : "maStacked");
      g.SetSeriesProperty(i, "vertaxis", s ? "right" : "left");
      g.SetSeriesProperty(i, "xdatetime", "1");
      g.SetSeriesProperty(i, "marks", "1");
      g.SetSeriesProperty(i, "Stairs", "1");
      for (int p = 0; p < 6; ++p) {
        // A Gantt bar needs a start and an end, here two days apart, with its number as the row.
        // The other kinds get a constant 1 in the first series and 1 to 6 in the second.
        if (std::string(kind) == "gantt") g.AddGantt(i, 45000 + p, 45002 + p, "task " + std::to_string(p), p, 0);
        else g.AddXY2(i, 45000 + p, 1 + p * s, "p" + std::to_string(p), 0);
      }
      if (std::string(kind) == "gantt") g.LinkGantt(i, 0, 3);
    }
    g.SetLegendInverted(true);
    const std::string path = TempGif("kind.gif");
    g.SaveToGif(path, 0);
    const TGifReport r = GraphReadGif(path);
    EXPECT_EQ(r.Width, 400) << kind;
    // More colours are allowed than in the flat pictures, as two series, depth and marks come
    // together here.
    EXPECT_LE(r.Colours, 64) << kind;
  }
}

TEST_F(Graphs, FailedPicturesLeaveNoFile) {
  TQnGraph g(qnNoOwner);
  g.AddSerie("s", "line", clTeeColor);
  // Too large a chart, and a folder that does not exist.
  g.SetWidth(8001);
  const std::string big = TempGif("big.gif");
  // SaveToGif reports nothing back and must not raise, so the missing file is the only sign of the
  // failure.
  g.SaveToGif(big, 0);
  EXPECT_FALSE(std::filesystem::exists(qnNativePath(big)));
  // Back to a size that works, so that the next failure can only come from the folder.
  g.SetWidth(400);
  const std::string nowhere = qnTemporary() + "no/such/folder/x.gif";
  g.SaveToGif(nowhere, 0);
  EXPECT_FALSE(std::filesystem::exists(qnNativePath(nowhere)));

  // The image tag: attributes in order, its text escaped.
  g.SetHeight(300);
  const std::string tag = g.MakeTempImgTag("A \"quoted\" <b>&</b>", 0);
  const std::string prefix = "<img width=\"400px\" height=\"300px\" alt=\"A &quot;quoted&quot; &lt;b&gt;&amp;&lt;/b&gt;\" src=\"";
  // The cuts below count on exactly this prefix and on the three closing characters, so the test
  // stops here if either differs.
  ASSERT_EQ(tag.substr(0, prefix.size()), prefix) << tag;
  ASSERT_EQ(tag.substr(tag.size() - 3), "\"/>");
  const std::string src = tag.substr(prefix.size(), tag.size() - 3 - prefix.size());
  EXPECT_EQ(src.substr(0, qnTemporary().size() + 2), qnTemporary() + "QN") << src;
  EXPECT_EQ(src.substr(src.size() - 4), ".gif");
  EXPECT_EQ(GraphReadGif(src).Width, 400);
  // A chart that cannot be written still names its path, with no file there.
  g.SetWidth(9000);
  const std::string failed = g.MakeTempImgTag("x", 0);
  const size_t at = failed.find("src=\"");
  ASSERT_NE(at, std::string::npos) << failed;
  // Five characters are skipped for src=" and three are left off for the closing "/>, which leaves
  // the bare path.
  const std::string failedSrc = failed.substr(at + 5, failed.size() - at - 5 - 3);
  EXPECT_NE(failedSrc, src);
  EXPECT_FALSE(std::filesystem::exists(qnNativePath(failedSrc))) << failedSrc;
}

// ---------------------------------------------------------------------------
// Events through a script

TEST_F(Graphs, ClicksAndMarkTextsReachTheScriptsHandlers) {
  TQnEngineScript script(qnNoOwner);
  // The main block builds the graph and attaches the handlers, and the exported functions let the
  // test reach in afterwards. TakeLog empties the log as it returns it, so each check sees only
  // the events since the one before. Mark answers for index 1 alone and gives an empty text
  // otherwise.
  script.SetSource(
      "uses Classes, QnScript, QnDocument, QnGraph;\r\n"
      "var g: TQnGraph; log: String;\r\n"
      "procedure Clicked(Sender: TQnGraph; Series, Index, X, Y: Integer; Shift, Control, Menu, IsDouble: Boolean);\r\n"
      "begin\r\n"
      "  log := log + IntToStr(Series) + ',' + IntToStr(Index);\r\n"
      "  if Shift then log := log + ' shift';\r\n"
      "  if Control then log := log + ' ctrl';\r\n"
      "  if IsDouble then log := log + ' double';\r\n"
      "  if Sender = g then log := log + ';' else log := log + ' other;';\r\n"
      "end;\r\n"
      "function Mark(Sender: TQnGraph; Series, Index: Integer): String;\r\n"
      "begin if Index = 1 then Result := 'second' else Result := ''; end;\r\n"
      "function TheGraph: TQnGraph; export; begin Result := g; end;\r\n"
      "function TakeLog: String; export; begin Result := log; log := ''; end;\r\n"
      "var s: Integer;\r\n"
      "begin\r\n"
      "  g := TQnGraph.Create(ThisScript);\r\n"
      "  s := g.AddSerie('first', 'point', clTeeColor);\r\n"
      "  g.AddXY(s, 1, 1); g.AddXY(s, 2, 4); g.AddXY(s, 3, 2);\r\n"
      "  s := g.AddSerie('second', 'line', clTeeColor);\r\n"
      "  g.AddXY2(s, 1, 3, 'a', 0); g.AddXY2(s, 3, 3, 'b', 0);\r\n"
      "  g.SeriesMarks[0] := True;\r\n"
      "  g.OnGraphClick := @Clicked;\r\n"
      "  g.OnGraphMarkText := @Mark;\r\n"
      "  WriteLn(IntToStr(g.SeriesCount) + ' ' + g.SeriesTitle[1] + ' ' + IntToStr(Trunc(g.SeriesValueY[0, 1])));\r\n"
      "end.");
  TStringStream output;
  script.StdOut = &output;
  script.RunToEnd();
  EXPECT_EQ(output.DataString(), "2 second 4\r\n");
  auto* g = dynamic_cast<TQnGraph*>(ObjectRefToObject(script.Execute("TheGraph", ObjectRef(&script), {})));
  ASSERT_NE(g, nullptr);
  const auto log = [&] { return script.Execute("TakeLog", Variant::String(""), {}).AsString(); };
  TQnChart* chart = g->Chart();
  chart->show();

  // Mark texts: the handler's answer where it gives one.
  EXPECT_EQ(chart->MarkText(0, 1), "second");
  // The handler returned an empty text for this point, so the mark falls back to the point's own
  // value, 1.
  EXPECT_EQ(chart->MarkText(0, 0), "1");

  const TQnChartLayout l = chart->Layout();
  QTest::mouseClick(chart, Qt::LeftButton, Qt::NoModifier, l.Points[0][1].center());
  EXPECT_EQ(log(), "0,1;");
  // On a point the right button counts as well, and both modifier keys reach the handler. The
  // index is that of the point in its series: X 3 is index 1 of the second series.
  QTest::mouseClick(chart, Qt::RightButton, Qt::ShiftModifier | Qt::ControlModifier, l.Points[1][1].center());
  EXPECT_EQ(log(), "1,1 shift ctrl;");
  QTest::mouseDClick(chart, Qt::LeftButton, Qt::NoModifier, l.Points[0][2].center());
  // A double click comes as one double and one plain click.
  std::string twice = log();
  const size_t at = twice.find("0,2 double;");
  ASSERT_NE(at, std::string::npos) << twice;
  // The double entry, 11 characters with its semicolon, is cut out wherever it stands, so the
  // order of the two events is left open. What remains must be the single plain click.
  EXPECT_EQ(twice.erase(at, 11), "0,2;");
  // Legend rows give the series and -1; other buttons on the legend nothing.
  ASSERT_EQ(l.LegendRows.size(), 2u);
  QTest::mouseClick(chart, Qt::LeftButton, Qt::NoModifier, l.LegendRows[1].center());
  EXPECT_EQ(log(), "1,-1;");
  QTest::mouseClick(chart, Qt::LeftButton, Qt::NoModifier, l.LegendRows[0].center());
  EXPECT_EQ(log(), "0,-1;");
  QTest::mouseClick(chart, Qt::RightButton, Qt::NoModifier, l.LegendRows[0].center());
  EXPECT_EQ(log(), "");
  // Nothing under the mouse: nothing.
  QTest::mouseClick(chart, Qt::LeftButton, Qt::NoModifier, QPoint(1, 1));
  EXPECT_EQ(log(), "");
}

TEST_F(Graphs, ALegendLowerThanItsSeriesReportsNothing) {
  TQnGraph g(qnNoOwner);
  int clicks = 0;
  // A local struct cannot use the variables of the function around it, so it counts through a
  // pointer. Its method takes the sender, four integers and four flags, the same list as the
  // script's handler above.
  struct TCounter {
    int* Count;
    void Clicked(TObject*, int32_t, int32_t, int32_t, int32_t, bool, bool, bool, bool) { ++*Count; }
  } counter{&clicks};
  g.OnGraphClick = TQnGraphClick::Of<&TCounter::Clicked>(&counter);
  // Thirty series in a chart 40 pixels high leave the legend no room for all its rows.
  g.SetHeight(40);
  for (int s = 0; s < 30; ++s) g.AddSerie("s" + std::to_string(s), "line", clTeeColor);
  g.Chart()->show();
  const TQnChartLayout l = g.Chart()->Layout();
  ASSERT_FALSE(l.LegendRows.empty());
  // Fewer than 30 pixels for 30 series is less than one pixel a row. The test means something only
  // in that state, so it stops if the layout ever changes.
  ASSERT_LT(l.Legend.height(), 30);
  // The click falls inside the legend, just off its corner, and still must not be reported as a
  // click on a series.
  QTest::mouseClick(g.Chart(), Qt::LeftButton, Qt::NoModifier, l.Legend.topLeft() + QPoint(2, 1));
  EXPECT_EQ(clicks, 0);
}

}  // namespace
}  // namespace qn
