// The browser frame's body assignment against loading the same page afresh.
//
// A generated form page of N elements (N = 3 000 and 15 000) is put into a
// frame with SetBodyHtml until the mirror is current; beside it, in the same
// run, the same text is loaded as a fresh page into a bare view (setHtml
// until loaded) and assigned as the bare innerHTML of a loaded page. One
// question of the page (a click whose handler answers at once) is measured
// too. The ratios printed: body assignment over the fresh load, and over
// the bare assignment.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMouseEvent>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <memory>
#include <string>

#include "bench/BenchBrowser.h"
#include "bench/BenchRatios.h"
#include "qn/gui/browser/qnHtmlExFrames.h"
#include "qn/gui/desktop/qnForms.h"

namespace {

// Rows of a label cell and an input cell: five elements a row.
std::string FormBody(int Elements) {
  std::string Body = "<table>";
  for (int r = 0; r < Elements / 5; ++r) {
    const std::string N = std::to_string(r);
    Body += "<tr qnref=\"/r" + N + "\"><td>Row " + N + "</td><td><input qnfield=\"f" + N + "\" value=\"v" + N +
            "\"></td><td><span qnfield=\"s" + N + "\">t</span></td></tr>";
  }
  return Body + "</table>";
}

qn::TQnHtmlExFrame* gFrame = nullptr;
QWebEngineView* gView = nullptr;

void BM_SetBodyHtml(benchmark::State& State) {
  const std::string Body = FormBody(static_cast<int>(State.range(0)));
  for (auto _ : State) {
    gFrame->SetBodyHtml(Body);
    gFrame->WaitForDocument();
    if (gFrame->ElementCount() < State.range(0)) State.SkipWithError("mirror incomplete");
  }
}

void BM_FreshPage(benchmark::State& State) {
  const QString Page = QString::fromStdString("<html><body>" + FormBody(static_cast<int>(State.range(0))) + "</body></html>");
  for (auto _ : State) {
    bool Loaded = false;
    auto C = QObject::connect(gView->page(), &QWebEnginePage::loadFinished, [&](bool) { Loaded = true; });
    gView->page()->setHtml(Page, QUrl(QString::fromStdString(qn::qnInternalWs() + "/")));
    qn::qnBenchUntil([&] { return Loaded; });
    QObject::disconnect(C);
  }
}

void BM_BareInnerHtml(benchmark::State& State) {
  const std::string Body = FormBody(static_cast<int>(State.range(0)));
  const QString Script = "document.body.innerHTML = " +
                         QString::fromStdString("'" + Body + "'") + "; document.getElementsByTagName('*').length";
  for (auto _ : State) {
    bool Done = false;
    gView->page()->runJavaScript(Script, [&](const QVariant&) { Done = true; });
    qn::qnBenchUntil([&] { return Done; });
  }
}

void BM_OneQuestion(benchmark::State& State) {
  gFrame->SetBodyHtml("<button id=b style='width:200px;height:40px'>B</button>");
  gFrame->WaitForDocument();
  const qn::TQnScreenRect R = gFrame->ElementScreenRect(gFrame->GetElementById("b"));
  const QPoint Local = gFrame->Browser()->mapFromGlobal(QPoint((R.Left + R.Right) / 2, (R.Top + R.Bottom) / 2));
  for (auto _ : State) {
    const int Before = gFrame->AnsweredQuestions("click");
    for (QEvent::Type T : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QMouseEvent E(T, QPointF(Local), QPointF(gFrame->Browser()->mapToGlobal(Local)), Qt::LeftButton,
                    T == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
      QCoreApplication::sendEvent(gFrame->Browser()->focusProxy(), &E);
    }
    qn::qnBenchUntil([&] { return gFrame->AnsweredQuestions("click") > Before; });
  }
}

BENCHMARK(BM_SetBodyHtml)->Arg(3000)->Arg(15000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FreshPage)->Arg(3000)->Arg(15000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BareInnerHtml)->Arg(3000)->Arg(15000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OneQuestion)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  qn::qnBenchBrowserProcess();
  QApplication App(argc, argv);
  qn::qnBenchBrowserUnits([] { qn::qnInitializeUnits({qn::qnFormsUnit}); });
  qn::qnBenchProgramOverride("qn_browser_bench", {"default.css"}, "td { padding: 1px }");
  {
    std::unique_ptr<QWidget> Window(new QWidget);
    Window->resize(800, 600);
    gFrame = new qn::TQnHtmlExFrame(nullptr);
    gFrame->setParent(Window.get());
    gFrame->resize(800, 600);
    gView = new QWebEngineView(Window.get());
    Window->show();
    gFrame->InitDocument();
    gFrame->StyleSheet = "none.css";
    gView->setHtml("<html><body></body></html>", QUrl(QString::fromStdString(qn::qnInternalWs() + "/")));
    qn::qnBenchUntil([] { return !gView->page()->url().isEmpty(); });
    benchmark::Initialize(&argc, argv);
    qn::TRatioReporter Reporter;
    benchmark::RunSpecifiedBenchmarks(&Reporter);
    Reporter.PrintRatio("SetBodyHtml/fresh page 3000", "BM_SetBodyHtml/3000/iterations:5", "BM_FreshPage/3000/iterations:5");
    Reporter.PrintRatio("SetBodyHtml/bare innerHTML 3000", "BM_SetBodyHtml/3000/iterations:5", "BM_BareInnerHtml/3000/iterations:5");
    Reporter.PrintRatio("SetBodyHtml/fresh page 15000", "BM_SetBodyHtml/15000/iterations:5", "BM_FreshPage/15000/iterations:5");
    Reporter.PrintRatio("SetBodyHtml/bare innerHTML 15000", "BM_SetBodyHtml/15000/iterations:5", "BM_BareInnerHtml/15000/iterations:5");
    delete gFrame;
  }
  qn::qnFinalizeUnits();
  return 0;
}
