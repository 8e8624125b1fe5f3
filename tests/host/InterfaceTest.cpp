// Interfaces and actions: access names granted and refused by their rules,
// actions whose states follow access rules and context matches, linked
// interfaces, priorities, and handlers run by their default names through
// the event dispatch; then what actions learn from the gadget that
// triggered them, and definitions that must fail.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeySequence>
#include <QWidget>
#include <memory>
#include <set>

#include "platform/rtl/rtlExceptions.h"
#include "qn/common/qnWaits.h"
#include "qn/common/qnObjects_Binding.h"
#include "qn/documents/qnDocuments.h"
#include "qn/host/qnInterfaces.h"
#include "tests/host/HostTestSupport.h"

using namespace qn;
using namespace qn::test;

namespace {

// Searching backwards from position 0 can match only at the very beginning, so the rest of Text is
// never scanned.
bool StartsWith(const std::string& Text, const std::string& Part) { return Text.rfind(Part, 0) == 0; }

// A window's interface: valid names of its own, and a record of the
// context element a context action was prepared at.
class TTestInterface : public TQnInterface {
 public:
  explicit TTestInterface(TComponent* AOwner) : TQnInterface(AOwner) {}
  bool IsValid(const std::string& Name) override { return ValidNames.count(Name) > 0; }
  // The tests keep every context element in one document.
  void PrepareContextAction() override {
    // The expression is evaluated at the document's current element, so Prepared records where the
    // caller had positioned it. Item 2 adds "item#2;", and a second preparation would add a second
    // entry. Document() is null for an element removed from its document, hence the test.
    if (TQnDocument* d = ContextElementCount() > 0 ? ContextElements(0)->Document() : nullptr)
      Prepared += d->XString("concat(name(.), '#', @id)") + ";";
  }
  // Compared with exact case, unlike access names.
  std::set<std::string> ValidNames;
  std::string Prepared;
};

// A control that triggers actions: a widget with the gadget interface.
class TTestGadget : public TComponent, public QWidget, public IQnGadget {
 public:
  explicit TTestGadget(TComponent* AOwner, QWidget* Parent = nullptr) : TComponent(AOwner), QWidget(Parent) {
    // A plain QWidget takes no focus by default, and the activation test needs a control that can.
    setFocusPolicy(Qt::StrongFocus);
  }
  std::string DocumentPath() override { return Path; }
  TQnDocument* Document() override { return Doc; }
  std::string Param() override { return GadgetParam; }
  std::string Caption() override { return "gadget caption"; }
  void SetParam(const std::string& Text) override { GadgetParam = Text; }
  TQnInterface* ScriptInterface() override { return View; }
  std::string Path;
  TQnDocument* Doc = nullptr;
  std::string GadgetParam;
  TQnInterface* View = nullptr;
};

// A window hosting an interface.
class TTestHost : public TComponent, public IQnInterfaceHost {
 public:
  explicit TTestHost(TQnInterface* I) : TComponent(nullptr), Interface(I) {}
  TQnInterface* QnInterface() override { return Interface; }
  // Not owned, and public so that a test can point the window at another interface midway.
  TQnInterface* Interface;
};

// The hook lambdas capture nothing and reach the desktop interface through this pointer. It refers
// to an object local to a test, so it must not be used beyond that test.
TQnInterface* BossDesktop = nullptr;
// One pair alone has a keyword. The empty text for other pairs counts as not granted, which is why
// "affinity.default.k2" and "affinity.other.k1" are refused.
std::string KeywordOf(const std::string& Login, const std::string& Grant) {
  return Login == "default" && Grant == "k1" ? "kw" : "";
}

class Interfaces : public ::testing::Test {
 protected:
  // Drops trace lines left by earlier tests, so that a test reads only its own.
  void SetUp() override { TakeTrace(); }
  // The interfaces go first because loading desk.xml also starts the module "tools"; the count can
  // be 0 only after they are gone. The hooks are globals of the whole process and would otherwise
  // reach into the next test.
  void TearDown() override {
    Desk.reset();
    Rules.reset();
    EXPECT_EQ(ModuleCount(), 0);
    DesktopInterfaceHook = nullptr;
    AffinityKeywordHook = nullptr;
    ActionErrorHook = nullptr;
    BossDesktop = nullptr;
  }

