// The interpreter of the script engine: one loaded program and its run.
//
// TScExec holds the program read from bytecode (types, procs, globals), a
// value stack, the registered natives and special import resolvers, the run
// status and the last run-time error. A host registers natives, loads the
// bytecode, runs the main block once (RunLoop) and then calls procs by number
// as often as it likes (CallProcByNumber).
//
// Invariants: failures of a script are run-time errors with a code, never
// host exceptions leaving RunLoop; a native's exception becomes error 20 and
// the interpreter keeps the exception. An error unwinds to the innermost try
// frame of the run that raised it; a run started by CallProcByNumber from a
// native sees only its own frames, and its uncaught error reaches the outer
// run at the native's call. Frames of a call are removed when it returns.
// Only a frame that caught an error re-raises it when left; handling (or
// returning out of) a handler restores the error recorded when its try
// statement began, so a try statement inside a handler leaves that
// handler's error alone.
//
// Traps: one thread at a time, no locks. Re-entry happens only through
// natives that call CallProcByNumber. An exception thrown by OnException
// leaves RunLoop after the failing instruction ended, the error not
// recorded. An exception thrown by OnRunLine or an overridden
// StatementHook is not caught: it leaves RunLoop with the status
// still running and the run's cells on the stack; after Halt, the next run of
// the main block frees them. Stack bases, positions and proc numbers are
// 32-bit values computed modulo 2^32, as the bytecode addresses them.
#pragma once

#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qn/engine/scErrors.h"
#include "qn/engine/scUtils.h"
#include "qn/engine/scValues.h"

