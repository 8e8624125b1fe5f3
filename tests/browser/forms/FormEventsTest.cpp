// The page events of an HTML form that the field tests leave out, on the
// real web engine and the real script engine: double clicks and handle
// toggles with their script events, the click walk's "QNCLICK" actions and
// click rectangle, field notes, moving to the next and prior field, the
// definition a script answers, the actions the frame finds by name, and the
// popup menu opened over a field.
//
// The form is tests/fixtures/forms/app/forms/events.xml; its script logs
// the events it receives ("GetLog" answers the log and empties it). Under
// the private X server (FormEventsXvfb) xdotool presses keys and clicks as a
// user does.
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QDialog>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTabBar>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/rtlCodePage.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/common/qnModals.h"
#include "qn/documents/qnDocuments.h"
#include "qn/documents/qnVolumes.h"
#include "qn/gui/dialogs/qnDlgSupport.h"
#include "qn/gui/desktop/qnDesktopForms.h"
#include "qn/gui/desktop/qnForms.h"
#include "qn/gui/desktop/qnDesktops.h"
#include "qn/gui/desktop/qnDocking.h"
#include "qn/gui/forms/qnFormDlgs.h"
#include "qn/gui/forms/qnHtmlFormFrames.h"
#include "qn/gui/desktop/qnViewFrames.h"
#include "qn/gui/views/qnGraphViews.h"
#include "qn/gui/views/qnTextViews.h"
#include "qn/host/qnActions.h"
#include "qn/host/qnScripts.h"
#include "qn/net/qnAffinities.h"
#include "tests/browser/BrowserTestSupport.h"
#include "tests/documents/LoaderTestSupport.h"
#include "tests/gui/GuiTestSupport.h"

namespace qn::test {
namespace {

constexpr const char* kFormEventsData =
    "<?xml version=\"1.0\" encoding=\"windows-1250\"?>"
    "<rec><a>alpha</a><b>beta</b><c>gamma</c><d>delta</d><e>eps</e><f>phi</f><sec><x>1</x></sec><box/></rec>";

class FormEvents : public TFormsSuite {
 protected:
  static void SetUpTestSuite() {
    StartFormsSuite("events-prog", 39620, 39639, 800, 700, "forms/app");
    // The application-information page's definition and style sheet.
    TQnDocument V(qnNoOwner);
    V.SetXmlString("<volume><alias>/app-info</alias><path>file:self.exe!/app-info</path></volume>");
    V.DocAccessRoot();
    AddVolumeFromXml(&V);
  }
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Open("self.exe!forms/events.xml", kFormEventsData));
    ASSERT_TRUE(Select("a"));
    Log();
  }
  // The form DefinitionUrl defines opened on Xml, in place of the one open.
  void Open(const std::string& DefinitionUrl, const std::string& Xml) {
    if (Frame) qnCloseFrame(Frame);
    Frame = nullptr;
    Form = OpenDockedForm(DefinitionUrl, Xml, Def, Data);
    ASSERT_NE(Form, nullptr);
    Frame = Form->Frame();
    Html = Frame->HtmlFrame;
    // The page takes the focus at a tick of its timer; a selection made
    // before would lose it.
    ASSERT_TRUE(WaitFor([this] { return !Html->RefocusPending(); }));
  }
  void TearDown() override {
    ModalAnswerHook = nullptr;
    if (Frame) qnCloseFrame(Frame);
    TFormsSuite::TearDown();
  }

