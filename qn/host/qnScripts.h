// The script object: one compiled Pascal-dialect program with its source,
// its compiled form, its executor, its message list, the documents and
// streams it works on, and the hooks through which a debugger watches it.
//
// Everything else in the system holds scripts only through TQnScript; the
// one concrete class is TQnEngineScript (qnEngineScripts.h), which the
// process-wide script engine class names once it is set at start-up. The
// class also gives every script its members to call other scripts by name,
// to run a script file, to make temporary objects and to pass objects
// through variants.
//
// Ownership: a script is a component (owner qnNoOwner: its creator frees
// it). DocIn, DocOut, DocTmp, StdIn and StdOut are not owned; the debugger
// is attached, not owned, but freed when another replaces it; the
// temporaries owner is owned and frees what scripts made with Temporary.
//
// Objects the host hands to a script (its globals, a module's documents)
// are held for the host (qnHoldForHost) while the script is loaded: a
// script's Free of such an object, or of any component with an owner other
// than a temporaries owner, is refused with a script error instead of
// freeing memory the host still points at.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/rtl/rtlUnits.h"
#include "platform/rtl/rtlVariants.h"
#include "qn/common/qnCommon_Texts.h"
#include "qn/common/qnObjects.h"
#include "qn/documents/qnDocuments.h"

namespace qn {

class TStream;
class TStringStream;
class TStrings;
class TStringList;

QN_EXCEPTION_CLASS(EScriptError, Exception);

enum TQnScriptState : std::uint8_t { qssNone = 0, qssCompiled = 1, qssRunning = 2, qssPaused = 3, qssIdle = 5 };

// Message kinds of OnDebugMessage.
enum : std::uint8_t { qdmCompiler = 0, qdmRuntime = 1, qdmInformation = 2 };

class TQnScript;
using TQnScriptFactory = TQnScript* (*)(TComponent* AOwner);

// The owner of the objects a script makes with Temporary.
class TQnTemporaries : public TComponent {
 public:
  TQnTemporaries() : TComponent(nullptr) {}
};

class TQnScript : public TQnObject, public IQnScriptContext {
  QN_CLASS(TQnScript, TQnObject)

 public:
  ~TQnScript() override;

  static void RegisterScriptMembers(TQnScriptRegistrar& Registrar);
  static std::string RequiredScriptClasses() { return "QnDocument"; }

  // --- Engine operations (TQnEngineScript implements them).
  virtual bool IsInCall() const = 0;
  virtual bool InBreak() const = 0;
  virtual const std::vector<std::string>& UsedUnits() const = 0;
  virtual bool IsCompiled() const = 0;
  virtual bool IsLoaded() const = 0;
  virtual void SetCompiled(bool Value) = 0;
  virtual void SetLoaded(bool Value) = 0;
  virtual std::string GetSource() const = 0;
  virtual int CurrentLine() const = 0;
  virtual int CurrentProc() const = 0;
  virtual std::string DebugData() = 0;
  virtual std::string Bytecode() = 0;
  virtual TQnScriptState GetState() const = 0;
  virtual TObject* GetGlobal(const std::string& Name) const = 0;
  virtual void SetGlobal(const std::string& Name, TObject* Value) = 0;
  virtual void SetSource(const std::string& Text) = 0;
  virtual std::string LastExceptionMessage() const = 0;
  // Fires OnChange.
  virtual void Changed();

  // --- Debugger views (empty here; TQnEngineScript fills them).
  virtual bool IsBreakpoint(int Line) const;
  virtual void ToggleBreakpoint(int Line, bool On);
  virtual void Locals(TStrings* List) const;
  virtual void Params(TStrings* List) const;
  virtual void Globals(TStrings* List) const;
  virtual void Procs(TStrings* List, bool WithLines) const;
  virtual void CallStack(TStrings* List) const;
  virtual void Watches(TStrings* List, const std::vector<std::string>& Names) const;

