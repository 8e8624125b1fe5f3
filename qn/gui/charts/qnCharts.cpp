// See qnCharts.h. The layout is computed first and kept as plain
// rectangles; the painter and the hit test only read it.
#include "qn/gui/charts/qnCharts.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPolygon>
#include <algorithm>
#include <cmath>

#include "qn/common/qnCommon_Dates.h"
#include "qn/common/qnCommon_Values.h"
#include "qn/gui/desktop/qnForms.h"
#include "qn/gui/dialogs/qnDlgSupport.h"

namespace qn {

namespace {

// The colours series take in turn when they have none of their own.
constexpr uint32_t kChartPalette[] = {0x0000FF, 0x008000, 0x00FFFF, 0xFF0000, 0x808080, 0xFF00FF, 0x808000,
                                      0x800000, 0x000080, 0x00FF00, 0x008080, 0x800080, 0xC0C0C0, 0xFFFF00};
// Side of the legend's colour square in pixels. Layout derives the legend's size from it: a row is
// at least 12 pixels high and 22 wider than the widest text, so a change here moves the plot as
// well.
constexpr int kChartLegendSymbol = 10;

// Infinity counts as missing just as NaN does. Code that feeds an extent, a stack or the scale
// tests with this first, since one such value would spoil every sum and range it entered.
bool ChartIsNumber(double V) { return std::isfinite(V); }

// After qnColorToRGB the low byte is red, the next green, the third blue: an rgb of 0x0000FF gives
// QColor(255, 0, 0). The mask drops the top byte.
QColor ChartQColor(uint32_t C) {
  const uint32_t rgb = qnColorToRGB(C) & 0xFFFFFF;
  return QColor(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF);
}

// Three quarters of each channel in whole numbers, so 255 becomes 191; it shades the receding
// faces of three-dimensional boxes.
QColor ChartDarker(const QColor& C) { return QColor(C.red() * 3 / 4, C.green() * 3 / 4, C.blue() * 3 / 4); }

bool ChartIsBarKind(TQnSeriesKind K) { return K == skBar || K == skHorizBar; }

// The position coordinate of a point: Y for horizontal bars, X otherwise.
double ChartPosition(const TQnChartSeries& S, const TQnChartPoint& P) { return S.Kind == skHorizBar ? P.Y : P.X; }
// The value coordinate.
double ChartValue(const TQnChartSeries& S, const TQnChartPoint& P) { return S.Kind == skHorizBar ? P.X : P.Y; }

// A number as an axis or a mark shows it: as many decimals as Step has.
std::string ChartNumberText(double V, double Step) {
  if (!ChartIsNumber(V)) return "NaN";
  // A fractional step is itself the template for the decimals. Callers that have no step, such as
  // marks and the legend, pass 0 and go on to the rounding below.
  if (Step > 0 && Step < 1) return qnFormatByTemplate(V, Step);
  const double r = std::round(V);
  // The tolerance grows with the value: near 3000 anything within 0.000003 of a whole number is
  // shown as that whole number, which hides the noise of repeated floating point steps.
  if (std::fabs(V - r) < 1e-9 * std::max(1.0, std::fabs(V))) return qnDoubleToStr(r);
  return qnDoubleToStr(V);
}

// A step of 1, 2 or 5 times a power of ten that gives at most Count steps
// over Range.
double ChartNiceStep(double Range, int Count) {
  // Written as a negation so that a NaN range ends here too, before the logarithm.
  if (!(Range > 0) || Count < 1) return 1;
  const double raw = Range / Count;
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  // Takes the first round step not below raw. Range 37 with Count 5 gives raw 7.4 and mag 1; 1, 2
  // and 5 are too small, so the step is 10. Range 0.9 with Count 6 gives raw 0.15, mag 0.1 and the
  // step 0.2.
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * mag >= raw) return m * mag;
  // By its making mag is more than a tenth of raw, so the factor 10 above suffices; this covers a
  // logarithm that was rounded the wrong way.
  return 10 * mag;
}

// Starts turned inside out, at plus and minus infinity, so that the first finite value sets both
// ends and Empty holds until one came.
struct TChartExtent {
  double Min = std::numeric_limits<double>::infinity();
  double Max = -std::numeric_limits<double>::infinity();
  void Add(double V) {
    if (!ChartIsNumber(V)) return;
    Min = std::min(Min, V);
    Max = std::max(Max, V);
  }
  bool Empty() const { return Min > Max; }
};

// The fonts of the chart, sizes in pixels; the layout measures them without
// antialiasing, so that the screen and the picture have one layout.
QFont ChartFont(const TQnChart& C, int PointSize, bool Bold = false) {
  QFont f = QApplication::font();
  if (!C.FontName.empty()) f.setFamily(qnQStr(C.FontName));
  // Points become pixels at a fixed 96 per inch, whatever the device: 8 points give 10 pixels, 10
  // points give 13. Below 6 pixels it does not go.
  f.setPixelSize(std::max(6, PointSize * 96 / 72));
  f.setBold(Bold);
  f.setStyleStrategy(QFont::NoAntialias);
  return f;
}

// CR, LF and CR LF each end one line. The result has at least one entry: an empty text gives one
// empty line, and "a" with a line end after it gives "a" and an empty line, which takes up height
// too.
std::vector<std::string> ChartSplitLines(const std::string& S) {
  std::vector<std::string> out;
  std::string line;
  for (size_t i = 0; i < S.size(); ++i) {
    if (S[i] == '\r' || S[i] == '\n') {
      if (S[i] == '\r' && i + 1 < S.size() && S[i + 1] == '\n') ++i;
      out.push_back(line);
      line.clear();
    } else {
      line += S[i];
    }
  }
  out.push_back(line);
  return out;
}

// Everything the painter needs beyond the layout: the axes' scales.
class TChartScale {
 public:
  // Keeps references only, so the chart and the layout must outlive the scale, and the layout's
  // ranges and Plot must be set before the first X or Y is asked for.
  TChartScale(const TQnChart& C, const TQnChartLayout& L) : FC(C), FL(L) {}
  int X(double V) const { return Map(V, FL.XMin, FL.XMax, FL.Plot.left(), FL.Plot.right()); }
  // The plot's bottom is handed over as the start and its top as the end, so larger values lie
  // higher although pixels count downwards.
  int Y(double V, bool Right) const {
    return Right ? Map(V, FL.RMin, FL.RMax, FL.Plot.bottom(), FL.Plot.top())
                 : Map(V, FL.YMin, FL.YMax, FL.Plot.bottom(), FL.Plot.top());
  }

 private:
  // Linear from Min..Max to P0..P1, where P1 may be the smaller one: with 0..200 on the pixels
  // 300..100, the value 50 lies at 300 + 0.25 * -200 = 250.
  static int Map(double V, double Min, double Max, int P0, int P1) {
    // A range without length puts everything at P0 instead of dividing by zero.
    if (!(Max > Min)) return P0;
    const double p = P0 + (V - Min) / (Max - Min) * (P1 - P0);
    // Values outside the range are carried on beyond the plot, not cut to it; the callers skip or
    // clip them. The clamp only keeps the rounded result within an int.
    return static_cast<int>(std::lround(std::clamp(p, -1e6, 1e6)));
  }
  const TQnChart& FC;
  const TQnChartLayout& FL;
};

// One tick of an axis: its value and its text.
struct TChartTick {
  double Value;
  std::string Text;
};

}  // namespace

// ---------------------------------------------------------------------------
// The model

TQnChart::TQnChart(QWidget* Parent) : QWidget(Parent) {
  // Qt does not erase the widget before a paint then, so the painter has to cover the whole area
  // itself; it does so by filling the background first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(false);
}

// No layout is kept between calls: painting and hit tests each compute it from the current data.
// So after a change of the model a repaint is all there is to ask for.
void TQnChart::Changed() { update(); }

// clTeeColor stands for "no colour of its own". The palette has 14 entries and starts over, so
// series 14 looks like series 0.
uint32_t TQnChart::SeriesColor(int S) const {
  const uint32_t c = Series[S].Color;
  if (c != clTeeColor) return c;
  return kChartPalette[S % std::size(kChartPalette)];
}

