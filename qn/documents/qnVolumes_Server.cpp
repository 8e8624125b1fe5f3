// The HTTP side of the content server on Boost.Beast: one listening socket
// with its accepting thread, and one thread per connection that reads
// requests, hands them to the request handler and writes the answers,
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
// - A request line with its header block over kHeaderLimit bytes or a body
//   over kBodyLimit bytes is answered 400 and the connection closed.
// - At most kMaxConnections connections are served at once. When all are
//   taken, the one that has waited longest for a request (idle or trickling)
//   is shut down to make room, so slow clients cannot lock others out.
// - A connection that ends is joined and its socket closed at once by the
//   reaping thread, not when the next client arrives.
#include <fcntl.h>
#include <poll.h>
#include <sys/uio.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <ctime>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

#include "qn/common/qnCommon.h"
#include "qn/documents/qnTunnelStreams.h"
#include "qn/documents/qnVolumes.h"

namespace qn {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr int kIdleMs = 60000;
constexpr int kAnswerMs = 60000;
constexpr size_t kHeaderLimit = 8 * 1024;
constexpr uint64_t kBodyLimit = 1024 * 1024;
constexpr size_t kMaxConnections = 512;
// Connections shut down to make room but not yet reaped still count, up to
// this many more.
constexpr size_t kEvictedSlack = 64;

using TClock = std::chrono::steady_clock;

// The stream Beast reads and writes through: the connection's descriptor,
// switched to non-blocking, with every wait bounded by kIdleMs and by the
// deadline of the request or answer under way. It calls the system
// directly: one call per transfer, and a poll only when the socket is not
// ready.
class TWsSocket {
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

  template <class Buffers>
  size_t read_some(const Buffers& B, error_code& ec) {
    iovec v[kMaxBuffers];
    const int n = Gather(B, v);
    const size_t got = Transfer(POLLIN, ec, [&] { return ::readv(FFd, v, n); });
    if (got > 0 && FRequestStarting) AwaitRequest(true);
    return got;
  }
  template <class Buffers>
  size_t read_some(const Buffers& B) {
    return Throwing([&](error_code& ec) { return read_some(B, ec); });
  }
  template <class Buffers>
  size_t write_some(const Buffers& B, error_code& ec) {
    iovec v[kMaxBuffers];
    msghdr m{};
    m.msg_iov = v;
    m.msg_iovlen = static_cast<size_t>(Gather(B, v));
    return Transfer(POLLOUT, ec, [&] { return ::sendmsg(FFd, &m, MSG_NOSIGNAL); });
  }
  template <class Buffers>
  size_t write_some(const Buffers& B) {
    return Throwing([&](error_code& ec) { return write_some(B, ec); });
  }

 private:
  static constexpr int kMaxBuffers = 16;
  int FFd;
  int FRequestMs;
  bool FRequestStarting = false;
  TClock::time_point FDeadline = TClock::time_point::max();

  template <class Buffers>
  static int Gather(const Buffers& B, iovec* V) {
    int n = 0;
    for (auto it = asio::buffer_sequence_begin(B); it != asio::buffer_sequence_end(B) && n < kMaxBuffers; ++it) {
      const asio::const_buffer b(*it);
      V[n].iov_base = const_cast<void*>(b.data());
      V[n].iov_len = b.size();
      ++n;
    }
    return n;
  }

  template <class Op>
  size_t Transfer(short Events, error_code& ec, Op Operation) {
    ec = {};
    for (;;) {
      const ssize_t r = Operation();
      if (r > 0) return static_cast<size_t>(r);
      if (r == 0) {
        if (Events == POLLIN) ec = asio::error::eof;
        return 0;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        ec.assign(errno, boost::system::system_category());
        return 0;
      }
      if (!Wait(Events, ec)) return 0;
    }
  }

