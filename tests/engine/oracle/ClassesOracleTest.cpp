// Reference runs of the class library subset: programs that use unit
// Classes, compiled by Free Pascal in Delphi mode and by the script engine
// with the standard class imports, must print the same bytes. The programs
// under tests/fixtures/engine/classes keep to what both class libraries do
// alike; where ours knowingly differs, the program says so and leaves it out.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "qn/engine/scClassImport.h"
#include "qn/engine/scStdImports.h"
#include "tests/engine/ScriptFixture.h"
#include "tests/support/qnFpcRun.h"
#include "tests/support/qnTestSupport.h"

using namespace qn;
using namespace qn::test;

namespace {

namespace fs = std::filesystem;

// The program's text with %DIR% replaced by a folder of its own.
std::string ProgramText(const std::string& Name, const fs::path& Dir) {
  std::string text = qnTestReadFile(fs::path(QN_FIXTURES) / "engine" / "classes" / (Name + ".pas"));
  for (std::size_t at; (at = text.find("%DIR%")) != std::string::npos;) text.replace(at, 5, Dir.string());
  return text;
}

bool ClassesFpcOutput(const std::string& Name, std::string& Output) {
  const fs::path work = qnTestRoot() / ("classes-fpc-" + Name);
  fs::create_directories(work / "files");
  const fs::path file = work / (Name + ".pas");
  std::ofstream(file, std::ios::binary) << ProgramText(Name, work / "files");
  return qnFpcRun({file, {fs::path(QN_FIXTURES) / "engine" / "oracle"}, {}}, Output);
}

TScriptRun ClassesEngineRun(const std::string& Name, TScRuntimeClassImporter& Importer) {
  const fs::path work = qnTestRoot() / ("classes-engine-" + Name);
  fs::create_directories(work / "files");
  return RunScript(
      ProgramText(Name, work / "files"),
      [](TScPascalCompiler& C) {
        C.OnUses = [](TScPascalCompiler* Sender, const std::string& Unit) {
          if (Unit == "SYSTEM") ScCompileImportStd(Sender);
          else if (Unit == "QNDIALECT") Sender->AddFunctionDecl("procedure WriteLn(s: string);");
          else if (Unit == "CLASSES") ScCompileImportClasses(Sender, true);
          else return false;
          return true;
        };
      },
      [&Importer](TScExec& Exec) { ScInstallClassImporter(&Exec, &Importer); });
}

}  // namespace

TEST(ClassesOracle, ProgramsPrintWhatFreePascalPrints) {
  TScRuntimeClassImporter importer;
  ScRuntimeImportStd(&importer);
  ScRuntimeImportClasses(&importer, true);
  for (const char* name : {"StringLists", "ComponentsAndBits", "Streams", "Parser"}) {
    std::string expected;
    if (!ClassesFpcOutput(name, expected)) continue;
    const TScriptRun r = ClassesEngineRun(name, importer);
    ASSERT_TRUE(r.Compiled) << name << "\n" << r.Messages;
    EXPECT_TRUE(r.Ran && r.ErrorText.empty()) << name << ": " << r.ErrorText << "\n" << r.Output;
    EXPECT_EQ(r.Output, expected) << name;
  }
}
