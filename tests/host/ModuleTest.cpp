// Modules: a fixture application of nested modules loaded from XML
// definitions and script files, event dispatch up the module chain with the
// caller's default, Execute and ExecuteSafe, script timers on the event
// loop, restarting modules (and refusing to free a running one); then
// completions closed on worker threads and handled at the idle pass, and
// "On_Idle".
#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <thread>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlExceptions.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/common/qnCommon_Texts.h"
#include "qn/common/qnExceptions.h"
#include "qn/documents/qnDocuments.h"
#include "qn/host/qnContexts.h"
#include "qn/engine/scClassImport.h"
#include "qn/host/qnModules.h"
#include "tests/host/HostTestSupport.h"

using namespace qn;
using namespace qn::test;

namespace {

class Modules : public ::testing::Test {
 protected:
  void SetUp() override { TakeTrace(); }
  void TearDown() override {
    Root.reset();
    EXPECT_EQ(ModuleCount(), 0);
    // Wake-ups posted by closes that the test handled with direct idle
    // passes must not reach the next test's modules.
    QCoreApplication::processEvents();
  }
  const std::string& FixtureDir() const { return Fixtures.Dir(); }

  // The fixture application under a root module.
  TQnModule* LoadApp() {
    Root = std::make_unique<TQnModule>(qnNoOwner);
    Root->SetName("root");
    Root->LoadFromFile(FixtureDir() + "app.xml");
    return Root.get();
  }

  Variant Call(TQnModule* M, const std::string& Name, const Variant& Default, std::span<const Variant> Params = {}) {
    Variant result;
    M->RunProc(Name, Default, result, Params);
    return result;
  }

