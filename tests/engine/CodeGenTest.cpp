// The code generator's output, byte for byte: one golden listing per code
// shape (read back through the test disassembler), the exact bytes of the
// smallest bodies, inline constants of every width, debug positions and the
// balance of temporaries.
//
// Type numbers in the listings are those of the output type table: t0
// Extended, t3 Int64, t5 LongWord, t6 LongInt, t12 Char, t13 Boolean, t14
// Byte; t15 and up are the types a program adds. L is a local or temporary,
// P a parameter (P0 a function's result), G a global.
#include <gtest/gtest.h>

#include "tests/engine/CodeListing.h"
#include "tests/engine/CompilerFixture.h"

using namespace qn;
using namespace qn::test;

namespace {

// Compiles short scripts and compares what the generator emits with fixed expectations. A table
// pairs sources with listings, and one loop runs through it; the remaining tests look at raw
// bytes, inline constants, leftover temporaries and debug positions. Most go through helpers that
// compile a text and return a listing or hand the finished compiler to a callback. Procedure 0 is
// the main block and declared routines follow from 1. Since positions and jump targets are part of
// the listings, a change in the size of one instruction shifts the rest of its listing.
struct TShape {
  // Printed when the comparison fails, so it should tell the shapes apart without the source.
  const char* Name;
  const char* Text;
  // Which procedure of the program to list: 0 for the main block, 1 for the first declared
  // routine. A table entry lists just one of them, so a routine and its caller need separate
  // entries.
  std::uint32_t Proc;
  // Each line starts with the byte position of its instruction, and jumps show the position they
  // lead to. The differences give the sizes: PUSHTYPE takes 5 bytes, POP 1, an assignment between
  // two plain variables 11 and one from an Integer constant 15. That is why the second shape runs
  // 0, 5, 20.
  const char* Listing;
};

// Loops keep one Boolean temporary for their whole run: WHILE pushes it at 0, jumps back to 5 and
// pops it at 46. IF pops its temporary before the jump, so both branches start balanced. In the
// FOR over a Byte, position 75 compares with 255 before 1 is added, because 255 + 1 would wrap to
// 0 and the loop would not end. In the BREAK out of a try, 73 jumps to 97, which stores 1 in L1;
// the finally part runs at 80, and the test at 119 then leads through 159 to the loop's end at
// 186.
const TShape Shapes[] = {
    {"empty main block", "begin end.", 0, "  0: RET\n"},
    {"local assigned a constant", "procedure P; var i: Integer; begin i := 1; end; begin end.", 1,
     "  0: PUSHTYPE t6\n"
     "  5: ASSIGN L0, const(t6) 1\n"
     "  20: RET\n"},
    {"function result from an operation", "function F(a, b: Integer): Integer; begin Result := a + b; end; begin end.",
     1,
     "  0: PUSHTYPE t6\n"
     "  5: ASSIGN L0, P1\n"
     "  16: CALC op0 L0, P2\n"
     "  28: ASSIGN P0, L0\n"
     "  39: POP\n"
     "  40: RET\n"},
    {"call into a variable of the result type",
     "function F(a, b: Integer): Integer; begin Result := a; end; var x, a, b: Integer; begin x := F(a, b); end.", 0,
     "  0: PUSHTYPE t6\n"
     "  5: ASSIGN L0, G2\n"
     "  16: PUSHTYPE t6\n"
     "  21: ASSIGN L1, G1\n"
     "  32: PUSHVAR G0\n"
     "  38: CALL 1\n"
     "  43: POP\n"
     "  44: POP\n"
     "  45: POP\n"
     "  46: RET\n"},
    {"call into another type, and a result not used",
     "function F(a, b: Integer): Integer; begin Result := a; end; var x: Byte; a, b: Integer;"
     " begin x := F(a, b); F(a, 1); end.",
     0,
     "  0: PUSHTYPE t6\n"
     "  5: PUSHTYPE t6\n"
     "  10: ASSIGN L1, G2\n"
     "  21: PUSHTYPE t6\n"
     "  26: ASSIGN L2, G1\n"
     "  37: PUSHVAR L0\n"
     "  43: CALL 1\n"
     "  48: POP\n"
     "  49: POP\n"
     "  50: POP\n"
     "  51: ASSIGN G0, L0\n"
     "  62: POP\n"
     "  63: PUSHTYPE t6\n"
     "  68: PUSHTYPE t6\n"
     "  73: ASSIGN L1, const(t6) 1\n"
     "  88: PUSHTYPE t6\n"
     "  93: ASSIGN L2, G1\n"
     "  104: PUSHVAR L0\n"
     "  110: CALL 1\n"
     "  115: POP\n"
     "  116: POP\n"
     "  117: POP\n"
     "  118: POP\n"
     "  119: RET\n"},
    {"by-reference argument",
     "procedure P(var s: string; n: Integer); begin s := s; end; var t: string; begin P(t, 5); end.", 0,
     "  0: PUSHTYPE t6\n"
     "  5: ASSIGN L0, const(t6) 5\n"
     "  20: PUSHTYPE t15\n"
     "  25: SETPTR L1, G0\n"
     "  36: CALL 1\n"
     "  41: POP\n"
     "  42: POP\n"
     "  43: RET\n"},
    {"assignment to itself, and an operation into a temporary",
     "var x, a: Integer; begin x := x; x := a + 1; end.", 0,
     "  0: PUSHTYPE t6\n"
     "  5: ASSIGN L0, G1\n"
     "  16: CALC op0 L0, const(t6) 1\n"
     "  32: ASSIGN G0, L0\n"
     "  43: POP\n"
     "  44: RET\n"},
    {"unary operators and a cast", "var x: Integer; begin x := -x; x := not x; x := Integer(x); end.", 0,
     "  0: PUSHTYPE t6\n"
     "  5: ASSIGN L0, G0\n"
     "  16: NEG L0\n"
     "  22: ASSIGN G0, L0\n"
     "  33: POP\n"
     "  34: PUSHTYPE t6\n"
     "  39: ASSIGN L0, G0\n"
     "  50: BNOT L0\n"
     "  56: ASSIGN G0, L0\n"
     "  67: POP\n"
     "  68: PUSHTYPE t6\n"
     "  73: ASSIGN L0, G0\n"
     "  84: ASSIGN G0, L0\n"
     "  95: POP\n"
     "  96: RET\n"},
    {"string element written and read", "var s: string; c: Char; begin s[1] := 'a'; c := s[2]; end.", 0,
     "  0: PUSHTYPE t15\n"
     "  5: SETPTR L0, G0\n"
     "  16: PUSHTYPE t6\n"
     "  21: ASSIGN L1, const(t6) 1\n"
     "  36: PUSHTYPE t12\n"
     "  41: ASSIGN L2, const(t12) 97\n"
     "  53: CALL 1\n"
     "  58: POP\n"
     "  59: POP\n"
     "  60: POP\n"
     "  61: PUSHTYPE t6\n"
     "  66: ASSIGN L0, const(t6) 2\n"
     "  81: PUSHTYPE t15\n"
     "  86: SETPTR L1, G0\n"
     "  97: PUSHVAR G1\n"
     "  103: CALL 2\n"
     "  108: POP\n"
     "  109: POP\n"
     "  110: POP\n"
     "  111: RET\n"},
    {"element selected by an expression", "var a: array of Integer; i: Integer; begin a[i + 1] := 5; end.", 0,
     "  0: PUSHTYPE t16\n"
     "  5: SETPTR L0, G0\n"
     "  16: PUSHTYPE t5\n"
     "  21: PUSHTYPE t6\n"
     "  26: ASSIGN L2, G1\n"
     "  37: CALC op0 L2, const(t6) 1\n"
     "  53: ASSIGN L1, L2\n"
     "  64: POP\n"
     "  65: SETPTR L0, L0[L1]\n"
     "  80: POP\n"
     "  81: ASSIGN L0, const(t6) 5\n"
     "  96: POP\n"
     "  97: RET\n"},
    {"element selected by a variable and by a constant",
     "var a: array of Integer; i: Integer; begin a[i] := a[3]; end.", 0,
     "  0: ASSIGN G0[G1], G0[3]\n"
     "  19: RET\n"},
    {"array constructor into a dynamic array", "var a: array of Integer; begin a := [1, 2]; end.", 0,
     "  0: PUSHTYPE t15\n"
     "  5: PUSHTYPE t6\n"
     "  10: ASSIGN L1, const(t6) 2\n"
     "  25: PUSHVAR L0\n"
     "  31: CALL 1\n"
     "  36: POP\n"
     "  37: POP\n"
     "  38: ASSIGN L0[0], const(t6) 1\n"
     "  57: ASSIGN L0[1], const(t6) 2\n"
     "  76: ASSIGN G0, L0\n"
     "  87: POP\n"
     "  88: RET\n"},
    {"constant set and IN", "var s: set of Char; c: Char; b: Boolean; begin s := ['a', 'c']; b := c in s; end.", 0,
     "  0: ASSIGN G0, const(t15) <32 bytes>\n"
     "  43: PUSHTYPE t13\n"
     "  48: COMPARE op6 L0, G1, G0\n"
     "  65: ASSIGN G2, L0\n"
     "  76: POP\n"
     "  77: RET\n"},
    {"comparisons widened where the left operand cannot hold the right one",
     "var i: Integer; e: Extended; c: Cardinal; b: Boolean; begin b := i < e; b := i < c; b := c < 5; end.", 0,
     "  0: PUSHTYPE t13\n"
     "  5: PUSHTYPE t0\n"
     "  10: ASSIGN L1, G0\n"
     "  21: COMPARE op3 L0, L1, G1\n"
     "  38: POP\n"
     "  39: ASSIGN G3, L0\n"
     "  50: POP\n"
     "  51: PUSHTYPE t13\n"
     "  56: PUSHTYPE t3\n"
     "  61: ASSIGN L1, G0\n"
     "  72: COMPARE op3 L0, L1, G2\n"
     "  89: POP\n"
     "  90: ASSIGN G3, L0\n"
     "  101: POP\n"
     "  102: PUSHTYPE t13\n"
     "  107: COMPARE op3 L0, G2, const(t6) 5\n"
     "  128: ASSIGN G3, L0\n"
     "  139: POP\n"
     "  140: RET\n"},
    {"if then else", "var b: Boolean; x: Integer; begin if b then x := 1 else x := 2; end.", 0,
     "  0: PUSHTYPE t13\n"
     "  5: ASSIGN L0, G0\n"
     "  16: SETFLAG L0 invert 1\n"
     "  23: POP\n"
     "  24: FLAGGOTO -> 49\n"
     "  29: ASSIGN G1, const(t6) 1\n"
     "  44: GOTO -> 64\n"
     "  49: ASSIGN G1, const(t6) 2\n"
     "  64: RET\n"},
    {"if with an empty then-branch", "var b: Boolean; x: Integer; begin if b then else x := 2; end.", 0,
     "  0: PUSHTYPE t13\n"
     "  5: ASSIGN L0, G0\n"
     "  16: SETFLAG L0 invert 1\n"
     "  23: POP\n"
     "  24: FLAGGOTO -> 34\n"
     "  29: GOTO -> 49\n"
     "  34: ASSIGN G1, const(t6) 2\n"
     "  49: RET\n"},
    {"while", "var b: Boolean; x: Integer; begin while b do x := 1; end.", 0,
     "  0: PUSHTYPE t13\n"
     "  5: ASSIGN L0, G0\n"
     "  16: COND_NOTGOTO L0 -> 46\n"
     "  26: ASSIGN G1, const(t6) 1\n"
     "  41: GOTO -> 5\n"
     "  46: POP\n"
     "  47: RET\n"},
    {"repeat", "var b: Boolean; x: Integer; begin repeat x := 1; until b; end.", 0,
     "  0: PUSHTYPE t13\n"
     "  5: ASSIGN G1, const(t6) 1\n"
     "  20: ASSIGN L0, G0\n"
     "  31: COND_NOTGOTO L0 -> 5\n"
     "  41: POP\n"
     "  42: RET\n"},
    {"for to a constant below the limit", "var i, x: Integer; begin for i := 1 to 10 do x := i; end.", 0,
     "  0: ASSIGN G0, const(t6) 1\n"
     "  15: PUSHTYPE t13\n"
     "  20: COMPARE op1 L0, G0, const(t6) 10\n"
     "  41: COND_NOTGOTO L0 -> 83\n"
     "  51: ASSIGN G1, G0\n"
     "  62: CALC op0 G0, const(t6) 1\n"
     "  78: GOTO -> 20\n"
     "  83: POP\n"
     "  84: RET\n"},
    {"for downto", "var i, x, n: Integer; begin for i := n downto 1 do x := i; end.", 0,
     "  0: ASSIGN G0, G2\n"
     "  11: PUSHTYPE t13\n"
     "  16: COMPARE op0 L0, G0, const(t6) 1\n"
     "  37: COND_NOTGOTO L0 -> 79\n"
     "  47: ASSIGN G1, G0\n"
     "  58: CALC op1 G0, const(t6) 1\n"
     "  74: GOTO -> 16\n"
     "  79: POP\n"
     "  80: RET\n"},
    {"for whose end may be the limit of its variable's type",
     "var i: Integer; b: Byte; begin for b := 0 to i do i := b; end.", 0,
     "  0: ASSIGN G1, const(t6) 0\n"
     "  15: PUSHTYPE t13\n"
     "  20: PUSHTYPE t3\n"
     "  25: ASSIGN L1, G1\n"
     "  36: COMPARE op1 L0, L1, G0\n"
     "  53: POP\n"
     "  54: COND_NOTGOTO L0 -> 121\n"
     "  64: ASSIGN G0, G1\n"
     "  75: COMPARE op5 L0, G1, const(t14) 255\n"
     "  93: COND_GOTO L0 -> 121\n"
     "  103: CALC op0 G1, const(t14) 1\n"
     "  116: GOTO -> 20\n"
     "  121: POP\n"
     "  122: RET\n"},
    {"case", "var i, x: Integer; begin case i of 1: x := 1; 2: x := 2 else x := 3 end; end.", 0,
     "  0: PUSHTYPE t6\n"
     "  5: ASSIGN L0, G0\n"
     "  16: PUSHTYPE t13\n"
     "  21: COMPARE op5 L1, const(t6) 1, L0\n"
     "  42: COND_NOTGOTO L1 -> 72\n"
     "  52: ASSIGN G1, const(t6) 1\n"
     "  67: GOTO -> 138\n"
     "  72: COMPARE op5 L1, const(t6) 2, L0\n"
     "  93: COND_NOTGOTO L1 -> 123\n"
     "  103: ASSIGN G1, const(t6) 2\n"
     "  118: GOTO -> 138\n"
     "  123: ASSIGN G1, const(t6) 3\n"
     "  138: POP\n"
     "  139: POP\n"
     "  140: RET\n"},
    {"try except", "var x: Integer; begin try x := 1; except x := 2; end; end.", 0,
     "  0: PUSHEXCEPTIONHANDLER - 34 - 51\n"
     "  17: ASSIGN G0, const(t6) 1\n"
     "  32: POPEXCEPTIONHANDLER phase 0\n"
     "  34: ASSIGN G0, const(t6) 2\n"
     "  49: POPEXCEPTIONHANDLER phase 2\n"
     "  51: RET\n"},
    {"try finally except", "var x: Integer; begin try x := 1; finally x := 2; except x := 3; end; end.", 0,
     "  0: PUSHEXCEPTIONHANDLER 34 51 - 68\n"
     "  17: ASSIGN G0, const(t6) 1\n"
     "  32: POPEXCEPTIONHANDLER phase 0\n"
     "  34: ASSIGN G0, const(t6) 2\n"
     "  49: POPEXCEPTIONHANDLER phase 1\n"
     "  51: ASSIGN G0, const(t6) 3\n"
     "  66: POPEXCEPTIONHANDLER phase 2\n"
     "  68: RET\n"},
    {"try except finally", "var x: Integer; begin try x := 1; except x := 2; finally x := 3; end; end.", 0,
     "  0: PUSHEXCEPTIONHANDLER - 34 51 68\n"
     "  17: ASSIGN G0, const(t6) 1\n"
     "  32: POPEXCEPTIONHANDLER phase 0\n"
     "  34: ASSIGN G0, const(t6) 2\n"
     "  49: POPEXCEPTIONHANDLER phase 2\n"
     "  51: ASSIGN G0, const(t6) 3\n"
     "  66: POPEXCEPTIONHANDLER phase 3\n"
     "  68: RET\n"},
    {"label and goto", "label L; var i: Integer; begin L: i := 1; goto L; end.", 0,
     "  0: ASSIGN G0, const(t6) 1\n"
     "  15: GOTO -> 0\n"
     "  20: RET\n"},
    // A BREAK out of a CASE pops the CASE's two temporaries on its way.
    {"break out of a case", "var i: Integer; begin for i := 1 to 3 do case i of 1: break; end; end.", 0,
     "  0: ASSIGN G0, const(t6) 1\n"
     "  15: PUSHTYPE t13\n"
     "  20: COMPARE op1 L0, G0, const(t6) 3\n"
     "  41: COND_NOTGOTO L0 -> 148\n"
     "  51: PUSHTYPE t6\n"
     "  56: ASSIGN L1, G0\n"
     "  67: PUSHTYPE t13\n"
     "  72: COMPARE op5 L2, const(t6) 1, L1\n"
     "  93: COND_NOTGOTO L2 -> 113\n"
     "  103: GOTO -> 120\n"
     "  108: GOTO -> 113\n"
     "  113: POP\n"
     "  114: POP\n"
     "  115: GOTO -> 127\n"
     "  120: POP\n"
     "  121: POP\n"
     "  122: GOTO -> 148\n"
     "  127: CALC op0 G0, const(t6) 1\n"
     "  143: GOTO -> 20\n"
     "  148: POP\n"
     "  149: RET\n"},
    // A BREAK out of a try statement ends the part it is in (running the
    // finally part) after noting its exit number; the end position sends it
    // on.
    {"break out of a try", "var i, j: Integer; begin for i := 1 to 3 do try break; finally j := 1; end; end.", 0,
     "  0: ASSIGN G0, const(t6) 1\n"
     "  15: PUSHTYPE t13\n"
     "  20: COMPARE op1 L0, G0, const(t6) 3\n"
     "  41: COND_NOTGOTO L0 -> 186\n"
     "  51: PUSHTYPE t6\n"
     "  56: PUSHEXCEPTIONHANDLER 80 - - 114\n"
     "  73: GOTO -> 97\n"
     "  78: POPEXCEPTIONHANDLER phase 0\n"
     "  80: ASSIGN G1, const(t6) 1\n"
     "  95: POPEXCEPTIONHANDLER phase 1\n"
     "  97: ASSIGN L1, const(t6) 1\n"
     "  112: POPEXCEPTIONHANDLER phase 0\n"
     "  114: PUSHTYPE t13\n"
     "  119: COMPARE op5 L2, L1, const(t6) 1\n"
     "  140: SETFLAG L2 invert 0\n"
     "  147: POP\n"
     "  148: FLAGGOTO -> 159\n"
     "  153: POP\n"
     "  154: GOTO -> 165\n"
     "  159: POP\n"
     "  160: GOTO -> 186\n"
     "  165: CALC op0 G0, const(t6) 1\n"
     "  181: GOTO -> 20\n"
     "  186: POP\n"
     "  187: RET\n"},
};

}  // namespace

