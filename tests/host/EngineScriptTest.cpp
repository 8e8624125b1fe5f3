// Script objects on the engine: source and includes, compile and load,
// runs and slices, calls by name with variants, messages, globals, the
// freeing rule and the standard members.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlStreams.h"
#include "qn/documents/qnDocuments.h"
#include "qn/engine/scClassImport.h"
#include "qn/host/qnDebugExecs.h"
#include "tests/host/HostTestSupport.h"

using namespace qn;
using namespace qn::test;

namespace {

// Walks one script through constructor, property, method, enumeration, routine and constant.
// RunText compiles and runs the text, and the expected output pins each step: Describe(7) joins
// the caption and its argument to "cap:7", and qnTestTwice(qnTestAnswer) gives 84. The widget
// variable w holds a gadget and still answers "gadget" to Kind, so the call goes by the object's
// class and not by the variable's.
TEST(EngineScript, RunsProgramClassesThroughEveryKindOfMember) {
  const TScriptResult r = RunText(
      "// Members\r\n"
      "uses QnScript, QnTestGadget;\r\n"
      "var g: TQnTestGadget; w: TQnTestWidget;\r\n"
      "begin\r\n"
      "  g := TQnTestGadget.Create(Temporary);\r\n"
      "  g.Caption := 'cap';\r\n"
      "  WriteLn(g.Describe(7) + ' ' + g.Kind + ' ' + IntToStr(g.Count));\r\n"
      "  w := g;\r\n"
      "  WriteLn(w.Kind);\r\n"
      "  g.Mode := tmGamma;\r\n"
      "  if g.Mode = tmGamma then WriteLn('mode');\r\n"
      "  WriteLn(IntToStr(qnTestTwice(qnTestAnswer)));\r\n"
      "  if qnTestHalf = 0.5 then WriteLn('half');\r\n"
      "  g.Breakpoint;\r\n"
      "end.");
  // An ASSERT, so a script that does not compile or run ends the test with its error text before
  // the output is compared.
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_EQ(r.Output, "cap:7 gadget 0\r\ngadget\r\nmode\r\n84\r\nhalf\r\n");
}

TEST(EngineScript, ReportsCompileAndRunErrorsWithLineAndColumn) {
  // Each source opens with a comment that names the script, and that name leads the reported
  // place. Places are line/column counted from 1: Foo stands at 3/3 and NoSuchUnit at 2/6. The
  // run-time places here point two columns past the last character of their line: "  i := 1 div
  // i;" has 15 characters and is reported as 5/17.
  struct {
    const char* Source;
    const char* Error;
  } cases[] = {
      {"// Broken\r\nbegin\r\n  Foo(1);\r\nend.", "Cannot compile Broken\r\nBroken(3/3):\r\nUnknown identifier 'Foo'"},
      {"// Div\r\nvar i: Integer;\r\nbegin\r\n  i := 0;\r\n  i := 1 div i;\r\nend.", "Div(5/17):\r\ndivide by Zero"},
      {"// Unit\r\nuses NoSuchUnit;\r\nbegin end.", "Unit(2/6):\r\nUnknown identifier 'NOSUCHUNIT'"},
      {"// Enum\r\nuses QnTestGadget;\r\nvar m: TQnTestMode;\r\nbegin\r\n  m := tmDelta;\r\nend.",
       "Unknown identifier 'tmDelta'"},
      // Write without StdOut fails; WriteLn without it is ignored.
      {"// NoOut\r\nbegin\r\n  WriteLn('a');\r\n  Write('b');\r\nend.", "NoOut(4/15):\r\nCould not call proc:\r\nThe script has no standard output."},
      // Log is declared and has no routine: the script cannot be loaded.
      {"// Logger\r\nbegin\r\n  Log('x');\r\nend.", "Cannot load data:LOG"},
  };
  // Compile, load and run errors all leave Run as exceptions and are compared alike. If nothing is
  // thrown, error stays empty and the comparison fails, since each expected text is non-empty.
  for (const auto& c : cases) {
    TQnEngineScript script(qnNoOwner);
    std::string error;
    try {
      script.SetSource(c.Source);
      script.Run();
    } catch (const std::exception& e) {
      error = e.what();
    }
    EXPECT_TRUE(Contains(error, c.Error)) << c.Source << "\ngot: " << error;
  }
}

// The name comes from an opening comment, in the // or the brace form, with surrounding blanks
// trimmed. Brackets, hyphens and the dollar sign are dropped, while letters, digits, inner blanks,
// dots and underscores stay, so "Report (v-2) 10.x_y" becomes "Report v2 10.x_y".
TEST(EngineScript, NamesTheScriptByItsFirstLine) {
  struct {
    const char* Source;
    const char* Name;
  } cases[] = {{"// Report (v-2) 10.x_y\r\nbegin end.", "Report v2 10.x_y"},
               {"  //  padded  \nbegin end.", "padded"},
               {"program One; begin end.", "kept"},
               {"{$I inc}\r\nbegin end.", "I inc"}};
  TestDocuments()["inc"] = "// included\r\n";
  for (const auto& c : cases) {
    TQnEngineScript script(qnNoOwner);
    // Set before the source, so that the third case can show that a text without an opening
    // comment leaves the earlier name in place.
    script.SetScriptName("kept");
    script.SetSource(c.Source);
    EXPECT_EQ(script.ScriptName(), c.Name) << c.Source;
  }
}

TEST(EngineScript, ExpandsNestedIncludes) {
  TestDocuments()["first.inc"] = "WriteLn('first');\n{$I second.inc}";
  TestDocuments()["second.inc"] = "WriteLn('second');\r";
  const TScriptResult r = RunText("// Includes\r\nbegin\r\n  {$I first.inc }\r\n  {$I second.inc}\r\nend.");
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_EQ(r.Output, "first\r\nsecond\r\nsecond\r\n");
  TQnEngineScript script(qnNoOwner);
  script.SetSource("begin {$I second.inc} end.");
  // The included text ends in a lone carriage return and comes out as CR LF, so line ends are made
  // uniform while the source is expanded. The blank after the directive is kept.
  EXPECT_EQ(script.GetSource(), "begin WriteLn('second');\r\n end.");
}

// Two separate bounds end the expansion, one on depth and one on size. Without them these
// documents would expand forever, since each leads back to itself.
TEST(EngineScript, IncludeLoopsAndUnclosedDirectivesEnd) {
  TestDocuments()["self.inc"] = "x {$I self.inc}";
  TestDocuments()["ping.inc"] = "{$I pong.inc}";
  TestDocuments()["pong.inc"] = "{$I ping.inc}";
  // Each level brings 1 MiB of blanks and two further includes. The expected error is the one for
  // size, so that limit has to trip before the nesting reaches 32 levels.
  TestDocuments()["big.inc"] = std::string(1 << 20, ' ') + "{$I big.inc}{$I big.inc}";
  struct {
    const char* Source;
    const char* Error;
  } cases[] = {{"{$I self.inc}", "Include nested deeper than 32 levels: self.inc"},
               {"{$I ping.inc}", "Include nested deeper than 32 levels: p"},
               {"{$I big.inc}", "Included text grows beyond its limit: big.inc"},
               {"begin {$I self.inc end.", "Include directive without its closing \"}\""}};
  for (const auto& c : cases) {
    TQnEngineScript script(qnNoOwner);
    try {
      script.SetSource(c.Source);
      // ADD_FAILURE records the missing error and goes on, so the remaining cases still run.
      ADD_FAILURE() << c.Source;
    } catch (const EScriptError& e) {
      EXPECT_TRUE(Contains(e.Message(), c.Error)) << c.Source << ": " << e.Message();
    }
  }
}

TEST(EngineScript, ProgramModelLoadsFromTheCacheWithoutACompiler) {
  const std::string source =
      "// program model\r\nuses QnTestWidget, Classes;\r\nbegin\r\n  WriteLn(IntToStr(qnTestTwice(21)));\r\nend.";
  // Another test of this program may have compiled its own "program model".
  qnClearProgramModelCache();
  // The first script compiles the text and fills the cache under its name. It has to run to the
  // end before the second script is loaded.
  TQnEngineScript first(qnNoOwner);
  TStringStream out1, out2;
  first.StdOut = &out1;
  first.SetSource(source);
  first.RunToEnd();
  // Empties the trace, so that the "retrieving from cache" line looked for below can come only
  // from the second script.
  TakeTrace();
  TQnEngineScript second(qnNoOwner);
  second.StdOut = &out2;
  // Another text under the same name: the cache answers, not the text.
  second.SetSource("// program model\r\nbegin WriteLn('other'); end.");
  second.RunToEnd();
  const std::vector<std::string> trace = TakeTrace();
  EXPECT_NE(std::find(trace.begin(), trace.end(), "retrieving from cache"), trace.end());
  // 42 is qnTestTwice(21) from the first text. Had the second text been compiled, the output would
  // be "other".
  EXPECT_EQ(out2.DataString(), "42\r\n");
  // The second text has no uses clause, so its unit list must come from the cache as well. Names
  // are in upper case and in the order of the clause, with SYSTEM first although the text does not
  // name it.
  EXPECT_EQ(second.UsedUnits(), first.UsedUnits());
  EXPECT_EQ(first.UsedUnits(), (std::vector<std::string>{"SYSTEM", "QNTESTWIDGET", "CLASSES"}));
}

// Gives each test a fresh script with exported routines of different signatures, and Hidden
// without export. SetUp only sets the source, so a test chooses when to load it. The main block is
// empty, so RunToEnd serves to compile and load the routines for later calls by name.
class CallByName : public ::testing::Test {
 protected:
  void SetUp() override {
    Script.SetSource(
        "// Calls\r\n"
        "uses QnScript;\r\n"
        "function Echo(V: Variant): Variant; export; begin Result := V; end;\r\n"
        "function Add(A, B: Integer): Integer; export; begin Result := A + B; end;\r\n"
        "function Greet(S: string): string; export; begin Result := 'hi ' + S; end;\r\n"
        "function IsScript(V: TObject): Boolean; export; begin Result := V = ThisScript; end;\r\n"
        "function Me: TQnScript; export; begin Result := ThisScript; end;\r\n"
        "function Fail: Integer; export; var i: Integer; begin i := 0; Result := 1 div i; end;\r\n"
        "procedure Nothing; export; begin end;\r\n"
        "procedure Hidden; begin end;\r\n"
        "begin end.");
  }
  TQnEngineScript Script{qnNoOwner};
};

// CallProc reports a call it cannot make by its return value: -2 while the script is not loaded,
// -1 when no exported routine has the name. Hidden exists but is not exported, so it counts as
// missing. For the same case ExecuteSave returns the caller's default and Execute throws.
TEST_F(CallByName, AnswersMinusTwoUnloadedAndMinusOneMissing) {
  Variant r = Variant::Integer(0);
  // Starts from no current script, so that the check below shows that calls which find nothing
  // leave it that way.
  SetCurrentScript(nullptr);
  EXPECT_EQ(Script.CallProc("Add", r, {}), -2);
  Script.RunToEnd();
  EXPECT_EQ(Script.CallProc("NoSuchProc", r, {}), -1);
  EXPECT_EQ(Script.CallProc("Hidden", r, {}), -1);
  EXPECT_EQ(CurrentScript(), nullptr);
  EXPECT_EQ(Script.ExecuteSave("NoSuchProc", Variant::String("d"), {}).AsString(), "d");
  try {
    Script.Execute("NoSuchProc", Variant::Null(), {});
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Cannot find exported function \"?.NoSuchProc\"");
  }
}

