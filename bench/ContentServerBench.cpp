// The local content server against nginx, in the same run on the same
// machine: a small document of the embedded archive and a 100 KB file,
// fetched over keep-alive connections by wrk (32 connections, 2 threads, 3
// seconds each). nginx serves the same bytes from a folder on another
// loopback port with its default worker count. The ratios of requests per
// second (ours / nginx) are printed at the end.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <netinet/in.h>

#include <QCoreApplication>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "bench/BenchSockets.h"
#include "qn/common/qnCommon.h"
#include "qn/documents/qnCaches.h"
#include "qn/documents/qnDocs.h"
#include "qn/documents/qnDocuments.h"
#include "qn/documents/qnImageServers.h"
#include "qn/documents/qnRegExps.h"
#include "qn/documents/qnVolumes.h"
#include "qn/documents/qnXsls.h"

namespace {

using namespace qn;
namespace fs = std::filesystem;

// Measures two HTTP servers under the same load and compares their request rates. Prepare builds a
// temporary tree, starts the internal server in this process and nginx as a child, and leaves the
// folder, port and process id in the globals. Each benchmark goes through Serve to one wrk run,
// and the rate lands in gRates, from which main prints the ratios. Prepare must come before the
// benchmarks, which need both ports, and Finish after them.
fs::path gRoot;
int gNginxPort = 0;
// Stays non-positive unless a child was started. Finish checks this because kill with -1 would
// signal every process the user may signal.
pid_t gNginx = -1;
// Keyed by the names given to Serve, which main's ratio lookups must repeat exactly.
std::map<std::string, double> gRates;

// Makes missing parent folders first. The temporary stream closes at the end of its statement, so
// the bytes are written out before the caller goes on.
void Write(const fs::path& P, const std::string& Bytes) {
  fs::create_directories(P.parent_path());
  std::ofstream(P, std::ios::binary) << Bytes;
}

// Returns standard output only, and an empty string if the shell can't be started; the exit status
// is dropped.
std::string Run(const std::string& Command) {
  std::string out;
  if (FILE* p = popen(Command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// The same files for both servers: www/small.xml (also the program's
// archive) and www/files/big.bin.
void Prepare() {
  // A writable array, since mkdtemp replaces the X's in place.
  char dir[] = "/tmp/qnwsbenchXXXXXX";
  gRoot = mkdtemp(dir);
  std::string small = "<?xml version=\"1.0\" encoding=\"windows-1250\"?>\r\n<form>";
  for (int i = 0; i < 8; ++i) small += "<field name=\"f" + std::to_string(i) + "\">value " + std::to_string(i) + "</field>";
  small += "</form>";
  std::string big;
  for (int i = 0; big.size() < 100 * 1024; ++i) big += "line " + std::to_string(i) + " of the large file\r\n";
  // The loop stops at or just past the limit, so this cuts the text to exactly 102400 bytes.
  big.resize(100 * 1024);
  Write(gRoot / "archive" / "small.xml", small);
  Write(gRoot / "www" / "small.xml", small);
  Write(gRoot / "www" / "files" / "big.bin", big);
  const fs::path program = gRoot / "app.exe";
  Write(program, "pretend executable");
  Run("/usr/bin/python3 " + std::string(QN_SOURCE_DIR) + "/tools/qnpack.py embed " + program.string() + " " +
      (gRoot / "archive").string());
  qnParseCommandLine({"/opt/qn/qnclient", "-S" + program.string()});

  StartInternalWs(10900, 10999);
  TQnDocument d(qnNoOwner);
  // The two aliases give our server the same URLs that nginx derives from its www root.
  d.SetXmlString("<d><volumes><volume><alias>/</alias><path>file:self.exe!/</path></volume>"
                 "<volume><alias>/files</alias><path>file:" + (gRoot / "www" / "files").string() +
                 "</path></volume></volumes></d>");
  LoadVolumes(&d);

  gNginxPort = qnFreeLoopbackPort();
  const std::string conf = (gRoot / "nginx.conf").string();
  // As root, nginx would otherwise run its workers under an unprivileged user, who can't enter the
  // 0700 folder mkdtemp makes. With "daemon off" the forked process stays the nginx master, so
  // gNginx is the right process to signal.
  Write(conf, std::string(geteuid() == 0 ? "user root;\n" : "") +
                  "daemon off;\nworker_processes auto;\npid " + (gRoot / "nginx.pid").string() +
                  ";\nerror_log " + (gRoot / "error.log").string() +
                  ";\nevents { worker_connections 1024; }\n"
                  "http { access_log off; keepalive_requests 1000000; default_type application/octet-stream;\n"
                  "  server { listen 127.0.0.1:" + std::to_string(gNginxPort) + "; root " + (gRoot / "www").string() +
                  "; } }\n");
  gNginx = fork();
  if (gNginx == 0) {
    execlp("nginx", "nginx", "-p", gRoot.c_str(), "-c", conf.c_str(), static_cast<char*>(nullptr));
    // Reached only if exec fails; _exit keeps the child from running the parent's exit handlers.
    _exit(127);
  }
  // Ready once it answers.
  for (int i = 0; i < 200; ++i) {
    if (Run("curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:" + std::to_string(gNginxPort) + "/small.xml") ==
        "200")
      break;
    // 200 tries with 50 ms pauses wait at least 10 s, then the run goes on regardless.
    usleep(50000);
  }
}

void Finish() {
  StopInternalWs();
  if (gNginx > 0) {
    kill(gNginx, SIGTERM);
    // Waits until nginx has exited before its folder is removed.
    waitpid(gNginx, nullptr, 0);
  }
  fs::remove_all(gRoot);
}

// One wrk run; its requests per second, 0 when wrk saw errors.
double Wrk(int Port, const std::string& Path) {
  const std::string out =
      Run("wrk -t2 -c32 -d3s http://127.0.0.1:" + std::to_string(Port) + Path + " 2>&1");
  if (out.find("Non-2xx") != std::string::npos || out.find("Socket errors") != std::string::npos) {
    std::fprintf(stderr, "%s\n", out.c_str());
    return 0;
  }
  const size_t at = out.find("Requests/sec:");
  // 13 is the length of "Requests/sec:"; stod skips the blanks after it and stops at the line's
  // end.
  return at == std::string::npos ? 0 : std::stod(out.substr(at + 13));
}

void Serve(benchmark::State& State, const char* Name, bool Ours, const std::string& Path) {
  for (auto _ : State) {
    const double rate = Wrk(Ours ? qnInternalWsPort() : gNginxPort, Path);
    if (rate <= 0) {
      State.SkipWithError("wrk failed");
      return;
    }
    gRates[Name] = rate;
    // Time per request across all connections, not latency: 50000 requests/s gives 20 us.
    State.SetIterationTime(1.0 / rate);
    State.counters["requests/s"] = rate;
  }
}

void SmallOurs(benchmark::State& S) { Serve(S, "SmallOurs", true, "/small.xml"); }
void SmallNginx(benchmark::State& S) { Serve(S, "SmallNginx", false, "/small.xml"); }
void BigOurs(benchmark::State& S) { Serve(S, "BigOurs", true, "/files/big.bin"); }
void BigNginx(benchmark::State& S) { Serve(S, "BigNginx", false, "/files/big.bin"); }

// One fixed iteration, as the tiny manual time would otherwise make the library repeat the 3 s run
// many times.
BENCHMARK(SmallOurs)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(SmallNginx)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BigOurs)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BigNginx)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  qnInitializeUnits({qnRegExpsUnit, qnCommonUnit, qnDocumentsUnit, qnXslsUnit, qnDocsUnit, qnCachesUnit,
                     qnImageServersUnit, qnVolumesUnit});
  Prepare();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  auto ratio = [](const char* What, const char* Ours, const char* Peer) {
    // A benchmark that failed or was filtered out has no rate, so its ratio is left out.
    if (!gRates.count(Ours) || !gRates.count(Peer)) return;
    std::printf("ratio %-44s %.2f\n", What, gRates[Ours] / gRates[Peer]);
  };
  std::printf("\nContent server / nginx, requests per second (same run, wrk -t2 -c32, keep-alive):\n");
  ratio("small archive document", "SmallOurs", "SmallNginx");
  ratio("100 KB file", "BigOurs", "BigNginx");
  Finish();
  benchmark::Shutdown();
  qnFinalizeUnits();
  return 0;
}