// A point without a colour takes its series' one, which may in turn come from the palette. Slices
// of a pie do not go this way, see Pie and Legend.
uint32_t TQnChart::PointColor(int S, int I) const {
  const uint32_t c = Series[S].Points[I].Color;
  return c == clTeeColor ? SeriesColor(S) : c;
}

// Keeps the points in ascending order of position, which ChartMinStep and the drawing of lines
// build on. Since a point may go in the middle, the indexes of later points can move up by one;
// the answer is where the new one went.
int TQnChart::AddPoint(int S, const TQnChartPoint& P) {
  TQnChartSeries& s = Series[S];
  // These keep the order of adding: a Gantt task names its successor by index (NextTask), which
  // sorting would turn to another task, and slices follow each other as they were added.
  if (s.Kind == skGantt || s.Kind == skPie) {
    s.Points.push_back(P);
    return static_cast<int>(s.Points.size()) - 1;
  }
  const double pos = ChartPosition(s, P);
  // The upper bound puts a point behind those of equal position: a new 2 among 1, 2, 2, 4 gets
  // index 3.
  auto at = std::upper_bound(s.Points.begin(), s.Points.end(), pos, [&](double V, const TQnChartPoint& Q) {
    return V < ChartPosition(s, Q);
  });
  // A position that is no number has no place in the order and goes last.
  if (!ChartIsNumber(pos)) at = s.Points.end();
  // Taken before the insertion, which may move the points in memory and make the iterator invalid.
  const int index = static_cast<int>(at - s.Points.begin());
  s.Points.insert(at, P);
  return index;
}

namespace {

// Stacking: the base and the top of point I of series S among the series
// of its group (same kind and axis, stacked); the point's own value and 0
// when it is not stacked.
void ChartStack(const TQnChart& C, int S, int I, double& Base, double& Top) {
  // Points of different series are matched by their index I, not by their position, so stacked
  // series are expected to have their points in step. A series with fewer points is left out where
  // it has none.
  const TQnChartSeries& s = C.Series[S];
  const double v = ChartValue(s, s.Points[I]);
  Base = 0;
  Top = v;
  const bool barStack = ChartIsBarKind(s.Kind) && (s.MultiBar == mbStacked || s.MultiBar == mbStacked100);
  const bool areaStack = s.Kind == skArea && (s.MultiArea == maStacked || s.MultiArea == maStacked100);
  const bool hundred = s.MultiBar == mbStacked100 || (s.Kind == skArea && s.MultiArea == maStacked100);
  // Here a series is stacked upon itself: each point starts where the sum of those before it ends.
  // Of the values 3, 4, 5 the last one reaches from 7 to 12.
  if (ChartIsBarKind(s.Kind) && s.MultiBar == mbSelfStack) {
    for (int i = 0; i < I; ++i)
      if (ChartIsNumber(ChartValue(s, s.Points[i]))) Base += ChartValue(s, s.Points[i]);
    Top = Base + v;
    return;
  }
  if (!barStack && !areaStack) return;
  // Two sums in one pass: Base takes only the series before S, total takes all of the group, as
  // the share in percent needs the whole.
  double total = 0;
  for (int k = 0; k < static_cast<int>(C.Series.size()); ++k) {
    const TQnChartSeries& o = C.Series[k];
    if (o.Kind != s.Kind || o.RightAxis != s.RightAxis || I >= static_cast<int>(o.Points.size())) continue;
    const double ov = ChartValue(o, o.Points[I]);
    if (!ChartIsNumber(ov)) continue;
    if (k < S) Base += ov;
    total += ov;
  }
  Top = Base + v;
  // Turns the ends into percent of the group's sum. With 10 and 30 in two series, the second
  // reaches from 10 to 40 of 40, thus from 25 to 100. A sum of zero leaves the values as they are.
  if (hundred && total != 0) {
    Base = Base * 100 / total;
    Top = Top * 100 / total;
  }
}

// Side by side bars: how many slotCount a position holds and which is S's.
void ChartBarSlot(const TQnChart& C, int S, int& Slot, int& SlotCount) {
  const TQnChartSeries& s = C.Series[S];
  Slot = 0;
  SlotCount = 1;
  if (s.MultiBar != mbSide && s.MultiBar != mbSideAll) return;
  // Counted from 0 now, as the loop meets S itself as well; so the count ends at 1 or more and
  // Layout can divide by it. Three bar series give the slots 0, 1 and 2 of 3, while stacked bars
  // keep the single slot set above.
  SlotCount = 0;
  for (int k = 0; k < static_cast<int>(C.Series.size()); ++k) {
    if (C.Series[k].Kind != s.Kind) continue;
    if (k == S) Slot = SlotCount;
    ++SlotCount;
  }
}

// The smallest distance between the positions of a series' points; 1
// without two distinct points.
double ChartMinStep(const TQnChartSeries& S) {
  // Compares neighbours only, which is enough for points in ascending order. Equal positions are
  // passed over: 1, 3, 3, 4 gives 1. The bars' thickness and the room around the outer bars come
  // from this.
  double best = 0;
  for (size_t i = 1; i < S.Points.size(); ++i) {
    const double d = ChartPosition(S, S.Points[i]) - ChartPosition(S, S.Points[i - 1]);
    if (d > 0 && (best == 0 || d < best)) best = d;
  }
  return best > 0 ? best : 1;
}

// The first pie series decides for the whole chart: with one the plot becomes a square without
// walls and axes, and the painter draws that pie's body alone.
bool ChartHasPie(const TQnChart& C, int* Which = nullptr) {
  for (int s = 0; s < static_cast<int>(C.Series.size()); ++s)
    if (C.Series[s].Kind == skPie) {
      if (Which) *Which = s;
      return true;
    }
  return false;
}

// The data extents of the three axes.
void ChartExtents(const TQnChart& C, TChartExtent& X, TChartExtent& Y, TChartExtent& R) {
  for (int si = 0; si < static_cast<int>(C.Series.size()); ++si) {
    const TQnChartSeries& s = C.Series[si];
    if (s.Kind == skPie) continue;
    TChartExtent& y = s.RightAxis ? R : Y;
    // A bar stands in the middle of its step, so half a step is added on both sides: bars at 1, 2
    // and 3 ask for 0.5 to 3.5, and the outer ones are not cut in two.
    const double half = ChartMinStep(s) / 2;
    for (int i = 0; i < static_cast<int>(s.Points.size()); ++i) {
      const TQnChartPoint& p = s.Points[i];
      double base, top;
      switch (s.Kind) {
        case skGantt:
          X.Add(p.X);
          X.Add(p.X2);
          // A task's row reaches half a unit to both sides of its Y, so rows one apart touch.
          y.Add(p.Y - 0.5);
          y.Add(p.Y + 0.5);
          break;
        case skBar:
          ChartStack(C, si, i, base, top);
          X.Add(p.X - half);
          X.Add(p.X + half);
          // The base of a bar that is not stacked is 0, so an automatic value axis takes in zero
          // and bars are seen from their foot.
          y.Add(base);
          y.Add(top);
          break;
        case skHorizBar:
          // The axes change places for horizontal bars: the stacked values go to the bottom axis,
          // the positions to the vertical one.
          ChartStack(C, si, i, base, top);
          X.Add(base);
          X.Add(top);
          y.Add(p.Y - half);
          y.Add(p.Y + half);
          break;
        case skArea:
          ChartStack(C, si, i, base, top);
          X.Add(p.X);
          y.Add(top);
          // With maNone the area is filled down to the plot's edge wherever that is, so there is
          // no base that the axis would have to show.
          if (s.MultiArea != maNone) y.Add(base);
          break;
        default:
          X.Add(p.X);
          y.Add(p.Y);
          break;
      }
    }
  }
}

// The data's extent comes first, fixed limits then replace its ends one by one, and last the
// result is put in order. Every range of the layout and of AxisRange passes through here, so they
// agree.
void ChartApplyLimits(const TQnChartAxis& A, const TChartExtent& E, double& Min, double& Max) {
  Min = E.Empty() ? 0 : E.Min;
  Max = E.Empty() ? 0 : E.Max;
  if (!A.AutoMinimum) Min = A.Minimum;
  if (!A.AutoMaximum) Max = A.Maximum;
  // A single value or no data gives no length to scale by: the value 5 becomes 4 to 6, an empty
  // axis -1 to 1.
  if (A.AutoMinimum && A.AutoMaximum && Max <= Min) {
    Min -= 1;
    Max += 1;
  } else if (Max < Min) {
    // One fixed limit may lie beyond all the data: a minimum of 10 over data up to 8 becomes the
    // range 8 to 10. Equal ends with a fixed limit stay equal; the scale and ChartTicks cope with
    // that.
    std::swap(Min, Max);
  }
}

bool ChartAxisIsDate(const TQnChart& C, int Axis) {  // 0 bottom, 1 left, 2 right
  // An axis has one format for all its labels, so a single series with dates on it turns the whole
  // axis to dates.
  for (const TQnChartSeries& s : C.Series) {
    if (s.Kind == skPie) continue;
    if (Axis == 0 && (s.Kind == skHorizBar ? s.YDateTime : s.XDateTime)) return true;
    if (Axis == 0 && s.Kind == skGantt && s.XDateTime) return true;
    if (Axis == 1 && !s.RightAxis && s.YDateTime) return true;
    if (Axis == 2 && s.RightAxis && s.YDateTime) return true;
  }
  return false;
}

// Point labels for an axis that shows texts: the first series on that axis
// with labels gives them at its positions.
std::vector<TChartTick> ChartTextTicks(const TQnChart& C, bool Bottom) {
  std::vector<TChartTick> out;
  for (const TQnChartSeries& s : C.Series) {
    if (s.Kind == skPie) continue;
    // A label names a point's position, and for horizontal bars and tasks that is on the vertical
    // axis. Hence their labels never go to the bottom one.
    const bool onBottom = !(s.Kind == skHorizBar || s.Kind == skGantt);
    if (onBottom != Bottom) continue;
    bool any = false;
    for (const TQnChartPoint& p : s.Points) any = any || !p.Label.empty();
    if (!any) continue;
    for (const TQnChartPoint& p : s.Points)
      if (!p.Label.empty()) out.push_back({onBottom ? p.X : p.Y, p.Label});
    return out;
  }
  return out;
}

std::vector<TChartTick> ChartTicks(const TQnChart& C, const TQnChartAxis& A, int Axis, double Min, double Max,
                                   int Pixels, int LabelPixels) {
  // The ticks are made anew from the range and the room wherever they are needed: for measuring,
  // for the grid and for the axes. Callers have to pass matching pixels to get the same ticks.
  // Ticks from labels are not limited to Min..Max, so callers also skip those outside the plot.
  const bool bottom = Axis == 0;
  if (A.LabelStyle == talNone) return {};
  if (A.LabelStyle == talText || A.LabelStyle == talMark || A.LabelStyle == talAuto) {
    // The right axis passes over the points' labels and shows numbers. On the others talAuto falls
    // back to numbers when no point has a label, while talText and talMark then leave the axis
    // without ticks.
    if (Axis != 2) {
      std::vector<TChartTick> texts = ChartTextTicks(C, bottom);
      if (!texts.empty() || A.LabelStyle != talAuto) return texts;
    }
  }
  std::vector<TChartTick> out;
  if (!(Max > Min)) return out;
  // How many labels fit: 300 pixels with 40 for each give 7. A label counts as at least 8 pixels,
  // which also avoids a division by zero.
  const int room = std::max(1, Pixels / std::max(8, LabelPixels));
  // A given Increment is a wish: it is doubled below until the labels fit. A range of 100 with an
  // Increment of 5 and room for 7 goes from 5 over 10 to 20.
  double step = A.Increment > 0 ? A.Increment : ChartNiceStep(Max - Min, room);
  while ((Max - Min) / step > room) step *= 2;
  const bool date = ChartAxisIsDate(C, Axis);
  // The first multiple of step that is not below Min: 5 for Min 3 and step 5. The small allowance
  // keeps Min itself when it is a multiple that rounding lifted slightly.
  const double first = std::ceil(Min / step - 1e-9) * step;
  // Each value is reckoned from first, not from the one before, so rounding errors do not add up.
  // The bound ends the loop even if step is too small to change the value.
  for (int n = 0; n <= 1000; ++n) {
    const double v = first + n * step;
    if (v > Max + step * 1e-9) break;
    // A tick that should be zero may come out as a tiny remainder such as 1e-17, which would be
    // written out as such.
    const double shown = std::fabs(v) < step * 1e-9 ? 0 : v;
    std::string text = date ? qnFormatDateTime(shown, A.DateTimeFormat.empty() ? "ddddd" : A.DateTimeFormat)
                            : ChartNumberText(shown, step);
    out.push_back({shown, text});
  }
  return out;
}

}  // namespace