namespace qn {

class TScExec;

// The runs of interpreters on this thread, innermost first: RunLoop links one
// for its run and unlinks it when it returns, however it returns. A stack
// walk finds the frame of a run as the one just inside the frame whose
// return address is ReturnAddress (the address in RunLoop's caller).
struct TScRunAnchor {
  TScExec* Exec;
  void* ReturnAddress;
  TScRunAnchor* Outer;
};
// The innermost run of the calling thread; nullptr when none.
TScRunAnchor* ScInnermostRun();

// A script that re-enters the engine through a native (an event handler
// that changes what fired it, a procedure that calls itself through
// Execute) nests runs on the native stack, which the value stack's bound
// does not see. A run does not start when this thread already has
// ScMaxRunDepth runs, or when less than ScRunStackReserve bytes of its stack
// (a quarter of a smaller stack, but at least ScRunStackFloor) are left:
// room for the natives of the deepest run and for unwinding. The call fails
// with erOutOfStackRange, as a recursion of script procs does. The floor is
// many times the largest frame of a native a script reaches (a few KB): the
// natives keep their buffers off the stack, so that a small stack (ulimit
// -s 256) holds them at the deepest run too.
constexpr std::uint32_t ScMaxRunDepth = 1000;
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's frames are several times larger.
constexpr std::uintptr_t ScRunStackReserve = std::uintptr_t{3} << 20;
constexpr std::uintptr_t ScRunStackFloor = std::uintptr_t{128} << 10;
#else
constexpr std::uintptr_t ScRunStackReserve = std::uintptr_t{1} << 20;
constexpr std::uintptr_t ScRunStackFloor = std::uintptr_t{64} << 10;
#endif
// Whether another run would pass either bound.
bool ScNoRoomForAnotherRun();

// A native: reads and writes its parameters on the stack; false fails the call.
using TScNativeHandler = bool (*)(TScExec* Exec, TScProcRec* Proc, TScValueList* Globals, TScValueList* Stack);
// A special import resolver: binds an external proc by its import text.
using TScSpecialResolver = bool (*)(TScExec* Exec, TScProcRec* Proc, std::uintptr_t Tag);
using TScCleanupProc = void (*)(TScExec* Exec, void* Data);

struct TScTranslation;
struct TScOp;

// A proc's declaration as the bytecode keeps it: the result type number (-1
// for a procedure) and the parameters in declaration order. An empty text
// parses as not Known; false for a text that is not a declaration. Costs time
// in proportion to the text's length.
struct TScProcDecl {
  std::int32_t Result = -1;
  struct TParam {
    bool ByRef;
    std::uint32_t TypeNo;
  };
  std::vector<TParam> Params;
  bool Known = false;
};
bool ScParseProcDecl(std::string_view Text, TScProcDecl& Out);

struct TScProcRec {
  bool External = false;
  std::string ExportName;
  std::string ExportDecl;
  std::uint32_t ExportNameHash = 0;
  // Internal: ExportDecl read once when the proc is loaded, for calls by name
  // and event handlers; DeclValid is false (Decl not Known) for a text that is
  // not a declaration. ExportDecl must not change once loaded.
  TScProcDecl Decl;
  bool DeclValid = true;
  // Internal: the proc's own copy of its code. It must not change once
  // loaded: the interpreter runs a translation of it, made when the proc
  // first runs. Only a Code whose storage changed (assigned anew with another
  // length, say) is translated again; bytes changed in place go unseen.
  std::string Code;
  // Internal: that translation; the interpreter's own, never read by hosts.
  std::shared_ptr<TScTranslation> Translation;
  // External.
  TScNativeHandler Handler = nullptr;
  std::string Name;
  std::uintptr_t Ext1 = 0;
  std::uintptr_t Ext2 = 0;
};

struct TScNativeProc {
  std::string Name;
  std::uint32_t NameHash = 0;
  TScNativeHandler Handler = nullptr;
  std::uintptr_t Ext1 = 0;
  std::uintptr_t Ext2 = 0;
  // Asked when an external proc binds to this native; false refuses the binding.
  bool (*BindCheck)(const TScNativeProc* Native, const TScProcRec* Proc) = nullptr;
};

struct TScMarshallingEntry;

struct TSpecialProc {
  TScSpecialResolver Resolver = nullptr;
  std::string Name;
  std::uint32_t NameHash = 0;
  std::uintptr_t Tag = 0;
};

struct TResType {
  std::string Name;
  std::uint32_t NameHash = 0;
  TScResourceProc Proc = nullptr;
};

struct TScExportedVar {
  std::string Name;
  std::uint32_t NameHash = 0;
  std::uint32_t VarNo = 0;
};

struct TScCleanupEntry {
  TScCleanupProc Proc = nullptr;
  void* Data = nullptr;
};

// The recorded run-time error: code (0 none), parameter, place and the host
// exception that caused it.
struct TScErrorState {
  std::uint8_t Code = 0;
  std::string Param;
  std::uint32_t Proc = 0xFFFFFFFF;
  std::uint32_t Pos = 0xFFFFFFFF;
  std::exception_ptr Object;
};

// One entered try statement. Positions are absolute within the proc's code;
// ScNoPosition marks an entry that is cleared (or was entered already).
struct TScTryFrame {
  TScProcRec* Proc = nullptr;
  std::uint32_t StackBase = 0;
  std::uint32_t StackCount = 0;
  std::uint32_t FinallyPos = 0;
  std::uint32_t ExceptPos = 0;
  std::uint32_t Finally2Pos = 0;
  std::uint32_t EndPos = 0;
  // The run (nesting of CallProcByNumber) that pushed the frame.
  std::uint32_t RunLevel = 0;
  // The RET waiting for this frame's finally block, or ScNoPosition.
  std::uint32_t ReturnPos = 0xFFFFFFFF;
  // Set from the moment the frame catches an error until its except block
  // has handled it: only then does leaving the frame re-raise the error.
  bool Caught = false;
  // The error recorded when the frame was pushed (the one an enclosing
  // handler may be working on); it is in force again once this frame's own
  // error has been handled or abandoned by a return.
  TScErrorState Outer;
};
constexpr std::uint32_t ScNoPosition = 0xFFFFFFFF;
// The most entries the value stack holds: a call that would pass it raises
// erOutOfStackRange, so that a recursion without end stops with the
// engine's error (after about a quarter of a million levels of a
// one-argument function) instead of taking the process's memory.
constexpr std::uint32_t ScMaxStackCount = std::uint32_t{1} << 20;

// The cells of recursive calls that the translation's fused runs keep
// pending (scExec_Translation.cpp).
struct TScPendingCells;
struct TScPendingCellsDelete {
  void operator()(TScPendingCells* Cells) const;
};

enum TScExecStatus : std::uint8_t { isNotLoaded = 0, isLoaded = 1, isRunning = 2, isPaused = 3 };

// Called for every raised error before it is recorded.
using TScExceptionEvent = std::function<void(TScExec* Exec, std::uint8_t Code, const std::string& Param,
                                             std::exception_ptr Object, std::uint32_t ProcNo,
                                             std::uint32_t Position)>;
using TScRunLineEvent = std::function<void(TScExec* Exec)>;

class TScExec {
 public:
  TScExec();
  virtual ~TScExec();
  TScExec(const TScExec&) = delete;
  TScExec& operator=(const TScExec&) = delete;

