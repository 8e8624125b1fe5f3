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
//   connection or a client that stops reading ends its thread in time.
//   The connection threads read and write the descriptor themselves; the
//   asio socket only owns it (and shuts it down at the end).
// - A request line with its header block over kHeaderLimit bytes or a body
//   over kBodyLimit bytes is answered 400 and the connection closed.
// - At most kMaxConnections connections are served at once; more are closed
//   at once. Finished threads are joined as new connections arrive.
#include <fcntl.h>
#include <poll.h>
#include <sys/uio.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <ctime>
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
constexpr size_t kHeaderLimit = 8 * 1024;
constexpr uint64_t kBodyLimit = 1024 * 1024;
constexpr size_t kMaxConnections = 512;

// The stream Beast reads and writes through: the connection's descriptor,
// switched to non-blocking, with every wait bounded by kIdleMs. It calls
// the system directly: one call per transfer, and a poll only when the
// socket is not ready.
class TWsSocket {
 public:
  explicit TWsSocket(int Fd) : FFd(Fd) { fcntl(FFd, F_SETFL, fcntl(FFd, F_GETFL) | O_NONBLOCK); }

  template <class Buffers>
  size_t read_some(const Buffers& B, error_code& ec) {
    iovec v[kMaxBuffers];
    const int n = Gather(B, v);
    return Transfer(POLLIN, ec, [&] { return ::readv(FFd, v, n); });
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
      const int r = ::poll(&p, 1, kIdleMs);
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
        FAcceptThread = std::thread([this] { AcceptLoop(); });
        return port;
      }
      FAcceptor.close(ec);
    }
    throw Exception("Can not bind in port range (" + std::to_string(Lowest) + " - " + std::to_string(Highest) + ")");
  }

  void Stop() {
    if (FStopping.exchange(true)) return;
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
    std::atomic<bool> Done{false};
  };

  TInternalWs* FOwner;
  asio::io_context FIo;
  tcp::acceptor FAcceptor;
  int FListenFd = -1;
  std::thread FAcceptThread;
  std::atomic<bool> FStopping{false};
  std::mutex FLock;
  std::list<std::unique_ptr<TConnection>> FConnections;
  int FNextId = 0;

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
      Reap();
      std::lock_guard<std::mutex> lock(FLock);
      if (FConnections.size() >= kMaxConnections) continue;  // closed by the socket's destructor
      FConnections.push_back(std::make_unique<TConnection>(std::move(socket)));
      TConnection* c = FConnections.back().get();
      c->Id = ++FNextId;
      c->Thread = std::thread([this, c] {
        try {
          Serve(*c);
        } catch (...) {
          // A connection's failure is its own; the server goes on.
        }
        c->Done = true;
      });
    }
  }

  // Joins the threads that have ended and closes their sockets.
  void Reap() {
    std::list<std::unique_ptr<TConnection>> done;
    {
      std::lock_guard<std::mutex> lock(FLock);
      for (auto it = FConnections.begin(); it != FConnections.end();) {
        auto next = std::next(it);
        if ((*it)->Done) done.splice(done.end(), FConnections, it);
        it = next;
      }
    }
    for (auto& c : done) c->Thread.join();
  }

  void Serve(TConnection& C) {
    TWsSocket stream(C.Fd);
    boost::beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.header_limit(kHeaderLimit);
      parser.body_limit(kBodyLimit);
      error_code ec;
      http::read(stream, buffer, parser, ec);
      if (ec) {
        if (IsBadRequest(ec)) {
          http::response<http::string_body> res{http::status::bad_request, 11};
          res.keep_alive(false);
          res.prepare_payload();
          http::write(stream, res, ec);
        }
        break;
      }
      const http::request<http::string_body>& req = parser.get();
      const bool keep = req.keep_alive() && !FStopping;
      if (!Answer(stream, req, C.Id, keep)) break;
      if (!keep) break;
    }
    error_code ec;
    C.Socket.shutdown(tcp::socket::shutdown_both, ec);
  }

  // Answers one request; false when the connection failed.
  bool Answer(TWsSocket& Stream, const http::request<http::string_body>& Req, int Connection, bool Keep) {
    const http::verb verb = Req.method();
    http::response<http::string_body> res;
    res.version(Req.version());
    res.keep_alive(Keep);
    if (verb != http::verb::get && verb != http::verb::post && verb != http::verb::head) {
      res.result(http::status::not_implemented);
      res.prepare_payload();
      error_code ec;
      http::write(Stream, res, ec);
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
    FOwner->CommandGet(request, response, text, stream);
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
      http::write_header(Stream, serializer, ec);
    } else {
      http::write(Stream, res, ec);
    }
    // A tunnel stream holds the tunnel lock until now: the answer is out.
    stream.reset();
    return !ec;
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
