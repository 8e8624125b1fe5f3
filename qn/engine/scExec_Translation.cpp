// The run-time form of a proc's code and the run loop over it.
//
// When a proc first runs, its code is decoded once into fixed-size ops: the
// operands are resolved to where their cells live (a global number, a frame
// offset, an element of a container), LongInt constants are kept as values,
// jump targets become op indexes and every op keeps the position of its
// instruction. The run loop dispatches on a handler address stored in each
// op (direct threading) and takes a fast path for the common cases: LongInt
// arithmetic and comparisons, assignments of plain values, pushes and pops,
// conditions and jumps, internal calls and returns. A fast path decides
// before it changes anything; whenever a case is not its own (a pointer, a
// Variant, a string, a missing cell, an arithmetic fault, a native, a try
// frame, a byte the decoder does not know) Position is set to the
// instruction's start and the reference decoder runs that one instruction,
// so errors, positions and everything a native or a hook can see are those
// of the reference.
//
// Position is kept only where it can be seen: before the reference runs an
// instruction, in return addresses, and before every statement hook.
#include <algorithm>
#include <cstring>
#include <optional>

#include "qn/engine/scBytecode.h"
#include "qn/engine/scExec.h"
#include "qn/engine/scOperations.h"

namespace qn {

namespace {

// Where an operand's cell is found.
enum TScPlace : std::uint8_t {
  fpOther = 0,  // not a case of the fast paths: the reference reads it
  fpGlobal,     // Ref: global variable number
  fpLocal,      // Ref: offset from StackBase, modulo 2^32
  fpConst,      // a LongInt constant: Ref its type number, Extra its value
  fpElement,    // Where/Ref: the container; Extra: the element index
  fpIndexed,    // Where/Ref: the container; IndexWhere/Extra: the index variable
};

// The fast paths' own handlers; every other op runs on the reference.
enum TScHandler : std::uint8_t {
  hReference,
  hAssign,
  hAssignConst,
  hCalc,
  hCompare,
  hGoto,
  hCondGoto,
  hFlagGoto,
  hSetFlag,
  hPushType,
  hPop,
  hPush,
  hPushVar,
  hSetPtr,
  hCall,
  hReturn,
  hHandlerCount
};

struct TScFastOperand {
  std::uint8_t Kind = fpOther;
  std::uint8_t Where = fpOther;
  std::uint8_t IndexWhere = fpOther;
  std::uint32_t Ref = 0;
  std::uint32_t Extra = 0;
};

bool IsVariable(const TScFastOperand& Op) {
  return Op.Kind == fpGlobal || Op.Kind == fpLocal || Op.Kind == fpElement || Op.Kind == fpIndexed;
}

bool IsValue(const TScFastOperand& Op) { return IsVariable(Op) || Op.Kind == fpConst; }

}  // namespace

struct TScOp {
  const void* Handler = nullptr;
  // Position of the instruction in the proc's code; the next op's Start is
  // the position after it.
  std::uint32_t Start = 0;
  // Jumps: the target op's index; CALL: the proc number; PUSHTYPE: the type
  // number.
  std::uint32_t Target = 0;
  std::uint8_t Operator = 0;
  // A statement starts here (IsStatementStart), as of StatementStamp.
  bool Statement = true;
  TScFastOperand A, B, C;
};

struct TScTranslation {
  // The code translated: a Code replaced as a whole is translated again.
  const char* CodeData = nullptr;
  std::size_t CodeSize = 0;
  // The interpreter's statement stamp when the ops' Statement was set.
  std::uint32_t StatementStamp = 0;
  // In code order, then one op at the end of the code (a read past the end:
  // the reference raises its error).
  std::vector<TScOp> Ops;

  // The op of the instruction at Position, or null when none starts there.
  TScOp* Find(std::uint32_t Position) {
    auto at = std::lower_bound(Ops.begin(), Ops.end(), Position,
                               [](const TScOp& Op, std::uint32_t Pos) { return Op.Start < Pos; });
    return at != Ops.end() && at->Start == Position ? &*at : nullptr;
  }
};

namespace {

// Reads the instruction bytes without raising: false when they run out or
// make no sense, and the reference then decodes (and rejects) them itself.
struct TScDecoder {
  const std::string& Code;
  std::uint32_t Pos = 0;

