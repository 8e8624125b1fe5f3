// Network endpoints of scripts: UDP, UDP multicast or TCP, chosen by Mode,
// whose sends, receipts, connects, disconnects and silences become events
// that a script procedure of the owning module receives. On top of them:
// discovery of servers by multicast (qnNetDiscoverAuthorities) and a TCP
// client of the line protocol (qnNetTcpRequestStr and the request
// functions over it, with an XML front end, qnNetDatobotRequest).
//
// Threads: the endpoint lives on the main thread. A receiving UDP mode has a
// worker thread blocked in its socket; the TCP mode stands on a datobot
// socket (qnDatobotSockets) and its thread, which also makes the connection,
// so that a host that does not answer never holds the main thread: neConnect
// follows once the stream is up, neError (the reason in PacketData, the
// system's error number in PacketError) when it cannot be made. Events are copies queued under
// one process-wide lock; the main thread is woken through the queue's
// descriptor and dispatches them one by one. The silence timer is a
// main-thread timer restarted by every receipt. A worker never waits for
// the main thread.
//
// Invariants: a mode change and destruction shut the old socket down and
// join its worker before anything else happens, so no worker outlives its
// endpoint or queues into a later mode. A dispatched handler may free the
// endpoint or change its mode: dispatch checks the endpoint's handle after
// every event.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/rtl/rtlUnits.h"
#include "qn/common/qnObjects.h"
#include "qn/net/qnRequestBasics.h"

namespace qn {

class TQnDocument;
class TStrings;
class TQnNetPump;
struct TQnNetEndpoint;
struct TQnNetPacket;
template <class T>
class TQnReportQueue;

enum TQnNetMode : uint8_t {
  nmNone, nmUdpSender, nmUdpReceiver, nmUdpMulticastSender, nmUdpMulticastReceiver, nmTcpClient
};
QN_ENUM_INFO(TQnNetMode, "nmNone", "nmUdpSender", "nmUdpReceiver", "nmUdpMulticastSender",
             "nmUdpMulticastReceiver", "nmTcpClient");

// neError: a TCP stream that could not be made.
enum TQnNetEvent : uint8_t { neNone, neConnect, neDisconnect, neTxData, neRxData, neTimeout, neError };
QN_ENUM_INFO(TQnNetEvent, "neNone", "neConnect", "neDisconnect", "neTxData", "neRxData", "neTimeout", "neError");

// One event.
struct TQnNetPacket {
  int32_t Error = 0;
  std::string Data;
  TQnNetEvent Event = neNone;
  std::string Port;
  std::string Address;
};

class TQnNet : public TQnObject {
  QN_CLASS(TQnNet, TQnObject)

 public:
  explicit TQnNet(TComponent* AOwner) : TQnNet(AOwner, &QnClassInfo) {}
  ~TQnNet() override;

  static void RegisterScriptMembers(TQnScriptRegistrar& Registrar);
  static std::string RequiredScriptClasses() { return "QnDocument"; }

  // ---- Published properties -------------------------------------------------

  TQnNetMode Mode() const { return FMode; }
  // Shuts the current mode down (queueing neDisconnect when connected) and
  // starts the new one. Raises "Unimplemented mode" above nmTcpClient; any
  // failure leaves nmNone and raises on. nmTcpClient returns at once and
  // connects meanwhile (neConnect or neError); bytes sent before are
  // written once the stream is up.
  void SetMode(TQnNetMode Value);
  std::string ModeStr() const;
  bool Connected() const;
  const std::string& Address() const { return FAddress; }
  void SetAddress(const std::string& Value) { FAddress = Value; }
  const std::string& Port() const { return FPort; }
  void SetPort(const std::string& Value) { FPort = Value; }
  // Milliseconds of silence after which neTimeout is queued; 0 or less: none.
  int32_t Timeout() const { return FTimeout; }
  void SetTimeout(int32_t Value);
  // Of the event being dispatched; empty outside dispatch.
  const std::string& PacketData() const { return FPacket.Data; }
  const std::string& PacketAddress() const { return FPacket.Address; }
  const std::string& PacketPort() const { return FPacket.Port; }
  TQnNetEvent PacketEvent() const { return FPacket.Event; }
  std::string PacketEventStr() const;
  int32_t PacketError() const { return FPacket.Error; }
  std::string PacketErrorStr() const;
  // The owner module's procedure that receives the events.
  const std::string& OnEvent() const { return FOnEvent; }
  void SetOnEvent(const std::string& Value) { FOnEvent = Value; }