  // The script's log since the last call; the popup preparations that
  // every click and field change make only when asked for.
  std::string Log(bool Popups = false) {
    const std::string All = Form->Script()->Execute("GetLog", Variant::String(""), {}).AsString();
    if (Popups) return All;
    std::string Kept;
    size_t Start = 0;
    while (Start < All.size()) {
      const size_t End = All.find('|', Start);
      const std::string Entry = All.substr(Start, End - Start);
      if (Entry.rfind("Popup ", 0) != 0) Kept += Entry + "|";
      if (End == std::string::npos) break;
      Start = End + 1;
    }
    return Kept;
  }
  int Id(const std::string& ElementId) { return Html->GetElementById(ElementId); }
  int Field(const std::string& Name) { return Id("f-" + Name); }
  std::string FieldName(const std::string& Name) { return Html->FieldNameAt(Field(Name)); }
  // The letter of the field FieldId names ("" for none).
  std::string Letter(const std::string& FieldId) {
    if (FieldId.empty()) return "";
    const std::string Element = Html->GetElementAttr(Html->FieldIndex(FieldId), "id");
    return Element.rfind("f-", 0) == 0 ? Element.substr(2) : "?" + Element;
  }
  bool Select(const std::string& Name) {
    const std::string Want = FieldName(Name);
    Frame->SelectFieldChecked(Want);
    return WaitFor([&] { return Frame->SelectedId == Want; });
  }
  // A click as the page gets it from the view, at Dx, Dy inside the
  // element (its middle for -1).
  void ClickAt(const std::string& ElementId, int Dx = -1, int Dy = -1) {
    const TQnScreenRect R = Html->ElementScreenRect(Id(ElementId));
    ASSERT_GT(R.Right, R.Left) << ElementId;
    const QPoint Global(Dx < 0 ? (R.Left + R.Right) / 2 : R.Left + Dx, Dy < 0 ? (R.Top + R.Bottom) / 2 : R.Top + Dy);
    const QPoint Local = Html->Browser()->mapFromGlobal(Global);
    QWidget* Target = Html->Browser()->focusProxy();
    ASSERT_NE(Target, nullptr);
    const int Clicks = Html->AnsweredQuestions("click");
    for (QEvent::Type T : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QMouseEvent E(T, QPointF(Local), QPointF(Global), Qt::LeftButton,
                    T == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
      QCoreApplication::sendEvent(Target, &E);
    }
    ASSERT_TRUE(WaitFor([&] { return Html->AnsweredQuestions("click") > Clicks; })) << ElementId;
    Sync(*Html);
  }
  // The page's own click on an element (no point: offsets of 0).
  void PageClick(const std::string& ElementId) {
    const int Before = Html->AnsweredQuestions("click");
    PageScript(*Html, "document.getElementById('" + ElementId + "').click()");
    ASSERT_TRUE(WaitFor([&] { return Html->AnsweredQuestions("click") > Before; })) << ElementId;
  }

  std::unique_ptr<TQnDocument> Def, Data;
  TQnHtmlForm* Form = nullptr;
  TQnHtmlFormFrame* Frame = nullptr;
  TQnHtmlExFrame* Html = nullptr;
};

// The visible items of a menu after Start (all for nil), "-" for
// separators, "Caption{...}" for submenus.
std::string FormEventsFixedItems(QMenu* Menu, QAction* Start) {
  std::string S;
  bool On = Start == nullptr;
  for (QAction* Item : Menu->actions()) {
    if (!On) {
      On = Item == Start;
      continue;
    }
    if (!Item->isVisible()) continue;
    std::string Text = Item->isSeparator() ? "-" : qnStdStr(Item->text());
    if (Item->menu()) Text += "{" + FormEventsFixedItems(Item->menu(), nullptr) + "}";
    S += (S.empty() ? "" : " ") + Text;
  }
  return S;
}

TEST_F(FormEvents, DoubleClicksWalkUpToTheFirstBoundElementThatTakesThem) {
  // The innermost bound element first; elements without "QNREF" are passed
  // over; a true answer stops the walk and lets the page go on, none
  // cancels the page's own reaction.
  struct TCase {
    const char* Element;
    std::string Log;
    const char* PageGoesOn;
  } Cases[] = {
      {"dblinner", "DblClick x|DblClick sec|", "true"},
      {"dblplain", "DblClick sec|", "true"},
      {"f-a", "DblClick a|DblClick rec|", "false"},
      {"handle2", "DblClick rec|", "false"},
  };
  for (const TCase& C : Cases) {
    const int Before = Html->AnsweredQuestions("dblclick");
    const std::string Went = PageScript(
        *Html, std::string("String(document.getElementById('") + C.Element +
                   "').dispatchEvent(new MouseEvent('dblclick', {bubbles: true, cancelable: true})))");
    EXPECT_EQ(Html->AnsweredQuestions("dblclick"), Before + 1) << C.Element;
    EXPECT_EQ(Went, C.PageGoesOn) << C.Element;
    EXPECT_EQ(Log(), C.Log) << C.Element;
    EXPECT_EQ(Data->StackLevel(), 0) << C.Element;
  }
}

TEST_F(FormEvents, AHandleCallsItsScriptEventOncePerToggledSibling) {
  PageClick("handle");
  EXPECT_EQ(Log(), "Expand x|Collapse x|");
  EXPECT_EQ(Html->GetElementAttr(Id("h1"), "class"), "qnvisible");
  EXPECT_EQ(Html->GetElementAttr(Id("h2"), "class"), "qnhidden");
  EXPECT_EQ(Html->GetElementAttr(Id("h3"), "class"), "other");
  PageClick("handle");
  EXPECT_EQ(Log(), "Collapse x|Expand x|");
  // A handle bound to nothing toggles, and no script hears of it.
  PageClick("handle2");
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(Html->GetElementAttr(Id("h4"), "class"), "qnvisible");
  EXPECT_EQ(PageScript(*Html, "document.getElementById('h4').className"), "qnvisible");
  EXPECT_EQ(Data->StackLevel(), 0);
}

TEST_F(FormEvents, TheClickWalkGivesEachElementItsRectangleAndQnclickRunsAnAction) {
  // Ten pixels right and five down inside "spot" (50 x 20 at 40, 30 in the
  // box of 300 x 120): the element without reference gets the point in its
  // own coordinates, the box the point moved by spot's offsets.
  ClickAt("spot", 10, 5);
  EXPECT_EQ(Log(), "Click rec 10,5,50,20|Click box 50,35,300,120|");
  EXPECT_EQ(Form->MouseClickRect.Right, 300);
  // "QNCLICK" names an action of the form's interface, of the frame, of
  // the browser frame: the action runs and the walk stops there.
  ClickAt("act");
  EXPECT_EQ(Log(), "ctxLog|");
  const bool Legend = Frame->LegendMemo->isVisibleTo(Frame);
  ClickAt("legend");
  EXPECT_EQ(Log(), "");
  EXPECT_NE(Frame->LegendMemo->isVisibleTo(Frame), Legend);
  ASSERT_FALSE(Html->FormFields());
  ClickAt("mode");
  EXPECT_EQ(Log(), "");
  EXPECT_TRUE(Html->FormFields());
  // An action no list knows is ignored: the walk goes on.
  ClickAt("nothing", 1, 1);
  EXPECT_EQ(Log(), "Click rec 1,1,40,20|Click box 251,31,300,120|");
  EXPECT_EQ(Data->StackLevel(), 0);
}

TEST_F(FormEvents, AFieldNoteRunsTheActionItNames) {
  struct TCase {
    const char* Field;
    const char* Note;
    std::string Log;
    bool FormFields;
  } Cases[] = {
      {"b", "ctxLog", "ctxLog|", false},
      {"a", "HtmlFormFieldsAction", "", true},
      {"b", "NoSuchAction", "", true},
      {"a", "HtmlFormFieldsAction", "", false},
  };
  for (const TCase& C : Cases) {
    const std::string Want = FieldName(C.Field);
    Html->SelectFieldLater(Want + "!" + C.Note);
    ASSERT_TRUE(WaitFor([&] { return Frame->SelectedId == Want && !Html->SelectionPending(); })) << C.Note;
    EXPECT_EQ(Log(), C.Log) << C.Note;
    EXPECT_EQ(Html->FormFields(), C.FormFields) << C.Note;
  }
}

TEST_F(FormEvents, NextAndPriorFollowThePageStopAtItsEndsAndSkipWhatIsNoField) {
  // Fields in page order: a, b, c (read-only: still a field), d (under
  // "qnstop" 0: none), e (a SPAN: a field only in form-fields mode), f.
  struct TCase {
    const char* From;
    bool Next;
    bool FormFields;
    const char* To;  // "" : no field is selected
  } Cases[] = {
      {"a", true, false, "b"},  {"b", true, false, "c"}, {"c", true, false, "f"}, {"f", true, false, ""},
      {"f", false, false, "c"}, {"b", false, false, "a"}, {"a", false, false, ""},
      {"c", true, true, "e"},   {"f", false, true, "e"},
  };
  for (const TCase& C : Cases) {
    Form->SetFormFields(C.FormFields);
    ASSERT_TRUE(Select(C.From)) << C.From;
    (C.Next ? Frame->FormNextAction : Frame->FormPriorAction)->Execute();
    const std::string Want = *C.To ? FieldName(C.To) : std::string();
    EXPECT_TRUE(WaitFor([&] { return Frame->SelectedId == Want; }))
        << C.From << (C.Next ? " next" : " prior") << ": " << Letter(Frame->SelectedId);
  }
  Form->SetFormFields(false);
  // The script's methods do the same.
  ASSERT_TRUE(Select("c"));
  Form->Execute("GoNext", Variant::Null(), {});
  EXPECT_TRUE(WaitFor([&] { return Frame->SelectedId == FieldName("f"); })) << Letter(Frame->SelectedId);
  Form->Execute("GoPrior", Variant::Null(), {});
  EXPECT_TRUE(WaitFor([&] { return Frame->SelectedId == FieldName("c"); })) << Letter(Frame->SelectedId);
}

TEST_F(FormEvents, MovesAskedForWhileAPageIsBuiltGoOnFromTheFieldItSelectsAgain) {
  // The loans form's page makes, while it is built, the moves the script
  // was given, as keys do that come meanwhile: they go on from the field
  // the refresh selects again on the new page, which it selects only when
  // nothing moved.
  ASSERT_NO_FATAL_FAILURE(Open("self.exe!forms/loans.xml",
                               "<?xml version=\"1.0\" encoding=\"windows-1250\"?><loans save=\"" +
                                   (qnTestRoot() / "tmp" / "loans-moves.xml").string() +
                                   "\"><loan><member>C1001</member><date>20260101</date><due/><note>a</note></loan>"
                                   "<loan><member>C1002</member><date>20260202</date><due/><note>b</note></loan></loans>"));
  struct TCase {
    const char* From;
    const char* Moves;
    const char* To;
  } Cases[] = {{"f-date1", "", "f-date1"},      {"f-date1", "N", "f-note1"}, {"f-date1", "NN", "f-member2"},
               {"f-date1", "P", "f-member1"}, {"f-note1", "PN", "f-note1"}, {"f-note2", "N", ""}};
  for (const TCase& C : Cases) {
    const std::string Name = std::string(C.From) + " " + C.Moves;
    const std::string From = Html->FieldNameAt(Id(C.From));
    Frame->SelectFieldChecked(From);
    ASSERT_TRUE(WaitFor([&] { return Frame->SelectedId == From && !Html->SelectionPending(); })) << Name;
    const int Pages = Frame->RefreshCount();
    const Variant Moves[] = {Variant::String(C.Moves)};
    Form->Script()->Execute("SetMoves", Variant::Null(), Moves);
    Form->Change();
    ASSERT_GT(Frame->RefreshCount(), Pages) << Name;
    const std::string Want = *C.To ? Html->FieldNameAt(Id(C.To)) : std::string();
    EXPECT_TRUE(WaitFor([&] { return Frame->SelectedId == Want && !Html->SelectionPending(); }))
        << Name << ": " << Html->GetElementAttr(Html->FieldIndex(Frame->SelectedId), "id");
    Sync(*Html);
    EXPECT_EQ(PageScript(*Html, "document.activeElement === document.body ? '' : document.activeElement.id"), C.To)
        << Name;
  }
}

TEST_F(FormEvents, TheDefinitionTheScriptAnswersComesBeforeTheMatchingItem) {
  // The page's captions were assigned from the definitions.
  EXPECT_EQ(Html->GetElementAttr(Id("cap-a"), "."), "Alfa");
  EXPECT_EQ(Html->GetElementAttr(Id("cap-b"), "."), "B by script");
  TQnDocument* Params = Form->Params();
  for (const auto& [Name, Caption] : std::vector<std::pair<std::string, std::string>>{
           {"a", "Alfa"}, {"b", "B by script"}, {"c", "Gama"}}) {
    Frame->AtContentPath(Html->GetElementRef(Field(Name)), [&] { Frame->FindCurrentDefinition(); });
    ASSERT_EQ(Frame->DefinitionDocument, Params) << Name;
    EXPECT_EQ(Params->Values("caption"), Caption) << Name;
  }
  // Nothing matches the section: no definition.
  Frame->AtContentPath("_1_7", [&] { Frame->FindCurrentDefinition(); });
  EXPECT_EQ(Frame->DefinitionDocument, nullptr);
  // The field's legend and hint come from the script's definition.
  ASSERT_TRUE(Select("b"));
  EXPECT_EQ(qnStdStr(Frame->LegendMemo->toPlainText()), "B by script: scripted");
  EXPECT_EQ(Html->toolTip().toStdString(), "scripted");
  EXPECT_EQ(Data->StackLevel(), 0);
}

TEST_F(FormEvents, FindActionSearchesTheFormTheBrowserFrameTheInterfaceAndTheView) {
  struct TCase {
    const char* Name;
    QAction* Expected;
  } Cases[] = {
      {"FormNextAction", Frame->FormNextAction},
      {"HtmlPrintAction", Html->HtmlPrintAction()},
      {"htmlcopyaction", Html->HtmlCopyAction()},
      {"HtmlEmailAction", Html->HtmlEmailAction()},
      {"HtmlFormFieldsAction", Html->HtmlFormFieldsAction()},
      {"HtmlReadOnlyAction", Html->HtmlReadOnlyAction()},
      {"FormDebugTest1", Frame->FormDebugTest1},
      {"ViewCloseAction", Frame->ViewCloseAction},
  };
  for (const TCase& C : Cases) {
    TAction* Found = Frame->FindAction(C.Name);
    ASSERT_NE(Found, nullptr) << C.Name;
    EXPECT_EQ(static_cast<QAction*>(Found), C.Expected) << C.Name;
  }
  TAction* Interface = Frame->FindAction("ctxLog");
  ASSERT_NE(Interface, nullptr);
  EXPECT_EQ(Interface->Caption(), "Zapsat");
  EXPECT_EQ(Frame->FindAction("NoSuchAction"), nullptr);
  EXPECT_EQ(Frame->FindAction(""), nullptr);
  // The browser frame's action runs its command when executed by name.
  ASSERT_FALSE(Html->FormFields());
  EXPECT_TRUE(Frame->FindAction("HtmlFormFieldsAction")->Execute());
  EXPECT_TRUE(Html->FormFields());
  EXPECT_TRUE(Html->HtmlFormFieldsAction()->isChecked());
  Html->HtmlFormFieldsAction()->trigger();
  EXPECT_FALSE(Html->FormFields());
}

TEST_F(FormEvents, ThePopupOverAFieldHoldsItsContextActionsAndTheFormsItems) {
  auto OpenOver = [&](const std::string& Name) {
    const TQnScreenRect R = Html->ElementScreenRect(Field(Name));
    const QPoint At((R.Left + R.Right) / 2, (R.Top + R.Bottom) / 2);
    QCursor::setPos(At);
    EXPECT_TRUE(WaitFor([&] { return QCursor::pos() == At; })) << Name;
    Frame->ViewPopupMenu->popup(At);
    EXPECT_TRUE(WaitFor([&] { return Frame->ViewPopupMenu->isVisible(); })) << Name;
  };
  OpenOver("b");
  EXPECT_EQ(Form->PopupElementIndex, Field("b"));
  EXPECT_EQ(Log(true), "Popup b menu|");
  // Above the delimiter: the context actions of field b, the prioritised
  // one the default item.
  EXPECT_EQ(FormPopupItems(Frame->ViewPopupMenu, Frame->DynamicContextDelim), "Polozka*{Pole*} Zapsat");
  // Below it: the close item, the form's submenu with its own submenus, and
  // "Použít" (disabled without a shadow); "Odeslat" only with LightModal,
  // OK and Storno only in a modal window, the paragraph moves only with
  // paragraphs.
  EXPECT_EQ(FormEventsFixedItems(Frame->ViewPopupMenu, Frame->DynamicContextDelim),
            qnUtf8ToCp1250("Zavřít Formulář{Legenda Navigace{Následující Předchozí -} Formulář Tisk{Náhled... "
                           "Tisk Nastavení stránky} Editace{- Vrátit Použít - Kopírovat Vložit Vyjmout Zpět} - "
                           "Speciální{Tree Xml Html Regular HTML Params Source}} Použít"));
  // The developer's submenu opens only with Ctrl.
  EXPECT_FALSE(Frame->SpecialItem->isEnabled());
  EXPECT_FALSE(Frame->FormApplyAction->Enabled());
  Frame->ViewPopupMenu->close();
  ASSERT_TRUE(WaitFor([&] { return !Frame->ViewPopupMenu->isVisible(); }));
  // Over field a only the root's action.
  OpenOver("a");
  EXPECT_EQ(Log(true), "Popup a menu|");
  EXPECT_EQ(FormPopupItems(Frame->ViewPopupMenu, Frame->DynamicContextDelim), "Zapsat");
  Frame->ViewPopupMenu->close();
  ASSERT_TRUE(WaitFor([&] { return !Frame->ViewPopupMenu->isVisible(); }));
  // The default item is the action ExecutePriorityAction runs for the
  // active field. The menu had the focus; the form's window takes it back.
  Window->activateWindow();
  Html->Browser()->setFocus();
  WaitFor([&] { return Window->isActiveWindow(); });
  ASSERT_TRUE(Select("b"));
  Log(true);
  EXPECT_TRUE(Frame->ExecutePriorityAction(false));
  EXPECT_EQ(Log(true), "Popup b|ctxField|");
  EXPECT_EQ(Data->StackLevel(), 0);
}

TEST_F(FormEvents, TheApplicationInformationPageShowsTheLoginsDataInAModalForm) {
  auto Desktop = std::make_unique<TQnDesktopForm>(nullptr);
  Desktop->SkipStartup();
  struct TSeen {
    std::string Title, Name, Hard, Version;
  } Seen;
  int Shown = 0;
  ModalAnswerHook = [&](QDialog& D) {
    ++Shown;
    auto& Dlg = dynamic_cast<TQnFormDlg&>(D);
    TQnHtmlExFrame* Page = Dlg.HtmlFormFrame->HtmlFrame;
    auto Text = [Page](const char* ElementId) { return Page->GetElementAttr(Page->GetElementById(ElementId), "."); };
    Seen = {qnStdStr(D.windowTitle()), Text("name"), Text("hard"), Text("version")};
    Dlg.HtmlFormFrame->FormCancelAction->trigger();
    return kQnModalRun;
  };
  // Without a default login there is nothing to show.
  Desktop->ShowAppInfo(true);
  EXPECT_EQ(Shown, 0);
  // A login whose reply brought the application's data (the desktop owns
  // it).
  TQnAffinity* Login = qnCreateAffinity("default", "127.0.0.1:1", false);
  ASSERT_NE(Login, nullptr);
  TQnDocument Reply(qnNoOwner);
  Reply.SetXmlString("<reply><app-info><name>JIP</name></app-info></reply>");
  Login->TakeLoginReply(Reply);
  ASSERT_NE(Login->AppInfo(), nullptr);
  for (bool Hard : {true, false}) {
    Desktop->ShowAppInfo(Hard);
    EXPECT_EQ(Shown, Hard ? 1 : 2);
    EXPECT_EQ(Seen.Title, "Application");
    EXPECT_EQ(Seen.Name, "JIP");
    EXPECT_EQ(Seen.Hard, Hard ? "1" : "0");
    EXPECT_EQ(Seen.Version, qnEngineVersion());
    EXPECT_EQ(Login->AppInfo()->Values("/*/custom/hard"), Hard ? "1" : "0");
    EXPECT_EQ(qnModalLevel(), 0);
  }
  ModalAnswerHook = nullptr;
  Desktop.reset();
  EXPECT_EQ(qnFindAffinity("default", false), nullptr);
}

// Keys and clicks by xdotool under the private X server.
class FormEventsXvfb : public FormEvents {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "no X server";
    FormEvents::SetUp();
  }
  bool UserMove(const std::string& ElementId) {
    const TQnScreenRect R = Html->ElementScreenRect(Id(ElementId));
    return XdoTool({"mousemove", QString::number((R.Left + R.Right) / 2), QString::number((R.Top + R.Bottom) / 2)});
  }
};