  virtual void Compile() = 0;
  // Loads when not loaded; answers whether it was loaded before.
  virtual bool EnsureLoaded() = 0;
  virtual void Unload() = 0;
  // Calls an exported procedure by name: its number, -1 when the script
  // exports no such procedure, -2 when it is not loaded. Result's type
  // fixes how the result is read back; a Null Result calls without one.
  virtual int CallProc(const std::string& Name, Variant& Result, std::span<const Variant> Params) = 0;
  virtual void Run() = 0;
  virtual void RunToEnd() = 0;
  // True when the script is idle afterwards.
  virtual bool RunSlice(std::uint32_t Milliseconds) = 0;
  virtual void Stop() = 0;
  virtual void Resume() = 0;
  // Called when the attached debugger changes.
  virtual void DebuggerDetached();

  // --- Messages: newest first, at most MessageLimit; the value of an entry
  // is (column shl 16) or line.
  // Read the entries there; change them only through the operations here.
  TStringList* Messages() const { return FMessages.get(); }
  std::uint32_t MessageValue(int Index) const;
  void ClearMessages();
  void AddMessage(const std::string& Text, int Position);
  // Appends an entry without time stamp and with value 0.
  void AddPlainMessage(const std::string& Text);
  std::string MessagesText() const;
  void FireDebugMessage(TQnPoint Position, std::uint8_t Kind, const std::string& Text);
  void FireProfile(int Proc, int Line, double Elapsed);
  TQnPoint OffsetToPoint(int Offset) const;
  int PointToOffset(TQnPoint Point) const;

  // --- Debugger.
  TComponent* Debugger() const { return FDebugger; }
  void AttachDebugger(TComponent* Debugger);
  void ConnectDebugger(bool Visible, bool Modal);
  bool Debug() const;
  void SetDebug(bool Value);

  void FreeTemporaries();
  TComponent* TemporariesOwner() const { return FTemporaries.get(); }
  static TQnDocument* DocEnv();

  // --- Contexts: through OnContext, which nothing in the system assigns;
  // the documents' context functions reach them through IQnScriptContext.
  std::string CreateContext() override;
  void AccessContext(const std::string& Id) override;
  void DestroyContext() override;
  TQnDocument* ScriptDocIn() const override { return DocIn; }
  TQnDocument* ScriptDocOut() const override { return DocOut; }
  // ContextDocument, held for the host while this script lives.
  TQnDocument* ScriptContextDocument() override;

  // --- Script-visible members.
  Variant Execute(const std::string& Name, const Variant& DefaultValue, std::span<const Variant> Params);
  Variant ExecuteSave(const std::string& Name, const Variant& DefaultValue, std::span<const Variant> Params);
  std::string ScriptName() const { return FScriptName; }
  void SetScriptName(const std::string& Value) { FScriptName = Value; }
  // The URL the source was loaded from, empty for a source given as text.
  // Errors of the script name it on a line of its own below their text, so
  // that an author finds the file that the script's name (its first line)
  // does not tell.
  const std::string& SourceUrl() const { return FSourceUrl; }
  void SetSourceUrl(const std::string& Value) { FSourceUrl = Value; }
  // CR LF and the line naming SourceUrl, or nothing without one.
  std::string SourceUrlLine() const;
  bool Profiled() const { return FProfiled; }
  void SetProfiled(bool Value) {
    FProfiled = Value;
    DebugNeedsChanged();
  }

  // --- Fields.
  std::function<void(TQnScript* Sender)> OnChange;
  std::uint32_t MessageLimit = 128;
  TStream* StdIn = nullptr;
  TStringStream* StdOut = nullptr;
  TQnDocument* DocIn = nullptr;
  TQnDocument* DocOut = nullptr;
  TQnDocument* DocTmp = nullptr;
  // What the documents' script function Context answers; nothing in the
  // foundation or the engine sets it.
  TQnDocument* ContextDocument = nullptr;
  std::function<void(TQnScript* Sender, std::string& Id)> OnContext;
  std::function<void(TQnScript* Sender, TQnPoint Position, std::uint8_t Kind, const std::string& Text)>
      OnDebugMessage;
  std::function<void(TQnScript* Sender, int Proc, int Line, double Elapsed)> OnProfile;
  // Action: 0 run, 1 step into, 2 step over.
  std::function<void(TQnScript* Sender, std::uint8_t& Action)> OnBreak;

