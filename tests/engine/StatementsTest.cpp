// Statements, compiled and run: IF, the loops with BREAK and CONTINUE, CASE,
// WITH, TRY, GOTO and EXIT, including the jumps that leave CASE, WITH and
// TRY statements and FOR loops that run up to their type's limit; then the
// errors of each statement.
#include <gtest/gtest.h>

#include "platform/rtl/rtlExceptions.h"
#include "tests/engine/ScriptFixture.h"

using namespace qn;
using namespace qn::test;

// Static arrays are values: assignment and by-value parameters copy them,
// elements with contents included; var parameters share them.
TEST(Statements, StaticArraysCopyAsValues) {
  const std::string types =
      "type TArr = array[0..2] of Integer; TNames = array[1..2] of string;\n"
      "procedure Change(a: TArr); begin a[0] := 99; WriteLn(inttostr(a[0])); end;\n"
      "procedure ChangeVar(var a: TArr); begin a[1] := 42; end;\n";
  struct {
    const char* body;
    const char* output;
  } cases[] = {
      {"var a, b: TArr; begin a[0] := 1; a[1] := 2; a[2] := 3; b := a; a[0] := 9;"
       " WriteLn(inttostr(b[0]) + inttostr(b[1]) + inttostr(b[2]) + inttostr(a[0])); end.",
       "1239"},
      {"var n, m: TNames; begin n[1] := 'x'; n[2] := 'y'; m := n; n[1] := 'z'; WriteLn(m[1] + m[2] + n[1]); end.",
       "xyz"},
      {"var a: TArr; begin a[0] := 5; Change(a); WriteLn(inttostr(a[0])); ChangeVar(a); WriteLn(inttostr(a[1])); end.",
       "99\n5\n42"},
      {"var a: TArr; begin a[2] := 7; a := a; WriteLn(inttostr(a[2])); end.", "7"},
  };
  for (const auto& t : cases) EXPECT_EQ(Output(types + t.body), std::string(t.output) + "\n") << t.body;
}

TEST(Statements, IfAndBlocks) {
  struct {
    const char* text;
    const char* output;
  } cases[] = {
      {"var b: Boolean; begin b := True; if b then WriteLn('then') else WriteLn('else'); end.", "then"},
      {"var b: Boolean; begin if b then WriteLn('then') else WriteLn('else'); end.", "else"},
      // A ";" right after THEN is an empty statement: what follows is not
      // part of the IF.
      {"var b: Boolean; begin if b then ; WriteLn('after'); end.", "after"},
      {"var b: Boolean; begin if b then else WriteLn('else only'); end.", "else only"},
      // A label definition does not end the then-branch.
      {"label L; var b: Boolean; begin if b then L: WriteLn('labelled'); WriteLn('end'); end.", "end"},
      // EXIT before ELSE ends the branch at the ELSE.
      {"procedure P(b: Boolean); begin if b then exit else WriteLn('not b'); WriteLn('after'); end;"
       " begin P(True); P(False); end.",
       "not b\nafter"},
      {"var i: Integer; begin i := 2; if i = 1 then WriteLn('1') else if i = 2 then WriteLn('2') else WriteLn('3'); end.",
       "2"},
      {"begin begin begin WriteLn('nested'); end end end.", "nested"},
  };
  for (const auto& t : cases) EXPECT_EQ(Output(t.text), std::string(t.output) + "\n") << t.text;
}