TEST_F(FormEventsXvfb, TabAndShiftTabMoveAsTheActionsDo) {
  // Tab from c passes over d, which the page's own focus order would take.
  struct TCase {
    const char* From;
    const char* Key;
    const char* To;
  } Cases[] = {{"b", "Tab", "c"}, {"c", "Tab", "f"}, {"f", "shift+Tab", "c"}, {"b", "shift+Tab", "a"}};
  for (const TCase& C : Cases) {
    ASSERT_TRUE(Select(C.From)) << C.From;
    // The selection has reached the page: no move of its is still due.
    ASSERT_TRUE(WaitFor([&] { return !Html->SelectionPending(); })) << C.From;
    ASSERT_EQ(PageScript(*Html, "document.activeElement.id"), std::string("f-") + C.From);
    ASSERT_TRUE(XdoTool({"key", C.Key}));
    const std::string Want = FieldName(C.To);
    EXPECT_TRUE(WaitFor([&] { return Frame->SelectedId == Want; }))
        << C.From << " " << C.Key << ": " << Letter(Frame->SelectedId);
    Sync(*Html);
    EXPECT_EQ(PageScript(*Html, "document.activeElement.id"), std::string("f-") + C.To) << C.From << " " << C.Key;
  }
}

TEST_F(FormEventsXvfb, KeysTypedJustBeforeTabAreAllInTheFieldsChange) {
  // xdotool types as fast as it can: the page may still be taking the letters
  // when Tab goes down, and the field is left only after it has them all.
  struct TCase {
    const char* From;
    const char* Keys;  // typed one by one, then Key
    const char* Key;
    const char* To;
  } Cases[] = {{"b", "quickly", "Tab", "c"}, {"f", "backwards", "shift+Tab", "c"}, {"a", "x1y2z3", "Tab", "b"}};
  for (int Round = 0; Round < 3; ++Round)
    for (const TCase& C : Cases) {
      ASSERT_TRUE(Select(C.From)) << C.From;
      ASSERT_TRUE(WaitFor([&] { return !Html->SelectionPending(); })) << C.From;
      const std::string Element = std::string("f-") + C.From;
      ASSERT_EQ(PageScript(*Html, "document.activeElement.id"), Element);
      const std::string Before = PageScript(*Html, "document.getElementById('" + Element + "').value");
      QStringList Args{"key", "--delay", "1"};
      for (const char* K = C.Keys; *K; ++K) Args << QString(QChar(*K));
      Args << C.Key;
      ASSERT_TRUE(XdoTool(Args));
      const std::string Want = FieldName(C.To);
      ASSERT_TRUE(WaitFor([&] { return Frame->SelectedId == Want; }))
          << C.From << " " << C.Key << ": " << Letter(Frame->SelectedId);
      Sync(*Html);
      const std::string Typed = PageScript(*Html, "document.getElementById('" + Element + "').value");
      EXPECT_EQ(Typed.size(), Before.size() + std::strlen(C.Keys)) << C.From << ": " << Typed;
      EXPECT_NE(Typed.find(C.Keys), std::string::npos) << C.From << ": " << Typed;
      // The node holds what the page holds: the change had every letter.
      EXPECT_EQ(Data->Values(std::string("/rec/") + C.From), Typed) << "round " << Round << ", " << C.From;
      EXPECT_EQ(PageScript(*Html, "document.activeElement.id"), std::string("f-") + C.To) << C.From;
    }
}

