// Opening an HTML form against a bare web view showing the same finished
// page in the same process, and a process's first form against a later one.
//
// BM_OpenForm: what qnViewForm does, without the dock site (the frame goes
// into a window of the bench): frame, data document, definition, open, the
// first page; until the page's mirror is current and the first field is
// selected in the page. The frame is freed in each iteration.
// BM_BareView: a QWebEngineView in the same window shows the finished page
// of that form (the transformed body with its style sheet, on the content
// server's base) until it has loaded; the view is freed in each iteration.
//
// BM_FirstForm/mode: child processes of this bench each show a window, let
// the event loop run idle as a desktop does after its window showed, then
// open one form and another (timed apart): mode 0 opens at once, mode 1
// after 2 s idle, mode 2 after 2 s idle with the engine's warm-up asked for
// at the start (as the desktop of an application that uses forms asked at
// its second idle pass, on its own), modes 3 and 4 after 2 s idle, then the
// warm-up asked for as a user's first click asks it, and the form opened as
// soon as the warm-up's page was made (3: the click that opens the form) or
// a second after the click (4: a click elsewhere, then the form). The ratios
// printed: the first form over the later one, per mode.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QWebEngineView>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchBrowser.h"
#include "bench/BenchForms.h"
#include "bench/BenchRatios.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/common/qnCommon_Switches.h"
#include "qn/gui/browser/qnHtmlExFrames.h"
#include "qn/gui/desktop/qnForms.h"
#include "qn/gui/desktop/qnViewFrames.h"
#include "qn/gui/forms/qnHtmlFormFrames.h"
#include "qn/host/qnContexts.h"
#include "qn/host/qnEngineScripts.h"
#include "qn/host/qnInterfaces.h"
#include "qn/host/qnModules.h"
#include "qn/host/qnScripts.h"

