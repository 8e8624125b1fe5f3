// The translated interpreter against the reference decoder: the same
// bytecode, run both ways, must give the same run. Compared are the output,
// the answer of the run, the error (code, parameter, proc and position), the
// status, the stack depth and every global's value, and, for runs with a
// statement hook, the proc, position, stack base and stack depth the hook
// sees at every call. The programs are the random integer programs of the
// reference runs and their call-heavy kind, the corpus programs mangled as
// the compiler robustness test mangles them, and compiled programs whose
// code bytes are damaged; each runs without a hook (when it is sure to end),
// with a hook after every instruction, and on a debugging interpreter whose
// hook runs at statement starts only, or there and before backward jumps
// and calls (as the host's executor runs scripts while it debugs), or only
// before jumps back and calls and there counted (as it runs them
// otherwise).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <utility>

#include "qn/engine/scBytecode.h"
#include "qn/engine/scDebugExec.h"
#include "tests/engine/ProgramCorpus.h"
#include "tests/engine/RunOutcome.h"
#include "tests/engine/ScriptFixture.h"
#include "tests/engine/oracle/OracleGenerator.h"

using namespace qn;
using namespace qn::test;

namespace {

struct TRunRecord {
  std::string Output;
  bool Answer = false;
  TScRunOutcome Outcome;
  std::vector<std::uint32_t> Trace;  // four numbers per hook call

  bool operator==(const TRunRecord&) const = default;
};

std::string DescribeRun(const TRunRecord& R) {
  std::ostringstream s;
  const TScRunOutcome& o = R.Outcome;
  s << "answer " << R.Answer << ", error " << int(o.Code) << " '" << o.Param << "' at proc " << o.Proc << " pos "
    << o.Pos << ", status " << int(o.Status) << ", stack " << o.StackDepth << ", hooks " << R.Trace.size() / 4
    << ", globals " << o.Globals << "\noutput:\n"
    << R.Output;
  return s.str();
}

// The first hook call where two traces part.
std::string TraceDifference(const TRunRecord& A, const TRunRecord& B) {
  const std::size_t n = std::min(A.Trace.size(), B.Trace.size());
  for (std::size_t i = 0; i < n; i += 4) {
    if (!std::equal(A.Trace.begin() + i, A.Trace.begin() + i + 4, B.Trace.begin() + i)) {
      std::ostringstream s;
      s << "hook " << i / 4 << ": translated proc " << A.Trace[i] << " pos " << A.Trace[i + 1] << " base "
        << A.Trace[i + 2] << " depth " << A.Trace[i + 3] << "; reference proc " << B.Trace[i] << " pos "
        << B.Trace[i + 1] << " base " << B.Trace[i + 2] << " depth " << B.Trace[i + 3];
      return s.str();
    }
  }
  return "traces agree as far as both go";
}

struct TTranslationProgram {
  std::string Bytecode;
  std::string DebugData;
};

// How a run is watched: not at all, by a hook after every instruction, or
// by a debugging interpreter's hook at statement starts only, or there and
// before backward jumps and calls, or not at statements and at every third
// jump back or call of a script proc (and every call of a native).
enum THooks { hkNone, hkEvery, hkStatements, hkLoopsAndCalls, hkCounted };

// Runs the bytecode once; a hooked run halts after HookLimit statement hooks.
TRunRecord Run(const TTranslationProgram& Program, bool Translated, THooks Hooks, std::uint32_t HookLimit = 20000) {
  TRunRecord r;
  // An unhooked run is a plain interpreter's: its translation then runs
  // without any hook to honour.
  TScDebugExec debugging;
  TScExec plain;
  TScExec& exec = Hooks == hkNone ? plain : debugging;
  exec.UseTranslation = Translated;
  exec.HostData = &r.Output;
  exec.RegisterNativeProc("WRITELN", ScWriteLnNative, 0, 0);
  if (!exec.LoadBytecode(Program.Bytecode)) {
    r.Outcome.Code = exec.ExceptionCode;
    return r;
  }
  if (Hooks == hkStatements || Hooks == hkLoopsAndCalls || Hooks == hkCounted) {
    debugging.LoadDebugData(Program.DebugData);
    exec.HookStatementsOnly = true;
    exec.HookLoopsAndCalls = Hooks != hkStatements;
    exec.HookAtStatements = Hooks != hkCounted;
    exec.LoopHookInterval = 3;
  }
  if (Hooks != hkNone) {
    exec.OnRunLine = [&r, HookLimit](TScExec* E) {
      r.Trace.insert(r.Trace.end(), {E->ProcNumber(E->CurrentProc), E->Position, E->StackBase, E->Stack.Count()});
      if (r.Trace.size() / 4 >= HookLimit) E->Halt();
    };
  }
  r.Answer = exec.RunLoop();
  r.Outcome = ScRunOutcomeOf(exec);
  return r;
}

// Both ways, with each kind of hook (without one only when the program is
// sure to end; counted ones only when Counted); Name identifies the program.
void ExpectSameRuns(const std::string& Name, const TTranslationProgram& Program, bool Unhooked, bool Counted = true) {
  static const char* const hookNames[] = {"", " (hook at every instruction)", " (hook at statements)",
                                          " (hook at statements, loops and calls)", " (hook counted at loops)"};
  for (const THooks hooks : {hkNone, hkEvery, hkStatements, hkLoopsAndCalls, hkCounted}) {
    if ((hooks == hkNone && !Unhooked) || (hooks == hkCounted && !Counted)) continue;
    const TRunRecord translated = Run(Program, true, hooks);
    const TRunRecord reference = Run(Program, false, hooks);
    EXPECT_TRUE(translated == reference)
        << Name << hookNames[hooks] << "\ntranslated: " << DescribeRun(translated)
        << "\nreference: " << DescribeRun(reference) << "\n"
        << TraceDifference(translated, reference);
  }
}

// The messages of the last compilation that failed.
std::string Messages;

TTranslationProgram CompileDialect(const std::string& Text) {
  TScPascalCompiler c;
  PrepareDialect(c);
  TTranslationProgram compiled;
  if (!c.CompileSource(Text) || !c.GetBytecode(compiled.Bytecode) || !c.GetDebugData(compiled.DebugData)) {
    for (std::uint32_t i = 0; i < c.MessageCount(); ++i) Messages += c.MessageAt(i)->FormatMessage() + "\n";
    return TTranslationProgram();
  }
  return compiled;
}

// Every test here runs both interpreters itself and sets which one each
// run uses: the reference group, which only changes the default, would run
// the very same work a second time, so it skips them.
class Translation : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TScExec::DefaultUseTranslation) GTEST_SKIP() << "runs both interpreters itself in the translated group";
  }
};

}  // namespace

