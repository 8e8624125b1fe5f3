// Tunnel streams: the answer of a tunnel volume, whose content some producer
// hands over while the request waits.
//
// A stream holds the process-wide tunnel lock from its construction until it
// is freed (after its answer is sent), so tunnels are served one at a time.
// The constructor registers the stream, asks the producer (TunnelProducerHook)
// to make its content and waits until qnTunnelDeliver hands it over. Both
// waits are bounded by the tunnel time-out: a request that finds the lock
// taken too long, or whose content does not come in time, raises "Tunnel
// stream timed out", and the lock is released on every path. Without a
// producer every tunnel request times out.
//
// Threads: streams are made and freed on the content server's connection
// threads; qnTunnelDeliver and the producer may run on any thread.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "platform/rtl/rtlStreams.h"

namespace qn {

// Starts making the content of the new stream Id (its mapped URL and the
// volume's request XML); the content comes later through qnTunnelDeliver.
// Called with the tunnel lock held and must not wait for the content.
using TQnTunnelProducer = void (*)(int Id, const std::string& Name, const std::string& RequestXml);
extern std::atomic<TQnTunnelProducer> TunnelProducerHook;

class TTunnelStream : public TStringStream {
 public:
  // Waits for the lock and the content; raises on time-out.
  TTunnelStream(const std::string& ARequestXml, int AContext, const std::string& AName);
  ~TTunnelStream() override;

  const std::string Name;
  const std::string RequestXml;
  const int Context;  // the connection of the request
  int Id() const { return FId; }
  bool Ready() const;

 private:
  friend bool qnTunnelDeliver(int Id, const std::string& Content);
  friend std::vector<int> qnOpenTunnels();
  // Leaves the list and the lock, and closes the trace level.
  void Close();
  bool FOwnsTunnel = false;  // under the list's lock
  int FId = 0;
  bool FReady = false;  // under the list's lock
  std::string FDelivered;
};

// Hands Content to the open stream Id; false when no such stream waits.
bool qnTunnelDeliver(int Id, const std::string& Content);
// The numbers of the open streams, oldest first.
std::vector<int> qnOpenTunnels();
// Ends every wait of the streams now being made with "Tunnel stream
// cancelled" (the content server stops).
void qnCancelTunnels();
// How long a tunnel request waits for the lock and for its content.
void qnSetTunnelTimeout(int Milliseconds);
int qnTunnelTimeout();
constexpr int kTunnelTimeoutMs = 30000;

}  // namespace qn