  // ---- Script method --------------------------------------------------------

  // One datagram (UDP senders) or bytes on the stream (TCP), then neTxData.
  // Raises "Cannot transmit data" in the other modes; nothing without a
  // running mode.
  void SendData(const std::string& S);

  // ---- Operations -----------------------------------------------------------

  // Main thread: dispatches the queued events one by one (the event loop
  // does this as they arrive; waits may call it too).
  void ProcessEvents();
  // Queues an event; any thread.
  void QueueEvent(TQnNetEvent Event, const std::string& Address, const std::string& Port, std::string Data);

 protected:
  TQnNet(TComponent* AOwner, TClass Class);
  // The dispatch of the current packet: the owner module's OnEvent
  // procedure with the endpoint as its argument. Errors are traced.
  virtual void DispatchEvent();
  // Connects (UDP: the flag and neConnect; TCP: the stream) or disconnects.
  void SetConnected(bool Value);

 private:
  friend class TQnNetPump;
  void StartMode(TQnNetMode Value);
  void StopMode();
  void RestartSilence();
  void TakeStreamReports();

  TQnNetMode FMode = nmNone;
  std::string FAddress;
  std::string FPort;
  int32_t FTimeout = 0;
  std::string FOnEvent;
  TQnNetPacket FPacket;
  bool FUdpConnected = false;
  bool FStreamUp = false;  // nmTcpClient: neConnect was queued and no neDisconnect since
  std::unique_ptr<TQnReportQueue<TQnNetPacket>> FQueue;
  std::unique_ptr<TQnNetEndpoint> FEndpoint;
  TQnNetPump* FPump = nullptr;
  int FCallbackDepth = 0;
};

// Discovery by multicast: a receiver that collects the answers.
class TQnDiscoverNet : public TQnNet {
  QN_CLASS(TQnDiscoverNet, TQnNet)

 public:
  explicit TQnDiscoverNet(TComponent* AOwner) : TQnNet(AOwner, &QnClassInfo) {}

  TStrings* List = nullptr;
  bool Any = false;
  bool Done = false;

 protected:
  void DispatchEvent() override;
};

// The line protocol over a TCP endpoint: sends Text once connected and
// collects what comes back.
class TQnTcpRequestNet : public TQnNet {
  QN_CLASS(TQnTcpRequestNet, TQnNet)

 public:
  explicit TQnTcpRequestNet(TComponent* AOwner) : TQnNet(AOwner, &QnClassInfo) {}

  std::string Text;
  // The answer, within the exchange's bound and the reply cap.
  TQnLineReply Reply{0};
  std::string Error;
  bool Done = false;

 protected:
  void DispatchEvent() override;
};

// The discovery group and port.
const std::string& qnDiscoveryGroup();
const std::string& qnDiscoveryPort();

// The entry an answer to a discovery query names: "host", then ":" and
// "tcpPort" when present and other than DiscoveryPort; empty when the
// datagram names no host (the query itself, noise).
std::string qnDiscoveryEntry(const std::string& Datagram, const std::string& DiscoveryPort);

void qnNetDiscoverAuthorities(const std::string& Keyword, bool Any, TStrings* List, int32_t Timeout);
std::string qnNetDiscoverAuthority(const std::string& Keyword, int32_t Timeout);
std::string qnNetTcpRequestStr(const std::string& Caption, const std::string& Server, const std::string& Port,
                               int32_t Timeout, std::string& Value);
std::string qnNetDatobotRequestStr(const std::string& Caption, const std::string& Server, const std::string& Port,
                                   const std::string& Service, int32_t Timeout, std::string& Value);
std::string qnNetDatobotRequestStrings(const std::string& Caption, const std::string& Server,
                                       const std::string& Port, const std::string& Service, int32_t Timeout,
                                       TStrings* Values);
std::string qnNetDatobotRequest(TQnDocument* Request, TQnDocument* Response);

// The reply of the line protocol into Response's current element: one
// element named Record per record (first among its siblings with
// Reversal), one child per named line. Returns the first record's error
// ("error" trimmed, CR LF, "error.0") that is not empty, else ''. Response's
// update bracket is the caller's.
std::string qnNetReplyToElements(const std::string& Reply, TQnDocument* Response, const std::string& Record,
                                 bool Reversal, bool LowerCaseNames);

extern const TQnUnit qnNetsUnit;

}  // namespace qn
