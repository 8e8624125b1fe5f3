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
// Regions of those ops run fused (TScRun, made when a region first runs):
// over slots that point at the values, with temporaries that are no cells,
// along both ways of conditional jumps and round loops inside loops, as
// threaded steps. A run never passes an op where the hook is due at
// statements; where it is counted at loops (HookAtStatements clear), a step
// before each jump back counts it and ends the run when it is due; and
// while the hook comes after every instruction runs are not made at all.
//
// Position is kept only where it can be seen: before the reference runs an
// instruction, in return addresses, and before every statement hook.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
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
  // The start of a fused run (TScRun); the op's own kind stays in Kind.
  hRunEntry,
  hHandlerCount
};

// The ops a fused run takes, besides the jump that closes it.
constexpr bool IsRunOp(std::uint8_t Kind) {
  return Kind == hPushType || Kind == hPop || Kind == hAssign || Kind == hAssignConst || Kind == hCalc ||
         Kind == hCompare || Kind == hSetFlag || Kind == hSetPtr;
}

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
  // number; COMPARE: its third operand's index in TScTranslation::Thirds.
  std::uint32_t Target = 0;
  std::uint8_t Operator = 0;
  // The hook runs before this op (HooksAt), as of the translation's marks.
  bool Hook = true;
  // A call or a backward jump (LoopOrCallAt's kind).
  std::uint8_t LoopOrCall = TScExec::lcNone;
  // The op's own handler's number (TScHandler).
  std::uint8_t Kind = hReference;
  // The number of the run this op starts (TScTranslation::Runs), if any.
  std::uint32_t Run = 0;
  // Only COMPARE has a third operand: it is kept aside, so that ops stay
  // small.
  TScFastOperand A, B;
};
static_assert(sizeof(TScOp) <= 48, "ops are six words at most");

// A fused run: a straight line of ops (pushes of LongInt and Boolean
// temporaries, assignments, arithmetic, comparisons, pops, flags) and the
// jump that closes it, run as steps over slots that point at the values:
// variables resolved (and their types checked) once when the run starts,
// temporaries held in a small array instead of cells, constants in the
// slots themselves, array elements resolved by a step of their own just
// before the op that uses them. Each step checks its own case before it
// changes anything; a step whose case does not hold (a type, a bound, an
// arithmetic fault) turns the live temporaries into cells on the stack and
// hands its op to the op's own handler, so the run goes on one op at a time
// exactly as it would have without fusion.
// Temporaries of pointer type (the compiler's way to a written array
// element) hold their target only; a target cell's reference count grows
// when the temporary becomes a cell.
enum TScSlotKind : std::uint8_t {
  skTemp,
  skVar,
  skConst,
  skElement,
  // The target of a pointer temporary, as a value.
  skDeref,
  // What SETPTR points a temporary at.
  skTarget,
  // A variable that indexes an element, as it is (not followed).
  skIndex
};

struct TScRunSlot {
  std::uint8_t Kind = skTemp;
  // btS32, btU32 or btU8: how steps read and write the value.
  std::uint8_t Base = btS32;
  // skTemp, skDeref: the temporary's number; skConst: the value;
  // skTarget: the pointer temporary whose target it is, or -1.
  std::int32_t Value = 0;
  // skElement (and skTarget of one): the pointer temporary holding the
  // container, and the temporary holding the index; -1 for none.
  std::int32_t Container = -1;
  std::int32_t Index = -1;
  // skElement: the slot of its index variable, or -1.
  std::int16_t IndexSlot = -1;
  // skVar, skIndex, skElement, skTarget: the operand.
  TScFastOperand Op;
};

constexpr bool IsRunBase(std::uint8_t Base) { return Base == btS32 || Base == btU32 || Base == btU8; }

enum TScStepCode : std::uint8_t {
  scPush,
  scPop,
  scElement,
  scAssign,
  // LongInt into LongInt.
  scAssignInt,
  scCalc,
  // The operators that cannot fault, on LongInts.
  scAdd,
  scSub,
  scMul,
  scCompare,
  scSetFlag,
  scCondGoto,
  scFlagGoto,
  scGoto,
  scSetPtr,
  // A jump back where the hook is counted: the run goes on while the hook
  // is not due, and ends before the jump when it is.
  scCount,
  // COMPARE of LongInts by each operator, in the operators' order.
  scCmpGE,
  scCmpLE,
  scCmpGT,
  scCmpLT,
  scCmpNE,
  scCmpEQ,
  // DIV and MOD of LongInts (a zero divisor and the one overflowing
  // quotient fall back), AND, OR and XOR.
  scDiv,
  scMod,
  scAnd,
  scOr,
  scXor,
  // Byte into Byte (Booleans).
  scAssignByte,
  // A pop of a cell that was on the stack before the run.
  scDrop,
  // PUSHVAR of a temporary before a call: ends the run, its temporaries
  // made cells; A is the pushed one's place among them.
  scPushVar,
  // Five steps in one (BuildRun), by each operator in the operators'
  // order: the comparison of B and C, the flag set from it (inverted when
  // Operator is set) and the flag's jump; not jumping, the run goes on four
  // steps further.
  scCmpFlagGE,
  scCmpFlagLE,
  scCmpFlagGT,
  scCmpFlagLT,
  scCmpFlagNE,
  scCmpFlagEQ,
  // Three steps in one (BuildRun): A := B + C or B - C; the run goes on
  // three steps further.
  scAssignAdd,
  scAssignSub,
  // Two steps in one (BuildRun): a temporary A := B, then A := A op C, by
  // each operator of the LongInt steps in their order (add, subtract,
  // multiply, DIV, MOD, AND, OR, XOR); the run goes on two steps further.
  // DIV and MOD fall back before either step changed anything.
  scOp3Add,
  scOp3Sub,
  scOp3Mul,
  scOp3Div,
  scOp3Mod,
  scOp3And,
  scOp3Or,
  scOp3Xor,
  // Two steps in one (BuildRun), by each operator in the operators' order:
  // the comparison of B and C into the Boolean temporary A, and the
  // conditional jump on A (taken when A differs from Operator's truth);
  // not jumping, the run goes on two steps further.
  scCmpJumpGE,
  scCmpJumpLE,
  scCmpJumpGT,
  scCmpJumpLT,
  scCmpJumpNE,
  scCmpJumpEQ,
  // Two steps in one (BuildRun): a counted jump back and the jump to the
  // loop's start that follows it. Op is the count's, Target and Jump the
  // jump's.
  scCountGoto,
  // Three steps in one (BuildRun), by each operator in the operators'
  // order: the comparison of B and C into the Boolean temporary D, D copied
  // into the Boolean temporary A and the conditional jump on A (a loop's
  // test of a comparison); not jumping, the run goes on three steps
  // further.
  scCmpByteJumpGE,
  scCmpByteJumpLE,
  scCmpByteJumpGT,
  scCmpByteJumpLT,
  scCmpByteJumpNE,
  scCmpByteJumpEQ,
  // Four steps in one (BuildRun), by each operator in the operators'
  // order: the comparison of B and C into the Boolean temporary D, D copied
  // into the Boolean temporary A, the flag set from A (inverted when
  // Operator is set) and the flag's jump (an IF whose comparison reads an
  // element, resolved by the step before); not jumping, the run goes on
  // four steps further.
  scCmpByteFlagGE,
  scCmpByteFlagLE,
  scCmpByteFlagGT,
  scCmpByteFlagLT,
  scCmpByteFlagNE,
  scCmpByteFlagEQ,
  scEnd
};

// How a step finds its element without asking its slot (flags; none: the
// general way): the array is a variable of the run, whose block its start
// found, or the target of a pointer temporary (ewContainerTemporary); the
// index a 32-bit variable of the run (ewIndexVariable) or a 32-bit
// temporary (ewIndexTemporary). An element these ways do not find as they
// expect takes the general way.
enum TScElementWay : std::uint8_t {
  ewGeneral = 0,
  ewIndexVariable = 1,
  ewIndexTemporary = 2,
  ewContainerTemporary = 4,
};

struct TScRunStep {
  std::uint8_t Code = scEnd;
  std::uint8_t Operator = 0;
  // Slots; scElement: A is the element's slot.
  std::uint8_t A = 0, B = 0, C = 0;
  // scCmpByteJump and scCmpByteFlag: the slot of the comparison's own
  // temporary. scElement and scSetPtr: the short way to the element
  // (TScElementWay), with the index's slot or temporary in scElement's B
  // and scSetPtr's C, scElement's base type in its C and the container's
  // temporary in Operator.
  std::uint8_t D = 0;
  // The temporaries live before the op: Depth of them, their numbers in
  // TScRunCode::Live from Live on.
  std::uint16_t Depth = 0;
  std::uint32_t Live = 0;
  // The cells above the base before the op (those of the run's start that
  // it has not popped), temporaries not counted.
  std::uint32_t Cells = 0;
  // The op's index in the translation (a run follows unconditional jumps).
  std::uint32_t Op = 0;
  // Jumps: the target op's index in the translation, and the step that
  // runs it inside the run, or -1 when the run ends there.
  std::uint32_t Target = 0;
  std::int32_t Jump = -1;
  // The step belongs to the op that first writes the top live temporary,
  // whose push has no step: falling back, that temporary is zero.
  std::uint8_t Fresh = 0;
};

struct TScRunCode {
  std::vector<TScRunSlot> Slots;
  std::vector<TScRunStep> Steps;
  // The type of each temporary, by number, to make its cell when needed.
  std::vector<TScTypeRec*> TempTypes;
  std::vector<std::uint8_t> Live;
  // Where each slot's value is: temporaries and constants from the start,
  // variables from each start of the run, elements from their step on.
  std::vector<void*> Pointers;
  std::vector<std::int32_t> Temps;
  // Pointer temporaries' targets, by number.
  std::vector<TScValueRec*> Targets;
  // The variable and index slots, as the start of a run finds them.
  struct TVar {
    std::uint8_t Slot;
    std::uint8_t Where;
    std::uint8_t Base;
    // Through one pointer (a variable, not an index).
    bool Follow;
    std::uint32_t Ref;
    // The type its cell had when the run was made, when that is of the
    // run's own base type: a cell of this type is taken without a look at
    // the type's record.
    const TScTypeRec* Type;
  };
  std::vector<TVar> Vars;
  // The element slots whose container is a variable, and their containers'
  // blocks by slot.
  std::vector<std::uint8_t> Containers;
  std::vector<const TScElementBlock*> Blocks;
  // Whether a step ends the run at a call (PUSHVAR before it).
  bool Calls = false;
};

struct TScRun {
  // Not worth fusing (BuildRun failed, or too many depths met): its first
  // op keeps its own handler.
  bool Refused = false;
  std::uint8_t Builds = 0;
  // While fused, the mode it is made for (no hook 0, hooks at marked ops 1,
  // counted at loops 3) and the depth it starts at (Stack.Count() -
  // StackBase, as the steps expect it), as RunKey makes them, so that a
  // start checks both at once; 0 otherwise.
  std::uint64_t Key = 0;
  std::unique_ptr<TScRunCode> Code;
};

constexpr std::uint64_t RunKey(int Mode, std::uint32_t Depth) {
  return (static_cast<std::uint64_t>(Depth) << 8) | 0x80u | static_cast<std::uint64_t>(Mode);
}

// Temporaries and slots a run may have.
constexpr std::size_t ScMaxRunTemps = 32;
constexpr std::size_t ScMaxRunSlots = 64;