TEST_F(CallByName, ConvertsArgumentsAndResultsByVariantType) {
  Script.RunToEnd();
  // Both parameters are declared Integer, so the Smallint has to be widened on the way in. The
  // call below also writes "add" in lower case: names are matched without regard to case.
  const Variant args[] = {Variant::Integer(40), Variant::Smallint(2)};
  EXPECT_EQ(Script.Execute("add", Variant::Integer(0), args).AsInt64(), 42);
  const Variant name[] = {Variant::OleStr(u"Eva")};
  const Variant greet = Script.Execute("Greet", Variant::String(""), name);
  EXPECT_EQ(greet.VarType(), varString);
  EXPECT_EQ(greet.AsString(), "hi Eva");
  // A Null default calls without reading a result.
  EXPECT_TRUE(Script.Execute("Nothing", Variant::Null(), {}).IsNull());
  // Objects travel as object references.
  const Variant self[] = {ObjectRef(&Script)};
  const Variant is = Script.Execute("IsScript", Variant::Boolean(false), self);
  // A Boolean result comes back as a byte holding 0 or 1, although the default passed in is a
  // Boolean variant.
  EXPECT_EQ(is.VarType(), varByte);
  EXPECT_EQ(is.AsInt64(), 1);
  EXPECT_EQ(ObjectRefToObject(Script.Execute("Me", ObjectRef(&Script), {})), &Script);
  // A plain integer variant is not taken for an object reference, whatever its value, and gives a
  // null pointer.
  EXPECT_EQ(ObjectRefToObject(Variant::Int64(5)), nullptr);
  // A date has no conversion to a parameter, even though Echo declares its parameter as Variant.
  // The error rises while the arguments are prepared.
  const Variant date[] = {Variant::Date(1.0)};
  try {
    Script.Execute("Echo", Variant::Null(), date);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Cannot make variant parameter...");
  }
}

