// Datobot connections: the client end of one persistent connection to an
// application server, plain TCP or TLS with a client certificate, carrying
// packets (qnDatobotPackets.h) both ways.
//
// TQnDatobot lives on the main thread. Its socket thread (qnDatobotSockets)
// writes the send buffer and reads the socket; what it reads reaches the main
// thread as queued copies and is appended to the receive buffer there. A
// timer of 150 ms expires request handlers, reads whole packets from the
// receive buffer and hands them to the handlers registered under their
// request id, sends a keep-alive packet (with a clock-sync request) after 10 s
// without a send and drops a connection that received nothing for 20 s.
// qnProcessDatobots reads the packets of every connection at once; the idle
// pass and every poll of a waiting request call it.
//
// Invariants: properties, packets, handlers and the timer belong to the main
// thread; the send buffer is the only state the socket thread shares, under
// its lock. The receive buffer is read only between dispatches, so a handler
// may send on the same connection, wait for a reply, or free the connection.
// Destruction stops and joins the thread before anything else goes.
//
// Traps: a disconnect (silence, a lost socket, Connected := false) leaves
// Active true, so the next packet sent reconnects; a packet the reader
// refuses (a length over the limit) and a deactivation set Active false. The
// timer periods and the clock are taken from DatobotTiming when a connection
// is created, so that tests can run the keep-alive and silence rules on a
// clock of their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/rtlUnits.h"
#include "qn/common/qnObjects.h"
#include "qn/net/qnDatobotPackets.h"

namespace qn {

class TQnDatobotHandler;
class TQnDatobotPump;
class TQnDatobotSocket;

// What the socket thread last reported. The first six are the stream's own
// states; qneRead and qneWrite carry the bytes as their text.
enum TQnDatobotStatus : uint8_t {
  qneResolving, qneConnecting, qneConnected, qneDisconnecting, qneDisconnected, qneStatusText,
  qneError, qneRead, qneWrite, qneTimeout
};
QN_ENUM_INFO(TQnDatobotStatus, "qneResolving", "qneConnecting", "qneConnected", "qneDisconnecting",
             "qneDisconnected", "qneStatusText", "qneError", "qneRead", "qneWrite", "qneTimeout");

// A connection that could not be made: the kind ("Connection error", "SSL
// connection error"), CR LF and the reason.
QN_EXCEPTION_CLASS(EDatobotError, Exception);

QN_EVENT_TYPE(TQnOnPacket, void(TObject* Sender, int32_t Id, bool Last, bool Binary,
                                const std::string& ResultValue, const std::string& ErrorValue));

// The periods of a connection, in milliseconds, and its clock.
struct TQnDatobotTiming {
  // Milliseconds since some start, wrapping at 2^32; called from the socket
  // thread too. nullptr: the system's tick count.
  uint32_t (*TickCount)() = nullptr;
  int TimerMs = 150;                   // the timer's period
  int KeepAliveMs = 10000;             // a null packet after this long without a send
  int SilenceMs = 20000;               // disconnect after this long without a packet received
  int ClockSyncIntervalMs = 4000;      // a null packet asks for the clock at most this often
  int ClockSyncMaxRoundTripMs = 200;   // slower clock replies are not taken
  int ReadWaitMs = 150;                // the socket thread's longest wait for input
};
// The timing each new connection takes. Main thread, before creating
// connections.
extern TQnDatobotTiming DatobotTiming;


class TQnDatobot : public TQnObject {
  QN_CLASS(TQnDatobot, TQnObject)

 public:
  explicit TQnDatobot(TComponent* AOwner) : TQnDatobot(AOwner, &QnClassInfo) {}
  ~TQnDatobot() override;

  // The script members beyond the published properties: SendData,
  // SendPacket and ResetTimeout, in that order; then the functions that
  // other units add (qnAddDatobotFunctions).
  static void RegisterScriptMembers(TQnScriptRegistrar& Registrar);
  // The request functions take documents.
  static std::string RequiredScriptClasses() { return "QnDocument"; }

  // ---- Published properties -------------------------------------------------

