// Constant folding: one operator on two constant values, in both type
// numberings, with its widths, result types and errors.
#include <gtest/gtest.h>

#include <charconv>
#include <vector>

#include "platform/rtl/rtlCodePage.h"
#include "qn/engine/scPascalCompiler.h"
#include "qn/engine/scValues.h"
#include "tests/engine/CompilerFixture.h"

using namespace qn;
using namespace qn::test;

namespace {

// A value of a named type (Types numbering), made from one of the inputs.
struct TIn {
  // The parameters follow the order of a table row's braces: a text needs the 0 before it, and a
  // set needs the 0 and a text, as in {"TS", 0, "", {1, 2}}.
  TIn(const char* Type, long double Number = 0, std::string Text = std::string(), std::vector<int> Bits = {})
      : Type(Type), Number(Number), Text(std::move(Text)), Bits(std::move(Bits)) {}
  // Points at a string literal, so nothing is owned here. Make looks the name up among the
  // compiler's types, whether built in or declared by the test source.
  const char* Type;
  // Holds the Int64 limits exactly where long double has a 64-bit significand; a double would
  // round 9223372036854775807 up to 2^63.
  long double Number;
  std::string Text;
  // Ordinals of the set's members, not a mask: {1, 2} sets bits 1 and 2 of byte 0, which makes
  // that byte 6.
  std::vector<int> Bits;
};

// Takes the base type from the resolved type, lets InitValue prepare the value and then fills the
// one storage member that belongs to that base type. The result counts in the Types numbering;
// FoldUsed translates it afterwards.
TScTypeConst Make(TScPascalCompiler& C, const TIn& In) {
  TScTypeNo no = C.FindTypeNo(In.Type);
  const TScType* type = C.ResolveTypeLink(C.TypeAt(no));
  EXPECT_NE(type, nullptr) << In.Type;
  // For a type link the value carries the number of the linked type, so that its TypeNo agrees
  // with the base type taken from the resolved type.
  if (C.TypeAt(no)->BaseType == btTypeLink) no = static_cast<TScTypeLink*>(C.TypeAt(no))->LinkTypeNo;
  TScTypeConst v;
  // Must come before the switch: the set case changes single bytes of Str by index and needs a
  // string that already has the set's size.
  C.InitValue(v, no, type->BaseType);
  switch (type->BaseType) {
    case btU8:
    case btS8:
    // The step through a signed 64-bit integer is needed for negative inputs, since converting a
    // negative real straight to an unsigned type is undefined. ShortInt -128 is stored as 0x80
    // this way, and DescribeFolded reads the same storage back as S8.
    case btChar: v.Num.U8 = static_cast<std::uint8_t>(static_cast<std::int64_t>(In.Number)); break;
    case btU16:
    case btS16:
    case btWideChar: v.Num.U16 = static_cast<std::uint16_t>(static_cast<std::int64_t>(In.Number)); break;
    case btU32:
    case btS32:
    case btEnum: v.Num.U32 = static_cast<std::uint32_t>(static_cast<std::int64_t>(In.Number)); break;
    case btS64: v.Num.S64 = static_cast<std::int64_t>(In.Number); break;
    case btSingle: v.Num.Single = static_cast<float>(In.Number); break;
    case btDouble: v.Num.Double = static_cast<double>(In.Number); break;
    case btExtended: v.Num.Ext = In.Number; break;
    case btString: v.Str = In.Text; break;
    case btWideString: v.WStr = qnCp1250ToUtf16(In.Text); break;
    case btSet:
      // Eight members share a byte, lowest ordinal in the lowest bit: member 200 goes to byte 25,
      // bit 0.
      for (int bit : In.Bits) v.Str[bit / 8] = static_cast<char>(v.Str[bit / 8] | (1 << (bit % 8)));
      break;
    default: break;
  }
  return v;
}

// Without a precision, to_chars gives the shortest text that reads back as the same long double,
// in fixed or exponent form. So 1500000000 is expected as 1.5e+09, while 4000000000.5 stays in
// fixed form.
std::string RealText(long double V) {
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, V);
  // to_chars writes no terminating zero, so the end of the text has to come from the returned
  // pointer.
  return std::string(buffer, r.ptr);
}

