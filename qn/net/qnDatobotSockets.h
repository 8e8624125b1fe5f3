// The socket end of a datobot connection: one stream (plain TCP or TLS) and
// the thread that writes to it and reads from it.
//
// The connection (qnDatobots) drives this from the main thread: Connect
// opens the stream there, so that its errors reach the caller, and hands it to
// the thread; from then on only the thread does I/O on it. ConnectAsync
// instead lets the thread open the stream, for callers that must not wait
// (the script endpoints of qnNets): the outcome is a report. The thread takes
// the whole send buffer each round, writes it, then waits a short while for
// input and passes what it read on. Everything it has to say (bytes read and
// written, a lost connection, an error, a long silence) becomes a report: a
// copy queued under a lock, and a wake-up on ReportHandle(), a descriptor the
// main thread's event loop watches. The thread never waits for the main
// thread, so stopping never deadlocks.
//
// Invariants: the send buffer and the report queue are the only shared data,
// each under its lock; the stream belongs to whichever side holds it (the
// main thread while connecting, the thread afterwards) and is closed by the
// thread. Disconnect and the destructor shut the socket down to end a blocking
// read or write at once, then wait for the thread to let go, so neither hangs
// and no thread outlives the object.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/rtl/rtlExceptions.h"
#include "qn/net/qnReportQueues.h"
#include "qn/net/qnTlsStreams.h"

namespace qn {

enum TQnDatobotStatus : uint8_t;

// What the thread has to tell, in the order it happened.
struct TQnSocketReport {
  TQnDatobotStatus Status;
  std::string Text;  // for qneRead and qneWrite the bytes themselves
  int Code = 0;      // a failed ConnectAsync: the system's error number, 0 for others
};

// A failed Connect: the library's message, its error code (0 for none) and
// whether the attempt ran out of time.
class EDatobotConnect : public Exception {
 public:
  EDatobotConnect(std::string Msg, int ACode, bool ATimedOut, int ASystemCode = 0)
      : Exception(std::move(Msg)), Code(ACode), TimedOut(ATimedOut), SystemCode(ASystemCode) {}
  const char* ClassName() const override { return "EDatobotConnect"; }
  const char* ClassParentName() const override { return "Exception"; }
  int Code;
  bool TimedOut;
  int SystemCode;  // Code when it is the system's error number, else 0
};

struct TQnSocketSession;

class TQnDatobotSocket {
 public:
  using TTickCount = uint32_t (*)();
  using TStatusSink = std::function<void(TQnDatobotStatus Status, const std::string& Text)>;
  using TTraceSink = std::function<void(const std::string& Text)>;
  // Offered the report of a write that Send makes from the calling thread,
  // called under the lock while no report waits in the queue, before the
  // bytes go out; true when the caller made the report itself (with Bytes
  // shared, not copied), false to have it queued as ever.
  using TWriteHere = std::function<bool(const std::shared_ptr<const std::string>& Bytes)>;

  // The thread, which waits for a stream, starts with the first Connect or
  // ConnectAsync. TickCount must be safe to
  // call from any thread; ReadWaitMs bounds one wait for input; Tx receives
  // the "TX" lines the thread writes after each write.
  TQnDatobotSocket(TTickCount TickCount, int ReadWaitMs, TTraceSink Tx);
  // Stops and joins the thread, if it started; the stream is closed.
  ~TQnDatobotSocket();
  TQnDatobotSocket(const TQnDatobotSocket&) = delete;
  TQnDatobotSocket& operator=(const TQnDatobotSocket&) = delete;

  // Main thread. Resolves Host, connects to Port and, with Tls, does the TLS
  // handshake (TLS 1.2 at least, the server checked against RootPem), all
  // within TimeoutMs; reports qneResolving and qneConnecting through Status
  // on the way. On success the stream goes to the thread. Raises
  // EDatobotConnect; a stream already held is closed first. The first TLS
  // connection loads the TLS module; without it this raises Exception
  // "Cannot load the OpenSSL TLS module ..." with the loader's reason.
  void Connect(const std::string& Host, int Port, const TQnTlsSettings* Tls, int TimeoutMs,
               const TStatusSink& Status);
  // Main thread. As Connect without TLS, but the thread connects and the
  // call returns at once: the outcome is a report, qneConnected ("Connected.")
  // once the stream is up, or qneError with the library's text (and Code)
  // when the attempt failed or TimeoutMs passed. Disconnect abandons the
  // attempt without a report; bytes sent meanwhile wait for the stream.
  void ConnectAsync(const std::string& Host, int Port, int TimeoutMs);
  // Main thread. Closes the stream, or abandons a connect in progress, and
  // returns once the thread let go of it; nothing when there is none.
  // Reports nothing.
  void Disconnect();
  // The thread holds a stream that has not failed.
  bool Connected() const { return FConnected.load(); }

