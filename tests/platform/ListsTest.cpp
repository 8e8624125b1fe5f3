// TList, TObjectList, TStrings and TStringList: the platform's text forms
// (CommaText, DelimitedText, Text, Names/Values), sorting and duplicates,
// change events, owned objects and files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlLists.h"
#include "platform/rtl/rtlStreams.h"
#include "tests/platform/ExpectMessage.h"
#include "tests/support/qnTestSupport.h"

namespace qn {
namespace {

using TItems = std::vector<std::string>;

// Reads each line through the base class and returns copies, so a snapshot taken before a change
// can be compared with the list after it.
TItems ItemsOf(const TStrings& L) {
  TItems r;
  for (int i = 0; i < L.Count(); ++i) r.push_back(L.Get(i));
  return r;
}

// Clears the lines but not the list's settings: a delimiter, quote character or name separator set
// earlier still applies. In a sorted list Add would choose the places, so the order of Items holds
// only for an unsorted one.
void Fill(TStrings& L, const TItems& Items) {
  L.Clear();
  for (auto& s : Items) L.Add(s);
}

// An object that counts its destructions, to see what lists free.
int Freed = 0;
// Freed is shared by the tests, so each test that reads it sets it to 0 first. An instance on the
// stack counts too, but only when its test function ends, after the last check.
class TCounted : public TObject {
 public:
  ~TCounted() override { ++Freed; }
};

// ---------------------------------------------------------------------------
// TList

class TLoggingList : public TList {
 public:
  std::vector<std::pair<int, TListNotification>> Log;

