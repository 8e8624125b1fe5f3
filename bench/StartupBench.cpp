// Start-up of whole processes: each run starts one process and waits for its
// end, and the best of several runs counts, since a shared machine only ever
// adds time. Beside each of ours a peer runs in the same program: the script
// runner (qnscript) on an empty script beside lua5.4 on an empty script and
// beside an empty program loading the same shared libraries, the floor that
// no work of ours can go below; the program (qnclient) from exec to its first
// idle pass on the sample beside a minimal Qt Widgets program that shows an
// empty main window and quits at its first idle moment, and beside the same
// window loading every shared library the program links, all on a private X
// server. The ratios are printed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <vector>

#ifdef QN_QNCLIENT
#include "tests/support/qnTestDisplay.h"
#include "tests/support/qnTestSupport.h"
#endif

extern char** environ;

namespace {

namespace fs = std::filesystem;

fs::path gStartupFolder;

// A run that has not ended by then is killed and fails (a program that
// stops at a dialog would otherwise hold the benchmark for ever).
constexpr int kStartupRunBoundSeconds = 60;

// Runs Argv with its output thrown away; false when it could not start,
// ended with another status than 0 or outlived the bound. The end is
// awaited as SIGCHLD (blocked in main, so that sigtimedwait takes it), the
// child starting with no signal blocked.
bool StartupRun(const std::vector<std::string>& Argv) {
  std::vector<char*> args;
  for (const std::string& a : Argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (failed) return false;
  sigset_t child;
  sigemptyset(&child);
  sigaddset(&child, SIGCHLD);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kStartupRunBoundSeconds);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    const auto left = end - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return false;
    }
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec wait{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    sigtimedwait(&child, nullptr, &wait);
  }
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

#ifdef QN_QNCLIENT
// The sample's desktop document beside a copy of its desktop script that
// closes the window at the first idle pass and lets it close without asking;
// the modules and volumes still come from the program's own archive.
// Answers the document's path, or empty when the sample is not as expected.
std::string StartupSampleQuittingAtIdle() {
  const fs::path sample = fs::path(QN_SOURCE_DIR) / "app" / "sample";
  std::ifstream in(sample / "desktop.qns", std::ios::binary);
  std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string ask = "function On_CloseQuery: Boolean; export;";
  const std::size_t at = script.find(ask);
  if (at == std::string::npos) return {};
  script.replace(at, ask.size(), "function AskBeforeClosing: Boolean;");
  const std::size_t body = script.rfind("\nbegin");
  if (body == std::string::npos || body < at) return {};
  script.insert(body + 1,
                "function On_CloseQuery: Boolean; export;\nbegin\n  Result := True;\nend;\n\n"
                "procedure On_Idle; export;\nbegin\n  Self.Close;\nend;\n\n");
  const fs::path folder = gStartupFolder / "sample";
  fs::create_directories(folder);
  std::ofstream(folder / "desktop.qns", std::ios::binary) << script;
  fs::copy_file(sample / "desktop.xml", folder / "desktop.xml");
  return (folder / "desktop.xml").string();
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef QN_QNCLIENT
  // HOME, the XDG folders and TMPDIR of its own, then the X server.
  qn::qnTestPrepareEnvironment();
  const bool display = qn::qnTestStartDisplay(argc, argv);
#endif
  // Blocked only now: the X server's shell starts with the default mask.
  sigset_t child;
  sigemptyset(&child);
  sigaddset(&child, SIGCHLD);
  sigprocmask(SIG_BLOCK, &child, nullptr);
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
#ifdef QN_QNCLIENT
  const std::string sample = StartupSampleQuittingAtIdle();
  if (display && !sample.empty()) {
    add("qnclient/sample-first-idle", {QN_QNCLIENT, "-Dfile:" + sample});
    add("widgets/first-idle", {QN_WIDGETS_PEER});
    add("client-libraries/first-idle", {QN_CLIENT_LIBRARIES_PEER});
  } else {
    std::fprintf(stderr, "the program's start-up is not measured: %s\n",
                 display ? "the sample's desktop script changed" : "no X server");
  }
#endif
  benchmark::Initialize(&argc, argv);
  TStartupReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("script runner / lua5.4, empty script", "qnscript/empty", "lua/empty");
  reporter.PrintRatio("script runner / its libraries, empty main", "qnscript/empty", "libraries/empty");
  reporter.PrintRatio("its libraries, empty main / lua5.4", "libraries/empty", "lua/empty");
  reporter.PrintRatio("program to first idle / Qt Widgets window", "qnclient/sample-first-idle",
                      "widgets/first-idle");
  reporter.PrintRatio("program to first idle / the window with the program's libraries",
                      "qnclient/sample-first-idle", "client-libraries/first-idle");
  reporter.PrintRatio("the window with the program's libraries / Qt Widgets window", "client-libraries/first-idle",
                      "widgets/first-idle");
  benchmark::Shutdown();
  fs::remove_all(gStartupFolder);
#ifdef QN_QNCLIENT
  qn::qnTestStopDisplay();
#endif
  return 0;
}
