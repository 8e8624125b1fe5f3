// See qnContexts.h.
#include "qn/host/qnContexts.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

#include "qn/common/qnCommon_Dates.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/common/qnObjects_Binding.h"
#include "qn/documents/qnDocuments.h"

namespace qn {

// Delivers the results of asynchronous work to script handlers during idle passes on the main
// thread. A close stores its texts in the shared state, marks it done and wakes the main thread;
// the pass then goes from IdleModules through IdleModule and TQnContext::Process to
// ProcessCompletion, which calls the handler. The answers travel back up: Process deletes a
// completion that may go, and IdleModule deletes a context that is finished. Handlers may free
// completions, contexts or the module, so the loops walk handles and look each one up again before
// use. An error is held back until the other items of the loop had their turn.
QN_DEFINE_CLASS(TQnContext);
QN_DEFINE_CLASS(TQnCompletion);

std::atomic<TQnWakeDesktopHook> WakeDesktopHook{nullptr};

namespace {

// A steady clock, so that a change of the system time does not move the deadlines.
std::uint64_t NowMs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// Runs before the base constructor, so a wrong or null owner raises before anything is registered.
// The static_cast in TQnContext::Module relies on this check.
TComponent* CheckedContextOwner(TComponent* AOwner) {
  if (!dynamic_cast<TQnModule*>(AOwner)) throw Exception("TQnContext out of TQnModule");
  return AOwner;
}
// The same for completions: Context() casts the owner without a test of its own.
TComponent* CheckedCompletionOwner(TComponent* AOwner) {
  if (!dynamic_cast<TQnContext*>(AOwner)) throw Exception("TQnCompletion out of TQnContext");
  return AOwner;
}

// Keeps the first error of a pass that goes on after it.
class TQnFirstError {
 public:
  template <class F>
  void Run(F&& Step) {
    try {
      Step();
    } catch (...) {
      // Later errors are dropped: when the second and the fourth step throw, Raise rethrows the
      // error of the second.
      if (!FError) FError = std::current_exception();
    }
  }
  void Raise() const {
    if (FError) std::rethrow_exception(FError);
  }

 private:
  std::exception_ptr FError;
};

// The wake-up event's receiver while no desktop window takes them.
constexpr QEvent::Type WakeEventType = static_cast<QEvent::Type>(QEvent::User + 51);
class TQnWakeReceiver : public QObject {
 protected:
  bool event(QEvent* E) override {
    if (E->type() != WakeEventType) return QObject::event(E);
    // Qt does not support exceptions that pass through its event dispatch, so the error of a pass
    // ends in the trace here.
    try {
      IdleModules();
    } catch (const std::exception& e) {
      qnTrace(std::string("Idle processing failed:\r\n") + e.what());
    }
    return true;
  }
};
// Atomic because qnWakeDesktop reads it on whichever thread closes a completion.
std::atomic<TQnWakeReceiver*> WakeReceiver{nullptr};

// --- Script-visible routines that are not methods.
TQnModule* ScContextModule(TQnContext* C) { return C->Module(); }
TQnDocument* ScContextDocument(TQnContext* C) { return C->Document(); }
bool ScGetKeepAlive(TQnContext* C) { return C->KeepAlive; }
void ScSetKeepAlive(TQnContext* C, bool V) { C->KeepAlive = V; }

bool ScGetDebug(TQnCompletion* C) { return C->Debug; }
void ScSetDebug(TQnCompletion* C, bool V) { C->Debug = V; }
std::string ScGetResult(TQnCompletion* C) { return C->ResultValue(); }
void ScSetResult(TQnCompletion* C, const std::string& V) { C->SetResultValue(V); }
TQnContext* ScCompletionContext(TQnCompletion* C) { return C->Context(); }
std::string ScContextString(TQnCompletion* C) { return C->ContextString; }
TQnDocument* ScCompletionDocument(TQnCompletion* C) { return C->Document(); }
std::string ScGetError(TQnCompletion* C) { return C->ErrorValue(); }
void ScSetError(TQnCompletion* C, const std::string& V) { C->SetErrorValue(V); }
std::uint32_t ScStart(TQnCompletion* C) { return C->Start; }
// The time left is a 64-bit value and scripts get 32 signed bits. A time-out of 4294967295 ms is
// therefore reported as 2147483647 instead of turning negative.
std::int32_t ScGetTimeout(TQnCompletion* C) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(C->Timeout(), INT32_MIN, INT32_MAX));
}
void ScSetTimeout(TQnCompletion* C, std::int32_t V) { C->SetTimeout(static_cast<std::uint32_t>(V)); }
std::string ScGetHandler(TQnCompletion* C) { return C->Handler; }
void ScSetHandler(TQnCompletion* C, const std::string& V) { C->Handler = V; }
std::string ScGetId(TQnCompletion* C) { return C->Id; }
void ScSetId(TQnCompletion* C, const std::string& V) { C->Id = V; }
bool ScDone(TQnCompletion* C) { return C->Done(); }
bool ScBinary(TQnCompletion* C) { return C->Binary(); }
// The script call has no binary argument, so it uses CloseTexts, which leaves the flag as it was.
void ScClose(TQnCompletion* C, const std::string& Result, const std::string& Error) {
  C->Shared()->CloseTexts(Result, Error);
}

}  // namespace

