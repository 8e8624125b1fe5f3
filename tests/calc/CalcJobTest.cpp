// Calculation jobs: scripts run in slices with their documents, the log,
// look-ups of values and rules with the cache, banks, nested progress
// against a python3 program computing in single precision, restarts under
// Modeling, and the faults a running job must survive (a restart from its
// own slice, a handler that frees the job).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/rtlClasses.h"
#include "qn/calc/qnCalcs.h"
#include "qn/documents/qnDocuments.h"
#include "qn/host/qnScripts.h"
#include "tests/support/ScriptUnits.h"
#include "tests/support/qnTestProcess.h"

namespace qn {
namespace {

// Goes in front of the script texts below and declares the names they use: Self for the job and
// three of its documents. It ends with a line break after a complete declaration, so a test can
// add its own var or procedure section before begin.
const char kHead[] =
    "uses QnScript, QnDocument, QnCalc;\r\nvar Self: TQnCalc; DocIn, DocOut, DocTmp: TQnDocument;\r\n";

std::string FixtureText(const std::string& Name) {
  return qnTestRun({"cat", std::string(QN_FIXTURES) + "/calc/" + Name}).Output;
}

// Events of a job, as a log.
std::vector<std::string> gEvents;
// The handlers are plain functions given a null context, so they can only write to a global log.
// The cast holds only when a TQnCalc raised the event. The progress is read at the moment of the
// event, not at the end of the run.
void NoteProgress(void*, TObject* Sender) {
  gEvents.push_back("progress " + std::to_string(static_cast<TQnCalc*>(Sender)->Progress()));
}
void NoteDone(void*, TObject*) { gEvents.push_back("done"); }

class CalcJob : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log outlives each fixture object, so without this the exact comparisons of gEvents would
    // see events of earlier tests.
    gEvents.clear();
    Job = std::make_unique<TQnCalc>(qnNoOwner);
    Job->OnProgress = TNotifyEvent(&NoteProgress, nullptr);
    Job->OnDone = TNotifyEvent(&NoteDone, nullptr);
  }
  // Slices until the job is done; false when it is not done after Limit.
  bool RunToEnd(int Limit = 100000) {
    // Done is looked at before each slice, so a finished job gets no further Idle. The limit keeps
    // a script that does not end from hanging the test, and a job that finishes on the last
    // allowed slice still counts as done.
    for (int i = 0; i < Limit && !Job->Done(); ++i) Job->Idle();
    return Job->Done();
  }
  std::string Logs() {
    std::string text;
    TQnDocument* d = Job->OutputDocument();
    d->DocAccessPath("/*/logs/log");
    for (; !d->EoF(); d->Next()) text += d->Attrs(".", "type") + ":" + d->Values("text") + ";";
    d->DocRelease();
    return text;
  }
  std::unique_ptr<TQnCalc> Job;
};

TEST(CalcJobClass, RegistersItsMembersInOrder) {
  // The lists are compared whole, so a member added, dropped, renamed or moved in the registration
  // fails here, as does a changed signature or access mark.
  const std::vector<std::string> expected = {
      "TQnCalc|class|TQnCalc|TQnObject|",
      "|type|TAsyncMethod|procedure of object|",
      "TQnCalc|method|Breakpoint|procedure Breakpoint;|",
      "TQnCalc|method|Message|procedure Message(const Code,Text: String);|",
      "TQnCalc|method|Reset|procedure Reset;|",
      "TQnCalc|method|CacheReset|procedure CacheReset;|",
      "TQnCalc|method|Process|procedure Process;|",
      "TQnCalc|method|UpdateOutput|procedure UpdateOutput;|",
      "TQnCalc|method|Idle|procedure Idle;|",
      "TQnCalc|method|DoBenchmark|procedure DoBenchmark;|",
      "TQnCalc|method|ProgressStart|procedure ProgressStart(t: Integer);|",
      "TQnCalc|method|ProgressAnimate|procedure ProgressAnimate(i: Integer);|",
      "TQnCalc|method|ProgressDelta|procedure ProgressDelta(i: Integer);|",
      "TQnCalc|method|ProgressEnd|procedure ProgressEnd;|",
      "TQnCalc|property|ValueS|String String String String|R",
      "TQnCalc|property|ValueI|Integer String String Integer|R",
      "TQnCalc|property|ValueF|Double String String Double|R",
      "TQnCalc|property|ValueD|Integer String String Integer|R",
      "TQnCalc|property|RuleS|String String String|R",
      "TQnCalc|property|RuleI|Integer String Integer|R",
      "TQnCalc|property|RuleF|Double String Double|R",
      "TQnCalc|property|RuleD|Integer String Integer|R",
      "TQnCalc|property|Banks|String String|RW",
      "TQnCalc|property|BankDocument|TQnDocument String|R",
  };
  EXPECT_EQ(test::qnRegisteredMembers("QnCalc"), expected);
}

