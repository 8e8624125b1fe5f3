// See qnDebugExecs.h. The debugger views of TQnEngineScript live here too:
// they read this executor.
#include "qn/host/qnDebugExecs.h"

#include <time.h>

#include <algorithm>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlLists.h"
#include "qn/common/qnCommon_Texts.h"
#include "qn/common/qnHiResTime.h"
#include "qn/documents/qnDocuments.h"
#include "qn/engine/scErrors.h"
#include "qn/host/qnEngineScripts.h"

namespace qn {

namespace {

// Whether the slice test reads the tick count now: at the first test of a
// slice, and then once the coarse clock has moved since the last read.
bool ClockDue(std::int64_t& Last, bool First) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  const std::int64_t now = static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  // A first test reads the tick count even when the coarse clock stands where the previous slice
  // left it; otherwise a deadline already past would go unnoticed until the next coarse step.
  if (!First && now == Last) return false;
  Last = now;
  return true;
}

}  // namespace

TQnDebugExec::TQnDebugExec(TQnEngineScript* AScript) : Script(AScript) {
  // The console natives get their script back by casting this pointer to TQnEngineScript, so it
  // must point to exactly that type.
  HostData = AScript;
  // The hook acts at statement starts and ends slices; between them it has
  // nothing to do, so it runs only there and where a loop or a recursion
  // could go on without a statement.
  HookStatementsOnly = true;
  HookLoopsAndCalls = true;
  LoopHookInterval = LoopSliceInterval;
  // Breakpoints or profiling may have been switched on before this executor existed, when
  // DebugNeedsChanged had nothing to tell.
  UpdateHookNeeds();
  OnWhilePaused = [this](TScExec*) { BreakHandler(); };
  OnSourcePosition = [this](TScExec*, std::uint32_t, std::uint32_t Row, std::uint32_t Col) {
    if (Script->OnDebugMessage)
      Script->FireDebugMessage(TQnPoint{static_cast<int>(Col), static_cast<int>(Row)}, qdmInformation, std::string());
  };
}

bool TQnDebugExec::ResolveImport(std::string_view Name, TScProcRec* Proc) {
  // The resolver replaces the import text; the procedure view still needs it.
  const std::uint32_t index = Procs.Count() - 1;
  // Procs that are not imports leave gaps, which stay empty strings; ImportTextOf answers the same
  // for numbers past the end.
  if (FImportTexts.size() <= index) FImportTexts.resize(index + 1);
  FImportTexts[index] = Proc->ExportDecl;
  return TScDebugExec::ResolveImport(Name, Proc);
}

std::string TQnDebugExec::ImportTextOf(std::uint32_t ProcNo) const {
  return ProcNo < FImportTexts.size() ? FImportTexts[ProcNo] : std::string();
}

// Needs the bytecode loaded first, as SetLoaded does: the index is keyed by the proc records in
// Procs, and debug entries without a record are skipped.
void TQnDebugExec::LoadDebugInfo(const std::string& Data) {
  LoadDebugData(Data);
  FStarts.clear();
  // Both cached pointers go with the map: FCurrentStarts points into one of the vectors just
  // freed.
  FStartsProc = nullptr;
  FCurrentStarts = nullptr;
  for (const auto& info : DebugData.Procs) {
    const TScProcRec* proc = Procs.ItemAt(info->ProcNo);
    if (!proc) continue;
    auto& starts = FStarts[proc];
    for (const TScDebugPosition& p : info->Positions) starts.emplace_back(p.CodePos, p.Row);
    // Stable, so that of several rows at one offset the first recorded stays first and is the one
    // StatementLineHere finds.
    std::stable_sort(starts.begin(), starts.end(),
                     [](const auto& A, const auto& B) { return A.first < B.first; });
  }
}

std::uint32_t TQnDebugExec::StatementLineHere() {
  // The vector is looked up once per change of proc, since hooks come far more often than that; a
  // proc without debug data is remembered too, as null.
  if (CurrentProc != FStartsProc) {
    FStartsProc = CurrentProc;
    const auto it = FStarts.find(CurrentProc);
    FCurrentStarts = it == FStarts.end() ? nullptr : &it->second;
  }
  if (!FCurrentStarts) return 0;
  const auto it = std::lower_bound(FCurrentStarts->begin(), FCurrentStarts->end(), Position,
                                   [](const auto& E, std::uint32_t P) { return E.first < P; });
  // Only an exact match counts. A hook before a jump or call inside a statement gets 0, which
  // keeps profiling, breakpoints and stepping to statement starts.
  return it != FCurrentStarts->end() && it->first == Position ? it->second : 0;
}

