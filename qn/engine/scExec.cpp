// The interpreter: construction, natives and lookups, the run loop, the
// instructions and calls.
#include "qn/engine/scExec.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <typeinfo>
#include <utility>

#include "platform/rtl/rtlExceptions.h"
#include "qn/engine/scBytecode.h"
#include "qn/engine/scOperations.h"
#include "qn/engine/scCallBridge.h"

#if defined(__GNUC__)
#define QN_ALWAYS_INLINE __attribute__((always_inline))
#else
#define QN_ALWAYS_INLINE
#endif

namespace qn {

// An operand of the instruction being executed. A constant of a type
// without heap contents (ordinals, reals, characters, proc numbers) lives in
// Scratch for the instruction's time instead of a pool cell.
// Nothing is initialised here: every instruction pays for its three
// operands, and ReadOperand sets Cell and Temp on every path before an
// instruction looks at them (DisposeTemp only follows a ReadOperand).
struct TScExec::TOperand {
  TScValueRec* Cell;
  bool Temp;
  TScValueRec Scratch;  // filled when used
};

TScExec::TScExec() {
  ReturnAddressType.BaseType = btReturnAddress;
  VariantType.BaseType = btVariant;
  VariantArrayType.BaseType = btArray;
  VariantArrayType.ElementType = &VariantType;
  U32Type.BaseType = btU32;
  // Runs fill and empty the value stack; it keeps its block from one run to
  // the next and gives it back when the script is cleared.
  Stack.KeepStorage();
  RegisterBuiltins();
  AddResourceType("Class", ScClassResourceProc);
  AddMarshallingEntry(&ScClassMarshaller);
}

TScExec::~TScExec() {
  ExceptionObject = nullptr;
  TScExec::Clear();
  for (std::uint32_t i = 0; i < NativeProcs.Count(); ++i) delete NativeProcs.ItemAt(i);
  for (std::uint32_t i = 0; i < SpecialImports.Count(); ++i) delete SpecialImports.ItemAt(i);
  for (std::uint32_t i = 0; i < ResourceTypes.Count(); ++i) delete ResourceTypes.ItemAt(i);
}

void TScExec::Clear() {
  ReleaseSpareCells();
  FreeTryFrames(0);
  for (std::uint32_t i = CleanupList.Count(); i-- > 0;) {
    TScCleanupEntry* entry = CleanupList.ItemAt(i);
    entry->Proc(this, entry->Data);
    delete entry;
  }
  CleanupList.Clear();
  for (std::uint32_t i = 0; i < ExportedVars.Count(); ++i) delete ExportedVars.ItemAt(i);
  ExportedVars.Clear();
  for (std::uint32_t i = Stack.Count(); i-- > 0;) ScDisposeValue(Pool, Stack.ItemAt(i));
  Stack.Clear();
  Stack.Compact();
  for (std::uint32_t i = 0; i < Procs.Count(); ++i) delete Procs.ItemAt(i);
  Procs.Clear();
  for (std::uint32_t i = Globals.Count(); i-- > 0;) ScDisposeValue(Pool, Globals.ItemAt(i));
  Globals.Clear();
  for (std::uint32_t i = 0; i < Types.Count(); ++i) delete Types.ItemAt(i);
  Types.Clear();
  // The blocks the runs emptied and the room of pending calls go back with
  // the script, as the stack's block does.
  Pool.Trim();
  FPending.reset();
  MainProc = ScNoMainProc;
  CurrentProc = nullptr;
  Position = 0;
  StackBase = 0xFFFFFFFF;
  Status = isNotLoaded;
}

TScNativeProc* TScExec::RegisterNativeProc(std::string_view Name, TScNativeHandler Handler, std::uintptr_t Ext1,
                                           std::uintptr_t Ext2) {
  if (Name.size() > 255) Name = Name.substr(0, 255);
  if (FindNativeProc(Name)) return nullptr;
  auto* native = new TScNativeProc{std::string(Name), IfNameHash(Name), Handler, Ext1, Ext2};
  NativeProcs.Append(native);
  return native;
}

TScNativeProc* TScExec::FindNativeProc(std::string_view Name) const {
  const std::uint32_t hash = IfNameHash(Name);
  for (std::uint32_t i = 0; i < NativeProcs.Count(); ++i) {
    TScNativeProc* native = NativeProcs.ItemAt(i);
    if (native->NameHash == hash && native->Name == Name) return native;
  }
  return nullptr;
}

void TScExec::AddSpecialImport(std::string_view Name, TScSpecialResolver Resolver, std::uintptr_t Tag) {
  SpecialImports.Append(new TSpecialProc{Resolver, std::string(Name), IfNameHash(Name), Tag});
}

void TScExec::AddResourceType(std::string_view Name, TScResourceProc Proc) {
  ResourceTypes.Append(new TResType{std::string(Name), IfNameHash(Name), Proc});
}

void TScExec::AddCleanup(TScCleanupProc Proc, void* Data) { CleanupList.Append(new TScCleanupEntry{Proc, Data}); }

void* TScExec::FindCleanup(TScCleanupProc Proc, std::int32_t& Index) const {
  std::int64_t i = Index;
  if (i > static_cast<std::int64_t>(CleanupList.Count()) - 1) i = static_cast<std::int64_t>(CleanupList.Count()) - 1;
  for (; i >= 0; --i) {
    TScCleanupEntry* entry = CleanupList.ItemAt(static_cast<std::uint32_t>(i));
    if (entry->Proc == Proc) {
      Index = static_cast<std::int32_t>(i - 1);
      return entry->Data;
    }
  }
  Index = -1;
  return nullptr;
}

bool TScExec::ResolveImport(std::string_view Name, TScProcRec* Proc) {
  if (!Name.empty()) {
    TScNativeProc* native = FindNativeProc(Name);
    if (!native || (native->BindCheck && !native->BindCheck(native, Proc))) return false;
    Proc->Handler = native->Handler;
    Proc->Ext1 = native->Ext1;
    Proc->Ext2 = native->Ext2;
    return true;
  }
  const std::string_view decl = Proc->ExportDecl;
  const std::size_t colon = decl.find(':');
  const std::string_view prefix = colon == std::string_view::npos ? decl : decl.substr(0, colon);
  const std::uint32_t hash = IfNameHash(prefix);
  for (std::uint32_t i = SpecialImports.Count(); i-- > 0;) {
    TSpecialProc* special = SpecialImports.ItemAt(i);
    if (!special->Name.empty() && (special->NameHash != hash || special->Name != prefix)) continue;
    if (special->Resolver && special->Resolver(this, Proc, special->Tag)) return true;
  }
  return false;
}

std::int32_t TScExec::FindExportedProc(std::string_view Name) const {
  const std::uint32_t hash = IfNameHash(Name);
  for (std::uint32_t i = 0; i < Procs.Count(); ++i) {
    TScProcRec* proc = Procs.ItemAt(i);
    if (!proc->External && !proc->ExportName.empty() && proc->ExportNameHash == hash && proc->ExportName == Name)
      return static_cast<std::int32_t>(i);
  }
  return -1;
}

std::int32_t TScExec::FindExportedType(std::string_view Name) const {
  const std::uint32_t hash = IfNameHash(Name);
  for (std::uint32_t i = 0; i < Types.Count(); ++i) {
    TScTypeRec* type = Types.ItemAt(i);
    if (!type->ExportName.empty() && type->ExportNameHash == hash && type->ExportName == Name)
      return static_cast<std::int32_t>(i);
  }
  return -1;
}

TScTypeRec* TScExec::FindType(std::uint32_t StartNo, std::uint8_t BaseType, std::uint32_t& TypeNo) const {
  for (std::uint32_t i = StartNo; i < Types.Count(); ++i) {
    if (Types.ItemAt(i)->BaseType == BaseType) {
      TypeNo = i;
      return Types.ItemAt(i);
    }
  }
  return nullptr;
}

TScTypeRec* TScExec::TypeByBaseCode(std::uint8_t BaseType) const {
  std::uint32_t no = 0;
  return FindType(0, BaseType, no);
}

std::uint32_t TScExec::ProcNumber(const TScProcRec* Proc) const {
  if (!Proc) return 0xFFFFFFFF;
  for (std::uint32_t i = 0; i < Procs.Count(); ++i)
    if (Procs.ItemAt(i) == Proc) return i;
  return 0xFFFFFFFF;
}

void TScExec::StatementHook() {
  if (OnRunLine) OnRunLine(this);
}

bool TScExec::IsStatementStart(const TScProcRec*, std::uint32_t) { return true; }

void TScExec::Halt() {
  if (Status == isRunning) {
    Status = isLoaded;
  } else if (Status == isPaused) {
    Status = isLoaded;
    PopStackTo(0);
  }
}

void TScExec::Suspend() {
  if (Status == isRunning) Status = isPaused;
}

void TScExec::ResetGlobals() {
  if (Status != isLoaded) return;
  for (std::uint32_t i = 0; i < Globals.Count(); ++i) {
    TScValueRec* old = Globals.ItemAt(i);
    Globals.SetItem(i, ScCreateValue(Pool, old->FType));
    ScDisposeValue(Pool, old);
  }
}

void TScExec::PopStackTo(std::uint32_t Count) {
  while (Stack.Count() > Count) {
    TScValueRec* cell = Stack.Last();
    Stack.Remove(Stack.Count() - 1);
    ScDisposeValue(Pool, cell);
  }
}

// ---------------------------------------------------------------- running

namespace {
thread_local TScRunAnchor* tInnermostRun = nullptr;
// The runs of this thread (of any interpreter) that have not returned.
thread_local std::uint32_t tRunDepth = 0;

class TScRunAnchorScope {
 public:
  TScRunAnchorScope(TScExec* Exec, void* ReturnAddress) : FAnchor{Exec, ReturnAddress, tInnermostRun} {
    tInnermostRun = &FAnchor;
    ++tRunDepth;
  }
  ~TScRunAnchorScope() {
    tInnermostRun = FAnchor.Outer;
    --tRunDepth;
  }
  TScRunAnchorScope(const TScRunAnchorScope&) = delete;
  TScRunAnchorScope& operator=(const TScRunAnchorScope&) = delete;

