// Contexts and completions: how asynchronous work reports back to scripts,
// and the idle processing of every module.
//
// A TQnCompletion holds an identifier, a handler procedure name, a time-out
// and, once closed, a result and an error text. It lives in a TQnContext,
// which lives in a module. The operation closes the completion, on any
// thread; closing wakes the main thread, whose next idle pass calls the
// handler through the module's RunProc and frees the completion (unless the
// handler re-armed it by writing Timeout).
//
// Threads: only closing runs on worker threads. The values a close writes
// live in a shared state that the completion holds and a worker may hold
// too (Shared()): the close stores the texts, sets Done last with release
// order and wakes the main thread, which reads Done with acquire order. A
// completion freed with its module leaves the state behind, so a late close
// from a worker writes into memory that is still its own and touches
// nothing freed. Everything else runs on the main thread.
//
// Trap: the idle pass frees completions; never keep a TQnCompletion pointer
// across it. Workers keep the shared state instead.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "qn/common/qnObjects.h"
#include "qn/host/qnModules.h"

namespace qn {

class TQnDocument;
class TQnCompletion;

// What a close writes; shared between a completion and the workers that
// may close it.
class TQnCompletionState {
 public:
  // Stores the values, then sets Done, then wakes the main thread.
  void Close(const std::string& Result, const std::string& Error, bool Binary);
  void CloseTexts(const std::string& Result, const std::string& Error);
  bool Done() const { return FDone.load(std::memory_order_acquire); }

 private:
  friend class TQnCompletion;
  // Binary stays as it is when null.
  void Store(const std::string& Result, const std::string& Error, const bool* Binary);
  mutable std::mutex FLock;
  std::string FResult;
  std::string FError;
  bool FBinary = false;
  std::atomic<bool> FDone{false};
};
using TQnCompletionRef = std::shared_ptr<TQnCompletionState>;

class TQnContext : public TQnObject {
  QN_CLASS(TQnContext, TQnObject)

 public:
  // Raises "TQnContext out of TQnModule" for an owner that is not a module.
  explicit TQnContext(TComponent* AOwner);
  ~TQnContext() override;
  static void RegisterScriptMembers(TQnScriptRegistrar& Registrar);
  // The module comes first: the context's Module property is one.
  static std::string RequiredScriptClasses() { return "QnModule"; }

  TQnModule* Module() const { return static_cast<TQnModule*>(Owner()); }
  TQnDocument* Document() const { return FDocument; }
  bool KeepAlive = false;

  TQnCompletion* InitCompletion(const std::string& Id, const std::string& Handler, const std::string& ContextString,
                                std::uint32_t Timeout);
  bool CloseCompletion(const std::string& Id, bool Binary, const std::string& Result, const std::string& Error);
  // Processes every completion once; true when the context is finished.
  bool Process();
  int CompletionCount() const;

 private:
  TQnDocument* FDocument;  // owned component
};

class TQnCompletion : public TQnObject {
  QN_CLASS(TQnCompletion, TQnObject)

 public:
  // Raises "TQnCompletion out of TQnContext" for an owner that is not a
  // context.
  explicit TQnCompletion(TComponent* AOwner);
  static void RegisterScriptMembers(TQnScriptRegistrar& Registrar);
  static std::string RequiredScriptClasses() { return "QnContext"; }

  TQnContext* Context() const { return static_cast<TQnContext*>(Owner()); }
  TQnDocument* Document() const { return Context()->Document(); }
  // Milliseconds left (negative once passed), 0 without a deadline.
  std::int64_t Timeout() const;
  // Sets a deadline this far ahead and makes the completion pending again.
  void SetTimeout(std::uint32_t Milliseconds);
  bool Done() const { return FState->Done(); }
  bool Binary() const;
  std::string ResultValue() const;
  void SetResultValue(const std::string& Value);
  std::string ErrorValue() const;
  void SetErrorValue(const std::string& Value);

  // Any thread (see the unit's comment).
  void Close(const std::string& Result, const std::string& Error, bool Binary) { FState->Close(Result, Error, Binary); }
  // What a worker keeps to close the completion later.
  TQnCompletionRef Shared() const { return FState; }
  // Runs O's asynchronous method once on a new thread.
  void Run(TQnObject* O);

  std::string Id;
  std::string Handler;
  std::string ContextString;
  std::uint32_t Start = 0;
  bool Debug = false;

 private:
  friend class TQnContext;
  // Calls the handler when done and answers whether the completion may go.
  bool ProcessCompletion();

  std::uint64_t FDeadline = 0;  // monotonic milliseconds, 0 none
  TQnCompletionRef FState;
};

// Idle processing of every module, last created first. Every module gets
// its pass; the first error raised on the way is raised again at the end.
void IdleModules();
void IdleModule(TQnModule* M);

// Wakes the main thread so that an idle pass runs; any thread. The desktop
// window fills WakeDesktopHook; unset, a wake-up event goes to a receiver of
// the main thread that runs IdleModules (errors are traced there).
using TQnWakeDesktopHook = void (*)();
extern std::atomic<TQnWakeDesktopHook> WakeDesktopHook;
void qnWakeDesktop();

extern const TQnUnit qnContextsUnit;

}  // namespace qn
