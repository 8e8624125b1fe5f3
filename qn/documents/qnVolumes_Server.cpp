// The sockets of the content server: one listening socket with its
// accepting thread, and one thread per connection that serves the
// connection's requests through the HTTP reader (qnVolumes_Http.cpp),
// keeping the connection open as long as the client asks for it.
//
// What must stay true:
// - A connection's socket is closed only after its thread is joined, so the
//   descriptor that Stop shuts down can never belong to another socket.
//   Threads never touch another thread's asio objects: Stop works on the
//   descriptors it recorded, and shutdown(2) wakes a thread blocked in
//   accept, recv or send.
// - Every read and write waits at most kIdleMs: an idle keep-alive
//   connection or a client that stops reading ends its thread in time. A
//   request, once its first byte is in, must be whole within the server's
//   RequestDeadlineMs, and
//   an answer must be out within kAnswerMs: a client that trickles a byte now
//   and then cannot hold its connection for longer than that.
//   The connection threads read and write the descriptor themselves; the
//   asio socket only owns it (and shuts it down at the end).
// - At most kMaxConnections connections are served at once. When all are
//   taken, the one that has waited longest for a request (idle or trickling)
//   is shut down to make room, so slow clients cannot lock others out.
// - A connection that ends is joined and its socket closed at once by the
//   reaping thread, not when the next client arrives.
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>
#include <sys/uio.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <cerrno>
#include <ctime>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

#include "qn/common/qnCommon.h"
#include "qn/documents/qnTunnelStreams.h"
#include "qn/documents/qnVolumes.h"
#include "qn/documents/qnVolumes_Http.h"

namespace qn {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr int kIdleMs = 60000;
constexpr int kAnswerMs = 60000;
constexpr size_t kMaxConnections = 512;
// Connections shut down to make room but not yet reaped still count, up to
// this many more.
constexpr size_t kEvictedSlack = 64;

using TClock = std::chrono::steady_clock;

// A connection's channel to the HTTP reader: its descriptor, switched to
// non-blocking, with every wait bounded by kIdleMs and by the deadline of
// the request or answer under way. It calls the system directly: one call
// per transfer, and a poll only when the socket is not ready.
class TWsSocket : public TWsChannel {
 public:
  TWsSocket(int Fd, int RequestMs) : FFd(Fd), FRequestMs(RequestMs) {
    fcntl(FFd, F_SETFL, fcntl(FFd, F_GETFL) | O_NONBLOCK);
  }

  // The time a request may take is counted from its first byte: set it
  // before reading a request, with whether bytes of it are already buffered.
  void AwaitRequest(bool Started) {
    FRequestStarting = !Started;
    FDeadline = Started ? TClock::now() + std::chrono::milliseconds(FRequestMs) : TClock::time_point::max();
  }
  void AwaitAnswer() {
    FRequestStarting = false;
    FDeadline = TClock::now() + std::chrono::milliseconds(kAnswerMs);
  }

  size_t Read(const iovec* V, int N, int& Error) override {
    const size_t got = Transfer(POLLIN, Error, [&] { return ::readv(FFd, V, N); });
    if (got > 0 && FRequestStarting) AwaitRequest(true);
    return got;
  }
  size_t Write(const iovec* V, int N, int& Error) override {
    msghdr m{};
    m.msg_iov = const_cast<iovec*>(V);
    m.msg_iovlen = static_cast<size_t>(N);
    return Transfer(POLLOUT, Error, [&] { return ::sendmsg(FFd, &m, MSG_NOSIGNAL); });
  }

 private:
  int FFd;
  int FRequestMs;
  bool FRequestStarting = false;
  TClock::time_point FDeadline = TClock::time_point::max();

  template <class Op>
  size_t Transfer(short Events, int& Error, Op Operation) {
    Error = 0;
    for (;;) {
      const ssize_t r = Operation();
      if (r > 0) return static_cast<size_t>(r);
      if (r == 0) return 0;  // the end of the input (a send never answers 0 for bytes given)
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        Error = errno;
        return 0;
      }
      if (!Wait(Events, Error)) return 0;
    }
  }

  bool Wait(short Events, int& Error) {
    pollfd p{FFd, Events, 0};
    for (;;) {
      int wait = kIdleMs;
      if (FDeadline != TClock::time_point::max()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(FDeadline - TClock::now()).count();
        if (left <= 0) {
          Error = ETIMEDOUT;
          return false;
        }
        if (left < wait) wait = static_cast<int>(left);
      }
      const int r = ::poll(&p, 1, wait);
      if (r > 0) return true;
      if (r == 0) {
        Error = ETIMEDOUT;
        return false;
      }
      if (errno != EINTR) {
        Error = errno;
        return false;
      }
    }
  }
};

}  // namespace



