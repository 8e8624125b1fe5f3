// Scripts through the script host: a loop program run plain, with the
// profile on (an OnProfile that only counts) and with an attached
// debugger's breakpoint on a line that never runs, beside the same program
// on a bare interpreter. Prints each time over the bare interpreter's.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "platform/rtl/rtlStreams.h"
#include "platform/rtl/rtlUnits.h"
#include "qn/common/qnCommon.h"
#include "qn/documents/qnDocuments.h"
#include "qn/documents/qnRegExps.h"
#include "qn/documents/qnXsls.h"
#include "qn/engine/scExec.h"
#include "qn/engine/scPascalCompiler.h"
#include "qn/host/qnEngineScripts.h"

using namespace qn;

namespace {

const char* const Program =
    "var i, j, n: Integer;\n"
    "begin\n"
    "  n := 0;\n"
    "  for i := 1 to 300 do\n"
    "    for j := 1 to 300 do\n"
    "      n := n + (i xor j) mod 7;\n"
    "  if n < 0 then\n"
    "    n := 0;\n"
    "end.\n";

void BareInterpreter(benchmark::State& State) {
  TScPascalCompiler c;
  c.AcceptMissingMainBlock = true;
  c.OnUses = [](TScPascalCompiler*, const std::string&) { return true; };
  if (!c.CompileSource(Program)) State.SkipWithError("compile");
  std::string bytecode;
  c.GetBytecode(bytecode);
  for (auto _ : State) {
    TScExec exec;
    exec.LoadBytecode(bytecode);
    exec.RunLoop();
  }
}

void HostScript(benchmark::State& State, int Mode) {
  TQnEngineScript script(qnNoOwner);
  script.SetSource(Program);
  long statements = 0;
  if (Mode == 1) {
    script.SetProfiled(true);
    script.OnProfile = [&statements](TQnScript*, int, int, double) { ++statements; };
  }
  if (Mode == 2) {
    script.AttachDebugger(new TComponent(nullptr));
    script.ToggleBreakpoint(8, true);
  }
  for (auto _ : State) {
    script.RunToEnd();
  }
  State.counters["statements"] = static_cast<double>(statements);
}

BENCHMARK(BareInterpreter)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HostScript, Plain, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HostScript, Profiled, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HostScript, Breakpoint, 2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  qnInitializeUnits({qnRegExpsUnit, qnCommonUnit, qnDocumentsUnit, qnXslsUnit, qnScriptsUnit, qnEngineScriptsUnit});
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  qnFinalizeUnits();
  return 0;
}
