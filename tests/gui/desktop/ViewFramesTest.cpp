// View frames and gadgets: a view with a script interface loads a gadget
// document and shows its tool bars, menu and popup menu with the items,
// states and shortcuts the document and the actions give; using a gadget
// runs its action's script handler through the interface, with the gadget's
// parameter; the gadget paths, insertion into the popup menu, the parameter
// rules of combo boxes, track bars and date pickers, expanding menus from a
// document, clearing, and (under X) clicks and keys.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFocusEvent>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlLists.h"
#include "qn/common/qnCommon.h"
#include "qn/common/qnModals.h"
#include "qn/common/qnWaits.h"
#include "qn/documents/qnDocuments.h"
#include "qn/engine/scCompileTimeClasses.h"
#include "qn/engine/scExec.h"
#include "qn/engine/scPascalCompiler.h"
#include "qn/gui/desktop/qnViewFrames.h"
#include "qn/host/qnInterfaces.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/ScriptUnits.h"

namespace qn {
namespace {

const std::string kFixtures = std::string(QN_FIXTURES) + "/gui/views/";

QString U(const char* Utf8) { return QString::fromUtf8(Utf8); }

// A view whose window hosts a script interface: its actions are found by
// the view, and its handlers run when the gadgets are used.
class TScriptView : public TQnViewFrame, public IQnInterfaceHost {
 public:
  TScriptView() : TQnViewFrame(nullptr), Data(qnNoOwner) {
    Data.SetDocPath("probe.xml");
    Actions = new TActionList(this);
    Interface = new TQnInterface(this);
    Interface->SetActionList(Actions);
    TQnDocument definition(qnNoOwner);
    definition.LoadFromFile(kFixtures + "iface.xml");
    definition.DocAccessRoot();
    Interface->LoadFromDoc(&definition);
  }
  TQnInterface* QnInterface() override { return Interface; }
  TQnInterface* ScriptInterface() override { return Interface; }
  std::string DocumentPath() override { return "view/path"; }
  TQnDocument* Document() override { return &Data; }
  TAction* FindAction(const std::string& Name) override {
    if (TAction* a = Interface->FindAction(Name)) return a;
    return TQnViewFrame::FindAction(Name);
  }
  // What the handlers wrote since the last call.
  std::string TakeLog() {
    const Variant v = Interface->Execute("TakeLog", Variant::String("none"), {});
    return v.AsString();
  }

  TQnDocument Data;
  TActionList* Actions;
  TQnInterface* Interface;
};

std::unique_ptr<TQnDocument> Gadgets(const std::string& Xml) {
  auto d = std::make_unique<TQnDocument>(qnNoOwner);
  d->SetXmlString(Xml);
  d->DocAccessRoot();
  return d;
}

std::unique_ptr<TQnDocument> GadgetFile() {
  auto d = std::make_unique<TQnDocument>(qnNoOwner);
  d->LoadFromFile(kFixtures + "gadgets.xml");
  d->DocAccessRoot();
  return d;
}

std::vector<std::string> Captions(TQnToolBar* Bar) {
  std::vector<std::string> out;
  for (int i = 0; i < Bar->ButtonCount(); ++i) {
    QWidget* w = Bar->Buttons(i);
    if (auto* b = dynamic_cast<TQnToolButton*>(w)) out.push_back(b->IsSeparator() ? "|" : qnCp1250ToUtf8(b->Caption()));
    else out.push_back(dynamic_cast<TComponent*>(w)->ClassName());
  }
  return out;
}

// The captions of a menu's entries; the key an entry shows follows a tab.
std::vector<std::string> Entries(QWidget* Menu) {
  std::vector<std::string> out;
  for (QAction* a : Menu->actions()) out.push_back(a->isSeparator() ? "-" : a->text().section('\t', 0, 0).toStdString());
  return out;
}

// The key an entry shows for its action (what follows the tab).
std::string MenuEntryShownKey(QAction* Entry) { return Entry->text().section('\t', 1).toStdString(); }

using TTexts = std::vector<std::string>;

class ViewFrames : public ::testing::Test {
 protected:
  void SetUp() override { CatchHandlerFailures(); }
  void TearDown() override {
    while (qnReleaseCount() > 0) qnReleaseOne();
    ApplicationExceptionHook = nullptr;
    DesktopView = nullptr;
  }
  // Shows Window, 900 x 300, with a view of the gadgets of gadgets.xml as
  // its central widget; the gadget document lives as long as the test.
  TScriptView* ShowGadgetWindow(QMainWindow& Window) {
    auto* view = new TScriptView;
    Window.setCentralWidget(view);
    FGadgetDoc = GadgetFile();
    view->LoadGadgets(FGadgetDoc.get());
    Window.resize(900, 300);
    Window.show();
    return view;
  }

