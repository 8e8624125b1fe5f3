// The regular-expression engine: code-page-1250 tables, modifiers, iteration,
// substitution, group listing and errors. Python's re is the reference where
// both engines agree on the syntax.
#include <gtest/gtest.h>

// Feeds TQnRegExprEngine tables of expressions and inputs and compares the matches, groups and
// substituted texts. An engine gets its input and expression, Exec finds the first match and
// ExecNext goes on from there; Match, MatchOffset, SubExprMatchCount and Substitute then read the
// current match. Some expected values come from outside: PCRE2's own tables and a python3 child
// process. The engine works on code-page-1250 bytes, so Czech literals are converted on the way in
// and back for failure messages. The width must be defined before pcre2.h is included; 8 selects
// the functions for 8-bit code units.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/regexpr/rxEngine.h"
#include "platform/rtl/rtlCodePage.h"
#include "tests/support/qnTestProcess.h"

using namespace qn;

namespace {

std::string Cz(const char* utf8) { return qnUtf8ToCp1250(utf8); }

std::vector<std::pair<std::size_t, std::size_t>> AllMatches(TQnRegExprEngine& E) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (bool found = E.Exec(); found; found = E.ExecNext()) {
    spans.emplace_back(E.MatchOffset(0), E.MatchOffset(0) + E.MatchLen(0));
    // Stops an engine that keeps returning the same empty match from looping for ever.
    if (spans.size() > 1000) break;
  }
  return spans;
}

}  // namespace

// For ASCII our tables say what PCRE2's own tables of the C locale say; the
// test process never changes its locale.
TEST(RegExprEngine, TablesAgreeWithPcreOnAscii) {
  // Both tables share PCRE2's layout: 256 bytes of lower case, 256 of flipped case, ten class
  // bitmaps of 32 bytes from 512, and the character types from 832 (512 + 320).
  const unsigned char* ours = qnRegExprCharTables();
  const unsigned char* pcre = pcre2_maketables(nullptr);
  ASSERT_NE(pcre, nullptr);
  for (int c = 0; c < 128; ++c) {
    EXPECT_EQ(ours[c], pcre[c]) << "lower case of " << c;
    EXPECT_EQ(ours[256 + c], pcre[256 + c]) << "case flip of " << c;
    EXPECT_EQ(ours[832 + c], pcre[832 + c]) << "type of " << c;
  }
  for (int k = 0; k < 10; ++k) {
    // A bitmap holds one bit per character, so its first 16 bytes cover the 128 ASCII codes.
    for (int b = 0; b < 16; ++b) EXPECT_EQ(ours[512 + 32 * k + b], pcre[512 + 32 * k + b]) << "class " << k << " byte " << b;
  }
  // The tables were made with the default allocator (nullptr), so they are freed with the same
  // argument.
  pcre2_maketables_free(nullptr, pcre);
}

TEST(RegExprEngine, CzechLettersFoldAndClassify) {
  // Accented letters must count as word characters: in "ů-" the first \W is the hyphen, and "ůk"
  // has no word boundary before the k.
  const struct {
    std::string Expr, Input;
    bool Caseless;
    std::string Match;  // empty: no match
  } cases[] = {
      {Cz("č"), Cz("ČAS"), true, Cz("Č")},
      {Cz("Ř"), Cz("řeka"), false, ""},
      {Cz("žluťoučký"), Cz("ŽLUŤOUČKÝ kůň"), true, Cz("ŽLUŤOUČKÝ")},
      {"\\w+", Cz("  příliš  "), false, Cz("příliš")},
      {"[[:upper:]]+", Cz("abcŘŠĎx"), false, Cz("ŘŠĎ")},
      {"[[:lower:]]+", Cz("ABCřšďX"), false, Cz("řšď")},
      {"\\W", Cz("ů-"), false, "-"},
      {"\\bk", Cz("ůk"), false, ""},
      {"\\d+", Cz("č12ě"), false, "12"},
      {"\\s", Cz("a\xa0"), false, ""},
  };
  for (const auto& c : cases) {
    TQnRegExprEngine e;
    e.SetModifierI(c.Caseless);
    e.SetInput(c.Input);
    e.SetExpression(c.Expr);
    const bool found = e.Exec();
    EXPECT_EQ(found, !c.Match.empty()) << qnCp1250ToUtf8(c.Expr) << " on " << qnCp1250ToUtf8(c.Input);
    if (found) {
      EXPECT_EQ(e.Match(0), c.Match) << qnCp1250ToUtf8(c.Expr);
    }
  }
}