TEST_F(Translation, GeneratedProgramsRunAlike) {
  int compiled = 0;
  for (std::uint32_t seed = 1; seed <= 240; ++seed) {
    // Every other program also works on arrays, the shapes fused runs take.
    const TGeneratedProgram program = GenerateProgram(seed, "G" + std::to_string(seed), seed % 2 == 0);
    const TTranslationProgram bytecode = CompileDialect(ProgramText(program));
    if (bytecode.Bytecode.empty()) continue;
    ++compiled;
    ExpectSameRuns(program.Name, bytecode, true);
  }
  EXPECT_GT(compiled, 200) << Messages;
}

// Calls: recursions, VAR parameters through recursion, calls inside
// routines and as arguments, errors raised in a callee and caught (or not)
// by a caller; the direct call and return of the translation must leave
// positions, stacks, hooks and errors as the reference's calls do.
TEST_F(Translation, CallHeavyProgramsRunAlike) {
  int compiled = 0, failing = 0;
  for (std::uint32_t seed = 1; seed <= 80; ++seed) {
    const TGeneratedProgram program = GenerateCallProgram(seed, "C" + std::to_string(seed));
    const TTranslationProgram bytecode = CompileDialect(ProgramText(program));
    ASSERT_FALSE(bytecode.Bytecode.empty()) << ProgramText(program) << Messages;
    ++compiled;
    ExpectSameRuns(program.Name, bytecode, true);
    failing += ::Run(bytecode, false, hkNone).Outcome.Code != 0;
  }
  // Some runs end with an error no handler caught, most do not.
  EXPECT_GT(failing, 0);
  EXPECT_LT(failing, compiled / 2);
}

TEST_F(Translation, CorpusAndMangledProgramsRunAlike) {
  const std::vector<std::string> programs = CorpusPrograms();
  ASSERT_FALSE(programs.empty());
  for (std::size_t i = 0; i < programs.size(); ++i) {
    const TTranslationProgram bytecode = CompileDialect(programs[i]);
    ASSERT_FALSE(bytecode.Bytecode.empty()) << programs[i].substr(0, 80);
    ExpectSameRuns("corpus " + std::to_string(i), bytecode, true);
  }
  std::mt19937 random(4321);
  int compiled = 0;
  for (int round = 0; round < 400; ++round) {
    const std::string text = MangledProgram(programs[random() % programs.size()], random);
    const TTranslationProgram bytecode = CompileDialect(text);
    if (bytecode.Bytecode.empty()) continue;
    ++compiled;
    // A mangled program may loop for ever: only hooked runs, which halt.
    ExpectSameRuns("mangled round " + std::to_string(round), bytecode, false);
  }
  EXPECT_GT(compiled, 10);
}

