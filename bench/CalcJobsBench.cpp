// The standard library and calculation jobs, each beside a peer of the same
// run: binding "uses QnStd" against "uses QnDocument" per registered
// member; a loop of ten million steps run as a job in 50 ms slices against
// the same script run to its end at once; cached against uncached value
// look-ups of a job. Prints the ratios.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <cstdio>
#include <map>
#include <string>

#include "bench/BenchRatios.h"
#include "platform/rtl/rtlUnits.h"
#include "qn/calc/qnCalcs.h"
#include "qn/calc/qnCalendars.h"
#include "qn/calc/qnMultiEqus.h"
#include "qn/common/qnCommon.h"
#include "qn/common/qnObjects_Binding.h"
#include "qn/documents/qnDocuments.h"
#include "qn/documents/qnRegExps.h"
#include "qn/documents/qnXsls.h"
#include "qn/engine/scExec.h"
#include "qn/engine/scPascalCompiler.h"
#include "qn/engine/scStdImports.h"
#include "qn/host/qnEngineScripts.h"
#include "qn/host/qnModules.h"
#include "qn/host/qnStds.h"

using namespace qn;

namespace {

// Members each unit registers, counted once by the benchmark that binds it.
std::map<std::string, int> gMembers;

// Compiles "uses Unit" as the host does; false when it does not compile.
bool CompileUses(const std::string& Unit) {
  TScPascalCompiler c;
  TScExec exec;
  c.OnUses = [&exec](TScPascalCompiler* Sender, const std::string& U) {
    if (U == "SYSTEM") {
      ScCompileImportStd(Sender);
      return true;
    }
    return ImportScriptUnit(U, Sender, &exec);
  };
  return c.CompileSource("uses " + Unit + ";\nbegin\nend.");
}

void Binding(benchmark::State& State, const char* Unit) {
  int members = 0;
  DumpHook = [&members](const std::string&, const std::string&, const std::string&, const std::string&,
                        const std::string&, const std::string&) { ++members; };
  CompileUses(Unit);
  DumpHook = nullptr;
  for (auto _ : State)
    if (!CompileUses(Unit)) State.SkipWithError("compile");
  gMembers[Unit] = members;
  State.counters["members"] = members;
}

const char kLoop[] =
    "uses QnScript, QnDocument, QnCalc;\nvar Self: TQnCalc; i, n: Integer;\n"
    "begin\n  n := 0;\n  for i := 1 to 10000000 do n := n + (i and 7);\nend.";

void LoopAtOnce(benchmark::State& State) {
  TQnCalc job(qnNoOwner);
  job.SetSource(kLoop);
  // Loaded afresh each time, as a job's run is.
  for (auto _ : State) {
    job.Script()->Unload();
    job.Script()->RunToEnd();
  }
}

void LoopInSlices(benchmark::State& State) {
  TQnCalc job(qnNoOwner);
  job.SetSource(kLoop);
  for (auto _ : State) {
    job.Process();
    while (!job.Done()) job.Idle();
  }
  State.counters["slices"] = job.Steps();
}

// 100,000 look-ups of one value of a bank.
void Lookups(benchmark::State& State, bool Cached) {
  TQnCalc job(qnNoOwner);
  std::string text = "<prices>";
  for (int i = 0; i < 200; ++i) text += "<price kind=\"k" + std::to_string(i) + "\">" + std::to_string(i) + "</price>";
  job.SetBanks("prices", text + "</prices>");
  for (auto _ : State) {
    for (int i = 0; i < 100000; ++i) {
      if (!Cached) job.CacheReset();
      benchmark::DoNotOptimize(job.ValueS("prices", "price[@kind='k150']", ""));
    }
  }
}

BENCHMARK_CAPTURE(Binding, QnStd, "QnStd")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Binding, QnDocument, "QnDocument")->Unit(benchmark::kMicrosecond);
BENCHMARK(LoopAtOnce)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(LoopInSlices)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(Lookups, Cached, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Lookups, Uncached, false)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  qnInitializeUnits({qnRegExpsUnit, qnCommonUnit, qnDocumentsUnit, qnXslsUnit, qnScriptsUnit, qnEngineScriptsUnit,
                     qnModulesUnit, qnStdsUnit, qnMultiEqusUnit, qnCalendarsUnit, qnCalcsUnit});
  benchmark::Initialize(&argc, argv);
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (reporter.Times.count("Binding/QnStd") && reporter.Times.count("Binding/QnDocument") &&
      gMembers["QnStd"] > 0 && gMembers["QnDocument"] > 0)
    std::printf("ratio %-38s %.2f\n", "binding per member, QnStd/QnDocument",
                (reporter.Times["Binding/QnStd"] / gMembers["QnStd"]) /
                    (reporter.Times["Binding/QnDocument"] / gMembers["QnDocument"]));
  reporter.PrintRatio("ten million steps, slices/at once", "LoopInSlices/iterations:3", "LoopAtOnce/iterations:3");
  reporter.PrintRatio("100000 ValueS, uncached/cached", "Lookups/Uncached", "Lookups/Cached");
  benchmark::Shutdown();
  qnFinalizeUnits();
  return 0;
}
