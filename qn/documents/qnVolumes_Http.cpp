// The content server's HTTP on Boost.Beast: requests read from a channel
// (qnVolumes_Http.h), handed to the request handler, answers written back.
// The sockets and their threads are in qnVolumes_Server.cpp; this file is
// the only one that instantiates Beast, once, over the channel.
//
// A request line with its header block over kHeaderLimit bytes or a body
// over kBodyLimit bytes is answered 400 and the connection closed.
#include "qn/documents/qnVolumes_Http.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "qn/common/qnCommon.h"
#include "qn/documents/qnTunnelStreams.h"
#include "qn/documents/qnVolumes.h"

namespace qn {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;

namespace {

constexpr size_t kHeaderLimit = 8 * 1024;
constexpr uint64_t kBodyLimit = 1024 * 1024;

// The channel as the synchronous stream Beast reads and writes.
class TWsBeastStream {
 public:
  explicit TWsBeastStream(TWsChannel& Channel) : FChannel(Channel) {}

  template <class Buffers>
  size_t read_some(const Buffers& B, error_code& ec) {
    return Transfer(&TWsChannel::Read, B, ec);
  }
  template <class Buffers>
  size_t read_some(const Buffers& B) {
    return Throwing(&TWsChannel::Read, B);
  }
  template <class Buffers>
  size_t write_some(const Buffers& B, error_code& ec) {
    return Transfer(&TWsChannel::Write, B, ec);
  }
  template <class Buffers>
  size_t write_some(const Buffers& B) {
    return Throwing(&TWsChannel::Write, B);
  }

 private:
  using TMove = size_t (TWsChannel::*)(const iovec*, int, int&);
  TWsChannel& FChannel;

  template <class Buffers>
  size_t Transfer(TMove Move, const Buffers& B, error_code& ec) {
    iovec v[kWsChannelBuffers];
    const int n = Gather(B, v);
    int error = 0;
    const size_t done = (FChannel.*Move)(v, n, error);
    ec = Code(done, error);
    return done;
  }
  template <class Buffers>
  size_t Throwing(TMove Move, const Buffers& B) {
    error_code ec;
    const size_t n = Transfer(Move, B, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  template <class Buffers>
  static int Gather(const Buffers& B, iovec* V) {
    int n = 0;
    for (auto it = asio::buffer_sequence_begin(B); it != asio::buffer_sequence_end(B) && n < kWsChannelBuffers;
         ++it) {
      const asio::const_buffer b(*it);
      V[n].iov_base = const_cast<void*>(b.data());
      V[n].iov_len = b.size();
      ++n;
    }
    return n;
  }
  static error_code Code(size_t Count, int Error) {
    if (Count > 0) return {};
    if (Error == 0) return asio::error::eof;
    if (Error == ETIMEDOUT) return asio::error::timed_out;
    return error_code(Error, boost::system::system_category());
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

// A target written as an absolute URL ("http://host:port/path?query", as
// clients write it to a proxy, and as every HTTP/1.1 server must take it):
// its authority, and the target in the form a Host line goes with (what
// follows the authority, "/" when only a query or nothing does). False for
// a target of any other form.
bool SplitAbsoluteTarget(std::string_view Target, std::string_view& Authority, std::string& Path) {
  constexpr std::string_view kScheme = "http://";
  if (Target.size() < kScheme.size() || !qnSameText(Target.substr(0, kScheme.size()), kScheme)) return false;
  const std::string_view rest = Target.substr(kScheme.size());
  const size_t end = std::min(rest.find_first_of("/?#"), rest.size());
  Authority = rest.substr(0, end);
  Path = std::string(rest.substr(end));
  if (Path.empty() || Path[0] != '/') Path.insert(0, 1, '/');
  return true;
}

// Writes the answer 421 to a request naming Host, which this server does
// not serve; false when the connection failed.
bool RefuseHost(TWsBeastStream& Out, http::response<http::string_body>& Res, std::string_view Host) {
  Res.result(http::status::misdirected_request);
  Res.reason(qnWsStatusText("Host not served: " + std::string(Host)));
  Res.set(http::field::content_type, "text/plain");
  Res.prepare_payload();
  qnTrace("IWS: host not served: " + qnWsStatusText(std::string(Host)));
  error_code ec;
  http::write(Out, Res, ec);
  return !ec;
}

// Answers one request; false when the connection failed.
bool AnswerRequest(TInternalWs* Owner, TWsBeastStream& Out, const http::request<http::string_body>& Req, int Connection,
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
  // Only requests for this server's own names are answered (see the
  // header); a request without Host cannot come from a browser's page. A
  // target written as an absolute URL names a host too, which must be this
  // server's as well; its path is served.
  const auto hosts = Req.equal_range(http::field::host);
  for (auto field = hosts.first; field != hosts.second; ++field) {
    const std::string_view host(field->value().data(), field->value().size());
    if (!Owner->HostServed(host)) return RefuseHost(Out, res, host);
  }
  std::string_view target(Req.target().data(), Req.target().size());
  std::string_view authority;
  std::string absolutePath;
  if (SplitAbsoluteTarget(target, authority, absolutePath)) {
    if (!Owner->HostServed(authority)) return RefuseHost(Out, res, authority);
    target = absolutePath;
  }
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

}  // namespace

void qnWsServeChannel(TWsChannel& H, TInternalWs* Owner, int Connection) {
  TWsBeastStream S(H);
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

namespace {

// A connection made of bytes: reads come from the given text, writes go to
// a string. Serves the socketless entry below.
class TWsBytesChannel final : public TWsChannel {
 public:
  explicit TWsBytesChannel(std::string_view In) : FIn(In) {}
  std::string Out;

  size_t Read(const iovec* V, int N, int& Error) override {
    Error = 0;
    size_t n = 0;
    for (int i = 0; i < N && !FIn.empty(); ++i) {
      const size_t part = std::min(V[i].iov_len, FIn.size());
      FIn.copy(static_cast<char*>(V[i].iov_base), part);
      FIn.remove_prefix(part);
      n += part;
    }
    return n;
  }
  size_t Write(const iovec* V, int N, int& Error) override {
    Error = 0;
    size_t n = 0;
    for (int i = 0; i < N; ++i) {
      Out.append(static_cast<const char*>(V[i].iov_base), V[i].iov_len);
      n += V[i].iov_len;
    }
    return n;
  }

 private:
  std::string_view FIn;
};

}  // namespace

std::string qnWsAnswerBytes(TInternalWs& Server, std::string_view Request) {
  TWsBytesChannel channel(Request);
  qnWsServeChannel(channel, &Server, 0);
  return std::move(channel.Out);
}

}  // namespace qn