void TQnDebugExec::UpdateHookNeeds() {
  HookAtStatements = Script->Profiled() || Script->HasBreakpoints() || DebugMode != dmRun;
}

void TQnDebugExec::StatementHook() {
  TQnEngineScript* s = Script;
  const bool profiled = s->Profiled();
  std::uint32_t line = 0;
  if (profiled || s->Debugger() || s->Debug() || s->HasBreakpoints() || DebugMode != dmRun) {
    line = StatementLineHere();
    if (profiled) {
      // Positions are recorded at statement starts only: the engine's hook
      // has nothing to do between them.
      if (line) {
        // Taken before the engine's hook, while ProfileStamp is set again near the end of this
        // one, so time spent inside the hook is not charged to the script. A stamp of 0, as Resume
        // sets it, means there is no span to report yet.
        const double now = qnHiResNow();
        TScDebugExec::StatementHook();
        if (s->ProfileStamp != 0) s->FireProfile(s->CurrentProc(), static_cast<int>(line), now - s->ProfileStamp);
      }
    } else if (line && s->IsBreakpoint(static_cast<int>(line))) {
      Suspend();
      TScDebugExec::StatementHook();
      // Undoes the isPaused of Suspend; the slice test below acts only on a running executor.
      Status = isRunning;
    } else if (line && DebugMode != dmRun) {
      // Stepping: the engine's step rule decides where to stop next.
      TScDebugExec::StatementHook();
    }
  }
  // Cleared at each hook, because GetState takes a paused executor with this flag set for one that
  // can be resumed.
  SliceExpired = false;
  // A SliceDeadline of 0 means no slice, which is why RunSlice turns a computed 0 into 1. The
  // first hook only counts, the second reads the tick count in any case, and later ones wait for
  // the coarse clock to move.
  if (SliceDeadline != 0 && ++SliceHooks > 1 && ClockDue(SliceCoarse, SliceHooks == 2)) {
    TQnDocument* env = TQnScript::DocEnv();
    // The signed difference survives the wrap of the 32-bit tick count: with a deadline of
    // 0xFFFFFFF0 and a count of 0x10 it is 32, so the deadline has passed. A slice is also held
    // open while the script's DocEnv is in an update.
    if ((!env || env->UpdateCount() == 0) && static_cast<std::int32_t>(qnHiResTickCount() - SliceDeadline) >= 0 &&
        CallDepth == 0 && Status == isRunning) {
      Status = isPaused;
      SliceExpired = true;
    }
  }
  if (profiled && line) s->ProfileStamp = qnHiResNow();
  // Stop sets this instead of halting while the debugger has control. It comes after the slice
  // test so that isLoaded wins over isPaused, and GetState then reports idle.
  if (HaltAfterBreak) {
    HaltAfterBreak = false;
    Status = isLoaded;
  }
  // The debugger may have set breakpoints or a step mode in the pause.
  UpdateHookNeeds();
}

void TQnDebugExec::BreakHandler() {
  // Without an OnBreak handler the action stays 0 and the script simply runs on.
  std::uint8_t action = 0;
  if (Script->OnBreak) {
    Script->SetInBreak(true);
    try {
      Script->OnBreak(Script, action);
    } catch (...) {
      // The flag must not outlive the handler: while it is set, Resume returns at once and Stop
      // only defers the halt.
      Script->SetInBreak(false);
      throw;
    }
    Script->SetInBreak(false);
  }
  switch (action) {
    case 0: SetRunMode(); break;
    case 1: SetStepIntoMode(); break;
    case 2: SetStepOverMode(); break;
    default: throw EScriptError("Debug mode?");
  }
}

void TQnDebugExec::Suspend() {
  TScDebugExec::Suspend();
  Status = isPaused;
  UpdateHookNeeds();
}

