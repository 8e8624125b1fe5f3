// See qnHttpRequests.h.
//
// The threads are a pool's (TQnHttpWorkers): each request runs alone on one
// of them while it runs, and the thread waits for the next request after.
// The thread runs the loader's GET (qnHttpGet) with the request's cancel
// flag; its progress callback reads the flag, so a cancel ends the transfer
// within a poll of the library. The thread writes the texts under the
// shared state's lock and sets Finished last; the main thread reads them
// under the same lock.
#include "qn/net/qnHttpRequests.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/rtl/rtlLists.h"
#include "qn/common/qnWaits.h"
#include "qn/common/qnObjects.h"
#include "qn/common/qnObjects_Binding.h"
#include "qn/documents/qnDocs.h"
#include "qn/engine/scPascalCompiler.h"
#include "qn/host/qnContexts.h"
#include "qn/host/qnModules.h"
#include "qn/net/qnDatobots.h"
#include "qn/net/qnRequestBasics.h"

namespace qn {

// What the request and its thread share.
struct TQnHttpShared {
  std::atomic<bool> Cancel{false};
  std::atomic<bool> Finished{false};
  // The main thread blocks in its event loop for this request (and not on
  // Ended): only then does the end post it a wake.
  std::atomic<bool> WaitsInLoop{false};
  mutable std::mutex Lock;  // the three below and the end's signal
  std::condition_variable Ended;
  std::string Response;
  std::string Error;
  bool HasResponse = false;
};

namespace {

// Threads that outlive the requests they run. A request takes an idle one
// or, when none is idle, a new one: no request ever waits behind another,
// and a script that asks again and again finds its thread waiting instead
// of making one each time. A thread idle for kIdleEndMs ends, but for the
// last kKeptIdle.
class TQnHttpWorkers {
 public:
  // Never freed: idle threads may still wait in it while the process ends.
  static TQnHttpWorkers& Instance() {
    static TQnHttpWorkers* workers = new TQnHttpWorkers;
    return *workers;
  }

  // Runs Job on an idle thread or a new one; raises when no thread can be
  // made (Job is then not run).
  void Run(std::function<void()> Job) {
    std::unique_lock<std::mutex> lock(FLock);
    FJobs.push_back(std::move(Job));
    // A thread whose request has ended but that is not back at its wait
    // yet takes the job all the same: a script asking right after an
    // answer must not make a thread each time it outruns it.
    if (FThreads - FBusy >= FJobs.size()) {
      // Woken outside the lock, so that it does not wake only to wait for it.
      lock.unlock();
      FWake.notify_one();
      return;
    }
    try {
      std::thread([this] { Work(); }).detach();
      ++FThreads;
    } catch (...) {
      FJobs.pop_back();
      throw;
    }
  }

  // Called by a job on its thread once its request has ended, before it
  // tells anyone so: from here the thread counts as free.
  void Ended() {
    std::lock_guard<std::mutex> lock(FLock);
    --FBusy;
  }

 private:
  static constexpr auto kIdleEndMs = std::chrono::milliseconds(30000);
  static constexpr std::size_t kKeptIdle = 4;

  void Work() {
    pthread_setname_np(pthread_self(), "qnhttp");
    std::unique_lock<std::mutex> lock(FLock);
    for (;;) {
      while (FJobs.empty()) {
        const bool woken = FWake.wait_for(lock, kIdleEndMs, [this] { return !FJobs.empty(); });
        if (!woken && FThreads > kKeptIdle) {
          --FThreads;
          return;
        }
      }
      std::function<void()> job = std::move(FJobs.front());
      FJobs.pop_front();
      ++FBusy;
      lock.unlock();
      job();
      job = nullptr;
      lock.lock();
    }
  }

  std::mutex FLock;
  std::condition_variable FWake;
  std::deque<std::function<void()>> FJobs;
  std::size_t FBusy = 0;     // threads in a request that has not ended
  std::size_t FThreads = 0;  // threads alive
};

}  // namespace

// A request's run on a thread of the pool: one GET, then the completion
// (when there is one) and the release of the request by the main thread.
// Freeing the run waits until it has finished.
class TPlusThread {
 public:
  TPlusThread(std::shared_ptr<TQnHttpShared> Shared, std::string URL, TQnCompletionRef Completion, int TimeoutMs,
              TQnHandle Request)
      : FShared(Shared) {
    TQnHttpWorkers::Instance().Run(
        [Shared = std::move(Shared), URL = std::move(URL), Completion = std::move(Completion), TimeoutMs, Request] {
          Run(*Shared, URL, Completion, TimeoutMs, Request);
        });
  }
  ~TPlusThread() {
    std::unique_lock<std::mutex> lock(FShared->Lock);
    FShared->Ended.wait(lock, [this] { return FShared->Finished.load(); });
  }
  TPlusThread(const TPlusThread&) = delete;
  TPlusThread& operator=(const TPlusThread&) = delete;