// The value as "<type name> <value>".
template <class TNo>
std::string DescribeFolded(TScPascalCompiler& C, const TScConstValue<TNo>& V, const TScType* Type) {
  // The name comes from the type number, but the value below is chosen by BaseType. A fold that
  // updates one and forgets the other therefore tends to show up in the text.
  const std::string name = Type ? Type->Name : std::string("?");
  switch (V.BaseType) {
    case btU8: return name + " " + std::to_string(V.Num.U8);
    case btS8: return name + " " + std::to_string(V.Num.S8);
    // Characters print as codes, so a result such as WIDECHAR #257 stays readable and cannot be
    // confused with a number or a one-letter string.
    case btChar: return name + " #" + std::to_string(V.Num.U8);
    case btU16: return name + " " + std::to_string(V.Num.U16);
    case btS16: return name + " " + std::to_string(V.Num.S16);
    case btWideChar: return name + " #" + std::to_string(V.Num.U16);
    case btU32: return name + " " + std::to_string(V.Num.U32);
    case btS32: return name + " " + std::to_string(V.Num.S32);
    case btS64: return name + " " + std::to_string(V.Num.S64);
    case btSingle: return name + " " + RealText(V.Num.Single);
    case btDouble: return name + " " + RealText(V.Num.Double);
    case btExtended: return name + " " + RealText(V.Num.Ext);
    case btString: return name + " '" + V.Str + "'";
    case btWideString: return name + " '" + qnUtf16ToCp1250(V.WStr) + "'";
    case btEnum: return name + " " + std::to_string(V.Num.U32);
    case btSet: {
      std::string bits;
      // Walks the bits upwards, so the members come out in ascending order whatever order they
      // were given in: [1,2,3] for the union of {1, 2} and {2, 3}.
      for (std::size_t i = 0; i < V.Str.size() * 8; ++i)
        if ((static_cast<unsigned char>(V.Str[i / 8]) >> (i % 8)) & 1) bits += (bits.empty() ? "" : ",") + std::to_string(i);
      return name + " [" + bits + "]";
    }
    default: return "base " + std::to_string(V.BaseType);
  }
  (void)C;
}

// Folds in the Types numbering; answers the result or the error texts.
std::string FoldTypes(TScPascalCompiler& C, const TIn& L, std::uint8_t Op, const TIn& R) {
  // Not const, because the fold writes its result over the left operand, type number included.
  TScTypeConst left = Make(C, L);
  const TScTypeConst right = Make(C, R);
  // The compiler keeps its messages from one table row to the next; counting from here picks out
  // those of this fold.
  const std::uint32_t before = C.MessageCount();
  // The three numbers are the source position, row and column of the operation. PlaceOfTheErrors
  // finds them again in the message, so changing them here means changing them there.
  if (!C.FoldBinaryConstant(left, right, Op, 100, 7, 9)) {
    std::string errors;
    // Each message ends in a semicolon, so a second, unexpected one would also break the
    // comparison.
    for (std::uint32_t i = before; i < C.MessageCount(); ++i) errors += C.MessageAt(i)->MessageText() + ";";
    return errors;
  }
  // The type is looked up after the fold, since the number may have changed: comparing two LongInt
  // values leaves a BOOLEAN.
  return DescribeFolded(C, left, C.TypeAt(left.TypeNo));
}

// The same operation on UsedTypes values.
std::string FoldUsed(TScPascalCompiler& C, const TIn& L, std::uint8_t Op, const TIn& R) {
  const TScTypeConst l = Make(C, L);
  const TScTypeConst r = Make(C, R);
  TScUsedConst left;
  TScUsedConst right;
  // The same type has separate numbers in the two lists, so the number is translated while
  // CopyValue brings over the value.
  left.TypeNo = C.UsedTypeNo(l.TypeNo);
  right.TypeNo = C.UsedTypeNo(r.TypeNo);
  CopyValue(l, left);
  CopyValue(r, right);
  const std::uint32_t before = C.MessageCount();
  if (!C.FoldBinaryConstant(left, right, Op, 100, 7, 9)) {
    std::string errors;
    for (std::uint32_t i = before; i < C.MessageCount(); ++i) errors += C.MessageAt(i)->MessageText() + ";";
    return errors;
  }
  // The number now counts in UsedTypes and has to be looked up there; the text must equal the one
  // FoldTypes gives.
  return DescribeFolded(C, left, C.UsedTypeAt(left.TypeNo));
}