class TInternalWs::TListener {
 public:
  explicit TListener(TInternalWs* Owner) : FOwner(Owner), FAcceptor(FIo) {}
  ~TListener() { Stop(); }

  int Bind(const std::string& Address, int Lowest, int Highest) {
    const asio::ip::address address = asio::ip::make_address(Address);
    for (int port = Highest; port >= Lowest; --port) {
      error_code ec;
      const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
      FAcceptor.open(endpoint.protocol(), ec);
      if (!ec) FAcceptor.set_option(asio::socket_base::reuse_address(true), ec);
      if (!ec) FAcceptor.bind(endpoint, ec);
      if (!ec) FAcceptor.listen(asio::socket_base::max_listen_connections, ec);
      if (!ec) {
        FListenFd = FAcceptor.native_handle();
        FReapThread = std::thread([this] { ReapLoop(); });
        FAcceptThread = std::thread([this] { AcceptLoop(); });
        return port;
      }
      FAcceptor.close(ec);
    }
    throw Exception("Can not bind in port range (" + std::to_string(Lowest) + " - " + std::to_string(Highest) + ")");
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(FLock);
      if (FStopping.exchange(true)) return;
    }
    FReapWake.notify_all();
    if (FReapThread.joinable()) FReapThread.join();
    if (FListenFd >= 0) ::shutdown(FListenFd, SHUT_RDWR);
    if (FAcceptThread.joinable()) FAcceptThread.join();
    // A connection may be waiting for tunnel content that will not come now.
    qnCancelTunnels();
    std::list<std::unique_ptr<TConnection>> connections;
    {
      std::lock_guard<std::mutex> lock(FLock);
      for (auto& c : FConnections) ::shutdown(c->Fd, SHUT_RDWR);
      connections.splice(connections.end(), FConnections);
    }
    for (auto& c : connections) c->Thread.join();
    error_code ec;
    FAcceptor.close(ec);
  }

 private:
  struct TConnection {
    explicit TConnection(tcp::socket S) : Socket(std::move(S)), Fd(Socket.native_handle()) {}
    tcp::socket Socket;
    int Fd;
    int Id = 0;
    std::thread Thread;
    bool Done = false;        // under FLock
    bool Evicted = false;     // under FLock
    // Since when the connection waits for a request (steady clock, ms);
    // 0 while it works on one.
    std::atomic<int64_t> WaitingSince{0};
  };

  TInternalWs* FOwner;
  asio::io_context FIo;
  tcp::acceptor FAcceptor;
  int FListenFd = -1;
  std::thread FAcceptThread;
  std::thread FReapThread;
  std::atomic<bool> FStopping{false};
  std::mutex FLock;
  std::condition_variable FReapWake;
  std::list<std::unique_ptr<TConnection>> FConnections;
  size_t FDoneCount = 0;  // ended connections not yet reaped, under FLock
  int FNextId = 0;

  static int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now().time_since_epoch()).count();
  }

  // With every slot taken: shuts down the connection that has waited longest
  // for a request, so that it ends and makes room. False when none waits.
  // Called under FLock, where every listed descriptor is still open.
  bool EvictLongestWaiting() {
    TConnection* oldest = nullptr;
    int64_t since = 0;
    for (auto& c : FConnections) {
      const int64_t w = c->WaitingSince.load();
      if (c->Done || c->Evicted || w == 0) continue;
      if (!oldest || w < since) {
        oldest = c.get();
        since = w;
      }
    }
    if (!oldest) return false;
    oldest->Evicted = true;
    ::shutdown(oldest->Fd, SHUT_RDWR);
    return true;
  }

  void AcceptLoop() {
    for (;;) {
      tcp::socket socket(FIo);
      error_code ec;
      FAcceptor.accept(socket, ec);
      if (FStopping) return;
      if (ec) {
        // Out of descriptors, say: give the connections a moment to end.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      std::lock_guard<std::mutex> lock(FLock);
      size_t live = 0;
      for (auto& c : FConnections) live += c->Done || c->Evicted ? 0 : 1;
      if (live >= kMaxConnections && !EvictLongestWaiting()) continue;  // closed by the socket's destructor
      if (FConnections.size() >= kMaxConnections + kEvictedSlack) continue;
      FConnections.push_back(std::make_unique<TConnection>(std::move(socket)));
      TConnection* c = FConnections.back().get();
      c->Id = ++FNextId;
      c->WaitingSince = NowMs();
      c->Thread = std::thread([this, c] {
        try {
          Serve(*c);
        } catch (...) {
          // A connection's failure is its own; the server goes on.
        }
        {
          std::lock_guard<std::mutex> done(FLock);
          c->Done = true;
          ++FDoneCount;
        }
        FReapWake.notify_all();
      });
    }
  }

  // Joins each connection's thread as it ends and closes its socket, until
  // the server stops (Stop joins what is left).
  void ReapLoop() {
    std::unique_lock<std::mutex> lock(FLock);
    for (;;) {
      FReapWake.wait(lock, [&] { return FStopping || FDoneCount > 0; });
      if (FStopping) return;
      std::list<std::unique_ptr<TConnection>> done;
      for (auto it = FConnections.begin(); it != FConnections.end();) {
        auto next = std::next(it);
        if ((*it)->Done) done.splice(done.end(), FConnections, it);
        it = next;
      }
      FDoneCount = 0;
      lock.unlock();
      for (auto& c : done) c->Thread.join();
      done.clear();  // closes the sockets
      lock.lock();
    }
  }

  void Serve(TConnection& C) {
    // The socket, with the listener's bookkeeping around each read.
    class TServedSocket final : public TWsSocket {
     public:
      TServedSocket(TListener* Listener, TConnection* Connection)
          : TWsSocket(Connection->Fd, Listener->FOwner->RequestDeadlineMs),
            FListener(Listener),
            FConnection(Connection) {}
      bool Stopping() const override { return FListener->FStopping; }
      void BeforeRead(bool Buffered) override {
        AwaitRequest(Buffered);
        if (!Buffered) FConnection->WaitingSince = NowMs();
      }
      void AfterRead() override {
        FConnection->WaitingSince = 0;
        AwaitAnswer();
      }

     private:
      TListener* FListener;
      TConnection* FConnection;
    } socket(this, &C);
    qnWsServeChannel(socket, FOwner, C.Id);
    error_code ec;
    C.Socket.shutdown(tcp::socket::shutdown_both, ec);
  }
};