// The range is reckoned from the data and limits as Layout does it, without any sizes; the
// vertical one is that of the left axis.
void TQnChart::AxisRange(bool Bottom, double& Min, double& Max) const {
  TChartExtent x, y, r;
  ChartExtents(*this, x, y, r);
  if (Bottom) ChartApplyLimits(BottomAxis, x, Min, Max);
  else ChartApplyLimits(LeftAxis, y, Min, Max);
}

// ---------------------------------------------------------------------------
// Layout

TQnChartLayout TQnChart::Layout(const QSize& Size) const {
  // Hands out the space in turn: area starts as the chart without margins, the title cuts off its
  // top, the legend its right side, and the plot gets what the axes' labels and the depth leave.
  // The points come last, because their pixels follow from the finished plot and ranges. A change
  // of order changes every rectangle after it.
  TQnChartLayout L;
  QRect area(LeftMargin, TopMargin, std::max(1, Size.width() - LeftMargin - RightMargin),
             std::max(1, Size.height() - TopMargin - BottomMargin));
  // Title.
  if (TitleVisible && !TitleText.empty()) {
    const QFontMetrics fm(ChartFont(*this, 10, true));
    const int h = static_cast<int>(ChartSplitLines(TitleText).size()) * fm.height() + 4;
    L.Title = QRect(area.left(), area.top(), area.width(), h);
    area.setTop(area.top() + h + 2);
  }
  // Legend rows.
  int pie = -1;
  const bool hasPie = ChartHasPie(*this, &pie);
  const int count = static_cast<int>(Series.size());
  TQnLegendStyle style = LegendStyle;
  // Left to itself the legend names the series when there are several, and the points of the only
  // one otherwise.
  if (style == lsAuto) style = count > 1 ? lsSeries : lsValues;
  std::vector<std::string> texts;
  L.LegendOfValues = style == lsValues;
  if (LegendVisible && count > 0) {
    if (style == lsValues) {
      const int vs = hasPie ? pie : 0;
      const TQnChartSeries& s = Series[vs];
      for (int i = 0; i < static_cast<int>(s.Points.size()); ++i) {
        const TQnChartPoint& p = s.Points[i];
        texts.push_back(p.Label.empty() ? ChartNumberText(ChartValue(s, p), 0) : p.Label);
        // Says which point, or below which series, a row stands for. The painter and the hit test
        // find their way back from a row through this list, so it must stay parallel to the rows.
        L.LegendRowItems.push_back(i);
      }
    } else {
      for (int s = 0; s < count; ++s) {
        std::string t = Series[s].Title;
        if (style == lsLastValues && !Series[s].Points.empty())
          t = ChartNumberText(ChartValue(Series[s], Series[s].Points.back()), 0) + " " + t;
        texts.push_back(t);
        L.LegendRowItems.push_back(s);
      }
    }
    if (LegendInverted) {
      // Both lists are turned round together, or rows would show the text of one item and the
      // colour of another.
      std::reverse(texts.begin(), texts.end());
      std::reverse(L.LegendRowItems.begin(), L.LegendRowItems.end());
    }
  }
  if (!texts.empty()) {
    const QFontMetrics fm(ChartFont(*this, 8));
    int w = 0;
    for (const std::string& t : texts) w = std::max(w, fm.horizontalAdvance(qnQStr(t)));
    const int rowH = std::max(fm.height(), kChartLegendSymbol + 2);
    const int width = w + kChartLegendSymbol + 12;
    const int height = rowH * static_cast<int>(texts.size());
    // A QRect's right() is its last pixel, hence the 1: with right() at 399, a width of 80 and no
    // margin the legend takes 320 to 399.
    const int left = area.right() - width - LegendHorizMargin + 1;
    L.Legend = QRect(left, area.top() + 4, width, std::min(height, std::max(1, area.height() - 8)));
    for (int r = 0; r < static_cast<int>(texts.size()); ++r)
      L.LegendRows.push_back(QRect(left, area.top() + 4 + r * rowH, width, rowH));
    // Without this the plot keeps its width and the legend, painted last, lies over it.
    if (LegendResizeChart) area.setRight(left - 6);
  }
  // Axes.
  TChartExtent ex, ey, er;
  // The ranges have to be known before the plot, since the width of the vertical axes' labels
  // depends on the values they show.
  ChartExtents(*this, ex, ey, er);
  ChartApplyLimits(BottomAxis, ex, L.XMin, L.XMax);
  ChartApplyLimits(LeftAxis, ey, L.YMin, L.YMax);
  ChartApplyLimits(RightAxis, er, L.RMin, L.RMax);
  bool anyRight = false;
  for (const TQnChartSeries& s : Series) anyRight = anyRight || (s.RightAxis && s.Kind != skPie);
  if (hasPie) {
    // The largest square with 4 pixels to spare on each side, in the middle of the area: 300 by
    // 200 gives a side of 192, moved in by 54 and 4.
    const int side = std::max(1, std::min(area.width(), area.height()) - 8);
    L.Plot = QRect(area.left() + (area.width() - side) / 2, area.top() + (area.height() - side) / 2, side, side);
  } else {
    const QFontMetrics bfm(ChartFont(*this, BottomAxis.FontSize));
    const QFontMetrics lfm(ChartFont(*this, LeftAxis.FontSize));
    const QFontMetrics rfm(ChartFont(*this, RightAxis.FontSize));
    const QFontMetrics tfm(ChartFont(*this, 8));
    int bottomH = 0, leftW = 0, rightW = 0;
    if (BottomAxis.Visible) {
      bottomH = bfm.height() + 6;
      if (!BottomAxis.Title.empty()) bottomH += tfm.height() + 2;
    }
    // A fixed LabelSize wins over measuring. The ticks are tried over the height of the whole
    // area, because the plot's own height is not known yet.
    auto labelWidth = [&](const TQnChartAxis& A, int Axis, double Min, double Max, const QFontMetrics& fm) {
      if (A.LabelSize > 0) return A.LabelSize;
      int w = 0;
      for (const TChartTick& t : ChartTicks(*this, A, Axis, Min, Max, area.height(), fm.height() * 2))
        for (const std::string& line : ChartSplitLines(t.Text)) w = std::max(w, fm.horizontalAdvance(qnQStr(line)));
      return w;
    };
    if (LeftAxis.Visible) {
      leftW = labelWidth(LeftAxis, 1, L.YMin, L.YMax, lfm) + 8;
      if (!LeftAxis.Title.empty()) leftW += tfm.height() + 2;
    }
    if (RightAxis.Visible && anyRight) {
      rightW = labelWidth(RightAxis, 2, L.RMin, L.RMax, rfm) + 8;
      if (!RightAxis.Title.empty()) rightW += tfm.height() + 2;
    }
    QRect plot(area.left() + leftW, area.top() + 2, area.width() - leftW - rightW,
               area.height() - bottomH - 2);
    if (Chart3dPercent > 0) {
      // At 100 percent the depth is a quarter of the plot's shorter side; 15 percent of 200 pixels
      // give 7. It goes up and to the right, so the front gives way at the top and at the right.
      L.Depth = std::max(1, std::min(plot.width(), plot.height()) * std::min(Chart3dPercent, 100) / 400);
      plot.setTop(plot.top() + L.Depth);
      plot.setRight(plot.right() - L.Depth);
    }
    // Room for the bottom labels: each is centred under its tick, so the
    // first and the last may reach past the plot's ends; the plot gives way
    // until they lie inside the area (the ticks follow the plot's width, so
    // a few rounds settle it).
    if (BottomAxis.Visible) {
      for (int round = 0; round < 3; ++round) {
        const int left = plot.left(), right = plot.right();
        int overLeft = 0, overRight = 0;
        for (const TChartTick& t : ChartTicks(*this, BottomAxis, 0, L.XMin, L.XMax, plot.width(),
                                              bfm.averageCharWidth() * 12)) {
          if (!(L.XMax > L.XMin)) break;
          // The same mapping as TChartScale::X, written out because the plot is still being moved
          // here and the layout has none yet.
          const int x = static_cast<int>(std::lround(left + (t.Value - L.XMin) / (L.XMax - L.XMin) * (right - left)));
          if (x < left || x > right) continue;
          const int w = bfm.horizontalAdvance(qnQStr(t.Text));
          // Two pixels to spare: the screen's smooth font may measure a
          // little wider.
          overLeft = std::max(overLeft, area.left() + 2 - (x - w / 2));
          // The label's last pixel plus the two spare ones against the area's end: centred on 390
          // and 30 wide, with the area ending at 399, it is 7 pixels over, and the plot's right
          // side moves in by 7.
          overRight = std::max(overRight, x - w / 2 + w + 1 - area.right());
        }
        if (overLeft <= 0 && overRight <= 0) break;
        plot.setLeft(plot.left() + std::max(0, overLeft));
        plot.setRight(plot.right() - std::max(0, overRight));
        if (plot.width() < 2) break;
      }
    }
    // Margins, labels and depth may have eaten up a small chart; two pixels at least leave the
    // scale some length to work with.
    if (plot.width() < 2) plot.setWidth(2);
    if (plot.height() < 2) plot.setHeight(2);
    L.Plot = plot;
  }
  // Points.
  const TChartScale sc(*this, L);
  L.Points.resize(count);
  for (int si = 0; si < count; ++si) {
    const TQnChartSeries& s = Series[si];
    auto& rects = L.Points[si];
    // One rectangle for each point, at the same index. An empty one says the point is not placed:
    // painting, marks and hit test all pass over it, so no one needs to test the values again.
    rects.assign(s.Points.size(), QRect());
    if (s.Kind == skPie) {
      if (si != pie) continue;
      double total = 0;
      for (const TQnChartPoint& p : s.Points)
        if (ChartIsNumber(p.Y) && p.Y > 0) total += p.Y;
      if (total <= 0) continue;
      const QPoint c = L.Plot.center();
      const double r = L.Plot.width() / 2.0;
      // The box is a fifth of the radius wide, at least 4 pixels, and sits in the slice at six
      // tenths of the radius. It does not outline the slice; it is where a click is taken and
      // where the mark is fixed.
      const int box = std::max(4, static_cast<int>(r / 5));
      double start = 0;
      for (size_t i = 0; i < s.Points.size(); ++i) {
        const double v = s.Points[i].Y;
        if (!ChartIsNumber(v) || v <= 0) continue;
        // Angles run counter-clockwise from three o'clock, as in QPainter::drawPie, hence the
        // minus for y below. Of the values 1 and 3 the first takes a quarter turn, its middle at
        // 45 degrees.
        const double sweep = v / total * 2 * M_PI;
        const double mid = start + sweep / 2;
        const QPoint at(c.x() + static_cast<int>(std::cos(mid) * r * 0.6),
                        c.y() - static_cast<int>(std::sin(mid) * r * 0.6));
        // A slice narrower than the box gets none, and so neither mark nor click. With a radius of
        // 100 the box has 20 pixels, and a slice needs more than a third of a radian, about 5.3
        // percent of the total.
        if (sweep * r * 0.6 > box) rects[i] = QRect(at.x() - box / 2, at.y() - box / 2, box, box);
        start += sweep;
      }
      continue;
    }
    const bool right = s.RightAxis;
    const double step = ChartMinStep(s);
    int slot = 0, slotCount = 1;
    if (ChartIsBarKind(s.Kind)) ChartBarSlot(*this, si, slot, slotCount);
    for (size_t i = 0; i < s.Points.size(); ++i) {
      const TQnChartPoint& p = s.Points[i];
      double base, top;
      switch (s.Kind) {
        case skBar: {
          if (!ChartIsNumber(p.Y) || !ChartIsNumber(p.X)) break;
          ChartStack(*this, si, static_cast<int>(i), base, top);
          // All bars at a position share seven tenths of a step. If a step is 45 pixels, w is 31;
          // two series get 15 each and, around a centre of 100, start at 85 and 100.
          const int w = std::max(1, static_cast<int>(std::abs(sc.X(p.X + step) - sc.X(p.X)) * 0.7));
          const int sw = std::max(1, w / slotCount);
          const int x0 = sc.X(p.X) - w / 2 + slot * sw;
          const int y0 = sc.Y(top, right), y1 = sc.Y(base, right);
          // Values below the base put the top under it, so the ends are sorted. Both corners
          // belong to the rectangle, which makes even a bar of value 0 one pixel high and keeps it
          // from counting as missing.
          rects[i] = QRect(QPoint(x0, std::min(y0, y1)), QPoint(x0 + sw - 1, std::max(y0, y1)));
          break;
        }
        case skHorizBar: {
          if (!ChartIsNumber(p.Y) || !ChartIsNumber(p.X)) break;
          ChartStack(*this, si, static_cast<int>(i), base, top);
          const int h = std::max(1, static_cast<int>(std::abs(sc.Y(p.Y + step, right) - sc.Y(p.Y, right)) * 0.7));
          const int sh = std::max(1, h / slotCount);
          const int y0 = sc.Y(p.Y, right) - h / 2 + slot * sh;
          const int x0 = sc.X(base), x1 = sc.X(top);
          rects[i] = QRect(QPoint(std::min(x0, x1), y0), QPoint(std::max(x0, x1), y0 + sh - 1));
          break;
        }
        case skGantt: {
          if (!ChartIsNumber(p.X) || !ChartIsNumber(p.X2) || !ChartIsNumber(p.Y)) break;
          // Start and end may come in either order.
          const int x0 = sc.X(std::min(p.X, p.X2)), x1 = sc.X(std::max(p.X, p.X2));
          const int y = sc.Y(p.Y, right);
          // PointerHeight is half the bar's thickness here: the bar is 2 * PointerHeight + 1
          // pixels high.
          rects[i] = QRect(QPoint(x0, y - s.PointerHeight), QPoint(std::max(x0, x1), y + s.PointerHeight));
          break;
        }
        default: {
          double y = p.Y;
          if (s.Kind == skArea) {
            ChartStack(*this, si, static_cast<int>(i), base, top);
            // The point of a stacked area sits on its upper edge, not at its own value.
            y = top;
          }
          if (!ChartIsNumber(y) || !ChartIsNumber(p.X)) break;
          const QPoint at(sc.X(p.X), sc.Y(y, right));
          // Without visible pointers a point still gets a box of 7 by 7 pixels, to be clicked and
          // to carry its mark. The sides are odd, so the box's centre is exactly the point, and
          // lines are drawn through that centre.
          const int hw = s.PointerVisible ? std::max(1, s.PointerWidth) : 3;
          const int hh = s.PointerVisible ? std::max(1, s.PointerHeight) : 3;
          rects[i] = QRect(at.x() - hw, at.y() - hh, 2 * hw + 1, 2 * hh + 1);
          break;
        }
      }
    }
  }
  return L;
}