 protected:
  // Reads the int behind Ptr at once, so the items of this list must point to live ints. A nil
  // item would crash here; the list does not announce those.
  void Notify(void* Ptr, TListNotification Action) override {
    Log.emplace_back(*static_cast<int*>(Ptr), Action);
  }
};

TEST(List, OperationsAndNotifications) {
  // Each element holds its own index, so a number in the log names the item it came from.
  int v[6] = {0, 1, 2, 3, 4, 5};
  TLoggingList l;
  EXPECT_EQ(l.Add(&v[1]), 0);
  EXPECT_EQ(l.Add(&v[3]), 1);
  // The items go from 1,3 to 1,2,3 and then, with the insert at 0, to 0,1,2,3. The nil added next
  // makes five, and Pack later takes only that one out.
  l.Insert(1, &v[2]);
  l.Insert(0, &v[0]);
  l.Add(nullptr);  // nil items are not announced
  EXPECT_EQ(l.Count(), 5);
  EXPECT_EQ(l.First(), &v[0]);
  EXPECT_EQ(l.Last(), nullptr);
  l.Pack();
  EXPECT_EQ(l.Last(), &v[3]);
  EXPECT_EQ(l.IndexOf(&v[2]), 2);
  EXPECT_EQ(l.IndexOf(&v[5]), -1);
  // Exchange swaps two places, giving 3,1,2,0. Move takes the item out and puts it back so that it
  // ends at the target index, giving 1,2,0,3.
  l.Exchange(0, 3);
  EXPECT_EQ(l.Items(0), &v[3]);
  l.Move(0, 3);
  EXPECT_EQ(l.Items(3), &v[3]);
  EXPECT_EQ(l.Items(0), &v[1]);
  // Drops the announcements of the set-up, so the log compared below holds only the four calls
  // that change something. The Extract and the Remove that find nothing must add no entry.
  l.Log.clear();
  EXPECT_EQ(l.Extract(&v[2]), &v[2]);
  EXPECT_EQ(l.Extract(&v[5]), nullptr);
  EXPECT_EQ(l.Remove(&v[1]), 0);
  EXPECT_EQ(l.Remove(&v[1]), -1);
  // Replacing an item announces the old one as deleted before the new one as added, hence the
  // pairs for 0 and 4 at the end of the expected log.
  l.SetItems(0, &v[4]);
  const std::vector<std::pair<int, TListNotification>> expected = {
      {2, lnExtracted}, {1, lnDeleted}, {0, lnDeleted}, {4, lnAdded}};
  EXPECT_EQ(l.Log, expected);
  // Growing the count fills the new places with nil: 4,3 becomes 4,3,nil,nil. Clear then has four
  // items to drop but only two to announce.
  l.SetCount(4);
  EXPECT_EQ(l.Items(3), nullptr);
  l.Log.clear();
  l.Clear();
  EXPECT_EQ(l.Count(), 0);
  EXPECT_EQ(l.Log.size(), 2u);  // the two non-nil items
}

TEST(List, IndexErrors) {
  int a = 1;
  TList l;
  l.Add(&a);
  l.Add(&a);
  // With two items, 0 and 1 are valid, and Insert would also take 2. When a call has two indexes,
  // the message names the one out of range: 5 for Exchange(0,5), 7 for Move(7,1). A capacity below
  // the count is refused as well.
  struct {
    const char* what;
    std::function<void()> call;
    const char* message;
  } cases[] = {
      {"Items(-1)", [&] { l.Items(-1); }, "List index out of bounds (-1)"},
      {"Items(2)", [&] { l.Items(2); }, "List index out of bounds (2)"},
      {"Insert(3)", [&] { l.Insert(3, &a); }, "List index out of bounds (3)"},
      {"Delete(2)", [&] { l.Delete(2); }, "List index out of bounds (2)"},
      {"Exchange(0,5)", [&] { l.Exchange(0, 5); }, "List index out of bounds (5)"},
      {"Move(0,2)", [&] { l.Move(0, 2); }, "List index out of bounds (2)"},
      {"Move(7,1)", [&] { l.Move(7, 1); }, "List index out of bounds (7)"},
      {"SetItems(9)", [&] { l.SetItems(9, &a); }, "List index out of bounds (9)"},
      {"SetCount(-1)", [&] { l.SetCount(-1); }, "List count out of bounds (-1)"},
      {"SetCapacity(1)", [&] { l.SetCapacity(1); }, "List capacity out of bounds (1)"},
  };
  for (auto& c : cases) {
    // Puts the row's name on failures reported from inside ExpectMessage, which would otherwise
    // not tell which call failed.
    SCOPED_TRACE(c.what);
    ExpectMessage<EListError>(c.call, c.message);
  }
  EXPECT_EQ(l.Count(), 2);
  TList empty;
  ExpectMessage<EListError>([&] { empty.First(); }, "List index out of bounds (0)");
  // Last asks for index Count - 1, so an empty list reports -1 where First reports 0.
  ExpectMessage<EListError>([&] { empty.Last(); }, "List index out of bounds (-1)");
}

TEST(List, SortIsStableAndSurvivesABadComparison) {
  // The list holds pointers into this array, so the order of addresses is the order in which the
  // items were added. Comparing the addresses of equal neighbours is what shows that the sort is
  // stable.
  int v[8] = {3, 1, 2, 1, 3, 0, 2, 1};
  TList l;
  for (int& x : v) l.Add(&x);
  l.Sort([](void* a, void* b) { return *static_cast<int*>(a) - *static_cast<int*>(b); });
  for (int i = 0; i < 8; ++i) {
    if (i) {
      const int prev = *static_cast<int*>(l.Items(i - 1)), cur = *static_cast<int*>(l.Items(i));
      EXPECT_LE(prev, cur);
      if (prev == cur) {
        EXPECT_LT(l.Items(i - 1), l.Items(i)) << "equal items keep their order";
      }
    }
  }
  // A comparison that answers at random gives some order, never a crash.
  std::vector<int> many(500);
  // The 500 ints are all zero; only their addresses tell them apart.
  TList m;
  for (int& x : many) m.Add(&x);
  srand(7);
  // Gives -1, 0 or 1 whatever the items are, so the answers contradict each other. A sort that
  // relies on a consistent order, as std::sort does, has undefined behaviour with such a
  // comparison and could run out of bounds.
  m.Sort([](void*, void*) { return rand() % 3 - 1; });
  EXPECT_EQ(m.Count(), 500);
  // 500 distinct pointers found in a list of 500 means that each is there exactly once, none lost
  // or doubled.
  for (int& x : many) EXPECT_GE(m.IndexOf(&x), 0);
}

TEST(ObjectList, FreesWhatItOwns) {
  Freed = 0;
  {
    // Owns its items by default. Delete frees the object at once, while Extract gives it back
    // unfreed, so the test must delete kept itself.
    TObjectList l;
    auto* kept = new TCounted;
    l.Add(new TCounted);
    l.Add(kept);
    l.Add(new TCounted);
    l.Delete(0);
    EXPECT_EQ(Freed, 1);
    EXPECT_EQ(l.Extract(kept), kept);
    EXPECT_EQ(Freed, 1);
    delete kept;
    EXPECT_EQ(Freed, 2);
  }
  EXPECT_EQ(Freed, 3);  // the destructor frees the rest
  TCounted onStack;
  {
    // With false the list does not own its items. Were it to free this one, it would delete an
    // object on the stack, and Freed would rise to 4.
    TObjectList l(false);
    l.Add(&onStack);
  }
  EXPECT_EQ(Freed, 3);
}

// ---------------------------------------------------------------------------
// TStringList: text forms

TEST(StringList, CommaTextRoundTrips) {
  // A single empty item is written as a pair of quotes, because an empty text reads back as no
  // items. Two empty items need no quotes, since the comma alone shows both. Quotes go around
  // items with blanks, commas, quotes or control characters, and a quote inside is doubled.
  struct {
    TItems items;
    std::string text;
  } cases[] = {
      {{}, ""},
      {{"a"}, "a"},
      {{""}, "\"\""},
      {{"a", "b"}, "a,b"},
      {{"a b"}, "\"a b\""},
      {{"a,b", "c"}, "\"a,b\",c"},
      {{"say \"hi\""}, "\"say \"\"hi\"\"\""},
      {{"x\"y"}, "\"x\"\"y\""},
      {{"a", "", "b"}, "a,,b"},
      {{"", ""}, ","},
      {{"a", ""}, "a,"},
      {{"", "a"}, ",a"},
      {{"tab\there", "new\r\nline"}, "\"tab\there\",\"new\r\nline\""},
      {{" lead", "trail "}, "\" lead\",\"trail \""},
      {{"\x8Elu\x9Do\x9A"}, "\x8Elu\x9Do\x9A"},  // letters above 127 need no quotes
      {{"k\xF9\xF2 \xFAp\xECl"}, "\"k\xF9\xF2 \xFAp\xECl\""},
      {{"a=1", "b=x y"}, "a=1,\"b=x y\""},
  };
  for (auto& c : cases) {
    TStringList l;
    Fill(l, c.items);
    EXPECT_EQ(l.CommaText(), c.text) << c.text;
    TStringList back;
    // The old line must be gone after the read, even when the text is empty: SetCommaText replaces
    // the lines and does not append to them.
    back.Add("old");
    back.SetCommaText(c.text);
    EXPECT_EQ(ItemsOf(back), c.items) << c.text;
  }
}

TEST(StringList, CommaTextParsing) {
  // Blanks around a comma vanish, and a text of blanks gives no item, but each comma counts: two
  // after a give two empty items. A closing quote ends its item, so the b after the quoted a
  // starts a new one. A quoted item left open runs to the end of the text.
  struct {
    std::string text;
    TItems items;
  } cases[] = {
      {" a , b ", {"a", "b"}},
      {"a b", {"a", "b"}},  // blanks separate outside quotes
      {"a\tb\r\nc", {"a", "b", "c"}},
      {"\"a\"b,c", {"a", "b", "c"}},
      {"\"unterminated", {"unterminated"}},
      {"\"ends with quote\"\"", {"ends with quote\""}},
      {"a,\"\",b", {"a", "", "b"}},
      {"   ", {}},
      {",", {"", ""}},
      {"a,,", {"a", "", ""}},
      {"\"a\" , \"b c\"", {"a", "b c"}},
  };
  for (auto& c : cases) {
    TStringList l;
    l.SetCommaText(c.text);
    EXPECT_EQ(ItemsOf(l), c.items) << c.text;
  }
}

TEST(StringList, DelimitedTextWithOtherCharacters) {
  TStringList l;
  l.SetDelimiter(';');
  l.SetQuoteChar('\'');
  // Each line meets the changed characters in its own way: a;b holds the delimiter, it's holds the
  // quote, which gets doubled, and e f holds a blank. The line c,d needs no quotes here, but does
  // in CommaText.
  Fill(l, {"a;b", "c,d", "it's", "e f"});
  EXPECT_EQ(l.DelimitedText(), "'a;b';c,d;'it''s';'e f'");
  // CommaText keeps its own characters and leaves the list's in place.
  EXPECT_EQ(l.CommaText(), "a;b,\"c,d\",it's,\"e f\"");
  EXPECT_EQ(l.Delimiter(), ';');
  TStringList back;
  back.SetDelimiter(';');
  back.SetQuoteChar('\'');
  back.SetDelimitedText(l.DelimitedText());
  EXPECT_EQ(ItemsOf(back), ItemsOf(l));
  // Reads with comma and double quote although this list has a semicolon and an apostrophe set,
  // and the list's own characters are still there afterwards.
  back.SetCommaText("x,y");
  EXPECT_EQ(ItemsOf(back), (TItems{"x", "y"}));
  EXPECT_EQ(back.QuoteChar(), '\'');
}

TEST(StringList, TextLineBreaks) {
  // CR, LF and CR LF each end one line, with CR LF taken as a pair. LF CR is therefore two breaks
  // with an empty line between, and so is CR CR LF. A break at the very end closes the last line
  // and opens no further one.
  struct {
    std::string text;
    TItems items;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\nb", {"a", "b"}},
      {"a\nb", {"a", "b"}},
      {"a\rb", {"a", "b"}},
      {"a\r\n", {"a"}},
      {"a\r\n\r\nb\r\n", {"a", "", "b"}},
      {"a\n\rb", {"a", "", "b"}},
      {"a\r\r\nb", {"a", "", "b"}},
      {"\r\n", {""}},
      {"\n\n", {"", ""}},
      {std::string("a\0b\nc", 5), {std::string("a\0b", 3), "c"}},  // NUL is kept
  };
  for (auto& c : cases) {
    TStringList l;
    l.SetText(c.text);
    EXPECT_EQ(ItemsOf(l), c.items) << c.text;
  }
  TStringList l;
  Fill(l, {"a", "", "b"});
  // Text writes CR LF after each line, the last included, so an empty last line survives a round
  // trip.
  EXPECT_EQ(l.Text(), "a\r\n\r\nb\r\n");
  l.Clear();
  EXPECT_EQ(l.Text(), "");
}

TEST(StringList, NamesAndValues) {
  TStringList l;
  // The last literal is split before the e because a hex escape in C++ takes all the hex digits
  // that follow it, and e is one.
  Fill(l, {"a=1", "B=2", "noeq", "c=x=y", "=v", "\x8A\xED\xF8" "e=wide"});
  const TItems names = {"a", "B", "", "c", "", "\x8A\xED\xF8" "e"};
  for (int i = 0; i < l.Count(); ++i) EXPECT_EQ(l.Names(i), names[i]) << i;
  // The first separator splits the line, so c has the value x=y. The lines noeq and =v both give
  // an empty name, but a lookup of the empty name finds only index 4: a line without a separator
  // is never matched by name. Names compare without case.
  struct {
    const char* name;
    const char* value;
    int index;
  } cases[] = {
      {"a", "1", 0}, {"A", "1", 0}, {"b", "2", 1}, {"c", "x=y", 3},
      {"noeq", "", -1}, {"", "v", 4}, {"nope", "", -1},
      {"\x9A\xCD\xD8" "E", "wide", 5},  // "šÍŘE": code-page case
  };
  for (auto& c : cases) {
    EXPECT_EQ(l.Values(c.name), c.value) << c.name;
    EXPECT_EQ(l.IndexOfName(c.name), c.index) << c.name;
  }
  EXPECT_EQ(l.ValueFromIndex(3), "x=y");
  EXPECT_EQ(l.ValueFromIndex(2), "");  // no separator: no value
  EXPECT_EQ(l.ValueFromIndex(-1), "");

  // The line found by name is rewritten with the name as given here, so B=2 becomes b=3 and not
  // B=3.
  l.SetValues("b", "3");  // in place
  EXPECT_EQ(l.Get(1), "b=3");
  l.SetValues("d", "4");  // appended
  EXPECT_EQ(l.Get(l.Count() - 1), "d=4");
  l.SetValues("A", "");  // deleted
  EXPECT_EQ(l.IndexOfName("a"), -1);
  // Six lines started, one was appended and one deleted, so the count is back at six if this call
  // adds nothing.
  l.SetValues("zz", "");  // absent and empty: nothing
  EXPECT_EQ(l.Count(), 6);
  l.SetValueFromIndex(0, "9");
  EXPECT_EQ(l.Get(0), "b=9");
  // Index -1 appends a line with an empty name. An empty value, as in the next call, deletes the
  // line at the index, so noeq moves up to 0.
  l.SetValueFromIndex(-1, "new");
  EXPECT_EQ(l.Get(l.Count() - 1), "=new");
  l.SetValueFromIndex(0, "");
  EXPECT_EQ(l.Get(0), "noeq");

  // With the colon set, a=b has no separator at all, so looking up a gives an empty value.
  l.SetNameValueSeparator(':');
  Fill(l, {"k:v", "a=b"});
  EXPECT_EQ(l.Values("k"), "v");
  EXPECT_EQ(l.Values("a"), "");
}

// ---------------------------------------------------------------------------
// TStringList: sorting and duplicates

TEST(StringList, SortedAddFindAndDuplicates) {
  TStringList l;
  l.SetSorted(true);
  for (const char* s : {"d", "b", "a", "c"}) l.Add(s);
  EXPECT_EQ(ItemsOf(l), (TItems{"a", "b", "c", "d"}));
  // The comparison ignores case, so B equals the b at index 1. Under dupIgnore the line there
  // keeps its text and the count stays.
  EXPECT_EQ(l.Add("B"), 1);  // dupIgnore: the index of the one there
  EXPECT_EQ(l.Count(), 4);
  int index = -1;
  EXPECT_TRUE(l.Find("C", index));
  EXPECT_EQ(index, 2);
  // A failed Find still sets index, to the place where the line would go: bb belongs between b and
  // c, at 2.
  EXPECT_FALSE(l.Find("bb", index));
  EXPECT_EQ(index, 2);
  EXPECT_EQ(l.IndexOf("D"), 3);
  EXPECT_EQ(l.IndexOf("e"), -1);

  l.SetDuplicates(dupError);
  ExpectMessage<EListError>([&] { l.Add("A"); }, "String list does not allow duplicates");
  EXPECT_EQ(l.Count(), 4);

  l.SetDuplicates(dupAccept);
  // Equal lines are accepted now, and a new one goes in at the place Find gives, which is that of
  // the first equal line. B therefore lands at 1 and pushes b to 2.
  EXPECT_EQ(l.AddObject("B", &l), 1);  // before the equal one
  EXPECT_EQ(l.Get(1), "B");
  EXPECT_EQ(l.Get(2), "b");
  EXPECT_TRUE(l.Find("b", index));
  EXPECT_EQ(index, 1);  // the first of the equal ones

  const TItems before = ItemsOf(l);
  // Each of these would put a line where the caller says and so break the order that Find depends
  // on. The snapshot shows that the refusal comes before anything is taken out or overwritten.
  for (auto& call : std::vector<std::function<void()>>{
           [&] { l.Insert(0, "x"); }, [&] { l.Put(0, "x"); }, [&] { l.Exchange(0, 1); },
           [&] { l.Move(0, 2); }, [&] { l.InsertObject(0, "x", nullptr); }})
    ExpectMessage<EListError>(call, "Operation not allowed on sorted list");
  EXPECT_EQ(ItemsOf(l), before);  // nothing lost on the way
}

TEST(StringList, CodePageOrderAndCaseSensitivity) {
  TStringList l;
  // c, č, d: the accent sorts beside its letter; case is ignored.
  Fill(l, {"d", "\xE8" "a", "C", "ca", "\xC8" "b", "c"});
  l.Sort();
  EXPECT_EQ(ItemsOf(l), (TItems{"C", "c", "ca", "\xE8" "a", "\xC8" "b", "d"}));
  // Sort ordered the list once without making it a sorted one. The lookup ignores case as the sort
  // did, until case sensitivity is switched on below.
  EXPECT_EQ(l.IndexOf("CA"), 2);

  l.SetCaseSensitive(true);
  EXPECT_EQ(l.IndexOf("CA"), -1);
  EXPECT_EQ(l.IndexOf("ca"), 2);

  // Switching case-sensitivity re-sorts a sorted list, so Find stays right.
  TStringList s;
  // Must be set before the lines are added: while case is ignored, b equals B, and the default
  // dupIgnore would drop it.
  s.SetDuplicates(dupAccept);
  s.SetSorted(true);
  for (const char* x : {"B", "a", "b", "A"}) s.Add(x);
  s.SetCaseSensitive(true);
  EXPECT_EQ(ItemsOf(s), (TItems{"a", "A", "b", "B"}));
  int index;
  for (int i = 0; i < s.Count(); ++i) {
    // With case counted the four lines are all different, so Find must give each line its own
    // index. A list still in its former order would miss some.
    EXPECT_TRUE(s.Find(s.Get(i), index)) << i;
    EXPECT_EQ(index, i);
  }
  EXPECT_EQ(qnAnsiCompareStr("a", "A"), -1);
  // The letter outranks the case: a small letter goes before its capital, but A still goes before
  // b.
  EXPECT_EQ(qnAnsiCompareStr("A", "b"), -1);
  EXPECT_EQ(qnAnsiCompareStr("\xE8", "\xC8"), -1);
  EXPECT_EQ(qnAnsiCompareStr("x", "x"), 0);
}

TEST(StringList, SortIsStableAndCustomSortSeesTheList) {
  TStringList l;
  Fill(l, {"b", "a", "B", "A"});
  l.Sort();  // equal but for case: kept in order
  EXPECT_EQ(ItemsOf(l), (TItems{"a", "A", "b", "B"}));

  Fill(l, {"ccc", "a", "bb", "dddd"});
  // The comparison gets indexes, not texts, and reads the lines through the list it is handed.
  // Subtracting the length at a from the length at b puts the longer line first.
  l.CustomSort([](TStringList* L, int a, int b) {
    return static_cast<int>(L->Get(b).size()) - static_cast<int>(L->Get(a).size());
  });
  EXPECT_EQ(ItemsOf(l), (TItems{"dddd", "ccc", "bb", "a"}));
  l.CustomSortBy([&](int a, int b) { return l.Get(a).compare(l.Get(b)); });
  EXPECT_EQ(ItemsOf(l), (TItems{"a", "bb", "ccc", "dddd"}));

  // A comparison that throws leaves the list as it was.
  Fill(l, {"z", "y", "x"});
  // The lambda needs its return type spelled out: with only a throw in its body it would be taken
  // to return void.
  EXPECT_THROW(l.CustomSortBy([](int, int) -> int { throw Exception("stop"); }), Exception);
  EXPECT_EQ(ItemsOf(l), (TItems{"z", "y", "x"}));

  // A random one gives some order of the same lines.
  TItems many;
  for (int i = 0; i < 300; ++i) many.push_back(std::to_string(i));
  Fill(l, many);
  srand(11);
  l.CustomSortBy([](int, int) { return rand() % 3 - 1; });
  TItems after = ItemsOf(l);
  // The order after a random comparison is unknown, so both sides are sorted before comparing. A
  // line lost or doubled would still show.
  std::sort(after.begin(), after.end());
  std::sort(many.begin(), many.end());
  EXPECT_EQ(after, many);
}

TEST(StringList, SortedValuesKeepOrderAndObjects) {
  TStringList l;
  l.SetSorted(true);
  // The list itself serves as a marker object; it does not own its objects, so it never tries to
  // free itself.
  l.AddObject("m=1", &l);
  l.Add("a=1");
  l.SetValues("z", "1");  // new: at its sorted place
  l.SetValues("b", "2");
  EXPECT_EQ(ItemsOf(l), (TItems{"a=1", "b=2", "m=1", "z=1"}));
  // The changed text is put at its sorted place and the object must go with it. Here m=0 still
  // belongs between b=2 and z=1, so the marker stays at index 2.
  l.SetValues("m", "0");  // changed: moves, keeps its object
  EXPECT_EQ(ItemsOf(l), (TItems{"a=1", "b=2", "m=0", "z=1"}));
  EXPECT_EQ(l.Objects(2), &l);
  l.SetValues("m", "0");
  EXPECT_EQ(l.Count(), 4);
  l.SetValues("b", "");
  EXPECT_EQ(ItemsOf(l), (TItems{"a=1", "m=0", "z=1"}));

  // dupError: refused before anything changes.
  l.SetDuplicates(dupError);
  // Allowed under dupError because whole lines are compared, and a=2 differs from a=1 although the
  // names are the same.
  l.Add("a=2");
  // The name a finds a=1 first, and its new text would equal the a=2 already there. The refusal
  // must come before the old line is removed, or that line would be lost.
  ExpectMessage<EListError>([&] { l.SetValues("a", "2"); }, "String list does not allow duplicates");
  EXPECT_EQ(ItemsOf(l), (TItems{"a=1", "a=2", "m=0", "z=1"}));
  // The new text equals the very line it replaces, which does not count as a duplicate.
  l.SetValues("a", "1");  // the same line (as compared) stays
  EXPECT_EQ(l.Values("a"), "1");
}

// ---------------------------------------------------------------------------
// TStringList: errors, events, objects, copies, files

TEST(StringList, IndexErrors) {
  TStringList l;
  Fill(l, {"a", "b"});
  struct {
    const char* what;
    std::function<void()> call;
    const char* message;
  } cases[] = {
      {"Get(-1)", [&] { l.Get(-1); }, "List index out of bounds (-1)"},
      {"Get(2)", [&] { l.Get(2); }, "List index out of bounds (2)"},
      {"Put(2)", [&] { l.Put(2, "x"); }, "List index out of bounds (2)"},
      {"Objects(5)", [&] { l.Objects(5); }, "List index out of bounds (5)"},
      {"SetObjects(-2)", [&] { l.SetObjects(-2, nullptr); }, "List index out of bounds (-2)"},
      {"Delete(2)", [&] { l.Delete(2); }, "List index out of bounds (2)"},
      {"Insert(3)", [&] { l.Insert(3, "x"); }, "List index out of bounds (3)"},
      {"Exchange(0,2)", [&] { l.Exchange(0, 2); }, "List index out of bounds (2)"},
      {"Move(0,2)", [&] { l.Move(0, 2); }, "List index out of bounds (2)"},
      {"Names(4)", [&] { l.Names(4); }, "List index out of bounds (4)"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectMessage<EListError>(c.call, c.message);
  }
  EXPECT_EQ(ItemsOf(l), (TItems{"a", "b"}));
  // Insert accepts an index equal to the count. From a,b,c the Move gives b,c,a, and the Exchange
  // then gives c,b,a.
  l.Insert(2, "c");  // at the end is allowed
  l.Move(0, 2);
  l.Exchange(0, 1);
  EXPECT_EQ(ItemsOf(l), (TItems{"c", "b", "a"}));
}

// Counts both events apart, so a test can tell a missing announcement from a doubled one. The
// handlers take the sender only because the event type passes it.
struct TChangeCounter {
  int Changing = 0, Changed = 0;
  void OnChanging(TObject*) { ++Changing; }
  void OnChanged(TObject*) { ++Changed; }
};

TEST(StringList, ChangeEvents) {
  TStringList l;
  TChangeCounter n;
  l.OnChanging = TNotifyEvent::Of<&TChangeCounter::OnChanging>(&n);
  l.OnChange = TNotifyEvent::Of<&TChangeCounter::OnChanged>(&n);
  l.Add("a");
  EXPECT_EQ(n.Changing, 1);
  EXPECT_EQ(n.Changed, 1);
  // Brackets nest: two changes and an inner bracket together add one Changing and one Changed, and
  // the inner EndUpdate announces nothing.
  l.BeginUpdate();
  l.Add("b");
  l.BeginUpdate();
  l.Delete(0);
  l.EndUpdate();
  EXPECT_EQ(n.Changed, 1);  // nothing until the bracket closes
  l.EndUpdate();
  EXPECT_EQ(n.Changing, 2);
  EXPECT_EQ(n.Changed, 2);
  l.EndUpdate();  // unbalanced: ignored
  // Comes after an EndUpdate too many. Had that one pushed the nesting below zero, this change
  // would not be announced exactly once.
  l.SetText("x\ny\nz");  // one bracket
  EXPECT_EQ(n.Changed, 3);
  l.SetCommaText("p,q");
  EXPECT_EQ(n.Changed, 4);
  TStringList empty;
  empty.OnChange = l.OnChange;
  empty.Clear();  // nothing to clear, nothing told
  EXPECT_EQ(n.Changed, 4);
}

TEST(StringList, OwnedObjects) {
  Freed = 0;
  {
    TStringList l(true);
    auto* moved = new TCounted;
    l.AddObject("a", new TCounted);
    l.AddObject("b", moved);
    l.AddObject("c", new TCounted);
    // Gives b,a,c with their objects. The Exchange makes it c,a,b, so the Delete frees the object
    // of c, and SetObjects then frees that of a. Two objects are left for the destructor, which
    // brings Freed to 4.
    l.Move(1, 0);  // moving must not free
    EXPECT_EQ(l.Objects(0), moved);
    EXPECT_EQ(Freed, 0);
    l.Exchange(0, 2);
    l.Delete(0);
    EXPECT_EQ(Freed, 1);
    l.SetObjects(0, new TCounted);  // the replaced one goes
    EXPECT_EQ(Freed, 2);
    l.SetStrings(1, "renamed");  // a new text keeps the object
    EXPECT_EQ(l.Objects(1), moved);
    EXPECT_EQ(Freed, 2);
  }
  EXPECT_EQ(Freed, 4);
  {
    TStringList l(true);
    l.AddObject("a", new TCounted);
    l.Clear();
    EXPECT_EQ(Freed, 5);
  }
  TCounted onStack;
  {
    TStringList l;  // not owning by default
    l.AddObject("a", &onStack);
    EXPECT_EQ(l.IndexOfObject(&onStack), 0);
  }
  EXPECT_EQ(Freed, 5);
}

// Objects freed elsewhere while a list holds them (a script frees objects
// in any order): they read as nil, and an owning list does not free them
// again.
TEST(StringList, ObjectsFreedElsewhereReadAsNil) {
  Freed = 0;
  {
    TStringList l(true);
    auto* a = new TCounted;
    auto* b = new TCounted;
    auto* c = new TCounted;
    l.AddObject("a", a);
    l.AddObject("b", b);
    l.AddObject("c", c);
    // Both deletes bypass the list, which still has three lines. Freed is 2 from here on, and
    // neither replacing the first object nor deleting the third line may raise it.
    delete a;
    delete c;
    EXPECT_EQ(l.Objects(0), nullptr);
    EXPECT_EQ(l.Objects(1), b);
    EXPECT_EQ(l.IndexOfObject(b), 1);
    l.SetObjects(0, new TCounted);  // the freed one is not freed again
    EXPECT_EQ(Freed, 2);
    l.Delete(2);
    EXPECT_EQ(Freed, 2);
  }
  EXPECT_EQ(Freed, 4);  // b and the new one, once each
}

// A change handler that frees its list stops the change there.
struct TDropper {
  // Deletes the list while one of its own methods is still running, so that method may not touch
  // the list once the handler has returned.
  void Drop(TObject* Sender) { delete Sender; }
};

TEST(StringList, AHandlerThatFreesTheListStopsTheChange) {
  TDropper dropper;
  const std::function<void(TStringList*)> changes[] = {
      [](TStringList* L) { L->Add("c"); },
      [](TStringList* L) { L->Delete(0); },
      [](TStringList* L) { L->SetStrings(0, "z"); },
      [](TStringList* L) { L->Sort(); },
      [](TStringList* L) { L->Clear(); },
      [](TStringList* L) {
        L->BeginUpdate();
        L->Add("c");
        L->EndUpdate();
      },
  };
  for (bool before : {true, false}) {
    for (std::size_t i = 0; i < std::size(changes); ++i) {
      auto* l = new TStringList;
      // The lines go in before the handler is set, or the first Add would already free the list.
      // They are out of order, so Sort has something to move.
      l->Add("b");
      l->Add("a");
      (before ? l->OnChanging : l->OnChange) = TNotifyEvent::Of<&TDropper::Drop>(&dropper);
      // The test never deletes the list: the handler does, during the call. The error is how the
      // caller learns that its pointer is no longer valid.
      ExpectMessage<EListError>([&] { changes[i](l); }, "String list freed by its change event");
    }
  }
}

// A handler run as a list's change begins may free what the change reads.
struct TSourceDropper {
  TObject* Source = nullptr;
  // Empties the field before the delete, so a second event deletes a null pointer, which does
  // nothing.
  void Drop(TObject*) { delete std::exchange(Source, nullptr); }
};

TEST(StringList, AHandlerThatFreesTheSourceStopsTheChange) {
  // Each entry casts the object back to the type it reads. The loop below must therefore give the
  // first two a string list and the third a stream.
  const std::function<void(TStringList&, TObject*)> changes[] = {
      [](TStringList& L, TObject* S) { L.AddStrings(static_cast<TStrings*>(S)); },
      [](TStringList& L, TObject* S) { L.Assign(static_cast<TStrings*>(S)); },
      [](TStringList& L, TObject* S) { L.LoadFromStream(static_cast<TStream*>(S)); },
  };
  for (std::size_t i = 0; i < std::size(changes); ++i) {
    TSourceDropper dropper;
    if (i < 2) {
      auto* source = new TStringList;
      source->Add("x");
      dropper.Source = source;
    } else {
      dropper.Source = new TStringStream("x");
    }
    // Keeps the address for the call, since the handler empties dropper.Source while the change is
    // under way.
    TObject* source = dropper.Source;
    TStringList l;
    l.OnChanging = TNotifyEvent::Of<&TSourceDropper::Drop>(&dropper);
    ExpectMessage<EListError>([&] { changes[i](l, source); },
                              "The source of the change was freed by its change event");
    EXPECT_EQ(l.Count(), 0) << i;
    EXPECT_EQ(dropper.Source, nullptr) << i;
  }
}

// Told of a change to come, a handler may read the list but not change it;
// told of a change made, it may.
struct TMeddler {
  std::string Error;
  bool Busy = false;
  // The Add in here fires the event again, and without Busy the handler would call itself without
  // end. The error is caught here and its text kept, so the change that fired the event can still
  // finish.
  void Meddle(TObject* Sender) {
    if (Busy) return;
    Busy = true;
    try {
      static_cast<TStringList*>(Sender)->Add("more");
    } catch (const EListError& E) {
      Error = E.Message();
    }
    Busy = false;
  }
};

TEST(StringList, OnlyAChangedHandlerMayChangeTheList) {
  TMeddler before, after;
  TStringList l;
  l.Add("a");
  l.OnChanging = TNotifyEvent::Of<&TMeddler::Meddle>(&before);
  // The handler's Add is refused, yet the change that was announced goes through: the only line
  // becomes b.
  l.SetStrings(0, "b");
  EXPECT_EQ(before.Error, "String list changed by its changing event");
  EXPECT_EQ(ItemsOf(l), TItems({"b"}));
  l.OnChanging = TNotifyEvent();
  l.OnChange = TNotifyEvent::Of<&TMeddler::Meddle>(&after);
  l.SetStrings(0, "c");
  EXPECT_EQ(after.Error, "");
  EXPECT_EQ(ItemsOf(l), TItems({"c", "more"}));
}

TEST(StringList, AssignAddStringsAndEquals) {
  TStringList a, b;
  Fill(a, {"x", "y"});
  // The object is only a marker, to show that Assign copies objects and settings along with the
  // lines.
  a.SetObjects(1, &a);
  a.SetDelimiter(';');
  b.Add("old");
  b.Assign(&a);
  EXPECT_TRUE(b.Equals(&a));
  EXPECT_EQ(b.Objects(1), &a);
  EXPECT_EQ(b.Delimiter(), ';');
  b.Assign(&b);  // itself: unchanged
  EXPECT_EQ(ItemsOf(b), (TItems{"x", "y"}));
  // Reads and grows the same list, so the number of lines to copy must be fixed at the start, or
  // the loop would never reach the end.
  b.AddStrings(&b);  // itself: doubled once
  EXPECT_EQ(ItemsOf(b), (TItems{"x", "y", "x", "y"}));
  EXPECT_FALSE(b.Equals(&a));
  // Takes the higher index first, so the second index still means the same line. The list is back
  // to x,y and then differs from a only in the case of one letter.
  b.Delete(3);
  b.Delete(2);
  b.Put(0, "X");
  EXPECT_FALSE(b.Equals(&a));  // case counts
  TPersistent other;
  ExpectMessage<EConvertError>([&] { b.Assign(&other); }, "Cannot assign a TPersistent to a TStringList");
}

TEST(StringList, FilesAndStreams) {
  // The list takes file names in the Windows-1250 code page, while the path here is UTF-8. The
  // streams below open the same file by its path, which shows that the name is converted on the
  // way.
  const std::string name = qnUtf8ToCp1250((qnTestRoot() / "tmp" / "řádky.txt").string());
  TStringList l;
  Fill(l, {"first", "\x9A\xE8" "e", ""});
  l.SaveToFile(name);
  {
    std::ifstream in(qnTestRoot() / "tmp" / "řádky.txt", std::ios::binary);
    // Read in binary, so the line breaks are checked byte for byte. The empty third line leaves a
    // CR LF of its own at the end.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "first\r\n\x9A\xE8" "e\r\n\r\n");
  }
  {
    std::ofstream out(qnTestRoot() / "tmp" / "unix.txt", std::ios::binary);
    out << "a=1\nb=2\n";
  }
  TStringList r;
  r.LoadFromFile(qnUtf8ToCp1250((qnTestRoot() / "tmp" / "unix.txt").string()));
  EXPECT_EQ(ItemsOf(r), (TItems{"a=1", "b=2"}));
  EXPECT_EQ(r.Values("B"), "2");
  r.LoadFromFile(name);
  EXPECT_EQ(ItemsOf(r), ItemsOf(l));
  // The file must be opened before the old lines are cleared: after the failure the list still
  // holds what it had.
  EXPECT_THROW(r.LoadFromFile(name + ".none"), EFOpenError);
  EXPECT_EQ(ItemsOf(r), ItemsOf(l));

  // From a stream: the bytes from its position on.
  TStringStream s("skip|one\r\ntwo");
  // The text skip| takes five bytes, so reading starts at the o of one.
  s.SetPosition(5);
  r.LoadFromStream(&s);
  EXPECT_EQ(ItemsOf(r), (TItems{"one", "two"}));
  TStringStream out;
  r.SaveToStream(&out);
  EXPECT_EQ(out.DataString(), "one\r\ntwo\r\n");
}

TEST(StringList, Descriptors) {
  EXPECT_EQ(TStrings::StaticClass()->Factory, nullptr);
  // Builds the list from its class descriptor, with no arguments, so it must not own objects.
  // TStrings has no factory and cannot be made this way.
  std::unique_ptr<TObject> o(TStringList::StaticClass()->Create());
  auto* l = dynamic_cast<TStringList*>(o.get());
  ASSERT_NE(l, nullptr);
  EXPECT_FALSE(l->OwnsObjects());
  EXPECT_TRUE(o->InheritsFrom<TStrings>());
  EXPECT_TRUE(o->InheritsFrom<TPersistent>());
  EXPECT_STREQ(TStringList::StaticClass()->Parent->ClassName, "TStrings");
  EXPECT_STREQ(TObjectList::StaticClass()->Parent->ClassName, "TList");
}

}  // namespace
}  // namespace qn
