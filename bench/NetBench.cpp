// Datobot connections over loopback against the python3 test peer
// (tests/fixtures/net/datobot_peer.py): round trips of a small job, and
// replies of 64 KB to 4 MB; beside them, in the same run, the same bytes moved over a
// raw TCP socket pair (a C++ thread answering each request with as many bytes
// as the peer's reply packet has), and a bare blocking client of the same
// peer, which shows what the peer itself costs. The ratios (datobot / raw,
// datobot / bare) are printed at the end. "--two-cores-loaded" runs it on
// two cores beside a machine whose other cores are busy.
#include <QApplication>
#include <QEvent>
#include <arpa/inet.h>
#include <curl/curl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSockets.h"
#include "qn/common/qnCommon.h"
#include "qn/common/qnWaits.h"
#include "qn/net/qnDatobotPackets.h"
#include "qn/documents/qnDocs.h"
#include "qn/documents/qnDocuments.h"
#include "qn/documents/qnRegExps.h"
#include "qn/documents/qnXsls.h"
#include "qn/host/qnContexts.h"
#include "qn/host/qnEngineScripts.h"
#include "qn/host/qnModules.h"
#include "qn/host/qnScripts.h"
#include "qn/net/qnDatobotRequests.h"
#include "qn/net/qnDatobots.h"
#include "qn/net/qnHttpRequests.h"
#include "qn/gui/desktop/qnModalWait.h"
#include "tests/support/qnTestProcess.h"

namespace {

using namespace qn;

// The sizes of the replies measured, with their names.
const struct {
  int Size;
  const char* Name;
} kReplies[] = {{64 << 10, "64KB"}, {256 << 10, "256KB"}, {1 << 20, "1MB"}, {4 << 20, "4MB"}};
const std::string kJob = "echo ping";

std::string gPeerPort;

// Counts the packets that end a reply.
struct TReplies {
  int Count = 0;
  static void OnPacket(void* Data, TObject*, int32_t, bool Last, bool, const std::string&, const std::string&) {
    if (Last) ++static_cast<TReplies*>(Data)->Count;
  }
};

void DatobotAsk(benchmark::State& State, const std::string& Job, int64_t ReplyBytes) {
  TQnDatobot d(qnNoOwner);
  TReplies replies;
  d.OnPacket = TQnOnPacket(&TReplies::OnPacket, &replies);
  d.SetAddress("127.0.0.1");
  d.SetPort(gPeerPort);
  d.SetActive(true);
  for (auto _ : State) {
    const int before = replies.Count;
    d.SendPacket(d.NewId(), 1, Job, 0);
    while (replies.Count == before) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
      d.ProcessInput();
    }
  }
  State.SetBytesProcessed(State.iterations() * ReplyBytes);
}

void DatobotRoundTrip(benchmark::State& State) { DatobotAsk(State, kJob, 0); }
// Replies of Size bytes, uncompressed (the peer's "big" job).
void DatobotReply(benchmark::State& State, int Size) { DatobotAsk(State, "big " + std::to_string(Size), Size); }

// A loopback TCP pair whose server side answers every request of
// RequestSize bytes with ReplySize bytes.
class TRawPair {
 public:
  TRawPair(std::size_t RequestSize, std::size_t ReplySize) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = qnBindLoopback(listener);
    listen(listener, 1);
    FClient = socket(AF_INET, SOCK_STREAM, 0);
    connect(FClient, reinterpret_cast<sockaddr*>(&a), sizeof a);
    const int server = accept(listener, nullptr, nullptr);
    close(listener);
    const int one = 1;
    setsockopt(FClient, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    FServer = std::thread([server, RequestSize, ReplySize] {
      std::string request(RequestSize, '\0');
      const std::string reply(ReplySize, 'r');
      while (ReadAll(server, request.data(), RequestSize))
        if (!WriteAll(server, reply.data(), ReplySize)) break;
      close(server);
    });
    FRequest.assign(RequestSize, 'q');
    FReply.resize(ReplySize);
  }
  ~TRawPair() {
    shutdown(FClient, SHUT_RDWR);
    FServer.join();
    close(FClient);
  }
  void Ask() {
    WriteAll(FClient, FRequest.data(), FRequest.size());
    ReadAll(FClient, FReply.data(), FReply.size());
  }