// A call by name takes the routine's declaration read with the bytecode,
// not its text again at every call.
TEST_F(CallByName, TheDeclarationIsTheOneReadWhenLoaded) {
  Script.RunToEnd();
  TQnDebugExec* exec = Script.Executor();
  ASSERT_NE(exec, nullptr);
  // The executor keeps exported names in upper case. A negative index means not found, so it is
  // checked before it is cast to unsigned below.
  const std::int32_t add = exec->FindExportedProc("ADD");
  ASSERT_GE(add, 0);
  exec->Procs.ItemAt(static_cast<std::uint32_t>(add))->ExportDecl = "-1";  // a procedure without parameters
  const Variant args[] = {Variant::Integer(40), Variant::Smallint(2)};
  // If a call read the text again, the changed declaration would leave Add without its two
  // arguments. The answer 42 on each of three calls shows that neither the first call nor a later
  // one does.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Script.Execute("Add", Variant::Integer(0), args).AsInt64(), 42);
}

TEST_F(CallByName, AnErrorNamesTheProcAndThePlace) {
  Script.RunToEnd();
  try {
    Script.Execute("Fail", Variant::Integer(0), {});
    FAIL();
  } catch (const Exception& e) {
    // The call's fixed text, the procedure's name, then the script's place
    // and the engine's error.
    EXPECT_EQ(e.Message(), "Error running proc Fail:\r\nCalls(8/87):\r\ndivide by Zero");
  }
  // A call that throws must still undo its entry: the script no longer counts as being in a call,
  // and the current script is again what it was before.
  EXPECT_FALSE(Script.IsInCall());
  EXPECT_EQ(CurrentScript(), nullptr);
}