TEST_F(FormEventsXvfb, TheWindowsEditActionsLeaveThePagesEditKeysToThePage) {
  // The desktop's select all and delete act on the focused control; on the
  // web view the page edits with the same keys, so the page gets them.
  QWidget* Window = Html->Browser()->window();
  std::vector<std::unique_ptr<TAction>> Edits;
  for (const auto& [Operation, Key] : {std::pair{"selectAll", "Ctrl+A"}, std::pair{"del", "Del"}}) {
    auto A = std::make_unique<TAction>(nullptr);
    A->setShortcut(QKeySequence(QString::fromLatin1(Key)));
    A->setProperty(kQnEditOperationProperty, QString::fromLatin1(Operation));
    QObject::connect(A.get(), &QAction::triggered, [Op = std::string(Operation)] { qnEditFocused(Op); });
    Window->addAction(A.get());
    Edits.push_back(std::move(A));
  }
  ASSERT_TRUE(Select("b"));
  ASSERT_TRUE(WaitFor([&] { return !Html->SelectionPending(); }));
  ASSERT_TRUE(XdoTool({"key", "--delay", "1", "ctrl+a", "Z", "Home", "Delete", "Tab"}));
  const std::string Want = FieldName("c");
  ASSERT_TRUE(WaitFor([&] { return Frame->SelectedId == Want; })) << Letter(Frame->SelectedId);
  Sync(*Html);
  // Select all, Z typed over it, the caret home, and Z deleted.
  EXPECT_EQ(PageScript(*Html, "document.getElementById('f-b').value"), "");
  EXPECT_EQ(Data->Values("/rec/b"), "");
  for (const auto& A : Edits) Window->removeAction(A.get());
}