// Fused runs: a case a step cannot take in the middle of a run (an index
// out of range, a division by zero, a value of another type) hands the op
// to its own handler with the run's temporaries made into cells, so errors,
// positions, stack depths and values are those of the reference; variables
// that are one cell under two names (var parameters) are read and written
// in order.
TEST_F(Translation, FusedRunsFallBackAlike) {
  const char* const programs[] = {
      "var a: array[0..2] of Integer; i, s: Integer;\nbegin\n  for i := 0 to 2 do a[i] := i + 1;\n"
      "  for i := 0 to 5 do s := s + a[i] * 2 + (s - i) mod 5;\nend.\n",
      "var a: array of Integer; i, j, t: Integer;\nbegin\n  SetArrayLength(a, 8);\n"
      "  for i := 0 to 7 do a[i] := (i * 37) mod 11;\n  for i := 1 to 7 do\n  begin\n    t := a[i];\n"
      "    j := i - 1;\n    while j >= 0 do\n    begin\n      if a[j] <= t then break;\n"
      "      a[j + 1] := a[j];\n      j := j - 1;\n    end;\n    a[j + 1] := t;\n  end;\n"
      "  for i := 0 to 8 do WriteLn(IntToStr(a[i]));\nend.\n",
      "var i, s: Integer;\nbegin\n  for i := 0 to 6 do\n    try\n      s := s + (i * 2 + 1) div (3 - i) + i;\n"
      "    except\n      s := s + 100;\n    end;\n  WriteLn(IntToStr(s));\n  s := s div (i - i);\nend.\n",
      "var g: Integer;\nprocedure P(var x: Integer; var y: Integer);\nbegin\n  x := x + 1;\n"
      "  y := y * 2 + x;\n  x := x - y mod 3;\nend;\nbegin\n  g := 5;\n  P(g, g);\n  WriteLn(IntToStr(g));\nend.\n",
      "var b: Byte; w: Boolean; i, s: Integer;\nbegin\n  for i := 1 to 300 do\n  begin\n    b := b + 7;\n"
      "    s := s + b;\n    w := (s > i) and (b < 100) or (i = 3);\n    if w then s := s - 1;\n  end;\n"
      "  WriteLn(IntToStr(s));\nend.\n",
      "var s, i: Integer;\nbegin\n  s := 12345;\n  for i := 1 to 50 do\n"
      "    s := (s * 1103515245 + 12345) and $7FFFFFFF;\n  WriteLn(IntToStr(s));\nend.\n",
      "function Fib(n: Integer): Integer;\nbegin\n  if n < 2 then Result := n else Result := Fib(n - 1) + Fib(n - 2);\n"
      "end;\nbegin\n  WriteLn(IntToStr(Fib(12)));\nend.\n",
      // Nested loops that end the code: only pops follow the outer one.
      "var i, j, s: Integer;\nbegin\n  for i := 1 to 30 do\n    for j := 30 downto 1 do\n"
      "      s := s + (i * j) mod 7;\nend.\n",
      // A text that grows, and one that is added to itself.
      "var i: Integer; s, t: string;\nbegin\n  for i := 1 to 300 do\n  begin\n    s := s + IntToStr(i mod 10);\n"
      "    if i mod 100 = 0 then t := t + s + t;\n  end;\n  WriteLn(s);\n  WriteLn(IntToStr(Length(t)));\nend.\n",
      // Pops of the cells a call leaves (its arguments, its result) start
      // runs: integers, Booleans and Bytes go in the run, texts (whose
      // release the pop does itself) end it; results are pushed by
      // reference at the end of a run, and calls nest in arguments.
      "function F(n: Integer; s: string): Integer;\nbegin\n  if n <= 0 then Result := Length(s)\n"
      "  else Result := F(n - 1, s + 'x') * 2 - F(n - 2, s) mod 3;\nend;\n"
      "function B(n: Integer): Boolean;\nbegin\n  Result := (n mod 3 = 0) or (n > 7);\nend;\n"
      "function Y(n: Byte): Byte;\nbegin\n  Result := n * 3 + 250;\nend;\n"
      "function T(n: Integer): string;\nbegin\n  if n > 0 then Result := T(n - 1) + IntToStr(n) else Result := '';\nend;\n"
      "var i, s: Integer; w: Boolean; k: Byte;\nbegin\n  for i := 0 to 6 do\n  begin\n"
      "    s := s + F(i, 'ab') + F(F(i mod 3, '') + 1, 'c') * 5;\n    w := B(i) and not B(i + 1) or B(F(1, ''));\n"
      "    if w then s := s + 1;\n    k := Y(Y(k) + i);\n    s := s + k + Length(T(i)) + Y(i) div 7;\n  end;\n"
      "  WriteLn(IntToStr(s));\n  WriteLn(T(9));\n  s := F(2, '') div (s - s);\nend.\n",
      // A recursion through a VAR parameter and a local text: the pushed
      // reference is a variable's cell, and the frame holds a text when the
      // call returns.
      "procedure Walk(n: Integer; var acc: Integer; var log: string);\nvar t: string; m: Integer;\nbegin\n"
      "  t := IntToStr(n);\n  m := n div 2;\n  acc := acc + n;\n  if n > 0 then Walk(m, acc, log);\n"
      "  if n > 1 then Walk(n - 2, acc, log);\n  log := log + t;\nend;\n"
      "var a: Integer; l: string;\nbegin\n  Walk(9, a, l);\n  WriteLn(IntToStr(a) + ' ' + l);\nend.\n",
      // A function calling itself from the end of a run goes on into its
      // own run, and its return from the end of a run into the caller's:
      // deep enough to outgrow the spare cells and the stack's room, with a
      // local left above the return address, returns out of try statements,
      // a division by zero at the bottom that a try statement some calls up
      // catches, and one that no handler catches.
      "function E(n: Integer): Integer;\nvar k: Integer;\nbegin\n  k := n * 2;\n  if n > 0 then\n    try\n"
      "      Result := E(n - 1) + k;\n      if n mod 3 = 0 then exit;\n      Result := Result - 1;\n    finally\n"
      "      k := k + 1;\n    end\n  else Result := k;\nend;\n"
      "function D(n, z: Integer): Integer;\nvar k: Integer;\nbegin\n  k := n mod 5;\n  if n = 0 then Result := 7 div z\n"
      "  else if n = 40 then\n    try\n      Result := D(n - 1, z) + 1;\n    except\n      Result := -1;\n    end\n"
      "  else Result := D(n - 1, z) + k - D(0, 1);\nend;\n"
      "begin\n  WriteLn(IntToStr(E(50)));\n  WriteLn(IntToStr(D(3000, 1)));\n  WriteLn(IntToStr(D(90, 0)));\n"
      "  WriteLn(IntToStr(D(30, 0)));\nend.\n",
      // Recursive calls whose cells the steps keep pending: Byte and
      // Cardinal arguments and results, a recursion deeper than there is
      // room for pending calls, and a division by zero in the caller's
      // part after a return, caught some calls up and not caught.
      "function Q(n: Integer; b: Byte): Byte;\nbegin\n  if n < 1 then Result := b\n"
      "  else Result := Q(n - 1, b) * 3 + Q(n - 2, b + 1);\nend;\n"
      "function K(n: Integer; c: Cardinal): Cardinal;\nbegin\n  if n < 1 then Result := c\n"
      "  else Result := K(n - 1, c + 5) + K(n - 2, c);\nend;\n"
      "var z: Integer;\nfunction R(n: Integer): Integer;\nbegin\n  if n < 1 then Result := 1\n"
      "  else Result := R(n - 1) + 1000 div (n - z);\nend;\n"
      "var s: Integer;\nbegin\n  WriteLn(IntToStr(Q(11, 2)) + ' ' + IntToStr(K(12, 7)));\n  z := 200;\n"
      "  WriteLn(IntToStr(R(150)));\n  z := 70;\n  try\n    s := R(150);\n  except\n    s := -1;\n  end;\n"
      "  WriteLn(IntToStr(s));\n  z := 30;\n  s := R(40);\nend.\n",
      // A temporary assigned and operated on in one step, by every
      // operator: a zero divisor and the one overflowing quotient fall
      // back before either op ran, caught or not.
      "var i, k, m, s: Integer;\nbegin\n  k := 100;\n  for i := -2 to 2 do\n    try\n"
      "      s := s + (k + i) * 3 - (k - i) + (i and 6) + (i or 9) - (i xor 5) + k div i + k mod i;\n"
      "    except\n      s := s + 1000;\n    end;\n  m := -2147483647 - 1;\n  k := -1;\n"
      "  try\n    s := s + m div k;\n  except\n    s := s + 7;\n  end;\n  try\n    s := s + m mod k;\n"
      "  except\n    s := s + 9;\n  end;\n  WriteLn(IntToStr(s));\n  s := s + k mod (i - i);\nend.\n",
      // Comparisons tested at once by a jump or through the flag, by every
      // operator, on variables and on elements (whose step comes first and
      // fails past the end of the array).
      "var a: array of Integer; i, j, k, s: Integer;\nbegin\n  SetArrayLength(a, 10);\n"
      "  for i := 0 to 9 do a[i] := (i * 7) mod 5;\n  for i := 0 to 9 do\n  begin\n"
      "    if a[i] >= 2 then s := s + 1;\n    if a[i] > 2 then s := s + 10;\n    if a[i] < 2 then s := s + 100;\n"
      "    if a[i] <= 2 then s := s + 1000;\n    if a[i] <> 2 then s := s + 10000;\n"
      "    if a[i] = 2 then s := s + 100000;\n  end;\n  i := 0;\n  while a[i] <> 4 do i := i + 1;\n"
      "  j := 9;\n  while j > i do j := j - 1;\n  k := 0;\n  while k < 5 do k := k + 2;\n"
      "  repeat k := k - 1; until k <= 0;\n  while k <> 3 do k := k + 1;\n  while k = 3 do k := k * 5;\n"
      "  while k >= 2 do k := k - 4;\n  s := s + i + j + k;\n  WriteLn(IntToStr(s));\n  i := 0;\n"
      "  while a[i] >= 0 do i := i + 1;\nend.\n",
      // Elements read by an index variable and written by a computed index,
      // of Integers, Cardinals and Bytes, by LongInt, Cardinal and Byte
      // indexes, past the end of the array (caught, and not).
      "var a: array of Integer; c: array of Cardinal; b: array of Byte; i, s: Integer; k: Cardinal; y: Byte;\n"
      "begin\n  SetArrayLength(a, 6);\n  SetArrayLength(c, 6);\n  SetArrayLength(b, 6);\n"
      "  for i := 0 to 5 do\n  begin\n    a[i] := i * 3;\n    c[i] := i * 5;\n    b[i] := i + 200;\n  end;\n"
      "  for i := 0 to 4 do\n  begin\n    a[i + 1] := a[i] + a[i + 1];\n    c[i + 1] := c[i];\n"
      "    b[i + 1] := b[i] + 1;\n  end;\n  k := 2;\n  y := 3;\n  s := a[k] + a[y] + c[k] + b[y] + a[c[1] - 5];\n"
      "  for i := 0 to 5 do s := s + a[i] + c[i] + b[i];\n  WriteLn(IntToStr(s));\n  try\n"
      "    for i := 0 to 9 do a[i + 1] := a[i] + 1;\n  except\n    s := s + 1;\n  end;\n"
      "  for k := 0 to 5 do s := s + a[k] + b[k];\n  WriteLn(IntToStr(s));\n"
      "  for i := 4 to 9 do c[i + 1] := c[i];\nend.\n",
  };
  for (const char* program : programs) {
    const TTranslationProgram compiled = CompileDialect(std::string("program P;\nuses QnDialect;\n") + program);
    ASSERT_FALSE(compiled.Bytecode.empty()) << program << Messages;
    ExpectSameRuns(program, compiled, true);
  }
}