TEST(Statements, Loops) {
  struct {
    const char* text;
    const char* output;
  } cases[] = {
      {"var i, s: Integer; begin for i := 1 to 0 do s := s + 1; WriteLn(inttostr(s)); end.", "0"},
      // After a loop that ran to its end the variable is one past the end.
      {"var i: Integer; begin for i := 1 to 3 do ; WriteLn(inttostr(i)); for i := 3 downto 1 do ;"
       " WriteLn(inttostr(i)); end.",
       "4\n0"},
      // Loops up to their type's limit end there.
      {"var b: Byte; n: Integer; begin for b := 250 to 255 do n := n + 1; WriteLn(inttostr(n) + ' ' + inttostr(b)); end.",
       "6 255"},
      {"var s: ShortInt; n: Integer; begin for s := -126 downto -128 do n := n + 1; WriteLn(inttostr(n)); end.", "3"},
      {"var c: Cardinal; n: Integer; begin c := 4294967293; for c := c to 4294967295 do n := n + 1; WriteLn(inttostr(n)); end.",
       "3"},
      {"var i, n, e: Integer; begin e := 2147483647; for i := 2147483645 to e do n := n + 1; WriteLn(inttostr(n)); end.",
       "3"},
      // The end value is read before every pass.
      {"var i, n, e: Integer; begin e := 10; for i := 1 to e do begin e := 3; n := n + 1; end; WriteLn(inttostr(n)); end.",
       "3"},
      {"var i: Integer; begin while False do WriteLn('never'); WriteLn('done'); end.", "done"},
      // CONTINUE in REPEAT goes to the condition.
      {"var i: Integer; begin repeat i := i + 1; if i = 2 then continue; WriteLn(inttostr(i)); until i >= 3; end.",
       "1\n3"},
      {"var i: Integer; begin repeat i := i + 1; continue; until True; WriteLn(inttostr(i)); end.", "1"},
      {"var i, j: Integer; begin for i := 1 to 3 do for j := 1 to 3 do begin if j = 2 then continue; if i = 2 then break;"
       " WriteLn(inttostr(i * 10 + j)); end; end.",
       "11\n13\n31\n33"},
      {"var i: Integer; begin while True do begin i := i + 1; if i > 3 then break; end; WriteLn(inttostr(i)); end.", "4"},
  };
  for (const auto& t : cases) EXPECT_EQ(Output(t.text), std::string(t.output) + "\n") << t.text;
}

TEST(Statements, Case) {
  struct {
    const char* text;
    const char* output;
  } cases[] = {
      {"var i: Integer; begin for i := 0 to 3 do case i of 1: WriteLn('one'); 2: WriteLn('two') else WriteLn('other') end; end.",
       "other\none\ntwo\nother"},
      // Branches are tested in order; equal labels run only the first.
      {"var i: Integer; begin i := 1; case i of 1: WriteLn('first'); 1: WriteLn('second'); end; end.", "first"},
      // Labels are any expressions, checked against the selector at run time.
      {"var s: string; n: Integer; begin s := 'b'; n := 1; case s of 'a': WriteLn('a'); 'b': WriteLn('b'); end;"
       " case 3 of n + 1: WriteLn('n+1'); n + 2: WriteLn('n+2'); end; end.",
       "b\nn+2"},
      {"var i: Integer; begin i := 5; case i of 1: WriteLn('one'); else WriteLn('else'); end; end.", "else"},
  };
  for (const auto& t : cases) EXPECT_EQ(Output(t.text), std::string(t.output) + "\n") << t.text;
}

TEST(Statements, With) {
  const char* types =
      "type TPoint = record x, y: Integer; end;\n"
      "type TBox = record a, b: TPoint; name: string; end;\n";
  struct {
    const char* body;
    const char* output;
  } cases[] = {
      {"var p: TPoint; begin p.x := 1; p.y := 2; with p do WriteLn(inttostr(x + y)); end.", "3"},
      // WITH works on a copy: the record itself keeps its fields.
      {"var p: TPoint; begin p.x := 1; with p do begin x := 5; WriteLn(inttostr(x)); end; WriteLn(inttostr(p.x)); end.",
       "5\n1"},
      // The last value of one WITH is searched first; later values see the
      // members of earlier ones.
      {"var b: TBox; begin b.a.x := 1; b.b.x := 2; b.name := 'box'; with b, a do WriteLn(name + inttostr(x));"
       " with b, b do WriteLn(inttostr(b.x)); end.",
       "box1\n2"},
      // A field hides a variable of the same name.
      {"var p: TPoint; y: Integer; begin y := 7; p.y := 3; with p do WriteLn(inttostr(y)); WriteLn(inttostr(y)); end.",
       "3\n7"},
  };
  for (const auto& t : cases) EXPECT_EQ(Output(std::string(types) + t.body), std::string(t.output) + "\n") << t.body;
}