  std::unique_ptr<TQnDocument> FGadgetDoc;
};

TEST_F(ViewFrames, TheGadgetDocumentBuildsBarsMenusAndStates) {
  QMainWindow window;
  window.menuBar();  // the window has a main menu: "menu" gadgets go there
  auto* view = new TScriptView;
  window.setCentralWidget(view);
  auto doc = GadgetFile();
  view->LoadGadgets(doc.get());

  // The top bar, in document order; access rules left out two gadgets.
  EXPECT_EQ(Captions(view->TopToolBar),
            (TTexts{"Ahoj", "|", "Zakázaná", "Zaškrtnutá", "Missing", "TQnEditButton", "TQnComboButton",
                    "TQnTrackBar", "TQnDateButton", "Více", "Skrytý"}));
  EXPECT_FALSE(view->TopToolBar->isHidden());
  EXPECT_FALSE(view->LeftToolBar->isHidden());
  EXPECT_TRUE(view->RightToolBar->isHidden());
  EXPECT_TRUE(view->BottomToolBar->isHidden());
  EXPECT_TRUE(view->MenuToolBar->isHidden());

  auto* hello = dynamic_cast<TQnToolButton*>(view->TopToolBar->Buttons(0));
  ASSERT_NE(hello, nullptr);
  EXPECT_EQ(hello->Action(), view->FindAction("Hello"));
  EXPECT_EQ(hello->defaultAction()->toolTip(), U("Řekni ahoj"));
  EXPECT_EQ(hello->Param(), "p1");
  EXPECT_TRUE(hello->isEnabled());
  // The action's states: refused by its rule, ticked by its rule.
  auto* denied = dynamic_cast<TQnToolButton*>(view->TopToolBar->Buttons(2));
  EXPECT_FALSE(denied->defaultAction()->isEnabled());
  auto* ticked = dynamic_cast<TQnToolButton*>(view->TopToolBar->Buttons(3));
  EXPECT_TRUE(ticked->defaultAction()->isChecked());
  // An unknown action: the dummy action, captioned with the name.
  auto* missing = dynamic_cast<TQnToolButton*>(view->TopToolBar->Buttons(4));
  EXPECT_EQ(missing->Action(), view->ViewDummyAction);
  // A button with children drops a menu down.
  auto* more = dynamic_cast<TQnToolButton*>(view->TopToolBar->Buttons(9));
  ASSERT_NE(more->menu(), nullptr);
  EXPECT_EQ(Entries(more->menu()), (TTexts{"Pod"}));
  EXPECT_EQ(more->popupMode(), QToolButton::MenuButtonPopup);

  // The main menu: a group with a shortcut item, a separator and an item
  // its action hides; a break in the bar itself is a disabled "|".
  QMenuBar* bar = window.menuBar();
  EXPECT_EQ(Entries(bar), (TTexts{"&Soubor", "|"}));
  EXPECT_FALSE(bar->actions()[1]->isEnabled());
  auto* file = dynamic_cast<TQnMenuItem*>(bar->actions()[0]);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Caption(), "Soubor");
  EXPECT_EQ(Entries(file->SubMenu()), (TTexts{U("Otevřít").toStdString(), "-", U("Skrytá").toStdString()}));
  QAction* open = file->SubMenu()->actions()[0];
  EXPECT_EQ(open->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
  EXPECT_FALSE(file->SubMenu()->actions()[2]->isVisible());

  // The popup: inserted entries before "Zavřít", in document order; the
  // later path list put "Obojí" first; the item shows its action's key.
  EXPECT_EQ(Entries(view->ViewPopupMenu),
            (TTexts{U("Obojí").toStdString(), U("První").toStdString(), U("Druhá").toStdString(),
                    U("Zavřít").toStdString()}));
  QAction* first = view->ViewPopupMenu->actions()[1];
  EXPECT_EQ(first->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_K));
  // An entry without a key of its own shows its action's, and only shows
  // it: the key is the action's alone, so that Qt never finds two shortcuts
  // for one key press.
  QAction* both = view->ViewPopupMenu->actions()[0];
  EXPECT_EQ(MenuEntryShownKey(both), "Ctrl+H");
  EXPECT_TRUE(both->shortcuts().isEmpty());
  EXPECT_FALSE(view->ViewPopupMenu->actions()[2]->isEnabled());
  EXPECT_EQ(view->ViewCloseAction->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_F4));
  EXPECT_EQ(view->FindAction("Hello")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_H));
  // The same gadget in the left bar too.
  EXPECT_EQ(Captions(view->LeftToolBar), (TTexts{"Obojí"}));
}