TInternalWs::TInternalWs() : FListener(std::make_unique<TListener>(this)) {}

TInternalWs::~TInternalWs() { Stop(); }

int TInternalWs::Listen(const std::string& Address, int Lowest, int Highest) {
  FPort = FListener->Bind(Address, Lowest, Highest);
  FAllAddresses = asio::ip::make_address(Address).is_unspecified();
  return FPort;
}

std::string qnWsHostName(std::string_view Host) {
  std::string_view h = Host;
  while (!h.empty() && (h.front() == ' ' || h.front() == '\t')) h.remove_prefix(1);
  while (!h.empty() && (h.back() == ' ' || h.back() == '\t')) h.remove_suffix(1);
  std::string_view name;
  std::string_view rest;
  if (!h.empty() && h.front() == '[') {
    const size_t close = h.find(']');
    if (close == std::string_view::npos) return {};
    name = h.substr(1, close - 1);
    rest = h.substr(close + 1);
    // A zone ("%25eth0", or "%eth0" as some clients write it) names no host.
    name = name.substr(0, name.find('%'));
  } else {
    const size_t colon = h.find(':');
    name = h.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : h.substr(colon);
  }
  if (!rest.empty()) {
    if (rest.front() != ':' || rest.size() > 6) return {};
    for (char c : rest.substr(1)) {
      if (c < '0' || c > '9') return {};
    }
  }
  std::string out = qnLowerCase(std::string(name));
  if (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

bool TInternalWs::HostServed(std::string_view Host) const { return qnWsHostServed(Host, FAllAddresses); }

bool qnWsHostServed(std::string_view Host, bool AllAddresses) {
  const std::string name = qnWsHostName(Host);
  if (name.empty()) return false;
  // Addresses compare in their one written form ("0:0::1" is "::1").
  error_code ec;
  const asio::ip::address address = asio::ip::make_address(name, ec);
  if (!ec && address.is_loopback()) return address == asio::ip::make_address("127.0.0.1") || address.is_v6();
  if (ec && name == "localhost") return true;
  if (!AllAddresses) return false;
  if (ec) {
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) return false;
    const std::string own = qnLowerCase(host);
    return name == own || name == own.substr(0, own.find('.'));
  }
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* i = list; i && !found; i = i->ifa_next) {
    if (!i->ifa_addr) continue;
    if (i->ifa_addr->sa_family == AF_INET) {
      const auto* a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
      found = address == asio::ip::address(asio::ip::address_v4(ntohl(a->sin_addr.s_addr)));
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      const auto* a = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
      asio::ip::address_v6::bytes_type bytes;
      std::memcpy(bytes.data(), a->sin6_addr.s6_addr, bytes.size());
      found = address.is_v6() && address.to_v6().to_bytes() == bytes;
    }
  }
  freeifaddrs(list);
  return found;
}

void TInternalWs::Stop() { FListener->Stop(); }

}  // namespace qn
