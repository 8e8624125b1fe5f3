// See qnEngineScripts.h.
#include "qn/host/qnEngineScripts.h"

#include <exception>
#include <set>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlStreams.h"
#include "platform/rtl/rtlUnits.h"
#include "qn/common/qnCommon_Dates.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/common/qnCommon_Texts.h"
#include "qn/common/qnHiResTime.h"
#include "qn/common/qnObjects_Binding.h"
#include "qn/documents/qnDocuments.h"
#include "qn/engine/scClassImport.h"
#include "qn/engine/scArgConversions.h"
#include "qn/engine/scCallBridge.h"
#include "qn/engine/scErrors.h"
#include "qn/engine/scEventThunks.h"
#include "qn/engine/scPascalCompiler.h"
#include "qn/engine/scStdImports.h"
#include "qn/host/qnDebugExecs.h"

namespace qn {

QN_DEFINE_CLASS(TQnEngineScript);

namespace {

// The "program model" compile cache.
struct TProgramModel {
  std::string Units;
  std::string Bytecode;
  std::string DebugData;
};
TProgramModel& ProgramModel() {
  static TProgramModel cache;
  return cache;
}

bool IsProgramModel(const std::string& Name) { return qnAnsiSameText(Name, "program model"); }

std::string JoinLines(const std::vector<std::string>& Lines) {
  std::string out;
  for (const std::string& l : Lines) out += l + "\r\n";
  return out;
}

std::vector<std::string> SplitLines(const std::string& Text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : Text) {
    if (c == '\r') continue;
    if (c == '\n') {
      lines.push_back(std::move(line));
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

// Expands the include directives of Text in place, depth first, as a scan
// that starts again at the beginning after each replacement would.
void ExpandIncludes(std::string& Text, int Depth, std::size_t& Total) {
  std::size_t from = 0;
  for (;;) {
    const std::size_t start = Text.find("{$I", from);
    if (start == std::string::npos) return;
    const std::size_t close = Text.find('}', start + 3);
    if (close == std::string::npos)
      throw EScriptError("Include directive without its closing \"}\": " +
                         qnTrim(std::string_view(Text).substr(start, 64)));
    const std::string name = qnTrim(std::string_view(Text).substr(start + 3, close - start - 3));
    if (Depth >= qnMaxIncludeDepth)
      throw EScriptError("Include nested deeper than " + std::to_string(qnMaxIncludeDepth) + " levels: " + name);
    std::string included = qnCrLfLineBreaks(qnLoadDocument(name, true));
    Total += included.size();
    if (Total > qnMaxExpandedSource) throw EScriptError("Included text grows beyond its limit: " + name);
    ExpandIncludes(included, Depth + 1, Total);
    Text.replace(start, close + 1 - start, included);
    from = start + included.size();
  }
}

std::string ScriptNameOf(const std::string& Text) {
  const std::string trimmed = qnTrim(Text);
  const std::size_t lf = trimmed.find('\n');
  if (lf == std::string::npos) return std::string();
  std::string line = qnTrim(std::string_view(trimmed).substr(0, lf));
  if (line.rfind("//", 0) == 0) line = qnTrim(std::string_view(line).substr(2));
  std::string name;
  for (char c : line)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '.' ||
        c == '_')
      name += c;
  return name;
}

// The text of a run that ended with "Could not call proc": the reason the
// failing call gave (a refused argument, a freed object, the routine's own
// message), else the last message a routine raised.
std::string CouldNotCallText(const TScExec& Exec) {
  return "Could not call proc:\r\n" + (Exec.ExceptionParam.empty() ? ScLastCallError : Exec.ExceptionParam);
}

// --- Console routines: natives that read the script from the executor's
// host data; false fails the call ("Could not call proc").

TQnEngineScript* ScriptOf(TScExec* Exec) { return static_cast<TQnEngineScript*>(Exec->HostData); }

// Fails a console routine of a script run without the stream it needs.
bool NoStream(TScExec* Exec, const char* Why) {
  Exec->RaiseErrorCode(erCouldNotCallProc, Why);
  return false;
}
const char* const kNoStdOut = "The script has no standard output.";
const char* const kNoStdIn = "The script has no standard input.";

bool ConsoleWriteLn(TScExec* Exec, TScProcRec*, TScValueList*, TScValueList* Stack) {
  TQnEngineScript* s = ScriptOf(Exec);
  if (!s || Stack->Count() < 1) return false;
  if (!s->StdOut) return true;
  std::string text;
  ScGetStringParam(Stack, Stack->Count() - 1, text);
  text += "\r\n";
  s->StdOut->Write(text.data(), static_cast<std::int64_t>(text.size()));
  return true;
}

bool ConsoleWrite(TScExec* Exec, TScProcRec*, TScValueList*, TScValueList* Stack) {
  TQnEngineScript* s = ScriptOf(Exec);
  if (!s || Stack->Count() < 1) return false;
  if (!s->StdOut) return NoStream(Exec, kNoStdOut);
  std::string text;
  ScGetStringParam(Stack, Stack->Count() - 1, text);
  s->StdOut->Write(text.data(), static_cast<std::int64_t>(text.size()));
  return true;
}

bool ConsoleEoF(TScExec* Exec, TScProcRec*, TScValueList*, TScValueList* Stack) {
  TQnEngineScript* s = ScriptOf(Exec);
  if (!s || Stack->Count() < 1) return false;
  if (!s->StdIn) return NoStream(Exec, kNoStdIn);
  ScSetIntParam(Stack, Stack->Count() - 1, s->StdIn->Position() >= s->StdIn->Size() ? 1 : 0);
  return true;
}

bool ConsoleReadLn(TScExec* Exec, TScProcRec*, TScValueList*, TScValueList* Stack) {
  TQnEngineScript* s = ScriptOf(Exec);
  if (!s || Stack->Count() < 1) return false;
  if (!s->StdIn) return NoStream(Exec, kNoStdIn);
  std::string line;
  char c = 0;
  while (s->StdIn->Read(&c, 1) == 1) {
    if (c == '\n') break;
    if (c != '\r') line += c;
  }
  ScSetStringParam(Stack, Stack->Count() - 1, line);
  return true;
}

bool ConsoleReadAll(TScExec* Exec, TScProcRec*, TScValueList*, TScValueList* Stack) {
  TQnEngineScript* s = ScriptOf(Exec);
  if (!s || Stack->Count() < 1) return false;
  if (!s->StdIn) return NoStream(Exec, kNoStdIn);
  std::string all;
  char buffer[4096];
  for (;;) {
    const std::int64_t n = s->StdIn->Read(buffer, sizeof buffer);
    if (n <= 0) break;
    all.append(buffer, static_cast<std::size_t>(n));
  }
  ScSetStringParam(Stack, Stack->Count() - 1, all);
  return true;
}

constexpr const char* ConsoleDecls[] = {"procedure WriteLn(s: string);", "procedure Write(s: string);",
                                        "function EoF: Boolean;",        "function ReadLn: string;",
                                        "function ReadAll: string;",     "procedure Log(const S: String);"};

// The standard classes' run-time members go into the shared importer, and
// TObject's Free is then the host's, which refuses objects the host owns.
// The std half is run again only when something added another Free after
// ours: running it while ours is the newest would add its Free once more.
void ImportStdRuntime() {
  TScRuntimeClassImporter* importer = RuntimeClassImporter();
  TScRuntimeClass* object = importer->ImportClass(TObject::StaticClass());
  const TScNativeAdapter* ours = &ScNativeWithSelf<&qnScriptFree>;
  const TClassItem* free = object->FindMember("FREE");
  if (free && free->Proc1 == ours) return;
  ScRuntimeImportStd(importer);
  object->AddMethod(ours, "Free");
}

// --- Variants and script values.

[[noreturn]] void CannotMake() { throw EScriptError("Cannot make variant parameter..."); }

TScValueRec* VariantToValue(TScExec& Exec, const Variant& V) {
  std::uint8_t base = 0;
  switch (V.VarType()) {
    case varSmallint: base = btS16; break;
    case varInteger: base = btS32; break;
    case varSingle: base = btSingle; break;
    case varDouble: base = btDouble; break;
    case varOleStr:
    case varString: base = btString; break;
    case varBoolean:
    case varByte: base = btU8; break;
    case varShortInt: base = btS8; break;
    case varWord: base = btU16; break;
    case varLongWord: base = btU32; break;
    case varInt64: base = IsObjectRef(V) ? btResourcePointer : btS64; break;
    default: CannotMake();
  }
  TScTypeRec* type = Exec.TypeByBaseCode(base);
  TScValueRec* cell = type ? ScCreateValue(Exec.Pool, type) : nullptr;
  if (!cell) CannotMake();
  switch (base) {
    case btS16: cell->Data.S16 = static_cast<std::int16_t>(V.AsInt64()); break;
    case btS32: cell->Data.S32 = static_cast<std::int32_t>(V.AsInt64()); break;
    case btSingle: cell->Data.Single = static_cast<float>(V.AsDouble()); break;
    case btDouble: cell->Data.Double = V.AsDouble(); break;
    case btString:
      ScSetString(cell, V.VarType() == varOleStr ? qnUtf16ToCp1250(V.AsOleStr()) : V.AsString());
      break;
    case btU8: cell->Data.U8 = static_cast<std::uint8_t>(V.AsInt64()); break;
    case btS8: cell->Data.S8 = static_cast<std::int8_t>(V.AsInt64()); break;
    case btU16: cell->Data.U16 = static_cast<std::uint16_t>(V.AsInt64()); break;
    case btU32: cell->Data.U32 = static_cast<std::uint32_t>(V.AsInt64()); break;
    case btS64: cell->Data.S64 = V.AsInt64(); break;
    case btResourcePointer: ScSetObjectValue(cell, ObjectRefToObject(V)); break;
  }
  return cell;
}

Variant ValueToVariant(TScValueRec* Cell, const Variant& Like, bool WasRef) {
  switch (Like.VarType()) {
    case varSmallint: return Variant::Smallint(Cell->Data.S16);
    case varInteger: return Variant::Integer(Cell->Data.S32);
    case varSingle: return Variant::Single(Cell->Data.Single);
    case varDouble: return Variant::Double(Cell->Data.Double);
    case varOleStr:
    case varString: return Variant::String(ScStringOf(Cell));
    case varBoolean:
    case varByte: return Variant::Byte(Cell->Data.U8);
    case varShortInt: return Variant::ShortInt(Cell->Data.S8);
    case varWord: return Variant::Word(Cell->Data.U16);
    case varLongWord: return Variant::LongWord(Cell->Data.U32);
    case varInt64: return WasRef ? ObjectRef(ScObjectOfValue(Cell)) : Variant::Int64(Cell->Data.S64);
    default: throw EScriptError("Cannot restore variant parameter...");
  }
}

// A function's result as a variant of its declared type: objects as object
// references, the rest as a script's Variant holds them.
Variant DeclaredResultToVariant(TScExec& Exec, TScValueRec* Cell) {
  if (Cell->FType->BaseType == btResourcePointer) return ObjectRef(ScObjectOfValue(Cell));
  Variant out;
  if (!ScValueToVariant(&Exec, Cell, out)) throw EScriptError("Cannot restore variant parameter...");
  return out;
}

// Whether an argument of base Given may be assigned to a parameter of base
// Param: numbers to numbers (not a real to an ordinal), texts to texts, and
// anything to a Variant. A one-letter text assigned to an ordinal would be
// its letter's code, which no caller by name means.
bool ArgumentFits(std::uint8_t Param, std::uint8_t Given) {
  using scDetail::IsOrdinalBase;
  using scDetail::IsRealBase;
  const auto text = [](std::uint8_t B) { return B == btString || B == btWideString || B == btPChar; };
  if (Param == btVariant) return true;
  if (IsOrdinalBase(Param)) return IsOrdinalBase(Given) && Given != btChar && Given != btWideChar;
  if (IsRealBase(Param)) return IsOrdinalBase(Given) || IsRealBase(Given);
  return text(Param) && text(Given);
}

// A list of values the caller owns; freed on every exit.
struct TOwnedValues {
  TScExec& Exec;
  TScValueList List;
  ~TOwnedValues() {
    for (std::uint32_t i = 0; i < List.Count(); ++i) ScDisposeValue(Exec.Pool, List.ItemAt(i));
    List.Clear();
  }
};

// A run that failed with a quiet abort (a wait that ended because its view or
// the program closed): the abort goes on as it is, traced, so that the run
// ends as the script's Abort would and no error window shows it.
void RaiseAbortOfRun(const TScExec& Exec) {
  if (Exec.ExceptionCode != erException || !Exec.ExceptionObject) return;
  try {
    std::rethrow_exception(Exec.ExceptionObject);
  } catch (const EAbort& e) {
    qnTrace(e.Message());
    throw;
  } catch (...) {
  }
}

}  // namespace

void qnClearProgramModelCache() { ProgramModel() = TProgramModel(); }

// ---------------------------------------------------------------- life

TQnEngineScript::TQnEngineScript(TComponent* AOwner) : TQnEngineScript(AOwner, &QnClassInfo) {}
TQnEngineScript::TQnEngineScript(TComponent* AOwner, TClass Class) : TQnScript(AOwner, Class) {}

class TQnEngineScript::TEngineCall {
 public:
  explicit TEngineCall(TQnEngineScript* S) : FScript(S) { ++FScript->FEngineCalls; }
  ~TEngineCall() {
    if (--FScript->FEngineCalls == 0) FScript->FinishDeferred();
  }
  TEngineCall(const TEngineCall&) = delete;
  TEngineCall& operator=(const TEngineCall&) = delete;