TEST_F(ViewFrames, UsingAGadgetRunsItsActionsHandlerWithTheGadgetsParameter) {
  auto view = std::make_unique<TScriptView>();
  auto doc = GadgetFile();
  view->LoadGadgets(doc.get());

  auto* hello = dynamic_cast<TQnToolButton*>(view->TopToolBar->Buttons(0));
  hello->click();
  EXPECT_EQ(view->TakeLog(), "hello p1;");
  // Reset afterwards.
  EXPECT_EQ(view->FindAction("Hello")->ActionComponent(), nullptr);

  // A popup item without parameter of its own gives the view's, and the
  // action's own when that is empty too.
  view->ViewPopupMenu->actions()[1]->trigger();
  EXPECT_EQ(view->TakeLog(), "hello own;");
  view->SetParam("viewparam");
  view->ViewPopupMenu->actions()[1]->trigger();
  EXPECT_EQ(view->TakeLog(), "hello viewparam;");
  view->ViewPopupMenu->actions()[0]->trigger();
  EXPECT_EQ(view->TakeLog(), "hello both;");

  // A ticked action's handler of another name.
  dynamic_cast<TQnToolButton*>(view->TopToolBar->Buttons(3))->click();
  EXPECT_EQ(view->TakeLog(), "ticked;");
  // A refused action does not run.
  dynamic_cast<TQnToolButton*>(view->TopToolBar->Buttons(2))->defaultAction()->trigger();
  EXPECT_EQ(view->TakeLog(), "");

  // The combo: choosing runs the action with the item as parameter.
  auto* combo = dynamic_cast<TQnComboButton*>(view->TopToolBar->Buttons(6));
  combo->setCurrentIndex(1);
  emit combo->activated(1);
  EXPECT_EQ(view->TakeLog(), "hello dva=2;");
  // The track bar: a move runs it with the position.
  auto* track = dynamic_cast<TQnTrackBar*>(view->TopToolBar->Buttons(7));
  track->setValue(7);
  EXPECT_EQ(view->TakeLog(), "hello 7;");

  // The edit box: its text is the action's parameter; leaving it runs the
  // action with the text.
  auto* edit = dynamic_cast<TQnEditButton*>(view->TopToolBar->Buttons(5));
  edit->setText("typed");
  EXPECT_EQ(qnGetParam(view->FindAction("Hello")), "typed");
  QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
  QCoreApplication::sendEvent(edit, &out);
  EXPECT_EQ(view->TakeLog(), "hello typed;");
  // ... and shows a parameter given to the action.
  qnSetParam(view->FindAction("Hello"), "given");
  EXPECT_EQ(edit->text(), "given");
  // The date picker runs it when the calendar closes on another day.
  auto* date = dynamic_cast<TQnDateButton*>(view->TopToolBar->Buttons(8));
  date->DropDown();
  date->CloseUp();
  EXPECT_EQ(view->TakeLog(), "");
  date->DropDown();
  date->setDate(QDate(2025, 3, 4));
  date->CloseUp();
  EXPECT_EQ(view->TakeLog(), "hello " + date->Param() + ";");
  EXPECT_EQ(date->Param(), qnDateTimeToStrEx(2, date->Day()));

  // An unknown action's gadget says that the action is not supported.
  std::string said;
  ModalAnswerHook = [&](QDialog& Dialog) {
    for (QLabel* l : Dialog.findChildren<QLabel*>()) said += l->text().toStdString();
    return 1;
  };
  dynamic_cast<TQnToolButton*>(view->TopToolBar->Buttons(4))->click();
  ModalAnswerHook = nullptr;
  EXPECT_NE(said.find(U("Tato akce není podporována").toStdString()), std::string::npos) << said;

  // The link of a page: action and parameter.
  view->ExecuteLink("action=Hello;param=linked");
  EXPECT_EQ(view->TakeLog(), "hello linked;");
  EXPECT_EQ(view->Param(), "linked");
  EXPECT_EQ(CaughtFailure(), "");
}

