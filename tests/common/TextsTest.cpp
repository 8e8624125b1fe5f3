// Text utilities of the common unit.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlExceptions.h"
#include "platform/rtl/rtlLists.h"
#include "qn/common/qnCommon.h"

using namespace qn;

namespace {

// Czech texts are written in UTF-8 here and converted once.

struct Pair {
  std::string in, out;
};

}  // namespace

TEST(TextUtilities, CaseTrimAndComparison) {
  EXPECT_EQ(qnUpperCase(qnUtf8ToCp1250("žluťoučký kůň")), qnUtf8ToCp1250("ŽLUŤOUČKÝ KŮŇ"));
  EXPECT_EQ(qnLowerCase(qnUtf8ToCp1250("ŘEŘICHA")), qnUtf8ToCp1250("řeřicha"));
  EXPECT_EQ(qnTrim("\t\r\n x y \x01"), "x y");
  EXPECT_EQ(qnTrim(" \xA0 "), "\xA0");  // a no-break space is not trimmed
  EXPECT_TRUE(qnSameText(qnUtf8ToCp1250("Čáp"), qnUtf8ToCp1250("čÁP")));
  EXPECT_FALSE(qnSameText("ab", "abc"));

  struct { const char *s, *mask; bool starts, ends; } cases[] = {
      {"Hello", "he", true, false}, {"Hello", "LO", false, true}, {"Hello", "", true, true},
      {"He", "Hello", false, false}, {"", "", true, true},         {"abc", "ABC", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qnStartsWith(c.s, c.mask), c.starts) << c.s << " / " << c.mask;
    EXPECT_EQ(qnEndsWith(c.s, c.mask), c.ends) << c.s << " / " << c.mask;
  }
}

TEST(TextUtilities, UnCzechMapsExactlyTheTableAndNothingElse) {
  const std::string from = qnUtf8ToCp1250("ŠŤŽšťžĽľŔÁĹČÉĚÍĎŇÓŘÚÝŕáĺčéěíďňóřůúý");
  EXPECT_EQ(qnUnCzech(from), "STZstzLlRALCEEIDNORUYralceeidnoruuy");
  // Other accented letters of the code page stay.
  const std::string kept = qnUtf8ToCp1250("äöüôŮĄęŁ");
  EXPECT_EQ(qnUnCzech(kept), kept);
  // Every byte outside the table maps to itself.
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  std::string mapped = qnUnCzech(all);
  int changed = 0;
  for (int i = 0; i < 256; ++i) changed += mapped[i] != all[i];
  EXPECT_EQ(changed, 35);
}

// Python's Unicode data strips the accents independently: every byte of the
// table loses its diacritic that way, and gets the same plain letter.
TEST(TextUtilities, UnCzechAgreesWithPythonsDecomposition) {
  FILE* p = popen(
      "/usr/bin/python3 -c \"import unicodedata\n"
      "for b in range(128, 256):\n"
      "  try: c = bytes([b]).decode('cp1250')\n"
      "  except UnicodeDecodeError: continue\n"
      "  plain = ''.join(x for x in unicodedata.normalize('NFD', c) if not unicodedata.combining(x))\n"
      "  if len(plain) == 1 and plain.isascii(): print(b, ord(plain))\"",
      "r");
  ASSERT_NE(p, nullptr);
  const std::string czech = qnUtf8ToCp1250("ŠŤŽšťžĽľŔÁĹČÉĚÍĎŇÓŘÚÝŕáĺčéěíďňóřůúý");
  int b = 0, plain = 0, checked = 0;
  while (fscanf(p, "%d %d", &b, &plain) == 2) {
    const char c = static_cast<char>(b);
    if (czech.find(c) == std::string::npos) continue;
    EXPECT_EQ(static_cast<unsigned char>(qnUnCzech(std::string(1, c))[0]), plain) << "byte " << b;
    ++checked;
  }
  ASSERT_EQ(pclose(p), 0);
  EXPECT_EQ(checked, 35);
}