  TFixtureFolder Fixtures{"host/modules"};
  std::unique_ptr<TQnModule> Root;
};

TEST_F(Modules, LoadTheTreeDepthFirstAndRunEachMainProgramOnce) {
  TQnModule* root = LoadApp();
  ASSERT_EQ(ModuleCount(), 4);
  TQnModule* left = Module("LEFT");
  ASSERT_NE(left, nullptr);
  EXPECT_EQ(left->Parent(), root);
  EXPECT_EQ(Module("leftchild")->Parent(), left);
  EXPECT_EQ(Module("nothing"), nullptr);
  // Children ran before the owner's main program, each once.
  EXPECT_EQ(root->Execute("GetLog", Variant::String("?"), {}).AsString(), "main;main;leftchild;2;child of left");
  EXPECT_EQ(root->Execute("left.GetLog", Variant::String("?"), {}).AsString(), "main;leftchild;2;");
  // The two inline parts make one script; the module without any has none
  // and takes its Debug from its definition.
  EXPECT_EQ(Module("leftchild")->Script()->ScriptName(), "Child");
  EXPECT_EQ(Module("empty")->Script(), nullptr);
  EXPECT_TRUE(Module("empty")->Debug());
  EXPECT_FALSE(root->Debug());
  // Params hold the definition under its own root name, for the script too.
  EXPECT_EQ(Module("leftchild")->Params()->XString("name(/*)"), "child");
  EXPECT_EQ(left->Params()->Count("modules/module"), 2);
  EXPECT_EQ(left->Params()->Attrs("modules/module[2]", "id"), "empty");

  // Items by number and by name, Count of child modules.
  EXPECT_EQ(root->Count(), 1);
  EXPECT_EQ(left->Count(), 2);
  EXPECT_EQ(left->Items("0"), Module("leftchild"));
  EXPECT_EQ(left->Items("1"), Module("empty"));
  EXPECT_EQ(left->Items("2"), nullptr);
  EXPECT_EQ(left->Items("empty"), Module("empty"));
  EXPECT_EQ(left->Items("root"), nullptr);

  const std::vector<std::string> trace = TakeTrace();
  EXPECT_NE(std::find(trace.begin(), trace.end(), "+Running App"), trace.end());
  EXPECT_NE(std::find(trace.begin(), trace.end(), "-App run"), trace.end());
  // Every level opened is closed once; the module without a script opens
  // none and closes none.
  const auto opened = std::count_if(trace.begin(), trace.end(),
                                    [](const std::string& l) { return l.rfind("+Running ", 0) == 0; });
  const auto closed = std::count_if(trace.begin(), trace.end(), [](const std::string& l) {
    return l.size() > 4 && l[0] == '-' && l.compare(l.size() - 4, 4, " run") == 0;
  });
  EXPECT_EQ(opened, 3);
  EXPECT_EQ(closed, opened);
}

TEST_F(Modules, EventsWalkUpTheChainAndFallBackToTheDefault) {
  LoadApp();
  TQnModule* child = Module("leftchild");
  TQnModule* empty = Module("empty");
  const Variant x[] = {Variant::String("x")};
  const Variant seven[] = {Variant::Integer(7)};
  struct {
    TQnModule* From;
    const char* Name;
    std::span<const Variant> Params;
    std::string Expected;
    bool Found;
  } cases[] = {
      // Neither the child nor left exports On_Click: the root's answers.
      {child, "On_Click", x, "app:x", true},
      {empty, "On_Click", x, "app:x", true},
      {empty, "On_Key", seven, "14", true},
      {child, "Whoami", {}, "child of left", true},
      // Nobody exports it: the default, no error.
      {child, "On_Nothing", {}, "default", false},
      // A module part that names no module calls nothing.
      {child, "nosuch.On_Click", x, "default", false},
      {child, "Self.Whoami", {}, "child of left", true},
      {child, "left.Whoami", {}, "left", true},
      // "${Self}" stands for the calling module's Id.
      {Module("left"), "${self}child.Whoami", {}, "child of left", true},
  };
  for (const auto& c : cases) {
    const Variant result = Call(c.From, c.Name, Variant::String("default"), c.Params);
    EXPECT_EQ(result.AsString(), c.Expected) << c.Name;
    EXPECT_EQ(c.From->RunProcIndex() >= 0, c.Found) << c.Name;
  }
}

TEST_F(Modules, ExecuteCallsOneModuleWithoutWalkingUp) {
  TQnModule* root = LoadApp();
  TQnModule* left = Module("left");
  EXPECT_EQ(root->Execute("left.Whoami", Variant::String("d"), {}).AsString(), "left");
  // No walk up: the child does not reach the root's On_Click.
  EXPECT_THROW(Module("leftchild")->Execute("On_Click", Variant::String("d"), {}), Exception);
  try {
    root->Execute("left.NoSuchProc", Variant::String("d"), {});
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_TRUE(Contains(e.what(), "Cannot find exported function")) << e.what();
  }
  // Missing target or script: the default, silently.
  EXPECT_EQ(root->Execute("nowhere.Whoami", Variant::String("d"), {}).AsString(), "d");
  EXPECT_EQ(root->Execute("empty.Whoami", Variant::String("d"), {}).AsString(), "d");
  // ExecuteSafe takes the whole name on its own script.
  EXPECT_EQ(left->ExecuteSafe("Whoami", Variant::String("d"), {}).AsString(), "left");
  EXPECT_EQ(root->ExecuteSafe("left.Whoami", Variant::String("d"), {}).AsString(), "d");
  EXPECT_EQ(root->ExecuteSafe("NoSuchProc", Variant::String("d"), {}).AsString(), "d");

  // A script that is set but not run is not loaded: the default.
  TQnModule* fresh = new TQnModule(root);
  fresh->SetName("fresh");
  fresh->SetScriptSource("// Fresh\r\nfunction F: Integer; export; begin Result := 1; end;\r\nbegin end.");
  EXPECT_EQ(root->Execute("fresh.F", Variant::Integer(5), {}).AsInt64(), 5);
  fresh->RunScript(true);
  EXPECT_EQ(root->Execute("fresh.F", Variant::Integer(5), {}).AsInt64(), 1);
  // Run (not to the end) unloads again.
  fresh->RunScript(false);
  EXPECT_EQ(root->Execute("fresh.F", Variant::Integer(5), {}).AsInt64(), 5);
  fresh->SetScriptSource("");
  EXPECT_EQ(fresh->Script(), nullptr);
  EXPECT_EQ(fresh->ScriptSource(), "");
}

// Another script calls a module's routines as the guide writes it:
// Module('m').Execute('Proc', Default, [Args]) with every kind of Default.
// The routine's own declaration decides whether there is a result; the
// Default is only the answer when the module has no script.
TEST_F(Modules, ExecuteAsTheGuideWritesItWithAnyDefault) {
  Root = std::make_unique<TQnModule>(qnNoOwner);
  Root->SetName("m");
  Root->LoadFromFile(FixtureDir() + "execute.qns");
  const struct {
    const char* Call;  // the routine and its arguments
    const char* Log;   // what the routine noted
    const char* Into;  // the caller's variable for the answer, and its text
    const char* Answer;
  } routines[] = {
      {"'P0', %s, []", "P0;", nullptr, nullptr},
      {"'P1', %s, [5]", "P1(5);", nullptr, nullptr},
      {"'P3', %s, [4, 'x', True]", "P3(4,x,T);", nullptr, nullptr},
      {"'F0', %s, []", "F0;", "N", "7"},
      {"'F1', %s, [5]", "F1(5);", "N", "10"},
      {"'F3', %s, [4, 'x', True]", "F3;", "S", "4x!"},
  };
  for (const char* fallback : {"Null", "False", "0", "''"}) {
    for (const auto& r : routines) {
      char call[64];
      std::snprintf(call, sizeof call, r.Call, fallback);
      const std::string into = r.Into ? r.Into : "";
      const std::string statement =
          r.Into ? "  " + into + " := Module('m').Execute(" + call + ");\r\n  WriteLn(" +
                       (into == "N" ? "IntToStr(N)" : "S") + ");\r\n"
                 : std::string("  Module('m').Execute(") + call + ");\r\n";
      const TScriptResult run =
          RunText("// Caller\r\nuses QnModule;\r\nvar S: string; N: Integer;\r\nbegin\r\n" + statement + "end.");
      SCOPED_TRACE(statement);
      EXPECT_TRUE(run.Ok) << run.Error;
      EXPECT_EQ(run.Output, r.Answer ? std::string(r.Answer) + "\r\n" : std::string());
      EXPECT_EQ(Root->Execute("TakeLog", Variant::String(""), {}).AsString(), r.Log);
    }
  }
  // A call with another number of arguments than the routine has is refused
  // before the routine runs; an argument of another type is assigned as a
  // script assigns it, or refused when it cannot be.
  const struct {
    const char* Call;
    const char* Error;  // empty: the call runs
    const char* Log;
  } others[] = {
      {"'P1', Null, []", "počet parametrů 1, počet argumentů 0", ""},
      {"'P1', Null, [1, 2]", "počet parametrů 1, počet argumentů 2", ""},
      {"'F3', '', [4, 'x']", "počet parametrů 3, počet argumentů 2", ""},
      {"'P3', Null, [4, 'x', 1]", "", "P3(4,x,T);"},
      {"'P3', Null, [4, 5, True]", "Type Mismatch (argument 2)", ""},
      {"'P1', Null, ['x']", "Type Mismatch (argument 1)", ""},
      {"'P1', Null, [2.5]", "Type Mismatch (argument 1)", ""},
  };
  for (const auto& o : others) {
    const TScriptResult run =
        RunText(std::string("// Caller\r\nuses QnModule;\r\nbegin\r\n  Module('m').Execute(") + o.Call + ");\r\nend.");
    SCOPED_TRACE(o.Call);
    EXPECT_EQ(run.Ok, *o.Error == 0) << run.Error;
    EXPECT_TRUE(Contains(run.Error, qnUtf8ToCp1250(o.Error))) << run.Error;
    EXPECT_EQ(Root->Execute("TakeLog", Variant::String(""), {}).AsString(), o.Log);
  }
}

// A module's routine that re-enters the engine through native calls without
// end (a change handler that changes its own list, a routine that calls
// itself through Execute, two modules calling each other) stops at the
// engine's bound: the host's call fails with a script error that says "Out
// Of Stack Range", and the modules answer the next call as before.
TEST_F(Modules, ARecursionThroughNativeCallsFailsTheCallAndTheModulesLive) {
  Root = std::make_unique<TQnModule>(qnNoOwner);
  Root->SetName("pa");
  Root->SetScriptSource(
      "// Recursing\r\nuses Classes, QnModule;\r\n"
      "var Self: TQnModule; L: TStringList;\r\n"
      "procedure Grow(Sender: TObject); begin L.Add('x'); end;\r\n"
      "procedure OnChange; export;\r\n"
      "begin L := TStringList.Create; L.OnChange := @Grow; L.Add('first'); end;\r\n"
      "procedure Again; export; begin Self.Execute('Again', Null, []); end;\r\n"
      "procedure Ping; export; begin Module('pb').Execute('Pong', Null, []); end;\r\n"
      "function Alive: Integer; export; begin Result := 42; end;\r\n"
      "begin end.");
  Root->RunScript(true);
  auto* other = new TQnModule(Root.get());
  other->SetName("pb");
  other->SetScriptSource(
      "// Other\r\nuses QnModule;\r\n"
      "procedure Pong; export; begin Module('pa').Execute('Ping', Null, []); end;\r\n"
      "begin end.");
  other->RunScript(true);
  for (const char* start : {"OnChange", "Again", "Ping", "pb.Pong"}) {
    try {
      Root->Execute(start, Variant::Null(), {});
      ADD_FAILURE() << start << ": no error";
    } catch (const std::exception& e) {
      EXPECT_TRUE(Contains(e.what(), "Out Of Stack Range")) << start << "\n" << std::string(e.what()).substr(0, 500);
    }
    EXPECT_EQ(Root->Execute("Alive", Variant::Integer(0), {}).AsInt64(), 42) << start;
  }
}

// An object goes to another module's routine as ObjectRef(o) and arrives in
// a parameter of its class. Given as it is, it is refused before Execute
// runs (so also for a routine that does not exist), and the error gives
// this call's reason, not the text an earlier failure left.
TEST_F(Modules, ExecuteTakesObjectsAsObjectRefAndSaysWhyItRefusesOthers) {
  Root = std::make_unique<TQnModule>(qnNoOwner);
  Root->SetName("m");
  Root->LoadFromFile(FixtureDir() + "execute.qns");
  const std::string refused =
      "Could not call proc:\r\nArgument 3, item 1, is an object of class TQnDocument; the parameter takes an array "
      "of Variant: pass an object as ObjectRef(o).";
  const struct {
    const char* Call;
    const char* Error;  // empty: the call runs
    const char* Log;
  } cases[] = {
      {"'PDoc', Null, [ObjectRef(Doc)]", "", "PDoc(doc);"},
      {"'PDoc', Null, [Doc]", refused.c_str(), ""},
      {"'NoSuchProc', Null, [1, 'x', Doc]", "Argument 3, item 3, is an object of class TQnDocument", ""},
  };
  for (const auto& c : cases) {
    ScLastCallError = "an earlier call's text";
    const TScriptResult run = RunText(
        std::string("// Caller\r\nuses QnModule, QnDocument, QnScript;\r\nvar Script: TQnScript; Doc: TQnDocument;\r\n"
                    "begin\r\n  Doc := TQnDocument.Create(Script);\r\n  Doc.XmlString := '<doc/>';\r\n"
                    "  Module('m').Execute(") +
        c.Call + ");\r\nend.");
    SCOPED_TRACE(c.Call);
    EXPECT_EQ(run.Ok, *c.Error == 0) << run.Error;
    EXPECT_TRUE(Contains(run.Error, c.Error)) << run.Error;
    EXPECT_FALSE(Contains(run.Error, "an earlier call's text")) << run.Error;
    EXPECT_EQ(Root->Execute("TakeLog", Variant::String(""), {}).AsString(), c.Log);
  }
}

TEST_F(Modules, TimersTickOnTheEventLoopAndStopOnErrors) {
  TQnModule* root = LoadApp();
  ASSERT_EQ(root->TimerCount(), 2);
  TQnTimer* beat = root->Timers(0);
  TQnTimer* broken = root->Timers(1);
  EXPECT_EQ(beat->HandlerName, "On_Beat_Tick");
  EXPECT_EQ(beat->Interval(), 5);
  EXPECT_EQ(broken->HandlerName, "NoSuchProc");
  ASSERT_TRUE(ProcessEventsUntil([&] { return root->Execute("GetTicks", Variant::Integer(0), {}).AsInt64() >= 3; }));
  EXPECT_TRUE(beat->Enabled());
  // The handler that does not exist stopped its own timer at the first tick.
  ASSERT_TRUE(ProcessEventsUntil([&] { return !broken->Enabled(); }));
  bool traced = false;
  for (const std::string& line : TakeTrace())
    traced = traced || (Contains(line, "Timer aborted due to error:\r\n") && Contains(line, "NoSuchProc"));
  EXPECT_TRUE(traced);
}

// What Qt says to the program meanwhile.
std::vector<std::string> gModuleQtMessages;
void CollectModuleQtMessage(QtMsgType, const QMessageLogContext&, const QString& Text) {
  gModuleQtMessages.push_back(Text.toStdString());
}

// A timer of interval 0 would tick on every pass of the event loop (a busy
// loop); like one of a negative interval it never ticks, and each says so
// once, naming its element and value.
TEST_F(Modules, ATimerOfNegativeOrZeroIntervalNeverTicksAndIsTracedOnce) {
  gModuleQtMessages.clear();
  const QtMessageHandler outer = qInstallMessageHandler(CollectModuleQtMessage);
  Root = std::make_unique<TQnModule>(qnNoOwner);
  Root->LoadFromFile(FixtureDir() + "timers.xml");
  ASSERT_EQ(Root->TimerCount(), 3);
  const struct {
    int Index;
    const char* Counter;
    const char* Line;
  } idle[] = {
      {0, "GetBacks", "Timer Back never ticks: timers/timer[1]/interval is -5 (negative)"},
      {1, "GetStills", "Timer Still never ticks: timers/timer[2]/interval is 0 (zero)"},
  };
  for (const auto& c : idle) {
    TQnTimer* t = Root->Timers(c.Index);
    EXPECT_FALSE(t->Enabled()) << c.Counter;
    t->SetEnabled(true);
    EXPECT_FALSE(t->Enabled()) << c.Counter;
  }
  // The other timer ticks on; the idle ones never did.
  ASSERT_TRUE(ProcessEventsUntil([&] { return Root->Execute("GetBeats", Variant::Integer(0), {}).AsInt64() >= 3; }));
  qInstallMessageHandler(outer);
  EXPECT_EQ(gModuleQtMessages, std::vector<std::string>());
  const std::vector<std::string> trace = TakeTrace();
  for (const auto& c : idle) {
    EXPECT_EQ(Root->Execute(c.Counter, Variant::Integer(-1), {}).AsInt64(), 0) << c.Counter;
    EXPECT_EQ(std::count(trace.begin(), trace.end(), std::string(c.Line)), 1) << c.Line;
  }
}

TEST_F(Modules, RestartReplacesAModuleAndRefusesARunningOne) {
  TQnModule* root = LoadApp();
  TQnModule* old_left = Module("left");
  const int count = ModuleCount();

  // Restarting from inside the running module, of its owner or of itself.
  for (const char* id : {"left", "self", "root"}) {
    const Variant arg[] = {Variant::String(id), Variant::String("left.xml")};
    try {
      root->Execute("left.Restart", Variant::String(""), arg);
      ADD_FAILURE() << id << ": no error";
    } catch (const std::exception& e) {
      EXPECT_TRUE(Contains(e.what(), "Cannot restart module")) << id << ": " << e.what();
    }
    EXPECT_EQ(Module("left"), old_left) << id;
    EXPECT_EQ(ModuleCount(), count) << id;
  }
  // A module that is not running may be restarted by a running script.
  const Variant empty_arg[] = {Variant::String("empty"), Variant::String("empty.xml")};
  TQnModule* leftchild = Module("leftchild");
  EXPECT_EQ(root->Execute("left.Restart", Variant::String(""), empty_arg).AsString(), "restarted");
  EXPECT_EQ(Module("leftchild"), leftchild);
  EXPECT_EQ(Module("empty")->Parent(), old_left);

  // From outside every script the module goes and a fresh one takes its
  // place, loaded again.
  TQnModule* left = root->RestartModule("left", "left.xml");
  EXPECT_EQ(Module("left"), left);
  EXPECT_EQ(left->Parent(), root);
  EXPECT_EQ(left->Execute("GetLog", Variant::String("?"), {}).AsString(), "main;leftchild;2;");

  // A definition that cannot be loaded leaves no new module behind.
  const int before = ModuleCount();
  EXPECT_THROW(root->RestartModule("ghost", "missing.xml"), Exception);
  EXPECT_EQ(Module("ghost"), nullptr);
  EXPECT_EQ(ModuleCount(), before);
}

TEST_F(Modules, ModulePathsAreRelativeToTheirDefinition) {
  // The base URL is the fixture folder; the application lies one below.
  Root = std::make_unique<TQnModule>(qnNoOwner);
  Root->SetName("root");
  Root->LoadFromFile(FixtureDir() + "moved/app.xml");
  ASSERT_NE(Module("inner"), nullptr);
  EXPECT_EQ(Root->Execute("inner.Whoami", Variant::String("?"), {}).AsString(), "inner");

  // A module that cannot be loaded names its path as written and as
  // resolved, above the loader's own message.
  Root = std::make_unique<TQnModule>(qnNoOwner);
  try {
    Root->LoadFromFile(FixtureDir() + "moved/broken.xml");
    ADD_FAILURE() << "no error";
  } catch (const QnException& e) {
    EXPECT_EQ(e.LevelMessage(0),
              qnUtf8ToCp1250("Modul \"lost\" nelze načíst z \"nothere.xml\" = \"") + FixtureDir() +
                  "moved/nothere.xml\"");
    ASSERT_EQ(e.LevelCount(), 2);
    EXPECT_TRUE(Contains(e.LevelMessage(1), "nothere.xml")) << e.LevelMessage(1);
  }
  EXPECT_EQ(Module("lost"), nullptr);

  // So does a script that cannot be loaded.
  Root = std::make_unique<TQnModule>(qnNoOwner);
  try {
    Root->LoadFromFile(FixtureDir() + "moved/noscript.xml");
    ADD_FAILURE() << "no error";
  } catch (const QnException& e) {
    EXPECT_EQ(e.LevelMessage(0), qnUtf8ToCp1250("Skript nelze načíst z \"absent.qns\" = \"") + FixtureDir() +
                                     "moved/absent.qns\"");
  }
}

// A module or a script read from a "db" URL that cannot be loaded names the
// URL, but never the password in it (the level below is the loader's).
TEST_F(Modules, AModuleFromADbUrlNeverShowsItsPassword) {
  const std::string url = "db://main/value?user=u&password=s3cret&sql=select x from t";
  const struct {
    const char* Definition;
    const char* Expected;  // the first level, before the URL
  } cases[] = {
      {"<module><modules><module id=\"stored\" path=\"$\"/></modules></module>", "Modul \"stored\" nelze načíst z \""},
      {"<module><script path=\"$\"/></module>", "Skript nelze načíst z \""},
  };
  for (const auto& c : cases) {
    std::string definition = c.Definition;
    definition.replace(definition.find('$'), 1, qnEscapeMarkup(url));
    TQnDocument doc(qnNoOwner);
    doc.SetXmlString(definition);
    Root = std::make_unique<TQnModule>(qnNoOwner);
    try {
      Root->LoadFromDoc(&doc);
      ADD_FAILURE() << "no error: " << c.Definition;
    } catch (const QnException& e) {
      EXPECT_EQ(e.LevelMessage(0), qnUtf8ToCp1250(c.Expected) +
                                       "db://main/value?user=u&password=***&sql=select x from t\"")
          << c.Definition;
    }
  }
}

TEST_F(Modules, AScriptErrorNamesTheScriptsFileOnALineOfItsOwn) {
  // The script's name (its first line) and position stay as they are; the
  // file the module loaded it from follows on a line of its own.
  Root = std::make_unique<TQnModule>(qnNoOwner);
  Root->LoadFromFile(FixtureDir() + "moved/failing.xml");
  const std::string file = "\r\n" + qnUtf8ToCp1250("Soubor skriptu: ") + FixtureDir() + "moved/failing.qns";
  try {
    Root->Execute("Divide", Variant::Integer(0), {});
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    const std::string text = e.what();
    EXPECT_TRUE(Contains(text, "Failing module script(9/")) << text;
    EXPECT_TRUE(text.size() > file.size() && text.compare(text.size() - file.size(), file.size(), file) == 0) << text;
  }
  // A script given as text has no file: nothing is added.
  Root->SetScriptSource("// Plain\r\nfunction Divide: Integer; export; var z: Integer; begin z := 0; Result := 1 div z; end;\r\nbegin end.");
  Root->RunScript(true);
  try {
    Root->Execute("Divide", Variant::Integer(0), {});
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_FALSE(Contains(e.what(), qnUtf8ToCp1250("Soubor skriptu"))) << e.what();
  }
}

TEST_F(Modules, ScriptFilesRunAsModulesAndSelfNeedsAModuleScript) {
  Root = std::make_unique<TQnModule>(qnNoOwner);
  Root->LoadFromFile(FixtureDir() + "solo.qns");
  EXPECT_EQ(Root->Execute("GetRuns", Variant::Integer(0), {}).AsInt64(), 1);
  EXPECT_EQ(Root->Script()->ScriptName(), "Solo");
  // Loading again replaces the script: its main program runs once more on
  // fresh globals.
  Root->LoadFromFile("solo.qns");
  EXPECT_EQ(Root->Execute("GetRuns", Variant::Integer(0), {}).AsInt64(), 1);
  // A failing child load from a script raises out of the call.
  const Variant arg[] = {Variant::String("other")};
  EXPECT_THROW(Root->Execute("Broken", Variant::String(""), arg), Exception);
  EXPECT_EQ(Module("other"), nullptr);

  EXPECT_THROW(Module("self"), EInvalidCast);

  // New modules are named by the counter.
  TQnModule* a = new TQnModule(Root.get());
  TQnModule* b = new TQnModule(Root.get());
  EXPECT_TRUE(a->Id().rfind("module", 0) == 0) << a->Id();
  EXPECT_NE(a->Id(), b->Id());
}

TEST_F(Modules, ScriptMessagesBecomeElements) {
  Root = std::make_unique<TQnModule>(qnNoOwner);
  TQnDocument doc(qnNoOwner);
  doc.SetXmlString("<list/>");
  Root->GetScriptMessages(&doc);
  EXPECT_EQ(doc.Count("message"), 0);
  Root->SetScriptSource("// Msgs\r\nbegin\r\nend.");
  Root->Script()->AddMessage("first", 0);
  Root->Script()->AddMessage("second", 9);
  Root->GetScriptMessages(&doc);
  ASSERT_EQ(doc.Count("message"), 2);
  EXPECT_TRUE(Contains(doc.Values("message[1]/text"), "second"));
  EXPECT_EQ(doc.Values("message[1]/line"), "2");
  EXPECT_EQ(doc.Values("message[1]/column"), "1");
  EXPECT_TRUE(Contains(doc.Values("message[2]/text"), "first"));
}

// ---------------------------------------------------------------- completions

class Completions : public Modules {
 protected:
  TQnModule* LoadAsync() {
    Root = std::make_unique<TQnModule>(qnNoOwner);
    Root->SetName("async");
    Root->LoadFromFile("async.qns");
    return Root.get();
  }
  std::string Log() { return Root->Execute("GetLog", Variant::String("?"), {}).AsString(); }
  Variant Start(const std::string& Id, const std::string& Handler, int Timeout = 60000) {
    const Variant args[] = {Variant::String(Id), Variant::String(Handler), Variant::Integer(Timeout)};
    return Root->Execute("Start", Variant::String(""), args);
  }
  TQnCompletion* Find(const std::string& Id) {
    for (int i = 0; i < Root->ContextCount(); ++i)
      for (int j = 0; j < Root->Contexts(i)->ComponentCount(); ++j)
        if (auto* c = dynamic_cast<TQnCompletion*>(Root->Contexts(i)->Components(j)); c && c->Id == Id) return c;
    return nullptr;
  }
};

TEST_F(Completions, WorkerClosesRunTheirHandlersAtTheNextIdlePass) {
  LoadAsync();
  EXPECT_EQ(Start("one", "On_Done").AsString(), "ctx-one");
  Start("two", "On_Done");
  Start("quiet", "");
  Start("lost", "Nope");
  ASSERT_EQ(Root->ContextCount(), 4);
  std::vector<TQnCompletionRef> refs;
  for (const char* id : {"one", "two", "quiet", "lost"}) refs.push_back(Find(id)->Shared());
  // Closed on other threads; the wake-up runs the idle pass on this one.
  std::vector<std::thread> workers;
  for (std::size_t i = 0; i < refs.size(); ++i)
    workers.emplace_back([ref = refs[i], i] { ref->Close("r" + std::to_string(i), "", i == 1); });
  for (std::thread& w : workers) w.join();
  ASSERT_TRUE(ProcessEventsUntil([&] { return Root->ContextCount() == 0; }));
  EXPECT_TRUE(Contains(Log(), "one;")) << Log();
  EXPECT_TRUE(Contains(Log(), "two(binary);")) << Log();
  const std::vector<std::string> trace = TakeTrace();
  EXPECT_NE(std::find(trace.begin(), trace.end(), "Completion handler not found \"Nope\""), trace.end());
}

TEST_F(Completions, CloseByIdDebugTracesKeepAliveAndRearming) {
  LoadAsync();
  Start("Exact", "?On_Done");
  EXPECT_FALSE(Root->CloseCompletion("exact", false, "r", ""));
  EXPECT_TRUE(Root->CloseCompletion("Exact", false, "r", "e"));
  TQnCompletion* c = Find("Exact");
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->Done());
  EXPECT_EQ(c->ResultValue(), "r");
  EXPECT_EQ(c->ErrorValue(), "e");
  EXPECT_TRUE(c->Debug);
  EXPECT_EQ(c->Handler, "On_Done");
  TakeTrace();
  IdleModules();
  EXPECT_EQ(Log(), "Exact;");
  bool begun = false, ended = false;
  for (const std::string& line : TakeTrace()) {
    begun = begun || line.rfind("+completion: async.On_Done + ", 0) == 0;
    ended = ended || line.rfind("-endc ", 0) == 0;
  }
  EXPECT_TRUE(begun && ended);

