// See qnScripts.h.
#include "qn/host/qnScripts.h"

#include <unordered_map>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlLists.h"
#include "platform/rtl/rtlStreams.h"
#include "platform/rtl/rtlUnits.h"
#include "qn/common/qnCommon_Dates.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/common/qnCommon_Texts.h"
#include "qn/common/qnObjects_Binding.h"
#include "qn/documents/qnDocs.h"
#include "qn/documents/qnDocuments.h"
#include "qn/host/qnDebuggerHooks.h"

namespace qn {

// Carries the engine-independent half of a script object, plus the process-wide state scripts
// share. A caller makes a script through the registered factory, gives it source, streams and
// documents, and runs it; the engine subclass does the compiling and executing. Messages go either
// to an attached debugger or into a bounded list that later feeds error texts. Native routines
// offered to scripts find their script through the current-script pointer, so they depend on it
// being set during a run. A counted table of handles records which objects belong to the host, and
// freeing on behalf of a script consults it first.
QN_DEFINE_CLASS(TQnScript);

TQnShowDebuggerHook ShowDebuggerHook = nullptr;
TQnFreeDebuggerHook FreeDebuggerHook = nullptr;
TQnDocEnvProvider DocEnvProvider = nullptr;

namespace {

TQnScriptFactory EngineClass = nullptr;
bool GlobalDebug = false;
TQnScript* Calling = nullptr;

// Keyed by handle rather than by pointer, so a hold can still be released after its object has
// gone. The map is built on first use.
std::unordered_map<TQnHandle, int>& HeldObjects() {
  static std::unordered_map<TQnHandle, int> held;
  return held;
}

void FreeLetGoDebugger(TComponent* Debugger) {
  // A debugger already inside its own destructor must not be deleted a second time.
  if (Debugger->IsDestroying()) return;
  if (FreeDebuggerHook) FreeDebuggerHook(Debugger);
  else delete Debugger;
}

std::string ReplaceControls(const std::string& S) {
  std::string out = S;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 32) c = '~';
  return out;
}

// --- Script-visible routines.

TComponent* ScriptTemporary() {
  TQnScript* script = qnCurrentScript();
  // Temporaries are owned by the running script, so without a current one there is nobody to free
  // them.
  if (!script) throw Exception("Temporary allowed in outside procedure call only");
  return script->TemporariesOwner();
}

TQnScript* ScriptThisScript() { return qnCurrentScript(); }
// Outside a running script this answers nil, even if a calling script is still recorded.
TQnScript* ScriptThatScript() { return qnCurrentScript() ? CallingScript() : nullptr; }

std::string ScriptGetName(TQnScript* S) { return S->ScriptName(); }
void ScriptSetName(TQnScript* S, const std::string& V) { S->SetScriptName(V); }
bool ScriptGetDebug(TQnScript* S) { return S->Debug(); }
void ScriptSetDebug(TQnScript* S, bool V) { S->SetDebug(V); }
bool ScriptGetProfiled(TQnScript* S) { return S->Profiled(); }
void ScriptSetProfiled(TQnScript* S, bool V) { S->SetProfiled(V); }
std::string ScriptGetLastExceptionMessage(TQnScript* S) { return S->LastExceptionMessage(); }

}  // namespace

// ---------------------------------------------------------------- the class

TQnScript::TQnScript(TComponent* AOwner, TClass Class)
    : TQnObject(AOwner, Class),
      FMessages(std::make_unique<TStringList>()),
      FTemporaries(std::make_unique<TQnTemporaries>()) {}

TQnScript::~TQnScript() {
  if (FDebugger) {
    TComponent* debugger = FDebugger;
    // The field is cleared and the notification withdrawn before the debugger is freed, so its
    // destruction finds no link back to this half-destroyed script.
    FDebugger = nullptr;
    debugger->RemoveFreeNotification(this);
    FreeLetGoDebugger(debugger);
  }
  FreeTemporaries();
  // Released by the stored id, because the document itself may have been destroyed before the
  // script.
  if (FHeldContext) qnReleaseFromHost(FHeldContext);
}

