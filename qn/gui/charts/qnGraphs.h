// The script-visible chart ("uses QnGraph"): TQnGraph owns one chart control
// (TQnChart) and gives scripts its series, points, axes, legend, title and
// margins, builds charts from XML graph definitions (LoadFromDoc), and
// renders them to GIF files for HTML pages (SaveToGif, MakeTempImgTag).
//
// Invariants: LowNorm and HighNorm hold one entry per series, in series
// order (NaN: not set); a series with both set stores its Y values
// normalised to (Y - Low) / (High - Low) and SeriesValueY gives them back.
// The chart belongs to the graph and goes with it, wherever its widget
// parent stands; a chart without a windowed owner stays hidden and takes
// the background 0xF1F2F3, which a GIF then marks transparent.
//
// Traps: point indices are positions after ordering (see qnCharts.h);
// SaveToGif never raises (it leaves no file and traces the error);
// MakeTempImgTag's temporary files carry the application's prefix, so that
// the start-up's clean-up removes them, and nothing else does.
//
// Main thread only.
#pragma once

#include <QPointer>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/rtl/rtlUnits.h"
#include "qn/common/qnObjects.h"

namespace qn {

class TQnChart;
class TQnDocument;
class TQnGraph;

QN_EVENT_TYPE(TQnGraphClick, void(TObject* Sender, int32_t Series, int32_t Index, int32_t X, int32_t Y, bool Shift,
                                  bool Control, bool Menu, bool IsDouble));
QN_EVENT_TYPE(TQnGraphMarkText, std::string(TObject* Sender, int32_t Series, int32_t Index));

class TQnGraph : public TQnObject {
  QN_CLASS(TQnGraph, TQnObject)

 public:
  // A windowed owner (a QWidget) holds the chart, visible; any other owner
  // (qnNoOwner included) leaves it hidden without parent.
  explicit TQnGraph(TComponent* AOwner);
  ~TQnGraph() override;

  static void RegisterScriptMembers(TQnScriptRegistrar& Registrar);
  static std::string RequiredScriptClasses() { return "QnObject,QnDocument"; }

  TQnChart* Chart() const;

  // --- Events.
  virtual void DoMarkText(int Series, int ValueIndex, std::string& MarkText);
  virtual void DoGraphClick(TObject* Sender, int Series, int Index, int X, int Y, bool Shift, bool Control,
                            bool Menu, bool IsDouble);
  TQnGraphClick OnGraphClick;
  TQnGraphClick OnGraphDblClick;  // never fired: double clicks reach OnGraphClick
  TQnGraphMarkText OnGraphMarkText;

