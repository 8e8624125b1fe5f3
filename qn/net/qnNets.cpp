// See qnNets.h.
//
// UDP modes use Boost.Asio sockets in blocking calls: the receiving modes
// have a worker that waits with poll() on the socket and a wake-up
// descriptor and reads with the socket non-blocking, so shutting it down is
// a signal and a join. The TCP mode's stream is a datobot socket whose
// reports (bytes read, the stream ended) become events on the main thread.
#include "qn/net/qnNets.h"

#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <poll.h>
#include <pthread.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>
#include <limits>
#include <mutex>
#include <thread>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlLists.h"
#include "platform/rtl/rtlNumbers.h"
#include "qn/common/qnCommon_Dates.h"
#include "qn/common/qnCommon_Files.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/common/qnCommon_Texts.h"
#include "qn/common/qnObjects_Binding.h"
#include "qn/common/qnWaits.h"
#include "qn/engine/scPascalCompiler.h"
#include "qn/host/qnModules.h"
#include "qn/host/qnScripts.h"
#include "qn/documents/qnDocuments.h"
#include "qn/net/qnAffinities.h"
#include "qn/net/qnDatobotRequests.h"
#include "qn/net/qnRequestBasics.h"
#include "qn/net/qnDatobotSockets.h"
#include "qn/net/qnDatobots.h"
#include "qn/net/qnReportQueues.h"

namespace qn {

namespace asio = boost::asio;
using udp = asio::ip::udp;
using boost::system::error_code;

namespace {

// The one lock of every endpoint's event queue.
std::mutex& NetLock() {
  static std::mutex lock;
  return lock;
}

// Live receiving workers (kept for diagnostics).
std::atomic<int> gNetThreads{0};

constexpr std::size_t kDatagramLimit = 65536;
constexpr int kTcpReadWaitMs = 1000;

}  // namespace

// The socket of a running mode and its worker.
struct TQnNetEndpoint {
  asio::io_context Io;
  udp::socket Udp{Io};
  udp::endpoint Target;
  std::unique_ptr<TQnDatobotSocket> Tcp;
  TQnWakeHandle Stop;
  std::atomic<bool> Stopping{false};
  std::thread Worker;

  ~TQnNetEndpoint() { Shut(); }

  // Ends the worker and closes the socket; no event is queued afterwards.
  void Shut() {
    Stopping.store(true);
    Stop.Signal();
    if (Worker.joinable()) Worker.join();
    error_code ignored;
    if (Udp.is_open()) Udp.close(ignored);
    Tcp.reset();
  }
};

// Hands the endpoint's wake-ups and its silence timer to it on the main
// thread. Freed later by the event loop when the endpoint goes from inside
// one of its calls, since Qt is still inside the signal.
class TQnNetPump : public QObject {
 public:
  TQnNetPump(TQnNet* Owner, int QueueHandle)
      : FOwner(Owner), FQueue(QueueHandle, QSocketNotifier::Read, this), FSilence(this) {
    QObject::connect(&FQueue, &QSocketNotifier::activated, this, [this] { Call(&TQnNet::ProcessEvents); });
    QObject::connect(&FSilence, &QTimer::timeout, this, [this] {
      if (FOwner) FOwner->QueueEvent(neTimeout, FOwner->Address(), FOwner->Port(), {});
    });
  }

  void Detach() {
    FOwner = nullptr;
    FQueue.setEnabled(false);
    FSilence.stop();
    WatchStream(-1);
  }

  // Watches the TCP stream's report descriptor; -1 stops watching.
  void WatchStream(int Handle) {
    if (FStream) {
      // This may run inside the notifier's own signal.
      FStream->setEnabled(false);
      FStream.release()->deleteLater();
    }
    if (Handle < 0) return;
    FStream = std::make_unique<QSocketNotifier>(Handle, QSocketNotifier::Read);
    QObject::connect(FStream.get(), &QSocketNotifier::activated, this, [this] { Call(&TQnNet::ProcessEvents); });
  }

