// Reference runs: programs compiled by Free Pascal in Delphi mode and by the
// script engine must print the same bytes. A small unit (QnDialect.pas)
// gives Free Pascal the dialect's standard routines with the dialect's
// meaning; the programs keep to what both read alike.
//
// The corpus under tests/fixtures/engine/oracle is compiled one program at
// a time; the generated programs are compiled by Free Pascal as procedures
// of one program per batch (one build instead of hundreds) and by the engine
// one program at a time.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "qn/engine/scErrors.h"
#include "tests/engine/ScriptFixture.h"
#include "tests/engine/oracle/OracleGenerator.h"
#include "tests/support/qnFpcRun.h"
#include "tests/support/qnTestSupport.h"

using namespace qn;
using namespace qn::test;

namespace {

namespace fs = std::filesystem;

const fs::path& OracleFixtures() {
  static const fs::path dir = fs::path(QN_FIXTURES) / "engine" / "oracle";
  return dir;
}

void WriteFile(const fs::path& Path, const std::string& Text) {
  std::ofstream out(Path, std::ios::binary);
  out << Text;
}

// Writes Source (a program text) into a folder of its own and builds and
// runs it with Free Pascal; answers its output, or fails the test.
bool FpcOutput(const std::string& Name, const std::string& Source, std::string& Output) {
  const fs::path work = qnTestRoot() / ("oracle-" + Name);
  fs::create_directories(work);
  const fs::path file = work / (Name + ".pas");
  WriteFile(file, Source);
  return qnFpcRun({file, {OracleFixtures()}, {}}, Output);
}

// Compiles and runs a program in the engine; the dialect unit is accepted
// by name and declares WriteLn.
TScriptRun EngineRun(const std::string& Source) {
  TScriptRun r;
  TScPascalCompiler c;
  c.AcceptEndWithoutBegin = true;
  c.AcceptMissingMainBlock = true;
  c.OnUses = [](TScPascalCompiler* Sender, const std::string& Unit) {
    if (Unit == "QNDIALECT") Sender->AddFunctionDecl("procedure WriteLn(s: string);");
    return Unit == "SYSTEM" || Unit == "QNDIALECT";
  };
  r.Compiled = c.CompileSource(Source);
  r.Messages = AllMessages(c);
  if (!r.Compiled) return r;
  c.GetBytecode(r.Bytecode);
  RunBytecode(r);
  return r;
}

void ExpectSameOutput(const std::string& Name, const std::string& Source, const std::string& Expected) {
  const TScriptRun r = EngineRun(Source);
  ASSERT_TRUE(r.Compiled) << Name << "\n" << r.Messages << Source;
  EXPECT_TRUE(r.Ran && r.ErrorText.empty()) << Name << ": " << r.ErrorText << "\n" << Source;
  EXPECT_EQ(r.Output, Expected) << Name << "\n" << Source;
}

std::vector<fs::path> CorpusPrograms() {
  std::vector<fs::path> programs;
  for (const auto& entry : fs::directory_iterator(OracleFixtures()))
    if (entry.path().extension() == ".pas" && entry.path().stem() != "QnDialect") programs.push_back(entry.path());
  std::sort(programs.begin(), programs.end());
  return programs;
}

// Runs Count generated programs from seed First on: one Free Pascal build
// with a procedure per program, each announcing itself, and one engine run
// per program.
void RunGenerated(std::uint32_t First, std::uint32_t Count) {
  std::vector<TGeneratedProgram> programs;
  std::string batch = "program Batch; {$mode delphi}{$B+}{$Q-}{$R-}{$H+}\nuses QnDialect;\n";
  std::string main = "begin\n";
  for (std::uint32_t seed = First; seed < First + Count; ++seed) {
    programs.push_back(GenerateProgram(seed, "G" + std::to_string(seed)));
    batch += ProcedureText(programs.back());
    main += "  WriteLn('#" + programs.back().Name + "');\n  " + programs.back().Name + ";\n";
  }
  batch += main + "end.\n";
  std::string expected;
  ASSERT_TRUE(FpcOutput("Batch" + std::to_string(First), batch, expected));
  std::size_t at = 0;
  for (const TGeneratedProgram& program : programs) {
    const std::string marker = "#" + program.Name + "\n";
    ASSERT_EQ(expected.compare(at, marker.size(), marker), 0) << "Free Pascal output out of step at " << program.Name;
    at += marker.size();
    std::size_t next = expected.find("#G", at);
    if (next == std::string::npos) next = expected.size();
    ExpectSameOutput(program.Name, ProgramText(program), expected.substr(at, next - at));
    at = next;
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace

TEST(Oracle, Corpus) {
  const std::vector<fs::path> programs = CorpusPrograms();
  ASSERT_GE(programs.size(), 2u);
  for (const fs::path& path : programs) {
    const std::string source = qnTestReadFile(path);
    std::string expected;
    if (!FpcOutput(path.stem().string(), source, expected)) continue;
    ExpectSameOutput(path.filename().string(), source, expected);
  }
}

// 600 generated programs in four batches.
TEST(Oracle, GeneratedBatch1) { RunGenerated(1, 150); }
TEST(Oracle, GeneratedBatch2) { RunGenerated(151, 150); }
TEST(Oracle, GeneratedBatch3) { RunGenerated(301, 150); }
TEST(Oracle, GeneratedBatch4) { RunGenerated(451, 150); }
