// Constant expressions: values against Free Pascal where the dialects
// agree, the types of literals, and the errors.
#include <gtest/gtest.h>

#include <charconv>
#include <fstream>
#include <sstream>

#include "qn/engine/scPascalCompiler.h"
#include "qn/engine/scValues.h"
#include "tests/engine/CompilerFixture.h"
#include "tests/support/qnFpcGolden.h"

using namespace qn;
using namespace qn::test;

namespace {

// The constant section of the golden program, between its marker comments.
std::string GoldenConstSection() {
  std::ifstream in(std::string(QN_FIXTURES) + "/golden/ConstExprGolden.pas", std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  const std::size_t begin = text.find("{const-begin}");
  const std::size_t end = text.find("{const-end}");
  // A function that returns a value cannot use the ASSERT macros, which return without one.
  EXPECT_NE(begin, std::string::npos);
  EXPECT_NE(end, std::string::npos);
  // The slice still begins with the opening marker, which does no harm because it is a Pascal
  // comment.
  return text.substr(begin, end - begin);
}

std::string Integer(const TScTypeConst& V) {
  // Each base type is read through the Num field of its own width and sign. The default text can
  // never equal a number, so a constant of the wrong type fails with its base code in the message.
  switch (V.BaseType) {
    case btU8: return std::to_string(V.Num.U8);
    case btS8: return std::to_string(V.Num.S8);
    case btU16: return std::to_string(V.Num.U16);
    case btS16: return std::to_string(V.Num.S16);
    case btU32: return std::to_string(V.Num.U32);
    case btS32: return std::to_string(V.Num.S32);
    case btS64: return std::to_string(V.Num.S64);
    default: return "not an integer: base " + std::to_string(V.BaseType);
  }
}

std::string Real(const TScTypeConst& V) {
  if (V.BaseType != btExtended) return "not a real: base " + std::to_string(V.BaseType);
  char buffer[128];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, V.Num.Ext, std::chars_format::fixed, 6);
  // to_chars writes no terminating zero, so the text is cut at the end it reports. With six fixed
  // decimals, 1.5 becomes 1.500000.
  return std::string(buffer, r.ptr);
}

std::string ConstCodes(const TScTypeConst& V) {
  std::string codes;
  // Characters are given as decimal codes, each followed by a blank, so 'c' is "99 " and an empty
  // string gives nothing. The narrow text is read as unsigned bytes so that codes above 127 do not
  // come out negative.
  if (V.BaseType == btChar) return std::to_string(V.Num.U8) + " ";
  if (V.BaseType == btWideChar) return std::to_string(V.Num.U16) + " ";
  if (V.BaseType == btString)
    for (unsigned char c : V.Str) codes += std::to_string(c) + " ";
  else if (V.BaseType == btWideString)
    for (char16_t c : V.WStr) codes += std::to_string(static_cast<unsigned>(c)) + " ";
  else
    return "not a text: base " + std::to_string(V.BaseType);
  return codes;
}

// Compiles "const X = <Expr>;" and answers the value's base code and text.
std::string Literal(const std::string& Expr) {
  TScPascalCompiler c;
  std::string result;
  Inspect(c, "const X = " + Expr + ";", [&](TScPascalCompiler& C) {
    const TScTypeConst* v = ConstantNamed(C, "X");
    // The result then stays empty and cannot equal an expected text, since those start with a type
    // name.
    if (!v) return;
    const TScType* type = C.TypeAt(v->TypeNo);
    result = (type ? type->Name : std::string("?")) + " ";
    if (IsIntegerBase(v->BaseType)) result += Integer(*v);
    else if (v->BaseType == btExtended) result += Real(*v);
    else if (v->BaseType == btEnum) result += std::to_string(v->Num.U32) + " ";
    else result += ConstCodes(*v);
  });
  return result;
}

}  // namespace

TEST(ConstExpr, AgreesWithFreePascal) {
  const auto rows = qnFpcGoldenTable("ConstExprGolden.pas");
  // The lower bound keeps the test from passing on an empty or cut-off table.
  ASSERT_GE(rows.size(), 60u);
  TScPascalCompiler c;
  Inspect(c, GoldenConstSection(), [&](TScPascalCompiler& C) {
    for (const auto& row : rows) {
      ASSERT_EQ(row.size(), 3u);
      const TScTypeConst* v = ConstantNamed(C, IfFastUpperCase(row[0]));
      if (!v) continue;
      std::string ours;
      // A row holds the name, a letter for the kind and the expected text. Booleans are
      // enumerations in this compiler, so they are compared by ordinal, 0 or 1.
      switch (row[1][0]) {
        case 'i': ours = Integer(*v); break;
        case 'r': ours = Real(*v); break;
        case 'b': ours = v->BaseType == btEnum ? std::to_string(v->Num.U32) : "not a Boolean"; break;
        default: ours = ConstCodes(*v); break;
      }
      EXPECT_EQ(ours, row[2]) << row[0];
    }
  });
}