TEST(Statements, TryExceptAndFinally) {
  struct {
    const char* text;
    const char* output;
  } cases[] = {
      {"var i, z: Integer; begin try i := 1 div z; WriteLn('not here'); except WriteLn('caught ' +"
       " inttostr(Ord(ExceptionType))); end; WriteLn('after ' + inttostr(Ord(ExceptionType))); end.",
       "caught 15\nafter 0"},
      {"begin try WriteLn('body'); finally WriteLn('finally'); end; end.", "body\nfinally"},
      {"var z: Integer; begin try try z := 1 div z; finally WriteLn('finally'); end; except WriteLn('outer'); end; end.",
       "finally\nouter"},
      {"var z: Integer; begin try z := 1 div z; finally WriteLn('finally'); except WriteLn('except'); end; end.",
       "finally\nexcept"},
      {"var z: Integer; begin try z := 1 div z; except WriteLn('except'); finally WriteLn('finally'); end; end.",
       "except\nfinally"},
      {"begin try RaiseException(erCustomError, 'mine'); except WriteLn(ExceptionParam); end; end.", "mine"},
      {"function F: Integer; begin try Result := 1; exit; finally WriteLn('left F'); end; end;"
       " begin WriteLn(inttostr(F)); end.",
       "left F\n1"},
  };
  for (const auto& t : cases) EXPECT_EQ(Output(t.text), std::string(t.output) + "\n") << t.text;
}

TEST(Statements, JumpsLeavingStatementsKeepTheStackAndFrames) {
  // Each program runs its loop many times, so that a pop or a try frame
  // left behind would grow the stack or catch the wrong error later; the
  // fixture also checks that the stack is empty at the end.
  struct {
    const char* text;
    const char* output;
  } cases[] = {
      {"var i, j, n: Integer; begin for i := 1 to 1000 do case i mod 3 of 0: continue; 1: n := n + 1;"
       " else if i > 995 then break; end; WriteLn(inttostr(n) + ' ' + inttostr(i)); end.",
       "333 998"},
      {"type TR = record a: Integer; end; var r: TR; i, n: Integer; begin r.a := 2;"
       " for i := 1 to 1000 do with r do begin if i mod 2 = 0 then continue; n := n + a; if i > 990 then break; end;"
       " WriteLn(inttostr(n)); end.",
       "992"},
      {"var i, n, f: Integer; begin for i := 1 to 500 do try if i mod 2 = 0 then continue; n := n + 1;"
       " if i > 490 then break; finally f := f + 1; end; WriteLn(inttostr(n) + ' ' + inttostr(f)); end.",
       "246 491"},
      {"var i, n, z: Integer; begin for i := 1 to 100 do begin try try if i = 50 then break; finally n := n + 1; end;"
       " except WriteLn('wrong'); end; end; try z := 1 div z; except WriteLn('caught after ' + inttostr(n)); end; end.",
       "caught after 50"},
      {"var i, n: Integer; begin i := 0; while i < 10 do begin i := i + 1; try if i mod 2 = 1 then continue;"
       " n := n + i; except end; end; WriteLn(inttostr(n)); end.",
       "30"},
      {"label Again, Done; var n: Integer; begin n := 0; Again: n := n + 1;"
       " try if n = 5 then goto Done; finally WriteLn('f' + inttostr(n)); end; goto Again; Done: WriteLn('done'); end.",
       "f1\nf2\nf3\nf4\nf5\ndone"},
      {"label Past; type TR = record a: Integer; end; var r: TR; i: Integer; begin for i := 1 to 3 do WriteLn('x');"
       " r.a := 4; with r do begin WriteLn(inttostr(a)); goto Past; end; Past: WriteLn('out'); end.",
       "x\nx\nx\n4\nout"},
      {"procedure P; var i: Integer; begin for i := 1 to 3 do try if i = 2 then exit; finally WriteLn('f' + inttostr(i));"
       " end; end; begin P; WriteLn('back'); end.",
       "f1\nf2\nback"},
      {"var i, j: Integer; begin for i := 1 to 2 do begin for j := 1 to 2 do try try break; finally WriteLn('inner');"
       " end; finally WriteLn('outer'); end; WriteLn(inttostr(i)); end; end.",
       "inner\nouter\n1\ninner\nouter\n2"},
  };
  for (const auto& t : cases) EXPECT_EQ(Output(t.text), std::string(t.output) + "\n") << t.text;
}