  // Virtual operations, in the order hosts override them.
  virtual void StatementHook();
  virtual bool ResolveImport(std::string_view Name, TScProcRec* Proc);
  virtual void RaiseRuntimeError(std::uint32_t ProcNo, std::uint32_t Position, std::uint8_t Code,
                                 const std::string& Param, std::exception_ptr Object);
  virtual bool LoadBytecode(std::string_view Bytecode);
  virtual void Clear();
  virtual void ResetGlobals();
  virtual void Halt();
  virtual void Suspend();
  // Whether a statement starts at Position of Proc: every instruction, here;
  // the debugging interpreters answer from the debug data.
  virtual bool IsStatementStart(const TScProcRec* Proc, std::uint32_t Position);

  // Out of line, so that its return address marks the run (TScRunAnchor).
  [[gnu::noinline]] bool RunLoop();
  // Params: the parameters from the last to the first, then the result cell;
  // the list keeps owning them. May be null.
  bool CallProcByNumber(TScValueList* Params, std::uint32_t ProcNo);

  // Translates an internal proc now (procs are otherwise translated when
  // they first run) and answers the size of its translation in bytes; 0 for
  // an external proc.
  std::size_t TranslateProc(TScProcRec* Proc);
  // The adds of an internal proc's code that its translation runs as string
  // appends (translating it now when it was not); 0 for an external proc.
  std::size_t TranslatedAppends(TScProcRec* Proc);

  // Natives and imports.
  TScNativeProc* RegisterNativeProc(std::string_view Name, TScNativeHandler Handler, std::uintptr_t Ext1,
                                    std::uintptr_t Ext2);
  TScNativeProc* FindNativeProc(std::string_view Name) const;
  void AddSpecialImport(std::string_view Name, TScSpecialResolver Resolver, std::uintptr_t Tag);
  void AddResourceType(std::string_view Name, TScResourceProc Proc);
  // Entries are not owned; the first that handles a value serves it.
  void AddMarshallingEntry(TScMarshallingEntry* Entry) { MarshallingEntries.Append(Entry); }
  void AddCleanup(TScCleanupProc Proc, void* Data);
  // Searches backwards from min(Index, last); sets Index to the entry's index
  // minus one, or to -1 and answers null.
  void* FindCleanup(TScCleanupProc Proc, std::int32_t& Index) const;

  // Lookups in the loaded program.
  std::int32_t FindExportedProc(std::string_view Name) const;
  std::int32_t FindExportedType(std::string_view Name) const;
  TScTypeRec* TypeAt(std::uint32_t TypeNo) const { return Types.ItemAt(TypeNo); }
  TScTypeRec* FindType(std::uint32_t StartNo, std::uint8_t BaseType, std::uint32_t& TypeNo) const;
  TScTypeRec* TypeByBaseCode(std::uint8_t BaseType) const;
  // The number of a proc record, -1 (as unsigned) when it is none of ours.
  std::uint32_t ProcNumber(const TScProcRec* Proc) const;

