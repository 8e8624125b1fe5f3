// The script engine against Lua 5.4: four classic programs (recursive
// Fibonacci, nested integer loops, string building, sorting an array) and a
// deep recursion, run in the engine under Google Benchmark and, in the same
// run, the equivalent Lua programs in lua5.4 and the same programs in C++
// (the floor); then the compile speed in lines per second next to
// "luac5.4 -p" on a source of the same number of lines, and the size and
// making time of the interpreter's translation of a large script; and how
// the time of string appends and of a Length-bounded loop over a text grows
// with their size.
//
// Each program runs in the engine five ways: the plain interpreter, the
// reference decoder alone (the interpreter without its translation), a
// debugging interpreter with the debug data loaded and a hook after every
// instruction, one whose hook runs at statement starts only, and a script
// object of the script host, whose executor runs it in one long time slice
// (its hook at statements, loops and calls reads the clock), as the product
// runs scripts. The table gives each one's time over Lua's.
//
// Lua times come from the Lua process itself (os.clock around repeated runs
// of the program, after its text is loaded and one run not timed), so
// process start, parsing and the first run's growing of stacks are not
// counted, as they are not on the engine's side either (which also runs
// each program once before timing it); each is taken right after the
// engine's runs of the same program. The machine may be
// shared: compare ratios of one run, and take the best of several.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "platform/rtl/rtlUnits.h"
#include "qn/common/qnCommon.h"
#include "qn/documents/qnDocuments.h"
#include "qn/documents/qnRegExps.h"
#include "qn/documents/qnXsls.h"
#include "qn/engine/scDebugExec.h"
#include "qn/engine/scExec.h"
#include "qn/engine/scPascalCompiler.h"
#include "qn/host/qnEngineScripts.h"

using namespace qn;