namespace {

std::string FormEventsFileBytes(const fs::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

}  // namespace

TEST_F(FormEventsXvfb, TheSaveShortcutSavesTheEditStillInTheField) {
  // A form whose tool bar saves the data with Ctrl+S, in place of the
  // events form.
  const fs::path Saved = qnTestRoot() / "tmp" / "save-shortcut.xml";
  const fs::path Expected = qnTestRoot() / "tmp" / "save-expected.xml";
  fs::create_directories(Saved.parent_path());
  fs::remove(Saved);
  std::string Xml = kFormEventsData;
  Xml.replace(Xml.find("<rec>"), 5, "<rec save=\"" + Saved.string() + "\">");
  ASSERT_NO_FATAL_FAILURE(Open("self.exe!forms/save.xml", Xml));
  std::string Seen;
  auto LogHas = [&](const std::string& Entry) {
    Seen += Log();
    return Seen.find(Entry) != std::string::npos;
  };
  // What the file must hold: the data with Text in element Name.
  auto Expect = [&](const std::string& Name, const std::string& Text) {
    TQnDocument E(qnNoOwner);
    E.SetXmlString(Data->XmlString());
    E.SetValues("/rec/" + Name, Text);
    E.SaveToFile(Expected.string());
    return FormEventsFileBytes(Expected);
  };

  // "Petr" typed, Enter (the field is not left), the shortcut.
  ASSERT_TRUE(Select("a"));
  ASSERT_TRUE(WaitFor([&] { return !Html->SelectionPending(); }));
  ASSERT_EQ(PageScript(*Html, "document.activeElement.id"), "f-a");
  const std::string WithPetr = Expect("a", "Petr");
  ASSERT_TRUE(XdoTool({"key", "--delay", "1", "ctrl+a", "P", "e", "t", "r", "Return", "ctrl+s"}));
  ASSERT_TRUE(WaitFor([&] { return LogHas("Saved|"); })) << Seen;
  EXPECT_EQ(Seen, "Changed Petr alpha|Saved|");
  EXPECT_EQ(FormEventsFileBytes(Saved), WithPetr);
  EXPECT_EQ(Frame->SelectedId, FieldName("a"));

  // A value its check refuses: the message, no save, the file unchanged.
  ASSERT_TRUE(Select("f"));
  ASSERT_TRUE(WaitFor([&] { return !Html->SelectionPending(); }));
  ASSERT_EQ(PageScript(*Html, "document.activeElement.id"), "f-f");
  Seen.clear();
  ASSERT_TRUE(XdoTool({"key", "--delay", "1", "ctrl+a", "X", "1", "ctrl+s"}));
  ASSERT_TRUE(WaitFor([&] { return Form->MessageText() == "Small letters only"; })) << Form->MessageText();
  Sync(*Html);
  EXPECT_FALSE(LogHas("Saved|")) << Seen;
  EXPECT_EQ(FormEventsFileBytes(Saved), WithPetr);
  EXPECT_EQ(Data->Values("/rec/f"), "phi");
  EXPECT_EQ(PageScript(*Html, "document.getElementById('f-f').value"), "X1");

  // Mended, the same shortcut saves it.
  ASSERT_TRUE(XdoTool({"key", "--delay", "1", "ctrl+a", "o", "k", "ctrl+s"}));
  ASSERT_TRUE(WaitFor([&] { return LogHas("Saved|"); })) << Seen;
  EXPECT_EQ(FormEventsFileBytes(Saved), Expect("f", "ok"));
  EXPECT_EQ(Form->MessageText(), "");
}

TEST_F(FormEventsXvfb, ADoubleClickOfTheUserAndTheRightButtonsMenu) {
  ASSERT_TRUE(UserMove("dblinner"));
  const int Before = Html->AnsweredQuestions("dblclick");
  ASSERT_TRUE(XdoTool({"click", "--repeat", "2", "--delay", "50", "1"}));
  ASSERT_TRUE(WaitFor([&] { return Html->AnsweredQuestions("dblclick") > Before; }));
  const std::string Seen = Log();
  EXPECT_NE(Seen.find("DblClick x|DblClick sec|"), std::string::npos) << Seen;
  // The right button over field b: the menu the page asks for is the
  // frame's popup, prepared for the element under the mouse.
  ASSERT_TRUE(UserMove("f-b"));
  ASSERT_TRUE(XdoTool({"click", "3"}));
  ASSERT_TRUE(WaitFor([&] { return Frame->ViewPopupMenu->isVisible(); }));
  EXPECT_EQ(Form->PopupElementIndex, Field("b"));
  EXPECT_EQ(FormPopupItems(Frame->ViewPopupMenu, Frame->DynamicContextDelim), "Polozka*{Pole*} Zapsat");
  const std::string Popups = Log(true);
  EXPECT_NE(Popups.find("Popup b menu|"), std::string::npos) << Popups;
  ASSERT_TRUE(XdoTool({"key", "Escape"}));
  EXPECT_TRUE(WaitFor([&] { return !Frame->ViewPopupMenu->isVisible(); }));
}

// Where the user's keys go after a field is left for none and after an
// action gives the form a new page (a CTest test of its own: ten runs each).
class FormKeysXvfb : public FormEventsXvfb {};

TEST_F(FormKeysXvfb, TabAndShiftTabAreTheFormsAloneEvenPastTheLastField) {
  // Tab past the last field selects nothing; Shift+Tab from no field selects
  // nothing either, and the word typed then changes no field. From a middle
  // field Shift+Tab selects the one before. Typed quickly, each key moves on
  // from where the one before it goes, as when typed slowly.
  auto Values = [&] {
    std::string S;
    for (const char* F : {"a", "b", "c", "d", "f"}) S += Data->Values(std::string("/rec/") + F) + "|";
    return S + PageScript(*Html, "Array.from(document.querySelectorAll('input')).map(e => e.value).join('|')");
  };
  // Whatever is due has come: the keys' questions and the selections they
  // asked for are answered, and one more page call sees the page after them.
  auto Settled = [&] {
    Sync(*Html);
    EXPECT_TRUE(WaitFor([&] { return !Html->SelectionPending() && Html->QuestionsWaiting() == 0; }));
    Sync(*Html);
  };
  for (int Run = 0; Run < 10; ++Run)
    for (const bool Quick : {false, true}) {
      const std::string Name = std::to_string(Run) + (Quick ? " quick" : " settled");
      ASSERT_TRUE(Select("f")) << Name;
      ASSERT_TRUE(WaitFor([&] { return !Html->SelectionPending(); })) << Name;
      ASSERT_EQ(PageScript(*Html, "document.activeElement.id"), "f-f") << Name;
      const std::string Before = Values();
      if (Quick) {
        ASSERT_TRUE(XdoTool({"key", "--delay", "1", "Tab", "shift+Tab", "w", "o", "r", "d"}));
      } else {
        ASSERT_TRUE(XdoTool({"key", "Tab"}));
        ASSERT_TRUE(WaitFor([&] { return Frame->SelectedId.empty() && !Html->SelectionPending(); }))
            << Name << ": " << Letter(Frame->SelectedId);
        Settled();
        ASSERT_TRUE(XdoTool({"key", "shift+Tab"}));
        ASSERT_TRUE(XdoTool({"key", "--delay", "1", "w", "o", "r", "d"}));
      }
      Settled();
      EXPECT_EQ(Letter(Frame->SelectedId), "") << Name;
      EXPECT_EQ(PageScript(*Html, "document.activeElement === document.body ? '' : document.activeElement.id"), "")
          << Name;
      EXPECT_EQ(Values(), Before) << Name;
      // From a middle field: the one before it.
      ASSERT_TRUE(Select("c")) << Name;
      ASSERT_TRUE(WaitFor([&] { return !Html->SelectionPending(); })) << Name;
      ASSERT_EQ(PageScript(*Html, "document.activeElement.id"), "f-c") << Name;
      ASSERT_TRUE(XdoTool({"key", "shift+Tab"}));
      EXPECT_TRUE(WaitFor([&] { return Frame->SelectedId == FieldName("b"); }))
          << Name << ": " << Letter(Frame->SelectedId);
      Settled();
      EXPECT_EQ(PageScript(*Html, "document.activeElement.id"), "f-b") << Name;
    }
}

TEST_F(FormKeysXvfb, KeysTypedAfterAnActionSelectedANewRowLandInIt) {
  // A form whose Ctrl+N replaces the data's text with one row more (a new
  // page) and selects the new row's name; Ctrl+S saves.
  const fs::path Saved = qnTestRoot() / "tmp" / "rows-saved.xml";
  const fs::path Expected = qnTestRoot() / "tmp" / "rows-expected.xml";
  fs::create_directories(Saved.parent_path());
  auto Rows = [&](const char* Mode, const char* Added) {
    return "<?xml version=\"1.0\" encoding=\"windows-1250\"?><rows save=\"" + Saved.string() + "\" mode=\"" + Mode +
           "\"><title>list</title><row><name>first</name></row>" + Added + "</rows>";
  };
  struct TCase {
    const char* Start;  // the field the user is in when pressing Ctrl+N ("": none)
    const char* Mode;   // how the action selects: at once, or at its bracket's end
  } Cases[] = {{"f-title", ""}, {"f-name1", ""}, {"", ""}, {"f-title", "bracket"}, {"", "bracket"}};
  for (const TCase& C : Cases) {
    fs::remove(Saved);
    ASSERT_NO_FATAL_FAILURE(Open("self.exe!forms/rows.xml", Rows(C.Mode, "")));
    const std::string From = *C.Start ? Html->FieldNameAt(Id(C.Start)) : std::string();
    Frame->SelectFieldChecked(From);
    ASSERT_TRUE(WaitFor([&] { return Frame->SelectedId == From && !Html->SelectionPending(); })) << C.Start;
    Sync(*Html);
    ASSERT_EQ(PageScript(*Html, "document.activeElement.id"), C.Start);
    ASSERT_TRUE(XdoTool({"key", "ctrl+n"}));
    // The new row's name is shown selected: the user types into it.
    ASSERT_TRUE(WaitFor([&] {
      return Id("f-name2") >= 0 && Frame->SelectedId == Html->FieldNameAt(Id("f-name2")) &&
             !Html->SelectionPending();
    })) << C.Start << " " << C.Mode << ": " << Frame->SelectedId;
    ASSERT_TRUE(XdoTool({"key", "--delay", "1", "N", "o", "v", "a", "k", "ctrl+s"}));
    ASSERT_TRUE(WaitFor([&] { return fs::exists(Saved); })) << C.Start << " " << C.Mode;
    TQnDocument Want(qnNoOwner);
    Want.SetXmlString(Rows(C.Mode, "<row><name>Novak</name></row>"));
    Want.SaveToFile(Expected.string());
    EXPECT_EQ(FormEventsFileBytes(Saved), FormEventsFileBytes(Expected)) << C.Start << " " << C.Mode;
    EXPECT_EQ(PageScript(*Html, "document.activeElement.id"), "f-name2") << C.Start << " " << C.Mode;
  }
}


TEST_F(FormKeysXvfb, FieldsTypedWithTabAtAClerksPaceLandInTheFieldsTheTabsLeadTo) {
  // A loan's member (a check refuses unknown ones), its date (a value type
  // with its check) and a note, typed at 40 ms per key with Tab between
  // them, never waiting for the screen. Leaving the member makes a new page
  // (its name is written beside it the first time), leaving the date writes
  // the due date, and every change saves the file: keys typed meanwhile
  // belong to the field the Tabs before them lead to.
  const fs::path Saved = qnTestRoot() / "tmp" / "loans-saved.xml";
  fs::create_directories(Saved.parent_path());
  fs::remove(Saved);
  ASSERT_NO_FATAL_FAILURE(Open("self.exe!forms/loans.xml", "<?xml version=\"1.0\" encoding=\"windows-1250\"?><loans save=\"" +
                                                              Saved.string() + "\"></loans>"));
  struct TLoan {
    const char* Member;
    const char* Date;    // as typed
    const char* Stored;  // as stored
    const char* Note;
  } Loans[] = {{"C1001", "3.10.2026", "20261003", "Note01 duy6vVBoNX"},
               {"C1002", "20260918", "20260918", "Name01fezj2f4FpR"},
               {"C1003", "1.2.2027", "20270201", "Kucerova Jana"},
               {"C1004", "20261231", "20261231", "aBcDeF 1108,25"},
               {"C1005", "15.1.2026", "20260115", "Dvorak Petr"}};
  const int Rounds = 10;
  for (int Round = 1; Round <= Rounds; ++Round) {
    const TLoan& L = Loans[(Round - 1) % std::size(Loans)];
    const std::string Name = "loan " + std::to_string(Round);
    const std::string Member = "f-member" + std::to_string(Round);
    // The clerk starts a loan and waits for its member field.
    QTimer::singleShot(0, [&] { Form->FindAction("AddLoan")->Execute(); });
    ASSERT_TRUE(WaitFor([&] {
      return Id(Member) >= 0 && Frame->SelectedId == Html->FieldNameAt(Id(Member)) && !Html->SelectionPending();
    })) << Name;
    Sync(*Html);
    ASSERT_EQ(PageScript(*Html, "document.activeElement.id"), Member) << Name;
    const QString Typed = QString::fromLatin1(L.Member) + "\t" + L.Date + "\t" + L.Note + "\t";
    ASSERT_TRUE(XdoTool({"type", "--delay", "40", Typed})) << Name;
    const std::string Loan = "/loans/loan[" + std::to_string(Round) + "]/";
    // The last Tab leaves the note for no field.
    EXPECT_TRUE(WaitFor([&] { return Frame->SelectedId.empty() && !Html->SelectionPending(); }, 20000))
        << Name << ": " << Html->GetElementAttr(Html->FieldIndex(Frame->SelectedId), "id");
    Sync(*Html);
    EXPECT_EQ(Data->Values(Loan + "member") + "|" + Data->Values(Loan + "date") + "|" + Data->Values(Loan + "note"),
              std::string(L.Member) + "|" + L.Stored + "|" + L.Note)
        << Name << ", message " << Form->MessageText() << ", page "
        << PageScript(*Html, "Array.from(document.querySelectorAll('input')).map(e => e.id + '=' + e.value).join('|')");
    EXPECT_EQ(Data->Values(Loan + "due"), L.Stored) << Name;
    EXPECT_EQ(Form->MessageText(), "") << Name;
  }
  // Every loan reached the file.
  TQnDocument File(qnNoOwner);
  File.LoadFromURL("file:" + Saved.string(), false);
  EXPECT_EQ(File.XmlString(), Data->XmlString());

  // A member the check refuses keeps the clerk in its field: the keys
  // typed after the Tab go on in it.
  QTimer::singleShot(0, [&] { Form->FindAction("AddLoan")->Execute(); });
  const std::string Member = "f-member" + std::to_string(Rounds + 1);
  ASSERT_TRUE(WaitFor([&] {
    return Id(Member) >= 0 && Frame->SelectedId == Html->FieldNameAt(Id(Member)) && !Html->SelectionPending();
  }));
  Sync(*Html);
  const std::string Date = "document.getElementById('f-date" + std::to_string(Rounds + 1) + "').value";
  const std::string DateBefore = PageScript(*Html, Date);
  ASSERT_TRUE(XdoTool({"type", "--delay", "40", "X9\t12"}));
  EXPECT_TRUE(WaitFor([&] { return PageScript(*Html, "document.getElementById('" + Member + "').value") == "X912"; }, 20000))
      << PageScript(*Html, "document.activeElement.id + ' ' + document.activeElement.value");
  Sync(*Html);
  EXPECT_EQ(Frame->SelectedId, Html->FieldNameAt(Id(Member)));
  EXPECT_EQ(PageScript(*Html, "document.activeElement.id"), Member);
  EXPECT_EQ(Form->MessageText(), "Unknown member");
  EXPECT_EQ(PageScript(*Html, Date), DateBefore);
}

// The window's menu as the desktop's is searched: for the keys that
// nothing else took, when they reach the window.
class TFormKeysWindowMenu : public QObject {
 public:
  explicit TFormKeysWindowMenu(QWidget* Window) : FWindow(Window) { FWindow->installEventFilter(this); }
  ~TFormKeysWindowMenu() override { FWindow->removeEventFilter(this); }
  TFormKeysWindowMenu(const TFormKeysWindowMenu&) = delete;
  TFormKeysWindowMenu& operator=(const TFormKeysWindowMenu&) = delete;
  QMenu Menu;