  // --- Published properties.
  std::string Caption() const;
  void SetCaption(const std::string& Value);
  bool Monochrome() const;
  void SetMonochrome(bool Value);
  // Raises ERangeError above 0x7FFFFFFF.
  uint32_t Color() const;
  void SetColor(uint32_t Value);
  int32_t Width() const;
  void SetWidth(int32_t Value);
  int32_t Height() const;
  void SetHeight(int32_t Value);
  int32_t LeftMargin() const;
  void SetLeftMargin(int32_t Value);
  int32_t TopMargin() const;
  void SetTopMargin(int32_t Value);
  int32_t RightMargin() const;
  void SetRightMargin(int32_t Value);
  int32_t BottomMargin() const;
  void SetBottomMargin(int32_t Value);
  int32_t Chart3d() const;
  void SetChart3d(int32_t Value);
  int32_t SeriesCount() const;
  std::string Hint() const;
  void SetHint(const std::string& Value);
  bool LegendResizeChart() const;
  void SetLegendResizeChart(bool Value);
  bool LegendVisible() const;
  void SetLegendVisible(bool Value);
  bool LegendInverted() const;
  void SetLegendInverted(bool Value);
  int32_t LegendSize() const;
  void SetLegendSize(int32_t Value);
  bool AllMarks() const;
  void SetAllMarks(bool Value);
  std::string LeftAxisTitle() const;
  void SetLeftAxisTitle(const std::string& Value);
  std::string RightAxisTitle() const;
  void SetRightAxisTitle(const std::string& Value);
  std::string BottomAxisTitle() const;
  void SetBottomAxisTitle(const std::string& Value);
  bool BottomAxisVisible() const;
  void SetBottomAxisVisible(bool Value);
  bool LeftAxisVisible() const;
  void SetLeftAxisVisible(bool Value);
  double BottomAxisIncrement() const;
  void SetBottomAxisIncrement(double Value);
  double LeftAxisIncrement() const;
  void SetLeftAxisIncrement(double Value);
  double BottomAxisLowValue() const;
  void SetBottomAxisLowValue(double Value);
  double BottomAxisHighValue() const;
  void SetBottomAxisHighValue(double Value);
  double LeftAxisLowValue() const;
  void SetLeftAxisLowValue(double Value);
  double LeftAxisHighValue() const;
  void SetLeftAxisHighValue(double Value);
  // Reading sets the axis's minor tick count to 6, its increment to 7 and
  // its exact date-time labelling on.
  std::string BottomAxisDateFormat();
  void SetBottomAxisDateFormat(const std::string& Value);
  std::string LeftAxisDateFormat();
  void SetLeftAxisDateFormat(const std::string& Value);
  int32_t BottomAxisMinorTickCount() const;
  void SetBottomAxisMinorTickCount(int32_t Value);
  int32_t LeftAxisMinorTickCount() const;
  void SetLeftAxisMinorTickCount(int32_t Value);
  int32_t LeftAxisLabelSize() const;
  void SetLeftAxisLabelSize(int32_t Value);

  // --- Operations.
  // Never raises: on any failure no file is left at Path and the error goes
  // to the trace. Charts wider or higher than 8000 pixels fail so.
  void SaveToGif(const std::string& Path, int32_t TransparentColor);
  std::string MakeTempImgTag(const std::string& AltText, uint32_t TransparentColor);
  void AddXY(int32_t S, double X, double Y);
  void AddXY2(int32_t S, double X, double Y, const std::string& Legend, uint32_t Color);
  int32_t AddGantt(int32_t S, double F, double T, const std::string& Legend, double Value, int32_t Color);
  void LinkGantt(int32_t S, int32_t F, int32_t T);
  void AddX2(int32_t S, double X, const std::string& Legend, uint32_t Color);
  int32_t AddSerie(const std::string& SerieName, const std::string& SerieType, uint32_t Color);
  void RemoveSeries(int32_t N);
  void LoadFromDoc(TQnDocument* D, TQnDocument* Data);
  void Clear();

  // --- Indexed properties.
  std::string SeriesProperty(int32_t Series, const std::string& Name) const;
  void SetSeriesProperty(int32_t Series, const std::string& Name, const std::string& Value);
  int32_t SeriesIndex(const std::string& Name) const;
  std::string SeriesTitle(int32_t Series) const;
  void SetSeriesTitle(int32_t Series, const std::string& Value);
  bool SeriesMarks(int32_t Series) const;
  void SetSeriesMarks(int32_t Series, bool Value);
  double SeriesValueX(int32_t Series, int32_t Index) const;
  double SeriesValueY(int32_t Series, int32_t Index) const;

  const std::vector<double>& LowNorm() const { return FLowNorm; }
  const std::vector<double>& HighNorm() const { return FHighNorm; }

 protected:
  TQnGraph(TComponent* AOwner, TClass Class);

 private:
  void CheckSeries(int32_t Series) const;
  double Normalised(int32_t S, double Y) const;
  void SetAxisLow(bool Bottom, double Value);
  void SetAxisHigh(bool Bottom, double Value);
  void ChartClicked(int Series, int Index, int X, int Y, Qt::KeyboardModifiers Keys, Qt::MouseButton Button,
                    bool IsDouble);

  QPointer<TQnChart> FChart;
  std::vector<double> FLowNorm, FHighNorm;
};

// Escapes &, <, > and both quotes for an attribute or text of a page.
std::string qnGraphHtmlEscape(const std::string& Text);

// Registers TQnGraph in the class registry.
extern const TQnUnit qnGraphsUnit;

}  // namespace qn