struct TScTranslation {
  // The code translated: a Code replaced as a whole is translated again.
  const char* CodeData = nullptr;
  std::size_t CodeSize = 0;
  // The interpreter's statement stamp, HookLoopsAndCalls and
  // HookStatementsOnly when the ops' Hook and the runs were set.
  std::uint32_t StatementStamp = 0;
  bool LoopsAndCalls = false;
  bool StatementsOnly = false;
  bool AtStatements = true;
  // The runs; a run's first op has the run entry as its handler.
  std::vector<TScRun> Runs;
  // The third operands of COMPAREs.
  std::vector<TScFastOperand> Thirds;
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
bool DecodeInstruction(TScDecoder& D, const TScExec& Exec, TScOp& Op, TScFastOperand& Third, TScHandler& Handler,
                       std::uint32_t& JumpTo, bool& Jumps) {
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
          !DecodeOperand(D, types, Third))
        return false;
      if (IsVariable(Op.A) && IsValue(Op.B) && IsValue(Third) && Op.Operator <= cpEqual) Handler = hCompare;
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

// The one rule of LoopOrCallAt, for a whole instruction at Start.
std::uint8_t LoopOrCallRule(const TScExec& Exec, const std::string& Code, const TScOp& Op, bool Jumps,
                            std::uint32_t JumpTo) {
  if (static_cast<std::uint8_t>(Code[Op.Start]) == CM_C) {
    const TScProcRec* proc = Exec.Procs.ItemAt(Op.Target);
    return proc && !proc->External ? TScExec::lcCounted : TScExec::lcNative;
  }
  return Jumps && JumpTo <= Op.Start ? TScExec::lcCounted : TScExec::lcNone;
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
    TScFastOperand third;
    const bool whole = DecodeInstruction(decoder, Exec, op, third, handler, jumpTo, jumps_);
    if (!whole) handler = hReference;
    if (handler == hCompare) {
      op.Target = static_cast<std::uint32_t>(result->Thirds.size());
      result->Thirds.push_back(third);
    }
    op.LoopOrCall = whole ? LoopOrCallRule(Exec, Proc.Code, op, jumps_, jumpTo) : std::uint8_t{TScExec::lcNone};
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
    ops[i].Kind = handlers[i];
    ops[i].Handler = Handlers[handlers[i]];
  }
  ops.shrink_to_fit();
  result->Thirds.shrink_to_fit();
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

// Where runs start: at the first of a line of run ops (after an op of any
// other kind or at a jump's target), and, when the hook runs at marked ops
// only, at every marked run op, since a run never passes the hook. The runs
// are made when they first run.
void MarkRuns(TScTranslation& T, bool StatementsOnly, const void* const* Handlers) {
  std::vector<TScOp>& ops = T.Ops;
  T.Runs.clear();
  std::vector<bool> targets(ops.size());
  for (const TScOp& op : ops)
    if (op.Kind == hGoto || op.Kind == hCondGoto || op.Kind == hFlagGoto) targets[op.Target] = true;
  // Whether the op before belongs to a run.
  bool inRun = false;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    TScOp& op = ops[i];
    op.Handler = Handlers[op.Kind];
    if (!IsRunOp(op.Kind)) {
      inRun = false;
      continue;
    }
    if (inRun && !targets[i] && !(StatementsOnly && op.Hook)) continue;
    // A run may start with pops of cells that are there already (the
    // arguments of a call after it returns).
    inRun = true;
    op.Run = static_cast<std::uint32_t>(T.Runs.size());
    T.Runs.emplace_back();
    op.Handler = Handlers[hRunEntry];
  }
  T.Runs.shrink_to_fit();
}

