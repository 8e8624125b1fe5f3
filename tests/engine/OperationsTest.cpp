// Value operations: CALC, COMPARE and the unary instructions, checked
// against Free Pascal for same-typed integer operands and against the
// operation table for everything where the dialects differ.
#include <cmath>
#include <map>
#include <sstream>

#include "tests/engine/ExecFixture.h"
#include "tests/engine/FpcGolden.h"

using namespace qn;
using namespace qn::test;

namespace {

// Only BaseType is set here and the rest keeps its default, so a type that needs more, such as a
// set or a record, must be completed in SetUp before a cell is made from it.
TScTypeRec Ty(std::uint8_t Base) {
  TScTypeRec t;
  t.BaseType = Base;
  return t;
}

// Tests pass temporary cells straight into Calc and Compare because New records each cell in
// FCells and TearDown gives them back to the pool. The type records are members, so they stay at
// one address for as long as cells made from them are in use.
class Operations : public ::testing::Test {
 protected:
  // FCells is not emptied here. Code that calls this in the middle of a test must clear the list
  // itself, or the next call would dispose the same cells again.
  void TearDown() override {
    for (TScValueRec* c : FCells) ScDisposeValue(Exec.Pool, c);
  }
  TScValueRec* New(TScTypeRec& T) {
    TScValueRec* c = ScCreateValue(Exec.Pool, &T);
    FCells.push_back(c);
    return c;
  }
  // A cell of an integer type holding V truncated to its width.
  TScValueRec* Int(TScTypeRec& T, std::int64_t V) {
    TScValueRec* c = New(T);
    // Signed and unsigned types of one width share a case because only the bits matter: -1 in an
    // S8 cell is stored as 0xFF, and Value reads it back as -1. The default writes 32 bits, so
    // this helper is for ordinal types only.
    switch (T.BaseType) {
      case btU8:
      case btS8:
      case btChar: c->Data.U8 = static_cast<std::uint8_t>(V); break;
      case btU16:
      case btS16:
      case btWideChar: c->Data.U16 = static_cast<std::uint16_t>(V); break;
      case btS64: c->Data.S64 = V; break;
      default: c->Data.U32 = static_cast<std::uint32_t>(V); break;
    }
    return c;
  }
  // Reads the cell by its own type, so signed values are sign-extended: the byte 0xFE gives 254
  // for U8 and -2 for S8. Anything not listed is read as Int64.
  std::int64_t Value(const TScValueRec* C) {
    switch (ScBaseOf(C)) {
      case btU8: return C->Data.U8;
      case btS8: return C->Data.S8;
      case btU16: return C->Data.U16;
      case btS16: return C->Data.S16;
      case btU32: return C->Data.U32;
      case btS32: return C->Data.S32;
      case btChar: return C->Data.U8;
      case btWideChar: return C->Data.U16;
      default: return C->Data.S64;
    }
  }
  std::uint8_t Code() { return Exec.ExceptionCode; }
  // Raises "no error" over the last error, so that a code left by one check cannot be taken for
  // the outcome of the next.
  void ClearError() { Exec.RaiseRuntimeError(0xFFFFFFFF, 0xFFFFFFFF, ErNoError, std::string(), nullptr); }
  TScValueRec* Str(const std::string& S) {
    TScValueRec* c = New(String);
    ScSetString(c, S);
    return c;
  }
  // The value is rounded to the type's own precision when stored. A Single 0.1 and a Double 0.1
  // therefore hold different numbers, which CompareByTheTable relies on.
  TScValueRec* Real(TScTypeRec& T, long double V) {
    TScValueRec* c = New(T);
    if (T.BaseType == btSingle) c->Data.Single = static_cast<float>(V);
    else if (T.BaseType == btDouble) c->Data.Double = static_cast<double>(V);
    else ScSetExtended(c, V);
    return c;
  }
  // A set is kept as a string of its bytes, with element n in bit n, so 0b100 is the set holding
  // only 2. One byte is enough for the 3-bit sets used here.
  TScValueRec* SetOf(TScTypeRec& T, unsigned char Bits) {
    TScValueRec* c = New(T);
    ScSetString(c, std::string(1, static_cast<char>(Bits)));
    return c;
  }

