// Scripts may come from servers: whatever the text, the compiler answers
// with messages and never runs out of stack or touches freed memory. Deeply
// nested constructs of every kind stop with an error; mangled versions of
// real programs compile or fail, both without harm (the sanitizers of the
// test build watch the memory).
#include <gtest/gtest.h>

#include <random>

#include "tests/engine/ProgramCorpus.h"
#include "tests/engine/ScriptFixture.h"

using namespace qn;
using namespace qn::test;

namespace {

std::string Repeat(const std::string& S, int N) {
  std::string r;
  for (int i = 0; i < N; ++i) r += S;
  return r;
}

}  // namespace

TEST(CompilerRobustness, DeepNestingStopsWithAnError) {
  const int n = 20000;
  const std::string cases[] = {
      "var x: Integer; begin x := " + Repeat("(", n) + "1" + Repeat(")", n) + "; end.",
      "var x: Integer; begin x := " + Repeat("-", n) + "1; end.",
      "var x: Boolean; begin x := " + Repeat("not ", n) + "True; end.",
      "var x: Integer; begin x := 1" + Repeat(" + 1", n) + "; end.",
      "var x: Integer; begin x := x" + Repeat(" * x", n) + "; end.",
      "begin " + Repeat("begin ", n) + Repeat("end ", n) + "end.",
      "var b: Boolean; begin " + Repeat("if b then ", n) + "; end.",
      "var b: Boolean; begin " + Repeat("while b do ", n) + "; end.",
      "var b: Boolean; begin " + Repeat("repeat ", n) + Repeat("until b; ", n) + "end.",
      "var b: Boolean; begin " + Repeat("try ", n) + Repeat("finally end; ", n) + "end.",
      // Inside a loop each try statement looks ahead for jumps; nested ones
      // must not read the text again and again.
      "var b: Boolean; begin while b do " + Repeat("try break; ", n) + Repeat("finally end; ", n) + "end.",
      "function F(a: Integer): Integer; begin Result := a; end; var x: Integer; begin x := " + Repeat("F(", n) + "1" +
          Repeat(")", n) + "; end.",
      "var s: string; c: Char; begin c := s" + Repeat("[1]", n) + "; end.",
      "var a: array of Integer; x: Integer; begin x := a" + Repeat("[1]", n) + "; end.",
      "var x: Integer; begin x := [" + Repeat("[", n) + Repeat("]", n) + "]; end.",
      "type T = " + Repeat("array of ", n) + "Integer; begin end.",
  };
  for (const std::string& text : cases) {
    TScPascalCompiler c;
    ScriptHost(c);
    EXPECT_FALSE(c.CompileSource(text)) << text.substr(0, 60);
    EXPECT_GT(c.MessageCount(), 0u) << text.substr(0, 60);
  }
}

TEST(CompilerRobustness, MangledProgramsDoNoHarm) {
  const std::vector<std::string> programs = CorpusPrograms();
  ASSERT_FALSE(programs.empty());
  std::mt19937 random(1234);
  int compiled = 0;
  for (int round = 0; round < 1500; ++round) {
    const std::string text = MangledProgram(programs[random() % programs.size()], random);
    TScPascalCompiler c;
    PrepareDialect(c);
    if (c.CompileSource(text)) {
      ++compiled;
      std::string bytecode;
      ASSERT_TRUE(c.GetBytecode(bytecode));
      TScExec exec;
      exec.RegisterNativeProc("WRITELN", ScWriteLnNative, 0, 0);
      ASSERT_TRUE(exec.LoadBytecode(bytecode)) << "compiled code the loader refuses:\n" << text;
      // Run it for a while: whatever it does, it ends in an error or a halt.
      std::string output;
      exec.HostData = &output;
      int steps = 0;
      exec.OnRunLine = [&steps](TScExec* Exec) {
        if (++steps > 20000) Exec->Halt();
      };
      exec.RunLoop();
    } else {
      EXPECT_NE(AllMessages(c).find("[Error]"), std::string::npos) << text;
    }
  }
  // Some mangled programs still compile (an edit inside a comment or a
  // string), so both roads are taken.
  EXPECT_GT(compiled, 0);
}
