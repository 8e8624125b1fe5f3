// Tunnel streams: the process-wide lock, the list of open streams and the
// hand-over of their content.
//
// The tunnel lock is a flag under the list's lock with one condition
// variable for it and for the content, so that qnCancelTunnels (the content
// server stopping) ends every wait at once. The wait for the content wakes
// every 100 ms to trace "Tunnel waiting: ".
#include "qn/documents/qnTunnelStreams.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "qn/common/qnCommon.h"

namespace qn {

std::atomic<TQnTunnelProducer> TunnelProducerHook{nullptr};

namespace {

using TClock = std::chrono::steady_clock;
constexpr auto kStep = std::chrono::milliseconds(100);

struct TTunnels {
  std::mutex ListLock;  // guards everything below and the streams' fields
  bool Busy = false;    // the tunnel lock: a stream holds it
  std::condition_variable Changed;
  std::vector<TTunnelStream*> Open;
  int Counter = 0;
  unsigned Epoch = 0;  // advanced by qnCancelTunnels
};

TTunnels& Tunnels() {
  static TTunnels t;
  return t;
}

std::atomic<int> gTimeoutMs{kTunnelTimeoutMs};

}  // namespace

TTunnelStream::TTunnelStream(const std::string& ARequestXml, int AContext, const std::string& AName)
    : Name(AName), RequestXml(ARequestXml), Context(AContext) {
  TTunnels& t = Tunnels();
  qnTrace("+Tunneling stream: " + Name);
  unsigned epoch;
  {
    std::lock_guard<std::mutex> lock(t.ListLock);
    FId = ++t.Counter;
    t.Open.push_back(this);
    epoch = t.Epoch;
  }
  try {
    // The time-out holds for the wait for the lock and again for the content.
    const auto timeout = std::chrono::milliseconds(gTimeoutMs.load());
    TClock::time_point deadline = TClock::now() + timeout;
    {
      std::unique_lock<std::mutex> lock(t.ListLock);
      while (t.Busy) {
        if (t.Epoch != epoch) throw Exception("Tunnel stream cancelled");
        if (TClock::now() >= deadline) throw Exception("Tunnel stream timed out");
        t.Changed.wait_until(lock, deadline);
      }
      t.Busy = true;
      FOwnsTunnel = true;
    }
    deadline = TClock::now() + timeout;
    if (TQnTunnelProducer producer = TunnelProducerHook.load()) producer(FId, Name, RequestXml);
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(t.ListLock);
        t.Changed.wait_until(lock, std::min(deadline, TClock::now() + kStep),
                             [&] { return FReady || t.Epoch != epoch; });
        if (FReady) {
          FData = std::move(FDelivered);
          break;
        }
        if (t.Epoch != epoch) throw Exception("Tunnel stream cancelled");
        if (TClock::now() >= deadline) throw Exception("Tunnel stream timed out");
      }
      qnTrace("Tunnel waiting: " + Name);
    }
  } catch (...) {
    Close();
    throw;
  }
}

TTunnelStream::~TTunnelStream() { Close(); }

void TTunnelStream::Close() {
  TTunnels& t = Tunnels();
  {
    std::lock_guard<std::mutex> lock(t.ListLock);
    t.Open.erase(std::find(t.Open.begin(), t.Open.end(), this));
    if (FOwnsTunnel) {
      FOwnsTunnel = false;
      t.Busy = false;
      t.Changed.notify_all();
    }
  }
  qnTrace("-Tunneling stream: " + Name);
}

bool TTunnelStream::Ready() const {
  std::lock_guard<std::mutex> lock(Tunnels().ListLock);
  return FReady;
}

bool qnTunnelDeliver(int Id, const std::string& Content) {
  TTunnels& t = Tunnels();
  std::lock_guard<std::mutex> lock(t.ListLock);
  for (TTunnelStream* s : t.Open) {
    if (s->FId == Id && !s->FReady) {
      s->FDelivered = Content;
      s->FReady = true;
      t.Changed.notify_all();
      return true;
    }
  }
  return false;
}

std::vector<int> qnOpenTunnels() {
  TTunnels& t = Tunnels();
  std::lock_guard<std::mutex> lock(t.ListLock);
  std::vector<int> ids;
  for (TTunnelStream* s : t.Open) ids.push_back(s->FId);
  return ids;
}

void qnCancelTunnels() {
  TTunnels& t = Tunnels();
  std::lock_guard<std::mutex> lock(t.ListLock);
  ++t.Epoch;
  t.Changed.notify_all();
}

void qnSetTunnelTimeout(int Milliseconds) { gTimeoutMs = Milliseconds; }

int qnTunnelTimeout() { return gTimeoutMs; }

}  // namespace qn