  // Any thread. Appends to the send buffer (kept while disconnected) and
  // wakes the thread. On a plain stream with nothing waiting to be written
  // it writes the bytes from the calling thread instead, as far as the
  // socket takes them at once; only the rest goes to the thread. Either way
  // the write is reported (qneWrite with the bytes) before it is made, and
  // in the order of the calls; Here, when given, may take that report.
  void Send(std::string Bytes, const TWriteHere& Here = {});
  std::size_t PendingSend() const;
  // Any thread but the socket thread. Waits up to TimeoutMs until everything
  // sent so far is written to the stream; true when it was. False at once
  // without a stream (what waits is kept for the next one) and when the
  // write failed or the time ran out.
  bool WaitSent(int TimeoutMs);

  // Main thread: the reports queued since the last call, oldest first.
  // The thread reads no more while the bytes read and not taken pass a few
  // megabytes; taking them lets it go on.
  std::deque<TQnSocketReport> TakeReports();
  // Readable while reports wait (an eventfd).
  int ReportHandle() const { return FReports.Handle(); }

  // Main thread: where in the stream (counted in bytes from its start) the
  // packet that the reader is receiving ends, 0 when it waits for none in
  // particular. The thread then reads the rest of it into one report,
  // waiting for each next piece, instead of reporting every piece the
  // socket gives; it still reports at once what it has when woken (bytes to
  // send) or when a wait for input runs out. Only a hint: a wrong one costs
  // at most a wait for input.
  void ExpectStreamEnd(uint64_t End) { FExpectedEnd.store(End); }

  // The silence limit of the thread: a qneTimeout report when no report was
  // made for that long. ResetStatusTime restamps as a report does.
  void SetTimeout(int Ms) { FTimeoutMs.store(Ms); }
  void ResetStatusTime();

 private:
  struct TConnectRequest {
    std::string Host;
    int Port;
    int TimeoutMs;
  };
  void StartThread();  // main thread
  void Run();
  void ConnectOnThread(std::unique_lock<std::mutex>& Lock, const TConnectRequest& Request);
  void AbandonConnect(std::unique_lock<std::mutex>& Lock);
  void Round(std::unique_lock<std::mutex>& Lock);
  bool AwaitInput(TQnSocketSession& S);
  void Report(TQnDatobotStatus Status, std::string Text, int Code = 0);
  void CloseSession(std::unique_lock<std::mutex>& Lock);
  void Wake();
  // Send's own write; with the lock held. The bytes not written go to the
  // send buffer, marked as reported; a failed write leaves its error for the
  // thread. Returns the bytes written.
  std::size_t WriteHere(const std::string& Bytes);

  const TTickCount FTickCount;
  const int FReadWaitMs;
  const TTraceSink FTx;
  TQnWakeHandle FWake;  // wakes the thread: bytes to send, disconnect, stop

  mutable std::mutex FLock;              // the fields below up to FSession
  std::condition_variable FChanged;      // a stream arrived, went, or the thread must stop
  std::string FSendBuffer;
  std::unique_ptr<TQnSocketSession> FSession;
  std::unique_ptr<TConnectRequest> FConnectRequest;  // asked for, not yet taken by the thread
  TQnSocketSession* FConnecting = nullptr;            // the thread's attempt in progress
  std::atomic<bool> FAbandon{false};                  // the attempt is no longer wanted
  bool FDropRequested = false;
  bool FTerminate = false;
  bool FWriting = false;  // the thread writes what it took from the send buffer
  std::size_t FReported = 0;  // the send buffer's first bytes whose write was reported already
  int FWriteError = 0;        // a write of Send failed with this error number; the thread closes

  TQnReportQueue<TQnSocketReport> FReports;

  std::atomic<std::size_t> FQueuedRead{0};  // bytes of qneRead reports not yet taken
  std::atomic<uint64_t> FExpectedEnd{0};    // see ExpectStreamEnd
  bool FMoreInput = false;  // the thread's own: the last read stopped before the input ended
  std::atomic<bool> FConnected{false};
  std::atomic<int> FTimeoutMs{20000};
  std::atomic<uint32_t> FStatusStamp{0};
  std::thread FThread;
};

}  // namespace qn