  // A handler that writes Timeout keeps its completion pending.
  Root->Execute("StartRearm", Variant::Null(), {});
  EXPECT_TRUE(Root->CloseCompletion("rearm", false, "first", ""));
  IdleModules();
  ASSERT_NE(Find("rearm"), nullptr);
  EXPECT_FALSE(Find("rearm")->Done());
  EXPECT_TRUE(Root->CloseCompletion("rearm", false, "second", ""));
  IdleModules();
  EXPECT_EQ(Find("rearm"), nullptr);
  EXPECT_EQ(Log(), "Exact;rearm:first;again:second;");

  // A kept-alive context outlives its last completion and takes new ones.
  TQnCompletion* k = Root->InitCompletion("k1", "On_Done", "", 60000);
  TQnContext* context = k->Context();
  context->KeepAlive = true;
  k->Close("", "", false);
  IdleModules();
  ASSERT_EQ(Root->ContextCount(), 1);
  EXPECT_EQ(context->CompletionCount(), 0);
  context->InitCompletion("k2", "On_Done", "", 60000)->Close("", "", false);
  IdleModules();
  EXPECT_EQ(Log(), "Exact;rearm:first;again:second;k1;k2;");
  EXPECT_THROW(TQnContext bad(Root->Params()), Exception);
}