TEST_F(ViewFrames, PathsPlacesAndFailures) {
  auto view = std::make_unique<TScriptView>();
  struct {
    const char* Xml;
    const char* Error;
  } cases[] = {
      {"<g><gadget caption='a'/></g>", "Cannot find parent gadget \"\""},
      {"<g><gadget path='nowhere'/></g>", "Cannot find parent gadget \"nowhere\""},
      {"<g><gadget path='top/none'/></g>", "Cannot find parent gadget \"top/none\""},
  };
  for (auto& c : cases) {
    auto d = Gadgets(c.Xml);
    try {
      view->LoadGadgets(d.get());
      ADD_FAILURE() << c.Xml;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.Error) << c.Xml;
    }
  }
  // A failed load leaves the update bracket balanced.
  EXPECT_THROW(view->EndUpdate(), Exception);

  // Menu steps that do not exist are made as groups.
  bool compact = false, insert = false;
  auto* group = dynamic_cast<TQnMenuItem*>(view->FindGadget("popup/Nova/&Hloubka", compact, insert));
  ASSERT_NE(group, nullptr);
  EXPECT_TRUE(insert);
  EXPECT_FALSE(compact);
  EXPECT_EQ(group->toolTip(), U("Skupina příkazů"));
  EXPECT_EQ(view->FindGadget("popup/nova/hloubka", compact, insert), group);
  // Without a main menu, "menu" is the menu tool bar.
  EXPECT_EQ(view->FindGadget("menu", compact, insert), view->MenuToolBar);
  EXPECT_TRUE(compact);

  // Inserted entries go after the last separator tagged 747 (one that a
  // view places itself), each batch in document order; separators that
  // gadgets make carry no tag, so they never become the mark.
  auto* mark = new TQnMenuItem(view.get());
  mark->setSeparator(true);
  mark->SetTag(747);
  view->ViewPopupMenu->addAction(mark);
  auto d = Gadgets(
      "<g><gadget path='popup'><gadget caption='x'/><break tag='747'/><gadget caption='y'/>"
      "<gadget caption='-' tag='747'/></gadget>"
      "<gadget path='popup'><gadget caption='a'/><gadget caption='b'/></gadget></g>");
  view->LoadGadgets(d.get());
  EXPECT_EQ(Entries(view->ViewPopupMenu),
            (TTexts{U("Zavřít").toStdString(), "Nova", "-", "a", "b", "x", "-", "y", "-"}));
  // A break is a separator whatever else it says.
  auto breaks = Gadgets("<g><gadget path='bottom'><break type='edit' caption='x' width='300'/></gadget></g>");
  view->LoadGadgets(breaks.get());
  ASSERT_EQ(view->BottomToolBar->ButtonCount(), 1);
  auto* separator = dynamic_cast<TQnToolButton*>(view->BottomToolBar->Buttons(0));
  ASSERT_NE(separator, nullptr);
  EXPECT_TRUE(separator->IsSeparator());
  // A button of an action that is hidden is hidden from the start.
  auto hidden = Gadgets("<g><gadget path='right'><gadget action='Hidden'/><gadget action='Hello'/></gadget></g>");
  view->LoadGadgets(hidden.get());
  ASSERT_EQ(view->RightToolBar->ButtonCount(), 2);
  EXPECT_TRUE(view->RightToolBar->Buttons(0)->isHidden());
  EXPECT_FALSE(view->RightToolBar->Buttons(1)->isHidden());
  // Without a mark they go first.
  auto plain = std::make_unique<TScriptView>();
  auto first = Gadgets("<g><gadget path='popup'><gadget caption='a'/><gadget caption='b'/></gadget></g>");
  plain->LoadGadgets(first.get());
  EXPECT_EQ(Entries(plain->ViewPopupMenu), (TTexts{"a", "b", U("Zavřít").toStdString()}));
}

// A compile-time class as a script sees it: "below" its parent, then its
// own properties with their access, by name; nothing for none.
TTexts Registered(const TScCompileTimeClass* C) {
  if (!C) return {};
  TTexts properties;
  for (auto& m : C->Members)
    if (m->Kind == ciProperty)
      properties.push_back(m->Name + (m->Access == paReadOnly ? " R" : m->Access == paWriteOnly ? " W" : " RW"));
  std::sort(properties.begin(), properties.end());
  properties.insert(properties.begin(), "below " + (C->ParentClass ? C->ParentClass->Name : std::string()));
  return properties;
}