void TQnScript::Notification(TComponent* AComponent, TOperation Operation) {
  TQnObject::Notification(AComponent, Operation);
  // Something else destroyed the debugger; forgetting it here keeps the destructor and
  // AttachDebugger from touching a dangling pointer.
  if (Operation == opRemove && AComponent == FDebugger) FDebugger = nullptr;
}

void TQnScript::Changed() {
  if (OnChange) OnChange(this);
}

bool TQnScript::IsBreakpoint(int) const { return false; }
void TQnScript::ToggleBreakpoint(int, bool) {}
void TQnScript::Locals(TStrings*) const {}
void TQnScript::Params(TStrings*) const {}
void TQnScript::Globals(TStrings*) const {}
void TQnScript::Procs(TStrings*, bool) const {}
void TQnScript::CallStack(TStrings*) const {}
void TQnScript::Watches(TStrings*, const std::vector<std::string>&) const {}
void TQnScript::DebuggerDetached() {}

std::uint32_t TQnScript::MessageValue(int Index) const {
  // An index out of range reads as 0, the same value plain messages carry, so callers take both as
  // "no position".
  return Index >= 0 && static_cast<std::size_t>(Index) < FMessageValues.size() ? FMessageValues[Index] : 0;
}

void TQnScript::ClearMessages() {
  FMessages->Clear();
  FMessageValues.clear();
}

void TQnScript::AddMessage(const std::string& Text, int Position) {
  const TQnPoint p = OffsetToPoint(Position < 0 ? 0 : Position);
  // With a debugger attached the message goes to its event alone: it is neither stored nor counted
  // against the limit, and OnChange does not fire.
  if (FDebugger) {
    FireDebugMessage(p, qdmInformation, Text);
    return;
  }
  const std::uint32_t value = (static_cast<std::uint32_t>(p.X) << 16) | (static_cast<std::uint32_t>(p.Y) & 0xFFFF);
  FMessages->Insert(0, qnFormatDateTime(qnNow(), "dd, hh:nn:ss.zzz") + " " + ReplaceControls(Text));
  // Inserted at the front just like the text; the two lists are matched by index alone and must
  // change together.
  FMessageValues.insert(FMessageValues.begin(), value);
  // Drops entries from the end, where the oldest are. Plain messages are appended there, so they
  // are the first to go. A limit of 0 leaves the list empty.
  while (FMessages->Count() > static_cast<int>(MessageLimit)) {
    FMessages->Delete(FMessages->Count() - 1);
    FMessageValues.pop_back();
  }
  Changed();
}

void TQnScript::AddPlainMessage(const std::string& Text) {
  FMessages->Add(Text);
  FMessageValues.push_back(0);
}

std::string TQnScript::SourceUrlLine() const {
  // Converted once to code page 1250.
  static const std::string label = qnUtf8ToCp1250("Soubor skriptu: ");
  return FSourceUrl.empty() ? std::string() : "\r\n" + label + qnMaskDbPasswords(FSourceUrl);
}

std::string TQnScript::MessagesText() const {
  std::string out;
  for (int i = 0; i < FMessages->Count(); ++i) {
    if (i) out += "\r\n";
    out += FMessages->Strings(i);
    // The packed value is printed line first: 327692 becomes " <12/5>". A value of 0 adds nothing.
    if (const std::uint32_t v = MessageValue(i))
      out += " <" + std::to_string(v & 0xFFFF) + "/" + std::to_string(v >> 16) + ">";
  }
  return out;
}

void TQnScript::FireDebugMessage(TQnPoint Position, std::uint8_t Kind, const std::string& Text) {
  if (OnDebugMessage) OnDebugMessage(this, Position, Kind, Text);
}

void TQnScript::FireProfile(int Proc, int Line, double Elapsed) {
  if (OnProfile) OnProfile(this, Proc, Line, Elapsed);
}

TQnPoint TQnScript::OffsetToPoint(int Offset) const { return qnOffsetToPoint(GetSource(), Offset); }
int TQnScript::PointToOffset(TQnPoint Point) const { return qnPointToOffset(GetSource(), Point); }