  // Errors: all three record the proc and position of the running code.
  void RaiseError(std::uint8_t Code, const std::string& Param, std::exception_ptr Object);
  void RaiseCode(std::uint8_t Code) { RaiseError(Code, std::string(), nullptr); }
  void RaiseErrorCode(std::uint8_t Code, const std::string& Param) { RaiseError(Code, Param, nullptr); }
  // Hands the recorded exception object out of the interpreter.
  std::exception_ptr TakeExceptionObject();

  // Values.
  bool AssignValue(TScValueRec* Dest, TScValueRec* Src);
  bool CopyElements(TScValueRec* Dest, TScValueRec* Src);
  bool Calc(TScValueRec* Dest, TScValueRec* Src, std::uint8_t Operator);
  bool Compare(TScValueRec* Left, TScValueRec* Right, TScValueRec* Dest, std::uint8_t Operator);
  bool NotValue(TScValueRec* Cell);
  bool NegValue(TScValueRec* Cell);
  bool BitNotValue(TScValueRec* Cell);

  // Runs procs through their translation (the decoded form with fast paths
  // for the common cases) or, when false, through the reference decoder
  // alone. Both give the same run: positions, errors, hooks, the stack and
  // the values; the reference is the oracle the translation is tested on.
  bool UseTranslation = DefaultUseTranslation;
  // What new interpreters take; the tests run every engine test both ways.
  static inline bool DefaultUseTranslation = true;

  // When set, the statement hook runs before the first instruction of a run
  // and after the instructions that end where a statement starts
  // (IsStatementStart), not after every instruction: for a host whose hook
  // acts only at statements (positions, breakpoints, stepping). Both ways
  // of running honour it alike.
  bool HookStatementsOnly = false;
  // With HookStatementsOnly, the hook runs also before every backward jump
  // and every call, where a loop or a recursion can go on without passing a
  // statement start (a loop with an empty body, a program without debug
  // data): a host that ends time slices in its hook ends them there too. A
  // call of a script proc whose code begins at a statement start leaves the
  // hook to that statement.
  bool HookLoopsAndCalls = false;
  // With HookStatementsOnly: whether the host wants its hook at statement
  // starts at present. A host whose hook acts at statements only while it
  // debugs (breakpoints, stepping, profiling) clears it in between and sets
  // it again, at the latest, in the hook or the native that makes the need
  // (the interpreter takes a change from the next instruction on). While it
  // is clear, the hook runs only where HookLoopsAndCalls puts it, and before
  // a backward jump or a call of a script proc only at every
  // LoopHookInterval-th of them (one counter for the run); a call of a
  // native, whose time has no bound, still hooks every time. Both ways of
  // running count alike.
  bool HookAtStatements = true;
  std::uint32_t LoopHookInterval = 1;
  // The kinds of places HookLoopsAndCalls hooks.
  enum TLoopOrCall : std::uint8_t { lcNone = 0, lcCounted = 1, lcNative = 2 };

  // Free for the host.
  void* HostData = nullptr;
  bool CompareFlag = false;
  bool ResetGlobalsAfterRun = false;
  TScExceptionEvent OnException;
  TScRunLineEvent OnRunLine;

  TScVariantMemoryManager Pool;
  TScTypedList<TResType> ResourceTypes;
  TScTypedList<TScTryFrame> TryFrames;
  TScTypedList<TScCleanupEntry> CleanupList;
  TScTypedList<TScExportedVar> ExportedVars;
  TScTypedList<TScTypeRec> Types;
  TScTypedList<TScProcRec> Procs;
  TScValueList Globals;
  TScValueList Stack;
  std::uint32_t MainProc = 0xFFFFFFFF;
  std::uint8_t Status = isNotLoaded;
  TScProcRec* CurrentProc = nullptr;
  std::uint32_t Position = 0;
  std::uint32_t StackBase = 0xFFFFFFFF;
  TScTypedList<TSpecialProc> SpecialImports;
  TScTypedList<TScNativeProc> NativeProcs;
  TScTypedList<TScMarshallingEntry> MarshallingEntries;