// TS and TS2 have the same element type but are separate declarations, which is what makes TS +
// TS2 a type mismatch in the table.
const char* const Types =
    "type TS = set of Byte; TS2 = set of Byte; TE = (e0, e1, e2); TES = set of TE; TCS = set of Char;";

}  // namespace

// Worked wraps: Byte 200 + 100 is 300, less 256 is 44; Byte 1 + 1000 is 1001, less 768 is 233.
// ShortInt -2 shr 1 shifts the sign-extended 32-bit value to 0x7FFFFFFF, whose low byte is -1
// again.
TEST(ConstFolding, OperationsTable) {
  struct {
    // Two integers give the left type, but an integer on the left of a real takes the real's type:
    // LongInt 7 divided by Extended 2 is EXTENDED 3.5.
    TIn left;
    // One operator has several meanings, chosen by the operands: opAdd adds, joins texts or unites
    // sets, and opDiv drops the fraction unless a real takes part.
    std::uint8_t op;
    // As a shift count, 33 acts as 1 on a LongInt, but 64 on an Int64 gives 0. In LongWord 1 <
    // LongInt -1 the right side counts as 4294967295, so the answer is true.
    TIn right;
    // Either the type name and value or the error texts. The lowest LongInt divided by -1 is an
    // error, while ShortInt -128 and the lowest Int64 wrap back to themselves.
    const char* result;
  } cases[] = {
      // Integers wrap at the left value's width and keep its type.
      {{"Byte", 200}, opAdd, {"Byte", 100}, "BYTE 44"},
      {{"ShortInt", -128}, opSub, {"ShortInt", 1}, "SHORTINT 127"},
      {{"Word", 65535}, opMul, {"Word", 2}, "WORD 65534"},
      {{"Byte", 1}, opAdd, {"LongInt", 1000}, "BYTE 233"},
      {{"LongInt", 7}, opDiv, {"LongInt", 2}, "LONGINT 3"},
      {{"LongInt", -7}, opDiv, {"LongInt", 2}, "LONGINT -3"},
      {{"LongInt", -7}, opMod, {"LongInt", 2}, "LONGINT -1"},
      {{"LongWord", 4294967295.0L}, opDiv, {"LongInt", 2}, "LONGWORD 2147483647"},
      {{"LongInt", 1}, opShl, {"LongInt", 33}, "LONGINT 2"},
      {{"ShortInt", -2}, opShr, {"LongInt", 1}, "SHORTINT -1"},
      {{"Byte", 254}, opShr, {"LongInt", 1}, "BYTE 127"},
      {{"LongInt", -1}, opShr, {"LongInt", 28}, "LONGINT 15"},
      {{"Word", 0xF0F0}, opAnd, {"Word", 0x0FF0}, "WORD 240"},
      {{"LongInt", 5}, opXor, {"LongInt", 3}, "LONGINT 6"},
      {{"Int64", 1}, opShl, {"LongInt", 40}, "INT64 1099511627776"},
      {{"Int64", 1}, opShl, {"LongInt", 64}, "INT64 0"},
      {{"Int64", -1}, opShr, {"LongInt", 60}, "INT64 15"},
      {{"Int64", 9223372036854775807.0L}, opAdd, {"Int64", 1}, "INT64 -9223372036854775808"},
      {{"Int64", -9223372036854775807.0L - 1}, opDiv, {"Int64", -1}, "INT64 -9223372036854775808"},
      {{"Int64", 10}, opMod, {"Int64", -3}, "INT64 1"},
      // Reals, and integers meeting a real.
      {{"LongInt", 7}, opDiv, {"Extended", 2}, "EXTENDED 3.5"},
      {{"LongWord", 4000000000.0L}, opAdd, {"Double", 0.5}, "DOUBLE 4000000000.5"},
      {{"Int64", 3000000000.0L}, opDiv, {"Double", 2}, "DOUBLE 1.5e+09"},
      {{"Single", 0.5}, opMul, {"LongInt", 3}, "SINGLE 1.5"},
      {{"Double", 1}, opDiv, {"Double", 4}, "DOUBLE 0.25"},
      {{"Double", 1}, opMod, {"Double", 4}, "Type mismatch;"},
      // Comparisons give the Boolean type.
      {{"LongWord", 4000000000.0L}, opGreater, {"LongWord", 1}, "BOOLEAN 1"},
      {{"LongInt", -1}, opLess, {"LongInt", 1}, "BOOLEAN 1"},
      {{"LongWord", 1}, opLess, {"LongInt", -1}, "BOOLEAN 1"},
      {{"Int64", -5}, opLessEqual, {"Int64", -5}, "BOOLEAN 1"},
      {{"Double", 0.1}, opEqual, {"Extended", 0.1L}, "BOOLEAN 0"},
      {{"LongInt", 2}, opNotEqual, {"Extended", 2}, "BOOLEAN 0"},
      {{"Boolean", 1}, opEqual, {"Boolean", 1}, "BOOLEAN 1"},
      {{"Boolean", 1}, opAnd, {"Boolean", 0}, "BOOLEAN 0"},
      {{"Boolean", 1}, opXor, {"Boolean", 0}, "BOOLEAN 1"},
      {{"Boolean", 1}, opLess, {"Boolean", 0}, "Type mismatch;"},
      {{"Boolean", 1}, opAdd, {"Boolean", 0}, "Type mismatch;"},
      // Texts.
      {{"Char", 'a'}, opAdd, {"Char", 'b'}, "STRING 'ab'"},
      {{"string", 0, "ab"}, opAdd, {"Char", 'c'}, "STRING 'abc'"},
      {{"string", 0, "ab"}, opAdd, {"WideString", 0, "cd"}, "STRING 'abcd'"},
      {{"WideString", 0, "x"}, opAdd, {"string", 0, "y"}, "WIDESTRING 'xy'"},
      {{"WideChar", 0x100}, opAdd, {"Char", 1}, "WIDECHAR #257"},
      {{"WideChar", 'w'}, opAdd, {"string", 0, "s"}, "WIDESTRING 'ws'"},
      {{"string", 0, "a"}, opEqual, {"string", 0, "a"}, "Type mismatch;"},
      {{"string", 0, "a"}, opAdd, {"LongInt", 1}, "Type mismatch;"},
      {{"Char", 'a'}, opSub, {"Char", 'b'}, "Type mismatch;"},
      // Sets of one type; another set type does not mix.
      {{"TS", 0, "", {1, 2}}, opAdd, {"TS", 0, "", {2, 3}}, "TS [1,2,3]"},
      {{"TS", 0, "", {1, 2}}, opSub, {"TS", 0, "", {2, 3}}, "TS [1]"},
      {{"TS", 0, "", {1, 2}}, opMul, {"TS", 0, "", {2, 3}}, "TS [2]"},
      {{"TS", 0, "", {1, 2}}, opAdd, {"TS2", 0, "", {2, 3}}, "Type mismatch;"},
      {{"TS", 0, "", {1, 2, 3}}, opGreaterEqual, {"TS", 0, "", {2, 3}}, "BOOLEAN 1"},
      {{"TS", 0, "", {1, 2, 3}}, opLessEqual, {"TS", 0, "", {2, 3}}, "BOOLEAN 0"},
      {{"TS", 0, "", {200}}, opEqual, {"TS", 0, "", {200}}, "BOOLEAN 1"},
      {{"TS", 0, "", {1}}, opGreater, {"TS", 0, "", {}}, "Type mismatch;"},
      {{"Byte", 200}, opIn, {"TS", 0, "", {200}}, "BOOLEAN 1"},
      {{"TE", 2}, opIn, {"TES", 0, "", {0, 1}}, "BOOLEAN 0"},
      {{"Char", 'A'}, opIn, {"TCS", 0, "", {65}}, "BOOLEAN 1"},
      {{"LongInt", 1}, opIn, {"TS", 0, "", {1}}, "Type mismatch;"},
      {{"TE", 1}, opIn, {"TS", 0, "", {1}}, "Type mismatch;"},
      {{"LongInt", 1}, opIs, {"LongInt", 1}, "Type mismatch;"},
      {{"LongInt", 1}, opAs, {"LongInt", 1}, "Type mismatch;"},
      // Faults of the calculation.
      {{"LongInt", 1}, opDiv, {"LongInt", 0}, "Divide by Zero;"},
      {{"Byte", 1}, opMod, {"Byte", 0}, "Divide by Zero;"},
      {{"Int64", 1}, opDiv, {"Int64", 0}, "Divide by Zero;"},
      {{"Extended", 1}, opDiv, {"Extended", 0}, "Divide by Zero;"},
      {{"Extended", 0}, opDiv, {"Extended", 0}, "Math Error;"},
      {{"Single", 3e38L}, opMul, {"Single", 10}, "Math Error;"},
      {{"LongInt", -2147483647.0L - 1}, opDiv, {"LongInt", -1}, "Internal error (Integer overflow);"},
      {{"ShortInt", -128}, opDiv, {"ShortInt", -1}, "SHORTINT -128"},
  };
  TScPascalCompiler c;
  Inspect(c, Types, [&](TScPascalCompiler& C) {
    for (const auto& t : cases) {
      // Rows have no names, so a failure is located by its operand types and operator number.
      const std::string where = std::string(t.left.Type) + " op " + std::to_string(t.op) + " " + t.right.Type;
      EXPECT_EQ(FoldTypes(C, t.left, t.op, t.right), t.result) << where;
      EXPECT_EQ(FoldUsed(C, t.left, t.op, t.right), t.result) << where << " (used numbers)";
    }
  });
}