// ---------------------------------------------------------------- state

void TQnCompletionState::Close(const std::string& Result, const std::string& Error, bool Binary) {
  Store(Result, Error, &Binary);
}

void TQnCompletionState::CloseTexts(const std::string& Result, const std::string& Error) {
  Store(Result, Error, nullptr);
}

// A further close overwrites the values of the one before it. The lock covers only the values and
// is released before the wake-up, so the woken thread does not have to wait for it.
void TQnCompletionState::Store(const std::string& Result, const std::string& Error, const bool* Binary) {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FResult = Result;
    FError = Error;
    if (Binary) FBinary = *Binary;
  }
  // Last, so that whoever sees Done sees the values.
  FDone.store(true, std::memory_order_release);
  // Must follow the store to FDone: a pass woken earlier could still find the completion pending
  // and leave it for some later wake-up.
  qnWakeDesktop();
}

// ---------------------------------------------------------------- contexts

TQnContext::TQnContext(TComponent* AOwner)
    : TQnObject(CheckedContextOwner(AOwner), &QnClassInfo), FDocument(new TQnDocument(this)) {
  // IdleModule and TQnModule::CloseCompletion find contexts through this list, and the destructor
  // takes the context out again.
  Module()->FContexts.push_back(this);
}

TQnContext::~TQnContext() {
  // The cast gives null when there is no owner or when the owner is already destroyed down to its
  // base class; then there is no list left to leave.
  if (auto* m = dynamic_cast<TQnModule*>(Owner())) {
    auto& list = m->FContexts;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
}

// Counts by type because the context owns its document as a component too.
int TQnContext::CompletionCount() const {
  int n = 0;
  for (int i = 0; i < ComponentCount(); ++i)
    if (dynamic_cast<TQnCompletion*>(Components(i))) ++n;
  return n;
}

TQnCompletion* TQnContext::InitCompletion(const std::string& Id, const std::string& Handler,
                                          const std::string& ContextString, std::uint32_t Timeout) {
  auto* c = new TQnCompletion(this);
  c->Start = qnTickCount();
  c->Id = Id;
  // A leading '?' switches tracing on and is not part of the name: "?Loaded" gives Debug and the
  // handler "Loaded". A lone "?" leaves the handler empty, and such a completion is released
  // without a call.
  if (!Handler.empty() && Handler[0] == '?') {
    c->Debug = true;
    c->Handler = Handler.substr(1);
  } else {
    c->Handler = Handler;
  }
  c->ContextString = ContextString;
  c->SetTimeout(Timeout);
  return c;
}

// Closes the first completion with this Id in component order, also one that is closed already but
// not yet processed. False means that the context has no such Id.
bool TQnContext::CloseCompletion(const std::string& Id, bool Binary, const std::string& Result,
                                 const std::string& Error) {
  for (int i = 0; i < ComponentCount(); ++i)
    if (auto* c = dynamic_cast<TQnCompletion*>(Components(i)); c && c->Id == Id) {
      c->Close(Result, Error, Binary);
      return true;
    }
  return false;
}

// The caller may delete the context only on true. When a handler has freed the context the answer
// is false, or the held error is raised.
bool TQnContext::Process() {
  // A handler may free or add completions: walk a snapshot, by handle.
  std::vector<TQnHandle> snapshot;
  for (int i = 0; i < ComponentCount(); ++i)
    if (auto* c = dynamic_cast<TQnCompletion*>(Components(i))) snapshot.push_back(c->Handle());
  const TQnHandle self = Handle();
  TQnFirstError first;
  for (TQnHandle h : snapshot) {
    // A handler may have freed this context with its module.
    if (qnObjectFromHandle(self) != this) {
      first.Raise();
      return false;
    }
    auto* c = qnObjectFromHandle<TQnCompletion>(h);
    // Skips a completion that an earlier handler of this pass has freed or that no longer belongs
    // to this context.
    if (!c || c->Owner() != this) continue;
    first.Run([&] {
      bool release = true;
      try {
        release = c->ProcessCompletion();
      } catch (...) {
        // A completion whose handler failed is deleted as well; otherwise the next pass would call
        // the failing handler again. The handle test covers a handler that freed it before
        // throwing.
        if (qnObjectFromHandle<TQnCompletion>(h) == c) delete c;
        throw;
      }
      if (release && qnObjectFromHandle<TQnCompletion>(h) == c) delete c;
    });
  }
  // The test inside the loop runs before each completion, so the effect of the last handler has to
  // be tested here, before members are read.
  if (qnObjectFromHandle(self) != this) {
    first.Raise();
    return false;
  }
  // Raising skips the answer below, so a context emptied in a pass with an error stays until the
  // next pass finds it finished.
  first.Raise();
  return !KeepAlive && CompletionCount() == 0;
}

void TQnContext::RegisterScriptMembers(TQnScriptRegistrar& R) {
  TQnObject::RegisterScriptMembers(R);
  R.RegisterProperty("Module", "TQnModule", &ScNativeWithSelf<&ScContextModule>, nullptr);
  R.RegisterProperty("Document", "TQnDocument", &ScNativeWithSelf<&ScContextDocument>, nullptr);
  R.RegisterProperty("KeepAlive", "Boolean", &ScNativeWithSelf<&ScGetKeepAlive>, &ScNativeWithSelf<&ScSetKeepAlive>);
  R.RegisterMethod(
      "function InitCompletion(const Id,Handler,ContextString: String; Timeout: Cardinal): TQnCompletion;",
      ScMethod<&TQnContext::InitCompletion>);
  R.RegisterMethod("function CloseCompletion(const Id: String; Binary: Boolean; const Result,Error: String): Boolean;",
                   ScMethod<&TQnContext::CloseCompletion>);
}

// ---------------------------------------------------------------- completions

TQnCompletion::TQnCompletion(TComponent* AOwner)
    : TQnObject(CheckedCompletionOwner(AOwner), &QnClassInfo), FState(std::make_shared<TQnCompletionState>()) {}

// Both values are made signed before the subtraction, so a passed deadline gives a negative
// number: deadline 5000 and now 5300 give -300.
std::int64_t TQnCompletion::Timeout() const {
  if (!FDeadline) return 0;
  return static_cast<std::int64_t>(FDeadline) - static_cast<std::int64_t>(NowMs());
}

void TQnCompletion::SetTimeout(std::uint32_t Milliseconds) {
  // Clearing Done is what re-arms a completion: ProcessCompletion reads it again after the handler
  // and then answers false. The old result and error texts stay until they are overwritten.
  FState->FDone.store(false, std::memory_order_release);
  FDeadline = NowMs() + Milliseconds;
}

// This and the text accessors below take the same lock as a closing worker. The texts are returned
// as copies, so no caller reads shared memory after the lock is released.
bool TQnCompletion::Binary() const {
  std::lock_guard<std::mutex> lock(FState->FLock);
  return FState->FBinary;
}
std::string TQnCompletion::ResultValue() const {
  std::lock_guard<std::mutex> lock(FState->FLock);
  return FState->FResult;
}
void TQnCompletion::SetResultValue(const std::string& Value) {
  std::lock_guard<std::mutex> lock(FState->FLock);
  FState->FResult = Value;
}
std::string TQnCompletion::ErrorValue() const {
  std::lock_guard<std::mutex> lock(FState->FLock);
  return FState->FError;
}
void TQnCompletion::SetErrorValue(const std::string& Value) {
  std::lock_guard<std::mutex> lock(FState->FLock);
  FState->FError = Value;
}

// Starts the method but does not close the completion, which stays pending until something closes
// it. A null object or one without a method starts no thread.
void TQnCompletion::Run(TQnObject* O) {
  if (!O || !O->AsyncMethod.Assigned()) return;
  // The thread runs on its own and ends with the method; a failure inside
  // ends it without a report.
  std::thread([method = O->AsyncMethod] {
    // An exception that leaves a std::thread function ends the whole program, so everything is
    // caught here.
    try {
      method();
    } catch (...) {
    }
  }).detach();
}

bool TQnCompletion::ProcessCompletion() {
  if (FDeadline && NowMs() >= FDeadline) {
    SetErrorValue("ERROR: Timeout on completion");
    FDeadline = 0;
  }
  if (!Done()) return false;
  // Without a handler name the call is skipped, and a done completion is simply released.
  if (!Handler.empty()) {
    TQnModule* module = Context()->Module();
    // The trace shows the milliseconds since Start. The unsigned difference stays right when the
    // tick counter wraps: Start 4294967290 and t 10 give 16.
    const std::uint32_t t = qnTickCount();
    if (Debug)
      qnTraceBegin("completion: " + module->Id() + "." + Handler + " + " + std::to_string(t - Start) + "ms");
    const TQnHandle self = Handle();
    try {
      // The handler gets the Id, the binary flag, the context and the completion; it reads the
      // result and error texts from the completion itself.
      const Variant args[] = {Variant::String(Id), Variant::Boolean(Binary()), ObjectRef(Context()), ObjectRef(this)};
      Variant result;
      module->RunProc(Handler, Variant::Null(), result, args);
      // A missing handler is only traced, and the completion still counts as processed.
      if (module->RunProcIndex() < 0) qnTrace("Completion handler not found \"" + Handler + "\"");
    } catch (...) {
      if (Debug && qnObjectFromHandle(self) == this) qnTraceEnd("endc " + std::to_string(qnTickCount() - t) + "ms");
      throw;
    }
    // The handler may have freed the completion (with its module).
    if (qnObjectFromHandle(self) != this) return false;
    if (Debug) qnTraceEnd("endc " + std::to_string(qnTickCount() - t) + "ms");
  }
  // Asks again because the handler may have written Timeout; false then keeps the completion for a
  // later close.
  return Done();
}

// Done has no setter here: a script sets it through Close and clears it by writing Timeout.
void TQnCompletion::RegisterScriptMembers(TQnScriptRegistrar& R) {
  TQnObject::RegisterScriptMembers(R);
  R.RegisterProperty("Debug", "Boolean", &ScNativeWithSelf<&ScGetDebug>, &ScNativeWithSelf<&ScSetDebug>);
  R.RegisterProperty("ResultValue", "String", &ScNativeWithSelf<&ScGetResult>, &ScNativeWithSelf<&ScSetResult>);
  R.RegisterProperty("Context", "TQnContext", &ScNativeWithSelf<&ScCompletionContext>, nullptr);
  R.RegisterProperty("ContextString", "String", &ScNativeWithSelf<&ScContextString>, nullptr);
  R.RegisterProperty("Document", "TQnDocument", &ScNativeWithSelf<&ScCompletionDocument>, nullptr);
  R.RegisterProperty("ErrorValue", "String", &ScNativeWithSelf<&ScGetError>, &ScNativeWithSelf<&ScSetError>);
  R.RegisterProperty("Start", "Cardinal", &ScNativeWithSelf<&ScStart>, nullptr);
  R.RegisterProperty("Timeout", "Integer", &ScNativeWithSelf<&ScGetTimeout>, &ScNativeWithSelf<&ScSetTimeout>);
  R.RegisterProperty("Handler", "String", &ScNativeWithSelf<&ScGetHandler>, &ScNativeWithSelf<&ScSetHandler>);
  R.RegisterProperty("Id", "String", &ScNativeWithSelf<&ScGetId>, &ScNativeWithSelf<&ScSetId>);
  R.RegisterProperty("Done", "Boolean", &ScNativeWithSelf<&ScDone>, nullptr);
  R.RegisterProperty("Binary", "Boolean", &ScNativeWithSelf<&ScBinary>, nullptr);
  R.RegisterMethod("procedure Run(o: TQnObject);", ScMethod<&TQnCompletion::Run>);
  R.RegisterMethod("procedure Close(const ResultValue, ErrorValue: String);", ScNativeWithSelf<&ScClose>);
}

// ---------------------------------------------------------------- modules

TQnCompletion* TQnModule::InitCompletion(const std::string& Id, const std::string& Handler,
                                         const std::string& ContextString, std::uint32_t Timeout) {
  // Each call gets a context of its own. Its KeepAlive is false, so IdleModule deletes it once its
  // completion is gone.
  auto* context = new TQnContext(this);
  try {
    return context->InitCompletion(Id, Handler, ContextString, Timeout);
  } catch (...) {
    // Otherwise a failed call would leave an empty context in the module's list.
    delete context;
    throw;
  }
}

bool TQnModule::CloseCompletion(const std::string& Id, bool Binary, const std::string& Result,
                                const std::string& Error) {
  // Contexts are searched in the order they were created, so an Id used in two of them closes only
  // the one in the earlier context.
  for (TQnContext* c : FContexts)
    if (c->CloseCompletion(Id, Binary, Result, Error)) return true;
  return false;
}

// Works in two stages: first the completions of each context, then the module's On_Idle procedure.
// An error in the first stage does not keep the second from running, but the loss of the module
// ends the pass at once.
void IdleModule(TQnModule* M) {
  const TQnHandle self = M->Handle();
  TQnFirstError first;
  // Contexts by handle: a handler may free contexts, or the module itself.
  std::vector<TQnHandle> contexts;
  for (TQnContext* c : M->FContexts) contexts.push_back(c->Handle());
  for (TQnHandle h : contexts) {
    auto* c = qnObjectFromHandle<TQnContext>(h);
    if (!c) continue;
    first.Run([&] {
      // The context is deleted here and not in Process, which would otherwise destroy the object
      // it is running in.
      if (c->Process() && qnObjectFromHandle<TQnContext>(h) == c) delete c;
    });
    if (qnObjectFromHandle(self) != M) {
      first.Raise();
      return;
    }
  }
  // The depth keeps a nested idle pass from entering On_Idle while it is still running; the
  // completions above are processed even then. The flag saves the lookup in modules found to have
  // no such procedure.
  if (M->FIdleDepth <= 0 && M->FIdleHandlerPresent) {
    ++M->FIdleDepth;
    first.Run([&] {
      // Lowers the depth also when On_Idle throws; without that the module would get no further
      // idle calls. The handle test skips a module that its own script has freed.
      struct TLeave {
        TQnModule* M;
        TQnHandle Self;
        ~TLeave() {
          if (qnObjectFromHandle(Self) == M) --M->FIdleDepth;
        }
      } leave{M, self};
      bool found = false;
      if (TQnScript* script = M->Script()) {
        ++M->FRunning;
        struct TDone {
          TQnModule* M;
          TQnHandle Self;
          ~TDone() {
            if (qnObjectFromHandle(Self) == M) --M->FRunning;
          }
        } done{M, self};
        Variant result = Variant::Null();
        found = script->CallProc("On_Idle", result, {}) >= 0;
      }
      // Not reached when On_Idle throws, so the flag stays set and the next pass calls the
      // procedure again.
      M->FIdleHandlerPresent = found;
    });
  }
  first.Raise();
}

// Collects the handles first, because the pass of one module may free others; a module that is
// gone by its turn is skipped.
void IdleModules() {
  std::vector<TQnHandle> modules;
  for (int i = ModuleCount() - 1; i >= 0; --i) modules.push_back(ModuleAt(i)->Handle());
  TQnFirstError first;
  for (TQnHandle h : modules)
    if (auto* m = qnObjectFromHandle<TQnModule>(h)) first.Run([&] { IdleModule(m); });
  first.Raise();
}

// A hook replaces the event entirely. Without a hook or a receiver, before InitializeContexts or
// after FinalizeContexts, the call does nothing. postEvent may be called from any thread and takes
// ownership of the event.
void qnWakeDesktop() {
  if (const TQnWakeDesktopHook hook = WakeDesktopHook.load()) {
    hook();
    return;
  }
  if (TQnWakeReceiver* receiver = WakeReceiver.load())
    QCoreApplication::postEvent(receiver, new QEvent(WakeEventType));
}

namespace {
// Qt delivers events on the thread the receiver was created on, so this must run on the main
// thread.
void InitializeContexts() { WakeReceiver.store(new TQnWakeReceiver()); }
// The pointer is emptied before the delete, so a later wake-up finds no receiver. Qt drops events
// still posted to a deleted object.
void FinalizeContexts() { delete WakeReceiver.exchange(nullptr); }
}  // namespace

const TQnUnit qnContextsUnit{"qnContexts", &InitializeContexts, &FinalizeContexts};

}  // namespace qn