 private:
  TScRunAnchor FAnchor;
};
}  // namespace

TScRunAnchor* ScInnermostRun() { return tInnermostRun; }

namespace {
// The calling thread's stack: its lowest address and its size; {0, 0} when
// the system does not tell them.
struct TStackBounds {
  std::uintptr_t Low = 0;
  std::uintptr_t Size = 0;
};
const TStackBounds& StackBounds() {
  thread_local const TStackBounds bounds = [] {
    TStackBounds b;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return b;
    void* low = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attr, &low, &size) == 0) b = {reinterpret_cast<std::uintptr_t>(low), size};
    pthread_attr_destroy(&attr);
    return b;
  }();
  return bounds;
}

// Whether Runs runs of this thread, the newest started here, pass a bound.
bool NoRoomForRuns(std::uint32_t Runs) {
  if (Runs > ScMaxRunDepth) return true;
  const TStackBounds& stack = StackBounds();
  if (stack.Low == 0) return false;
  // A thread with a small stack keeps a quarter of it, and never less than
  // the floor.
  const std::uintptr_t reserve = std::max(std::min(ScRunStackReserve, stack.Size / 4), ScRunStackFloor);
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  // A frame outside the stack the system names (another stack of the
  // thread's own) tells nothing of the room left.
  if (here < stack.Low || here - stack.Low > stack.Size) return false;
  return here - stack.Low < reserve;
}
}  // namespace