  template <class Op>
  static size_t Throwing(Op Operation) {
    error_code ec;
    const size_t n = Operation(ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  bool Wait(short Events, error_code& ec) {
    pollfd p{FFd, Events, 0};
    for (;;) {
      int wait = kIdleMs;
      if (FDeadline != TClock::time_point::max()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(FDeadline - TClock::now()).count();
        if (left <= 0) {
          ec = asio::error::timed_out;
          return false;
        }
        if (left < wait) wait = static_cast<int>(left);
      }
      const int r = ::poll(&p, 1, wait);
      if (r > 0) return true;
      if (r == 0) {
        ec = asio::error::timed_out;
        return false;
      }
      if (errno != EINTR) {
        ec.assign(errno, boost::system::system_category());
        return false;
      }
    }
  }
};

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::string HttpDate(std::chrono::system_clock::time_point T) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t t = std::chrono::system_clock::to_time_t(T);
  std::tm tm{};
  gmtime_r(&t, &tm);
  auto two = [](int N) { return std::string{static_cast<char>('0' + N / 10), static_cast<char>('0' + N % 10)}; };
  return std::string(kDays[tm.tm_wday]) + ", " + two(tm.tm_mday) + " " + kMonths[tm.tm_mon] + " " +
         std::to_string(tm.tm_year + 1900) + " " + two(tm.tm_hour) + ":" + two(tm.tm_min) + ":" + two(tm.tm_sec) +
         " GMT";
}

int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

// "%" and two hexadecimal digits become their byte; "+" stays a plus in a
// path.
std::string DecodePath(std::string_view S) {
  std::string out;
  out.reserve(S.size());
  for (size_t i = 0; i < S.size(); ++i) {
    if (S[i] == '%' && i + 2 < S.size()) {
      const int h = HexDigit(S[i + 1]);
      const int l = HexDigit(S[i + 2]);
      if (h >= 0 && l >= 0) {
        out += static_cast<char>(h * 16 + l);
        i += 2;
        continue;
      }
    }
    out += S[i];
  }
  return out;
}

bool IsFormBody(const http::request<http::string_body>& Req) {
  const auto type = Req[http::field::content_type];
  return qnStartsWith(std::string_view(type.data(), type.size()), "application/x-www-form-urlencoded");
}

// Read errors that the client caused with what it sent (as opposed to a
// connection that closed or went silent): they are answered 400.
bool IsBadRequest(const error_code& ec) {
  if (ec == http::error::end_of_stream || ec == http::error::partial_message) return false;
  return ec.category() == http::make_error_code(http::error::end_of_stream).category();
}

// Answers one request; false when the connection failed.
template <class Stream>
bool AnswerRequest(TInternalWs* Owner, Stream& Out, const http::request<http::string_body>& Req, int Connection,
                   bool Keep) {
  const http::verb verb = Req.method();
  http::response<http::string_body> res;
  res.version(Req.version());
  res.keep_alive(Keep);
  if (verb != http::verb::get && verb != http::verb::post && verb != http::verb::head) {
    res.result(http::status::not_implemented);
    res.prepare_payload();
    error_code ec;
    http::write(Out, res, ec);
    return !ec;
  }
  const std::string_view target(Req.target().data(), Req.target().size());
  const size_t question = target.find('?');
  TWsRequest request;
  request.Connection = Connection;
  request.Document = DecodePath(target.substr(0, question));
  if (question != std::string_view::npos) qnSplitQuery(target.substr(question + 1), request.Params);
  if (verb == http::verb::post && IsFormBody(Req)) {
    TStringList fields;
    qnSplitQuery(Req.body(), fields);
    request.Params.AddStrings(&fields);
  }
  TWsResponse response;
  std::string text;
  std::unique_ptr<TStream> stream;
  Owner->CommandGet(request, response, text, stream);
  if (stream) {
    stream->Seek(0, soBeginning);
    text = stream->ReadRest();
  }
  res.result(static_cast<unsigned>(response.ResponseNo));
  if (!response.ResponseText.empty()) res.reason(qnWsStatusText(response.ResponseText));
  res.set(http::field::content_type, qnWsContentType(request.Document));
  const auto now = std::chrono::system_clock::now();
  res.set(http::field::date, HttpDate(now));
  if (response.Expires) res.set(http::field::expires, HttpDate(*response.Expires));
  if (response.LastModified) res.set(http::field::last_modified, HttpDate(*response.LastModified));
  if (!response.Pragma.empty()) res.set(http::field::pragma, response.Pragma);
  res.body() = std::move(text);
  res.prepare_payload();
  error_code ec;
  if (verb == http::verb::head) {
    http::response_serializer<http::string_body> serializer(res);
    http::write_header(Out, serializer, ec);
  } else {
    http::write(Out, res, ec);
  }
  // A tunnel stream holds the tunnel lock until now: the answer is out.
  stream.reset();
  return !ec;
}

// Reads requests from S and answers them as long as the client keeps the
// connection; Hooks sees each read start and end (deadlines) and says when
// the server stops.
template <class Stream, class Hooks>
void ServeRequests(Stream& S, TInternalWs* Owner, int Connection, Hooks& H) {
  boost::beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kBodyLimit);
    error_code ec;
    H.BeforeRead(buffer.size() > 0);
    http::read(S, buffer, parser, ec);
    H.AfterRead();
    if (ec) {
      if (IsBadRequest(ec)) {
        http::response<http::string_body> res{http::status::bad_request, 11};
        res.keep_alive(false);
        res.prepare_payload();
        http::write(S, res, ec);
      }
      break;
    }
    const http::request<http::string_body>& req = parser.get();
    const bool keep = req.keep_alive() && !H.Stopping();
    if (!AnswerRequest(Owner, S, req, Connection, keep)) break;
    if (!keep) break;
  }
}