// Scripts of interfaces know the view frame and the five gadget classes
// that publish "View", "Param", "DocumentPath" and "Document" (menu items
// publish none of it), each below the component class, with its access.
TEST_F(ViewFrames, InterfaceScriptsKnowTheGadgetClassesAndTheirProperties) {
  const char* const classes[] = {"TQnToolButton", "TQnDateButton", "TQnEditButton", "TQnComboButton",
                                 "TQnTrackBar",   "TQnViewFrame",  "TQnMenuItem",   "TQnToolBar"};
  // The compile-time classes go with their compilation: they are read as
  // soon as the unit is bound.
  TScPascalCompiler compiler;
  TScExec exec;
  test::qnUseProgramUnits(compiler, exec);
  std::map<std::string, TTexts> seen;
  const auto bind = compiler.OnUses;
  compiler.OnUses = [&](TScPascalCompiler* Sender, const std::string& Unit) {
    const bool bound = bind(Sender, Unit);
    if (Unit == "QNINTERFACE")
      for (const char* name : classes) seen[name] = Registered(Sender->FindImportedClass(name));
    return bound;
  };
  ASSERT_TRUE(compiler.CompileSource("uses QnInterface;\r\nbegin\r\nend."));
  auto registered = [&](const char* Class) { return seen[Class]; };
  // A host class repeats the published properties of its platform
  // ancestors (here the component's Tag).
  const TTexts gadget{"below TCOMPONENT", "DOCUMENT R", "DOCUMENTPATH RW", "PARAM RW", "TAG RW", "VIEW RW"};
  const struct {
    const char* Class;
    TTexts Expected;
  } cases[] = {
      {"TQnToolButton", gadget},  {"TQnDateButton", gadget},        {"TQnEditButton", gadget},
      {"TQnComboButton", gadget}, {"TQnTrackBar", gadget},          {"TQnViewFrame", {"below TCOMPONENT", "TAG RW"}},
      {"TQnMenuItem", {}},        {"TQnToolBar", {}},
  };
  for (auto& c : cases) EXPECT_EQ(registered(c.Class), c.Expected) << c.Class;

  // Without the view frames' registration an interface script knows none.
  const TQnInterfaceClassesHook hook = InterfaceClassesHook;
  InterfaceClassesHook = nullptr;
  EXPECT_NE(test::qnCompileScript("uses QnInterface;\r\nvar b: TQnToolButton;\r\nbegin\r\nend."), "");
  InterfaceClassesHook = hook;
  EXPECT_EQ(test::qnCompileScript("uses QnInterface;\r\nvar b: TQnToolButton;\r\nbegin\r\nend."), "");
}

// An action's handler reaches the gadget that ran it (the action's
// ActionComponent) and reads and writes its published properties.
TEST_F(ViewFrames, AnActionHandlerReadsAndWritesItsGadgetsProperties) {
  auto view = std::make_unique<TScriptView>();
  view->SetName("probeview");
  auto doc = Gadgets(
      "<g><gadget path='top'><gadget action='Probe' caption='b' param='bp' tag='1'/>"
      "<gadget type='edit' action='Probe' caption='typed' tag='2'/>"
      "<gadget type='combo' action='Probe' param='a=1|b=2' tag='3'/><gadget type='trackbar' action='Probe' tag='4'/>"
      "<gadget type='date' action='Probe' param='20250304' tag='5'/></gadget>"
      "<gadget path='popup'><gadget action='Probe' caption='item'/></gadget></g>");
  view->LoadGadgets(doc.get());
  TQnToolBar* bar = view->TopToolBar;
  const std::string where = " view/path probeview probe.xml;";

  auto* button = dynamic_cast<TQnToolButton*>(bar->Buttons(0));
  button->click();
  EXPECT_EQ(view->TakeLog(), "button bp" + where);
  // The handler's writes: the parameter, and an own path before the view's.
  EXPECT_EQ(button->Param(), "set by script");
  EXPECT_EQ(button->DocumentPath(), "own/path");
  button->click();
  EXPECT_EQ(view->TakeLog(), "button set by script own/path probeview probe.xml;");

  auto* edit = dynamic_cast<TQnEditButton*>(bar->Buttons(1));
  QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
  QCoreApplication::sendEvent(edit, &out);
  EXPECT_EQ(view->TakeLog(), "edit typed" + where);

  auto* combo = dynamic_cast<TQnComboButton*>(bar->Buttons(2));
  combo->setCurrentIndex(1);
  emit combo->activated(1);
  EXPECT_EQ(view->TakeLog(), "combo b=2" + where);
  EXPECT_EQ(combo->currentIndex(), 0);

  dynamic_cast<TQnTrackBar*>(bar->Buttons(3))->setValue(5);
  EXPECT_EQ(view->TakeLog(), "track 5" + where);

  auto* date = dynamic_cast<TQnDateButton*>(bar->Buttons(4));
  date->DropDown();
  date->setDate(QDate(2025, 3, 5));
  date->CloseUp();
  EXPECT_EQ(view->TakeLog(), "date " + date->Param() + where);

  // A menu item is a gadget of none of these classes.
  view->ViewPopupMenu->actions()[0]->trigger();
  EXPECT_EQ(view->TakeLog(), "other gadget;");
  EXPECT_EQ(CaughtFailure(), "");
}