// Call shapes fix the order the callee relies on: for F(a, b) the code pushes b, then a, then the
// variable for the result. An Integer target is passed directly with PUSHVAR. A Byte target cannot
// take the Integer result, so the call fills a temporary and an assignment at 51 converts it. An
// unused result still gets its temporary, which is popped at 118.
TEST(CodeGen, Shapes) {
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every shape that changed.
  for (const TShape& shape : Shapes) EXPECT_EQ(CodeListing(shape.Text, shape.Proc), shape.Listing) << shape.Name;
}

TEST(CodeGen, SmallestBodiesByteForByte) {
  // A procedure with one Integer local that assigns 1 to it.
  TScPascalCompiler c;
  // The callback sees the compiler after the text has been compiled. The source is the one from
  // the second shape, so the bytes below can be read next to that listing.
  Inspect(c, "procedure P; var i: Integer; begin i := 1; end; begin end.", [](TScPascalCompiler& C) {
    // Item 1 is P, and item 0, used further down, is the main block. The static casts hold because
    // both are routines written in the script.
    const auto* p = static_cast<const TScInternalProcedure*>(C.Procs->ItemAt(1));
    // The parts add up to 21 bytes: 5 for the pushed type, 1 + 5 + 9 for the assignment with its
    // target and constant, and 1 for the return. This agrees with the listing, where RET stands at
    // 20. The value 0x60000001 is the operand that the listing prints as L0.
    EXPECT_EQ(p->Code, Le(CM_PT, 1) + Le(uLongInt, 4) + Le(CM_A, 1) + Le(okVariable, 1) + Le(0x60000001, 4) +
                           Le(okConstant, 1) + Le(uLongInt, 4) + Le(1, 4) + Le(CM_R, 1));
    // An empty main block still exists as a procedure and consists of the return alone.
    const auto* main = static_cast<const TScInternalProcedure*>(C.Procs->ItemAt(0));
    EXPECT_EQ(main->Code, Le(CM_R, 1));
  });
  // The main block's END records the single position of an empty program.
  std::string debug;
  // The compiler object outlives the callback, so its debug data can still be fetched here.
  ASSERT_TRUE(c.GetDebugData(debug));
  TScDebugData data;
  ScReadDebugData(debug, 2, data);
  const TScProcDebugInfo* main = data.Find(0);
  ASSERT_NE(main, nullptr);
  // Stops the test if the count is wrong, because the next lines index the first entry.
  ASSERT_EQ(main->Positions.size(), 1u);
  // The single instruction of the main block is its return, so the END belongs to code position 0.
  EXPECT_EQ(main->Positions[0].CodePos, 0u);
  // Column 55, counted from 1, is where the last "end" begins in the one-line source. Any edit to
  // the text before it moves this number.
  EXPECT_EQ(main->Positions[0].Col, 55u);
}