TEST(Statements, Goto) {
  EXPECT_EQ(Output("label A, B; var i: Integer; begin goto A; B: WriteLn('b'); exit; A: WriteLn('a'); goto B; end."),
            "a\nb\n");
  EXPECT_EQ(Output("label L; var i, j: Integer; begin for i := 1 to 2 do begin j := 0; L: j := j + 1;"
                   " if j < 3 then goto L; WriteLn(inttostr(i) + inttostr(j)); end; end."),
            "13\n23\n");
}

TEST(Statements, Errors) {
  struct {
    const char* text;
    const char* error;
  } cases[] = {
      // A token the expression cannot take is a syntax error; one that ends
      // it where the keyword should be is the keyword's error.
      {"var b: Boolean; begin if b WriteLn('x'); end.", "[Error] (1:28): Syntax error"},
      {"var b: Boolean; begin if b do ; end.", "[Error] (1:28): Syntax error"},
      {"var b: Boolean; begin if b; end.", "[Error] (1:27): 'THEN' expected"},
      {"var b: Boolean; begin while b; end.", "[Error] (1:30): 'DO' expected"},
      {"var i: Integer; begin for i := 1 of 2 do ; end.", "[Error] (1:34): Syntax error"},
      {"var i: Integer; begin for i := 1; end.", "[Error] (1:33): 'TO' expected"},
      {"var i: Integer; begin for i := 1 to 2; end.", "[Error] (1:38): 'DO' expected"},
      {"var i: Integer; begin case i; end.", "[Error] (1:29): 'OF' expected"},
      {"var b: Boolean; begin if 1 then ; end.", "[Error] (1:28): Type mismatch"},
      {"var i: Integer; begin for i = 1 to 2 do ; end.", "[Error] (1:29): Assignment expected"},
      {"var x: Int64; begin for x := 1 to 2 do ; end.", "[Error] (1:27): Type mismatch"},
      {"var i: Integer; begin for 1 := 1 to 2 do ; end.", "[Error] (1:27): Identifier expected"},
      {"var i: Integer; begin case i 1: ; end; end.", "[Error] (1:30): Syntax error"},
      {"var i: Integer; begin case i of 1, 2: ; end; end.", "[Error] (1:34): colon (':') expected"},
      {"var i: Integer; begin case i of 1: ; else ; i := 1 end; end.", "[Error] (1:45): 'END' expected"},
      {"var i: Integer; begin i 1; end.", "[Error] (1:25): Assignment expected"},
      {"begin until True; end.", "[Error] (1:7): Identifier expected"},
      {"begin else end.", "[Error] (1:7): Identifier expected"},
      {"begin break; end.", "[Error] (1:7): Not in a loop"},
      {"begin continue; end.", "[Error] (1:7): Not in a loop"},
      {"begin except end.", "[Error] (1:7): 'END' expected"},
      {"begin try end; end.", "[Error] (1:11): Identifier expected"},
      {"begin try WriteLn('x'); except WriteLn('y'); end.", "[Error] (1:49): Identifier expected"},
      {"begin try WriteLn('x'); except WriteLn('y'); ", "[Error] (1:46): Unexpected end of file"},
      {"var x: Integer; begin with x do ; end.", "[Error] (1:30): Class type expected"},
      {"type TR = record a: Integer; end; var r: TR; begin with r a := 1; end.", "[Error] (1:59): 'DO' expected"},
      {"const C = 1; begin C := 2; end.", "[Error] (1:20): Variable Expected"},
      {"begin Integer(1); end.", "[Error] (1:17): Internal error (20)"},
      {"label L; begin goto M; L: end.", "[Error] (1:21): Unknown identifier 'M'"},
      {"label L; begin goto L; end.", "[Error] (1:28): Label 'L' not set"},
      {"label L; begin L WriteLn('x'); end.", "[Error] (1:18): colon (':') expected"},
      {"label L; begin L: L: ; end.", "[Error] (1:19): Duplicate identifier 'L'"},
      // A goto may not cross into or out of a loop or CASE body, nor into a
      // WITH or TRY statement.
      {"label L; var b: Boolean; begin L: while b do goto L; end.", "[Error] (1:52): Invalid jump"},
      {"label L; var i: Integer; begin goto L; for i := 1 to 2 do begin L: ; end; end.",
       "[Error] (1:73): Invalid jump"},
      {"label L; var i: Integer; begin case i of 1: goto L; end; L: end.", "[Error] (1:56): Invalid jump"},
      {"label L; type TR = record a: Integer; end; var r: TR; begin goto L; with r do begin L: end; end.",
       "[Error] (1:85): Invalid jump"},
      {"label L; var i: Integer; begin for i := 1 to 2 do goto L; L: end.", "[Error] (1:57): Invalid jump"},
      {"label L; begin try L: WriteLn('x'); finally end; goto L; end.", "[Error] (1:55): Invalid jump"},
      // Nor from one part of a try statement into another.
      {"label L; begin try L: WriteLn('x'); except goto L; end; end.", "[Error] (1:49): Invalid jump"},
      {"label L; begin try goto L; finally L: end; end.", "[Error] (1:36): Invalid jump"},
  };
  for (const auto& t : cases) EXPECT_EQ(CompileError(t.text), t.error) << t.text;
  // A goto within one loop body is accepted.
  EXPECT_EQ(Output("label L; var i: Integer; begin for i := 1 to 2 do begin goto L; WriteLn('no'); L: end; end."), "");
}