// A tool bar keeps its buttons in one row and cuts off what does not fit;
// with "wrap" (read from the element only) it lays them out in as many rows
// as its width needs. Its buttons show icons and captions as its options
// say.
TEST_F(ViewFrames, ToolBarsWrapAndShowCaptionsAsTheirOptionsSay) {
  std::string buttons;
  for (int i = 1; i <= 8; ++i) buttons += "<gadget action='Hello' caption='Button " + std::to_string(i) + "'/>";
  const struct {
    const char* Options;
    const char* Children;
    bool Wraps;
    Qt::ToolButtonStyle Style;
  } cases[] = {
      {"", "", false, Qt::ToolButtonTextBesideIcon},
      {"wrap='1'", "", true, Qt::ToolButtonTextBesideIcon},
      {"", "<wrap>true</wrap>", true, Qt::ToolButtonTextBesideIcon},
      {"wrap='0' list='0'", "", false, Qt::ToolButtonTextUnderIcon},
      {"wrap='1' icons='0'", "", true, Qt::ToolButtonTextOnly},
      {"captions='false'", "", false, Qt::ToolButtonIconOnly},
  };
  for (auto& c : cases) {
    const std::string what = std::string(c.Options) + c.Children;
    auto view = std::make_unique<TScriptView>();
    view->resize(300, 300);
    view->show();
    auto doc = Gadgets("<g><gadget path='top' " + std::string(c.Options) + ">" + c.Children + buttons + "</gadget></g>");
    view->LoadGadgets(doc.get());
    view->layout()->activate();
    TQnToolBar* bar = view->TopToolBar;
    EXPECT_EQ(bar->Wrap(), c.Wraps) << what;
    ASSERT_EQ(bar->ButtonCount(), 8) << what;
    std::set<int> rows;
    int right = 0, bottom = 0;
    for (int i = 0; i < bar->ButtonCount(); ++i) {
      auto* b = dynamic_cast<TQnToolButton*>(bar->Buttons(i));
      EXPECT_EQ(b->toolButtonStyle(), c.Style) << what;
      const QRect r = b->geometry();
      rows.insert(r.top());
      right = std::max(right, r.right());
      bottom = std::max(bottom, r.bottom());
    }
    EXPECT_EQ(bar->width(), 300) << what;
    // Every row lies inside the bar, whose height follows the rows.
    EXPECT_LT(bottom, bar->height()) << what;
    if (c.Wraps) {
      EXPECT_GT(rows.size(), 1u) << what;
      EXPECT_LT(right, bar->width()) << what;
    } else {
      EXPECT_EQ(rows.size(), 1u) << what;
      // Cut off, unless icons alone fit.
      if (c.Style != Qt::ToolButtonIconOnly) {
        EXPECT_GE(right, bar->width()) << what;
      }
    }
    // Wide enough, a wrapping bar needs one row again.
    view->resize(3000, 300);
    view->layout()->activate();
    std::set<int> wide;
    for (int i = 0; i < bar->ButtonCount(); ++i) wide.insert(bar->Buttons(i)->geometry().top());
    EXPECT_EQ(wide.size(), 1u) << what;
  }
}

TEST_F(ViewFrames, ParametersOfCombosTrackBarsAndDates) {
  TComponent owner(nullptr);
  auto* combo = new TQnComboButton(&owner);
  combo->LoadItems("a=1|b|c=3||=4");
  ASSERT_EQ(combo->count(), 3);
  struct {
    const char* Write;
    int Index;
    const char* Read;
  } comboCases[] = {{"#1", 1, "b"},    {"#5", 1, "b"},  {"#-1", -1, ""},     {"c", 2, "c=3"},
                    {"A", 0, "a=1"},   {"3", 2, "c=3"}, {"zzz", -1, ""},     {"x=7|y", -1, ""}};
  for (auto& c : comboCases) {
    combo->SetParam(c.Write);
    EXPECT_EQ(combo->currentIndex(), c.Index) << c.Write;
    EXPECT_EQ(combo->Param(), c.Read) << c.Write;
  }
  EXPECT_EQ(combo->count(), 2);

  auto* track = new TQnTrackBar(&owner);
  struct {
    const char* Write;
    int Position, Minimum, Maximum;
  } trackCases[] = {{"150|0|100", 100, 0, 100}, {"5|10|20", 10, 10, 20}, {"15", 15, 10, 20}, {"x|0|50|90", 15, 0, 50}};
  for (auto& c : trackCases) {
    track->SetParam(c.Write);
    EXPECT_EQ(track->value(), c.Position) << c.Write;
    EXPECT_EQ(track->minimum(), c.Minimum) << c.Write;
    EXPECT_EQ(track->maximum(), c.Maximum) << c.Write;
  }
  EXPECT_EQ(track->Param(), "15");

  // Dates: read back as text, colours for past, today and future.
  auto* date = new TQnDateButton(&owner);
  date->SetParam("20240229");
  EXPECT_EQ(date->date(), QDate(2024, 2, 29));
  EXPECT_EQ(date->palette().color(QPalette::Base), QColor(255, 230, 230));
  date->SetDay(date->Day() + 365 * 100);
  EXPECT_EQ(date->palette().color(QPalette::Base), QColor(230, 244, 230));
  date->setDate(QDate::currentDate());
  EXPECT_EQ(date->palette().color(QPalette::Base), QApplication::palette().color(QPalette::Base));
  date->SetParam("nonsense");
  EXPECT_EQ(date->date(), QDate::currentDate());
}

