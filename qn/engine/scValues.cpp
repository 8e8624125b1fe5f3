// Run-time values: the cell pool, creating, releasing, converting and
// assigning cells, and the parameter accessors of natives.
#include "qn/engine/scValues.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "platform/rtl/rtlCodePage.h"
#include "qn/engine/scBytecode.h"

namespace qn {

namespace {

// The pool grows and shrinks by whole blocks of this many cells: 120 live cells need at least
// three blocks, and a block can go back to the heap only when all 50 of its slots are free.
constexpr int SlotsPerBlock = 50;

// ScStringOf and ScWideStringOf return references, so a cell whose text slot is null needs an
// object that outlives the call to refer to.
const std::string EmptyString;
const std::u16string EmptyWideString;

}  // namespace

// A slot is a link and a cell: the link holds the next free slot's index
// while free and the owning block while in use. Free cells are poisoned in
// sanitizer builds, so a cell used after its release is caught although the
// pool keeps its memory.
struct TScVariantMemoryManager::TBlock {
  struct TSlot {
    // The link shares its storage because a slot is either free or in use. It lies outside the
    // cell, so the free chain can still be read while the cell itself is poisoned.
    union {
      std::int32_t NextFree;
      TBlock* Owner;
    } Link;
    TScValueRec Cell;
  };
  // Counts the slots handed out; Trim frees a block when this is back at 0.
  std::int32_t Used = 0;
  // Index of the next slot to hand out, -1 when the block is full. A block is in the list of free
  // blocks exactly while this is not negative.
  std::int32_t FirstFree = SlotsPerBlock - 1;
  // Prev and Next link all blocks of the pool, full or not; PrevFree and NextFree link those that
  // still have a free slot.
  TBlock* Prev = nullptr;
  TBlock* Next = nullptr;
  TBlock* PrevFree = nullptr;
  TBlock* NextFree = nullptr;
  TSlot Slots[SlotsPerBlock];

