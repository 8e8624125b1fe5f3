// See qnGraphs.h.
#include "qn/gui/charts/qnGraphs.h"

#include <QApplication>
#include <QImage>
#include <cmath>
#include <filesystem>
#include <memory>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlStreams.h"
#include "qn/common/qnCommon.h"
#include "qn/common/qnCommon_Dates.h"
#include "qn/common/qnCommon_Files.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/common/qnCommon_Values.h"
#include "qn/common/qnObjects_Binding.h"
#include "qn/documents/qnDocAtPath.h"
#include "qn/documents/qnDocuments.h"
#include "qn/documents/qnImageServers.h"
#include "qn/gui/charts/qnCharts.h"
#include "qn/gui/desktop/qnForms.h"
#include "qn/gui/dialogs/qnDlgSupport.h"
#include "qn/gui/forms/qnHtmlFormFrames.h"

namespace qn {

// Wraps one TQnChart control as a scriptable object: callers add series and points, or LoadFromDoc
// builds them from a document, and the result is shown on a form or saved as a GIF. Most
// properties write straight into the chart's model and call Changed() for the repaint. Normalising
// limits are the one part of a series kept outside the chart, in FLowNorm and FHighNorm, which
// must stay the same length and order as the chart's Series. AddXY and AddXY2 scale Y by those
// limits when a point is stored, so limits have to be set before the points. Clicks and mark texts
// come back from the chart through two callbacks that the constructor sets and the destructor
// clears.
QN_DEFINE_CLASS_PROPS(TQnGraph,
                      qnProp<&TQnGraph::Caption, &TQnGraph::SetCaption>("Caption"),
                      qnProp<&TQnGraph::Monochrome, &TQnGraph::SetMonochrome>("Monochrome"),
                      qnProp<&TQnGraph::Color, &TQnGraph::SetColor>("Color"),
                      qnProp<&TQnGraph::Width, &TQnGraph::SetWidth>("Width"),
                      qnProp<&TQnGraph::Height, &TQnGraph::SetHeight>("Height"),
                      qnProp<&TQnGraph::LeftMargin, &TQnGraph::SetLeftMargin>("LeftMargin"),
                      qnProp<&TQnGraph::TopMargin, &TQnGraph::SetTopMargin>("TopMargin"),
                      qnProp<&TQnGraph::RightMargin, &TQnGraph::SetRightMargin>("RightMargin"),
                      qnProp<&TQnGraph::BottomMargin, &TQnGraph::SetBottomMargin>("BottomMargin"),
                      qnProp<&TQnGraph::Chart3d, &TQnGraph::SetChart3d>("Chart3d"),
                      qnProp<&TQnGraph::SeriesCount>("SeriesCount"),
                      qnProp<&TQnGraph::OnGraphClick, &TQnGraph::OnGraphClick>("OnGraphClick"),
                      qnProp<&TQnGraph::OnGraphDblClick, &TQnGraph::OnGraphDblClick>("OnGraphDblClick"),
                      qnProp<&TQnGraph::OnGraphMarkText, &TQnGraph::OnGraphMarkText>("OnGraphMarkText"),
                      qnProp<&TQnGraph::Hint, &TQnGraph::SetHint>("Hint"),
                      qnProp<&TQnGraph::LegendResizeChart, &TQnGraph::SetLegendResizeChart>("LegendResizeChart"),
                      qnProp<&TQnGraph::LegendVisible, &TQnGraph::SetLegendVisible>("LegendVisible"),
                      qnProp<&TQnGraph::LegendInverted, &TQnGraph::SetLegendInverted>("LegendInverted"),
                      qnProp<&TQnGraph::LegendSize, &TQnGraph::SetLegendSize>("LegendSize"),
                      qnProp<&TQnGraph::AllMarks, &TQnGraph::SetAllMarks>("AllMarks"),
                      qnProp<&TQnGraph::LeftAxisTitle, &TQnGraph::SetLeftAxisTitle>("LeftAxisTitle"),
                      qnProp<&TQnGraph::RightAxisTitle, &TQnGraph::SetRightAxisTitle>("RightAxisTitle"),
                      qnProp<&TQnGraph::BottomAxisTitle, &TQnGraph::SetBottomAxisTitle>("BottomAxisTitle"),
                      qnProp<&TQnGraph::BottomAxisVisible, &TQnGraph::SetBottomAxisVisible>("BottomAxisVisible"),
                      qnProp<&TQnGraph::LeftAxisVisible, &TQnGraph::SetLeftAxisVisible>("LeftAxisVisible"),
                      qnProp<&TQnGraph::BottomAxisIncrement, &TQnGraph::SetBottomAxisIncrement>(
                          "BottomAxisIncrement"),
                      qnProp<&TQnGraph::LeftAxisIncrement, &TQnGraph::SetLeftAxisIncrement>("LeftAxisIncrement"),
                      qnProp<&TQnGraph::BottomAxisLowValue, &TQnGraph::SetBottomAxisLowValue>("BottomAxisLowValue"),
                      qnProp<&TQnGraph::BottomAxisHighValue, &TQnGraph::SetBottomAxisHighValue>(
                          "BottomAxisHighValue"),
                      qnProp<&TQnGraph::LeftAxisLowValue, &TQnGraph::SetLeftAxisLowValue>("LeftAxisLowValue"),
                      qnProp<&TQnGraph::LeftAxisHighValue, &TQnGraph::SetLeftAxisHighValue>("LeftAxisHighValue"),
                      qnProp<&TQnGraph::BottomAxisDateFormat, &TQnGraph::SetBottomAxisDateFormat>(
                          "BottomAxisDateFormat"),
                      qnProp<&TQnGraph::LeftAxisDateFormat, &TQnGraph::SetLeftAxisDateFormat>("LeftAxisDateFormat"),
                      qnProp<&TQnGraph::BottomAxisMinorTickCount, &TQnGraph::SetBottomAxisMinorTickCount>(
                          "BottomAxisMinorTickCount"),
                      qnProp<&TQnGraph::LeftAxisMinorTickCount, &TQnGraph::SetLeftAxisMinorTickCount>(
                          "LeftAxisMinorTickCount"),
                      qnProp<&TQnGraph::LeftAxisLabelSize, &TQnGraph::SetLeftAxisLabelSize>("LeftAxisLabelSize"));

namespace {

// Background of a chart that has no parent widget, thus one made only to be rendered. SaveToGif
// with a transparent colour of 0 takes the chart's background as the transparent one.
constexpr uint32_t kGraphHiddenBackground = 0xF1F2F3;
// Beyond this a chart is refused as a picture.
constexpr int kGraphMaxPixels = 8000;

// Marks a number as absent: a limit not set, a cell not readable, an axis end left automatic. NaN
// is unequal even to itself, so test for it with std::isnan, not with ==.
double GraphNaN() { return std::numeric_limits<double>::quiet_NaN(); }

// Turns a text into an enum value by the names listed in the enum's info. A name not found there
// gives Default, so callers that pass the present value keep it on a misspelt name, while others
// fall back to a fixed one.
template <class E>
E GraphEnumOr(const std::string& Name, E Default) {
  const int v = TQnEnumTraits<E>::Info.ValueOf(Name);
  return v < 0 ? Default : static_cast<E>(v);
}

// The reverse of GraphEnumOr: a value returned by SeriesProperty can be given back to
// SetSeriesProperty.
template <class E>
std::string GraphEnumName(E Value) {
  return TQnEnumTraits<E>::Info.NameOf(static_cast<int>(Value));
}

// The noreturn mark lets SeriesProperty end in this call without a return value of its own.
[[noreturn]] void GraphInvalidProperty(const std::string& Name) {
  throw Exception("Invalid graph property " + Name);
}

// The kinds for which the pen width and pen style properties take effect; for other kinds
// SetSeriesProperty passes over them.
bool GraphIsLineKind(TQnSeriesKind K) { return K == skLine || K == skFastLine; }

}  // namespace

// Makes text fit for HTML content and for attribute values in either kind of quotes. It reads the
// input once, so the ampersands it writes are not escaped again. Bytes of multi-byte UTF-8
// characters match none of the cases and pass through unchanged. The apostrophe is written in
// numeric form because HTML 4 has no named entity for it.
std::string qnGraphHtmlEscape(const std::string& Text) {
  std::string out;
  out.reserve(Text.size());
  for (char c : Text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c; break;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Life

TQnGraph::TQnGraph(TComponent* AOwner) : TQnGraph(AOwner, &QnClassInfo) {}

// An owner that is a widget becomes the chart's parent, and the chart shows at once. With
// qnNoOwner, or an owner that is no widget, the chart stays hidden and serves for pictures only.
TQnGraph::TQnGraph(TComponent* AOwner, TClass Class) : TQnObject(AOwner, Class) {
  // qnNoOwner is ruled out before the cast, so that it is not taken for a widget.
  QWidget* parent = AOwner == qnNoOwner ? nullptr : dynamic_cast<QWidget*>(AOwner);
  FChart = new TQnChart(parent);
  TQnChart& c = *FChart;
  if (parent) {
    c.show();
  } else {
    c.hide();
    c.BackColor = kGraphHiddenBackground;
  }
  c.setToolTip(qnQStr("Graf"));
  c.FontName = qnStdStr(QApplication::font().family());
  c.resize(400, 300);
  // Both callbacks capture this graph, so they must not outlive it; the destructor clears them
  // before it deletes the chart.
  c.OnClick = [this](int Series, int Index, const QPoint& Pos, Qt::KeyboardModifiers Keys, Qt::MouseButton Button,
                     bool IsDouble) { ChartClicked(Series, Index, Pos.x(), Pos.y(), Keys, Button, IsDouble); };
  // The text stays empty when there is no handler or the handler answers nothing, and an empty
  // answer makes the chart keep the mark's own text.
  c.OnMarkText = [this](int Series, int Index) {
    std::string text;
    DoMarkText(Series, Index, text);
    return text;
  };
  // Needs FChart in place, since it resets the chart's series, legend and caption along with the
  // limits.
  Clear();
}

// Null once the chart widget is gone, so callers that may run during the teardown of a form should
// test the result.
TQnChart* TQnGraph::Chart() const { return FChart.data(); }

// A Qt parent deletes its child widgets, so the chart may be gone before the graph; the null test
// covers that case. Otherwise the callbacks go first, so that nothing calls into a half-destroyed
// graph while the widget is deleted.
TQnGraph::~TQnGraph() {
  if (TQnChart* c = FChart.data()) {
    c->OnClick = nullptr;
    c->OnMarkText = nullptr;
    delete c;
  }
}

// ---------------------------------------------------------------------------
// Events

void TQnGraph::DoMarkText(int Series, int ValueIndex, std::string& MarkText) {
  // MarkText is changed only by a non-empty answer, so the caller's value stands as the default.
  if (!OnGraphMarkText) return;
  std::string own = OnGraphMarkText(this, Series, ValueIndex);
  if (!own.empty()) MarkText = own;
}

// Passes a click on to the script handler, if one is set. Both point clicks and legend clicks from
// ChartClicked end here.
void TQnGraph::DoGraphClick(TObject* Sender, int Series, int Index, int X, int Y, bool Shift, bool Control,
                            bool Menu, bool IsDouble) {
  if (OnGraphClick) OnGraphClick(Sender, Series, Index, X, Y, Shift, Control, Menu, IsDouble);
}

// Sorts the chart's clicks by Index: 0 or more is a point and goes on with its mouse position,
// while a negative one is a click on the legend, whose series must first be worked out from Y.
void TQnGraph::ChartClicked(int Series, int Index, int X, int Y, Qt::KeyboardModifiers Keys, Qt::MouseButton,
                            bool IsDouble) {
  // Menu stands for the Alt key.
  const bool shift = Keys & Qt::ShiftModifier, control = Keys & Qt::ControlModifier, menu = Keys & Qt::AltModifier;
  if (Index >= 0) {
    DoGraphClick(this, Series, Index, X, Y, shift, control, menu, IsDouble);
    return;
  }
  // The legend: rows of equal height, one per series. A legend lower than
  // the number of series, or a chart without series, reports nothing.
  const TQnChartLayout l = FChart->Layout();
  const int count = SeriesCount();
  if (count <= 0) return;
  // Whole pixels per row: a legend 60 high with 3 series gives 20. Both this value and the count
  // divide, so zero has to be turned away before each division.
  const int rowHeight = l.Legend.height() / count;
  if (rowHeight <= 0) return;
  // With rows of 20, a click 45 pixels below the legend's top gives 45 / 20 = 2, the third series.
  const int series = (Y - l.Legend.top()) / rowHeight;
  // Index -1 tells the handler that this is a legend click. X then carries the series number
  // instead of a mouse position, while Y stays the mouse's.
  DoGraphClick(this, series, -1, series, Y, shift, control, menu, IsDouble);
}

// ---------------------------------------------------------------------------
// Properties

std::string TQnGraph::Caption() const { return FChart->TitleText; }

// A leading minus sign is a switch, not text: it puts the title at the left and is cut off.
// "-Sales" is thus shown as "Sales" at the left, and Caption() returns "Sales" without the sign.
// An empty value hides the title.
void TQnGraph::SetCaption(const std::string& Value) {
  TQnChart& c = *FChart;
  c.TitleLeft = !Value.empty() && Value[0] == '-';
  c.TitleText = c.TitleLeft ? Value.substr(1) : Value;
  c.TitleColor = 0x80000008;  // the window text colour
  c.TitleVisible = !Value.empty();
  c.Changed();
}

bool TQnGraph::Monochrome() const { return FChart->Monochrome; }
void TQnGraph::SetMonochrome(bool Value) {
  FChart->Monochrome = Value;
  FChart->Changed();
}

// Colours with the top bit set do not fit the range of this property, so reading such a background
// raises a range error, just as SetColor refuses to store one.
uint32_t TQnGraph::Color() const {
  if (FChart->BackColor & 0x80000000u) throw ERangeError("Range check error");
  return FChart->BackColor;
}
void TQnGraph::SetColor(uint32_t Value) {
  if (Value > 0x7FFFFFFFu) throw ERangeError("Range check error");
  FChart->BackColor = Value;
  FChart->Changed();
}

int32_t TQnGraph::Width() const { return FChart->width(); }
// Qt widgets have no negative size and none above QWIDGETSIZE_MAX, so the value is brought into
// that range. The other side keeps its present size. SaveToGif has a much lower limit of its own.
void TQnGraph::SetWidth(int32_t Value) { FChart->resize(std::clamp(Value, 0, QWIDGETSIZE_MAX), FChart->height()); }
int32_t TQnGraph::Height() const { return FChart->height(); }
void TQnGraph::SetHeight(int32_t Value) { FChart->resize(FChart->width(), std::clamp(Value, 0, QWIDGETSIZE_MAX)); }

int32_t TQnGraph::LeftMargin() const { return FChart->LeftMargin; }
void TQnGraph::SetLeftMargin(int32_t Value) {
  FChart->LeftMargin = Value;
  FChart->Changed();
}
int32_t TQnGraph::TopMargin() const { return FChart->TopMargin; }
void TQnGraph::SetTopMargin(int32_t Value) {
  FChart->TopMargin = Value;
  FChart->Changed();
}
int32_t TQnGraph::RightMargin() const { return FChart->RightMargin; }
void TQnGraph::SetRightMargin(int32_t Value) {
  FChart->RightMargin = Value;
  FChart->Changed();
}
int32_t TQnGraph::BottomMargin() const { return FChart->BottomMargin; }
void TQnGraph::SetBottomMargin(int32_t Value) {
  FChart->BottomMargin = Value;
  FChart->Changed();
}

int32_t TQnGraph::Chart3d() const { return FChart->Chart3dPercent; }
// Kept from 0 (flat) to 100: -5 is stored as 0 and 250 as 100.
void TQnGraph::SetChart3d(int32_t Value) {
  FChart->Chart3dPercent = Value <= 0 ? 0 : std::min(Value, 100);
  FChart->Changed();
}

int32_t TQnGraph::SeriesCount() const { return static_cast<int32_t>(FChart->Series.size()); }

// The hint has no field of its own; it is the tooltip of the chart widget.
std::string TQnGraph::Hint() const { return qnStdStr(FChart->toolTip()); }
void TQnGraph::SetHint(const std::string& Value) { FChart->setToolTip(qnQStr(Value)); }

bool TQnGraph::LegendResizeChart() const { return FChart->LegendResizeChart; }
void TQnGraph::SetLegendResizeChart(bool Value) {
  FChart->LegendResizeChart = Value;
  FChart->Changed();
}
bool TQnGraph::LegendVisible() const { return FChart->LegendVisible; }
void TQnGraph::SetLegendVisible(bool Value) {
  FChart->LegendVisible = Value;
  FChart->Changed();
}
bool TQnGraph::LegendInverted() const { return FChart->LegendInverted; }
void TQnGraph::SetLegendInverted(bool Value) {
  FChart->LegendInverted = Value;
  FChart->Changed();
}
int32_t TQnGraph::LegendSize() const { return FChart->LegendHorizMargin; }
// Sets two things at once: a legend with a size of its own no longer resizes the plot, and 0
// brings the resizing back. To combine a size with resizing, set LegendResizeChart after this
// property.
void TQnGraph::SetLegendSize(int32_t Value) {
  FChart->LegendHorizMargin = Value;
  FChart->LegendResizeChart = Value == 0;
  FChart->Changed();
}

// True when there is no series at all, as no series then lacks its marks.
bool TQnGraph::AllMarks() const {
  for (const TQnChartSeries& s : FChart->Series)
    if (!s.MarksVisible) return false;
  return true;
}
// Reaches only the series present now; one added later starts with its marks off.
void TQnGraph::SetAllMarks(bool Value) {
  for (TQnChartSeries& s : FChart->Series) s.MarksVisible = Value;
  FChart->Changed();
}

std::string TQnGraph::LeftAxisTitle() const { return FChart->LeftAxis.Title; }
// The title also switches the axis: an empty one hides the axis, another one shows it. To have a
// visible axis without a title, set LeftAxisVisible after the title. The right and bottom axis
// titles work the same way.
void TQnGraph::SetLeftAxisTitle(const std::string& Value) {
  FChart->LeftAxis.Title = Value;
  FChart->LeftAxis.Visible = !Value.empty();
  FChart->Changed();
}
std::string TQnGraph::RightAxisTitle() const { return FChart->RightAxis.Title; }
// The right axis has no visibility property here, so its title is the way to show or hide it.
void TQnGraph::SetRightAxisTitle(const std::string& Value) {
  FChart->RightAxis.Title = Value;
  FChart->RightAxis.Visible = !Value.empty();
  FChart->Changed();
}
std::string TQnGraph::BottomAxisTitle() const { return FChart->BottomAxis.Title; }
void TQnGraph::SetBottomAxisTitle(const std::string& Value) {
  FChart->BottomAxis.Title = Value;
  FChart->BottomAxis.Visible = !Value.empty();
  FChart->Changed();
}
bool TQnGraph::BottomAxisVisible() const { return FChart->BottomAxis.Visible; }
void TQnGraph::SetBottomAxisVisible(bool Value) {
  FChart->BottomAxis.Visible = Value;
  FChart->Changed();
}
bool TQnGraph::LeftAxisVisible() const { return FChart->LeftAxis.Visible; }
void TQnGraph::SetLeftAxisVisible(bool Value) {
  FChart->LeftAxis.Visible = Value;
  FChart->Changed();
}
double TQnGraph::BottomAxisIncrement() const { return FChart->BottomAxis.Increment; }
void TQnGraph::SetBottomAxisIncrement(double Value) {
  FChart->BottomAxis.Increment = Value;
  FChart->Changed();
}
double TQnGraph::LeftAxisIncrement() const { return FChart->LeftAxis.Increment; }
void TQnGraph::SetLeftAxisIncrement(double Value) {
  FChart->LeftAxis.Increment = Value;
  FChart->Changed();
}

// Fixes the upper end of an axis, or hands it back to the automatic range when Value is NaN. A
// value below the present lower end takes that end along, so that the two do not cross.
void TQnGraph::SetAxisHigh(bool Bottom, double Value) {
  TQnChartAxis& a = Bottom ? FChart->BottomAxis : FChart->LeftAxis;
  if (std::isnan(Value)) {
    a.AutoMaximum = true;
  } else {
    double mn, mx;
    // The present range is read while the old settings still hold; it tells whether the new end
    // would lie on the wrong side of the other.
    FChart->AxisRange(Bottom, mn, mx);
    a.AutoMaximum = false;
    // With a range of 0 to 10, a high value of -5 also sets the minimum to -5, and that end is
    // fixed from then on. The low value can be set to its final place afterwards.
    if (Value < mn) {
      a.AutoMinimum = false;
      a.Minimum = Value;
    }
    a.Maximum = Value;
  }
  FChart->Changed();
}

// The mirror of SetAxisHigh: NaN makes the lower end automatic, and a value above the present
// upper end moves that end up to it. With a range of 0 to 10, a low value of 20 gives 20 to 20
// until a new high value is set.
void TQnGraph::SetAxisLow(bool Bottom, double Value) {
  TQnChartAxis& a = Bottom ? FChart->BottomAxis : FChart->LeftAxis;
  if (std::isnan(Value)) {
    a.AutoMinimum = true;
  } else {
    double mn, mx;
    FChart->AxisRange(Bottom, mn, mx);
    a.AutoMinimum = false;
    if (Value > mx) {
      a.AutoMaximum = false;
      a.Maximum = Value;
    }
    a.Minimum = Value;
  }
  FChart->Changed();
}

// Gives the end the axis takes now, which for an automatic axis follows from the data, and not the
// stored Minimum. The other three getters of axis ends work likewise.
double TQnGraph::BottomAxisLowValue() const {
  double mn, mx;
  FChart->AxisRange(true, mn, mx);
  return mn;
}
void TQnGraph::SetBottomAxisLowValue(double Value) { SetAxisLow(true, Value); }
double TQnGraph::BottomAxisHighValue() const {
  double mn, mx;
  FChart->AxisRange(true, mn, mx);
  return mx;
}
void TQnGraph::SetBottomAxisHighValue(double Value) { SetAxisHigh(true, Value); }
double TQnGraph::LeftAxisLowValue() const {
  double mn, mx;
  FChart->AxisRange(false, mn, mx);
  return mn;
}
void TQnGraph::SetLeftAxisLowValue(double Value) { SetAxisLow(false, Value); }
double TQnGraph::LeftAxisHighValue() const {
  double mn, mx;
  FChart->AxisRange(false, mn, mx);
  return mx;
}
void TQnGraph::SetLeftAxisHighValue(double Value) { SetAxisHigh(false, Value); }

// Reading this property also changes the axis: 6 minor ticks, an increment of 7 and exact date
// steps, without a repaint. LoadFromDoc reads it for its default value, so a loaded graph gets
// these settings even when its definition names a format.
std::string TQnGraph::BottomAxisDateFormat() {
  TQnChartAxis& a = FChart->BottomAxis;
  a.MinorTickCount = 6;
  a.Increment = 7;
  a.ExactDateTime = true;
  return a.DateTimeFormat;
}
void TQnGraph::SetBottomAxisDateFormat(const std::string& Value) {
  FChart->BottomAxis.DateTimeFormat = Value;
  FChart->Changed();
}
// Changes the left axis on reading, in the same way as BottomAxisDateFormat does for the bottom
// one. LoadFromDoc does not read this one, so loading leaves the left axis alone.
std::string TQnGraph::LeftAxisDateFormat() {
  TQnChartAxis& a = FChart->LeftAxis;
  a.MinorTickCount = 6;
  a.Increment = 7;
  a.ExactDateTime = true;
  return a.DateTimeFormat;
}
void TQnGraph::SetLeftAxisDateFormat(const std::string& Value) {
  FChart->LeftAxis.DateTimeFormat = Value;
  FChart->Changed();
}

int32_t TQnGraph::BottomAxisMinorTickCount() const { return FChart->BottomAxis.MinorTickCount; }
// Kept from 0 to 100, which bounds the number of ticks between two labels whatever a script or
// definition asks for.
void TQnGraph::SetBottomAxisMinorTickCount(int32_t Value) {
  FChart->BottomAxis.MinorTickCount = std::clamp(Value, 0, 100);
  FChart->Changed();
}
int32_t TQnGraph::LeftAxisMinorTickCount() const { return FChart->LeftAxis.MinorTickCount; }
void TQnGraph::SetLeftAxisMinorTickCount(int32_t Value) {
  FChart->LeftAxis.MinorTickCount = std::clamp(Value, 0, 100);
  FChart->Changed();
}
int32_t TQnGraph::LeftAxisLabelSize() const { return FChart->LeftAxis.LabelSize; }
void TQnGraph::SetLeftAxisLabelSize(int32_t Value) {
  FChart->LeftAxis.LabelSize = std::clamp(Value, 0, 4000);
  FChart->Changed();
}

// ---------------------------------------------------------------------------
// Series and points

int32_t TQnGraph::AddSerie(const std::string& SerieName, const std::string& SerieType, uint32_t Color) {
  struct TKind {
    const char* Name;
    TQnSeriesKind Kind;
  };
  static constexpr TKind kinds[] = {{"line", skLine}, {"fast", skFastLine}, {"point", skPoint},
                                    {"area", skArea}, {"bar", skBar},       {"hbar", skHorizBar},
                                    {"pie", skPie},   {"gantt", skGantt}};
  const TKind* kind = nullptr;
  for (const TKind& k : kinds)
    if (qnAnsiSameText(SerieType, k.Name)) kind = &k;
  if (!kind) throw Exception("Unknown series type " + SerieType);
  TQnChart& c = *FChart;
  const int32_t index = SeriesCount();
  TQnChartSeries s;
  s.Kind = kind->Kind;
  s.Title = SerieName;
  if (Color != clTeeColor) s.Color = Color;
  // Settings that depend on the kind. A pie changes the legend style of the whole chart to one row
  // per value, as its slices and not its series need naming; Clear undoes this.
  switch (s.Kind) {
    case skPoint: s.PointerVisible = true; break;
    case skPie: c.LegendStyle = lsValues; break;
    case skGantt: s.PointerHeight = 8; break;
    default: break;
  }
  c.Series.push_back(std::move(s));
  // NaN means no normalising. One entry is added to both lists for the new series, so that they
  // can be indexed with the same number as Series.
  FLowNorm.push_back(GraphNaN());
  FHighNorm.push_back(GraphNaN());
  // Must follow the switch above, which may have changed the style. A first line series shows no
  // legend, a second one does, and a first pie does at once because its style is then lsValues.
  // The value is worked out anew with each added series, so a LegendVisible set earlier is
  // overwritten.
  c.LegendVisible = index > 0 || c.LegendStyle != lsSeries;
  c.Changed();
  return index;
}

// The strict check, used by the indexed properties that raise on a bad index. The methods that add
// points, and SeriesTitle, let a bad index pass quietly instead.
void TQnGraph::CheckSeries(int32_t Series) const {
  if (Series < 0 || Series >= SeriesCount()) throw Exception("Series index out of bounds");
}

// Maps low..high to 0..1, so that series of different scale can share an axis. With limits 10 and
// 20 a value of 15 is stored as 0.5, and one of 25 as 1.5, for nothing is cut off. Both limits
// must be set, or Y stays as it is. S must be a valid index; the callers check it.
double TQnGraph::Normalised(int32_t S, double Y) const {
  const double low = FLowNorm[S], high = FHighNorm[S];
  if (std::isnan(low) || std::isnan(high)) return Y;
  // Equal limits leave no range to divide by, so this raises instead of storing an infinity or NaN
  // as a point.
  if (high == low) throw EZeroDivide("Floating point division by zero");
  return (Y - low) / (high - low);
}

// A series index out of range is ignored without an error. The point takes its place by position,
// not by the order of the calls, so indices of points already there may shift.
void TQnGraph::AddXY(int32_t S, double X, double Y) {
  if (S < 0 || S >= SeriesCount()) return;
  TQnChartPoint p;
  p.X = X;
  p.Y = Normalised(S, Y);
  FChart->AddPoint(S, p);
  FChart->Changed();
}

// AddXY with a label and a colour. A colour of 0 counts as not given and becomes clTeeColor, so
// the point takes the colour of its series.
void TQnGraph::AddXY2(int32_t S, double X, double Y, const std::string& Legend, uint32_t Color) {
  if (S < 0 || S >= SeriesCount()) return;
  TQnChartPoint p;
  p.X = X;
  p.Y = Normalised(S, Y);
  p.Label = Legend;
  p.Color = Color == 0 ? clTeeColor : Color;
  FChart->AddPoint(S, p);
  FChart->Changed();
}

// Adds a value that has no position: the number of points already there becomes its position, so
// the first value lands at 0 and the next at 1.
void TQnGraph::AddX2(int32_t S, double X, const std::string& Legend, uint32_t Color) {
  if (S < 0 || S >= SeriesCount()) return;
  TQnChartSeries& s = FChart->Series[S];
  TQnChartPoint p;
  const double position = static_cast<double>(s.Points.size());
  // The value without a position takes the next position in the series.
  if (s.Kind == skHorizBar) {
    p.X = X;
    p.Y = position;
  } else {
    p.X = position;
    p.Y = X;
  }
  p.Label = Legend;
  p.Color = Color;
  FChart->AddPoint(S, p);
  FChart->Changed();
}

// Adds a bar from F to T at the height Value and returns its index, which LinkGantt takes. A Gantt
// series keeps its points in the order they were added, so that index stays valid when more bars
// follow. A bad series index gives -1, but a series of another kind raises an invalid cast.
int32_t TQnGraph::AddGantt(int32_t S, double F, double T, const std::string& Legend, double Value, int32_t Color) {
  if (S < 0 || S >= SeriesCount()) return -1;
  if (FChart->Series[S].Kind != skGantt) qnRaiseInvalidCast();
  TQnChartPoint p;
  p.X = F;
  p.X2 = T;
  p.Y = Value;
  p.Label = Legend;
  p.Color = Color == 0 ? clTeeColor : static_cast<uint32_t>(Color);
  const int index = FChart->AddPoint(S, p);
  FChart->Changed();
  return index;
}

// Links bar F to bar T; a T of -1 removes the link. Each bar has room for one link, so a second
// call for the same F replaces the first. Both bars must exist already, so links are made after
// the bars.
void TQnGraph::LinkGantt(int32_t S, int32_t F, int32_t T) {
  if (S < 0 || S >= SeriesCount()) return;
  TQnChartSeries& s = FChart->Series[S];
  if (s.Kind != skGantt) qnRaiseInvalidCast();
  // Only links between existing bars (or -1, no link) are kept.
  const int count = static_cast<int>(s.Points.size());
  if (F < 0 || F >= count || T < -1 || T >= count) return;
  s.Points[F].NextTask = T;
  FChart->Changed();
}

// The series and its two limits go together, or the limits of later series would belong to the
// wrong ones. Later series move down by one, so indices held by a caller have to be adjusted.
void TQnGraph::RemoveSeries(int32_t N) {
  if (N < 0 || N >= SeriesCount()) return;
  FChart->Series.erase(FChart->Series.begin() + N);
  FLowNorm.erase(FLowNorm.begin() + N);
  FHighNorm.erase(FHighNorm.begin() + N);
  FChart->Changed();
}

// Removes series, limits and caption and puts the legend back to its first state. Size, margins,
// colours and axis settings stay. SetCaption at the end also does the repaint.
void TQnGraph::Clear() {
  FChart->Series.clear();
  FLowNorm.clear();
  FHighNorm.clear();
  FChart->LegendStyle = lsSeries;
  FChart->LegendVisible = false;
  SetCaption("");
}

// ---------------------------------------------------------------------------
// Indexed properties

std::string TQnGraph::SeriesProperty(int32_t Series, const std::string& Name) const {
  CheckSeries(Series);
  const TQnChartSeries& s = FChart->Series[Series];
  if (qnAnsiSameText(Name, "stacked")) {
    if (s.Kind == skBar || s.Kind == skHorizBar) return GraphEnumName(s.MultiBar);
    if (s.Kind == skArea) return GraphEnumName(s.MultiArea);
  } else if (qnAnsiSameText(Name, "AreaLines")) {
    if (s.Kind == skArea) return s.AreaLines ? "1" : "0";
  } else if (qnAnsiSameText(Name, "xdatetime")) {
    return s.XDateTime ? "1" : "0";
  } else if (qnAnsiSameText(Name, "ydatetime")) {
    return s.YDateTime ? "1" : "0";
  } else if (qnAnsiSameText(Name, "lownorm")) {
    return qnDoubleToStr(FLowNorm[Series]);
  } else if (qnAnsiSameText(Name, "highnorm")) {
    return qnDoubleToStr(FHighNorm[Series]);
  } else if (qnAnsiSameText(Name, "legendstyle")) {
    return GraphEnumName(FChart->LegendStyle);
  }
  GraphInvalidProperty(Name);
}

// Sets one property by name, with the value as text; LoadFromDoc uses it for the properties in a
// definition. Unlike the reading side it ignores unknown names and names that do not suit the
// kind. Some names change the whole chart and not only this series, namely the legend style, the
// label style and the font sizes.
void TQnGraph::SetSeriesProperty(int32_t Series, const std::string& Name, const std::string& Value) {
  CheckSeries(Series);
  TQnChart& c = *FChart;
  TQnChartSeries& s = c.Series[Series];
  auto is = [&](const char* Key) { return qnAnsiSameText(Name, Key); };
  const bool bar = s.Kind == skBar || s.Kind == skHorizBar;
  if (is("stacked")) {
    if (bar) {
      // An unknown mode gives mbNone, not the mode in force. Vertical and horizontal bars count as
      // different kinds, so a change for one leaves the other alone.
      const TQnMultiBar mode = GraphEnumOr(Value, mbNone);
      // A multi-bar mode is shared by the bars of one kind.
      for (TQnChartSeries& o : c.Series)
        if (o.Kind == s.Kind) o.MultiBar = mode;
    } else if (s.Kind == skArea) {
      // As with bars, the mode goes to every area series, since stacking concerns them all
      // together.
      const TQnMultiArea mode = GraphEnumOr(Value, maNone);
      for (TQnChartSeries& o : c.Series)
        if (o.Kind == skArea) o.MultiArea = mode;
    }
  } else if (is("AreaLines")) {
    if (s.Kind == skArea) s.AreaLines = qnToBoolean(Value, s.AreaLines);
  } else if (is("Stairs")) {
    if (s.Kind == skLine || s.Kind == skArea) s.Stairs = qnToBoolean(Value, s.Stairs);
  } else if (is("vertaxis")) {
    // Only "right" chooses the right axis; another value puts the series back on the left one.
    s.RightAxis = qnAnsiSameText(Value, "right");
  } else if (is("lownorm")) {
    // Affects only points added from now on, as stored points are not scaled again. A text that is
    // no number clears the limit, which switches normalising off for the series.
    FLowNorm[Series] = qnToDouble(Value, GraphNaN());
  } else if (is("highnorm")) {
    FHighNorm[Series] = qnToDouble(Value, GraphNaN());
  } else if (is("legendstyle")) {
    c.LegendStyle = GraphEnumOr(Value, c.LegendStyle);
    // The legend is shown even when the style name was unknown and the old style stays.
    c.LegendVisible = true;
  } else if (is("marksstyle")) {
    s.MarksStyle = GraphEnumOr(Value, s.MarksStyle);
  } else if (is("bottomaxislabelstyle")) {
    c.BottomAxis.LabelStyle = GraphEnumOr(Value, c.BottomAxis.LabelStyle);
  } else if (is("leftaxisfontsize")) {
    c.LeftAxis.FontSize = std::clamp(qnToInteger(Value, c.LeftAxis.FontSize), 1, 200);
  } else if (is("bottomaxisfontsize")) {
    c.BottomAxis.FontSize = std::clamp(qnToInteger(Value, c.BottomAxis.FontSize), 1, 200);
  } else if (is("penwidth")) {
    if (GraphIsLineKind(s.Kind)) s.PenWidth = std::clamp(qnToInteger(Value, 1), 0, 100);
  } else if (is("penstyle")) {
    if (GraphIsLineKind(s.Kind)) s.PenStyle = GraphEnumOr(Value, psSolid);
  } else if (is("xdatetime")) {
    s.XDateTime = qnToBoolean(Value, false);
    // The bottom axis is shared, so the series whose xdatetime was set last decides for all of
    // them, also when it sets false. The same holds for ydatetime and the left axis.
    c.BottomAxis.ExactDateTime = s.XDateTime;
  } else if (is("ydatetime")) {
    s.YDateTime = qnToBoolean(Value, false);
    c.LeftAxis.ExactDateTime = s.YDateTime;
  } else if (is("points")) {
    if (s.Kind == skLine || s.Kind == skPoint) {
      s.PointerStyle = GraphEnumOr(Value, psRectangle);
      // Resets the pointer to 3 by 3, so pointwidth and pointheight work only when set after
      // points.
      s.PointerWidth = s.PointerHeight = 3;
      s.PointerVisible = true;
    }
  } else if (is("pointheight")) {
    if (s.Kind == skLine || s.Kind == skPoint || s.Kind == skArea)
      s.PointerHeight = std::clamp(qnToInteger(Value, s.PointerHeight), 0, 1000);
  } else if (is("pointwidth")) {
    if (s.Kind == skLine || s.Kind == skPoint || s.Kind == skArea)
      s.PointerWidth = std::clamp(qnToInteger(Value, s.PointerWidth), 0, 1000);
  } else if (is("marks")) {
    // Also resets the style, whether the marks go on or off, so marksstyle has to be set after
    // marks to last.
    s.MarksStyle = smsLegend;
    s.MarksVisible = qnToBoolean(Value, false);
  }
  c.Changed();
}

// When several series have the same title the first one is found; -1 means none.
int32_t TQnGraph::SeriesIndex(const std::string& Name) const {
  for (int32_t i = 0; i < SeriesCount(); ++i)
    if (qnAnsiSameText(FChart->Series[i].Title, Name)) return i;
  return -1;
}

// A bad index gives an empty title here, and SetSeriesTitle ignores it, while SeriesMarks raises
// an exception.
std::string TQnGraph::SeriesTitle(int32_t Series) const {
  if (Series < 0 || Series >= SeriesCount()) return {};
  return FChart->Series[Series].Title;
}
void TQnGraph::SetSeriesTitle(int32_t Series, const std::string& Value) {
  if (Series < 0 || Series >= SeriesCount()) return;
  FChart->Series[Series].Title = Value;
  FChart->Changed();
}

bool TQnGraph::SeriesMarks(int32_t Series) const {
  CheckSeries(Series);
  return FChart->Series[Series].MarksVisible;
}
void TQnGraph::SetSeriesMarks(int32_t Series, bool Value) {
  CheckSeries(Series);
  FChart->Series[Series].MarksVisible = Value;
  FChart->Changed();
}

// Index counts points in their order by position, so after AddXY with mixed X values it need not
// match the order of the calls.
double TQnGraph::SeriesValueX(int32_t Series, int32_t Index) const {
  CheckSeries(Series);
  const auto& points = FChart->Series[Series].Points;
  if (Index < 0 || Index >= static_cast<int32_t>(points.size())) qnRaiseListIndexError(Index);
  return points[Index].X;
}

double TQnGraph::SeriesValueY(int32_t Series, int32_t Index) const {
  CheckSeries(Series);
  const auto& points = FChart->Series[Series].Points;
  if (Index < 0 || Index >= static_cast<int32_t>(points.size())) qnRaiseListIndexError(Index);
  const double v = points[Index].Y;
  const double low = FLowNorm[Series], high = FHighNorm[Series];
  if (std::isnan(low) || std::isnan(high)) return v;
  return v * (high - low) + low;
}

// ---------------------------------------------------------------------------
// Graph definitions

namespace {

// Pops the row cursor however the rows end.
class TGraphRowCursor {
 public:
  // Moves the document to the first row of Path; the destructor moves it back. Cursors on one
  // document must end in the reverse order of their making, which nested scopes see to, also on
  // continue and on exceptions.
  TGraphRowCursor(TQnDocument* D, const std::string& Path) : FD(D) { FD->DocAccessPath(Path); }
  ~TGraphRowCursor() { FD->DocRelease(); }
  // A copy would release the same cursor twice.
  TGraphRowCursor(const TGraphRowCursor&) = delete;
  TGraphRowCursor& operator=(const TGraphRowCursor&) = delete;

 private:
  TQnDocument* FD;
};

// Options of the x or y value of a series: read it as a date, add it to a running total, leave out
// rows that bring no change.
struct TGraphAxisFlags {
  bool Date = false, Add = false, Skip = false;
};

// Reads the attributes at the document's present place, so it must be called while that is the
// "serie" element. What does not read as a boolean counts as false.
TGraphAxisFlags GraphAxisFlags(TQnDocument* D, const char* Element) {
  const std::string e = Element;
  return {qnToBoolean(D->XString(e + "/@date"), false), qnToBoolean(D->XString(e + "/@add"), false),
          qnToBoolean(D->XString(e + "/@skip"), false)};
}

// Dates become whole day numbers. The date conversion answers 0 for a text it cannot read, so day
// 0 is taken as missing and turned into NaN, the same sign as for an unreadable number.
double GraphReadNumber(const std::string& Text, bool Date) {
  if (Date) {
    const int32_t day = qnToDate(Text, 0);
    return day == 0 ? GraphNaN() : day;
  }
  return qnToDouble(Text, GraphNaN());
}

}  // namespace

// Builds the graph from the definition in D, with rows from Data or from D itself. Series are
// added to those already there, so call Clear first to replace them. Size, caption and monochrome
// are reset to their defaults when D does not name them, while chart3d and the bottom axis
// settings keep the value they have. Data may be null; series that take their rows from it then
// stay empty.
void TQnGraph::LoadFromDoc(TQnDocument* D, TQnDocument* Data) {
  if (!D) return;
  SetMonochrome(qnToBoolean(D->Values("monochrome"), false));
  SetCaption(D->Values("caption"));
  SetWidth(D->ValueI("width", 400));
  SetHeight(D->ValueI("height", 300));
  SetChart3d(qnToInteger(D->Values("chart3d"), Chart3d()));
  SetBottomAxisDateFormat(D->ValueT("bottomaxisdateformat", BottomAxisDateFormat()));
  SetBottomAxisMinorTickCount(D->ValueI("bottomaxisminortickcount", BottomAxisMinorTickCount()));

  TGraphRowCursor series(D, "serie");
  // EoF and Next act on the innermost cursor of D, so the inner loops below must have released
  // theirs before this loop steps on.
  for (; !D->EoF(); D->Next()) {
    const uint32_t c = qnToColor(D->ValueT("color", ""), clTeeColor);
    const std::string type = D->ValueT("type", "line");
    const int32_t s = AddSerie(D->Values("caption"), type, c);
    {
      // The reference is held in a block of its own, as a later AddSerie may move the series in
      // memory. These defaults come before the properties, which can therefore override them.
      TQnChartSeries& cs = FChart->Series[s];
      cs.MarksStyle = smsLegend;
      cs.MarksVisible = false;
      cs.MarksBackColor = qnLightColor(c);
    }
    {
      // Each child's name is the property and its text the value, applied in the order of the
      // document. This runs before the rows are read, so lownorm and highnorm are in force when
      // the points are added. The block ends the cursor, which brings D back to the "serie"
      // element.
      TGraphRowCursor properties(D, "properties/*");
      for (; !D->EoF(); D->Next()) SetSeriesProperty(s, D->XString("name()"), D->XString("string(.)"));
    }
    // Read now because D stands on the "serie" element here; with inline rows the cursor opened
    // below moves D itself.
    const std::string l = D->Values("l"), cPath = D->Values("c"), x = D->Values("x"), x2 = D->Values("x2"),
                      y = D->Values("y");
    const TGraphAxisFlags fx = GraphAxisFlags(D, "x"), fy = GraphAxisFlags(D, "y");
    // The flag only switches dates on, so an xdatetime property set above is not undone when the
    // attribute is absent.
    if (fx.Date) FChart->Series[s].XDateTime = true;
    if (fy.Date) FChart->Series[s].YDateTime = true;

    TQnDocument* rows = nullptr;
    std::string rowPath = D->Values("path");
    if (!rowPath.empty()) {
      rows = Data;
    } else {
      rowPath = D->Values("inlinepath");
      if (!rowPath.empty()) rows = D;
    }
    // Without rows or a y expression the series stays in the graph, and in the legend, but has no
    // points.
    if (!rows || y.empty()) continue;

    TGraphRowCursor cursor(rows, rowPath);
    // The last values taken, or the running totals where add is set: with add, x cells of 1, 2 and
    // 3 give X values of 1, 3 and 6.
    double X = 0, Y = 0;
    int n = 0;
    for (; !rows->EoF(); rows->Next()) {
      // Counted before any test, so "$i" is the row's number in the source, with rows left out
      // below counted too.
      ++n;
      const double xv = x.empty() ? GraphNaN() : GraphReadNumber(rows->XString(x), fx.Date);
      const double x2v = x2.empty() ? GraphNaN() : GraphReadNumber(rows->XString(x2), fx.Date);
      if (std::isnan(xv)) {
        X = GraphNaN();
      } else if (fx.Skip && (fx.Add ? xv == 0 : xv == X)) {
        continue;
      } else {
        X = fx.Add ? X + xv : xv;
      }
      // "$i" asks for the row number in place of a cell. As it is tested after the date case, it
      // has no effect together with the date flag.
      double yv;
      if (fy.Date) yv = GraphReadNumber(rows->XString(y), true);
      else if (y == "$i") yv = n;
      else yv = qnToDouble(rows->XString(y), GraphNaN());
      // A row without a usable y gives no point, but X has moved on already, so a running total of
      // x includes that row.
      if (std::isnan(yv)) continue;
      if (fy.Skip && (fy.Add ? yv == 0 : yv == Y)) continue;
      Y = fy.Add ? Y + yv : yv;
      const std::string label = l.empty() ? std::string() : D->XString(l);
      const uint32_t colour = cPath.empty() ? c : qnToColor(D->XString(cPath), c);
      // What the row holds decides the way in: an end value makes a Gantt bar, which raises an
      // error on a series of another kind; without an x the value takes the next position;
      // otherwise it is a plain point.
      if (!std::isnan(x2v)) AddGantt(s, X, x2v, label, Y, static_cast<int32_t>(colour));
      else if (std::isnan(X)) AddX2(s, Y, label, colour);
      else AddXY2(s, X, Y, label, colour);
    }
  }
}

// ---------------------------------------------------------------------------
// Pictures

void TQnGraph::SaveToGif(const std::string& Path, int32_t TransparentColor) {
  try {
    // The limit holds for each side by itself: 8000 by 8000 passes, 8001 by 10 does not. An empty
    // size has no picture to write.
    if (Width() > kGraphMaxPixels || Height() > kGraphMaxPixels || Width() < 1 || Height() < 1)
      throw Exception("Graph size " + std::to_string(Width()) + "x" + std::to_string(Height()) +
                      " cannot be saved as a picture");
    const QImage image = FChart->Render();
    // 0 means the chart's background colour, so black cannot be named as the transparent colour.
    const uint32_t transparent =
        TransparentColor != 0 ? static_cast<uint32_t>(TransparentColor) : qnColorToRGB(FChart->BackColor);
    // The stream belongs to the try block, so it is destroyed before the handler runs and does not
    // hold the file open when that is removed.
    TFileStream stream(Path, fmCreate);
    qnBitmapToGif(image, &stream, transparent);
  } catch (const std::exception& e) {
    // The error code form of remove does not throw when there is no file, which is usual if the
    // failure came before the stream was made.
    std::error_code ec;
    std::filesystem::remove(qnNativePath(Path), ec);
    qnTrace("SaveToGif " + Path + ": " + e.what());
  }
}

// Saves the graph under a new temporary name and returns an image tag that points to it. The file
// is not deleted here, as the page still has to load it. An exception caught here gives a span
// with the message, so the caller has something to show in either case. A TransparentColor of 0
// stands for the background, as in SaveToGif.
std::string TQnGraph::MakeTempImgTag(const std::string& AltText, uint32_t TransparentColor) {
  try {
    const std::string path =
        qnTemporaryFileName(qnStdStr(QCoreApplication::applicationName()), ".gif");
    SaveToGif(path, static_cast<int32_t>(TransparentColor));
    return "<img width=\"" + std::to_string(Width()) + "px\" height=\"" + std::to_string(Height()) + "px\" alt=\"" +
           qnGraphHtmlEscape(AltText) + "\" src=\"" + qnGraphHtmlEscape(path) + "\"/>";
  } catch (const std::exception& e) {
    return "<span>Error saving graph: " + qnGraphHtmlEscape(e.what()) + "</span>";
  }
}

// ---------------------------------------------------------------------------
// Script registration

namespace {

// These functions fit the indexed properties to the script calls. A setter gets the new value
// first and the indices after it, while the methods of TQnGraph take the value last.
std::string ScGraphSeriesProperty(TQnGraph* G, int32_t Series, const std::string& Name) {
  return G->SeriesProperty(Series, Name);
}
void ScGraphSetSeriesProperty(TQnGraph* G, const std::string& Value, int32_t Series, const std::string& Name) {
  G->SetSeriesProperty(Series, Name, Value);
}
int32_t ScGraphSeriesIndex(TQnGraph* G, const std::string& Name) { return G->SeriesIndex(Name); }
std::string ScGraphSeriesTitle(TQnGraph* G, int32_t Series) { return G->SeriesTitle(Series); }
void ScGraphSetSeriesTitle(TQnGraph* G, const std::string& Value, int32_t Series) {
  G->SetSeriesTitle(Series, Value);
}
bool ScGraphSeriesMarks(TQnGraph* G, int32_t Series) { return G->SeriesMarks(Series); }
void ScGraphSetSeriesMarks(TQnGraph* G, bool Value, int32_t Series) { G->SetSeriesMarks(Series, Value); }
double ScGraphSeriesValueX(TQnGraph* G, int32_t Series, int32_t Index) { return G->SeriesValueX(Series, Index); }
double ScGraphSeriesValueY(TQnGraph* G, int32_t Series, int32_t Index) { return G->SeriesValueY(Series, Index); }

}  // namespace

// Makes the members known to scripts. The declarations are text, so the compiler does not compare
// them with the C++ signatures: whoever changes a method's parameters must change its declaration
// here as well. The plain properties come from the list at the top, the indexed ones are
// registered here.
void TQnGraph::RegisterScriptMembers(TQnScriptRegistrar& R) {
  TQnObject::RegisterScriptMembers(R);
  // The parameter order has to agree with the call in DoGraphClick.
  R.RegisterType("TQnGraphClick",
                 "procedure (Sender: TQnGraph; Series, Index, X, Y: Integer; Shift, Control, Menu, IsDouble: "
                 "Boolean)");
  R.RegisterType("TQnGraphMarkText", "function (Sender: TQnGraph; Series, Index: Integer): String");
  // The constant is below 0x80000000, so it stays positive as a signed integer.
  R.RegisterIntegerConst("clTeeColor", static_cast<int32_t>(clTeeColor));
  R.RegisterMethod("procedure SaveToGif(const Path: String; TransparentColor: Integer);",
                   ScMethod<&TQnGraph::SaveToGif>);
  R.RegisterMethod("function MakeTempImgTag(const AltText: String; TransparentColor: Cardinal): String;",
                   ScMethod<&TQnGraph::MakeTempImgTag>);
  R.RegisterMethod("procedure AddXY(s: Integer; X,Y: Double);", ScMethod<&TQnGraph::AddXY>);
  R.RegisterMethod("procedure AddXY2(s: Integer; X,Y: Double; const Legend: String; Color: Cardinal);",
                   ScMethod<&TQnGraph::AddXY2>);
  R.RegisterMethod(
      "function AddGantt(s: Integer; F,T: Double; const Legend: String; Value: Double; Color: Integer): Integer;",
      ScMethod<&TQnGraph::AddGantt>);
  R.RegisterMethod("procedure LinkGantt(s: Integer; f,t: Integer);", ScMethod<&TQnGraph::LinkGantt>);
  R.RegisterMethod("procedure AddX2(s: Integer; X: Double; const Legend: String; Color: Cardinal);",
                   ScMethod<&TQnGraph::AddX2>);
  R.RegisterMethod("function AddSerie(const SerieName,SerieType: String; Color: Cardinal): Integer;",
                   ScMethod<&TQnGraph::AddSerie>);
  R.RegisterMethod("procedure RemoveSeries(n: Integer);", ScMethod<&TQnGraph::RemoveSeries>);
  R.RegisterMethod("procedure LoadFromDoc(d,Data: TQnDocument);", ScMethod<&TQnGraph::LoadFromDoc>);
  R.RegisterMethod("procedure Clear;", ScMethod<&TQnGraph::Clear>);
  // The type text names the value first and then the indices: a String, reached by an Integer and
  // a String. A null setter, as for SeriesIndex below, makes the property read-only.
  R.RegisterProperty("SeriesProperty", "String Integer String", &ScNativeWithSelf<&ScGraphSeriesProperty>,
                     &ScNativeWithSelf<&ScGraphSetSeriesProperty>);
  R.RegisterProperty("SeriesIndex", "Integer String", &ScNativeWithSelf<&ScGraphSeriesIndex>, nullptr);
  R.RegisterProperty("SeriesTitle", "String Integer", &ScNativeWithSelf<&ScGraphSeriesTitle>,
                     &ScNativeWithSelf<&ScGraphSetSeriesTitle>);
  R.RegisterProperty("SeriesMarks", "Boolean Integer", &ScNativeWithSelf<&ScGraphSeriesMarks>,
                     &ScNativeWithSelf<&ScGraphSetSeriesMarks>);
  R.RegisterProperty("SeriesValueX", "Double Integer Integer", &ScNativeWithSelf<&ScGraphSeriesValueX>, nullptr);
  R.RegisterProperty("SeriesValueY", "Double Integer Integer", &ScNativeWithSelf<&ScGraphSeriesValueY>, nullptr);
}

namespace {
// An "inlinegraph" element of a form page: the graph its "graph" child
// defines, over the form's data, as the image tag of a temporary GIF.
std::string InlineGraph(TQnDocument* Element, TQnDocument* Content) {
  // Without an owner the chart is hidden and gets the hidden background, and the pointer frees the
  // graph once the tag is made; only the picture file remains.
  std::unique_ptr<TQnGraph> graph = std::make_unique<TQnGraph>(qnNoOwner);
  // The element is moved to its "graph" child just for the load. Without such a child the picture
  // is that of an empty graph of 400 by 300.
  if (Element->IsSpecified("graph")) qnAtPath(Element, "graph", [&] { graph->LoadFromDoc(Element, Content); });
  // The caption serves as the alternative text, and 0 makes the background transparent.
  return graph->MakeTempImgTag(qnTrim(graph->Caption()), 0);
}

// The hook lets form pages draw graphs through a function pointer, without a call to this unit by
// name.
void InitializeGraphs() {
  RegisterScriptClasses({&qnScriptClassOf<TQnGraph>});
  InlineGraphHook = &InlineGraph;
}
// Clears the hook only while it still points here, so that a function set by someone else later is
// left in place.
void FinalizeGraphs() {
  if (InlineGraphHook == &InlineGraph) InlineGraphHook = nullptr;
}
}  // namespace

// Ties the two functions above to the unit's name, for whoever starts and stops the units.
const TQnUnit qnGraphsUnit = {"qnGraphs", InitializeGraphs, FinalizeGraphs};

}  // namespace qn