TEST(CalcJobClass, PublishesItsProperties) {
  const struct {
    const char* Name;
    const char* Type;
    bool Writable;
  } expected[] = {
      {"Cpu", "Integer", false},          {"Script", "TQnScript", false},
      {"Steps", "Integer", false},        {"ResultName", "String", true},
      {"Slice", "Cardinal", true},        {"Source", "String", true},
      {"InputDocument", "TQnDocument", false}, {"OutputDocument", "TQnDocument", false},
      {"DocIn", "TQnDocument", false},    {"DocOut", "TQnDocument", false},
      {"DocTmp", "TQnDocument", false},   {"Done", "Boolean", false},
      {"OnDone", "TNotifyEvent", true},   {"Progress", "Integer", true},
      {"OnProgress", "TNotifyEvent", true}, {"Debug", "Boolean", true},
      {"Blocked", "Boolean", true},       {"Modeling", "Boolean", true},
  };
  const TClass c = TQnCalc::StaticClass();
  // The loop below indexes the table by the class's own property count, so a different count must
  // stop the test before it reads past the table. The order of the table matters too, since
  // entries are matched by index.
  ASSERT_EQ(c->PropCount, std::size(expected));
  for (std::size_t i = 0; i < c->PropCount; ++i) {
    EXPECT_EQ(std::string(c->Props[i].Name), expected[i].Name) << i;
    EXPECT_EQ(std::string(c->Props[i].PropTypeName()), expected[i].Type) << expected[i].Name;
    EXPECT_EQ(c->Props[i].Writable(), expected[i].Writable) << expected[i].Name;
  }
}

TEST_F(CalcJob, ANewJobRunsItsScriptFromTheStartAtTheFirstSlice) {
  Job->InputDocument()->SetXmlString("<in><a>7</a></in>");
  // Process comes before there is any source. The source set afterwards must still run from its
  // start, with the input given earlier.
  Job->Process();
  Job->SetSource(std::string(kHead) +
                 "begin\r\n  DocOut.Values['result'] := DocIn.Values['a'] + '!';\r\n"
                 "  Self.Message('I', 'computed');\r\nend.");
  ASSERT_TRUE(RunToEnd());
  EXPECT_EQ(Job->OutputDocument()->Values("result"), "7!");
  EXPECT_EQ(Job->OutputDocument()->XmlString(), Job->DocOut()->XmlString());
  EXPECT_EQ(Logs(), "I:computed;");
  EXPECT_EQ(Job->Progress(), 100);
  // The sequence is exact: full progress is reported twice, and OnDone comes only after it.
  EXPECT_EQ(gEvents, (std::vector<std::string>{"progress 100", "progress 100", "done"}));
  EXPECT_GE(Job->Steps(), 1);

  // Never given Process: Done starts false, so the first slice runs it.
  TQnCalc fresh(qnNoOwner);
  fresh.SetSource(std::string(kHead) + "begin\r\n  Self.Message('S', 'ran');\r\nend.");
  EXPECT_FALSE(fresh.Done());
  // The job is not passed in, so IdleCalcs has to find it among the live jobs. One call is enough
  // for this short script.
  IdleCalcs();
  EXPECT_TRUE(fresh.Done());
}