  TScExec Exec;
  // Set3 and Set3b get the same contents in SetUp but are two records. Operations between them
  // must fail, which shows that equal size does not make two set types the same.
  TScTypeRec U8 = Ty(btU8), S8 = Ty(btS8), U16 = Ty(btU16), S16 = Ty(btS16), U32 = Ty(btU32), S32 = Ty(btS32),
             S64 = Ty(btS64), Single = Ty(btSingle), Double = Ty(btDouble), Extended = Ty(btExtended),
             String = Ty(btString), Char = Ty(btChar), WideString = Ty(btWideString), WideChar = Ty(btWideChar),
             Variant = Ty(btVariant), Set3 = Ty(btSet), Set3b = Ty(btSet), Record = Ty(btRecord);
  std::vector<TScValueRec*> FCells;

  void SetUp() override {
    Set3.SetBitCount = Set3b.SetBitCount = 3;
    Set3.SetByteSize = Set3b.SetByteSize = 1;
    Record.FieldTypes = {&S32};
  }
};

}  // namespace

// Each golden line reads "type op a b expected", with both operands of the named type. Calc leaves
// its result in the first operand, so the destination cell is what gets compared.
TEST_F(Operations, IntegerOperationsAgreeWithFreePascal) {
  std::map<std::string, TScTypeRec*> types = {{"Byte", &U8},     {"ShortInt", &S8}, {"Word", &U16},
                                              {"SmallInt", &S16}, {"LongWord", &U32}, {"LongInt", &S32},
                                              {"Int64", &S64}};
  std::map<std::string, std::uint8_t> ops = {{"+", coAdd},   {"-", coSub}, {"*", coMul},   {"div", coDiv},
                                             {"mod", coMod}, {"shl", coShl}, {"shr", coShr}, {"and", coAnd},
                                             {"or", coOr},   {"xor", coXor}};
  const std::vector<std::string> lines = FpcGoldenLines("ValueOpsGolden");
  // Without a lower bound, an empty or shortened golden list would pass with little or nothing
  // checked.
  ASSERT_GT(lines.size(), 5000u);
  int checked = 0;
  for (const std::string& line : lines) {
    std::istringstream in(line);
    std::string type, op;
    std::int64_t a = 0, b = 0, expected = 0;
    in >> type >> op >> a >> b;
    // Unsigned 64-bit printouts do not occur: every type fits Int64.
    in >> expected;
    // Must come before the lookups below: operator[] on a map adds a missing name with a null type
    // or operator 0 instead of failing.
    ASSERT_TRUE(types.count(type) && ops.count(op)) << line;
    TScValueRec* dest = Int(*types[type], a);
    TScValueRec* src = Int(*types[type], b);
    ASSERT_TRUE(Exec.Calc(dest, src, ops[op])) << line << ": error " << int(Code());
    EXPECT_EQ(Value(dest), expected) << line;
    ++checked;
    // Each line makes two cells, so they are given back after every 501 lines instead of piling up
    // until the end. The list is cleared because TearDown leaves the old pointers in it.
    if (FCells.size() > 1000) {
      TearDown();
      FCells.clear();
    }
  }
  EXPECT_EQ(checked, static_cast<int>(lines.size()));
}