  // The last error.
  std::exception_ptr ExceptionObject;
  std::uint32_t ExceptionProc = 0xFFFFFFFF;
  std::uint32_t ExceptionPos = 0xFFFFFFFF;
  std::uint8_t ExceptionCode = ErNoError;
  std::string ExceptionParam;

  // Types the interpreter itself uses.
  TScTypeRec ReturnAddressType;
  TScTypeRec VariantType;
  TScTypeRec VariantArrayType;
  TScTypeRec U32Type;

 protected:
  void RegisterBuiltins();
  // Whether the hook runs before the instruction at Position of Proc, as
  // HookStatementsOnly and HookLoopsAndCalls ask.
  bool HooksAt(const TScProcRec* Proc, std::uint32_t Position) {
    if (!HookStatementsOnly || (HookAtStatements && IsStatementStart(Proc, Position))) return true;
    if (!HookLoopsAndCalls) return false;
    const std::uint8_t kind = LoopOrCallAt(Proc, Position);
    if (kind == lcNone || (HookAtStatements && CallHooksInCallee(Proc, Position))) return false;
    return kind == lcNative || HookAtStatements || LoopHookDue();
  }
  // Whether the instruction at Position of Proc calls a script proc whose
  // code begins at a statement start: while the hook runs at statements, it
  // then runs there, and not before the call. Defined in scExec_Calls.cpp.
  bool CallHooksInCallee(const TScProcRec* Proc, std::uint32_t Position);
  // What the instruction at Position of Proc is to HookLoopsAndCalls: a call
  // of a native (or of a proc that is no longer there), a jump to itself or
  // further back or a call of a script proc, or neither (also for bytes that
  // are no whole instruction). Defined in scExec_Translation.cpp, beside the
  // decoder it uses.
  std::uint8_t LoopOrCallAt(const TScProcRec* Proc, std::uint32_t Position) const;
  // Counts a loop or call where the hook is counted: true when it is due.
  bool LoopHookDue() {
    if (FLoopHookCountdown > 1) {
      --FLoopHookCountdown;
      return false;
    }
    FLoopHookCountdown = LoopHookInterval;
    return true;
  }
  // Changed whenever IsStatementStart may answer differently (new debug
  // data): translations then mark their statement starts again.
  void StatementStartsChanged() { ++FStatementStamp; }

 private:
  struct TOperand;

