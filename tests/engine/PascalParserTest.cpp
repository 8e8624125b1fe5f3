// The scanner: tokens, keywords, places and lexical errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qn/engine/scPascalParser.h"

using namespace qn;

namespace {

// One scanned token. The comparison lets whole token lists be checked with a single EXPECT_EQ.
struct TTok {
  int Id;
  std::string Text;
  bool operator==(const TTok&) const = default;
};

// GoogleTest finds this through the namespace of TTok and uses it to print a failed list readably,
// such as {3,"x"}.
std::ostream& operator<<(std::ostream& o, const TTok& t) { return o << '{' << t.Id << ",\"" << t.Text << "\"}"; }

struct TErrors {
  std::vector<int> Kinds;
  // Static because the scanner takes a plain function and an owner pointer. The owner given to
  // SetOnScanError must be a TErrors, since the cast here does not check it.
  static void Handler(void* Owner, TScPascalParser*, TScParserErrorKind Kind) {
    static_cast<TErrors*>(Owner)->Kinds.push_back(Kind);
  }
};

std::vector<TTok> Scan(const std::string& Text, TErrors* Errors = nullptr) {
  TScPascalParser p;
  // Set before LoadText, which already scans the first token: an error at the very start of the
  // text would otherwise go unrecorded.
  if (Errors) p.SetOnScanError(Errors, TErrors::Handler);
  p.LoadText(Text);
  std::vector<TTok> r;
  // The guard ends the loop after 100 tokens, so a scanner that stops advancing fails the
  // comparison instead of hanging the test.
  for (int guard = 0; p.TokenId() != CSTI_EOF && guard < 100; ++guard) {
    r.push_back({p.TokenId(), p.RawToken()});
    p.NextToken();
  }
  return r;
}

}  // namespace

TEST(PascalParser, EmptyText) {
  TScPascalParser p;
  p.LoadText("");
  EXPECT_EQ(p.TokenId(), CSTI_EOF);
  EXPECT_EQ(p.Row(), 1);
  EXPECT_EQ(p.TokenColumn(), 1);
}