  bool Byte(std::uint8_t& Value) {
    if (Pos >= Code.size()) return false;
    Value = static_cast<std::uint8_t>(Code[Pos++]);
    return true;
  }
  bool Long(std::uint32_t& Value) {
    if (Pos > Code.size() || Code.size() - Pos < 4) return false;
    unsigned char b[4];
    std::memcpy(b, Code.data() + Pos, 4);
    Value = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    Pos += 4;
    return true;
  }
  bool Skip(std::uint64_t Count) {
    if (Pos > Code.size() || Code.size() - Pos < Count) return false;
    Pos += static_cast<std::uint32_t>(Count);
    return true;
  }
};

void PlaceOf(std::uint32_t Ref, std::uint8_t& Where, std::uint32_t& Out) {
  if (Ref < ScStackRefStart) {
    Where = fpGlobal;
    Out = Ref;
  } else {
    Where = fpLocal;
    Out = Ref - ScStackBias;
  }
}

// The bytes of a constant of Type after its operand header, as the
// reference reads them; false for a type the reference refuses.
bool SkipConstant(TScDecoder& D, const TScTypeRec* Type) {
  switch (Type->BaseType) {
    case btU8:
    case btS8:
    case btChar: return D.Skip(1);
    case btU16:
    case btS16:
    case btWideChar: return D.Skip(2);
    case btU32:
    case btS32:
    case btProcPtr:
    case btSingle: return D.Skip(4);
    case btDouble:
    case btS64: return D.Skip(8);
    case btExtended: return D.Skip(10);
    case btString:
    case btPChar: {
      std::uint32_t length = 0;
      return D.Long(length) && D.Skip(length);
    }
    case btWideString: {
      std::uint32_t length = 0;
      return D.Long(length) && D.Skip(2ull * length);
    }
    case btSet: return D.Skip(Type->SetByteSize);
    default: return false;
  }
}

bool DecodeOperand(TScDecoder& D, const TScTypedList<TScTypeRec>& Types, TScFastOperand& Op) {
  std::uint8_t kind = 0;
  std::uint32_t value = 0;
  if (!D.Byte(kind) || !D.Long(value)) return false;
  switch (kind) {
    case okVariable:
      PlaceOf(value, Op.Kind, Op.Ref);
      return true;
    case okConstant: {
      const TScTypeRec* type = Types.ItemAt(value);
      if (!type) return false;
      const std::uint32_t at = D.Pos;
      if (!SkipConstant(D, type)) return false;
      if (type->BaseType == btS32) {
        Op.Kind = fpConst;
        Op.Ref = value;
        std::memcpy(&Op.Extra, D.Code.data() + at, 4);
      }
      return true;
    }
    case okElement:
    case okIndexedElement: {
      std::uint32_t index = 0;
      if (!D.Long(index)) return false;
      PlaceOf(value, Op.Where, Op.Ref);
      if (kind == okElement) {
        Op.Kind = fpElement;
        Op.Extra = index;
      } else {
        Op.Kind = fpIndexed;
        PlaceOf(index, Op.IndexWhere, Op.Extra);
      }
      return true;
    }
    default:
      return false;
  }
}

// Decodes one instruction into Op; false when the bytes are not a whole
// instruction (the op then runs on the reference and translation stops).
// JumpTo receives a jump's target position.
bool DecodeInstruction(TScDecoder& D, const TScExec& Exec, TScOp& Op, TScHandler& Handler, std::uint32_t& JumpTo,
                       bool& Jumps) {
  const TScTypedList<TScTypeRec>& types = Exec.Types;
  Handler = hReference;
  Jumps = false;
  std::uint8_t opcode = 0;
  std::uint32_t value = 0;
  std::uint8_t byte = 0;
  if (!D.Byte(opcode)) return false;
  switch (opcode) {
    case CM_A:
      if (!DecodeOperand(D, types, Op.A) || !DecodeOperand(D, types, Op.B)) return false;
      if (IsVariable(Op.A) && IsVariable(Op.B)) Handler = hAssign;
      else if (IsVariable(Op.A) && Op.B.Kind == fpConst) Handler = hAssignConst;
      return true;
    case CM_CA:
      if (!D.Byte(Op.Operator) || !DecodeOperand(D, types, Op.A) || !DecodeOperand(D, types, Op.B)) return false;
      if (IsVariable(Op.A) && IsValue(Op.B) && Op.Operator <= coXor) Handler = hCalc;
      return true;
    case CM_P:
      if (!DecodeOperand(D, types, Op.A)) return false;
      if (IsValue(Op.A)) Handler = hPush;
      return true;
    case CM_PV:
      if (!DecodeOperand(D, types, Op.A)) return false;
      if (IsVariable(Op.A)) Handler = hPushVar;
      return true;
    case CM_PO:
      Handler = hPop;
      return true;
    case CM_C: {
      if (!D.Long(value)) return false;
      const TScProcRec* proc = Exec.Procs.ItemAt(value);
      Op.Target = value;
      if (proc && !proc->External) Handler = hCall;
      return true;
    }
    case CM_G:
    case CM_FG:
      if (!D.Long(value)) return false;
      Jumps = true;
      JumpTo = D.Pos + value;
      Handler = opcode == CM_G ? hGoto : hFlagGoto;
      return true;
    case CM_CG:
    case CM_CNG:
      if (!D.Long(value) || !DecodeOperand(D, types, Op.A)) return false;
      Jumps = true;
      JumpTo = D.Pos + value;
      // Operator: whether the jump is taken on a value that is not zero.
      Op.Operator = opcode == CM_CG ? 1 : 0;
      if (IsVariable(Op.A)) Handler = hCondGoto;
      return true;
    case CM_R:
      Handler = hReturn;
      return true;
    case CM_ST:
      return D.Long(value) && D.Long(value);
    case CM_PT:
      if (!D.Long(value)) return false;
      Op.Target = value;
      if (types.ItemAt(value)) Handler = hPushType;
      return true;
    case CM_CO:
      if (!D.Byte(Op.Operator) || !DecodeOperand(D, types, Op.A) || !DecodeOperand(D, types, Op.B) ||
          !DecodeOperand(D, types, Op.C))
        return false;
      if (IsVariable(Op.A) && IsValue(Op.B) && IsValue(Op.C) && Op.Operator <= cpEqual) Handler = hCompare;
      return true;
    case CM_CV:
    case CM_BN:
    case CM_VM:
    case CM_IN:
      return DecodeOperand(D, types, Op.A);
    case CM_SP:
      if (!DecodeOperand(D, types, Op.A) || !DecodeOperand(D, types, Op.B)) return false;
      if (IsVariable(Op.A) && IsVariable(Op.B)) Handler = hSetPtr;
      return true;
    case CM_SF:
      if (!DecodeOperand(D, types, Op.A) || !D.Byte(byte)) return false;
      Op.Operator = byte;
      if (IsVariable(Op.A)) Handler = hSetFlag;
      return true;
    case CM_PUEXH:
      return D.Long(value) && D.Long(value) && D.Long(value) && D.Long(value);
    case CM_POEXH:
      return D.Byte(byte);
    default:
      return false;
  }
}

std::shared_ptr<TScTranslation> Translate(const TScExec& Exec, const TScProcRec& Proc,
                                          const void* const* Handlers) {
  auto result = std::make_shared<TScTranslation>();
  result->CodeData = Proc.Code.data();
  result->CodeSize = Proc.Code.size();
  std::vector<TScOp>& ops = result->Ops;
  std::vector<TScHandler> handlers;
  // The target position of each op that jumps. Every position is a possible
  // target (an offset may wrap round to 0xFFFFFFFF), so none can mark "no
  // jump".
  std::vector<std::optional<std::uint32_t>> jumps;
  TScDecoder decoder{Proc.Code};
  while (decoder.Pos < Proc.Code.size()) {
    TScOp op;
    op.Start = decoder.Pos;
    TScHandler handler = hReference;
    std::uint32_t jumpTo = 0;
    bool jumps_ = false;
    const bool whole = DecodeInstruction(decoder, Exec, op, handler, jumpTo, jumps_);
    if (!whole) handler = hReference;
    ops.push_back(op);
    handlers.push_back(handler);
    jumps.push_back(jumps_ ? std::optional<std::uint32_t>(jumpTo) : std::nullopt);
    // What follows bytes the decoder cannot read is found again, if at all,
    // by the reference running from there.
    if (!whole) break;
  }
  TScOp end;
  end.Start = static_cast<std::uint32_t>(Proc.Code.size());
  ops.push_back(end);
  handlers.push_back(hReference);
  jumps.push_back(std::nullopt);
  for (std::size_t i = 0; i < ops.size(); ++i) {
    if (jumps[i]) {
      const TScOp* target = result->Find(*jumps[i]);
      // A jump into the middle of an instruction (or out of the code) is the
      // reference's to run.
      if (target && target != &ops.back()) ops[i].Target = static_cast<std::uint32_t>(target - ops.data());
      else handlers[i] = hReference;
    }
    ops[i].Handler = Handlers[handlers[i]];
  }
  ops.shrink_to_fit();
  return result;
}

// The cell of a variable operand, or null when it is not there or not of a
// kind the fast paths take. Looks only; raises nothing.
inline TScValueRec* PlaceCell(TScExec& Exec, std::uint8_t Where, std::uint32_t Ref) {
  return Where == fpGlobal ? Exec.Globals.ItemAt(Ref) : Exec.Stack.ItemAt(Exec.StackBase + Ref);
}

// Through one pointer, as the instructions follow their operands; null for
// a pointer without target (the reference raises that).
inline TScValueRec* Followed(TScValueRec* Cell) {
  return Cell && ScBaseOf(Cell) == btPointer ? Cell->Data.Target : Cell;
}

inline TScValueRec* FastCell(TScExec& Exec, const TScFastOperand& Op) {
  switch (Op.Kind) {
    case fpGlobal: return Exec.Globals.ItemAt(Op.Ref);
    case fpLocal: return Exec.Stack.ItemAt(Exec.StackBase + Op.Ref);
    case fpElement:
    case fpIndexed: {
      TScValueRec* container = Followed(PlaceCell(Exec, Op.Where, Op.Ref));
      if (!container || !ScIsContainerBase(ScBaseOf(container)) || !container->Data.Block) return nullptr;
      std::uint32_t index = Op.Extra;
      if (Op.Kind == fpIndexed) {
        TScValueRec* indexCell = PlaceCell(Exec, Op.IndexWhere, Op.Extra);
        if (!indexCell || !ScIsIndexBase(ScBaseOf(indexCell))) return nullptr;
        index = ScIndexValue(indexCell);
      }
      const TScElementBlock& block = *container->Data.Block;
      return index < block.size() ? block[index] : nullptr;
    }
    default: return nullptr;
  }
}

// A LongInt value: a constant, or a LongInt cell.
inline bool LongIntOf(TScExec& Exec, const TScFastOperand& Op, std::int32_t& Value) {
  if (Op.Kind == fpConst) {
    Value = static_cast<std::int32_t>(Op.Extra);
    return true;
  }
  const TScValueRec* cell = Followed(FastCell(Exec, Op));
  if (!cell || ScBaseOf(cell) != btS32) return false;
  Value = cell->Data.S32;
  return true;
}

// Integer types whose assignment from the same type is a copy of the data.
constexpr bool IsCopiedOrdinal(std::uint8_t Base) {
  return (Base >= btU8 && Base <= btS32) || Base == btS64 || Base == btChar || Base == btWideChar ||
         Base == btProcPtr;
}

// The 8, 16 and 32-bit integers, signed or not: assigned into one another
// they keep the low bits of the source's value.
constexpr bool IsSmallInteger(std::uint8_t Base) { return Base >= btU8 && Base <= btS32; }

inline void StoreLowBits(TScValueRec* Dest, std::uint32_t Value) {
  switch (Dest->FType->BaseType) {
    case btU8:
    case btS8: Dest->Data.U8 = static_cast<std::uint8_t>(Value); break;
    case btU16:
    case btS16: Dest->Data.U16 = static_cast<std::uint16_t>(Value); break;
    default: Dest->Data.U32 = Value; break;
  }
}

}  // namespace

TScTranslation* TScExec::TranslationOf(TScProcRec* Proc, const void* const* Handlers) {
  TScTranslation* translation = Proc->Translation.get();
  if (!translation || translation->CodeData != Proc->Code.data() || translation->CodeSize != Proc->Code.size()) {
    Proc->Translation = Translate(*this, *Proc, Handlers);
    translation = Proc->Translation.get();
  }
  if (translation->StatementStamp != FStatementStamp) {
    for (TScOp& op : translation->Ops) op.Statement = IsStatementStart(Proc, op.Start);
    translation->StatementStamp = FStatementStamp;
  }
  return translation;
}

std::size_t TScExec::TranslateProc(TScProcRec* Proc) {
  if (!Proc || Proc->External) return 0;
  const void* const* handlers = nullptr;
  RunTranslated(true, &handlers);
  const TScTranslation* translation = TranslationOf(Proc, handlers);
  return sizeof(TScTranslation) + translation->Ops.capacity() * sizeof(TScOp);
}

bool TScExec::RunTranslated(bool OwnHook, const void* const** Handlers) {
  static const void* const handlers[hHandlerCount] = {
      &&reference, &&assign, &&assignConst, &&calc,    &&compare, &&jump,  &&condGoto, &&flagGoto,
      &&setFlag,   &&pushType, &&pop,       &&push,    &&pushVar, &&setPtr, &&call,     &&ret,
  };
  if (Handlers) {
    *Handlers = handlers;
    return true;
  }
  TScProcRec* proc = nullptr;
  TScTranslation* translation = nullptr;
  TScOp* pc = nullptr;
  bool hooked = false;
  // Set with hooked when the hook runs only at statement starts.
  bool statementsOnly = false;
  auto wantsHook = [&] { return !OwnHook || static_cast<bool>(OnRunLine); };
  // After an instruction the reference ran, Position is where the next one
  // starts.
  auto hookAfterReference = [&] {
    if (wantsHook() && (!HookStatementsOnly || IsStatementStart(CurrentProc, Position))) StatementHook();
  };

// After an op that completed: the hook sees Position at the next op.
#define QN_NEXT(Next)                                             \
  do {                                                            \
    pc = (Next);                                                  \
    if (hooked && (!statementsOnly || pc->Statement)) goto hook;  \
    goto *pc->Handler;                                            \
  } while (0)

resync:
  // CurrentProc and Position are authoritative: find the op, or let the
  // reference step until Position is at one.
  for (;;) {
    if (Status != isRunning || !CurrentProc) return true;
    hooked = wantsHook();
    statementsOnly = HookStatementsOnly;
    proc = CurrentProc;
    translation = TranslationOf(proc, handlers);
    pc = translation->Find(Position);
    if (pc) break;
    if (!ExecuteReference()) return false;
    hookAfterReference();
  }
  goto *pc->Handler;

hook:
  Position = pc->Start;
  StatementHook();
  if (Status != isRunning) return true;
  if (CurrentProc != proc || Position != pc->Start || !wantsHook() || statementsOnly != HookStatementsOnly)
    goto resync;
  goto *pc->Handler;

reference:
  Position = pc->Start;
  if (!ExecuteReference()) return false;
  // A native may have set or cleared OnRunLine: the hook after it already
  // follows that.
  hookAfterReference();
  if (Status != isRunning) return true;
  // Most instructions simply end where the next begins.
  if (CurrentProc == proc && pc != &translation->Ops.back() && Position == pc[1].Start &&
      hooked == wantsHook() && statementsOnly == HookStatementsOnly) {
    ++pc;
    goto *pc->Handler;
  }
  goto resync;

assign: {
  TScValueRec* dest = Followed(FastCell(*this, pc->A));
  TScValueRec* src = Followed(FastCell(*this, pc->B));
  if (!dest || !src) goto reference;
  if (dest->FType == src->FType && ScIsPlainScalar(ScBaseOf(dest))) {
    dest->Data = src->Data;
  } else if (IsSmallInteger(ScBaseOf(dest)) && IsSmallInteger(ScBaseOf(src))) {
    StoreLowBits(dest, ScIndexValue(src));
  } else {
    goto reference;
  }
  QN_NEXT(pc + 1);
}

assignConst: {
  TScValueRec* dest = Followed(FastCell(*this, pc->A));
  if (!dest || !IsSmallInteger(ScBaseOf(dest))) goto reference;
  StoreLowBits(dest, pc->B.Extra);
  QN_NEXT(pc + 1);
}

calc: {
  TScValueRec* dest = Followed(FastCell(*this, pc->A));
  std::int32_t source = 0;
  if (!dest || ScBaseOf(dest) != btS32 || !LongIntOf(*this, pc->B, source)) goto reference;
  std::int32_t d = dest->Data.S32;
  // A fault (division by zero, the one overflowing quotient) is raised by
  // the reference.
  if (ScCalcSigned32(d, source, pc->Operator) != crOk) goto reference;
  dest->Data.S32 = d;
  QN_NEXT(pc + 1);
}

compare: {
  TScValueRec* dest = Followed(FastCell(*this, pc->A));
  std::int32_t l = 0, r = 0;
  if (!dest || ScBaseOf(dest) != btU8 || !LongIntOf(*this, pc->B, l) || !LongIntOf(*this, pc->C, r))
    goto reference;
  dest->Data.U8 = ScCompareLongInts(l, r, pc->Operator) ? 1 : 0;
  QN_NEXT(pc + 1);
}

jump:
  QN_NEXT(translation->Ops.data() + pc->Target);

condGoto: {
  const TScValueRec* cell = Followed(FastCell(*this, pc->A));
  if (!cell || !ScIsIndexBase(ScBaseOf(cell))) goto reference;
  const bool set = ScIndexValue(cell) != 0;
  QN_NEXT(set == (pc->Operator != 0) ? translation->Ops.data() + pc->Target : pc + 1);
}

flagGoto:
  QN_NEXT(CompareFlag ? translation->Ops.data() + pc->Target : pc + 1);

setFlag: {
  const TScValueRec* cell = Followed(FastCell(*this, pc->A));
  if (!cell || !ScIsIndexBase(ScBaseOf(cell))) goto reference;
  const bool set = ScIndexValue(cell) != 0;
  CompareFlag = pc->Operator ? !set : set;
  QN_NEXT(pc + 1);
}

pushType: {
  TScValueRec* cell = ScCreateValue(Pool, Types.ItemAt(pc->Target));
  if (!cell) goto reference;
  Stack.Append(cell);
  QN_NEXT(pc + 1);
}

pop: {
  TScValueRec* top = Stack.Last();
  if (!top || (ScBaseOf(top) == btReturnAddress && Stack.Count() - 1 == StackBase)) goto reference;
  Stack.Remove(Stack.Count() - 1);
  ScDisposeValue(Pool, top);
  QN_NEXT(pc + 1);
}

push: {
  TScValueRec* cell = nullptr;
  if (pc->A.Kind == fpConst) {
    cell = ScCreateValue(Pool, Types.ItemAt(pc->A.Ref));
    if (!cell) goto reference;
    cell->Data.S32 = static_cast<std::int32_t>(pc->A.Extra);
  } else {
    const TScValueRec* src = Followed(FastCell(*this, pc->A));
    if (!src || !IsCopiedOrdinal(ScBaseOf(src))) goto reference;
    cell = ScCreateValue(Pool, src->FType);
    if (!cell) goto reference;
    cell->Data = src->Data;
  }
  Stack.Append(cell);
  QN_NEXT(pc + 1);
}

pushVar: {
  TScValueRec* cell = FastCell(*this, pc->A);
  if (!cell || ScBaseOf(cell) == btPointer) goto reference;
  ++cell->RefCount;
  Stack.Append(cell);
  QN_NEXT(pc + 1);
}

setPtr: {
  TScValueRec* dest = FastCell(*this, pc->A);
  TScValueRec* target = FastCell(*this, pc->B);
  if (!dest || !target || ScBaseOf(dest) != btPointer) goto reference;
  if (ScBaseOf(target) == btPointer) target = target->Data.Target;
  // The new target is referenced before the old one goes, so a target
  // inside the old one survives.
  if (target) ++target->RefCount;
  TScValueRec* old = dest->Data.Target;
  dest->Data.Target = target;
  ScDisposeValue(Pool, old);
  QN_NEXT(pc + 1);
}

call: {
  TScProcRec* callee = Procs.ItemAt(pc->Target);
  TScValueRec* ret = ScCreateValue(Pool, &ReturnAddressType);
  if (!ret) goto reference;
  ret->Data.Ret = {proc, pc[1].Start, StackBase};
  StackBase = Stack.Append(ret);
  CurrentProc = proc = callee;
  translation = TranslationOf(callee, handlers);
  QN_NEXT(translation->Ops.data());
}

ret:
  // The reference's own return (try frames included), entered as the
  // reference enters it: with the opcode read.
  Position = pc->Start + 1;
  if (!DoReturn(pc->Start)) return false;
  hookAfterReference();
  goto resync;

#undef QN_NEXT
}

}  // namespace qn
