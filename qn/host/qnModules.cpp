// See qnModules.h.
#include "qn/host/qnModules.h"

#include <QTimer>
#include <algorithm>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlLists.h"
#include "qn/common/qnCommon_Files.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/common/qnCommon_Texts.h"
#include "qn/common/qnCommon_Values.h"
#include "qn/common/qnExceptions.h"
#include "qn/common/qnObjects_Binding.h"
#include "qn/documents/qnDocuments.h"
#include "qn/host/qnContexts.h"
#include "qn/host/qnDebuggerHooks.h"

namespace qn {

// Loads a module from an XML definition or a bare script file, runs its script and keeps it alive
// for as long as calls into it last. A load runs from RestartModuleAt or SetParams through
// LoadFromDoc, which clears the module, has LoadDefinition read submodules, script, debug flag and
// timers, and then runs the script. RunProc, Execute and timer ticks enter the script later, under
// a TQnModuleRunGuard. The guard's counters decide whether deleting a module frees it at once or
// only closes it until the last call returns. One process-wide list, kept by constructor and
// destructor, lets modules be found by id.
QN_DEFINE_CLASS(TQnModule);
QN_DEFINE_CLASS(TQnProxy);

namespace {

// A function-local static, so the list exists as soon as the first module is constructed, whatever
// the order of static initialisation.
std::vector<TQnModule*>& ModuleList() {
  static std::vector<TQnModule*> list;
  return list;
}
int ModuleCounter = 0;

TQnModule* NewPlainModule(TComponent* AOwner) { return new TQnModule(AOwner); }

// Replaces regardless of case: the search runs on an upper-case copy, and both strings get the
// same replacement so that their positions stay aligned. The search resumes behind the inserted
// text, so a To that contains From is not expanded again. From must not be empty.
std::string Replace(std::string S, const std::string& From, const std::string& To) {
  std::string upper = qnAnsiUpperCase(S);
  const std::string from = qnAnsiUpperCase(From);
  for (std::size_t at = upper.find(from); at != std::string::npos; at = upper.find(from, at + To.size())) {
    S.replace(at, From.size(), To);
    upper.replace(at, From.size(), To);
  }
  return S;
}

// At most nine digits are accepted, so the largest value, 999999999, fits an int and std::stoi in
// Items cannot overflow. Longer digit strings are looked up as names.
bool IsNonNegativeInteger(const std::string& S) {
  return !S.empty() && S.size() < 10 && std::all_of(S.begin(), S.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// --- Script-visible routines that are not methods.
TQnModule* ScriptItems(TQnModule* M, const std::string& Name) { return M->Items(Name); }
TQnModule* ScriptParent(TQnModule* M) { return M->Parent(); }
std::int32_t ScriptCount(TQnModule* M) { return M->Count(); }
std::string ScriptId(TQnModule* M) { return M->Id(); }
TQnDocument* ScriptGetParams(TQnModule* M) { return M->Params(); }
void ScriptSetParams(TQnModule* M, TQnDocument* D) { M->SetParams(D); }
TQnScript* ScriptGetScript(TQnModule* M) { return M->Script(); }
bool ScriptGetDebug(TQnModule* M) { return M->Debug(); }
void ScriptSetDebug(TQnModule* M, bool V) { M->SetDebug(V); }
std::string ScriptGetSource(TQnModule* M) { return M->ScriptSource(); }
void ScriptSetSource(TQnModule* M, const std::string& V) { M->SetScriptSource(V); }
std::int32_t ScriptRunProcIndex(TQnModule* M) { return M->RunProcIndex(); }
void ScriptSetName(TQnModule* M, const std::string& V) { M->SetName(V); }

}  // namespace

TQnModuleFactory RestartModuleClass = &NewPlainModule;
TQnProfileRestartHook ProfileRestartHook = nullptr;
TQnReleaseScriptHook ReleaseDebuggedScriptHook = nullptr;

// Counts a call into a module's script (or a read of its definition) for as
// long as it runs.
class TQnModuleRunGuard {
 public:
  // FRunning counts calls into the script, FLoading counts reads of the definition. Both make
  // IsRunning true and so hold off freeing, but only FRunning forbids replacing the script,
  // because LoadDefinition sets the script while FLoading is held.
  explicit TQnModuleRunGuard(TQnModule* M, int TQnModule::*Counter = &TQnModule::FRunning)
      : FModule(M), FCounter(Counter) {
    ++(FModule->*FCounter);
  }
  ~TQnModuleRunGuard() {
    // The count has to drop before RunEnded asks IsRunning, otherwise the last call would still
    // see the module as running and never queue its release.
    --(FModule->*FCounter);
    FModule->RunEnded();
  }
  TQnModuleRunGuard(const TQnModuleRunGuard&) = delete;
  TQnModuleRunGuard& operator=(const TQnModuleRunGuard&) = delete;

 private:
  TQnModule* FModule;
  int TQnModule::*FCounter;
};

// ---------------------------------------------------------------- timers

TQnTimer::TQnTimer() : FTimer(std::make_unique<QTimer>()) { FTimer->setInterval(1000); }
TQnTimer::~TQnTimer() = default;
bool TQnTimer::Enabled() const { return FTimer->isActive(); }
void TQnTimer::SetEnabled(bool Value) {
  // Qt would fire a timer of interval 0 on every pass of the event loop, so enabling is ignored
  // for anything that is not positive.
  if (Value && FTimer->interval() <= 0) return;
  if (Value) FTimer->start();
  else FTimer->stop();
}
int TQnTimer::Interval() const { return FTimer->interval(); }
void TQnTimer::SetInterval(int Milliseconds) { FTimer->setInterval(Milliseconds); }

// ---------------------------------------------------------------- modules

TQnModule::TQnModule(TComponent* AOwner, TClass Class)
    : TQnObject(AOwner, Class), FParams(std::make_unique<TQnDocument>(qnNoOwner)) {
  // The parameters always have a root element, even before SetParams gives them real content.
  FParams->SetXmlString("<dummy/>");
  // Paired with qnReleaseFromHost in the destructor, which must come before FParams is reset.
  qnHoldForHost(FParams.get());
  // A default id such as "module0", so that a module without an id in its definition can still be
  // found. The counter does not go down when modules are freed, so a default id is not handed out
  // again to a later module.
  SetName("module" + std::to_string(ModuleCounter));
  ++ModuleCounter;
  ModuleList().push_back(this);
}

// A destroying delete, so it decides before any destructor has run. An idle module is destroyed at
// once; a running one is only closed, and its memory stays valid for the calls still on the stack.
// Repeated deletes while it runs do nothing, and the delete queued by RunEnded comes through here
// again.
void TQnModule::operator delete(TQnModule* Obj, std::destroying_delete_t) {
  if (!Obj->IsRunning()) {
    TObject::operator delete(Obj, std::destroying_delete);
    return;
  }
  if (Obj->FFreePending) return;
  Obj->FFreePending = true;
  Obj->CloseWhileRunning();
}

void TQnModule::CloseWhileRunning() {
  // Whoever let it go forgets it now: its owner may go before the calls
  // end.
  if (TComponent* owner = Owner()) owner->RemoveComponent(this);
  // It and its modules: no longer found by id nor given idle passes, no
  // more ticks, and no stop keeps their scripts waiting.
  auto& list = ModuleList();
  // Breadth-first walk over the module and its submodules: the vector grows while it is read,
  // hence the index loop and the copy of the pointer before push_back.
  std::vector<TQnModule*> modules{this};
  for (std::size_t i = 0; i < modules.size(); ++i) {
    TQnModule* m = modules[i];
    list.erase(std::remove(list.begin(), list.end(), m), list.end());
    for (auto& timer : m->FTimers) timer->SetEnabled(false);
    if (m->FScript && ReleaseDebuggedScriptHook) ReleaseDebuggedScriptHook(m->FScript);
    for (int c = 0; c < m->ComponentCount(); ++c)
      if (auto* child = dynamic_cast<TQnModule*>(m->Components(c))) modules.push_back(child);
  }
}

// Called at the end of every guard. The closed module may be an ancestor of the one whose call
// ended, because a running submodule also keeps its owner alive, so the walk goes upward until it
// meets one with FFreePending.
void TQnModule::RunEnded() {
  // A closed module has left its owner, so the walk ends at the first one.
  for (TQnModule* m = this; m; m = m->Parent()) {
    if (!m->FFreePending) continue;
    // Still running means a later guard will come by here again; already queued means one release
    // is under way and a second is not needed.
    if (m->IsRunning() || m->FFreeQueued) return;
    m->FFreeQueued = true;
    // Not here: the callers up the stack still read the module as they
    // return. The next pass of the event loop finds it by its id, which
    // stays valid until the module is freed.
    const TQnHandle id = m->Handle();
    QTimer::singleShot(0, [id] {
      // Null when the module was freed in the meantime, for example by a direct delete after its
      // last call had ended.
      TQnModule* closed = qnObjectFromHandle<TQnModule>(id);
      if (!closed) return;
      // Called into again meanwhile: the end of that call queues it anew.
      closed->FFreeQueued = false;
      // If the module has been entered again, operator delete sees it running with FFreePending
      // set and returns, leaving the release to the end of that call.
      delete closed;
    });
    return;
  }
}

TQnModule::~TQnModule() {
  // Reached only when no call runs (operator delete waits for that): the
  // script goes without the running check, and nothing throws from here.
  if (TQnScript* script = FScript) {
    // The field is cleared first, so code reached while the script is being deleted finds no
    // script instead of a half-destroyed one.
    FScript = nullptr;
    delete script;
  }
  // The timeout handlers capture this module, so the timers go before the rest of it. The contexts
  // are deleted from the back until the list is empty, which relies on each one removing itself
  // from FContexts.
  FTimers.clear();
  while (!FContexts.empty()) delete FContexts.back();
  qnReleaseFromHost(FParams.get());
  FParams.reset();
  auto& list = ModuleList();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

// The nearest module among the owners; owners that are not modules are skipped.
TQnModule* TQnModule::Parent() const {
  for (TComponent* o = Owner(); o; o = o->Owner())
    if (auto* m = dynamic_cast<TQnModule*>(o)) return m;
  return nullptr;
}

// Running covers the module's own calls and loads and, recursively, those of the modules it owns,
// since freeing it would take them along.
bool TQnModule::IsRunning() const {
  if (FRunning > 0 || FLoading > 0) return true;
  for (int i = 0; i < ComponentCount(); ++i)
    if (auto* m = dynamic_cast<TQnModule*>(Components(i)); m && m->IsRunning()) return true;
  return false;
}

void TQnModule::Clear() { SetScriptSource(std::string()); }

std::string TQnModule::ScriptSource() const { return FScript ? FScript->GetSource() : std::string(); }

// Replaces the script with a fresh one, or leaves the module without a script when Text is empty.
// It throws while the module's own script is being called, but not while its definition is being
// loaded or a submodule runs. The new script is only given its source here; running it is up to
// the caller.
void TQnModule::SetScriptSource(const std::string& Text) {
  if (FScript) {
    if (FRunning > 0) throw Exception("Cannot replace the script of module " + Id() + " while it runs");
    TQnScript* old = FScript;
    FScript = nullptr;
    delete old;
  }
  // A new script may export "On_Idle" where the old one did not.
  FIdleHandlerPresent = true;
  FIdleDepth = 0;
  if (Text.empty()) return;
  FScript = qnNewScript(this);
  FScript->SetSource(Text);
}

void TQnModule::SetDebug(bool Value) {
  FDebug = Value;
  if (FScript) FScript->SetDebug(Value);
}

int TQnModule::Count() const {
  int n = 0;
  for (int i = 0; i < ComponentCount(); ++i)
    if (dynamic_cast<TQnModule*>(Components(i))) ++n;
  return n;
}

// A short number is an index counted over modules only: with the components edit, A and B, where A
// and B are modules, "1" gives B. Anything else is a component name. The result is null if there
// is no such module.
TQnModule* TQnModule::Items(const std::string& Name) const {
  if (IsNonNegativeInteger(Name)) {
    int n = std::stoi(Name);
    for (int i = 0; i < ComponentCount(); ++i)
      if (auto* m = dynamic_cast<TQnModule*>(Components(i)); m && n-- == 0) return m;
    return nullptr;
  }
  return dynamic_cast<TQnModule*>(FindComponent(Name));
}

// "Self" means this module here, whereas Module("self") means the owner of the script now running;
// the check must therefore come before the lookup. If the literal id is unknown, "${Self}" is
// expanded: with id "main", "${Self}_list" finds "main_list".
TQnModule* TQnModule::ResolveTarget(const std::string& ModulePart) {
  if (qnAnsiSameText(ModulePart, "Self")) return this;
  if (TQnModule* m = Module(ModulePart)) return m;
  return Module(Replace(ModulePart, "${Self}", Id()));
}

namespace {
// Splits Name into its module part ("Self" without a dot) and procedure.
std::string SplitName(const std::string& Name, std::string& Proc) {
  // "Refresh" gives "Self" and "Refresh"; "main.Refresh" gives "main" and "Refresh".
  if (Name.find('.') == std::string::npos) {
    Proc = Name;
    return "Self";
  }
  Proc = Name;
  return qnNextToken(Proc, '.');
}
}  // namespace

// Looks for the procedure in the target module and then in each parent, skipping modules without a
// script, until one answers with an index of 0 or more. With no match, RunProcIndex is negative.
// Contrast Execute, which asks the target alone.
void TQnModule::RunProc(const std::string& Name, const Variant& DefaultValue, Variant& Result,
                        std::span<const Variant> Params) {
  FRunProcIndex = -1;
  std::string proc;
  TQnModule* target = ResolveTarget(SplitName(Name, proc));
  Result = DefaultValue;
  for (; target; target = target->Parent()) {
    if (!target->FScript) continue;
    // One guard per module asked. It ends before the loop reads target->Parent(); that is still
    // valid if the call closed the target, because the release waits for a later pass of the event
    // loop.
    TQnModuleRunGuard guard(target);
    FRunProcIndex = target->FScript->CallProc(proc, Result, Params);
    if (FRunProcIndex >= 0) return;
  }
}

Variant TQnModule::Execute(const std::string& Name, const Variant& DefaultValue, std::span<const Variant> Params) {
  FRunProcIndex = -1;
  std::string proc;
  TQnModule* target = ResolveTarget(SplitName(Name, proc));
  // A missing module, a missing script or one not loaded is no error: the caller gets its default
  // back.
  if (!target || !target->FScript || !target->FScript->IsLoaded()) return DefaultValue;
  TQnModuleRunGuard guard(target);
  return target->FScript->Execute(proc, DefaultValue, Params);
}

// Works on this module's own script only: Name is passed on whole, so a "module." prefix is not
// resolved and parents are not asked.
Variant TQnModule::ExecuteSafe(const std::string& Name, const Variant& DefaultValue,
                               std::span<const Variant> Params) {
  if (!FScript || !FScript->IsLoaded()) return DefaultValue;
  TQnModuleRunGuard guard(this);
  return FScript->ExecuteSave(Name, DefaultValue, Params);
}

void TQnModule::RunScript(bool Wait) {
  if (!FScript) return;
  // A script created after the last SetDebug has not been told the flag yet, so it is handed over
  // before each run.
  FScript->SetDebug(FDebug);
  TQnModuleRunGuard guard(this);
  if (Wait) FScript->RunToEnd();
  else FScript->Run();
}

void TQnModule::AddTimer(const std::string& Id, int Interval, const std::string& Handler,
                         const std::string& Element) {
  // A negative interval, or 0 (the platform's timer stands still at 0, where
  // Qt's would tick on every pass of the event loop), is no error (a
  // definition that loaded before still loads), and the timer never ticks:
  // said once here, where the definition is read.
  if (Interval <= 0)
    qnTrace("Timer " + Id + " never ticks: " + Element + " is " + std::to_string(Interval) +
            (Interval < 0 ? " (negative)" : " (zero)"));
  auto timer = std::make_unique<TQnTimer>();
  TQnTimer* t = timer.get();
  // Without a handler of its own, a timer with id "Poll" calls "On_Poll_Tick".
  t->HandlerName = Handler.empty() ? "On_" + Id + "_Tick" : Handler;
  t->SetInterval(Interval);
  // The raw pointer stays valid when the unique_ptr moves into FTimers, and the connection ends
  // with the QTimer that the entry owns.
  QObject::connect(t->Timer(), &QTimer::timeout, [this, t] { TimerTick(t); });
  FTimers.push_back(std::move(timer));
  // Has no effect for an interval of 0 or less, which leaves the traced timer in the list but
  // stopped.
  t->SetEnabled(true);
}

void TQnModule::TimerTick(TQnTimer* Timer) {
  if (IsDestroying() || FFreePending) {
    Timer->SetEnabled(false);
    return;
  }
  try {
    // The handler name goes through Execute, so it may name another module, as in "main.Refresh",
    // and a handler whose module or script is missing just yields the default.
    const Variant answer = Execute(Timer->HandlerName, Variant::Boolean(false), {});
    if (Timer->HandlerName.empty() && answer.AsInt64() != 0) Timer->SetEnabled(false);
  } catch (const std::exception& e) {
    // A failing handler stops its timer, so the same error is not raised again at every tick. The
    // exception ends here and does not reach the Qt event loop.
    Timer->SetEnabled(false);
    qnTrace(std::string("Timer aborted due to error:\r\n") + e.what());
  }
}

// Submodules come first: each is loaded and has run its script before this module's script is even
// set. Timers come last. This module's own script is run afterwards by RunLoaded.
void TQnModule::LoadDefinition(TQnDocument* Document) {
  const int modules = Document->Count("modules/module");
  // XPath positions start at 1, hence the loop bounds here and for the scripts and timers below.
  for (int i = 1; i <= modules; ++i) {
    const std::string path = "modules/module[" + std::to_string(i) + "]";
    // A module's path is a reference like any other of the definition:
    // relative to where the definition came from.
    const std::string written = Document->Attrs(path, "path");
    RestartModuleAt(Document->Attrs(path, "id"), written, qnResolveRelative(written, Document->DocUri()));
  }
  // A "script" element takes precedence: inline scripts are not looked at when it exists, even if
  // its path is empty.
  if (Document->IsSpecified("script")) {
    const std::string path = Document->Attrs("script", "path");
    if (!path.empty()) {
      const std::string url = qnResolveRelative(path, Document->DocUri());
      std::string source;
      try {
        source = qnLoadDocument(url, false);
      } catch (const std::exception& E) {
        // The path as the author wrote it, and what it became.
        std::string text = qnUtf8ToCp1250("Skript nelze načíst z \"") + qnMaskDbPasswords(path) + "\"";
        if (url != path) text += " = \"" + qnMaskDbPasswords(url) + "\"";
        throw QnException(text, &E, false);
      }
      SetScriptSource(source);
      if (FScript) FScript->SetSourceUrl(url);
    }
  } else {
    std::string text;
    // Inline scripts hold their text in XML comments. The parentheses in the path number them
    // across the whole document rather than within each parent, and the texts are joined in that
    // order into one script.
    const int inline_scripts = Document->Count("//inlinescript");
    for (int i = 1; i <= inline_scripts; ++i)
      text += Document->XString("string((//inlinescript)[" + std::to_string(i) + "]/comment())") + "\r\n";
    if (inline_scripts > 0) SetScriptSource(text);
  }
  // Set after the script so that the flag reaches the new one. A definition without a "debug"
  // element switches debugging off.
  SetDebug(Document->IsSpecified("debug") && qnToBoolean(Document->Values("debug"), false));
  const int timers = Document->Count("timers/timer");
  for (int i = 1; i <= timers; ++i) {
    const std::string path = "timers/timer[" + std::to_string(i) + "]";
    const std::string id = Document->Attrs(path, "id");
    AddTimer(id, Document->ValueI(path + "/interval", 1000), Document->ValueT(path + "/handler", ""),
             path + "/interval");
  }
}

void TQnModule::LoadFromDoc(TQnDocument* D) {
  // Outside the guard and first: when the module's own script is running, Clear throws before
  // anything of the new definition has been read.
  Clear();
  {
    // A definition may restart modules by any id: never this one, half
    // loaded.
    TQnModuleRunGuard loading(this, &TQnModule::FLoading);
    LoadDefinition(D);
  }
  // Runs after the loading guard has ended; RunScript takes a guard of its own.
  RunLoaded();
}

void TQnModule::RunLoaded() {
  // The "-" closes the progress level the "+" opened, also when the run
  // fails; a module without a script opens none, so it closes none either
  // (a stray "-" would end a level of its caller's).
  if (!FScript) return;
  const std::string name = FScript->ScriptName();
  qnAnimate("+Running " + name, 0);
  try {
    RunScript(true);
  } catch (...) {
    qnAnimate("-" + name + " run", 0);
    throw;
  }
  qnAnimate("-" + name + " run", 0);
}

void TQnModule::LoadFromFile(const std::string& Path) {
  // A bare script file has no definition, so submodules, timers and parameters stay as they are
  // and only the script is replaced and run.
  if (qnAnsiSameText(qnExtractFileExt(Path), "QNS")) {
    Clear();
    const std::string url = qnResolveRelative(Path, std::string());
    SetScriptSource(qnLoadDocument(url, true));
    if (FScript) FScript->SetSourceUrl(url);
    RunLoaded();
    return;
  }
  std::unique_ptr<TQnDocument> doc(qnDocumentLoad(qnNoOwner, Path, true));
  LoadFromDoc(doc.get());
}

// Copies the document's current element into the module's own parameters and loads the module from
// that copy, so the caller may free Document afterwards. Null, or a document without a current
// element, loads the empty "dummy" definition, which leaves the module without a script.
void TQnModule::SetParams(TQnDocument* Document) {
  if (Document && Document->CurrentElement()) {
    const std::string name = Document->XString("name(.)");
    FParams->SetXmlString("<" + name + "/>");
    FParams->XCloneFrom(Document);
    // Keeps the origin of the copied definition, because LoadDefinition resolves relative paths
    // against DocUri.
    FParams->SetDocPath(Document->DocUri());
  } else {
    FParams->SetXmlString("<dummy/>");
  }
  // Before LoadFromDoc, so that the definition is read with its imports already processed.
  FParams->XProcessImports();
  LoadFromDoc(FParams.get());
}

TQnModule* TQnModule::RestartModule(const std::string& Id, const std::string& Path) {
  // The path serves as both the written and the resolved form, so an error message shows it once.
  return RestartModuleAt(Id, Path, Path);
}

// Replaces the module with this id by one loaded from Path. The old module is searched for in the
// whole process, so it may belong to another owner; the new one belongs to this module. The old
// one is freed before the new one is loaded, so after a failed load no module with that id is
// left.
TQnModule* TQnModule::RestartModuleAt(const std::string& Id, const std::string& Written, const std::string& Path) {
  if (TQnModule* old = Module(Id)) {
    // Freeing a module whose script is running the call (or that owns
    // one) would pull the running script away.
    if (old->IsRunning())
      throw Exception("Cannot restart module " + old->Id() + " while its script or one of its modules runs");
    delete old;
  }
  // Holds the new module until it has loaded and run; an exception on the way deletes it. After
  // release, its owner is responsible for it.
  std::unique_ptr<TQnModule> module(RestartModuleClass(this));
  if (!Id.empty()) module->SetName(Id);
  std::unique_ptr<TQnDocument> doc = std::make_unique<TQnDocument>(qnNoOwner);
  try {
    doc->LoadFromURL(Path, true);
  } catch (const std::exception& E) {
    // The path as the author wrote it, and what it became.
    std::string text =
        qnUtf8ToCp1250("Modul \"") + Id + qnUtf8ToCp1250("\" nelze načíst z \"") + qnMaskDbPasswords(Written) + "\"";
    if (Path != Written) text += " = \"" + qnMaskDbPasswords(Path) + "\"";
    throw QnException(text, &E, false);
  }
  module->SetParams(doc.get());
  return module.release();
}

void TQnModule::SetObjects(const std::string& Id, TQnObject* Value) {
  // The global is set in the current script object, so it has to be set again after the source has
  // been replaced. Without a script nothing happens.
  if (FScript) FScript->SetGlobal(Id, Value);
}

void TQnModule::GetScriptMessages(TQnDocument* D) {
  if (!FScript) return;
  TStringList* messages = FScript->Messages();
  for (int i = 0; i < messages->Count(); ++i) {
    const std::uint32_t value = FScript->MessageValue(i);
    D->DocAccessNew("message");
    try {
      D->SetValues("text", messages->Strings(i));
      D->SetValues("line", std::to_string(value & 0xFFFF));
      D->SetValues("column", std::to_string(value >> 16));
    } catch (...) {
      // Every DocAccessNew needs its DocRelease, also when setting a value throws.
      D->DocRelease();
      throw;
    }
    D->DocRelease();
  }
}

// Does nothing without a debugger. An installed hook takes over the restart completely; otherwise
// profiling is switched off and on again to start afresh.
void TQnModule::ProfileStart() {
  if (!FScript || !FScript->Debugger()) return;
  if (ProfileRestartHook) {
    ProfileRestartHook(FScript);
    return;
  }
  FScript->SetProfiled(false);
  FScript->SetProfiled(true);
}

void TQnModule::ProfileEnd() {
  if (FScript && FScript->Debugger()) FScript->ConnectDebugger(true, true);
}

void TQnModule::RegisterScriptMembers(TQnScriptRegistrar& R) {
  // The inherited members are registered first, then the module's own. The declarations are Pascal
  // text and have to agree with the C++ functions they are bound to; a null setter makes a
  // property read-only.
  TQnObject::RegisterScriptMembers(R);
  R.RegisterType("TRect", "record Left, Top, Right, Bottom: Integer; end;");
  R.RegisterFunction("Module", "function Module(const Id: String): TQnModule;", ScNative<&Module>);
  R.RegisterProperty("Items", "TQnModule String", &ScNativeWithSelf<&ScriptItems>, nullptr);
  R.RegisterMethod("procedure GetScriptMessages(d: TQnDocument);", ScMethod<&TQnModule::GetScriptMessages>);
  R.RegisterMethod(
      "function InitCompletion(const Id,Handler,ContextString: String; Timeout: Cardinal): TQnCompletion;",
      ScMethod<&TQnModule::InitCompletion>);
  R.RegisterMethod("function CloseCompletion(const Id: String; Binary: Boolean; const Result,Error: String): Boolean;",
                   ScMethod<&TQnModule::CloseCompletion>);
  R.RegisterMethod(
      "function Execute(const Name: String; const DefaultValue: Variant; const Params: array of Variant): Variant;",
      ScMethod<&TQnModule::Execute>);
  R.RegisterMethod(
      "function ExecuteSafe(const Name: String; const DefaultValue: Variant; const Params: array of Variant): "
      "Variant;",
      ScMethod<&TQnModule::ExecuteSafe>);
  R.RegisterMethod("function RestartModule(const Id,Path: String): TQnModule;", ScMethod<&TQnModule::RestartModule>);
  R.RegisterMethod("procedure LoadFromFile(const Path: String);", ScMethod<&TQnModule::LoadFromFile>);
  R.RegisterMethod("procedure LoadFromDoc(d: TQnDocument);", ScMethod<&TQnModule::LoadFromDoc>);
  R.RegisterMethod("procedure RunScript(Wait: Boolean);", ScMethod<&TQnModule::RunScript>);
  R.RegisterMethod("procedure SetName(const Name: String);", ScNativeWithSelf<&ScriptSetName>);
  R.RegisterMethod("procedure SetObjects(const Id: String; const Value: TQnObject);",
                   ScMethod<&TQnModule::SetObjects>);
  R.RegisterMethod("procedure ProfileStart;", ScMethod<&TQnModule::ProfileStart>);
  R.RegisterMethod("procedure ProfileEnd;", ScMethod<&TQnModule::ProfileEnd>);
  R.RegisterProperty("Parent", "TQnModule", &ScNativeWithSelf<&ScriptParent>, nullptr);
  R.RegisterProperty("Count", "Integer", &ScNativeWithSelf<&ScriptCount>, nullptr);
  R.RegisterProperty("Id", "String", &ScNativeWithSelf<&ScriptId>, nullptr);
  R.RegisterProperty("Params", "TQnDocument", &ScNativeWithSelf<&ScriptGetParams>,
                     &ScNativeWithSelf<&ScriptSetParams>);
  R.RegisterProperty("Script", "TQnScript", &ScNativeWithSelf<&ScriptGetScript>, nullptr);
  R.RegisterProperty("Debug", "Boolean", &ScNativeWithSelf<&ScriptGetDebug>, &ScNativeWithSelf<&ScriptSetDebug>);
  R.RegisterProperty("ScriptSource", "String", &ScNativeWithSelf<&ScriptGetSource>,
                     &ScNativeWithSelf<&ScriptSetSource>);
  R.RegisterProperty("RunProcIndex", "Integer", &ScNativeWithSelf<&ScriptRunProcIndex>, nullptr);
}

// ---------------------------------------------------------------- proxies

TQnProxy::~TQnProxy() {
  // Owner is null for a proxy that was closed while running, since CloseWhileRunning has already
  // removed it from its owner.
  if (Owner()) Owner()->SetTag(0);
}

void TQnProxy::RegisterScriptMembers(TQnScriptRegistrar& R) { TQnModule::RegisterScriptMembers(R); }

// ---------------------------------------------------------------- process-wide

TQnModule* Module(const std::string& Id) {
  // Here "self" is the module that owns the script now running; outside any script, or when the
  // owner is not a module, this raises an invalid cast instead of returning null.
  if (qnAnsiSameText(Id, "self")) {
    TQnScript* script = qnCurrentScript();
    auto* m = script ? dynamic_cast<TQnModule*>(script->Owner()) : nullptr;
    if (!m) qnRaiseInvalidCast();
    return m;
  }
  // Ids are compared ignoring case and the list is in order of creation, so among equal ids the
  // oldest module wins. Closed modules have already left the list.
  for (TQnModule* m : ModuleList())
    if (qnAnsiSameText(m->Id(), Id)) return m;
  return nullptr;
}

int ModuleCount() { return static_cast<int>(ModuleList().size()); }
// Index must be from 0 to ModuleCount() - 1; it is not checked.
TQnModule* ModuleAt(int Index) { return ModuleList()[Index]; }

namespace {
void InitializeModules() {
  ModuleCounter = 0;
  RegisterScriptClasses({&qnScriptClassOf<TQnContext>, &qnScriptClassOf<TQnCompletion>, &qnScriptClassOf<TQnModule>,
                         &qnScriptClassOf<TQnProxy>});
}
// Puts the default factory back, so one installed by another unit is not used after this unit has
// been finalised.
void FinalizeModules() { RestartModuleClass = &NewPlainModule; }
}  // namespace

const TQnUnit qnModulesUnit{"qnModules", &InitializeModules, &FinalizeModules};

}  // namespace qn