void TQnScript::AttachDebugger(TComponent* Debugger) {
  if (Debugger == FDebugger) return;
  if (FDebugger) {
    TComponent* old = FDebugger;
    // Cleared before the old debugger is freed, so code running during that destruction already
    // sees the script as detached.
    FDebugger = nullptr;
    old->RemoveFreeNotification(this);
    FreeLetGoDebugger(old);
  }
  DebuggerDetached();
  // The handlers belonged to the previous debugger; a new one has to set its own after attaching.
  OnDebugMessage = nullptr;
  OnProfile = nullptr;
  FDebugger = Debugger;
  if (FDebugger) FDebugger->FreeNotification(this);
  // Brings the debug flag in line with the attachment. For null this may call back into
  // AttachDebugger, which returns at once because FDebugger is already null. For a new debugger it
  // also calls the show hook if debugging was off.
  SetDebug(FDebugger != nullptr);
}

void TQnScript::ConnectDebugger(bool Visible, bool Modal) {
  if (ShowDebuggerHook) ShowDebuggerHook(this, Visible, Modal);
}

bool TQnScript::Debug() const { return FOwnDebug || GlobalDebug; }

void TQnScript::SetDebug(bool Value) {
  // Compares with the effective value, which includes the global switch: while that is on, setting
  // true changes nothing.
  if (Value == Debug()) return;
  FOwnDebug = Value;
  if (Value) ConnectDebugger(false, false);
  else AttachDebugger(nullptr);
}

void TQnScript::FreeTemporaries() {
  // The count and the first entry are read afresh each round, since deleting one temporary may
  // take others with it.
  while (FTemporaries->ComponentCount() > 0) {
    TComponent* c = FTemporaries->Components(0);
    try {
      delete c;
    } catch (...) {
      // A temporary that fails to go is still gone from the list.
    }
    // Without this, an entry still in first place after a failed delete would be picked again
    // forever.
    if (FTemporaries->ComponentCount() > 0 && FTemporaries->Components(0) == c) FTemporaries->RemoveComponent(c);
  }
}

TQnDocument* TQnScript::DocEnv() { return DocEnvProvider ? DocEnvProvider() : nullptr; }

std::string TQnScript::CreateContext() {
  if (!OnContext) return std::string();
  // One event serves all three context operations, told apart by the string passed in. Here the
  // handler replaces "create" with the new id; if it leaves the string alone, "create" itself is
  // returned.
  std::string id = "create";
  OnContext(this, id);
  return id;
}

void TQnScript::AccessContext(const std::string& Id) {
  if (!OnContext) return;
  // The handler takes a modifiable string; the copy keeps its changes away from the caller's id.
  std::string copy = Id;
  OnContext(this, copy);
}

void TQnScript::DestroyContext() {
  if (!OnContext) return;
  std::string id = "destroy";
  OnContext(this, id);
}

TQnDocument* TQnScript::ScriptContextDocument() {
  const TQnHandle id = ContextDocument ? ContextDocument->Handle() : 0;
  // The hold follows the field only when it is read here: assigning ContextDocument does not move
  // it until the next call. Handle 0 stands for no document.
  if (id != FHeldContext) {
    if (FHeldContext) qnReleaseFromHost(FHeldContext);
    FHeldContext = id;
    if (ContextDocument) qnHoldForHost(ContextDocument);
  }
  return ContextDocument;
}

Variant TQnScript::Execute(const std::string& Name, const Variant& DefaultValue, std::span<const Variant> Params) {
  // Starts as the default because the type of this value decides how the result is read back.
  Variant result = DefaultValue;
  // Both negative answers, no such export and not loaded, raise this same error.
  if (CallProc(Name, result, Params) < 0)
    throw Exception("Cannot find exported function \"" + (Owner() ? Owner()->Name() : std::string("?")) + "." + Name +
                    "\"");
  return result;
}