// A failure that comes back to a script through a call of a program's
// method or property (an event handler it fired, a proc it ran by name) is
// raised once in the calling run, where try ... except catches it and the
// script goes on. Through a method the error is the call's "Could not call
// proc" with the failure's text as parameter; through a property write,
// "Exception: " with it.
TEST(EngineScript, TryExceptCatchesAFailureThatComesBackThroughACall) {
  struct TWay {
    const char* Name;
    const char* Call;  // reaches Fail again through the program
    const char* Caught;  // what the except block sees, before the text
  } ways[] = {
      {"L.Add with an OnChange handler", "L.Add('x')", "Could not call proc"},
      {"ThisScript.Execute", "V := ThisScript.Execute('Bottom', 0, [0])", "Could not call proc"},
      {"a property write", "L.Text := 'x'", "Exception: "},
  };
  struct TFailure {
    const char* Name;
    const char* Body;
    const char* Text;  // held by the except block's ExceptionParam, in any case
  } failures[] = {
      {"RaiseException", "RaiseException(erCustomError, 'refused')", "refused"},
      {"division by zero", "Depth := 10 div Zero", "by zero"},
      {"a throwing native", "S := qnFileToString('/nonexistent/none.txt')", "/nonexistent/none.txt"},
      // Fail reaches itself through the program until no room is left.
      {"a recursion", "Trigger", "Out Of Stack Range"},
  };
  for (const TWay& way : ways) {
    for (const TFailure& failure : failures) {
      // Trigger stands before Fail and does not name it, so it reaches Fail only through the
      // program. Fail can name Trigger directly, which is what makes the recursion case possible.
      const std::string source = std::string(
          "// Caught\r\nuses Classes, QnScript, QnStd;\r\n"
          "var L: TStringList; Zero, Depth: Integer; S: String; V: Variant;\r\n"
          "procedure Trigger;\r\nbegin\r\n  ") + way.Call + ";\r\nend;\r\n"
          "procedure Fail;\r\nbegin\r\n  " + failure.Body + ";\r\nend;\r\n"
          "procedure Changed(Sender: TObject);\r\nbegin\r\n  Fail;\r\nend;\r\n"
          "function Bottom(n: Integer): Integer; export;\r\nbegin\r\n  Fail;\r\n  Result := n;\r\nend;\r\n"
          "procedure Guarded;\r\nbegin\r\n"
          "  try\r\n    Trigger;\r\n    WriteLn('not caught');\r\n"
          "  except\r\n    WriteLn(ExceptionToString(ExceptionType, ExceptionParam));\r\n    WriteLn(ExceptionParam);\r\n  end;\r\n"
          "end;\r\n"
          "begin\r\n  L := TStringList.Create;\r\n  L.OnChange := @Changed;\r\n"
          "  Guarded;\r\n  WriteLn('goes on');\r\n  L.Free;\r\nend.";
      const std::string what = std::string(way.Name) + " × " + failure.Name;
      const TScriptResult r = RunText(source);
      // Texts are cut to 500 characters in the failure output, because an error from deep
      // recursion can gather text at each level.
      EXPECT_TRUE(r.Ok) << what << "\n" << r.Error.substr(0, 500);
      // rfind with start 0 can match only at the beginning, so this tests that the output starts
      // with the expected prefix.
      EXPECT_EQ(r.Output.rfind(way.Caught, 0), 0u) << what << "\n" << r.Output.substr(0, 500);
      EXPECT_TRUE(Contains(qnAsciiLowerCase(r.Output), qnAsciiLowerCase(failure.Text))) << what << "\n" << r.Output.substr(0, 500);
      const std::string last = "\r\ngoes on\r\n";
      // Tests that the output ends with "goes on", so the script went on after the except block.
      // The length is compared first because the unsigned subtraction would wrap round on a
      // shorter output.
      EXPECT_TRUE(r.Output.size() >= last.size() && r.Output.compare(r.Output.size() - last.size(), last.size(), last) == 0)
          << what << "\n" << r.Output.substr(0, 500);
      EXPECT_FALSE(Contains(r.Output, "not caught")) << what;
    }
  }
}