// ---------------------------------------------------------------------------
// Painting

namespace {

// One run of drawing: the constructor computes the layout for the size, Run paints from it. The
// chart and the QPainter are held by reference and must outlive it.
class TChartPainter {
 public:
  TChartPainter(const TQnChart& C, QPainter& P, const QSize& Size, bool Smooth)
      : FC(C), FP(P), FSize(Size), FL(C.Layout(Size)), FScale(C, FL), FSmooth(Smooth) {}

  // What comes later covers what came before: axes go over the series so that bars do not hide
  // their lines, and marks wait until all series are drawn so that no series covers the mark of
  // another.
  void Run() {
    FP.save();
    // Smooth: text, series and pie edges blend into what lies behind them;
    // walls, axes and rectangles stay on whole pixels either way.
    FP.setRenderHint(QPainter::Antialiasing, false);
    FP.setRenderHint(QPainter::TextAntialiasing, FSmooth);
    FP.fillRect(QRect(QPoint(0, 0), FSize), Fill(FC.BackColor, true));
    Title();
    int pie = -1;
    if (ChartHasPie(FC, &pie)) {
      FP.setRenderHint(QPainter::Antialiasing, FSmooth);
      Pie(pie);
      FP.setRenderHint(QPainter::Antialiasing, false);
    } else {
      Walls();
      FP.setRenderHint(QPainter::Antialiasing, FSmooth);
      for (int s = 0; s < static_cast<int>(FC.Series.size()); ++s) SeriesBody(s);
      FP.setRenderHint(QPainter::Antialiasing, false);
      Axes();
    }
    for (int s = 0; s < static_cast<int>(FC.Series.size()); ++s)
      if (FC.Series[s].MarksVisible) Marks(s);
    Legend();
    FP.restore();
  }