// The result takes the destination's width: 100 + 200 is 300, and its low byte is 44 for U8 and S8
// alike. Narrow operands are widened to 32 bits before a shift: S16 -2 becomes 0xFFFFFFFE, and
// shifted right by 20 that is 0xFFF, or 4095.
TEST_F(Operations, CalcByTheTable) {
  struct {
    const char* what;
    TScTypeRec* dest;
    std::int64_t a;
    // Shift counts wrap differently by width. For the narrower types 33 acts as 1, a wrap at 32.
    // For Int64 the counts 64 and 127 clear the value, 129 acts as 1 and 259 as 3, so the wrap is
    // at 128.
    std::uint8_t op;
    TScTypeRec* src;
    std::int64_t b;
    // The destination after the call, also checked when the call fails: in every error row it
    // equals the starting value, so a refused operation must not write.
    std::int64_t result;
    // The lowest S32 divided by -1 would be 2147483648, which does not fit, and is an error; the
    // same division in Int64 wraps back to the lowest value without one.
    std::uint8_t error;
  } cases[] = {
      {"U8 100+200 wraps", &U8, 100, coAdd, &S32, 200, 44, 0},
      {"S8 100+200 wraps", &S8, 100, coAdd, &S32, 200, 44, 0},
      {"S8 -2 shr 1", &S8, -2, coShr, &S32, 1, -1, 0},
      {"U8 254 shr 1", &U8, 254, coShr, &S32, 1, 127, 0},
      {"shift by 33 is by 1", &U8, 3, coShl, &S32, 33, 6, 0},
      {"S16 -2 shr 20 widens to 32 bits", &S16, -2, coShr, &S32, 20, 4095, 0},
      {"U32 max div 2", &U32, 0xFFFFFFFF, coDiv, &S32, 2, 0x7FFFFFFF, 0},
      {"S32 -1 div 2", &S32, -1, coDiv, &S32, 2, 0, 0},
      {"S32 -7 mod 2 keeps the dividend's sign", &S32, -7, coMod, &S32, 2, -1, 0},
      {"U8 by 0", &U8, 5, coDiv, &S32, 0, 5, ErDivideByZero},
      {"S32 mod 0", &S32, 5, coMod, &S32, 0, 5, ErDivideByZero},
      {"Int64 by 0", &S64, 5, coDiv, &S64, 0, 5, ErDivideByZero},
      {"S32 min div -1", &S32, INT32_MIN, coDiv, &S32, -1, INT32_MIN, erException},
      {"Int64 min div -1 wraps", &S64, INT64_MIN, coDiv, &S64, -1, INT64_MIN, 0},
      {"Int64 min mod -1", &S64, INT64_MIN, coMod, &S64, -1, 0, 0},
      {"Int64 shl 64 clears", &S64, 1, coShl, &S32, 64, 0, 0},
      {"Int64 shl 127 clears", &S64, 1, coShl, &S32, 127, 0, 0},
      {"Int64 shl 129 shifts by 1", &S64, 1, coShl, &S32, 129, 2, 0},
      {"Int64 shl 256+3 uses the low byte", &S64, 1, coShl, &S32, 259, 8, 0},
      {"Int64 shr is logical", &S64, -1, coShr, &S32, 60, 15, 0},
      {"U32 + Int64 takes the low 32 bits", &U32, 1, coAdd, &S64, 0x100000002LL, 3, 0},
      {"Char + 1", &Char, 'a', coAdd, &S32, 1, 'b', 0},
      {"Char * 2 refused", &Char, 'a', coMul, &S32, 2, 'a', ErTypeMismatch},
      {"operator 10", &S32, 1, 10, &S32, 1, 1, erInvalidOpcodeParameter},
  };
  for (const auto& c : cases) {
    ClearError();
    TScValueRec* d = Int(*c.dest, c.a);
    const bool ok = Exec.Calc(d, Int(*c.src, c.b), c.op);
    EXPECT_EQ(ok, c.error == 0) << c.what;
    EXPECT_EQ(Code(), c.error) << c.what;
    EXPECT_EQ(Value(d), c.result) << c.what;
  }
}