// The hook is a plain function without a context of its own, so the lines it receives are gathered
// in this global. The test that installs the hook clears it first.
std::vector<std::string> gTracedLines;
void RecordTrace(const std::string& Msg, int Level) {
  // Lines of other levels are dropped, so that the exact comparison sees the error texts alone.
  if (Level == 0) gTracedLines.push_back(Msg);
}

// A failure that comes up through nested calls by name: each level's
// message holds the text of the level below it after its own place, and
// each level traces that text twice (as it fails, and as its call fails);
// the script's file, when it has one, ends each level's text, its password
// masked.
TEST(EngineScript, AFailureThroughNestedCallsKeepsEveryLevelsText) {
  TQnEngineScript script(qnNoOwner);
  script.SetSource(
      "// Nested\r\n"
      "uses QnScript;\r\n"
      "function Down(N: Integer): Integer; export;\r\n"
      "begin\r\n"
      "  if N = 0 then Result := 10 div N\r\n"
      "  else Result := ThisScript.Execute('Down', 0, [N - 1]);\r\n"
      "end;\r\n"
      "begin end.");
  script.SetSourceUrl("db://main/value?sql=select&password=pw");
  script.RunToEnd();
  // The trace hook is shared by the whole process. The previous one is kept and put back after the
  // call, so that later tests do not write into gTracedLines.
  const TQnTraceHook previous = TraceHook.exchange(&RecordTrace);
  gTracedLines.clear();
  std::string message;
  try {
    script.Execute("Down", Variant::Integer(0), std::vector<Variant>{Variant::Integer(2)});
  } catch (const Exception& e) {
    message = e.Message();
  }
  TraceHook.store(previous);
  // Each level adds this suffix to its own text, so the final message ends with it three times.
  // The address is kept whole except for the password value.
  const std::string file = "\r\nSoubor skriptu: db://main/value?sql=select&password=***";
  const std::string bottom = "Nested(5/36):\r\ndivide by Zero" + file;
  const std::string middle = "Nested(6/58):\r\nCould not call proc:\r\nError running proc Down:\r\n" + bottom + file;
  const std::string top = "Nested(6/58):\r\nCould not call proc:\r\nError running proc Down:\r\n" + middle + file;
  EXPECT_EQ(message, "Error running proc Down:\r\n" + top);
  // The deepest level is traced first. The outermost "Error running proc Down:" is part of the
  // exception's message but not of the traced text.
  EXPECT_EQ(gTracedLines, (std::vector<std::string>{bottom, bottom, middle, middle, top, top}));
}

