// The script engine against Lua 5.4: four classic programs (recursive
// Fibonacci, nested integer loops, string building, sorting an array) run
// in the engine under Google Benchmark and, in the same run, the equivalent
// Lua programs in lua5.4; then the compile speed in lines per second next to
// "luac5.4 -p" on a source of the same number of lines. Prints the engine's
// time over Lua's for each program.
//
// Lua times come from the Lua process itself (os.clock around repeated runs
// of the program, after its text is loaded), so process start and parsing
// are not counted, as they are not on the engine's side either.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "qn/engine/scExec.h"
#include "qn/engine/scPascalCompiler.h"

using namespace qn;

namespace {

struct TProgram {
  const char* Name;
  const char* Pascal;
  const char* Lua;
};

const TProgram Programs[] = {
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
};

std::string Compile(const std::string& Source) {
  TScPascalCompiler compiler;
  compiler.AcceptEndWithoutBegin = true;
  compiler.AcceptMissingMainBlock = true;
  std::string bytecode;
  if (!compiler.CompileSource(Source) || !compiler.GetBytecode(bytecode)) {
    for (std::uint32_t i = 0; i < compiler.MessageCount(); ++i)
      std::cerr << compiler.MessageAt(i)->FormatMessage() << "\n";
    return std::string();
  }
  return bytecode;
}

void RunProgram(benchmark::State& State, const TProgram* Program) {
  const std::string bytecode = Compile(Program->Pascal);
  TScExec exec;
  if (bytecode.empty() || !exec.LoadBytecode(bytecode)) {
    State.SkipWithError("does not compile or load");
    return;
  }
  for (auto _ : State) {
    if (!exec.RunLoop()) {
      State.SkipWithError("run failed");
      return;
    }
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

// Keeps the engine's times for the closing table.
class TRecorder : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& Runs) override {
    for (const Run& run : Runs) {
      if (run.error_occurred) continue;
      Seconds[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
      for (const auto& counter : run.counters) Counters[run.benchmark_name() + "/" + counter.first] = counter.second;
    }
    ConsoleReporter::ReportRuns(Runs);
  }
  std::map<std::string, double> Seconds;
  std::map<std::string, double> Counters;
};

}  // namespace

int main(int argc, char** argv) {
  for (const TProgram& program : Programs)
    benchmark::RegisterBenchmark((std::string("engine/") + program.Name).c_str(), RunProgram, &program)
        ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("engine/compile", CompileSpeed)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  TRecorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);

  std::printf("\n%-12s %14s %14s %10s\n", "program", "engine ms", "lua5.4 ms", "engine/lua");
  for (const TProgram& program : Programs) {
    const auto ours = recorder.Seconds.find(std::string("engine/") + program.Name);
    const double lua = LuaSeconds(program);
    if (ours == recorder.Seconds.end() || lua <= 0) {
      std::printf("%-12s not measured (is lua5.4 installed?)\n", program.Name);
      continue;
    }
    std::printf("%-12s %14.3f %14.3f %10.2f\n", program.Name, ours->second * 1e3, lua * 1e3, ours->second / lua);
  }
  const auto lines = recorder.Counters.find("engine/compile/lines/s");
  const double luac = LuacLinesPerSecond();
  if (lines != recorder.Counters.end() && luac > 0)
    std::printf("\ncompile: engine %.0f lines/s, luac5.4 -p %.0f lines/s (%d lines; engine/luac speed %.2f)\n",
                lines->second, luac, CompileLines, lines->second / luac);
  benchmark::Shutdown();
  return 0;
}
