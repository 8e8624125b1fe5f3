// Identifiers: the order in which names resolve, RESULT, records, arrays and
// string elements, calls with by-value and by-reference arguments, the
// notifications of variable uses, and the errors of each.
#include <gtest/gtest.h>

#include "tests/engine/ScriptFixture.h"

using namespace qn;
using namespace qn::test;

// Compiles and runs short scripts kept in tables beside the result each should give. The first
// three tests pass each script to Output and compare what it printed, while Errors passes it to
// CompileError and compares the message together with its row and column. The remaining two drive
// a TScPascalCompiler directly, after ScriptHost has prepared it, to read what the compiler
// reports about variables. The table loops use EXPECT and print the script on a mismatch, so one
// failing row does not hide the rows after it.
TEST(Identifiers, ScopeOrder) {
  struct {
    const char* text;
    // Printed lines joined by a line break; the break after the last one is left out here and
    // added by the loop.
    const char* output;
  } cases[] = {
      // A local is found before a global of the same name, whether the
      // global is declared before or after the procedure; so is a parameter,
      // which is found before a local.
      {"procedure P; var x: Integer; begin x := 2; WriteLn(inttostr(x)); end; var x: Integer;"
       " begin x := 1; P; WriteLn(inttostr(x)); end.",
       "2\n1"},
      {"var x: Integer; procedure P; var x: string; begin x := 'local'; WriteLn(x); end;"
       " begin x := 1; P; WriteLn(inttostr(x)); end.",
       "local\n1"},
      {"var x: Integer; procedure P(x: Integer); begin x := x + 10; WriteLn(inttostr(x)); end;"
       " begin x := 1; P(5); WriteLn(inttostr(x)); end.",
       "15\n1"},
      {"var x: Integer; function F(a: Integer): Integer; var x: Integer; begin x := a * 3; Result := x; end;"
       " begin x := 2; WriteLn(inttostr(F(x) + x)); end.",
       "8"},
      {"procedure P(x: Integer); var y: Integer; begin y := x + 1; WriteLn(inttostr(y)); end; begin P(4); end.", "5"},
      // A procedure name at the start of a statement is a call; a function
      // whose result is not used is called all the same.
      {"function F: Integer; begin WriteLn('called'); Result := 1; end; begin F; F(); end.", "called\ncalled"},
      {"function F(a: Integer): Integer; begin Result := a * 2; if a > 1 then Result := Result + F(a - 1); end;"
       " begin WriteLn(inttostr(F(3))); end.",
       "12"},
      {"const K = 7; var x: Integer; begin x := K * 2; WriteLn(inttostr(x)); end.", "14"},
      {"type TE = (One, Two, Three); var e: TE; begin e := Three; if e = Three then WriteLn(inttostr(Ord(e))); end.", "2"},
  };
  // In the row expecting 8, F receives 2, its own x becomes 6 and the global x is still 2, so 6 +
  // 2 is printed. The recursive row gives 6 + 4 + 2 = 12, which holds only if each activation
  // keeps its own Result.
  for (const auto& t : cases) EXPECT_EQ(Output(t.text), std::string(t.output) + "\n") << t.text;
}

// Assigning a record copies it: after m := l, setting m.a.x to 9 leaves l.a.x at 1, hence 3 (1 +
// 2), the name l, then 9.
TEST(Identifiers, RecordsArraysAndStrings) {
  struct {
    const char* text;
    const char* output;
  } cases[] = {
      {"type TP = record x, y: Integer; end; TL = record a, b: TP; n: string; end; var l: TL; m: TL;"
       " begin l.a.x := 1; l.b.y := 2; l.n := 'l'; m := l; m.a.x := 9;"
       " WriteLn(inttostr(l.a.x + l.b.y) + l.n + inttostr(m.a.x)); end.",
       "3l9"},
      // Static arrays count from their low bound; two indexes select twice.
      {"type TM = array[1..3] of array[-1..1] of Integer; var m: TM; i, j, s: Integer;"
       " begin for i := 1 to 3 do for j := -1 to 1 do m[i][j] := i * 10 + j; s := m[2][-1] + m[3][1]; i := 3;"
       " WriteLn(inttostr(s) + ' ' + inttostr(m[i][0])); end.",
       "50 30"},
      {"var a: array of string; i: Integer; begin SetArrayLength(a, 3); for i := 0 to 2 do a[i] := inttostr(i * i);"
       " WriteLn(a[0] + a[1] + a[2] + inttostr(GetArrayLength(a))); end.",
       "0143"},
      {"var s: string; i: Integer; begin s := 'hello'; for i := 1 to Length(s) do if s[i] = 'l' then s[i] := 'L';"
       " WriteLn(s + s[1]); end.",
       "heLLoh"},
      {"type TR = record s: string; end; var r: TR; begin r.s := 'abc'; r.s[2] := 'X'; WriteLn(r.s); end.", "aXc"},
      {"var x: Int64; a: array of Integer; begin SetArrayLength(a, 2); x := 1; a[x] := 5; WriteLn(inttostr(a[1])); end.",
       "5"},
  };
  // In the two-level array m[2][-1] is 19 and m[3][1] is 31, which gives the 50, and m[3][0] gives
  // the 30. Dynamic arrays count from 0 while strings count from 1, so s[1] is the h that ends
  // heLLoh.
  for (const auto& t : cases) EXPECT_EQ(Output(t.text), std::string(t.output) + "\n") << t.text;
}

