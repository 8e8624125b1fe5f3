// Compiler messages: every text, the formatted line and the place taken
// from the scanner.
#include <gtest/gtest.h>

#include "qn/engine/scCompilerMessages.h"
#include "qn/engine/scPascalCompiler.h"
#include "qn/engine/scPascalParser.h"
#include "tests/engine/CompilerFixture.h"

using namespace qn;
using namespace qn::test;

// The first three tests fill in KindCode and Param on bare message objects and compare what
// MessageText and FormatMessage make of them, without compiling anything. The last two take the
// place from a scanner: one steps a compiler's scanner by hand before calling MakeError, the other
// compiles broken sources through the fixture and reads the first error. Texts are compared whole,
// so a change of wording, case or spacing in the engine shows up here.
TEST(CompilerMessages, EveryErrorText) {
  const char* texts[] = {
      "Unknown identifier 'P'", "Identifier expected", "Comment error", "String error", "Char error",
      "Syntax error", "Unexpected end of file", "Semicolon (';') expected", "'BEGIN' expected",
      "period ('.') expected", "Duplicate identifier 'P'", "colon (':') expected", "Unknown type 'P'",
      "Close round expected", "Type mismatch", "Internal error (P)", "Assignment expected", "'THEN' expected",
      "'DO' expected", "No result", "open round ('(')expected", "comma (',') expected", "'TO' expected",
      "is ('=') expected", "'OF' expected", "Close block(']') expected", "Variable Expected", "String Expected",
      "'END' expected", "Label 'P' not set", "Not in a loop", "Invalid jump", "Open Block ('[') expected",
      "Write-only property", "Read-only property", "Class type expected", "P", "Divide by Zero", "Math Error",
      "Unsatisfied Forward P", "Forward Parameter Mismatch",
  };
  // The position in the table is the error code, so an entry added in the middle shifts the codes
  // of those after it.
  static_assert(sizeof texts / sizeof texts[0] == 41);
  // Code 41 is one past the table and must give the fallback text; the condition below keeps
  // texts[41] from being read.
  for (std::uint8_t code = 0; code <= 41; ++code) {
    TScPascalCompilerError e;
    e.KindCode = code;
    e.Param = "P";
    EXPECT_EQ(e.MessageText(), code <= 40 ? texts[code] : "Unknown error") << int(code);
  }
}

TEST(CompilerMessages, HintAndWarningTexts) {
  struct {
    bool hint;
    std::uint8_t code;
    const char* param;
    const char* text;
  } cases[] = {
      {true, 0, "X", "Variable 'X' never used"},
      {true, 1, "F", "Function 'F' never used"},
      {true, 2, "whole", "whole"},
      {true, 3, "X", "Unknown hint"},
      {false, 0, "True", "Calculation always evaluates to True"},
      {false, 1, "\"True and\"", "\"True and\" is not needed"},
      {false, 2, "whole", "whole"},
      {false, 200, "X", "Unknown warning"},
  };
  for (const auto& c : cases) {
    TScPascalCompilerHint h;
    TScPascalCompilerWarning w;
    // The cast gives both arms a common base type, and the reference then binds to h or w itself,
    // so MessageText answers for the real kind of message.
    TScPascalCompilerMessage& m = c.hint ? static_cast<TScPascalCompilerMessage&>(h) : w;
    m.KindCode = c.code;
    m.Param = c.param;
    EXPECT_EQ(m.MessageText(), c.text) << c.text;
  }
}

TEST(CompilerMessages, FormattedLine) {
  TScPascalCompilerHint h;
  h.Row = 4;
  h.Col = 12;
  h.ModuleName = "Unit1";
  h.Param = "I";
  EXPECT_EQ(h.FormatMessage(), "[Hint] Unit1(4:12): Variable 'I' never used");
  TScPascalCompilerWarning w;
  // Without a module name the place follows the blank directly, and an empty Param leaves the
  // blank at the end of the text.
  w.Row = 1;
  w.Col = 1;
  EXPECT_EQ(w.FormatMessage(), "[Warning] (1:1): Calculation always evaluates to ");
}

TEST(CompilerMessages, PlaceOfTheCurrentToken) {
  TScPascalCompiler c;
  c.Scanner.LoadText("a\r\nb\n      x := 1");
  // LoadText already stands on the token a, so two steps reach x. The pair \r\n counts as one line
  // break, and x is at offset 11: a, \r, \n, b, \n and six blanks come before it.
  for (int i = 0; i < 2; ++i) c.Scanner.NextToken();
  TScPascalCompilerMessage* m = c.MakeError("", ecSemicolonExpected, "");
  EXPECT_EQ(m->FormatMessage(), "[Error] (3:7): Semicolon (';') expected");
  EXPECT_EQ(m->SourcePos, 11);
  EXPECT_EQ(c.MessageCount(), 1u);
  EXPECT_EQ(c.MessageAt(0), m);
  EXPECT_EQ(c.MessageAt(1), nullptr);
}

TEST(CompilerMessages, ScannerErrorsBecomeCompilerErrors) {
  struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"var a: Integer;\n{ never closed", "[Error] (2:1): Comment error"},
      {"const s = 'abc;", "[Error] (1:11): String error"},
      {"const c = #65A;", "[Error] (1:11): Char error"},
      {"var a: Integer; ?", "[Error] (1:17): Syntax error"},
  };
  // The place is where the bad token starts, not where the scanner gave up: the open quote in the
  // second text is its eleventh character.
  for (const auto& c : cases) EXPECT_EQ(FirstError(c.text), c.error) << c.text;
}
