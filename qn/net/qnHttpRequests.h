// HTTP requests of scripts: one GET per request, run on a thread of its own
// while it runs (a thread of a pool that outlives the requests: making a
// thread for each request cost more than the request on a busy machine).
//
// The synchronous form waits for the reply in qnWaitFor (a modal wait window
// where one is installed); the asynchronous form opens the completion
// "Http-" + n of the calling script's module and returns at once, and the
// request's thread closes that completion when the reply is in.
//
// Invariants: a request object (TPlusIdHTTP) is owned by the calling script
// and never outlives its run on the thread: freeing it cancels the transfer
// and waits until the run has finished, so a script freed during a request
// leaves nothing writing into freed memory. The thread touches only the request's shared state and
// the completion's shared state, never the script or the module. The
// completion is opened before the thread starts, so a fast reply always
// finds it.
//
// Trap: a synchronous wait that runs out of time must not pass for success:
// the transfer is cancelled, its thread joined, and the error raised.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/rtl/rtlClasses.h"
#include "platform/rtl/rtlUnits.h"

namespace qn {

class TQnScriptRegistrar;
class TStrings;
class TPlusThread;
class TQnCompletionState;
struct TQnHttpShared;

// One request: its URL, its thread and what the thread found.
class TPlusIdHTTP : public TComponent {
  QN_CLASS(TPlusIdHTTP, TComponent)

 public:
  explicit TPlusIdHTTP(TComponent* AOwner);
  // Cancels the transfer and joins the thread.
  ~TPlusIdHTTP() override;

  // Starts the GET of URL on the request's thread. With a completion
  // (asynchronous), the thread closes it with the reply or the error and
  // then has the main thread free this object. TimeoutMs bounds the
  // transfer of an asynchronous request (0: none).
  void Start(const std::string& URL, std::shared_ptr<TQnCompletionState> Completion, int TimeoutMs);
  // Ends the transfer within a poll of the library.
  void Cancel();
  // The thread has finished.
  bool Finished() const;
  // Blocks until the thread has finished, at most Ms milliseconds.
  void WaitFinished(int Ms);
  // From here the main thread waits in its event loop: the thread's end
  // posts it a wake (a wait on WaitFinished needs none).
  void WaitInLoop();
  // Main thread: the texts once the thread has finished (or the wait gave
  // up). ResponseText is empty until a reply came.
  std::string ResponseText() const;
  // The response, moved out (once the thread has finished).
  std::string TakeResponseText();
  std::string ErrorText() const;
  void SetErrorText(const std::string& Value);
  bool HasResponse() const;

  // One poll of the synchronous wait.
  void Poll(bool Cancel, bool& Done, bool& Result, bool& Progress);

  int32_t CompletionNumber = -1;
  std::string URL;
  std::string Handler;
  std::string ContextString;

 private:
  std::shared_ptr<TQnHttpShared> FShared;
  std::unique_ptr<TPlusThread> FThread;
};

// Answers "ERROR" at once with a Handler (the reply closes the completion
// "Http-" + n of the calling script's module); otherwise the reply's body.
// Values is not read. Timeout 0 means DefaultDatobotTimeout. Raises
// "qnHttpRequest(C) without owner" without a calling script owned by a
// module, and "Http error:\r\n" + the error when a synchronous request fails,
// is aborted ("HTTP request abort") or runs out of time ("HTTP request
// timeout").
std::string qnHttpRequestC(const std::string& URL, TStrings* Values, int32_t Timeout, const std::string& Handler,
                           const std::string& ContextString);
std::string qnHttpRequest(const std::string& URL, TStrings* Values, int32_t Timeout);

// The number the next asynchronous request takes ("Http-" + n).
int32_t qnHttpCompletionCounter();

// Declares both functions to scripts (only when TStrings is known: after
// "Classes"), in TQnDatobot's script unit.
void RegisterHttpRequestFunctions(TQnScriptRegistrar& Registrar);

// Adds the HTTP request functions to TQnDatobot's script unit; for the unit
// list, after qnDatobotsUnit.
extern const TQnUnit qnHttpRequestsUnit;

}  // namespace qn
