// The browser frame's commands beside outside tools doing the same work.
//
// The XML of a page: DocumentToXml of a loaded page of 3 000 elements, and
// HtmlToXml of 200 KB of HTML, each beside `xmllint --html --xmlout` reading
// the same text from a file (a process started per run, as a user would).
// Printing: 20 pages through the frame's print pipeline (the engine's PDF
// rendered page by page onto a PDF printer, header and footer written) beside
// the engine's bare printToPdf of the same page. The ratios printed: ours over
// the peer's.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <QProcess>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <memory>
#include <string>

#include "bench/BenchBrowser.h"
#include "bench/BenchRatios.h"
#include "platform/rtl/rtlLists.h"
#include "qn/gui/browser/qnHtmlExFrames.h"
#include "qn/gui/browser/qnWebEngines.h"
#include "qn/gui/desktop/qnForms.h"

namespace {

qn::TQnHtmlExFrame* gCommandsFrame = nullptr;
std::string gCommandsDir;

// Rows of five elements: a row, three cells, a span.
std::string CommandsRows(int Elements) {
  std::string Body = "<table>";
  for (int r = 0; r < Elements / 5; ++r) {
    const std::string N = std::to_string(r);
    Body += "<tr id=\"r" + N + "\"><td>Row " + N + " &amp; more</td><td title=\"a &quot;" + N +
            "&quot;\">x</td><td><span>t" + N + "</span></td></tr>";
  }
  return Body + "</table>";
}

// HTML of at least Bytes bytes.
std::string CommandsHtmlOf(size_t Bytes) {
  std::string Body;
  for (int r = 0; Body.size() < Bytes; ++r) {
    const std::string N = std::to_string(r);
    Body += "<p class=\"c" + N + "\">Paragraph " + N + " with <b>bold</b> &amp; <i>italic</i> text<br></p>\n";
  }
  return Body;
}

// Twenty pages, each a block that ends its page.
std::string CommandsPages() {
  std::string Body;
  for (int p = 1; p <= 20; ++p)
    Body += "<div style=\"page-break-after: always\"><h1>Page " + std::to_string(p) + "</h1>" + CommandsHtmlOf(600) +
            "</div>";
  return Body;
}

std::string CommandsWrite(const std::string& Name, const std::string& Text) {
  const std::string Path = gCommandsDir + "/" + Name;
  QFile F(QString::fromStdString(Path));
  if (F.open(QIODevice::WriteOnly)) F.write(Text.data(), static_cast<qint64>(Text.size()));
  return Path;
}

// xmllint's XML of an HTML file; empty when it failed.
QByteArray CommandsXmllint(const std::string& Path) {
  QProcess P;
  P.start("xmllint", {"--html", "--xmlout", QString::fromStdString(Path)});
  if (!P.waitForFinished(60000) || P.exitCode() != 0) return {};
  return P.readAllStandardOutput();
}

void CommandsLoad(const std::string& Body) {
  gCommandsFrame->SetBodyHtml(Body);
  gCommandsFrame->WaitForDocument();
}

void BM_DocumentToXml(benchmark::State& State) {
  CommandsLoad(CommandsRows(static_cast<int>(State.range(0))));
  for (auto _ : State)
    if (gCommandsFrame->DocumentToXml().empty()) State.SkipWithError("no XML");
}

void BM_XmllintPage(benchmark::State& State) {
  const std::string Path =
      CommandsWrite("page.html", "<html><body>" + CommandsRows(static_cast<int>(State.range(0))) + "</body></html>");
  for (auto _ : State)
    if (CommandsXmllint(Path).isEmpty()) State.SkipWithError("xmllint failed");
}

void BM_HtmlToXml(benchmark::State& State) {
  const std::string Html = CommandsHtmlOf(static_cast<size_t>(State.range(0)) * 1024);
  for (auto _ : State)
    if (qn::HtmlToXml(Html).empty()) State.SkipWithError("no XML");
}

void BM_XmllintHtml(benchmark::State& State) {
  const std::string Path = CommandsWrite("clip.html", CommandsHtmlOf(static_cast<size_t>(State.range(0)) * 1024));
  for (auto _ : State)
    if (CommandsXmllint(Path).isEmpty()) State.SkipWithError("xmllint failed");
}

void BM_PrintPipeline(benchmark::State& State) {
  CommandsLoad(CommandsPages());
  const std::string Path = gCommandsDir + "/printed.pdf";
  qn::PrinterHook = [Path](QPrinter& P) {
    P.setOutputFormat(QPrinter::PdfFormat);
    P.setOutputFileName(QString::fromStdString(Path));
    P.setPageSize(QPageSize(QPageSize::A4));
  };
  for (auto _ : State) gCommandsFrame->PrintPage(false);
  qn::PrinterHook = nullptr;
}

void BM_BarePrintToPdf(benchmark::State& State) {
  CommandsLoad(CommandsPages());
  const QPageLayout Layout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0.75, 0.75, 0.75, 0.75),
                           QPageLayout::Inch);
  for (auto _ : State) {
    auto Done = std::make_shared<bool>(false);
    gCommandsFrame->WebView().EngineView()->page()->printToPdf([Done](const QByteArray&) { *Done = true; }, Layout);
    if (!qn::qnBenchUntil([&] { return *Done; })) State.SkipWithError("no PDF");
  }
}

BENCHMARK(BM_DocumentToXml)->Arg(3000)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_XmllintPage)->Arg(3000)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_HtmlToXml)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_XmllintHtml)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_PrintPipeline)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BarePrintToPdf)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  qn::qnBenchBrowserProcess();
  QApplication App(argc, argv);
  qn::qnBenchBrowserUnits([] { qn::qnInitializeUnits({qn::qnFormsUnit, qn::qnHtmlExFramesUnit}); });
  qn::qnBenchProgramOverride("qn_commands_bench", {"default.css", "xsls/default.css"}, "td { padding: 1px }");
  gCommandsDir = QDir::tempPath().toStdString() + "/qn_commands_bench";
  {
    std::unique_ptr<QWidget> Window(new QWidget);
    Window->resize(800, 600);
    gCommandsFrame = new qn::TQnHtmlExFrame(nullptr);
    gCommandsFrame->setParent(Window.get());
    gCommandsFrame->resize(800, 600);
    Window->show();
    gCommandsFrame->InitDocument();
    // The page setup is the frame's own, whatever the registry holds.
    gCommandsFrame->PageSetup->SetText(
        "margin_left=0.75\r\nmargin_top=0.75\r\nmargin_right=0.75\r\nmargin_bottom=0.75\r\n"
        "header=&w&bPage &p of &P\r\nfooter=&u&b&d");
    benchmark::Initialize(&argc, argv);
    qn::TRatioReporter Reporter;
    benchmark::RunSpecifiedBenchmarks(&Reporter);
    Reporter.PrintRatio("DocumentToXml/xmllint 3000 elements", "BM_DocumentToXml/3000/iterations:10",
                        "BM_XmllintPage/3000/iterations:10");
    Reporter.PrintRatio("HtmlToXml/xmllint 200 KB", "BM_HtmlToXml/200/iterations:10",
                        "BM_XmllintHtml/200/iterations:10");
    Reporter.PrintRatio("print pipeline/printToPdf 20 pages", "BM_PrintPipeline/iterations:3",
                        "BM_BarePrintToPdf/iterations:3");
    delete gCommandsFrame;
  }
  qn::qnFinalizeUnits();
  return 0;
}