TEST_F(ViewFrames, ExpandingAMenuFromADocumentAndClearing) {
  auto view = std::make_unique<TScriptView>();
  auto tree = Gadgets(
      "<t><n name='Skupina' act='Hello'><n name='Jedna' act='Hello'/><n name='Dva' act='Nic'/></n>"
      "<n name='Tři' act='Hello'/></t>");
  tree->DocAccessPath("/t/n");
  view->ExpandGadget(tree.get(), "popup/Strom", "caption=@name;action=@act", "n", "@act", true);
  tree->DocRelease();
  bool c = false, i = false;
  auto* root = dynamic_cast<TQnMenuItem*>(view->FindGadget("popup/Strom", c, i));
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(root->isEnabled());
  EXPECT_EQ(Entries(root->SubMenu()), (TTexts{"Skupina", U("Tři").toStdString()}));
  auto* group = dynamic_cast<TQnMenuItem*>(root->SubMenu()->actions()[0]);
  ASSERT_NE(group, nullptr);
  // The group's own action as its default first item (captioned by the
  // action), then its children.
  EXPECT_EQ(Entries(group->SubMenu()), (TTexts{"Pozdrav", "Jedna", "Dva"}));
  EXPECT_TRUE(dynamic_cast<TQnMenuItem*>(group->SubMenu()->actions()[0])->Default());
  EXPECT_EQ(dynamic_cast<TQnMenuItem*>(group->SubMenu()->actions()[2])->Action(), view->ViewDummyAction);

  // Again with clearing: the same entries, not twice.
  tree->DocAccessPath("/t/n");
  view->ExpandGadget(tree.get(), "popup/Strom", "caption=@name;action=@act", "n", "@act", true);
  tree->DocRelease();
  EXPECT_EQ(root->SubMenu()->actions().size(), 2);

  try {
    view->ExpandGadget(tree.get(), "nowhere", "", "", "", false);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Gadget \"nowhere\" not found");
  }
  try {
    view->ExpandGadget(tree.get(), "top", "", "", "", true);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Cannot clear TQnToolBar");
  }

  // Clearing the standard gadgets empties the bars and the popup's gadget
  // entries; "Zavřít" stays.
  auto doc = GadgetFile();
  view->LoadGadgets(doc.get());
  view->ClearStandardGadgets();
  while (qnReleaseCount() > 0) qnReleaseOne();
  // The controls that are not buttons stay.
  EXPECT_EQ(Captions(view->TopToolBar),
            (TTexts{"TQnEditButton", "TQnComboButton", "TQnTrackBar", "TQnDateButton"}));
  EXPECT_EQ(Entries(view->ViewPopupMenu), (TTexts{U("Zavřít").toStdString()}));

  // Gadgets built without the owner flag belong to the view's gadget
  // owner, which ClearGadgets empties.
  TStringList attrs;
  attrs.SetValues("caption", "own");
  attrs.SetValues("action", "Hello");
  auto* own = view->AddGadget(false, view->BottomToolBar, &attrs, nullptr, false, false, "own/path");
  ASSERT_NE(dynamic_cast<TQnToolButton*>(own), nullptr);
  EXPECT_EQ(dynamic_cast<TComponent*>(own)->Owner(), view->GadgetOwner());
  EXPECT_EQ(dynamic_cast<TQnToolButton*>(own)->DocumentPath(), "own/path");
  EXPECT_EQ(view->BottomToolBar->ButtonCount(), 1);
  view->ClearGadgets();
  while (qnReleaseCount() > 0) qnReleaseOne();
  EXPECT_EQ(view->BottomToolBar->ButtonCount(), 0);
  EXPECT_EQ(view->GadgetOwner()->ComponentCount(), 0);
}