bool ScNoRoomForAnotherRun() { return NoRoomForRuns(tRunDepth + 1); }

bool TScExec::RunLoop() {
  const TScRunAnchorScope anchor(this, __builtin_return_address(0));
  return RunLoopBody();
}

bool TScExec::RunLoopBody() {
  const bool startedByCall = FStartedByCall;
  FStartedByCall = false;
  const std::uint8_t entryStatus = Status;
  if (Status == isLoaded) {
    // A new run of the main block starts with no frames and an empty stack:
    // a run that a host exception from the hook abandoned left its own.
    FreeTryFrames(0);
    PopStackTo(0);
  }
  ClearErrorState();
  if (Status == isLoaded) {
    if (MainProc == ScNoMainProc) return false;
    Status = isRunning;
    CurrentProc = Procs.ItemAt(MainProc);
    if (CurrentProc->External) {
      RaiseCode(erNoMainProc);
      Status = isLoaded;
      return false;
    }
    StackBase = 0xFFFFFFFF;
    Position = 0;
    // A main block started from a native (a script that runs a script)
    // nests on the native stack like a call from one.
    if (NoRoomForRuns(tRunDepth)) {
      RaiseCode(erOutOfStackRange);
      Status = isLoaded;
      return false;
    }
  } else if (Status == isPaused) {
    Status = isRunning;
  } else {
    return false;
  }
  const std::uint8_t savedEntryStatus = FRunEntryStatus;
  FRunEntryStatus = entryStatus;
  // An interpreter of exactly this class has the hook above, which does
  // nothing without OnRunLine: the loop then skips the virtual call. Any
  // derived class may override it and is called every time.
  const bool ownHook = typeid(*this) == typeid(TScExec);
  for (;;) {
    Status = isRunning;
    StatementHook();
    bool failed = false;
    if (UseTranslation) {
      failed = !RunTranslated(ownHook);
    } else {
      while (Status == isRunning) {
        if (!ExecuteInstruction()) {
          failed = true;
          break;
        }
        if ((!ownHook || OnRunLine) && HooksAt(CurrentProc, Position)) StatementHook();
      }
    }
    // An exception of OnException leaves once its instruction has ended.
    if (failed && FHostException) std::rethrow_exception(std::exchange(FHostException, nullptr));
    // A caught error moved Position to a handler: carry on there.
    if (failed && Status == isRunning && TryFrames.Count() > 0) continue;
    break;
  }
  FRunEntryStatus = savedEntryStatus;
  // A run started by CallProcByNumber leaves the stack to its caller, who
  // still owns the parameter cells on it.
  if (Status == isLoaded && !startedByCall) {
    PopStackTo(0);
    if (ResetGlobalsAfterRun) ResetGlobals();
  }
  return ExceptionCode == ErNoError;
}

bool TScExec::CallProcByNumber(TScValueList* Params, std::uint32_t ProcNo) {
  if (Status == isNotLoaded) return false;
  TScProcRec* proc = Procs.ItemAt(ProcNo);
  if (!proc || proc->External) {
    RaiseCode(erOutOfProcRange);
    return false;
  }
  const std::uint32_t paramCount = Params ? Params->Count() : 0;
  for (std::uint32_t i = 0; i < paramCount; ++i)
    if (!Params->ItemAt(i)) return false;
  if (ScNoRoomForAnotherRun()) {
    // The run would nest too deep (a handler that fires its own event, a
    // proc that calls itself through a native): it fails before it starts,
    // at the place of the call that asked for it, and no frame of the
    // caller's run catches it here; a nested call hands it to the native's
    // caller as a failed run does.
    const std::uint8_t savedStatus = Status;
    const bool nested = savedStatus == isRunning;
    TScProcRec* const savedProc = CurrentProc;
    const std::uint32_t savedPosition = Position;
    if (!nested) {
      CurrentProc = proc;
      Position = 0;
    }
    ++FRunLevel;
    RaiseCode(erOutOfStackRange);
    --FRunLevel;
    CurrentProc = savedProc;
    Position = savedPosition;
    Status = savedStatus;
    if (nested) FlagNestedFailure();
    return false;
  }
  const std::uint32_t paramBase = Stack.Count();
  for (std::uint32_t i = 0; i < paramCount; ++i) Stack.Append(Params->ItemAt(i));
  TScValueRec* ret = ScCreateValue(Pool, &ReturnAddressType);
  if (!ret) {
    while (Stack.Count() > paramBase) Stack.Remove(Stack.Count() - 1);
    RaiseCode(erOutOfMemory);
    return false;
  }
  ret->Data.Ret = {nullptr, Position, StackBase};
  const std::uint32_t retIndex = Stack.Append(ret);
  TScProcRec* const savedProc = CurrentProc;
  const std::uint8_t savedStatus = Status;
  const bool nested = savedStatus == isRunning;
  // A nested run that succeeds leaves no trace: neither the error its
  // caller may be handling nor the count the calling native is judged by
  // changes, whatever the run raised and caught inside.
  const TScErrorState savedError = SaveErrorState();
  const std::uint32_t savedRaiseCount = FRaiseCount;

  StackBase = retIndex;
  CurrentProc = proc;
  Position = 0;
  Status = isPaused;
  ++FRunLevel;
  FStartedByCall = true;
  bool result = false;
  auto finish = [&]() {
    --FRunLevel;
    FreeTryFrames(FRunLevel + 1);
    if (Stack.ItemAt(retIndex) == ret) {
      // The run stopped before the proc returned.
      PopStackTo(retIndex + 1);
      Stack.Remove(retIndex);
      Position = ret->Data.Ret.Position;
      StackBase = ret->Data.Ret.StackBase;
      ScDisposeValue(Pool, ret);
    }
    // The caller's cells go back to the caller undisposed.
    while (Stack.Count() > paramBase) Stack.Remove(Stack.Count() - 1);
    CurrentProc = savedProc;
  };
  try {
    result = RunLoop();
  } catch (...) {
    finish();
    throw;
  }
  finish();
  if (Status == isLoaded) {
    // Halted inside the call: the whole script run ends. A nested call keeps
    // the status so that the outer run stops too; a call from the host
    // finishes the clean-up the run loop left to it.
    if (!nested) {
      PopStackTo(0);
      if (ResetGlobalsAfterRun) ResetGlobals();
    }
  } else {
    Status = savedStatus;
  }
  if (nested) {
    if (result) {
      RestoreErrorState(savedError);
      FRaiseCount = savedRaiseCount;
    } else if (ExceptionCode != ErNoError) {
      FlagNestedFailure();
    }
  }
  return result;
}

