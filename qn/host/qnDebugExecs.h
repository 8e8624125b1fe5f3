// The executor every script object runs in: the engine's debugging
// executor with the host's statement hook and run-time error hook.
//
// The statement hook, called by the engine at statement starts (the
// positions the debug data records) and before backward jumps and calls,
// does three things: at statement starts it measures per-statement time for
// the profiler and stops at breakpoint lines, handing control to the
// debugger through the script's OnBreak; everywhere it runs it ends a time
// slice once the deadline RunSlice set has passed, so that a loop or a
// recursion without statements still yields. Without profiling, breakpoints
// and stepping it does only the slice test, and is then not wanted at
// statement starts at all (UpdateHookNeeds tells the engine): it runs before
// every call of a native and before every LoopSliceInterval-th backward jump
// or call of a script proc, which costs a loop next to nothing. Hooks may
// come every few nanoseconds, and the tick count costs some hundred: it is
// read at the first test of a slice and then whenever the coarse clock (a
// few nanoseconds to read, steps of 1 to 4 ms) has moved, so a slice ends at
// most one coarse step and LoopSliceInterval loop turns after its deadline.
//
// Pausing is synchronous: the debugger's handler runs inside the hook while
// the script waits. A slice never pauses while a call by name runs on the
// executor, since such a call must return to its native caller.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qn/engine/scDebugExec.h"

namespace qn {

class TQnEngineScript;

class TQnDebugExec : public TScDebugExec {
 public:
  explicit TQnDebugExec(TQnEngineScript* AScript);

  void StatementHook() override;
  void RaiseRuntimeError(std::uint32_t ProcNo, std::uint32_t Position, std::uint8_t Code, const std::string& Param,
                         std::exception_ptr Object) override;
  void Suspend() override;
  bool ResolveImport(std::string_view Name, TScProcRec* Proc) override;

  // Tells the engine whether the hook is wanted at statement starts: while
  // the script is profiled, has breakpoints or is stepped or paused. Called
  // wherever one of those can start: in the hook, at Suspend, and by the
  // script object when breakpoints or profiling change.
  void UpdateHookNeeds();
  // Loops and calls of script procs between two slice tests.
  static constexpr std::uint32_t LoopSliceInterval = 256;

  // Reads the debug data and indexes the statement starts of every proc.
  void LoadDebugInfo(const std::string& Data);

  // The source line recorded for a code offset of a proc (0 when none).
  std::uint32_t LineOf(std::uint32_t Proc, std::uint32_t CodeOffset) const;
  std::uint32_t CurrentProcLine() const;
  // The number of a proc record; 2147483647 when absent.
  std::uint32_t ProcIndexOf(const TScProcRec* Proc) const;
  // The source offset of the line feed that ends the line of the last
  // run-time error (of the running statement when none is recorded).
  int ErrorOffset() const;
  // The address of the error being handled; this platform keeps none.
  std::string AddressSuffix() const { return std::string(); }
  // The import text a proc had before it was bound (empty for others).
  std::string ImportTextOf(std::uint32_t ProcNo) const;

  bool SliceExpired = false;
  // Set during a stop to end the run once the stopped statement's hook is
  // over; halting inside the stop would empty a stack still in use.
  bool HaltAfterBreak = false;
  std::uint32_t SliceDeadline = 0;
  // Hooks seen since the slice began: a slice runs at least one
  // instruction, so that a deadline already past still makes progress.
  std::uint32_t SliceHooks = 0;
  // The coarse clock when the slice test last read the tick count.
  std::int64_t SliceCoarse = 0;
  std::int32_t CallDepth = 0;
  TQnEngineScript* const Script;

 private:
  // The line of a statement starting at Position of the current proc, or 0.
  std::uint32_t StatementLineHere();
  void BreakHandler();

  // Per proc: statement start offsets and their lines, sorted by offset.
  std::unordered_map<const TScProcRec*, std::vector<std::pair<std::uint32_t, std::uint32_t>>> FStarts;
  std::vector<std::string> FImportTexts;
  const TScProcRec* FStartsProc = nullptr;
  const std::vector<std::pair<std::uint32_t, std::uint32_t>>* FCurrentStarts = nullptr;
};

}  // namespace qn