void TQnDebugExec::RaiseRuntimeError(std::uint32_t ProcNo, std::uint32_t ErrorPosition, std::uint8_t Code,
                                     const std::string& Param, std::exception_ptr Object) {
  TScDebugExec::RaiseRuntimeError(ProcNo, ErrorPosition, Code, Param, Object);
  if (Code == ErNoError) return;
  Script->FireDebugMessage(TQnPoint{0, static_cast<int>(LineOf(ProcNo, ErrorPosition))}, qdmRuntime,
                           ScErrorText(Code, Param.empty() ? std::string("?") : Param) + AddressSuffix());
}

// Finds the statement that covers an offset. With positions 5, 10 and 25 on rows 3, 4 and 6,
// offset 10 gives 4, offset 12 gives 4 (the one before 25) and offset 30 gives 6. Offset 2 lies
// before the first statement and gives 0, but offset 0 stands for the proc itself and gives its
// first row, 3.
std::uint32_t TQnDebugExec::LineOf(std::uint32_t Proc, std::uint32_t CodeOffset) const {
  if (Proc >= Procs.Count()) return 0;
  const TScProcDebugInfo* info = DebugData.Find(Proc);
  if (!info || info->Positions.empty()) return 0;
  const TScDebugPosition* previous = nullptr;
  for (const TScDebugPosition& p : info->Positions) {
    if (p.CodePos >= CodeOffset) {
      if (p.CodePos == CodeOffset || CodeOffset == 0) return p.Row;
      return previous ? previous->Row : 0;
    }
    previous = &p;
  }
  return info->Positions.back().Row;
}

std::uint32_t TQnDebugExec::CurrentProcLine() const {
  return CurrentProc ? LineOf(ProcNumber(CurrentProc), Position) : 0;
}

std::uint32_t TQnDebugExec::ProcIndexOf(const TScProcRec* Proc) const {
  const std::uint32_t no = ProcNumber(Proc);
  // The largest value that stays positive when it is stored in a signed 32-bit integer.
  return no == 0xFFFFFFFF ? 2147483647u : no;
}

int TQnDebugExec::ErrorOffset() const {
  // A failure of the host (a hook that raised) records no run-time error:
  // the statement running is where it happened.
  const std::uint32_t line =
      ExceptionCode != ErNoError ? LineOf(ExceptionProc, ExceptionPos) : CurrentProcLine();
  return qnPointToOffset(Script->GetSource(), TQnPoint{0, static_cast<int>(line)});
}

// ---------------------------------------------------------------- views

namespace {

void AddNamedValues(TStrings* List, const TScStringList* Names, TScValueRec* (*Value)(const TQnDebugExec&, std::uint32_t),
                    const TQnDebugExec& Exec) {
  // No list of names adds nothing, while a name without a value cell still gets its line, as
  // "Name=".
  if (!Names) return;
  for (std::uint32_t i = 0; i < Names->Count(); ++i) {
    std::string text;
    if (TScValueRec* cell = Value(Exec, i)) ScValueToText(cell, "", text);
    List->Add(Names->StringAt(i) + "=" + text);
  }
}

TScValueRec* GlobalAt(const TQnDebugExec& E, std::uint32_t I) { return E.GlobalVarValue(I); }
TScValueRec* ParamAt(const TQnDebugExec& E, std::uint32_t I) { return E.ParamValue(I); }
TScValueRec* LocalAt(const TQnDebugExec& E, std::uint32_t I) { return E.LocalVarValue(I); }

// Brackets a list's changes in one update.
struct TUpdate {
  TStrings* List;
  explicit TUpdate(TStrings* L) : List(L) { List->BeginUpdate(); }
  // Runs when reading a value throws as well, so the list is not left in an open update.
  ~TUpdate() { List->EndUpdate(); }
};

}  // namespace

bool TQnEngineScript::IsBreakpoint(int Line) const {
  return std::find(FBreakpoints.begin(), FBreakpoints.end(), Line) != FBreakpoints.end();
}

void TQnEngineScript::ToggleBreakpoint(int Line, bool On) {
  // Keeps each line in the list once, and guarantees that the search below finds the line to
  // remove.
  if (On == IsBreakpoint(Line)) return;
  if (On) {
    FBreakpoints.push_back(Line);
  } else {
    const auto it = std::find(FBreakpoints.begin(), FBreakpoints.end(), Line);
    *it = FBreakpoints.back();
    // The last entry has filled the gap, so order is not kept: removing 3 from 3, 7, 9 leaves 9,
    // 7.
    FBreakpoints.pop_back();
  }
  DebugNeedsChanged();
}

