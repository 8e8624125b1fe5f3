// The translated interpreter against the reference decoder: the same
// bytecode, run both ways, must give the same run. Compared are the output,
// the answer of the run, the error (code, parameter, proc and position), the
// status, the stack depth and every global's value, and, for runs with a
// statement hook, the proc, position, stack base and stack depth the hook
// sees at every call. The programs are the random integer programs of the
// reference runs, the corpus programs mangled as the compiler robustness
// test mangles them, and compiled programs whose code bytes are damaged.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "qn/engine/scBytecode.h"
#include "qn/engine/scDebugExec.h"
#include "tests/engine/ScriptFixture.h"
#include "tests/engine/oracle/OracleGenerator.h"

using namespace qn;
using namespace qn::test;

namespace {

struct TRunRecord {
  std::string Output;
  bool Answer = false;
  std::uint8_t Code = 0;
  std::string Param;
  std::uint32_t Proc = 0;
  std::uint32_t Pos = 0;
  std::uint8_t Status = 0;
  std::uint32_t StackDepth = 0;
  std::string Globals;
  std::vector<std::uint32_t> Trace;  // four numbers per hook call

  bool operator==(const TRunRecord&) const = default;
};

std::string Describe(const TRunRecord& R) {
  std::ostringstream s;
  s << "answer " << R.Answer << ", error " << int(R.Code) << " '" << R.Param << "' at proc " << R.Proc << " pos "
    << R.Pos << ", status " << int(R.Status) << ", stack " << R.StackDepth << ", hooks " << R.Trace.size() / 4
    << ", globals " << R.Globals << "\noutput:\n"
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

// Runs the bytecode once; a hooked run halts after HookLimit statement hooks.
TRunRecord Run(const std::string& Bytecode, bool Translated, bool Hooked, std::uint32_t HookLimit = 20000) {
  TRunRecord r;
  TScExec exec;
  exec.UseTranslation = Translated;
  exec.HostData = &r.Output;
  exec.RegisterNativeProc("WRITELN", ScWriteLnNative, 0, 0);
  if (!exec.LoadBytecode(Bytecode)) {
    r.Code = exec.ExceptionCode;
    return r;
  }
  if (Hooked) {
    exec.OnRunLine = [&r, HookLimit](TScExec* E) {
      r.Trace.insert(r.Trace.end(), {E->ProcNumber(E->CurrentProc), E->Position, E->StackBase, E->Stack.Count()});
      if (r.Trace.size() / 4 >= HookLimit) E->Halt();
    };
  }
  r.Answer = exec.RunLoop();
  r.Code = exec.ExceptionCode;
  r.Param = exec.ExceptionParam;
  r.Proc = exec.ExceptionProc;
  r.Pos = exec.ExceptionPos;
  r.Status = exec.Status;
  r.StackDepth = exec.Stack.Count();
  for (std::uint32_t i = 0; i < exec.Globals.Count(); ++i) {
    std::string text;
    ScValueToText(exec.Globals.ItemAt(i), "", text);
    r.Globals += text + ";";
  }
  return r;
}

// Both ways, without and with a hook; Name identifies the program.
void ExpectSameRuns(const std::string& Name, const std::string& Bytecode, bool Unhooked) {
  for (const bool hooked : {false, true}) {
    if (!hooked && !Unhooked) continue;
    const TRunRecord translated = Run(Bytecode, true, hooked);
    const TRunRecord reference = Run(Bytecode, false, hooked);
    EXPECT_TRUE(translated == reference)
        << Name << (hooked ? " (hooked)" : "") << "\ntranslated: " << Describe(translated)
        << "\nreference: " << Describe(reference) << "\n"
        << TraceDifference(translated, reference);
  }
}

std::string CompileDialect(const std::string& Text) {
  TScPascalCompiler c;
  c.AcceptEndWithoutBegin = true;
  c.AcceptMissingMainBlock = true;
  c.OnUses = [](TScPascalCompiler* Sender, const std::string& Unit) {
    if (Unit == "QNDIALECT") Sender->AddFunctionDecl("procedure WriteLn(s: string);");
    return true;
  };
  std::string bytecode;
  if (!c.CompileSource(Text) || !c.GetBytecode(bytecode)) return std::string();
  return bytecode;
}

std::vector<std::string> CorpusPrograms() {
  std::vector<std::string> programs;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(QN_FIXTURES) + "/engine/oracle")) {
    if (entry.path().extension() != ".pas" || entry.path().stem() == "QnDialect") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    programs.push_back(all.str());
  }
  std::sort(programs.begin(), programs.end());
  return programs;
}

}  // namespace

TEST(Translation, GeneratedProgramsRunAlike) {
  int compiled = 0;
  for (std::uint32_t seed = 1; seed <= 120; ++seed) {
    const TGeneratedProgram program = GenerateProgram(seed, "G" + std::to_string(seed));
    const std::string bytecode = CompileDialect(ProgramText(program));
    if (bytecode.empty()) continue;
    ++compiled;
    ExpectSameRuns(program.Name, bytecode, true);
  }
  EXPECT_GT(compiled, 100);
}

TEST(Translation, CorpusAndMangledProgramsRunAlike) {
  const std::vector<std::string> programs = CorpusPrograms();
  ASSERT_FALSE(programs.empty());
  for (std::size_t i = 0; i < programs.size(); ++i) {
    const std::string bytecode = CompileDialect(programs[i]);
    ASSERT_FALSE(bytecode.empty()) << programs[i].substr(0, 80);
    ExpectSameRuns("corpus " + std::to_string(i), bytecode, true);
  }
  static const char* const pieces[] = {"begin", "end", ";", "(", ")", "[", "]", ":=", ".", ",", "if", "then", "else",
                                       "try", "finally", "except", "case", "of", "with", "do", "break", "nil", "1",
                                       "x", "not", "-", "*", "until", "repeat", "exit", "raise"};
  std::mt19937 random(4321);
  int compiled = 0;
  for (int round = 0; round < 400; ++round) {
    std::string text = programs[random() % programs.size()];
    for (int edits = 1 + random() % 3; edits > 0; --edits) {
      const std::size_t at = random() % text.size();
      if (random() % 2) text.erase(at, 1 + random() % 8);
      else text.insert(at, std::string(" ") + pieces[random() % std::size(pieces)] + " ");
    }
    const std::string bytecode = CompileDialect(text);
    if (bytecode.empty()) continue;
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
    std::string bytecode = CompileDialect(programs[random() % programs.size()]);
    ASSERT_FALSE(bytecode.empty());
    // The code area follows the sections; damage only the last part of the
    // string, where the code lies, so that the load still succeeds mostly.
    const std::size_t from = bytecode.size() * 2 / 3;
    for (int edits = 1 + random() % 4; edits > 0; --edits) {
      const std::size_t at = from + random() % (bytecode.size() - from);
      bytecode[at] = static_cast<char>(random() % 4 == 0 ? random() % 256 : bytecode[at] ^ (1 << (random() % 8)));
    }
    ExpectSameRuns("damaged round " + std::to_string(round), bytecode, false);
  }
}