// An except block may run routines of the script through the program (by
// name, as event handlers): they succeed there as anywhere, and the block
// still reads the error it caught after them.
TEST(EngineScript, AnExceptBlockRunsRoutinesThroughTheProgram) {
  const TScriptResult r = RunText(
      "// InExcept\r\nuses Classes, QnScript;\r\n"
      "var L: TStringList; V: Variant; Changes: Integer;\r\n"
      "procedure Changed(Sender: TObject);\r\nbegin\r\n  Changes := Changes + 1;\r\nend;\r\n"
      "function Next(k: Integer): Integer; export;\r\nbegin\r\n  Result := k + 1;\r\nend;\r\n"
      "begin\r\n  L := TStringList.Create;\r\n  L.OnChange := @Changed;\r\n"
      "  try\r\n    RaiseException(erCustomError, 'first');\r\n  except\r\n"
      "    V := ThisScript.Execute('Next', 0, [1]);\r\n"
      "    V := V + ThisScript.ExecuteSave('Next', 0, [V]);\r\n"
      "    L.Add('x');\r\n"
      "    WriteLn(IntToStr(V) + ' ' + IntToStr(Changes) + ' ' + ExceptionParam);\r\n"
      "  end;\r\n  WriteLn('goes on');\r\n  L.Free;\r\nend.");
  EXPECT_TRUE(r.Ok) << r.Error;
  EXPECT_EQ(r.Output, "5 1 first\r\ngoes on\r\n");
}

TEST(EngineScript, SlicesPauseAndContinue) {
  TQnEngineScript script(qnNoOwner);
  TStringStream out;
  script.StdOut = &out;
  script.SetSource("var i, n: Integer;\r\nbegin\r\n  for i := 1 to 20000 do n := n + i;\r\n  WriteLn(IntToStr(n));\r\nend.");
  int slices = 0;
  // RunSlice returns true once the script has finished and false when it paused. With a budget of
  // 0 it pauses at the first test of the time, which makes the number of slices countable.
  while (!script.RunSlice(0)) {
    EXPECT_EQ(script.GetState(), qssPaused);
    ++slices;
  }
  // The slice is tested at every LoopSliceInterval-th turn of the loop.
  EXPECT_GE(slices, 20000 / static_cast<int>(TQnDebugExec::LoopSliceInterval) - 1);
  EXPECT_EQ(script.GetState(), qssIdle);
  EXPECT_EQ(out.DataString(), "200010000\r\n");
}

// Follows the states from none through compiled to idle, the state of a loaded script that is not
// running. EnsureLoaded tells whether the script was loaded already: false on the call that loads
// it, true on the next. A new source throws the compiled result away and starts again at none.
TEST(EngineScript, StatesFollowTheLife) {
  TQnEngineScript script(qnNoOwner);
  EXPECT_EQ(script.GetState(), qssNone);
  script.SetSource("begin end.");
  script.Compile();
  EXPECT_EQ(script.GetState(), qssCompiled);
  EXPECT_FALSE(script.EnsureLoaded());
  EXPECT_EQ(script.GetState(), qssIdle);
  EXPECT_TRUE(script.EnsureLoaded());
  script.RunToEnd();
  EXPECT_EQ(script.GetState(), qssIdle);
  script.SetSource("begin WriteLn('x'); end.");
  EXPECT_EQ(script.GetState(), qssNone);
}

TEST(EngineScript, ReadsStandardInput) {
  // Mixes CR LF, a lone LF and a last line without an end. ReadLn accepts both line ends, ReadAll
  // takes the remainder, and EoF turns true only after that.
  const std::string input = "one\r\ntwo\nrest";
  const TScriptResult r = RunText(
      "begin\r\n  WriteLn(ReadLn);\r\n  WriteLn(ReadLn);\r\n  if not EoF then WriteLn(ReadAll);\r\n"
      "  if EoF then WriteLn('end');\r\nend.",
      &input);
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_EQ(r.Output, "one\r\ntwo\r\nrest\r\nend\r\n");
}

