// See qnDatobotSockets.h.
//
// The stream is a Boost.Asio TCP socket, with the TLS module's stream over it
// for TLS (qnTlsStreams.h: OpenSSL, loaded with the first TLS connection).
// Connecting runs the asynchronous operations on a private io_context for a
// bounded time, the TLS handshake waiting with poll() until the same
// deadline; afterwards the thread uses blocking calls only, waiting for
// input with poll() on the socket and its wake-up descriptor. The socket
// is non-blocking from the connect on: a plain stream's writes wait for room
// with poll(), so no round trip switches the mode. A TLS stream is switched to
// blocking for its writes only (the TLS layer cannot resume a write the
// socket refused) and back for its reads, so that a TLS record carrying no
// application data (a session ticket) cannot hold the thread in a read while
// bytes wait to be sent; its writes end early only when the socket is shut
// down.
#include "qn/net/qnDatobotSockets.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>

#include "platform/rtl/rtlExceptions.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/common/qnModuleFiles.h"
#include "qn/net/qnDatobots.h"
#include "qnTlsModule.h"

namespace qn {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// The TLS module, loaded by the first TLS connection for the rest of the
// process; a failed load is tried again by the next one. A module of
// another build fails the connection as a missing library does.
const TQnTlsModule& TlsModule() {
  static std::mutex lock;
  static const TQnTlsModule* module = nullptr;
  std::lock_guard<std::mutex> hold(lock);
  if (!module) {
    const std::string path = qnModuleFile("QN_TLS_MODULE", QN_TLS_MODULE_NAME);
    module = static_cast<const TQnTlsModule*>(
        qnModuleEntry(path, kQnTlsModuleEntry, kQnTlsInterface, "OpenSSL TLS module"));
    if (!module)
      throw Exception("Cannot load library " + std::filesystem::path(path).filename().string() + ": " +
                      kQnModuleOfAnotherBuild);
  }
  return *module;
}

// The TLS library's error codes, with its texts; met only once the module is
// loaded.
class TTlsCategory : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "qn.tls"; }
  std::string message(int Value) const override { return TlsModule().ErrorText(Value); }
};

const boost::system::error_category& TlsCategory() {
  static const TTlsCategory category;
  return category;
}

error_code TlsErrorCode(const TQnTlsError& Error) {
  if (Error.System) return error_code(Error.Code, boost::system::system_category());
  // A failure the library gave no code for is still a failure.
  if (Error.Code == 0) return error_code(EPROTO, boost::system::system_category());
  return error_code(Error.Code, TlsCategory());
}

// A TLS call's failure as an error code: a stream that ended is eof, as a
// plain socket's end is.
error_code TlsFailure(TQnTlsResult Result, const TQnTlsStream& Tls) {
  if (Result == TQnTlsResult::Closed || Result == TQnTlsResult::Truncated) return asio::error::eof;
  return TlsErrorCode(Tls.Error());
}

}  // namespace

// One open stream with what it needs to live: the io_context its socket was
// made on and, for TLS, the module's context and stream.
struct TQnSocketSession {
  asio::io_context Io;
  tcp::socket Socket{Io};
  std::unique_ptr<TQnTlsContext> TlsContext;
  std::unique_ptr<TQnTlsStream> Tls;

  bool NonBlocking = false;  // as the socket was last set
  uint64_t Read = 0;         // bytes read from the stream so far

  int Handle() { return Socket.native_handle(); }

  // Sets the socket's mode, with a system call only when it changes.
  void SetNonBlocking(bool Value, error_code& Ec) {
    if (Value == NonBlocking) return;
    Socket.non_blocking(Value, Ec);
    if (!Ec) NonBlocking = Value;
  }

  // Bytes decrypted and waiting inside the TLS layer, which poll() cannot
  // see.
  bool Buffered() { return Tls && Tls->Buffered(); }

  std::size_t ReadSome(char* Into, std::size_t Size, error_code& Ec) {
    if (!Tls) return Socket.read_some(asio::buffer(Into, Size), Ec);
    std::size_t n = 0;
    const TQnTlsResult r = Tls->Read(Into, Size, n);
    if (r == TQnTlsResult::WantRead || r == TQnTlsResult::WantWrite) Ec = asio::error::would_block;
    else if (r != TQnTlsResult::Done) Ec = TlsFailure(r, *Tls);
    return n;
  }