 private:
  static bool ReadAll(int Fd, char* To, std::size_t Size) {
    for (std::size_t got = 0; got < Size;) {
      const ssize_t n = read(Fd, To + got, Size - got);
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    return true;
  }
  static bool WriteAll(int Fd, const char* From, std::size_t Size) {
    for (std::size_t put = 0; put < Size;) {
      const ssize_t n = send(Fd, From + put, Size - put, MSG_NOSIGNAL);
      if (n <= 0) return false;
      put += static_cast<std::size_t>(n);
    }
    return true;
  }
  int FClient = -1;
  std::thread FServer;
  std::string FRequest;
  std::string FReply;
};

void RawAsk(benchmark::State& State, const std::string& Job, const std::string& ReplyData, int64_t ReplyBytes,
            uint8_t ReplyCompression) {
  TRawPair pair(qnBuildPacket(1, 1, Job, 0, 0).size(), qnBuildPacket(1, ReplyCompression, ReplyData, pfLast, 0).size());
  for (auto _ : State) pair.Ask();
  State.SetBytesProcessed(State.iterations() * ReplyBytes);
}

// A bare blocking client of the same peer: the prebuilt request packet out,
// the reply packet read whole; what the peer itself costs.
void BareAsk(benchmark::State& State, const std::string& Job, int64_t ReplyBytes) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(std::stoi(gPeerPort)));
  connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const std::string request = qnBuildPacket(1, 1, Job, 0, 0);
  std::string buffer;
  char chunk[65536];
  for (auto _ : State) {
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    buffer.clear();
    for (;;) {
      const TQnPacketFind f = qnScanPacket(buffer);
      if (f.Kind == TQnPacketScan::Packet) break;
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n <= 0) return State.SkipWithError("the peer closed");
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }
  close(fd);
  State.SetBytesProcessed(State.iterations() * ReplyBytes);
}

void BareRoundTrip(benchmark::State& State) { BareAsk(State, kJob, 0); }
// The reply behind bytes that cannot start a packet, on the connection alone.
void DatobotStray(benchmark::State& State) { DatobotAsk(State, "garbage", 0); }
void BareReply(benchmark::State& State, int Size) { BareAsk(State, "big " + std::to_string(Size), Size); }

void RawRoundTrip(benchmark::State& State) { RawAsk(State, kJob, "ping", 0, 1); }
void RawReply(benchmark::State& State, int Size) {
  RawAsk(State, "big " + std::to_string(Size), std::string(Size, 'b'), Size, 0);
}

// ---- Requests through RequestXml ----------------------------------------------

// The path of every script's request: the job copied and sent, the wait loop
// polling the connections, the reply parsed and merged into a result
// document. Select names the peer's job (datobot_jobs.py).
std::unique_ptr<TQnDocument> BenchJob(const char* Select) {
  std::unique_ptr<TQnDocument> job(new TQnDocument(qnNoOwner));
  job->SetXmlString(std::string("<job _select=\"") + Select + "\"><text>ping</text></job>");
  return job;
}

void RequestAsk(benchmark::State& State, const char* Select) {
  TQnDatobot d(qnNoOwner);
  d.SetAddress("127.0.0.1");
  d.SetPort(gPeerPort);
  d.SetActive(true);
  const std::unique_ptr<TQnDocument> job = BenchJob(Select);
  std::unique_ptr<TQnDocument> data(new TQnDocument(qnNoOwner));
  for (auto _ : State) {
    data->SetXmlString("<dummy/>");
    const std::string error = RequestXml(&d, "bench", "", 10000, data.get(), job.get());
    if (!error.empty()) return State.SkipWithError(error.c_str());
  }
}