TEST_F(Operations, CalcFailedConversions) {
  // The operation runs with 0 and then reports the mismatch.
  TScValueRec* u = Int(U32, 7);
  // 7 * 0 is stored although the call returns false, so a failed conversion does change an integer
  // destination.
  EXPECT_FALSE(Exec.Calc(u, Str("ab"), coMul));
  EXPECT_EQ(Code(), ErTypeMismatch);
  EXPECT_EQ(u->Data.U32, 0u);
  ClearError();
  // The multiplication left 0 here, so the dividend is set again. The unreadable string counts as
  // 0, and the division by it is reported instead of the mismatch.
  u->Data.U32 = 7;
  EXPECT_FALSE(Exec.Calc(u, Str("ab"), coDiv));
  EXPECT_EQ(Code(), ErDivideByZero) << "a failed divide reports the division";
  ClearError();
  TScValueRec* s = Str("text");
  // Unlike the integer case above, a string destination keeps its text when the source cannot be
  // appended.
  EXPECT_FALSE(Exec.Calc(s, Real(Double, 1.5), coAdd));
  EXPECT_EQ(Code(), ErTypeMismatch);
  EXPECT_EQ(ScStringOf(s), "text");
  ClearError();
  EXPECT_FALSE(Exec.Calc(s, Str("x"), coSub));
  EXPECT_EQ(Code(), ErTypeMismatch);
  ClearError();
  EXPECT_TRUE(Exec.Calc(s, Int(Char, '!'), coAdd));
  EXPECT_EQ(ScStringOf(s), "text!");
  TScValueRec* w = New(WideString);
  // The byte 0xE8 becomes U+010D and not U+00E8, so bytes go through a code page on their way into
  // a WideString and are not merely widened.
  EXPECT_TRUE(Exec.Calc(w, Str("\xE8"), coAdd));
  EXPECT_EQ(ScWideStringOf(w), u"\u010D");
}

TEST_F(Operations, RealArithmeticAndFaults) {
  // The same cell runs through the next steps: 1.5 * 2 is 3, and 3 / 2 is 1.5 again. The result
  // stays a Double whether the source is an integer or an Extended.
  TScValueRec* d = Real(Double, 1.5);
  EXPECT_TRUE(Exec.Calc(d, Int(S32, 2), coMul));
  EXPECT_EQ(d->Data.Double, 3.0);
  EXPECT_TRUE(Exec.Calc(d, Real(Extended, 2), coDiv));
  EXPECT_EQ(d->Data.Double, 1.5);
  EXPECT_FALSE(Exec.Calc(d, Int(S32, 0), coDiv));
  EXPECT_EQ(Code(), ErDivideByZero);
  // A real division by zero also leaves an exception object, not just an error code.
  ASSERT_TRUE(Exec.ExceptionObject);
  ClearError();
  EXPECT_FALSE(Exec.Calc(Real(Extended, 0), Int(S32, 0), coDiv));
  EXPECT_EQ(Code(), ErMathError) << "0/0 is an invalid operation";
  ClearError();
  // 3e39 would fit a Double but is beyond the Single limit of about 3.4e38, so overflow is judged
  // by the destination's type.
  EXPECT_FALSE(Exec.Calc(Real(Single, 3e38), Real(Single, 10), coMul));
  EXPECT_EQ(Code(), ErMathError) << "overflow of a Single";
  ClearError();
  EXPECT_FALSE(Exec.Calc(Real(Double, 1), Int(S32, 1), coShl));
  EXPECT_EQ(Code(), ErTypeMismatch);
}

// On sets + is union, - is difference and * is intersection. One cell carries through, so the
// order matters: 011 + 110 gives 111 (7), minus 010 gives 101 (5), times 100 gives 100 (4).
TEST_F(Operations, Sets) {
  TScValueRec* a = SetOf(Set3, 0b011);
  EXPECT_TRUE(Exec.Calc(a, SetOf(Set3, 0b110), coAdd));
  EXPECT_EQ(ScStringOf(a), "\x07");
  EXPECT_TRUE(Exec.Calc(a, SetOf(Set3, 0b010), coSub));
  EXPECT_EQ(ScStringOf(a), "\x05");
  EXPECT_TRUE(Exec.Calc(a, SetOf(Set3, 0b100), coMul));
  EXPECT_EQ(ScStringOf(a), "\x04");
  EXPECT_FALSE(Exec.Calc(a, SetOf(Set3b, 0b001), coAdd));
  EXPECT_EQ(Code(), ErTypeMismatch);
  EXPECT_EQ(ScStringOf(a), "\x04") << "another set type leaves the destination";
}