// Tokens fully told by their id have empty text. A point after digits starts a fraction unless a
// second point follows: "1..2" is 1, a range and 2, but "1.x" is the real "1." and x. Exponents
// are not part of a number, so "2e5" splits into 2 and e5. "(*)" is a complete comment.
TEST(PascalParser, TokenSequences) {
  struct {
    const char* text;
    std::vector<TTok> tokens;
  } cases[] = {
      {"x:=1..2;", {{3, "x"}, {12, ""}, {23, "1"}, {30, ""}, {23, "2"}, {4, ""}}},
      {"3.14", {{24, "3.14"}}},
      {"3.14.15", {{24, "3.14"}, {6, ""}, {23, "15"}}},
      {"2e5", {{23, "2"}, {3, "e5"}}},
      {"1.5E3", {{24, "1.5"}, {3, "E3"}}},
      {"1.x", {{24, "1."}, {3, "x"}}},
      {"'It''s'", {{25, "'It'"}, {25, "'s'"}}},
      {"#13#10", {{26, "#13"}, {26, "#10"}}},
      {"#$41", {{26, "#$41"}}},
      {"#", {{26, "#"}}},
      {"$ $1F", {{27, "$"}, {27, "$1F"}}},
      {"(*)x*)y", {{3, "x"}, {22, ""}, {9, ""}, {3, "y"}}},
      {"a(*) b", {{3, "a"}, {3, "b"}}},
      {"{c}a//x\nb", {{3, "a"}, {3, "b"}}},
      // A line comment may end the text.
      {"x // last line", {{3, "x"}}},
      {"<> <= >= < > = : . , ( ) [ ] + - * / @ ^",
       {{14, ""}, {18, ""}, {16, ""}, {17, ""}, {15, ""}, {13, ""}, {7, ""}, {6, ""}, {5, ""},
        {8, ""}, {9, ""}, {10, ""}, {11, ""}, {19, ""}, {20, ""}, {22, ""}, {21, ""}, {28, ""}, {29, ""}}},
      {"Foo _a1 nil NIL", {{3, "Foo"}, {3, "_a1"}, {95, ""}, {95, ""}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Scan(c.text), c.tokens) << c.text;
}

// The order of the list is the test: ids run without a gap from 31 for AND to 95 for NIL, so a
// word added or moved here must match the scanner's numbering.
TEST(PascalParser, EveryKeywordInAnyCase) {
  const char* words[] = {"AND", "ARRAY", "BEGIN", "CASE", "CONST", "DIV", "DO", "DOWNTO", "ELSE", "END",
                         "FOR", "FUNCTION", "IF", "IN", "MOD", "NOT", "OF", "OR", "PROCEDURE", "PROGRAM",
                         "REPEAT", "RECORD", "SET", "SHL", "SHR", "THEN", "TO", "TYPE", "UNTIL", "USES",
                         "VAR", "WHILE", "WITH", "XOR", "EXIT", "BREAK", "CLASS", "CONSTRUCTOR",
                         "DESTRUCTOR", "INHERITED", "PRIVATE", "PUBLIC", "PUBLISHED", "PROTECTED",
                         "PROPERTY", "VIRTUAL", "OVERRIDE", "AS", "IS", "UNIT", "CONTINUE", "TRY",
                         "EXCEPT", "FINALLY", "EXTERNAL", "FORWARD", "EXPORT", "LABEL", "GOTO", "CHR",
                         "ORD", "INTERFACE", "IMPLEMENTATION", "OUT", "NIL"};
  int id = 31;
  for (const char* w : words) {
    std::string lower = w;
    // Valid only for the letters A to Z, which is all the list contains.
    for (char& ch : lower) ch = static_cast<char>(ch - 'A' + 'a');
    for (const std::string& text : {std::string(w), lower}) {
      TScPascalParser p;
      p.LoadText(text);
      EXPECT_EQ(p.TokenId(), id) << text;
      EXPECT_EQ(p.Token(), "") << text;
    }
    ++id;
  }
  TScPascalParser p;
  p.LoadText("Foo");
  EXPECT_EQ(p.TokenId(), CSTI_Identifier);
  // Token gives the upper-case form used to match names regardless of case, while RawToken keeps
  // the spelling of the source.
  EXPECT_EQ(p.Token(), "FOO");
  EXPECT_EQ(p.RawToken(), "Foo");
}

// The kinds here are 1 for an unclosed comment, 2 for a string not closed on its line, 3 for a
// malformed character code and 4 for a character that starts no token.
TEST(PascalParser, LexicalErrors) {
  struct {
    const char* text;
    int kind;
    int tokensBefore;
    // Where the bad token starts, not where scanning gave up: in "s := 'abc" it is 6, the opening
    // quote.
    int column;
  } cases[] = {
      {"a {never closed", 1, 1, 3},
      {"(* open", 1, 0, 1},
      {"s := 'abc", 2, 2, 6},
      {"'ab\ncd'", 2, 0, 1},
      {"#65A", 3, 0, 1},
      {"a \xE8", 4, 1, 3},
      {"a ! b", 4, 1, 3},
      {"}", 4, 0, 1},
  };
  for (const auto& c : cases) {
    TErrors errors;
    TScPascalParser p;
    p.SetOnScanError(&errors, TErrors::Handler);
    p.LoadText(c.text);
    int before = 0;
    // An error reads as the end of the text, so this counts the good tokens before it; the limit
    // of 10 keeps a faulty scanner from looping forever.
    while (p.TokenId() != CSTI_EOF && before < 10) {
      ++before;
      p.NextToken();
    }
    EXPECT_EQ(before, c.tokensBefore) << c.text;
    ASSERT_EQ(errors.Kinds.size(), 1u) << c.text;
    EXPECT_EQ(errors.Kinds[0], c.kind) << c.text;
    EXPECT_EQ(p.TokenColumn(), c.column) << c.text;
    // The error repeats: the scanner stays at the bad token.
    p.NextToken();
    EXPECT_EQ(p.TokenId(), CSTI_EOF);
    EXPECT_EQ(errors.Kinds.size(), 2u) << c.text;
  }
  // Without a handler the error is simply the end of the text.
  EXPECT_EQ(Scan("a ? b").size(), 1u);
}

// A CR LF pair, a lone CR and a lone LF each end one row, also inside comments. Rows and columns
// count from 1 and positions from 0: "e" is at position 18 in a row that starts at 15, so its
// column is 4.
TEST(PascalParser, RowsAndColumns) {
  TScPascalParser p;
  p.LoadText("a\r\nbb\n  c\rd {x\ny} e (*\r\n*) f");
  struct {
    const char* token;
    int row;
    int column;
    int pos;
  } expected[] = {{"A", 1, 1, 0}, {"BB", 2, 1, 3}, {"C", 3, 3, 8}, {"D", 4, 1, 10},
                  {"E", 5, 4, 18}, {"F", 6, 4, 27}};
  for (const auto& e : expected) {
    ASSERT_EQ(p.TokenId(), CSTI_Identifier) << e.token;
    EXPECT_EQ(p.Token(), e.token);
    EXPECT_EQ(p.Row(), e.row) << e.token;
    EXPECT_EQ(p.TokenColumn(), e.column) << e.token;
    EXPECT_EQ(p.TokenPos(), e.pos) << e.token;
    p.NextToken();
  }
  EXPECT_EQ(p.TokenId(), CSTI_EOF);
}

TEST(PascalParser, CommentsAndBlanksOnRequest) {
  TScPascalParser p;
  // Both switches are set before LoadText because that call already scans the first token.
  p.ReturnComments = true;
  p.ReturnBlanks = true;
  p.LoadText("a {c} //d\n");
  std::vector<TTok> r;
  while (p.TokenId() != CSTI_EOF) {
    r.push_back({p.TokenId(), p.Token()});
    p.NextToken();
  }
  // A line comment stops before the line break, which comes back as a blank of its own. Token
  // upper-cases the identifier but leaves the comment text as written.
  EXPECT_EQ(r, (std::vector<TTok>{{3, "A"}, {2, " "}, {1, "{c}"}, {2, " "}, {1, "//d"}, {2, "\n"}}));
}