// Makes the run that starts at op First for a stack Depth above the base,
// with the hook at marked ops (Mode 1), counted at loops (Mode 3) or
// without one (Mode 0); false when fewer than two ops would be fused.
bool BuildRun(TScExec& Exec, const TScTranslation& T, std::uint32_t First, std::uint32_t Depth, int Mode,
              TScRunCode& Code) {
  const std::vector<TScOp>& ops = T.Ops;
  Code.Slots.clear();
  Code.Steps.clear();
  Code.TempTypes.clear();
  Code.Live.clear();
  std::vector<std::uint8_t> live;  // the live temporaries' numbers, bottom first
  // A slot for a variable, constant or temporary operand, or -1.
  // The type of each pointer temporary's target, as the run sets it.
  std::vector<TScTypeRec*> targetTypes;
  // The cells on the stack above the base when the op runs: Depth at the
  // start, fewer after pops of cells that were there before the run.
  std::uint32_t cells = Depth;
  // Stack offsets from there up are the run's temporaries; offsets are
  // modulo 2^32 (parameters lie below the base).
  auto isTempRef = [&](std::uint32_t Ref) { return Ref - cells < live.size(); };
  auto tempAt = [&](std::uint32_t Ref) -> int { return isTempRef(Ref) ? live[Ref - cells] : -1; };
  // A cell the run has popped: the run never reads it (nor what may have
  // been pushed in its place) through a slot found at its start.
  auto popped = [&](std::uint8_t Where, std::uint32_t Ref) {
    return Where == fpLocal && Ref - cells < Depth - cells && !isTempRef(Ref);
  };
  auto isPointerTemp = [&](int Temp) { return Temp >= 0 && Code.TempTypes[Temp]->BaseType == btPointer; };
  // The container of an element operand: a variable or a pointer
  // temporary's target; null when neither.
  auto containerType = [&](const TScFastOperand& Op, std::int32_t& Container) -> const TScTypeRec* {
    Container = -1;
    const TScTypeRec* type = nullptr;
    if (Op.Where == fpLocal && isTempRef(Op.Ref)) {
      Container = tempAt(Op.Ref);
      if (!isPointerTemp(Container)) return nullptr;
      type = targetTypes[Container];
    } else {
      if (popped(Op.Where, Op.Ref)) return nullptr;
      const TScValueRec* container = Followed(PlaceCell(Exec, Op.Where, Op.Ref));
      type = container ? container->FType : nullptr;
    }
    if (!type || (type->BaseType != btArray && type->BaseType != btStaticArray) || !type->ElementType) return nullptr;
    return type;
  };
  auto addSlot = [&](const TScRunSlot& Slot) -> int {
    if (Code.Slots.size() >= ScMaxRunSlots) return -1;
    Code.Slots.push_back(Slot);
    return static_cast<int>(Code.Slots.size() - 1);
  };
  // A slot for a variable, constant or temporary operand, or -1.
  auto slotOf = [&](const TScFastOperand& Op) -> int {
    TScRunSlot slot;
    if (Op.Kind == fpConst) {
      slot.Kind = skConst;
      slot.Value = static_cast<std::int32_t>(Op.Extra);
    } else if (Op.Kind == fpLocal && isTempRef(Op.Ref)) {
      const int temp = tempAt(Op.Ref);
      slot.Value = temp;
      if (isPointerTemp(temp)) {
        if (!targetTypes[temp]) return -1;
        slot.Kind = skDeref;
        slot.Base = targetTypes[temp]->BaseType;
      } else {
        slot.Kind = skTemp;
        slot.Base = Code.TempTypes[temp]->BaseType;
        for (std::size_t i = 0; i < Code.Slots.size(); ++i)
          if (Code.Slots[i].Kind == skTemp && Code.Slots[i].Value == slot.Value) return static_cast<int>(i);
      }
    } else if (Op.Kind == fpGlobal || Op.Kind == fpLocal) {
      if (popped(Op.Kind, Op.Ref)) return -1;
      const TScValueRec* cell = Followed(PlaceCell(Exec, Op.Kind, Op.Ref));
      if (!cell) return -1;
      slot.Kind = skVar;
      slot.Base = ScBaseOf(cell);
      slot.Op = Op;
      for (std::size_t i = 0; i < Code.Slots.size(); ++i)
        if (Code.Slots[i].Kind == skVar && Code.Slots[i].Op.Kind == Op.Kind && Code.Slots[i].Op.Ref == Op.Ref)
          return static_cast<int>(i);
    } else if (Op.Kind == fpElement || Op.Kind == fpIndexed) {
      // The index a constant, a variable or a temporary (whose number
      // Value then holds; -1 otherwise).
      const TScTypeRec* type = containerType(Op, slot.Container);
      if (!type) return -1;
      slot.Kind = skElement;
      slot.Base = type->ElementType->BaseType;
      slot.Op = Op;
      if (Op.Kind == fpIndexed && popped(Op.IndexWhere, Op.Extra)) return -1;
      if (Op.Kind == fpIndexed && Op.IndexWhere == fpLocal && isTempRef(Op.Extra)) {
        slot.Index = tempAt(Op.Extra);
        if (isPointerTemp(slot.Index)) return -1;
      }
    } else {
      return -1;
    }
    if (!IsRunBase(slot.Base)) return -1;
    return addSlot(slot);
  };
  // The slot of what SETPTR points at, and the type of that target, or -1.
  auto targetOf = [&](const TScFastOperand& Op, TScTypeRec*& Type) -> int {
    TScRunSlot slot;
    slot.Kind = skTarget;
    slot.Op = Op;
    slot.Value = -1;
    if (Op.Kind == fpLocal && isTempRef(Op.Ref)) {
      slot.Value = tempAt(Op.Ref);
      if (!isPointerTemp(slot.Value)) return -1;
      Type = targetTypes[slot.Value];
    } else if (Op.Kind == fpGlobal || Op.Kind == fpLocal) {
      if (popped(Op.Kind, Op.Ref)) return -1;
      const TScValueRec* cell = Followed(PlaceCell(Exec, Op.Kind, Op.Ref));
      Type = cell ? cell->FType : nullptr;
    } else if (Op.Kind == fpElement || Op.Kind == fpIndexed) {
      const TScTypeRec* type = containerType(Op, slot.Container);
      if (!type) return -1;
      if (Op.Kind == fpIndexed && popped(Op.IndexWhere, Op.Extra)) return -1;
      Type = type->ElementType;
      if (Op.Kind == fpIndexed && Op.IndexWhere == fpLocal && isTempRef(Op.Extra)) {
        slot.Index = tempAt(Op.Extra);
        if (isPointerTemp(slot.Index)) return -1;
      }
    } else {
      return -1;
    }
    if (!Type) return -1;
    return addSlot(slot);
  };
  // Where the live temporaries are listed for a step; a list is kept once
  // while it does not change.
  std::size_t listed = ScNoPosition;
  auto noteLive = [&](TScRunStep& Step) {
    Step.Depth = static_cast<std::uint16_t>(live.size());
    Step.Cells = cells;
    if (listed == ScNoPosition || Code.Live.size() - listed != live.size() ||
        !std::equal(live.begin(), live.end(), Code.Live.begin() + listed)) {
      listed = Code.Live.size();
      Code.Live.insert(Code.Live.end(), live.begin(), live.end());
    }
    Step.Live = static_cast<std::uint32_t>(listed);
  };
  // The run is a region of the code: from First, a chain of ops is taken
  // while it is straight (a conditional jump's other way is taken later as
  // a chain of its own, with the temporaries live at the jump); a chain ends
  // at an op the run cannot take, at one where the hook is due, or with a
  // jump to an op taken already. Jumps between taken ops stay inside the run
  // when the same temporaries are live at both ends and none of them is a
  // pointer (whose target's type the run knows only along one way).
  std::vector<std::int32_t> stepOf(ops.size(), -1);
  // Where the temporaries live at a taken op's start are listed, and how many.
  std::vector<std::pair<std::uint32_t, std::uint16_t>> liveAt(ops.size());
  std::vector<std::uint32_t> cellsAt(ops.size());
  struct TPending {
    std::uint32_t Op;
    std::vector<std::uint8_t> Live;
    std::uint32_t Cells;
  };
  std::vector<TPending> pending{{First, {}, Depth}};
  bool atFirst = true;
  std::size_t fused = 0;
  auto anyPointer = [&](const std::vector<std::uint8_t>& Live) {
    return std::any_of(Live.begin(), Live.end(), [&](std::uint8_t Temp) { return isPointerTemp(Temp); });
  };
  while (!pending.empty()) {
    std::uint32_t i = pending.back().Op;
    live = std::move(pending.back().Live);
    cells = pending.back().Cells;
    pending.pop_back();
    if (stepOf[i] >= 0 || (!atFirst && anyPointer(live))) continue;
    bool closed = false;
    bool tookAny = false;
    while (i + 1 < ops.size() && Code.Steps.size() < 4096) {
      const TScOp& op = ops[i];
      if (stepOf[i] >= 0) {
        // Taken already: a jump there.
        TScRunStep step;
        step.Code = scGoto;
        step.Op = i;
        step.Target = i;
        noteLive(step);
        Code.Steps.push_back(step);
        closed = true;
        break;
      }
      if (!atFirst && Mode == 1 && op.Hook) break;
      atFirst = false;
      const std::size_t slotsBefore = Code.Slots.size();
      const std::size_t stepsBefore = Code.Steps.size();
      stepOf[i] = static_cast<std::int32_t>(stepsBefore);
      TScRunStep step;
      step.Op = i;
      step.Operator = op.Operator;
      noteLive(step);
      liveAt[i] = {step.Live, step.Depth};
      cellsAt[i] = cells;
      // Element operands are resolved by a step before the op's own.
      auto operand = [&](const TScFastOperand& Op, std::uint8_t& Slot) {
        const int slot = slotOf(Op);
        if (slot < 0) return false;
        Slot = static_cast<std::uint8_t>(slot);
        if (Code.Slots[slot].Kind == skElement && Op.Kind == fpIndexed && Code.Slots[slot].Index < 0) {
          // Its index variable gets a slot of its own, when of a type the
          // run reads.
          const TScValueRec* cell = PlaceCell(Exec, Op.IndexWhere, Op.Extra);
          if (cell && IsRunBase(ScBaseOf(cell))) {
            int index = -1;
            for (std::size_t k = 0; k < Code.Slots.size() && index < 0; ++k)
              if (Code.Slots[k].Kind == skIndex && Code.Slots[k].Op.Kind == Op.IndexWhere &&
                  Code.Slots[k].Op.Ref == Op.Extra)
                index = static_cast<int>(k);
            if (index < 0) {
              TScRunSlot indexSlot;
              indexSlot.Kind = skIndex;
              indexSlot.Base = ScBaseOf(cell);
              indexSlot.Op.Kind = Op.IndexWhere;
              indexSlot.Op.Ref = Op.Extra;
              index = addSlot(indexSlot);
            }
            Code.Slots[slot].IndexSlot = static_cast<std::int16_t>(index);
          }
        }
        if (Code.Slots[slot].Kind == skElement || Code.Slots[slot].Kind == skDeref) {
          TScRunStep element = step;
          element.Code = scElement;
          element.A = Slot;
          Code.Steps.push_back(element);
        }
        return true;
      };
      bool taken = true;
      if (Mode == 3 && op.LoopOrCall == TScExec::lcCounted) {
        TScRunStep count = step;
        count.Code = scCount;
        Code.Steps.push_back(count);
      }
      switch (op.Kind) {
        case hPushType: {
          TScTypeRec* type = Exec.Types.ItemAt(op.Target);
          if (!type || (!IsRunBase(type->BaseType) && type->BaseType != btPointer) ||
              Code.TempTypes.size() >= ScMaxRunTemps) {
            taken = false;
            break;
          }
          step.Code = scPush;
          step.A = static_cast<std::uint8_t>(Code.TempTypes.size());
          live.push_back(step.A);
          Code.TempTypes.push_back(type);
          targetTypes.push_back(nullptr);
          break;
        }
        case hSetPtr: {
          // Only a pointer temporary of the run is pointed anew.
          const int dest = op.A.Kind == fpLocal ? tempAt(op.A.Ref) : -1;
          TScTypeRec* type = nullptr;
          const int target = isPointerTemp(dest) ? targetOf(op.B, type) : -1;
          if (target < 0) {
            taken = false;
            break;
          }
          step.Code = scSetPtr;
          step.A = static_cast<std::uint8_t>(dest);
          step.B = static_cast<std::uint8_t>(target);
          targetTypes[dest] = type;
          break;
        }
        case hPop:
          if (!live.empty()) {
            step.Code = scPop;
            live.pop_back();
          } else if (cells > 0) {
            // A cell that was there before the run; never the return
            // address at the base.
            step.Code = scDrop;
            --cells;
          } else {
            taken = false;
          }
          break;
        case hAssign:
        case hAssignConst:
          taken = operand(op.A, step.A) && operand(op.B, step.B);
          if (taken && Code.Slots[step.A].Base != btU8 && Code.Slots[step.B].Base != btU8) step.Code = scAssignInt;
          else if (taken && Code.Slots[step.A].Base == btU8 && Code.Slots[step.B].Base == btU8) step.Code = scAssignByte;
          else step.Code = scAssign;
          break;
        case hCalc:
          taken = operand(op.A, step.A) && operand(op.B, step.B) && Code.Slots[step.A].Base == btS32 &&
                  Code.Slots[step.B].Base == btS32;
          switch (op.Operator) {
            case coAdd: step.Code = scAdd; break;
            case coSub: step.Code = scSub; break;
            case coMul: step.Code = scMul; break;
            case coDiv: step.Code = scDiv; break;
            case coMod: step.Code = scMod; break;
            case coAnd: step.Code = scAnd; break;
            case coOr: step.Code = scOr; break;
            case coXor: step.Code = scXor; break;
            default: step.Code = scCalc; break;
          }
          break;
        case hCompare:
          step.Code = static_cast<std::uint8_t>(op.Operator <= cpEqual ? scCmpGE + op.Operator : +scCompare);
          taken = operand(op.A, step.A) && operand(op.B, step.B) && operand(T.Thirds[op.Target], step.C) &&
                  Code.Slots[step.A].Base == btU8 && Code.Slots[step.B].Base == btS32 &&
                  Code.Slots[step.C].Base == btS32;
          break;
        case hSetFlag:
          step.Code = scSetFlag;
          taken = operand(op.A, step.A);
          break;
        case hCondGoto:
          step.Code = scCondGoto;
          step.Target = op.Target;
          taken = operand(op.A, step.A);
          break;
        case hGoto:
          // Followed: the chain goes on at the target (a jump if it has
          // been there).
          ++fused;
          tookAny = true;
          i = op.Target;
          continue;
        case hFlagGoto:
          step.Code = scFlagGoto;
          step.Target = op.Target;
          break;
        case hPushVar: {
          // A temporary pushed by reference for the call that follows (a
          // function's result): the run ends with it, and the cell its
          // temporary becomes is pushed at once.
          const int temp = op.A.Kind == fpLocal ? tempAt(op.A.Ref) : -1;
          if (temp < 0 || isPointerTemp(temp) || ops[i + 1].Kind != hCall) {
            taken = false;
            break;
          }
          step.Code = scPushVar;
          step.A = static_cast<std::uint8_t>(std::find(live.begin(), live.end(), temp) - live.begin());
          break;
        }
        default:
          taken = false;
          break;
      }
      if (!taken) {
        // The op stays out, and what it added to the run goes; another way
        // may still take it.
        Code.Slots.resize(slotsBefore);
        Code.Steps.resize(stepsBefore);
        stepOf[i] = -1;
        break;
      }
      // A push right before an op that writes its temporary before reading
      // it has nothing to do: the op's steps are marked Fresh, so that the
      // temporary becomes a zero cell should they fall back.
      const bool writes = step.Code == scAssign || step.Code == scAssignInt || step.Code == scAssignByte ||
                          step.Code == scCompare ||
                          (step.Code >= scCmpGE && step.Code <= scCmpEQ);
      if (writes && stepsBefore > 0 && Code.Steps[stepsBefore - 1].Code == scPush &&
          Code.Steps[stepsBefore - 1].Op + 1 == i) {
        const std::int32_t temp = Code.Steps[stepsBefore - 1].A;
        auto reads = [&](std::uint8_t Slot) {
          const TScRunSlot& s = Code.Slots[Slot];
          return (s.Kind == skTemp && s.Value == temp) || s.Container == temp || s.Index == temp;
        };
        const TScRunSlot& dest = Code.Slots[step.A];
        if (dest.Kind == skTemp && dest.Value == temp && !reads(step.B) &&
            (step.Code == scAssign || step.Code == scAssignInt || step.Code == scAssignByte || !reads(step.C))) {
          Code.Steps.erase(Code.Steps.begin() + static_cast<std::ptrdiff_t>(stepsBefore - 1));
          stepOf[i] = static_cast<std::int32_t>(stepsBefore - 1);
          for (std::size_t k = stepsBefore - 1; k < Code.Steps.size(); ++k) Code.Steps[k].Fresh = 1;
          step.Fresh = 1;
        }
      }
      // A pop has nothing to do: the steps after it know their own live
      // temporaries.
      if (step.Code != scPop) Code.Steps.push_back(step);
      ++fused;
      tookAny = true;
      if (step.Code == scCondGoto || step.Code == scFlagGoto) pending.push_back({op.Target, live, cells});
      if (step.Code == scPushVar) {
        closed = true;
        break;
      }
      ++i;
    }
    // A chain that took nothing is never run (unless it is the first).
    if (!closed && (tookAny || Code.Steps.empty())) {
      TScRunStep end;
      end.Code = scEnd;
      end.Op = i;
      noteLive(end);
      Code.Steps.push_back(end);
    }
  }
  // The shape of an IF on a comparison of LongInts: a Boolean pushed, the
  // comparison into a second one, copied into the first, the second popped,
  // the flag set from the first, the first popped and the flag's jump. None
  // of these steps can fail, and neither Boolean outlives the jump: the
  // first step does all five, and the others stay for jumps into them.
  for (std::size_t k = 0; k + 4 < Code.Steps.size(); ++k) {
    TScRunStep* const s = &Code.Steps[k];
    if (s[0].Code != scPush || s[1].Code < scCmpGE || s[1].Code > scCmpEQ || s[2].Code != scAssignByte ||
        s[3].Code != scSetFlag || s[4].Code != scFlagGoto || s[4].Depth != s[0].Depth ||
        s[4].Cells != s[0].Cells)
      continue;
    auto isTemp = [&](std::uint8_t Slot, std::int32_t Temp) {
      return Code.Slots[Slot].Kind == skTemp && Code.Slots[Slot].Value == Temp;
    };
    auto isValue = [&](std::uint8_t Slot) {
      const TScRunSlot& slot = Code.Slots[Slot];
      return slot.Kind == skVar || slot.Kind == skConst ||
             (slot.Kind == skTemp && slot.Value != s[0].A && !isTemp(s[1].A, slot.Value));
    };
    const std::int32_t first = s[0].A;
    if (Code.Slots[s[1].A].Kind != skTemp || Code.Slots[s[1].A].Value == first || !isValue(s[1].B) ||
        !isValue(s[1].C) || !isTemp(s[2].A, first) || s[2].B != s[1].A || !isTemp(s[3].A, first) ||
        !std::equal(Code.Live.begin() + s[4].Live, Code.Live.begin() + s[4].Live + s[4].Depth,
                    Code.Live.begin() + s[0].Live))
      continue;
    TScRunStep fused = s[4];
    fused.Code = static_cast<std::uint8_t>(scCmpFlagGE + (s[1].Code - scCmpGE));
    fused.Operator = s[3].Operator;
    fused.B = s[1].B;
    fused.C = s[1].C;
    s[0] = fused;
  }
  // An operation through a temporary into another place (an argument made
  // of a variable and a constant): the value copied into the temporary,
  // operated on and copied on, the temporary popped. The three steps
  // cannot fail; the first does all three.
  for (std::size_t k = 0; k + 3 < Code.Steps.size(); ++k) {
    TScRunStep* const s = &Code.Steps[k];
    const std::uint8_t code = s[1].Code;
    if (s[0].Code != scAssignInt || s[2].Code != scAssignInt ||
        (code != scAdd && code != scSub) ||
        s[0].A != s[1].A || s[2].B != s[0].A || s[0].B == s[0].A || s[1].B == s[0].A || s[2].A == s[0].A ||
        Code.Slots[s[0].A].Kind != skTemp)
      continue;
    const std::int32_t temp = Code.Slots[s[0].A].Value;
    auto plain = [&](std::uint8_t Slot) {
      const TScRunSlot& slot = Code.Slots[Slot];
      return slot.Kind == skVar || slot.Kind == skConst || (slot.Kind == skTemp && slot.Value != temp);
    };
    // The temporary is gone when the next step runs.
    if (!plain(s[0].B) || !plain(s[1].B) || !plain(s[2].A) ||
        std::find(Code.Live.begin() + s[3].Live, Code.Live.begin() + s[3].Live + s[3].Depth, temp) !=
            Code.Live.begin() + s[3].Live + s[3].Depth)
      continue;
    TScRunStep fused = s[0];
    fused.Code = code == scAdd ? scAssignAdd : scAssignSub;
    fused.A = s[2].A;
    fused.C = s[1].B;
    s[0] = fused;
  }
  // A comparison into a Boolean temporary copied into another and then
  // tested, by a conditional jump or through the flag: none of these steps
  // can fail, so the first does them all, writing both temporaries as the
  // steps would (the others stay for jumps into them). The jump's step
  // knows the live temporaries where the run may end.
  for (std::size_t k = 0; k + 2 < Code.Steps.size(); ++k) {
    TScRunStep* const s = &Code.Steps[k];
    if (s[0].Code < scCmpGE || s[0].Code > scCmpEQ || s[1].Code != scAssignByte || s[1].B != s[0].A ||
        s[1].A == s[0].A || Code.Slots[s[0].A].Kind != skTemp || Code.Slots[s[1].A].Kind != skTemp ||
        s[0].Cells != s[1].Cells || s[1].Cells != s[2].Cells || s[0].Depth != s[1].Depth || s[0].Live != s[1].Live)
      continue;
    const std::uint8_t compare = static_cast<std::uint8_t>(s[0].Code - scCmpGE);
    if (s[2].Code == scCondGoto && s[2].A == s[1].A && !s[2].Fresh) {
      TScRunStep fused = s[2];
      fused.Code = static_cast<std::uint8_t>(scCmpByteJumpGE + compare);
      fused.D = s[0].A;
      fused.B = s[0].B;
      fused.C = s[0].C;
      s[0] = fused;
    } else if (k + 3 < Code.Steps.size() && s[2].Code == scSetFlag && s[2].A == s[1].A && s[3].Code == scFlagGoto &&
               s[3].Cells == s[2].Cells && !s[3].Fresh) {
      TScRunStep fused = s[3];
      fused.Code = static_cast<std::uint8_t>(scCmpByteFlagGE + compare);
      fused.Operator = s[2].Operator;
      fused.A = s[1].A;
      fused.D = s[0].A;
      fused.B = s[0].B;
      fused.C = s[0].C;
      s[0] = fused;
    }
  }
  // Pairs of steps that cannot fail between them, each made one step that
  // does both (the second stays for jumps into it): a temporary assigned
  // and then operated on (the operands of an expression), a comparison and
  // the conditional jump on its result (a loop's test), a counted jump back
  // and the jump that follows it. The pair's live temporaries and cells are
  // the same before either step.
  for (std::size_t k = 0; k + 1 < Code.Steps.size(); ++k) {
    TScRunStep* const s = &Code.Steps[k];
    if (s[0].Depth != s[1].Depth || s[0].Cells != s[1].Cells || s[0].Live != s[1].Live) continue;
    // A step without slot operands (a jump, a count) leaves A at 0, and a
    // run may have no slots at all: only a slot that exists is asked.
    const bool tempA = s[0].A < Code.Slots.size() && Code.Slots[s[0].A].Kind == skTemp;
    const bool operated = (s[1].Code >= scAdd && s[1].Code <= scMul) || (s[1].Code >= scDiv && s[1].Code <= scXor);
    if (s[0].Code == scAssignInt && operated && tempA && s[1].A == s[0].A && s[1].B != s[0].A && s[0].B != s[0].A) {
      TScRunStep fused = s[0];
      fused.Code = static_cast<std::uint8_t>(s[1].Code <= scMul ? scOp3Add + (s[1].Code - scAdd)
                                                                : scOp3Div + (s[1].Code - scDiv));
      fused.C = s[1].B;
      s[0] = fused;
    } else if (s[0].Code >= scCmpGE && s[0].Code <= scCmpEQ && s[1].Code == scCondGoto && tempA &&
               s[1].A == s[0].A && !s[1].Fresh) {
      // The comparison cannot fail, so its own Fresh mark is never needed:
      // the fused step ends the run only at the jump, after both.
      TScRunStep fused = s[1];
      fused.Code = static_cast<std::uint8_t>(scCmpJumpGE + (s[0].Code - scCmpGE));
      fused.B = s[0].B;
      fused.C = s[0].C;
      s[0] = fused;
    } else if (s[0].Code == scCount && s[1].Code == scGoto && !s[0].Fresh && !s[1].Fresh) {
      TScRunStep fused = s[0];
      fused.Code = scCountGoto;
      fused.Target = s[1].Target;
      fused.Jump = s[1].Jump;
      s[0] = fused;
    }
  }
  // Jumps to taken ops with the same live temporaries go on inside the run.
  for (TScRunStep& step : Code.Steps) {
    if (step.Code != scGoto && step.Code != scCondGoto && step.Code != scFlagGoto && step.Code != scCountGoto &&
        (step.Code < scCmpFlagGE || step.Code > scCmpFlagEQ) && (step.Code < scCmpJumpGE || step.Code > scCmpJumpEQ) &&
        (step.Code < scCmpByteJumpGE || step.Code > scCmpByteFlagEQ))
      continue;
    const std::int32_t to = stepOf[step.Target];
    if (to < 0 || (Mode == 1 && ops[step.Target].Hook)) continue;
    // Every taken op leads to a step (its own, a jump or the end of its
    // chain).
    if (static_cast<std::size_t>(to) >= Code.Steps.size()) return false;
    const auto [thereLive, thereDepth] = liveAt[step.Target];
    if (thereDepth != step.Depth || cellsAt[step.Target] != step.Cells ||
        !std::equal(Code.Live.begin() + step.Live, Code.Live.begin() + step.Live + step.Depth,
                    Code.Live.begin() + thereLive))
      continue;
    live.assign(Code.Live.begin() + step.Live, Code.Live.begin() + step.Live + step.Depth);
    if (!anyPointer(live)) step.Jump = to;
  }
  // The short ways to elements, as the slots stand once the run is whole.
  auto elementWay = [&](const TScRunSlot& Slot, std::uint8_t& Index, std::uint8_t& Container) -> std::uint8_t {
    std::uint8_t way = 0;
    if (Slot.Container >= 0) {
      if (Code.TempTypes[Slot.Container]->BaseType != btPointer) return ewGeneral;
      way |= ewContainerTemporary;
      Container = static_cast<std::uint8_t>(Slot.Container);
    }
    if (Slot.Op.Kind != fpIndexed) return ewGeneral;
    if (Slot.Index >= 0) {
      const std::uint8_t base = Code.TempTypes[Slot.Index]->BaseType;
      if (base == btU8 || base == btPointer) return ewGeneral;
      Index = static_cast<std::uint8_t>(Slot.Index);
      return way | ewIndexTemporary;
    }
    if (Slot.IndexSlot < 0 || Code.Slots[Slot.IndexSlot].Base == btU8) return ewGeneral;
    Index = static_cast<std::uint8_t>(Slot.IndexSlot);
    return way | ewIndexVariable;
  };
  for (TScRunStep& step : Code.Steps) {
    if (step.Code == scElement) {
      const TScRunSlot& slot = Code.Slots[step.A];
      if (slot.Kind != skElement || !IsRunBase(slot.Base)) continue;
      std::uint8_t index = 0, container = 0;
      step.D = elementWay(slot, index, container);
      step.B = index;
      step.C = slot.Base;
      step.Operator = container;
    } else if (step.Code == scSetPtr) {
      const TScRunSlot& slot = Code.Slots[step.B];
      if (slot.Kind != skTarget || slot.Value >= 0) continue;
      std::uint8_t index = 0, container = 0;
      step.D = elementWay(slot, index, container);
      step.C = index;
      step.Operator = container;
    }
  }
  Code.Calls = std::any_of(Code.Steps.begin(), Code.Steps.end(),
                          [](const TScRunStep& Step) { return Step.Code == scPushVar; });
  Code.Temps.assign(Code.TempTypes.size(), 0);
  Code.Targets.assign(Code.TempTypes.size(), nullptr);
  Code.Pointers.assign(Code.Slots.size(), nullptr);
  Code.Vars.clear();
  Code.Containers.clear();
  Code.Blocks.assign(Code.Slots.size(), nullptr);
  for (std::size_t k = 0; k < Code.Slots.size(); ++k) {
    TScRunSlot& slot = Code.Slots[k];
    if (slot.Kind == skTemp) Code.Pointers[k] = &Code.Temps[slot.Value];
    else if (slot.Kind == skConst) Code.Pointers[k] = &slot.Value;
    else if (slot.Kind == skVar || slot.Kind == skIndex) {
      const TScValueRec* cell = PlaceCell(Exec, slot.Op.Kind, slot.Op.Ref);
      const TScTypeRec* type = cell && cell->FType && cell->FType->BaseType == slot.Base ? cell->FType : nullptr;
      Code.Vars.push_back(
          {static_cast<std::uint8_t>(k), slot.Op.Kind, slot.Base, slot.Kind == skVar, slot.Op.Ref, type});
    } else if ((slot.Kind == skElement || (slot.Kind == skTarget && slot.Value < 0 && (slot.Op.Kind == fpElement ||
                                                                                     slot.Op.Kind == fpIndexed))) &&
             slot.Container < 0)
      Code.Containers.push_back(static_cast<std::uint8_t>(k));
  }
  return fused >= 2;
}

}  // namespace

