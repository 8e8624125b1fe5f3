// See qnDatobotServers.h.
//
// The listener's thread waits with poll() on the listening socket and a
// wake-up descriptor, accepts with the socket non-blocking and closes every
// peer at once; closing the listener is a signal and a join. The thread
// accepts on the descriptor itself, so that it sees the system's reason
// when an accept fails.
#include "qn/net/qnDatobotServers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <cerrno>
#include <chrono>
#include <boost/asio/ip/tcp.hpp>
#include <thread>
#include <type_traits>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlLists.h"
#include "qn/common/md5unit.h"
#include "qn/common/qnCommon_Dates.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/common/qnCommon_Switches.h"
#include "qn/common/qnCommon_Texts.h"
#include "qn/common/qnObjects_Binding.h"
#include "qn/common/qnWaits.h"
#include "qn/documents/qnDocuments.h"
#include "qn/engine/scPascalCompiler.h"
#include "qn/host/qnModules.h"
#include "qn/host/qnScripts.h"
#include "qn/net/qnAffinities.h"
#include "qn/net/qnDatobotPackets.h"
#include "qn/net/qnReportQueues.h"

namespace qn {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

using TListenClock = std::chrono::steady_clock;

// Peers traced one by one in an interval; the rest are counted.
constexpr int kTracedPeersPerInterval = 8;
constexpr auto kPeerTraceInterval = std::chrono::milliseconds(1000);
// The pauses after an accept that failed for want of resources: the first,
// doubled on each further failure up to the last.
constexpr int kFirstPauseMs = 10;
// Starting from kFirstPauseMs, the pauses run 10, 20, 40, 80, 160, 320 and then 500 ms, since
// doubling 320 gives 640 and the cap takes over.
constexpr int kLongestPauseMs = 500;

// The trace of dropped peers: within each interval the first few as they
// come, the others as one line with their number when the interval ends.
class TPeerTrace {
 public:
  // Now must not run backwards between calls, which the steady clock guarantees. With 20 peers in
  // one interval, the first 8 are traced singly and the other 12 become one line, written by
  // FlushIfDue, by Flush, or here when the next interval opens.
  void Peer(const std::string& Name, TListenClock::time_point Now) {
    if (Now - FStart >= kPeerTraceInterval) {
      // The old count goes out before the new interval starts; otherwise peers of two intervals
      // would be reported as dropped within one.
      Flush();
      FStart = Now;
      FTraced = 0;
    }
    if (FTraced < kTracedPeersPerInterval) {
      ++FTraced;
      // Every event of a peer begins by looking up its server-side
      // connection, which does not exist: the peer is dropped.
      qnTrace("Connecting " + Name);
      qnTrace("Exception on unknown connection: neni");
    } else {
      ++FCounted;
    }
  }
  // Milliseconds until the count is due; -1 when nothing is counted.
  int MsUntilDue(TListenClock::time_point Now) const {
    if (FCounted == 0) return -1;
    // The cast cuts off fractions, so 0.4 ms left becomes 0. A moment already past is also turned
    // into 0, because a negative timeout would make poll() wait without limit and hold the count
    // back.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(FStart + kPeerTraceInterval - Now);
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
  }
  // Leaves FStart and FTraced alone: the next peer finds the interval over and opens a new one
  // itself.
  void FlushIfDue(TListenClock::time_point Now) {
    if (Now - FStart >= kPeerTraceInterval) Flush();
  }
  void Flush() {
    if (FCounted == 0) return;
    qnTrace("Connecting: " + std::to_string(FCounted) + " more peers dropped within " +
            std::to_string(kPeerTraceInterval.count()) + " ms");
    FCounted = 0;
  }

 private:
  TListenClock::time_point FStart{};
  int FTraced = 0;
  // Peers dropped but not yet reported. While it is above 0, MsUntilDue gives the thread a finite
  // wait, so the line appears even when no further peer comes.
  int FCounted = 0;
};

std::string PeerName(const sockaddr_storage& Address) {
  char host[INET6_ADDRSTRLEN] = "?";
  uint16_t port = 0;
  if (Address.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(Address);
    inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
    port = ntohs(a.sin_port);
  } else if (Address.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(Address);
    inet_ntop(AF_INET6, &a.sin6_addr, host, sizeof host);
    port = ntohs(a.sin6_port);
  }
  return std::string(host) + ":" + std::to_string(port);
}

// What is opened does not matter, only that it occupies a descriptor. Returns -1 on failure, which
// AcceptOne treats as having no spare. O_CLOEXEC keeps programs started by this process from
// inheriting it.
int OpenSpare() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

}  // namespace