void RequestRoundTrip(benchmark::State& State) { RequestAsk(State, "echo"); }
// The same through the program's wait: the modal wait window, which the
// waits of the main thread go to once a widget application runs.
void RequestWindowRoundTrip(benchmark::State& State) {
  ModalWaitHook = ModalWait;
  RequestAsk(State, "echo");
  ModalWaitHook = nullptr;
}
// The reply behind bytes that cannot start a packet.
void RequestStray(benchmark::State& State) { RequestAsk(State, "stray"); }
// The bare client sending the very job document RequestXml sends.
void BareRequest(benchmark::State& State) { BareAsk(State, BenchJob("echo")->XmlString(), 0); }

// ---- The wait itself ---------------------------------------------------------

// A wait whose poll is done at its second call: in the modal wait window the
// window is made, shown off screen, run one round and freed; the plain wait
// polls, blocks once in the event loop and polls again. A posted event ends
// that block at once, as a reply handed over would. Processor time counts.
void WaitOnce(benchmark::State& State, TQnModalWaitHook Hook) {
  QObject waker;
  for (auto _ : State) {
    int calls = 0;
    ModalWaitHook = Hook;
    QCoreApplication::postEvent(&waker, new QEvent(QEvent::User));
    qnWaitFor("bench", true, 10000, [&](bool, bool& Done, bool& Result, bool&) {
      Done = ++calls >= 2;
      Result = true;
    });
    ModalWaitHook = nullptr;
  }
}
void WaitWindowOnce(benchmark::State& State) { WaitOnce(State, ModalWait); }
void WaitPlainOnce(benchmark::State& State) { WaitOnce(State, nullptr); }

// ---- HTTP against nginx ----------------------------------------------------------

std::filesystem::path gHttpRoot;
pid_t gNginx = 0;
std::string gHttpUrl;
TQnModule* gHttpModule = nullptr;

