// The debugging executor of script objects: breakpoints, stepping, the
// variable and call-stack views, the procedure list, the profile and the
// time slice's rule about update brackets.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "platform/rtl/rtlLists.h"
#include "platform/rtl/rtlStreams.h"
#include "qn/documents/qnDocuments.h"
#include "qn/host/qnDebugExecs.h"
#include "tests/host/HostTestSupport.h"

using namespace qn;
using namespace qn::test;

namespace {

// Runs small scripts on TQnEngineScript and records what its callbacks report about stops, errors
// and statement times, or how RunSlice answers. An OnBreak handler steers the run through Action:
// 0 runs on, 1 steps into calls, 2 steps over them, and 3 ends the run with an error. Breakpoints
// and expected stops refer to the line numbers at the right of Loop, so a line added there shifts
// them. Its output, 2 + 4 + 6 = 12, shows that debugging left the result alone.
const char* const Loop =
    "// Loop\r\n"                                 // 1
    "var Total: Integer;\r\n"                     // 2
    "procedure Add(N: Integer);\r\n"              // 3
    "var Twice: Integer;\r\n"                     // 4
    "begin\r\n"                                   // 5
    "  Twice := N * 2;\r\n"                       // 6
    "  Total := Total + Twice;\r\n"               // 7
    "end;\r\n"                                    // 8
    "var I: Integer;\r\n"                         // 9
    "begin\r\n"                                   // 10
    "  for I := 1 to 3 do\r\n"                    // 11
    "    Add(I);\r\n"                             // 12
    "  WriteLn(IntToStr(Total));\r\n"             // 13
    "end.";                                       // 14

// Puts a semicolon after each entry, the last one too, so a search for a name with its semicolon
// also checks where the entry ends.
std::string Lines(TStrings& List) {
  std::string out;
  for (int i = 0; i < List.Count(); ++i) out += List.Strings(i) + ";";
  return out;
}

// Gives each test a new script with Loop as its source and the output caught in Out; breakpoints
// and handlers are added by the tests before RunToEnd.
class Debugging : public ::testing::Test {
 protected:
  void SetUp() override {
    Script.StdOut = &Out;
    Script.SetSource(Loop);
  }
  TQnEngineScript Script{qnNoOwner};
  TStringStream Out;
};

TEST_F(Debugging, ABreakpointPausesOncePerExecutionAndShowsTheState) {
  Script.ToggleBreakpoint(7, true);
  std::vector<std::string> stops;
  Script.OnBreak = [&](TQnScript* S, std::uint8_t& Action) {
    EXPECT_TRUE(S->InBreak());
    EXPECT_EQ(S->GetState(), qssPaused);
    TStringList params, locals, globals, stack;
    S->Params(&params);
    S->Locals(&locals);
    S->Globals(&globals);
    S->CallStack(&stack);
    stops.push_back(std::to_string(S->CurrentLine()) + " " + Lines(params) + Lines(locals) + Lines(globals) + " " +
                    Lines(stack));
    Action = 0;
  };
  Script.RunToEnd();
  EXPECT_FALSE(Script.InBreak());
  ASSERT_EQ(stops.size(), 3u);
  EXPECT_EQ(stops[0], "7 N=1;TWICE=2;TOTAL=0;I=1; ADD [7];");
  EXPECT_EQ(stops[2], "7 N=3;TWICE=6;TOTAL=6;I=3; ADD [7];");
  EXPECT_EQ(Out.DataString(), "12\r\n");
}

TEST_F(Debugging, SteppingStopsAtTheNextStatements) {
  Script.ToggleBreakpoint(12, true);
  std::vector<int> lines;
  Script.OnBreak = [&](TQnScript* S, std::uint8_t& Action) {
    lines.push_back(S->CurrentLine());
    // Into Add once, then over its statements, then run.
    Action = lines.size() == 1 ? 1 : lines.size() < 4 ? 2 : 0;
  };
  // The second argument names the wanted state, so a repeated call leaves the breakpoint set.
  Script.ToggleBreakpoint(12, true);
  Script.RunToEnd();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(std::vector<int>(lines.begin(), lines.begin() + 4), (std::vector<int>{12, 6, 7, 8}));
}

TEST_F(Debugging, AnUnknownBreakAnswerEndsTheRun) {
  Script.ToggleBreakpoint(6, true);
  Script.OnBreak = [](TQnScript*, std::uint8_t& Action) { Action = 3; };
  try {
    Script.RunToEnd();
    FAIL();
  } catch (const EScriptError& e) {
    EXPECT_EQ(e.Message(), "Loop(6/19):\r\nDebug mode?");
  }
  EXPECT_EQ(Script.GetState(), qssIdle);
}

TEST_F(Debugging, ADebuggerWithoutBreakHandlerNeverStops) {
  TComponent* debugger = new TComponent(nullptr);
  Script.AttachDebugger(debugger);
  // Set after AttachDebugger, since a change of debugger would remove it.
  Script.ToggleBreakpoint(7, true);
  std::vector<std::string> messages;
  Script.OnDebugMessage = [&](TQnScript*, TQnPoint P, std::uint8_t Kind, const std::string& Text) {
    if (Kind != qdmInformation || !Text.empty()) messages.push_back(std::to_string(P.Y) + ":" + Text);
  };
  Script.RunToEnd();
  EXPECT_EQ(Out.DataString(), "12\r\n");
  // Changing the debugger drops the breakpoints.
  Script.AttachDebugger(nullptr);
  EXPECT_FALSE(Script.IsBreakpoint(7));
}

TEST_F(Debugging, BreakpointsToggleAndWatchesNameUnknowns) {
  for (int line : {3, 5, 9}) Script.ToggleBreakpoint(line, true);
  Script.ToggleBreakpoint(3, false);
  Script.ToggleBreakpoint(5, true);
  EXPECT_FALSE(Script.IsBreakpoint(3));
  EXPECT_TRUE(Script.IsBreakpoint(5));
  EXPECT_TRUE(Script.IsBreakpoint(9));
  TStringList watches;
  Script.Watches(&watches, {"total", "nothing"});
  // Before the run neither name has a value, so both come back as typed with a question mark;
  // afterwards the known one appears in capitals with its value.
  EXPECT_EQ(Lines(watches), "total=?;nothing=?;");
  Script.RunToEnd();
  watches.Clear();
  Script.Watches(&watches, {"total", "nothing"});
  EXPECT_EQ(Lines(watches), "TOTAL=12;nothing=?;");
}

TEST(DebugViews, ProcsNameClassMembersAndTheUnnamed) {
  TQnEngineScript script(qnNoOwner);
  script.SetSource(
      "uses QnScript, QnTestWidget;\r\nvar w: TQnTestWidget;\r\nbegin\r\n  w := TQnTestWidget.Create(Temporary);\r\n"
      "  w.Caption := w.Describe(1);\r\nend.");
  script.RunToEnd();
  TStringList procs;
  script.Procs(&procs, false);
  const std::string all = Lines(procs);
  // Native members that the script uses are listed too: the function it calls with _get, the
  // property it assigns with _put.
  EXPECT_NE(all.find("TQNTESTWIDGET.DESCRIBE_get;"), std::string::npos) << all;
  EXPECT_NE(all.find("TQNTESTWIDGET.CAPTION_put;"), std::string::npos) << all;
  // The main block has no name of its own.
  EXPECT_EQ(all.rfind("zzz0;", 0), 0u) << all;
  procs.Clear();
  script.Procs(&procs, true);
  EXPECT_EQ(Lines(procs).rfind("zzz0=4;TCOMPONENT.CREATE_get=0;", 0), 0u) << Lines(procs);
}

TEST_F(Debugging, TheProfileReportsEveryStatementWithItsLine) {
  Script.SetProfiled(true);
  std::map<int, int> counts;
  double total = 0;
  Script.OnProfile = [&](TQnScript*, int, int Line, double Elapsed) {
    ++counts[Line];
    // A single statement may be too short for the clock and report 0; only the sum has to be above
    // it.
    EXPECT_GE(Elapsed, 0);
    total += Elapsed;
  };
  Script.RunToEnd();
  EXPECT_EQ(counts[6], 3);
  EXPECT_EQ(counts[7], 3);
  EXPECT_EQ(counts[13], 1);
  EXPECT_GT(total, 0);
  EXPECT_EQ(Out.DataString(), "12\r\n");
}

// Without breakpoints, stepping or profiling the engine skips the hook at
// statements; the profile switched on while the script runs (here by the
// script itself, through a native, where no hook runs after the change)
// takes effect from the next statement.
TEST(DebugNeeds, AProfileSwitchedOnWhileRunningSeesTheNextStatements) {
  TQnEngineScript script(qnNoOwner);
  TStringStream out;
  script.StdOut = &out;
  script.SetSource(
      "// P\r\nuses QnScript;\r\nvar i, n: Integer;\r\nbegin\r\n  ThisScript.Profiled := True;\r\n"
      "  for i := 1 to 3 do\r\n    n := n + i;\r\n  WriteLn(IntToStr(n));\r\nend.");
  std::vector<int> lines;
  script.OnProfile = [&](TQnScript*, int, int Line, double) { lines.push_back(Line); };
  script.RunToEnd();
  EXPECT_EQ(out.DataString(), "6\r\n");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), 7), 3);
}