Variant TQnScript::ExecuteSave(const std::string& Name, const Variant& DefaultValue,
                               std::span<const Variant> Params) {
  Variant result = DefaultValue;
  // Returns the untouched default, not result, which the call may have altered. Exceptions raised
  // inside the procedure still reach the caller.
  if (CallProc(Name, result, Params) < 0) return DefaultValue;
  return result;
}

void TQnScript::RegisterScriptMembers(TQnScriptRegistrar& R) {
  TQnObject::RegisterScriptMembers(R);
  R.RegisterMethod(
      "function Execute(const Name: String; const DefaultValue: Variant; const Params: array of Variant): Variant;",
      ScMethod<&TQnScript::Execute>);
  R.RegisterMethod(
      "function ExecuteSave(const Name: String; const DefaultValue: Variant; const Params: array of Variant): "
      "Variant;",
      ScMethod<&TQnScript::ExecuteSave>);
  R.RegisterFunction("CallScript", "procedure CallScript(const URL: String; const Params: TQnDocument; Data: TQnDocument);",
                     ScNative<&CallScript>);
  R.RegisterFunction("Temporary", "function Temporary: TComponent;", ScNative<&ScriptTemporary>);
  R.RegisterFunction("ThisScript", "function ThisScript: TQnScript;", ScNative<&ScriptThisScript>);
  R.RegisterFunction("ThatScript", "function ThatScript: TQnScript;", ScNative<&ScriptThatScript>);
  R.RegisterMethod("procedure ConnectDebugger(Visible,Modal: Boolean);", ScMethod<&TQnScript::ConnectDebugger>);
  R.RegisterFunction("ObjectRef", "function ObjectRef(o: TObject): Variant;", ScNative<&ObjectRef>);
  R.RegisterProperty("ScriptName", "String", &ScNativeWithSelf<&ScriptGetName>, &ScNativeWithSelf<&ScriptSetName>);
  R.RegisterProperty("Debug", "Boolean", &ScNativeWithSelf<&ScriptGetDebug>, &ScNativeWithSelf<&ScriptSetDebug>);
  R.RegisterProperty("Profiled", "Boolean", &ScNativeWithSelf<&ScriptGetProfiled>, &ScNativeWithSelf<&ScriptSetProfiled>);
  // Registered without a setter, unlike the properties above.
  R.RegisterProperty("LastExceptionMessage", "String", &ScNativeWithSelf<&ScriptGetLastExceptionMessage>, nullptr);
}

// ---------------------------------------------------------------- process-wide

void SetScriptEngineClass(TQnScriptFactory Factory) { EngineClass = Factory; }
TQnScriptFactory GetScriptEngineClass() { return EngineClass; }

TQnScript* qnNewScript(TComponent* AOwner) {
  if (!EngineClass) throw Exception("No script engine registered");
  return EngineClass(AOwner);
}

bool GetGlobalScriptDebug() { return GlobalDebug; }
void SetGlobalScriptDebug(bool Value) { GlobalDebug = Value; }

TQnScript* CallingScript() { return Calling; }
void SetCallingScript(TQnScript* Script) { Calling = Script; }
// Null both when nothing is current and when the current object is not a TQnScript.
TQnScript* qnCurrentScript() { return dynamic_cast<TQnScript*>(CurrentScript()); }

void RunScriptStreams(const std::string& Source, TStream* Input, TStringStream* Output) {
  std::unique_ptr<TQnScript> script(qnNewScript(qnNoOwner));
  script->SetSource(Source);
  script->StdIn = Input;
  script->StdOut = Output;
  try {
    script->Run();
  } catch (const std::exception& e) {
    // The messages are read while the script still exists; it is freed as the exception leaves
    // this function.
    throw Exception(std::string(e.what()) + "\r\n" + script->MessagesText());
  }
}

void RunScriptText(const std::string& Source, const std::string& InputText, std::string& OutputText) {
  TStringStream input(InputText);
  TStringStream output;
  RunScriptStreams(Source, &input, &output);
  // Reached only after a successful run, so a failing script leaves OutputText as it was.
  OutputText = output.DataString();
}