 private:
  // A font of the chart, smooth when the drawing is.
  QFont Font(int PointSize, bool Bold = false) const {
    QFont f = ChartFont(FC, PointSize, Bold);
    if (FSmooth) f.setStyleStrategy(QFont::PreferAntialias);
    return f;
  }

  // A colour to fill with, and one to draw lines and text with.
  QColor Fill(uint32_t C, bool Background = false) const {
    // In monochrome all faces are white and all lines black, so shapes show by their outlines, and
    // Render can bring the picture down to one bit by a mere threshold.
    if (FC.Monochrome) return Qt::white;
    (void)Background;
    return ChartQColor(C);
  }
  QColor Ink(uint32_t C) const { return FC.Monochrome ? QColor(Qt::black) : ChartQColor(C); }
  QColor Black() const { return Qt::black; }
  QColor Grid() const { return FC.Monochrome ? QColor(Qt::black) : QColor(0x80, 0x80, 0x80); }
  QColor Shade(uint32_t C) const { return FC.Monochrome ? QColor(Qt::white) : ChartDarker(ChartQColor(C)); }

  void Title() {
    if (FL.Title.isEmpty()) return;
    FP.setFont(Font(10, true));
    FP.setPen(Ink(FC.TitleColor));
    const int lh = FP.fontMetrics().height();
    int y = FL.Title.top() + 2;
    for (const std::string& line : ChartSplitLines(FC.TitleText)) {
      QRect r(FL.Title.left(), y, FL.Title.width(), lh);
      FP.drawText(r, (FC.TitleLeft ? Qt::AlignLeft : Qt::AlignHCenter) | Qt::AlignVCenter, qnQStr(line));
      y += lh;
    }
  }

  void Walls() {
    const QRect& p = FL.Plot;
    const int d = FL.Depth;
    FP.setPen(QPen(Grid(), 1));
    FP.setBrush(Qt::NoBrush);
    if (d > 0) {
      // The back wall is the front moved up and to the right by the depth, joined by the three
      // lines below. The rectangle is one pixel smaller because drawRect with a thin pen covers
      // one more than the width and height given.
      FP.drawRect(p.translated(d, -d).adjusted(0, 0, -1, -1));
      FP.drawLine(p.bottomLeft(), p.bottomLeft() + QPoint(d, -d));
      FP.drawLine(p.topLeft(), p.topLeft() + QPoint(d, -d));
      FP.drawLine(p.bottomRight(), p.bottomRight() + QPoint(d, -d));
    }
    // Grid lines at the labels of the value axes.
    const QFontMetrics lfm(ChartFont(FC, FC.LeftAxis.FontSize));
    if (FC.LeftAxis.Visible) {
      FP.setPen(QPen(Grid(), 1, Qt::DotLine));
      for (const TChartTick& t : ChartTicks(FC, FC.LeftAxis, 1, FL.YMin, FL.YMax, p.height(), lfm.height() * 2)) {
        const int y = FScale.Y(t.Value, false);
        if (y < p.top() || y > p.bottom()) continue;
        // The lines lie on the back wall, so they are moved with it by the depth.
        FP.drawLine(QPoint(p.left() + d, y - d), QPoint(p.right() + d, y - d));
      }
    }
  }

  Qt::PenStyle PenStyleOf(TQnChartPenStyle S) const {
    switch (S) {
      case psDash: return Qt::DashLine;
      case psDot: return Qt::DotLine;
      case psDashDot: return Qt::DashDotLine;
      case psDashDotDot: return Qt::DashDotDotLine;
      case psClear: return Qt::NoPen;
      default: return Qt::SolidLine;
    }
  }

