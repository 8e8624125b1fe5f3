// A profiled script run with the debugger window attached and its profile
// on (offscreen), beside the same profiled run whose OnProfile only counts:
// the window sums each statement's time into its line and procedure and
// draws only every 2000 ms, so it should cost little more. Events are
// processed after every run in both, as the program's loop would.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>

#include "bench/BenchRatios.h"
#include "bench/HostBenchProgram.h"
#include "platform/rtl/rtlUnits.h"
#include "qn/common/qnCommon.h"
#include "qn/documents/qnDocuments.h"
#include "qn/documents/qnRegExps.h"
#include "qn/documents/qnXsls.h"
#include "qn/gui/desktop/qnForms.h"
#include "qn/gui/diagnostics/qnDebuggers.h"
#include "qn/host/qnEngineScripts.h"

using namespace qn;

namespace {

void DebuggerBenchProfiled(benchmark::State& State, bool Window) {
  TQnEngineScript script(qnNoOwner);
  script.SetSource(kQnHostBenchProgram);
  long statements = 0;
  if (Window) {
    GetDebuggerForScript(&script)->SetProfiling(true);
  } else {
    script.SetProfiled(true);
    script.OnProfile = [&statements](TQnScript*, int, int, double) { ++statements; };
  }
  for (auto _ : State) {
    script.RunToEnd();
    QCoreApplication::processEvents();
  }
  State.counters["statements"] = static_cast<double>(statements);
}

BENCHMARK_CAPTURE(DebuggerBenchProfiled, Counting, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DebuggerBenchProfiled, Window, true)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  qnInitializeUnits({qnRegExpsUnit, qnCommonUnit, qnDocumentsUnit, qnXslsUnit, qnScriptsUnit, qnEngineScriptsUnit,
                     qnFormsUnit, qnDebuggersUnit});
  benchmark::Initialize(&argc, argv);
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("profiled, window / counting handler", "DebuggerBenchProfiled/Window",
                      "DebuggerBenchProfiled/Counting");
  benchmark::Shutdown();
  qnFinalizeUnits();
  return 0;
}