// Texts past the engine's length limit are refused with "Out Of Memory" by
// every builder, before the memory is taken, the same way in both
// interpreters; a script can catch it and go on.
TEST_F(Translation, TextsPastTheLengthLimitAreRefusedAlike) {
  // Refused before any memory is taken: a text past the limit is never
  // made, so these runs stay small.
  const char* const programs[] = {
      "procedure P;\nvar s: string;\nbegin\n  SetLength(s, 268435457);\nend;\nbegin\n  P;\nend.\n",
      "begin\n  WriteLn(IntToStr(Length(StringOfChar('x', 268435457))));\nend.\n",
      "procedure P;\nvar s: string;\nbegin\n  s := 'ab';\n  try\n    s := StringOfChar('x', 536870912);\n"
      "  except\n    WriteLn('refused');\n  end;\n  WriteLn(IntToStr(Length(s)));\nend;\nbegin\n  P;\nend.\n",
  };
  for (const char* program : programs) {
    const TTranslationProgram compiled = CompileDialect(std::string("program P;\nuses QnDialect;\n") + program);
    ASSERT_FALSE(compiled.Bytecode.empty()) << program << Messages;
    const TRunRecord translated = ::Run(compiled, true, hkNone);
    const TRunRecord reference = ::Run(compiled, false, hkNone);
    EXPECT_TRUE(translated == reference) << program << "\ntranslated: " << DescribeRun(translated)
                                         << "\nreference: " << DescribeRun(reference);
    if (translated.Output.find("refused") != std::string::npos) {
      EXPECT_EQ(translated.Output, "refused\n2\n") << program;
    } else {
      EXPECT_EQ(translated.Outcome.Code, erOutOfMemory) << program << DescribeRun(translated);
    }
  }
}