 private:
  static void Run(TQnHttpShared& S, const std::string& URL, const TQnCompletionRef& Completion, int TimeoutMs,
                  TQnHandle Request) {
    std::string body;
    std::string error;
    bool ok = false;
    try {
      body = qnHttpGet(URL, &S.Cancel, TimeoutMs, TimeoutMs);
      ok = true;
    } catch (const std::exception& e) {
      error = std::string("ERROR: ") + e.what();
    }
    {
      std::lock_guard<std::mutex> lock(S.Lock);
      if (ok) {
        S.Response = std::move(body);
        S.HasResponse = true;
      } else if (S.Error.empty()) {
        S.Error = error;
      }
    }
    if (Completion) {
      std::string result, err;
      {
        std::lock_guard<std::mutex> lock(S.Lock);
        result = S.Response;
        err = S.Error;
      }
      try {
        Completion->Close(result, err, false);
      } catch (const std::exception&) {
        // Nothing to tell it with; the completion times out on its own.
      }
      // The request is over: the main thread frees it, unless its script
      // went first (its handle is then stale). A cancelled request closes
      // its completion too, so that nothing waits for it in vain.
      if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [Request] { delete qnObjectFromHandle<TPlusIdHTTP>(Request); }, Qt::QueuedConnection);
    }
    TQnHttpWorkers::Instance().Ended();
    {
      std::lock_guard<std::mutex> lock(S.Lock);
      S.Finished.store(true);
    }
    S.Ended.notify_all();
    // A synchronous request's wait blocks in the main thread's event loop
    // between its polls: an empty call posted there ends the block at once.
    // A wait still blocked on Ended has just been woken by it and needs no
    // more (Finished and WaitsInLoop are both sequentially consistent: the
    // wait either sees Finished at its next poll or is seen here).
    QCoreApplication* app = QCoreApplication::instance();
    if (!Completion && app && S.WaitsInLoop.load()) QMetaObject::invokeMethod(app, [] {}, Qt::QueuedConnection);
  }

  std::shared_ptr<TQnHttpShared> FShared;
};

namespace {

std::atomic<int32_t> gHttpCounter{0};

constexpr int kQuickReplyMs = 50;

}  // namespace

QN_DEFINE_CLASS(TPlusIdHTTP);

TPlusIdHTTP::TPlusIdHTTP(TComponent* AOwner) : TComponent(AOwner), FShared(std::make_shared<TQnHttpShared>()) {}

TPlusIdHTTP::~TPlusIdHTTP() {
  Cancel();
  FThread.reset();
}

void TPlusIdHTTP::Start(const std::string& AURL, TQnCompletionRef Completion, int TimeoutMs) {
  URL = AURL;
  FThread = std::make_unique<TPlusThread>(FShared, AURL, std::move(Completion), TimeoutMs, Handle());
}

void TPlusIdHTTP::Cancel() { FShared->Cancel.store(true); }

void TPlusIdHTTP::WaitInLoop() { FShared->WaitsInLoop.store(true); }

bool TPlusIdHTTP::Finished() const { return FShared->Finished.load(); }

void TPlusIdHTTP::WaitFinished(int Ms) {
  std::unique_lock<std::mutex> lock(FShared->Lock);
  FShared->Ended.wait_for(lock, std::chrono::milliseconds(Ms), [this] { return FShared->Finished.load(); });
}

std::string TPlusIdHTTP::ResponseText() const {
  std::lock_guard<std::mutex> lock(FShared->Lock);
  return FShared->Response;
}

std::string TPlusIdHTTP::ErrorText() const {
  std::lock_guard<std::mutex> lock(FShared->Lock);
  return FShared->Error;
}

void TPlusIdHTTP::SetErrorText(const std::string& Value) {
  std::lock_guard<std::mutex> lock(FShared->Lock);
  FShared->Error = Value;
}