// ---------------------------------------------------------------- reading

bool TScExec::ReadData(void* Data, std::uint32_t Size) {
  const std::string& code = CurrentProc->Code;
  // Constant sizes copy without a library call.
  if (Position <= code.size() && code.size() - Position >= 10 && Size <= 10) {
    const char* from = code.data() + Position;
    switch (Size) {
      case 1: std::memcpy(Data, from, 1); break;
      case 2: std::memcpy(Data, from, 2); break;
      case 4: std::memcpy(Data, from, 4); break;
      case 8: std::memcpy(Data, from, 8); break;
      case 10: std::memcpy(Data, from, 10); break;
      default: std::memcpy(Data, from, Size); break;
    }
    Position += Size;
    return true;
  }
  if (Position > code.size() || code.size() - Position < Size) {
    Position = static_cast<std::uint32_t>(code.size());
    RaiseCode(ErOutOfRange);
    return false;
  }
  std::memcpy(Data, code.data() + Position, Size);
  Position += Size;
  return true;
}

inline TScValueRec* TScExec::VariableCell(std::uint32_t Ref) {
  if (Ref < ScStackRefStart) {
    TScValueRec* cell = Globals.ItemAt(Ref);
    if (!cell) RaiseCode(erOutOfGlobalVarsRange);
    return cell;
  }
  TScValueRec* cell = Stack.ItemAt(StackBase + Ref - ScStackBias);
  if (!cell) RaiseCode(erOutOfStackRange);
  return cell;
}

bool TScExec::ReadConstant(TScTypeRec* Type, TScValueRec* Cell) {
  switch (Type->BaseType) {
    case btU8:
    case btS8:
    case btChar:
      return ReadData(Cell->Data.Bytes, 1);
    case btU16:
    case btS16:
    case btWideChar:
      return ReadData(Cell->Data.Bytes, 2);
    case btU32:
    case btS32:
    case btProcPtr:
    case btSingle:
      return ReadData(Cell->Data.Bytes, 4);
    case btDouble:
    case btS64:
      return ReadData(Cell->Data.Bytes, 8);
    case btExtended:
      return ReadData(Cell->Data.Bytes, 10);
    case btString:
    case btPChar: {
      std::uint32_t length = 0;
      if (!ReadLong(length)) return false;
      const std::string& code = CurrentProc->Code;
      if (code.size() - Position < length) {
        Position = static_cast<std::uint32_t>(code.size());
        RaiseCode(ErOutOfRange);
        return false;
      }
      ScSetString(Cell, code.substr(Position, length));
      Position += length;
      return true;
    }
    case btWideString: {
      std::uint32_t length = 0;
      if (!ReadLong(length)) return false;
      const std::string& code = CurrentProc->Code;
      if ((code.size() - Position) / 2 < length) {
        Position = static_cast<std::uint32_t>(code.size());
        RaiseCode(ErOutOfRange);
        return false;
      }
      std::u16string text(length, u'\0');
      for (std::uint32_t i = 0; i < length; ++i)
        text[i] = static_cast<char16_t>(static_cast<unsigned char>(code[Position + 2 * i]) |
                                        (static_cast<unsigned char>(code[Position + 2 * i + 1]) << 8));
      Position += 2 * length;
      ScSetWideString(Cell, std::move(text));
      return true;
    }
    case btSet: {
      std::string bytes(Type->SetByteSize, '\0');
      if (!bytes.empty() && !ReadData(bytes.data(), Type->SetByteSize)) return false;
      ScSetString(Cell, std::move(bytes));
      if (!Cell->Data.Str && Type->SetByteSize) Cell->Data.Str = ScNewText(std::string(Type->SetByteSize, '\0'));
      return true;
    }
    default:
      RaiseCode(erInvalidType);
      return false;
  }
}

inline void TScExec::DisposeTemp(TOperand& Op) {
  if (Op.Temp && Op.Cell && Op.Cell != &Op.Scratch) ScDisposeValue(Pool, Op.Cell);
  Op.Cell = nullptr;
  Op.Temp = false;
}

