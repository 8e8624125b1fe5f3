// The chart control under graphs: a model of series, axes, legend and title,
// a layout that gives the pixel rectangle of every part (plot, legend rows,
// each point, bar and slice), a painter that draws from that layout, and a
// hit test that reads it. Painting, mouse clicks and tests all use the same
// layout, so what a test clicks is what the user sees.
//
// On the screen text, series lines and pie edges are drawn antialiased. The
// picture for a GIF (Render) is drawn without antialiasing, for shapes and
// text alike: it then holds only the handful of colours its series, axes and
// background use, which a GIF keeps exactly. A monochrome chart draws black
// on white and renders to a two-colour picture.
//
// Colours are Windows colour values (0x00BBGGRR); clTeeColor stands for
// "the default colour" wherever a colour is asked for (a point takes its
// series' colour, a series the next colour of the palette).
//
// Traps: the model is plain data in public members; whoever changes it calls
// Changed() (repaint). Point indices are positions after ordering: every
// series but a Gantt keeps its points ordered by their position (X, or Y
// for horizontal bars), so an added point may land before others.
//
// Main thread only.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "platform/rtl/rtlClasses.h"

class QImage;
class QPainter;

namespace qn {

// The chart's default colour.
constexpr uint32_t clTeeColor = 0x20000000;

enum TQnSeriesKind : uint8_t { skLine, skFastLine, skPoint, skArea, skBar, skHorizBar, skPie, skGantt };
QN_ENUM_INFO(TQnSeriesKind, "skLine", "skFastLine", "skPoint", "skArea", "skBar", "skHorizBar", "skPie",
             "skGantt");

enum TQnPointerStyle : uint8_t {
  psRectangle, psCircle, psTriangle, psDownTriangle, psCross, psDiagCross, psStar, psDiamond, psSmallDot,
  psNothing, psLeftTriangle, psRightTriangle
};
QN_ENUM_INFO(TQnPointerStyle, "psRectangle", "psCircle", "psTriangle", "psDownTriangle", "psCross",
             "psDiagCross", "psStar", "psDiamond", "psSmallDot", "psNothing", "psLeftTriangle",
             "psRightTriangle");

enum TQnMultiBar : uint8_t { mbNone, mbSide, mbStacked, mbStacked100, mbSideAll, mbSelfStack };
QN_ENUM_INFO(TQnMultiBar, "mbNone", "mbSide", "mbStacked", "mbStacked100", "mbSideAll", "mbSelfStack");

enum TQnMultiArea : uint8_t { maNone, maStacked, maStacked100 };
QN_ENUM_INFO(TQnMultiArea, "maNone", "maStacked", "maStacked100");

enum TQnLegendStyle : uint8_t { lsAuto, lsSeries, lsValues, lsLastValues };
QN_ENUM_INFO(TQnLegendStyle, "lsAuto", "lsSeries", "lsValues", "lsLastValues");

enum TQnMarksStyle : uint8_t {
  smsValue, smsPercent, smsLabel, smsLabelPercent, smsLabelValue, smsLegend, smsPercentTotal,
  smsLabelPercentTotal, smsXValue
};
QN_ENUM_INFO(TQnMarksStyle, "smsValue", "smsPercent", "smsLabel", "smsLabelPercent", "smsLabelValue",
             "smsLegend", "smsPercentTotal", "smsLabelPercentTotal", "smsXValue");

enum TQnAxisLabelStyle : uint8_t { talAuto, talNone, talValue, talMark, talText };
QN_ENUM_INFO(TQnAxisLabelStyle, "talAuto", "talNone", "talValue", "talMark", "talText");

enum TQnChartPenStyle : uint8_t { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear };
QN_ENUM_INFO(TQnChartPenStyle, "psSolid", "psDash", "psDot", "psDashDot", "psDashDotDot", "psClear");

struct TQnChartPoint {
  double X = 0, Y = 0;
  // The end of a Gantt bar (X is its start, Y its height); NaN otherwise.
  double X2 = std::numeric_limits<double>::quiet_NaN();
  std::string Label;
  uint32_t Color = clTeeColor;
  // Gantt: the bar this one links to; -1 for none.
  int NextTask = -1;
};

struct TQnChartSeries {
  TQnSeriesKind Kind = skLine;
  std::string Title;
  uint32_t Color = clTeeColor;  // clTeeColor: the palette's colour of its place
  bool MarksVisible = false;
  TQnMarksStyle MarksStyle = smsLabel;
  uint32_t MarksBackColor = 0xE1FFFF;
  bool Stairs = false;
  bool AreaLines = true;
  bool RightAxis = false;
  bool XDateTime = false, YDateTime = false;
  int PenWidth = 1;
  TQnChartPenStyle PenStyle = psSolid;
  bool PointerVisible = false;
  TQnPointerStyle PointerStyle = psRectangle;
  int PointerWidth = 4, PointerHeight = 4;
  TQnMultiBar MultiBar = mbSide;
  TQnMultiArea MultiArea = maNone;
  std::vector<TQnChartPoint> Points;
};

struct TQnChartAxis {
  bool Visible = true;
  std::string Title;
  double Increment = 0;
  bool AutoMinimum = true, AutoMaximum = true;
  double Minimum = 0, Maximum = 0;
  std::string DateTimeFormat;
  int MinorTickCount = 3;
  int LabelSize = 0;
  bool ExactDateTime = false;
  TQnAxisLabelStyle LabelStyle = talAuto;
  int FontSize = 8;
};

// Where everything of a chart lies, for one size.
struct TQnChartLayout {
  QRect Title, Plot, Legend;
  // Legend rows top to bottom, each with the series (or for value rows the
  // point) it stands for.
  std::vector<QRect> LegendRows;
  std::vector<int> LegendRowItems;
  bool LegendOfValues = false;
  // Points[s][i]: the rectangle of point i of series s (its pointer, bar,
  // or a square inside its pie slice); empty for points not drawn.
  std::vector<std::vector<QRect>> Points;
  // The ranges of the axes as drawn.
  double XMin = 0, XMax = 1, YMin = 0, YMax = 1, RMin = 0, RMax = 1;
  int Depth = 0;  // 3-D offset in pixels
};

class TQnChart : public QWidget {
 public:
  explicit TQnChart(QWidget* Parent = nullptr);