TEST_F(Completions, TimeOutsMarkTheErrorAndStayPending) {
  LoadAsync();
  Start("slow", "On_Done", 1);
  TQnCompletion* c = Find("slow");
  // Any idle pass after the deadline (one woken by an earlier close, say)
  // marks the error and clears the deadline, after which Timeout reads 0:
  // wait for either.
  ASSERT_TRUE(ProcessEventsUntil([&] { return c->Timeout() < 0 || !c->ErrorValue().empty(); }));
  IdleModules();
  ASSERT_EQ(Find("slow"), c);
  EXPECT_EQ(c->ErrorValue(), "ERROR: Timeout on completion");
  EXPECT_FALSE(c->Done());
  EXPECT_EQ(c->Timeout(), 0);
  // A later close replaces the text and is handled.
  c->Close("late", "", false);
  IdleModules();
  EXPECT_EQ(Find("slow"), nullptr);
  EXPECT_EQ(Log(), "slow;");
}

TEST_F(Completions, AsyncMethodsAndClosesAfterTheModuleIsGone) {
  LoadAsync();
  Start("async", "On_Done");
  struct TCloser {
    TQnCompletionRef Ref;
    void Go() { Ref->Close("bytes", "", true); }
  } closer{Find("async")->Shared()};
  TQnObject object(qnNoOwner);
  object.AsyncMethod = TAsyncMethod::Of<&TCloser::Go>(&closer);
  Find("async")->Run(&object);
  ASSERT_TRUE(ProcessEventsUntil([&] { return Root->ContextCount() == 0; }));
  EXPECT_EQ(Log(), "async(binary);");

  // A worker that closes a completion of a module freed meanwhile writes
  // only into the state it holds.
  Start("orphan", "On_Done");
  TQnCompletionRef orphan = Find("orphan")->Shared();
  Root.reset();
  std::thread([orphan] { orphan->Close("late", "", false); }).join();
  EXPECT_TRUE(orphan->Done());
  ProcessEventsUntil([] { return true; });
}

