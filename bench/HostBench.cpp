// Scripts through the script host: a loop program run plain, with the
// profile on (an OnProfile that only counts) and with an attached
// debugger's breakpoint on a line that never runs, beside the same program
// on a bare interpreter. Prints each time over the bare interpreter's.
//
// And the exception watcher's cost: a script calls a native that throws,
// 10,000 times, catching each, with the watcher inactive and active in one
// run; prints the ratio and the time each capture adds. And the same for a
// throw from native code at a stack depth of 30 and of 100 frames (the
// capture's frame limit), caught where it was raised: the processor time
// the capture adds to one throw.
//
// And calls of an exported routine by name through the script host (found
// by name, arguments checked against its declaration and converted, the
// result read back) beside the same routine called by number on the
// interpreter with its arguments made by hand: the ratio is what a call by
// name (an event handler, a timer's tick, Module(..).Execute) adds.
//
// And a failure that travels up N nested calls of ThisScript.Execute (250,
// 500, 990 levels), each level's message holding the text below it, beside
// the same recursion returning: the processor time of one such failure, with
// the trace dropping its lines and with the trace writing to a file.
//
// And qnTrace of a 7.6 MB XML text whose elements are "db:row" (each "db:"
// might begin a URL whose password is masked) beside the same text with
// "dx:row": with the trace off and with the trace writing to a file.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <execinfo.h>

#include <filesystem>
#include <functional>

#include "platform/rtl/rtlStreams.h"
#include "platform/rtl/rtlUnits.h"
#include "qn/common/qnCommon.h"
#include "qn/documents/qnDocuments.h"
#include "qn/documents/qnRegExps.h"
#include "qn/documents/qnXsls.h"
#include "qn/engine/scExec.h"
#include "qn/engine/scPascalCompiler.h"
#include "qn/common/qnObjects_Binding.h"
#include "qn/host/qnDebugExecs.h"
#include "qn/host/qnEngineScripts.h"
#include "qn/host/qnExeMaps.h"
#include "qn/host/qnTraceFrames.h"
#include "bench/BenchRatios.h"
#include "bench/HostBenchProgram.h"

using namespace qn;

namespace qn {

// The native that throws, as a script class's function.
class TQnBenchThrower : public TQnObject {
  QN_CLASS(TQnBenchThrower, TQnObject)

 public:
  explicit TQnBenchThrower(TComponent* AOwner) : TQnObject(AOwner, &QnClassInfo) {}
  static void RegisterScriptMembers(TQnScriptRegistrar& R);
};

QN_DEFINE_CLASS(TQnBenchThrower);

namespace {
void BenchRaise() { throw Exception("bench"); }
}  // namespace

void TQnBenchThrower::RegisterScriptMembers(TQnScriptRegistrar& R) {
  TQnObject::RegisterScriptMembers(R);
  R.RegisterFunction("qnBenchRaise", "procedure qnBenchRaise;", ScNative<&BenchRaise>);
}

}  // namespace qn