// A statement that appends to a string and assigns the sum back to it runs
// in place on the translation; every case it cannot take so (a part that is
// no text, the destination among the parts, a Variant, an error in the
// middle) runs op by op, and each one's output, errors, positions and hooks
// are the reference's.
TEST_F(Translation, AppendsToAStringRunAlike) {
  struct TCase {
    const char* Text;
    const char* Output;
  };
  const TCase cases[] = {
      {"var s, t: string; c: Char; begin s := 'ab'; t := s; c := 'c';\n"
       "  s := s + t + c + 'd'; WriteLn(s + ' ' + t);\n"
       "  s := s + s; WriteLn(s);\n"
       "  s := 'x'; s := s + s + s; WriteLn(s);\n"
       "  s := 'x'; s := 'y' + s + s; WriteLn(s);\nend.\n",
       "ababcd ab\nababcdababcd\nxxx\nyxx\n"},
      {"var s: string; v: Variant; begin s := 'ab'; v := 'cd';\n"
       "  s := s + v + v; WriteLn(s);\n"
       "  v := 5;\n"
       "  try s := s + 'e' + v; except WriteLn('mismatch ' + s); end;\n"
       "  s := s + 'f'; WriteLn(s);\nend.\n",
       "abcdcd\nmismatch abcdcd\nabcdcdf\n"},
      {"var a: array of string; r: record n: string; k: Integer; end; i: Integer;\n"
       "begin SetArrayLength(a, 3);\n"
       "  for i := 0 to 8 do a[i mod 3] := a[i mod 3] + IntToStr(i) + ';';\n"
       "  r.n := a[1]; r.n := r.n + a[1] + '|'; a[1] := a[1] + 'x';\n"
       "  WriteLn(a[0] + ' ' + a[1] + ' ' + a[2] + ' ' + r.n);\nend.\n",
       "0;3;6; 1;4;7;x 2;5;8; 1;4;7;1;4;7;|\n"},
      {"var g: string;\n"
       "procedure Add(var x: string; y: string); begin x := x + y + x; end;\n"
       "function Changed: string; begin g := 'changed'; Result := '!'; end;\n"
       "begin g := 'ab'; Add(g, 'c'); WriteLn(g); Add(g, g); WriteLn(g);\n"
       "  g := 'ab'; g := g + Changed; WriteLn(g);\nend.\n",
       "abcab\nabcababcababcab\nab!\n"},
      {"var g, t: string; i: Integer;\n"
       "function Grown(x: string): string; begin g := g + '+'; Result := x + '.'; end;\n"
       "function Same: string; begin Result := g; end;\n"
       "begin g := 'a';\n"
       "  for i := 1 to 3 do g := g + Grown(g) + IntToStr(i);\n"
       "  WriteLn(g); t := g; g := g + Same + Chr(65 + i) + t; WriteLn(g + ' ' + t);\n"
       "  g := 'x'; g := g + IntToStr(Length(g)) + g + Same; WriteLn(g);\nend.\n",
       "aa.1aa.1.2aa.1aa.1.2.3\naa.1aa.1.2aa.1aa.1.2.3aa.1aa.1.2aa.1aa.1.2.3Eaa.1aa.1.2aa.1aa.1.2.3 aa.1aa.1.2aa.1aa.1.2.3\nx1xx\n"},
      // Parts that calls compute after the first add, while the string
      // keeps its value: calls that change it (through the global, a var
      // parameter, a record field, the index of its element, a recursion
      // that appends to it), that keep its text in another variable, that
      // read it, and that fail, caught and not.
      {"var g, keep: string; r: record S: string; K: Integer; end; a: array of string; i, j, z: Integer;\n"
       "function Changer: string; begin g := g + 'zz'; Result := '!'; end;\n"
       "function Reset: string; begin g := 'new'; Result := '?'; end;\n"
       "function Kept: string; begin keep := g; Result := '='; end;\n"
       "function Peek: string; begin Result := '<' + g + '>'; end;\n"
       "function FieldChanger: string; begin r.S := r.S + 'R'; Result := '#'; end;\n"
       "function MoveJ: string; begin j := j + 1; Result := '^'; end;\n"
       "function ElementChanger: string; begin a[j] := 'E'; Result := '%'; end;\n"
       "procedure AddV(var x: string); begin x := x + ',' + Changer + IntToStr(Length(x)); end;\n"
       "function Nest(n: Integer): string;\n"
       "begin\n"
       "  if n > 0 then g := g + '(' + Nest(n - 1) + IntToStr(n) + ')';\n"
       "  Result := IntToStr(n);\n"
       "end;\n"
       "begin\n"
       "  g := 'ab'; g := g + 'c'; g := g + ',' + Changer + IntToStr(1); WriteLn(g);\n"
       "  g := 'ab'; g := g + 'c'; g := g + ',' + IntToStr(1) + Reset + 'e'; WriteLn(g);\n"
       "  g := 'ab'; g := g + 'c'; g := g + ',' + Kept + IntToStr(2); WriteLn(g + ' ' + keep);\n"
       "  g := 'ab'; for i := 1 to 3 do g := g + ',' + IntToStr(Length(g)) + Peek; WriteLn(g);\n"
       "  g := 'ab'; AddV(g); AddV(g); WriteLn(g);\n"
       "  r.S := 'q'; r.S := r.S + 'w'; r.S := r.S + ',' + FieldChanger + r.S + IntToStr(3); WriteLn(r.S);\n"
       "  SetArrayLength(a, 4); a[1] := 'one'; a[2] := 'two'; j := 1;\n"
       "  a[j] := a[j] + ',' + MoveJ + IntToStr(j); WriteLn(a[1] + ' ' + a[2]);\n"
       "  j := 1; a[j] := a[j] + ',' + ElementChanger + IntToStr(j); WriteLn(a[1]);\n"
       "  g := 'x'; g := g + '-'; Nest(3); WriteLn(g);\n"
       "  g := 'ab'; g := g + 'c'; z := 0;\n"
       "  try g := g + ',' + IntToStr(10 div z) + 'k'; except WriteLn('caught ' + g); end;\n"
       "  g := g + ',' + IntToStr(7); WriteLn(g);\n"
       "  g := 'ab'; g := g + 'c';\n"
       "  g := g + ',' + IntToStr(10 div z);\n"
       "end.\n",
       "abc,!1\nabc,1?e\nabc,=2 abc\nab,2<ab>,8<ab,2<ab>>,20<ab,2<ab>,8<ab,2<ab>>>\nab,!4,!7\nqw,#qwR3\n"
       "one one,^2\none,%1\nx-(23)\ncaught abc\nabc,7\n"},
  };
  // Paused by its hook now and then, as a debugger's breakpoint pauses it
  // (also between the adds of a statement, in the calls that compute its
  // parts), and run on from there.
  auto pausedRun = [](const TTranslationProgram& Program, bool Translated) {
    TRunRecord r;
    TScDebugExec exec;
    exec.UseTranslation = Translated;
    exec.HostData = &r.Output;
    exec.RegisterNativeProc("WRITELN", ScWriteLnNative, 0, 0);
    if (!exec.LoadBytecode(Program.Bytecode)) return r;
    exec.LoadDebugData(Program.DebugData);
    exec.HookStatementsOnly = true;
    exec.HookLoopsAndCalls = true;
    std::uint32_t hooks = 0;
    // The interpreter's own pause, which leaves RunLoop (the debugging
    // interpreter's pauses wait inside the hook); an error no handler
    // catches pauses it too, and ends the run here.
    bool suspended = false;
    exec.OnRunLine = [&hooks, &suspended](TScExec* E) {
      if (++hooks % 3 != 0) return;
      E->TScExec::Suspend();
      suspended = true;
    };
    r.Answer = exec.RunLoop();
    for (int runs = 0; exec.Status == isPaused && std::exchange(suspended, false) && runs < 100000; ++runs)
      r.Answer = exec.RunLoop();
    r.Outcome = ScRunOutcomeOf(exec);
    return r;
  };
  for (const TCase& c : cases) {
    const TTranslationProgram compiled = CompileDialect(std::string("program P;\nuses QnDialect;\n") + c.Text);
    ASSERT_FALSE(compiled.Bytecode.empty()) << c.Text << Messages;
    ExpectSameRuns(c.Text, compiled, true);
    EXPECT_EQ(::Run(compiled, true, hkNone).Output, c.Output) << c.Text;
    const TRunRecord translated = pausedRun(compiled, true);
    EXPECT_EQ(translated.Output, c.Output) << "paused: " << c.Text;
    EXPECT_TRUE(translated == pausedRun(compiled, false)) << "paused: " << c.Text << DescribeRun(translated);
  }
}

