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
#include <vector>

#include "bench/BenchBrowser.h"
#include "bench/BenchForms.h"
#include "bench/BenchRatios.h"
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

// The definitions of the field benchmarks: fifteen items that match no
// node before the five that do, so that every lookup tries most of them.
std::string FormsBenchDefinitions() {
  std::string Items;
  for (int i = 0; i < 15; ++i) Items += "<item match=\"order/x" + std::to_string(i) + "\"><caption>x</caption></item>";
  for (const char* Name : {"a", "b", "c", "d", "e"})
    Items += std::string("<item match=\"order/") + Name + "\"><caption>" + Name + "</caption></item>";
  return "<definitions>" + Items + "</definitions>";
}

// UpdateFields: every bound value of the page rewritten, each with its
// definition looked up and its conversion asked.
void BM_UpdateFields(benchmark::State& State) {
  SetFormsData(static_cast<int>(State.range(0)));
  for (auto _ : State) gFormsFrame->UpdateFields();
  State.counters["fields"] = static_cast<double>(State.range(0)) * 5;
}

// The same work on the bare document: each bound node found by its
// reference, the definition items tried with XIs until one matches, the
// node's text read.
void BM_BareMatches(benchmark::State& State) {
  SetFormsData(static_cast<int>(State.range(0)));
  qn::TQnDocument* Params = gFormsFrame->Form->Params();
  std::vector<std::string> Refs;
  const qn::TQnPageMirror& Mirror = gFormsFrame->HtmlFrame->Mirror();
  for (int i = 0; i < Mirror.Count(); ++i)
    if (!Mirror.Attr(i, "qnfield").empty()) Refs.push_back(Mirror.Attr(i, "qnref"));
  Params->DocReleaseAll();
  Params->DocAccessPath("/*/definitions/item");
  std::vector<std::string> Matches;
  for (bool More = !Params->EoF(); More; More = Params->Next()) Matches.push_back(Params->Attrs("", "match"));
  Params->DocReleaseAll();
  for (auto _ : State) {
    for (const std::string& Ref : Refs) {
      gFormsData->DocAccessPath(Ref);
      for (const std::string& Match : Matches)
        if (gFormsData->XIs(Match)) break;
      benchmark::DoNotOptimize(gFormsData->XText());
      gFormsData->DocRelease();
    }
  }
}

// One field left with a changed value: checks, conversion, the node
// written (its fields rewritten through the notification), the display
// form, the script events.
void BM_FieldChange(benchmark::State& State) {
  SetFormsData(static_cast<int>(State.range(0)));
  qn::TQnHtmlExFrame* Html = gFormsFrame->HtmlFrame;
  const int Index = Html->IndexOfRef("_1_500_3");
  const std::string Name = Html->FieldNameAt(Index);
  int Round = 0;
  for (auto _ : State) {
    gFormsFrame->SelectedId = Name;
    gFormsFrame->ActivatedValue = Html->GetFieldValue(Name);
    Html->SetFieldValue(Name, "v" + std::to_string(++Round));
    bool Result = true;
    gFormsFrame->FormFieldChange(nullptr, Result);
  }
}

BENCHMARK(BM_RefreshHtml)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_UpdateFields)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BareMatches)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FieldChange)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_TransformOnly)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BodyOnly)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  qn::qnBenchBrowserProcess();
  QApplication App(argc, argv);
  qn::qnBenchFormUnits();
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
    Definition.SetXmlString("<form><form-options><template>/forms/orders.xsl</template><shadow>0</shadow></form-options>" +
                            FormsBenchDefinitions() + "</form>");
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
    const double Update = Reporter.Times["BM_UpdateFields/1000/iterations:5"];
    const double Bare = Reporter.Times["BM_BareMatches/1000/iterations:5"];
    if (Bare > 0) std::printf("ratio UpdateFields/(bare matches and reads)    1000  %.2f\n", Update / Bare);
    const double Change = Reporter.Times["BM_FieldChange/1000/iterations:20"];
    const double Full = Reporter.Times["BM_RefreshHtml/1000/iterations:5"];
    if (Full > 0) std::printf("ratio field change/RefreshHtml                 1000  %.4f\n", Change / Full);
    delete gFormsFrame;
    delete gBareFrame;
    gFormsData.reset();
  }
  qn::qnFinalizeUnits();
  return 0;
}