void CallScript(const std::string& URL, TQnDocument* Params, TQnDocument* Data) {
  std::unique_ptr<TQnScript> script(qnNewScript(qnNoOwner));
  TStringStream output;
  try {
    // Loading happens inside the try, so a document that cannot be loaded is also reported with
    // the URL in front.
    script->SetSource(qnLoadDocument(URL, true));
    script->DocIn = Params;
    script->DocOut = Data;
    script->StdOut = &output;
    script->Run();
  } catch (const std::exception& e) {
    const std::string error = e.what();
    std::string text = "Error running " + qnMaskDbPasswords(URL) + ":\r\n" + error + "\r\n";
    // The failed run noted its error in the messages too: that line is left
    // out, as it says nothing new, and a script that calls itself through
    // here would otherwise double the text at every level.
    const std::string repeated = " " + ReplaceControls(error);
    for (int i = 0; i < script->Messages()->Count(); ++i) {
      const std::string& line = script->Messages()->Strings(i);
      // The size test comes first because the unsigned subtraction would wrap for a shorter line.
      if (line.size() >= repeated.size() && line.compare(line.size() - repeated.size(), repeated.size(), repeated) == 0)
        continue;
      text += line + "\r\n";
    }
    throw Exception(text);
  }
}

Variant ObjectRef(TObject* O) {
  // Zero has no tag, so IsObjectRef rejects it and it converts back to null.
  if (!O) return Variant::Int64(0);
  // Handle 5 gives 0x747A707B00000005.
  return Variant::Int64(static_cast<std::int64_t>((static_cast<std::uint64_t>(qnObjectRefTag) << 32) | O->Handle()));
}

bool IsObjectRef(const Variant& V) {
  // The type is tested before the value is read. Any 64-bit integer with these high bits counts as
  // a reference.
  return V.VarType() == varInt64 && (static_cast<std::uint64_t>(V.AsInt64()) >> 32) == qnObjectRefTag;
}

TObject* ObjectRefToObject(const Variant& V) {
  if (!IsObjectRef(V)) return nullptr;
  return qnObjectFromHandle(static_cast<TQnHandle>(static_cast<std::uint64_t>(V.AsInt64()) & 0xFFFFFFFFu));
}

void qnHoldForHost(TObject* O) {
  // Holds are counted, so each one needs its own release.
  if (O) ++HeldObjects()[O->Handle()];
}

void qnReleaseFromHost(TObject* O) {
  if (O) qnReleaseFromHost(O->Handle());
}

void qnReleaseFromHost(TQnHandle Id) {
  auto& held = HeldObjects();
  auto it = held.find(Id);
  // Erasing at zero is what lets qnHeldForHost test mere presence. Releasing an id that is not
  // held does nothing.
  if (it != held.end() && --it->second <= 0) held.erase(it);
}

bool qnHeldForHost(TObject* O) { return O && HeldObjects().count(O->Handle()) != 0; }

void qnScriptFree(TObject* O) {
  if (!O) return;
  if (qnHeldForHost(O))
    throw Exception(std::string("Cannot free ") + O->ClassName() + ": the object belongs to the program");
  // Objects that are not components, and components without an owner, pass this test. Temporaries
  // pass too, although they have an owner.
  if (auto* c = dynamic_cast<TComponent*>(O); c && c->Owner() && !dynamic_cast<TQnTemporaries*>(c->Owner()))
    throw Exception(std::string("Cannot free ") + O->ClassName() + ": the object has an owner");
  delete O;
}

// ---------------------------------------------------------------- unit

namespace {
void InitializeScripts() {
  RegisterScriptClasses({&qnScriptClassOf<TQnScript>});
  DocEnvProvider = GetDocEnv;
}
// Afterwards DocEnv reads null and qnNewScript raises until a factory is set again.
void FinalizeScripts() {
  DocEnvProvider = nullptr;
  HeldObjects().clear();
  EngineClass = nullptr;
}
}  // namespace

const TQnUnit qnScriptsUnit{"qnScripts", &InitializeScripts, &FinalizeScripts};

}  // namespace qn