 protected:
  bool eventFilter(QObject* Watched, QEvent* E) override {
    if (Watched != FWindow || E->type() != QEvent::KeyPress) return false;
    return qnMenuShortCut(Menu.actions(), QKeySequence(static_cast<QKeyEvent*>(E)->keyCombination()));
  }

 private:
  QWidget* FWindow;
};

TEST_F(FormKeysXvfb, AnActionReloadingTheDataFromItsFileShowsTheNewValuesAtOnce) {
  // The form's action reads the data document again from its file, which
  // changed meanwhile, while the user is in a field (with or without letters
  // typed into it) or in none. It runs from an entry of the window's menu,
  // by its key (which the page leaves to the window) or by a click. The new
  // page shows the file's values, the selected field's too, the field stays
  // selected by its data node, and no field event runs in the refresh.
  const fs::path File = qnTestRoot() / "tmp" / "reload-data.xml";
  fs::create_directories(File.parent_path());
  auto Rows = [&](const std::string& Title, const std::string& Name) {
    return "<?xml version=\"1.0\" encoding=\"windows-1250\"?><rows file=\"" + File.string() + "\"><title>" + Title +
           "</title><row><name>" + Name + "</name></row></rows>";
  };
  TFormKeysWindowMenu Window(TFormsSuite::Window);
  QAction* Entry = Window.Menu.addAction("Reload");
  qnSetMenuEntryKeys(Entry, {QKeySequence("Ctrl+L")});
  std::string Failure;
  QObject::connect(Entry, &QAction::triggered, [&] {
    try {
      Form->FindAction("ReloadData")->Execute();
    } catch (const std::exception& E) {
      Failure = E.what();
    }
  });
  struct TCase {
    const char* Start;  // the field the user is in ("": none)
    const char* Typed;  // typed into it before the action
    bool ByKey;         // the menu entry's key, else a click on it
    const char* Log;    // the script's log: an action takes the field's edit first
  } Cases[] = {{"f-title", "", true, "Reloaded|"},
               {"f-name1", "zz", true, "Changed firstzz first|Reloaded|"},
               {"", "", true, "Reloaded|"},
               {"f-title", "", false, "Reloaded|"}};
  int Round = 0;
  for (const TCase& C : Cases) {
    const std::string Name = std::string(C.Start) + "/" + C.Typed + (C.ByKey ? " key" : " click");
    ASSERT_NO_FATAL_FAILURE(Open("self.exe!forms/reload.xml", Rows("old", "first")));
    const std::string From = *C.Start ? Html->FieldNameAt(Id(C.Start)) : std::string();
    Frame->SelectFieldChecked(From);
    ASSERT_TRUE(WaitFor([&] { return Frame->SelectedId == From && !Html->SelectionPending(); })) << Name;
    Sync(*Html);
    ASSERT_EQ(PageScript(*Html, "document.activeElement.id"), C.Start) << Name;
    if (*C.Typed) {
      QStringList Keys{"key", "--delay", "1"};
      for (const char* K = C.Typed; *K; ++K) Keys << QString(QChar(*K));
      ASSERT_TRUE(XdoTool(Keys)) << Name;
    }
    Log();
    ++Round;
    const std::string Title = "title" + std::to_string(Round), Row = "row" + std::to_string(Round);
    TQnDocument NewData(qnNoOwner);
    NewData.SetXmlString(Rows(Title, Row));
    NewData.SaveToFile(File.string());
    const int Pages = Frame->RefreshCount();
    QElapsedTimer Since;
    Since.start();
    if (C.ByKey) ASSERT_TRUE(XdoTool({"key", "ctrl+l"})) << Name;
    else QTimer::singleShot(0, Entry, &QAction::trigger);
    EXPECT_TRUE(WaitFor([&] {
      return Frame->RefreshCount() > Pages && Id("f-title") >= 0 && Html->GetElementValue(Id("f-title")) == Title &&
             Html->GetElementValue(Id("f-name1")) == Row;
    }, 2000)) << Name << ": " << Html->GetElementValue(Id("f-title")) << " after " << Since.elapsed() << " ms";
    std::string Seen;
    ASSERT_TRUE(WaitFor([&] {
      Seen += Log();
      return Seen.find("Reloaded|") != std::string::npos;
    })) << Name << ": " << Seen;
    const std::string Want = *C.Start ? Html->FieldNameAt(Id(C.Start)) : std::string();
    EXPECT_TRUE(WaitFor([&] { return !Html->SelectionPending(); })) << Name;
    Sync(*Html);
    EXPECT_EQ(Seen, C.Log) << Name;
    EXPECT_EQ(Failure, "") << Name;
    EXPECT_EQ(Frame->SelectedId, Want) << Name;
    EXPECT_EQ(PageScript(*Html, "document.activeElement.id"), C.Start) << Name;
    EXPECT_EQ(Data->Values("/rows/title") + "|" + Data->Values("/rows/row/name"), Title + "|" + Row) << Name;
  }
}

// Three views docked as tabs of the desktop window's client site: a form,
// a chart and a text view. The keys go to the view in front, whichever way
// it came there, and keys pressed straight after Ctrl+F4 reach the window.
class ViewTabsXvfb : public FormEventsXvfb {
 protected:
  enum TKind { kForm, kChart, kText };
  static const char* KindName(TKind K) { return K == kForm ? "form" : K == kChart ? "chart" : "text"; }