TEST(EngineScript, GlobalsAreSetOnlyWhenDeclared) {
  TQnDocument doc(qnNoOwner);
  TQnEngineScript script(&doc);
  TStringStream out;
  script.StdOut = &out;
  // The document is both the script's owner and its DocIn, so the globals Self and DocIn hold the
  // same object. DocOut is left unset and must read as nil.
  script.DocIn = &doc;
  script.SetSource(
      "uses QnScript, QnDocument, Classes;\r\n"
      "var Self: TComponent; Script: TQnScript; docin: TQnDocument; DocOut: TQnDocument; StdOut: TStream;\r\n"
      "begin\r\n"
      "  if Self = DocIn then WriteLn('self');\r\n"
      "  if Script = ThisScript then WriteLn('script');\r\n"
      "  if DocOut = nil then WriteLn('no out');\r\n"
      "  if StdOut <> nil then WriteLn('stdout');\r\n"
      "end.");
  script.RunToEnd();
  EXPECT_EQ(out.DataString(), "self\r\nscript\r\nno out\r\nstdout\r\n");
  // Globals are found without regard to case and can still be read and set after the run. A name
  // the script does not declare gives a null pointer and no error.
  EXPECT_EQ(script.GetGlobal("DOCIN"), &doc);
  script.SetGlobal("docout", &doc);
  EXPECT_EQ(script.GetGlobal("DocOut"), &doc);
  EXPECT_EQ(script.GetGlobal("nothing"), nullptr);
}

// Free is refused for objects handed in by the program and for objects that have an owner. It is
// allowed for those the script made without an owner or with Temporary. The document lives on the
// test's stack, so a Free that went through would destroy it a second time at the end of the
// scope.
TEST(EngineScript, AScriptFreesOnlyWhatIsItsOwn) {
  TQnDocument doc(qnNoOwner);
  struct {
    const char* Body;
    const char* Error;
  } cases[] = {
      {"DocIn.Free;", "Cannot free TQnDocument: the object belongs to the program"},
      {"Script.Free;", "Cannot free TQnEngineScript: the object belongs to the program"},
      {"TQnDocument.Create(DocIn).Free;", "Cannot free TQnDocument: the object has an owner"},
      {"TQnDocument.Create(Temporary).Free; TStringList.Create.Free;", ""},
  };
  for (const auto& c : cases) {
    TQnEngineScript script(qnNoOwner);
    script.DocIn = &doc;
    std::string error;
    try {
      script.SetSource(std::string("uses QnScript, QnDocument, Classes;\r\nvar DocIn: TQnDocument; Script: TQnScript;\r\n"
                                   "begin\r\n  ") +
                       c.Body + "\r\nend.");
      script.RunToEnd();
    } catch (const std::exception& e) {
      error = e.what();
    }
    // An empty expected text means that the script must run without an error.
    if (*c.Error) EXPECT_TRUE(Contains(error, c.Error)) << c.Body << ": " << error;
    else EXPECT_EQ(error, "") << c.Body;
  }
  // The document served four scripts in turn. Once they are gone, it must no longer be marked as
  // held for the program.
  EXPECT_FALSE(qnHeldForHost(&doc));
}

TEST(EngineScript, AsyncMethodTakesNoScriptProcedure) {
  const TScriptResult r = RunText(
      "uses QnScript, QnTestWidget;\r\n"
      "procedure Work; begin end;\r\n"
      "var w: TQnTestWidget;\r\n"
      "begin\r\n  w := TQnTestWidget.Create(Temporary);\r\n  w.AsyncMethod := @Work;\r\nend.");
  EXPECT_TRUE(Contains(r.Error, "AsyncMethod takes only a method of the program")) << r.Error;
}

TEST(EngineScript, DocEnvMustBeBackAtLevelZero) {
  TTestDocEnv env;
  TQnDocument& document = env.Document();
  TQnEngineScript script(qnNoOwner);
  script.SetSource("begin end.");
  // Leaves the document one level deep, which the run must report as an error.
  document.DocAccessRoot();
  try {
    script.RunToEnd();
    ADD_FAILURE();
  } catch (const EScriptError& e) {
    EXPECT_EQ(e.Message(), "DocEnv not at zero level");
  }
  // The failed run also brings the stack back to level 0, so the same script can run again below
  // without help from the caller.
  EXPECT_EQ(document.StackLevel(), 0);
  EXPECT_NO_THROW(script.RunToEnd());
}

