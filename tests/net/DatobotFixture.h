// What the connection tests share: the python3 application server
// (tests/fixtures/net/datobot_peer.py) on a free port of 127.0.0.1, a clock
// of the test's own that the connections read, the trace lines, a receiver
// of packets, and the wait loop the requests use.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qn/common/qnCommon_Hooks.h"
#include "qn/common/qnWaits.h"
#include "qn/net/qnDatobots.h"
#include "tests/support/qnTestProcess.h"

namespace qn {

// The clock every connection of the tests reads; it moves only when a test
// moves it.
inline std::atomic<uint32_t> gTestTick{1000000};
inline uint32_t TestTick() { return gTestTick.load(); }
inline void AdvanceTick(uint32_t Ms) { gTestTick.fetch_add(Ms); }

// Every trace line, from any thread.
class TTraceLines {
 public:
  static TTraceLines& Instance() {
    static TTraceLines lines;
    return lines;
  }
  static void Hook(const std::string& Msg, int) {
    std::lock_guard<std::mutex> lock(Instance().FLock);
    Instance().FLines.push_back(Msg);
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(FLock);
    return FLines;
  }
  // The lines that contain Part.
  int Count(const std::string& Part) {
    int n = 0;
    for (const std::string& l : Lines()) n += l.find(Part) != std::string::npos;
    return n;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(FLock);
    FLines.clear();
  }

 private:
  std::mutex FLock;
  std::vector<std::string> FLines;
};

struct TReceivedPacket {
  int32_t Id;
  bool Last;
  bool Binary;
  std::string Result;
  std::string Error;
};

// The object handlers are bound to; it keeps what they receive. Reaction,
// when set, runs after each packet is kept.
class TPacketReceiver : public TComponent {
 public:
  TPacketReceiver() : TComponent(nullptr) {}
  void Received(TObject*, int32_t Id, bool Last, bool Binary, const std::string& Result, const std::string& Error) {
    Packets.push_back({Id, Last, Binary, Result, Error});
    if (Reaction) Reaction(Packets.back());
  }
  void Other(TObject* Sender, int32_t Id, bool Last, bool Binary, const std::string& Result,
             const std::string& Error) {
    OtherOrder.push_back(static_cast<int>(Packets.size()));
    Received(Sender, Id, Last, Binary, Result, Error);
  }
  std::vector<TReceivedPacket> Packets;
  std::vector<int> OtherOrder;  // where the calls of Other fell among all calls
  std::function<void(const TReceivedPacket&)> Reaction;
};

// Runs the wait loop, reading every connection at each poll, until Done holds;
// false when it did not within TimeoutMs.
inline bool WaitUntil(const std::function<bool()>& Done, int TimeoutMs = 15000) {
  return qnWaitFor("", false, TimeoutMs, [&](bool, bool& IsDone, bool& Result, bool&) {
    qnProcessDatobots();
    IsDone = Result = Done();
  });
}

class DatobotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test drives the timer itself (TimerTick) on its own clock.
    DatobotTiming = TQnDatobotTiming();
    DatobotTiming.TickCount = &TestTick;
    DatobotTiming.TimerMs = 3600000;
    TTraceLines::Instance().Clear();
    TraceHook = &TTraceLines::Hook;
  }
  void TearDown() override {
    TraceHook = nullptr;
    DatobotTiming = TQnDatobotTiming();
  }

  // Starts the peer (plain, or TLS with the certificates of Folder).
  void StartPeer(const std::string& TlsFolder = {}) {
    std::vector<std::string> argv = {"/usr/bin/python3", std::string(QN_FIXTURES) + "/net/datobot_peer.py"};
    if (!TlsFolder.empty()) argv.insert(argv.end(), {"--tls", TlsFolder});
    FPeer = std::make_unique<TQnTestPeer>(argv);
    FPort = FPeer->ReadLine();
    ASSERT_FALSE(FPort.empty()) << "the peer did not start";
  }

  // A connection to the peer, not yet active.
  std::unique_ptr<TQnDatobot> NewDatobot(bool Tls = false) {
    auto d = std::make_unique<TQnDatobot>(qnNoOwner);
    d->SetAddress("127.0.0.1");
    d->SetPort(Tls ? "-" + FPort : FPort);
    return d;
  }

  std::unique_ptr<TQnDatobot> ActiveDatobot() {
    auto d = NewDatobot();
    d->SetActive(true);
    return d;
  }

  // Registers R's Received under a new request id of D, which it answers.
  static int32_t Listen(TQnDatobot& D, TPacketReceiver& R, int32_t Timeout = 0) {
    const int32_t id = D.NewId();
    TQnDatobotHandler::Bind<&TPacketReceiver::Received>(&D, Timeout, &R, id);
    return id;
  }

  // Waits until D's receive buffer holds more than Bytes, without reading
  // packets from it.
  static bool WaitForBytes(TQnDatobot& D, std::size_t Bytes) {
    return qnWaitFor("", false, 15000, [&](bool, bool& Done, bool& Result, bool&) {
      D.ProcessReports();
      Done = Result = D.ReceiveBuffered() > Bytes;
    });
  }

  // Sends a job and waits for the reply that ends it.
  std::vector<TReceivedPacket> Ask(TQnDatobot& D, const std::string& Job, bool Compressed = true) {
    TPacketReceiver r;
    const int32_t id = Listen(D, r);
    D.SendPacket(id, Compressed ? 1 : 0, Job, 0);
    const bool ended = WaitUntil([&] { return !r.Packets.empty() && r.Packets.back().Last; });
    EXPECT_TRUE(ended) << "no reply to " << Job;
    return r.Packets;
  }
  std::string AskText(TQnDatobot& D, const std::string& Job) {
    const std::vector<TReceivedPacket> p = Ask(D, Job);
    return p.empty() ? "(none)" : p.back().Error.empty() ? p.back().Result : "error: " + p.back().Error;
  }

  std::unique_ptr<TQnTestPeer> FPeer;
  std::string FPort;
};

// A wait answer that gives the wait up at its first poll, as the user's
// abort does.
inline bool CancelAtOnce(const std::string&, bool, int, const TQnWaitPollEvent& Poll) {
  bool done = false, result = false, progress = false;
  Poll(true, done, result, progress);
  return result;
}

}  // namespace qn
