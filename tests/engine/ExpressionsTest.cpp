// Expressions: precedence and grouping, literals, the type rules of
// operators and casts with their folding, the warnings on constant Boolean
// operands, the widening of comparisons, and the errors of the reader.
#include <gtest/gtest.h>

#include "tests/engine/CodeListing.h"
#include "tests/engine/ScriptFixture.h"

using namespace qn;
using namespace qn::test;

namespace {

// The lines a main block prints.
std::string RunMain(const std::string& Declarations, const std::string& Statements) {
  // Declarations must be complete sections, as they stand before begin. Each WriteLn ends its line
  // with a line feed, so expected texts need one at the end too.
  return Output(Declarations + "\nbegin\n" + Statements + "\nend.");
}

}  // namespace

// With a = 10, b = 2, c = 6 and d = 8 a wrong grouping mostly shows in the result. For example, a
// + b shl 2 would be 48 if the sum came first, a or b and c would be 2 if "or" came first, and a
// mod b + c would be 2 instead of 6 if the sum were taken before mod.
TEST(Expressions, PrecedenceAndGrouping) {
  struct {
    const char* expr;
    const char* value;
  } cases[] = {
      {"a + b * c * d", "106"},   // a + ((b * c) * d)
      {"a - b - c", "2"},        // (a - b) - c
      {"a * 2 + 1", "21"},
      {"a + b shl 2", "18"},      // shl binds like a product
      {"a or b and c", "10"},     // and before or
      {"(a + b) * c", "72"},
      {"-a * b", "-20"},
      {"-b div 3 * a", "0"},      // -((b div 3) * a): minus takes the whole product
      {"(-b) div 3 * a", "0"},
      {"-a + b", "-8"},           // minus does not take a sum
      {"a div b * c", "30"},
      {"a mod b + c", "6"},
      {"not a and b", "0"},       // (not a) and b
      {"a xor b or c", "14"},
  };
  for (const auto& t : cases) {
    EXPECT_EQ(RunMain("var a, b, c, d, x: Integer;",
                  std::string("a := 10; b := 2; c := 6; d := 8; x := ") + t.expr + "; WriteLn(inttostr(x));"),
              std::string(t.value) + "\n")
        << t.expr;
  }
  // A comparison takes a whole sum on each side.
  EXPECT_EQ(RunMain("var a, x: Integer;", "a := 10; x := 21; if x = a * 2 + 1 then WriteLn('yes');"), "yes\n");
  EXPECT_EQ(RunMain("var a: Boolean; b: Boolean;", "a := False; b := True; if not a and b then WriteLn('grouped');"),
            "grouped\n");
}