TEST_F(Debugging, RunTimeErrorsReachTheDebuggerWithTheirLine) {
  Script.SetSource("// E\r\nvar i: Integer;\r\nbegin\r\n  try\r\n    i := 1 div i;\r\n  except\r\n  end;\r\nend.");
  std::vector<std::string> seen;
  Script.OnDebugMessage = [&](TQnScript*, TQnPoint P, std::uint8_t Kind, const std::string& Text) {
    if (Kind == qdmRuntime) seen.push_back(std::to_string(P.Y) + ":" + Text);
  };
  Script.RunToEnd();
  EXPECT_EQ(seen, std::vector<std::string>{"5:divide by Zero"});
}

// The lines a debugger stops at, stepping into everything from a
// breakpoint, are the same whether the engine runs its translation or its
// reference decoder.
TEST_F(Debugging, SteppingIntoEverythingStopsAtEveryStatementInBothWays) {
  const bool savedDefault = TScExec::DefaultUseTranslation;
  std::vector<int> lines[2];
  for (const bool translated : {true, false}) {
    TScExec::DefaultUseTranslation = translated;
    TQnEngineScript script(qnNoOwner);
    TStringStream out;
    script.StdOut = &out;
    script.SetSource(Loop);
    script.ToggleBreakpoint(11, true);
    script.OnBreak = [&](TQnScript* S, std::uint8_t& Action) {
      lines[translated].push_back(S->CurrentLine());
      Action = 1;
    };
    script.RunToEnd();
    EXPECT_EQ(out.DataString(), "12\r\n");
  }
  // The setting is static, so later scripts would otherwise inherit the last value of the loop.
  TScExec::DefaultUseTranslation = savedDefault;
  EXPECT_EQ(lines[true], lines[false]);
  EXPECT_EQ(lines[true], (std::vector<int>{11, 12, 6, 7, 8, 12, 6, 7, 8, 12, 6, 7, 8, 13, 14}));
}