// The first two rows pin down signedness: 0xFFFFFFFF > 1 holds only when compared unsigned, and -1
// < 1 only when compared signed. In both, the left operand's type fits the answer. A byte against
// a string acts as a one-character string, so 'a' sorts before "ab".
TEST_F(Operations, CompareByTheTable) {
  struct {
    const char* what;
    TScValueRec* left;
    // For cpIn the left side is the element and the right side the set. An element past the set's
    // bit count, such as 3 in a set of 3 bits, is an error and not simply "not in".
    std::uint8_t op;
    TScValueRec* right;
    int result;  // -1: error
    std::uint8_t error;
  } cases[] = {
      {"unsigned", Int(U32, 0xFFFFFFFF), cpGreater, Int(S32, 1), 1, 0},
      {"signed", Int(S32, -1), cpLess, Int(U32, 1), 1, 0},
      {"signed 8-bit", Int(S8, -1), cpLess, Int(S8, 0), 1, 0},
      {"byte against a string", Int(U8, 'b'), cpGreater, Str("a"), 1, 0},
      {"byte against a string, longer", Int(U8, 'a'), cpLess, Str("ab"), 1, 0},
      {"strings, shorter first", Str("ab"), cpLess, Str("abc"), 1, 0},
      {"strings bytewise", Str("\xE8"), cpGreater, Str("z"), 1, 0},
      {"char against a string", Int(Char, 'x'), cpEqual, Str("x"), 1, 0},
      {"Int64", Int(S64, -5000000000LL), cpLess, Int(S32, 0), 1, 0},
      {"Single 0.1 against Double 0.1", Real(Single, 0.1), cpEqual, Real(Double, 0.1), 0, 0},
      {"Double 0.1 against Double 0.1", Real(Double, 0.1), cpEqual, Real(Double, 0.1), 1, 0},
      {"real against an integer", Real(Extended, 2), cpGreaterEqual, Int(S32, 2), 1, 0},
      {"real against a string", Real(Extended, 2), cpEqual, Str("2"), -1, ErTypeMismatch},
      {"operator 7", Int(S32, 1), 7, Int(S32, 1), -1, erInvalidOpcodeParameter},
      {"records", New(Record), cpEqual, New(Record), -1, ErTypeMismatch},
      {"2 in a set of 3 bits", Int(S32, 2), cpIn, SetOf(Set3, 0b100), 1, 0},
      {"1 in a set of 3 bits", Int(S32, 1), cpIn, SetOf(Set3, 0b100), 0, 0},
      {"3 in a set of 3 bits", Int(S32, 3), cpIn, SetOf(Set3, 0b100), -1, erOutofRecordRange},
      {"in a non-set", Int(S32, 1), cpIn, Int(S32, 1), -1, ErTypeMismatch},
      {"set >=", SetOf(Set3, 0b111), cpGreaterEqual, SetOf(Set3, 0b101), 1, 0},
      {"set <=", SetOf(Set3, 0b111), cpLessEqual, SetOf(Set3, 0b101), 0, 0},
      {"set <>", SetOf(Set3, 0b111), cpNotEqual, SetOf(Set3, 0b101), 1, 0},
      {"set >", SetOf(Set3, 0b111), cpGreater, SetOf(Set3, 0b101), -1, ErTypeMismatch},
      {"sets of two types", SetOf(Set3, 1), cpEqual, SetOf(Set3b, 1), -1, ErTypeMismatch},
      {"WideString order", New(WideString), cpLess, Str("a"), 1, 0},
  };
  for (const auto& c : cases) {
    ClearError();
    // Starts at 7, which is neither 0 nor 1, so a comparison that succeeds without writing its
    // result is noticed.
    TScValueRec* dest = Int(U8, 7);
    const bool ok = Exec.Compare(c.left, c.right, dest, c.op);
    EXPECT_EQ(ok, c.result >= 0) << c.what;
    EXPECT_EQ(Code(), c.error) << c.what;
    if (c.result >= 0) {
      EXPECT_EQ(dest->Data.U8, c.result) << c.what;
    }
  }
}