// The listening socket and the thread that drops every peer.
struct TQnDatobotListener {
  // The acceptor needs a context to be built on, though the listener's thread uses poll() and
  // never runs it. It has to stay declared before Acceptor, which is initialised from it and must
  // be destroyed first.
  asio::io_context Io;
  tcp::acceptor Acceptor{Io};
  TQnWakeHandle Stop;
  // Written by the thread that destroys the listener and read by the listener's own thread, hence
  // atomic. Stop merely ends the wait in poll(); this flag is what ends the loop.
  std::atomic<bool> Stopping{false};
  std::thread Thread;
  // Kept open so that a peer can still be taken (and dropped) when the
  // process has no other descriptor left.
  int Spare = OpenSpare();

  // The order matters. The flag is set before the signal, so that the woken thread finds it set.
  // The join comes before the closing, because Run still uses the acceptor's descriptor and Spare
  // until it returns. The thread is not joinable when SetListening failed before starting it.
  ~TQnDatobotListener() {
    Stopping.store(true);
    Stop.Signal();
    if (Thread.joinable()) Thread.join();
    error_code ignored;
    Acceptor.close(ignored);
    if (Spare >= 0) ::close(Spare);
  }

  // Each pass waits, looks for the stop flag, reports a due count and takes at most one peer, so a
  // long queue of peers cannot delay stopping by more than the peer in hand. The trace and the
  // pause state are locals and need no locking.
  void Run() {
    pthread_setname_np(pthread_self(), "qnlisten");
    TPeerTrace trace;
    int pauseMs = 0;  // the last pause; 0 once an accept came through
    // The default value is the clock's epoch, so the first pass is not a pause.
    TListenClock::time_point resume{};  // no accept before this
    for (;;) {
      const auto now = TListenClock::now();
      // While pausing the listening socket is not watched.
      const bool pausing = now < resume;
      // The wait is the shorter of two deadlines, the trace's count and the end of the pause; with
      // neither it stays -1 and poll() sleeps until a peer or the stop signal comes.
      int waitMs = trace.MsUntilDue(now);
      if (pausing) {
        // The added millisecond makes up for the cast cutting off fractions: with 9.7 ms left the
        // wait is 10, not 9, so poll() does not return just before the pause is over and go round
        // again.
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(resume - now).count() + 1);
        if (waitMs < 0 || left < waitMs) waitMs = left;
      }
      // poll() ignores an entry whose descriptor is -1. Without that, a peer still waiting in the
      // queue would make it return at once and the pause would not be one. The revents start at 0,
      // so an interrupted wait is not mistaken for a waiting peer.
      pollfd fds[2] = {{pausing ? -1 : Acceptor.native_handle(), POLLIN, 0}, {Stop.Handle(), POLLIN, 0}};
      ::poll(fds, 2, waitMs);
      if (Stopping.load()) break;
      trace.FlushIfDue(TListenClock::now());
      if (pausing || !(fds[0].revents & POLLIN)) continue;
      const int error = AcceptOne(trace);
      // These errors concern the one attempt, such as a peer that left between poll() and the
      // accept, and do not point to a shortage. The next pass may try again at once, and a later
      // shortage starts from the first pause.
      if (error == 0 || error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED) {
        pauseMs = 0;
        continue;
      }
      // Out of descriptors or memory: a pause, longer each time, so that a
      // peer that cannot be taken does not keep the thread busy.
      pauseMs = pauseMs == 0 ? kFirstPauseMs : std::min(2 * pauseMs, kLongestPauseMs);
      resume = TListenClock::now() + std::chrono::milliseconds(pauseMs);
    }
    // Reports the peers counted in an interval that the stop cut short.
    trace.Flush();
  }

  // Takes one waiting peer and drops it; 0, or the reason it could not.
  int AcceptOne(TPeerTrace& Trace) {
    // An earlier attempt to reopen the spare may have failed, so it is tried again before it is
    // needed.
    if (Spare < 0) Spare = OpenSpare();
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    // The descriptor is non-blocking, so a queue that has emptied since poll() gives EAGAIN here
    // instead of holding the thread where Stop could not reach it.
    int peer = ::accept4(Acceptor.native_handle(), reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
    if (peer >= 0) {
      Drop(peer, address, Trace);
      return 0;
    }
    // Saved at once, because later system calls may overwrite errno.
    int error = errno;
    // Closing the spare helps when descriptors have run out, for the process (EMFILE) or the
    // system (ENFILE). Other errors, and a shortage met without a spare, go back to Run, which
    // decides on a pause.
    if ((error != EMFILE && error != ENFILE) || Spare < 0) return error;
    // The spare makes room for this one peer, which goes at once.
    ::close(Spare);
    // accept4 takes this as the buffer's size and writes the address's real size into it, so it is
    // set afresh for the second call.
    length = sizeof address;
    peer = ::accept4(Acceptor.native_handle(), reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
    error = peer >= 0 ? 0 : errno;
    if (peer >= 0) Drop(peer, address, Trace);
    // Reopened after Drop has closed the peer, whose descriptor is then free for it. If another
    // thread takes that place first, Spare becomes -1 and the next call tries again.
    Spare = OpenSpare();
    // Without its spare the next shortage pauses at once.
    return error;
  }

  // Takes over Peer, which the caller must not use afterwards.
  static void Drop(int Peer, const sockaddr_storage& Address, TPeerTrace& Trace) {
    Trace.Peer(PeerName(Address), TListenClock::now());
    ::shutdown(Peer, SHUT_RDWR);
    ::close(Peer);
  }
};

namespace {

// Servers in the order of their creation, not owned. Being a local static, the list is built on
// first use, so it does not depend on the order in which global objects are initialised. It has no
// lock, as it belongs to the main thread.
std::vector<TQnDatobotServer*>& Servers() {
  static std::vector<TQnDatobotServer*> list;
  return list;
}

// Set while AddService creates a service; any other creation is refused.
bool gAddingService = false;

constexpr const char* kPasswordKey = "kvTorniBex";

// The literal is UTF-8 and is converted to code page 1250 once, on the first call.
const std::string& NeedRangeText() {
  static const std::string text = qnUtf8ToCp1250(" vyžaduje oprávnění (grant=)");
  return text;
}

}  // namespace

QN_DEFINE_CLASS_PROPS(TQnDatobotServer,
                      qnProp<&TQnDatobotServer::LoginService>("LoginService"),
                      qnProp<&TQnDatobotServer::Count>("Count"),
                      qnProp<&TQnDatobotServer::Port, &TQnDatobotServer::SetPort>("Port"),
                      qnProp<&TQnDatobotServer::Ssl, &TQnDatobotServer::SetSsl>("Ssl"),
                      qnProp<&TQnDatobotServer::Listening, &TQnDatobotServer::SetListening>("Listening"));
QN_DEFINE_CLASS_PROPS(TQnDatobotService,
                      qnProp<&TQnDatobotService::Service>("Service"),
                      qnProp<&TQnDatobotService::Filter>("Filter"),
                      qnProp<&TQnDatobotService::Processor>("Processor"));
QN_DEFINE_CLASS(TQnDatobotLoginService);
QN_DEFINE_CLASS(TQnDatobotFileService);
QN_DEFINE_CLASS_PROPS(TQnDatobotConnection,
                      qnProp<&TQnDatobotConnection::Address>("Address"),
                      qnProp<&TQnDatobotConnection::Port>("Port"),
                      qnProp<&TQnDatobotConnection::ThreadId>("ThreadId"),
                      qnProp<&TQnDatobotConnection::Peer>("Peer"),
                      qnProp<&TQnDatobotConnection::Authentized, &TQnDatobotConnection::SetAuthentized>(
                          "Authentized"),
                      qnProp<&TQnDatobotConnection::StartTime>("StartTime"),
                      qnProp<&TQnDatobotConnection::Challenge, &TQnDatobotConnection::SetChallenge>("Challenge"),
                      qnProp<&TQnDatobotConnection::Password, &TQnDatobotConnection::SetPassword>("Password"),
                      qnProp<&TQnDatobotConnection::Token, &TQnDatobotConnection::SetToken>("Token"),
                      qnProp<&TQnDatobotConnection::Salt, &TQnDatobotConnection::SetSalt>("Salt"),
                      qnProp<&TQnDatobotConnection::LoginName, &TQnDatobotConnection::SetLoginName>("LoginName"),
                      qnProp<&TQnDatobotConnection::Ranges>("Ranges"));

// ---- The server ------------------------------------------------------------

TQnDatobotServer::TQnDatobotServer(TComponent* AOwner) : TQnObject(AOwner, &QnClassInfo) {
  // From here on qnDatobotFindConnection searches this server too.
  Servers().push_back(this);
}

// The listener goes first, which joins its thread. Services and connections may outlive the
// server, and their destructors reach into its lists through FServer; clearing it makes them
// return early. This also covers services owned by the server itself, which are freed after this
// body, when the lists are already gone.
TQnDatobotServer::~TQnDatobotServer() {
  FListener.reset();
  for (TQnDatobotService* s : FServices) s->FServer = nullptr;
  for (TQnDatobotConnection* c : FConnections) c->FServer = nullptr;
  auto& list = Servers();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

// The comparison uses the value as given, before its sign is dropped: with port 8080 set, -8080
// counts as different, so listening stops and the port stays 8080. Listening is not resumed
// afterwards; the caller has to switch it on again.
void TQnDatobotServer::SetPort(int32_t Value) {
  if (Value == FPort) return;
  SetListening(false);
  FPort = Value < 0 ? -Value : Value;
}

bool TQnDatobotServer::Listening() const { return FListener != nullptr; }

// Asks the socket rather than FPort: with Port 0 the system picks a free port at bind, and that
// number is returned. A failed query gives 0, as when not listening.
int32_t TQnDatobotServer::ListeningPort() const {
  if (!FListener) return 0;
  error_code ec;
  const tcp::endpoint e = FListener->Acceptor.local_endpoint(ec);
  return ec ? 0 : e.port();
}

// Setting the present state again does nothing. When opening, the first step that fails skips the
// rest and its error is raised; the half-made listener is then freed and FListener stays empty, so
// Listening remains false.
void TQnDatobotServer::SetListening(bool Value) {
  if (Value == Listening()) return;
  if (!Value) {
    FListener.reset();
    return;
  }
  auto l = std::make_unique<TQnDatobotListener>();
  // Like the content server: this machine only, unless switch "%" opens it.
  const auto address = asio::ip::make_address(qnHasSwitch('%') ? "0.0.0.0" : "127.0.0.1");
  error_code ec;
  l->Acceptor.open(tcp::v4(), ec);
  // Must come before bind. Connections closed from this side can linger in TIME_WAIT, and without
  // the option they could keep the same port from being bound again soon after.
  if (!ec) l->Acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) l->Acceptor.bind(tcp::endpoint(address, static_cast<uint16_t>(FPort)), ec);
  if (!ec) l->Acceptor.listen(asio::socket_base::max_listen_connections, ec);
  // AcceptOne relies on this when it calls accept4 on the raw descriptor.
  if (!ec) l->Acceptor.non_blocking(true, ec);
  if (ec) throw Exception(ec.message());
  // The thread refers to the heap object, not to the pointer l, so moving l into FListener does
  // not disturb it. It starts last, once the socket is fully set up.
  TQnDatobotListener& listener = *l;
  l->Thread = std::thread([&listener] { listener.Run(); });
  FListener = std::move(l);
}

// Shared by the three Add methods; T decides the class made. Adding A with filter "x", B with "y"
// and C with "-z" gives the order B, A, C, and C's filter becomes "z". The new service belongs to
// Owner, and FServices merely refers to it.
template <class T>
TQnDatobotService* TQnDatobotServer::Add(TComponent* Owner, const std::string& Service, const std::string& Filter,
                                         const std::string& Processor) {
  std::string filter = Filter;
  const bool last = !filter.empty() && filter[0] == '-';
  if (last) filter.erase(0, 1);
  T* service;
  // The service's constructor raises unless this is set. It is cleared on both ways out, so a
  // failed construction does not leave creation open to others.
  gAddingService = true;
  try {
    service = new T(Owner);
  } catch (...) {
    gAddingService = false;
    throw;
  }
  gAddingService = false;
  // The service now exists, so a failure must free it. Its destructor also takes it out of
  // FServices and FLoginService if it got that far.
  try {
    service->FService = Service;
    service->FFilter = filter;
    if (!Processor.empty()) service->FProcessor = qnTrim(Processor);
    // "self" is resolved now, while the script making the call is known, to the name of the module
    // that owns it. An empty Processor leaves the default "Self" and comes here as well. With no
    // script running, or an owner that is not a module, the text stays as it is.
    if (qnSameText(service->FProcessor, "self"))
      if (TQnObject* script = CurrentScript())
        if (auto* m = dynamic_cast<TQnModule*>(script->Owner())) service->FProcessor = m->Name();
    // Set before the service is listed, since its destructor needs FServer to remove it from the
    // list.
    service->FServer = this;
    if (last) FServices.push_back(service);
    else FServices.insert(FServices.begin(), service);
    // An earlier login service stays in FServices but is no longer the one AuthenticateLogin asks.
    if constexpr (std::is_same_v<T, TQnDatobotLoginService>) FLoginService = service;
    qnTrace("Service " + Service + " added...");
  } catch (...) {
    delete service;
    throw;
  }
  return service;
}

TQnDatobotService* TQnDatobotServer::AddService(TComponent* Owner, const std::string& Service,
                                                const std::string& Filter, const std::string& Processor) {
  return Add<TQnDatobotService>(Owner, Service, Filter, Processor);
}

TQnDatobotService* TQnDatobotServer::AddLoginService(TComponent* Owner, const std::string& Service,
                                                     const std::string& Filter, const std::string& Processor) {
  return Add<TQnDatobotLoginService>(Owner, Service, Filter, Processor);
}

TQnDatobotService* TQnDatobotServer::AddFileService(TComponent* Owner, const std::string& Service,
                                                    const std::string& Filter, const std::string& Processor) {
  return Add<TQnDatobotFileService>(Owner, Service, Filter, Processor);
}

void TQnDatobotServer::LoadFromDoc(TQnDocument* D) {
  if (!D) return;
  for (D->DocAccessPath("service"); !D->EoF(); D->Next()) {
    const std::string id = D->Attrs("", "id");
    // The calling script may run in that module: it goes at a later idle
    // pass.
    if (!id.empty() && !qnSameText(id, "self"))
      if (TQnModule* m = Module(id)) qnReleaseLater(m);
    // Module "Chat" and handler "Run" give the processor "Chat.Run". Going through AddService, a
    // filter's leading "-" works here as it does for scripts, and of elements without it the last
    // one read ends up first.
    AddService(this, id, D->Values("filter"), D->Values("module") + "." + D->Values("handler"));
  }
  D->DocRelease();
}

// The server is passed as the argument so that the module's script can add its own services to it.
// A null module is ignored.
void TQnDatobotServer::RegisterModuleServices(TQnModule* M) {
  if (!M) return;
  const Variant args[] = {ObjectRef(this)};
  M->Execute("On_Service_Register", Variant::Null(), args);
}

void TQnDatobotServer::RegisterModulesServices(TQnModule* M) {
  if (!M) return;
  // The modules are collected as handles before any script runs, because a handler may add or free
  // components. A module freed in the meantime is no longer found by its handle and is skipped,
  // where a kept pointer would dangle.
  std::vector<TQnHandle> modules;
  for (int i = 0; i < M->ComponentCount(); ++i)
    if (auto* m = dynamic_cast<TQnModule*>(M->Components(i))) modules.push_back(m->Handle());
  for (TQnHandle h : modules)
    if (auto* m = qnObjectFromHandle<TQnModule>(h)) RegisterModuleServices(m);
}

TQnDatobotConnection* TQnDatobotServer::Connections(int32_t Index) const {
  if (Index < 0 || Index >= Count()) qnRaiseListIndexError(Index);
  return FConnections[Index];
}

bool TQnDatobotServer::AuthenticateLogin(const std::string& LoginName, const std::string& Password,
                                         TStrings* Ranges) {
  if (!FLoginService || !Ranges) return false;
  const std::string& processor = FLoginService->Processor();
  // The module is the part before the first dot: "Chat.Run" gives "Chat". Without a dot, find
  // returns npos and the whole text is taken as the name.
  TQnModule* m = Module(processor.substr(0, processor.find('.')));
  if (!m) return false;
  // Entries left from an earlier login must not mix with those of this one.
  Ranges->Clear();
  const Variant rangeArgs[] = {Variant::String(LoginName), ObjectRef(Ranges)};
  m->Execute("On_Service_Login_Ranges", Variant::Null(), rangeArgs);
  const std::string expected = qnUnObfuscate(Ranges->Values("password"), kPasswordKey);
  const Variant saltArgs[] = {Variant::String(LoginName)};
  const std::string salt = m->Execute("On_Service_Login_Salt", Variant::String(""), saltArgs).AsString();
  return Md5Crypt(salt, Password) == expected;
}

// ---- Services --------------------------------------------------------------

TQnDatobotService::TQnDatobotService(TComponent* AOwner, TClass Class) : TQnObject(AOwner, Class) {
  // The flag is set just while Add constructs a service, so creating one directly, from a script
  // or from C++, ends here.
  if (!gAddingService) throw Exception("Only AddService allowed");
}

// FServer is null when the server was freed first or Add failed before linking the two; there is
// then no list to leave.
TQnDatobotService::~TQnDatobotService() {
  if (!FServer) return;
  auto& list = FServer->FServices;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  // LoginService becomes nil even if an older login service is still listed; there is no falling
  // back to it.
  if (FServer->FLoginService == this) FServer->FLoginService = nullptr;
}

// ---- Connections -----------------------------------------------------------

TQnDatobotConnection::TQnDatobotConnection(TComponent* AOwner)
    : TQnObject(AOwner, &QnClassInfo), FStartTime(qnNow()), FRanges(std::make_unique<TStringList>()) {}

// The server's destructor clears FServer, so a connection freed after its server does not touch
// the freed list.
TQnDatobotConnection::~TQnDatobotConnection() {
  if (!FServer) return;
  auto& list = FServer->FConnections;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

// The list belongs to the connection: callers may fill it but must not free it or keep it beyond
// the connection's life.
TStrings* TQnDatobotConnection::Ranges() const { return FRanges.get(); }

void TQnDatobotConnection::SendPacket(uint32_t Id, uint8_t Compression, const std::string& Data, uint8_t Flags) {
  // No transport carries server-side connections: there is never a peer to
  // write to.
  if (!FConnected) return;
  (void)qnBuildPacket(Id, Compression, Data, Flags, 0);
}

void TQnDatobotConnection::SendNullPacket() { SendPacket(0, 0, {}, 0x01); }

// Range has to equal a whole entry of Ranges. With Ranges holding just "read", asking for "edit"
// raises, and the message ends in "(grant=)edit".
void TQnDatobotConnection::NeedRange(const std::string& FuncName, const std::string& Range) {
  if (FRanges->IndexOf(Range) >= 0) return;
  throw Exception("Funkce " + FuncName + NeedRangeText() + Range);
}

// Searches the servers in order of creation and returns the first match, so of two connections
// with the same ThreadId the one on the older server wins.
TQnDatobotConnection* qnDatobotFindConnection(uint32_t Id) {
  for (TQnDatobotServer* s : Servers())
    for (int i = 0; i < s->Count(); ++i)
      if (s->Connections(i)->ThreadId() == Id) return s->Connections(i);
  return nullptr;
}

// ---- Script registration ---------------------------------------------------

namespace {

// Plain functions with the object as first parameter, the form ScNativeWithSelf binds as a
// property getter.
TQnDatobotConnection* ScConnections(TQnDatobotServer* S, int32_t Index) { return S->Connections(Index); }
TQnDatobotServer* ScServiceServer(TQnDatobotService* S) { return S->Server(); }
TQnDatobotServer* ScConnectionServer(TQnDatobotConnection* C) { return C->Server(); }
TQnDatobotConnection* ScFindConnection(uint32_t Id) { return qnDatobotFindConnection(Id); }

}  // namespace

void TQnDatobotServer::RegisterScriptMembers(TQnScriptRegistrar& R) {
  TQnObject::RegisterScriptMembers(R);
  R.RegisterMethod(
      "function AddService(Owner: TComponent; const Service,Filter,Processor: String): TQnDatobotService",
      ScMethod<&TQnDatobotServer::AddService>);
  R.RegisterMethod(
      "function AddLoginService(Owner: TComponent; const Service,Filter,Processor: String): TQnDatobotService",
      ScMethod<&TQnDatobotServer::AddLoginService>);
  R.RegisterMethod(
      "function AddFileService(Owner: TComponent; const Service,Filter,Processor: String): TQnDatobotService",
      ScMethod<&TQnDatobotServer::AddFileService>);
  R.RegisterMethod("procedure LoadFromDoc(d: TQnDocument);", ScMethod<&TQnDatobotServer::LoadFromDoc>);
  R.RegisterMethod("procedure RegisterModuleServices(Module: TQnModule);",
                   ScMethod<&TQnDatobotServer::RegisterModuleServices>);
  R.RegisterMethod("procedure RegisterModulesServices(Module: TQnModule);",
                   ScMethod<&TQnDatobotServer::RegisterModulesServices>);
  // Indexed by an Integer; the null setter makes it read-only. A bad index raises in
  // TQnDatobotServer::Connections.
  R.RegisterProperty("Connections", "TQnDatobotConnection Integer", &ScNativeWithSelf<&ScConnections>, nullptr);
  // TStrings is known to a compilation only after "Classes".
  if (!R.Compiling() || ScNo(R.Compiler->FindTypeNo("TSTRINGS")) >= 0)
    R.RegisterMethod("function AuthenticateLogin(const LoginName,Password: String; Ranges: TStrings): Boolean;",
                     ScMethod<&TQnDatobotServer::AuthenticateLogin>);
}

void TQnDatobotService::RegisterScriptMembers(TQnScriptRegistrar& R) {
  TQnObject::RegisterScriptMembers(R);
  R.RegisterProperty("Server", "TQnDatobotServer", &ScNativeWithSelf<&ScServiceServer>, nullptr);
}

void TQnDatobotConnection::RegisterScriptMembers(TQnScriptRegistrar& R) {
  TQnObject::RegisterScriptMembers(R);
  R.RegisterProperty("Server", "TQnDatobotServer", &ScNativeWithSelf<&ScConnectionServer>, nullptr);
  R.RegisterMethod("procedure SendPacket(Id: Cardinal; Compression: Byte; const Data: String; Flags: Byte);",
                   ScMethod<&TQnDatobotConnection::SendPacket>);
  R.RegisterMethod("procedure SendNullPacket;", ScMethod<&TQnDatobotConnection::SendNullPacket>);
  R.RegisterMethod("procedure NeedRange(const FuncName,Range: String);",
                   ScMethod<&TQnDatobotConnection::NeedRange>);
  // A global function rather than a method, registered along with this class's members because its
  // result type is this class.
  R.RegisterFunction("qnDatobotFindConnection", "function qnDatobotFindConnection(Id: Cardinal): TQnDatobotConnection;",
                     ScNative<&ScFindConnection>);
}

namespace {

// TQnDatobotFileService is left out, so scripts handle what AddFileService returns as a
// TQnDatobotService, the type its declaration names.
void InitializeServers() {
  RegisterScriptClasses({&qnScriptClassOf<TQnDatobotServer>, &qnScriptClassOf<TQnDatobotConnection>,
                         &qnScriptClassOf<TQnDatobotService>, &qnScriptClassOf<TQnDatobotLoginService>});
}

// Nothing to undo here: servers leave the process-wide list in their own destructors.
void FinalizeServers() {}

}  // namespace

const TQnUnit qnDatobotServersUnit = {"qnDatobotServers", InitializeServers, FinalizeServers};

}  // namespace qn