TEST(TextUtilities, UnTagMakesEveryTagOneBlank) {
  const Pair cases[] = {
      {"a<b>c</b>d", "a c d"},
      {"x<a<b>>y", "x y"},  // a tag inside a tag: dropped up to the first ">"
      {"text <unclosed", "text  "},
      {"no tags", "no tags"},
      {"a>b", "ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(qnUnTag(c.in), c.out) << c.in;
}

TEST(TextUtilities, NormalizeSpaces) {
  const Pair cases[] = {
      {" \r\n \t \n ", ""},
      {"a,,", "a"},
      {"a ( b )", "a(b)"},
      {"x  ,  y", "x, y"},
      {"one\r\ntwo\nthree", "one two three"},
      {"a [ b ] ; c.; d", "a[b]; c; d"},
      {"a\xA0\xA0" "b", "a b"},
      {"list, , ,", "list"},
  };
  for (const auto& c : cases) EXPECT_EQ(qnNormalizeSpaces(c.in), c.out) << c.in;
}

TEST(TextUtilities, AdjustSpacesKeepsRunsVisible) {
  const Pair cases[] = {
      {"a   b", "a \xA0\xA0" "b"},
      {" a", " a"},
      {"x\n  y", "x\n\xA0\xA0y"},
      {"x\r\n y", "x\r\n\xA0y"},
      {"a b", "a b"},
  };
  for (const auto& c : cases) EXPECT_EQ(qnAdjustSpaces(c.in), c.out) << c.in;
}

TEST(TextUtilities, StringPreview) {
  struct { const char* in; int max; const char* out; } cases[] = {
      {"123456789012", 10, "1234567..."},
      {"short", 10, "short"},
      {"anything", 0, "..."},
      {"", 0, ""},
      {"line one\r\nline two", 40, "line one|line two"},
      {"a\n\n\nb", 40, "a|b"},
      {"a\n b", 40, "a b"},  // the bar before a blank goes
      {"a  \n  b", 40, "a b"},
      {"first line\nsecond line that is long", -20, "first line second..."},
      {"first line\nsecond line that is long", -40, "first line second line that is long"},
      {"a\tb", 10, "a b"},
      {"abcdef", 2, "..."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qnStringPreview(c.in, c.max), c.out) << c.in << " / " << c.max;
  }
}

TEST(TextUtilities, MakeIdentifier) {
  EXPECT_EQ(qnMakeIdentifier(qnUtf8ToCp1250("Příliš žluťoučký kůň!")), "Prilis_zlutoucky_kun_");
  EXPECT_EQ(qnMakeIdentifier("  a -- b  "), "_a_b_");
  EXPECT_EQ(qnMakeIdentifier("1st"), "1st");
  EXPECT_EQ(qnMakeIdentifier(""), "");
  EXPECT_EQ(qnMakeIdentifier(qnUtf8ToCp1250("Ůl")), "_l");
}

TEST(TextUtilities, NextTokenAndSemicolonValue) {
  std::string s = " a ; b;c ";
  EXPECT_EQ(qnNextToken(s, ';'), "a");
  EXPECT_EQ(s, " b;c ");
  EXPECT_EQ(qnNextToken(s, ';'), "b");
  EXPECT_EQ(qnNextToken(s, ';'), "c");
  EXPECT_EQ(s, "");
  std::string whole = "  no separator ";
  EXPECT_EQ(qnNextToken(whole, ','), "no separator");
  EXPECT_EQ(whole, "");

  struct { const char *name, *list, *value; } cases[] = {
      {"b", "a=1;  b=2 ;c=3", "2"},
      {"B", "a=1;b=2", ""},
      {"a", "ab=1;a=2", "2"},
      {"x", "x=", ""},
      {"x", "x=1=2", "1=2"},
      {"z", "a=1;b=2", ""},
      {"c", "a=1;;c=3", "3"},
      {"a", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qnSemicolonValue(c.name, c.list), c.value) << c.name << " in " << c.list;
  }
}

TEST(TextUtilities, PathSeparators) {
  const Pair slash[] = {
      {"http://host/a", "http:/host/a"},
      {"\\\\server\\share\\\\x", "//server/share/x"},
      {"a\\b//c", "a/b/c"},
      {"///a", "//a"},
      {"", ""},
      {"/", "/"},
  };
  for (const auto& c : slash) EXPECT_EQ(qnSlashPath(c.in), c.out) << c.in;
  EXPECT_EQ(qnBackslashPath("//server/share//x"), "\\\\server\\share\\x");
  EXPECT_EQ(qnBackslashPath("c:/a//b"), "c:\\a\\b");
  EXPECT_EQ(qnStripCR("a\r\nb\r"), "a\nb");
  EXPECT_EQ(qnIfEmpty("", "d"), "d");
  EXPECT_EQ(qnIfEmpty("x", "d"), "x");
}

TEST(TextUtilities, UrlDecode) {
  const Pair cases[] = {
      {"a+b%20c", "a b c"},
      {"%C4%8D", "\xC4\x8D"},
      {"%e8", "\xE8"},
      {"100%", "100%"},       // nothing to decode after the mark
      {"%4", "%4"},
      {"%zz", "\xEF"},        // unchecked digits: -1 * 16 + -1
      {"%%41", "\xF4" "1"},   // "%4" read as -1, 4
  };
  for (const auto& c : cases) EXPECT_EQ(qnUrlDecode(c.in), c.out) << c.in;
}

// What a message or a trace line shows of a "db" URL: the value of its
// "password" parameter, named as the loader reads the name, is "***";
// everything else, other URLs and texts that only look alike included,
// stays as it is.
TEST(TextUtilities, MaskDbPasswords) {
  const struct {
    const char* In;
    const char* Out;
  } cases[] = {
      {"db://main/xml?user=a&password=s3cret&sql=select 1", "db://main/xml?user=a&password=***&sql=select 1"},
      {"db://main/value?password=s3cret", "db://main/value?password=***"},
      {"DB://main/value?PassWord=s3cret&sql=x", "DB://main/value?PassWord=***&sql=x"},
      {"db://m/xml?pass%77ord=s3cret&x=1", "db://m/xml?pass%77ord=***&x=1"},
      {"db://m/xml?password%3Ds3cret", "db://m/xml?password=***"},
      {"db://m/xml?password=&x=1", "db://m/xml?password=***&x=1"},
      {"db://m/xml?password=a&password=b", "db://m/xml?password=***&password=***"},
      {"db://m/xml?password=my secret&sql=x", "db://m/xml?password=***&sql=x"},
      // In a message: the parameters end at a line break or the next "db:";
      // a value ends at "&", a double quote or a line break.
      {"XML parse error at line 1, column 2: x\r\ndb://m/xml?user=u&password=pw\r\nmore",
       "XML parse error at line 1, column 2: x\r\ndb://m/xml?user=u&password=***\r\nmore"},
      {"from \"db://m/xml?password=pw\" = \"db://m/value?password=pw2&sql=x\"",
       "from \"db://m/xml?password=***\" = \"db://m/value?password=***&sql=x\""},
      {"first db://a/xml?password=1\nthen db://b/xml?password=2", "first db://a/xml?password=***\nthen db://b/xml?password=***"},
      {"open db://conn/xml?sql=select \"ID\" from \"T\"&user=SYSDBA&password=SECRETQ1",
       "open db://conn/xml?sql=select \"ID\" from \"T\"&user=SYSDBA&password=***"},
      {"Cannot load \"db:///xml?sql=select \"A\"&password=S3cretPw\"\r\nnext",
       "Cannot load \"db:///xml?sql=select \"A\"&password=***\"\r\nnext"},
      {"db://a/xml?password=pw db://b/xml?password=pw2", "db://a/xml?password=***"},
      {"db://a/xml?sql=x db://b/xml?password=pw2\"&password=x", "db://a/xml?sql=x db://b/xml?password=***\"&password=***"},
      {"db://a/xml db://b/y?password=pw", "db://a/xml db://b/y?password=***"},
      {"db://a/xml?password=p-db:x&user=u", "db://a/xml?password=***&user=u"},
      {"db://a/xml?password=pw\rdb://b", "db://a/xml?password=***\rdb://b"},
      // A "db:" without a "?" of its own is text inside a parameter (the
      // loader reads them to the line's end), and the parameters after a
      // password that ran past a "db:" are still read.
      {"db://c/xml?sql=select 'db:x' from t&password=pw", "db://c/xml?sql=select 'db:x' from t&password=***"},
      {"db://c/xml?sql=select \"db:x\", db:y&user=u&PASSWORD=pw&z=1",
       "db://c/xml?sql=select \"db:x\", db:y&user=u&PASSWORD=***&z=1"},
      {"db://a/xml?password=p-db:x&password=pw2", "db://a/xml?password=***&password=***"},
      {"db://a/xml?password=p-db:x\"&password=pw2\" db://b/xml?password=pw3",
       "db://a/xml?password=***\"&password=***\" db://b/xml?password=***"},
      {"db://a/xml?sql=db:x\ndb:y&password=pw", "db://a/xml?sql=db:x\ndb:y&password=pw"},
      // Not a "db" URL, or no password parameter in it.
      {"http://h/x?password=pw", "http://h/x?password=pw"},
      {"mydb://m/xml?password=pw", "mydb://m/xml?password=pw"},
      {"db://m/xml?passwords=pw&xpassword=1", "db://m/xml?passwords=pw&xpassword=1"},
      {"db://m/xml\r\n?password=pw", "db://m/xml\r\n?password=pw"},
      {"password=pw db: none", "password=pw db: none"},
      {"db:", "db:"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(qnMaskDbPasswords(c.In), c.Out) << c.In;
}

TEST(TextUtilities, Utf8ToAnsi) {
  EXPECT_EQ(qnUtf8ToAnsi("\xC4\x8D\xE2\x82\xAC"), "\xE8\x80");
  EXPECT_EQ(qnUtf8ToAnsi("\xE6\x97\xA5"), "?");
}

TEST(TextUtilities, OffsetsAndPoints) {
  const std::string s = "ab\ncd";
  EXPECT_EQ(qnOffsetToPoint(s, 4), (TQnPoint{2, 2}));
  EXPECT_EQ(qnOffsetToPoint(s, 0), (TQnPoint{1, 1}));
  EXPECT_EQ(qnOffsetToPoint(s, 3), (TQnPoint{1, 2}));
  EXPECT_EQ(qnOffsetToPoint(s, 99), (TQnPoint{3, 2}));
  EXPECT_EQ(qnOffsetToPoint("a\r\nb", 3), (TQnPoint{1, 2}));  // CR is a character
  int line = 0, col = 0;
  qnOffsetToLineCol(s, 2, line, col);
  EXPECT_EQ(line, 1);
  EXPECT_EQ(col, 3);
  EXPECT_THROW(qnOffsetToLineCol(s, -1, line, col), ERangeError);

  const std::string t = "ab\ncd\nef";
  struct { int x, y, offset; } cases[] = {
      {1, 0, 1},  {3, 0, 3}, {1, -5, 1},  // line 0 or less: base 1
      {1, 1, 3},  {2, 1, 4},              // line 1: the first line feed
      {1, 2, 6},  {1, 3, 0},              // no third line feed: base 0
      {0, 1, 2},  {-2, 1, 3}, {-5, 1, 3}, // a column that goes below the base keeps it
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qnPointToOffset(t, {c.x, c.y}), c.offset) << c.x << "," << c.y;
  }
  EXPECT_EQ(qnPointToOffset("", {1, 0}), 0);
  EXPECT_EQ(qnPointToOffset("", {3, 0}), 2);
}

namespace {

// A list that counts its update brackets.
class TCountingList : public TStringList {
 public:
  int Opened = 0, Closed = 0;

 protected:
  void SetUpdateState(bool Updating) override {
    (Updating ? Opened : Closed)++;
    TStringList::SetUpdateState(Updating);
  }
};

}  // namespace

TEST(TextUtilities, ExpandMacros) {
  TStringList values;
  values.SetText("name=World\r\ngreet=Hello $(name)\r\nempty=\r\nNested=$(greet)!");
  struct { const char* text; bool keep; const char* result; } cases[] = {
      {"$(greet)", false, "Hello World"},
      {"<$(Nested)>", false, "<Hello World!>"},
      {"a$(unknown)b", false, "ab"},
      {"a$(unknown)b", true, "a$(unknown)b"},
      {"$(NAME)", false, "World"},              // names compare without case
      {"x$(empty)y", false, "xy"},
      {"open $(name", false, "open World"},     // no ")": the name is the rest
      {"open $(nam", true, "open $(nam)"},
      {"$$(name)$", false, "$World$"},
      {"no refs", false, "no refs"},
      {"", false, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(qnExpandMacros(c.text, values, c.keep), c.result) << c.text;

  // A value whose reference is completed by the text after it.
  TStringList split;
  split.SetText("a=$(b\r\nb=B");
  EXPECT_EQ(qnExpandMacros("[$(a))]", split, false), "[B]");
}

TEST(TextUtilities, ExpandMacrosEndsOnValuesThatReferToThemselves) {
  TStringList values;
  values.SetText("self=x$(self)\r\ndouble=$(double)$(double)\r\nping=$(pong)\r\npong=$(ping)\r\n"
                 "outer=[$(inner)|$(inner)]\r\ninner=<$(outer)>");
  // A name met again inside its own value stays as written: each value is
  // expanded once along a chain of references.
  struct { const char* text; bool keep; const char* result; } cases[] = {
      {"<$(self)>", false, "<x$(self)>"},
      {"$(double)", false, "$(double)$(double)"},
      {"$(ping)", true, "$(ping)"},
      {"$(ping)", false, "$(ping)"},
      {"$(outer)", false, "[<$(outer)>|<$(outer)>]"},
      {"$(self)$(self)", false, "x$(self)x$(self)"},  // siblings are not nested
  };
  for (const auto& c : cases) EXPECT_EQ(qnExpandMacros(c.text, values, c.keep), c.result) << c.text;
  // Values that double through each other still end: the growth is bounded.
  TStringList big;
  for (int i = 0; i < 40; ++i) big.Add("d" + std::to_string(i) + "=$(d" + std::to_string(i + 1) + ")$(d" + std::to_string(i + 1) + ")");
  big.Add("d40=" + std::string(1 << 10, 'b'));
  const std::string grown = qnExpandMacros("$(d0)", big, false);
  EXPECT_LE(grown.size(), kQnMacroGrowthLimit + 16);
  EXPECT_NE(grown.find("$(d"), std::string::npos);
}

TEST(TextUtilities, ExpandMacrosStaysLinearInManyNames) {
  // Fifty thousand entries, a text naming every one in capitals and a chain
  // of a thousand values each naming the next: every reference is looked up
  // through the index. With a search of the list per reference this takes
  // minutes; the time itself is left to the fuzz run and the benchmark.
  TStringList values;
  constexpr int n = 50000;
  std::string text, expected;
  for (int i = 0; i < n; ++i) {
    values.Add("n" + std::to_string(i) + "=" + std::to_string(i % 10));
    text += "$(N" + std::to_string(i) + ")";
    expected += std::to_string(i % 10);
  }
  for (int i = 0; i < 1000; ++i) values.Add("c" + std::to_string(i) + "=$(c" + std::to_string(i + 1) + ")");
  values.Add("c1000=end");
  EXPECT_EQ(qnExpandMacros(text + "$(c0)", values, false), expected + "end");
  // The list's own comparison decides: a list that tells case apart finds
  // only the name as written.
  TStringList exact;
  exact.SetCaseSensitive(true);
  exact.SetText("Name=upper\r\nname=lower");
  EXPECT_EQ(qnExpandMacros("$(name)$(Name)$(NAME)", exact, true), "lowerupper$(NAME)");
}

TEST(TextUtilities, ListsFromSemicolonsAndQueries) {
  TCountingList list;
  list.Add("old");
  qnSemicolonListToStrings(" a ; ;b;;c ; ", list);
  EXPECT_EQ(list.Text(), "a\r\nb\r\nc\r\n");
  EXPECT_EQ(list.Opened, 1);
  EXPECT_EQ(list.Closed, 1);
  qnSemicolonListToStrings("", list);
  EXPECT_EQ(list.Count(), 0);

  qnSplitQuery("a=1&b=x+y%21&&c=%C8&=", list);
  EXPECT_EQ(list.Count(), 4);
  EXPECT_EQ(list.Values("a"), "1");
  EXPECT_EQ(list.Values("b"), "x y!");
  EXPECT_EQ(list.Values("c"), "\xC8");
  EXPECT_EQ(list.Strings(3), "=");
  qnSplitQuery("", list);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Opened, list.Closed);
}