// The results depend on which operand stands on the left and on how values wrap. A Byte of 200
// plus 100 is 300, kept as 300 - 256 = 44, whereas 100 + b starts from an integer and gives 300.
// Division of two integers by / stays whole, and div and mod round towards zero: -7 div 2 is -3
// with a remainder of -1.
TEST(Expressions, OperationsByType) {
  // Further values worth tracing: shr fills with zeros, so -8, or $FFFFFFF8, becomes $7FFFFFFC =
  // 2147483644. The Char sets go from [a, b, c] to [b, c] by difference and to [b] by
  // intersection. In the last but one entry, 66 + 97 makes the 163 printed after B.
  struct {
    const char* declarations;
    const char* statements;
    const char* output;
  } cases[] = {
      // Integer operations keep the left operand's type.
      {"var b: Byte; i: Integer;", "b := 200; i := b + 100; WriteLn(inttostr(i));", "44"},
      {"var i: Integer; b: Byte;", "b := 200; i := 100 + b; WriteLn(inttostr(i));", "300"},
      {"var i: Integer;", "i := 7 div 2; WriteLn(inttostr(i)); i := 7; i := i / 2; WriteLn(inttostr(i));", "3\n3"},
      {"var i: Integer;", "i := -7; WriteLn(inttostr(i mod 2) + ' ' + inttostr(i div 2));", "-1 -3"},
      {"var e: Extended;", "e := 7 / 2.0; WriteLn(FloatToStr(e));", "3.500000000000"},
      {"var e: Extended; i: Integer;", "i := 7; e := i / 2.0; WriteLn(FloatToStr(e));", "3.500000000000"},
      {"var e: Extended; i: Integer;", "i := 3; e := 0.5 + i; WriteLn(FloatToStr(e));", "3.500000000000"},
      {"var i: Integer;", "i := $7FFFFFFF; i := i + 1; WriteLn(inttostr(i));", "-2147483648"},
      {"var i: Integer;", "i := -8; i := i shr 1; WriteLn(inttostr(i));", "2147483644"},
      {"var x: Int64;", "x := 5000000000; x := x * 2; if x = 10000000000 then WriteLn('ok');", "ok"},
      {"var s: string; c: Char;", "c := 'a'; s := c + 'bc' + c; WriteLn(s + inttostr(Length(s)));", "abca4"},
      {"var s: string; c: Char;", "c := 'x'; s := c + c; WriteLn(s);", "xx"},
      {"var s: string;", "s := 'it''s' + 'a'#33; WriteLn(s + ' ' + inttostr(Length('a'#13#10)));", "it'sa! 3"},
      {"var w: WideString; s: string;", "w := 'ab'; s := 'cd'; w := w + s; s := w; WriteLn(s);", "abcd"},
      {"var b: Boolean; s: string;", "s := 'abc'; b := s < 'abd'; if b then WriteLn('less');", "less"},
      {"var s: string;", "s := 'b'; if s > 'a' then WriteLn('greater');", "greater"},
      {"var s: string;", "s := ''; if s = nil then WriteLn('empty is nil');", "empty is nil"},
      {"var a, b: set of Char; c: Char;",
       "a := ['a', 'b']; b := ['b', 'c']; a := a + b; c := 'c'; if c in a then WriteLn('union');"
       " a := a - ['a']; c := 'a'; if not (c in a) then WriteLn('difference');"
        " a := a * ['b']; b := ['b']; if a = b then WriteLn('intersection'); b := b + ['c'];"
       " if a <= b then WriteLn('subset');",
       "union\ndifference\nintersection\nsubset"},
      // Integer constants are elements of a set of Byte; a set compares
      // with a constructor by = and <>.
      {"var s: set of Byte; b: Byte;",
       "s := [1, 3, 255]; b := 3; if b in s then WriteLn('in'); if s = [1, 3, 255] then WriteLn('equal');"
       " if [3] <> s then WriteLn('different'); s := s - [3]; if not (b in s) then WriteLn('removed');"
       " s := s + [0]; b := 0; if (b in s) and (s = [0, 1, 255]) then WriteLn('added');",
       "in\nequal\ndifferent\nremoved\nadded"},
      {"var s: set of Char;", "s := ['a', 'c']; if s = ['c', 'a'] then WriteLn('same'); if s <> ['a'] then WriteLn('not');",
       "same\nnot"},
      {"var b, c: Boolean;", "b := True; c := b xor True; if not c then WriteLn('xor');", "xor"},
      {"var c: Char; i: Integer;", "c := Chr(66); i := Ord(c) + Ord('a'); WriteLn(c + inttostr(i));", "B163"},
      {"var e: Extended;", "e := -0.5; WriteLn(FloatToStr(e) + ' ' + FloatToStr(-e));", "-0.500000000000 0.500000000000"},
  };
  // Entries that print several lines hold the inner line feeds themselves; the one after the last
  // line is added here.
  for (const auto& t : cases)
    EXPECT_EQ(RunMain(t.declarations, t.statements), std::string(t.output) + "\n") << t.statements;
}