  // The fixture keeps ownership: the returned pointer is valid until TearDown or the next call.
  TTestInterface* LoadDesk() {
    Desk = std::make_unique<TTestInterface>(qnNoOwner);
    Desk->SetName("desk");
    Desk->LoadFromFile(Fixtures.Dir() + "desk.xml");
    return Desk.get();
  }
  TTestInterface* LoadRules() {
    Rules = std::make_unique<TTestInterface>(qnNoOwner);
    Rules->SetName("rules");
    Rules->LoadFromFile(Fixtures.Dir() + "rules.xml");
    return Rules.get();
  }
  // Gives null for an unknown name and also for an action of another class. The lookup reaches
  // linked interfaces, so the result may belong to an interface other than I.
  TQnAction* Action(TQnInterface* I, const std::string& Name) { return dynamic_cast<TQnAction*>(I->FindAction(Name)); }
  // Needs a loaded desk. Reading also empties the log: after "open:p1;" has been read, running
  // Save gives just "save;".
  std::string Log() { return Desk->Execute("GetLog", Variant::String("?"), {}).AsString(); }

  // Declared before the interfaces and so destroyed after them: the folder's loaders and base URL
  // stay in place while they exist.
  TFixtureFolder Fixtures{"host/interfaces"};
  std::unique_ptr<TTestInterface> Desk;
  std::unique_ptr<TTestInterface> Rules;
};

// ---------------------------------------------------------------- access

TEST_F(Interfaces, NamesMatchByPrefixOrWholeIgnoringCase) {
  // A pattern ending in "*" compares only what precedes it, so "ED*" takes "edit.more" but "ed*"
  // refuses "Ex"; without the star the whole name must agree. An empty pattern matches nothing,
  // not even an empty name. The last pair covers case outside ASCII. Its literals are split
  // because a hex escape swallows every hex digit that follows, and "d" is one.
  const struct {
    const char* Pattern;
    const char* Name;
    bool Matches;
  } cases[] = {
      {"", "", false},       {"", "edit", false},        {"edit", "EDIT", true},   {"edit", "edits", false},
      {"ED*", "edit.more", true}, {"ed*", "Ex", false},  {"*", "anything", true},  {"a*", "a*", true},
      {"b*", "a*", false},   {"\xEC" "d*", "\xCC" "DIT", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AccessNameMatches(c.Pattern, c.Name), c.Matches) << c.Pattern << " / " << c.Name;
}

TEST_F(Interfaces, AccessIsGrantedRefusedAndReadBySource) {
  TTestInterface I(qnNoOwner);
  // Entries are trimmed, empty ones are dropped, and a bare name is stored as true.
  I.SetAccessText(" edit ; color=red;;viewer ");
  EXPECT_EQ(I.AccessList()->Text(), "edit=true\r\ncolor=red\r\nviewer=true\r\n");
  // Here only complete name=value pairs count: "bad=", "=x" and the bare "nothing" disappear,
  // although a bare name is a grant in SetAccessText.
  I.SetContextAccess("mode=ro; bad=; =x; nothing;role=nurse");
  EXPECT_EQ(I.ContextAccess()->Text(), "mode=ro\r\nrole=nurse\r\n");

  // This document answers the names below that are XPath expressions.
  TTestDocEnv env;
  env.Document().SetXmlString("<env><persist><flag>0</flag></persist></env>");
  TTestInterface boss(qnNoOwner);
  boss.SetAccess("boss", true);
  BossDesktop = &boss;
  DesktopInterfaceHook = [] { return static_cast<TQnInterface*>(BossDesktop); };
  AffinityKeywordHook = &KeywordOf;

  // Grant and value are separate columns because they can differ: an XPath condition that holds is
  // granted with an empty value. A pattern gives the value of the name it matches, so "col*" reads
  // "red".
  const struct {
    const char* Name;
    bool Granted;
    const char* Value;
  } cases[] = {
      {"edit", true, "true"},
      {"EDIT", true, "true"},
      {"VIEW*", true, "true"},
      {"col*", true, "red"},
      {"role", true, "nurse"},  // context access
      {"nothing", false, ""},
      {"", false, ""},
      {"desktop.boss", true, "true"},
      {"Desktop.edit", false, ""},
      {"affinity.default.k1", true, "kw"},
      {"affinity.default.k2", false, ""},
      {"affinity.other.k1", false, ""},
      // Dotted names of other sources are never granted.
      {"view.list", false, ""},
      {"//persist/flag = 0", true, ""},
      {"//persist/flag = 1", false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(I.GetAccess(c.Name), c.Granted) << c.Name;
    EXPECT_EQ(I.GetAccessValue(c.Name), c.Value) << c.Name;
  }
  // The context access list comes first.
  I.SetAccessValue("mode", "rw");
  // "mode" is now in both lists, as ro in the context and as rw in the interface's own.
  EXPECT_EQ(I.GetAccessValue("MODE"), "ro");
  EXPECT_EQ(I.AccessName("MO*"), "mode");
  // Dropping the context uncovers the own entry rw, while "role" existed only in the context and
  // is lost.
  I.ClearContext();
  EXPECT_EQ(I.GetAccessValue("mode"), "rw");
  EXPECT_FALSE(I.GetAccess("role"));

  // Granting and revoking by source.
  I.SetAccess("//persist/flag", true);
  // Granting a path writes to the environment document: the flag goes from 0 to 1.
  EXPECT_EQ(env.Document().XString("string(/env/persist/flag)"), "1");
  I.SetAccess("desktop.added", true);
  // The prefix sends the grant to the desktop interface, which stores it under the bare name
  // "added".
  EXPECT_TRUE(boss.GetAccess("added"));
  I.SetAccess("affinity.default.k9", true);
  // KeywordOf has no keyword for k9, and granting it from here does not change that.
  EXPECT_FALSE(I.GetAccess("affinity.default.k9"));
  I.SetAccess("edit", false);
  EXPECT_FALSE(I.GetAccess("edit"));
  I.SetAccessValue("color", "");
  // Refusing a name or giving it an empty value removes its entry instead of storing false or an
  // empty text. What remains is "viewer" from the start and "mode", added later.
  EXPECT_EQ(I.AccessList()->Text(), "viewer=true\r\nmode=rw\r\n");
  DesktopInterfaceHook = nullptr;
  // The interface "boss" still exists and still holds the name; without the hook it is not
  // reached.
  EXPECT_FALSE(I.GetAccess("desktop.boss"));
}

// ---------------------------------------------------------------- rules

TEST_F(Interfaces, RulesDecideEnabledVisibleAndChecked) {
  TTestDocEnv env;
  env.Document().SetXmlString("<env><flags><on>1</on></flags></env>");
  TTestInterface boss(qnNoOwner);
  boss.SetAccess("boss", true);
  BossDesktop = &boss;
  DesktopInterfaceHook = [] { return static_cast<TQnInterface*>(BossDesktop); };
  AffinityKeywordHook = &KeywordOf;
  TTestInterface* I = LoadRules();
  // Set before the update, because the result expected for "Valid" depends on IsValid accepting
  // "doc".
  I->ValidNames = {"doc"};
  I->UpdateActions();
  EXPECT_EQ(I->OwnActionCount(), 20);

  struct TCase {
    const char* Action;
    bool Enabled, Visible, Checked;
    const char* Why;
  };
  // A failed ASSERT returns from this lambda only, so a missing action ends the checks of one
  // state and the test goes on with the next.
  auto check = [&](const char* State, std::initializer_list<TCase> Cases) {
    for (const TCase& c : Cases) {
      TQnAction* a = Action(I, c.Action);
      ASSERT_NE(a, nullptr) << c.Action;
      EXPECT_EQ(a->Enabled(), c.Enabled) << State << ": " << c.Action;
      EXPECT_EQ(a->Visible(), c.Visible) << State << ": " << c.Action;
      EXPECT_EQ(a->Checked(), c.Checked) << State << ": " << c.Action;
      EXPECT_EQ(a->Why(), c.Why) << State << ": " << c.Action;
    }
  };
  // Nineteen of the twenty actions are listed; the remaining one, "Near", is left to the context
  // test.
  check("edit", {
                    {"Plain", true, true, false, ""},
                    {"Requires", true, true, false, "edit"},
                    {"NotGranted", false, true, false, ""},
                    // A named rule that fails ends the walk: the enable
                    // after it never applies.
                    {"StopsAtTheSecond", false, true, false, "edit"},
                    {"Keyword", true, true, false, "affinity.default.k1"},
                    {"Desktop", true, true, false, "desktop.boss"},
                    {"Env", true, true, false, "/env/flags/on = '1'"},
                    {"Star", true, true, false, "VIEW*"},
                    {"Valid", true, true, false, "doc"},
                    {"ValidAlone", false, true, false, ""},
                    {"ValidAfterGrant", true, true, false, "edit"},
                    // Rules that never enable leave the action disabled.
                    {"Visibility", false, false, false, ""},
                    {"Checks", false, true, true, ""},
                    {"Enables", true, true, false, "edit"},
                    {"Tested", false, true, false, ""},
                    {"Unknown", true, true, false, ""},
                    // Context actions need a context, but for "/*".
                    {"Pick", false, true, false, ""},
                    {"Star2", false, true, false, ""},
                    {"Anywhere", true, true, false, ""},
                });
  // Revoking updates every action.
  I->SetAccess("edit", false);
  I->SetAccess("admin", true);
  // Losing "edit" does more than disable: "NotGranted" becomes enabled, and "Visibility", hidden
  // while "edit" was held, shows again.
  check("admin", {
                     {"Requires", false, true, false, ""},
                     {"NotGranted", true, true, false, "edit"},
                     {"StopsAtTheSecond", false, true, false, ""},
                     {"Visibility", false, true, false, ""},
                     {"Checks", false, true, false, ""},
                     {"Enables", false, true, false, ""},
                     {"ValidAfterGrant", false, true, false, ""},
                 });
  I->SetAccess("edit", true);
  // This completes three states of one action. With "edit" alone it is disabled and Why stays
  // "edit"; with "admin" alone it is disabled and Why is empty; with both it is enabled and Why is
  // "admin".
  check("both", {{"StopsAtTheSecond", true, true, false, "admin"}});
  // Without the hooks, those sources grant nothing.
  DesktopInterfaceHook = nullptr;
  AffinityKeywordHook = nullptr;
  // Assigning a hook recomputes nothing, unlike SetAccess, so the update has to be asked for.
  I->UpdateActions();
  check("no hooks", {{"Keyword", false, true, false, ""}, {"Desktop", false, true, false, ""}});
}

TEST_F(Interfaces, ContextMatchesChooseTheFirstElementOfTheList) {
  TTestInterface* I = LoadRules();
  TQnDocument doc(qnNoOwner);
  doc.SetXmlString(R"(<list><item id="1"/><item id="2" near="1"/><other id="3"/></list>)");
  // Enters the path, takes the node and releases the access again. The node still belongs to the
  // document; a missing release would show in the StackLevel check below.
  auto element = [&](const std::string& Path) {
    doc.DocAccessPath(Path);
    _xmlNode* e = doc.CurrentElement();
    doc.DocRelease();
    return e;
  };
  I->AddContextElement("a", &doc, element("/list/item[1]"));
  I->AddContextElement("b", &doc, element("/list/item[2]"));
  I->AddContextElement("c", &doc, element("/list/other"));
  I->UpdateActions();
  // "Pick" and "Star2" take "a", the first element added. "Near" passes over it and takes "b", the
  // one element of the three that has a near attribute.
  const struct {
    const char* Action;
    const char* Chosen;  // null: disabled
  } cases[] = {{"Pick", "a"}, {"Near", "b"}, {"Star2", "a"}};
  for (const auto& c : cases) {
    TQnAction* a = Action(I, c.Action);
    EXPECT_TRUE(a->Enabled()) << c.Action;
    ASSERT_NE(a->ChosenContext(), nullptr) << c.Action;
    EXPECT_EQ(a->ChosenContext()->Name(), c.Chosen) << c.Action;
  }
  // "Anywhere" is enabled in the rules test without a context, and it chooses no element even when
  // there is one.
  EXPECT_EQ(Action(I, "Anywhere")->ChosenContext(), nullptr);
  EXPECT_EQ(doc.StackLevel(), 0);
  EXPECT_EQ(I->ContextActionCount(), 4);

  // Clearing the context forgets the choices.
  I->ClearContext();
  // The choice must be gone before any update runs; the enabled state is looked at after one.
  EXPECT_EQ(Action(I, "Pick")->ChosenContext(), nullptr);
  I->UpdateActions();
  EXPECT_FALSE(Action(I, "Pick")->Enabled());

  // An element removed from its document no longer counts, and is never
  // touched.
  I->AddContextElement("gone", &doc, element("/list/item[2]"));
  doc.DeletePath("/list/item[2]");
  I->UpdateActions();
  EXPECT_FALSE(Action(I, "Near")->Enabled());
  // A removed element keeps its place in the list but answers null for its document, so callers
  // have to test for that, as PrepareContextAction does.
  EXPECT_EQ(I->ContextElements(0)->Document(), nullptr);
}

// ---------------------------------------------------------------- definitions, links, priorities

TEST_F(Interfaces, DefinitionsMakeActionsAndLinkInterfaces) {
  TTestInterface* desk = LoadDesk();
  // Nothing in the test starts this module: loading the desk, which links to it, did.
  auto* tools = dynamic_cast<TQnInterface*>(Module("tools"));
  ASSERT_NE(tools, nullptr) << "restarted modules are interfaces";
  EXPECT_EQ(tools->Parent(), desk);
  // A dotted name belongs to another source: granting it here does nothing.
  EXPECT_EQ(desk->AccessList()->Text(), "edit=true\r\n");
  EXPECT_EQ(desk->Links()->Text(), "tools\r\n");
  ASSERT_EQ(desk->OwnActionCount(), 4);

  TQnAction* open = Action(desk, "OPEN");
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->Name(), "Open");
  EXPECT_EQ(open->Caption(), "&Open");
  EXPECT_EQ(open->Hint(), "Open a file");
  EXPECT_EQ(open->Category(), "File");
  EXPECT_EQ(open->HelpKeyword(), "open-help");
  EXPECT_EQ(open->OwnParam(), "p1");
  EXPECT_EQ(open->Priority(), 5);
  // The default handler name is built around the action's name, so "Open" gives "On_Open_Execute".
  // "Save" is defined with a handler of its own.
  EXPECT_EQ(open->HandlerName(), "On_Open_Execute");
  const QList<QKeySequence> keys = open->shortcuts();
  ASSERT_EQ(keys.size(), 2);
  EXPECT_EQ(keys[0], QKeySequence(Qt::CTRL | Qt::Key_O));
  EXPECT_EQ(keys[1], QKeySequence(Qt::Key_F3));
  EXPECT_EQ(Action(desk, "Save")->HandlerName(), "DoSave");
  EXPECT_EQ(Action(desk, "Missing")->Priority(), 0);  // negative: 0
  // The largest value that loads; a definition that fails with an error naming 65536 is covered
  // further down.
  EXPECT_EQ(Action(desk, "Fails")->Priority(), 65535);

  // Menus show higher priorities first, equal ones in their order.
  std::vector<TAction*> all;
  // The actions are collected in definition order first, so the sorted text can show a change:
  // "Fails" with 65535 goes ahead of "Open" with 5, and "Missing" with 0 ends up last.
  for (int i = 0; i < desk->OwnActionCount(); ++i) all.push_back(desk->OwnActions(i));
  std::string order;
  for (TAction* a : qnActionsByPriority(all)) order += a->Name() + " ";
  EXPECT_EQ(order, "Fails Open Save Missing ");

  // Linked interfaces' actions are found here; the links lead back to the
  // desk, and neither lookups nor listings go round for ever.
  TAction* tool = desk->FindAction("tool");
  ASSERT_NE(tool, nullptr);
  // The owner shows that the lookup returned the linked interface's own action, not one made for
  // the desk.
  EXPECT_EQ(tool->Owner(), tools);
  EXPECT_EQ(tools->FindAction("open"), open);
  EXPECT_EQ(desk->FindAction("Nothing"), nullptr);
  EXPECT_EQ(desk->FindAction(""), nullptr);
  // The one entry comes from the linked interface. A listing that followed the link back to the
  // desk and on again would repeat it.
  TStringList list;
  desk->ListContextActions(&list);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Strings(0), "Tools|Near");
  // Each entry carries the action itself as its object, so whoever uses the list need not look it
  // up by its text.
  EXPECT_EQ(list.Objects(0), desk->FindAction("near"));

  // A window's action list hosts the actions; its own are found there.
  {
    // The inner block makes the list die before the desk does, which is the order the checks after
    // it need.
    TActionList windowList(nullptr);
    TAction extra(&windowList);
    extra.SetName("Extra");
    int updates = 0;
    struct TCounter {
      // A local class cannot use the function's local variables, so the counter gets at "updates"
      // through a pointer.
      int* Count;
      void Updated(TObject*) { ++*Count; }
    } counter{&updates};
    extra.OnUpdate = TNotifyEvent::Of<&TCounter::Updated>(&counter);
    extra.SetActionList(&windowList);
    desk->SetActionList(&windowList);
    // The desk's four actions and "Extra".
    EXPECT_EQ(windowList.ActionCount(), 5);
    EXPECT_EQ(desk->FindAction("extra"), &extra);
    EXPECT_EQ(desk->FindAction("save"), Action(desk, "Save"));
    desk->UpdateActions();
    // Updating the interface also updates the window's own action, and just once although the desk
    // shares that list.
    EXPECT_EQ(updates, 1);
  }
  // The list went first: the interface forgot it.
  EXPECT_EQ(desk->ActionList(), nullptr);
  EXPECT_EQ(desk->FindAction("extra"), nullptr);
  EXPECT_NE(desk->FindAction("save"), nullptr);
}

TEST_F(Interfaces, EveryInterfaceElementAddsToTheActions) {
  TTestInterface I(qnNoOwner);
  I.LoadFromFile(Fixtures.Dir() + "twice.xml");
  EXPECT_NE(I.FindAction("First"), nullptr);
  EXPECT_NE(I.FindAction("Second"), nullptr);
  // Both names are there, so a later interface element in the same file does not overwrite the
  // access of an earlier one.
  EXPECT_EQ(I.AccessList()->Text(), "one=true\r\ntwo=true\r\n");
  EXPECT_EQ(I.Links()->Text(), "b\r\n");
  // Reloading replaces them.
  I.LoadFromFile(Fixtures.Dir() + "desk.xml");
  EXPECT_EQ(I.FindAction("First"), nullptr);
  EXPECT_EQ(I.OwnActionCount(), 4);
}

TEST_F(Interfaces, BadDefinitionsFailAndFreeTheirActions) {
  const struct {
    const char* File;
    const char* Message;
  } cases[] = {
      {"badpriority.xml", "65536"},
      {"badid.xml", "'not-a-name' is not a valid component name"},
  };
  for (const auto& c : cases) {
    // A new interface for each file, so that nothing from one failed load can affect the next.
    TTestInterface I(qnNoOwner);
    try {
      I.LoadFromFile(Fixtures.Dir() + c.File);
      ADD_FAILURE() << c.File << ": no error";
    } catch (const std::exception& e) {
      EXPECT_TRUE(Contains(e.what(), c.Message)) << c.File << ": " << e.what();
    }
    // A component still found under this name would be an action left behind by the load that
    // failed.
    EXPECT_EQ(I.FindComponent("Big"), nullptr) << c.File;
  }
}

// ---------------------------------------------------------------- execution

TEST_F(Interfaces, ExecutingRunsTheHandlerThroughTheEventDispatch) {
  TTestInterface* desk = LoadDesk();
  // The action without id was skipped.
  ASSERT_EQ(desk->OwnActionCount(), 4);
  // The log is read from the desk's script in every case, also for "Tool", whose action belongs to
  // the linked interface.
  const struct {
    const char* Action;
    const char* Log;
    const char* Handler;
  } cases[] = {
      {"Open", "open:p1;", "On_Open_Execute"},
      {"Save", "save;", "DoSave"},
      // The linked interface's script lacks it: its parent's runs.
      {"Tool", "tool:tools;", "On_Tool_Execute"},
      {"Missing", "", "On_Missing_Execute"},
  };
  for (const auto& c : cases) {
    TakeTrace();
    // True means that the action was run, not that a handler was found: "Missing" answers true as
    // well, and only the trace tells the difference.
    EXPECT_TRUE(desk->ExecuteAction(c.Action)) << c.Action;
    EXPECT_EQ(Log(), c.Log) << c.Action;
    const std::vector<std::string> trace = TakeTrace();
    // At least the opening and the closing line of the handler's trace level; the checks on the
    // front and the back rely on them.
    ASSERT_GE(trace.size(), 2u) << c.Action;
    EXPECT_EQ(trace.front(), std::string("+actionHandler ") + c.Handler);
    EXPECT_TRUE(StartsWith(trace.back(), "-enda ") && Contains(trace.back(), "ms")) << trace.back();
    const bool unhandled = std::find(trace.begin(), trace.end(), "...no (EXPORTed) handler") != trace.end();
    EXPECT_EQ(unhandled, std::string(c.Action) == "Missing") << c.Action;
  }
  EXPECT_FALSE(desk->ExecuteAction("Nothing"));

  // A failing handler's error comes out; the trace level still closes and
  // the wait cursor is off again.
  TakeTrace();
  EXPECT_THROW(desk->ExecuteAction("Fails"), std::exception);
  // The trace is taken after the exception has passed through, so a closing line at the end proves
  // that the level was closed during unwinding.
  const std::vector<std::string> trace = TakeTrace();
  ASSERT_FALSE(trace.empty());
  EXPECT_TRUE(StartsWith(trace.back(), "-enda "));
  EXPECT_FALSE(qnWaitCursorBusy());

  // A disabled action does not run.
  desk->SetAccess("edit", false);
  EXPECT_FALSE(Action(desk, "Save")->Enabled());
  EXPECT_FALSE(desk->ExecuteAction("Save"));
  // The log was last read in the loop above, so the empty text speaks for the failing handler as
  // well as for the refused "Save".
  EXPECT_EQ(Log(), "");

  // Triggered by Qt: the handler runs, a failure goes to the hook, and a
  // checked action stays checked.
  TQnAction* open = Action(desk, "Open");
  // Qt toggles a checkable action when it is triggered, so a checked one would come out unchecked
  // if its state were not kept. Both the action's own flag and Qt's are compared below.
  open->SetChecked(true);
  open->trigger();
  EXPECT_EQ(Log(), "open:p1;");
  EXPECT_TRUE(open->Checked());
  EXPECT_TRUE(open->isChecked());
  // Static, so that the lambda can use it without a capture; cleared because a static keeps its
  // text when the test is repeated in one process.
  static std::string hooked;
  hooked.clear();
  // An exception_ptr gives no access to its message, so it is thrown again here to read it.
  ActionErrorHook = [](std::exception_ptr E) {
    try {
      std::rethrow_exception(E);
    } catch (const std::exception& e) {
      hooked = e.what();
    }
  };
  // Qt does not support exceptions leaving a slot. On this path the error is handed to the hook,
  // while ExecuteAction lets it reach the caller.
  Action(desk, "Fails")->trigger();
  EXPECT_FALSE(hooked.empty());
}

TEST_F(Interfaces, AMissingHandlerIsToldOnceWithTheProcedureToExport) {
  TTestInterface* desk = LoadDesk();
  static std::vector<std::string> told;
  told.clear();
  // TearDown does not reset this hook, so the test has to put the former one back itself.
  const TQnAuthorNoticeHook saved = AuthorNoticeHook;
  AuthorNoticeHook = [](const std::string& Text) { told.push_back(Text); };
  // "Missing" runs twice with another action in between; both runs answer true, but the notice is
  // expected once.
  for (const char* action : {"Missing", "Open", "Missing"}) EXPECT_TRUE(desk->ExecuteAction(action)) << action;
  // Restored before the ASSERT, which leaves the function when it fails.
  AuthorNoticeHook = saved;
  ASSERT_EQ(told.size(), 1u);
  EXPECT_TRUE(Contains(told[0], "\"Missing\"") && Contains(told[0], "\"On_Missing_Execute\"")) << told[0];
}

TEST_F(Interfaces, ContextActionsRunAtTheirChosenElementAndClearTheContext) {
  TTestInterface* desk = LoadDesk();
  TQnDocument doc(qnNoOwner);
  doc.SetXmlString(R"(<list><item id="1"/><item id="2" near="1"/></list>)");
  // Each element gets its path as its name, and its access is released before the next one is
  // entered.
  for (const char* path : {"/list/item[1]", "/list/item[2]"}) {
    doc.DocAccessPath(path);
    desk->AddContextElement(path, &doc, doc.CurrentElement());
    doc.DocRelease();
  }
  desk->SetContextAccess("mode=ro");
  // The linked interface's context action, triggered from a control of the
  // desk's window, works in the desk's context.
  TTestHost host(desk);
  auto* gadget = new TTestGadget(&host);
  TQnAction* near = Action(desk, "Near");
  ASSERT_NE(near, nullptr);
  // With a control of the desk's window as its trigger, an action owned by "tools" answers the
  // desk as its interface. The component is set back to null so that the run below has to set it
  // and clear it by itself.
  near->SetActionComponent(gadget);
  EXPECT_EQ(near->QnInterface(), desk);
  near->SetActionComponent(nullptr);
  // One run goes through the whole sequence: the second item is chosen, preparation records
  // "item#2;", the handler logs the gadget's caption, and then the elements, the context access
  // and the choice are cleared with the document's stack back at 0.
  EXPECT_TRUE(near->ExecuteFor(gadget));
  EXPECT_EQ(near->ActionComponent(), nullptr);
  EXPECT_EQ(desk->Prepared, "item#2;");
  EXPECT_EQ(Log(), "near:gadget caption;");
  EXPECT_EQ(doc.StackLevel(), 0);
  EXPECT_EQ(desk->ContextElementCount(), 0);
  EXPECT_EQ(desk->ContextAccess()->Count(), 0);
  EXPECT_EQ(near->ChosenContext(), nullptr);
  // Without a context it is disabled.
  EXPECT_FALSE(near->ExecuteFor(gadget));
  // The component that triggered it is forgotten when it goes.
  near->SetActionComponent(gadget);
  delete gadget;
  EXPECT_EQ(near->ActionComponent(), nullptr);
}

// ---------------------------------------------------------------- gadgets

TEST_F(Interfaces, ActionsTakeTheirDataFromTheTriggeringGadget) {
  TTestInterface* desk = LoadDesk();
  TQnDocument doc(qnNoOwner);
  doc.SetXmlString(R"(<list state="open"/>)");
  TTestHost host(desk);
  QWidget window;
  auto* disabled = new TTestGadget(nullptr, &window);
  // Disabled and linked to the action before the other gadget, so the focus check below passes
  // only if this one is skipped.
  disabled->setEnabled(false);
  auto* gadget = new TTestGadget(&host, &window);
  // This gadget has no component owner. The pointer is declared after the window and so deletes it
  // first; a QWidget leaves its parent when destroyed, so the window does not delete it again.
  std::unique_ptr<TTestGadget> ownDisabled(disabled);
  gadget->Path = "g/path";
  gadget->Doc = &doc;
  gadget->View = desk;
  TQnAction* open = Action(desk, "Open");
  open->SetActionComponent(gadget);

  EXPECT_EQ(open->Gadget(), gadget);
  EXPECT_EQ(open->DocumentPath(), "g/path");
  EXPECT_EQ(open->Document(), &doc);
  // An empty gadget parameter gives the action's own.
  EXPECT_EQ(open->Param(), "p1");
  gadget->GadgetParam = "gp";
  EXPECT_EQ(open->Param(), "gp");
  EXPECT_EQ(open->GadgetCaption(), "gadget caption");
  EXPECT_EQ(open->QnInterface(), desk);

  // The parameter goes to every linked gadget, which is told to refresh.
  disabled->addAction(open);
  gadget->addAction(open);
  int changes = 0;
  // Qt's signal for a modified action; how often it is sent is left open, hence the check for at
  // least one.
  QObject::connect(open, &QAction::changed, [&] { ++changes; });
  qnSetParam(open, "new");
  EXPECT_EQ(open->OwnParam(), "new");
  EXPECT_EQ(gadget->GadgetParam, "new");
  EXPECT_EQ(qnGetParam(open), "new");
  EXPECT_GE(changes, 1);
  // The host is neither an action nor a gadget, and such a component gives an empty parameter.
  EXPECT_EQ(qnGetParam(&host), "");

  // Activation focuses the first linked control that can take the focus.
  window.show();
  // The result is false even though the focus moves. The window's focusWidget names the child that
  // was given the focus, so the check does not need the window to be active.
  EXPECT_FALSE(qnActionActivate(open));
  EXPECT_EQ(window.focusWidget(), gadget);

  // A test rule reads the gadget's document at its current element.
  TTestInterface* rules = LoadRules();
  host.Interface = rules;
  TQnAction* tested = Action(rules, "Tested");
  tested->SetActionComponent(gadget);
  // Makes the list element with state="open" current for the update; the release after it balances
  // this call. In the rules test the same action stays disabled, as no gadget supplies a document
  // there.
  doc.DocAccessRoot();
  tested->Update();
  EXPECT_TRUE(tested->Enabled());
  doc.DocRelease();

  // An action of a module owned by a control works on that control's
  // document when no gadget triggered it.
  auto* owned = new TQnInterface(gadget);
  auto* action = new TQnAction(owned);
  EXPECT_EQ(action->Document(), &doc);
  EXPECT_EQ(action->DocumentPath(), "");
  EXPECT_EQ(action->QnInterface(), owned);
  // Deleted while the gadget that owns it still exists.
  delete owned;
}

// ---------------------------------------------------------------- scripts

TEST_F(Interfaces, ScriptsReachTheInterfaceAndItsActions) {
  TTestInterface* desk = LoadDesk();
  // The expected text holds the values the script read, parted by "|". The script changes things
  // on its way: the parameter shows first as p1 and then as p2, and the run of "Open" below logs
  // p2, so these two calls must stay in this order.
  EXPECT_EQ(desk->Execute("Probe", Variant::String("?"), {}).AsString(),
            "&Open|p1|5||DoSave|7|p2|edit|extra|red|3|tool|nil|self|red||?");
  // A script may execute actions whose handlers are its own.
  const Variant open[] = {Variant::String("Open")};
  // The script's boolean is read as a number, and any value other than 0 counts as true.
  EXPECT_TRUE(desk->Execute("ExecuteFromScript", Variant::Boolean(false), open).AsInt64() != 0);
  EXPECT_EQ(Log(), "open:p2;");
}

TEST_F(Interfaces, MembersAreRegisteredInTheirOrder) {
  std::vector<std::string> names;
  // The hook is called for members of other classes too, so only those of TQnInterface and
  // functions whose names begin with "qn" are kept, in the order they arrive.
  DumpHook = [&](const std::string&, const std::string& ClassName, const std::string& Kind, const std::string& Name,
                 const std::string&, const std::string&) {
    if (ClassName == "TQnInterface" || (Kind == "function" && StartsWith(Name, "qn")))
      names.push_back(Kind + " " + Name);
  };
  // The program does nothing; naming the unit in its uses clause is enough to have the members
  // registered.
  const TScriptResult r = RunText("uses QnInterface;\r\nbegin\r\nend.");
  // The lambda refers to the local "names", so it must not stay installed after the test.
  DumpHook = nullptr;
  EXPECT_TRUE(r.Ok) << r.Error;
  const std::vector<std::string> expected = {
      "function qnActionActivate", "function qnSetParam",   "function qnGetParam",   "property Access",
      "property AccessNames",      "property AccessValues", "property Actions",      "method ExecuteAction",
      "method FindAction",         "property SelectedText", "property AccessList",
  };
  // Names not listed above are ignored, so new members do not break the test. Order and repetition
  // still count: a listed member registered twice would appear twice here.
  std::vector<std::string> own;
  for (const std::string& n : names)
    if (std::find(expected.begin(), expected.end(), n) != expected.end()) own.push_back(n);
  EXPECT_EQ(own, expected);
}

}  // namespace
