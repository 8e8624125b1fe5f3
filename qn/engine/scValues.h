// Run-time types and values of the script engine.
//
// Everything a running script touches is a value cell (TScValueRec): its
// type record and 16 bytes of data. Globals, the value stack, record fields,
// array elements, the content of a Variant and the parameters of natives are
// all cells. Cells come from a pool owned by each interpreter.
//
// Invariants: a cell has one owner; RefCount counts the extra references
// (pointer cells and by-reference stack entries), and ScDisposeValue only
// decrements it while it is above 0. A Variant cell always owns its nested
// cell; a nested cell without type is the Null variant. An element block (a
// record, a dynamic or static array) owns its cells. WideStrings are owned
// heap strings; strings, PChars and sets hold a shared text (TScText); a
// null reference is the empty string.
//
// Traps: a pointer's target is a cell the pointer holds one reference of.
// An object in a class cell is a 32-bit id of the platform's handle table,
// never a pointer. Extended values keep the 10 significant bytes of the
// x87 format (GCC's long double).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qn/engine/scUtils.h"

// Free cells the pool (or an interpreter's store of spare cells) keeps are
// poisoned in AddressSanitizer builds, so that a use after a cell's release
// is found although its memory stays.
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define QN_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define QN_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define QN_POISON(p, n) ((void)(p), (void)(n))
#define QN_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace qn {

// Base type codes.
enum TScBaseType : std::uint8_t {
  btReturnAddress = 0,
  btU8 = 1,
  btS8 = 2,
  btU16 = 3,
  btS16 = 4,
  btU32 = 5,
  btS32 = 6,
  btSingle = 7,
  btDouble = 8,
  btExtended = 9,
  btString = 10,
  btRecord = 11,
  btArray = 12,
  btPointer = 13,
  btPChar = 14,
  btResourcePointer = 15,
  btVariant = 16,
  btS64 = 17,
  btChar = 18,
  btWideString = 19,
  btWideChar = 20,
  btProcPtr = 21,
  btStaticArray = 22,
  btSet = 23,
};
constexpr std::uint8_t btLastType = btSet;

struct TScValueRec;
struct TScProcRec;

// A resource handler: mode 0 resets the cell, mode 1 copies Cell into Other.
enum TScResourceMode : std::uint8_t { rmReset = 0, rmCopy = 1 };
using TScResourceProc = bool (*)(TScResourceMode Mode, TScValueRec* Cell, TScValueRec* Other);

// The text of a string, PChar or set cell. Cells that hold the same value
// share one: assigning a string, pushing it as an argument or copying a
// record or array that holds it adds a holder instead of copying the bytes,
// and a cell changes a shared text only after taking its own copy
// (ScOwnString), so no other holder ever sees the change. Holders counts
// the cells beyond the first. Texts are the interpreter's, used on its one
// thread, so the count is a plain integer.
struct TScText {
  std::uint32_t Holders = 0;
  std::string Text;
};

struct TScTypeRec {
  std::uint8_t BaseType = btReturnAddress;
  std::string ExportName;
  std::uint32_t ExportNameHash = 0;
  // Record: the field types in field order.
  std::vector<TScTypeRec*> FieldTypes;
  // Dynamic array: the element type's number in the type table and the type
  // it names; static array: the element type and the element count.
  std::uint32_t ElementTypeNo = 0;
  TScTypeRec* ElementType = nullptr;
  std::uint32_t ElementCount = 0;
  // Class: the resource handler of the resource type named in the bytecode.
  TScResourceProc ResourceProc = nullptr;
  // Set: bytes and bits.
  std::uint32_t SetByteSize = 0;
  std::uint32_t SetBitCount = 0;
  // The cells one value of the type takes, counted by the loader and
  // bounded by ScMaxValueCells.
  std::uint64_t Cells = 1;
};

using TScElementBlock = std::vector<TScValueRec*>;

struct TScReturnAddress {
  TScProcRec* Proc;
  std::uint32_t Position;
  std::uint32_t StackBase;
};

struct TScValueRec {
  TScTypeRec* FType;
  std::uint32_t RefCount;
  union {
    std::uint8_t U8;
    std::int8_t S8;
    std::uint16_t U16;
    std::int16_t S16;
    std::uint32_t U32;
    std::int32_t S32;
    float Single;
    double Double;
    std::int64_t S64;
    char Char;
    char16_t WideChar;
    TScText* Str;                // string, PChar, set
    std::u16string* WStr;        // WideString
    TScElementBlock* Block;      // record, dynamic and static array
    TScValueRec* Target;         // pointer
    TScValueRec* Nested;         // Variant
    std::uint32_t Words[2];      // class
    TScReturnAddress Ret;        // return address
    unsigned char Bytes[16];
  } Data;
};