  // Writes all of Bytes. A plain socket stays non-blocking and is waited on
  // for room; a shut down socket fails the write at once either way.
  void WriteAll(std::string_view Bytes, error_code& Ec) {
    if (Tls) {
      SetNonBlocking(false, Ec);
      while (!Ec && !Bytes.empty()) {
        std::size_t n = 0;
        const TQnTlsResult r = Tls->Write(Bytes.data(), Bytes.size(), n);
        Bytes.remove_prefix(n);
        // A blocking socket asks for a wait only when a signal broke in.
        if (r == TQnTlsResult::WantRead || r == TQnTlsResult::WantWrite) {
          pollfd ready = {Handle(), static_cast<short>(r == TQnTlsResult::WantRead ? POLLIN : POLLOUT), 0};
          ::poll(&ready, 1, -1);
        } else if (r != TQnTlsResult::Done) {
          Ec = TlsFailure(r, *Tls);
        }
      }
      return;
    }
    while (!Bytes.empty()) {
      const std::size_t n = SendSome(Bytes, Ec);
      Bytes.remove_prefix(n);
      if (Ec != asio::error::would_block) {
        if (Ec) return;
        continue;
      }
      Ec.clear();
      pollfd room = {Handle(), POLLOUT, 0};
      ::poll(&room, 1, -1);
    }
  }

  // One send on the plain socket, never waiting: the bytes it took, and
  // would_block when it took none for want of room.
  std::size_t SendSome(std::string_view Bytes, error_code& Ec) {
    for (;;) {
      const ssize_t n = ::send(Handle(), Bytes.data(), Bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      Ec = errno == EAGAIN || errno == EWOULDBLOCK ? error_code(asio::error::would_block)
                                                   : error_code(errno, boost::system::system_category());
      return 0;
    }
  }
};

namespace {

constexpr std::size_t kReadChunk = 65536;
// One read report carries at most this much, so that the main thread sees
// bytes while a large reply is still arriving.
constexpr std::size_t kReadReportLimit = std::size_t{1} << 20;
// Bytes read and not yet taken by the main thread past which the thread
// stops reading until it takes them: a peer that sends faster than the
// program reads is held back by the stream's own flow control, never by
// our memory.
constexpr std::size_t kQueuedReadLimit = 4 * kReadReportLimit;

[[noreturn]] void RaiseConnect(const error_code& Ec) {
  const bool timedOut = Ec == asio::error::timed_out;
  const bool system = Ec.category() == boost::system::system_category();
  throw EDatobotConnect(Ec.message(), Ec.value(), timedOut, system ? Ec.value() : 0);
}

// Runs the operation that Start began until it completes or Deadline
// passes; then cancels it through Cancel and answers timed_out. An attempt
// that Abandon marks (with the io_context stopped by the other thread) ends
// at once with operation_aborted.
template <class TStart, class TCancel>
error_code RunUntil(asio::io_context& Io, std::chrono::steady_clock::time_point Deadline,
                    const std::atomic<bool>* Abandon, TStart Start, TCancel Cancel) {
  error_code result = asio::error::would_block;
  Start(result);
  Io.restart();
  // The mark is read after the restart: a stop made before it is seen
  // here, one made after it ends the run below at once.
  const auto abandoned = [Abandon] { return Abandon && Abandon->load(); };
  if (!abandoned()) Io.run_until(Deadline);
  if (result == asio::error::would_block) {
    Cancel();
    Io.restart();
    Io.run();
    result = abandoned() ? asio::error::operation_aborted : asio::error::timed_out;
  }
  return result;
}

// Reads the settings into a TLS context, before anything is resolved: a key
// that does not open fails at once. The stream comes with the socket.
void SetUpTls(TQnSocketSession& S, const TQnTlsSettings& Tls) {
  TQnTlsError error;
  S.TlsContext.reset(TlsModule().NewContext(Tls, error));
  if (!S.TlsContext) throw EDatobotConnect(error.Text, error.Code, false, error.System ? error.Code : 0);
}

// The TLS handshake on the connected socket, waiting with poll() for what it
// asks until Deadline.
error_code ShakeHands(TQnSocketSession& S, std::chrono::steady_clock::time_point Deadline,
                      const std::atomic<bool>* Abandon) {
  TQnTlsError error;
  S.Tls.reset(S.TlsContext->Open(S.Handle(), error));
  if (!S.Tls) return TlsErrorCode(error);
  error_code ec;
  S.SetNonBlocking(true, ec);
  for (;;) {
    if (ec) return ec;
    const TQnTlsResult r = S.Tls->Handshake();
    if (r == TQnTlsResult::Done) return {};
    if (r != TQnTlsResult::WantRead && r != TQnTlsResult::WantWrite) return TlsFailure(r, *S.Tls);
    if (Abandon && Abandon->load()) return asio::error::operation_aborted;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return asio::error::timed_out;
    pollfd ready = {S.Handle(), static_cast<short>(r == TQnTlsResult::WantRead ? POLLIN : POLLOUT), 0};
    if (::poll(&ready, 1, static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 1 << 30))) < 0 &&
        errno != EINTR)
      ec = error_code(errno, boost::system::system_category());
  }
}

