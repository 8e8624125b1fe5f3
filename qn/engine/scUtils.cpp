// The engine's lists, name hash and text helpers.
#include "qn/engine/scUtils.h"

#include <algorithm>

namespace qn {

namespace {

constexpr std::uint32_t InitialCapacity = 16;
constexpr std::uint32_t GrowStep = 32;
constexpr std::uint32_t MinCompactCapacity = 64;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads the whole text as an integer; false when it is not one.
bool ReadInt(std::string_view S, std::int32_t& Value) {
  std::size_t i = 0;
  while (i < S.size() && S[i] == ' ') ++i;
  bool negative = false;
  if (i < S.size() && (S[i] == '-' || S[i] == '+')) negative = S[i++] == '-';
  bool hex = false;
  if (i < S.size() && (S[i] == '$' || S[i] == 'x' || S[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < S.size() && S[i] == '0' && (S[i + 1] == 'x' || S[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (i >= S.size()) return false;
  std::uint64_t magnitude = 0;
  for (; i < S.size(); ++i) {
    const int digit = hex ? HexValue(S[i]) : (S[i] >= '0' && S[i] <= '9' ? S[i] - '0' : -1);
    if (digit < 0) return false;
    magnitude = magnitude * (hex ? 16 : 10) + static_cast<unsigned>(digit);
    if (magnitude > 0xFFFFFFFFull) return false;
  }
  // A hexadecimal text names the 32 bits themselves; a decimal one must fit
  // the signed range.
  if (!hex && magnitude > (negative ? 0x80000000ull : 0x7FFFFFFFull)) return false;
  std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
  if (negative) bits = 0u - bits;
  Value = static_cast<std::int32_t>(bits);
  return true;
}

}  // namespace

std::uint32_t IfNameHash(std::string_view S) {
  std::uint32_t h = 0;
  for (unsigned char b : S) h = ((h << 7) | (h >> 25)) + b;
  return h;
}

TScList::TScList() : FCapacity(InitialCapacity), FItems(new void*[InitialCapacity]) {}

void TScList::Grow() {
  // By half the capacity (at least 32 slots): appending stays amortised
  // constant time however long the list grows.
  Reallocate(FCapacity + std::max(GrowStep, FCapacity / 2));
}

void TScList::CloseGap(std::uint32_t Index) {
  std::copy(FItems.get() + Index + 1, FItems.get() + FCount, FItems.get() + Index);
}

void TScList::SetItem(std::uint32_t Index, void* Item) {
  if (Index < FCount) FItems[Index] = Item;
}

void TScList::Clear() {
  FCount = 0;
  if (FKeepsStorage) FChanges = 0;
  else Compact();
}

std::uint32_t TScList::CompactCapacity() const {
  const std::uint32_t capacity = (FCount + GrowStep - 1) / GrowStep * GrowStep;
  return std::max(capacity, MinCompactCapacity);
}

void TScList::CompactIfWasteful() {
  FChanges = 0;
  // Only a block at least twice the compact size is worth a copy: the copy
  // then gives back as much as it costs, so a list that grows and shrinks
  // by the hundred thousand (a deep recursion on the value stack) does not
  // copy its whole block every 129 changes.
  if (FKeepsStorage) return;
  const std::uint32_t capacity = CompactCapacity();
  if (FCapacity < MinCompactCapacity || capacity <= FCapacity / 2) Reallocate(capacity);
}

void TScList::Compact() {
  FChanges = 0;
  Reallocate(CompactCapacity());
}

void TScList::Reallocate(std::uint32_t NewCapacity) {
  std::unique_ptr<void*[]> items(new void*[NewCapacity]);
  std::copy_n(FItems.get(), FCount, items.get());
  FItems = std::move(items);
  FCapacity = NewCapacity;
}

std::string TScStringList::StringAt(std::uint32_t Index) const {
  const std::string* s = FList.ItemAt(Index);
  return s ? *s : std::string();
}

void TScStringList::SetString(std::uint32_t Index, std::string_view S) {
  if (std::string* s = FList.ItemAt(Index)) s->assign(S);
}

void TScStringList::Add(std::string_view S) { FList.Append(new std::string(S)); }

void TScStringList::Delete(std::uint32_t Index) {
  if (Index >= FList.Count()) return;
  delete FList.ItemAt(Index);
  FList.Remove(Index);
}

void TScStringList::Clear() {
  while (FList.Count() > 0) Delete(0);
}

std::string IfIntToStr(std::int32_t I) {
  std::uint32_t magnitude = I < 0 ? 0u - static_cast<std::uint32_t>(I) : static_cast<std::uint32_t>(I);
  char buffer[12];
  char* p = buffer + sizeof buffer;
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (I < 0) *--p = '-';
  return std::string(p, buffer + sizeof buffer);
}

std::int32_t IfStrToInt(std::string_view S) { return IfStrToIntDef(S, -1); }

std::int32_t IfStrToIntDef(std::string_view S, std::int32_t Def) {
  std::int32_t value = 0;
  return ReadInt(S, value) ? value : Def;
}

std::string IfFirstWord(std::string_view S) {
  const std::size_t blank = S.find(' ');
  return std::string(blank == std::string_view::npos ? S : S.substr(0, blank));
}

void IfGrabFirstWord(std::string& S, std::string& Word) {
  const std::size_t blank = S.find(' ');
  if (blank == std::string::npos) {
    Word = std::move(S);
    S.clear();
    return;
  }
  Word = S.substr(0, blank);
  S.erase(0, blank + 1);
}

std::string IfFastUpperCase(std::string_view S) {
  std::string r(S);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

std::string IfFastLowerCase(std::string_view S) {
  std::string r(S);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

}  // namespace qn