namespace {

const char* const Program = kQnHostBenchProgram;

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

constexpr int kThrows = 10000;

const char* const ThrowingProgram =
    "uses QnBenchThrower;\n"
    "var i, n: Integer;\n"
    "procedure Call;\n"
    "begin\n"
    "  qnBenchRaise;\n"
    "end;\n"
    "begin\n"
    "  n := 0;\n"
    "  for i := 1 to 10000 do\n"
    "    try\n"
    "      Call;\n"
    "    except\n"
    "      n := n + 1;\n"
    "    end;\n"
    "end.\n";

void ThrowingNative(benchmark::State& State, bool Watched) {
  InstallExceptionWatcher();
  qnExceptWatcher()->SetActive(Watched);
  TQnEngineScript script(qnNoOwner);
  script.SetSource(ThrowingProgram);
  for (auto _ : State) {
    script.RunToEnd();
  }
  ClearCapturedStacks();
  qnExceptWatcher()->SetActive(false);
}

// The depth of the stack where DeepThrows runs its loop.
[[gnu::noinline]] int StackDepth() {
  void* frames[400];
  return qnWalkStack(frames, 400) - 1;
}

[[gnu::noinline]] void ThrowAtDepth(int Levels) {
  if (Levels <= 0) throw Exception("deep");
  ThrowAtDepth(Levels - 1);
  asm volatile("" ::: "memory");  // no tail call: each level keeps its frame
}

// Runs At Levels calls deeper.
[[gnu::noinline]] void AtDepth(int Levels, const std::function<void()>& At) {
  if (Levels <= 0) {
    At();
    return;
  }
  AtDepth(Levels - 1, At);
  asm volatile("" ::: "memory");
}

// Throws whose stack, at the throw site, is State.range(0) frames deep.
void DeepThrows(benchmark::State& State, bool Watched) {
  InstallExceptionWatcher();
  qnExceptWatcher()->SetActive(Watched);
  const int levels = static_cast<int>(State.range(0)) - StackDepth() - 1;
  for (auto _ : State) {
    try {
      ThrowAtDepth(levels);
    } catch (const Exception&) {
    }
  }
  ClearCapturedStacks();
  qnExceptWatcher()->SetActive(false);
}

// The walk alone at that depth: the watcher's own against the C library's
// backtrace(), both taking up to the capture's frame limit.
void Walks(benchmark::State& State, bool Own) {
  const int levels = static_cast<int>(State.range(0)) - StackDepth() - 1;
  AtDepth(levels, [&] {
    void* frames[qnMaxStackFrames + 8];
    for (auto _ : State) {
      const int n = Own ? qnWalkStack(frames, qnMaxStackFrames + 8) : backtrace(frames, qnMaxStackFrames + 8);
      benchmark::DoNotOptimize(n);
      State.counters["frames"] = n;
    }
  });
}

const char* const CalledProgram =
    "// Called\n"
    "function Sum(A, B: Integer; S: string; C: Integer): Integer; export;\n"
    "begin\n"
    "  Result := A + B + Length(S) + C;\n"
    "end;\n"
    "begin\n"
    "end.\n";

// The first type of the program of that base type.
TScTypeRec* FirstOfBase(const TScExec& Exec, std::uint8_t Base) {
  for (std::uint32_t i = 0; i < Exec.Types.Count(); ++i)
    if (Exec.TypeAt(i)->BaseType == Base) return Exec.TypeAt(i);
  return nullptr;
}

void CallByName(benchmark::State& State) {
  TQnEngineScript script(qnNoOwner);
  script.SetSource(CalledProgram);
  script.RunToEnd();
  const Variant args[] = {Variant::Integer(1), Variant::Integer(2), Variant::String("abc"), Variant::Integer(4)};
  std::int64_t sum = 0;
  for (auto _ : State) {
    Variant result = Variant::Integer(0);
    script.CallProc("Sum", result, args);
    sum += result.AsInt64();
  }
  if (sum != 10 * static_cast<std::int64_t>(State.iterations())) State.SkipWithError("wrong sum");
}

void CallByNumber(benchmark::State& State) {
  TQnEngineScript script(qnNoOwner);
  script.SetSource(CalledProgram);
  script.RunToEnd();
  TScExec& exec = *script.Executor();
  const std::int32_t proc = exec.FindExportedProc("SUM");
  TScTypeRec* integer = FirstOfBase(exec, btS32);
  TScTypeRec* text = FirstOfBase(exec, btString);
  if (proc < 0 || !integer || !text) {
    State.SkipWithError("program");
    return;
  }
  std::int64_t sum = 0;
  for (auto _ : State) {
    // The interpreter's order: the last parameter first, then the result.
    TScValueList list;
    for (const std::int32_t v : {4, -1, 2, 1, 0}) {
      TScValueRec* cell = ScCreateValue(exec.Pool, v < 0 ? text : integer);
      if (v < 0) ScSetString(cell, "abc");
      else cell->Data.S32 = v;
      list.Append(cell);
    }
    exec.CallProcByNumber(&list, static_cast<std::uint32_t>(proc));
    sum += list.ItemAt(4)->Data.S32;
    for (std::uint32_t i = list.Count(); i-- > 0;) ScDisposeValue(exec.Pool, list.ItemAt(i));
  }
  if (sum != 10 * static_cast<std::int64_t>(State.iterations())) State.SkipWithError("wrong sum");
}

// The trace as a program without an idle pass has it: writing to a file in
// a fresh folder (On), or with no file, dropping its lines (off).
class TBenchTrace {
 public:
  explicit TBenchTrace(bool On) : FFolder(On ? MadeFolder() : std::string("/nonexistent/qnbench")), FTrace(FFolder) {}
  ~TBenchTrace() {
    if (FFolder.rfind("/nonexistent", 0) == 0) return;
    std::error_code ec;
    std::filesystem::remove_all(FFolder, ec);
  }
  void Flush() { FTrace.Flush(); }