TEST(Script, MessagesAreStampedBoundedAndCleaned) {
  TQnEngineScript script(qnNoOwner);
  script.SetSource("// M\nbegin\n  x;\nend.");
  for (int i = 0; i < 130; ++i) script.AddMessage("m" + std::to_string(i) + "\t\r\n", 12);
  ASSERT_EQ(script.Messages()->Count(), 128);
  const std::string newest = script.Messages()->Strings(0);
  EXPECT_EQ(newest.substr(newest.size() - 8), " m129~~~");
  // The place is packed into one number, with the column in the high 16 bits and the line in the
  // low 16.
  EXPECT_EQ(script.MessageValue(0), (2u << 16) | 3u);
  EXPECT_TRUE(Contains(script.MessagesText(), "m129~~~ <3/2>\r\n"));
  // With a debugger attached the message goes to it alone.
  TComponent* debugger = new TComponent(nullptr);
  script.AttachDebugger(debugger);
  std::string seen;
  script.OnDebugMessage = [&seen](TQnScript*, TQnPoint P, std::uint8_t Kind, const std::string& Text) {
    seen = Text + "@" + std::to_string(P.Y) + "/" + std::to_string(Kind);
  };
  script.AddMessage("to the debugger", 12);
  EXPECT_EQ(seen, "to the debugger@3/2");
  EXPECT_EQ(script.Messages()->Count(), 128);
  EXPECT_TRUE(script.Debug());
  script.SetDebug(false);
  EXPECT_EQ(script.Debugger(), nullptr);
}

TEST(Script, TheGlobalDebugFlagCountsForEveryScript) {
  TQnEngineScript script(qnNoOwner);
  SetGlobalScriptDebug(true);
  EXPECT_TRUE(script.Debug());
  // While the global flag is on, SetDebug(true) creates no debugger and leaves no setting behind:
  // once the flag is off again, Debug is false.
  script.SetDebug(true);
  EXPECT_EQ(script.Debugger(), nullptr);
  SetGlobalScriptDebug(false);
  EXPECT_FALSE(script.Debug());
}

// Errors are wrapped from the outside in: first the file name given to CallScript, then the
// compile error with the name from the script's first comment. On success the script's work shows
// in the document passed as DocOut.
TEST(Script, CallScriptRunsAFileAndWrapsItsErrors) {
  TestDocuments()["ok.qns"] = "uses QnDocument;\r\nvar DocOut: TQnDocument;\r\nbegin\r\n  DocOut.Tag := 5;\r\nend.";
  TestDocuments()["bad.qns"] = "// Bad\r\nbegin\r\n  x;\r\nend.";
  TQnDocument out(qnNoOwner);
  CallScript("ok.qns", nullptr, &out);
  EXPECT_EQ(out.Tag(), 5);
  try {
    CallScript("bad.qns", nullptr, &out);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message().rfind("Error running bad.qns:\r\nCannot compile Bad\r\n", 0), 0u) << e.Message();
  }
}

TEST(Script, RunScriptTextGivesTheOutput) {
  std::string output;
  RunScriptText("begin WriteLn(ReadAll + '!'); end.", "in", output);
  EXPECT_EQ(output, "in!\r\n");
  EXPECT_THROW(RunScriptText("begin x; end.", "", output), Exception);
}

TEST(Script, TemporaryAndThisScriptNeedACurrentScript) {
  // With no current script there is no caller, so ThatScript is nil inside the run, while
  // ThisScript is the running script itself.
  SetCurrentScript(nullptr);
  const TScriptResult r = RunText(
      "uses QnScript;\r\nbegin\r\n  if ThatScript = nil then WriteLn('no caller');\r\n"
      "  if ThisScript <> nil then WriteLn('this');\r\nend.");
  EXPECT_EQ(r.Output, "no caller\r\nthis\r\n") << r.Error;
  // The engine class is registered for the whole process, so it is saved here and restored at the
  // end. ADD_FAILURE is used because FAIL would return from the test before the restore and leave
  // later tests without an engine.
  const TQnScriptFactory engine = GetScriptEngineClass();
  SetScriptEngineClass(nullptr);
  try {
    qnNewScript(qnNoOwner);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "No script engine registered");
  }
  SetScriptEngineClass(engine);
}

}  // namespace