// Each value has to end up inside the assignment itself. Casts of constants are worked out by the
// compiler and wrap to the target's width: Byte(300) is 300 - 256 = 44, Word(70000) is 70000 -
// 65536 = 4464, and ShortInt(-1) is listed as the unsigned byte 255. A cast of a variable, as in
// the shapes above, goes through a temporary instead.
TEST(CodeGen, InlineConstantsOfEveryWidth) {
  struct {
    const char* declaration;
    const char* value;
    const char* listing;
  } cases[] = {
      {"Byte", "Byte(300)", "  0: ASSIGN G0, const(t14) 44\n"},
      {"Word", "Word(70000)", "  0: ASSIGN G0, const(t8) 4464\n"},
      {"ShortInt", "ShortInt(-1)", "  0: ASSIGN G0, const(t9) 255\n"},
      {"Int64", "5000000000", "  0: ASSIGN G0, const(t3) 5000000000\n"},
      {"Extended", "1.5", "  0: ASSIGN G0, const(t0) <10 bytes>\n"},
      {"string", "'it''s'", "  0: ASSIGN G0, const(t4) 'it's'\n"},
      {"Char", "#65", "  0: ASSIGN G0, const(t12) 65\n"},
      {"WideChar", "#300", "  0: ASSIGN G0, const(t11) 300\n"},
      {"Boolean", "True", "  0: ASSIGN G0, const(t13) 1\n"},
      {"Char", "Chr(66)", "  0: ASSIGN G0, const(t12) 66\n"},
  };
  for (const auto& t : cases) {
    // The declared type and the value are set separately, so the same kind of literal can be tried
    // against different targets, such as a quoted text or a character code.
    const std::string text = std::string("var x: ") + t.declaration + "; begin x := " + t.value + "; end.";
    const std::string listing = CodeListing(text);
    // Compares the first line, including its newline, and leaves out the RET that follows. If the
    // constant needed a temporary, the first line would be a PUSHTYPE and the check would fail.
    EXPECT_EQ(listing.substr(0, listing.find('\n') + 1), t.listing) << text;
  }
  // A WideString constant: a length in characters and two bytes each.
  TScPascalCompiler c;
  Inspect(c, "var w: WideString; begin w := 'a'#300; end.", [](TScPascalCompiler& C) {
    const std::string& code = static_cast<const TScInternalProcedure*>(C.Procs->ItemAt(0))->Code;
    // The first 6 bytes are skipped: the opcode, the kind of the target and its four-byte number.
    // The length is 2 because it counts characters, while the text itself takes 4 bytes: 97 and
    // 300 at two bytes each. The final byte is the return.
    EXPECT_EQ(code.substr(6), Le(okConstant, 1) + Le(uWideString, 4) + Le(2, 4) + Le(97, 2) + Le(300, 2) + Le(CM_R, 1));
  });
}

