// The translated interpreter against the reference decoder: the same
// bytecode, run both ways, must give the same run. Compared are the output,
// the answer of the run, the error (code, parameter, proc and position), the
// status, the stack depth and every global's value, and, for runs with a
// statement hook, the proc, position, stack base and stack depth the hook
// sees at every call. The programs are the random integer programs of the
// reference runs, the corpus programs mangled as the compiler robustness
// test mangles them, and compiled programs whose code bytes are damaged;
// each runs without a hook (when it is sure to end), with a hook after every
// instruction, and on a debugging interpreter whose hook runs at statement
// starts only.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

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

std::string Describe(const TRunRecord& R) {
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

struct TCompiled {
  std::string Bytecode;
  std::string DebugData;
};

// How a run is watched: not at all, by a hook after every instruction, or
// by a debugging interpreter's hook at statement starts only.
enum THooks { hkNone, hkEvery, hkStatements };

// Runs the bytecode once; a hooked run halts after HookLimit statement hooks.
TRunRecord Run(const TCompiled& Program, bool Translated, THooks Hooks, std::uint32_t HookLimit = 20000) {
  TRunRecord r;
  TScDebugExec exec;
  exec.UseTranslation = Translated;
  exec.HostData = &r.Output;
  exec.RegisterNativeProc("WRITELN", ScWriteLnNative, 0, 0);
  if (!exec.LoadBytecode(Program.Bytecode)) {
    r.Outcome.Code = exec.ExceptionCode;
    return r;
  }
  if (Hooks == hkStatements) {
    exec.LoadDebugData(Program.DebugData);
    exec.HookStatementsOnly = true;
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
// sure to end); Name identifies the program.
void ExpectSameRuns(const std::string& Name, const TCompiled& Program, bool Unhooked) {
  static const char* const hookNames[] = {"", " (hook at every instruction)", " (hook at statements)"};
  for (const THooks hooks : {hkNone, hkEvery, hkStatements}) {
    if (hooks == hkNone && !Unhooked) continue;
    const TRunRecord translated = Run(Program, true, hooks);
    const TRunRecord reference = Run(Program, false, hooks);
    EXPECT_TRUE(translated == reference)
        << Name << hookNames[hooks] << "\ntranslated: " << Describe(translated)
        << "\nreference: " << Describe(reference) << "\n"
        << TraceDifference(translated, reference);
  }
}

TCompiled CompileDialect(const std::string& Text) {
  TScPascalCompiler c;
  PrepareDialect(c);
  TCompiled compiled;
  if (!c.CompileSource(Text) || !c.GetBytecode(compiled.Bytecode) || !c.GetDebugData(compiled.DebugData))
    return TCompiled();
  return compiled;
}

}  // namespace

TEST(Translation, GeneratedProgramsRunAlike) {
  int compiled = 0;
  for (std::uint32_t seed = 1; seed <= 120; ++seed) {
    const TGeneratedProgram program = GenerateProgram(seed, "G" + std::to_string(seed));
    const TCompiled bytecode = CompileDialect(ProgramText(program));
    if (bytecode.Bytecode.empty()) continue;
    ++compiled;
    ExpectSameRuns(program.Name, bytecode, true);
  }
  EXPECT_GT(compiled, 100);
}

TEST(Translation, CorpusAndMangledProgramsRunAlike) {
  const std::vector<std::string> programs = CorpusPrograms();
  ASSERT_FALSE(programs.empty());
  for (std::size_t i = 0; i < programs.size(); ++i) {
    const TCompiled bytecode = CompileDialect(programs[i]);
    ASSERT_FALSE(bytecode.Bytecode.empty()) << programs[i].substr(0, 80);
    ExpectSameRuns("corpus " + std::to_string(i), bytecode, true);
  }
  std::mt19937 random(4321);
  int compiled = 0;
  for (int round = 0; round < 400; ++round) {
    const std::string text = MangledProgram(programs[random() % programs.size()], random);
    const TCompiled bytecode = CompileDialect(text);
    if (bytecode.Bytecode.empty()) continue;
    ++compiled;
    // A mangled program may loop for ever: only hooked runs, which halt.
    ExpectSameRuns("mangled round " + std::to_string(round), bytecode, false);
  }
  EXPECT_GT(compiled, 10);
}

// Damaged code: the translation meets bytes it cannot decode, jumps into the
// middle of instructions and operands of every kind; errors and their
// positions must be those of the reference.
TEST(Translation, DamagedCodeFailsAlike) {
  const std::vector<std::string> programs = CorpusPrograms();
  std::mt19937 random(99);
  for (int round = 0; round < 300; ++round) {
    TCompiled program = CompileDialect(programs[random() % programs.size()]);
    std::string& bytecode = program.Bytecode;
    ASSERT_FALSE(bytecode.empty());
    // The code area follows the sections; damage only the last part of the
    // string, where the code lies, so that the load still succeeds mostly.
    const std::size_t from = bytecode.size() * 2 / 3;
    for (int edits = 1 + random() % 4; edits > 0; --edits) {
      const std::size_t at = from + random() % (bytecode.size() - from);
      bytecode[at] = static_cast<char>(random() % 4 == 0 ? random() % 256 : bytecode[at] ^ (1 << (random() % 8)));
    }
    ExpectSameRuns("damaged round " + std::to_string(round), program, false);
  }
}

// A hook at statement starts only sees the same statements, in the same
// order, as the debugging interpreter reports with a hook after every
// instruction, and nothing in between.
TEST(Translation, HookAtStatementsSeesEveryStatement) {
  const TCompiled program = CompileDialect(
      "program P;\nuses QnDialect;\nvar i, s: Integer;\nfunction Twice(x: Integer): Integer;\nbegin\n"
      "  Result := x * 2;\nend;\nbegin\n  s := 0;\n  for i := 1 to 3 do\n    s := s + Twice(i);\n"
      "  WriteLn(IntToStr(s));\nend.\n");
  ASSERT_FALSE(program.Bytecode.empty());
  for (const bool translated : {true, false}) {
    std::vector<std::uint32_t> rows[2];
    std::uint32_t hooks[2] = {};
    for (const bool statementsOnly : {false, true}) {
      TScDebugExec exec;
      std::string output;
      exec.UseTranslation = translated;
      exec.HostData = &output;
      exec.RegisterNativeProc("WRITELN", ScWriteLnNative, 0, 0);
      ASSERT_TRUE(exec.LoadBytecode(program.Bytecode));
      exec.LoadDebugData(program.DebugData);
      exec.HookStatementsOnly = statementsOnly;
      exec.OnRunLine = [&](TScExec*) { ++hooks[statementsOnly]; };
      exec.OnSourcePosition = [&](TScExec*, std::uint32_t, std::uint32_t Row, std::uint32_t) {
        rows[statementsOnly].push_back(Row);
      };
      ASSERT_TRUE(exec.RunLoop());
      EXPECT_EQ(output, "12\n");
    }
    EXPECT_EQ(rows[true], rows[false]) << "translated " << translated;
    EXPECT_GT(rows[true].size(), 8u);
    // Every hook is at a statement (the first, before the first instruction,
    // at the main block's first one).
    EXPECT_EQ(hooks[true], rows[true].size()) << "translated " << translated;
    EXPECT_GT(hooks[false], 2 * hooks[true]) << "translated " << translated;
  }
}