namespace {

// Follows a pointer once (no target: 21) and enters a Variant (no nested
// cell: 21; a Null one: 22). Null after raising.
TScValueRec* DerefIndirect(TScExec* Exec, TScValueRec* Cell) {
  if (ScBaseOf(Cell) == btPointer) {
    Cell = Cell->Data.Target;
    if (!Cell) {
      Exec->RaiseCode(erNullPointerException);
      return nullptr;
    }
  }
  if (ScBaseOf(Cell) == btVariant) {
    Cell = Cell->Data.Nested;
    if (!Cell) {
      Exec->RaiseCode(erNullPointerException);
      return nullptr;
    }
    if (!Cell->FType) {
      Exec->RaiseCode(erNullVariantError);
      return nullptr;
    }
  }
  return Cell;
}

// DerefIndirect, called only for the cells it changes: most are neither.
inline TScValueRec* DerefCell(TScExec* Exec, TScValueRec* Cell) {
  const std::uint8_t base = ScBaseOf(Cell);
  return base == btPointer || base == btVariant ? DerefIndirect(Exec, Cell) : Cell;
}

}  // namespace

// Most operands name a variable that holds its value itself, or are a
// LongInt constant; those are read here without a call, exactly as the
// general way reads them. Everything else (a short code, a bad reference, a
// pointer or Variant to follow, other constants and elements) goes the
// general way, which reads the operand again from its start.
QN_ALWAYS_INLINE inline bool TScExec::ReadOperand(TOperand& Op, bool Deref) {
  const std::string& code = CurrentProc->Code;
  if (Position <= code.size() && code.size() - Position >= 5) {
    const auto* b = reinterpret_cast<const unsigned char*>(code.data() + Position);
    const std::uint32_t ref = b[1] | (b[2] << 8) | (b[3] << 16) | (static_cast<std::uint32_t>(b[4]) << 24);
    if (b[0] == okVariable) {
      TScValueRec* cell = ref < ScStackRefStart ? Globals.ItemAt(ref) : Stack.ItemAt(StackBase + ref - ScStackBias);
      if (cell && !(Deref && (ScBaseOf(cell) == btPointer || ScBaseOf(cell) == btVariant))) {
        Position += 5;
        Op.Cell = cell;
        Op.Temp = false;
        return true;
      }
    } else if (b[0] == okConstant && code.size() - Position >= 9) {
      TScTypeRec* type = Types.ItemAt(ref);
      if (type && type->BaseType == btS32) {
        Op.Scratch.FType = type;
        Op.Scratch.RefCount = 0;
        std::memset(&Op.Scratch.Data, 0, sizeof Op.Scratch.Data);
        std::memcpy(Op.Scratch.Data.Bytes, b + 5, 4);
        Position += 9;
        Op.Cell = &Op.Scratch;
        Op.Temp = true;
        return true;
      }
    }
  }
  return ReadOperandGeneral(Op, Deref);
}

bool TScExec::ReadOperandGeneral(TOperand& Op, bool Deref) {
  Op.Cell = nullptr;
  Op.Temp = false;
  std::uint8_t kind = 0;
  std::uint32_t value = 0;
  const std::string& code = CurrentProc->Code;
  if (Position <= code.size() && code.size() - Position >= 5) {
    unsigned char b[5];
    std::memcpy(b, code.data() + Position, 5);
    kind = b[0];
    value = b[1] | (b[2] << 8) | (b[3] << 16) | (static_cast<std::uint32_t>(b[4]) << 24);
    Position += 5;
  } else if (!ReadByte(kind) || !ReadLong(value)) {
    return false;
  }
  TScValueRec* cell = nullptr;
  switch (kind) {
    case okVariable:
      cell = VariableCell(value);
      if (!cell) return false;
      break;
    case okConstant: {
      TScTypeRec* type = TypeAt(value);
      if (type && ScIsPlainScalar(type->BaseType)) {
        Op.Scratch.FType = type;
        Op.Scratch.RefCount = 0;
        std::memset(&Op.Scratch.Data, 0, sizeof Op.Scratch.Data);
        // LongInt constants, the commonest by far, are copied here; the
        // bytes are there when the general read would find them there.
        if (type->BaseType == btS32 && code.size() - Position >= 4) {
          std::memcpy(Op.Scratch.Data.Bytes, code.data() + Position, 4);
          Position += 4;
        } else if (!ReadConstant(type, &Op.Scratch)) {
          return false;
        }
        Op.Cell = &Op.Scratch;
        Op.Temp = true;
        return true;
      }
      cell = type ? ScCreateValue(Pool, type) : nullptr;
      if (!cell) {
        RaiseCode(erInvalidType);
        return false;
      }
      if (!ReadConstant(type, cell)) {
        ScDisposeValue(Pool, cell);
        return false;
      }
      Op.Cell = cell;
      Op.Temp = true;
      return true;
    }
    case okElement:
    case okIndexedElement: {
      TScValueRec* container = VariableCell(value);
      if (!container) return false;
      std::uint32_t index = 0;
      if (!ReadLong(index)) return false;
      if (kind == okIndexedElement) {
        TScValueRec* indexCell = VariableCell(index);
        if (!indexCell) return false;
        // ScDerefPointer, without the call.
        if (ScBaseOf(indexCell) == btPointer && indexCell->Data.Target) indexCell = indexCell->Data.Target;
        if (!ScIsIndexBase(ScBaseOf(indexCell))) {
          RaiseCode(ErTypeMismatch);
          return false;
        }
        index = ScIndexValue(indexCell);
      }
      container = DerefCell(this, container);
      if (!container) return false;
      if (!ScIsContainerBase(ScBaseOf(container))) {
        RaiseCode(erInvalidType);
        return false;
      }
      if (!container->Data.Block || index >= container->Data.Block->size()) {
        RaiseCode(erOutofRecordRange);
        return false;
      }
      cell = (*container->Data.Block)[index];
      break;
    }
    default:
      // An unknown kind is malformed code: fail visibly instead of silently
      // stopping the instruction.
      RaiseCode(erInvalidOpcodeParameter);
      return false;
  }
  if (Deref) {
    cell = DerefCell(this, cell);
    if (!cell) return false;
  }
  Op.Cell = cell;
  return true;
}