TEST(ConstFolding, PlaceOfTheErrors) {
  TScPascalCompiler c;
  // The line breaks put the declaration on row 3, giving the source places of its own apart from
  // the 7:9 that FoldTypes passes.
  Inspect(c, "\n\n   type TS = set of Byte;", [&](TScPascalCompiler& C) {
    // Type mismatch at the operation's place; faults at the scanner's token.
    FoldTypes(C, {"string", 0, "a"}, opEqual, {"string", 0, "b"});
    // The last message is the one the fold just added; it is fetched again after the second fold
    // for the same reason.
    const TScPascalCompilerMessage* m = C.MessageAt(C.MessageCount() - 1);
    EXPECT_EQ(m->FormatMessage(), "[Error] (7:9): Type mismatch");
    EXPECT_EQ(m->SourcePos, 100);
    FoldTypes(C, {"LongInt", 1}, opDiv, {"LongInt", 0});
    m = C.MessageAt(C.MessageCount() - 1);
    // Nothing moves the scanner between the fold and this check, so its current token still has
    // the place stored in the message.
    EXPECT_EQ(m->Row, C.Scanner.Row());
    EXPECT_EQ(m->Col, C.Scanner.TokenColumn());
  });
}

// Covers results whose type belongs to neither operand: the fold must find String or Boolean
// itself and number it in the list the caller's values use.
TEST(ConstFolding, NewTypesInTheCallersNumbering) {
  TScPascalCompiler c;
  Inspect(c, "", [&](TScPascalCompiler& C) {
    TScTypeConst l = Make(C, {"Char", 'a'});
    TScTypeConst r = Make(C, {"Char", 'b'});
    ASSERT_TRUE(C.FoldBinaryConstant(l, r, opAdd, 0, 1, 1));
    EXPECT_EQ(l.TypeNo, C.FindTypeNo("STRING"));
    TScUsedConst ul;
    TScUsedConst ur;
    ul.TypeNo = C.UsedTypeNo(C.FindTypeNo("LONGINT"));
    // Type number and base type are enough here, as the test looks at the result's type and not at
    // its value.
    ul.BaseType = btS32;
    ur = ul;
    ASSERT_TRUE(C.FoldBinaryConstant(ul, ur, opEqual, 0, 1, 1));
    // The same Boolean type is expected under its UsedTypes number here and under its Types
    // number, BooleanType, at the end.
    EXPECT_EQ(ul.TypeNo, TScUsedTypeNo(uBoolean));
    TScTypeConst tl = Make(C, {"LongInt", 1});
    TScTypeConst tr = Make(C, {"LongInt", 1});
    ASSERT_TRUE(C.FoldBinaryConstant(tl, tr, opEqual, 0, 1, 1));
    EXPECT_EQ(tl.TypeNo, C.BooleanType);
  });
}