  void RestartSilence(int Ms) {
    if (Ms > 0) FSilence.start(Ms);
    else FSilence.stop();
  }
  void StopSilence() { FSilence.stop(); }

 private:
  void Call(void (TQnNet::*Member)()) {
    TQnNet* owner = FOwner;
    if (!owner) return;
    ++owner->FCallbackDepth;
    try {
      (owner->*Member)();
    } catch (const std::exception& e) {
      // Nothing may escape into the event loop.
      qnTrace(std::string("Error processing net event: ") + e.what());
    }
    if (FOwner) --owner->FCallbackDepth;
  }

  TQnNet* FOwner;
  QSocketNotifier FQueue;
  QTimer FSilence;
  std::unique_ptr<QSocketNotifier> FStream;
};

QN_DEFINE_CLASS_PROPS(TQnNet,
                      qnProp<&TQnNet::Mode, &TQnNet::SetMode>("Mode"),
                      qnProp<&TQnNet::ModeStr>("ModeStr"),
                      qnProp<&TQnNet::Connected>("Connected"),
                      qnProp<&TQnNet::Address, &TQnNet::SetAddress>("Address"),
                      qnProp<&TQnNet::Port, &TQnNet::SetPort>("Port"),
                      qnProp<&TQnNet::Timeout, &TQnNet::SetTimeout>("Timeout"),
                      qnProp<&TQnNet::PacketData>("PacketData"),
                      qnProp<&TQnNet::PacketAddress>("PacketAddress"),
                      qnProp<&TQnNet::PacketPort>("PacketPort"),
                      qnProp<&TQnNet::PacketEvent>("PacketEvent"),
                      qnProp<&TQnNet::PacketEventStr>("PacketEventStr"),
                      qnProp<&TQnNet::PacketError>("PacketError"),
                      qnProp<&TQnNet::PacketErrorStr>("PacketErrorStr"),
                      qnProp<&TQnNet::OnEvent, &TQnNet::SetOnEvent>("OnEvent"));
QN_DEFINE_CLASS(TQnDiscoverNet);
QN_DEFINE_CLASS(TQnTcpRequestNet);

// ---- Life ------------------------------------------------------------------

TQnNet::TQnNet(TComponent* AOwner, TClass Class)
    : TQnObject(AOwner, Class), FQueue(std::make_unique<TQnReportQueue<TQnNetPacket>>(&NetLock())) {
  FPump = new TQnNetPump(this, FQueue->Handle());
}

TQnNet::~TQnNet() {
  // The worker goes first: nothing may queue into what follows.
  FEndpoint.reset();
  if (FPump) {
    FPump->Detach();
    if (FCallbackDepth > 0) FPump->deleteLater();
    else delete FPump;
    FPump = nullptr;
  }
}

// ---- Properties ------------------------------------------------------------

std::string TQnNet::ModeStr() const { return TQnEnumTraits<TQnNetMode>::Info.Names[FMode]; }

std::string TQnNet::PacketEventStr() const { return TQnEnumTraits<TQnNetEvent>::Info.Names[FPacket.Event]; }

std::string TQnNet::PacketErrorStr() const { return qnSysErrorMessage(FPacket.Error); }

bool TQnNet::Connected() const {
  if (FMode == nmTcpClient) return FEndpoint && FEndpoint->Tcp && FEndpoint->Tcp->Connected();
  return FUdpConnected;
}

void TQnNet::SetTimeout(int32_t Value) {
  FTimeout = Value;
  if (FMode != nmNone) RestartSilence();
}

void TQnNet::RestartSilence() {
  if (FPump) FPump->RestartSilence(FTimeout);
}

// ---- Modes -----------------------------------------------------------------

void TQnNet::SetMode(TQnNetMode Value) {
  StopMode();
  if (Value > nmTcpClient) throw Exception("Unimplemented mode");
  if (Value == nmNone) return;
  try {
    StartMode(Value);
  } catch (...) {
    FEndpoint.reset();
    if (FPump) FPump->WatchStream(-1);
    FUdpConnected = false;
    FMode = nmNone;
    throw;
  }
}

void TQnNet::StopMode() {
  if (FPump) FPump->StopSilence();
  // What the stream still reported comes before the disconnect.
  TakeStreamReports();
  // A stream is asked even when it does not look connected: it may be
  // connecting, or have ended with the report still on its way.
  if (FMode == nmTcpClient || (FMode != nmNone && Connected())) SetConnected(false);
  if (FPump) FPump->WatchStream(-1);
  FEndpoint.reset();
  FUdpConnected = false;
  FStreamUp = false;
  FMode = nmNone;
}

namespace {

uint16_t PortNumber(const std::string& Port) {
  int32_t n = 0;
  if (!qnTryStrToInt(qnTrim(Port), n) || n < 0 || n > 65535) throw Exception("Invalid port \"" + Port + "\"");
  return static_cast<uint16_t>(n);
}

asio::ip::address GroupAddress(const std::string& Address) {
  error_code ec;
  const asio::ip::address a = asio::ip::make_address(Address, ec);
  if (ec || !a.is_multicast()) throw Exception("Invalid multicast group \"" + Address + "\"");
  return a;
}

void Check(const error_code& Ec) {
  if (Ec) throw Exception(Ec.message());
}

// The receiving worker: each datagram becomes neRxData with its sender.
void Receive(TQnNetEndpoint& E, TQnNet& Net) {
  pthread_setname_np(pthread_self(), "qnnet");
  ++gNetThreads;
  char buffer[kDatagramLimit];
  for (;;) {
    pollfd fds[2] = {{E.Udp.native_handle(), POLLIN, 0}, {E.Stop.Handle(), POLLIN, 0}};
    ::poll(fds, 2, -1);
    if (E.Stopping.load()) break;
    if (!(fds[0].revents & POLLIN)) continue;
    udp::endpoint from;
    error_code ec;
    const std::size_t n = E.Udp.receive_from(asio::buffer(buffer, sizeof buffer), from, 0, ec);
    // Errors of a datagram socket (a refused earlier send, a truncated
    // datagram) lose that datagram only.
    if (ec) continue;
    Net.QueueEvent(neRxData, from.address().to_string(), std::to_string(from.port()), std::string(buffer, n));
  }
  --gNetThreads;
}

}  // namespace

void TQnNet::StartMode(TQnNetMode Value) {
  FMode = Value;
  auto e = std::make_unique<TQnNetEndpoint>();
  error_code ec;
  switch (Value) {
    case nmUdpSender: {
      udp::resolver resolver(e->Io);
      const auto found = resolver.resolve(udp::v4(), FAddress, std::to_string(PortNumber(FPort)), ec);
      Check(ec);
      e->Target = *found.begin();
      e->Udp.open(udp::v4(), ec);
      Check(ec);
      break;
    }
    case nmUdpReceiver:
      e->Udp.open(udp::v4(), ec);
      Check(ec);
      e->Udp.bind(udp::endpoint(asio::ip::address_v4::any(), PortNumber(FPort)), ec);
      Check(ec);
      break;
    case nmUdpMulticastSender:
      e->Target = udp::endpoint(GroupAddress(FAddress), PortNumber(FPort));
      e->Udp.open(udp::v4(), ec);
      Check(ec);
      e->Udp.set_option(asio::ip::multicast::hops(7), ec);
      Check(ec);
      e->Udp.set_option(asio::ip::multicast::enable_loopback(false), ec);
      Check(ec);
      break;
    case nmUdpMulticastReceiver: {
      const asio::ip::address group = GroupAddress(FAddress);
      e->Udp.open(udp::v4(), ec);
      Check(ec);
      e->Udp.set_option(udp::socket::reuse_address(true), ec);
      Check(ec);
      e->Udp.bind(udp::endpoint(asio::ip::address_v4::any(), PortNumber(FPort)), ec);
      Check(ec);
      e->Udp.set_option(asio::ip::multicast::join_group(group), ec);
      Check(ec);
      break;
    }
    case nmTcpClient:
      e->Tcp = std::make_unique<TQnDatobotSocket>(&qnTickCount, kTcpReadWaitMs, [](const std::string&) {});
      // The endpoint's own timer watches the silence.
      e->Tcp->SetTimeout(std::numeric_limits<int>::max());
      break;
    default:
      break;
  }
  if (e->Udp.is_open()) {
    e->Udp.non_blocking(true, ec);
    Check(ec);
  }
  FEndpoint = std::move(e);
  if (Value == nmUdpReceiver || Value == nmUdpMulticastReceiver) {
    TQnNetEndpoint& endpoint = *FEndpoint;
    endpoint.Worker = std::thread([&endpoint, this] { Receive(endpoint, *this); });
  }
  if (FEndpoint->Tcp && FPump) FPump->WatchStream(FEndpoint->Tcp->ReportHandle());
  RestartSilence();
  SetConnected(true);
}

void TQnNet::SetConnected(bool Value) {
  switch (FMode) {
    case nmNone:
      throw Exception("Cannot connect/disconnect in this mode");
    case nmTcpClient: {
      TQnDatobotSocket& tcp = *FEndpoint->Tcp;
      if (Value) {
        // The socket's thread connects: the desktop goes on meanwhile, and
        // the outcome comes back as neConnect or neError.
        tcp.ConnectAsync(FAddress, PortNumber(FPort), static_cast<int>(DefaultDatobotTimeout()));
      } else {
        // Whatever the stream still reported comes first, also what it
        // reported while being shut.
        TakeStreamReports();
        tcp.Disconnect();
        TakeStreamReports();
        if (FStreamUp) {
          FStreamUp = false;
          QueueEvent(neDisconnect, FAddress, FPort, {});
        }
      }
      break;
    }
    default:
      FUdpConnected = Value;
      QueueEvent(Value ? neConnect : neDisconnect, FAddress, FPort, {});
      break;
  }
}

// ---- Sending and events ------------------------------------------------------

void TQnNet::SendData(const std::string& S) {
  if (!FEndpoint) return;
  switch (FMode) {
    case nmUdpSender:
    case nmUdpMulticastSender: {
      error_code ec;
      FEndpoint->Udp.send_to(asio::buffer(S), FEndpoint->Target, 0, ec);
      Check(ec);
      break;
    }
    case nmTcpClient:
      FEndpoint->Tcp->Send(S);
      break;
    default:
      throw Exception("Cannot transmit data");
  }
  QueueEvent(neTxData, FAddress, FPort, S);
}

void TQnNet::QueueEvent(TQnNetEvent Event, const std::string& Address, const std::string& Port, std::string Data) {
  TQnNetPacket p;
  p.Event = Event;
  p.Address = Address;
  p.Port = Port;
  p.Data = std::move(Data);
  FQueue->Push(std::move(p));
}

void TQnNet::TakeStreamReports() {
  if (!FEndpoint || !FEndpoint->Tcp) return;
  for (TQnSocketReport& r : FEndpoint->Tcp->TakeReports()) {
    switch (r.Status) {
      case qneConnected:
        FStreamUp = true;
        QueueEvent(neConnect, FAddress, FPort, {});
        break;
      case qneRead:
        if (!r.Text.empty()) QueueEvent(neRxData, FAddress, FPort, std::move(r.Text));
        break;
      case qneError:
        // A stream that could not be made: why, in the library's words and
        // by the system's number.
        if (!FStreamUp) {
          TQnNetPacket p;
          p.Event = neError;
          p.Error = r.Code;
          p.Address = FAddress;
          p.Port = FPort;
          p.Data = std::move(r.Text);
          FQueue->Push(std::move(p));
          break;
        }
        // A stream that failed is gone as one that ended.
        [[fallthrough]];
      case qneDisconnected:
        if (FStreamUp) QueueEvent(neDisconnect, FAddress, FPort, {});
        FStreamUp = false;
        break;
      default:
        break;
    }
  }
}

void TQnNet::ProcessEvents() {
  const TQnHandle self = Handle();
  TakeStreamReports();
  FQueue->ResetWake();
  TQnNetPacket p;
  while (FQueue->TakeFirst(p)) {
    FPacket = std::move(p);
    if (FPacket.Event == neRxData) RestartSilence();
    DispatchEvent();
    // The handler may have freed the endpoint.
    if (static_cast<void*>(qnObjectFromHandle(self)) != static_cast<void*>(this)) return;
    FPacket = TQnNetPacket();
  }
}

void TQnNet::DispatchEvent() {
  if (FOnEvent.empty()) return;
  auto* module = dynamic_cast<TQnModule*>(Owner());
  if (!module || module->IsDestroying()) return;
  try {
    const Variant args[] = {ObjectRef(this)};
    module->Execute(FOnEvent, Variant::Null(), args);
  } catch (const std::exception& e) {
    qnTrace(std::string("Error processing net event: ") + e.what());
  }
}

// ---- Discovery -----------------------------------------------------------------

const std::string& qnDiscoveryGroup() {
  static const std::string group = "230.0.0.1";
  return group;
}

const std::string& qnDiscoveryPort() {
  static const std::string port = "4321";
  return port;
}

std::string qnDiscoveryEntry(const std::string& Datagram, const std::string& DiscoveryPort) {
  TStringList lines;
  lines.SetText(Datagram);
  const std::string host = lines.Values("host");
  if (host.empty()) return {};
  const std::string port = lines.Values("tcpPort");
  return port.empty() || port == DiscoveryPort ? host : host + ":" + port;
}

void TQnDiscoverNet::DispatchEvent() {
  switch (PacketEvent()) {
    case neDisconnect:
    case neTimeout:
    case neError:
      Done = true;
      break;
    case neRxData: {
      const std::string entry = qnDiscoveryEntry(PacketData(), qnDiscoveryPort());
      if (entry.empty() || !List) break;
      List->Add(entry);
      qnAnimate(entry + " found", 0);
      if (Any) Done = true;
      // Discovery ends shortly after the last answer.
      SetTimeout(200);
      break;
    }
    default:
      break;
  }
}

void qnNetDiscoverAuthorities(const std::string& Keyword, bool Any, TStrings* List, int32_t Timeout) {
  if (!List) return;
  List->BeginUpdate();
  List->Clear();
  List->EndUpdate();
  TQnWaitCursor cursor;
  std::unique_ptr<TQnDiscoverNet> receiver(new TQnDiscoverNet(qnNoOwner));
  receiver->List = List;
  receiver->Any = Any;
  receiver->SetAddress(qnDiscoveryGroup());
  receiver->SetPort(qnDiscoveryPort());
  receiver->SetTimeout(Timeout);
  receiver->SetMode(nmUdpMulticastReceiver);
  {
    std::unique_ptr<TQnDiscoverNet> sender(new TQnDiscoverNet(qnNoOwner));
    sender->SetAddress(qnDiscoveryGroup());
    sender->SetPort(qnDiscoveryPort());
    sender->SetMode(nmUdpMulticastSender);
    sender->SendData("type=discovery\r\nkeyword=" + Keyword);
  }
  TQnDiscoverNet* r = receiver.get();
  static const std::string caption = qnUtf8ToCp1250("Hledání autority");
  qnWaitFor(caption, true, Timeout + 100, [r, List](bool Cancel, bool& Done, bool& Result, bool&) {
    r->ProcessEvents();
    Done = r->Done || Cancel;
    Result = List->Count() > 0;
  });
}

std::string qnNetDiscoverAuthority(const std::string& Keyword, int32_t Timeout) {
  TStringList list;
  qnNetDiscoverAuthorities(Keyword, true, &list, Timeout);
  return list.Count() > 0 ? list.Strings(0) : std::string();
}

// ---- The line protocol -----------------------------------------------------------

void TQnTcpRequestNet::DispatchEvent() {
  // Once over (an answer, an error, the cap, the wait's end), the closing
  // stream's events change nothing.
  if (Done) return;
  switch (PacketEvent()) {
    case neConnect:
      SendData(Text);
      Text.clear();
      break;
    case neRxData:
      if (!Reply.Take(PacketData()) && Reply.TooLarge()) {
        Error = Reply.Error();
        Done = true;
      }
      break;
    case neDisconnect:
      Done = true;
      break;
    case neTimeout:
      Error = "Timeout";
      Done = true;
      break;
    case neError:
      // The stream's own words where it has them ("Connection refused").
      Error = PacketData().empty() ? PacketErrorStr() : PacketData();
      Done = true;
      break;
    default:
      break;
  }
}

std::string qnNetTcpRequestStr(const std::string& Caption, const std::string& Server, const std::string& Port,
                               int32_t Timeout, std::string& Value) {
  try {
    std::unique_ptr<TQnTcpRequestNet> net(new TQnTcpRequestNet(qnNoOwner));
    net->SetAddress(Server);
    net->SetPort(Port);
    net->SetTimeout(Timeout);
    net->Text = Value;
    net->SetMode(nmTcpClient);
    TQnTcpRequestNet* n = net.get();
    const int bound = Timeout + 150;
    n->Reply = TQnLineReply(bound);
    const bool ok = qnWaitFor(Caption, false, bound, [n](bool Cancel, bool& Done, bool& Result, bool&) {
      n->ProcessEvents();
      if (Cancel) n->SetMode(nmNone);
      Done = n->Done;
      Result = n->Reply.Received();
    });
    // What the stream still reports on the way out is no longer read.
    n->Done = true;
    if (!ok) return net->Error.empty() ? std::string("Cannot process datobot request") : net->Error;
    Value = net->Reply.TakeText();
    return {};
  } catch (const EAbort&) {
    // A wait that ended with the program: the caller's run ends too.
    throw;
  } catch (const std::exception& e) {
    return e.what();
  }
}

std::string qnNetDatobotRequestStr(const std::string& Caption, const std::string& Server, const std::string& Port,
                                   const std::string& Service, int32_t Timeout, std::string& Value) {
  return qnLineServiceRequestStr(Caption, Server, Port, Service, Timeout, Value, &qnNetTcpRequestStr);
}

std::string qnNetDatobotRequestStrings(const std::string& Caption, const std::string& Server,
                                       const std::string& Port, const std::string& Service, int32_t Timeout,
                                       TStrings* Values) {
  return qnLineServiceRequestStrings(Caption, Server, Port, Service, Timeout, Values, &qnNetDatobotRequestStr);
}

// ---- The XML front end -------------------------------------------------------------

namespace {

std::string ReplaceAll(std::string S, const std::string& From, const std::string& To) {
  for (std::size_t at = S.find(From); at != std::string::npos; at = S.find(From, at + To.size()))
    S.replace(at, From.size(), To);
  return S;
}

// A value as one line: line breaks as CR LF, trimmed, each CR LF written as
// backslash and "n".
std::string LineValue(const std::string& Text) {
  std::string crlf = ReplaceAll(ReplaceAll(Text, "\r\n", "\n"), "\r", "\n");
  crlf = qnTrim(ReplaceAll(crlf, "\n", "\r\n"));
  return ReplaceAll(crlf, "\r\n", "\\n");
}

// A field's value as the reply writes it, back to text.
std::string FieldValue(const std::string& Value) {
  std::string out;
  out.reserve(Value.size());
  for (std::size_t i = 0; i < Value.size(); ++i) {
    if (Value[i] == '\\' && i + 1 < Value.size() && (Value[i + 1] == 'n' || Value[i + 1] == 't')) {
      out += Value[i + 1] == 'n' ? "\r\n" : "\t";
      ++i;
    } else {
      out += Value[i];
    }
  }
  return out;
}

// A name the reply may give an element: letters, digits, "_", "-" and ".",
// not starting with a digit, "-" or "." (bytes above 127 are letters of the
// code page). Anything else, a path above all, is no field.
bool IsFieldName(const std::string& Name) {
  if (Name.empty()) return false;
  for (std::size_t i = 0; i < Name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(Name[i]);
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
    const bool other = (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!letter && !(i > 0 && other)) return false;
  }
  return true;
}

// One element at Response's cursor named Name with Text; the cursor is back
// where it was afterwards, also when the name is refused.
void AddField(TQnDocument& Response, const std::string& Name, const std::string& Text) {
  // The cursor takes a level even when the element is refused.
  try {
    Response.DocAccessNew(Name);
    Response.SetValues("", Text);
  } catch (...) {
    Response.DocRelease();
    throw;
  }
  Response.DocRelease();
}

}  // namespace

std::string qnNetReplyToElements(const std::string& Reply, TQnDocument* Response, const std::string& Record,
                                 bool Reversal, bool LowerCaseNames) {
  static const std::string kEnd = "\r\n.\r\n";
  std::size_t start = 0;
  while (start < Reply.size()) {
    const std::size_t end = Reply.find(kEnd, start);
    const std::string text = Reply.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? Reply.size() : end + kEnd.size();
    TStringList lines;
    lines.SetText(text);
    const std::string error = qnTrim(lines.Values("error") + "\r\n" + lines.Values("error.0"));
    if (!error.empty()) return error;
    for (int i = lines.Count() - 1; i >= 0; --i) {
      const std::string line = lines.Strings(i);
      if (line.empty() || line[0] == '#') lines.Delete(i);
    }
    // Nothing of a record left (the end of a reply that ends with its
    // terminator): no element.
    if (lines.Count() == 0) continue;
    if (!Response) continue;
    try {
      if (Reversal) Response->DocAccessInsert(Record);
      else Response->DocAccessNew(Record);
    } catch (...) {
      Response->DocRelease();
      throw;
    }
    for (int i = 0; i < lines.Count(); ++i) {
      const std::string name = LowerCaseNames ? qnAnsiLowerCase(lines.Names(i)) : lines.Names(i);
      if (!IsFieldName(name)) continue;
      try {
        AddField(*Response, name, FieldValue(lines.ValueFromIndex(i)));
      } catch (const std::exception&) {
        // A field the document refuses (no name, not a name) is left out.
      }
    }
    Response->DocRelease();
  }
  return {};
}

std::string qnNetDatobotRequest(TQnDocument* Request, TQnDocument* Response) {
  std::string error;
  try {
    if (!Request) return "Datobot error: no request document";
    std::string text = "encoding=Cp1250";
    for (Request->DocAccessPath("values/*"); !Request->EoF(); Request->Next())
      text += "\r\n" + Request->XId() + "=" + LineValue(Request->Values(""));
    Request->DocRelease();
    std::string server, port, token;
    const std::string affinity = Request->Values("affinity");
    if (!affinity.empty())
      if (TQnAffinity* a = qnFindAffinity(affinity, true)) {
        server = a->Server();
        port = a->Port();
        token = a->Token();
      }
    if (Request->IsSpecified("server")) server = Request->Values("server");
    if (Request->IsSpecified("port")) port = Request->Values("port");
    const std::string service = Request->Values("service");
    if (service.empty()) return "Service not specified";
    if (server.empty()) return "Server not specified";
    if (port.empty()) port = "4321";
    if (!token.empty()) text += "\r\ntoken=" + token;
    const std::string record = Request->ValueT("record", service);
    const bool reversal = Request->ValueB("reversal", false);
    const bool lowerCaseNames = Request->ValueB("lowercasenames", true);
    const int32_t timeout = Request->ValueI("timeout", 5000);
    static const std::string kCaption = "Dotaz na server";
    const std::string caption = Request->ValueT("caption", kCaption);
    qnTrace("datobot: " + server + ":" + port + "/" + service);
    error = qnNetDatobotRequestStr(caption, server, port, service, timeout, text);
    if (!error.empty()) {
      qnTrace("datobotError: " + error);
    } else if (Response) {
      Response->BeginUpdate();
      try {
        error = qnNetReplyToElements(text, Response, record, reversal, lowerCaseNames);
      } catch (...) {
        Response->EndUpdate();
        throw;
      }
      Response->EndUpdate();
    }
    qnTrace(error.empty() ? std::string("datobot: OK") : "datobot: " + error);
    return error;
  } catch (const std::exception& e) {
    return e.what();
  }
}

// ---- Script registration and the unit -----------------------------------------------

namespace {

std::string ScriptDatobotRequestStrings(const std::string& Caption, const std::string& Server,
                                        const std::string& Port, const std::string& Service, int32_t Timeout,
                                        TStrings*& Values) {
  return qnNetDatobotRequestStrings(Caption, Server, Port, Service, Timeout, Values);
}

}  // namespace

void TQnNet::RegisterScriptMembers(TQnScriptRegistrar& R) {
  TQnObject::RegisterScriptMembers(R);
  R.RegisterEnumType("TQnNetEvent", TQnEnumTraits<TQnNetEvent>::Info, neNone, neError);
  R.RegisterEnumType("TQnNetMode", TQnEnumTraits<TQnNetMode>::Info, nmNone, nmTcpClient);
  R.RegisterMethod("procedure SendData(const S: String);", ScMethod<&TQnNet::SendData>);
  R.RegisterFunction("qnNetDiscoverAuthority",
                     "function qnNetDiscoverAuthority(const Keyword: String; Timeout: Integer): String;",
                     ScNative<&qnNetDiscoverAuthority>);
  // TStrings is known to a compilation only after "Classes".
  const bool strings = !R.Compiling() || ScNo(R.Compiler->FindTypeNo("TSTRINGS")) >= 0;
  if (strings)
    R.RegisterFunction("qnNetDiscoverAuthorities",
                       "procedure qnNetDiscoverAuthorities(const Keyword: String; Any: Boolean; List: TStrings; "
                       "Timeout: Integer);",
                       ScNative<&qnNetDiscoverAuthorities>);
  R.RegisterFunction("qnNetTcpRequestStr",
                     "function qnNetTcpRequestStr(const Caption,Server,Port: String; Timeout: Integer; var Value: "
                     "String): String;",
                     ScNative<&qnNetTcpRequestStr>);
  R.RegisterFunction("qnNetDatobotRequestStr",
                     "function qnNetDatobotRequestStr(const Caption,Server,Port,Service: String; Timeout: Integer; "
                     "var Value: String): String;",
                     ScNative<&qnNetDatobotRequestStr>);
  if (strings)
    R.RegisterFunction("qnNetDatobotRequestStrings",
                       "function qnNetDatobotRequestStrings(const Caption,Server,Port,Service: String; Timeout: "
                       "Integer; var Values: TStrings): String;",
                       ScNative<&ScriptDatobotRequestStrings>);
  R.RegisterFunction("qnNetDatobotRequest",
                     "function qnNetDatobotRequest(Request,Response: TQnDocument): String;",
                     ScNative<&qnNetDatobotRequest>);
}

namespace {

void InitializeNets() { RegisterScriptClasses({&qnScriptClassOf<TQnNet>}); }

// Pumps of endpoints freed inside their own callbacks wait for the event
// loop; a program that ends without returning to it frees them here.
void FinalizeNets() {
  if (QCoreApplication::instance()) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

const TQnUnit qnNetsUnit = {"qnNets", InitializeNets, FinalizeNets};

}  // namespace qn