using TScValueList = TScTypedList<TScValueRec>;

// The base type of a cell, or 0xFF for a cell without type (a Null nested cell).
inline std::uint8_t ScBaseOf(const TScValueRec* Cell) { return Cell->FType ? Cell->FType->BaseType : 0xFF; }

// Types whose value is the cell's data alone (ordinals, reals, characters,
// proc numbers): a copy of the data copies the value.
constexpr bool ScIsPlainScalar(std::uint8_t Base) {
  return (Base >= btU8 && Base <= btExtended) || Base == btS64 || Base == btChar || Base == btWideChar ||
         Base == btProcPtr;
}
// Types that index arrays and decide conditions.
constexpr bool ScIsIndexBase(std::uint8_t Base) { return (Base >= btU8 && Base <= btS32) || Base == btProcPtr; }
constexpr bool ScIsContainerBase(std::uint8_t Base) {
  return Base == btRecord || Base == btArray || Base == btStaticArray;
}
// The value of a cell of an index type, as ScValueToUInt reads it, without
// its pointer, Variant and string cases: conditions and array indexes take
// this way on every loop pass.
inline std::uint32_t ScIndexValue(const TScValueRec* Cell) {
  switch (Cell->FType->BaseType) {
    case btU8: return Cell->Data.U8;
    case btS8: return static_cast<std::uint32_t>(static_cast<std::int32_t>(Cell->Data.S8));
    case btU16: return Cell->Data.U16;
    case btS16: return static_cast<std::uint32_t>(static_cast<std::int32_t>(Cell->Data.S16));
    case btS32: return static_cast<std::uint32_t>(Cell->Data.S32);
    default: return Cell->Data.U32;  // btU32, btProcPtr
  }
}

// Extended values: the 10 significant bytes of a long double.
long double ScGetExtended(const TScValueRec* Cell);
void ScSetExtended(TScValueRec* Cell, long double Value);
// The text of a string, PChar or set cell (empty when it holds none).
// The longest text (in bytes; a wide text in twice its characters) a script
// may build: concatenation, SetLength, StringOfChar, Insert and the paddings
// refuse more with "Out Of Memory", as a value over its cell budget is
// refused, so that one statement cannot take the process's memory.
constexpr std::uint64_t ScMaxStringLength = std::uint64_t{256} << 20;

const std::string& ScStringOf(const TScValueRec* Cell);
void ScSetString(TScValueRec* Cell, std::string Value);
// Dest holds Src's text too (string, PChar or set cells), without a copy.
void ScShareString(TScValueRec* Dest, const TScValueRec* Src);
// The text of Cell for a change in place: its own, copied first when other
// cells share it, with room for Room bytes when a copy or a new text is
// made. It may be left empty (ScStringOf reads that as the empty string).
std::string& ScOwnString(TScValueRec* Cell, std::size_t Room = 0);
// A text held by one cell (the initial bytes of a set).
TScText* ScNewText(std::string Value);
// Gives up one holder of a text; frees it with the last.
void ScReleaseText(TScText* Text);
const std::u16string& ScWideStringOf(const TScValueRec* Cell);
void ScSetWideString(TScValueRec* Cell, std::u16string Value);

// The pool: cells in blocks of 50. A block that empties stays, with its
// slots free, until Trim or Clear: a deep recursion that unwinds and comes
// again (every run of a recursive script) takes its cells from the blocks it
// had instead of allocating and freeing thousands of blocks each time, and
// the allocator does not hand those pages back to the system only to fault
// them in again on the next descent.
class TScVariantMemoryManager {
 public:
  TScVariantMemoryManager() = default;
  ~TScVariantMemoryManager() { Clear(); }
  TScVariantMemoryManager(const TScVariantMemoryManager&) = delete;
  TScVariantMemoryManager& operator=(const TScVariantMemoryManager&) = delete;

  // A cell with zero type, count and data; null when no memory could be had.
  TScValueRec* AllocCell();
  void ReleaseCell(TScValueRec* Cell);
  // Frees every block; cells are not finalised.
  void Clear();
  // Frees the blocks that hold no cell.
  void Trim();
  std::uint32_t BlockCount() const;
  std::uint32_t UsedCells() const;

  struct TBlock;

 private:
  TBlock* FBlocks = nullptr;      // all blocks, newest first
  TBlock* FFreeBlocks = nullptr;  // blocks with a free slot
};