// A cast of a constant leaves no conversion in the code, just the finished value, while a cast of
// a variable must give the same result when it runs: 300 becomes 44 either way.
TEST(Expressions, CastsAndTheirFolding) {
  // Folded at compile time: the listing holds the value.
  EXPECT_EQ(CodeListing("var b: Byte; begin b := Byte(300); end."), "  0: ASSIGN G0, const(t14) 44\n  12: RET\n");
  // The offset of RET shows the width of the constant: 12 bytes for the assignment of a one-byte
  // Char, against 15 for the four-byte integer in the next check.
  EXPECT_EQ(CodeListing("var c: Char; begin c := Chr(65); end."), "  0: ASSIGN G0, const(t12) 65\n  12: RET\n");
  EXPECT_EQ(CodeListing("var i: Integer; begin i := Ord(True); end."), "  0: ASSIGN G0, const(t5) 1\n  15: RET\n");
  // A cast of a variable converts by assignment at run time.
  EXPECT_EQ(RunMain("var b: Byte; i: Integer;", "i := 300; b := Byte(i); i := Integer(b); WriteLn(inttostr(i));"),
            "44\n");
  // TColor(i) is converted at run time and TColor(1) is a constant, so both routes are covered.
  // The values count from 0, so 2 is Blue and 1 is Green.
  EXPECT_EQ(RunMain("type TColor = (Red, Green, Blue); var c: TColor; i: Integer;",
                "i := 2; c := TColor(i); if c = Blue then WriteLn('blue'); c := TColor(1);"
                " if c = Green then WriteLn('green');"),
            "blue\ngreen\n");
  // The column tells when a cast is refused. Single is rejected at its opening bracket, column 33,
  // before the argument is read. The others fail at the closing bracket, once the argument's type
  // is known: Char and Integer do not convert into each other by a cast, which is what Chr and Ord
  // are for.
  struct {
    const char* text;
    const char* error;
  } refused[] = {
      {"var c: Char; begin c := Char(65); end.", "[Error] (1:32): Type mismatch"},
      {"var c: Char; i: Integer; begin i := Integer(c); end.", "[Error] (1:46): Type mismatch"},
      {"var e: Single; begin e := Single(1); end.", "[Error] (1:33): Type mismatch"},
      {"var i: Integer; begin i := Chr(1.5); end.", "[Error] (1:35): Type mismatch"},
      {"var i: Integer; begin i := Ord('ab'); end.", "[Error] (1:36): Type mismatch"},
  };
  for (const auto& t : refused) EXPECT_EQ(CompileError(t.text), t.error) << t.text;
}

// A literal gets its type from its own value and not from the variable it is assigned to. Although
// x is an Int64 throughout, 2147483647 still fits the four-byte integer, and one more needs the
// eight-byte type. The offsets agree: the assignments take 15, 19 and 15 bytes. A literal too long
// even for Int64 compiles without an error and becomes 0.
TEST(Expressions, LiteralTypes) {
  EXPECT_EQ(CodeListing("var x: Int64; begin x := 2147483647; x := 2147483648; x := 99999999999999999999; end."),
            "  0: ASSIGN G0, const(t6) 2147483647\n"
            "  15: ASSIGN G0, const(t3) 2147483648\n"
            "  34: ASSIGN G0, const(t6) 0\n"
            "  49: RET\n");
  EXPECT_EQ(CodeListing("var i: Integer; begin i := $FF; end."), "  0: ASSIGN G0, const(t6) 255\n  15: RET\n");
  // A character code that fits one byte makes a Char and a larger one, such as 300, a WideChar,
  // whose two-byte constant makes the assignment 13 bytes long instead of 12.
  EXPECT_EQ(CodeListing("var c: Char; w: WideChar; begin c := #65; w := #300; end."),
            "  0: ASSIGN G0, const(t12) 65\n  12: ASSIGN G1, const(t11) 300\n  25: RET\n");
}

// The outcome depends on the operator and the constant together. True before "and" or False before
// "or" changes nothing and is called not needed; the opposite constant decides the result whatever
// x is. The constant may stand on either side.
TEST(Expressions, ConstantBooleanOperandsWarn) {
  struct {
    const char* expr;
    const char* warning;
  } cases[] = {
      {"True and x", "[Warning] (1:42): \"True and\" is not needed"},
      {"False and x", "[Warning] (1:42): Calculation always evaluates to False"},
      {"x and True", "[Warning] (1:42): \"and True\" is not needed"},
      {"x and False", "[Warning] (1:42): Calculation always evaluates to False"},
      {"True or x", "[Warning] (1:42): Calculation always evaluates to True"},
      {"False or x", "[Warning] (1:42): \"False or\" is not needed"},
      {"x or False", "[Warning] (1:42): \"or False\" is not needed"},
      {"x or True", "[Warning] (1:42): Calculation always evaluates to True"},
  };
  for (const auto& t : cases) {
    // A new compiler for each case keeps the messages of earlier cases out of the comparison.
    TScPascalCompiler c;
    ScriptHost(c);
    // The text before the expression is 41 characters long, so column 42 in the expected warnings
    // is the start of the expression, even where the constant is its right operand.
    const std::string text = std::string("var x, y: Boolean; begin x := True; y := ") + t.expr + "; end.";
    // These are warnings and not errors, so the source must still compile.
    ASSERT_TRUE(c.CompileSource(text)) << AllMessages(c);
    // The whole message list is compared, so an additional message would fail the case as well as
    // a missing one.
    EXPECT_EQ(AllMessages(c), std::string(t.warning) + "\n") << t.expr;
  }
  // The operation is still computed in full.
  EXPECT_EQ(RunMain("var x: Boolean;", "x := False; x := x or True; if x then WriteLn('computed');"), "computed\n");
}

