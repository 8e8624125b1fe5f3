// The script object on the script engine: source with its include files to
// bytecode, the units of the uses clause bound into the compiler and the
// executor, the standard globals and console routines, runs to the end or
// in time slices, and calls of exported procedures by name with variants.
//
// Life: SetSource expands "{$I name}" directives (at most 32 levels deep and
// 16 MB expanded, else EScriptError naming the include) and unloads;
// loading compiles when needed (SetCompiled), binds the used units again at
// run time when the compiler is gone, installs the shared run-time class
// importer, loads bytecode and debug data and sets the globals. The script
// named "program model" compiles once per process and is loaded from the
// cache after that, without a compiler.
//
// Every engine failure becomes a text naming the script, the line and the
// column: name "(" line "/" column "):" CR LF text. CurrentScript is the
// script while it compiles, loads, runs or is called, and is restored on
// every exit.
//
// Trap: the debugger's stop runs a nested event loop inside the executor's
// statement hook, where another window may free or unload the script. So
// `delete` waits while an engine call of the script is on the stack (a run,
// a slice, a call by name), and Unload while the executor runs under one:
// both halt the run (where the stop returns), and the outermost engine call
// frees or unloads on its way out. Stop during a stop halts there too, since
// the stopped statement still holds the executor's stack.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "qn/host/qnScripts.h"

namespace qn {

class TQnDebugExec;
class TScPascalCompiler;

class TQnEngineScript : public TQnScript {
  QN_CLASS(TQnEngineScript, TQnScript)

 public:
  explicit TQnEngineScript(TComponent* AOwner);
  ~TQnEngineScript() override;
  // Frees at once, or once the outermost engine call on the stack returns.
  void operator delete(TQnEngineScript* Obj, std::destroying_delete_t);
  using TObject::operator new;
  static void operator delete(void* Block) { ::operator delete(Block); }

  bool IsInCall() const override;
  bool InBreak() const override { return FInBreak; }
  const std::vector<std::string>& UsedUnits() const override { return FUsedUnits; }
  bool IsCompiled() const override { return !FBytecode.empty(); }
  // An executor that holds the bytecode (compiling alone makes an empty one).
  bool IsLoaded() const override;
  void SetCompiled(bool Value) override;
  void SetLoaded(bool Value) override;
  std::string GetSource() const override { return FSource; }
  int CurrentLine() const override;
  int CurrentProc() const override;
  std::string DebugData() override;
  std::string Bytecode() override;
  TQnScriptState GetState() const override;
  TObject* GetGlobal(const std::string& Name) const override;
  void SetGlobal(const std::string& Name, TObject* Value) override;
  void SetSource(const std::string& Text) override;
  std::string LastExceptionMessage() const override;

  bool IsBreakpoint(int Line) const override;
  void ToggleBreakpoint(int Line, bool On) override;
  void Locals(TStrings* List) const override;
  void Params(TStrings* List) const override;
  void Globals(TStrings* List) const override;
  void Procs(TStrings* List, bool WithLines) const override;
  void CallStack(TStrings* List) const override;
  void Watches(TStrings* List, const std::vector<std::string>& Names) const override;
  void DebuggerDetached() override {
    FBreakpoints.clear();
    DebugNeedsChanged();
  }

  void Compile() override { SetCompiled(true); }
  bool EnsureLoaded() override;
  void Unload() override;
  int CallProc(const std::string& Name, Variant& Result, std::span<const Variant> Params) override;
  void Run() override;
  void RunToEnd() override;
  bool RunSlice(std::uint32_t Milliseconds) override;
  void Stop() override;
  void Resume() override;

  TQnDebugExec* Executor() const { return FExec.get(); }
  bool HasBreakpoints() const { return !FBreakpoints.empty(); }
  void SetInBreak(bool Value) { FInBreak = Value; }
  double ProfileStamp = 0;

 protected:
  TQnEngineScript(TComponent* AOwner, TClass Class);
  void DebugNeedsChanged() override;

