// The graph object beside its bare work, in the same run:
//   - LoadFromDoc of a definition with 10 000 inline rows (x a date, y
//     added up) beside the same XString calls over the same rows alone;
//   - SaveToGif of a 400 x 300 chart of three line series of 2 000 points
//     beside drawing the same points as bare polylines into an image and
//     encoding that with qnBitmapToGif.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/BenchRatios.h"
#include "platform/rtl/rtlStreams.h"
#include "platform/rtl/rtlUnits.h"
#include "qn/common/qnCommon.h"
#include "qn/common/qnCommon_Dates.h"
#include "qn/common/qnCommon_Files.h"
#include "qn/documents/qnDocuments.h"
#include "qn/documents/qnImageServers.h"
#include "qn/gui/charts/qnCharts.h"
#include "qn/gui/charts/qnGraphs.h"

using namespace qn;

namespace {

// The labels printed in main repeat both counts as plain text, so a change here must be made there
// too.
constexpr int kBenchRows = 10000;
constexpr int kBenchPoints = 2000;

// Builds the definition that both load benchmarks read, as text first and then parsed once,
// outside their timed loops.
std::unique_ptr<TQnDocument> BenchDefinition() {
  std::string xml = "<graph><serie><type>line</type><inlinepath>rows/r</inlinepath>"
                    "<x date='1'>@d</x><y add='1'>@v</y><rows>";
  for (int i = 0; i < kBenchRows; ++i) {
    // Days stop at 28 so that every date is valid in any month, and 28 * 12 = 336 rows fill a
    // year. No two rows share a date, and the dates ascend: row 0 is 20000101, row 9999 is
    // 20291004.
    const int day = 1 + i % 28, month = 1 + (i / 28) % 12, year = 2000 + i / 336;
    char row[96];
    std::snprintf(row, sizeof row, "<r d='%04d%02d%02d' v='%d'/>", year, month, day, i % 17);
    xml += row;
  }
  xml += "</rows></serie></graph>";
  auto d = std::make_unique<TQnDocument>(qnNoOwner);
  d->SetXmlString(xml);
  // The bare loop's relative path "serie" is resolved from this root position.
  d->DocAccessRoot();
  return d;
}

void LoadFromDocOurs(benchmark::State& State) {
  auto d = BenchDefinition();
  for (auto _ : State) {
    // A new graph each turn keeps series from piling up across loads; its construction and
    // destruction are therefore part of the measured time.
    TQnGraph g(qnNoOwner);
    g.LoadFromDoc(d.get(), nullptr);
    benchmark::DoNotOptimize(g.SeriesCount());
  }
}

void LoadFromDocXString(benchmark::State& State) {
  auto d = BenchDefinition();
  for (auto _ : State) {
    d->DocAccessPath("serie");
    d->DocAccessPath("rows/r");
    double sum = 0;
    // Adding the lengths uses both strings without converting them, so date parsing and summing
    // stay out of the bare time.
    for (; !d->EoF(); d->Next()) sum += d->XString("@d").size() + d->XString("@v").size();
    // One release for each of the two DocAccessPath calls, so the next turn's "serie" starts from
    // the root again.
    d->DocRelease();
    d->DocRelease();
    benchmark::DoNotOptimize(sum);
  }
}

// A repeatable sawtooth of 0 to 96, raised by 20 for each series: series 1 at point 30 gives 120 %
// 97 + 20 = 43.
double BenchValue(int Series, int I) { return (I * (Series + 3)) % 97 + Series * 20; }

void SaveToGifOurs(benchmark::State& State) {
  TQnGraph g(qnNoOwner);
  g.SetWidth(400);
  g.SetHeight(300);
  for (int s = 0; s < 3; ++s) {
    const int index = g.AddSerie("s" + std::to_string(s), "fast", clTeeColor);
    // The points are added before the timed loop, so only SaveToGif is measured.
    for (int i = 0; i < kBenchPoints; ++i) g.AddXY(index, i, BenchValue(s, i));
  }
  const std::string path = qnTemporary() + "bench-ours.gif";
  for (auto _ : State) g.SaveToGif(path, 0);
}

void SaveToGifBare(benchmark::State& State) {
  const std::string path = qnTemporary() + "bench-bare.gif";
  const QColor colours[] = {Qt::red, Qt::darkGreen, Qt::yellow};
  for (auto _ : State) {
    QImage image(400, 300, QImage::Format_RGB32);
    image.fill(QColor(0xF3, 0xF2, 0xF1));
    {
      // The inner block ends the painter before the image is encoded.
      QPainter p(&image);
      for (int s = 0; s < 3; ++s) {
        QPolygon line;
        // Integer division spreads the points over x 20 to 379, so five or six neighbours share a
        // pixel column.
        for (int i = 0; i < kBenchPoints; ++i)
          line << QPoint(20 + i * 360 / kBenchPoints, 280 - static_cast<int>(BenchValue(s, i) * 2.5));
        p.setPen(colours[s]);
        p.drawPolyline(line);
      }
    }
    // Creating and writing the file is timed here because SaveToGif also writes to a path.
    TFileStream stream(path, fmCreate);
    qnBitmapToGif(image, &stream, 0xF1F2F3);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  qnInitializeUnits({qnCommonUnit, qnDocumentsUnit, qnImageServersUnit, qnGraphsUnit});
  std::filesystem::create_directories(qnNativePath(qnTemporary()));
  // PrintRatio finds the times by these registered names, so they must match the strings passed to
  // it below.
  benchmark::RegisterBenchmark("LoadFromDocOurs", LoadFromDocOurs)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("LoadFromDocXString", LoadFromDocXString)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("SaveToGifOurs", SaveToGifOurs)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("SaveToGifBare", SaveToGifBare)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nGraphs / their bare work (same run):\n");
  reporter.PrintRatio("LoadFromDoc 10000 rows / XString", "LoadFromDocOurs", "LoadFromDocXString");
  reporter.PrintRatio("SaveToGif 3x2000 points / polylines+GIF", "SaveToGifOurs", "SaveToGifBare");
  benchmark::Shutdown();
  qnFinalizeUnits();
  return 0;
}