bool StartNginx() {
  namespace fs = std::filesystem;
  char dir[] = "/tmp/qnhttpbenchXXXXXX";
  gHttpRoot = mkdtemp(dir);
  fs::create_directories(gHttpRoot / "www");
  std::ofstream(gHttpRoot / "www" / "big.bin", std::ios::binary) << std::string(100 * 1024, 'x');
  const int port = qnFreeLoopbackPort();
  const std::string conf = (gHttpRoot / "nginx.conf").string();
  std::ofstream(conf) << std::string(geteuid() == 0 ? "user root;\n" : "") + "daemon off;\nworker_processes 1;\npid " +
                             (gHttpRoot / "nginx.pid").string() + ";\nerror_log " + (gHttpRoot / "error.log").string() +
                             ";\nevents { worker_connections 64; }\nhttp { access_log off; server { listen 127.0.0.1:" +
                             std::to_string(port) + "; root " + (gHttpRoot / "www").string() + "; } }\n";
  gNginx = fork();
  if (gNginx == 0) {
    execlp("nginx", "nginx", "-p", gHttpRoot.c_str(), "-c", conf.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  gHttpUrl = "http://127.0.0.1:" + std::to_string(port) + "/big.bin";
  // Ready once it answers.
  for (int i = 0; i < 200; ++i) {
    try {
      if (qnHttpGet(gHttpUrl, nullptr, 1000, 1000).size() == 100 * 1024) return true;
    } catch (const std::exception&) {
    }
    usleep(50000);
  }
  return false;
}

void StopNginx() {
  if (gNginx > 0) {
    kill(gNginx, SIGTERM);
    waitpid(gNginx, nullptr, 0);
  }
  std::filesystem::remove_all(gHttpRoot);
}

void HttpRequests(benchmark::State& State) {
  TQnCurrentScriptGuard current(gHttpModule->Script());
  for (auto _ : State) {
    if (qnHttpRequest(gHttpUrl, nullptr, 10000).size() != 100 * 1024) State.SkipWithError("short reply");
  }
}

// The same GET on the calling thread, with a new handle (and connection)
// each time: what a request costs beside its thread and its wait.
void LoaderGet(benchmark::State& State) {
  for (auto _ : State) {
    if (qnHttpGet(gHttpUrl, nullptr, 0, 0).size() != 100 * 1024) State.SkipWithError("short reply");
  }
}

size_t Collect(char* Data, size_t Size, size_t Count, void* User) {
  static_cast<std::string*>(User)->append(Data, Size * Count);
  return Size * Count;
}

// The bare loop's handle: the same request the scripts send, kept across
// requests as libcurl's own loop keeps it.
struct TBareCurl {
  CURL* h = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Accept-Charset: windows-1250");
  std::string body;
  TBareCurl() {
    curl_easy_setopt(h, CURLOPT_URL, gHttpUrl.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  }
  ~TBareCurl() {
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
  }
  TBareCurl(const TBareCurl&) = delete;
  TBareCurl& operator=(const TBareCurl&) = delete;
  // One GET of the 100 KB reply; false when it failed or came short.
  bool Get() {
    body.clear();
    return curl_easy_perform(h) == CURLE_OK && body.size() == 100 * 1024;
  }
};

void BareCurl(benchmark::State& State) {
  TBareCurl curl;
  for (auto _ : State) {
    if (!curl.Get()) State.SkipWithError("short reply");
  }
}

// The two loops above one request each in turn (which goes first
// alternates), each request timed by itself: a load that comes and goes
// during the run falls on both alike, where the separate loops, run one
// after the other, each meet a load of their own.
double gTurnsOurs = 0, gTurnsCurl = 0;

void HttpAndCurlInTurn(benchmark::State& State) {
  using Clock = std::chrono::steady_clock;
  TQnCurrentScriptGuard current(gHttpModule->Script());
  TBareCurl curl;
  double ours = 0, bare = 0;
  bool oursFirst = true;
  for (auto _ : State) {
    for (int k = 0; k < 2; ++k) {
      const auto start = Clock::now();
      if (oursFirst == (k == 0)) {
        if (qnHttpRequest(gHttpUrl, nullptr, 10000).size() != 100 * 1024) State.SkipWithError("short reply");
        ours += std::chrono::duration<double>(Clock::now() - start).count();
      } else {
        if (!curl.Get()) State.SkipWithError("short reply");
        bare += std::chrono::duration<double>(Clock::now() - start).count();
      }
    }
    oursFirst = !oursFirst;
  }
  gTurnsOurs = ours / static_cast<double>(State.iterations());
  gTurnsCurl = bare / static_cast<double>(State.iterations());
}

// "--two-cores-loaded": the benchmark (and the nginx it starts) runs on two
// cores while every other core of the machine spins in a process of its
// own, as on a desktop whose other programs keep the processors busy.
std::vector<pid_t> gLoad;

bool TakeFlag(int& Argc, char** Argv, const char* Flag) {
  for (int i = 1; i < Argc; ++i)
    if (std::strcmp(Argv[i], Flag) == 0) {
      for (int k = i; k < Argc - 1; ++k) Argv[k] = Argv[k + 1];
      --Argc;
      return true;
    }
  return false;
}

void PinToTwoCoresBesideLoad() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  sched_getaffinity(0, sizeof allowed, &allowed);
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &allowed)) cpus.push_back(c);
  if (cpus.size() < 3) {
    std::fprintf(stderr, "--two-cores-loaded needs three cores at least\n");
    return;
  }
  for (std::size_t i = 2; i < cpus.size(); ++i) {
    const pid_t child = fork();
    if (child == 0) {
      // Ends with the benchmark, however that ends.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpus[i], &one);
      sched_setaffinity(0, sizeof one, &one);
      // A loop the compiler must keep, without a volatile counter's
      // deprecated arithmetic.
      for (;;) asm volatile("" ::: "memory");
    }
    if (child > 0) gLoad.push_back(child);
  }
  cpu_set_t two;
  CPU_ZERO(&two);
  CPU_SET(cpus[0], &two);
  CPU_SET(cpus[1], &two);
  sched_setaffinity(0, sizeof two, &two);
  std::printf("pinned to cores %d and %d, %zu other cores loaded\n", cpus[0], cpus[1], gLoad.size());
}