// The cells of recursive calls that fused runs go on through, not yet made:
// while the steps call their own proc and return to it, the arguments, the
// result pushed by reference and the return address of each call lie here,
// above the top of the value stack, as plain values that the runs' slots
// point at. The room grows as a recursion goes deeper, so a deep one stays
// here as a shallow one does; the runs' slots are found again at every
// start of a run, and no step adds a cell, so nothing points into the room
// when it moves. Their stack indexes go on from the stack's count, and
// StackBase may be one of them. Nothing outside the steps ever sees them:
// every way out of the steps makes them cells first, in stack order, as the
// calls would have made them (FlushPending), so that positions, hooks,
// errors and every look at the stack are those of calls made one by one.
struct TScPendingCell {
  enum TKind : std::uint8_t { pcValue, pcAlias, pcLink };
  // pcValue and pcAlias: the value's type (a LongInt, Cardinal or Byte
  // type); pcLink: null.
  TScTypeRec* Type;
  // pcValue: the aliases above it (the cell's reference count).
  std::uint32_t RefCount;
  // pcAlias: the index of its value among the pending cells; pcLink: the
  // op the call returns to.
  std::uint32_t Target;
  // pcLink: the return address's position and stack base.
  std::uint32_t Position;
  std::uint32_t StackBase;
  // pcValue: the value, where a cell keeps it.
  union {
    std::int32_t S32;
    std::uint8_t U8;
  } Data;
  std::uint8_t Kind;
};