TEST(Expressions, ComparisonsAcrossWidths) {
  // An integer on the left of a real, of an Int64 or of a Cardinal is
  // compared in a type that holds both.
  struct {
    // The values are chosen so that comparing in too narrow a type gives the wrong answer. As a
    // signed 32-bit number, 3000000000 would be -1294967296 and i < c would fail; as a Byte, -1
    // would be 255 and b > -1 would fail for 200; and cutting 2.5 down to 2 would make i < 2.5
    // false.
    const char* declarations;
    const char* condition;
    bool holds;
  } cases[] = {
      {"var i: Integer;", "i < 2.5", true},
      {"var i: Integer;", "i > 1.5", true},
      {"var i: Integer;", "i = 2.0", true},
      {"var i: Integer; c: Cardinal;", "i < c", true},
      {"var i: Integer; c: Cardinal;", "c > i", true},
      {"var i: Integer; x: Int64;", "i < x", true},
      {"var b: Byte;", "b > -1", true},
      {"var b: Byte; i: Integer;", "b > i", true},
      {"var c: Cardinal;", "c > 2147483647", true},
      {"var w: Word; s: SmallInt;", "w > s", true},
  };
  for (const auto& t : cases) {
    const std::string statements = std::string("i := 2; ") + "if " + t.condition + " then WriteLn('yes') else WriteLn('no');";
    std::string declarations = t.declarations;
    std::string setup;
    // Every program sets i first, so i is declared here when the entry does not do it.
    if (declarations.find("i:") == std::string::npos && declarations.find("i,") == std::string::npos)
      declarations += " i: Integer;";
    if (declarations.find("c: Cardinal") != std::string::npos) setup += "c := 3000000000; ";
    if (declarations.find("x: Int64") != std::string::npos) setup += "x := 5000000000; ";
    if (declarations.find("b: Byte") != std::string::npos) setup += "b := 200; ";
    // Both are 16 bits wide but differ in sign: read as a Word, -1 would be 65535 and w > s would
    // be false.
    if (declarations.find("w: Word") != std::string::npos) setup += "w := 1; s := -1; ";
    // The setup comes after i := 2 in the program, so this value replaces the 2. Taken as a Byte,
    // -5 would be 251, more than the 200 in b.
    if (std::string(t.condition) == "b > i") setup += "i := -5; ";
    EXPECT_EQ(RunMain(declarations, "i := 2; " + setup + "if " + t.condition + " then WriteLn('yes') else WriteLn('no');"),
              t.holds ? "yes\n" : "no\n")
        << t.condition;
    (void)statements;
  }
}

TEST(Expressions, ProceduresAsValues) {
  // The call through a variable and the one through a parameter both use f^ with its arguments: 5
  // * 2 = 10 directly, and 10 * 2 + 1 = 21 through Apply.
  EXPECT_EQ(Output("type TFn = function(x: Integer): Integer;\n"
                   "function Twice(x: Integer): Integer; begin Result := x * 2; end;\n"
                   "function Apply(f: TFn; v: Integer): Integer; begin Result := f^(v) + 1; end;\n"
                   "var f: TFn; i: Integer;\n"
                   "begin f := @Twice; i := f^(5); WriteLn(inttostr(i) + ' ' + inttostr(Apply(@Twice, 10))); end."),
            "10 21\n");
  // The procedure's address makes it exported with its declaration.
  TScPascalCompiler c;
  ScriptHost(c);
  ASSERT_TRUE(c.CompileSource("type TP = procedure; procedure A; begin end; var p: TP; begin p := @A; end."));
  std::string bytecode;
  c.GetBytecode(bytecode);
  // The search is for the exported name, followed by the four-byte length 2 and the declaration
  // "-1" of a procedure with neither result nor parameters. Searching for the name alone would
  // prove little, as a single letter may turn up elsewhere in the bytecode.
  EXPECT_NE(bytecode.find(std::string("A") + Le(2, 4) + "-1"), std::string::npos);
  // The procedure assigned must match the type's parameter list, and @ looks for procedures of the
  // script: WriteLn can be called, yet its address is answered with an unknown identifier. The
  // mark ^ needs a procedural value before it.
  struct {
    const char* text;
    const char* error;
  } refused[] = {
      {"type TP = procedure(x: Integer); procedure A; begin end; var p: TP; begin p := @A; end.",
       "[Error] (1:82): Type mismatch"},
      {"var p: Integer; begin p := @WriteLn; end.", "[Error] (1:29): Unknown identifier 'WriteLn'"},
      {"var p: Integer; begin p := @; end.", "[Error] (1:29): Identifier expected"},
      {"var i: Integer; begin i := i^; end.", "[Error] (1:29): Type mismatch"},
  };
  for (const auto& t : refused) EXPECT_EQ(CompileError(t.text), t.error) << t.text;
}

