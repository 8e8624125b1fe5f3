// The engine's lists, name hash and text helpers.
#include <gtest/gtest.h>

#include <vector>

#include "qn/engine/scUtils.h"

using namespace qn;

TEST(ScList, NewListAndOutOfRangeIndexes) {
  TScList list;
  EXPECT_EQ(list.Capacity(), 16u);
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(list.ItemAt(0), nullptr);
  int a = 1;
  EXPECT_EQ(list.Append(&a), 0u);
  for (std::uint32_t index : {1u, 0xFFFFFFFFu}) {
    EXPECT_EQ(list.ItemAt(index), nullptr) << index;
    list.SetItem(index, nullptr);
    list.Remove(index);
    EXPECT_EQ(list.Count(), 1u) << index;
    EXPECT_EQ(list.Changes(), 1u) << "an ignored change is not counted, index " << index;
  }
  EXPECT_EQ(list.ItemAt(0), &a);
}

// Growth by half the capacity (at least 32 slots) keeps appending amortised
// constant time; the 129th change only counts as a compaction unless the
// block is at least twice what the items need.
TEST(ScList, GrowsGeometricallyAndCompactsOnlyWhatIsWasted) {
  TScList list;
  int items[129];
  std::uint32_t capacities[129];
  for (int i = 0; i < 129; ++i) {
    EXPECT_EQ(list.Append(&items[i]), static_cast<std::uint32_t>(i));
    capacities[i] = list.Capacity();
  }
  EXPECT_EQ(capacities[15], 16u);
  EXPECT_EQ(capacities[16], 48u);
  EXPECT_EQ(capacities[48], 80u);
  EXPECT_EQ(capacities[80], 120u);
  EXPECT_EQ(capacities[120], 180u);
  EXPECT_EQ(list.Capacity(), 180u) << "160 slots would save too little to be worth a copy";
  EXPECT_EQ(list.Changes(), 0u);
  for (int i = 0; i < 129; ++i) EXPECT_EQ(list.ItemAt(i), &items[i]);
  list.Clear();
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(list.Capacity(), 64u);
}

TEST(ScList, CompactionNeverGoesBelow64Slots) {
  TScList list;
  int x;
  for (int i = 0; i < 10; ++i) list.Append(&x);
  list.Compact();
  EXPECT_EQ(list.Capacity(), 64u);
  EXPECT_EQ(list.Count(), 10u);
}

TEST(ScList, RemoveShiftsTheLaterItemsDown) {
  TScList list;
  int a, b, c;
  list.Append(&a);
  list.Append(&b);
  list.Append(&c);
  list.Remove(0);
  EXPECT_EQ(list.Count(), 2u);
  EXPECT_EQ(list.ItemAt(0), &b);
  EXPECT_EQ(list.ItemAt(1), &c);
}

// The value stack pushes and pops at the end: every pop is a change too, and
// the compaction it triggers gives a block back once it is at least twice
// what the items left need, keeping them.
TEST(ScList, PopsAtTheEndCountTowardsCompaction) {
  TScList list;
  std::vector<int> items(1000);
  for (int& item : items) list.Append(&item);
  EXPECT_EQ(list.Capacity(), 1365u);
  while (list.Count() > 700) list.Remove(list.Count() - 1);
  EXPECT_EQ(list.Capacity(), 1365u) << "736 slots would save too little to be worth a copy";
  EXPECT_EQ(list.Changes(), 10u);
  for (int i = 0; i < 119; ++i) list.Remove(list.Count() - 1);
  // The 1419th change: 581 items need at most half the block.
  EXPECT_EQ(list.Changes(), 0u);
  EXPECT_EQ(list.Capacity(), 608u);
  for (std::uint32_t i = 0; i < 581; ++i) EXPECT_EQ(list.ItemAt(i), &items[i]) << i;
  EXPECT_EQ(list.Last(), &items[580]);
  EXPECT_EQ(list.Append(&items[999]), 581u);
  EXPECT_EQ(list.Changes(), 1u);
}