  void SetUp() override {
    FormEventsXvfb::SetUp();
    if (IsSkipped()) return;
    Desktop = std::make_unique<TQnDesktopForm>(nullptr);
    Desktop->SkipStartup();
    Desktop->resize(900, 650);
    Desktop->show();
    Site = Desktop->ClientDockFrame->DockPageControl;
    // What the window's shortcut search reaches: its own exit action and an
    // action of the application's on Ctrl+O, which opens a view as a card
    // action does.
    Desktop->FileExitAction->OnExecute = TNotifyEvent(
        [](void* Data, TObject*) { ++static_cast<ViewTabsXvfb*>(Data)->Exits; }, this);
    Reopen = std::make_unique<TAction>(nullptr);
    Reopen->setShortcut(QKeySequence(QStringLiteral("Ctrl+O")));
    QObject::connect(Reopen.get(), &QAction::triggered, [this] {
      ++Opened;
      Open(ReopenKind);
    });
    Desktop->addAction(Reopen.get());
    for (TKind K : {kForm, kChart, kText}) ASSERT_NO_FATAL_FAILURE(Open(K));
    ASSERT_TRUE(XFocus(*Desktop));
  }
  void TearDown() override {
    for (QPointer<TQnFrame>& V : Views)
      if (V && !V->CloseAgreed()) qnCloseFrame(V);
    WaitFor([&] { return !Views[kForm] && !Views[kChart] && !Views[kText]; }, 10000);
    if (Desktop) Desktop->removeAction(Reopen.get());
    Desktop.reset();
    FormEventsXvfb::TearDown();
  }

  // Opens a view of kind K as the last tab of the client site (in front).
  void Open(TKind K) {
    if (K == kForm) {
      ViewDef = std::make_unique<TQnDocument>(qnNoOwner);
      ViewDef->LoadFromURL("self.exe!forms/events.xml", false);
      ViewDef->DocAccessRoot();
      ViewData = std::make_unique<TQnDocument>(qnNoOwner);
      ViewData->SetXmlString(kFormEventsData);
      TQnHtmlForm* F = qnViewForm("client", ViewDef.get(), ViewData.get());
      ASSERT_NE(F, nullptr);
      Views[kForm] = F->Frame();
      ViewHtml = F->Frame()->HtmlFrame;
      ASSERT_TRUE(WaitFor([&] { return ViewHtml->GetElementById("f-b") >= 0; }));
    } else if (K == kChart) {
      Views[kChart] = qnViewGraph("client", nullptr, nullptr)->Frame();
    } else {
      TQnTextView* T = qnViewText("client", nullptr);
      T->SetText("");
      Views[kText] = T->Frame();
    }
    ASSERT_EQ(Site->currentWidget(), Views[K].data()) << KindName(K);
  }
  TQnHtmlFormFrame* FormView() const { return static_cast<TQnHtmlFormFrame*>(Views[kForm].data()); }
  QPlainTextEdit* Memo() const { return static_cast<TQnTextViewFrame*>(Views[kText].data())->Memo1; }