 protected:
  TQnScript(TComponent* AOwner, TClass Class);
  void Notification(TComponent* AComponent, TOperation Operation) override;
  // Profiling or breakpoints changed: an engine that skips its hook at
  // statements while nothing needs it learns it here.
  virtual void DebugNeedsChanged() {}

  bool FOwnDebug = false;
  bool FProfiled = false;
  std::string FScriptName;
  std::string FSourceUrl;

 private:
  std::unique_ptr<TStringList> FMessages;
  std::vector<std::uint32_t> FMessageValues;  // beside FMessages, entry by entry
  std::unique_ptr<TQnTemporaries> FTemporaries;
  TComponent* FDebugger = nullptr;
  TQnHandle FHeldContext = 0;  // the context document this script holds for the host
};

// The class instantiated for new script objects; raises "No script engine
// registered" before one is set.
void SetScriptEngineClass(TQnScriptFactory Factory);
TQnScriptFactory GetScriptEngineClass();
TQnScript* qnNewScript(TComponent* AOwner);

// Switch "G": Debug reads true for every script while it is set.
bool GetGlobalScriptDebug();
void SetGlobalScriptDebug(bool Value);

// The script that was current when the running call by name began.
TQnScript* CallingScript();
void SetCallingScript(TQnScript* Script);
// CurrentScript as a script object, or null.
TQnScript* qnCurrentScript();

// Makes Script the current script and restores the previous one on every
// exit.
class TQnCurrentScriptGuard {
 public:
  explicit TQnCurrentScriptGuard(TQnObject* Script) : FPrevious(CurrentScript()) { SetCurrentScript(Script); }
  ~TQnCurrentScriptGuard() { SetCurrentScript(FPrevious); }
  TQnCurrentScriptGuard(const TQnCurrentScriptGuard&) = delete;
  TQnCurrentScriptGuard& operator=(const TQnCurrentScriptGuard&) = delete;

 private:
  TQnObject* FPrevious;
};

// The show-debugger hook (script, visible, modal), filled by the debugger
// window; unset, ConnectDebugger does nothing.
using TQnShowDebuggerHook = void (*)(TQnScript* Script, bool Visible, bool Modal);
extern TQnShowDebuggerHook ShowDebuggerHook;

// Where the environment document comes from: the scripts' unit fills it
// with the loader's GetDocEnv; unset, scripts run without one (DocEnv reads
// nil), which tests use to run scripts on an environment of their own.
using TQnDocEnvProvider = TQnDocument* (*)();
extern TQnDocEnvProvider DocEnvProvider;

// Runs a script text once with the given standard streams; an error raises
// the message, CR LF and the script's messages.
void RunScriptStreams(const std::string& Source, TStream* Input, TStringStream* Output);
void RunScriptText(const std::string& Source, const std::string& InputText, std::string& OutputText);
// Runs the script at URL with Params as DocIn and Data as DocOut.
void CallScript(const std::string& URL, TQnDocument* Params, TQnDocument* Data);

// Object references in variants: a 64-bit integer whose high 32 bits are
// 0x747A707B and whose low 32 bits are the object's handle-table id.
constexpr std::uint32_t qnObjectRefTag = 0x747A707B;
Variant ObjectRef(TObject* O);
bool IsObjectRef(const Variant& V);
TObject* ObjectRefToObject(const Variant& V);

// Objects held for the host while a script may reach them; counted.
void qnHoldForHost(TObject* O);
void qnReleaseFromHost(TObject* O);
// The same by the id the object had (it may be gone by now).
void qnReleaseFromHost(TQnHandle Id);
bool qnHeldForHost(TObject* O);
// Frees O for a script, or raises when the host owns it.
void qnScriptFree(TObject* O);

extern const TQnUnit qnScriptsUnit;

}  // namespace qn