  void Pointer(const TQnChartSeries& S, const QRect& R, uint32_t Color) {
    if (R.isEmpty()) return;
    FP.setPen(QPen(Black(), 1));
    FP.setBrush(Fill(Color));
    const QRect r = R.adjusted(0, 0, -1, -1);
    const QPoint c = r.center();
    QPolygon poly;
    switch (S.PointerStyle) {
      case psNothing: return;
      case psCircle: FP.drawEllipse(r); return;
      case psSmallDot:
        FP.setPen(QPen(Ink(Color), 1));
        FP.drawPoint(c);
        return;
      case psTriangle: poly << QPoint(c.x(), r.top()) << r.bottomLeft() << r.bottomRight(); break;
      case psDownTriangle: poly << r.topLeft() << r.topRight() << QPoint(c.x(), r.bottom()); break;
      case psLeftTriangle: poly << QPoint(r.left(), c.y()) << r.topRight() << r.bottomRight(); break;
      case psRightTriangle: poly << r.topLeft() << QPoint(r.right(), c.y()) << r.bottomLeft(); break;
      case psDiamond:
        poly << QPoint(c.x(), r.top()) << QPoint(r.right(), c.y()) << QPoint(c.x(), r.bottom())
             << QPoint(r.left(), c.y());
        break;
      case psCross:
      case psDiagCross:
      case psStar:
        FP.setPen(QPen(Ink(Color), 1));
        // The three shapes share two pairs of lines: psCross has the upright pair, psDiagCross the
        // slanting one, psStar both.
        if (S.PointerStyle != psDiagCross) {
          FP.drawLine(QPoint(c.x(), r.top()), QPoint(c.x(), r.bottom()));
          FP.drawLine(QPoint(r.left(), c.y()), QPoint(r.right(), c.y()));
        }
        if (S.PointerStyle != psCross) {
          FP.drawLine(r.topLeft(), r.bottomRight());
          FP.drawLine(r.bottomLeft(), r.topRight());
        }
        return;
      default: FP.drawRect(r); return;
    }
    FP.drawPolygon(poly);
  }

  // The top and the right side come first in the darker shade, the front last, so that it covers
  // the edges they share.
  void Box3d(const QRect& R, uint32_t Color) {
    const int d = FL.Depth;
    FP.setPen(QPen(Black(), 1));
    if (d > 0) {
      FP.setBrush(Shade(Color));
      QPolygon top, side;
      top << R.topLeft() << R.topLeft() + QPoint(d, -d) << R.topRight() + QPoint(d, -d) << R.topRight();
      side << R.topRight() << R.topRight() + QPoint(d, -d) << R.bottomRight() + QPoint(d, -d) << R.bottomRight();
      FP.drawPolygon(top);
      FP.drawPolygon(side);
    }
    FP.setBrush(Fill(Color));
    FP.drawRect(R.adjusted(0, 0, -1, -1));
    // With two pixels or less the black outline would leave nothing of the colour, so the bar is
    // painted over with it; in monochrome it becomes black, as white would make it vanish.
    if (R.width() <= 2 || R.height() <= 2) FP.fillRect(R, FC.Monochrome ? QColor(Qt::black) : Fill(Color));
  }

  void SeriesBody(int Si) {
    const TQnChartSeries& s = FC.Series[Si];
    const std::vector<QRect>& rects = FL.Points[Si];
    const bool right = s.RightAxis;
    const int n = static_cast<int>(s.Points.size());
    // The clip set below must end with this series: labels, marks and the legend lie outside it.
    FP.save();
    // Values beyond limits set on the axes stay near the plot; pointers and
    // bars at its edges are drawn whole.
    const int reach = std::max({s.PointerWidth, s.PointerHeight, 4}) + 2;
    FP.setClipRect(FL.Plot.adjusted(-reach, -FL.Depth - reach, FL.Depth + reach, reach));
    switch (s.Kind) {
      case skBar:
      case skHorizBar:
        for (int i = 0; i < n; ++i)
          if (!rects[i].isEmpty()) Box3d(rects[i], FC.PointColor(Si, i));
        break;
      case skGantt: {
        FP.setPen(QPen(Black(), 1));
        for (int i = 0; i < n; ++i) {
          const int t = s.Points[i].NextTask;
          // A NextTask outside the series' indexes means there is no successor. The links are
          // drawn in a pass before the bars, which then cover their ends.
          if (t < 0 || t >= n || rects[i].isEmpty() || rects[t].isEmpty()) continue;
          const QPoint a(rects[i].right(), rects[i].center().y());
          const QPoint b(rects[t].left(), rects[t].center().y());
          // The link turns 3 pixels before the next task, but at least 3 behind its own: from 100
          // to 150 it turns at 147, from 100 back to 90 at 103, and then runs left into the task.
          const int mid = std::max(a.x() + 3, b.x() - 3);
          FP.drawLine(a, QPoint(mid, a.y()));
          FP.drawLine(QPoint(mid, a.y()), QPoint(mid, b.y()));
          FP.drawLine(QPoint(mid, b.y()), b);
        }
        for (int i = 0; i < n; ++i)
          if (!rects[i].isEmpty()) Box3d(rects[i], FC.PointColor(Si, i));
        break;
      }
      case skArea: {
        std::vector<QPoint> top, base;
        for (int i = 0; i < n; ++i) {
          // A missing point is left out and its neighbours are joined across the gap, whereas a
          // line breaks there.
          if (rects[i].isEmpty()) continue;
          double b, t;
          // The layout keeps only a small box around the upper edge, so the base is reckoned once
          // more.
          ChartStack(FC, Si, i, b, t);
          const int x = FScale.X(s.Points[i].X);
          const int y = FScale.Y(t, right);
          const int yb = s.MultiArea != maNone ? FScale.Y(b, right) : FL.Plot.bottom();
          // A step holds the former height up to the new x: 50 at x 10 and 30 at x 20 also give
          // the corner 50 at x 20. The base gets its corner as well, so both lists stay equally
          // long, which the lines between them rely on.
          if (s.Stairs && !top.empty()) {
            top.push_back(QPoint(x, top.back().y()));
            base.push_back(QPoint(x, base.back().y()));
          }
          top.push_back(QPoint(x, y));
          base.push_back(QPoint(x, yb));
        }
        if (top.size() >= 2) {
          QPolygon poly;
          for (const QPoint& p : top) poly << p;
          // The base is walked backwards, so the outline runs along the top and returns below
          // without crossing itself.
          for (auto it = base.rbegin(); it != base.rend(); ++it) poly << *it;
          FP.setPen(Qt::NoPen);
          FP.setBrush(Fill(FC.SeriesColor(Si)));
          if (FL.Depth > 0) FP.drawPolygon(poly.translated(FL.Depth, -FL.Depth));
          FP.drawPolygon(poly);
          FP.setPen(QPen(Black(), 1));
          // The polygon starts with the points of the top, so this part of it is the upper edge
          // alone.
          FP.drawPolyline(poly.mid(0, static_cast<int>(top.size())));
          if (s.AreaLines)
            for (size_t k = 0; k < top.size(); ++k) FP.drawLine(top[k], base[k]);
        }
        if (s.PointerVisible)
          for (int i = 0; i < n; ++i) Pointer(s, rects[i], FC.PointColor(Si, i));
        break;
      }
      default: {
        if (s.Kind != skPoint) {
          QPen pen(Ink(FC.SeriesColor(Si)), std::max(1, s.PenWidth), PenStyleOf(s.PenStyle));
          QPoint last;
          // Tells whether last is the direct neighbour. A missing point clears it, so the line
          // breaks there and starts afresh.
          bool have = false;
          for (int i = 0; i < n; ++i) {
            if (rects[i].isEmpty()) {
              have = false;
              continue;
            }
            const QPoint p = rects[i].center();
            if (have) {
              // A segment has the colour of the point it leads to; the first point's colour shows
              // in no segment.
              pen.setColor(Ink(FC.PointColor(Si, i)));
              FP.setPen(pen);
              if (FL.Depth > 0) {
                QPolygon ribbon;
                ribbon << last << p << p + QPoint(FL.Depth, -FL.Depth) << last + QPoint(FL.Depth, -FL.Depth);
                FP.setBrush(Fill(FC.PointColor(Si, i)));
                FP.drawPolygon(ribbon);
              } else if (s.Stairs) {
                FP.drawLine(last, QPoint(p.x(), last.y()));
                FP.drawLine(QPoint(p.x(), last.y()), p);
              } else {
                FP.drawLine(last, p);
              }
            } else if (i + 1 >= n || rects[i + 1].isEmpty()) {
              // A point with no neighbour is drawn on its own.
              FP.setPen(QPen(Ink(FC.PointColor(Si, i)), std::max(1, s.PenWidth)));
              FP.drawPoint(p);
            }
            last = p;
            have = true;
          }
        }
        // For skPoint the pointers are all there is to see, so they are drawn even when switched
        // off.
        if (s.PointerVisible || s.Kind == skPoint)
          for (int i = 0; i < n; ++i) Pointer(s, rects[i], FC.PointColor(Si, i));
        break;
      }
    }
    FP.restore();
  }