// Resolves Host, connects to Port and, with a TLS stream set up, shakes
// hands, all before Deadline; raises EDatobotConnect.
void OpenStream(TQnSocketSession& S, const std::string& Host, int Port,
                std::chrono::steady_clock::time_point Deadline, const std::atomic<bool>* Abandon,
                const TQnDatobotSocket::TStatusSink& Status) {
  Status(qneResolving, "Resolving " + Host + ".");
  tcp::resolver resolver(S.Io);
  tcp::resolver::results_type endpoints;
  error_code ec = RunUntil(
      S.Io, Deadline, Abandon,
      [&](error_code& Result) {
        resolver.async_resolve(Host, std::to_string(Port),
                               [&](const error_code& Ec, tcp::resolver::results_type R) {
                                 Result = Ec;
                                 endpoints = std::move(R);
                               });
      },
      [&] { resolver.cancel(); });
  if (ec) RaiseConnect(ec);

  Status(qneConnecting, "Connecting to " + Host + ":" + std::to_string(Port) + ".");
  ec = RunUntil(
      S.Io, Deadline, Abandon,
      [&](error_code& Result) {
        asio::async_connect(S.Socket, endpoints, [&](const error_code& Ec, const tcp::endpoint&) { Result = Ec; });
      },
      [&] {
        error_code ignored;
        S.Socket.close(ignored);
      });
  if (ec) RaiseConnect(ec);
  S.Socket.set_option(tcp::no_delay(true), ec);
  ec.clear();

  if (S.TlsContext) {
    ec = ShakeHands(S, Deadline, Abandon);
    if (ec) RaiseConnect(ec);
  }
  S.SetNonBlocking(true, ec);
  if (ec) RaiseConnect(ec);
}

}  // namespace

TQnDatobotSocket::TQnDatobotSocket(TTickCount TickCount, int ReadWaitMs, TTraceSink Tx)
    : FTickCount(TickCount), FReadWaitMs(ReadWaitMs), FTx(std::move(Tx)) {
  FStatusStamp.store(FTickCount());
}

// The thread starts with the first connect: a connection that never connects
// (a login's before the user logs in, a reader of recorded bytes) costs no
// thread.
void TQnDatobotSocket::StartThread() {
  if (!FThread.joinable()) FThread = std::thread([this] { Run(); });
}

TQnDatobotSocket::~TQnDatobotSocket() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FTerminate = true;
    FConnectRequest.reset();
    if (FConnecting) {
      FAbandon.store(true);
      FConnecting->Io.stop();
    }
    if (FSession) ::shutdown(FSession->Handle(), SHUT_RDWR);
  }
  Wake();
  if (FThread.joinable()) FThread.join();
}

void TQnDatobotSocket::Wake() {
  FWake.Signal();
  FChanged.notify_all();
}

