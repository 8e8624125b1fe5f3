// The script engine's own containers and small text helpers.
//
// Every table of the compiler and the interpreter is a TScList (a growable
// list of pointers that never owns what its items point to) and every set of
// names a TScStringList. Names the engine stores are upper case and carry the
// 32-bit IfNameHash; lookups compare the hash first and then the text.
//
// Traps: a list grows by half its capacity (at least 32 slots) and gives
// memory back only at a compaction, which never leaves fewer than 64 slots:
// at Clear and at an explicit Compact always, and at every 129th change only
// when the block is at least twice the size the items need. A list told to
// keep its storage (KeepStorage) compacts only when Compact is called. Indexes
// are unsigned, so -1 is simply out of range.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qn {

// Rotate-left-by-7 hash of the bytes, as stored (callers upper-case first).
std::uint32_t IfNameHash(std::string_view S);

class TScList {
 public:
  TScList();
  virtual ~TScList() = default;
  TScList(const TScList&) = delete;
  TScList& operator=(const TScList&) = delete;

  // Returns the index the item received. Inline because the interpreter's
  // value stack pushes and pops through these for every temporary.
  std::uint32_t Append(void* Item) {
    if (FCount >= FCapacity) Grow();
    const std::uint32_t index = FCount;
    FItems[FCount++] = Item;
    Changed();
    return index;
  }
  void Remove(std::uint32_t Index) {
    if (Index >= FCount) return;
    if (Index + 1 < FCount) CloseGap(Index);
    --FCount;
    Changed();
  }
  // Append and remove the last item without counting the change: for a
  // list that keeps its storage (the value stack), whose compaction never
  // comes, on the interpreter's hottest paths.
  std::uint32_t Push(void* Item) {
    if (FCount >= FCapacity) Grow();
    FItems[FCount] = Item;
    return FCount++;
  }
  void Pop() {
    if (FCount) --FCount;
  }
  // Null when Index >= Count.
  void* ItemAt(std::uint32_t Index) const { return Index < FCount ? FItems[Index] : nullptr; }
  void SetItem(std::uint32_t Index, void* Item);
  virtual void Clear();
  void Compact();
  // From now on the list gives memory back only at an explicit Compact: for
  // a list that fills and empties over and over (the interpreter's value
  // stack), so that each filling does not allocate and copy its way up again.
  void KeepStorage() { FKeepsStorage = true; }

  std::uint32_t Count() const { return FCount; }
  std::uint32_t Capacity() const { return FCapacity; }
  std::uint32_t Changes() const { return FChanges; }
  // The last item; null on an empty list.
  void* Last() const { return FCount ? FItems[FCount - 1] : nullptr; }

 private:
  void Changed() {
    if (++FChanges > ChangesBeforeCompact) CompactIfWasteful();
  }
  void Grow();
  void CompactIfWasteful();
  // Count rounded up to whole steps of 32, at least 64.
  std::uint32_t CompactCapacity() const;
  void Reallocate(std::uint32_t NewCapacity);
  // Moves the items after Index one place down over it.
  void CloseGap(std::uint32_t Index);

  static constexpr std::uint32_t ChangesBeforeCompact = 128;

  std::uint32_t FCapacity = 0;
  std::uint32_t FCount = 0;
  std::uint32_t FChanges = 0;
  bool FKeepsStorage = false;
  std::unique_ptr<void*[]> FItems;
};

// A TScList whose items are known to be T: the same growth and bounds, no
// casts at the call sites.
template <class T>
class TScTypedList : public TScList {
 public:
  std::uint32_t Append(T* Item) { return TScList::Append(Item); }
  std::uint32_t Push(T* Item) { return TScList::Push(Item); }
  T* ItemAt(std::uint32_t Index) const { return static_cast<T*>(TScList::ItemAt(Index)); }
  void SetItem(std::uint32_t Index, T* Item) { TScList::SetItem(Index, Item); }
  T* Last() const { return static_cast<T*>(TScList::Last()); }
};

// Owns its strings; indexes are those of the inner list.
class TScStringList {
 public:
  TScStringList() = default;
  ~TScStringList() { Clear(); }
  TScStringList(const TScStringList&) = delete;
  TScStringList& operator=(const TScStringList&) = delete;

  std::uint32_t Count() const { return FList.Count(); }
  // The empty text when Index is out of range.
  std::string StringAt(std::uint32_t Index) const;
  void SetString(std::uint32_t Index, std::string_view S);
  void Add(std::string_view S);
  void Delete(std::uint32_t Index);
  void Clear();

 private:
  TScTypedList<std::string> FList;
};

std::string IfIntToStr(std::int32_t I);
// Decimal or hexadecimal ("$", "x", "X", "0x", "0X") 32-bit integer with
// optional leading blanks and sign; -1 when the text is not one whole integer.
std::int32_t IfStrToInt(std::string_view S);
std::int32_t IfStrToIntDef(std::string_view S, std::int32_t Def);
// The text before the first blank (character 32), or the whole text.
std::string IfFirstWord(std::string_view S);
// Word := text before the first blank; S loses it and the blank.
void IfGrabFirstWord(std::string& S, std::string& Word);
// ASCII letters only; bytes above 127 stay as they are.
std::string IfFastUpperCase(std::string_view S);
std::string IfFastLowerCase(std::string_view S);

// 32-bit values of the bytecode and the debug data: four bytes, the least
// significant first, appended, or written over the four bytes at At.
inline void ScPutLong(std::string& S, std::uint32_t Value) {
  for (int i = 0; i < 4; ++i) S += static_cast<char>((Value >> (8 * i)) & 0xFF);
}
inline void ScPokeLong(std::string& S, std::size_t At, std::uint32_t Value) {
  for (int i = 0; i < 4; ++i) S[At + i] = static_cast<char>((Value >> (8 * i)) & 0xFF);
}

}  // namespace qn
