// Graph definitions and their rows (documents of applications and servers)
// through the graph object: loading never fails but with the errors a
// script sees (an unknown series type, a bad property value), and whatever
// loaded lays out and paints within the chart. The first piece of the input
// (cut at zero bytes) is the definition, the second, when it parses, the
// document of the rows.
#include <QApplication>
#include <QImage>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz/qnFuzzSupport.h"
#include "platform/rtl/rtlExceptions.h"
#include "qn/documents/qnDocuments.h"
#include "qn/gui/charts/qnCharts.h"
#include "qn/gui/charts/qnGraphs.h"

namespace {

std::unique_ptr<qn::TQnDocument> GraphFuzzDoc(const std::string& Xml) {
  if (Xml.empty()) return nullptr;
  auto d = std::make_unique<qn::TQnDocument>(qn::qnNoOwner);
  try {
    d->SetXmlString(Xml);
    d->DocAccessRoot();
  } catch (const qn::Exception&) {
    return nullptr;
  }
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The chart is a widget: a windowless application comes first.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (!QCoreApplication::instance()) {
    static int argc = 1;
    static char name[] = "qn_fuzz";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
  }
  qn::fuzz::qnFuzzStartDocuments();
  qn::qnInitializeUnits({qn::qnGraphsUnit});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const qn::fuzz::TQnFuzzInput input(Data, Size);
  std::unique_ptr<qn::TQnDocument> definition = GraphFuzzDoc(input.Part(0));
  if (!definition) return 0;
  std::unique_ptr<qn::TQnDocument> rows = GraphFuzzDoc(input.Part(1));
  qn::TQnGraph graph(qn::qnNoOwner);
  try {
    graph.LoadFromDoc(definition.get(), rows.get());
  } catch (const qn::Exception&) {
    // What a script would see; the graph keeps what loaded.
  }
  // Painting a chart of the definition's size is bounded by the picture
  // limit; a smaller one keeps the runs fast.
  graph.SetWidth(std::min(graph.Width(), 160));
  graph.SetHeight(std::min(graph.Height(), 120));
  const qn::TQnChartLayout layout = graph.Chart()->Layout();
  for (const auto& points : layout.Points)
    qn::fuzz::qnFuzzCheck(points.size() <= 1000000, "layout of every point");
  const QImage image = graph.Chart()->Render();
  // A chart of no width is painted one pixel wide.
  qn::fuzz::qnFuzzCheck(image.width() == std::max(graph.Width(), 1), "picture of the chart's size");
  return 0;
}
