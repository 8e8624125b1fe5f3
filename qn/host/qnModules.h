// Modules: the tree an application is made of, and the dispatch of events to
// the procedures its scripts export.
//
// A TQnModule is a component holding one script object, its definition
// document (Params), child modules (owned components), script timers and
// pending contexts. Loading a definition creates and loads the child modules
// first, depth first, then runs the module's own main program to its end;
// the script stays loaded so that events can call its exported procedures.
// RunProc walks up the chain of parent modules until a script exports the
// procedure and otherwise leaves the caller's default: that rule is what the
// user interface, network objects and services rely on.
//
// Invariants: every live module is in the module list (creation order, not
// owning); Params always exists and is held for the host, so scripts cannot
// free it; timers are QTimers of the main thread owned by their module.
//
// Trap: a module whose script (or a script of one of its child modules) is
// running a call must not be freed under it. RestartModule refuses such a
// target, and every call into a module's script counts on the module while
// it runs. A module closed meanwhile all the same (its window freed by
// another window while its script waits at a debugger stop) is closed at
// once but freed later: it leaves its owner and the module list, its timers
// stop, the stops of its scripts end with "run" and their debugger windows
// let them go, so they run to their end; once the last call has returned,
// the module is freed at the next pass of the event loop. Its destructor
// therefore never meets a running script, and throws nothing.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "platform/rtl/rtlUnits.h"
#include "platform/rtl/rtlVariants.h"
#include "qn/common/qnObjects.h"
#include "qn/host/qnScripts.h"

class QTimer;

namespace qn {

class TQnDocument;
class TQnModule;
class TQnContext;
class TQnCompletion;

// A script timer: a main-thread QTimer and the procedure its ticks call.
class TQnTimer {
 public:
  TQnTimer();
  ~TQnTimer();
  TQnTimer(const TQnTimer&) = delete;
  TQnTimer& operator=(const TQnTimer&) = delete;

  bool Enabled() const;
  // A timer of a negative interval or of 0 never runs: enabling it does
  // nothing (Qt would refuse a negative one with a warning of its own each
  // time, and tick on every pass of the event loop at 0).
  void SetEnabled(bool Value);
  int Interval() const;
  void SetInterval(int Milliseconds);
  QTimer* Timer() const { return FTimer.get(); }

  std::string HandlerName;

 private:
  std::unique_ptr<QTimer> FTimer;
};

class TQnModule : public TQnObject {
  QN_CLASS(TQnModule, TQnObject)

 public:
  explicit TQnModule(TComponent* AOwner) : TQnModule(AOwner, &QnClassInfo) {}
  ~TQnModule() override;
  // Frees at once, or closes the module and frees it once no call into its
  // scripts (or those of its modules) runs any more.
  void operator delete(TQnModule* Obj, std::destroying_delete_t);
  using TObject::operator new;
  static void operator delete(void* Block) { ::operator delete(Block); }

  static void RegisterScriptMembers(TQnScriptRegistrar& Registrar);
  static std::string RequiredScriptClasses() { return "QnDocument,QnScript,QnCompletion,QnContext"; }

  // The nearest owner, following owners upward, that is a module.
  virtual TQnModule* Parent() const;
  virtual std::string Id() const { return Name(); }
  virtual void LoadDefinition(TQnDocument* Document);
  virtual void SetParams(TQnDocument* Document);
  // Frees the script object.
  virtual void Clear();

  // The event dispatch: calls Name (an optional module part before the
  // first ".") on the target or the nearest module above it whose script
  // exports it; Result keeps DefaultValue when none does. Errors of the
  // called procedure propagate.
  void RunProc(const std::string& Name, const Variant& DefaultValue, Variant& Result,
               std::span<const Variant> Params);