void TQnDatobotSocket::Connect(const std::string& Host, int Port, const TQnTlsSettings* Tls, int TimeoutMs,
                               const TStatusSink& Status) {
  Disconnect();
  auto session = std::make_unique<TQnSocketSession>();
  if (Tls) SetUpTls(*session, *Tls);
  OpenStream(*session, Host, Port, std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs), nullptr,
             Status);
  {
    std::lock_guard<std::mutex> lock(FLock);
    FSession = std::move(session);
    FDropRequested = false;
    FConnected.store(true);
  }
  ResetStatusTime();
  StartThread();
  Wake();
}

void TQnDatobotSocket::ConnectAsync(const std::string& Host, int Port, int TimeoutMs) {
  Disconnect();
  {
    std::lock_guard<std::mutex> lock(FLock);
    FConnectRequest = std::make_unique<TConnectRequest>(TConnectRequest{Host, Port, TimeoutMs});
  }
  StartThread();
  Wake();
}

// Called with the lock held: the request not yet taken is dropped, the
// attempt in progress stopped, and the call returns once the thread has let
// go of it.
void TQnDatobotSocket::AbandonConnect(std::unique_lock<std::mutex>& Lock) {
  FConnectRequest.reset();
  if (!FConnecting) return;
  FAbandon.store(true);
  FConnecting->Io.stop();
  FChanged.wait(Lock, [this] { return !FConnecting; });
  FAbandon.store(false);
}

// The thread's connect: made without the lock, the stream handed over with
// it, unless the attempt was abandoned meanwhile.
void TQnDatobotSocket::ConnectOnThread(std::unique_lock<std::mutex>& Lock, const TConnectRequest& Request) {
  auto session = std::make_unique<TQnSocketSession>();
  FConnecting = session.get();
  Lock.unlock();
  std::string error;
  int code = 0;
  bool failed = false;
  try {
    OpenStream(*session, Request.Host, Request.Port,
               std::chrono::steady_clock::now() + std::chrono::milliseconds(Request.TimeoutMs), &FAbandon,
               [](TQnDatobotStatus, const std::string&) {});
  } catch (const EDatobotConnect& e) {
    failed = true;
    error = e.Message();
    code = e.SystemCode;
  } catch (const std::exception& e) {
    failed = true;
    error = e.what();
  }
  Lock.lock();
  FConnecting = nullptr;
  FChanged.notify_all();
  // Abandoned: the session closes here, unseen.
  if (FAbandon.load() || FTerminate) return;
  if (failed) {
    Report(qneError, error, code);
    return;
  }
  FSession = std::move(session);
  FDropRequested = false;
  FConnected.store(true);
  Report(qneConnected, "Connected.");
}

void TQnDatobotSocket::Disconnect() {
  std::unique_lock<std::mutex> lock(FLock);
  AbandonConnect(lock);
  if (!FSession) return;
  FDropRequested = true;
  ::shutdown(FSession->Handle(), SHUT_RDWR);
  FWake.Signal();
  FChanged.notify_all();
  FChanged.wait(lock, [this] { return !FSession; });
  FDropRequested = false;
}

void TQnDatobotSocket::Send(std::string Bytes, const TWriteHere& Here) {
  std::size_t size = Bytes.size(), written = 0;
  bool here;
  {
    std::lock_guard<std::mutex> lock(FLock);
    // Written here only when nothing can come before it: no bytes waiting or
    // being written, no failed write to report first.
    here = FSession && !FSession->Tls && FConnected.load() && !FDropRequested && !FTerminate && FSendBuffer.empty() &&
           !FWriting && FWriteError == 0 && !Bytes.empty();
    if (!here) {
      FSendBuffer.append(Bytes);
    } else if (Here && FReports.Empty()) {
      const auto shared = std::make_shared<const std::string>(std::move(Bytes));
      if (Here(shared)) ResetStatusTime();
      else Report(qneWrite, *shared);
      written = WriteHere(*shared);
    } else {
      Report(qneWrite, Bytes);
      written = WriteHere(Bytes);
    }
  }
  if (here && written == size) FTx("TX " + std::to_string(written));
  // The thread writes what is left, or closes after a failed write.
  else FWake.Signal();
}

