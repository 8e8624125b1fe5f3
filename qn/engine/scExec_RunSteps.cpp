// The steps of fused runs: what they do to cells and the threaded loop
// that runs them.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "qn/engine/scBytecode.h"
#include "qn/engine/scExec.h"
#include "qn/engine/scExec_PendingCells.h"
#include "qn/engine/scExec_Translation.h"
#include "qn/engine/scOperations.h"

namespace qn {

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


template TScRunExit RunSteps<false, false>(TScExec&, TScTranslation&, TScRunCode*, int, std::uint32_t&, const void*,
                                          const void*, const void*,
                                          std::unique_ptr<TScPendingCells, TScPendingCellsDelete>&);
template TScRunExit RunSteps<true, true>(TScExec&, TScTranslation&, TScRunCode*, int, std::uint32_t&, const void*,
                                        const void*, const void*, std::unique_ptr<TScPendingCells, TScPendingCellsDelete>&);
template TScRunExit RunSteps<true, false>(TScExec&, TScTranslation&, TScRunCode*, int, std::uint32_t&, const void*,
                                         const void*, const void*,
                                         std::unique_ptr<TScPendingCells, TScPendingCellsDelete>&);

}  // namespace qn