  // The view that holds the keyboard focus; -1 for none of them.
  int FocusedView() const {
    QWidget* F = QApplication::focusWidget();
    for (int K = 0; K < 3; ++K)
      if (F && Views[K] && (F == Views[K] || Views[K]->isAncestorOf(F))) return K;
    return -1;
  }
  // K is in front and holds the focus; a form's page itself (its browser
  // takes the focus at a tick of its timer).
  bool InFront(TKind K) const {
    if (!Views[K] || Site->currentWidget() != Views[K] || FocusedView() != K) return false;
    return K != kForm || ViewHtml->Browser()->isAncestorOf(QApplication::focusWidget()) ||
           QApplication::focusWidget() == ViewHtml->Browser();
  }
  std::string Where() const {
    QWidget* F = QApplication::focusWidget();
    return std::string("front ") + (Site->currentWidget() ? qnStdStr(Site->currentWidget()->windowTitle()) : "-") +
           ", focus in view " + std::to_string(FocusedView()) + " (" +
           (F ? F->metaObject()->className() : "none") + ")";
  }
  bool ClickTab(TKind K) {
    const int I = Site->indexOf(Views[K]);
    if (I < 0) return false;
    // Two clicks at one place make a double click, which selects no tab: a
    // user's next click on a tab comes later.
    if (LastClick.isValid())
      WaitFor([&] { return LastClick.elapsed() > QApplication::doubleClickInterval() + 100; });
    const QPoint P = Site->tabBar()->mapToGlobal(Site->tabBar()->tabRect(I).center());
    const bool Done = XdoTool({"mousemove", QString::number(P.x()), QString::number(P.y())}) && XdoTool({"click", "1"});
    LastClick.start();
    return Done;
  }
  // Brings K to the front with Ctrl+Tab, pressed from each view in turn.
  bool CtrlTabTo(TKind K) {
    for (int Step = 0; Step < 3 && Site->currentWidget() != Views[K]; ++Step) {
      const int Next = (Site->currentIndex() + 1) % Site->count();
      QWidget* Want = Site->widget(Next);
      if (!XdoTool({"key", "ctrl+Tab"})) return false;
      if (!WaitFor([&] { return Site->currentWidget() == Want; }, 10000)) return false;
    }
    return Site->currentWidget() == Views[K];
  }
  // Closed for good (waiting for its freeing) or freed.
  bool Closed(TKind K) const { return !Views[K] || Views[K]->CloseAgreed(); }
  std::string FieldB() { return PageScript(*ViewHtml, "document.getElementById('f-b').value"); }

  std::unique_ptr<TQnDesktopForm> Desktop;
  QTabWidget* Site = nullptr;
  QPointer<TQnFrame> Views[3];
  TQnHtmlExFrame* ViewHtml = nullptr;
  std::unique_ptr<TQnDocument> ViewDef, ViewData;
  std::unique_ptr<TAction> Reopen;
  TKind ReopenKind = kForm;
  int Exits = 0, Opened = 0;
  QElapsedTimer LastClick;
};

TEST_F(ViewTabsXvfb, CtrlF4ClosesTheViewInFrontAndTheKeysAfterItReachTheWindow) {
  // Each view brought to the front by a click on its tab and by Ctrl+Tab
  // (pressed from whichever view is in front, the chart included): the
  // focus goes into it, and Ctrl+F4 closes exactly that view. Ctrl+O at once
  // after it reaches the window, whose action opens the same kind again.
  for (const bool ByClick : {true, false})
    for (TKind K : {kChart, kForm, kText}) {
      const std::string Name = std::string(ByClick ? "click " : "ctrl+Tab ") + KindName(K);
      ASSERT_TRUE(ByClick ? ClickTab(K) : CtrlTabTo(K)) << Name << ": " << Where();
      ASSERT_TRUE(WaitFor([&] { return InFront(K); }, 10000)) << Name << ": " << Where();
      const QPointer<TQnFrame> Before = Views[K];
      ReopenKind = K;
      const int Opens = Opened;
      ASSERT_TRUE(XdoTool({"key", "--delay", "1", "ctrl+F4", "ctrl+o"}));
      EXPECT_TRUE(WaitFor([&] { return Opened == Opens + 1; }, 10000)) << Name << ": " << Where();
      EXPECT_TRUE(!Before || Before->CloseAgreed()) << Name;
      EXPECT_NE(Views[K].data(), Before.data()) << Name;
      for (TKind Other : {kForm, kChart, kText}) EXPECT_FALSE(Closed(Other)) << Name << " " << KindName(Other);
      EXPECT_EQ(Site->count(), 3) << Name;
      ASSERT_TRUE(WaitFor([&] { return InFront(K); }, 10000)) << Name << ": " << Where();
    }
  // Tab, Ctrl+F4 and Alt+F4 at once: the view in front goes, and the exit
  // reaches the window.
  for (TKind K : {kForm, kChart, kText}) {
    ASSERT_TRUE(ClickTab(K)) << KindName(K);
    ASSERT_TRUE(WaitFor([&] { return InFront(K); }, 10000)) << KindName(K) << ": " << Where();
    const int Before = Exits;
    ASSERT_TRUE(XdoTool({"key", "--delay", "1", "Tab", "ctrl+F4", "alt+F4"}));
    EXPECT_TRUE(WaitFor([&] { return Exits == Before + 1; }, 10000)) << KindName(K) << ": " << Where();
    EXPECT_TRUE(Closed(K)) << KindName(K);
    EXPECT_EQ(Site->count(), 2) << KindName(K);
    // The view now in front holds the focus.
    for (TKind Other : {kForm, kChart, kText})
      if (Site->currentWidget() == Views[Other])
        EXPECT_TRUE(WaitFor([&] { return InFront(Other); }, 10000)) << KindName(K) << ": " << Where();
    ASSERT_NO_FATAL_FAILURE(Open(K));
  }
}

TEST_F(ViewTabsXvfb, AFieldSelectedInTheFormBehindTakesTheKeysOnlyOnceItsTabIsInFront) {
  ASSERT_TRUE(ClickTab(kText));
  ASSERT_TRUE(WaitFor([&] { return InFront(kText); }, 10000)) << Where();
  const std::string Want = ViewHtml->FieldNameAt(ViewHtml->GetElementById("f-b"));
  // The script's moves on the form behind: a jump to an element, then the
  // field of a node selected.
  EXPECT_TRUE(ViewHtml->GotoElement("*", "id", 0, "f-c"));
  EXPECT_TRUE(InFront(kText)) << Where();
  EXPECT_TRUE(FormView()->SelectField("/rec/b"));
  ASSERT_TRUE(WaitFor([&] { return FormView()->SelectedId == Want && !ViewHtml->SelectionPending(); }, 10000))
      << "selected " << FormView()->SelectedId << ", pending " << ViewHtml->SelectionPending() << ", active "
      << ViewHtml->GetActiveFieldName() << ", page " << PageScript(*ViewHtml, "document.activeElement.id + ' ' + document.hasFocus()");
  // The text view stays in front with the focus: typing changes it alone.
  EXPECT_TRUE(InFront(kText)) << Where();
  ASSERT_TRUE(XdoTool({"key", "--delay", "1", "x", "y", "z"}));
  EXPECT_TRUE(WaitFor([&] { return Memo()->toPlainText() == "xyz"; }, 10000)) << qnStdStr(Memo()->toPlainText());
  Sync(*ViewHtml);
  EXPECT_EQ(FieldB(), "beta");
  EXPECT_EQ(ViewData->Values("/rec/b"), "beta");
  EXPECT_EQ(Site->currentWidget(), Views[kText].data());
  // The form's tab comes to the front: the keys go into the selected field.
  ASSERT_TRUE(ClickTab(kForm));
  ASSERT_TRUE(WaitFor([&] { return InFront(kForm); }, 10000)) << Where();
  ASSERT_TRUE(WaitFor([&] { return !ViewHtml->RefocusPending(); }, 10000));
  Sync(*ViewHtml);
  EXPECT_EQ(PageScript(*ViewHtml, "document.activeElement.id"), "f-b");
  ASSERT_TRUE(XdoTool({"key", "--delay", "1", "Q"}));
  EXPECT_TRUE(WaitFor([&] {
    Sync(*ViewHtml);
    return FieldB().find('Q') != std::string::npos;
  }, 10000)) << FieldB();
  EXPECT_EQ(Memo()->toPlainText(), "xyz");
}

}  // namespace
}  // namespace qn::test