std::size_t TQnDatobotSocket::WriteHere(const std::string& Bytes) {
  std::size_t done = 0;
  error_code ec;
  while (done < Bytes.size() && !ec) done += FSession->SendSome(std::string_view(Bytes).substr(done), ec);
  if (ec && ec != asio::error::would_block) {
    // The bytes are dropped, as a failed write of the thread drops them.
    FWriteError = ec.value();
  } else if (done < Bytes.size()) {
    FSendBuffer.append(Bytes, done);
    FReported = FSendBuffer.size();
  }
  return done;
}

std::size_t TQnDatobotSocket::PendingSend() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FSendBuffer.size();
}

bool TQnDatobotSocket::WaitSent(int TimeoutMs) {
  std::unique_lock<std::mutex> lock(FLock);
  // A write that fails closes the session, so that ends the wait as well.
  FChanged.wait_for(lock, std::chrono::milliseconds(TimeoutMs),
                    [this] { return !FSession || FTerminate || (FSendBuffer.empty() && !FWriting); });
  return FSession && FSendBuffer.empty() && !FWriting;
}

void TQnDatobotSocket::ResetStatusTime() { FStatusStamp.store(FTickCount()); }

std::deque<TQnSocketReport> TQnDatobotSocket::TakeReports() {
  std::deque<TQnSocketReport> taken = FReports.TakeAll();
  std::size_t read = 0;
  for (const TQnSocketReport& r : taken)
    if (r.Status == qneRead) read += r.Text.size();
  // The thread may be holding back for these.
  if (read > 0 && FQueuedRead.fetch_sub(read) >= kQueuedReadLimit) Wake();
  return taken;
}

void TQnDatobotSocket::Report(TQnDatobotStatus Status, std::string Text, int Code) {
  ResetStatusTime();
  // Counted before it can be taken, so that the count never goes below 0.
  if (Status == qneRead) FQueuedRead.fetch_add(Text.size());
  FReports.Push({Status, std::move(Text), Code});
}

void TQnDatobotSocket::CloseSession(std::unique_lock<std::mutex>&) {
  FSession.reset();
  FWriting = false;
  // What waits is reported again when a new stream writes it.
  FReported = 0;
  FWriteError = 0;
  FMoreInput = false;
  FConnected.store(false);
  FChanged.notify_all();
}

void TQnDatobotSocket::Run() {
  pthread_setname_np(pthread_self(), "datobot");
  std::unique_lock<std::mutex> lock(FLock);
  for (;;) {
    FChanged.wait(lock, [this] { return FTerminate || FSession || FConnectRequest; });
    if (FTerminate) {
      CloseSession(lock);
      return;
    }
    if (FConnectRequest) {
      const std::unique_ptr<TConnectRequest> request = std::move(FConnectRequest);
      ConnectOnThread(lock, *request);
      continue;
    }
    if (FDropRequested) {
      CloseSession(lock);
      continue;
    }
    Round(lock);
  }
}

// Waits up to the read wait for input on the stream; false when none came
// or the thread was woken (the wake stays for the round to see).
bool TQnDatobotSocket::AwaitInput(TQnSocketSession& S) {
  pollfd fds[2] = {{S.Handle(), POLLIN, 0}, {FWake.Handle(), POLLIN, 0}};
  if (::poll(fds, 2, FReadWaitMs) <= 0) return false;
  return fds[1].revents == 0 && fds[0].revents != 0;
}