// Adds of every kind of operand, written as an append (the sum assigned
// back to its first operand) and as a plain add, run as the reference runs
// them; only a sum that starts from a string is translated as an append, so
// that an add of numbers keeps its own step (and the fused runs take it).
TEST_F(Translation, AddsOfEveryKindRunAlike) {
  struct TCase {
    const char* Kind;
    const char* Declarations;
    const char* AppendLike;
    const char* Plain;
    bool Appends;
  };
  const TCase cases[] = {
      {"Integer", "x, y, z: Integer;", "x := x + y; x := x + (i * 3) mod 7; x := x + i + y;",
       "z := x + y; z := y + (i * 3) mod 7 + x;", false},
      {"Int64", "x, y, z: Int64;", "x := x + y; x := x + (i * 3) mod 7; x := x + 5000000000;",
       "z := x + y; z := y + 5000000000 + x;", false},
      {"Double", "x, y, z: Double;", "x := x + y; x := x + i / 4; x := x + 0.125 + y;", "z := x + y; z := y + i / 8 + x;",
       false},
      {"Variant holding a number", "x, y, z: Variant;", "x := x + y; x := x + i; x := x + 1.5 + y;",
       "z := x + y; z := y + i + x;", false},
      {"Variant holding a string", "x, y, z: Variant;", "x := x + y; x := x + 'k'; x := x + IntToStr(i) + y;",
       "z := x + y; z := y + 'k' + x;", false},
      {"Char and string", "c: Char; x, z: string;", "x := x + c; x := x + c + IntToStr(i) + c; x := c + x;",
       "z := c + x; z := x + c + c;", true},
  };
  for (const TCase& c : cases) {
    const bool numbers = std::string(c.Kind).find("string") == std::string::npos;
    const std::string init = numbers ? (std::string(c.Kind) == "Double" ? "x := 1.5; y := 0.25;" : "x := 7; y := 3;")
                                     : (std::string(c.Kind) == "Char and string" ? "x := 'ab'; c := 'c';" : "x := 'ab'; y := 'yz';");
    for (const bool appendLike : {true, false}) {
      const std::string text = std::string("program P;\nuses QnDialect;\nvar i: Integer; ") + c.Declarations +
                               "\nbegin\n  " + init + "\n  for i := 1 to 40 do\n  begin\n    " +
                               (appendLike ? c.AppendLike : c.Plain) + "\n  end;\nend.\n";
      const TTranslationProgram compiled = CompileDialect(text);
      ASSERT_FALSE(compiled.Bytecode.empty()) << c.Kind << "\n" << text << Messages;
      ExpectSameRuns(text, compiled, true);
      TScExec exec;
      exec.RegisterNativeProc("WRITELN", ScWriteLnNative, 0, 0);
      ASSERT_TRUE(exec.LoadBytecode(compiled.Bytecode));
      const std::size_t appends = exec.TranslatedAppends(exec.Procs.ItemAt(exec.MainProc));
      // A sum of strings that is assigned elsewhere has an append's shape
      // too: it may be translated as one, and found not to be at its run.
      if (!c.Appends) {
        EXPECT_EQ(appends, 0u) << c.Kind << "\n" << text;
      } else if (appendLike) {
        EXPECT_GT(appends, 0u) << c.Kind << "\n" << text;
      }
    }
  }
}

