// The building of fused runs: where runs start in a translation, and the
// steps, slots and temporaries of a run made from its ops when it first
// runs.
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

}  // namespace qn