// A list that keeps its storage (the value stack between runs) empties
// without a copy and fills again without growing; only Compact gives the
// block back.
TEST(ScList, AListThatKeepsItsStorageGivesItBackOnlyWhenCompacted) {
  TScList list;
  list.KeepStorage();
  std::vector<int> items(1000);
  for (int& item : items) list.Append(&item);
  EXPECT_EQ(list.Capacity(), 1365u);
  while (list.Count() > 10) list.Remove(list.Count() - 1);
  EXPECT_EQ(list.Capacity(), 1365u) << "popping past the 129th change";
  EXPECT_EQ(list.ItemAt(9), &items[9]);
  list.Clear();
  EXPECT_EQ(list.Capacity(), 1365u);
  for (int& item : items) list.Append(&item);
  EXPECT_EQ(list.Capacity(), 1365u) << "the second filling needs no new block";
  EXPECT_EQ(list.ItemAt(999), &items[999]);
  list.Clear();
  list.Compact();
  EXPECT_EQ(list.Capacity(), 64u);
}

TEST(ScStringList, OwnsItsStrings) {
  TScStringList list;
  list.Add("one");
  list.Add("two");
  list.Add("three");
  list.SetString(1, "TWO");
  list.SetString(7, "ignored");
  EXPECT_EQ(list.StringAt(1), "TWO");
  EXPECT_EQ(list.StringAt(7), "");
  list.Delete(0);
  list.Delete(9);
  EXPECT_EQ(list.Count(), 2u);
  EXPECT_EQ(list.StringAt(0), "TWO");
  list.Clear();
  EXPECT_EQ(list.Count(), 0u);
}

TEST(ScUtils, NameHash) {
  EXPECT_EQ(IfNameHash(""), 0u);
  EXPECT_EQ(IfNameHash("A"), 65u);
  EXPECT_EQ(IfNameHash("AB"), 65u * 128 + 66);
  // After five bytes the rotation wraps the high bits round.
  std::uint32_t h = 0;
  for (unsigned char b : std::string("INTTOSTR")) h = ((h << 7) | (h >> 25)) + b;
  EXPECT_EQ(IfNameHash("INTTOSTR"), h);
}

TEST(ScUtils, StrToInt) {
  struct {
    const char* text;
    std::int32_t value;
  } cases[] = {
      {"0", 0},          {"123", 123},         {"  42", 42},           {"-17", -17},
      {"+5", 5},         {"$FF", 255},         {"x1f", 31},            {"X10", 16},
      {"0x10", 16},      {"0XfF", 255},        {"-$10", -16},          {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},               {"$FFFFFFFF", -1},      {"12a", -1},
      {"", -1},          {"-", -1},            {"$", -1},              {"12 ", -1},
      {"2147483648", -1}, {"$100000000", -1},   {"1.5", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(IfStrToInt(c.text), c.value) << '"' << c.text << '"';
  EXPECT_EQ(IfStrToIntDef("abc", 99), 99);
  EXPECT_EQ(IfStrToIntDef("-1", 99), -1);
}

TEST(ScUtils, IntToStr) {
  EXPECT_EQ(IfIntToStr(0), "0");
  EXPECT_EQ(IfIntToStr(-45), "-45");
  EXPECT_EQ(IfIntToStr(INT32_MIN), "-2147483648");
  EXPECT_EQ(IfIntToStr(INT32_MAX), "2147483647");
}

TEST(ScUtils, Words) {
  EXPECT_EQ(IfFirstWord("-1 @A 6"), "-1");
  EXPECT_EQ(IfFirstWord("alone"), "alone");
  std::string s = "one two three", w;
  IfGrabFirstWord(s, w);
  EXPECT_EQ(w, "one");
  EXPECT_EQ(s, "two three");
  s = "single";
  IfGrabFirstWord(s, w);
  EXPECT_EQ(w, "single");
  EXPECT_EQ(s, "");
}

TEST(ScUtils, FastCaseTouchesAsciiLettersOnly) {
  EXPECT_EQ(IfFastUpperCase("abz\xE8\x9A{"), "ABZ\xE8\x9A{");
  EXPECT_EQ(IfFastLowerCase("ABZ\xC8\x8A@["), "abz\xC8\x8A@[");
}