// A connection made of bytes: reads come from the given text, writes go to
// a string. Serves the socketless entry below.
class TWsBytesStream {
 public:
  explicit TWsBytesStream(std::string_view In) : FIn(In) {}
  std::string Out;

  template <class Buffers>
  size_t read_some(const Buffers& B, error_code& ec) {
    ec = {};
    if (FIn.empty()) {
      ec = asio::error::eof;
      return 0;
    }
    const size_t n = asio::buffer_copy(B, asio::buffer(FIn.data(), FIn.size()));
    FIn.remove_prefix(n);
    return n;
  }
  template <class Buffers>
  size_t read_some(const Buffers& B) {
    error_code ec;
    const size_t n = read_some(B, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
  template <class Buffers>
  size_t write_some(const Buffers& B, error_code& ec) {
    ec = {};
    size_t n = 0;
    for (auto it = asio::buffer_sequence_begin(B); it != asio::buffer_sequence_end(B); ++it) {
      const asio::const_buffer b(*it);
      Out.append(static_cast<const char*>(b.data()), b.size());
      n += b.size();
    }
    return n;
  }
  template <class Buffers>
  size_t write_some(const Buffers& B) {
    error_code ec;
    return write_some(B, ec);
  }

 private:
  std::string_view FIn;
};

}  // namespace

std::string qnWsAnswerBytes(TInternalWs& Server, std::string_view Request) {
  TWsBytesStream stream(Request);
  struct {
    bool Stopping() const { return false; }
    void BeforeRead(bool) {}
    void AfterRead() {}
  } hooks;
  ServeRequests(stream, &Server, 0, hooks);
  return std::move(stream.Out);
}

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
    TWsSocket stream(C.Fd, FOwner->RequestDeadlineMs);
    struct TSocketHooks {
      TListener* Listener;
      TConnection* Connection;
      TWsSocket* Stream;
      bool Stopping() const { return Listener->FStopping; }
      void BeforeRead(bool Buffered) {
        Stream->AwaitRequest(Buffered);
        if (!Buffered) Connection->WaitingSince = NowMs();
      }
      void AfterRead() {
        Connection->WaitingSince = 0;
        Stream->AwaitAnswer();
      }
    } hooks{this, &C, &stream};
    ServeRequests(stream, FOwner, C.Id, hooks);
    error_code ec;
    C.Socket.shutdown(tcp::socket::shutdown_both, ec);
  }
};

TInternalWs::TInternalWs() : FListener(std::make_unique<TListener>(this)) {}

TInternalWs::~TInternalWs() { Stop(); }

int TInternalWs::Listen(const std::string& Address, int Lowest, int Highest) {
  FPort = FListener->Bind(Address, Lowest, Highest);
  return FPort;
}

void TInternalWs::Stop() { FListener->Stop(); }

}  // namespace qn
