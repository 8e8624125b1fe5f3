// Start-up of whole processes: each run starts one process and waits for its
// end, and the best of several runs counts, since a shared machine only ever
// adds time. Beside each of ours a peer runs in the same program: the script
// runner (qnscript) on an empty script beside lua5.4 on an empty script and
// beside an empty program loading the same shared libraries, the floor that
// no work of ours can go below. The ratios are printed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

fs::path gStartupFolder;

// Runs Argv with its output thrown away; false when it could not start or
// ended with another status than 0.
bool StartupRun(const std::vector<std::string>& Argv) {
  std::vector<char*> args;
  for (const std::string& a : Argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void StartupProcess(benchmark::State& State, const std::vector<std::string>& Argv) {
  for (auto _ : State) {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = StartupRun(Argv);
    State.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!ok) return State.SkipWithError(("failed: " + Argv[0]).c_str());
  }
}

// Keeps the best run of each benchmark.
class TStartupReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> Best;
  void ReportRuns(const std::vector<Run>& Runs) override {
    ConsoleReporter::ReportRuns(Runs);
    for (const Run& r : Runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      const std::string name = r.run_name.function_name;
      const double t = r.GetAdjustedRealTime();
      Best[name] = Best.count(name) ? std::min(Best[name], t) : t;
    }
  }
  void PrintRatio(const char* What, const char* Ours, const char* Peer) {
    if (!Best.count(Ours) || !Best.count(Peer)) return;
    std::printf("ratio %-40s %6.2f (best %.1f ms against %.1f ms)\n", What, Best[Ours] / Best[Peer], Best[Ours],
                Best[Peer]);
  }
};

}  // namespace

int main(int argc, char** argv) {
  char folder[] = "/tmp/qnstartupbenchXXXXXX";
  gStartupFolder = mkdtemp(folder);
  const std::string qnEmpty = (gStartupFolder / "empty.qns").string();
  const std::string luaEmpty = (gStartupFolder / "empty.lua").string();
  std::ofstream(qnEmpty) << "begin end.\n";
  std::ofstream(luaEmpty) << "";
  constexpr int kRuns = 15;
  auto add = [&](const char* Name, std::vector<std::string> Argv) {
    benchmark::RegisterBenchmark(Name, [Argv](benchmark::State& S) { StartupProcess(S, Argv); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(kRuns);
  };
  add("qnscript/empty", {QN_QNSCRIPT, qnEmpty});
  add("lua/empty", {"/usr/bin/lua5.4", luaEmpty});
  add("libraries/empty", {QN_LIBRARIES_PEER});
  benchmark::Initialize(&argc, argv);
  TStartupReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("script runner / lua5.4, empty script", "qnscript/empty", "lua/empty");
  reporter.PrintRatio("script runner / its libraries, empty main", "qnscript/empty", "libraries/empty");
  reporter.PrintRatio("its libraries, empty main / lua5.4", "libraries/empty", "lua/empty");
  benchmark::Shutdown();
  fs::remove_all(gStartupFolder);
  return 0;
}