namespace {

struct TProgram {
  std::string Name;
  std::string Pascal;
  std::string Lua;
};

// A recursion Depth calls deep: ten times the depth should take ten times
// as long.
TProgram DeepRecursion(int Depth) {
  const std::string depth = std::to_string(Depth);
  return {"recursion" + std::to_string(Depth / 1000) + "k",
          "function Depth(n: Integer): Integer;\n"
          "begin\n"
          "  if n = 0 then Result := 0 else Result := Depth(n - 1) + 1;\n"
          "end;\n"
          "var r: Integer;\n"
          "begin\n"
          "  r := Depth(" + depth + ");\n"
          "end.\n",
          "local function depth(n)\n"
          "  if n == 0 then return 0 end\n"
          "  return depth(n - 1) + 1\n"
          "end\n"
          "local r = depth(" + depth + ")\n"};
}

const std::vector<TProgram> Programs = {
    {"fibonacci",
     "function Fib(n: Integer): Integer;\n"
     "begin\n"
     "  if n < 2 then Result := n else Result := Fib(n - 1) + Fib(n - 2);\n"
     "end;\n"
     "var r: Integer;\n"
     "begin\n"
     "  r := Fib(24);\n"
     "end.\n",
     "local function fib(n)\n"
     "  if n < 2 then return n end\n"
     "  return fib(n - 1) + fib(n - 2)\n"
     "end\n"
     "local r = fib(24)\n"},
    {"loops",
     "var i, j, s: Integer;\n"
     "begin\n"
     "  s := 0;\n"
     "  for i := 1 to 300 do\n"
     "    for j := 1 to 300 do\n"
     "      s := s + (i * j) mod 7;\n"
     "end.\n",
     "local s = 0\n"
     "for i = 1, 300 do\n"
     "  for j = 1, 300 do\n"
     "    s = s + (i * j) % 7\n"
     "  end\n"
     "end\n"},
    {"strings",
     "var i: Integer; s: string;\n"
     "begin\n"
     "  s := '';\n"
     "  for i := 1 to 20000 do\n"
     "    s := s + inttostr(i mod 10);\n"
     "end.\n",
     "local s = ''\n"
     "for i = 1, 20000 do\n"
     "  s = s .. tostring(i % 10)\n"
     "end\n"},
    {"sorting",
     "var a: array of Integer; i, j, t, seed: Integer;\n"
     "begin\n"
     "  SetArrayLength(a, 2000);\n"
     "  seed := 12345;\n"
     "  for i := 0 to 1999 do\n"
     "  begin\n"
     "    seed := (seed * 1103515245 + 12345) and $7FFFFFFF;\n"
     "    a[i] := seed mod 100000;\n"
     "  end;\n"
     "  for i := 1 to 1999 do\n"
     "  begin\n"
     "    t := a[i];\n"
     "    j := i - 1;\n"
     "    while j >= 0 do\n"
     "    begin\n"
     "      if a[j] <= t then break;\n"
     "      a[j + 1] := a[j];\n"
     "      j := j - 1;\n"
     "    end;\n"
     "    a[j + 1] := t;\n"
     "  end;\n"
     "end.\n",
     "local a = {}\n"
     "local seed = 12345\n"
     "for i = 0, 1999 do\n"
     "  seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF\n"
     "  a[i] = seed % 100000\n"
     "end\n"
     "for i = 1, 1999 do\n"
     "  local t = a[i]\n"
     "  local j = i - 1\n"
     "  while j >= 0 do\n"
     "    if a[j] <= t then break end\n"
     "    a[j + 1] = a[j]\n"
     "    j = j - 1\n"
     "  end\n"
     "  a[j + 1] = t\n"
     "end\n"},
    DeepRecursion(10000),
    DeepRecursion(100000),
};

// Growth with size, each program at several sizes (no Lua peer: the
// measure is each size's time per unit of work against the smallest
// size's). Appending to a string Count times, in the forms scripts write,
// should cost the same per append at every count; a loop that
// reads a text of Megabytes MB in steps of 256 bytes, bounded by Length and
// taking one character by Copy at each step, the same per step at every
// size. The text is made once, by the run that is not timed.
struct TGrowth {
  std::string Group;
  double Units;  // appends or steps per run
  std::string Size;
  TProgram Program;
};

// Appends of a constant, of two constants per statement, of a character a
// call makes, of a separator and a number (the everyday list), and of a
// constant and a script function's result to each kind of holder: a
// global, a local, a record field, an array element and a var parameter.
enum TAppendKind { akOne, akTwo, akCall, akList, akGlobal, akLocal, akField, akElement, akVar };

TGrowth Appends(int Count, TAppendKind Kind) {
  const std::string count = std::to_string(Count);
  const char* const groups[] = {"append",         "append2",        "append-chr",       "append-list", "append-f/global",
                                "append-f/local", "append-f/field", "append-f/element", "append-f/var"};
  const std::string function = "function F(n: Integer): string;\nbegin\n  Result := Chr(48 + n mod 10);\nend;\n";
  const std::string loop = "  for i := 1 to " + count + " do\n";
  std::string text;
  switch (Kind) {
    case akOne:
    case akTwo:
    case akCall:
    case akList: {
      const char* const statements[] = {"    s := s + 'x';\n", "    s := s + 'x' + 'y';\n",
                                        "    s := s + Chr(48 + i mod 10);\n", "    s := s + ',' + IntToStr(i);\n"};
      text = "var i: Integer; s: string;\nbegin\n  s := '';\n" + loop + statements[Kind] + "end.\n";
      break;
    }
    case akGlobal:
      text = "var i: Integer; s: string;\n" + function + "begin\n  s := '';\n" + loop + "    s := s + 'x' + F(i);\nend.\n";
      break;
    case akLocal:
      text = "var s: string;\n" + function + "procedure P;\nvar i: Integer; t: string;\nbegin\n" + loop +
             "    t := t + 'x' + F(i);\n  s := t;\nend;\nbegin\n  P;\nend.\n";
      break;
    case akField:
      text = "var i: Integer; r: record k: Integer; n: string; end;\n" + function + "begin\n  r.n := '';\n" + loop +
             "    r.n := r.n + 'x' + F(i);\nend.\n";
      break;
    case akElement:
      text = "var i: Integer; a: array of string;\n" + function + "begin\n  SetArrayLength(a, 3);\n  a[1] := '';\n" +
             loop + "    a[1] := a[1] + 'x' + F(i);\nend.\n";
      break;
    case akVar:
      text = "var i: Integer; s: string;\n" + function +
             "procedure Add(var x: string; n: Integer);\nbegin\n  x := x + 'x' + F(n);\nend;\nbegin\n  s := '';\n" +
             loop + "    Add(s, i);\nend.\n";
      break;
  }
  const std::string group = groups[Kind];
  return {group, Kind == akTwo ? 2.0 * Count : 1.0 * Count, count, {"growth/" + group + "/" + count, text, ""}};
}

TGrowth LengthLoop(int KiloBytes) {
  const std::string bytes = std::to_string(KiloBytes * 1024);
  const std::string size = std::to_string(KiloBytes) + "KB";
  return {"length-loop", KiloBytes * 1024 / 256.0, size,
          {"growth/length-loop/" + size,
           "var i: Integer; s, c: string;\n"
           "begin\n"
           "  if Length(s) <> " + bytes + " then SetLength(s, " + bytes + ");\n"
           "  i := 1;\n"
           "  while i <= Length(s) do\n"
           "  begin\n"
           "    c := Copy(s, i, 1);\n"
           "    i := i + 256;\n"
           "  end;\n"
           "end.\n",
           ""}};
}

std::vector<TGrowth> AllGrowths() {
  std::vector<TGrowth> growths;
  for (const TAppendKind kind : {akOne, akTwo, akCall, akList, akGlobal, akLocal, akField, akElement, akVar})
    for (const int count : {10000, 100000, 1000000}) growths.push_back(Appends(count, kind));
  for (const int size : {256, 1024, 10240, 102400}) growths.push_back(LengthLoop(size));
  return growths;
}

const std::vector<TGrowth> Growths = AllGrowths();

// The floor: the same programs in C++, with the same 32-bit wrapping.
__attribute__((noinline)) std::int32_t Fib(std::int32_t N) { return N < 2 ? N : Fib(N - 1) + Fib(N - 2); }

__attribute__((noinline)) std::int32_t Depth(std::int32_t N) { return N == 0 ? 0 : Depth(N - 1) + 1; }

void CppProgram(const std::string& Name) {
  if (Name == "fibonacci") {
    benchmark::DoNotOptimize(Fib(24));
  } else if (Name == "loops") {
    std::int32_t s = 0;
    for (std::int32_t i = 1; i <= 300; ++i) {
      for (std::int32_t j = 1; j <= 300; ++j) {
        benchmark::DoNotOptimize(j);
        s += (i * j) % 7;
      }
    }
    benchmark::DoNotOptimize(s);
  } else if (Name == "strings") {
    std::string s;
    for (std::int32_t i = 1; i <= 20000; ++i) s += std::to_string(i % 10);
    benchmark::DoNotOptimize(s);
  } else if (Name == "sorting") {
    std::vector<std::int32_t> a(2000);
    std::uint32_t seed = 12345;
    for (std::int32_t i = 0; i < 2000; ++i) {
      seed = (seed * 1103515245u + 12345u) & 0x7FFFFFFFu;
      a[i] = static_cast<std::int32_t>(seed % 100000);
    }
    for (std::int32_t i = 1; i < 2000; ++i) {
      const std::int32_t t = a[i];
      std::int32_t j = i - 1;
      while (j >= 0 && a[j] > t) {
        a[j + 1] = a[j];
        --j;
      }
      a[j + 1] = t;
    }
    benchmark::DoNotOptimize(a.data());
  } else if (Name == "recursion10k") {
    benchmark::DoNotOptimize(Depth(10000));
  } else if (Name == "recursion100k") {
    benchmark::DoNotOptimize(Depth(100000));
  }
}

void RunCpp(benchmark::State& State, const TProgram* Program) {
  const std::string name = Program->Name;
  for (auto _ : State) CppProgram(name);
}

std::string Compile(const std::string& Source, std::string* DebugData = nullptr) {
  TScPascalCompiler compiler;
  compiler.AcceptEndWithoutBegin = true;
  compiler.AcceptMissingMainBlock = true;
  std::string bytecode;
  if (!compiler.CompileSource(Source) || !compiler.GetBytecode(bytecode) ||
      (DebugData && !compiler.GetDebugData(*DebugData))) {
    for (std::uint32_t i = 0; i < compiler.MessageCount(); ++i)
      std::cerr << compiler.MessageAt(i)->FormatMessage() << "\n";
    return std::string();
  }
  return bytecode;
}

// The ways the engine runs a program: the plain interpreter, the reference
// decoder alone, a debugging interpreter with debug data and a hook after
// every instruction, and one whose hook runs at statement starts only (as
// the hosting executor runs scripts).
enum TEngineWay { ewPlain, ewReference, ewHooked, ewDebugging };
const char* const WayNames[] = {"engine", "reference", "hooked", "debugging"};

void RunProgram(benchmark::State& State, const TProgram* Program, TEngineWay Way) {
  std::string debugData;
  const std::string bytecode = Compile(Program->Pascal, &debugData);
  TScDebugExec debugging;
  TScExec plain;
  TScExec& exec = Way == ewDebugging || Way == ewHooked ? debugging : plain;
  exec.UseTranslation = Way != ewReference;
  if (bytecode.empty() || !exec.LoadBytecode(bytecode)) {
    State.SkipWithError("does not compile or load");
    return;
  }
  std::uint64_t hooks = 0;
  if (Way == ewDebugging || Way == ewHooked) {
    debugging.LoadDebugData(debugData);
    debugging.HookStatementsOnly = Way == ewDebugging;
    exec.OnRunLine = [&hooks](TScExec*) { ++hooks; };
  }
  // As Lua's side: the first run, which grows the interpreter's stacks and
  // makes its translation, is not timed.
  bool ran = exec.RunLoop();
  for (auto _ : State) {
    if (!ran || !exec.RunLoop()) {
      State.SkipWithError("run failed");
      return;
    }
  }
  benchmark::DoNotOptimize(hooks);
}

// Through a script object of the host: each run is one time slice long
// enough for the whole program.
void RunHosted(benchmark::State& State, const TProgram* Program) {
  TQnEngineScript script(qnNoOwner);
  script.SetSource(Program->Pascal);
  try {
    script.EnsureLoaded();
    if (!script.RunSlice(600000)) {
      State.SkipWithError("the slice ended early");
      return;
    }
    for (auto _ : State) {
      if (!script.RunSlice(600000)) {
        State.SkipWithError("the slice ended early");
        return;
      }
    }
  } catch (const std::exception& e) {
    State.SkipWithError(e.what());
  }
}

// A source of about Lines lines in the dialect: procedures with loops,
// conditions and calls, as scripts are written.
std::string PascalSource(int Lines) {
  std::string s = "var g: Integer;\n";
  int lines = 1;
  for (int p = 0; lines < Lines; ++p) {
    const std::string n = std::to_string(p);
    s += "function F" + n + "(a, b: Integer): Integer;\n"
         "var i, s: Integer; t: string;\n"
         "begin\n"
         "  s := a * 2 + b;\n"
         "  for i := 1 to a do\n"
         "  begin\n"
         "    if (i mod 3 = 0) and (s > b) then s := s - i else s := s + i * 2;\n"
         "    t := inttostr(s) + ';';\n"
         "  end;\n"
         "  while s > 100 do s := s div 2;\n"
         "  Result := s + Length(t);\n"
         "end;\n";
    lines += 12;
  }
  return s + "begin\n  g := F0(3, 4);\nend.\n";
}

std::string LuaSource(int Lines) {
  std::string s = "local g\n";
  int lines = 1;
  for (int p = 0; lines < Lines; ++p) {
    const std::string n = std::to_string(p);
    s += "function F" + n + "(a, b)\n"
         "  local s = a * 2 + b\n"
         "  local t\n"
         "  for i = 1, a do\n"
         "    if (i % 3 == 0) and (s > b) then s = s - i else s = s + i * 2 end\n"
         "    t = tostring(s) .. ';'\n"
         "  end\n"
         "  while s > 100 do s = s // 2 end\n"
         "  return s + #t\n"
         "end\n"
         "g = F" + n + "(3, 4)\n"
         "\n";
    lines += 12;
  }
  return s;
}

constexpr int CompileLines = 12000;

void CompileSpeed(benchmark::State& State) {
  const std::string source = PascalSource(CompileLines);
  for (auto _ : State) benchmark::DoNotOptimize(Compile(source));
  State.counters["lines/s"] = benchmark::Counter(CompileLines, benchmark::Counter::kIsIterationInvariantRate);
}

// Translating every proc of the compile benchmark's script, once each: the
// work a script's first run adds to its load.
void TranslationSpeed(benchmark::State& State) {
  const std::string bytecode = Compile(PascalSource(CompileLines));
  TScExec exec;
  if (bytecode.empty() || !exec.LoadBytecode(bytecode)) {
    State.SkipWithError("does not compile or load");
    return;
  }
  std::uint64_t codeBytes = 0, internalBytes = 0;
  for (auto _ : State) {
    codeBytes = internalBytes = 0;
    for (std::uint32_t i = 0; i < exec.Procs.Count(); ++i) {
      TScProcRec* proc = exec.Procs.ItemAt(i);
      if (proc->External) continue;
      proc->Translation.reset();
      internalBytes += exec.TranslateProc(proc);
      codeBytes += proc->Code.size();
    }
  }
  State.counters["code bytes"] = static_cast<double>(codeBytes);
  State.counters["internal bytes per code byte"] =
      codeBytes ? static_cast<double>(internalBytes) / static_cast<double>(codeBytes) : 0;
}

std::filesystem::path WorkFolder() {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "qn-engine-bench";
  std::filesystem::create_directories(dir);
  return dir;
}

// Seconds per run of a Lua program, measured inside lua5.4; negative when
// it cannot be run.
double LuaSeconds(const TProgram& Program) {
  const std::filesystem::path file = WorkFolder() / (std::string(Program.Name) + ".lua");
  std::ofstream(file) << "local run = load([==[\n" << Program.Lua
                      << "]==])\n"
                         "run()\n"
                         "local n, t0 = 0, os.clock()\n"
                         "repeat run(); n = n + 1 until os.clock() - t0 > 1.0\n"
                         "print(string.format('%.9f', (os.clock() - t0) / n))\n";
  FILE* p = popen(("lua5.4 '" + file.string() + "'").c_str(), "r");
  if (!p) return -1;
  char line[64] = {};
  const bool read = fgets(line, sizeof line, p) != nullptr;
  if (pclose(p) != 0 || !read) return -1;
  return std::stod(line);
}

// Lines per second of "luac5.4 -p" on a source of CompileLines lines.
double LuacLinesPerSecond() {
  const std::filesystem::path file = WorkFolder() / "compile.lua";
  std::ofstream(file) << LuaSource(CompileLines);
  const std::string command = "luac5.4 -p '" + file.string() + "'";
  if (std::system(command.c_str()) != 0) return -1;
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) return -1;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = std::min(best, seconds);
  }
  return CompileLines / best;
}

