// The run-time form of a proc's code and the run loop over it.
//
// When a proc first runs, its code is decoded once into fixed-size ops: the
// operands are resolved to where their cells live (a global number, a frame
// offset, an element of a container), LongInt constants are kept as values,
// jump targets become op indexes and every op keeps the position of its
// instruction. The run loop dispatches on a handler address stored in each
// op (direct threading) and takes a fast path for the common cases: LongInt
// arithmetic and comparisons, assignments of plain values, pushes and pops,
// conditions and jumps, internal calls and returns, appends to a string
// that the statement assigns back to it (TScAppendChain). A fast path decides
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
#include "qn/engine/scExec_Translation.h"
#include "qn/engine/scOperations.h"

namespace qn {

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
      } else if (type->BaseType == btString || type->BaseType == btPChar || type->BaseType == btChar) {
        Op.Kind = fpText;
        Op.Ref = value;
        Op.Extra = at;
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

bool SameOperand(const TScFastOperand& A, const TScFastOperand& B) {
  return A.Kind == B.Kind && A.Where == B.Where && A.IndexWhere == B.IndexWhere && A.Ref == B.Ref &&
         A.Extra == B.Extra;
}

// The text of a constant operand (fpText).
std::string ConstantText(const TScExec& Exec, const std::string& Code, const TScFastOperand& Op) {
  const TScTypeRec* type = Exec.Types.ItemAt(Op.Ref);
  if (type->BaseType == btChar) return std::string(1, Code[Op.Extra]);
  std::uint32_t length = 0;
  std::memcpy(&length, Code.data() + Op.Extra, 4);
  return Code.substr(Op.Extra + 4, length);
}

// The stack depth of an op that no way of the code reaches, and of one that
// ways reach at different depths.
constexpr std::uint32_t NoDepth = 0xFFFFFFFE;
constexpr std::uint32_t MixedDepth = 0xFFFFFFFF;

// The stack depth (cells above the base, as BuildRun counts them) before
// each op, followed in one pass along the code from its start: falling
// through, forward jumps and the blocks of try statements (which start at
// the depth of their statement). NoDepth where the pass does not reach the
// op (code reached only by jumping back to it), MixedDepth where ways meet
// at different depths. JumpOps: each op's jump target, or ScNoPosition.
std::vector<std::uint32_t> StackDepths(const std::string& Code, const std::vector<TScOp>& Ops,
                                       const std::vector<std::uint32_t>& JumpOps) {
  const std::size_t count = Ops.size();
  std::vector<std::uint32_t> depths(count, NoDepth);
  auto reach = [&](std::uint32_t Op, std::uint32_t Depth) {
    std::uint32_t& depth = depths[Op];
    if (depth == NoDepth && Depth < NoDepth - 1) depth = Depth;
    else if (depth != Depth) depth = MixedDepth;
  };
  auto opAt = [&](std::uint32_t Position) -> std::uint32_t {
    auto at = std::lower_bound(Ops.begin(), Ops.end(), Position,
                               [](const TScOp& Op, std::uint32_t Pos) { return Op.Start < Pos; });
    return at != Ops.end() && at->Start == Position ? static_cast<std::uint32_t>(at - Ops.begin()) : ScNoPosition;
  };
  depths[0] = 1;
  for (std::uint32_t i = 0; i + 1 < count; ++i) {
    const std::uint32_t depth = depths[i];
    if (depth == NoDepth) continue;
    const bool mixed = depth == MixedDepth;
    const std::uint8_t opcode = static_cast<std::uint8_t>(Code[Ops[i].Start]);
    if (JumpOps[i] != ScNoPosition) reach(JumpOps[i], depth);
    switch (opcode) {
      case CM_P:
      case CM_PV:
      case CM_PT: reach(i + 1, mixed ? MixedDepth : depth + 1); break;
      case CM_PO: reach(i + 1, mixed || depth == 0 ? MixedDepth : depth - 1); break;
      case CM_R:
      case CM_G: break;
      case CM_PUEXH:
        // Four offsets from the end of the instruction, ScNoPosition for
        // none; an instruction cut short by the end of the code has none.
        if (Ops[i + 1].Start - Ops[i].Start >= 17) {
          for (std::uint32_t k = 0; k < 4; ++k) {
            std::uint32_t offset = 0;
            std::memcpy(&offset, Code.data() + Ops[i].Start + 1 + 4 * k, 4);
            if (offset == ScNoPosition) continue;
            const std::uint32_t target = opAt(Ops[i + 1].Start + offset);
            if (target != ScNoPosition) reach(target, depth);
          }
        }
        reach(i + 1, depth);
        break;
      default: reach(i + 1, depth); break;
    }
  }
  return depths;
}

// The base type of the temporary at stack offset Slot when op At runs, as
// the PUSHTYPE that made it (found going back along the code) says;
// btReturnAddress when that cannot be told.
std::uint8_t PushedBaseType(const TScExec& Exec, const std::string& Code, const std::vector<TScOp>& Ops,
                            const std::vector<std::uint32_t>& Depths, std::size_t At, std::uint32_t Slot) {
  if (Depths[At] >= NoDepth || Depths[At] <= Slot) return btReturnAddress;
  for (std::size_t j = At, steps = 0; j-- > 0 && steps < ScMaxSegmentOps; ++steps) {
    const std::uint32_t depth = Depths[j];
    if (depth >= NoDepth || depth < Slot) return btReturnAddress;
    if (depth > Slot) continue;
    if (static_cast<std::uint8_t>(Code[Ops[j].Start]) != CM_PT) return btReturnAddress;
    const TScTypeRec* type = Exec.Types.ItemAt(Ops[j].Target);
    return type ? type->BaseType : std::uint8_t{btReturnAddress};
  }
  return btReturnAddress;
}

// Whether the temporary at stack offset Slot when op At runs may be a
// string: false when the push that made it is a PUSHTYPE of another type.
bool MayBeString(const TScExec& Exec, const std::string& Code, const std::vector<TScOp>& Ops,
                 const std::vector<std::uint32_t>& Depths, std::size_t At, std::uint32_t Slot) {
  const std::uint8_t base = PushedBaseType(Exec, Code, Ops, Depths, At, Slot);
  return base == btReturnAddress || base == btString;
}

// Whether an operand reads or writes the cell at stack offset Slot.
bool TouchesSlot(const TScFastOperand& Op, std::uint32_t Slot) {
  auto at = [&](std::uint8_t Where, std::uint32_t Ref) { return Where == fpLocal && Ref == Slot; };
  return at(Op.Kind, Op.Ref) || ((Op.Kind == fpElement || Op.Kind == fpIndexed) && at(Op.Where, Op.Ref)) ||
         (Op.Kind == fpIndexed && at(Op.IndexWhere, Op.Extra));
}

// The segment of a chain that starts at op From, where the chain's
// temporary Temp is the top cell: the ops that compute a part into a new
// temporary above it, up to the add of that part to Temp (its index, or 0
// when the ops are not one). They keep to themselves: they neither read nor
// write Temp, never pop it, jump only inside the segment and neither return
// nor start or end try statements; calls they make may do anything.
std::size_t FindSegment(const std::string& Code, const std::vector<TScOp>& Ops, const std::vector<TScFastOperand>& Thirds,
                        const std::vector<std::uint32_t>& Depths, const std::vector<std::uint32_t>& JumpOps,
                        std::size_t From, const TScFastOperand& Temp) {
  const std::uint32_t slot = Temp.Ref;
  if (Depths[From] != slot + 1) return 0;
  const std::size_t end = std::min(Ops.size() - 1, From + ScMaxSegmentOps);
  std::uint32_t lowest = static_cast<std::uint32_t>(From), highest = lowest;
  for (std::size_t m = From; m < end; ++m) {
    const TScOp& op = Ops[m];
    const std::uint32_t depth = Depths[m];
    const std::uint8_t opcode = static_cast<std::uint8_t>(Code[op.Start]);
    if (depth >= NoDepth || depth <= slot) return 0;
    if (m > From && depth == slot + 2 && opcode == CM_CA && op.Operator == coAdd && SameOperand(op.A, Temp) &&
        op.B.Kind == fpLocal && op.B.Ref == slot + 1)
      return lowest >= From && highest <= m ? m : 0;
    switch (opcode) {
      case CM_R:
      case CM_ST:
      case CM_PUEXH:
      case CM_POEXH: return 0;
      case CM_G:
      case CM_CG:
      case CM_CNG:
      case CM_FG:
        if (JumpOps[m] == ScNoPosition) return 0;
        lowest = std::min(lowest, JumpOps[m]);
        highest = std::max(highest, JumpOps[m]);
        break;
      case CM_CO:
        // A comparison's third operand is kept only for the fast one.
        if (op.Kind != hCompare || TouchesSlot(Thirds[op.Target], slot)) return 0;
        break;
      default: break;
    }
    if (TouchesSlot(op.A, slot) || TouchesSlot(op.B, slot)) return 0;
  }
  return 0;
}

// The append chain that starts at the CALC op At (see TScAppendChain), if
// the ops from there are one. An add on a temporary that is no string (an
// integer's `X := X + E`) is none: it keeps its own step, and the fused
// runs take it.
bool FindAppendChain(const TScExec& Exec, const std::string& Code, const std::vector<TScOp>& Ops,
                     const std::vector<TScFastOperand>& Thirds, const std::vector<std::uint32_t>& Depths,
                     const std::vector<std::uint32_t>& JumpOps, std::size_t At, TScAppendChain& Chain) {
  auto opcode = [&](std::size_t I) { return static_cast<std::uint8_t>(Code[Ops[I].Start]); };
  // The last op is the one past the code: every index below it is an
  // instruction.
  const std::size_t end = Ops.size() - 1;
  if (opcode(At) != CM_CA || Ops[At].Operator != coAdd || Ops[At].A.Kind != fpLocal) return false;
  if (!MayBeString(Exec, Code, Ops, Depths, At, Ops[At].A.Ref)) return false;
  TScFastOperand temp = Ops[At].A;
  std::size_t parts = 0;
  for (std::size_t j = At; j < end && Chain.Steps.size() + 2 <= ScMaxAppendSteps;) {
    const TScOp& op = Ops[j];
    if (opcode(j) == CM_CA && op.Operator == coAdd && SameOperand(op.A, temp) &&
        (IsVariable(op.B) || op.B.Kind == fpText) && parts < ScMaxAppendParts) {
      Chain.Steps.push_back({TScAppendStep::asPart, op.B, op.B.Kind == fpText ? ConstantText(Exec, Code, op.B) : ""});
      ++parts;
      ++j;
    } else if (opcode(j) == CM_PO) {
      Chain.Steps.push_back({TScAppendStep::asPop, {}, {}});
      ++j;
    } else if (opcode(j) == CM_A && SameOperand(op.B, temp) && j + 1 < end && opcode(j + 1) == CM_PO) {
      // The cell just below is the next temporary out, or the pointer to S
      // where S lies two steps down (`A[J].S`, `R.Inner.S`): the statement
      // keeps it below the sum and assigns through it.
      if (op.A.Kind == fpLocal && op.A.Ref == temp.Ref - 1 &&
          PushedBaseType(Exec, Code, Ops, Depths, j, op.A.Ref) != btPointer) {
        // On to the next temporary out, just below this one.
        Chain.Steps.push_back({TScAppendStep::asMove, op.A, {}});
        Chain.Steps.push_back({TScAppendStep::asPop, {}, {}});
        temp = op.A;
        j += 2;
      } else if (IsVariable(op.A)) {
        Chain.Steps.push_back({TScAppendStep::asFinal, op.A, {}});
        Chain.Steps.push_back({TScAppendStep::asPop, {}, {}});
        Chain.Next = static_cast<std::uint32_t>(j + 2);
        Chain.Bottom = temp.Ref;
        return true;
      } else {
        return false;
      }
    } else if (!Chain.Steps.empty() && Chain.Steps.back().Kind == TScAppendStep::asPop) {
      // A part that ops compute: they run, and the chain goes on at its add.
      const std::size_t to = FindSegment(Code, Ops, Thirds, Depths, JumpOps, j, temp);
      if (!to) return false;
      TScAppendStep segment{TScAppendStep::asSegment, {}, {}};
      segment.From = static_cast<std::uint32_t>(j);
      segment.To = static_cast<std::uint32_t>(to);
      Chain.Steps.push_back(std::move(segment));
      parts = 0;
      j = to;
    } else {
      return false;
    }
  }
  return false;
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
  // Whether the code makes string temporaries, where sums of strings are
  // computed: code without any has no appends to look for.
  bool stringTemps = false;
  while (decoder.Pos < Proc.Code.size()) {
    TScOp op;
    op.Start = decoder.Pos;
    TScHandler handler = hReference;
    std::uint32_t jumpTo = 0;
    bool jumps_ = false;
    TScFastOperand third;
    const bool whole = DecodeInstruction(decoder, Exec, op, third, handler, jumpTo, jumps_);
    if (!whole) handler = hReference;
    if (handler == hPushType && Exec.Types.ItemAt(op.Target)->BaseType == btString) stringTemps = true;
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
  // Each jump's target op, or ScNoPosition.
  std::vector<std::uint32_t> jumpOps(ops.size(), ScNoPosition);
  for (std::size_t i = 0; i < ops.size(); ++i) {
    if (jumps[i]) {
      const TScOp* target = result->Find(*jumps[i]);
      // A jump into the middle of an instruction (or out of the code) is the
      // reference's to run.
      if (target && target != &ops.back()) {
        ops[i].Target = static_cast<std::uint32_t>(target - ops.data());
        jumpOps[i] = ops[i].Target;
      } else {
        handlers[i] = hReference;
      }
    }
    ops[i].Kind = handlers[i];
    ops[i].Handler = Handlers[handlers[i]];
  }
  // The depths are followed only for code that has a string add in it.
  std::vector<std::uint32_t> depths;
  // The ops of chains found, but for their segments' (where chains of
  // their own may be): none of them starts another.
  std::vector<bool> inChain;
  for (std::size_t i = 0; stringTemps && i + 1 < ops.size(); ++i) {
    if ((ops[i].Kind != hCalc && ops[i].Kind != hReference) || ops[i].Operator != coAdd || (!inChain.empty() && inChain[i]) ||
        static_cast<std::uint8_t>(Proc.Code[ops[i].Start]) != CM_CA)
      continue;
    if (depths.empty()) depths = StackDepths(Proc.Code, ops, jumpOps);
    TScAppendChain chain;
    if (!FindAppendChain(Exec, Proc.Code, ops, result->Thirds, depths, jumpOps, i, chain)) continue;
    const auto number = static_cast<std::uint32_t>(result->Appends.size() + 1);
    if (inChain.empty()) inChain.resize(ops.size());
    std::fill(inChain.begin() + static_cast<std::ptrdiff_t>(i), inChain.begin() + chain.Next, true);
    for (const TScAppendStep& step : chain.Steps) {
      if (step.Kind != TScAppendStep::asSegment) continue;
      std::fill(inChain.begin() + step.From, inChain.begin() + step.To, false);
      ops[step.To].Target = number;
      ops[step.To].Kind = hAppendPart;
      ops[step.To].Handler = Handlers[hAppendPart];
    }
    result->Appends.push_back(std::move(chain));
    ops[i].Target = number;
    ops[i].Kind = hAppend;
    ops[i].Handler = Handlers[hAppend];
  }
  ops.shrink_to_fit();
  result->Thirds.shrink_to_fit();
  result->Appends.shrink_to_fit();
  return result;
}

// A stretch of an append chain, from an add on the chain's temporary up to
// the chain's next segment or its end, as WalkAppend found it.
struct TScAppendWalk {
  std::string_view Parts[ScMaxAppendParts];
  std::size_t PartCount = 0;
  // The bytes of the parts.
  std::uint64_t Size = 0;
  // The step where it stopped: a segment's, or the number of steps.
  std::size_t Stop = 0;
  // The text the temporary shares with S.
  TScText* Text = nullptr;
};

// Checks the stretch of Chain from step First on, where the temporary Acc
// is due to take its next part, as the ops would run it. False, with
// nothing changed, when a case of it does not hold: the temporary's text
// shared with another cell than the destination (or with none), a part
// that is no text (its conversion may fail) or reads the text or a
// temporary of the chain, an operand the ops would not find, a pop of
// anything but a plain cell, a segment that would not start with the
// temporary on top. The ops then run one by one and raise what they raise.
bool WalkAppend(TScExec& Exec, const TScAppendChain& Chain, std::size_t First, const TScFastOperand& Acc,
                TScAppendWalk& Walk) {
  std::uint32_t top = Exec.Stack.Count();
  std::uint32_t acc = Exec.StackBase + Acc.Ref;
  if (acc >= top || acc == Exec.StackBase) return false;
  TScValueRec* const first = Exec.Stack.ItemAt(acc);
  TScText* const text = first->Data.Str;
  if (ScBaseOf(first) != btString || first->RefCount != 0 || !text || text->Holders != 1) return false;
  Walk.Text = text;
  // The temporaries of the chain, whose values the ops would change.
  TScValueRec* temps[ScMaxAppendSteps];
  std::size_t tempCount = 0;
  temps[tempCount++] = first;
  auto isTemp = [&](const TScValueRec* Cell) { return std::find(temps, temps + tempCount, Cell) != temps + tempCount; };
  // A local is there for an op when it lies below the stack's top then.
  auto below = [&](std::uint8_t Where, std::uint32_t Ref) { return Where != fpLocal || Exec.StackBase + Ref < top; };
  auto cellOf = [&](const TScFastOperand& Op) -> TScValueRec* {
    if (!below(Op.Kind, Op.Ref)) return nullptr;
    if ((Op.Kind == fpElement || Op.Kind == fpIndexed) && !below(Op.Where, Op.Ref)) return nullptr;
    if (Op.Kind == fpIndexed && !below(Op.IndexWhere, Op.Extra)) return nullptr;
    return FastCell(Exec, Op);
  };
  // Set by a move or the final assignment: the next pop is the one of the
  // temporary it assigned from.
  bool accPops = false;
  bool final = false;
  for (std::size_t k = First; k < Chain.Steps.size(); ++k) {
    const TScAppendStep& step = Chain.Steps[k];
    switch (step.Kind) {
      case TScAppendStep::asPart: {
        std::string_view part;
        if (step.Op.Kind == fpText) {
          part = step.Text;
        } else {
          TScValueRec* cell = Followed(cellOf(step.Op));
          if (cell && ScBaseOf(cell) == btVariant) cell = cell->Data.Nested;
          if (!cell || isTemp(cell)) return false;
          switch (ScBaseOf(cell)) {
            case btString:
            case btPChar:
              if (cell->Data.Str == text) return false;
              part = ScStringOf(cell);
              break;
            case btChar: part = std::string_view(&cell->Data.Char, 1); break;
            default: return false;
          }
        }
        if (Walk.PartCount == ScMaxAppendParts) return false;
        Walk.Parts[Walk.PartCount++] = part;
        Walk.Size += part.size();
        break;
      }
      case TScAppendStep::asPop: {
        if (top == 0) return false;
        const TScValueRec* cell = Exec.Stack.ItemAt(top - 1);
        if (!cell || ScBaseOf(cell) == btReturnAddress || (top - 1 == acc && !accPops) || (top - 1 != acc && accPops))
          return false;
        accPops = false;
        --top;
        break;
      }
      case TScAppendStep::asMove: {
        const std::uint32_t outer = Exec.StackBase + step.Op.Ref;
        if (acc + 1 != top || outer + 1 != acc) return false;
        TScValueRec* cell = Exec.Stack.ItemAt(outer);
        if (!cell || ScBaseOf(cell) != btString || cell->RefCount != 0 || cell->Data.Str == text) return false;
        temps[tempCount++] = cell;
        accPops = true;
        break;
      }
      case TScAppendStep::asFinal: {
        if (acc + 1 != top) return false;
        const TScValueRec* cell = Followed(cellOf(step.Op));
        if (!cell || ScBaseOf(cell) != btString || cell->Data.Str != text || isTemp(cell)) return false;
        final = true;
        accPops = true;
        break;
      }
      case TScAppendStep::asSegment:
        // Its ops start with the temporary on top.
        if (acc + 1 != top || accPops) return false;
        Walk.Stop = k;
        return true;
    }
    // A move's temporary takes over once the one it came from is popped.
    if (step.Kind == TScAppendStep::asPop && tempCount > 0 && top == acc && acc > 0) acc = top - 1;
  }
  Walk.Stop = Chain.Steps.size();
  return final;
}

// The pops (and moves) of a stretch that WalkAppend found, after its parts
// were taken: a move hands the text on to the temporary one out, as its
// assignment and the pop after it would.
void PopAppendStretch(TScExec& Exec, const TScAppendChain& Chain, std::size_t First, std::size_t Stop,
                      const TScFastOperand& Acc) {
  TScValueRec* acc = Exec.Stack.ItemAt(Exec.StackBase + Acc.Ref);
  for (std::size_t k = First; k < Stop; ++k) {
    const TScAppendStep& step = Chain.Steps[k];
    if (step.Kind == TScAppendStep::asMove) {
      TScValueRec* outer = Exec.Stack.ItemAt(Exec.StackBase + step.Op.Ref);
      std::swap(outer->Data.Str, acc->Data.Str);
      acc = outer;
    } else if (step.Kind == TScAppendStep::asPop) {
      TScValueRec* cell = Exec.Stack.Last();
      Exec.Stack.Pop();
      ScDisposeValue(Exec.Pool, cell);
    }
  }
}

// Ends the chain in place: the text (which S shares) takes the tail and the
// parts of the last stretch, and the pops are made. False, with nothing
// changed, for a text over the length limit or no memory.
bool FinishAppend(TScExec& Exec, const TScAppendChain& Chain, std::size_t First, const TScFastOperand& Acc,
                  const TScAppendWalk& Walk, std::string_view Tail) {
  std::string& text = Walk.Text->Text;
  const std::uint64_t total = text.size() + Tail.size() + Walk.Size;
  if (total > ScMaxStringLength) return false;
  try {
    text.reserve(static_cast<std::size_t>(total));
  } catch (const std::bad_alloc&) {
    return false;
  }
  text.append(Tail);
  for (std::size_t k = 0; k < Walk.PartCount; ++k) text.append(Walk.Parts[k]);
  PopAppendStretch(Exec, Chain, First, Walk.Stop, Acc);
  return true;
}

// Goes on to the chain's next segment: the parts of the stretch join the
// tail and the pops are made. False, with nothing changed, when the text
// and the tail would be over the length limit (the add that would make
// them raises that), or for no memory.
bool PendAppend(TScExec& Exec, const TScAppendChain& Chain, std::size_t First, const TScFastOperand& Acc,
                const TScAppendWalk& Walk, std::string& Tail) {
  if (Walk.Text->Text.size() + Tail.size() + Walk.Size > ScMaxStringLength) return false;
  const std::size_t before = Tail.size();
  try {
    for (std::size_t k = 0; k < Walk.PartCount; ++k) Tail.append(Walk.Parts[k]);
  } catch (const std::bad_alloc&) {
    Tail.resize(before);
    return false;
  }
  PopAppendStretch(Exec, Chain, First, Walk.Stop, Acc);
  return true;
}

// Gives a pending chain's temporary its whole value, the text and the
// tail, as the adds would have left it, when the temporary is still on the
// stack: from there the ops run one by one. False for no memory.
bool CompleteAppend(TScExec& Exec, const TScPendingAppend& Pending) {
  if (Pending.Index >= Exec.Stack.Count()) return true;
  TScValueRec* cell = Exec.Stack.ItemAt(Pending.Index);
  if (cell != Pending.Cell || ScBaseOf(cell) != btString || cell->Data.Str != Pending.Text) return true;
  if (Pending.Tail.empty()) return true;
  try {
    ScOwnString(cell, Pending.Text->Text.size() + Pending.Tail.size()).append(Pending.Tail);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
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

std::size_t TScExec::TranslatedAppends(TScProcRec* Proc) {
  if (!Proc || Proc->External) return 0;
  const void* const* handlers = nullptr;
  RunTranslated(true, &handlers);
  const TScTranslation* translation = TranslationOf(Proc, handlers);
  return static_cast<std::size_t>(std::count_if(translation->Ops.begin(), translation->Ops.end(),
                                                [](const TScOp& Op) { return Op.Kind == hAppend; }));
}

bool TScExec::RunTranslated(bool OwnHook, const void* const** Handlers) {
  static const void* const handlers[hHandlerCount] = {
      &&reference, &&assign, &&assignConst, &&calc,    &&compare, &&jump,  &&condGoto, &&flagGoto,
      &&setFlag,   &&pushType, &&pop,       &&push,    &&pushVar, &&setPtr, &&call,     &&ret,
      &&append,    &&appendPart, &&runEntry,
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
  // The append chains stopped at a segment, innermost last; those still
  // pending when the loop is left (a failure, a halt, a pause) give their
  // temporaries the whole value, for the reference or the next loop to go
  // on with.
  struct TAppendsRelease {
    TScExec* Exec;
    std::vector<TScPendingAppend> Pending;
    ~TAppendsRelease() {
      for (const TScPendingAppend& p : Pending) CompleteAppend(*Exec, p);
    }
  } appendsRelease{this, {}};
  std::vector<TScPendingAppend>& appends = appendsRelease.Pending;
  // Chains whose temporaries lie at Index and above are gone.
  auto dropAppends = [&](std::uint32_t Index) {
    while (!appends.empty() && appends.back().Index >= Index) appends.pop_back();
  };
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

  // The op where a stretch of a chain that WalkAppend found at the op pc
  // goes on (its next segment's first op, or the op after the chain), or
  // null when the hook is due at an op it passes over.
  auto stretchEnd = [&](const TScAppendChain& Chain, const TScAppendWalk& Walk) -> TScOp* {
    TScOp* const next = &translation->Ops[Walk.Stop == Chain.Steps.size() ? Chain.Next : Chain.Steps[Walk.Stop].From];
    if (hooked)
      for (TScOp* op = pc + 1; op != next; ++op)
        if (op->Hook) return nullptr;
    return next;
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
    if (pc[1].Kind == hPop && src == Stack.Last() && src->RefCount == 0 && !(hooked && (!statementsOnly || pc[1].Hook))) {
      // A temporary that the next op pops, and that nothing else
      // references, hands its text over: the pop frees the old one.
      std::swap(dest->Data.Str, src->Data.Str);
    } else {
      ScShareString(dest, src);
    }
  } else {
    goto reference;
  }
  QN_NEXT(pc + 1);
}

append: {
  // The first add of a chain: in place to its end, or up to its first
  // segment with the parts kept aside. Refused, the add runs as an add.
  const TScAppendChain& chain = translation->Appends[pc->Target - 1];
  dropAppends(StackBase + chain.Bottom);
  if (!hooked || statementsOnly) {
    TScAppendWalk walk;
    TScOp* next = nullptr;
    if (WalkAppend(*this, chain, 0, pc->A, walk) && (next = stretchEnd(chain, walk))) {
      if (walk.Stop == chain.Steps.size()) {
        if (FinishAppend(*this, chain, 0, pc->A, walk, {})) QN_NEXT(next);
      } else {
        try {
          if (appends.size() == appends.capacity()) appends.reserve(std::max<std::size_t>(8, 2 * appends.size()));
        } catch (const std::bad_alloc&) {
          goto calc;
        }
        // Made in its place (the room is there): a handler keeps no local
        // that needs destroying, which a computed jump may not leave.
        TScPendingAppend& p = appends.emplace_back();
        if (PendAppend(*this, chain, 0, pc->A, walk, p.Tail)) {
          p.Text = walk.Text;
          p.Chain = &chain;
          p.Step = static_cast<std::uint32_t>(walk.Stop + 1);
          // The temporary on top, holding the text.
          p.Index = Stack.Count() - 1;
          p.Cell = Stack.Last();
          QN_NEXT(next);
        }
        appends.pop_back();
      }
    }
  }
  goto calc;
}

appendPart: {
  // The add of a part a segment computed: the chain goes on when it stopped
  // there; otherwise (or when it cannot go on) the temporary takes its
  // whole value and the add runs as an add.
  const TScAppendChain& chain = translation->Appends[pc->Target - 1];
  const std::uint32_t index = StackBase + pc->A.Ref;
  dropAppends(index + 1);
  if (appends.empty() || appends.back().Index != index) goto calc;
  TScPendingAppend& p = appends.back();
  const auto here = static_cast<std::uint32_t>(pc - translation->Ops.data());
  const bool stopped = p.Chain == &chain && p.Step > 0 && p.Step <= chain.Steps.size() &&
                       chain.Steps[p.Step - 1].To == here && index < Stack.Count() && Stack.ItemAt(index) == p.Cell &&
                       p.Cell->Data.Str == p.Text;
  if (stopped && (!hooked || statementsOnly)) {
    TScAppendWalk walk;
    TScOp* next = nullptr;
    if (WalkAppend(*this, chain, p.Step, pc->A, walk) && walk.Text == p.Text && (next = stretchEnd(chain, walk))) {
      if (walk.Stop == chain.Steps.size()) {
        if (FinishAppend(*this, chain, p.Step, pc->A, walk, p.Tail)) {
          appends.pop_back();
          QN_NEXT(next);
        }
      } else if (PendAppend(*this, chain, p.Step, pc->A, walk, p.Tail)) {
        p.Step = static_cast<std::uint32_t>(walk.Stop + 1);
        p.Index = Stack.Count() - 1;
        p.Cell = Stack.Last();
        QN_NEXT(next);
      }
    }
  }
  const bool completed = CompleteAppend(*this, p);
  appends.pop_back();
  if (!completed) {
    Position = pc->Start;
    RaiseCode(erOutOfMemory);
    return false;
  }
  goto calc;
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