// ---------------------------------------------------------------- calls

bool TScExec::CallNative(TScProcRec* Proc) {
  if (!Proc->Handler) {
    RaiseCode(erCouldNotCallProc);
    return false;
  }
  const std::uint32_t raised = FRaiseCount;
  // The error a handler around this call may be working on, for a native
  // that deals with a failing callback itself.
  const TScErrorState before = SaveErrorState();
  const bool outerNestedFailure = FNestedFailure;
  const std::uint32_t outerNestedFailureRaise = FNestedFailureRaise;
  auto restoreNestedFailure = [&] {
    FNestedFailure = outerNestedFailure;
    FNestedFailureRaise = outerNestedFailureRaise;
  };
  FNestedFailure = false;
  bool ok = false;
  try {
    ok = Proc->Handler(this, Proc, &Globals, &Stack);
  } catch (const std::exception& e) {
    restoreNestedFailure();
    RaiseError(erException, e.what(), std::current_exception());
    return false;
  } catch (...) {
    restoreNestedFailure();
    RaiseError(erException, std::string(), std::current_exception());
    return false;
  }
  const bool nestedFailure = FNestedFailure;
  const bool raisedSinceNestedFailure = FRaiseCount != FNestedFailureRaise;
  restoreNestedFailure();
  if (nestedFailure) {
    // A script proc the native called failed. A native that answers true
    // has dealt with it; otherwise the error goes on in this run, once: a
    // native that reported the failure as an error of its own (a method's
    // "Could not call proc") has already sent it to this run's handlers,
    // and a second raise would pass the handler that caught the first.
    if (ok) {
      RestoreErrorState(before);
      return true;
    }
    if (!raisedSinceNestedFailure)
      RaiseRuntimeError(ExceptionProc, ExceptionPos, ExceptionCode, std::string(ExceptionParam), ExceptionObject);
    return false;
  }
  if (!ok) {
    if (FRaiseCount == raised) RaiseCode(erCouldNotCallProc);
    return false;
  }
  return true;
}

bool TScExec::CallProc(std::uint32_t ProcNo) {
  TScProcRec* proc = Procs.ItemAt(ProcNo);
  if (!proc) {
    RaiseCode(erOutOfProcRange);
    return false;
  }
  // Natives called through a proc variable get the same guard as direct calls.
  if (proc->External) return CallNative(proc);
  if (Stack.Count() >= ScMaxStackCount) {
    RaiseCode(erOutOfStackRange);
    return false;
  }
  TScValueRec* ret = ScCreateValue(Pool, &ReturnAddressType);
  if (!ret) {
    RaiseCode(erOutOfMemory);
    return false;
  }
  ret->Data.Ret = {CurrentProc, Position, StackBase};
  StackBase = Stack.Append(ret);
  CurrentProc = proc;
  Position = 0;
  return true;
}

bool TScExec::BelongsToCall(const TScTryFrame* Frame) const {
  if (Frame->RunLevel != FRunLevel) return false;
  return Frame->StackBase == StackBase || (Frame->StackBase > StackBase && Frame->StackBase != 0xFFFFFFFF);
}

bool TScExec::DoReturn(std::uint32_t RetPosition) {
  // The try statements this call is inside: a finally block still to run
  // runs first and comes back to this RET; frames with nothing left to run
  // go with the call.
  while (TryFrames.Count() > 0) {
    TScTryFrame* frame = TryFrames.Last();
    if (!BelongsToCall(frame)) break;
    // A return from a handler abandons the error it caught: it is neither
    // re-raised at the end of a finally block still to run nor left behind.
    if (frame->Caught) {
      RestoreErrorState(frame->Outer);
      frame->Caught = false;
    }
    if (frame->FinallyPos != ScNoPosition || frame->Finally2Pos != ScNoPosition) {
      PopStackTo(frame->StackCount);
      StackBase = frame->StackBase;
      CurrentProc = frame->Proc;
      std::uint32_t& entry = frame->FinallyPos != ScNoPosition ? frame->FinallyPos : frame->Finally2Pos;
      Position = entry;
      entry = ScNoPosition;
      frame->ReturnPos = RetPosition;
      return true;
    }
    TryFrames.Remove(TryFrames.Count() - 1);
    delete frame;
  }
  TScValueRec* ret = Stack.ItemAt(StackBase);
  if (!ret) {
    // The main block returns: its cells go with it and the program is
    // loaded again, also when this run resumed a suspended one.
    PopStackTo(0);
    Status = isLoaded;
    return true;
  }
  if (ScBaseOf(ret) != btReturnAddress) {
    RaiseCode(erOutOfStackRange);
    return false;
  }
  PopStackTo(StackBase + 1);
  Stack.Remove(StackBase);
  CurrentProc = ret->Data.Ret.Proc;
  Position = ret->Data.Ret.Position;
  StackBase = ret->Data.Ret.StackBase;
  ScDisposeValue(Pool, ret);
  if (!CurrentProc) Status = FRunEntryStatus;
  return true;
}

