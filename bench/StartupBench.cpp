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
//
// Last the memory a desktop holds while nobody uses it: the program on the
// sample (an application whose scripts use forms) and the bare window, each
// left standing for some seconds after its start, then the resident and
// proportional memory of the process and every process it started (the web
// engine's helpers among them), the median of three runs each.
//
// And a start without a GPU (the private X server has none): the guide's
// example (docs/example, whose scripts use forms) beside the same program
// with Qt's OpenGL integration off (QT_XCB_GL_INTEGRATION=none), runs
// alternating: the time from exec until its window is mapped (the best
// run), and the memory its process tree holds 2 s later (the median).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <xcb/xcb.h>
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
#include <sstream>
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

// Starts Argv with its output thrown away and no signal blocked, with the
// environment and Env ("NAME=value" entries) besides; 0 when it could not
// start.
pid_t StartupSpawn(const std::vector<std::string>& Argv, const std::vector<std::string>& Env = {}) {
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
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  for (const std::string& e : Env) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, args[0], &actions, &attr, args.data(), env.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return failed ? 0 : pid;
}

// Runs Argv; false when it could not start, ended with another status than
// 0 or outlived the bound. The end is awaited as SIGCHLD (blocked in main,
// so that sigtimedwait takes it), the child starting with no signal blocked.
bool StartupRun(const std::vector<std::string>& Argv) {
  const pid_t pid = StartupSpawn(Argv);
  if (pid == 0) return false;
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
// Not QuitAtIdle, the window stays and closes without asking.
std::string StartupSample(bool QuitAtIdle) {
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
                std::string("function On_CloseQuery: Boolean; export;\nbegin\n  Result := True;\nend;\n\n") +
                    (QuitAtIdle ? "procedure On_Idle; export;\nbegin\n  Self.Close;\nend;\n\n" : ""));
  const fs::path folder = gStartupFolder / (QuitAtIdle ? "sample" : "sample-held");
  fs::create_directories(folder);
  std::ofstream(folder / "desktop.qns", std::ios::binary) << script;
  fs::copy_file(sample / "desktop.xml", folder / "desktop.xml");
  return (folder / "desktop.xml").string();
}

// How long a desktop stands before its memory is read: beyond the seconds
// in which a program that warms its web engine up on its own has done so.
constexpr int kHeldSeconds = 8;

struct TTreeMemory {
  long RssKb = 0, PssKb = 0;
  int Processes = 0;
};

// The processes below Root (Root too), by their parent links in /proc.
std::vector<pid_t> ProcessTree(pid_t Root) {
  std::multimap<pid_t, pid_t> children;
  for (const fs::directory_entry& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string line;
    std::getline(in, line);
    // The name in brackets may hold blanks: the fields after its end.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    if (rest >> state >> parent) children.emplace(parent, static_cast<pid_t>(std::stol(name)));
  }
  std::vector<pid_t> tree{Root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const auto [from, to] = children.equal_range(tree[i]);
    for (auto it = from; it != to; ++it) tree.push_back(it->second);
  }
  return tree;
}

long ProcField(pid_t Pid, const char* File, const std::string& Field) {
  std::ifstream in("/proc/" + std::to_string(Pid) + "/" + File);
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, Field.size(), Field) == 0) return std::atol(line.c_str() + Field.size());
  return 0;
}

// Starts Argv, lets it stand kHeldSeconds, reads the memory of its process
// tree and kills the tree. Processes = 0 when it did not start or ended by
// itself.
TTreeMemory HeldMemory(const std::vector<std::string>& Argv) {
  TTreeMemory m;
  const pid_t pid = StartupSpawn(Argv);
  if (pid == 0) return m;
  sleep(kHeldSeconds);
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) != 0) return m;
  const std::vector<pid_t> tree = ProcessTree(pid);
  for (const pid_t p : tree) {
    m.RssKb += ProcField(p, "status", "VmRSS:");
    m.PssKb += ProcField(p, "smaps_rollup", "Pss:");
  }
  m.Processes = static_cast<int>(tree.size());
  // The helpers end with their parent; any still there are ours to end.
  for (const pid_t p : tree) kill(p, SIGKILL);
  waitpid(pid, &status, 0);
  return m;
}

// Whether a top-level window whose title begins with Title is mapped.
bool StartupWindowMapped(xcb_connection_t* C, const std::string& Title) {
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(C)).data->root;
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(C, xcb_query_tree(C, root), nullptr);
  if (!tree) return false;
  bool mapped = false;
  const xcb_window_t* w = xcb_query_tree_children(tree);
  for (int i = 0; i < xcb_query_tree_children_length(tree) && !mapped; ++i) {
    xcb_get_window_attributes_reply_t* a =
        xcb_get_window_attributes_reply(C, xcb_get_window_attributes(C, w[i]), nullptr);
    const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(a);
    if (!viewable) continue;
    xcb_get_property_reply_t* name = xcb_get_property_reply(
        C, xcb_get_property(C, 0, w[i], XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 64), nullptr);
    if (name) {
      const std::string text(static_cast<const char*>(xcb_get_property_value(name)),
                             static_cast<std::size_t>(xcb_get_property_value_length(name)));
      mapped = text.compare(0, Title.size(), Title) == 0;
    }
    std::free(name);
  }
  std::free(tree);
  return mapped;
}

struct TMappedStart {
  double MapMs = 0;
  TTreeMemory Held;
};