 private:
  static std::string MadeFolder() {
    char name[] = "/tmp/qnbench-trace-XXXXXX";
    return mkdtemp(name) ? std::string(name) : std::string("/nonexistent/qnbench");
  }
  std::string FFolder;
  TQnTraceWithoutIdle FTrace;
};

const char* const NestedProgram =
    "// Nested\n"
    "uses QnScript;\n"
    "function Down(N: Integer; Fail: Boolean): Integer; export;\n"
    "begin\n"
    "  if N = 0 then begin\n"
    "    if Fail then Result := 10 div N else Result := 1;\n"
    "  end else\n"
    "    Result := ThisScript.Execute('Down', 0, [N - 1, Fail]);\n"
    "end;\n"
    "begin\n"
    "end.\n";

// One call of Down through State.range(0) levels, failing at the bottom or
// returning.
void NestedExecute(benchmark::State& State, bool Fail, bool Traced) {
  TBenchTrace trace(Traced);
  TQnEngineScript script(qnNoOwner);
  script.SetSource(NestedProgram);
  script.RunToEnd();
  const Variant args[] = {Variant::Integer(static_cast<int>(State.range(0))), Variant::Boolean(Fail)};
  std::size_t length = 0;
  for (auto _ : State) {
    Variant result = Variant::Integer(0);
    try {
      script.CallProc("Down", result, args);
      if (Fail) State.SkipWithError("no failure");
    } catch (const Exception& e) {
      if (!Fail) State.SkipWithError(e.Message().c_str());
      length = e.Message().size();
    }
    trace.Flush();
  }
  State.counters["message"] = static_cast<double>(length);
}

// The XML text of about 7.6 MB whose elements have the prefix Prefix.
std::string RowsText(const char* Prefix) {
  std::string text = std::string("<") + Prefix + ":rows xmlns:" + Prefix + "=\"urn:rows\">\r\n";
  for (int i = 0; text.size() < 7600000; ++i)
    text += std::string("<") + Prefix + ":row id=\"" + std::to_string(i) + "\">value</" + Prefix + ":row>\r\n";
  return text + "</" + Prefix + ":rows>";
}

void TraceLongText(benchmark::State& State, const char* Prefix, bool Traced) {
  TBenchTrace trace(Traced);
  const std::string text = RowsText(Prefix);
  for (auto _ : State) {
    qnTrace(text);
    trace.Flush();
  }
  State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations() * text.size()));
}

BENCHMARK_CAPTURE(NestedExecute, Failing, true, false)->Arg(250)->Arg(500)->Arg(990)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(NestedExecute, Returning, false, false)->Arg(990)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(NestedExecute, FailingTraced, true, true)->Arg(250)->Arg(990)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TraceLongText, DbOff, "db", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TraceLongText, DxOff, "dx", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TraceLongText, DbOn, "db", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TraceLongText, DxOn, "dx", true)->Unit(benchmark::kMillisecond);
BENCHMARK(CallByName)->Unit(benchmark::kMicrosecond);
BENCHMARK(CallByNumber)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Walks, Own, true)->Arg(30)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Walks, Backtrace, false)->Arg(30)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(DeepThrows, WatcherOff, false)->Arg(30)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(DeepThrows, WatcherOn, true)->Arg(30)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ThrowingNative, WatcherOff, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ThrowingNative, WatcherOn, true)->Unit(benchmark::kMillisecond);
BENCHMARK(BareInterpreter)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HostScript, Plain, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HostScript, Profiled, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HostScript, Breakpoint, 2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  qnInitializeUnits({qnRegExpsUnit, qnCommonUnit, qnTraceFramesUnit, qnDocumentsUnit, qnXslsUnit, qnScriptsUnit,
                     qnEngineScriptsUnit, qnExeMapsUnit});
  RegisterScriptClasses({&qnScriptClassOf<TQnBenchThrower>});
  benchmark::Initialize(&argc, argv);
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("throws, watcher on / off", "ThrowingNative/WatcherOn", "ThrowingNative/WatcherOff");
  if (reporter.Times.count("ThrowingNative/WatcherOn") && reporter.Times.count("ThrowingNative/WatcherOff"))
    std::printf("capture adds %.2f us per throw\n",
                (reporter.Times["ThrowingNative/WatcherOn"] - reporter.Times["ThrowingNative/WatcherOff"]) * 1000.0 /
                    kThrows);
  reporter.PrintRatio("call, by name / by number", "CallByName", "CallByNumber");
  reporter.PrintRatio("trace 7.6 MB off, db: / dx:", "TraceLongText/DbOff", "TraceLongText/DxOff");
  reporter.PrintRatio("trace 7.6 MB to a file, db: / dx:", "TraceLongText/DbOn", "TraceLongText/DxOn");
  reporter.PrintRatio("990 levels, failing / returning", "NestedExecute/Failing/990", "NestedExecute/Returning/990");
  reporter.PrintRatio("failing, 990 / 250 levels", "NestedExecute/Failing/990", "NestedExecute/Failing/250");
  for (const char* depth : {"30", "100"}) {
    const std::string on = std::string("DeepThrows/WatcherOn/") + depth;
    const std::string off = std::string("DeepThrows/WatcherOff/") + depth;
    if (!reporter.CpuTimes.count(on) || !reporter.CpuTimes.count(off)) continue;
    reporter.PrintRatio((std::string("throws at depth ") + depth + ", watcher on / off").c_str(), on.c_str(),
                        off.c_str());
    std::printf("capture adds %.2f us processor time per throw at depth %s\n",
                reporter.CpuTimes[on] - reporter.CpuTimes[off], depth);
    reporter.PrintRatio((std::string("walk at depth ") + depth + ", own / backtrace()").c_str(),
                        (std::string("Walks/Own/") + depth).c_str(), (std::string("Walks/Backtrace/") + depth).c_str());
  }
  benchmark::Shutdown();
  qnFinalizeUnits();
  return 0;
}