namespace {

// The bytecode of a recursion Depth(N) that writes its answer.
std::string DeepRecursionBytecode(const std::string& Call) {
  TScPascalCompiler compiler;
  ScriptHost(compiler);
  EXPECT_TRUE(compiler.CompileSource(
      "function Depth(n: Integer): Integer;\n"
      "begin\n"
      "  if n = 0 then Result := 0 else Result := Depth(n - 1) + 1;\n"
      "end;\n"
      "begin\n"
      "  WriteLn(inttostr(" + Call + "));\n"
      "end.\n"))
      << AllMessages(compiler);
  std::string bytecode;
  EXPECT_TRUE(compiler.GetBytecode(bytecode));
  return bytecode;
}

}  // namespace

// A deep recursion fills the value stack with several entries a level (on
// the reference decoder; the translation keeps a recursion's calls pending
// once the runs it returns into are made, here by a shallow one first);
// the interpreter keeps what it grew for the next run, which then needs
// nothing new, and gives it back when the script is cleared. Both runs
// answer alike.
TEST(Statements, ADeepRecursionRunsAgainOnTheStackItLeft) {
  const std::string bytecode = DeepRecursionBytecode("Depth(10) + Depth(20000)");
  std::string output;
  TScExec exec;
  exec.HostData = &output;
  exec.RegisterNativeProc("WRITELN", ScWriteLnNative, 0, 0);
  ASSERT_TRUE(exec.LoadBytecode(bytecode));
  ASSERT_TRUE(exec.RunLoop()) << ScErrorText(exec.ExceptionCode, exec.ExceptionParam);
  const std::uint32_t kept = exec.Stack.Capacity();
  const std::uint32_t blocks = exec.Pool.BlockCount();
  if (exec.UseTranslation) {
    EXPECT_LT(kept, 1000u) << "the calls stayed pending, however deep";
  } else {
    EXPECT_GT(kept, 3u * 20000u) << "the block of the deepest level is kept";
    EXPECT_GT(blocks, 20000u / 50) << "the cells' blocks are kept";
  }
  EXPECT_EQ(exec.Stack.Count(), 0u);
  ASSERT_TRUE(exec.RunLoop()) << ScErrorText(exec.ExceptionCode, exec.ExceptionParam);
  EXPECT_EQ(exec.Stack.Capacity(), kept);
  EXPECT_EQ(exec.Pool.BlockCount(), blocks) << "the second run took no new block";
  EXPECT_EQ(output, "20010\n20010\n");
  exec.Clear();
  EXPECT_EQ(exec.Stack.Capacity(), 64u);
  EXPECT_EQ(exec.Pool.BlockCount(), 0u);
}