TEST_F(Completions, OnIdleRunsOncePerPassAndFailuresSpareOtherModules) {
  TQnModule* async = LoadAsync();
  TQnModule* failing = new TQnModule(async);
  failing->LoadFromFile("idlefail.qns");
  TQnModule* quiet = new TQnModule(async);
  quiet->LoadFromFile("quiet.qns");
  // The failing module is not the last one processed: the others still get
  // their pass, and the error comes out at the end.
  EXPECT_THROW(IdleModules(), Exception);
  EXPECT_EQ(Root->Execute("GetIdles", Variant::Integer(0), {}).AsInt64(), 1);
  EXPECT_TRUE(failing->IdleHandlerPresent());
  EXPECT_FALSE(quiet->IdleHandlerPresent());
  EXPECT_THROW(IdleModules(), Exception);
  EXPECT_EQ(Root->Execute("GetIdles", Variant::Integer(0), {}).AsInt64(), 2);
  // A new script gets its "On_Idle" called again.
  quiet->LoadFromFile("async.qns");
  EXPECT_TRUE(quiet->IdleHandlerPresent());
  delete failing;
  IdleModules();
  EXPECT_EQ(quiet->Execute("GetIdles", Variant::Integer(0), {}).AsInt64(), 1);
  EXPECT_TRUE(quiet->IdleHandlerPresent());
}

}  // namespace