TEST_F(CalcJob, AScriptErrorEndsTheRunWithALogEntry) {
  Job->Process();
  // The zero reaches the division through a variable, so the script compiles and the fault comes
  // while it runs.
  Job->SetSource(std::string(kHead) + "var i: Integer;\r\nbegin\r\n  i := 0;\r\n  i := 5 div i;\r\nend.");
  Job->Idle();
  EXPECT_TRUE(Job->Done());
  EXPECT_EQ(Job->Progress(), 100);
  const std::string logs = Logs();
  // Searching backwards from position 0 can match only at the start, so this checks the type of
  // the first entry and leaves the wording of the error open.
  EXPECT_EQ(logs.rfind("R:", 0), 0u) << logs;
  EXPECT_EQ(gEvents, (std::vector<std::string>{"progress 100", "progress 100", "done"}));
  EXPECT_EQ(Job->OutputDocument()->XmlString(), Job->DocOut()->XmlString());
}

TEST_F(CalcJob, SlicesEndAndBlockedStopsThem) {
  Job->Process();
  Job->SetSlice(1);
  // The loop has no exit, so Idle can return only because the slice ends. Each unblocked Idle then
  // adds one to Steps, while a blocked one leaves it as it was.
  Job->SetSource(std::string(kHead) + "begin\r\n  while True do ;\r\nend.");
  Job->Idle();
  EXPECT_FALSE(Job->Done());
  EXPECT_EQ(Job->Steps(), 1);
  Job->Blocked = true;
  Job->Idle();
  EXPECT_EQ(Job->Steps(), 1);
  Job->Blocked = false;
  Job->Idle();
  EXPECT_EQ(Job->Steps(), 2);
  // Reset is the way out of a script that never ends: it marks the job done and sets the step
  // count back to zero.
  Job->Reset();
  EXPECT_TRUE(Job->Done());
  EXPECT_EQ(Job->Steps(), 0);
}

TEST_F(CalcJob, MessagesTakeTheirTypeAndTildes) {
  // Only the first character of the code counts, in upper case. A digit also puts that many tildes
  // before the text, so "23" with "g" gives type 2 and "~~g", and "0" adds none. An empty code and
  // the unknown letter x both become F, and the blanks around the text are dropped.
  const struct {
    const char* Code;
    const char* Text;
    const char* Entry;
  } cases[] = {
      {"x", " a ", "F:a;"},   {"3", "b", "3:~~~b;"}, {"", "c", "F:c;"},     {"w", "d", "W:d;"},
      {"error", "e", "E:e;"}, {"9", "f", "9:~~~~~~~~~f;"}, {"23", "g", "2:~~g;"}, {"0", "h", "0:h;"},
  };
  for (const auto& c : cases) {
    // Clears the entry of the case before, since Logs returns all entries and the comparison
    // expects just one.
    Job->Reset();
    Job->Message(c.Code, c.Text);
    Job->UpdateOutput();
    EXPECT_EQ(Logs(), c.Entry) << c.Code;
  }
}

