// Compiled scripts under the debugging execution with the compiler's debug
// data: breakpoints by source line, stepping over and into a procedure call
// line by line, values of locals, parameters and globals read by name while
// paused, a pause requested by a host routine, and breakpoints in handlers
// the host fires after the run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qn/engine/scCallBridge.h"
#include "qn/engine/scClassImport.h"
#include "qn/engine/scDebugExec.h"
#include "qn/engine/scStdImports.h"
#include "tests/engine/ScriptFixture.h"

using namespace qn;
using namespace qn::test;

namespace {

// Rows are the script's lines, counted from 1.
const char* const Script =
    "var g: Integer; name: string;\n"        // 1
    "procedure Bump;\n"                      // 2
    "begin\n"                                // 3
    "  g := g + 1000;\n"                     // 4
    "end;\n"                                 // 5
    "procedure Add(n: Integer);\n"           // 6
    "var twice: Integer;\n"                  // 7
    "begin\n"                                // 8
    "  twice := n * 2;\n"                    // 9
    "  Bump;\n"                              // 10
    "  g := g + twice;\n"                    // 11
    "end;\n"                                 // 12
    "begin\n"                                // 13
    "  g := 1; name := 'dbg';\n"             // 14
    "  Add(5);\n"                            // 15
    "  PauseHere;\n"                         // 16
    "  g := g + 100;\n"                      // 17
    "  Add(g);\n"                            // 18
    "end.\n";                                // 19

TScDebugExec* PausingExec = nullptr;
void PauseHere() {
  if (PausingExec) PausingExec->Suspend();
}

struct TDebugProgram {
  std::string Bytecode;
  std::string Debug;
};

TDebugProgram Compile() {
  TDebugProgram out;
  TScPascalCompiler c;
  ScriptHost(c);
  c.OnUses = [](TScPascalCompiler* Sender, const std::string& Unit) {
    if (Unit == "SYSTEM") Sender->AddNativeFunctionDecl("procedure PauseHere;");
    return true;
  };
  EXPECT_TRUE(c.CompileSource(Script)) << AllMessages(c);
  EXPECT_TRUE(c.GetBytecode(out.Bytecode));
  EXPECT_TRUE(c.GetDebugData(out.Debug));
  return out;
}

// A value by name as a debugger finds it: the current proc's parameters and
// locals first, then the globals; null when no name matches.
TScValueRec* ValueByName(TScDebugExec& E, const std::string& Name) {
  if (const TScStringList* params = E.CurrentParamNames())
    for (std::uint32_t i = 0; i < params->Count(); ++i)
      if (params->StringAt(i) == Name) return E.ParamValue(i);
  if (const TScStringList* locals = E.CurrentLocalNames())
    for (std::uint32_t i = 0; i < locals->Count(); ++i)
      if (locals->StringAt(i) == Name) return E.LocalVarValue(i);
  for (std::uint32_t i = 0; i < E.GlobalNames().Count(); ++i)
    if (E.GlobalNames().StringAt(i) == Name) return E.GlobalVarValue(i);
  return nullptr;
}

std::string Shown(TScValueRec* V) {
  if (!V) return "(none)";
  std::string text;
  ScValueToText(V, "", text);
  return text;
}

class DebugScripts : public ::testing::Test {
 protected:
  TDebugProgram Program = Compile();
  TScDebugExec Exec;
  std::vector<std::uint32_t> Rows;  // where the script paused

  void SetUp() override {
    PausingExec = &Exec;
    ASSERT_TRUE(ScRegisterNativeFunction(&Exec, &ScNative<&PauseHere>, "PAUSEHERE", ccRegister));
    ASSERT_TRUE(Exec.LoadBytecode(Program.Bytecode));
    Exec.LoadDebugData(Program.Debug);
  }
  void TearDown() override { PausingExec = nullptr; }