  // The run loop and the instructions.
  bool ExecuteInstruction();
  // The reference: one instruction read and run from Position.
  bool ExecuteReference();
  // Runs the translation from CurrentProc and Position until the status
  // leaves running (true) or an instruction fails (false); OwnHook as in
  // RunLoop. Defined in scExec_Translation.cpp.
  // With Handlers set, only hands out the table of its handlers.
  bool RunTranslated(bool OwnHook, const void* const** Handlers = nullptr);
  bool RunLoopBody();
  TScTranslation* TranslationOf(TScProcRec* Proc, const void* const* Handlers);
  bool ReadByte(std::uint8_t& Value);
  bool ReadLong(std::uint32_t& Value);
  bool ReadData(void* Data, std::uint32_t Size);
  bool ReadOperand(TOperand& Op, bool Deref);
  bool ReadOperandGeneral(TOperand& Op, bool Deref);
  bool ReadConstant(TScTypeRec* Type, TScValueRec* Cell);
  TScValueRec* VariableCell(std::uint32_t Ref);
  void DisposeTemp(TOperand& Op);
  bool CallProc(std::uint32_t ProcNo);
  bool CallNative(TScProcRec* Proc);
  bool DoReturn(std::uint32_t RetPosition);
  bool PushExceptionHandler();
  bool PopExceptionHandler();
  bool LeaveFrame();
  void PopStackTo(std::uint32_t Count);
  void ClearErrorState();
  TScErrorState SaveErrorState() const;
  void RestoreErrorState(const TScErrorState& State);
  // Frees the frames of runs at FromLevel and deeper.
  void FreeTryFrames(std::uint32_t FromLevel);
  bool BelongsToCall(const TScTryFrame* Frame) const;
  // The return hints of translated calls (FReturnHints): a call notes where
  // it returns to (an op index), dropping hints of calls that are gone; a
  // return takes the hint of its own call, or ScNoPosition.
  void NoteReturn(std::uint32_t Base, std::uint32_t Op);
  std::uint32_t TakeReturnHint(std::uint32_t Base);
  // A new cell of a type without initial contents (as ScCreateValue makes
  // it), a spare one when there is one; null when no memory could be had.
  TScValueRec* NewPlainCell(TScTypeRec* Type);
  // NewPlainCell for a type known to have no initial contents.
  TScValueRec* TakePlainCell(TScTypeRec* Type);
  // Gives up a reference of Cell as ScDisposeValue does, keeping a cell
  // that holds nothing as a spare.
  void DropCell(TScValueRec* Cell);
  // Keeps a cell that holds nothing and has no other owner as a spare;
  // false when the store is full.
  bool KeepAsSpare(TScValueRec* Cell);
  // Disposes the cells above Count as PopStackTo does, through DropCell.
  void DropStackTo(std::uint32_t Count);
  // Fused runs of the translation pop and push cells as the ops do.
  friend struct TScRunSteps;
  void ReleaseSpareCells();

  // The loader.
  bool LoadTypes(std::string_view Data, std::uint32_t& Pos, std::uint32_t Count);
  bool LoadProcs(std::string_view Data, std::uint32_t& Pos, std::uint32_t Count);
  bool LoadVars(std::string_view Data, std::uint32_t& Pos, std::uint32_t Count);
  void LoadFailed(std::uint8_t Code, const std::string& Param = std::string());