// Damaged code: the translation meets bytes it cannot decode, jumps into the
// middle of instructions and operands of every kind; errors and their
// positions must be those of the reference.
TEST_F(Translation, DamagedCodeFailsAlike) {
  const std::vector<std::string> programs = CorpusPrograms();
  std::mt19937 random(99);
  for (int round = 0; round < 300; ++round) {
    TTranslationProgram program = CompileDialect(programs[random() % programs.size()]);
    std::string& bytecode = program.Bytecode;
    ASSERT_FALSE(bytecode.empty());
    // The code area follows the sections; damage only the last part of the
    // string, where the code lies, so that the load still succeeds mostly.
    const std::size_t from = bytecode.size() * 2 / 3;
    for (int edits = 1 + random() % 4; edits > 0; --edits) {
      const std::size_t at = from + random() % (bytecode.size() - from);
      bytecode[at] = static_cast<char>(random() % 4 == 0 ? random() % 256 : bytecode[at] ^ (1 << (random() % 8)));
    }
    ExpectSameRuns("damaged round " + std::to_string(round), program, false, round % 4 == 0);
  }
}

// A hook at statement starts only sees the same statements, in the same
// order, as the debugging interpreter reports with a hook after every
// instruction, and nothing in between; one that also runs at loops and calls
// sees them too, and in addition only calls and jumps back (not the calls
// of a proc that begins with a statement). Without debug data that hook
// still comes at every turn of a loop and every call.
TEST_F(Translation, HookAtStatementsSeesEveryStatement) {
  const TTranslationProgram program = CompileDialect(
      "program P;\nuses QnDialect;\nvar i, s: Integer;\nfunction Twice(x: Integer): Integer;\nbegin\n"
      "  Result := x * 2;\nend;\nbegin\n  s := 0;\n  for i := 1 to 3 do\n    s := s + Twice(i);\n"
      "  repeat s := s - 1; until s < 12;\n  WriteLn(IntToStr(s));\nend.\n");
  ASSERT_FALSE(program.Bytecode.empty()) << Messages;
  enum { every, statements, loopsAndCalls, loopsAndCallsBare, ways };
  for (const bool translated : {true, false}) {
    std::vector<std::uint32_t> rows[ways];
    std::vector<std::uint8_t> opcodes[ways];
    for (int way = every; way < ways; ++way) {
      TScDebugExec exec;
      std::string output;
      exec.UseTranslation = translated;
      exec.HostData = &output;
      exec.RegisterNativeProc("WRITELN", ScWriteLnNative, 0, 0);
      ASSERT_TRUE(exec.LoadBytecode(program.Bytecode));
      if (way != loopsAndCallsBare) exec.LoadDebugData(program.DebugData);
      exec.HookStatementsOnly = way != every;
      exec.HookLoopsAndCalls = way == loopsAndCalls || way == loopsAndCallsBare;
      bool first = true;
      exec.OnRunLine = [&](TScExec* E) {
        // The first hook comes before the first instruction of the run.
        const std::string& code = E->CurrentProc->Code;
        if (!std::exchange(first, false)) opcodes[way].push_back(E->Position < code.size() ? code[E->Position] : 0xFF);
      };
      exec.OnSourcePosition = [&](TScExec*, std::uint32_t, std::uint32_t Row, std::uint32_t) {
        rows[way].push_back(Row);
      };
      ASSERT_TRUE(exec.RunLoop());
      EXPECT_EQ(output, "11\n");
    }
    const std::string mode = translated ? "translated" : "reference";
    EXPECT_EQ(rows[statements], rows[every]) << mode;
    EXPECT_EQ(rows[loopsAndCalls], rows[every]) << mode;
    EXPECT_GT(rows[statements].size(), 8u);
    EXPECT_EQ(opcodes[statements].size() + 1, rows[statements].size()) << mode;
    EXPECT_GT(opcodes[every].size(), 2 * opcodes[statements].size()) << mode;
    // Three calls of Twice, two of IntToStr and WriteLn, and a jump back at
    // the end of every turn of the two loops but the last.
    auto loopsAndCallsOnly = [](const std::vector<std::uint8_t>& Opcodes) {
      return std::count_if(Opcodes.begin(), Opcodes.end(), [](std::uint8_t Op) {
        return Op == CM_C || Op == CM_G || Op == CM_CG || Op == CM_CNG || Op == CM_FG;
      });
    };
    EXPECT_EQ(opcodes[loopsAndCallsBare].size(), loopsAndCallsOnly(opcodes[loopsAndCallsBare])) << mode;
    EXPECT_GE(opcodes[loopsAndCallsBare].size(), 7u) << mode;
    // Twice begins with a statement, where the hook runs anyway: with debug
    // data only the calls of the two natives hook before the call.
    auto calls = [](const std::vector<std::uint8_t>& Opcodes) {
      return std::count(Opcodes.begin(), Opcodes.end(), CM_C);
    };
    EXPECT_EQ(calls(opcodes[loopsAndCallsBare]), 5) << mode;
    EXPECT_EQ(calls(opcodes[loopsAndCalls]), 2) << mode;
    // Statements that begin with a call or a jump count once.
    EXPECT_GT(opcodes[loopsAndCalls].size(), opcodes[statements].size()) << mode;
    EXPECT_LE(opcodes[loopsAndCalls].size(), opcodes[statements].size() + opcodes[loopsAndCallsBare].size()) << mode;
    EXPECT_TRUE(rows[loopsAndCallsBare].empty()) << mode;
  }
}