TEST_F(ViewFrames, ViewActionsAndTheLookupChain) {
  auto desktop = std::make_unique<TScriptView>();
  DesktopView = desktop.get();
  auto view = std::make_unique<TQnViewFrame>(nullptr);
  // Not in this view: the desktop view's.
  EXPECT_EQ(view->FindAction("hello"), desktop->FindAction("Hello"));
  EXPECT_EQ(view->FindAction("viewcloseaction"), view->ViewCloseAction);
  EXPECT_EQ(view->FindAction(""), nullptr);
  // A view inside another asks the outer one first.
  auto* inner = new TQnViewFrame(nullptr);
  inner->setParent(view->ClientArea);
  EXPECT_EQ(inner->FindAction("ViewPrintAction"), inner->ViewPrintAction);
  // The callback comes first.
  static TAction* gGiven;
  gGiven = desktop->FindAction("Denied");
  inner->OnFindAction = TQnFindActionEvent(
      [](void*, TObject*, const std::string&, TAction*& A) { A = gGiven; }, nullptr);
  EXPECT_EQ(inner->FindAction("anything"), gGiven);

  // Close: enabled only with a close action or handler; Print with a caption.
  view->ViewCloseAction->Update();
  EXPECT_FALSE(view->ViewCloseAction->isEnabled());
  SetDefaultCloseAction(view.get(), caFree);
  view->ViewCloseAction->Update();
  EXPECT_TRUE(view->ViewCloseAction->isEnabled());
  view->ViewPrintAction->Update();
  EXPECT_FALSE(view->ViewPrintAction->isEnabled());
  view->SetCaption("  Tisknutelné ");
  view->ViewPrintAction->Update();
  EXPECT_TRUE(view->ViewPrintAction->isEnabled());
  EXPECT_EQ(view->Caption(), "");
  EXPECT_TRUE(view->HasAccess(" x "));
  EXPECT_FALSE(view->HasAccess("  "));
  EXPECT_THROW(view->EndUpdate(), Exception);
  view->BeginUpdate();
  view->BeginUpdate();
  view->EndUpdate();
  view->EndUpdate();
  EXPECT_THROW(view->EndUpdate(), Exception);
  // Closing through the action: the frame goes to the deferred-free list.
  view->ViewCloseAction->Execute();
  EXPECT_EQ(qnReleaseCount(), 1);
  view.release();
}

// The focus sink takes the focus and shows nothing of itself: no box, no
// text, no caret; its place in the bar has the bar's colour alone.
TEST_F(ViewFrames, TheFocusSinkIsInvisible) {
  QMainWindow window;
  TScriptView* view = ShowGadgetWindow(window);
  window.activateWindow();
  ASSERT_TRUE(PumpUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
  if (getenv("DISPLAY")) {
    ASSERT_TRUE(XFocus(window));
  }
  view->SinkControl->setFocus();
  ASSERT_TRUE(PumpUntil([&] { return view->SinkControl->hasFocus(); }));
  const QImage bar = view->TopToolBar->grab().toImage();
  const QRect sink = view->SinkControl->geometry();
  ASSERT_TRUE(bar.rect().contains(sink)) << "the sink stands in the top bar";
  std::set<QRgb> colours;
  for (int y = sink.top(); y <= sink.bottom(); ++y)
    for (int x = sink.left(); x <= sink.right(); ++x) colours.insert(bar.pixel(x, y));
  EXPECT_EQ(colours, (std::set<QRgb>{view->TopToolBar->palette().color(QPalette::Window).rgb()}));
}

// Under X: a click on a tool button and keys of the view's actions run the
// handlers.
TEST_F(ViewFrames, MouseAndKeys) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "no X server";
  QMainWindow window;
  TScriptView* view = ShowGadgetWindow(window);
  ASSERT_TRUE(XFocus(window));
  view->SinkControl->setFocus();

  auto* hello = dynamic_cast<TQnToolButton*>(view->TopToolBar->Buttons(0));
  const QPoint p = hello->mapToGlobal(hello->rect().center());
  ASSERT_TRUE(XdoTool({"mousemove", QString::number(p.x()), QString::number(p.y())}));
  ASSERT_TRUE(XdoTool({"click", "1"}));
  std::string log;
  EXPECT_TRUE(PumpUntil([&] { return !(log += view->TakeLog()).empty(); }));
  EXPECT_EQ(log, "hello p1;");

  // The action's own key (no gadget: the action's own parameter) and a
  // popup item's own key (the view's parameter).
  struct {
    const char* Key;
    const char* Log;
  } keys[] = {{"ctrl+h", "hello own;"}, {"ctrl+k", "hello own;"}, {"ctrl+o", "hello open;"}};
  for (auto& k : keys) {
    log.clear();
    ASSERT_TRUE(XdoTool({"key", k.Key}));
    EXPECT_TRUE(PumpUntil([&] { return !(log += view->TakeLog()).empty(); })) << k.Key;
    EXPECT_EQ(log, k.Log) << k.Key;
  }
  EXPECT_EQ(CaughtFailure(), "");
}

}  // namespace
}  // namespace qn