// Integer literals take LONGINT up to 2147483647 and INT64 beyond. The minus is applied after the
// literal is read, so -2147483648 is INT64 although it would fit. Sixteen hex digits of F wrap to
// -1, which is LONGINT again, and a number too long even for 64 bits gives 0.
TEST(ConstExpr, TypesOfLiterals) {
  struct {
    const char* expr;
    const char* value;
  } cases[] = {
      {"2147483647", "LONGINT 2147483647"},
      {"2147483648", "INT64 2147483648"},
      {"3000000000", "INT64 3000000000"},
      {"$7FFFFFFF", "LONGINT 2147483647"},
      {"$FF", "LONGINT 255"},
      {"$FFFFFFFF", "INT64 4294967295"},
      {"$FFFFFFFFFFFFFFFF", "LONGINT -1"},
      {"99999999999999999999", "LONGINT 0"},
      {"$", "LONGINT 0"},
      {"1.5", "EXTENDED 1.500000"},
      {"1.", "EXTENDED 1.000000"},
      {"'c'", "CHAR 99 "},
      {"''", "STRING "},
      {"'a''b'", "STRING 97 39 98 "},
      {"'a' 'b'", "STRING 97 39 98 "},
      {"'x' #13 #10", "STRING 120 13 10 "},
      {"#65", "CHAR 65 "},
      {"#$0101", "WIDECHAR 257 "},
      {"#300", "WIDECHAR 300 "},
      {"#65536", "CHAR 0 "},
      {"'a'#300", "WIDESTRING 97 300 "},
      {"#200", "CHAR 63 "},
      {"'\xE8'", "CHAR 232 "},
      {"-(2*3)", "LONGINT -6"},
      {"-2147483648", "INT64 -2147483648"},
      {"not 0", "LONGINT -1"},
      {"'a' + 'b'", "STRING 97 98 "},
      {"1 < 2", "BOOLEAN 1 "},
  };
  // One character is a CHAR, none or several make a STRING, and a code above 255 makes the whole
  // text wide. A code is cut to 16 bits, so #65536 is character 0. The code #200 becomes 63, the
  // question mark, while the raw byte E8 in quotes keeps its value 232.
  for (const auto& t : cases) EXPECT_EQ(Literal(t.expr), t.value) << t.expr;
}

TEST(ConstExpr, Errors) {
  struct {
    const char* text;
    // The place is often that of the token after the wrong operand, because the check runs once
    // the operand has been read: for "const N = -1.5;" it is the semicolon in column 15. An
    // unknown name is reported where it stands.
    const char* errors;
  } cases[] = {
      {"const N = -1.5;", "[Error] (1:15): Type mismatch\n"},
      {"const N = not 1.5;", "[Error] (1:18): Type mismatch\n"},
      {"const N = not True;", "[Error] (1:19): Type mismatch\n"},
      {"const N = -'a';", "[Error] (1:15): Type mismatch\n"},
      {"const Q = Undefined;", "[Error] (1:11): Unknown identifier 'Undefined'\n"},
      {"const X = (1;", "[Error] (1:13): Close round expected\n"},
      {"const X = 1 2;", "[Error] (1:13): Syntax error\n"},
      {"const X = ;", "[Error] (1:11): Syntax error\n"},
      {"const X = 1 +", "[Error] (1:14): Syntax error\n"},
      {"const X = 1", "[Error] (1:12): Unexpected end of file\n"},
      {"const X = 1 div 0;", "[Error] (1:18): Divide by Zero\n"},
      {"const X = 1 / (2 - 2);", "[Error] (1:22): Divide by Zero\n"},
      {"const X = 'a' = 'a';", "[Error] (1:20): Type mismatch\n"},
      {"const X = 2 * 'ab' + 1;", "[Error] (1:20): Type mismatch\n"},
      {"const X = 1 .. 2;", "[Error] (1:13): Syntax error\n"},
      {"const X = Byte;", "[Error] (1:11): Unknown identifier 'Byte'\n"},
  };
  for (const auto& t : cases) {
    TScPascalCompiler c;
    HostOptions(c);
    EXPECT_FALSE(c.CompileSource(t.text)) << t.text;
    // The complete list is compared, so a second message following from the first would fail the
    // test too.
    EXPECT_EQ(MessageLines(c), t.errors) << t.text;
  }
}

TEST(ConstExpr, NamedConstantsNewestFirst) {
  // Registration may declare a name twice; the newest one counts.
  TScPascalCompiler c;
  c.OnUses = [](TScPascalCompiler* C, const std::string&) {
    // The value is set after registration through the returned constant, in the Num field that
    // fits the type given: U8 for Byte and U16 for Word.
    C->AddConstantOfType("K", "Byte")->Value->Num.U8 = 1;
    C->AddConstantOfType("K", "Word")->Value->Num.U16 = 300;
    return true;
  };
  Inspect(c, "const X = K + 1;", [](TScPascalCompiler& C) {
    const TScTypeConst* x = ConstantNamed(C, "X");
    // The Word constant wins, so X is 300 + 1 = 301 and keeps the 16-bit base; the older Byte
    // would have given 2.
    EXPECT_EQ(x->BaseType, btU16);
    EXPECT_EQ(x->Num.U16, 301);
  });
}