// A var argument may be an array element as well as a plain variable: Inc2(r[0]) runs twice on an
// element that starts at 0 and leaves 4.
TEST(Identifiers, Calls) {
  struct {
    const char* text;
    const char* output;
  } cases[] = {
      {"procedure Swap(var a, b: Integer); var t: Integer; begin t := a; a := b; b := t; end;"
       " var x, y: Integer; begin x := 1; y := 2; Swap(x, y); WriteLn(inttostr(x) + inttostr(y)); end.",
       "21"},
      {"procedure Inc2(var a: Integer); begin a := a + 2; end; var r: array of Integer;"
       " begin SetArrayLength(r, 1); Inc2(r[0]); Inc2(r[0]); WriteLn(inttostr(r[0])); end.",
       "4"},
      // By value an argument is converted by assignment.
      {"procedure P(b: Byte; e: Extended); begin WriteLn(inttostr(b) + ' ' + FloatToStr(e)); end;"
       " var i: Integer; begin i := 300; P(i, i); end.",
       "44 300.000000000000"},
      {"function Sum(a: array of Integer): Integer; var i: Integer; begin Result := 0;"
       " for i := 0 to GetArrayLength(a) - 1 do Result := Result + a[i]; end;"
       " begin WriteLn(inttostr(Sum([1, 2, 3, 4]))); end.",
       "10"},
      {"var s: string; begin s := 'abcdef'; Delete(s, 2, 3); Insert('XY', s, 2); WriteLn(s + inttostr(Pos('Y', s)));"
       " WriteLn(Copy(s, 2, 2) + UpperCase(s) + Trim('  x  ') + Padl('7', 3) + Padz('7', 3)); end.",
       "aXYef3\nXYAXYEFx  7007"},
      {"function F(a: Integer): Integer; begin Result := a + 1; end; begin WriteLn(inttostr(F(F(F(1))))); end.", "4"},
  };
  // The value 300 passed to a Byte keeps its low eight bits, 300 - 256 = 44, while the Extended
  // parameter gets all of it. In the string row Delete turns abcdef into aef and Insert makes it
  // aXYef, where Y stands at 3; Padl fills with blanks and Padz with zeros.
  for (const auto& t : cases) EXPECT_EQ(Output(t.text), std::string(t.output) + "\n") << t.text;
}

TEST(Identifiers, VariableNotifications) {
  TScPascalCompiler c;
  ScriptHost(c);
  std::string seen;
  // The handler must be set before CompileSource, because the notifications arrive while the
  // source is being compiled.
  c.VariableNotify = [&](TScPascalCompiler*, std::uint8_t Kind, std::int32_t No, std::int32_t Proc, std::int32_t Pos,
                         const std::string& Path) {
    // One entry reads kind/number/proc@position. Kind 0 is a global, 1 a parameter and 2 a local.
    // Result is reported as parameter 0, which is why the declared parameter a has number 1. Path
    // follows the position directly and is empty for these plain variables.
    seen += std::to_string(Kind) + "/" + std::to_string(No) + "/" + std::to_string(Proc) + "@" + std::to_string(Pos) +
            Path + " ";
  };
  // Positions count characters from 0 over the joined text, so g in "var g" is at 4. The proc is
  // -1 at the global's declaration, 1 inside F and 0 in the main block.
  ASSERT_TRUE(c.CompileSource("var g: Integer; function F(a: Integer): Integer; var l: Integer;"
                              " begin l := a; Result := l; end; begin g := F(g); end."))
      << AllMessages(c);
  // Declarations first (global 0, parameter 1, local 0), then the uses.
  EXPECT_EQ(seen, "0/0/-1@4 1/1/1@27 2/0/1@53 2/0/1@71 1/1/1@76 1/0/1@79 2/0/1@89 0/0/0@103 0/0/0@110 ");
}

