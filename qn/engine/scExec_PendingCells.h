#pragma once

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#include "qn/engine/scExec.h"

namespace qn {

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

}  // namespace qn