  std::string ProcName() {
    const std::int32_t no = Exec.CurrentProcNo();
    return no < 0 ? std::string("?") : Exec.ProcNames().StringAt(static_cast<std::uint32_t>(no));
  }
};

TEST_F(DebugScripts, BreakpointStopsAtItsLineWithTheValuesByName) {
  std::vector<std::string> seen;
  Exec.OnSourcePosition = [&](TScExec*, std::uint32_t, std::uint32_t Row, std::uint32_t) {
    if (Row == 11) Exec.Suspend();  // the breakpoint
  };
  Exec.OnWhilePaused = [&](TScExec*) {
    Rows.push_back(Exec.CurrentRow);
    seen.push_back(ProcName() + " n=" + Shown(ValueByName(Exec, "N")) + " twice=" +
                   Shown(ValueByName(Exec, "TWICE")) + " g=" + Shown(ValueByName(Exec, "G")) +
                   " name=" + Shown(ValueByName(Exec, "NAME")));
    Exec.SetRunMode();
  };
  ASSERT_TRUE(Exec.RunLoop()) << ScErrorText(Exec.ExceptionCode, Exec.ExceptionParam);
  // Line 17 is where the host routine of line 16 paused the script.
  EXPECT_EQ(Rows, (std::vector<std::uint32_t>{11, 17, 11}));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], "ADD n=5 twice=10 g=1001 name='dbg'");
  EXPECT_EQ(seen[1], " n=(none) twice=(none) g=1011 name='dbg'");
  EXPECT_EQ(seen[2], "ADD n=1111 twice=2222 g=2111 name='dbg'");
  EXPECT_EQ(Exec.GlobalVarValue(0)->Data.S32, 4333);
}

TEST_F(DebugScripts, StepIntoAndOverMoveLineByLine) {
  // Step into: every statement of the main block and of the procedures it
  // calls, each "end" included.
  Exec.OnWhilePaused = [&](TScExec*) {
    Rows.push_back(Exec.CurrentRow);
    Exec.SetStepIntoMode();
  };
  Exec.SetStepIntoMode();
  ASSERT_TRUE(Exec.RunLoop()) << ScErrorText(Exec.ExceptionCode, Exec.ExceptionParam);
  EXPECT_EQ(Rows, (std::vector<std::uint32_t>{14, 14, 15, 9, 10, 4, 5, 11, 12, 16, 17, 18, 9, 10, 4, 5, 11, 12, 19}));

  // Step over inside Add passes Bump's lines; back in the main block it does
  // not stop (its stack base is the largest) until the host routine pauses.
  ASSERT_TRUE(Exec.LoadBytecode(Program.Bytecode));
  Exec.LoadDebugData(Program.Debug);
  Rows.clear();
  Exec.OnWhilePaused = [&](TScExec*) {
    Rows.push_back(Exec.CurrentRow);
    const std::string proc = ProcName();
    if (Rows.size() > 4 && Exec.CurrentRow == 9) Exec.SetRunMode();  // the second call
    else if (proc == "ADD") Exec.SetStepOverMode();
    else Exec.SetStepIntoMode();
  };
  Exec.SetStepIntoMode();
  ASSERT_TRUE(Exec.RunLoop());
  EXPECT_EQ(Rows, (std::vector<std::uint32_t>{14, 14, 15, 9, 10, 11, 12, 17, 18, 9}));
}

TEST_F(DebugScripts, AHostRoutinePausesAtTheNextStatement) {
  Exec.OnWhilePaused = [&](TScExec*) {
    Rows.push_back(Exec.CurrentRow);
    EXPECT_EQ(Shown(ValueByName(Exec, "G")), "1011");
    Exec.SetRunMode();
  };
  ASSERT_TRUE(Exec.RunLoop());
  EXPECT_EQ(Rows, (std::vector<std::uint32_t>{17}));
}