namespace {

std::string OpenBenchData(int Orders) {
  std::string Xml = "<orders title=\"Bench\">";
  for (int i = 0; i < Orders; ++i) {
    const std::string N = std::to_string(i);
    Xml += "<order><a>a" + N + "</a><b>b" + N + "</b><c>c" + N + "</c><d>d" + N + "</d><e>e" + N + "</e></order>";
  }
  return Xml + "</orders>";
}

const char* const kDefinition =
    "<form><caption>Orders</caption><form-options><template>/forms/orders.xsl</template><shadow>0</shadow>"
    "</form-options></form>";
const char* const kStyle = "td { padding: 1px }";

QWidget* gWindow = nullptr;
// The start of the opening being traced: the refresh's trace lines (switch
// "X") are timed from it too.
QElapsedTimer gStepClock;

void StepTrace(const std::string& Msg, int) {
  if (gStepClock.isValid())
    std::fprintf(stderr, "  %-40s %8.1f ms\n", Msg.c_str(), static_cast<double>(gStepClock.nsecsElapsed()) / 1e6);
}

// One form opened as qnViewForm opens it, until its first field is selected
// in a current page; answers the frame.
qn::TQnHtmlFormFrame* OpenForm(qn::TQnDocument* Data) {
  // With QN_BENCH_STEPS set, the milliseconds of each step go to the
  // standard error: where an opening spends its time.
  static const bool Steps = qEnvironmentVariableIsSet("QN_BENCH_STEPS");
  QElapsedTimer& Clock = gStepClock;
  Clock.start();
  auto Step = [&](const char* Name) {
    if (Steps) std::fprintf(stderr, "%-14s %8.1f ms\n", Name, static_cast<double>(Clock.nsecsElapsed()) / 1e6);
  };
  qn::TQnDocument Definition(qn::qnNoOwner);
  Definition.SetXmlString(kDefinition);
  Definition.DocAccessRoot();
  auto* Frame = new qn::TQnHtmlFormFrame(nullptr);
  Step("frame");
  Frame->setParent(gWindow);
  Frame->setGeometry(0, 0, 800, 600);
  Frame->show();
  Frame->BeginUpdate();
  Frame->SetDataDocument(Data);
  Step("data");
  Frame->SetFormParams(&Definition);
  Step("definition");
  if (!Frame->OpenForm()) std::abort();
  Step("open");
  Frame->EndUpdate();
  Step("first page");
  Frame->HtmlFrame->RequestRefocus();
  qn::TQnHtmlExFrame* Html = Frame->HtmlFrame;
  bool Marked[4] = {false, false, false, false};
  qn::qnBenchUntil([&] {
    const bool Done[4] = {!Html->SelectionPending(), !Html->RefocusPending(),
                          !Html->GetActiveFieldName().empty(), Html->Mirror().ReadyState() == "complete"};
    const char* Names[4] = {"selection run", "refocused", "field active", "page complete"};
    for (int i = 0; i < 4; ++i)
      if (Done[i] && !Marked[i]) {
        Marked[i] = true;
        Step(Names[i]);
      }
    return Done[0] && Done[1] && Done[2] && Html->PageCallsWaiting() == 0;
  });
  Step("selected");
  if (Html->GetActiveFieldName().empty()) std::fprintf(stderr, "no field selected\n");
  return Frame;
}

std::unique_ptr<qn::TQnDocument> gData;

void BM_OpenForm(benchmark::State& State) {
  for (auto _ : State) delete OpenForm(gData.get());
}

void BM_BareView(benchmark::State& State) {
  // The finished page: what the form shows, in one piece.
  const std::string Body = gData->TransformByFile(qn::qnInternalWs() + "/forms/orders.xsl", "");
  const QString Page = QString::fromStdString("<html><head><base href=\"" + qn::qnInternalWs() +
                                              "\"/></head><body>&nbsp;<STYLE TYPE=\"text/css\">" + kStyle +
                                              "</STYLE>" + Body + "</body></html>");
  const QUrl Base(QString::fromStdString(qn::qnInternalWs() + "/"));
  for (auto _ : State) {
    auto* View = new QWebEngineView(gWindow);
    View->setGeometry(800, 0, 800, 600);
    View->show();
    bool Loaded = false;
    QObject::connect(View, &QWebEngineView::loadFinished, [&](bool) { Loaded = true; });
    View->setHtml(Page, Base);
    qn::qnBenchUntil([&] { return Loaded; });
    delete View;
  }
}

// ---- the first form of a process ------------------------------------------------

constexpr int kFirstFormModes = 5;
double gFirstMs[kFirstFormModes] = {}, gLaterMs[kFirstFormModes] = {};
int gChildRuns[kFirstFormModes] = {};
std::string gSelf;

// One child: "first later" in milliseconds on its standard output.
void BM_FirstForm(benchmark::State& State) {
  const int Mode = static_cast<int>(State.range(0));
  for (auto _ : State) {
    QProcess Child;
    Child.start(QString::fromStdString(gSelf), {"--child-forms", QString::number(Mode)});
    Child.waitForFinished(120000);
    double First = 0, Later = 0;
    if (std::sscanf(Child.readAllStandardOutput().constData(), "%lf %lf", &First, &Later) != 2) {
      State.SkipWithError("child failed");
      break;
    }
    State.SetIterationTime(First / 1000);
    gFirstMs[Mode] += First;
    gLaterMs[Mode] += Later;
    ++gChildRuns[Mode];
  }
}

BENCHMARK(BM_OpenForm)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_BareView)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_FirstForm)->ArgName("mode")->DenseRange(0, kFirstFormModes - 1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void SetUpProcess() {
  qn::qnBenchFormUnits();
  qn::qnBenchProgramOverride("qn_formopen_bench", {"default.css", "xsls/default.css"}, kStyle);
  if (qEnvironmentVariableIsSet("QN_BENCH_STEPS")) {
    // The program path of the override above stays; "X" switches the trace on.
    qn::qnParseCommandLine(std::vector<std::string>{
        "qn_formopen_bench", "-S" + QDir::tempPath().toStdString() + "/qn_formopen_bench/prog", "-X"});
    qn::TraceHook = &StepTrace;
  }
  gData = std::make_unique<qn::TQnDocument>(qn::qnNoOwner);
  gData->SetXmlString(OpenBenchData(100));
}

// The child: the window, the idle time, two forms.
int ChildForms(int Mode) {
  gWindow->show();
  const int IdleMs = Mode == 0 ? 0 : 2000;
  if (Mode == 2) qn::qnWarmUpWhenIdle(gWindow);
  QElapsedTimer Idle;
  Idle.start();
  qn::qnBenchUntil([&] { return Idle.elapsed() >= IdleMs; }, IdleMs + 1000);
  if (Mode >= 3) {
    // The click: the warm-up is asked for, its page is made at the loop's
    // next pass; the form follows at once or a second later.
    qn::qnWarmUpWhenIdle(gWindow);
    qn::qnBenchUntil([] { return qn::qnWarmUpPages() > 0; }, 5000);
    if (Mode == 4) {
      Idle.restart();
      qn::qnBenchUntil([&] { return Idle.elapsed() >= 1000; }, 2000);
    }
  }
  QElapsedTimer Clock;
  Clock.start();
  delete OpenForm(gData.get());
  const double First = static_cast<double>(Clock.nsecsElapsed()) / 1e6;
  Clock.restart();
  delete OpenForm(gData.get());
  const double Later = static_cast<double>(Clock.nsecsElapsed()) / 1e6;
  std::printf("%.3f %.3f\n", First, Later);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  qn::qnBenchBrowserProcess();
  QApplication App(argc, argv);
  SetUpProcess();
  int Result = 0;
  {
    std::unique_ptr<QWidget> Window(new QWidget);
    Window->resize(1600, 600);
    gWindow = Window.get();
    if (argc == 3 && std::strcmp(argv[1], "--child-forms") == 0) {
      Result = ChildForms(std::atoi(argv[2]));
    } else {
      gSelf = QCoreApplication::applicationFilePath().toStdString();
      Window->show();
      benchmark::Initialize(&argc, argv);
      qn::TRatioReporter Reporter;
      benchmark::RunSpecifiedBenchmarks(&Reporter);
      Reporter.PrintRatio("opening a form / bare view of its page", "BM_OpenForm/iterations:10",
                          "BM_BareView/iterations:10");
      const char* Labels[kFirstFormModes] = {"at once", "after 2 s idle", "2 s idle, warmed up",
                                             "warm-up at the click", "click, form 1 s later"};
      for (int i = 0; i < kFirstFormModes; ++i)
        if (gChildRuns[i] > 0 && gLaterMs[i] > 0)
          std::printf("ratio first form / later form, %-21s %.2f  (first %.0f ms, later %.0f ms)\n", Labels[i],
                      gFirstMs[i] / gLaterMs[i], gFirstMs[i] / gChildRuns[i], gLaterMs[i] / gChildRuns[i]);
    }
    gData.reset();
  }
  qn::qnFinalizeUnits();
  return Result;
}