TEST_F(Operations, CompareWithNullVariants) {
  // An untouched Variant holds Null in its nested cell, and that inner cell is compared directly.
  // It belongs to the Variant, which New has recorded, so it is not recorded for disposal itself.
  TScValueRec* null1 = New(Variant)->Data.Nested;
  TScValueRec* null2 = New(Variant)->Data.Nested;
  TScValueRec* five = Int(S32, 5);
  TScValueRec* dest = Int(S32, 9);
  // Null equals only another Null, and = and <> answer without an error. Ordering against Null is
  // a type mismatch, while cpIn is refused as an invalid operator.
  struct {
    TScValueRec* l;
    TScValueRec* r;
    std::uint8_t op;
    int result;
    std::uint8_t error;
  } cases[] = {
      {null1, five, cpEqual, 0, 0},       {null1, five, cpNotEqual, 1, 0}, {five, null1, cpEqual, 0, 0},
      {null1, null2, cpEqual, 1, 0},      {null1, null2, cpNotEqual, 0, 0}, {null1, five, cpGreater, -1, ErTypeMismatch},
      {null1, null2, cpIn, -1, erInvalidOpcodeParameter},
  };
  for (const auto& c : cases) {
    ClearError();
    EXPECT_EQ(Exec.Compare(c.l, c.r, dest, c.op), c.result >= 0);
    EXPECT_EQ(Code(), c.error);
    if (c.result >= 0) {
      EXPECT_EQ(dest->Data.S32, c.result);
    }
  }
  ClearError();
  EXPECT_FALSE(Exec.Compare(five, five, Str(""), cpEqual)) << "a string cannot hold the result";
  EXPECT_EQ(Code(), ErTypeMismatch);
  ClearError();
  EXPECT_FALSE(Exec.Compare(five, five, New(Variant), cpEqual)) << "nor can a Variant";
}

// The unary operations change the cell in place, so several checks build on the value left by the
// one before.
TEST_F(Operations, UnaryOperations) {
  TScValueRec* b = Int(U8, 0);
  EXPECT_TRUE(Exec.NotValue(b));
  EXPECT_EQ(b->Data.U8, 1);
  EXPECT_TRUE(Exec.NotValue(b));
  EXPECT_EQ(b->Data.U8, 0);
  TScValueRec* s = Int(S16, 5);
  EXPECT_TRUE(Exec.NegValue(s));
  EXPECT_EQ(s->Data.S16, -5);
  TScValueRec* u = Int(U8, 1);
  // Negating an unsigned value wraps within its width: -1 in a byte is 255.
  EXPECT_TRUE(Exec.NegValue(u));
  EXPECT_EQ(u->Data.U8, 255);
  TScValueRec* r = Real(Single, 2.5);
  EXPECT_TRUE(Exec.NegValue(r));
  EXPECT_EQ(r->Data.Single, -2.5f);
  TScValueRec* big = Int(S64, 5000000000LL);
  EXPECT_TRUE(Exec.NegValue(big)) << "Int64 negation, which the compiler emits";
  EXPECT_EQ(big->Data.S64, -5000000000LL);
  // Works on the -5000000000 left by the negation above: inverting all bits gives -x - 1, which is
  // 4999999999.
  EXPECT_TRUE(Exec.BitNotValue(big));
  EXPECT_EQ(big->Data.S64, 4999999999LL);
  TScValueRec* w = Int(U16, 0x00FF);
  EXPECT_TRUE(Exec.BitNotValue(w));
  EXPECT_EQ(w->Data.U16, 0xFF00);
  // NotValue refuses Int64, although NegValue and BitNotValue accept it.
  EXPECT_FALSE(Exec.NotValue(Int(S64, 0)));
  EXPECT_EQ(Code(), ErTypeMismatch);
  ClearError();
  EXPECT_FALSE(Exec.BitNotValue(Real(Double, 1)));
  EXPECT_EQ(Code(), ErTypeMismatch);
  ClearError();
  EXPECT_FALSE(Exec.NegValue(Str("x")));
  EXPECT_EQ(Code(), ErTypeMismatch);
}