 private:
  friend class TQnDebugExec;
  // Counts the engine calls of this script on the stack; the outermost one
  // carries out an unload or a free asked for meanwhile.
  class TEngineCall;
  void FinishDeferred() noexcept;
  // Runs the executor (a run or a call by name) counted in FExecutorDepth.
  template <class F>
  bool RunExecutor(F Work);
  bool OnUses(TScPascalCompiler* Compiler, const std::string& UnitName);
  void RegisterConsole();
  void HoldGlobals(bool Hold);
  std::string PositionText(int Offset, const std::string& Text) const;
  void FreeCompiler();

  std::unique_ptr<TQnDebugExec> FExec;
  std::unique_ptr<TScPascalCompiler> FCompiler;
  std::vector<std::string> FUsedUnits;
  std::vector<std::int32_t> FBreakpoints;
  std::string FSource;
  std::string FBytecode;
  std::string FDebugData;
  bool FInBreak = false;
  int FEngineCalls = 0;
  int FExecutorDepth = 0;
  bool FUnloadPending = false;
  bool FFreePending = false;
  // The objects handed to the loaded script as globals, held for the host.
  std::vector<TQnHandle> FHeld;
};

// The include bounds: nesting depth and expanded size.
constexpr int qnMaxIncludeDepth = 32;
constexpr std::size_t qnMaxExpandedSource = 16u << 20;

// Empties the "program model" compile cache.
void qnClearProgramModelCache();

// Whether a script compiled in this process named Unit in its uses clause
// (any letter case): how the desktop knows that its application shows
// forms before it opens one. Main thread only.
bool qnScriptUnitUsed(const std::string& Unit);
// Forgets the units named so far, as in a process that compiled nothing
// yet (tests that start several applications in one process).
void qnForgetScriptUnitsUsed();

// The unit "CLASSES" in a compilation (when Compiler is not null) and in
// the shared run-time class importer; a second import changes nothing.
// Script classes whose members name its classes import it themselves, so
// that scripts need not use it first.
void qnImportClassesUnit(TScPascalCompiler* Compiler);

// Imports a registered class into a trial compilation and load, so that a
// declaration that does not match its routine fails at once (installed as
// ScriptClassCheckHook by the unit).
void qnCheckScriptClass(const TQnScriptClass* C);
// Checks every class registered so far as qnCheckScriptClass does, all in
// one trial while they bind together; raises what the first class at fault
// raises alone.
void qnCheckScriptClasses();

// Turns the start-up check of the script classes (qnCheckScriptClasses at
// the engine unit's initialisation and at the end of
// qnInitializeUnitsCheckedTogether, qnCheckScriptClass for each class
// registered later) on or off; on unless turned off before those run.
void qnSetScriptClassChecks(bool On);
// The check compares our own declarations with our own routines, so its
// answer is fixed when the program is built. Builds with assertions (the
// test command's, where every end-to-end test starts the program) make it at
// every start; an optimised build starts without it, where it would be a
// sixth of the program's start-up work. A declaration at fault then fails
// the compilation of the first script that uses its class.
inline void qnCheckScriptClassesAsTheBuildSays() {
#ifdef NDEBUG
  qnSetScriptClassChecks(false);
#endif
}

// Runs the initialisations of Units (qnInitializeUnits) with the check of
// each class they register put off to their end, where one trial checks all
// the classes registered (qnCheckScriptClasses): a start that registers
// dozens of classes unit by unit compiles once, not once per unit. A class
// at fault raises as a failing unit does (the units of this call
// finalised).
void qnInitializeUnitsCheckedTogether(std::initializer_list<TQnUnit> Units);

// Initialisation: makes TQnEngineScript the script engine class and checks
// every class registered so far (qnCheckScriptClasses), then each class as
// it is registered; finalisation frees the cache and the shared run-time
// class importer.
extern const TQnUnit qnEngineScriptsUnit;

}  // namespace qn