// Cells. A running script creates and disposes a cell for every temporary
// value, so both are inline here for the plain types (ordinals, reals,
// characters, proc numbers), which own nothing: such a cell starts as the
// zero AllocCell gives it, and its data is not read again once the pool has
// it back. The types below take the out-of-line parts.

// The types whose new cells own something from the start.
constexpr bool ScHasInitialContents(std::uint8_t Base) {
  return Base == btSet || Base == btVariant || Base == btStaticArray || Base == btRecord;
}
// The types whose cells may hold something to release.
constexpr bool ScHoldsContents(std::uint8_t Base) {
  switch (Base) {
    case btPointer:
    case btRecord:
    case btArray:
    case btStaticArray:
    case btString:
    case btPChar:
    case btSet:
    case btWideString:
    case btResourcePointer:
    case btVariant:
      return true;
    default:
      return false;
  }
}
// Gives a new cell of such a type its initial contents; on failure gives
// the cell back to the pool and answers null.
TScValueRec* ScInitCreatedValue(TScVariantMemoryManager& Pool, TScValueRec* Cell);
// Releases what a cell holds by its type and zeroes its data.
void ScReleaseValueContents(TScVariantMemoryManager& Pool, TScValueRec* Cell);

// A new cell of Type with its initial contents; null without a type or memory.
inline TScValueRec* ScCreateValue(TScVariantMemoryManager& Pool, TScTypeRec* Type) {
  if (!Type) return nullptr;
  TScValueRec* cell = Pool.AllocCell();
  if (!cell) return nullptr;
  cell->FType = Type;
  if (!ScHasInitialContents(Type->BaseType)) return cell;
  return ScInitCreatedValue(Pool, cell);
}

// Gives up one reference of Cell, or the cell itself when it has no more.
inline void ScDisposeValue(TScVariantMemoryManager& Pool, TScValueRec* Cell) {
  if (!Cell) return;
  if (Cell->RefCount > 0) {
    --Cell->RefCount;
    return;
  }
  if (ScHoldsContents(ScBaseOf(Cell))) ScReleaseValueContents(Pool, Cell);
  Pool.ReleaseCell(Cell);
}

void ScRetypeValue(TScVariantMemoryManager& Pool, TScValueRec* Cell, TScTypeRec* Type);
TScValueRec* ScDerefPointer(TScValueRec* Cell);
// Disposes the cells from the last to the first and frees the list.
void ScFreeValueList(TScVariantMemoryManager& Pool, TScValueList* List);
std::uint32_t ScGetArrayLength(TScValueRec* Cell);
bool ScSetArrayLength(TScVariantMemoryManager& Pool, TScValueRec* Cell, std::int32_t Length);

// Conversions of a source cell; Ok is false when the type is not accepted.
std::uint32_t ScValueToUInt(TScValueRec* Src, bool& Ok);
std::int32_t ScValueToInt(TScValueRec* Src, bool& Ok);
std::int64_t ScValueToInt64(TScValueRec* Src, bool& Ok);
long double ScValueToReal(TScValueRec* Src, bool& Ok);
std::string ScValueToString(TScValueRec* Src, bool& Ok);
std::u16string ScValueToWideString(TScValueRec* Src, bool& Ok);

// Assignment by the rules of the destination type; false is a type mismatch.
// The caller has followed pointers on both sides.
bool ScAssignValue(TScVariantMemoryManager& Pool, TScValueRec* Dest, TScValueRec* Src);
// The element copy of records and dynamic arrays.
bool ScCopyElements(TScVariantMemoryManager& Pool, TScValueRec* Dest, TScValueRec* Src);

// The "Class" resource: the object id in the first data word.
bool ScClassResourceProc(TScResourceMode Mode, TScValueRec* Cell, TScValueRec* Other);
// A value of a class type (an object id); false for null.
bool ScIsClassValue(const TScValueRec* Value);

// Parameter accessors of natives: one pointer level is followed; a missing
// cell reads as 0 or empty and is not written.
std::int32_t ScGetIntParam(const TScValueList* List, std::uint32_t Index);
std::uint32_t ScGetUIntParam(const TScValueList* List, std::uint32_t Index);
void ScSetIntParam(const TScValueList* List, std::uint32_t Index, std::uint32_t Value);
void ScSetSignedIntParam(const TScValueList* List, std::uint32_t Index, std::int32_t Value);
long double ScGetRealParam(const TScValueList* List, std::uint32_t Index);
void ScSetRealParam(const TScValueList* List, std::uint32_t Index, long double Value);
// Leaves S unchanged for a type that is not text.
void ScGetStringParam(const TScValueList* List, std::uint32_t Index, std::string& S);
void ScSetStringParam(const TScValueList* List, std::uint32_t Index, std::string_view S);

}  // namespace qn