TEST(CodeGen, TemporariesBalance) {
  // After every statement the variable list is back at its declared
  // length, and the value stack is empty when the program ends.
  const char* texts[] = {
      "var a: array of Integer; i: Integer; s: string; begin SetArrayLength(a, 3); a[i + 1] := Length(s + 'x') * 2;"
      " s := Copy(s + s, i + 1, 2); if (i < 2) and (s <> '') then i := 1; end.",
      "function F(a: Integer): Integer; begin Result := a * 2; end; var x: Integer;"
      " begin x := F(F(1) + F(2)) + F(3); case F(x) of 1: x := 0; end; end.",
  };
  // The texts are chosen to stack up temporaries. In the second, F(1) and F(2) give 2 and 4, F(6)
  // gives 12, and adding F(3) = 6 makes x 18. F(18) is 36, so the CASE matches no branch and has
  // to remove its temporaries all the same.
  for (const char* text : texts) {
    TScPascalCompiler c;
    Inspect(c, text, [](TScPascalCompiler& C) {
      // Looks at the functions as well as the main block.
      for (std::uint32_t i = 0; i < C.Procs->Count(); ++i) {
        // The list can hold procedures of other kinds, which have no body to look at; the dynamic
        // cast gives null for them and they are passed over.
        if (auto* p = dynamic_cast<TScInternalProcedure*>(C.Procs->ItemAt(i))) {
          // Zero is right because none of the routines in these texts declares a local; their
          // variables are globals. A sample with a local of its own would need a different number
          // here.
          EXPECT_EQ(p->ProcVars.Count(), 0u);
        }
      }
    });
    // Runs the text as well, since a balanced list at compile time says nothing about the stack at
    // run time. The samples print nothing, so the expected output is empty.
    EXPECT_EQ(Output(text), "") << text;
  }
}

