// What a form opened and closed a hundred times leaves behind, beside the
// browser frame alone doing the same, on the real web engine.
//
// BM_FormCycle: a form frame made as qnViewForm makes it (data document,
// definition, open, first page, first field selected), then closed as its
// view's close command closes it: qnCloseFrame puts it on the deferred-free
// list and idle passes free it.
// BM_FrameCycle: a browser frame alone with its start page and a body,
// freed: what the engine's page costs a cycle without a form.
//
// Each runs ten cycles first (what is filled once: the engine's shared
// parts, caches), then a hundred, and reports per cycle of those hundred
// the growth of the heap in use (glibc's count, bytes), of the live Qt
// objects and of the script handles. A growth of less than one object a
// cycle is no leak; the heap's figure also holds the engine's own.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QApplication>
#include <QPointer>
#include <QWidget>
#include <cstdio>
#include <memory>
#include <string>

#include "bench/BenchBrowser.h"
#include "bench/BenchForms.h"
#include "bench/BenchRatios.h"
#include "platform/rtl/rtlHandles.h"
#include "qn/common/qnWaits.h"
#include "tests/support/qnLiveQObjects.h"

namespace {

const char* const kCyclesDefinition =
    "<form><caption>Orders</caption><form-options><template>/forms/orders.xsl</template><shadow>0</shadow>"
    "</form-options></form>";

QWidget* gCyclesWindow = nullptr;
qn::test::TQnLiveQObjects* gCyclesLive = nullptr;
std::unique_ptr<qn::TQnDocument> gCyclesData;

size_t HeapInUse() {
  const struct mallinfo2 M = mallinfo2();
  return M.uordblks + M.hblkhd;
}

// Lets what the closed page had on its way end.
void Settle() {
  qn::qnBenchUntil([] { return false; }, 200);
}

void FormCycle() {
  qn::TQnDocument Definition(qn::qnNoOwner);
  Definition.SetXmlString(kCyclesDefinition);
  Definition.DocAccessRoot();
  auto* Frame = new qn::TQnHtmlFormFrame(nullptr);
  Frame->setParent(gCyclesWindow);
  Frame->setGeometry(0, 0, 800, 600);
  Frame->show();
  Frame->BeginUpdate();
  qn::SetDefaultCloseAction(Frame, qn::caFree);
  Frame->SetDataDocument(gCyclesData.get());
  Frame->SetFormParams(&Definition);
  if (!Frame->OpenForm()) std::abort();
  Frame->EndUpdate();
  Frame->HtmlFrame->RequestRefocus();
  qn::TQnHtmlExFrame* Html = Frame->HtmlFrame;
  qn::qnBenchUntil([&] {
    return !Html->SelectionPending() && !Html->RefocusPending() && !Html->GetActiveFieldName().empty() &&
           Html->PageCallsWaiting() == 0;
  });
  const QPointer<QWidget> Gone(Frame);
  qn::qnCloseFrame(Frame);
  qn::qnBenchUntil([&] {
    if (qn::qnReleaseCount() > 0) qn::qnReleaseOne();
    return Gone.isNull();
  });
  Settle();
}

void FrameCycle() {
  auto* Frame = new qn::TQnHtmlExFrame(nullptr);
  Frame->setParent(gCyclesWindow);
  Frame->setGeometry(0, 0, 800, 600);
  Frame->show();
  Frame->InitDocument();
  Frame->SetBodyHtml("<table><tr><td><input value=\"a\"></td><td>b</td></tr></table>");
  qn::qnBenchUntil([&] { return Frame->PageCallsWaiting() == 0; });
  delete Frame;
  Settle();
}

void RunCycles(benchmark::State& State, void (*Cycle)()) {
  for (int i = 0; i < 10; ++i) Cycle();
  const size_t Heap = HeapInUse();
  const size_t Objects = gCyclesLive->Count();
  const size_t Handles = qn::qnLiveHandleCount();
  int64_t Cycles = 0;
  for (auto _ : State) {
    Cycle();
    ++Cycles;
  }
  const double N = static_cast<double>(Cycles);
  State.counters["heap_B_per_cycle"] =
      (static_cast<double>(HeapInUse()) - static_cast<double>(Heap)) / N;
  State.counters["qobjects_per_cycle"] =
      (static_cast<double>(gCyclesLive->Count()) - static_cast<double>(Objects)) / N;
  State.counters["handles_per_cycle"] =
      (static_cast<double>(qn::qnLiveHandleCount()) - static_cast<double>(Handles)) / N;
}

void BM_FormCycle(benchmark::State& State) { RunCycles(State, &FormCycle); }
void BM_FrameCycle(benchmark::State& State) { RunCycles(State, &FrameCycle); }

BENCHMARK(BM_FormCycle)->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(BM_FrameCycle)->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace

int main(int argc, char** argv) {
  qn::test::TQnLiveQObjects Live;
  gCyclesLive = &Live;
  qn::qnBenchBrowserProcess();
  QApplication App(argc, argv);
  qn::qnBenchFormUnits();
  qn::qnBenchProgramOverride("qn_formcycles_bench", {"default.css", "xsls/default.css"}, "td { padding: 1px }");
  gCyclesData = std::make_unique<qn::TQnDocument>(qn::qnNoOwner);
  gCyclesData->SetXmlString(
      "<orders title=\"Cycles\"><order><a>a0</a><b>b0</b></order><order><a>a1</a><b>b1</b></order></orders>");
  {
    std::unique_ptr<QWidget> Window(new QWidget);
    Window->resize(800, 600);
    gCyclesWindow = Window.get();
    Window->show();
    benchmark::Initialize(&argc, argv);
    qn::TRatioReporter Reporter;
    benchmark::RunSpecifiedBenchmarks(&Reporter);
    Reporter.PrintRatio("a form's cycle / the frame's cycle", "BM_FormCycle/iterations:100",
                        "BM_FrameCycle/iterations:100");
    gCyclesData.reset();
  }
  qn::qnFinalizeUnits();
  gCyclesLive = nullptr;
  return 0;
}
