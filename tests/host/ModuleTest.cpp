// Modules: a fixture application of nested modules loaded from XML
// definitions and script files, event dispatch up the module chain with the
// caller's default, Execute and ExecuteSafe, script timers on the event
// loop, restarting modules (and refusing to free a running one).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <filesystem>
#include <functional>

#include "platform/rtl/rtlExceptions.h"
#include "qn/common/qnCommon_Files.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/documents/qnDocuments.h"
#include "qn/host/qnModules.h"
#include "tests/host/HostTestSupport.h"

using namespace qn;
using namespace qn::test;

namespace {

namespace fs = std::filesystem;

bool Contains(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

const std::string& FixtureDir() {
  static const std::string dir = (fs::path(QN_FIXTURES) / "host" / "modules").string() + "/";
  return dir;
}

// Definitions and scripts come from the fixture folder: relative URLs are
// taken against the base URL, as the program's document loader does.
std::string LoadFixtureFile(const std::string& URL, bool) {
  const std::string path = qnResolveRelative(URL, std::string());
  if (!fs::exists(path)) throw Exception("Document not found: " + URL);
  return qnFileToString(path);
}

// Runs the event loop until Done answers true; fails after a generous
// deadline instead of hanging.
bool ProcessEventsUntil(const std::function<bool()>& Done) {
  QDeadlineTimer deadline(20000);
  while (!Done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  return true;
}

class Modules : public ::testing::Test {
 protected:
  void SetUp() override {
    FSavedLoader = DocLoadFromURL;
    FSavedCacheLoader = qnDocuments::DocLoadFromURL;
    FSavedBase = qnGetBaseUrl();
    DocLoadFromURL = &LoadFixtureFile;
    qnDocuments::DocLoadFromURL = &LoadFixtureFile;
    qnSetBaseUrl(FixtureDir());
    TakeTrace();
  }
  void TearDown() override {
    Root.reset();
    EXPECT_EQ(ModuleCount(), 0);
    DocLoadFromURL = FSavedLoader;
    qnDocuments::DocLoadFromURL = FSavedCacheLoader;
    qnSetBaseUrl(FSavedBase);
  }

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

  std::unique_ptr<TQnModule> Root;

 private:
  TQnDocLoadFromURL FSavedLoader = nullptr;
  TQnDocLoadFromURL FSavedCacheLoader = nullptr;
  std::string FSavedBase;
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

}  // namespace