TEST(RegExprEngine, Modifiers) {
  enum { I = 1, S = 2, M = 4, X = 8, Lazy = 16 };
  // Lazy switches G off, which swaps the two kinds of quantifier: a+ takes one letter and a+?
  // takes all three. With M on, $ also matches before a CR LF pair; with S off, the dot stops at a
  // lone CR as well as at LF.
  const struct {
    const char* Expr;
    const char* Input;
    int Mods;  // the modifiers switched on; the others off
    const char* Match;  // nullptr: no match
  } cases[] = {
      {"a.b", "a\nb", S, "a\nb"},
      {"a.b", "a\nb", 0, nullptr},
      {"a.b", "a\rb", 0, nullptr},
      {"^b$", "a\nb\nc", M, "b"},
      {"^b$", "a\r\nb\r\nc", M, "b"},
      {"^b$", "a\nb\nc", 0, nullptr},
      {"ABC", "xabc", I, "abc"},
      {"ABC", "xabc", 0, nullptr},
      {"a b c # a comment", "abc", X, "abc"},
      {"a b", "a b", 0, "a b"},
      {"a+", "aaa", Lazy, "a"},
      {"a+", "aaa", 0, "aaa"},
      {"a+?", "aaa", Lazy, "aaa"},
  };
  for (const auto& c : cases) {
    TQnRegExprEngine e;
    // Each of these modifiers is set explicitly, on or off, because S and G are on in a new
    // engine.
    e.SetModifierI(c.Mods & I);
    e.SetModifierS(c.Mods & S);
    e.SetModifierM(c.Mods & M);
    e.SetModifierX(c.Mods & X);
    e.SetModifierG(!(c.Mods & Lazy));
    e.SetInput(c.Input);
    e.SetExpression(c.Expr);
    const bool found = e.Exec();
    EXPECT_EQ(found, c.Match != nullptr) << c.Expr << " mods " << c.Mods;
    if (found && c.Match) {
      EXPECT_EQ(e.Match(0), c.Match) << c.Expr << " mods " << c.Mods;
    }
  }
}

TEST(RegExprEngine, DefaultsAreDotAllGreedyAndSingleLine) {
  TQnRegExprEngine e;
  EXPECT_FALSE(e.ModifierI());
  EXPECT_TRUE(e.ModifierR());
  EXPECT_TRUE(e.ModifierS());
  EXPECT_TRUE(e.ModifierG());
  EXPECT_FALSE(e.ModifierM());
  EXPECT_FALSE(e.ModifierX());
  // The input comes first and the expression second. The dot crosses the line end because S is on;
  // ^ matches only at the start of the input because M is off.
  EXPECT_TRUE(qnRegExprMatches("a\nb", "a.b"));
  EXPECT_FALSE(qnRegExprMatches("a\nb", "^b"));
}

// Iterating match by match finds what Python's finditer finds, empty matches
// included.
TEST(RegExprEngine, IterationAgreesWithPython) {
  const struct {
    const char* Expr;
    const char* Input;
  } cases[] = {
      {"\\w*", "ab c"}, {"x*", "axxb"}, {"\\d+", "1 22 333"}, {"a|b", "abcab"},
      {"(?m)^", "a\nb\nc"}, {"(?m)$", "a\nb"}, {"", "abc"}, {"b*", "abbbc"},
  };
  for (const auto& c : cases) {
    TQnRegExprEngine e;
    // With M off, only the (?m) written in an expression turns multi-line on, as in Python.
    e.SetModifierM(false);
    e.SetInput(c.Input);
    e.SetExpression(c.Expr);
    std::string ours;
    // Written in the same form as the script's output. For (?m)^ on "a\nb\nc" it is "0-0 2-2 4-4
    // ", three empty matches.
    for (const auto& [start, end] : AllMatches(e)) ours += std::to_string(start) + "-" + std::to_string(end) + " ";
    // Expression and input travel as arguments and are read from sys.argv, so their backslashes
    // need no quoting inside the script.
    const TQnProcessResult r = qnTestRun(
        {"/usr/bin/python3", "-c",
         "import re, sys\n"
         "sys.stdout.write(''.join('%d-%d ' % m.span() for m in re.finditer(sys.argv[1], sys.argv[2])))",
         c.Expr, c.Input});
    ASSERT_EQ(r.ExitCode, 0);
    EXPECT_EQ(ours, r.Output) << c.Expr << " on " << c.Input;
  }
}