TEST(CodeGen, DebugPositionsPerStatement) {
  // One position per statement, a second one after a WHILE body (at the
  // token that follows it), and the END; a filter may keep any of them out
  // but the END's.
  const char* text =
      "var i: Integer;\n"
      "begin\n"
      "  i := 1;\n"
      "  while i < 3 do\n"
      "    i := i + 1;\n"
      "end.\n";
  TScPascalCompiler c;
  // Prepares the compiler before the source is compiled, and is repeated for the second compiler
  // because nothing carries over between the two.
  ScriptHost(c);
  ASSERT_TRUE(c.CompileSource(text)) << AllMessages(c);
  std::string debug;
  ASSERT_TRUE(c.GetDebugData(debug));
  TScDebugData data;
  ScReadDebugData(debug, 2, data);
  std::string rows;
  // Joins the positions into one string, so a missing, extra or reordered entry shows up in a
  // single comparison.
  for (const TScDebugPosition& p : data.Find(0)->Positions) rows += std::to_string(p.Row) + ":" + std::to_string(p.Col) + " ";
  // In order: the first assignment, the WHILE, its body, the semicolon after the body at column
  // 15, and the END. The source's indentation is part of the expectation, so reformatting the text
  // changes these numbers.
  EXPECT_EQ(rows, "3:3 4:3 5:5 5:15 6:1 ");

  TScPascalCompiler filtered;
  ScriptHost(filtered);
  // Refuses every position it is asked about, which makes the END's entry the one that can remain.
  filtered.PositionFilter = [](TScPascalCompiler*, std::int32_t) { return false; };
  ASSERT_TRUE(filtered.CompileSource(text));
  ASSERT_TRUE(filtered.GetDebugData(debug));
  ScReadDebugData(debug, 2, data);
  // The buffers are reused and data held five positions from the first compiler, so a count of 1
  // also shows that reading replaces the old entries instead of adding to them.
  EXPECT_EQ(data.Find(0)->Positions.size(), 1u);
}