void TQnEngineScript::DebugNeedsChanged() {
  if (FExec) FExec->UpdateHookNeeds();
}

void TQnEngineScript::Globals(TStrings* List) const {
  if (!FExec || !List) return;
  TUpdate update(List);
  AddNamedValues(List, &FExec->GlobalNames(), &GlobalAt, *FExec);
}

void TQnEngineScript::Params(TStrings* List) const {
  if (!FExec || !List) return;
  TUpdate update(List);
  AddNamedValues(List, FExec->CurrentParamNames(), &ParamAt, *FExec);
}

void TQnEngineScript::Locals(TStrings* List) const {
  if (!FExec || !List) return;
  TUpdate update(List);
  AddNamedValues(List, FExec->CurrentLocalNames(), &LocalAt, *FExec);
}

void TQnEngineScript::Watches(TStrings* List, const std::vector<std::string>& Names) const {
  if (!List || Names.empty()) return;
  TStringList all;
  if (FExec) {
    // The order decides which value wins, as the search stops at the first match: a parameter or
    // local hides a global of the same name.
    Params(&all);
    Locals(&all);
    Globals(&all);
  }
  for (const std::string& name : Names) {
    // Each requested name yields one line, in the order asked; "=?" stays when the name is unknown
    // or no executor exists.
    std::string entry = name + "=?";
    for (int i = 0; i < all.Count(); ++i)
      if (qnAnsiSameText(all.Names(i), name)) {
        entry = all.Strings(i);
        break;
      }
    List->Add(entry);
  }
}

void TQnEngineScript::Procs(TStrings* List, bool WithLines) const {
  if (!List) return;
  // Unlike the value views, which append, this one starts from an empty list, so a line's index is
  // the proc's number.
  List->Clear();
  if (!FExec) return;
  const TScStringList& names = FExec->ProcNames();
  for (std::uint32_t i = 0; i < names.Count(); ++i) {
    std::string name = names.StringAt(i);
    if (name.empty()) {
      const std::string import = FExec->ImportTextOf(i);
      if (import.rfind("class:", 0) == 0) {
        // "class:" CLASS "|" MEMBER ["@"] "|" tail: the class and member.
        const std::size_t bar1 = import.find('|', 6);
        const std::size_t bar2 = bar1 == std::string::npos ? bar1 : import.find('|', bar1 + 1);
        // The 6 is the length of "class:". For "class:TFOO|BAR@|" this takes "TFOO|BAR@", which
        // becomes "TFOO.BAR" and then "TFOO.BAR_put"; without the "@" it would end in "_get".
        name = import.substr(6, bar2 == std::string::npos ? std::string::npos : bar2 - 6);
        std::replace(name.begin(), name.end(), '|', '.');
        if (!name.empty() && name.back() == '@') name.replace(name.size() - 1, 1, "_put");
        else name += "_get";
      }
    }
    if (name.empty()) name = "zzz" + std::to_string(i);
    // Offset 0 asks LineOf for the first row recorded for the proc.
    if (WithLines) List->Add(name + "=" + std::to_string(FExec->LineOf(i, 0)));
    else List->Add(name);
  }
}

void TQnEngineScript::CallStack(TStrings* List) const {
  if (!List || !FExec) return;
  auto add = [&](const TScProcRec* Proc, std::uint32_t Position) {
    const std::uint32_t no = FExec->ProcNumber(Proc);
    const std::string name = FExec->ProcNames().StringAt(no);
    if (name.empty()) return;
    List->Add(name + " [" + std::to_string(FExec->LineOf(no, Position)) + "]");
  };
  for (std::uint32_t i = 0; i < FExec->Stack.Count(); ++i) {
    TScValueRec* cell = FExec->Stack.ItemAt(i);
    // Return addresses lie among ordinary values on the engine's stack; each names a proc and the
    // place in it where execution goes on.
    if (cell && cell->FType && ScBaseOf(cell) == btReturnAddress) add(cell->Data.Ret.Proc, cell->Data.Ret.Position);
  }
  // The running proc has no return address of its own on the stack, so it is added last, after its
  // callers from the outermost inwards.
  if (FExec->CurrentProc) add(FExec->CurrentProc, FExec->Position);
}

}  // namespace qn