  void Pie(int Si) {
    const TQnChartSeries& s = FC.Series[Si];
    double total = 0;
    // Must take the same values as the pie part of Layout, or slices and their boxes drift apart.
    for (const TQnChartPoint& p : s.Points)
      if (ChartIsNumber(p.Y) && p.Y > 0) total += p.Y;
    if (total <= 0) return;
    FP.setPen(QPen(Black(), 1));
    double start = 0;
    const QRect r = FL.Plot.adjusted(0, 0, -1, -1);
    for (int i = 0; i < static_cast<int>(s.Points.size()); ++i) {
      const double v = s.Points[i].Y;
      if (!ChartIsNumber(v) || v <= 0) continue;
      const double sweep = v / total * 360;
      // The palette's colour of the slice when the point has none.
      const uint32_t c = s.Points[i].Color != clTeeColor ? s.Points[i].Color
                                                         : kChartPalette[i % std::size(kChartPalette)];
      FP.setBrush(Fill(c));
      // Qt counts sixteenths of a degree: a quarter of the pie is 90 * 16 = 1440. Only the
      // arguments are rounded while start stays exact, so the slices' errors do not add up to a
      // gap.
      FP.drawPie(r, static_cast<int>(std::lround(start * 16)), static_cast<int>(std::lround(sweep * 16)));
      start += sweep;
    }
  }

  void AxisTitle(const std::string& Text, const QRect& Area, int Rotation) {
    if (Text.empty()) return;
    FP.save();
    FP.setFont(Font(8));
    FP.setPen(Black());
    // The origin moves to the area's middle before the turn, so the text turns about its own
    // centre. For a vertical title width and height change places: an area of 12 by 200 takes a
    // text box of 200 by 12.
    FP.translate(Area.center());
    FP.rotate(Rotation);
    const QRect r = Rotation ? QRect(-Area.height() / 2, -Area.width() / 2, Area.height(), Area.width())
                             : QRect(-Area.width() / 2, -Area.height() / 2, Area.width(), Area.height());
    FP.drawText(r, Qt::AlignCenter, qnQStr(Text));
    FP.restore();
  }

  void Axes() {
    const QRect& p = FL.Plot;
    FP.setBrush(Qt::NoBrush);
    const QFontMetrics tfm(ChartFont(FC, 8));
    bool anyRight = false;
    for (const TQnChartSeries& s : FC.Series) anyRight = anyRight || s.RightAxis;
    // Bottom.
    if (FC.BottomAxis.Visible) {
      const TQnChartAxis& a = FC.BottomAxis;
      FP.setFont(Font(a.FontSize));
      const QFontMetrics fm = FP.fontMetrics();
      FP.setPen(QPen(Black(), 1));
      FP.drawLine(p.bottomLeft(), p.bottomRight());
      const std::vector<TChartTick> ticks = ChartTicks(FC, a, 0, FL.XMin, FL.XMax, p.width(), fm.averageCharWidth() * 12);
      int lastRight = -100000;
      for (size_t k = 0; k < ticks.size(); ++k) {
        const int x = FScale.X(ticks[k].Value);
        if (x < p.left() || x > p.right()) continue;
        FP.drawLine(QPoint(x, p.bottom()), QPoint(x, p.bottom() + 4));
        const QString t = qnQStr(ticks[k].Text);
        const int w = fm.horizontalAdvance(t);
        // A label that would touch the one before is left out, its tick stays. After a label
        // ending at 120, one 40 wide at 140 would start at 120 and is skipped; at 150 it starts at
        // 130 and is drawn.
        if (x - w / 2 > lastRight + 2) {
          FP.drawText(QPoint(x - w / 2, p.bottom() + 5 + fm.ascent()), t);
          lastRight = x + w / 2;
        }
        if (a.MinorTickCount > 0 && k + 1 < ticks.size() && ticks[k].Text.empty() == false) {
          const int x2 = FScale.X(ticks[k + 1].Value);
          for (int m = 1; m <= a.MinorTickCount; ++m) {
            // Multiplying before dividing spreads the rounding: 4 minor ticks between 100 and 150
            // lie at 110, 120, 130 and 140.
            const int xm = x + (x2 - x) * m / (a.MinorTickCount + 1);
            FP.drawLine(QPoint(xm, p.bottom()), QPoint(xm, p.bottom() + 2));
          }
        }
      }
      AxisTitle(a.Title, QRect(p.left(), p.bottom() + fm.height() + 6, p.width(), tfm.height()), 0);
    }
    // Serves both vertical axes: Right picks the scale and mirrors ticks, labels and title to the
    // other side of the plot.
    auto vertical = [&](const TQnChartAxis& a, int Axis, bool Right) {
      FP.setFont(Font(a.FontSize));
      const QFontMetrics fm = FP.fontMetrics();
      FP.setPen(QPen(Black(), 1));
      const int x = Right ? p.right() : p.left();
      FP.drawLine(QPoint(x, p.top()), QPoint(x, p.bottom()));
      const double mn = Right ? FL.RMin : FL.YMin, mx = Right ? FL.RMax : FL.YMax;
      const std::vector<TChartTick> ticks = ChartTicks(FC, a, Axis, mn, mx, p.height(), fm.height() * 2);
      int labelW = 0;
      for (size_t k = 0; k < ticks.size(); ++k) {
        const int y = FScale.Y(ticks[k].Value, Right);
        if (y < p.top() || y > p.bottom()) continue;
        FP.drawLine(QPoint(x, y), QPoint(Right ? x + 4 : x - 4, y));
        const std::vector<std::string> lines = ChartSplitLines(ticks[k].Text);
        // Centres the whole block of lines on the tick, then goes down to the first baseline: two
        // lines of 12 pixels at y 100 start at 88.
        int ly = y - fm.height() * static_cast<int>(lines.size()) / 2 + fm.ascent();
        for (const std::string& line : lines) {
          const QString t = qnQStr(line);
          const int w = fm.horizontalAdvance(t);
          labelW = std::max(labelW, w);
          FP.drawText(QPoint(Right ? x + 6 : x - 6 - w, ly), t);
          ly += fm.height();
        }
        if (a.MinorTickCount > 0 && k + 1 < ticks.size()) {
          const int y2 = FScale.Y(ticks[k + 1].Value, Right);
          for (int m = 1; m <= a.MinorTickCount; ++m) {
            const int ym = y + (y2 - y) * m / (a.MinorTickCount + 1);
            FP.drawLine(QPoint(x, ym), QPoint(Right ? x + 2 : x - 2, ym));
          }
        }
      }
      // As in Layout, a fixed LabelSize replaces the measured width, so the title lands in the
      // column that was set aside for it.
      if (a.LabelSize > 0) labelW = a.LabelSize;
      const int tx = Right ? x + 8 + labelW : x - 8 - labelW - tfm.height();
      AxisTitle(a.Title, QRect(tx, p.top(), tfm.height(), p.height()), Right ? 90 : -90);
    };
    if (FC.LeftAxis.Visible) vertical(FC.LeftAxis, 1, false);
    if (FC.RightAxis.Visible && anyRight) vertical(FC.RightAxis, 2, true);
  }