  // Steps back from the cell to the slot around it. This holds only for a cell that came from
  // AllocCell; for any other cell the link read afterwards would be foreign memory.
  static TSlot* SlotOf(TScValueRec* Cell) {
    return reinterpret_cast<TSlot*>(reinterpret_cast<char*>(Cell) - offsetof(TSlot, Cell));
  }
};

// Takes a slot from the first block with room, so no search is needed, and makes a new block only
// when that list is empty. The cell comes back zeroed: no type, no references, null pointers.
// Returns null when a new block cannot be had.
TScValueRec* TScVariantMemoryManager::AllocCell() {
  TBlock* block = FFreeBlocks;
  if (!block) {
    block = new (std::nothrow) TBlock;
    if (!block) return nullptr;
    // The free chain runs from the last slot down, so the end of a new block
    // is handed out first.
    for (int i = 0; i < SlotsPerBlock; ++i) {
      // Slot 49 links to 48 and so on down to slot 0, whose -1 ends the chain.
      block->Slots[i].Link.NextFree = i - 1;
      QN_POISON(&block->Slots[i].Cell, sizeof(TScValueRec));
    }
    block->Next = FBlocks;
    if (FBlocks) FBlocks->Prev = block;
    FBlocks = block;
    block->NextFree = FFreeBlocks;
    if (FFreeBlocks) FFreeBlocks->PrevFree = block;
    FFreeBlocks = block;
  }
  TBlock::TSlot& slot = block->Slots[block->FirstFree];
  block->FirstFree = slot.Link.NextFree;
  // From here on the link names the block. The next free index had to be read on the line before,
  // since both share the same bytes.
  slot.Link.Owner = block;
  ++block->Used;
  if (block->FirstFree < 0) {
    // Full: leaves the list of blocks with free slots.
    if (block->PrevFree) block->PrevFree->NextFree = block->NextFree;
    else FFreeBlocks = block->NextFree;
    if (block->NextFree) block->NextFree->PrevFree = block->PrevFree;
    block->PrevFree = block->NextFree = nullptr;
  }
  // The poison must be lifted before the memset, which would otherwise be reported as a use of a
  // free cell.
  QN_UNPOISON(&slot.Cell, sizeof(TScValueRec));
  std::memset(static_cast<void*>(&slot.Cell), 0, sizeof(TScValueRec));
  return &slot.Cell;
}

// Puts the slot at the head of its block's free chain, so the cell released last is handed out
// first. What the cell's data points to is not released here; that has to happen before.
void TScVariantMemoryManager::ReleaseCell(TScValueRec* Cell) {
  if (!Cell) return;
  TBlock::TSlot* slot = TBlock::SlotOf(Cell);
  TBlock* block = slot->Link.Owner;
  // Must be read before the slot is chained in: afterwards FirstFree is no longer negative and a
  // block that was full could not be told from one already in the free list.
  const bool wasFull = block->FirstFree < 0;
  slot->Link.NextFree = block->FirstFree;
  // The difference of the two slot pointers is the slot's index, 0 to 49.
  block->FirstFree = static_cast<std::int32_t>(slot - block->Slots);
  QN_POISON(&slot->Cell, sizeof(TScValueRec));
  --block->Used;
  if (wasFull) {
    block->PrevFree = nullptr;
    block->NextFree = FFreeBlocks;
    if (FFreeBlocks) FFreeBlocks->PrevFree = block;
    FFreeBlocks = block;
  }
}

// Deletes the blocks whatever their use counts say, without disposing the values in them. Each
// cell pointer obtained from this pool is invalid afterwards.
void TScVariantMemoryManager::Clear() {
  while (FBlocks) {
    TBlock* next = FBlocks->Next;
    // Free cells in the block are still poisoned, so the whole block is opened up before its
    // memory goes back to the heap.
    QN_UNPOISON(FBlocks, sizeof(TBlock));
    delete FBlocks;
    FBlocks = next;
  }
  FFreeBlocks = nullptr;
}

// Gives back the blocks in which no cell is in use; cells in use keep their addresses.
void TScVariantMemoryManager::Trim() {
  for (TBlock* block = FBlocks; block;) {
    // Fetched first because the block may be deleted below.
    TBlock* const next = block->Next;
    if (block->Used == 0) {
      if (block->Prev) block->Prev->Next = block->Next;
      else FBlocks = block->Next;
      if (block->Next) block->Next->Prev = block->Prev;
      // An empty block has free slots and is therefore in the free list as well. It must leave
      // both lists, or AllocCell would later take a slot from deleted memory.
      if (block->PrevFree) block->PrevFree->NextFree = block->NextFree;
      else FFreeBlocks = block->NextFree;
      if (block->NextFree) block->NextFree->PrevFree = block->PrevFree;
      QN_UNPOISON(block, sizeof(TBlock));
      delete block;
    }
    block = next;
  }
}

std::uint32_t TScVariantMemoryManager::BlockCount() const {
  std::uint32_t n = 0;
  for (TBlock* b = FBlocks; b; b = b->Next) ++n;
  return n;
}

std::uint32_t TScVariantMemoryManager::UsedCells() const {
  std::uint32_t n = 0;
  for (TBlock* b = FBlocks; b; b = b->Next) n += static_cast<std::uint32_t>(b->Used);
  return n;
}

// Copies the ten bytes of an x87 extended value. The variable starts at zero so that the padding
// bytes of the long double are defined too.
long double ScGetExtended(const TScValueRec* Cell) {
  long double value = 0;
  std::memcpy(&value, Cell->Data.Bytes, 10);
  return value;
}

void ScSetExtended(TScValueRec* Cell, long double Value) {
  std::memcpy(Cell->Data.Bytes, &Value, 10);
  // Clears the six bytes behind the ten-byte value, so that nothing of the data's earlier contents
  // stays in the cell.
  std::memset(Cell->Data.Bytes + 10, 0, 6);
}

const std::string& ScStringOf(const TScValueRec* Cell) {
  return Cell->Data.Str ? Cell->Data.Str->Text : EmptyString;
}

// Holders counts the cells beyond the first, so a new text with 0 belongs to one cell.
TScText* ScNewText(std::string Value) { return new TScText{0, std::move(Value)}; }

// Gives up one cell's share. With two cells on a text Holders is 1: the first release brings it to
// 0, the second deletes the text. The caller must then overwrite its own slot, which still points
// there.
void ScReleaseText(TScText* Text) {
  if (!Text) return;
  if (Text->Holders > 0) --Text->Holders;
  else delete Text;
}

// An empty value is stored as a null slot. A text this cell holds alone is reused in place; a
// shared one is left to its other holders and replaced, so their value does not change.
void ScSetString(TScValueRec* Cell, std::string Value) {
  TScText*& slot = Cell->Data.Str;
  if (Value.empty()) {
    ScReleaseText(slot);
    slot = nullptr;
  } else if (slot && slot->Holders == 0) {
    slot->Text = std::move(Value);
  } else {
    ScReleaseText(slot);
    slot = ScNewText(std::move(Value));
  }
}

// Makes both cells point to one text. Equal pointers return early, which also covers two empty
// cells; otherwise the count would rise without a new holder.
void ScShareString(TScValueRec* Dest, const TScValueRec* Src) {
  TScText* text = Src->Data.Str;
  if (Dest->Data.Str == text) return;
  if (text) ++text->Holders;
  ScReleaseText(Dest->Data.Str);
  Dest->Data.Str = text;
}

// Returns a text that may be changed in place without other cells seeing it. A shared text is
// copied first and an empty slot gets a new, empty text, so here the slot can hold an empty text
// rather than null.
std::string& ScOwnString(TScValueRec* Cell, std::size_t Room) {
  TScText*& slot = Cell->Data.Str;
  if (slot && slot->Holders == 0) return slot->Text;
  // A copy gets room to grow: texts are mostly taken for their own to be
  // added to.
  auto* own = new TScText;
  if (slot) {
    // Reserving before the assignment lets the copy land in the larger buffer. A text of 80
    // characters asks for 80 + 10 + 16 = 106, unless Room is more.
    own->Text.reserve(std::max(Room, slot->Text.size() + slot->Text.size() / 8 + 16));
    own->Text = slot->Text;
    // The text was shared, so the count is above 0 and giving up this cell's share cannot leave
    // the text without a holder.
    --slot->Holders;
  } else if (Room) {
    own->Text.reserve(Room);
  }
  slot = own;
  return own->Text;
}

namespace {

// An empty text is no text at all: the slot holds null.
template <class TText>
void StoreTextInSlot(TText*& Slot, TText Value) {
  if (Value.empty()) {
    delete Slot;
    Slot = nullptr;
  } else if (Slot) {
    *Slot = std::move(Value);
  } else {
    Slot = new TText(std::move(Value));
  }
}

}  // namespace


const std::u16string& ScWideStringOf(const TScValueRec* Cell) {
  return Cell->Data.WStr ? *Cell->Data.WStr : EmptyWideString;
}

void ScSetWideString(TScValueRec* Cell, std::u16string Value) { StoreTextInSlot(Cell->Data.WStr, std::move(Value)); }

namespace {

// Disposes the elements before the vector that lists them; a null block is an array or record
// without contents.
void DisposeBlock(TScVariantMemoryManager& Pool, TScElementBlock* Block) {
  if (!Block) return;
  for (TScValueRec* cell : *Block) ScDisposeValue(Pool, cell);
  delete Block;
}

// Releases what the cell's data holds by its type and zeroes the data. A
// pointer gives its reference of the target back.
void ReleaseContents(TScVariantMemoryManager& Pool, TScValueRec* Cell) {
  switch (ScBaseOf(Cell)) {
    case btPointer:
      if (Cell->Data.Target) ScDisposeValue(Pool, Cell->Data.Target);
      break;
    case btRecord:
    case btArray:
    case btStaticArray:
      DisposeBlock(Pool, Cell->Data.Block);
      break;
    case btString:
    case btPChar:
    case btSet:
      ScReleaseText(Cell->Data.Str);
      break;
    case btWideString:
      // Wide strings have no holder count: each cell owns its own, so it is deleted outright.
      delete Cell->Data.WStr;
      break;
    case btResourcePointer:
      if (Cell->FType->ResourceProc) Cell->FType->ResourceProc(rmReset, Cell, nullptr);
      break;
    case btVariant:
      ScDisposeValue(Pool, Cell->Data.Nested);
      break;
    default:
      break;
  }
  // The data may now hold pointers to freed memory. Zeroing it makes a second release harmless and
  // is the state InitContents expects.
  std::memset(Cell->Data.Bytes, 0, sizeof Cell->Data.Bytes);
}

// Gives a cell whose data is zero the initial contents of its type.
bool InitContents(TScVariantMemoryManager& Pool, TScValueRec* Cell) {
  TScTypeRec* type = Cell->FType;
  if (!type) return true;
  switch (type->BaseType) {
    case btSet:
      if (type->SetByteSize) Cell->Data.Str = ScNewText(std::string(type->SetByteSize, '\0'));
      return true;
    case btVariant:
      Cell->Data.Nested = Pool.AllocCell();
      return Cell->Data.Nested != nullptr;
    case btStaticArray:
    case btRecord: {
      const std::uint32_t count =
          type->BaseType == btRecord ? static_cast<std::uint32_t>(type->FieldTypes.size()) : type->ElementCount;
      auto* block = new (std::nothrow) TScElementBlock;
      if (!block) return false;
      try {
        // With the room reserved, the push_back calls below cannot fail and lose an element just
        // created.
        block->reserve(count);
      } catch (const std::bad_alloc&) {
        delete block;
        return false;
      }
      for (std::uint32_t i = 0; i < count; ++i) {
        TScValueRec* element =
            ScCreateValue(Pool, type->BaseType == btRecord ? type->FieldTypes[i] : type->ElementType);
        if (!element) {
          DisposeBlock(Pool, block);
          return false;
        }
        block->push_back(element);
      }
      // Stored only when complete, so a failure above leaves the cell's data zero.
      Cell->Data.Block = block;
      return true;
    }
    default:
      return true;
  }
}

// The cell a conversion reads: one pointer level followed, a Variant
// entered; null for a Variant that holds nothing, which converts without
// fault to the empty value of any type.
TScValueRec* ConvertedCell(TScValueRec* Src) {
  // A pointer without a target stays a pointer cell here, as does the target of a pointer to a
  // pointer; the conversions then refuse it by its type.
  Src = ScDerefPointer(Src);
  if (ScBaseOf(Src) == btVariant) {
    Src = Src->Data.Nested;
    if (!Src || !Src->FType) return nullptr;
  }
  return Src;
}

// The integer conversions share one reading: the value widened to 64 bits
// (signed types sign-extended) and whether the type is accepted.
std::int64_t OrdinalOf(TScValueRec* Src, bool& Ok) {
  Ok = true;
  Src = ConvertedCell(Src);
  if (!Src) return 0;
  switch (ScBaseOf(Src)) {
    case btU8:
    case btChar:
      return Src->Data.U8;
    case btS8:
      return Src->Data.S8;
    case btU16:
    case btWideChar:
      return Src->Data.U16;
    case btS16:
      return Src->Data.S16;
    case btU32:
    case btProcPtr:
      return Src->Data.U32;
    case btS32:
      return Src->Data.S32;
    case btS64:
      return Src->Data.S64;
    case btString:
      // A string counts as an ordinal only when it is exactly one character long: 'A' gives 65,
      // while 'AB' and the empty string are refused. The cast keeps characters above 127 from
      // turning negative.
      if (ScStringOf(Src).size() == 1) return static_cast<unsigned char>(ScStringOf(Src)[0]);
      break;
    case btWideString:
      if (ScWideStringOf(Src).size() == 1) return ScWideStringOf(Src)[0];
      break;
    default:
      break;
  }
  Ok = false;
  return 0;
}

}  // namespace

// Completes a new cell that already has its type. On failure InitContents has undone its own work,
// so the cell goes straight back to the pool and the caller gets null.
TScValueRec* ScInitCreatedValue(TScVariantMemoryManager& Pool, TScValueRec* Cell) {
  if (!InitContents(Pool, Cell)) {
    Cell->FType = nullptr;
    Pool.ReleaseCell(Cell);
    return nullptr;
  }
  return Cell;
}

void ScReleaseValueContents(TScVariantMemoryManager& Pool, TScValueRec* Cell) { ReleaseContents(Pool, Cell); }

// Turns a cell into an empty value of another type at the same address. A null Type leaves it
// untyped, which is how a Variant's nested cell says that it holds nothing. If the initial
// contents cannot be made, the cell keeps the new type with zero data.
void ScRetypeValue(TScVariantMemoryManager& Pool, TScValueRec* Cell, TScTypeRec* Type) {
  ReleaseContents(Pool, Cell);
  Cell->FType = Type;
  Cell->RefCount = 0;
  if (!InitContents(Pool, Cell)) std::memset(Cell->Data.Bytes, 0, sizeof Cell->Data.Bytes);
}

// Follows one level only. A null cell, a cell of another type and a pointer without a target come
// back as they are, so the result can still be a pointer.
TScValueRec* ScDerefPointer(TScValueRec* Cell) {
  if (Cell && ScBaseOf(Cell) == btPointer && Cell->Data.Target) return Cell->Data.Target;
  return Cell;
}

// The list does not own its items, so the values are disposed here, last to first, before the list
// is deleted.
void ScFreeValueList(TScVariantMemoryManager& Pool, TScValueList* List) {
  if (!List) return;
  for (std::uint32_t i = List->Count(); i-- > 0;) ScDisposeValue(Pool, List->ItemAt(i));
  delete List;
}

namespace {

// The array a cell stands for: one pointer level followed, a Variant entered.
TScValueRec* ArrayCell(TScValueRec* Cell) {
  if (!Cell) return nullptr;
  Cell = ScDerefPointer(Cell);
  if (ScBaseOf(Cell) == btVariant) Cell = Cell->Data.Nested;
  // An empty Variant ends here as null, so callers can read FType without a further check.
  return Cell && Cell->FType ? Cell : nullptr;
}

}  // namespace

// Anything that is not an array, and an array without a block, has length 0.
std::uint32_t ScGetArrayLength(TScValueRec* Cell) {
  Cell = ArrayCell(Cell);
  if (!Cell) return 0;
  const std::uint8_t base = Cell->FType->BaseType;
  if ((base == btArray || base == btStaticArray) && Cell->Data.Block)
    return static_cast<std::uint32_t>(Cell->Data.Block->size());
  return 0;
}

// Only dynamic arrays can be resized. Elements that remain keep their cells and values: going from
// 3 to 5 adds two initial values, going from 5 to 3 disposes the last two. False means refused or
// out of memory.
bool ScSetArrayLength(TScVariantMemoryManager& Pool, TScValueRec* Cell, std::int32_t Length) {
  Cell = ArrayCell(Cell);
  if (!Cell || Cell->FType->BaseType != btArray) return false;
  // A negative length empties the array.
  const std::uint32_t length = Length < 0 ? 0 : static_cast<std::uint32_t>(Length);
  // A reference to the cell's own slot, so that a new or cleared block is seen by the cell at
  // once.
  TScElementBlock*& block = Cell->Data.Block;
  if (length == 0) {
    DisposeBlock(Pool, block);
    block = nullptr;
    return true;
  }
  // Every element is made at once: like a static array, the array may take
  // no more cells than the budget, or one call could exhaust memory. The
  // array is then left as it was.
  const std::uint64_t elementCells = Cell->FType->ElementType ? Cell->FType->ElementType->Cells : 1;
  if (ScMulCells(length, elementCells) > ScMaxValueCells) return false;
  if (!block) block = new TScElementBlock;
  while (block->size() > length) {
    ScDisposeValue(Pool, block->back());
    block->pop_back();
  }
  try {
    block->reserve(length);
  } catch (const std::bad_alloc&) {
    // When memory runs out the whole array is emptied rather than left at some length between the
    // old and the new one.
    DisposeBlock(Pool, block);
    block = nullptr;
    return false;
  }
  while (block->size() < length) {
    TScValueRec* element = ScCreateValue(Pool, Cell->FType->ElementType);
    if (!element) {
      DisposeBlock(Pool, block);
      block = nullptr;
      return false;
    }
    block->push_back(element);
  }
  return true;
}

// Keeps the low 32 bits of the widened value: -1 becomes 4294967295, and a 64-bit value loses its
// upper half without Ok turning false.
std::uint32_t ScValueToUInt(TScValueRec* Src, bool& Ok) { return static_cast<std::uint32_t>(OrdinalOf(Src, Ok)); }

std::int32_t ScValueToInt(TScValueRec* Src, bool& Ok) { return static_cast<std::int32_t>(OrdinalOf(Src, Ok)); }

std::int64_t ScValueToInt64(TScValueRec* Src, bool& Ok) {
  // Unsigned 32-bit values and proc numbers are zero-extended, signed ones
  // sign-extended; OrdinalOf widened each by its own type already.
  return OrdinalOf(Src, Ok);
}

// Accepts the integer types, procedure numbers and reals. Characters and strings are refused,
// although OrdinalOf reads them as ordinals.
long double ScValueToReal(TScValueRec* Src, bool& Ok) {
  Ok = true;
  Src = ConvertedCell(Src);
  if (!Src) return 0;
  switch (ScBaseOf(Src)) {
    case btU8: return Src->Data.U8;
    case btS8: return Src->Data.S8;
    case btU16: return Src->Data.U16;
    case btS16: return Src->Data.S16;
    case btU32:
    case btProcPtr: return Src->Data.U32;
    case btS32: return Src->Data.S32;
    case btS64: return static_cast<long double>(Src->Data.S64);
    case btSingle: return Src->Data.Single;
    case btDouble: return Src->Data.Double;
    case btExtended: return ScGetExtended(Src);
    default:
      Ok = false;
      return 0;
  }
}

// Wide text is converted to code page 1250, the encoding of the engine's byte strings. Numbers are
// not turned into text; they set Ok to false.
std::string ScValueToString(TScValueRec* Src, bool& Ok) {
  Ok = true;
  Src = ConvertedCell(Src);
  if (!Src) return std::string();
  switch (ScBaseOf(Src)) {
    case btString:
    case btPChar: return ScStringOf(Src);
    case btChar: return std::string(1, Src->Data.Char);
    case btWideString: return qnUtf16ToCp1250(ScWideStringOf(Src));
    case btWideChar: return qnUtf16ToCp1250(std::u16string(1, Src->Data.WideChar));
    default:
      Ok = false;
      return std::string();
  }
}

std::u16string ScValueToWideString(TScValueRec* Src, bool& Ok) {
  Ok = true;
  Src = ConvertedCell(Src);
  if (!Src) return std::u16string();
  switch (ScBaseOf(Src)) {
    case btString:
    case btPChar: return qnCp1250ToUtf16(ScStringOf(Src));
    case btChar: return std::u16string(1, qnCp1250ToChar16(Src->Data.U8));
    case btWideString: return ScWideStringOf(Src);
    case btWideChar: return std::u16string(1, Src->Data.WideChar);
    default:
      Ok = false;
      return std::u16string();
  }
}

// Replaces the destination's elements with deep copies of the source's, each made with the type of
// the source element. On failure the destination ends up with no elements.
bool ScCopyElements(TScVariantMemoryManager& Pool, TScValueRec* Dest, TScValueRec* Src) {
  if (ScBaseOf(Src) == btVariant && Src->Data.Nested && ScBaseOf(Src->Data.Nested) == btArray)
    Src = Src->Data.Nested;
  const std::uint8_t base = ScBaseOf(Src);
  // A static array copies into a static array of its own length: the
  // compiler allows the assignment (and the by-value parameter) only
  // between arrays of one type, and refusing it made `b := a` compile and
  // then fail.
  const auto count = [](const TScValueRec* C) { return C->Data.Block ? C->Data.Block->size() : 0; };
  const bool staticCopy = base == btStaticArray && ScBaseOf(Dest) == btStaticArray && count(Src) == count(Dest);
  if (base != btRecord && base != btArray && !staticCopy) return false;
  // The new block is built before the old one goes, so that a cell copied
  // onto itself (through a pointer) keeps its elements.
  TScElementBlock* block = nullptr;
  if (Src->Data.Block) {
    const std::size_t count = Src->Data.Block->size();
    // Filled with nulls so that the failure path can walk the whole block, although the copy runs
    // from the last element down and the lower entries are not made yet.
    block = new TScElementBlock(count, nullptr);
    for (std::size_t i = count; i-- > 0;) {
      TScValueRec* from = (*Src->Data.Block)[i];
      TScValueRec* to = ScCreateValue(Pool, from->FType);
      (*block)[i] = to;
      if (!to || !ScAssignValue(Pool, to, from)) {
        for (TScValueRec* cell : *block) ScDisposeValue(Pool, cell);
        delete block;
        DisposeBlock(Pool, Dest->Data.Block);
        Dest->Data.Block = nullptr;
        return false;
      }
    }
  }
  DisposeBlock(Pool, Dest->Data.Block);
  Dest->Data.Block = block;
  return true;
}

// The destination's type decides how the source is read; the destination keeps its type, except
// for the cell nested in a Variant. False means the types do not fit or memory ran out.
bool ScAssignValue(TScVariantMemoryManager& Pool, TScValueRec* Dest, TScValueRec* Src) {
  if (!Dest || !Src) return false;
  if (Dest == Src) return true;
  bool ok = false;
  switch (ScBaseOf(Dest)) {
    case btU8:
    case btChar:
      // The cast drops the upper bits without an error, so 300 is stored as 44. A source that
      // cannot be converted stores 0 and returns false.
      Dest->Data.U8 = static_cast<std::uint8_t>(ScValueToUInt(Src, ok));
      return ok;
    case btU16:
    case btWideChar:
      Dest->Data.U16 = static_cast<std::uint16_t>(ScValueToUInt(Src, ok));
      return ok;
    case btU32:
    case btProcPtr:
      Dest->Data.U32 = ScValueToUInt(Src, ok);
      return ok;
    case btS8:
      Dest->Data.S8 = static_cast<std::int8_t>(ScValueToInt(Src, ok));
      return ok;
    case btS16:
      Dest->Data.S16 = static_cast<std::int16_t>(ScValueToInt(Src, ok));
      return ok;
    case btS32:
      Dest->Data.S32 = ScValueToInt(Src, ok);
      return ok;
    case btSingle:
      Dest->Data.Single = static_cast<float>(ScValueToReal(Src, ok));
      return ok;
    case btDouble:
      Dest->Data.Double = static_cast<double>(ScValueToReal(Src, ok));
      return ok;
    case btExtended:
      ScSetExtended(Dest, ScValueToReal(Src, ok));
      return ok;
    case btString:
    case btPChar: {
      // A string's text is shared, not copied (see TScText).
      const TScValueRec* from = ConvertedCell(Src);
      if (from && (ScBaseOf(from) == btString || ScBaseOf(from) == btPChar)) {
        ScShareString(Dest, from);
        return true;
      }
      ScSetString(Dest, ScValueToString(Src, ok));
      return ok;
    }
    case btS64:
      Dest->Data.S64 = ScValueToInt64(Src, ok);
      return ok;
    case btWideString:
      ScSetWideString(Dest, ScValueToWideString(Src, ok));
      return ok;
    case btRecord:
    case btArray:
    case btStaticArray:
      return ScCopyElements(Pool, Dest, Src);
    case btResourcePointer: {
      if (ScBaseOf(Src) == btVariant && Src->Data.Nested && Src->Data.Nested->FType) Src = Src->Data.Nested;
      if (ScBaseOf(Src) != btResourcePointer) return false;
      // The destination lets go of its old resource before the copy overwrites the words that name
      // it.
      if (Dest->FType->ResourceProc) Dest->FType->ResourceProc(rmReset, Dest, nullptr);
      if (Src->FType->ResourceProc) return Src->FType->ResourceProc(rmCopy, Src, Dest);
      // Without a handler there is nobody to duplicate the resource, so the destination is left
      // zero instead of sharing it.
      Dest->Data.Words[0] = Dest->Data.Words[1] = 0;
      return true;
    }
    case btVariant: {
      TScValueRec* from = Src;
      // The value inside the source is taken, not the Variant around it, so assigning one Variant
      // to another does not nest them.
      if (ScBaseOf(Src) == btVariant) from = Src->Data.Nested;
      TScValueRec* nested = Dest->Data.Nested;
      if (!nested) return false;
      // The value is already in place; going on would release the source before it is read.
      if (from == nested) return true;
      const std::uint8_t held = ScBaseOf(nested);
      if (from && from->FType && (held == btRecord || held == btArray || held == btStaticArray)) {
        // The source may be an element of what the Variant holds now (v :=
        // v[0]); re-typing first would free it, so the value is built apart
        // and then moved into the nested cell.
        TScValueRec* value = ScCreateValue(Pool, from->FType);
        if (!value) return false;
        const bool ok = ScAssignValue(Pool, value, from);
        // Releases the old value, possibly the source itself, now that the copy stands apart from
        // it.
        ScRetypeValue(Pool, nested, nullptr);
        nested->FType = value->FType;
        std::memcpy(static_cast<void*>(&nested->Data), &value->Data, sizeof nested->Data);
        // The contents now belong to the nested cell. The temporary goes back to the pool without
        // its contents being released, which would free them under the new owner.
        value->FType = nullptr;
        Pool.ReleaseCell(value);
        return ok;
      }
      // An empty source leaves the nested cell untyped, so the Variant becomes empty too and the
      // assignment succeeds.
      ScRetypeValue(Pool, nested, from ? from->FType : nullptr);
      if (!nested->FType) return true;
      return ScAssignValue(Pool, nested, from);
    }
    case btSet:
      // Sets must share the very same type record, compared by address. The bytes are then copied,
      // unlike those of a string, which are shared.
      if (Src->FType != Dest->FType) return false;
      ScSetString(Dest, ScStringOf(Src));
      return true;
    default:
      return false;
  }
}

// Handles class references, which are held in the first data word. Reset just clears that word and
// copy duplicates it: no object is freed or counted. The result tells whether the cells involved
// really use this handler.
bool ScClassResourceProc(TScResourceMode Mode, TScValueRec* Cell, TScValueRec* Other) {
  switch (Mode) {
    case rmReset:
      Cell->Data.Words[0] = 0;
      return Cell->FType && Cell->FType->ResourceProc == ScClassResourceProc;
    case rmCopy:
      if (!Other) return false;
      Other->Data.Words[0] = Cell->Data.Words[0];
      return Cell->FType && Cell->FType->ResourceProc == ScClassResourceProc && Other->FType &&
             Other->FType->ResourceProc == ScClassResourceProc;
  }
  return false;
}

// Class references share btResourcePointer with other resources; the handler's address is what
// tells them apart.
bool ScIsClassValue(const TScValueRec* Value) {
  return Value && ScBaseOf(Value) == btResourcePointer && Value->FType->ResourceProc == ScClassResourceProc;
}

namespace {

// Follows a pointer parameter to its target, so the setters below write to the variable that was
// passed by reference. Without a list the result is null, which each accessor checks.
TScValueRec* ParamOf(const TScValueList* List, std::uint32_t Index) {
  return List ? ScDerefPointer(List->ItemAt(Index)) : nullptr;
}

// Stores the value in the width of the cell's own type, dropping upper bits where needed. Types
// not listed, reals and Variants among them, are left unchanged.
void SetIntParam(TScValueRec* Cell, std::uint32_t Value, bool SignExtend) {
  if (!Cell) return;
  switch (ScBaseOf(Cell)) {
    case btU8:
    case btS8:
    case btChar:
      Cell->Data.U8 = static_cast<std::uint8_t>(Value);
      break;
    case btU16:
    case btS16:
    case btWideChar:
      Cell->Data.U16 = static_cast<std::uint16_t>(Value);
      break;
    case btU32:
    case btS32:
    case btProcPtr:
      Cell->Data.U32 = Value;
      break;
    case btS64:
      // The sign matters only here, where the value is widened: the bits 0xFFFFFFFF become -1 with
      // SignExtend and 4294967295 without.
      Cell->Data.S64 = SignExtend ? static_cast<std::int64_t>(static_cast<std::int32_t>(Value))
                                  : static_cast<std::int64_t>(Value);
      break;
    case btString:
      // A string parameter receives the one character with this code; 0 gives a string of length
      // 1, not an empty one.
      ScSetString(Cell, std::string(1, static_cast<char>(Value)));
      break;
    case btWideString:
      ScSetWideString(Cell, std::u16string(1, static_cast<char16_t>(Value)));
      break;
    default:
      break;
  }
}

}  // namespace

std::int32_t ScGetIntParam(const TScValueList* List, std::uint32_t Index) {
  // The same 32 bits read as signed, so 0xFFFFFFFF comes back as -1.
  return static_cast<std::int32_t>(ScGetUIntParam(List, Index));
}

std::uint32_t ScGetUIntParam(const TScValueList* List, std::uint32_t Index) {
  TScValueRec* cell = ParamOf(List, Index);
  // ScValueToUInt would look inside a Variant; here a Variant parameter reads as 0, like a missing
  // one or one that cannot be converted.
  if (!cell || ScBaseOf(cell) == btVariant) return 0;
  bool ok = false;
  const std::uint32_t value = ScValueToUInt(cell, ok);
  return ok ? value : 0;
}

void ScSetIntParam(const TScValueList* List, std::uint32_t Index, std::uint32_t Value) {
  SetIntParam(ParamOf(List, Index), Value, false);
}

void ScSetSignedIntParam(const TScValueList* List, std::uint32_t Index, std::int32_t Value) {
  SetIntParam(ParamOf(List, Index), static_cast<std::uint32_t>(Value), true);
}

// Reads the three real types only; an integer parameter gives 0, not its value.
long double ScGetRealParam(const TScValueList* List, std::uint32_t Index) {
  TScValueRec* cell = ParamOf(List, Index);
  if (!cell) return 0;
  switch (ScBaseOf(cell)) {
    case btSingle: return cell->Data.Single;
    case btDouble: return cell->Data.Double;
    case btExtended: return ScGetExtended(cell);
    default: return 0;
  }
}

void ScSetRealParam(const TScValueList* List, std::uint32_t Index, long double Value) {
  TScValueRec* cell = ParamOf(List, Index);
  if (!cell) return;
  switch (ScBaseOf(cell)) {
    case btSingle: cell->Data.Single = static_cast<float>(Value); break;
    case btDouble: cell->Data.Double = static_cast<double>(Value); break;
    case btExtended: ScSetExtended(cell, Value); break;
    default: break;
  }
}

// S is changed only for a string or character parameter. In the other cases it keeps what the
// caller put there, so a default can be set beforehand.
void ScGetStringParam(const TScValueList* List, std::uint32_t Index, std::string& S) {
  TScValueRec* cell = ParamOf(List, Index);
  if (!cell) return;
  switch (ScBaseOf(cell)) {
    case btString:
    case btChar:
    case btWideString:
    case btWideChar: {
      bool ok = false;
      S = ScValueToString(cell, ok);
      break;
    }
    default:
      break;
  }
}

// The text is taken as code page 1250 and converted for a wide string. Character parameters are
// not written, although ScGetStringParam reads them.
void ScSetStringParam(const TScValueList* List, std::uint32_t Index, std::string_view S) {
  TScValueRec* cell = ParamOf(List, Index);
  if (!cell) return;
  switch (ScBaseOf(cell)) {
    case btString: ScSetString(cell, std::string(S)); break;
    case btWideString: ScSetWideString(cell, qnCp1250ToUtf16(S)); break;
    default: break;
  }
}

}  // namespace qn
