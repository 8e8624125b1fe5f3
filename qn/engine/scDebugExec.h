// Debugging execution: interpreters that know the names and source positions
// of the loaded program, and that can step, pause and be inspected.
//
// TScCustomDebugExec reads the compiler's debug data and answers which proc
// runs, what its parameters and locals are called and hold, what the globals
// are called, and where the current statement is in the source.
// TScDebugExec adds run, step over, step into and pause: at every statement
// that has a position it reports the position, and while paused it loops the
// host's OnWhilePaused so that the host keeps its user interface alive. The
// host ends the pause by changing the mode or by halting.
//
// Invariants: debug data belongs to one loaded program; loading bytecode
// clears it (and the mode returns to run at every load, halt and clearing of
// debug data), so the host loads the debug data after the bytecode. The name
// and value accessors describe the script's state while it is paused in the
// statement hook.
//
// Traps: the main block runs with stack base 0xFFFFFFFF, the largest, so a
// step over from the main block also stops in a called proc. Suspend only
// sets the mode: without OnWhilePaused nothing stops.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "qn/engine/scBytecode.h"
#include "qn/engine/scExec.h"

namespace qn {

class TScCustomDebugExec : public TScExec {
 public:
  TScCustomDebugExec() = default;
  ~TScCustomDebugExec() override;

  void Clear() override;
  // Reads the debug data of the loaded program (nothing without one).
  void LoadDebugData(std::string_view Data);
  virtual void ClearDebugInfo();
  // A statement starts where the debug data has a position for the proc;
  // without debug data for it, nowhere.
  bool IsStatementStart(const TScProcRec* Proc, std::uint32_t Position) override;

  // -1 when no proc runs.
  std::int32_t CurrentProcNo() const;
  // Null without debug data for the current proc.
  const TScStringList* CurrentParamNames() const;
  const TScStringList* CurrentLocalNames() const;
  // Null when out of range. ParamValue(0) of a function is its result.
  TScValueRec* GlobalVarValue(std::uint32_t Index) const { return Globals.ItemAt(Index); }
  TScValueRec* ParamValue(std::uint32_t Index) const { return Stack.ItemAt(StackBase - 1 - Index); }
  TScValueRec* LocalVarValue(std::uint32_t Index) const { return Stack.ItemAt(StackBase + 1 + Index); }

  const TScStringList& ProcNames() const { return DebugData.ProcNames; }
  const TScStringList& GlobalNames() const { return DebugData.GlobalNames; }

  TScDebugData DebugData;
  TScProcRec* LastProc = nullptr;
  TScProcDebugInfo* CurrentDebugInfo = nullptr;
  std::uint32_t CurrentSourcePos = 0;
  std::uint32_t CurrentRow = 0;
  std::uint32_t CurrentCol = 0;

 protected:
  // The debug entry of each proc met since the debug data was read.
  std::unordered_map<const TScProcRec*, TScProcDebugInfo*> FInfoOfProc;
  TScProcDebugInfo* DebugInfoOf(const TScProcRec* Proc);

 private:
  bool FDestroying = false;
};

enum TScDebugMode : std::uint8_t { dmRun = 0, dmStepOver = 1, dmStepInto = 2, dmPaused = 3 };

using TScWhilePausedEvent = std::function<void(TScExec* Exec)>;
using TScSourcePositionEvent =
    std::function<void(TScExec* Exec, std::uint32_t SourcePos, std::uint32_t Row, std::uint32_t Col)>;

class TScDebugExec : public TScCustomDebugExec {
 public:
  TScDebugExec() = default;

  void StatementHook() override;
  bool LoadBytecode(std::string_view Bytecode) override;
  void Halt() override;
  // Only sets the mode: the script stops inside the next statement hook.
  void Suspend() override;
  void ClearDebugInfo() override;

  void SetRunMode() { DebugMode = dmRun; }
  void SetStepIntoMode() { DebugMode = dmStepInto; }
  void SetStepOverMode() {
    DebugMode = dmStepOver;
    StepOverBase = StackBase;
  }

  std::uint8_t DebugMode = dmRun;
  std::uint32_t StepOverBase = 0;
  TScWhilePausedEvent OnWhilePaused;
  TScSourcePositionEvent OnSourcePosition;
  bool DebugEnabled = true;
};

// A value as a debugger shows it; Path names published properties of an
// object, separated by ".".
void ScValueToText(TScValueRec* Cell, std::string_view Path, std::string& Text);
// Quoted the script's way: runs of printable characters in quotes (quotes
// doubled), control characters as #code; '' for the empty text.
std::string ScQuoteString(std::string_view S);

}  // namespace qn
