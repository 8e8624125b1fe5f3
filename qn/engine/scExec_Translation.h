// The shared parts of the translated run loop: the ops a proc's code is
// decoded into, the fused runs made of them and the cell helpers of the
// fast paths. Private to the engine: the decoding and the loop over the ops
// (scExec_Translation.cpp), the building of runs (scExec_RunBuild.cpp), the
// pending cells of recursive calls (scExec_PendingCells.h) and the steps of
// the runs (scExec_RunSteps.cpp) share them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "qn/engine/scExec.h"

namespace qn {

// Where an operand's cell is found.
enum TScPlace : std::uint8_t {
  fpOther = 0,  // not a case of the fast paths: the reference reads it
  fpGlobal,     // Ref: global variable number
  fpLocal,      // Ref: offset from StackBase, modulo 2^32
  fpConst,      // a LongInt constant: Ref its type number, Extra its value
  fpElement,    // Where/Ref: the container; Extra: the element index
  fpIndexed,    // Where/Ref: the container; IndexWhere/Extra: the index variable
  fpText,       // a string, PChar or Char constant: Ref its type number, Extra
                // the position of its bytes in the code (the reference reads it)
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
  // The first add of an append chain (TScAppendChain), and each add of the
  // chain that takes a part computed by the ops before it; the op's own
  // kind is CALC.
  hAppend,
  hAppendPart,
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

inline bool IsVariable(const TScFastOperand& Op) {
  return Op.Kind == fpGlobal || Op.Kind == fpLocal || Op.Kind == fpElement || Op.Kind == fpIndexed;
}

inline bool IsValue(const TScFastOperand& Op) { return IsVariable(Op) || Op.Kind == fpConst; }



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

// Appends to a string that the statement assigns back to it, as the
// compiler writes `S := S + A + B`: a temporary is assigned S (which shares
// S's text), the parts are added to it one by one (each computed before,
// into temporaries popped after its add; a temporary may be assigned to the
// next one out and popped), and the last one is assigned to S and popped.
// Run op by op, the first add copies S's text, so a loop that appends to S
// is quadratic. From an add on whose temporary only S shares the text on,
// the rest runs in place instead (AppendInPlace): the parts are added to
// the text itself, which keeps room to grow, and the pops are made.
//
// A part that ops compute after the first add (`S := S + ',' + F(I)`: the
// call's arguments, the call, the pops) is a segment of the chain. The
// adds before it leave the temporary sharing S's text and keep their parts
// aside (the chain's tail, TScPendingAppend); the segment's ops run as they
// are, and the add that takes its part (hAppendPart) goes on from there.
// S keeps its value until the chain's end, so whatever the segment reads
// sees it as the ops would have left it; a segment that changes S (or
// makes another cell share its text) changes it away from the shared text,
// as every change of a shared text does, and the chain then gives the
// temporary its whole value (the text and the tail) and runs op by op.
struct TScAppendStep {
  enum TKind : std::uint8_t { asPart, asPop, asMove, asFinal, asSegment };
  TKind Kind = asPart;
  // asPart: the part, a variable or a constant (fpText) whose text is Text;
  // asMove: the temporary one out; asFinal: S.
  TScFastOperand Op;
  std::string Text;
  // asSegment: the segment's first op, and the add that takes its part.
  std::uint32_t From = 0, To = 0;
};
// The parts one stretch of a chain (up to a segment or the end) adds, and
// the steps of a chain.
constexpr std::size_t ScMaxAppendParts = 16;
constexpr std::size_t ScMaxAppendSteps = 64;
// The ops a segment may have.
constexpr std::size_t ScMaxSegmentOps = 1024;
struct TScAppendChain {
  // The op after the closing pop; the hook must not be due at any op that
  // a stretch of the chain passes over (from the add that starts it up to
  // the segment or the op after the closing pop).
  std::uint32_t Next = 0;
  // The stack offset of the chain's outermost temporary, the one assigned
  // to S.
  std::uint32_t Bottom = 0;
  std::vector<TScAppendStep> Steps;
};

// A chain stopped at a segment: its temporary (Stack index and cell) shares
// Text with S, and Tail holds the parts added so far. Made and ended by one
// translated run loop: when the loop is left, each one still pending gives
// its temporary the whole value, so no other loop ever meets one.
struct TScPendingAppend {
  std::uint32_t Index = 0;
  const TScValueRec* Cell = nullptr;
  const TScText* Text = nullptr;
  const TScAppendChain* Chain = nullptr;
  // The step after the segment.
  std::uint32_t Step = 0;
  std::string Tail;
};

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
  // The append chains; the add that starts one (kind hAppend) and each add
  // after a segment of it (kind hAppendPart) have its number plus one in
  // Target.
  std::vector<TScAppendChain> Appends;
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

// Where runs start, marked on the ops (scExec_RunBuild.cpp).
void MarkRuns(TScTranslation& T, bool StatementsOnly, const void* const* Handlers);
// Makes the run that starts at op First (scExec_RunBuild.cpp).
bool BuildRun(TScExec& Exec, const TScTranslation& T, std::uint32_t First, std::uint32_t Depth, int Mode,
              TScRunCode& Code);

struct TScPendingCells;

// Runs the steps of a fused run (scExec_RunSteps.cpp).
template <bool Chains, bool Pends>
TScRunExit RunSteps(TScExec& Exec, TScTranslation& T, TScRunCode* Code, int Mode, std::uint32_t& Countdown,
                    const void* CallHandler, const void* RunHandler, const void* ReturnHandler,
                    std::unique_ptr<TScPendingCells, TScPendingCellsDelete>& Pending);

}  // namespace qn