// ---------------------------------------------------------------- instructions

// Inlined into the run loop, its only caller: an instruction then does not
// pay for a call and for saving and restoring registers.
QN_ALWAYS_INLINE inline bool TScExec::ExecuteInstruction() {
  const std::uint32_t start = Position;
  std::uint8_t opcode = 0;
  if (Position < CurrentProc->Code.size()) opcode = static_cast<std::uint8_t>(CurrentProc->Code[Position++]);
  else if (!ReadByte(opcode)) return false;
  TOperand a, b, c;
  switch (opcode) {
    case CM_A: {
      if (!ReadOperand(a, false)) return false;
      if (!ReadOperand(b, false)) {
        DisposeTemp(a);
        return false;
      }
      TScValueRec* dest = a.Cell;
      TScValueRec* src = b.Cell;
      if (ScBaseOf(dest) == btPointer) dest = dest->Data.Target;
      if (ScBaseOf(src) == btPointer) src = src->Data.Target;
      std::uint8_t error = ErNoError;
      if (!dest || !src) error = erNullPointerException;
      else if (a.Temp) error = erInvalidOpcodeParameter;
      else if (dest->FType == src->FType && ScIsPlainScalar(ScBaseOf(dest))) dest->Data = src->Data;
      else if (!AssignValue(dest, src)) {
        DisposeTemp(b);
        return false;
      }
      DisposeTemp(a);
      DisposeTemp(b);
      if (error != ErNoError) {
        RaiseCode(error);
        return false;
      }
      return true;
    }
    case CM_CA: {
      std::uint8_t op = 0;
      if (!ReadByte(op) || !ReadOperand(a, true)) return false;
      if (!ReadOperand(b, true)) {
        DisposeTemp(a);
        return false;
      }
      if (a.Temp) {
        DisposeTemp(a);
        DisposeTemp(b);
        RaiseCode(erInvalidOpcodeParameter);
        return false;
      }
      // The common case, two LongInt values, without the general dispatch.
      if (ScBaseOf(a.Cell) == btS32 && ScBaseOf(b.Cell) == btS32 && op != coDiv && op != coMod) {
        std::int32_t d = a.Cell->Data.S32;
        if (ScCalcSigned32(d, b.Cell->Data.S32, op) == crOk) {
          a.Cell->Data.S32 = d;
          DisposeTemp(b);
          return true;
        }
      }
      const bool ok = Calc(a.Cell, b.Cell, op);
      DisposeTemp(b);
      return ok;
    }
    case CM_P: {
      if (!ReadOperand(a, true)) return false;
      if (a.Temp && a.Cell != &a.Scratch) {
        Stack.Append(a.Cell);
        return true;
      }
      TScValueRec* cell = ScCreateValue(Pool, a.Cell->FType);
      if (!cell) {
        RaiseCode(erOutOfMemory);
        return false;
      }
      if (!ScAssignValue(Pool, cell, a.Cell)) {
        ScDisposeValue(Pool, cell);
        RaiseCode(ErTypeMismatch);
        return false;
      }
      Stack.Append(cell);
      return true;
    }
    case CM_PV: {
      if (!ReadOperand(a, false)) return false;
      if (a.Temp) {
        DisposeTemp(a);
        RaiseCode(erInvalidOpcodeParameter);
        return false;
      }
      TScValueRec* cell = a.Cell;
      if (ScBaseOf(cell) == btPointer) {
        cell = cell->Data.Target;
        if (!cell) {
          RaiseCode(erNullPointerException);
          return false;
        }
      }
      ++cell->RefCount;
      Stack.Append(cell);
      return true;
    }
    case CM_PO: {
      TScValueRec* top = Stack.Last();
      // The return address of the running call is not the code's to pop.
      if (!top || (ScBaseOf(top) == btReturnAddress && Stack.Count() - 1 == StackBase)) {
        RaiseCode(erOutOfStackRange);
        return false;
      }
      Stack.Remove(Stack.Count() - 1);
      ScDisposeValue(Pool, top);
      return true;
    }
    case CM_C: {
      std::uint32_t no = 0;
      if (!ReadLong(no)) return false;
      if (no >= Procs.Count()) {
        RaiseCode(erOutOfProcRange);
        return false;
      }
      return CallProc(no);
    }
    case CM_G: {
      std::uint32_t offset = 0;
      if (!ReadLong(offset)) return false;
      Position += offset;
      return true;
    }
    case CM_CG:
    case CM_CNG: {
      std::uint32_t offset = 0;
      if (!ReadLong(offset) || !ReadOperand(a, true)) return false;
      if (a.Temp) {
        DisposeTemp(a);
        RaiseCode(erInvalidOpcodeParameter);
        return false;
      }
      if (!ScIsIndexBase(ScBaseOf(a.Cell))) {
        RaiseCode(erInvalidType);
        return false;
      }
      const bool set = ScIndexValue(a.Cell) != 0;
      if (set == (opcode == CM_CG)) Position += offset;
      return true;
    }
    case CM_R:
      return DoReturn(start);
    case CM_ST: {
      std::uint32_t typeNo = 0, slot = 0;
      if (!ReadLong(typeNo) || !ReadLong(slot)) return false;
      TScTypeRec* type = TypeAt(typeNo);
      if (!type) {
        RaiseCode(erInvalidType);
        return false;
      }
      const std::uint32_t index = StackBase + slot;
      TScValueRec* old = Stack.ItemAt(index);
      if (!old) {
        RaiseCode(erOutOfStackRange);
        return false;
      }
      if (ScBaseOf(old) == btReturnAddress) {
        RaiseCode(erInvalidType);
        return false;
      }
      TScValueRec* cell = ScCreateValue(Pool, type);
      if (!cell) {
        RaiseCode(erInvalidType);
        return false;
      }
      ScDisposeValue(Pool, old);
      Stack.SetItem(index, cell);
      return true;
    }
    case CM_PT: {
      std::uint32_t typeNo = 0;
      if (Position + 4 > CurrentProc->Code.size()) {
        Position = static_cast<std::uint32_t>(CurrentProc->Code.size());
        RaiseCode(erInvalidType);
        return false;
      }
      ReadLong(typeNo);
      TScTypeRec* type = TypeAt(typeNo);
      TScValueRec* cell = type ? ScCreateValue(Pool, type) : nullptr;
      if (!cell) {
        RaiseCode(erInvalidType);
        return false;
      }
      Stack.Append(cell);
      return true;
    }
    case CM_CO: {
      std::uint8_t op = 0;
      if (!ReadByte(op) || !ReadOperand(a, false)) return false;
      if (!ReadOperand(b, false)) {
        DisposeTemp(a);
        return false;
      }
      if (!ReadOperand(c, false)) {
        DisposeTemp(a);
        DisposeTemp(b);
        return false;
      }
      TScValueRec* dest = a.Cell;
      if (ScBaseOf(dest) == btPointer) dest = dest->Data.Target;
      TScValueRec* left = b.Cell;
      TScValueRec* right = c.Cell;
      std::uint8_t error = ErNoError;
      for (TScValueRec** side : {&left, &right}) {
        if (ScBaseOf(*side) == btPointer) *side = (*side)->Data.Target;
        if (!*side) {
          error = erNullPointerException;
          break;
        }
        if (ScBaseOf(*side) == btVariant) *side = (*side)->Data.Nested;
        if (!*side) error = erNullPointerException;
      }
      if (!dest) error = erNullPointerException;
      else if (a.Temp && error == ErNoError) error = erInvalidOpcodeParameter;
      bool ok = false;
      if (error == ErNoError && ScBaseOf(left) == btS32 && ScBaseOf(right) == btS32 && ScBaseOf(dest) == btU8 &&
          op <= cpEqual) {
        // Two LongInt values into a Boolean, the test of most loops.
        dest->Data.U8 = ScCompareLongInts(left->Data.S32, right->Data.S32, op) ? 1 : 0;
        ok = true;
      } else if (error == ErNoError) {
        ok = Compare(left, right, dest, op);
      }
      DisposeTemp(a);
      DisposeTemp(b);
      DisposeTemp(c);
      if (error != ErNoError) RaiseCode(error);
      return ok;
    }
    case CM_CV: {
      if (!ReadOperand(a, true)) return false;
      const std::uint8_t base = ScBaseOf(a.Cell);
      bool ok = false;
      const std::uint32_t no = ScValueToUInt(a.Cell, ok);
      DisposeTemp(a);
      if (base != btU32 && base != btS32 && base != btProcPtr) {
        RaiseCode(ErTypeMismatch);
        return false;
      }
      if (no >= Procs.Count() || no == MainProc) {
        RaiseCode(erOutOfProcRange);
        return false;
      }
      return CallProc(no);
    }
    case CM_SP: {
      if (!ReadOperand(a, false)) return false;
      if (!ReadOperand(b, false)) {
        DisposeTemp(a);
        return false;
      }
      if (a.Temp || ScBaseOf(a.Cell) != btPointer || b.Temp) {
        DisposeTemp(a);
        DisposeTemp(b);
        RaiseCode(erInvalidOpcodeParameter);
        return false;
      }
      TScValueRec* target = b.Cell;
      if (ScBaseOf(target) == btPointer) target = target->Data.Target;  // nil copies as nil
      // The new target is referenced before the old one goes, so a target
      // inside the old one survives.
      if (target) ++target->RefCount;
      TScValueRec* old = a.Cell->Data.Target;
      a.Cell->Data.Target = target;
      ScDisposeValue(Pool, old);
      return true;
    }
    case CM_BN:
    case CM_VM:
    case CM_IN: {
      if (!ReadOperand(a, true)) return false;
      if (a.Temp) {
        DisposeTemp(a);
        RaiseCode(erInvalidOpcodeParameter);
        return false;
      }
      if (opcode == CM_BN) return NotValue(a.Cell);
      if (opcode == CM_VM) return NegValue(a.Cell);
      return BitNotValue(a.Cell);
    }
    case CM_SF: {
      std::uint8_t invert = 0;
      if (!ReadOperand(a, true)) return false;
      if (!ReadByte(invert)) {
        DisposeTemp(a);
        return false;
      }
      if (a.Temp) {
        DisposeTemp(a);
        RaiseCode(erInvalidOpcodeParameter);
        return false;
      }
      if (!ScIsIndexBase(ScBaseOf(a.Cell))) {
        RaiseCode(erInvalidType);
        return false;
      }
      const bool set = ScIndexValue(a.Cell) != 0;
      CompareFlag = invert ? !set : set;
      return true;
    }
    case CM_FG: {
      std::uint32_t offset = 0;
      if (!ReadLong(offset)) return false;
      if (CompareFlag) Position += offset;
      return true;
    }
    case CM_PUEXH:
      return PushExceptionHandler();
    case CM_POEXH:
      return PopExceptionHandler();
    default:
      RaiseCode(erInvalidOpcode);
      return false;
  }
}

bool TScExec::ExecuteReference() { return ExecuteInstruction(); }

}  // namespace qn