TEST_F(CalcJob, ProgressAgreesWithSinglePrecision) {
  // Besides plain nesting, the sequences cover more steps than announced, a total of zero, a
  // negative step, three open levels and totals that do not divide evenly, where rounding shows.
  const std::vector<std::vector<std::string>> sequences = {
      {"start 4", "delta 1", "delta 1", "start 2", "delta 1", "delta 1", "end", "end"},
      {"start 3", "delta 1", "delta 1", "delta 1", "delta 1", "end"},
      {"start 7", "animate 3", "start 3", "delta 1", "animate 2", "end", "animate 6", "end"},
      {"start 0", "delta 5", "end"},
      {"start 10", "delta -4", "delta 11", "start 9", "delta 3", "start 11", "delta 7", "end", "end", "end"},
      {"start 1000", "animate 333", "animate 667", "animate 999", "end"},
  };
  for (const auto& ops : sequences) {
    std::string input;
    for (const std::string& op : ops) input += op + "\n";
    // The program reads the same operations from its input, one on a line. Its whole output is
    // compared as text, so it must print one whole number for each operation.
    const TQnProcessResult oracle = qnTestRun({"/usr/bin/python3", std::string(QN_FIXTURES) + "/calc/progress.py"}, input);
    ASSERT_EQ(oracle.ExitCode, 0) << input;
    TQnCalc job(qnNoOwner);
    std::string ours;
    for (const std::string& op : ops) {
      // An operation without a blank, such as "end", is taken whole with the value 0; "delta -4"
      // splits into "delta" and -4.
      const std::size_t blank = op.find(' ');
      const std::string word = op.substr(0, blank);
      const int value = blank == std::string::npos ? 0 : std::stoi(op.substr(blank + 1));
      if (word == "start") job.ProgressStart(value);
      else if (word == "delta") job.ProgressDelta(value);
      else if (word == "animate") job.ProgressAnimate(value);
      else job.ProgressEnd();
      // Progress is noted after every operation, so a deviation in the middle is caught even if
      // the final values agree.
      ours += std::to_string(job.Progress()) + "\n";
    }
    EXPECT_EQ(ours, oracle.Output) << input;
  }
  TQnCalc job(qnNoOwner);
  // With no level open there is nothing to end or advance, and both calls raise instead of being
  // ignored.
  EXPECT_THROW(job.ProgressEnd(), Exception);
  EXPECT_THROW(job.ProgressDelta(1), ERangeError);
}

TEST_F(CalcJob, ValuesAreLookedUpAndCached) {
  Job->SetBanks("prices", FixtureText("prices.xml"));
  EXPECT_EQ(Job->ValueS("Prices", "price[@kind='a']", "?"), "10.5");
  EXPECT_EQ(Job->ValueF("PRICES", "price[@kind='b']", 0), 20);
  EXPECT_EQ(Job->ValueD("prices", "when", 0), 46090);
  EXPECT_EQ(Job->ValueI("prices", "price[@kind='b']", 3), 20);
  // The default answers both for a bank that does not exist and, in the next check, for a path
  // missing from an existing bank.
  EXPECT_EQ(Job->ValueS("nobank", "x", "dflt"), "dflt");
  EXPECT_EQ(Job->ValueF("prices", "missing", 2.5), 2.5);

  // Cached until CacheReset: a changed bank answers the old text.
  Job->BankDocument("prices")->SetValues("price[@kind='a']", "11");
  // The old text was cached by the first look-up, which wrote the name as "Prices", so the cache
  // does not tell names apart by case either.
  EXPECT_EQ(Job->ValueS("prices", "price[@kind='a']", "?"), "10.5");
  Job->CacheReset();
  EXPECT_EQ(Job->ValueS("prices", "price[@kind='a']", "?"), "11");
  // ValueI reads the document itself.
  Job->BankDocument("prices")->SetValues("price[@kind='b']", "21");
  EXPECT_EQ(Job->ValueI("prices", "price[@kind='b']", 3), 21);
}