// A loop whose body has no statement, and a recursion, still end their
// slices: the executor checks the time at jumps back and at calls too.
TEST(Slices, LoopsAndRecursionsWithoutStatementsYield) {
  // With n at 0 neither loop condition ever ends its loop, and the recursions have no exit, so
  // none of these scripts finishes by itself.
  const char* const sources[] = {
      "var n: Integer;\r\nbegin\r\n  repeat until n < 0;\r\nend.",
      "var n: Integer;\r\nbegin\r\n  while n >= 0 do ;\r\nend.",
      "function F(n: Integer): Integer;\r\nbegin\r\n  Result := F(n + 1);\r\nend;\r\nbegin\r\n  F(0);\r\nend.",
      "var n: Integer;\r\nprocedure P;\r\nbegin\r\n  P;\r\nend;\r\nbegin\r\n  P;\r\nend.",
  };
  for (const char* source : sources) {
    TQnEngineScript script(qnNoOwner);
    script.SetSource(source);
    // A budget of 0 is used up at the first check. Three slices show that a paused script can be
    // resumed and pauses anew.
    for (int slice = 0; slice < 3; ++slice) {
      EXPECT_FALSE(script.RunSlice(0)) << source;
      EXPECT_EQ(script.GetState(), qssPaused) << source;
    }
    script.Stop();
    EXPECT_EQ(script.GetState(), qssIdle) << source;
  }
}

TEST(Slices, AnUpdateBracketOfTheEnvironmentHoldsThePause) {
  TTestDocEnv env;
  TQnDocument& document = env.Document();
  TQnEngineScript script(qnNoOwner);
  script.SetSource("var i, n: Integer;\r\nbegin\r\n  for i := 1 to 1000 do n := n + i;\r\nend.");
  // While the bracket is open the slice may not pause, so the thousand rounds run to the end and
  // RunSlice answers true in spite of its budget of 0.
  document.BeginUpdate();
  EXPECT_TRUE(script.RunSlice(0));
  document.EndUpdate();
  script.SetSource("var i, n: Integer;\r\nbegin\r\n  for i := 1 to 1000 do n := n + 1;\r\nend.");
  // With the bracket closed, the same number of rounds is interrupted: false means paused, not
  // finished.
  EXPECT_FALSE(script.RunSlice(0));
}

}  // namespace