namespace {

// Natives through which a script re-enters the engine: CallAgain calls the
// script's exported Deeper again, RunAgain runs the whole program in an
// interpreter of its own (as a script that runs a script does).
std::string ReentryBytecode;
bool RunAgainNative(TScExec* Exec, TScProcRec*, TScValueList*, TScValueList*);
void PrepareReentry(TScExec& Exec) {
  Exec.RegisterNativeProc("CALLAGAIN", [](TScExec* E, TScProcRec*, TScValueList*, TScValueList*) {
    const std::int32_t deeper = E->FindExportedProc("DEEPER");
    return deeper >= 0 && E->CallProcByNumber(nullptr, static_cast<std::uint32_t>(deeper));
  }, 0, 0);
  Exec.RegisterNativeProc("RUNAGAIN", RunAgainNative, 0, 0);
}
bool RunAgainNative(TScExec* Exec, TScProcRec*, TScValueList*, TScValueList*) {
  TScExec inner;
  inner.HostData = Exec->HostData;
  inner.RegisterNativeProc("WRITELN", ScWriteLnNative, 0, 0);
  PrepareReentry(inner);
  if (!inner.LoadBytecode(ReentryBytecode)) return false;
  if (!inner.RunLoop()) throw Exception(ScErrorText(inner.ExceptionCode, inner.ExceptionParam));
  return true;
}

}  // namespace