  // The connection is wanted. Setting a new value connects or disconnects;
  // reads false while the object is being destroyed.
  bool Active() const;
  void SetActive(bool Value);
  // Bytes received: payload length + 1 per packet read. Wraps at 32 bits.
  int32_t RxBytes() const { return FRxBytes; }
  void SetRxBytes(int32_t Value) { FRxBytes = Value; }
  // Never changed by the connection.
  int32_t RxRealBytes() const { return FRxRealBytes; }
  void SetRxRealBytes(int32_t Value) { FRxRealBytes = Value; }
  // Bytes sent: data length + 1 per packet written. Wraps at 32 bits.
  int32_t TxBytes() const { return FTxBytes; }
  void SetTxBytes(int32_t Value) { FTxBytes = Value; }
  // The socket thread holds a working stream. Setting connects (raising the
  // connection's error) or disconnects now.
  bool Connected() const;
  void SetConnected(bool Value);
  // Setting either deactivates first. A negative port selects TLS on its
  // absolute value.
  const std::string& Address() const { return FAddress; }
  void SetAddress(const std::string& Value);
  const std::string& Port() const { return FPort; }
  void SetPort(const std::string& Value);
  // Base path or URL of the client certificate files (".root.pem",
  // ".cert.pem", ".key.pem" after its extension is removed); empty: the
  // local content server's "/certificates/certificate".
  const std::string& CertPath() const { return FCertPath; }
  void SetCertPath(const std::string& Value) { FCertPath = Value; }
  // The private key's pass phrase; empty: the built-in one.
  const std::string& CertPassword() const { return FCertPassword; }
  void SetCertPassword(const std::string& Value) { FCertPassword = Value; }
  // Raw-stream mode: bytes read go to OnEvent, no packets, no keep-alive, no
  // silence watch.
  bool Simple() const { return FSimple; }
  void SetSimple(bool Value) { FSimple = Value; }
  // Trace level 0..4 of the connection's lines.
  int32_t Trace() const;
  void SetTrace(int32_t Value);
  // Server clock minus local clock in ms; kDatobotTimeUnknown until a clock
  // reply was taken.
  int32_t TimeDelta() const { return FTimeDelta; }
  // Each read hands out the next request number (1 first).
  int32_t NewId();
  // The socket thread's silence limit in ms (default 20000). Setting
  // deactivates and stores at least 100.
  int32_t Timeout() const { return FTimeout; }
  void SetTimeout(int32_t Value);
  TNotifyEvent OnEvent;
  TQnOnPacket OnPacket;
  TQnDatobotStatus Status() const { return FStatus; }
  const std::string& StatusText() const { return *FStatusText; }

  // ---- Script methods -------------------------------------------------------

  // Appends raw bytes to the send buffer.
  void SendData(const std::string& S);
  // Builds a packet and queues it; connects first when active and not
  // connected (the connection's error passes on).
  void SendPacket(uint32_t Id, uint8_t Compression, const std::string& Data, uint8_t Flags);
  // Restamps the socket thread's silence clock.
  void ResetTimeout();

  // ---- Operations -----------------------------------------------------------

  // Waits up to TimeoutMs until what was sent so far is written to the
  // stream (a job nobody awaits, on the way out); true when it was, false
  // without a connection or when the time ran out.
  bool WaitSent(int TimeoutMs);

  // A keep-alive packet, asking for the server clock when the last request
  // for it lies more than ClockSyncIntervalMs back.
  void SendNullPacket();
  // Reads every whole packet of the receive buffer and dispatches it; bytes
  // that cannot start a packet are dropped and end the pass, and what follows
  // them waits for the next one, which the event loop runs as soon as it
  // gets to it (so no reply waits for the timer). Raises EDatobotPacket,
  // after emptying the buffer, for a length over the limit.
  virtual void ProcessInput();
  // Appends Bytes to the receive buffer as a read of the socket does, and
  // reads the packets they complete (ProcessInput). The packet reader's
  // fuzz target feeds outside bytes through here, cut at random points.
  void ReceiveBytes(std::string_view Bytes);
  // One packet to OnPacket and then to the handlers of its id, the last
  // registered first.
  virtual void PacketReceived(int32_t Id, bool Last, bool Binary, const std::string& ResultValue,
                              const std::string& ErrorValue);
  // What the timer does each period: handler deadlines, packets, keep-alive
  // and the silence watch. An error escaping the packet reader is handled
  // as a hard error; only what an OnEvent handler raises passes on.
  void TimerTick();
  // Takes what the socket thread reported since the last call (the event
  // loop does this as reports arrive).
  void ProcessReports();
  // Writes "Level - Text" to the trace when the connection's trace level is
  // at least Level, or while Shift, Ctrl and Alt are held. Any thread.
  void WriteTrace(int Level, const std::string& Text) const;