  void Marks(int Si) {
    const TQnChartSeries& s = FC.Series[Si];
    FP.setFont(Font(8));
    const QFontMetrics fm = FP.fontMetrics();
    for (int i = 0; i < static_cast<int>(s.Points.size()); ++i) {
      const QRect& at = FL.Points[Si][i];
      if (at.isEmpty()) continue;
      const std::string text = FC.MarkText(Si, i);
      if (text.empty()) continue;
      const QString t = qnQStr(text);
      const int w = fm.horizontalAdvance(t) + 6, h = fm.height() + 2;
      // The mark stands centred 4 pixels above the point's rectangle; for a horizontal bar it goes
      // to the right of the bar's end instead.
      QRect box(at.center().x() - w / 2, at.top() - h - 4, w, h);
      if (s.Kind == skHorizBar) box = QRect(at.right() + 4, at.center().y() - h / 2, w, h);
      FP.setPen(QPen(Black(), 1));
      FP.setBrush(Fill(s.MarksBackColor));
      FP.drawRect(box.adjusted(0, 0, -1, -1));
      FP.drawText(box, Qt::AlignCenter, t);
    }
  }

  void Legend() {
    if (FL.LegendRows.empty()) return;
    FP.setPen(QPen(Black(), 1));
    FP.setBrush(Fill(FC.BackColor, true));
    FP.drawRect(FL.Legend.adjusted(-2, -2, 1, 1));
    FP.setFont(Font(8));
    const QFontMetrics fm = FP.fontMetrics();
    int pie = -1;
    const bool hasPie = ChartHasPie(FC, &pie);
    // Has to pick the series that Layout took the rows from, as the items are indexes into its
    // points.
    const int vs = hasPie ? pie : 0;
    for (size_t r = 0; r < FL.LegendRows.size(); ++r) {
      const QRect& row = FL.LegendRows[r];
      const int item = FL.LegendRowItems[r];
      uint32_t colour;
      std::string text;
      if (FL.LegendOfValues) {
        const TQnChartSeries& s = FC.Series[vs];
        const TQnChartPoint& p = s.Points[item];
        // Slices take the palette by point, as Pie does; PointColor would give all of them the
        // colour of the series.
        colour = s.Kind == skPie && p.Color == clTeeColor ? kChartPalette[item % std::size(kChartPalette)]
                                                          : FC.PointColor(vs, item);
        text = p.Label.empty() ? ChartNumberText(ChartValue(s, p), 0) : p.Label;
      } else {
        colour = FC.SeriesColor(item);
        text = FC.Series[item].Title;
        // The text must be the one Layout measured, or it would not fit the frame. The style can
        // be read unresolved here, since lsAuto turns into lsSeries or lsValues only.
        if (FC.LegendStyle == lsLastValues && !FC.Series[item].Points.empty())
          text = ChartNumberText(ChartValue(FC.Series[item], FC.Series[item].Points.back()), 0) + " " + text;
      }
      const QRect sym(row.left() + 2, row.center().y() - kChartLegendSymbol / 2, kChartLegendSymbol,
                      kChartLegendSymbol);
      FP.setPen(QPen(Black(), 1));
      FP.setBrush(Fill(colour));
      FP.drawRect(sym.adjusted(0, 0, -1, -1));
      FP.setPen(Black());
      FP.drawText(QPoint(sym.right() + 5, row.center().y() - fm.height() / 2 + fm.ascent()), qnQStr(text));
    }
  }

  const TQnChart& FC;
  QPainter& FP;
  QSize FSize;
  // Must stay before FScale, which keeps a reference to it: members are initialised in the order
  // of their declaration.
  TQnChartLayout FL;
  TChartScale FScale;
  bool FSmooth;
};

}  // namespace

std::string TQnChart::MarkText(int S, int I) const {
  const TQnChartSeries& s = Series[S];
  const TQnChartPoint& p = s.Points[I];
  const double v = ChartValue(s, p);
  double total = 0;
  // Shares are taken of the sum of absolute values, so a negative value has a positive share:
  // among 30, -10 and 60 the -10 counts for 10 of 100.
  for (const TQnChartPoint& q : s.Points)
    if (ChartIsNumber(ChartValue(s, q))) total += std::fabs(ChartValue(s, q));
  const std::string value = ChartNumberText(v, 0);
  const std::string percent = total > 0 ? qnFormatByTemplate(std::fabs(v) * 100 / total, 0.01) + " %" : "0 %";
  const std::string label = p.Label.empty() ? value : p.Label;
  std::string text;
  switch (s.MarksStyle) {
    case smsValue: text = value; break;
    case smsPercent: text = percent; break;
    case smsLabelPercent: text = label + " " + percent; break;
    case smsLabelValue: text = label + " " + value; break;
    case smsPercentTotal: text = percent + " of " + ChartNumberText(total, 0); break;
    case smsLabelPercentTotal: text = label + " " + percent + " of " + ChartNumberText(total, 0); break;
    case smsXValue: text = ChartNumberText(s.Kind == skHorizBar ? p.Y : p.X, 0); break;
    default: text = label; break;  // smsLabel, smsLegend
  }
  // The handler has the last word, but an empty answer keeps the text made above.
  if (OnMarkText) {
    std::string own = OnMarkText(S, I);
    if (!own.empty()) text = own;
  }
  return text;
}

void TQnChart::Paint(QPainter& Painter, const QSize& Size, bool Smooth) const {
  TChartPainter painter(*this, Painter, Size, Smooth);
  painter.Run();
}

QImage TQnChart::Render() const {
  // At least one pixel each way, as an image without size cannot be painted on.
  const QSize size(std::max(1, width()), std::max(1, height()));
  QImage image(size, QImage::Format_RGB32);
  {
    // The inner block ends the painter before the image is converted or handed out.
    QPainter p(&image);
    Paint(p, size);
  }
  if (Monochrome) return image.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither | Qt::MonoOnly);
  return image;
}

void TQnChart::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // A mark-text handler of a script may fail; nothing may leave an event.
  qnGuarded([&] { Paint(p, size(), true); });
}

// ---------------------------------------------------------------------------
// Hit test and clicks

bool TQnChart::InLegend(const QPoint& Pos) const {
  const TQnChartLayout l = Layout();
  return !l.LegendRows.empty() && l.Legend.contains(Pos);
}

bool TQnChart::HitPoint(const QPoint& Pos, int& S, int& Index) const {
  // Computed anew for each test, so it fits the current data even before the next repaint.
  const TQnChartLayout l = Layout();
  for (size_t r = 0; r < l.LegendRows.size(); ++r)
    if (l.LegendRows[r].contains(Pos)) {
      S = l.LegendRowItems[r];
      // -1 says that a legend row was hit, and S is then that row's item. The legend is asked
      // first because it is painted over the rest.
      Index = -1;
      return true;
    }
  // Goes backwards through series and points: what was drawn last lies on top and is what the user
  // sees under the pointer.
  for (int s = static_cast<int>(l.Points.size()); s-- > 0;)
    for (int i = static_cast<int>(l.Points[s].size()); i-- > 0;)
      if (l.Points[s][i].contains(Pos)) {
        S = s;
        Index = i;
        return true;
      }
  return false;
}

void TQnChart::Clicked(QMouseEvent* E, bool IsDouble) {
  if (!OnClick) return;
  const QPoint pos = E->position().toPoint();
  // The legend keeps its clicks to itself: the left button is reported as -1, -1, others are
  // dropped, and nothing below it is hit.
  if (InLegend(pos)) {
    if (E->button() == Qt::LeftButton) OnClick(-1, -1, pos, E->modifiers(), E->button(), IsDouble);
    return;
  }
  int s = -1, i = -1;
  // A hit without a point index is no click on a point. Beside all points OnClick is not called.
  if (HitPoint(pos, s, i) && i >= 0) OnClick(s, i, pos, E->modifiers(), E->button(), IsDouble);
}

void TQnChart::mousePressEvent(QMouseEvent* E) {
  qnGuarded([&] { Clicked(E, false); });
  QWidget::mousePressEvent(E);
}

void TQnChart::mouseDoubleClickEvent(QMouseEvent* E) {
  // Qt sends a press for the first click and this event in place of the second press, so a double
  // click on a point calls OnClick twice, with IsDouble false and then true.
  qnGuarded([&] { Clicked(E, true); });
  QWidget::mouseDoubleClickEvent(E);
}

}  // namespace qn