void EndLoad() {
  for (pid_t p : gLoad) kill(p, SIGKILL);
  for (pid_t p : gLoad) waitpid(p, nullptr, 0);
}

class TRecorder : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& Runs) override {
    for (const Run& run : Runs)
      if (!run.error_occurred) {
        Seconds[run.benchmark_name()] = run.real_accumulated_time / run.iterations;
        CpuSeconds[run.benchmark_name()] = run.cpu_accumulated_time / run.iterations;
      }
    ConsoleReporter::ReportRuns(Runs);
  }
  std::map<std::string, double> Seconds;
  std::map<std::string, double> CpuSeconds;
};

}  // namespace

int main(int argc, char** argv) {
  // Before any thread, so that all of them inherit the two cores.
  if (TakeFlag(argc, argv, "--two-cores-loaded")) PinToTwoCoresBesideLoad();
  // Widgets for the modal wait window, on no screen.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  qnInitializeUnits({qnRegExpsUnit, qnCommonUnit, qnDocumentsUnit, qnXslsUnit, qnScriptsUnit,
                     qnEngineScriptsUnit, qnModulesUnit, qnContextsUnit, qnDatobotsUnit});
  // The waits poll by themselves unless a benchmark hands them to the window.
  ModalWaitHook = nullptr;
  int result = 0;
  // Requests are made by a module's script.
  auto module = std::make_unique<TQnModule>(qnNoOwner);
  module->SetScriptSource("begin end.");
  module->RunScript(true);
  gHttpModule = module.get();
  const bool nginx = StartNginx();
  if (!nginx) std::fprintf(stderr, "nginx did not start: no HTTP benchmarks\n");
  {
    TQnTestPeer peer({"/usr/bin/python3", std::string(QN_FIXTURES) + "/net/datobot_peer.py"});
    gPeerPort = peer.ReadLine();
    if (gPeerPort.empty()) {
      std::fprintf(stderr, "the test peer did not start\n");
      result = 1;
    } else {
      benchmark::RegisterBenchmark("datobot/roundtrip", DatobotRoundTrip)->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark("bare/roundtrip", BareRoundTrip)->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark("raw/roundtrip", RawRoundTrip)->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark("datobot/stray-roundtrip", DatobotStray)->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark("request/roundtrip", RequestRoundTrip)->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark("request/stray-roundtrip", RequestStray)->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark("request-window/roundtrip", RequestWindowRoundTrip)->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark("bare/request", BareRequest)->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark("wait-window/once", WaitWindowOnce)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
      benchmark::RegisterBenchmark("wait-plain/once", WaitPlainOnce)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
      for (const auto& reply : kReplies) {
        const std::string name = std::string("/reply-") + reply.Name;
        const int size = reply.Size;
        benchmark::RegisterBenchmark(("datobot" + name).c_str(), [size](benchmark::State& S) { DatobotReply(S, size); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("bare" + name).c_str(), [size](benchmark::State& S) { BareReply(S, size); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("raw" + name).c_str(), [size](benchmark::State& S) { RawReply(S, size); })
            ->Unit(benchmark::kMillisecond);
      }
      if (nginx) {
        benchmark::RegisterBenchmark("http/get-100KB", HttpRequests)->Unit(benchmark::kMicrosecond)->Iterations(200);
        benchmark::RegisterBenchmark("get/get-100KB", LoaderGet)->Unit(benchmark::kMicrosecond)->Iterations(200);
        benchmark::RegisterBenchmark("curl/get-100KB", BareCurl)->Unit(benchmark::kMicrosecond)->Iterations(200);
        benchmark::RegisterBenchmark("http-curl-in-turn/get-100KB", HttpAndCurlInTurn)
            ->Unit(benchmark::kMicrosecond)
            ->Iterations(200);
      }
      benchmark::Initialize(&argc, argv);
      TRecorder recorder;
      benchmark::RunSpecifiedBenchmarks(&recorder);
      auto ratio = [&](const char* What, const char* Ours, const char* Other, const char* OtherName) {
        if (recorder.Seconds.count(Ours) && recorder.Seconds.count(Other))
          std::printf("ratio %-12s datobot / %-20s %6.1f (%.1f us against %.1f us)\n", What, OtherName,
                      recorder.Seconds[Ours] / recorder.Seconds[Other], recorder.Seconds[Ours] * 1e6,
                      recorder.Seconds[Other] * 1e6);
      };
      ratio("round trip", "datobot/roundtrip", "raw/roundtrip", "raw TCP pair");
      ratio("round trip", "datobot/roundtrip", "bare/roundtrip", "bare client of peer");
      auto ratio2 = [&](const char* What, const char* Ours, const char* Other) {
        if (recorder.Seconds.count(Ours) && recorder.Seconds.count(Other))
          std::printf("ratio %-44s %6.2f (%.1f us against %.1f us)\n", What,
                      recorder.Seconds[Ours] / recorder.Seconds[Other], recorder.Seconds[Ours] * 1e6,
                      recorder.Seconds[Other] * 1e6);
      };
      ratio2("datobot after stray bytes / clean datobot", "datobot/stray-roundtrip", "datobot/roundtrip");
      ratio2("RequestXml / bare client, same job", "request/roundtrip", "bare/request");
      ratio2("RequestXml after stray bytes / clean", "request/stray-roundtrip", "request/roundtrip");
      ratio2("RequestXml in the wait window / bare client", "request-window/roundtrip", "bare/request");
      {
        const std::string window = "wait-window/once/process_time", plain = "wait-plain/once/process_time";
        if (recorder.CpuSeconds.count(window) && recorder.CpuSeconds.count(plain))
          std::printf("ratio %-44s %6.2f (%.1f us against %.1f us of processor time)\n",
                      "one wait in the wait window / plain wait", recorder.CpuSeconds[window] / recorder.CpuSeconds[plain],
                      recorder.CpuSeconds[window] * 1e6, recorder.CpuSeconds[plain] * 1e6);
      }
      for (const auto& reply : kReplies) {
        const std::string what = std::string(reply.Name) + " reply";
        const std::string ours = std::string("datobot/reply-") + reply.Name;
        ratio(what.c_str(), ours.c_str(), (std::string("raw/reply-") + reply.Name).c_str(), "raw TCP pair");
        ratio(what.c_str(), ours.c_str(), (std::string("bare/reply-") + reply.Name).c_str(), "bare client of peer");
      }
      const std::string http = "http/get-100KB/iterations:200", curl = "curl/get-100KB/iterations:200";
      if (recorder.Seconds.count(http) && recorder.Seconds.count(curl))
        std::printf("ratio %-12s qnHttpRequest / bare curl loop %6.2f (%.1f us against %.1f us)\n", "100 KB GET",
                    recorder.Seconds[http] / recorder.Seconds[curl], recorder.Seconds[http] * 1e6,
                    recorder.Seconds[curl] * 1e6);
      if (gTurnsCurl > 0)
        std::printf("ratio %-12s qnHttpRequest / bare curl, in turn %6.2f (%.1f us against %.1f us)\n", "100 KB GET",
                    gTurnsOurs / gTurnsCurl, gTurnsOurs * 1e6, gTurnsCurl * 1e6);
      benchmark::Shutdown();
    }
  }
  StopNginx();
  EndLoad();
  module.reset();
  qnFinalizeUnits();
  return result;
}