// One round: a silence report when due, the send buffer written, input
// awaited and passed on. Called and left with the lock held; the I/O runs
// without it.
void TQnDatobotSocket::Round(std::unique_lock<std::mutex>& Lock) {
  TQnSocketSession& s = *FSession;
  if (FTickCount() - FStatusStamp.load() > static_cast<uint32_t>(FTimeoutMs.load())) Report(qneTimeout, "Timeout.");
  if (FWriteError != 0) {
    // A write of Send failed; what was queued after it waits for the next
    // stream.
    const error_code failed(FWriteError, boost::system::system_category());
    CloseSession(Lock);
    Report(qneError, failed.message());
    return;
  }
  std::string out;
  out.swap(FSendBuffer);
  const std::size_t reported = std::min(FReported, out.size());
  FReported = 0;
  FWriting = !out.empty();
  Lock.unlock();

  error_code ec;
  bool closed = false;
  std::string in;
  if (!out.empty()) {
    // Bytes that Send began to write were reported there.
    if (reported == 0) Report(qneWrite, out);
    else if (reported < out.size()) Report(qneWrite, out.substr(reported));
    s.WriteAll(out, ec);
    if (!ec) FTx("TX " + std::to_string(out.size()));
    // WaitSent learns of the write now, not after the wait for input below;
    // a failed write ends its wait when the session closes.
    if (!ec) {
      Lock.lock();
      FWriting = false;
      FChanged.notify_all();
      Lock.unlock();
    }
  }
  if (!ec && FQueuedRead.load() >= kQueuedReadLimit) {
    // The main thread has not taken what was read: wait until it does (it
    // wakes this thread) and read nothing meanwhile. The peer is not
    // silent, only unread.
    ResetStatusTime();
    pollfd wake = {FWake.Handle(), POLLIN, 0};
    ::poll(&wake, 1, FReadWaitMs);
    if (wake.revents & POLLIN) FWake.Drain();
  } else if (!ec) {
    // A read that stopped at the report limit may have left input in the
    // TLS layer's own buffer, where neither poll() nor SSL_pending sees it.
    bool readable = FMoreInput || s.Buffered();
    if (!readable) {
      pollfd fds[2] = {{s.Handle(), POLLIN, 0}, {FWake.Handle(), POLLIN, 0}};
      const auto started = std::chrono::steady_clock::now();
      ::poll(fds, 2, FReadWaitMs);
      const auto waited =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
      if (waited > 2 * FReadWaitMs)
        qnTrace("ReadFromStack " + std::to_string(waited) + " > " + std::to_string(FReadWaitMs));
      if (fds[1].revents & POLLIN) FWake.Drain();
      readable = fds[0].revents != 0;
    }
    if (readable) {
      s.SetNonBlocking(true, ec);
      // The rest of a packet that the reader waits for is read whole into
      // one report, in a buffer of its size, and reported as soon as it is
      // in: a large reply then crosses to the main thread in pieces it can
      // use, instead of piece by piece through a buffer that grows.
      const uint64_t end = FExpectedEnd.load();
      const std::size_t expected =
          end > s.Read ? static_cast<std::size_t>(std::min<uint64_t>(end - s.Read, kReadReportLimit)) : 0;
      const std::size_t limit = expected > 0 ? expected : kReadReportLimit;
      in.reserve(expected > 0 ? expected : kReadChunk);
      char chunk[kReadChunk];
      bool drained = false;
      while (!ec && in.size() < limit) {
        const std::size_t ask = std::min(sizeof chunk, limit - in.size());
        const std::size_t n = s.ReadSome(chunk, ask, ec);
        // Input that goes on past the first piece is likely a large packet
        // whose end this thread does not know yet: room for all that one
        // report takes, at once, rather than doubling the buffer (and
        // copying what it holds) again and again.
        if (in.size() + n > in.capacity()) in.reserve(limit);
        in.append(chunk, n);
        s.Read += n;
        // A plain socket that gave less than asked is empty for now; the
        // next poll tells of more, which spares a read that would fail.
        // While the rest of an expected packet is on its way, the next
        // piece is awaited here, unless the thread is woken meanwhile.
        if (!ec && !s.Tls && n < ask) {
          if (expected > 0 && AwaitInput(s)) continue;
          drained = true;
          break;
        }
      }
      FMoreInput = !ec && !drained;
      if (ec == asio::error::would_block || ec == asio::error::try_again) ec.clear();
      // A stream that simply ended is a disconnect, not an error; with TLS
      // a peer that closes without a close_notify ends the same way.
      if (ec == asio::error::eof) {
        ec.clear();
        closed = true;
      }
    }
  }
  if (!in.empty()) Report(qneRead, std::move(in));

  Lock.lock();
  // A disconnect asked for by the main thread ends the stream silently;
  // errors that the shutdown itself caused are not the peer's.
  if (FDropRequested || FTerminate) return;
  if (ec) {
    CloseSession(Lock);
    Report(qneError, ec.message());
  } else if (closed) {
    CloseSession(Lock);
    Report(qneDisconnected, "Disconnected.");
  }
}

}  // namespace qn