TEST(RegExprEngine, ExecNextWithoutAMatchFindsNothing) {
  TQnRegExprEngine e;
  // With neither input nor expression set, ExecNext just returns false, whereas Exec without an
  // input raises, as ErrorsNameTheirStage checks.
  EXPECT_FALSE(e.ExecNext());
  e.SetInput("abc");
  e.SetExpression("z");
  EXPECT_FALSE(e.Exec());
  EXPECT_FALSE(e.ExecNext());
  // No match gives -1, which keeps it apart from 0, a match of an expression without groups.
  EXPECT_EQ(e.SubExprMatchCount(), -1);
}

TEST(RegExprEngine, GroupsAndMatchCount) {
  // Count is the number of the last group that took part, not how many did: (a)|(b) on "b" gives 2
  // although group 1 is unset, and (a)(x)? on "a" gives 1.
  const struct {
    const char* Expr;
    const char* Input;
    int Count;
  } cases[] = {
      {"(a)|(b)", "a", 1}, {"(a)|(b)", "b", 2}, {"(a)(x)?", "a", 1}, {"abc", "abc", 0}, {"(a)(b)(c)", "abc", 3},
  };
  for (const auto& c : cases) {
    TQnRegExprEngine e;
    e.SetInput(c.Input);
    e.SetExpression(c.Expr);
    ASSERT_TRUE(e.Exec()) << c.Expr;
    EXPECT_EQ(e.SubExprMatchCount(), c.Count) << c.Expr << " on " << c.Input;
  }
  TQnRegExprEngine e;
  e.SetInput("xx(a)|(b)");
  e.SetExpression("(a)|(b)");
  ASSERT_TRUE(e.Exec());
  // The parentheses in the input are plain text, so the a is found at offset 3.
  EXPECT_EQ(e.MatchOffset(1), 3u);
  EXPECT_EQ(e.MatchOffset(2), std::string::npos);
  EXPECT_EQ(e.Match(2), "");
  // A group that does not exist reads as empty text, just like group 2, which exists but took no
  // part.
  EXPECT_EQ(e.Match(7), "");
}