TEST(Identifiers, Errors) {
  struct {
    const char* text;
    // The column counts from 1 and often marks the token after the faulty part: for s[1] := 65 it
    // is 32, the semicolon, since the whole value is read before its type is compared.
    const char* error;
  } cases[] = {
      {"begin Result := 1; end.", "[Error] (1:7): Unknown identifier 'Result'"},
      {"var x: Integer; procedure P; var x, X: Integer; begin end; begin end.", "[Error] (1:37): Duplicate identifier 'X'"},
      {"type x = Integer; procedure P; var x: Integer; begin end; begin end.", "[Error] (1:36): Duplicate identifier 'x'"},
      {"procedure P; begin Result := 1; end; begin end.", "[Error] (1:20): Unknown identifier 'Result'"},
      {"begin undefined := 1; end.", "[Error] (1:7): Unknown identifier 'undefined'"},
      {"const C = 1; begin C; end.", "[Error] (1:20): Variable Expected"},
      {"var i: Integer; begin for Integer := 1 to 2 do ; end.", "[Error] (1:27): Variable Expected"},
      {"procedure P(var x: Integer); begin end; begin P(5); end.", "[Error] (1:49): Identifier expected"},
      {"procedure P(var x: Integer); begin end; var b: Byte; begin P(b); end.", "[Error] (1:63): Type mismatch"},
      {"procedure P(var x: Integer); begin end; begin P(WriteLn); end.", "[Error] (1:49): Variable Expected"},
      {"procedure P(x: Integer); begin end; begin P; end.", "[Error] (1:44): open round ('(')expected"},
      {"procedure P(x: Integer); begin end; begin P(1; end.", "[Error] (1:46): Close round expected"},
      {"procedure P(x, y: Integer); begin end; begin P(1); end.", "[Error] (1:49): comma (',') expected"},
      {"procedure P; begin end; begin P(1); end.", "[Error] (1:33): Close round expected"},
      {"var x: Integer; procedure P; begin end; begin x := P; end.", "[Error] (1:53): Type mismatch"},
      {"var s: string; begin s[1] := 65; end.", "[Error] (1:32): Type mismatch"},
      {"var s: string; c: Char; begin c := s['a']; end.", "[Error] (1:41): Type mismatch"},
      {"var s: string; c: Char; begin c := s[1; end.", "[Error] (1:39): Close block(']') expected"},
      {"var i: Integer; begin i := i.x; end.", "[Error] (1:29): Semicolon (';') expected"},
      {"var i: Integer; begin i := i[1]; end.", "[Error] (1:29): Semicolon (';') expected"},
      {"type TR = record a: Integer; end; var r: TR; begin r.b := 1; end.", "[Error] (1:54): Unknown identifier 'B'"},
      {"var a: array of array of Integer; begin a[1, 2] := 0; end.", "[Error] (1:44): Close block(']') expected"},
      {"var w: WideString; c: WideChar; begin c := w[1]; end.", "[Error] (1:45): Semicolon (';') expected"},
  };
  // A local may hide a global variable, as in ScopeOrder, but not a type name. A var parameter
  // takes no conversion, so a Byte is refused for an Integer. An index or a field on a plain
  // Integer ends the expression early, so the message asks for a semicolon.
  for (const auto& t : cases) EXPECT_EQ(CompileError(t.text), t.error) << t.text;
}

TEST(Identifiers, NeverUsedHints) {
  TScPascalCompiler c;
  ScriptHost(c);
  ASSERT_TRUE(c.CompileSource("var g, h: Integer;\nfunction F(a: Integer): Integer;\nvar l: Integer;\nbegin\nend;\n"
                              "begin\n  g := 1;\nend."));
  // The unused parameter a brings no hint, and g counts as used although it is only assigned. The
  // function's hints come before the global's. The columns for L and H mark the semicolon that
  // ends the declaration, and the one for Result marks the function's name.
  EXPECT_EQ(AllMessages(c),
            "[Hint] (3:15): Variable 'L' never used\n"
            "[Hint] (2:10): Variable 'Result' never used\n"
            "[Hint] (1:18): Variable 'H' never used\n");
}