// The place given is where the reader stands when it notices the error, often the token after the
// one at fault. In 1 div 0 the zero is at column 34 and the error at 35, found while the constant
// is computed and not when the script runs.
TEST(Expressions, Errors) {
  // The end of the text is reported in two ways: as a syntax error after "1 +", where an operand
  // is still due, and as an unexpected end after a complete "1". Set elements are checked one at a
  // time, so for [1, 256] the column is that of 256 and not of the bracket.
  struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"var x: Integer; begin x := 1 +; end.", "[Error] (1:31): Syntax error"},
      {"var x: Integer; begin x := (1 + 2; end.", "[Error] (1:34): Close round expected"},
      {"var x: Integer; begin x := 1 2; end.", "[Error] (1:30): Syntax error"},
      {"var x: Integer; begin x := 1 +", "[Error] (1:31): Syntax error"},
      {"var x: Integer; begin x := 1", "[Error] (1:29): Unexpected end of file"},
      {"var x: Integer; s: string; begin x := x + s; end.", "[Error] (1:44): Type mismatch"},
      {"var x: Boolean; begin x := 1 in [1, 2]; end.", "[Error] (1:39): Type mismatch"},
      {"var x: Boolean; i: Integer; begin x := i is i; end.", "[Error] (1:46): Type mismatch"},
      {"var x: Boolean; i: Integer; begin x := i as Integer; end.", "[Error] (1:52): period ('.') expected"},
      {"var x: Integer; begin x := nil; end.", "[Error] (1:31): Type mismatch"},
      {"var x: Integer; begin x := [1, 2; end.", "[Error] (1:33): Close block(']') expected"},
      {"var x: Integer; begin x := 1 div 0; end.", "[Error] (1:35): Divide by Zero"},
      {"var x: Integer; begin x := Chr 1; end.", "[Error] (1:32): open round ('(')expected"},
      {"var x: Integer; s: string; begin if Assigned(x) then ; end.", "[Error] (1:47): Type mismatch"},
      {"var x: Integer; begin x := Undefined; end.", "[Error] (1:28): Unknown identifier 'Undefined'"},
      {"var x: Integer; begin x := - 'a'; end.", "[Error] (1:28): Type mismatch"},
      // Two string constants cannot be compared at compile time; a set is
      // ordered only against a set of its type, not a constructor.
      {"var b: Boolean; begin b := 'a' < 'b'; end.", "[Error] (1:37): Type mismatch"},
      {"var s: set of Char; b: Boolean; begin b := s <= ['a']; end.", "[Error] (1:54): Type mismatch"},
      // An integer element of a set of Byte must lie in its range; a set of
      // an enumeration takes only that enumeration's values.
      {"var s: set of Byte; begin s := [1, 256]; end.", "[Error] (1:36): Type mismatch"},
      {"var s: set of Byte; begin s := [-1]; end.", "[Error] (1:33): Type mismatch"},
      {"type TE = (e0, e1); var s: set of TE; begin s := [1]; end.", "[Error] (1:51): Type mismatch"},
      {"var s: set of Char; begin s := [65]; end.", "[Error] (1:33): Type mismatch"},
  };
  for (const auto& t : cases) EXPECT_EQ(CompileError(t.text), t.error) << t.text;
}

TEST(Expressions, AssignedAndNil) {
  // For a string, Assigned asks whether it has any text: the untouched variable is empty and
  // counts as unset. This matches the comparison of an empty string with nil in OperationsByType,
  // while an Integer argument is refused under Errors.
  EXPECT_EQ(RunMain("var s: string;", "if not Assigned(s) then WriteLn('unset'); s := 'x';"
                                  " if Assigned(s) then WriteLn('set');"),
            "unset\nset\n");
}
