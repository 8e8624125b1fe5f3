// The HTML form's refresh against its two parts measured alone.
//
// A form on a data document of N orders (100 and 1000; five fields an order,
// about 13 elements a row) is refreshed (RefreshHtml: transformation,
// preprocessing, body assignment, waiting for the mirror, selection). In the
// same run the same transformation runs alone, and a bare browser frame is
// given the same body and awaited. The ratio printed is the refresh's time
// over the sum of the two.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdio>
#include <memory>
#include <string>

#include "bench/BenchBrowser.h"
#include "bench/BenchRatios.h"
#include "qn/gui/qnForms.h"
#include "qn/gui/qnHtmlExFrames.h"
#include "qn/gui/qnHtmlFormFrames.h"
#include "qn/gui/qnViewFrames.h"
#include "qn/host/qnContexts.h"
#include "qn/host/qnEngineScripts.h"
#include "qn/host/qnInterfaces.h"
#include "qn/host/qnModules.h"
#include "qn/host/qnScripts.h"

namespace {

std::string FormsBenchData(int Orders) {
  std::string Xml = "<orders title=\"Bench\">";
  for (int i = 0; i < Orders; ++i) {
    const std::string N = std::to_string(i);
    Xml += "<order><a>a" + N + "</a><b>b" + N + "</b><c>c" + N + "</c><d>d" + N + "</d><e>e" + N + "</e></order>";
  }
  return Xml + "</orders>";
}

qn::TQnHtmlFormFrame* gFormsFrame = nullptr;
qn::TQnHtmlExFrame* gBareFrame = nullptr;
std::unique_ptr<qn::TQnDocument> gFormsData;

void SetFormsData(int Orders) {
  gFormsData->SetXmlString(FormsBenchData(Orders));  // one refresh of its own
}

void BM_RefreshHtml(benchmark::State& State) {
  SetFormsData(static_cast<int>(State.range(0)));
  for (auto _ : State) gFormsFrame->Form->Change();
  State.counters["elements"] = gFormsFrame->HtmlFrame->ElementCount();
}

void BM_TransformOnly(benchmark::State& State) {
  SetFormsData(static_cast<int>(State.range(0)));
  const std::string Sheet = gFormsFrame->Form->ResolvedStyleSheet();
  for (auto _ : State) benchmark::DoNotOptimize(gFormsData->TransformByFile(Sheet, ""));
}

void BM_BodyOnly(benchmark::State& State) {
  SetFormsData(static_cast<int>(State.range(0)));
  const std::string Body = gFormsData->TransformByFile(gFormsFrame->Form->ResolvedStyleSheet(), "");
  for (auto _ : State) {
    gBareFrame->SetBodyHtml(Body);
    gBareFrame->WaitForDocument();
  }
}

BENCHMARK(BM_RefreshHtml)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TransformOnly)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BodyOnly)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  qn::qnBenchBrowserProcess();
  QApplication App(argc, argv);
  qn::qnBenchBrowserUnits([] {
    qn::qnInitializeUnits({qn::qnScriptsUnit, qn::qnEngineScriptsUnit, qn::qnModulesUnit, qn::qnContextsUnit,
                           qn::qnInterfacesUnit, qn::qnFormsUnit, qn::qnViewFramesUnit, qn::qnHtmlFormFramesUnit});
  });
  // The style sheets of the forms tests, served from the sources.
  const std::string App_ = std::string(QN_SOURCE_DIR) + "/tests/fixtures/gui/forms/app";
  for (const char* Alias : {"/forms", "/xsls"}) {
    qn::TQnDocument V(qn::qnNoOwner);
    V.SetXmlString(std::string("<volume><alias>") + Alias + "</alias><path>file:" + App_ + Alias + "</path></volume>");
    V.DocAccessRoot();
    qn::AddVolumeFromXml(&V);
  }
  qn::qnBenchProgramOverride("qn_forms_bench", {"default.css", "xsls/default.css"}, "td { padding: 1px }");
  {
    std::unique_ptr<QWidget> Window(new QWidget);
    Window->resize(1600, 600);
    gFormsFrame = new qn::TQnHtmlFormFrame(nullptr);
    gFormsFrame->setParent(Window.get());
    gFormsFrame->setGeometry(0, 0, 800, 600);
    gBareFrame = new qn::TQnHtmlExFrame(nullptr);
    gBareFrame->setParent(Window.get());
    gBareFrame->setGeometry(800, 0, 800, 600);
    Window->show();
    gBareFrame->InitDocument();
    qn::TQnDocument Definition(qn::qnNoOwner);
    Definition.SetXmlString("<form><form-options><template>/forms/orders.xsl</template><shadow>0</shadow></form-options></form>");
    Definition.DocAccessRoot();
    gFormsData = std::make_unique<qn::TQnDocument>(qn::qnNoOwner);
    gFormsFrame->SetFormParams(&Definition);
    gFormsFrame->SetDataDocument(gFormsData.get());
    benchmark::Initialize(&argc, argv);
    qn::TRatioReporter Reporter;
    benchmark::RunSpecifiedBenchmarks(&Reporter);
    for (const char* N : {"100", "1000"}) {
      const std::string Suffix = std::string("/") + N + "/iterations:5";
      const double Refresh = Reporter.Times["BM_RefreshHtml" + Suffix];
      const double Parts = Reporter.Times["BM_TransformOnly" + Suffix] + Reporter.Times["BM_BodyOnly" + Suffix];
      if (Parts > 0) std::printf("ratio RefreshHtml/(transformation + body) %-5s %.2f\n", N, Refresh / Parts);
    }
    delete gFormsFrame;
    delete gBareFrame;
    gFormsData.reset();
  }
  qn::qnFinalizeUnits();
  return 0;
}