TEST_F(CalcJob, RulesExpandTheirArgumentsAndDocuments) {
  Job->Reset();
  Job->SetBanks("rules", FixtureText("rules.xml"));
  Job->SetBanks("prices", FixtureText("prices.xml"));
  // The order of the cases matters. The second "nosuch" gets "first" because the answer of the
  // earlier look-up, default included, is kept. A rule that exists but is empty gives an empty
  // text, not the default.
  const struct {
    const char* Rule;
    const char* Default;
    const char* Result;
  } cases[] = {
      {"sum(5;6)", "d", "5+6"},
      {"rate(a)", "d", "10.5"},
      {"rate(z)", "d", "none"},
      {"chain(x)", "d", "[x]"},
      {"self", "d", "self"},
      {"nosuch", "first", "first"},
      {"nosuch", "second", "first"},
      {"empty", "d", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Job->RuleS(c.Rule, c.Default), c.Result) << c.Rule;
  // Expanding rules also leaves values in DocTmp. The rate found for a is still there, although
  // rate(z) was asked later and gave "none".
  EXPECT_EQ(Job->DocTmp()->Values("last/rate"), "10.5");
  EXPECT_EQ(Job->DocTmp()->Values("seen"), "x");
  EXPECT_EQ(Job->RuleF("rate(b)", 0), 20);
  // The rule expands to the text "1+2", which is not evaluated and is no integer, so the default 9
  // is returned.
  EXPECT_EQ(Job->RuleI("sum(1;2)", 9), 9);
}

TEST_F(CalcJob, BanksHoldDocumentsByName) {
  Job->Reset();
  Job->SetBanks("one", "<a>1</a>");
  // Reading a bank writes its document out again, so the XML declaration appears although the text
  // set had none.
  EXPECT_EQ(Job->Banks("ONE"), "<?xml version=\"1.0\" encoding=\"windows-1250\"?>\r\n<a>1</a>");
  // The job's own documents answer to bank names too, without a SetBanks.
  EXPECT_EQ(Job->Banks("docout"), Job->DocOut()->XmlString());
  // A text that does not parse raises and leaves the bank as it was.
  EXPECT_THROW(Job->SetBanks("one", "<a>"), std::exception);
  EXPECT_EQ(Job->BankDocument("one")->Values("."), "1");
  // An empty text frees the document; the name stays and reads empty.
  Job->SetBanks("one", "");
  // BankDocument gives null here while Banks gives an empty text, so callers of BankDocument must
  // check the pointer.
  EXPECT_EQ(Job->BankDocument("one"), nullptr);
  EXPECT_EQ(Job->Banks("one"), "");
}

TEST_F(CalcJob, ModelingRestartsOnEditsButNotOnSelection) {
  Job->SetSource(std::string(kHead) + "begin\r\n  DocOut.Values['v'] := DocIn.Values['a'];\r\nend.");
  Job->InputDocument()->SetXmlString("<in><a>1</a><b/></in>");
  Job->Process();
  ASSERT_TRUE(RunToEnd());
  EXPECT_EQ(Job->OutputDocument()->Values("v"), "1");

  // Switched on only after the first run, so the edits that prepared the input play no part in
  // what follows.
  Job->Modeling = true;
  // Selecting a node and releasing it moves the position but changes no content, so the job must
  // stay done.
  Job->InputDocument()->DocAccessPath("b");
  Job->InputDocument()->DocRelease();
  EXPECT_TRUE(Job->Done());
  Job->InputDocument()->SetValues("a", "2");
  // The edit alone makes the job unfinished, before any slice. The next run then copies the new 2
  // to the output.
  EXPECT_FALSE(Job->Done());
  ASSERT_TRUE(RunToEnd());
  EXPECT_EQ(Job->OutputDocument()->Values("v"), "2");
}

// There are two runs. The input starts without a, so the first run sets it to 'x', renames the
// result and writes "first". The restarted run finds 'x', takes the else branch, writes "second"
// and edits nothing that would restart it again.
TEST_F(CalcJob, ARestartFromTheJobsOwnSliceWaitsForTheSlice) {
  // The script edits the input under Modeling and sets ResultName: both
  // restart the job, which happens once the slice has returned.
  Job->SetSource(std::string(kHead) +
                 "begin\r\n  if DocIn.Values['a'] = '' then begin\r\n"
                 "    Self.InputDocument.Values['a'] := 'x';\r\n    Self.ResultName := 'again';\r\n"
                 "    DocOut.Values['first'] := 'yes';\r\n  end else\r\n    DocOut.Values['second'] := 'yes';\r\nend.");
  Job->InputDocument()->SetXmlString("<in/>");
  Job->Modeling = true;
  // One slice long enough for the whole first run however loaded the
  // machine is: the restart is looked at only when the slice returns.
  Job->SetSlice(600000);
  Job->Process();
  Job->Idle();
  EXPECT_FALSE(Job->Done());
  // The restart has already taken place when Idle returns, but the new run has had no slice yet,
  // so the count is back at zero.
  EXPECT_EQ(Job->Steps(), 0);
  ASSERT_TRUE(RunToEnd());
  // The root carries the new ResultName, and "first" is absent: what the interrupted run wrote is
  // thrown away.
  EXPECT_EQ(Job->OutputDocument()->XmlString(),
            "<?xml version=\"1.0\" encoding=\"windows-1250\"?>\r\n<again><logs/><second>yes</second></again>");
}

TEST_F(CalcJob, AMessageBeforeProcessMeasuresFromTheFirstSlice) {
  // A job never given Process has no start time until its first slice.
  TQnCalc fresh(qnNoOwner);
  fresh.SetSource(std::string(kHead) +
                  "begin\r\n  DocOut.XmlString := '<calc><logs/></calc>';\r\n  Self.Message('I', 'early');\r\nend.");
  // The first slice compiles and runs the whole script, however loaded
  // the machine is.
  fresh.SetSlice(600000);
  fresh.Idle();
  ASSERT_TRUE(fresh.Done());
  TQnDocument* out = fresh.OutputDocument();
  const std::string time = out->Values("logs/log/time");
  // Must stop the test here, because std::stoll throws on an empty text.
  ASSERT_FALSE(time.empty());
  // Milliseconds since the slice began, not since 1899.
  EXPECT_LT(std::stoll(time), 86400000LL) << time;
}

TEST_F(CalcJob, BenchmarkCallsTheScriptsBenchmarkCode) {
  // The main block is empty and no slice is run, so the result can come only from DoBenchmark
  // calling the exported procedure. The loop counts n up to a, then b and c are added, so 300000
  // fixes the sum of the three arguments, not each one.
  Job->SetSource(std::string(kHead) +
                 "procedure BenchmarkCode(a, b, c: Integer); export;\r\nvar i, n: Integer;\r\nbegin\r\n"
                 "  n := 0;\r\n  for i := 1 to a do n := n + 1;\r\n"
                 "  DocTmp.XmlString := '<tmp><n>' + IntToStr(n + b + c) + '</n></tmp>';\r\nend;\r\n"
                 "begin\r\nend.");
  Job->DoBenchmark();
  EXPECT_EQ(Job->DocTmp()->Values("n"), "300000");
}

// A handler that frees its job, as scripts do when a run ends.
TQnCalc* gFreed = nullptr;
// Deletes the job while it is still inside its own event call. Clearing gFreed lets the test see
// that this happened without touching the dead job.
void FreeJob(void*, TObject* Sender) {
  gEvents.push_back("free");
  delete static_cast<TQnCalc*>(Sender);
  gFreed = nullptr;
}

TEST_F(CalcJob, AHandlerMayFreeItsJob) {
  for (const bool inProgress : {true, false}) {
    gEvents.clear();
    // A raw pointer, because the handler deletes the job; a smart pointer would free it a second
    // time.
    auto* job = new TQnCalc(qnNoOwner);
    gFreed = job;
    if (inProgress) job->OnProgress = TNotifyEvent(&FreeJob, nullptr);
    else job->OnDone = TNotifyEvent(&FreeJob, nullptr);
    // When OnProgress frees the job, OnDone still gets a logging handler, so any event raised
    // after the deletion would appear as "done" behind "free". In the other round OnDone keeps the
    // freeing handler.
    job->OnDone = inProgress ? TNotifyEvent(&NoteDone, nullptr) : job->OnDone;
    job->SetSource(std::string(kHead) + "begin\r\nend.");
    // Counted after the job is created, with the fixture's own job alive as well, so exactly one
    // fewer must remain. After Idle the local pointer dangles, and the checks use only globals.
    const int before = qnCalcCount();
    job->Idle();
    EXPECT_EQ(gFreed, nullptr);
    EXPECT_EQ(qnCalcCount(), before - 1);
    EXPECT_EQ(gEvents, std::vector<std::string>{"free"}) << inProgress;
  }
}

}  // namespace
}  // namespace qn