// In a function the result comes before the parameters: names and values
// must stay paired.
TEST(DebugScriptFunctions, ParametersAndTheResultByName) {
  TScPascalCompiler c;
  ScriptHost(c);
  ASSERT_TRUE(c.CompileSource("var g: Integer;\n"
                              "function Scale(a, b: Integer; var c: Integer): Integer;\n"
                              "var k: Integer;\n"
                              "begin\n"
                              "  k := 3; Result := a * k + b; c := Result;\n"
                              "  g := Result;\n"
                              "end;\n"
                              "var back: Integer;\n"
                              "begin\n"
                              "  g := Scale(10, 2, back);\n"
                              "end.\n"))
      << AllMessages(c);
  std::string bytecode, debug;
  c.GetBytecode(bytecode);
  c.GetDebugData(debug);
  TScDebugExec exec;
  ASSERT_TRUE(exec.LoadBytecode(bytecode));
  exec.LoadDebugData(debug);
  std::string seen;
  exec.OnSourcePosition = [&](TScExec*, std::uint32_t, std::uint32_t Row, std::uint32_t) {
    if (Row == 6) exec.Suspend();
  };
  exec.OnWhilePaused = [&](TScExec*) {
    std::string names;
    if (const TScStringList* p = exec.CurrentParamNames())
      for (std::uint32_t i = 0; i < p->Count(); ++i) names += p->StringAt(i) + " ";
    seen = names + "| a=" + Shown(ValueByName(exec, "A")) + " b=" + Shown(ValueByName(exec, "B")) +
           " c=" + Shown(ValueByName(exec, "C")) + " k=" + Shown(ValueByName(exec, "K")) +
           " result=" + Shown(ValueByName(exec, "RESULT"));
    exec.SetRunMode();
  };
  ASSERT_TRUE(exec.RunLoop());
  EXPECT_EQ(seen, "RESULT A B C | a=10 b=2 c=32 k=3 result=32");
}

TNotifyEvent KeptHandler;
void KeepHandler(TNotifyEvent E) { KeptHandler = E; }
}  // namespace

// A handler the host fires after the main block ended still runs under the
// debugger: a breakpoint in it stops there, with its parameter by name.
TEST(DebugScriptEvents, ABreakpointInAHandlerFiredByTheHost) {
  TScPascalCompiler c;
  ScriptHost(c);
  c.OnUses = [](TScPascalCompiler* Sender, const std::string& Unit) {
    if (Unit != "SYSTEM") return true;
    ScCompileImportStd(Sender);
    Sender->AddTypeFromText("TNotifyEvent", "procedure(Sender: TObject)");
    Sender->AddNativeFunctionDecl("procedure KeepHandler(E: TNotifyEvent);");
    return true;
  };
  ASSERT_TRUE(c.CompileSource("var clicks: Integer;\n"
                              "procedure Clicked(Sender: TObject);\n"
                              "begin\n"
                              "  clicks := clicks + 1;\n"
                              "end;\n"
                              "begin\n"
                              "  KeepHandler(@Clicked);\n"
                              "end.\n"))
      << AllMessages(c);
  std::string bytecode, debug;
  c.GetBytecode(bytecode);
  c.GetDebugData(debug);
  TScRuntimeClassImporter importer;
  ScRuntimeImportStd(&importer);
  TScDebugExec exec;
  ScInstallClassImporter(&exec, &importer);
  ASSERT_TRUE(ScRegisterNativeFunction(&exec, &ScNative<&KeepHandler>, "KEEPHANDLER", ccRegister));
  ASSERT_TRUE(exec.LoadBytecode(bytecode));
  exec.LoadDebugData(debug);
  ASSERT_TRUE(exec.RunLoop()) << ScErrorText(exec.ExceptionCode, exec.ExceptionParam);
  ASSERT_TRUE(KeptHandler.Assigned());
  std::vector<std::string> seen;
  exec.OnSourcePosition = [&](TScExec*, std::uint32_t, std::uint32_t Row, std::uint32_t) {
    if (Row == 4) exec.Suspend();
  };
  exec.OnWhilePaused = [&](TScExec*) {
    seen.push_back(std::to_string(exec.CurrentRow) + " clicks=" + Shown(ValueByName(exec, "CLICKS")));
    exec.SetRunMode();
  };
  KeptHandler(nullptr);
  KeptHandler(nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"4 clicks=0", "4 clicks=1"}));
  KeptHandler = TNotifyEvent();
}