// Starts Argv with Env besides, waits until its window titled Title is
// mapped (polling every 2 ms), lets it stand 2 s more, reads the memory of
// its process tree and kills the tree. Held.Processes = 0 when it did not
// map within the bound.
TMappedStart MappedStart(const std::vector<std::string>& Argv, const std::vector<std::string>& Env,
                         const std::string& Title) {
  TMappedStart r;
  xcb_connection_t* C = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(C)) {
    xcb_disconnect(C);
    return r;
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = StartupSpawn(Argv, Env);
  bool mapped = false;
  while (pid != 0 && !mapped && std::chrono::steady_clock::now() - start < std::chrono::seconds(kStartupRunBoundSeconds)) {
    mapped = StartupWindowMapped(C, Title);
    if (!mapped) usleep(2000);
  }
  r.MapMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  xcb_disconnect(C);
  if (pid == 0) return r;
  if (mapped) {
    sleep(2);
    const std::vector<pid_t> tree = ProcessTree(pid);
    for (const pid_t p : tree) {
      r.Held.RssKb += ProcField(p, "status", "VmRSS:");
      r.Held.PssKb += ProcField(p, "smaps_rollup", "Pss:");
    }
    r.Held.Processes = static_cast<int>(tree.size());
  }
  for (const pid_t p : ProcessTree(pid)) kill(p, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  return r;
}

// The guide's example with and without Qt's OpenGL integration, five runs
// each, alternating.
void PrintStartWithoutGpu(const std::string& Program) {
  const std::vector<std::string> argv{Program, "-Dfile:" + (fs::path(QN_SOURCE_DIR) / "docs" / "example" /
                                                            "desktop.xml").string()};
  const std::string title = "Pozn";
  std::vector<TMappedStart> ours, peer;
  for (int i = 0; i < 5; ++i) {
    ours.push_back(MappedStart(argv, {}, title));
    peer.push_back(MappedStart(argv, {"QT_XCB_GL_INTEGRATION=none"}, title));
  }
  auto best = [](const std::vector<TMappedStart>& Runs) {
    double ms = std::numeric_limits<double>::max();
    for (const TMappedStart& r : Runs)
      if (r.Held.Processes > 0) ms = std::min(ms, r.MapMs);
    return ms;
  };
  auto median = [](std::vector<TMappedStart> Runs) {
    std::sort(Runs.begin(), Runs.end(),
              [](const TMappedStart& A, const TMappedStart& B) { return A.Held.PssKb < B.Held.PssKb; });
    return Runs[Runs.size() / 2].Held;
  };
  const double o = best(ours), p = best(peer);
  const TTreeMemory om = median(ours), pm = median(peer);
  if (o == std::numeric_limits<double>::max() || p == std::numeric_limits<double>::max() || pm.PssKb == 0) {
    std::fprintf(stderr, "the start without a GPU is not measured: a window did not map\n");
    return;
  }
  std::printf("ratio %-40s %6.2f (best %.1f ms against %.1f ms)\n",
              "example's window mapped / OpenGL integration off", o / p, o, p);
  std::printf("ratio %-40s %6.2f (%.1f MB against %.1f MB proportional; resident %.1f MB against %.1f MB)\n",
              "example's memory 2 s after / OpenGL integration off",
              static_cast<double>(om.PssKb) / static_cast<double>(pm.PssKb), om.PssKb / 1024.0, pm.PssKb / 1024.0,
              om.RssKb / 1024.0, pm.RssKb / 1024.0);
}

// The median of three held runs of each, printed with the ratio.
void PrintHeldMemory(const std::vector<std::string>& Ours, const std::vector<std::string>& Peer) {
  std::vector<TTreeMemory> ours, peer;
  for (int i = 0; i < 3; ++i) {
    ours.push_back(HeldMemory(Ours));
    peer.push_back(HeldMemory(Peer));
  }
  auto median = [](std::vector<TTreeMemory> Runs) {
    std::sort(Runs.begin(), Runs.end(), [](const TTreeMemory& A, const TTreeMemory& B) { return A.PssKb < B.PssKb; });
    return Runs[1];
  };
  const TTreeMemory o = median(ours), p = median(peer);
  if (o.Processes == 0 || p.Processes == 0 || p.PssKb == 0) {
    std::fprintf(stderr, "the held desktop's memory is not measured: a process did not stand\n");
    return;
  }
  std::printf("memory after %d s: program on the sample %.1f MB proportional, %.1f MB resident, %d processes; "
              "Qt Widgets window %.1f MB, %.1f MB, %d\n",
              kHeldSeconds, o.PssKb / 1024.0, o.RssKb / 1024.0, o.Processes, p.PssKb / 1024.0, p.RssKb / 1024.0,
              p.Processes);
  std::printf("ratio %-40s %6.2f (resident %.2f)\n", "held desktop memory / Qt Widgets window",
              static_cast<double>(o.PssKb) / static_cast<double>(p.PssKb),
              static_cast<double>(o.RssKb) / static_cast<double>(p.RssKb));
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
  const std::string sample = StartupSample(true);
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
#ifdef QN_QNCLIENT
  // The program to measure may be another build's (a comparison in one run).
  const char* other = std::getenv("QN_BENCH_QNCLIENT");
  const std::string held = StartupSample(false);
  if (display && !held.empty())
    PrintHeldMemory({other && *other ? other : QN_QNCLIENT, "-Dfile:" + held}, {QN_WIDGETS_PEER, "--hold"});
  if (display) PrintStartWithoutGpu(other && *other ? other : QN_QNCLIENT);
#endif
  benchmark::Shutdown();
  fs::remove_all(gStartupFolder);
#ifdef QN_QNCLIENT
  qn::qnTestStopDisplay();
#endif
  return 0;
}