struct TScPendingCells {
  std::uint32_t Count = 0;
  std::vector<TScPendingCell> Cells;
  // Room for More cells above Count, the room doubled when it is short;
  // false when the value stack would pass its bound with them or no memory
  // could be had (nothing changed).
  [[gnu::always_inline]] bool Room(const TScExec& Exec, std::uint32_t More) {
    return Count + More <= Cells.size() || Grow(Exec, More);
  }
  [[gnu::noinline]] bool Grow(const TScExec& Exec, std::uint32_t More) {
    if (std::uint64_t{Exec.Stack.Count()} + Count + More > ScMaxStackCount) return false;
    try {
      // A recursion that outgrows the first room reserves room for the
      // stack's bound at once: its pages are touched only as the recursion
      // goes deeper, and no doubling copies the cells and faults in their
      // pages again.
      if (std::size_t{Count} + More > Cells.capacity()) Cells.reserve(Cells.empty() ? 256 : ScMaxStackCount);
      Cells.resize(std::min(Cells.capacity(), std::max<std::size_t>({std::size_t{Count} + More, Cells.size() * 2, 256})));
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
  // Where the value of a pending cell is (an alias's is its value's).
  void* ValueOf(TScPendingCell& Cell) {
    return Cell.Kind == TScPendingCell::pcAlias ? &Cells[Cell.Target].Data : &Cell.Data;
  }
};

void TScPendingCellsDelete::operator()(TScPendingCells* Cells) const { delete Cells; }

// What fused runs do to cells, as the ops do it.
struct TScRunSteps {
  // The cell a temporary becomes (its type has no initial contents).
  [[gnu::always_inline]] static TScValueRec* PlainCell(TScExec& Exec, TScTypeRec* Type) { return Exec.TakePlainCell(Type); }
  // A pop of a cell whose disposal runs nothing (it is referenced elsewhere
  // too, or holds nothing); false leaves any other cell alone.
  [[gnu::always_inline]] static bool DropPlainCell(TScExec& Exec, TScValueRec* Cell) {
    if (Cell->RefCount > 0) {
      --Cell->RefCount;
      return true;
    }
    if (ScHoldsContents(ScBaseOf(Cell))) return false;
    if (!Exec.KeepAsSpare(Cell)) Exec.Pool.ReleaseCell(Cell);
    return true;
  }
  // The call op Call (at index At of its translation) of the running proc
  // to itself, as the loop's call makes it; false when no memory could be
  // had for the return address or the stack is at its bound (nothing done:
  // the call op raises).
  [[gnu::always_inline]] static bool CallItself(TScExec& Exec, const TScOp* Call, std::uint32_t At) {
    if (Exec.Stack.Count() >= ScMaxStackCount) return false;
    TScValueRec* ret = Exec.TakePlainCell(&Exec.ReturnAddressType);
    if (!ret) return false;
    ret->Data.Ret = {Exec.CurrentProc, Call[1].Start, Exec.StackBase};
    Exec.StackBase = Exec.Stack.Push(ret);
    // As NoteReturn, here where the loop's state is at hand.
    auto& hints = Exec.FReturnHints;
    while (!hints.empty() && hints.back().Base >= Exec.StackBase) hints.pop_back();
    hints.push_back({Exec.StackBase, At + 1});
    return true;
  }
  // The return of the running proc to a call of itself, as the loop's
  // common return makes it, when nothing is left above the return address
  // (whose disposal could run code), no try statement of the call is open
  // and the call's hint names the op it returns to; that op's index, or
  // ScNoPosition with nothing done.
  [[gnu::always_inline]] static std::uint32_t ReturnToItself(TScExec& Exec, const TScTranslation& T) {
    TScValueRec* const link = Exec.Stack.ItemAt(Exec.StackBase);
    if (!link || ScBaseOf(link) != btReturnAddress || link->Data.Ret.Proc != Exec.CurrentProc ||
        Exec.Stack.Count() != Exec.StackBase + 1 || (Exec.TryFrames.Count() > 0 && Exec.BelongsToCall(Exec.TryFrames.Last())))
      return ScNoPosition;
    const TScReturnAddress back = link->Data.Ret;
    auto& hints = Exec.FReturnHints;
    if (hints.empty() || hints.back().Base != Exec.StackBase) return ScNoPosition;
    const std::uint32_t op = hints.back().Op;
    if (op >= T.Ops.size() || T.Ops[op].Start != back.Position) return ScNoPosition;
    hints.pop_back();
    Exec.Stack.Pop();
    Exec.Position = back.Position;
    Exec.StackBase = back.StackBase;
    Exec.DropCell(link);
    return op;
  }
  // ReturnToItself for a call whose return address is pending: the op it
  // returns to, or ScNoPosition with nothing done.
  [[gnu::always_inline]] static std::uint32_t ReturnToItselfPending(TScExec& Exec, TScPendingCells& Pending) {
    const TScPendingCell& link = Pending.Cells[Pending.Count - 1];
    if (link.Kind != TScPendingCell::pcLink || Exec.StackBase != Exec.Stack.Count() + Pending.Count - 1 ||
        (Exec.TryFrames.Count() > 0 && Exec.BelongsToCall(Exec.TryFrames.Last())))
      return ScNoPosition;
    Exec.Position = link.Position;
    Exec.StackBase = link.StackBase;
    --Pending.Count;
    return link.Target;
  }
  // Makes the pending cells cells on the stack, in order, with the return
  // hints their calls would have noted; false when no memory could be had
  // (the cells not made are gone).
  static bool FlushPending(TScExec& Exec, TScPendingCells* Pending) {
    if (!Pending || Pending->Count == 0) return true;
    const std::uint32_t first = Exec.Stack.Count();
    const std::uint32_t count = Pending->Count;
    Pending->Count = 0;
    for (std::uint32_t k = 0; k < count; ++k) {
      const TScPendingCell& pending = Pending->Cells[k];
      TScValueRec* cell = nullptr;
      if (pending.Kind == TScPendingCell::pcValue) {
        cell = Exec.TakePlainCell(pending.Type);
        if (!cell) return false;
        if (pending.Type->BaseType == btU8) cell->Data.U8 = pending.Data.U8;
        else cell->Data.S32 = pending.Data.S32;
      } else if (pending.Kind == TScPendingCell::pcAlias) {
        cell = Exec.Stack.ItemAt(first + pending.Target);
        ++cell->RefCount;
      } else {
        cell = Exec.TakePlainCell(&Exec.ReturnAddressType);
        if (!cell) return false;
        cell->Data.Ret = {Exec.CurrentProc, pending.Position, pending.StackBase};
        Exec.NoteReturn(first + k, pending.Target);
      }
      Exec.Stack.Push(cell);
    }
    return true;
  }
};

namespace {

// Where a fused run ended: the step, the op where the interpreter goes on
// and whether that op is still to run as a whole (false: it is the step's
// own op, whose case did not hold). Small enough to come back in registers.
struct TScRunExit {
  const TScRunStep* Step = nullptr;
  std::uint32_t Next = 0;
  bool Whole = true;
  // No memory for the cells of the run's live temporaries.
  bool OutOfMemory = false;
};

// Runs the steps of a fused run from its start: finds its variables, then
// runs until a step ends the run, its live temporaries made cells. A run
// that ends in a call of its own proc, or in the proc's return, goes on
// into the run entered there (Mode and the loop's handlers tell which op
// starts a run and whether a hook is due), so that a recursion does not
// leave the steps at every call and return. The exit's step is null when
// the run cannot start (a variable of another type, a container without
// elements), nothing done. Countdown is the interpreter's counter of loops
// and calls for a counted hook. With Pends, Pending holds the cells of the
// calls and returns the steps went on through (made when first needed); it
// is empty whenever the steps are left.
template <bool Chains, bool Pends>
TScRunExit RunSteps(TScExec& Exec, TScTranslation& T, TScRunCode* Code, int Mode, std::uint32_t& Countdown,
                    const void* CallHandler, const void* RunHandler, const void* ReturnHandler,
                    std::unique_ptr<TScPendingCells, TScPendingCellsDelete>& Pending) {
  TScRunCode* code = Code;
  void** slots = nullptr;
  std::int32_t* temps = nullptr;
  TScValueRec** targets = nullptr;
  const TScElementBlock** blocks = nullptr;
  // Set once the steps went on into the run of a call or a return: a start
  // that fails then leaves the op entered to its own handler.
  bool entered = false;
  std::uint32_t enteredAt = 0;
  // The element of slot K as FastCell finds it (not followed), or null.
  auto elementOf = [&](const TScRunSlot& Slot, std::uint8_t K) -> TScValueRec* {
    const TScElementBlock* elements = blocks[K];
    if (Slot.Container >= 0) {
      const TScValueRec* container = targets[Slot.Container];
      if (!container || !ScIsContainerBase(ScBaseOf(container)) || !container->Data.Block) return nullptr;
      elements = container->Data.Block;
    }
    std::uint32_t index = Slot.Op.Extra;
    if (Slot.Index >= 0) {
      index = code->TempTypes[Slot.Index]->BaseType == btU8 ? *reinterpret_cast<std::uint8_t*>(&temps[Slot.Index])
                                                            : static_cast<std::uint32_t>(temps[Slot.Index]);
    } else if (Slot.Op.Kind == fpIndexed) {
      const TScValueRec* indexCell = PlaceCell(Exec, Slot.Op.IndexWhere, Slot.Op.Extra);
      if (!indexCell || !ScIsIndexBase(ScBaseOf(indexCell))) return nullptr;
      index = ScIndexValue(indexCell);
    }
    return index < elements->size() ? (*elements)[index] : nullptr;
  };
  // The element of slot K the short way Way finds (as elementOf would), or
  // null: Container is the container's temporary, Index the index's slot
  // or temporary.
  auto shortElement = [&](std::uint8_t Way, std::uint8_t K, std::uint8_t Container,
                          std::uint8_t Index) -> TScValueRec* {
    const TScElementBlock* elements = blocks[K];
    if (Way & ewContainerTemporary) {
      const TScValueRec* container = targets[Container];
      if (!container || !ScIsContainerBase(ScBaseOf(container)) || !container->Data.Block) return nullptr;
      elements = container->Data.Block;
    }
    const std::uint32_t index = Way & ewIndexTemporary ? static_cast<std::uint32_t>(temps[Index])
                                                       : *static_cast<const std::uint32_t*>(slots[Index]);
    return index < elements->size() ? (*elements)[index] : nullptr;
  };
  auto read = [&](std::uint8_t Slot) -> std::uint32_t {
    return code->Slots[Slot].Base == btU8 ? *static_cast<std::uint8_t*>(slots[Slot])
                                          : static_cast<std::uint32_t>(*static_cast<std::int32_t*>(slots[Slot]));
  };
  auto write = [&](std::uint8_t Slot, std::uint32_t Value) {
    if (code->Slots[Slot].Base == btU8) *static_cast<std::uint8_t*>(slots[Slot]) = static_cast<std::uint8_t>(Value);
    else *static_cast<std::int32_t*>(slots[Slot]) = static_cast<std::int32_t>(Value);
  };
  auto integer = [&](std::uint8_t Slot) -> std::int32_t& { return *static_cast<std::int32_t*>(slots[Slot]); };
  // The steps' own threaded dispatch, in the order of TScStepCode.
  static const void* const stepLabels[scEnd + 1] = {
      &&sPush,  &&sPop,     &&sElement, &&sAssign,   &&sAssignInt, &&sCalc,  &&sAdd,    &&sSub,
      &&sMul,   &&sCompare, &&sSetFlag, &&sCondGoto, &&sFlagGoto,  &&sGoto,  &&sSetPtr, &&sCount,
      &&sCmpGE, &&sCmpLE,   &&sCmpGT,   &&sCmpLT,    &&sCmpNE,     &&sCmpEQ, &&sDiv,    &&sMod,
      &&sAnd,   &&sOr,      &&sXor,     &&sAssignByte, &&sDrop,    &&sPushVar,
      &&sCmpFlagGE, &&sCmpFlagLE, &&sCmpFlagGT, &&sCmpFlagLT, &&sCmpFlagNE, &&sCmpFlagEQ, &&sAssignAdd, &&sAssignSub,
      &&sOp3Add, &&sOp3Sub, &&sOp3Mul, &&sOp3Div, &&sOp3Mod, &&sOp3And, &&sOp3Or, &&sOp3Xor,
      &&sCmpJumpGE, &&sCmpJumpLE, &&sCmpJumpGT, &&sCmpJumpLT, &&sCmpJumpNE, &&sCmpJumpEQ, &&sCountGoto,
      &&sCmpByteJumpGE, &&sCmpByteJumpLE, &&sCmpByteJumpGT, &&sCmpByteJumpLT, &&sCmpByteJumpNE, &&sCmpByteJumpEQ,
      &&sCmpByteFlagGE, &&sCmpByteFlagLE, &&sCmpByteFlagGT, &&sCmpByteFlagLT, &&sCmpByteFlagNE, &&sCmpByteFlagEQ,
      &&sEnd,
  };
  static_assert(scEnd == 65, "a label for every step code");
  const TScRunStep* steps = nullptr;
  const TScRunStep* step = nullptr;
  std::uint32_t runNext = 0;
  bool runWhole = true;
start:
  slots = code->Pointers.data();
  temps = code->Temps.data();
  targets = code->Targets.data();
  blocks = code->Blocks.data();
  // Variables (through one pointer) and index variables (as they are) are
  // found once per start of the run, and so are the containers that are
  // variables: no op of a run changes a cell's type or an array's block.
  // The run's own type is never a pointer: a cell of that type is taken at
  // once, a pointer (a parameter passed by reference) followed first.
  for (const TScRunCode::TVar& var : code->Vars) {
    TScValueRec* cell = PlaceCell(Exec, var.Where, var.Ref);
    if (!cell) {
      if constexpr (Pends) {
        // Above the stack's top: a pending value, or nothing to start on.
        const std::uint32_t above = Exec.StackBase + var.Ref - Exec.Stack.Count();
        TScPendingCells* const pending = Pending.get();
        if (var.Where == fpGlobal || !pending || above >= pending->Count) goto cannotStart;
        TScPendingCell& value = pending->Cells[above];
        if (value.Type != var.Type && (!value.Type || value.Type->BaseType != var.Base)) goto cannotStart;
        slots[var.Slot] = pending->ValueOf(value);
        continue;
      }
      goto cannotStart;
    }
    const TScTypeRec* const type = cell->FType;
    // Mostly the type the run was made with, which is of its own base.
    if (type != var.Type) {
      if (!type) goto cannotStart;
      if (type->BaseType != var.Base) {
        if (type->BaseType != btPointer || !var.Follow) goto cannotStart;
        cell = cell->Data.Target;
        if (!cell || !cell->FType || cell->FType->BaseType != var.Base) goto cannotStart;
      }
    }
    slots[var.Slot] = &cell->Data;
  }
  for (const std::uint8_t i : code->Containers) {
    const TScRunSlot& slot = code->Slots[i];
    const TScValueRec* container = Followed(PlaceCell(Exec, slot.Op.Where, slot.Op.Ref));
    if (!container || !ScIsContainerBase(ScBaseOf(container)) || !container->Data.Block) goto cannotStart;
    blocks[i] = container->Data.Block;
  }
  steps = code->Steps.data();
#define QN_STEP(Next)              \
  do {                             \
    step = (Next);                 \
    goto *stepLabels[step->Code];  \
  } while (0)
  QN_STEP(steps);
sPush:
  temps[step->A] = 0;
  targets[step->A] = nullptr;
  QN_STEP(step + 1);
sPop:
  QN_STEP(step + 1);
sDrop: {
  if (Pends && Pending && Pending->Count > 0) {
    // The top is pending: an alias goes as a reference does, a value no
    // alias names as a cell that holds nothing does.
    TScPendingCell& top = Pending->Cells[Pending->Count - 1];
    if (top.Kind == TScPendingCell::pcAlias) {
      --Pending->Cells[top.Target].RefCount;
    } else if (top.Kind != TScPendingCell::pcValue || top.RefCount > 0) {
      goto stepFails;
    }
    --Pending->Count;
    QN_STEP(step + 1);
  }
  // As the pop does it; a cell whose disposal would release what it holds
  // (and could run a destructor) is popped by the op itself.
  TScValueRec* const top = Exec.Stack.Last();
  if (!TScRunSteps::DropPlainCell(Exec, top)) goto stepFails;
  Exec.Stack.Pop();
  QN_STEP(step + 1);
}
sElement: {
  if (step->D != ewGeneral) {
    // What the general way below finds, when the element is a cell of the
    // slot's own type (so no pointer to follow).
    TScValueRec* const element = shortElement(step->D, step->A, step->Operator, step->B);
    if (element && element->FType && element->FType->BaseType == step->C) {
      slots[step->A] = &element->Data;
      QN_STEP(step + 1);
    }
  }
  const TScRunSlot& slot = code->Slots[step->A];
  TScValueRec* element = nullptr;
  if (slot.Kind == skDeref) {
    element = targets[slot.Value];
  } else if (slot.Container < 0 && (slot.IndexSlot >= 0 || slot.Op.Kind == fpElement)) {
    const TScElementBlock& block = *blocks[step->A];
    const std::uint32_t index = slot.IndexSlot >= 0 ? read(static_cast<std::uint8_t>(slot.IndexSlot)) : slot.Op.Extra;
    if (index < block.size()) element = Followed(block[index]);
  } else {
    element = Followed(elementOf(slot, step->A));
  }
  if (!element || ScBaseOf(element) != slot.Base) goto stepFails;
  slots[step->A] = &element->Data;
  QN_STEP(step + 1);
}
sSetPtr: {
  if (step->D != ewGeneral) {
    // As the general way below finds it.
    TScValueRec* target = shortElement(step->D, step->B, step->Operator, step->C);
    if (target) {
      if (ScBaseOf(target) == btPointer) target = target->Data.Target;
      targets[step->A] = target;
      QN_STEP(step + 1);
    }
  }
  // As SETPTR: the cell the operand names, through one pointer.
  const TScRunSlot& slot = code->Slots[step->B];
  TScValueRec* target = nullptr;
  if (slot.Value >= 0) {
    target = targets[slot.Value];
  } else {
    target = slot.Op.Kind == fpElement || slot.Op.Kind == fpIndexed ? elementOf(slot, step->B)
                                                                     : PlaceCell(Exec, slot.Op.Kind, slot.Op.Ref);
    if (!target) goto stepFails;
    if (ScBaseOf(target) == btPointer) target = target->Data.Target;
  }
  targets[step->A] = target;
  QN_STEP(step + 1);
}
sAssign:
  write(step->A, read(step->B));
  QN_STEP(step + 1);
sAssignByte:
  *static_cast<std::uint8_t*>(slots[step->A]) = *static_cast<std::uint8_t*>(slots[step->B]);
  QN_STEP(step + 1);
sAssignInt:
  integer(step->A) = integer(step->B);
  QN_STEP(step + 1);
sAdd:
  integer(step->A) = static_cast<std::int32_t>(static_cast<std::uint32_t>(integer(step->A)) +
                                               static_cast<std::uint32_t>(integer(step->B)));
  QN_STEP(step + 1);
sSub:
  integer(step->A) = static_cast<std::int32_t>(static_cast<std::uint32_t>(integer(step->A)) -
                                               static_cast<std::uint32_t>(integer(step->B)));
  QN_STEP(step + 1);
sMul:
  integer(step->A) = static_cast<std::int32_t>(static_cast<std::uint32_t>(integer(step->A)) *
                                               static_cast<std::uint32_t>(integer(step->B)));
  QN_STEP(step + 1);
sDiv:
sMod: {
  const std::int32_t d = integer(step->A);
  const std::int32_t by = integer(step->B);
  // A fault is raised by the op itself.
  if (by == 0 || (d == INT32_MIN && by == -1)) goto stepFails;
  integer(step->A) = step->Code == scDiv ? d / by : d % by;
  QN_STEP(step + 1);
}
sAnd:
  integer(step->A) &= integer(step->B);
  QN_STEP(step + 1);
sOr:
  integer(step->A) |= integer(step->B);
  QN_STEP(step + 1);
sXor:
  integer(step->A) ^= integer(step->B);
  QN_STEP(step + 1);
sCalc: {
  std::int32_t d = integer(step->A);
  // A fault is raised by the op itself.
  if (ScCalcSigned32(d, integer(step->B), step->Operator) != crOk) goto stepFails;
  integer(step->A) = d;
  QN_STEP(step + 1);
}
sCompare:
  *static_cast<std::uint8_t*>(slots[step->A]) =
      ScCompareLongInts(integer(step->B), integer(step->C), step->Operator) ? 1 : 0;
  QN_STEP(step + 1);
#define QN_COMPARE_STEP(Label, Op)                                                             \
  Label:                                                                                       \
  *static_cast<std::uint8_t*>(slots[step->A]) = integer(step->B) Op integer(step->C) ? 1 : 0; \
  QN_STEP(step + 1);
  QN_COMPARE_STEP(sCmpGE, >=)
  QN_COMPARE_STEP(sCmpLE, <=)
  QN_COMPARE_STEP(sCmpGT, >)
  QN_COMPARE_STEP(sCmpLT, <)
  QN_COMPARE_STEP(sCmpNE, !=)
  QN_COMPARE_STEP(sCmpEQ, ==)
#undef QN_COMPARE_STEP
sSetFlag: {
  const bool set = read(step->A) != 0;
  Exec.CompareFlag = step->Operator ? !set : set;
  QN_STEP(step + 1);
}
// A jump not taken goes on with the next step, the op after it.
sCondGoto:
  if ((read(step->A) != 0) != (step->Operator != 0)) QN_STEP(step + 1);
  goto sGoto;
sFlagGoto:
  if (!Exec.CompareFlag) QN_STEP(step + 1);
  goto sGoto;
sAssignAdd:
  integer(step->A) = static_cast<std::int32_t>(static_cast<std::uint32_t>(integer(step->B)) +
                                               static_cast<std::uint32_t>(integer(step->C)));
  QN_STEP(step + 3);
sAssignSub:
  integer(step->A) = static_cast<std::int32_t>(static_cast<std::uint32_t>(integer(step->B)) -
                                               static_cast<std::uint32_t>(integer(step->C)));
  QN_STEP(step + 3);
#define QN_COMPARE_FLAG_STEP(Label, Op)                       \
  Label:                                                      \
  Exec.CompareFlag = (integer(step->B) Op integer(step->C)) != (step->Operator != 0); \
  if (!Exec.CompareFlag) QN_STEP(step + 5);                   \
  goto sGoto;
  QN_COMPARE_FLAG_STEP(sCmpFlagGE, >=)
  QN_COMPARE_FLAG_STEP(sCmpFlagLE, <=)
  QN_COMPARE_FLAG_STEP(sCmpFlagGT, >)
  QN_COMPARE_FLAG_STEP(sCmpFlagLT, <)
  QN_COMPARE_FLAG_STEP(sCmpFlagNE, !=)
  QN_COMPARE_FLAG_STEP(sCmpFlagEQ, ==)
#undef QN_COMPARE_FLAG_STEP
sOp3Add:
  integer(step->A) = static_cast<std::int32_t>(static_cast<std::uint32_t>(integer(step->B)) +
                                               static_cast<std::uint32_t>(integer(step->C)));
  QN_STEP(step + 2);
sOp3Sub:
  integer(step->A) = static_cast<std::int32_t>(static_cast<std::uint32_t>(integer(step->B)) -
                                               static_cast<std::uint32_t>(integer(step->C)));
  QN_STEP(step + 2);
sOp3Mul:
  integer(step->A) = static_cast<std::int32_t>(static_cast<std::uint32_t>(integer(step->B)) *
                                               static_cast<std::uint32_t>(integer(step->C)));
  QN_STEP(step + 2);
sOp3Div:
sOp3Mod: {
  const std::int32_t d = integer(step->B);
  const std::int32_t by = integer(step->C);
  // A fault is raised by the ops themselves, neither having run.
  if (by == 0 || (d == INT32_MIN && by == -1)) goto stepFails;
  integer(step->A) = step->Code == scOp3Div ? d / by : d % by;
  QN_STEP(step + 2);
}
sOp3And:
  integer(step->A) = integer(step->B) & integer(step->C);
  QN_STEP(step + 2);
sOp3Or:
  integer(step->A) = integer(step->B) | integer(step->C);
  QN_STEP(step + 2);
sOp3Xor:
  integer(step->A) = integer(step->B) ^ integer(step->C);
  QN_STEP(step + 2);
#define QN_COMPARE_JUMP_STEP(Label, Op)                          \
  Label: {                                                       \
    const bool value = integer(step->B) Op integer(step->C);     \
    *static_cast<std::uint8_t*>(slots[step->A]) = value ? 1 : 0; \
    if (value == (step->Operator != 0)) goto sGoto;              \
    QN_STEP(step + 2);                                           \
  }
  QN_COMPARE_JUMP_STEP(sCmpJumpGE, >=)
  QN_COMPARE_JUMP_STEP(sCmpJumpLE, <=)
  QN_COMPARE_JUMP_STEP(sCmpJumpGT, >)
  QN_COMPARE_JUMP_STEP(sCmpJumpLT, <)
  QN_COMPARE_JUMP_STEP(sCmpJumpNE, !=)
  QN_COMPARE_JUMP_STEP(sCmpJumpEQ, ==)
#undef QN_COMPARE_JUMP_STEP
#define QN_COMPARE_BYTE_JUMP_STEP(Label, Op)                                        \
  Label: {                                                                          \
    const std::uint8_t value = integer(step->B) Op integer(step->C) ? 1 : 0;        \
    *static_cast<std::uint8_t*>(slots[step->D]) = value;                            \
    *static_cast<std::uint8_t*>(slots[step->A]) = value;                            \
    if ((value != 0) == (step->Operator != 0)) goto sGoto;                          \
    QN_STEP(step + 3);                                                              \
  }
  QN_COMPARE_BYTE_JUMP_STEP(sCmpByteJumpGE, >=)
  QN_COMPARE_BYTE_JUMP_STEP(sCmpByteJumpLE, <=)
  QN_COMPARE_BYTE_JUMP_STEP(sCmpByteJumpGT, >)
  QN_COMPARE_BYTE_JUMP_STEP(sCmpByteJumpLT, <)
  QN_COMPARE_BYTE_JUMP_STEP(sCmpByteJumpNE, !=)
  QN_COMPARE_BYTE_JUMP_STEP(sCmpByteJumpEQ, ==)
#undef QN_COMPARE_BYTE_JUMP_STEP
#define QN_COMPARE_BYTE_FLAG_STEP(Label, Op)                                        \
  Label: {                                                                          \
    const std::uint8_t value = integer(step->B) Op integer(step->C) ? 1 : 0;        \
    *static_cast<std::uint8_t*>(slots[step->D]) = value;                            \
    *static_cast<std::uint8_t*>(slots[step->A]) = value;                            \
    Exec.CompareFlag = (value != 0) != (step->Operator != 0);                       \
    if (!Exec.CompareFlag) QN_STEP(step + 4);                                       \
    goto sGoto;                                                                     \
  }
  QN_COMPARE_BYTE_FLAG_STEP(sCmpByteFlagGE, >=)
  QN_COMPARE_BYTE_FLAG_STEP(sCmpByteFlagLE, <=)
  QN_COMPARE_BYTE_FLAG_STEP(sCmpByteFlagGT, >)
  QN_COMPARE_BYTE_FLAG_STEP(sCmpByteFlagLT, <)
  QN_COMPARE_BYTE_FLAG_STEP(sCmpByteFlagNE, !=)
  QN_COMPARE_BYTE_FLAG_STEP(sCmpByteFlagEQ, ==)
#undef QN_COMPARE_BYTE_FLAG_STEP
sCountGoto:
  if (Countdown > 1) {
    --Countdown;
    goto sGoto;
  }
  runNext = step->Op;
  runWhole = true;
  goto ended;
sGoto:
  if (step->Jump >= 0) QN_STEP(steps + step->Jump);
  runNext = step->Target;
  runWhole = true;
  goto ended;
sCount:
  if (Countdown > 1) {
    --Countdown;
    QN_STEP(step + 1);
  }
  runNext = step->Op;
  runWhole = true;
  goto ended;
sPushVar:
  // The interpreter goes on at the call.
  runNext = step->Op + 1;
  runWhole = true;
  goto ended;
sEnd:
  runNext = step->Op;
  runWhole = true;
  goto ended;
stepFails:
  // A step whose case does not hold: its op runs on its own.
  runNext = step->Op;
  runWhole = false;
  goto ended;
ended: {
  if (step->Fresh) temps[code->Live[step->Live + step->Depth - 1]] = 0;
  const std::uint8_t* const live = code->Live.data() + step->Live;
  TScTypeRec* const* const tempTypes = code->TempTypes.data();
  const std::uint32_t made = step->Depth;
  // A recursive call goes on into the callee's run from here, as the loop
  // would enter it, when nothing hooks at the call or at the callee's first
  // op and that op's run is made for this mode and the depth it meets (the
  // return address alone): callRun is that run. The proc, its translation
  // and everything the loop checked stay as they are. Where the hook is
  // counted at calls (mode 3), a call whose hook is not due counts down as
  // the loop's hook would (counted).
  const std::uint32_t at = step->Op + 1;
  TScRun* callRun = nullptr;
  bool counted = false;
  if (Chains && step->Code == scPushVar && at + 1 < T.Ops.size()) {
    const TScOp* const call = &T.Ops[at];
    const TScOp& first = T.Ops[0];
    counted = Mode == 3 && call->Hook && call->LoopOrCall == TScExec::lcCounted && Countdown > 1;
    if (call->Handler == CallHandler && first.Handler == RunHandler &&
        (Mode == 0 || ((!call->Hook || counted) && !first.Hook)) &&
        Exec.Procs.ItemAt(call->Target) == Exec.CurrentProc) {
      TScRun& run = T.Runs[first.Run];
      if (run.Key == RunKey(Mode, 1)) callRun = &run;
    }
  }
  if constexpr (Pends) {
    if (step->Code == scPushVar) {
      // The call's cells stay pending while there is room for them and
      // none is a pointer (whose target's count the cell would hold).
      TScRun* const run = callRun;
      if (!Pending && run) Pending.reset(new (std::nothrow) TScPendingCells);
      TScPendingCells* const pending = Pending.get();
      bool plain = run && pending && pending->Room(Exec, made + 2);
      for (std::uint32_t k = 0; plain && k < made; ++k) plain = tempTypes[live[k]]->BaseType != btPointer;
      if (plain) {
        TScPendingCell* const cells = pending->Cells.data() + pending->Count;
        for (std::uint32_t k = 0; k < made; ++k) {
          const std::uint8_t t = live[k];
          cells[k].Kind = TScPendingCell::pcValue;
          cells[k].Type = tempTypes[t];
          cells[k].RefCount = 0;
          // A Byte's value is the first byte of its temporary, as of a cell.
          cells[k].Data.S32 = temps[t];
        }
        // As PUSHVAR pushes it, and the call its return address.
        cells[made].Kind = TScPendingCell::pcAlias;
        cells[made].Type = cells[step->A].Type;
        cells[made].Target = pending->Count + step->A;
        ++cells[step->A].RefCount;
        cells[made + 1].Kind = TScPendingCell::pcLink;
        cells[made + 1].Type = nullptr;
        cells[made + 1].Target = at + 1;
        cells[made + 1].Position = T.Ops[at + 1].Start;
        cells[made + 1].StackBase = Exec.StackBase;
        Exec.StackBase = Exec.Stack.Count() + pending->Count + made + 1;
        pending->Count += made + 2;
        if (counted) --Countdown;
        code = run->Code.get();
        entered = true;
        enteredAt = 0;
        goto start;
      }
    } else if (step->Code == scEnd && made == 0 && Pending && Pending->Count > 0 &&
               T.Ops[runNext].Handler == ReturnHandler && (Mode == 0 || !T.Ops[runNext].Hook)) {
      // The return of a call whose return address is pending, as
      // ReturnToItself below makes it.
      const std::uint32_t back = TScRunSteps::ReturnToItselfPending(Exec, *Pending);
      if (back != ScNoPosition) {
        const TScOp& next = T.Ops[back];
        if ((Mode == 0 || !next.Hook) && next.Handler == RunHandler) {
          TScRun& run = T.Runs[next.Run];
          if (run.Key == RunKey(Mode, Exec.Stack.Count() + Pending->Count - Exec.StackBase)) {
            code = run.Code.get();
            entered = true;
            enteredAt = back;
            goto start;
          }
        }
        if (!TScRunSteps::FlushPending(Exec, Pending.get())) return {step, back, true, true};
        return {step, back, true, false};
      }
    }
    if (!TScRunSteps::FlushPending(Exec, Pending.get())) return {step, runNext, runWhole, true};
  }
  // The live temporaries become the cells the ops would have made, here
  // where the run's values still are at hand.
  TScValueRec* byReference = nullptr;
  for (std::uint32_t k = 0; k < made; ++k) {
    const std::uint8_t t = live[k];
    TScTypeRec* const type = tempTypes[t];
    TScValueRec* cell = TScRunSteps::PlainCell(Exec, type);
    if (!cell) return {step, runNext, runWhole, true};
    const std::uint8_t base = type->BaseType;
    if (base == btU8) {
      cell->Data.U8 = *reinterpret_cast<std::uint8_t*>(&temps[t]);
    } else if (base == btPointer) {
      cell->Data.Target = targets[t];
      if (targets[t]) ++targets[t]->RefCount;
    } else {
      cell->Data.S32 = temps[t];
    }
    Exec.Stack.Push(cell);
    if (k == step->A) byReference = cell;
  }
  if (step->Code == scPushVar) {
    // As PUSHVAR pushes it.
    ++byReference->RefCount;
    Exec.Stack.Push(byReference);
    if constexpr (!Chains) return {step, runNext, runWhole, false};
    // No room for pending cells: the call is made with cells.
    if (callRun && TScRunSteps::CallItself(Exec, &T.Ops[at], at)) {
      if (counted) --Countdown;
      code = callRun->Code.get();
      entered = true;
      enteredAt = 0;
      goto start;
    }
  } else if (Chains && step->Code == scEnd && T.Ops[runNext].Handler == ReturnHandler && (Mode == 0 || !T.Ops[runNext].Hook)) {
    // The common return of a recursive call, as the loop's return makes it,
    // when it leaves no cells to dispose of and its call's hint names the
    // op it returns to: the steps go on there (into that op's run when one
    // is made for this mode and depth), the proc and its translation the
    // same.
    const std::uint32_t back = TScRunSteps::ReturnToItself(Exec, T);
    if (back != ScNoPosition) {
      const TScOp& next = T.Ops[back];
      if (Mode != 0 && next.Hook) return {step, back, true, false};
      if (next.Handler == RunHandler) {
        TScRun& run = T.Runs[next.Run];
        if (run.Key == RunKey(Mode, Exec.Stack.Count() - Exec.StackBase)) {
          code = run.Code.get();
          entered = true;
          enteredAt = back;
          goto start;
        }
      }
      return {step, back, true, false};
    }
  }
  return {step, runNext, runWhole, false};
}
cannotStart:
  // Nothing of the run done: its first op runs on its own, the pending
  // cells made cells first.
  if (Pends && !TScRunSteps::FlushPending(Exec, Pending.get())) return {step, enteredAt, false, true};
  if (entered) return {step, enteredAt, false, false};
  return {};
#undef QN_STEP
}

}  // namespace

std::uint8_t TScExec::LoopOrCallAt(const TScProcRec* Proc, std::uint32_t Position) const {
  if (!Proc || Proc->External || Position >= Proc->Code.size()) return lcNone;
  TScDecoder decoder{Proc->Code, Position};
  TScOp op;
  TScFastOperand third;
  TScHandler handler = hReference;
  std::uint32_t jumpTo = 0;
  bool jumps = false;
  op.Start = Position;
  return DecodeInstruction(decoder, *this, op, third, handler, jumpTo, jumps)
             ? LoopOrCallRule(*this, Proc->Code, op, jumps, jumpTo)
             : std::uint8_t{lcNone};
}

TScTranslation* TScExec::TranslationOf(TScProcRec* Proc, const void* const* Handlers) {
  TScTranslation* translation = Proc->Translation.get();
  if (!translation || translation->CodeData != Proc->Code.data() || translation->CodeSize != Proc->Code.size()) {
    Proc->Translation = Translate(*this, *Proc, Handlers);
    translation = Proc->Translation.get();
  }
  if (translation->StatementStamp != FStatementStamp || translation->LoopsAndCalls != HookLoopsAndCalls ||
      translation->StatementsOnly != HookStatementsOnly || translation->AtStatements != HookAtStatements) {
    for (TScOp& op : translation->Ops)
      op.Hook = (HookAtStatements && IsStatementStart(Proc, op.Start)) ||
                (HookLoopsAndCalls && op.LoopOrCall != lcNone &&
                 !(HookAtStatements && CallHooksInCallee(Proc, op.Start)));
    translation->StatementStamp = FStatementStamp;
    translation->LoopsAndCalls = HookLoopsAndCalls;
    translation->StatementsOnly = HookStatementsOnly;
    translation->AtStatements = HookAtStatements;
    MarkRuns(*translation, HookStatementsOnly, Handlers);
  }
  return translation;
}

std::size_t TScExec::TranslateProc(TScProcRec* Proc) {
  if (!Proc || Proc->External) return 0;
  const void* const* handlers = nullptr;
  RunTranslated(true, &handlers);
  const TScTranslation* translation = TranslationOf(Proc, handlers);
  return sizeof(TScTranslation) + translation->Ops.capacity() * sizeof(TScOp) +
         translation->Runs.capacity() * sizeof(TScRun) + translation->Thirds.capacity() * sizeof(TScFastOperand);
}

bool TScExec::RunTranslated(bool OwnHook, const void* const** Handlers) {
  static const void* const handlers[hHandlerCount] = {
      &&reference, &&assign, &&assignConst, &&calc,    &&compare, &&jump,  &&condGoto, &&flagGoto,
      &&setFlag,   &&pushType, &&pop,       &&push,    &&pushVar, &&setPtr, &&call,     &&ret,
      &&runEntry,
  };
  if (Handlers) {
    *Handlers = handlers;
    return true;
  }
  // Spare cells go back to the pool however the loop is left.
  struct TSpareRelease {
    TScExec* Exec;
    ~TSpareRelease() { Exec->ReleaseSpareCells(); }
  } spareRelease{this};
  // The cells of recursive calls the fused runs go on through, the room
  // made when first needed; empty whenever the runs are left.
  auto& pending = FPending;
  TScProcRec* proc = nullptr;
  TScTranslation* translation = nullptr;
  TScOp* pc = nullptr;
  bool hooked = false;
  // Set with hooked when the hook runs only at statement starts.
  bool statementsOnly = false;
  // Set with statementsOnly when the hook is counted at loops and calls and
  // not wanted at statements (the ops marked are then loops and calls).
  bool counting = false;
  // The mode runs are made for (BuildRun), as the three above give it.
  int runMode = 0;
  auto wantsHook = [&] { return !OwnHook || static_cast<bool>(OnRunLine); };
  // After an instruction the reference ran, Position is where the next one
  // starts.
  auto hookAfterReference = [&] {
    if (wantsHook() && HooksAt(CurrentProc, Position)) StatementHook();
  };
  // The translation of a proc a call or return enters: checked here, made
  // or marked again by TranslationOf.
  auto translationOf = [&](TScProcRec* Proc) {
    TScTranslation* t = Proc->Translation.get();
    if (t && t->CodeData == Proc->Code.data() && t->CodeSize == Proc->Code.size() &&
        t->StatementStamp == FStatementStamp && t->LoopsAndCalls == HookLoopsAndCalls &&
        t->StatementsOnly == HookStatementsOnly && t->AtStatements == HookAtStatements)
      return t;
    return TranslationOf(Proc, handlers);
  };
  // Whether the marks and switches the loop runs on still hold.
  auto marksHold = [&] {
    return hooked == wantsHook() && statementsOnly == HookStatementsOnly && counting == (statementsOnly && !HookAtStatements) &&
           translation->AtStatements == HookAtStatements && translation->LoopsAndCalls == HookLoopsAndCalls && translation->StatementStamp == FStatementStamp;
  };

// After an op that completed: the hook sees Position at the next op.
#define QN_NEXT(Next)                                             \
  do {                                                            \
    pc = (Next);                                                  \
    if (hooked && (!statementsOnly || pc->Hook)) goto hook;       \
    goto *pc->Handler;                                            \
  } while (0)

resync:
  // CurrentProc and Position are authoritative: find the op, or let the
  // reference step until Position is at one.
  for (;;) {
    if (Status != isRunning || !CurrentProc) return true;
    hooked = wantsHook();
    statementsOnly = HookStatementsOnly;
    counting = statementsOnly && !HookAtStatements;
    runMode = !hooked ? 0 : counting ? 3 : statementsOnly ? 1 : 2;
    proc = CurrentProc;
    translation = TranslationOf(proc, handlers);
    pc = translation->Find(Position);
    if (pc) break;
    if (!ExecuteReference()) return false;
    hookAfterReference();
  }
  goto *pc->Handler;

hook:
  if (counting && pc->LoopOrCall == lcCounted && !LoopHookDue()) goto *pc->Handler;
  Position = pc->Start;
  StatementHook();
  if (Status != isRunning) return true;
  if (CurrentProc != proc || Position != pc->Start || !marksHold()) goto resync;
  goto *pc->Handler;

reference:
  Position = pc->Start;
  if (!ExecuteReference()) return false;
  // A native may have set or cleared OnRunLine: the hook after it already
  // follows that.
  hookAfterReference();
  if (Status != isRunning) return true;
  // Most instructions simply end where the next begins.
  if (CurrentProc == proc && pc != &translation->Ops.back() && Position == pc[1].Start && marksHold()) {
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
  } else if (ScBaseOf(dest) == btString && ScBaseOf(src) == btString) {
    if (dest == src) QN_NEXT(pc + 1);
    std::string*& to = dest->Data.Str;
    std::string*& from = src->Data.Str;
    if (pc[1].Kind == hPop && src == Stack.Last() && src->RefCount == 0 && !(hooked && (!statementsOnly || pc[1].Hook))) {
      // A temporary that the next op pops, and that nothing else
      // references, hands its text over: the pop frees the old one.
      std::swap(to, from);
    } else if (!from) {
      delete to;
      to = nullptr;
    } else if (to) {
      *to = *from;
    } else {
      // A new copy gets room to grow: texts are mostly copied to be added to.
      to = new std::string();
      to->reserve(from->size() + from->size() / 8 + 16);
      *to = *from;
    }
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
  if (!dest || ScBaseOf(dest) != btU8 || !LongIntOf(*this, pc->B, l) || !LongIntOf(*this, translation->Thirds[pc->Target], r))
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
  TScValueRec* cell = NewPlainCell(Types.ItemAt(pc->Target));
  if (!cell) goto reference;
  Stack.Push(cell);
  QN_NEXT(pc + 1);
}

pop: {
  TScValueRec* top = Stack.Last();
  if (!top || (ScBaseOf(top) == btReturnAddress && Stack.Count() - 1 == StackBase)) goto reference;
  Stack.Pop();
  DropCell(top);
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
  Stack.Push(cell);
  QN_NEXT(pc + 1);
}

pushVar: {
  // Mostly a local: the result cell of a function call.
  TScValueRec* cell = pc->A.Kind == fpLocal ? Stack.ItemAt(StackBase + pc->A.Ref) : FastCell(*this, pc->A);
  if (!cell || ScBaseOf(cell) == btPointer) goto reference;
  ++cell->RefCount;
  Stack.Push(cell);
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
  // At the stack's bound the reference's call raises.
  if (Stack.Count() >= ScMaxStackCount) goto reference;
  TScValueRec* ret = TakePlainCell(&ReturnAddressType);
  if (!ret) goto reference;
  ret->Data.Ret = {proc, pc[1].Start, StackBase};
  StackBase = Stack.Push(ret);
  NoteReturn(StackBase, static_cast<std::uint32_t>(pc + 1 - translation->Ops.data()));
  // A proc calling itself stays in the translation the loop checked last:
  // nothing since has run that could change what it was checked against.
  if (callee != proc) {
    CurrentProc = proc = callee;
    translation = translationOf(callee);
  }
  QN_NEXT(translation->Ops.data());
}

runEntry: {
  // A fused run: made (or made again) for the hook and stack depth it meets,
  // its variables found and checked, then its steps.
  const auto first = static_cast<std::uint32_t>(pc - translation->Ops.data());
  TScRun& run = translation->Runs[pc->Run];
  const int mode = runMode;
  const std::uint32_t depth = Stack.Count() - StackBase;
  if (run.Key != RunKey(mode, depth)) {
    if (mode == 2 || run.Refused) goto *handlers[pc->Kind];
    if (!run.Code) run.Code = std::make_unique<TScRunCode>();
    // Code that meets a run at ever other depths is not worth fusing.
    if (++run.Builds > 8 || !BuildRun(*this, *translation, first, depth, mode, *run.Code)) {
      run.Refused = true;
      run.Key = 0;
      run.Code.reset();
      pc->Handler = handlers[pc->Kind];
      goto *pc->Handler;
    }
    run.Key = RunKey(mode, depth);
  }
  // Where the hook runs at statement starts, calls and returns mostly hook
  // and runs are short: they go without the checks for going on. Only a
  // run that ends in a call keeps the cells of calls pending: the steps of
  // the others (loops) stay as lean as they were.
  const TScRunExit exit =
      mode == 1 ? RunSteps<false, false>(*this, *translation, run.Code.get(), mode, FLoopHookCountdown,
                                         handlers[hCall], handlers[hRunEntry], handlers[hReturn], pending)
      : run.Code->Calls
          ? RunSteps<true, true>(*this, *translation, run.Code.get(), mode, FLoopHookCountdown, handlers[hCall],
                                 handlers[hRunEntry], handlers[hReturn], pending)
          : RunSteps<true, false>(*this, *translation, run.Code.get(), mode, FLoopHookCountdown, handlers[hCall],
                                  handlers[hRunEntry], handlers[hReturn], pending);
  if (!exit.Step) goto *handlers[pc->Kind];
  if (exit.OutOfMemory) {
    Position = translation->Ops[exit.Step->Op].Start;
    RaiseCode(erOutOfMemory);
    return false;
  }
  if (!exit.Whole) {
    pc = translation->Ops.data() + exit.Next;
    goto *handlers[pc->Kind];
  }
  QN_NEXT(translation->Ops.data() + exit.Next);
}

ret: {
  // The common return, straight to the caller's next op: a return address
  // of a proc (not the host's call), no try statement of this call left to
  // finish. Cells and the return address go as the reference's return lets
  // them go; the hint of the call saves the search for the op.
  TScValueRec* const link = Stack.ItemAt(StackBase);
  if (!link || ScBaseOf(link) != btReturnAddress || !link->Data.Ret.Proc ||
      (TryFrames.Count() > 0 && BelongsToCall(TryFrames.Last())))
    goto returnByReference;
  const TScReturnAddress back = link->Data.Ret;
  const std::uint32_t hint = TakeReturnHint(StackBase);
  // Cells left above the return address may hold what their disposal
  // releases, and that may run code; without them nothing has run since
  // the loop last checked its marks.
  const bool cellsLeft = Stack.Count() > StackBase + 1;
  if (cellsLeft) DropStackTo(StackBase + 1);
  Stack.Pop();
  Position = back.Position;
  StackBase = back.StackBase;
  DropCell(link);
  if (back.Proc != proc || cellsLeft) {
    CurrentProc = proc = back.Proc;
    translation = translationOf(proc);
  }
  // The hint serves when its op is the one at the return's position in
  // this translation (one made again since the call has other ops).
  TScOp* next = hint < translation->Ops.size() && translation->Ops[hint].Start == Position
                    ? translation->Ops.data() + hint
                    : nullptr;
  if (!next) next = translation->Find(Position);
  // What the disposed cells' owners may have done (a halt, hook switches)
  // is the reference's to follow.
  if (!next || (cellsLeft && (!marksHold() || Status != isRunning))) {
    hookAfterReference();
    goto resync;
  }
  QN_NEXT(next);
}

returnByReference:
  // The reference's own return (try frames included), entered as the
  // reference enters it: with the opcode read.
  Position = pc->Start + 1;
  if (!DoReturn(pc->Start)) return false;
  hookAfterReference();
  goto resync;

#undef QN_NEXT
}

}  // namespace qn