// Lua's time per run of a program, taken right after the engine's runs of
// it, so that both see the same load of a shared machine.
void RunLua(benchmark::State& State, const TProgram* Program) {
  for (auto _ : State) {
    const double seconds = LuaSeconds(*Program);
    if (seconds <= 0) {
      State.SkipWithError("lua5.4 does not run");
      return;
    }
    State.SetIterationTime(seconds);
  }
}

// Keeps the times for the closing table: processor time, as Lua's os.clock
// gives it, so that waiting for a processor on a loaded machine counts on
// neither side (Lua's own times arrive as the manual time of its runs).
// With --benchmark_repetitions the best repetition counts: on a shared
// machine the slower ones measure the neighbours.
class TRecorder : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& Runs) override {
    for (const Run& run : Runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      const std::string& name = run.run_name.function_name;
      const double total = name.rfind("lua/", 0) == 0 ? run.real_accumulated_time : run.cpu_accumulated_time;
      const double seconds = total / static_cast<double>(run.iterations);
      const auto known = Seconds.find(name);
      if (known == Seconds.end() || seconds < known->second) Seconds[name] = seconds;
      for (const auto& counter : run.counters) Counters[name + "/" + counter.first] = counter.second;
    }
    ConsoleReporter::ReportRuns(Runs);
  }
  std::map<std::string, double> Seconds;
  std::map<std::string, double> Counters;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  qnInitializeUnits({qnRegExpsUnit, qnCommonUnit, qnDocumentsUnit, qnXslsUnit, qnScriptsUnit, qnEngineScriptsUnit});
  for (const TProgram& program : Programs) {
    for (const TEngineWay way : {ewPlain, ewReference, ewHooked, ewDebugging})
      benchmark::RegisterBenchmark((std::string(WayNames[way]) + "/" + program.Name).c_str(), RunProgram, &program,
                                   way)
          ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("hosted/") + program.Name).c_str(), RunHosted, &program)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("c++/") + program.Name).c_str(), RunCpp, &program)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("lua/") + program.Name).c_str(), RunLua, &program)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1);
  }
  for (const TGrowth& growth : Growths)
    for (const TEngineWay way : {ewPlain, ewDebugging})
      benchmark::RegisterBenchmark((std::string(WayNames[way]) + "/" + growth.Program.Name).c_str(), RunProgram,
                                   &growth.Program, way)
          ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("engine/compile", CompileSpeed)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("engine/translation", TranslationSpeed)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  TRecorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);

  std::printf("\n%-14s %9s %9s %9s %9s %9s %9s %9s | %7s %7s %7s %7s %7s %7s\n", "program", "engine ms",
              "hosted ms", "debug ms", "hooked ms", "ref ms", "lua ms", "c++ ms", "eng/lua", "host/lua", "dbg/lua",
              "hk/lua", "ref/lua", "c++/lua");
  auto seconds = [&recorder](const std::string& Name) {
    const auto at = recorder.Seconds.find(Name);
    return at == recorder.Seconds.end() ? -1.0 : at->second;
  };
  for (const TProgram& program : Programs) {
    const std::string name = program.Name;
    const double engine = seconds("engine/" + name);
    const double debugging = seconds("debugging/" + name);
    const double hosted = seconds("hosted/" + name);
    const double reference = seconds("reference/" + name);
    const double hooked = seconds("hooked/" + name);
    const double cpp = seconds("c++/" + name);
    const double lua = seconds("lua/" + name);
    if (engine < 0 || lua <= 0) {
      std::printf("%-14s not measured (is lua5.4 installed?)\n", name.c_str());
      continue;
    }
    std::printf("%-14s %9.3f %9.3f %9.3f %9.3f %9.3f %9.3f %9.3f | %7.2f %7.2f %7.2f %7.2f %7.2f %7.3f\n",
                name.c_str(), engine * 1e3, hosted * 1e3, debugging * 1e3, hooked * 1e3, reference * 1e3, lua * 1e3,
                cpp * 1e3, engine / lua, hosted / lua, debugging / lua, hooked / lua, reference / lua, cpp / lua);
  }
  // Linear in depth means ten times the time for ten times the depth; the
  // ratio of ratios says how much faster than Lua's our cost grows with it
  // (1 when a level costs the same at both depths, on both sides).
  for (const char* way : {"engine", "hosted", "lua"}) {
    const double shallow = seconds(std::string(way) + "/recursion10k");
    const double deep = seconds(std::string(way) + "/recursion100k");
    if (shallow > 0 && deep > 0)
      std::printf("%s recursion: 100 000 deep takes %.1f times 10 000 deep\n", way, deep / shallow);
  }
  const double luaShallow = seconds("lua/recursion10k"), luaDeep = seconds("lua/recursion100k");
  for (const char* way : {"engine", "hosted"}) {
    const double shallow = seconds(std::string(way) + "/recursion10k");
    const double deep = seconds(std::string(way) + "/recursion100k");
    if (shallow > 0 && deep > 0 && luaShallow > 0 && luaDeep > 0)
      std::printf("%s recursion over lua: 10 000 deep %.2f, 100 000 deep %.2f, ratio of ratios (100k/10k over "
                  "lua's) %.2f\n",
                  way, shallow / luaShallow, deep / luaDeep, (deep / shallow) / (luaDeep / luaShallow));
  }
  // Growth: time per unit of work at each size over the smallest size's
  // (1 everywhere when the cost is linear).
  bool growthTitle = false;
  for (const char* way : {"engine", "debugging"}) {
    std::map<std::string, double> smallest;
    for (const TGrowth& growth : Growths) {
      const double total = seconds(std::string(way) + "/" + growth.Program.Name);
      if (total <= 0) continue;
      if (!growthTitle) {
        std::printf("\n%-10s %-18s %10s %12s %14s %9s\n", "way", "growth", "size", "ms per run", "ns per unit",
                    "/smallest");
        growthTitle = true;
      }
      const double perUnit = total / growth.Units;
      const auto first = smallest.emplace(growth.Group, perUnit).first;
      std::printf("%-10s %-18s %10s %12.3f %14.1f %9.2f\n", way, growth.Group.c_str(), growth.Size.c_str(),
                  total * 1e3, perUnit * 1e9, perUnit / first->second);
    }
  }
  const auto size = recorder.Counters.find("engine/translation/internal bytes per code byte");
  const auto ops = recorder.Counters.find("engine/translation/code bytes");
  if (size != recorder.Counters.end() && ops != recorder.Counters.end())
    std::printf("\ntranslation of %.0f code bytes (%d lines): %.3f ms, %.2f internal bytes per code byte\n",
                ops->second, CompileLines, seconds("engine/translation") * 1e3, size->second);
  const auto lines = recorder.Counters.find("engine/compile/lines/s");
  const double luac = LuacLinesPerSecond();
  if (lines != recorder.Counters.end() && luac > 0)
    std::printf("\ncompile: engine %.0f lines/s, luac5.4 -p %.0f lines/s (%d lines; engine/luac speed %.2f)\n",
                lines->second, luac, CompileLines, lines->second / luac);
  benchmark::Shutdown();
  qnFinalizeUnits();
  return 0;
}