  // An error that escaped ProcessInput: traced at level 0 as a hard error,
  // and the connection deactivated.
  void HardError(const std::string& Message);

  // The connection's clock (the tick count of its timing), for deadlines.
  uint32_t TickNow() const { return Now(); }

  int HandlerCount() const { return static_cast<int>(FHandlers.size()); }
  TQnDatobotHandler* Handlers(int Index) const { return FHandlers[Index]; }
  // Bytes received and not yet read as packets.
  std::size_t ReceiveBuffered() const {
    return FReceive.size() - FReceiveStart + (FIncoming ? FIncomingHeader.Size() + FIncomingPayload.size() : 0);
  }

 protected:
  TQnDatobot(TComponent* AOwner, TClass Class);

 private:
  friend class TQnDatobotHandler;
  friend class TQnDatobotPump;

  void Connect();
  void Disconnect();
  void HandleStatus(TQnDatobotStatus AStatus, std::string Text);
  // Reports a write from the calling thread when no one can see it but
  // Status and StatusText (no OnEvent, no trace), so that no wake-up of the
  // event loop is spent on it; false otherwise.
  bool ReportWriteHere(const std::shared_ptr<const std::string>& Bytes);
  // Hands bytes to the socket, which writes them at once when it can.
  void SendBytes(std::string Bytes);
  void ClockReply(int64_t ServerTime);
  void Dispatch(uint64_t Id, bool Last, bool Binary, const std::string& ResultValue,
                const std::string& ErrorValue);
  void DropReceived(std::size_t Count);
  // Received bytes: into the payload of the packet being received, as far as
  // it still needs them, the rest into the receive buffer. Bytes that start
  // a large packet while nothing waits in the receive buffer go straight
  // into its payload too, however much of it they hold.
  void AppendReceived(std::string_view Bytes);
  // Starts receiving the large packet whose header H stands at the start of
  // Bytes into the kept room of FIncomingPayload, with the payload bytes
  // that Bytes holds; answers how many bytes of Bytes it took.
  std::size_t StartIncoming(const TQnPacketHeader& H, std::string_view Bytes);
  // Forgets everything received (a new stream starts).
  void ClearReceived();
  // Tells the socket thread where in the stream the packet being received
  // ends.
  void ExpectIncoming();
  // Queues a reading pass for the event loop after a pass that dropped
  // bytes; QueuedReading runs it as the timer's pass does (an escaping
  // error is a hard error).
  void QueueReading();
  void QueuedReading();
  uint32_t Now() const;
  // The connection Object still exists: a callback may have freed it (Self
  // is its Handle() taken before the call). Static, so that nothing reads
  // the object to ask.
  static bool Alive(TQnHandle Self, const TQnDatobot* Object) {
    return static_cast<const void*>(qnObjectFromHandle(Self)) == static_cast<const void*>(Object);
  }

  TQnDatobotTiming FTiming;
  bool FActive = false;
  int32_t FRxBytes = 0;
  int32_t FRxRealBytes = 0;
  int32_t FTxBytes = 0;
  std::string FAddress;
  std::string FPort;
  std::string FCertPath;
  std::string FCertPassword;
  bool FSimple = false;
  int32_t FTimeDelta;
  int32_t FRequestCounter = 0;
  int32_t FTimeout = 20000;
  TQnDatobotStatus FStatus = qneDisconnected;
  // Shared: a write reported as it is made keeps the very bytes it sends.
  std::shared_ptr<const std::string> FStatusText;

  std::string FReceive;  // main thread only; bytes before FReceiveStart are read
  std::size_t FReceiveStart = 0;
  // A packet whose header is read and whose large payload is still arriving
  // (main thread only): the bytes received go straight into its payload,
  // which has room for all of it from the start, so that a large reply is
  // copied once into the string the handlers get. The receive buffer is
  // empty meanwhile. Between packets FIncomingPayload keeps the room of the
  // last large payload for the next one: a fresh string of megabytes would
  // be faulted in page by page again, and once the allocator hands such
  // room back to the system after each reply, every reply pays for it.
  bool FIncoming = false;
  TQnPacketHeader FIncomingHeader;
  std::string FIncomingPayload;
  uint64_t FStreamReceived = 0;  // bytes received from the stream since it opened
  std::vector<TQnDatobotHandler*> FHandlers;
  uint32_t FLastSend = 0;
  uint32_t FLastReceived = 0;
  uint32_t FLastClockRequest = 0;
  int FCallbackDepth = 0;  // inside a timer or report callback of the pump
  int FReportsDepth = 0;   // inside ProcessReports: reports taken are still to come