  // --- The model.
  std::vector<TQnChartSeries> Series;
  TQnChartAxis BottomAxis, LeftAxis, RightAxis;
  std::string TitleText;
  bool TitleVisible = false;
  bool TitleLeft = false;
  uint32_t TitleColor = 0;
  bool Monochrome = false;
  uint32_t BackColor = 0xFFFFFF;
  int LeftMargin = 3, TopMargin = 4, RightMargin = 3, BottomMargin = 4;
  int Chart3dPercent = 0;  // 0: flat
  bool LegendVisible = false;
  bool LegendInverted = false;
  bool LegendResizeChart = true;
  int LegendHorizMargin = 0;
  TQnLegendStyle LegendStyle = lsSeries;
  std::string FontName;

  // Repaints after a change of the model.
  void Changed();
  // The colour a series draws with (its own or the palette's); a point's
  // colour (its own or its series').
  uint32_t SeriesColor(int S) const;
  uint32_t PointColor(int S, int I) const;
  // Adds a point in its place (Gantt series: at the end); its index.
  int AddPoint(int S, const TQnChartPoint& P);
  // The ranges the axes take now, limits and data together.
  void AxisRange(bool Bottom, double& Min, double& Max) const;

  // --- Layout, painting, hit test.
  TQnChartLayout Layout(const QSize& Size) const;
  TQnChartLayout Layout() const { return Layout(size()); }
  // Paints the chart into the area (0, 0, Size) of Painter; Smooth draws
  // text, series lines and pie edges antialiased.
  void Paint(QPainter& Painter, const QSize& Size, bool Smooth = false) const;
  // The chart at its size (monochrome charts as a two-colour picture).
  QImage Render() const;
  // The series and point under Pos; false when none. A legend row gives
  // Index -1 (and the row's item in Series).
  bool HitPoint(const QPoint& Pos, int& S, int& Index) const;
  bool InLegend(const QPoint& Pos) const;

  // The text of a point's mark; the handler may replace it (an empty
  // answer keeps the mark's own).
  std::string MarkText(int S, int I) const;
  std::function<std::string(int Series, int Index)> OnMarkText;
  // Clicks: on a point (Series, Index), or on the legend (Index -1, Series
  // unset). Mouse position, modifiers, button and whether it was a double
  // click.
  std::function<void(int Series, int Index, const QPoint& Pos, Qt::KeyboardModifiers Keys, Qt::MouseButton Button,
                     bool IsDouble)>
      OnClick;

 protected:
  void paintEvent(QPaintEvent* E) override;
  void mousePressEvent(QMouseEvent* E) override;
  void mouseDoubleClickEvent(QMouseEvent* E) override;

 private:
  void Clicked(QMouseEvent* E, bool IsDouble);
};

}  // namespace qn