// A recursion that passes through natives nests runs on the native stack,
// which the value stack's bound does not see: it stops at the bound of
// nested runs (or of the native stack's room) with the same error, raised
// in the script whose call would pass it and caught there like any other;
// uncaught, it fails every run outwards, and the process lives.
TEST(Statements, ARecursionThroughNativesStopsAtTheBoundOfNestedRuns) {
  const std::string deeper =
      "var Depth, Deepest: Integer; Reported: Boolean;\n"
      "procedure Deeper; export;\n"
      "begin\n"
      "  Depth := Depth + 1;\n"
      "  if Depth > Deepest then Deepest := Depth;\n";
  struct {
    const char* Name;
    std::string Text;
    bool Ran;
    std::uint8_t Code;
    const char* Output;  // or the end of the error text
  } cases[] = {
      {"caught where it happens",
       deeper + "  try CallAgain; except\n"
                "    if not Reported then WriteLn(ExceptionToString(ExceptionType, ExceptionParam));\n"
                "    Reported := True;\n"
                "  end;\n"
                "end;\n"
                "begin Deeper; if Deepest > 50 then WriteLn('lives'); end.",
       true, ErNoError, "Out Of Stack Range\nlives\n"},
      {"caught by the outermost run",
       deeper + "  CallAgain;\nend;\n"
                "begin try Deeper; except WriteLn('outer ' + ExceptionToString(ExceptionType, ExceptionParam)); end; end.",
       true, ErNoError, "outer Out Of Stack Range\n"},
      {"uncaught", deeper + "  CallAgain;\nend;\nbegin Deeper; end.", false, erOutOfStackRange, "Out Of Stack Range"},
      {"a program that runs itself", "begin RunAgain; end.", false, erException, "Exception: Out Of Stack Range"},
  };
  for (const auto& c : cases) {
    TScriptRun r;
    TScPascalCompiler compiler;
    ScriptHost(compiler);
    compiler.OnUses = [](TScPascalCompiler* Sender, const std::string& Unit) {
      if (Unit != "SYSTEM") return true;
      Sender->AddFunctionDecl("procedure WriteLn(s: string);");
      Sender->AddFunctionDecl("procedure CallAgain;");
      Sender->AddFunctionDecl("procedure RunAgain;");
      return true;
    };
    r.Compiled = compiler.CompileSource(c.Text);
    r.Messages = AllMessages(compiler);
    if (r.Compiled) {
      compiler.GetBytecode(r.Bytecode);
      ReentryBytecode = r.Bytecode;
      RunBytecode(r, PrepareReentry);
    }
    ASSERT_TRUE(r.Compiled) << c.Name << "\n" << r.Messages;
    EXPECT_EQ(r.Ran, c.Ran) << c.Name << "\n" << r.ErrorText;
    EXPECT_EQ(r.ErrorCode, c.Code) << c.Name << "\n" << r.ErrorText;
    if (c.Ran) {
      EXPECT_EQ(r.Output, c.Output) << c.Name;
    } else {
      const std::string end = c.Output;
      EXPECT_TRUE(r.ErrorText.size() >= end.size() && r.ErrorText.compare(r.ErrorText.size() - end.size(), end.size(), end) == 0)
          << c.Name << "\n" << r.ErrorText.substr(0, 200);
    }
  }
}

// A recursion without end stops at the stack's bound with the engine's
// error, raised at the call that would pass it and caught as any other is;
// the process lives on, and so does the interpreter: the next run starts
// from an empty stack and answers.
TEST(Statements, ARecursionWithoutEndStopsAtTheStacksBound) {
  std::string output;
  TScExec exec;
  exec.HostData = &output;
  exec.RegisterNativeProc("WRITELN", ScWriteLnNative, 0, 0);
  ASSERT_TRUE(exec.LoadBytecode(DeepRecursionBytecode("Depth(-1)")));
  EXPECT_FALSE(exec.RunLoop());
  EXPECT_EQ(exec.ExceptionCode, erOutOfStackRange);
  EXPECT_EQ(ScErrorText(exec.ExceptionCode, exec.ExceptionParam), "Out Of Stack Range");
  EXPECT_NE(exec.ExceptionProc, exec.MainProc) << "raised in the recursive function";
  EXPECT_EQ(output, "");
  TScExec again;
  again.HostData = &output;
  again.RegisterNativeProc("WRITELN", ScWriteLnNative, 0, 0);
  ASSERT_TRUE(again.LoadBytecode(DeepRecursionBytecode("Depth(100000)")));
  ASSERT_TRUE(again.RunLoop()) << ScErrorText(again.ExceptionCode, again.ExceptionParam);
  EXPECT_EQ(output, "100000\n");
  // Caught where the script asks.
  EXPECT_EQ(Output("function F(n: Integer): Integer; begin Result := F(n + 1); end;\n"
                   "var r: Integer;\n"
                   "begin try r := F(0); except WriteLn('caught ' + ExceptionToString(ExceptionType, ExceptionParam)); end; end."),
            "caught Out Of Stack Range\n");
}