std::string TPlusIdHTTP::TakeResponseText() {
  std::lock_guard<std::mutex> lock(FShared->Lock);
  return std::move(FShared->Response);
}

bool TPlusIdHTTP::HasResponse() const {
  std::lock_guard<std::mutex> lock(FShared->Lock);
  return FShared->HasResponse;
}

void TPlusIdHTTP::Poll(bool ACancel, bool& Done, bool& Result, bool&) {
  if (ACancel && !Finished()) {
    Cancel();
    SetErrorText("HTTP request abort");
  }
  Done = ACancel || Finished() || HasResponse();
  Result = ErrorText().empty();
}

int32_t qnHttpCompletionCounter() { return gHttpCounter.load(); }

std::string qnHttpRequestC(const std::string& URL, TStrings*, int32_t Timeout, const std::string& Handler,
                           const std::string& ContextString) {
  std::string result = "ERROR";
  const int32_t timeout = Timeout == 0 ? static_cast<int32_t>(DefaultDatobotTimeout()) : Timeout;
  TQnObject* script = CurrentScript();
  TQnModule* module = script ? dynamic_cast<TQnModule*>(script->Owner()) : nullptr;
  if (!module) throw Exception("qnHttpRequest(C) without owner");

  if (!Handler.empty()) {
    auto* request = new TPlusIdHTTP(script);
    request->Handler = Handler;
    request->ContextString = ContextString;
    request->CompletionNumber = gHttpCounter.load();
    TQnCompletionRef completion;
    try {
      TQnCompletion* c = module->InitCompletion("Http-" + std::to_string(request->CompletionNumber), Handler,
                                                ContextString, static_cast<uint32_t>(timeout));
      gHttpCounter.fetch_add(1);
      completion = c->Shared();
      // The completion times out on its own; the transfer ends with it.
      request->Start(URL, completion, timeout);
    } catch (...) {
      delete request;
      throw;
    }
    return result;
  }

  std::unique_ptr<TPlusIdHTTP> request(new TPlusIdHTTP(script));
  request->Start(URL, nullptr, 0);
  TPlusIdHTTP* r = request.get();
  // A quick reply (a local server) is taken at once, without a round of
  // the wait loop, whose polls are some milliseconds apart.
  r->WaitFinished(kQuickReplyMs);
  // A request over by now is not waited for: the wait's first poll would
  // end it at once.
  bool ok = true;
  if (r->Finished()) {
    ok = r->ErrorText().empty();
  } else {
    r->WaitInLoop();
    ok = qnWaitFor("HTTP: " + URL, true, timeout, [r](bool Cancel, bool& Done, bool& Result, bool& Progress) {
      r->Poll(Cancel, Done, Result, Progress);
    });
  }
  if (!r->Finished() && !r->HasResponse() && r->ErrorText().empty()) {
    // The wait ran out of time with the transfer still going.
    r->SetErrorText("HTTP request timeout");
    request.reset();
    throw Exception("Http error:\r\nHTTP request timeout");
  }
  if (!ok) {
    const std::string error = r->ErrorText();
    request.reset();
    throw Exception("Http error:\r\n" + error);
  }
  return r->TakeResponseText();
}

std::string qnHttpRequest(const std::string& URL, TStrings* Values, int32_t Timeout) {
  return qnHttpRequestC(URL, Values, Timeout, "", "");
}

void RegisterHttpRequestFunctions(TQnScriptRegistrar& R) {
  // Both take a TStrings, known to a compilation only after "Classes".
  if (R.Compiling() && ScNo(R.Compiler->FindTypeNo("TSTRINGS")) < 0) return;
  R.RegisterFunction("qnHttpRequest",
                     "function qnHttpRequest(const URL: String; const Values: TStrings; Timeout: Integer): String;",
                     ScNative<&qnHttpRequest>);
  R.RegisterFunction("qnHttpRequestC",
                     "function qnHttpRequestC(const URL: String; const Values: TStrings; Timeout: Integer; "
                     "const Handler,ContextString: String): String;",
                     ScNative<&qnHttpRequestC>);
}

namespace {
void InitializeHttpRequests() { qnAddDatobotFunctions(&RegisterHttpRequestFunctions); }
void FinalizeHttpRequests() { qnRemoveDatobotFunctions(&RegisterHttpRequestFunctions); }
}  // namespace

const TQnUnit qnHttpRequestsUnit = {"qnHttpRequests", InitializeHttpRequests, FinalizeHttpRequests};

}  // namespace qn