  std::atomic<int32_t> FTrace{0};  // also read by the socket thread's "TX" lines
  std::unique_ptr<TQnDatobotSocket> FSocket;
  TQnDatobotPump* FPump = nullptr;
};

// A request's handler on a connection: receives the packets of one request
// id until it is freed. It frees itself when the object its callback is bound
// to goes, and the connection frees the handlers it still holds.
class TQnDatobotHandler : public TComponent {
  QN_CLASS(TQnDatobotHandler, TComponent)

 public:
  // Target is the object Callback is bound to: it must be a component
  // ("Datobot handler is not component"), and the same id and callback may
  // be registered once ("Datobot handler already registered"). A Timeout of
  // 0 sets no deadline; a positive one the tick count plus Timeout; a
  // negative one leaves the deadline unset as well.
  TQnDatobotHandler(TQnDatobot* AConnection, int32_t ATimeout, TObject* Target, const TQnOnPacket& ACallback,
                    int32_t AId);
  ~TQnDatobotHandler() override;

  // A handler calling Member of Target.
  template <auto Member, class C>
  static TQnDatobotHandler* Bind(TQnDatobot* Connection, int32_t Timeout, C* Target, int32_t Id) {
    return new TQnDatobotHandler(Connection, Timeout, Target, TQnOnPacket::Of<Member>(Target), Id);
  }

  TQnDatobot* Connection() const { return FConnection; }
  int32_t Id() const { return FId; }
  int32_t Timeout() const { return FTimeout; }
  // Tick count after which the handler times out; 0 for none.
  uint32_t Deadline() const { return FDeadline; }
  void SetDeadline(uint32_t Value) { FDeadline = Value; }
  const TQnOnPacket& Callback() const { return FCallback; }

  // Receives a packet of its id, or the time-out; calls the callback.
  virtual void PacketCallback(TObject* Sender, int32_t Id, bool Last, bool Binary, const std::string& ResultValue,
                              const std::string& ErrorValue);

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  TQnDatobot* FConnection;
  TComponent* FTarget;
  int32_t FId;
  int32_t FTimeout;
  uint32_t FDeadline = 0;
  TQnOnPacket FCallback;
};

// The connection of a request without a named login: it keeps what the last
// packet carried before dispatching it.
class TSimpleDatobot : public TQnDatobot {
  QN_CLASS(TSimpleDatobot, TQnDatobot)

 public:
  explicit TSimpleDatobot(TComponent* AOwner) : TQnDatobot(AOwner, &QnClassInfo) {}

  void PacketReceived(int32_t Id, bool Last, bool Binary, const std::string& ResultValue,
                      const std::string& ErrorValue) override;

  const std::string& LastResult() const { return FLastResult; }
  const std::string& LastError() const { return FLastError; }
  bool LastBinary() const { return FLastBinary; }

 private:
  std::string FLastResult;
  std::string FLastError;
  bool FLastBinary = false;
};

// ProcessInput of every connection, oldest first. An error escaping one
// connection is handled as its timer handles it (traced, the connection
// deactivated), so the others still run.
void qnProcessDatobots();
// The connections alive, oldest first.
int qnDatobotCount();

// Script functions that units above this one declare in TQnDatobot's script
// unit ("QnDatobot"): each unit adds its declarer at its initialisation and
// takes it back at its finalisation; the class's registration calls them in
// the order they were added (the order of the unit list). Adding one twice
// changes nothing. Main thread only.
using TQnDatobotFunctions = void (*)(TQnScriptRegistrar& Registrar);
void qnAddDatobotFunctions(TQnDatobotFunctions Declare);
void qnRemoveDatobotFunctions(TQnDatobotFunctions Declare);

// Registers TQnDatobot as a script class.
extern const TQnUnit qnDatobotsUnit;

}  // namespace qn