TEST(RegExprEngine, Substitution) {
  TQnRegExprEngine e;
  e.SetInput("name=value; x=1");
  e.SetExpression("(\\w+)=(\\w+)");
  ASSERT_TRUE(e.Exec());
  // $0 and $& both stand for the whole match, and an unknown group gives nothing. A backslash
  // makes the next $ or backslash literal. A $ that starts no valid reference, such as "$x", a
  // final "$" or an unclosed "${1", is copied as it stands.
  const struct {
    const char* Template;
    const char* Result;
  } cases[] = {
      {"$1", "name"}, {"$2:$1", "value:name"}, {"[$&]", "[name=value]"}, {"$0", "name=value"},
      {"${2}", "value"}, {"${12}", ""}, {"$3", ""}, {"\\$1", "$1"}, {"\\\\", "\\"}, {"$x", "$x"},
      {"cost $", "cost $"}, {"${1", "${1"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(e.Substitute(c.Template), c.Result) << c.Template;
}

// A group number takes every digit that follows the "$": with twelve groups
// "$12" is group 12, never group 1 and a "2" (Python reads its "\12" the
// same way).
TEST(RegExprEngine, GroupNumbersOfSeveralDigits) {
  TQnRegExprEngine e;
  e.SetInput("abcdefghijkl");
  e.SetExpression("(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)(l)");
  ASSERT_TRUE(e.Exec());
  // Braces end a number early: ${1}2 is group 1 followed by a 2. Leading zeros do not count, and a
  // number with more digits than an int can hold is treated as a missing group.
  const struct {
    const char* Template;
    const char* Result;
  } cases[] = {
      {"$12", "l"}, {"$10$11", "jk"}, {"$1-2", "a-2"}, {"${1}2", "a2"}, {"$13", ""},
      {"$0012", "l"}, {"$99999999999", ""}, {"${99999999999}", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(e.Substitute(c.Template), c.Result) << c.Template;
  const TQnProcessResult r = qnTestRun(
      {"/usr/bin/python3", "-c",
       "import re, sys\n"
       "m = re.search('(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)(l)', 'abcdefghijkl')\n"
       "sys.stdout.write(m.expand(r'\\12|\\10\\11'))"});
  ASSERT_EQ(r.ExitCode, 0);
  // Both sides should be "l|jk".
  EXPECT_EQ(e.Substitute("$12|$10$11"), r.Output);
}

// Switching a modifier between searches keeps the current match; the next
// search goes on from it with the new modifier.
TEST(RegExprEngine, AModifierChangeKeepsTheCurrentMatch) {
  TQnRegExprEngine e;
  e.SetInput("a1 B2 c3");
  e.SetExpression("[a-z](\\d)");
  ASSERT_TRUE(e.Exec());
  e.SetModifierI(true);
  EXPECT_EQ(e.SubExprMatchCount(), 1);
  EXPECT_EQ(e.Substitute("$1"), "1");
  ASSERT_TRUE(e.ExecNext());
  EXPECT_EQ(e.Match(0), "B2");
  e.SetModifierI(false);
  ASSERT_TRUE(e.ExecNext());
  EXPECT_EQ(e.Match(0), "c3");
  EXPECT_FALSE(e.ExecNext());
}

TEST(RegExprEngine, ListsCapturingGroups) {
  using TList = std::vector<std::string>;
  // Groups are listed in the order of their opening parentheses, without the outer pair, and named
  // ones keep their ?<n> prefix. Parentheses that are escaped, quoted by \Q..\E, inside a class or
  // inside a comment do not count. A ] right after the opening [ is a literal, so []()] is one
  // class. An unclosed group runs to the end of the text.
  const struct {
    const char* Expr;
    bool Extended;
    TList Groups;
  } cases[] = {
      {"((?#./a)x)(b(c))", false, {"(?#./a)x", "b(c)", "c"}},
      {"\\(a\\)(b)", false, {"b"}},
      {"[(](x)[)]", false, {"x"}},
      {"[]()](y)", false, {"y"}},
      {"[[:alpha:](](z)", false, {"z"}},
      {"(?:a)(b)(?=c)", false, {"b"}},
      {"(?<n>a)(?P<m>b)(?'o'c)(?<=d)", false, {"?<n>a", "?P<m>b", "?'o'c"}},
      {"# (x\n(y)", true, {"y"}},
      {"# (x\n(y)", false, {"x\n(y)", "y"}},
      {"(?#(not a group)(z)", false, {"z"}},
      {"\\Q(a)\\E(b)", false, {"b"}},
      {"(unclosed", false, {"unclosed"}},
  };
  for (const auto& c : cases) {
    // A static call on the expression's text alone; no engine or match is needed.
    EXPECT_EQ(TQnRegExprEngine::SubExpressions(c.Expr, c.Extended), c.Groups) << c.Expr;
  }
}

TEST(RegExprEngine, ErrorsNameTheirStage) {
  TQnRegExprEngine e;
  e.SetExpression("a");
  try {
    e.Exec();
    FAIL() << "no input raised nothing";
  } catch (const ERegExpr& x) {
    // Searching backwards from position 0 can only succeed at the very start, so this checks the
    // prefix and leaves the rest of the message open.
    EXPECT_EQ(x.Message().rfind("TRegExpr(exec): ", 0), 0u) << x.Message();
  }
  e.SetInput("abc");
  // SetExpression stands outside the try: a malformed expression raises nothing until Exec.
  e.SetExpression("(a");
  try {
    e.Exec();
    FAIL() << "a bad expression compiled";
  } catch (const ERegExpr& x) {
    EXPECT_EQ(x.Message().rfind("TRegExpr(comp): ", 0), 0u) << x.Message();
    EXPECT_STREQ(x.ClassName(), "ERegExpr");
  }
  TQnRegExprEngine none;
  // Without a current match Substitute raises instead of returning an empty text.
  EXPECT_THROW(none.Substitute("$1"), ERegExpr);
}