  std::uint8_t FRunEntryStatus = isNotLoaded;
  // Nesting of runs started by CallProcByNumber; frames and unwinding are per level.
  std::uint32_t FRunLevel = 0;
  // Counts raised errors, so a failing native can tell whether it raised one.
  std::uint32_t FRaiseCount = 0;
  // Set by a nested CallProcByNumber whose run ended with an uncaught error,
  // with FRaiseCount as it was then: a raise after it (the native reporting
  // the failure as its own) means the failure has been raised in this run.
  bool FNestedFailure = false;
  std::uint32_t FNestedFailureRaise = 0;
  void FlagNestedFailure() {
    FNestedFailure = true;
    FNestedFailureRaise = FRaiseCount;
  }
  bool FStartedByCall = false;
  // An exception of OnException, passed on after the instruction ended.
  std::exception_ptr FHostException;
  std::uint32_t FStatementStamp = 1;
  // Loops and calls still to pass before the counted hook is due.
  std::uint32_t FLoopHookCountdown = 1;
  // The op each translated call returns to, with the stack index of its
  // return address, innermost last: a return takes it instead of searching
  // the caller's ops. Only a hint: a return uses it when it is the op at
  // the position the return address holds, in the caller's translation.
  struct TReturnHint {
    std::uint32_t Base;
    std::uint32_t Op;
  };
  std::vector<TReturnHint> FReturnHints;
  // Cells of types that hold nothing (ordinals, reals, return addresses),
  // disposed by translated pops and returns and taken again by their pushes
  // and calls, so that a call's cells do not go through the pool each time.
  // They go back to the pool when the translated run loop is left.
  static constexpr std::uint32_t SpareCellCount = 64;
  TScValueRec* FSpareCells[SpareCellCount] = {};
  std::uint32_t FSpares = 0;
  // The room of the pending cells of the translated runs, kept from one
  // run to the next as the stack's block is, empty whenever no run is in
  // its steps (a nested run meets it empty).
  std::unique_ptr<TScPendingCells, TScPendingCellsDelete> FPending;
};

// The two reads every instruction makes take the short way when the bytes
// are there; the general read raises at the end of the code. Inline, as the
// instructions of every source file of the interpreter use them.
inline bool TScExec::ReadByte(std::uint8_t& Value) {
  const std::string& code = CurrentProc->Code;
  if (Position < code.size()) {
    Value = static_cast<std::uint8_t>(code[Position++]);
    return true;
  }
  return ReadData(&Value, 1);
}

inline bool TScExec::ReadLong(std::uint32_t& Value) {
  const std::string& code = CurrentProc->Code;
  unsigned char b[4];
  if (Position <= code.size() && code.size() - Position >= 4) {
    std::memcpy(b, code.data() + Position, 4);
    Position += 4;
  } else if (!ReadData(b, 4)) {
    return false;
  }
  Value = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
  return true;
}

inline void TScExec::NoteReturn(std::uint32_t Base, std::uint32_t Op) {
  while (!FReturnHints.empty() && FReturnHints.back().Base >= Base) FReturnHints.pop_back();
  FReturnHints.push_back({Base, Op});
}

inline std::uint32_t TScExec::TakeReturnHint(std::uint32_t Base) {
  while (!FReturnHints.empty() && FReturnHints.back().Base > Base) FReturnHints.pop_back();
  if (FReturnHints.empty() || FReturnHints.back().Base != Base) return ScNoPosition;
  const std::uint32_t op = FReturnHints.back().Op;
  FReturnHints.pop_back();
  return op;
}

inline TScValueRec* TScExec::NewPlainCell(TScTypeRec* Type) {
  if (!Type || ScHasInitialContents(Type->BaseType)) return ScCreateValue(Pool, Type);
  return TakePlainCell(Type);
}

inline TScValueRec* TScExec::TakePlainCell(TScTypeRec* Type) {
  if (FSpares == 0) return ScCreateValue(Pool, Type);
  TScValueRec* cell = FSpareCells[--FSpares];
  // A spare cell is poisoned as a released one is, so that a use after its
  // disposal is still found under AddressSanitizer.
  QN_UNPOISON(cell, sizeof(TScValueRec));
  cell->FType = Type;
  cell->RefCount = 0;
  // Zeroed through its widest member: a byte-wise clear would make the
  // compiler reload a fused run's state after every cell made.
  static_assert(sizeof(TScReturnAddress) == sizeof cell->Data);
  cell->Data.Ret = TScReturnAddress{};
  return cell;
}

inline bool TScExec::KeepAsSpare(TScValueRec* Cell) {
  if (FSpares >= SpareCellCount) return false;
  FSpareCells[FSpares++] = Cell;
  QN_POISON(Cell, sizeof(TScValueRec));
  return true;
}

inline void TScExec::DropCell(TScValueRec* Cell) {
  if (Cell && Cell->RefCount == 0 && !ScHoldsContents(ScBaseOf(Cell)) && KeepAsSpare(Cell)) return;
  ScDisposeValue(Pool, Cell);
}

inline void TScExec::ReleaseSpareCells() {
  while (FSpares > 0) {
    TScValueRec* cell = FSpareCells[--FSpares];
    QN_UNPOISON(cell, sizeof(TScValueRec));
    Pool.ReleaseCell(cell);
  }
}

inline void TScExec::DropStackTo(std::uint32_t Count) {
  while (Stack.Count() > Count) {
    TScValueRec* cell = Stack.Last();
    Stack.Pop();
    DropCell(cell);
  }
}

}  // namespace qn