  // --- Script-visible members.
  TQnModule* Items(const std::string& Name) const;
  void GetScriptMessages(TQnDocument* D);
  // A new context of this module with one new completion (qnContexts.cpp).
  TQnCompletion* InitCompletion(const std::string& Id, const std::string& Handler, const std::string& ContextString,
                                std::uint32_t Timeout);
  // Closes the first completion with that Id among the contexts, in order.
  bool CloseCompletion(const std::string& Id, bool Binary, const std::string& Result, const std::string& Error);
  Variant Execute(const std::string& Name, const Variant& DefaultValue, std::span<const Variant> Params);
  Variant ExecuteSafe(const std::string& Name, const Variant& DefaultValue, std::span<const Variant> Params);
  TQnModule* RestartModule(const std::string& Id, const std::string& Path);
  // RestartModule with the definition at URL, which the author wrote as
  // Written: a definition that cannot be loaded names both.
  TQnModule* RestartModuleAt(const std::string& Id, const std::string& Written, const std::string& URL);
  void LoadFromFile(const std::string& Path);
  void LoadFromDoc(TQnDocument* D);
  void RunScript(bool Wait);
  void SetObjects(const std::string& Id, TQnObject* Value);
  void ProfileStart();
  void ProfileEnd();
  int Count() const;
  TQnDocument* Params() const { return FParams.get(); }
  TQnScript* Script() const { return FScript; }
  bool Debug() const { return FDebug; }
  void SetDebug(bool Value);
  std::string ScriptSource() const;
  void SetScriptSource(const std::string& Text);
  int RunProcIndex() const { return FRunProcIndex; }

  // --- Contexts, in creation order (owned components).
  int ContextCount() const { return static_cast<int>(FContexts.size()); }
  TQnContext* Contexts(int Index) const { return FContexts[Index]; }
  // Whether "On_Idle" is still called.
  bool IdleHandlerPresent() const { return FIdleHandlerPresent; }

  // --- Timers.
  int TimerCount() const { return static_cast<int>(FTimers.size()); }
  TQnTimer* Timers(int Index) const { return FTimers[Index].get(); }

  // Whether a call into this module's script, or into the script of a
  // module it owns, is running.
  bool IsRunning() const;

 protected:
  TQnModule(TComponent* AOwner, TClass Class);

 private:
  // Runs the loaded script's main program to its end between the two
  // animation lines.
  void RunLoaded();
  // The close of a module freed while it runs (see operator delete).
  void CloseWhileRunning();
  // A call or a load of this module ended: a closed module above it that no
  // longer runs is freed at the next pass of the event loop.
  void RunEnded();
  // Element names the definition's element of the interval for the trace
  // line of a negative one, which leaves the timer stopped.
  void AddTimer(const std::string& Id, int Interval, const std::string& Handler, const std::string& Element);
  void TimerTick(TQnTimer* Timer);
  // The module a name's module part names (this for "Self"), or null.
  TQnModule* ResolveTarget(const std::string& ModulePart);

  TQnScript* FScript = nullptr;  // owned component
  std::unique_ptr<TQnDocument> FParams;
  bool FDebug = false;
  std::vector<std::unique_ptr<TQnTimer>> FTimers;
  std::vector<TQnContext*> FContexts;
  bool FIdleHandlerPresent = true;
  int32_t FIdleDepth = 0;
  int32_t FRunProcIndex = -1;
  // Calls into this module's script now running.
  int FRunning = 0;
  // Definitions of this module now being read.
  int FLoading = 0;
  // Freed while it ran: closed, waiting for its calls to return.
  bool FFreePending = false;
  bool FFreeQueued = false;

  friend class TQnModuleRunGuard;
  friend class TQnContext;
  friend void IdleModule(TQnModule* M);
};

// A module standing for a user-interface component, whose tag refers back
// to it; destroying the proxy clears the tag first.
class TQnProxy : public TQnModule {
  QN_CLASS(TQnProxy, TQnModule)

 public:
  explicit TQnProxy(TComponent* AOwner) : TQnProxy(AOwner, &QnClassInfo) {}
  ~TQnProxy() override;
  static void RegisterScriptMembers(TQnScriptRegistrar& Registrar);
  static std::string RequiredScriptClasses() { return "QnModule"; }
  TComponent* GetHost() const { return Owner(); }

 protected:
  TQnProxy(TComponent* AOwner, TClass Class) : TQnModule(AOwner, Class) {}
};

// "self" (any case): the module owning the current script (EInvalidCast
// when there is none); otherwise the first module of the module list whose
// Id equals Id ignoring case, or null.
TQnModule* Module(const std::string& Id);

// The module list: every live module in creation order.
int ModuleCount();
TQnModule* ModuleAt(int Index);

// The class RestartModule creates (TQnModule until interfaces register
// theirs).
using TQnModuleFactory = TQnModule* (*)(TComponent* AOwner);
extern TQnModuleFactory RestartModuleClass;

extern const TQnUnit qnModulesUnit;

}  // namespace qn