 private:
  TQnEngineScript* FScript;
};

template <class F>
bool TQnEngineScript::RunExecutor(F Work) {
  ++FExecutorDepth;
  struct TLeave {
    int& Depth;
    ~TLeave() { --Depth; }
  } leave{FExecutorDepth};
  return Work();
}

void TQnEngineScript::operator delete(TQnEngineScript* Obj, std::destroying_delete_t) {
  if (Obj->FEngineCalls == 0) {
    TObject::operator delete(Obj, std::destroying_delete);
    return;
  }
  if (Obj->FFreePending) return;
  Obj->FFreePending = true;
  // Whoever let it go forgets it now: its owner may go before the call ends.
  if (TComponent* owner = Obj->Owner()) owner->RemoveComponent(Obj);
  Obj->Stop();
}

void TQnEngineScript::FinishDeferred() noexcept {
  if (FFreePending) {
    TObject::operator delete(this, std::destroying_delete);
    return;
  }
  if (!FUnloadPending) return;
  FUnloadPending = false;
  try {
    Unload();
  } catch (const std::exception& e) {
    qnTrace(std::string("Unloading ") + FScriptName + " failed:\r\n" + e.what());
  }
}

TQnEngineScript::~TQnEngineScript() {
  try {
    Unload();
  } catch (...) {
    // Nothing can take a failure of the teardown.
  }
}

void TQnEngineScript::SetSource(const std::string& Text) {
  if (Text == FSource) return;
  std::string source = Text;
  std::size_t total = source.size();
  ExpandIncludes(source, 0, total);
  FSource = std::move(source);
  const std::string name = ScriptNameOf(Text);
  if (!name.empty()) FScriptName = name;
  Unload();
}

void TQnEngineScript::FreeCompiler() {
  try {
    FCompiler.reset();
  } catch (...) {
  }
}

std::string TQnEngineScript::PositionText(int Offset, const std::string& Text) const {
  const TQnPoint p = OffsetToPoint(Offset < 0 ? 0 : Offset);
  return FScriptName + "(" + std::to_string(p.Y) + "/" + std::to_string(p.X) + "):\r\n" + Text;
}

namespace {
// The units named by the scripts compiled so far, in upper case.
std::set<std::string>& UnitsUsed() {
  static std::set<std::string> units;
  return units;
}
// Above 0 while the start-up check compiles its probes: they name every
// unit of the program, which no application's script did.
int gUnitProbes = 0;
}  // namespace

bool qnScriptUnitUsed(const std::string& Unit) { return UnitsUsed().count(qnUpperCase(Unit)) > 0; }
void qnForgetScriptUnitsUsed() { UnitsUsed().clear(); }

bool TQnEngineScript::OnUses(TScPascalCompiler* Compiler, const std::string& UnitName) {
  TQnCurrentScriptGuard current(this);
  FUsedUnits.push_back(UnitName);
  if (gUnitProbes == 0) UnitsUsed().insert(qnUpperCase(UnitName));
  if (UnitName == "SYSTEM") {
    for (const char* decl : ConsoleDecls) Compiler->AddFunctionDecl(decl);
    ScCompileImportStd(Compiler);
    ImportStdRuntime();
    return true;
  }
  if (UnitName == "CLASSES") {
    qnImportClassesUnit(Compiler);
    return true;
  }
  if (ImportScriptUnit(UnitName, Compiler, FExec.get())) return true;
  Compiler->MakeError("", ecUnknownIdentifier, UnitName);
  return false;
}

void TQnEngineScript::SetCompiled(bool Value) {
  if (Value == IsCompiled()) return;
  qnTrace("+Compiling " + FScriptName);
  struct TEnd {
    const std::string& Name;
    ~TEnd() { qnTrace("-compiling " + Name); }
  } end{FScriptName};
  Unload();
  FUsedUnits.clear();
  if (!Value) return;
  if (FExec || FCompiler) throw EScriptError("Internal error");
  FExec = std::make_unique<TQnDebugExec>(this);
  TProgramModel& cache = ProgramModel();
  if (IsProgramModel(FScriptName) && !cache.Bytecode.empty()) {
    FBytecode = cache.Bytecode;
    FDebugData = cache.DebugData;
    FUsedUnits = SplitLines(cache.Units);
    if (gUnitProbes == 0)
      for (const std::string& unit : FUsedUnits) UnitsUsed().insert(qnUpperCase(unit));
    qnTrace("retrieving from cache");
    return;
  }
  FCompiler = std::make_unique<TScPascalCompiler>();
  FCompiler->AcceptEndWithoutBegin = true;
  FCompiler->AcceptMissingMainBlock = true;
  FCompiler->HostData = this;
  FCompiler->OnUses = [this](TScPascalCompiler* Sender, const std::string& Unit) { return OnUses(Sender, Unit); };
  const double started = qnHiResNow();
  ClearMessages();
  bool ok = false;
  try {
    ok = FCompiler->CompileSource(FSource);
  } catch (...) {
    FCompiler.reset();
    FExec.reset();
    throw;
  }
  if (Debug()) ConnectDebugger(false, false);
  std::string last;
  TQnPoint lastPoint;
  for (std::uint32_t i = 0; i < FCompiler->MessageCount(); ++i) {
    const TScPascalCompilerMessage* m = FCompiler->MessageAt(i);
    lastPoint = OffsetToPoint(m->SourcePos);
    last = PositionText(m->SourcePos, m->MessageText());
    if (Debug()) FireDebugMessage(lastPoint, qdmCompiler, last);
  }
  if (ok) {
    FCompiler->GetBytecode(FBytecode);
    FCompiler->GetDebugData(FDebugData);
    if (IsProgramModel(FScriptName)) cache = {JoinLines(FUsedUnits), FBytecode, FDebugData};
    const std::string text = "compiled [" + qnFormatDateTime(qnHiResNow() - started, "s.zzz") + "sec. " +
                             std::to_string(FCompiler->MessageCount()) + " message(s).]";
    qnTrace(text);
    if (Debug()) FireDebugMessage(lastPoint, qdmInformation, text);
    return;
  }
  FCompiler.reset();
  FExec.reset();
  AddPlainMessage(last);
  if (Debug()) ConnectDebugger(true, true);
  throw EScriptError("Cannot compile " + FScriptName + "\r\n" + last + SourceUrlLine());
}

void TQnEngineScript::HoldGlobals(bool Hold) {
  if (!Hold) {
    for (TQnHandle id : FHeld) qnReleaseFromHost(id);
    FHeld.clear();
    return;
  }
  const TScStringList& names = FExec->GlobalNames();
  for (std::uint32_t i = 0; i < names.Count(); ++i) {
    const std::string name = names.StringAt(i);
    TObject* value = nullptr;
    if (qnAnsiSameText(name, "Self")) value = Owner();
    else if (qnAnsiSameText(name, "Script")) value = this;
    else if (qnAnsiSameText(name, "DocIn")) value = DocIn;
    else if (qnAnsiSameText(name, "DocOut")) value = DocOut;
    else if (qnAnsiSameText(name, "DocTmp")) value = DocTmp;
    else if (qnAnsiSameText(name, "DocEnv")) value = DocEnv();
    else if (qnAnsiSameText(name, "StdIn")) value = StdIn;
    else if (qnAnsiSameText(name, "StdOut")) value = StdOut;
    else continue;
    TScValueRec* cell = FExec->GlobalVarValue(i);
    if (!cell || ScBaseOf(cell) != btResourcePointer) continue;
    ScSetObjectValue(cell, value);
    if (value) {
      qnHoldForHost(value);
      FHeld.push_back(value->Handle());
    }
  }
}

void TQnEngineScript::RegisterConsole() {
  FExec->RegisterNativeProc("WRITELN", &ConsoleWriteLn, 0, 0);
  FExec->RegisterNativeProc("WRITE", &ConsoleWrite, 0, 0);
  FExec->RegisterNativeProc("EOF", &ConsoleEoF, 0, 0);
  FExec->RegisterNativeProc("READLN", &ConsoleReadLn, 0, 0);
  FExec->RegisterNativeProc("READALL", &ConsoleReadAll, 0, 0);
}

void TQnEngineScript::SetLoaded(bool Value) {
  if (!Value) {
    Unload();
    return;
  }
  if (IsLoaded()) return;
  FExec.reset();
  FreeCompiler();
  Compile();
  if (!FExec) FExec = std::make_unique<TQnDebugExec>(this);
  qnTrace("+Supporting RTS");
  struct TEnd {
    ~TEnd() { qnTrace("-supporting RTS"); }
  } end;
  try {
    FExec->HostData = this;
    RegisterConsole();
    if (!FCompiler) {
      TQnCurrentScriptGuard current(this);
      for (const std::string& unit : FUsedUnits) {
        if (qnAnsiSameText(unit, "SYSTEM") || qnAnsiSameText(unit, "CLASSES")) continue;
        if (!ImportScriptUnit(unit, nullptr, FExec.get()))
          throw EScriptError("Cannot register unit run-time:" + unit);
      }
    }
    ScInstallClassImporter(FExec.get(), RuntimeClassImporter());
    if (!FExec->LoadBytecode(FBytecode)) throw EScriptError("Cannot load data:" + FExec->ExceptionParam);
    FExec->LoadDebugInfo(FDebugData);
    HoldGlobals(true);
  } catch (...) {
    HoldGlobals(false);
    FExec.reset();
    FreeCompiler();
    throw;
  }
  FreeCompiler();
}

bool TQnEngineScript::EnsureLoaded() {
  const bool was = IsLoaded();
  SetLoaded(true);
  return was;
}

void TQnEngineScript::Unload() {
  if (FExecutorDepth > 0) {
    FUnloadPending = true;
    Stop();
    return;
  }
  FreeTemporaries();
  FBytecode.clear();
  FDebugData.clear();
  HoldGlobals(false);
  FreeCompiler();
  FExec.reset();
}

std::string TQnEngineScript::DebugData() {
  Compile();
  return FDebugData;
}

std::string TQnEngineScript::Bytecode() {
  Compile();
  return FBytecode;
}

// ---------------------------------------------------------------- running

bool TQnEngineScript::IsLoaded() const { return FExec && FExec->Status != isNotLoaded; }

bool TQnEngineScript::IsInCall() const { return FExec && FExec->CallDepth > 0; }

int TQnEngineScript::CurrentLine() const { return FExec ? static_cast<int>(FExec->CurrentProcLine()) : 0; }

int TQnEngineScript::CurrentProc() const {
  if (!FExec) return 0;
  const std::int32_t no = FExec->CurrentProcNo();
  return no < 0 ? 0 : no;
}

TQnScriptState TQnEngineScript::GetState() const {
  if (!IsLoaded()) return IsCompiled() ? qssCompiled : qssNone;
  switch (FExec->Status) {
    case isRunning: return qssRunning;
    case isPaused: return FExec->SliceExpired || FInBreak ? qssPaused : qssIdle;
    case isNotLoaded:
    case isLoaded: return qssIdle;
    default: throw EScriptError("Internal error");
  }
}

void TQnEngineScript::Resume() {
  if (FInBreak) return;
  TEngineCall call(this);
  EnsureLoaded();
  std::exception_ptr failure;
  {
    TQnCurrentScriptGuard current(this);
    ProfileStamp = 0;
    try {
      try {
        if (!RunExecutor([this] { return FExec->RunLoop(); }) && FExec->ExceptionCode != ErNoError) {
          RaiseAbortOfRun(*FExec);
          if (FExec->ExceptionCode == erCouldNotCallProc) throw EScriptError(CouldNotCallText(*FExec));
          throw EScriptError(ScErrorText(FExec->ExceptionCode, FExec->ExceptionParam) + FExec->AddressSuffix());
        }
      } catch (const EAbort&) {
        Stop();
        throw;
      } catch (const std::exception& e) {
        const int offset = FExec->ErrorOffset();
        Stop();
        const std::string text = PositionText(offset, e.what() + FExec->AddressSuffix());
        AddMessage(text, offset);
        if (Debug()) ConnectDebugger(true, true);
        throw EScriptError(text + SourceUrlLine());
      }
    } catch (...) {
      failure = std::current_exception();
    }
    ProfileStamp = 0;
  }
  if (TQnDocument* env = DocEnv()) {
    const bool above = env->StackLevel() > 0;
    env->DocReleaseAll();
    if (above) throw EScriptError("DocEnv not at zero level");
  }
  if (failure) std::rethrow_exception(failure);
}

void TQnEngineScript::RunToEnd() {
  TEngineCall call(this);
  do {
    Resume();
  } while (!FInBreak && GetState() != qssIdle);
}

void TQnEngineScript::Run() {
  TEngineCall call(this);
  RunToEnd();
  Unload();
}

bool TQnEngineScript::RunSlice(std::uint32_t Milliseconds) {
  TEngineCall call(this);
  EnsureLoaded();
  if (!FExec) return true;
  std::uint32_t deadline = qnHiResTickCount() + Milliseconds;
  if (deadline == 0) deadline = 1;
  FExec->SliceDeadline = deadline;
  FExec->SliceHooks = 0;
  try {
    Resume();
  } catch (...) {
    if (FExec) FExec->SliceDeadline = 0;
    throw;
  }
  if (FExec) FExec->SliceDeadline = 0;
  return GetState() == qssIdle;
}

void TQnEngineScript::Stop() {
  if (!FExec) return;
  if (FInBreak) FExec->HaltAfterBreak = true;
  else FExec->Halt();
}

int TQnEngineScript::CallProc(const std::string& Name, Variant& Result, std::span<const Variant> Params) {
  if (!IsLoaded()) return -2;
  TEngineCall call(this);
  TQnScript* previousCalling = CallingScript();
  SetCallingScript(qnCurrentScript());
  TQnCurrentScriptGuard current(this);
  struct TRestoreCalling {
    TQnScript* Previous;
    ~TRestoreCalling() { SetCallingScript(Previous); }
  } restoreCalling{previousCalling};

  const std::int32_t proc = FExec->FindExportedProc(IfFastUpperCase(Name));
  if (proc < 0) return -1;
  TQnDebugExec& exec = *FExec;
  static const std::string running = "Error running proc ";
  // The routine's declaration decides whether a result slot goes with the
  // call and of which type; bytecode without one (an older compiler's) leaves
  // it to the Default, as it always did.
  static const TScProcDecl undeclared;
  const TScProcRec* rec = exec.Procs.ItemAt(static_cast<std::uint32_t>(proc));
  const TScProcDecl& decl = rec && rec->DeclValid ? rec->Decl : undeclared;
  if (decl.Known && decl.Params.size() != Params.size())
    throw EScriptError(running + Name + ":\r\n" +
                       qnUtf8ToCp1250("počet parametrů " + std::to_string(decl.Params.size()) +
                                      ", počet argumentů " + std::to_string(Params.size())));
  TOwnedValues values{exec, {}};
  for (std::size_t i = Params.size(); i-- > 0;) {
    values.List.Append(VariantToValue(exec, Params[i]));
    if (!decl.Known) continue;
    // An argument of another type than the parameter's becomes one of the
    // parameter's type where a number stays a number and a text a text.
    TScTypeRec* type = exec.TypeAt(decl.Params[i].TypeNo);
    TScValueRec* given = values.List.ItemAt(values.List.Count() - 1);
    if (!type || type->BaseType == given->FType->BaseType) continue;
    TScValueRec* fitted = ArgumentFits(type->BaseType, given->FType->BaseType) ? ScCreateValue(exec.Pool, type)
                                                                                : nullptr;
    if (!fitted || !ScAssignValue(exec.Pool, fitted, given)) {
      ScDisposeValue(exec.Pool, fitted);
      throw EScriptError(running + Name + ":\r\n" + ScErrorText(ErTypeMismatch, std::string()) + " (argument " +
                         std::to_string(i + 1) + ")");
    }
    values.List.SetItem(values.List.Count() - 1, fitted);
    ScDisposeValue(exec.Pool, given);
  }
  const bool declaredResult = decl.Known && decl.Result >= 0;
  const bool withResult = decl.Known ? declaredResult : !Result.IsNull();
  const bool resultIsRef = withResult && IsObjectRef(Result);
  if (declaredResult) {
    TScTypeRec* type = exec.TypeAt(static_cast<std::uint32_t>(decl.Result));
    TScValueRec* cell = type ? ScCreateValue(exec.Pool, type) : nullptr;
    if (!cell) throw EScriptError(running + Name + ":\r\n" + ScErrorText(erCouldNotCallProc, std::string()));
    values.List.Append(cell);
  } else if (withResult) {
    values.List.Append(VariantToValue(exec, Result));
  }

  ++exec.CallDepth;
  struct TLeave {
    TQnEngineScript* Script;
    TQnDebugExec& Exec;
    ~TLeave() {
      if (--Exec.CallDepth == 0) Script->FreeTemporaries();
    }
  } leave{this, exec};
  bool ran = false;
  try {
    ran = RunExecutor([&] { return exec.CallProcByNumber(&values.List, static_cast<std::uint32_t>(proc)); });
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception& e) {
    qnTrace(e.what());
    throw EScriptError(running + Name + ":\r\n" + e.what());
  }
  // The call's answer alone tells whether the routine failed: a call from
  // an except block of this script's run gives that block's error back to
  // it when the routine succeeds.
  if (!ran) {
    RaiseAbortOfRun(exec);
    // A routine of the program that failed says why, as in a run, after its
    // place: the text is traced as it fails and as its call fails, and the
    // call's message puts its own line before it. A failure that comes up
    // through nested calls brings the text of every level below (the reason
    // of "Could not call proc"), so that text is copied once, into a buffer
    // with room for the rest, and never scanned again here.
    const std::string head = running + Name + ":\r\n";
    const bool couldNotCall = exec.ExceptionCode == erCouldNotCallProc;
    static const std::string none;
    const std::string& below = !couldNotCall                  ? none
                               : !exec.ExceptionParam.empty() ? exec.ExceptionParam
                                                              : ScLastCallError;
    const std::string place =
        PositionText(exec.ErrorOffset(), couldNotCall ? std::string("Could not call proc:\r\n")
                                                      : ScErrorText(exec.ExceptionCode, exec.ExceptionParam));
    const std::string suffix = exec.AddressSuffix() + SourceUrlLine();
    std::string text;
    text.reserve(head.size() + place.size() + below.size() + suffix.size());
    text += place;
    text += below;
    text += suffix;
    qnTrace(text);
    qnTrace(text);
    text.insert(0, head);  // within the room reserved
    throw EScriptError(std::move(text));
  }
  TScValueRec* answer = withResult ? values.List.ItemAt(values.List.Count() - 1) : nullptr;
  if (declaredResult) Result = DeclaredResultToVariant(exec, answer);
  else if (withResult) Result = ValueToVariant(answer, Result, resultIsRef);
  return proc;
}

// ---------------------------------------------------------------- globals

TObject* TQnEngineScript::GetGlobal(const std::string& Name) const {
  if (!FExec) return nullptr;
  const TScStringList& names = FExec->GlobalNames();
  for (std::uint32_t i = 0; i < names.Count(); ++i) {
    const std::string name = names.StringAt(i);
    if (!qnAnsiSameText(name, Name)) continue;
    TScValueRec* cell = FExec->GlobalVarValue(i);
    return cell ? ScObjectOfValue(cell) : nullptr;
  }
  return nullptr;
}

void TQnEngineScript::SetGlobal(const std::string& Name, TObject* Value) {
  if (!FExec) return;
  const TScStringList& names = FExec->GlobalNames();
  for (std::uint32_t i = 0; i < names.Count(); ++i) {
    const std::string name = names.StringAt(i);
    if (!qnAnsiSameText(name, Name)) continue;
    if (TScValueRec* cell = FExec->GlobalVarValue(i)) ScSetObjectValue(cell, Value);
    return;
  }
}

std::string TQnEngineScript::LastExceptionMessage() const {
  std::string text = FExec ? FExec->ExceptionParam : std::string();
  text += "\r\n";
  for (int i = 0; i < Messages()->Count(); ++i) text += Messages()->Strings(i) + "\r\n";
  text = qnTrim(text);
  return text.empty() ? ScLastCallError : text;
}

// ---------------------------------------------------------------- start-up check

void qnImportClassesUnit(TScPascalCompiler* Compiler) {
  // The compiler refuses its types a second time; the run-time half adds
  // nothing twice.
  if (Compiler && !Compiler->FindImportedClass("TSTRINGLIST")) ScCompileImportClasses(Compiler, true);
  ScRuntimeImportClasses(RuntimeClassImporter(), true);
}

namespace {
// Compiles and loads a script that uses Classes and Units, importing each of
// Units into an executor of its own too: the two halves of binding a class.
void TrialBindUnits(const std::vector<std::string>& Units) {
  std::string uses = "Classes";
  for (const std::string& unit : Units) uses += ", " + unit;
  ++gUnitProbes;
  struct TProbing {
    ~TProbing() { --gUnitProbes; }
  } probing;
  TQnEngineScript probe(qnNoOwner);
  probe.SetSource("// check " + (Units.size() == 1 ? Units[0] : std::string("all")) + "\r\nuses " + uses +
                  ";\r\nbegin\r\nend.");
  probe.SetLoaded(true);
  // And the load-time half, into an executor of its own.
  TQnDebugExec exec(&probe);
  TQnCurrentScriptGuard current(&probe);
  for (const std::string& unit : Units) ImportScriptUnit(unit, nullptr, &exec);
}
}  // namespace

void qnCheckScriptClass(const TQnScriptClass* C) {
  if (!C) return;
  try {
    TrialBindUnits({std::string(C->ClassName()).substr(1)});
  } catch (const std::exception& e) {
    throw Exception("Script class " + std::string(C->ClassName()) + " cannot be bound:\r\n" + e.what());
  }
}

// Each compilation declares the whole system unit again, which is most of a
// check's cost, and a program starts with dozens of classes: one trial for
// all of them, and only when that fails one per class, which names the class
// at fault (or passes, where only their joining clashed).
void qnCheckScriptClasses() {
  std::vector<std::string> units;
  for (int i = 0; i < ScriptClassCount(); ++i)
    if (const TQnScriptClass* c = ScriptClassAt(i)) units.push_back(std::string(c->ClassName()).substr(1));
  if (units.empty()) return;
  try {
    TrialBindUnits(units);
    return;
  } catch (const std::exception&) {
  }
  for (int i = 0; i < ScriptClassCount(); ++i) qnCheckScriptClass(ScriptClassAt(i));
}

namespace {
TQnScript* NewEngineScript(TComponent* AOwner) { return new TQnEngineScript(AOwner); }

// Set while qnInitializeUnitsCheckedTogether runs its units.
bool gEngineChecksPutOff = false;
bool gEngineChecksOn = true;

void InitializeEngineScripts() {
  SetScriptEngineClass(&NewEngineScript);
  if (gEngineChecksPutOff || !gEngineChecksOn) return;
  ScriptClassCheckHook = &qnCheckScriptClass;
  qnCheckScriptClasses();
}

void FinalizeEngineScripts() {
  ScriptClassCheckHook = nullptr;
  SetScriptEngineClass(nullptr);
  qnClearProgramModelCache();
  qnFreeRuntimeClassImporter();
}
}  // namespace

void qnSetScriptClassChecks(bool On) { gEngineChecksOn = On; }

const TQnUnit qnEngineScriptsUnit{"qnEngineScripts", &InitializeEngineScripts, &FinalizeEngineScripts};

namespace {
TQnScriptClassCheck gEngineOuterCheck = nullptr;

// The last step of the list: the checks put off, all in one trial.
void EngineChecksTogether() {
  gEngineChecksPutOff = false;
  ScriptClassCheckHook = gEngineOuterCheck;
  if (!ScriptClassCheckHook && gEngineChecksOn && qnUnitInitialized(qnEngineScriptsUnit.Name))
    ScriptClassCheckHook = &qnCheckScriptClass;
  if (ScriptClassCheckHook) qnCheckScriptClasses();
}
}  // namespace

void qnInitializeUnitsCheckedTogether(std::initializer_list<TQnUnit> Units) {
  gEngineOuterCheck = ScriptClassCheckHook;
  ScriptClassCheckHook = nullptr;
  gEngineChecksPutOff = true;
  try {
    qnInitializeUnits(Units, &EngineChecksTogether);
  } catch (...) {
    // A unit failed before the checks (or the checks failed): the hook as
    // the units left it, or as it was.
    gEngineChecksPutOff = false;
    if (!ScriptClassCheckHook) ScriptClassCheckHook = gEngineOuterCheck;
    throw;
  }
}

}  // namespace qn
