// The HTML form frame's own parts and the modal form dialog on the real web
// engine: the dialog from C++ and from scripts (OK, Storno, the close box,
// with and without a shadow, a refusing close query, a refused opening), its
// layout; the frame's actions, paragraph tabs, context menu with its default
// item and priority action, saving the page with Shift, and the XML editor's
// guard against text that does not parse.
//
// The forms are those of tests/fixtures/forms/app, packed into the test's
// program file and served by the content server. The form script notes each
// event it gets in the context module's parameters ("/*/log").
#include <QAction>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QtTest/QTest>
#include <filesystem>
#include <functional>
#include <memory>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlStreams.h"
#include "qn/common/qnCommon_Desktop.h"
#include "qn/common/qnCommon_Files.h"
#include "qn/common/qnWaits.h"
#include "qn/common/qnModals.h"
#include "qn/documents/qnDocuments.h"
#include "qn/documents/qnVolumes.h"
#include "qn/gui/desktop/qnDocking.h"
#include "qn/gui/dialogs/qnDlgSupport.h"
#include "qn/gui/dialogs/qnTextEdits.h"
#include "qn/gui/forms/qnFormDlgs.h"
#include "qn/gui/forms/qnHtmlFormFrames.h"
#include "qn/gui/views/qnSynEditFrames.h"
#include "qn/host/qnEngineScripts.h"
#include "qn/host/qnModules.h"
#include "tests/browser/BrowserTestSupport.h"
#include "tests/documents/LoaderTestSupport.h"

namespace qn::test {
namespace {

constexpr const char* kFormSheetData =
    "<?xml version=\"1.0\" encoding=\"windows-1250\"?>"
    "<sheet title=\"Week\"><section name=\"First\"><line id=\"l1\">one</line><line id=\"l2\" access=\"role=nurse\">two</line>"
    "</section><section name=\"Second\"><line id=\"l3\">three</line></section>"
    "<section name=\"Third\"><line id=\"l4\">four</line></section></sheet>";

// Counts the change notifications of a document.
class TFormSheetListener : public TComponent, public IQnDocument {
 public:
  TFormSheetListener() : TComponent(nullptr) {}
  void DocumentChanged(TQnDocument*, uint8_t, TQnDomNode) override { ++Count; }
  int Count = 0;
};

class FormSheetBase : public testing::Test {
 protected:
  static void StartFormSheetServer(const char* Dir, int Lowest) {
    const fs::path Where = qnTestRoot() / Dir;
    fs::create_directories(Where);
    MakeProgram(Where, fs::path(QN_FIXTURES) / "forms" / "app");
    ASSERT_GT(StartInternalWs(Lowest, Lowest + 19), 0);
    TQnDocument V(qnNoOwner);
    V.SetXmlString("<volume><alias>/forms</alias><path>file:self.exe!/forms</path></volume>");
    V.DocAccessRoot();
    AddVolumeFromXml(&V);
  }
  void SetUp() override { Log.SetName("sheetlog"); }
  void TearDown() override {
    ModalAnswerHook = nullptr;
    while (qnReleaseCount() > 0) qnReleaseOne();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  static std::unique_ptr<TQnDocument> Definition(const std::string& Name = "sheet.xml") {
    auto D = std::make_unique<TQnDocument>(qnNoOwner);
    D->LoadFromURL("self.exe!forms/" + Name, false);
    D->DocAccessRoot();
    return D;
  }
  static std::unique_ptr<TQnDocument> Data(const std::string& Xml = kFormSheetData) {
    auto D = std::make_unique<TQnDocument>(qnNoOwner);
    D->SetXmlString(Xml);
    return D;
  }
  // What the form script noted so far; cleared.
  std::string TakeLog() {
    const std::string S = Log.Params()->Values("/*/log");
    Log.Params()->SetValues("/*/log", "");
    return S;
  }
  TQnModule Log{qnNoOwner};
};

// ---------------------------------------------------------------------------
// The modal dialog

class FormDlgs : public FormSheetBase {
 protected:
  static void SetUpTestSuite() { StartFormSheetServer("formdlgs-prog", 39540); }
};

enum TFormDlgEnd { fdeOk, fdeStorno, fdeCloseBox };

// Ends the dialog as a user would; records the frame's states first.
std::function<int(QDialog&)> FormDlgAnswer(TFormDlgEnd End, bool Edit, std::string* Seen = nullptr) {
  return [End, Edit, Seen](QDialog& D) {
    auto& Dlg = dynamic_cast<TQnFormDlg&>(D);
    TQnHtmlFormFrame* Frame = Dlg.HtmlFormFrame;
    if (Seen)
      *Seen = std::string(Frame->FormOkAction->Visible() ? "ok " : "") +
              (Frame->FormCancelAction->Visible() ? "storno " : "") + (Frame->ShadowDocument ? "shadow" : "");
    if (Edit) Frame->Content()->SetValues("/sheet/section[1]/line[1]", "edited");
    switch (End) {
      case fdeOk: Frame->FormOkAction->trigger(); break;
      case fdeStorno: Frame->FormCancelAction->trigger(); break;
      case fdeCloseBox: D.close(); break;
    }
    return kQnModalRun;
  };
}

// Answer runs once the dialog's form has activated its first field and no
// page call waits: the dialog's own loop makes that selection first, and an
// answer given inside the selection's wait for the page would keep both
// waiting until the page wait ran out.
std::function<int(QDialog&)> FormDlgSettled(std::function<int(QDialog&)> Answer) {
  return [Answer](QDialog& D) {
    auto* Poll = new QTimer(&D);
    auto Clock = std::make_shared<QElapsedTimer>();
    Clock->start();
    const QPointer<QDialog> Dialog(&D);
    QObject::connect(Poll, &QTimer::timeout, Poll, [Poll, Clock, Dialog, Answer] {
      if (!Dialog) return;
      TQnHtmlFormFrame* Frame = dynamic_cast<TQnFormDlg&>(*Dialog).HtmlFormFrame;
      const bool Settled = !Frame->SelectedId.empty() && Frame->HtmlFrame->PageCallsWaiting() == 0 &&
                           !Frame->HtmlFrame->InEvent();
      if (!Settled && Clock->elapsed() < 30000) return;
      Poll->stop();
      EXPECT_TRUE(Settled) << "the dialog's first field was not activated";
      // The answers here raise nothing: a failed expectation only records.
      const int Result = Answer(*Dialog);
      if (Result != kQnModalRun && Dialog && Dialog->isVisible()) Dialog->done(Result);
    });
    Poll->start(10);
    return kQnModalRun;
  };
}

TEST_F(FormDlgs, OkStornoAndTheCloseBoxWithAndWithoutAShadow) {
  const struct {
    const char* Name;
    bool Shadow;
    TFormDlgEnd End;
    int Result;
    const char* Line;
    int Notices;
    const char* Log;
  } Cases[] = {
      // The first line's field is selected once the page stands: its
      // activation prepares the popup for its node.
      {"OK, shadow", true, fdeOk, 1, "edited", 1, "Open;Open2;Popup _1_1_1;CloseQuery false;Close;"},
      {"Storno, shadow", true, fdeStorno, 2, "one", 0, "Open;Open2;Popup _1_1_1;CloseQuery true;Close;"},
      {"close box, shadow", true, fdeCloseBox, 2, "one", 0, "Open;Open2;Popup _1_1_1;CloseQuery true;Close;"},
      // Without a shadow the edit and OK's dropping of mixed text are both
      // told.
      {"OK, no shadow", false, fdeOk, 1, "edited", 2, "Open;Open2;Popup _1_1_1;CloseQuery false;Close;"},
      {"Storno, no shadow", false, fdeStorno, 2, "edited", 1, "Open;Open2;Popup _1_1_1;CloseQuery true;Close;"},
      {"close box, no shadow", false, fdeCloseBox, 2, "edited", 1,
       "Open;Open2;Popup _1_1_1;CloseQuery true;Close;"},
  };
  for (const auto& C : Cases) {
    auto Def = Definition();
    if (!C.Shadow) Def->SetValues("/form/form-options/shadow", "0");
    Def->DocAccessRoot();
    auto D = Data();
    D->SetDocPath("/data/sheet.xml");
    TFormSheetListener Listener;
    D->ConnectComponent(&Listener);
    std::string Seen;
    ModalAnswerHook = FormDlgSettled(FormDlgAnswer(C.End, true, &Seen));
    EXPECT_EQ(ShowModalFormWithin(Def.get(), D.get(), &Log), C.Result) << C.Name;
    ModalAnswerHook = nullptr;
    EXPECT_EQ(Seen, std::string("ok storno ") + (C.Shadow ? "shadow" : "")) << C.Name;
    EXPECT_EQ(D->Values("/sheet/section[1]/line[1]"), C.Line) << C.Name;
    EXPECT_EQ(Listener.Count, C.Notices) << C.Name;
    EXPECT_EQ(TakeLog(), C.Log) << C.Name;
    // The copy of OK keeps where the data document came from.
    EXPECT_EQ(D->DocPath(), "/data/sheet.xml") << C.Name;
    D->DisconnectComponent(&Listener);
    EXPECT_EQ(qnModalLevel(), 0);
  }
}

// OK pressed at once, while the dialog's first field selection still waits
// for the page: the page answers both the selection and OK's own page calls,
// and no wait runs out (a short page wait, so that a stall shows soon).
TEST_F(FormDlgs, OkPressedWhileTheFirstSelectionWaitsRunsOutNoWait) {
  // Put back also when a step raises: the next tests wait as usual.
  TPageWait Wait(3000);
  for (int Round = 0; Round < 4; ++Round) {
    auto Def = Definition();
    auto D = Data();
    int RunOut = -1;
    const auto Ok = FormDlgAnswer(fdeOk, true);
    ModalAnswerHook = [&RunOut, Ok](QDialog& Dlg) {
      TQnHtmlExFrame* Html = dynamic_cast<TQnFormDlg&>(Dlg).HtmlFormFrame->HtmlFrame;
      const int Result = Ok(Dlg);
      RunOut = Html->PageWaitsRunOut();
      return Result;
    };
    EXPECT_EQ(ShowModalFormWithin(Def.get(), D.get(), &Log), 1) << Round;
    ModalAnswerHook = nullptr;
    EXPECT_EQ(RunOut, 0) << Round;
    EXPECT_EQ(D->Values("/sheet/section[1]/line[1]"), "edited") << Round;
    const std::string Logged = TakeLog();
    EXPECT_EQ(Logged.rfind("Open;Open2;", 0), 0u) << Logged;
    EXPECT_NE(Logged.find("CloseQuery false;Close;"), std::string::npos) << Logged;
  }
}

TEST_F(FormDlgs, ARefusingCloseQueryKeepsTheDialogAndARefusedOpeningShowsNone) {
  auto Def = Definition();
  auto D = Data();
  int Shown = 0;
  ModalAnswerHook = FormDlgSettled([&](QDialog& Dlg) {
    ++Shown;
    TQnHtmlFormFrame* Frame = dynamic_cast<TQnFormDlg&>(Dlg).HtmlFormFrame;
    Frame->Content()->SetAttrs("/sheet", "keep", "1");
    Frame->FormCancelAction->trigger();
    Dlg.close();
    Frame->FormOkAction->trigger();
    EXPECT_TRUE(Dlg.isVisible());
    Frame->Content()->SetAttrs("/sheet", "keep", "0");
    Frame->FormOkAction->trigger();
    EXPECT_FALSE(Dlg.isVisible());
    return kQnModalRun;
  });
  EXPECT_EQ(ShowModalFormWithin(Def.get(), D.get(), &Log), 1);
  EXPECT_EQ(Shown, 1);
  EXPECT_EQ(TakeLog(),
            "Open;Open2;Popup _1_1_1;CloseQuery true;CloseQuery true;CloseQuery false;CloseQuery false;Close;");
  // The shadow went over with OK.
  EXPECT_EQ(D->Attrs("/sheet", "keep"), "0");

  auto Refusing = Data("<sheet refuse=\"1\"/>");
  EXPECT_EQ(ShowModalFormWithin(Def.get(), Refusing.get(), &Log), 0);
  EXPECT_EQ(Shown, 1);
  // The frame opened and goes, as a refused docked form does.
  EXPECT_EQ(TakeLog(), "Open;Open2;Close;");
  ModalAnswerHook = nullptr;
}

TEST_F(FormDlgs, TheLayoutElementGivesBorderAndBounds) {
  const QRect Screen = QGuiApplication::primaryScreen()->geometry();
  struct TSeen {
    QRect Bounds;
    bool Fixed = false, Grip = false, Maximise = false;
  };
  auto Measure = [](TSeen& Seen) {
    return FormDlgSettled([&Seen](QDialog& D) {
      Seen = {D.geometry(), D.minimumSize() == D.maximumSize(), D.isSizeGripEnabled(),
              (D.windowFlags() & Qt::WindowMaximizeButtonHint) != 0};
      return 2;
    });
  };
  // "bsSizeable", half the screen's width and 40 % of its height, centred.
  {
    auto Def = Definition();
    auto D = Data();
    TSeen Seen;
    ModalAnswerHook = Measure(Seen);
    EXPECT_EQ(ShowModalForm(Def.get(), D.get()), 2);
    const int W = Screen.width() * 50 / 100, H = Screen.height() * 40 / 100;
    EXPECT_NEAR(Seen.Bounds.width(), W, 1);
    EXPECT_NEAR(Seen.Bounds.height(), H, 1);
    EXPECT_NEAR(Seen.Bounds.left(), (Screen.width() - W) / 2, 1);
    EXPECT_NEAR(Seen.Bounds.top(), (Screen.height() - H) / 2, 1);
    EXPECT_FALSE(Seen.Fixed);
    EXPECT_TRUE(Seen.Grip);
    EXPECT_TRUE(Seen.Maximise);
  }
  // Without "layout" the designed border (a dialog's, not sizeable) and size.
  {
    auto Def = Definition();
    Def->DeletePath("/form/layout");
    Def->DocAccessRoot();
    auto D = Data();
    TSeen Seen;
    ModalAnswerHook = Measure(Seen);
    EXPECT_EQ(ShowModalForm(Def.get(), D.get()), 2);
    EXPECT_EQ(Seen.Bounds.size(), QSize(640, 480));
    EXPECT_TRUE(Seen.Fixed);
    EXPECT_FALSE(Seen.Grip);
    EXPECT_FALSE(Seen.Maximise);
  }
  ModalAnswerHook = nullptr;
}

TEST_F(FormDlgs, ScriptsReachTheDialogThroughTheLibrary) {
  auto Def = Definition();
  auto D = Data();
  std::deque<std::function<int(QDialog&)>> Answers = {
      FormDlgSettled(FormDlgAnswer(fdeOk, true)), FormDlgSettled(FormDlgAnswer(fdeStorno, false)),
      FormDlgSettled(FormDlgAnswer(fdeCloseBox, false)), FormDlgSettled(FormDlgAnswer(fdeOk, false))};
  ModalAnswerHook = [&](QDialog& Dlg) {
    if (Answers.empty()) {
      ADD_FAILURE() << "an unexpected dialog";
      return int(QDialog::Rejected);
    }
    auto Next = std::move(Answers.front());
    Answers.pop_front();
    return Next(Dlg);
  };
  TQnEngineScript Script(qnNoOwner);
  TStringStream Output;
  Script.StdOut = &Output;
  Script.DocIn = Def.get();
  Script.DocOut = D.get();
  Script.SetSource(
      "uses Classes, QnDocument, QnModule, QnDlg;\r\n"
      "var DocIn, DocOut: TQnDocument;\r\n"
      "begin\r\n"
      "  WriteLn(IntToStr(dlgModalForm(DocIn, DocOut)));\r\n"
      "  WriteLn(IntToStr(dlgModalFormWithin(DocIn, DocOut, Module('sheetlog'))));\r\n"
      "  if not dlgForm(DocIn, DocOut) then WriteLn('not ok');\r\n"
      "  if dlgForm(DocIn, DocOut) then WriteLn('ok');\r\n"
      "end.");
  Script.Run();
  ModalAnswerHook = nullptr;
  EXPECT_EQ(Output.DataString(), "1\r\n2\r\nnot ok\r\nok\r\n");
  EXPECT_TRUE(Answers.empty());
  EXPECT_EQ(D->Values("/sheet/section[1]/line[1]"), "edited");
  EXPECT_EQ(TakeLog(), "Open;Open2;Popup _1_1_1;CloseQuery true;Close;");
}

// ---------------------------------------------------------------------------
// The docked frame

class FormFrame : public FormSheetBase {
 protected:
  static void SetUpTestSuite() {
    StartFormSheetServer("formframe-prog", 39560);
    Window = new QWidget();
    Window->resize(800, 600);
    auto* Layout = new QVBoxLayout(Window);
    Area = new TQnDockArea(Window);
    Layout->addWidget(Area);
    Window->show();
  }
  static void TearDownTestSuite() {
    delete Window;
    Window = nullptr;
    Area = nullptr;
  }
  TQnHtmlFormFrame* Open(TQnDocument* Def, TQnDocument* D) {
    // A window left inactive (a dialog of an earlier test took the
    // activation) keeps its page unfocused, and no field is activated.
    Window->activateWindow();
    EXPECT_TRUE(WaitFor([] { return Window->isActiveWindow(); }));
    qnViewFormContext(&Log);
    TQnHtmlForm* Form = qnViewForm("client", Def, D);
    EXPECT_NE(Form, nullptr);
    if (!Form) return nullptr;
    // The page's first field is selected once the page stands, and the
    // page takes the focus at a tick of its timer; a selection made before
    // either would lose it.
    TQnHtmlFormFrame* Frame = Form->Frame();
    TQnHtmlExFrame* Html = Frame->HtmlFrame;
    EXPECT_TRUE(WaitFor([Frame, Html] { return !Frame->SelectedId.empty() && !Html->RefocusPending(); }))
        << "selected " << Frame->SelectedId << ", refocus " << Html->RefocusPending();
    TakeLog();
    return Frame;
  }
  static QWidget* Window;
  static TQnDockArea* Area;
};

QWidget* FormFrame::Window = nullptr;
TQnDockArea* FormFrame::Area = nullptr;

std::vector<std::string> FormFrameTabs(const TQnHtmlFormFrame& Frame) {
  std::vector<std::string> Tabs;
  for (int i = 0; i < Frame.TabControl1->count(); ++i) Tabs.push_back(qnStdStr(Frame.TabControl1->tabText(i)));
  return Tabs;
}

TEST_F(FormFrame, TheActionsAndWhereTheyShow) {
  auto Def = Definition();
  auto D = Data();
  TQnHtmlFormFrame* Frame = Open(Def.get(), D.get());
  ASSERT_NE(Frame, nullptr);
  const struct {
    const char* Name;
    const char* Caption;
    const char* Keys;
    const char* Category;
  } Rows[] = {
      {"FormOkAction", "OK", "", "Form"},
      {"FormCancelAction", "Storno", "", "Form"},
      {"FormNextAction", "Následující", "Tab", "Form"},
      {"FormPriorAction", "Předchozí", "Shift+Tab", "Form"},
      {"FormNextParagraphAction", "Další odstavec", "PgDown", "Form"},
      {"FormPriorParagraphAction", "Předchozí odstavec", "PgUp", "Form"},
      {"FormTreeViewAction", "Tree", "Ctrl+Alt+Shift+T", "Form"},
      {"FormApplyAction", "Použít", "", "Form"},
      {"FormRevertAction", "Vrátit", "", "Form"},
      {"FormShowLegendAction", "Legenda", "Alt+Shift+L", "Form"},
      {"FormUndoAction", "Zpět", "Ctrl+Z", "Form"},
      {"FormViewXmlAction", "Xml", "Ctrl+Alt+X; Ctrl+Alt+Shift+X", "Form"},
      {"FormTypeEditorAction", "Pomůcka", "Alt+Down", "Form"},
      {"FormLightModalAction", "Odeslat", "Alt+Return", ""},
      {"FormViewSourceAction", "Source", "", "Form"},
  };
  for (const auto& R : Rows) {
    TAction* A = Frame->FindAction(R.Name);
    ASSERT_NE(A, nullptr) << R.Name;
    EXPECT_EQ(A->Caption(), qnUtf8ToCp1250(R.Caption)) << R.Name;
    EXPECT_EQ(QKeySequence::listToString(A->shortcuts()).toStdString(), R.Keys) << R.Name;
    EXPECT_EQ(A->Category(), R.Category) << R.Name;
  }
  EXPECT_EQ(Frame->HtmlFormActionList->ActionCount(), 20);
  EXPECT_EQ(Frame->FindAction("FormDebugTest1")->Category(), "Debug");
  // Docked: no OK or Storno; no shadow to apply; "Odeslat" while LightModal
  // says so; the tree view and the legend are toggles.
  Frame->HtmlFormActionList->UpdateActions();
  for (TAction* A : {Frame->FormOkAction, Frame->FormCancelAction, Frame->FormLightModalAction}) {
    EXPECT_FALSE(A->Visible()) << A->Name();
    EXPECT_FALSE(A->Enabled()) << A->Name();
  }
  EXPECT_FALSE(Frame->FormApplyAction->Enabled());
  EXPECT_FALSE(Frame->FormRevertAction->Enabled());
  Frame->Form->SetLightModal("x");
  Frame->FormLightModalAction->Update();
  EXPECT_TRUE(Frame->FormLightModalAction->Visible());
  EXPECT_FALSE(Frame->FormShowLegendAction->Checked());
  Frame->FormShowLegendAction->Execute();
  EXPECT_TRUE(Frame->LegendMemo->isVisibleTo(Frame));
  Frame->FormShowLegendAction->Update();
  EXPECT_TRUE(Frame->FormShowLegendAction->Checked());
  // A shadow, then Revert brings the data back and Apply takes the shadow.
  Frame->Form->SetShadow(true);
  Frame->SetDataDocument(D.get());
  ASSERT_NE(Frame->ShadowDocument, nullptr);
  Frame->FormApplyAction->Update();
  EXPECT_TRUE(Frame->FormApplyAction->Enabled());
  Frame->ShadowDocument->SetAttrs("/sheet", "title", "Shadowed");
  Frame->FormRevertAction->Execute();
  EXPECT_EQ(Frame->ShadowDocument->Attrs("/sheet", "title"), "Week");
  Frame->ShadowDocument->SetAttrs("/sheet", "title", "Applied");
  Frame->FormApplyAction->Execute();
  EXPECT_EQ(D->Attrs("/sheet", "title"), "Applied");
  // The view prints the page and always can.
  EXPECT_TRUE(Frame->Print(true));
  qnCloseFrame(Frame);
}

TEST_F(FormFrame, ParagraphTabsTheirAcceleratorsAndMoves) {
  auto Def = Definition();
  auto D = Data();
  TQnHtmlFormFrame* Frame = Open(Def.get(), D.get());
  ASSERT_NE(Frame, nullptr);
  TQnHtmlExFrame* Html = Frame->HtmlFrame;
  EXPECT_TRUE(Frame->ParagraphsPanel->isVisibleTo(Frame));
  EXPECT_EQ(FormFrameTabs(*Frame), (std::vector<std::string>{"\xAB\xAB", "First", "Second", "Third"}));
  EXPECT_EQ(Frame->ParagraphIndexes.front(), Html->BodyIndex());
  // Accelerators: digits for the first ten, then none; letters for all.
  std::string Many = "<sheet>";
  for (int i = 1; i <= 11; ++i) Many += "<section name=\"S" + std::to_string(i) + "\"/>";
  D->SetXmlString(Many + "</sheet>");
  Frame->ParagraphBaseChar = '1';
  Frame->BuildParagraphs(true);
  std::vector<std::string> Tabs = FormFrameTabs(*Frame);
  ASSERT_EQ(Tabs.size(), 12u);
  EXPECT_EQ(Tabs[0], "&1 \xAB\xAB");
  EXPECT_EQ(Tabs[8], "&9 S8");
  EXPECT_EQ(Tabs[9], "&: S9");
  EXPECT_EQ(Tabs[10], "S10");
  Frame->ParagraphBaseChar = 'a';
  Frame->BuildParagraphs(true);
  Tabs = FormFrameTabs(*Frame);
  EXPECT_EQ(Tabs[0], "&a \xAB\xAB");
  EXPECT_EQ(Tabs[11], "&l S11");
  Frame->ParagraphBaseChar = 0;

  // Choosing a paragraph selects its first field and scrolls to it;
  // "««" goes back to the top.
  D->SetXmlString(kFormSheetData);
  Frame->BuildParagraphs(true);
  ASSERT_EQ(Frame->TabControl1->count(), 4);
  Frame->TabControl1->setCurrentIndex(2);
  Sync(*Html);
  EXPECT_EQ(Html->GetElementAttr(Html->GetActiveField(), "id"), "l3");
  EXPECT_GT(Html->GetScrollPos().y(), 1000);
  Frame->TabControl1->setCurrentIndex(0);
  Sync(*Html);
  EXPECT_EQ(Html->GetScrollPos().y(), 0);
  // "««" stands for the body: it selects the page's first field, and the
  // field change then chooses that field's own paragraph.
  EXPECT_EQ(Frame->TabControl1->currentIndex(), 1);
  // The paragraph actions move cyclically, and only while there are tabs;
  // each move selects a field whose change follows: let it arrive first.
  Frame->FormPriorParagraphAction->Update();
  ASSERT_TRUE(Frame->FormPriorParagraphAction->Enabled());
  Frame->FormNextParagraphAction->Execute();
  Sync(*Html);
  EXPECT_EQ(Frame->TabControl1->currentIndex(), 2);
  Frame->FormPriorParagraphAction->Execute();
  Sync(*Html);
  EXPECT_EQ(Frame->TabControl1->currentIndex(), 1);
  Frame->TabControl1->setCurrentIndex(3);
  Sync(*Html);
  EXPECT_EQ(Frame->TabControl1->currentIndex(), 3);
  Frame->FormNextParagraphAction->Execute();
  Sync(*Html);
  EXPECT_EQ(Frame->TabControl1->currentIndex(), 1) << "past the last tab comes the body's";
  // The selected field's paragraph is chosen by a rebuild of the tabs.
  Frame->SelectedId = Html->FieldNameAt(Html->GetElementById("l4"));
  Frame->BuildParagraphs(false);
  EXPECT_EQ(Frame->TabControl1->currentIndex(), 3);
  // A paragraph element that is itself a field: its tab selects the field
  // after it.
  Html->SetElementAttr(Html->GetElementById("l3"), "qnpara", "L3");
  Frame->BuildParagraphs(true);
  ASSERT_EQ(FormFrameTabs(*Frame), (std::vector<std::string>{"\xAB\xAB", "First", "Second", "L3", "Third"}));
  ASSERT_EQ(Frame->TabControl1->currentIndex(), 4);
  Frame->TabControl1->setCurrentIndex(3);
  Sync(*Html);
  EXPECT_EQ(Html->GetElementAttr(Html->GetActiveField(), "id"), "l4");
  // A page without paragraphs hides the strip and the actions.
  D->SetXmlString("<sheet><section/></sheet>");
  Frame->BuildParagraphs(true);
  EXPECT_FALSE(Frame->ParagraphsPanel->isVisibleTo(Frame));
  EXPECT_EQ(Frame->TabControl1->count(), 0);
  EXPECT_FALSE(Frame->FormNextParagraphAction->Enabled());
  qnCloseFrame(Frame);
}

TEST_F(FormFrame, ContextMenuDefaultItemAndPriorityAction) {
  auto Def = Definition();
  auto D = Data();
  TQnHtmlFormFrame* Frame = Open(Def.get(), D.get());
  ASSERT_NE(Frame, nullptr);
  TQnHtmlExFrame* Html = Frame->HtmlFrame;
  // Opening selected the first line's field; the user leaves it for none.
  Html->SelectFieldNow("");
  Sync(*Html);
  ASSERT_EQ(Frame->SelectedId, "");
  TakeLog();
  // No field: the content's root is the only context; the categories become
  // submenus above the delimiter, each sorted, and the lines sort as text
  // ("|" after the letters); the first of two equal priorities is the
  // default item, its submenu too.
  Frame->PreparePopup(false, true);
  EXPECT_EQ(FormPopupItems(Frame->ViewPopupMenu, Frame->DynamicContextDelim),
            "Data*{Charlie*} Tools{Alpha Bravo} Delta");
  EXPECT_EQ(Frame->Form->PopupElementIndex, -1);
  EXPECT_EQ(TakeLog(), "");
  // A rebuild leaves none of the old items behind.
  while (qnReleaseCount() > 0) qnReleaseOne();
  const int Components = Frame->ComponentCount();
  Frame->PreparePopup(false, true);
  while (qnReleaseCount() > 0) qnReleaseOne();
  EXPECT_EQ(Frame->ComponentCount(), Components);
  QAction* Item = nullptr;
  TAction* Top = Frame->FindPriorityAction(&Item);
  ASSERT_NE(Top, nullptr);
  EXPECT_EQ(Top->Name(), "ctxC");
  // On a line the line's own action joins; the popup event gets the node
  // of the nearest bound element.
  Html->SelectFieldNow(Html->FieldNameAt(Html->GetElementById("l2")));
  Sync(*Html);
  ASSERT_EQ(Html->GetElementAttr(Html->GetActiveField(), "id"), "l2");
  Frame->PreparePopup(false, true);
  EXPECT_EQ(FormPopupItems(Frame->ViewPopupMenu, Frame->DynamicContextDelim),
            "Data*{Charlie*} Tools{Alpha Bravo} Delta Echo");
  // The field change prepared the popup for the new field too (no menu).
  EXPECT_EQ(TakeLog(), "Popup _1_1_2;Popup _1_1_2 menu;");
  EXPECT_EQ(Frame->Form->GetAccessValue("role"), "nurse");
  // The priority action runs.
  EXPECT_TRUE(Frame->ExecutePriorityAction(false));
  EXPECT_EQ(TakeLog(), "Popup _1_1_2;Charlie;");
  // The same from the form's script, with the legend, the tab accelerators
  // and the page setup it can set.
  Frame->Form->Execute("Probe", Variant::Null(), {});
  EXPECT_EQ(TakeLog(), "Popup _1_1_2;Charlie;ran Hint of the line a 254;");
  EXPECT_EQ(qnStdStr(Frame->LegendMemo->toPlainText()), "Hint of the line");
  EXPECT_TRUE(Frame->LegendMemo->isVisibleTo(Frame));
  EXPECT_EQ(qnStdStr(Frame->TabControl1->tabText(1)), "&b First");
  EXPECT_EQ(Html->PageSetup->Values("header"), "&w");
  EXPECT_EQ(Html->PageSetup->Values("margin_left"), "10");
  qnCloseFrame(Frame);

  // Without prioritised actions and without a field reference: nothing.
  auto Plain = Definition("plainsheet.xml");
  auto D2 = Data();
  Frame = Open(Plain.get(), D2.get());
  ASSERT_NE(Frame, nullptr);
  Frame->HtmlFrame->SelectFieldNow("");
  Sync(*Frame->HtmlFrame);
  EXPECT_FALSE(Frame->ExecutePriorityAction(false));
  EXPECT_EQ(FormPopupItems(Frame->ViewPopupMenu, Frame->DynamicContextDelim), "");
  qnCloseFrame(Frame);
}

TEST_F(FormFrame, ShiftWithTheMailCommandSavesThePage) {
  auto Def = Definition();
  auto D = Data();
  TQnHtmlFormFrame* Frame = Open(Def.get(), D.get());
  ASSERT_NE(Frame, nullptr);
  const fs::path Target = qnTestRoot() / "saved-sheet.htm";
  fs::remove(Target);
  QString Proposed;
  int Shown = 0;
  ModalAnswerHook = [&](QDialog& Dlg) {
    ++Shown;
    auto& Files = dynamic_cast<QFileDialog&>(Dlg);
    Proposed = Files.selectedFiles().value(0);
    Files.selectFile(QString::fromStdString(Target.string()));
    static_cast<QDialog&>(Files).accept();
    return kQnModalRun;
  };
  QTest::keyPress(Window, Qt::Key_Shift, Qt::ShiftModifier);
  ASSERT_TRUE(qnKeyShift());
  Frame->HtmlFrame->HtmlEmailAction()->trigger();
  QTest::keyRelease(Window, Qt::Key_Shift, Qt::NoModifier);
  EXPECT_FALSE(qnKeyShift());
  ModalAnswerHook = nullptr;
  EXPECT_EQ(Shown, 1);
  EXPECT_TRUE(Proposed.endsWith("/Corvalent.htm")) << Proposed.toStdString();
  EXPECT_EQ(QFileInfo(Proposed).dir().canonicalPath(), QDir(qnQStr(qnSpecDir("Personal"))).canonicalPath())
      << Proposed.toStdString();
  ASSERT_TRUE(WaitFor([&] { return fs::exists(Target) && fs::file_size(Target) > 0; }, 10000));
  std::string Saved;
  WaitFor([&] {
    Saved = qnFileToString(Target.string());
    return Saved.find("three") != std::string::npos;
  }, 5000);
  EXPECT_NE(Saved.find("three"), std::string::npos);
  // Cancelled: nothing is saved.
  fs::remove(Target);
  ModalAnswerHook = [](QDialog&) { return int(QDialog::Rejected); };
  QTest::keyPress(Window, Qt::Key_Shift, Qt::ShiftModifier);
  Frame->HtmlFrame->HtmlEmailAction()->trigger();
  QTest::keyRelease(Window, Qt::Key_Shift, Qt::NoModifier);
  ModalAnswerHook = nullptr;
  QCoreApplication::processEvents();
  EXPECT_FALSE(fs::exists(Target));
  qnCloseFrame(Frame);
}

TEST_F(FormFrame, ADropNamesTheBoundElementAndItsAccessAndTheMessageStripClears) {
  auto Def = Definition();
  auto D = Data();
  TQnHtmlFormFrame* Frame = Open(Def.get(), D.get());
  ASSERT_NE(Frame, nullptr);
  TQnHtmlExFrame* Html = Frame->HtmlFrame;
  const TQnScreenRect R = Html->ElementScreenRect(Html->GetElementById("l2"));
  const QPoint At = Html->Browser()->mapFromGlobal(QPoint((R.Left + R.Right) / 2, (R.Top + R.Bottom) / 2));
  THtmlDragObject Drop;
  Drop.DropAccess->Add("stale");
  Frame->FillDragObject(At, Drop);
  EXPECT_EQ(Drop.DropRef, "_1_1_2");
  EXPECT_EQ(Drop.DropNamePath, D->NamePathOf("_1_1_2"));
  EXPECT_EQ(Drop.DropAccess->Count(), 1);
  EXPECT_EQ(Drop.DropAccess->Strings(0), "role=nurse");
  // Outside every bound element: nothing.
  Frame->FillDragObject(QPoint(2, 2), Drop);
  EXPECT_EQ(Drop.DropRef, "");
  EXPECT_EQ(Drop.DropAccess->Count(), 0);

  Html->SetMessageText("Chyba");
  ASSERT_TRUE(Html->MessageTextLabel()->isVisibleTo(Html));
  QTest::mouseClick(Html->MessageTextLabel(), Qt::LeftButton);
  EXPECT_EQ(Html->MessageText(), "");
  qnCloseFrame(Frame);
}

// Presses the message box's button whose text is Text.
int FormFramePress(QDialog& D, const char* Text) {
  auto& Box = dynamic_cast<QMessageBox&>(D);
  for (QAbstractButton* B : Box.buttons())
    if (B->text() == QString::fromUtf8(Text)) {
      B->click();
      return kQnModalRun;
    }
  ADD_FAILURE() << "no button " << Text;
  return int(QDialog::Rejected);
}

TEST_F(FormFrame, TheXmlEditorKeepsTheContentWhenTheTextDoesNotParse) {
  auto Def = Definition();
  auto D = Data();
  TQnHtmlFormFrame* Frame = Open(Def.get(), D.get());
  ASSERT_NE(Frame, nullptr);
  const std::string Original = D->XmlString();
  const std::string Changed = "<sheet title=\"New\"/>";
  const struct {
    const char* Name;
    std::string Text;  // "" leaves the editor's text as it is
    std::vector<const char*> Then;  // what the boxes after it are answered
    bool Written;
    std::string Message;  // part of the error box's text
  } Cases[] = {
      {"unchanged text", "", {}, false, ""},
      {"answered No", Changed, {"&Ne"}, false, ""},
      {"text that does not parse", "<sheet><open></sheet>", {"&Ano", "OK"}, false, "sheet"},
      {"answered Yes", Changed, {"&Ano"}, true, ""},
  };
  for (const auto& C : Cases) {
    D->SetXmlString(Original);
    std::deque<std::function<int(QDialog&)>> Answers;
    std::string EditorText, ErrorText;
    Answers.push_back([&](QDialog& Dlg) {
      auto& Editor = dynamic_cast<TQnTextEditForm&>(Dlg);
      EditorText = Editor.QnSynEditFrame1->GetText();
      if (!C.Text.empty()) Editor.QnSynEditFrame1->SetText(C.Text);
      return int(QDialog::Accepted);
    });
    for (const char* Button : C.Then)
      Answers.push_back([&, Button](QDialog& Dlg) {
        if (std::string(Button) == "OK") ErrorText = qnStdStr(dynamic_cast<QMessageBox&>(Dlg).text());
        return FormFramePress(Dlg, Button);
      });
    const size_t Expected = Answers.size();
    size_t Shown = 0;
    ModalAnswerHook = [&](QDialog& Dlg) {
      ++Shown;
      if (Answers.empty()) {
        ADD_FAILURE() << C.Name << ": an unexpected dialog";
        return int(QDialog::Rejected);
      }
      auto Next = std::move(Answers.front());
      Answers.pop_front();
      return Next(Dlg);
    };
    QTest::keyPress(Window, Qt::Key_Shift, Qt::ShiftModifier);
    Frame->FormViewXmlAction->Execute();
    QTest::keyRelease(Window, Qt::Key_Shift, Qt::NoModifier);
    ModalAnswerHook = nullptr;
    EXPECT_EQ(Shown, Expected) << C.Name;
    EXPECT_NE(EditorText.find("<section name=\"Second\">"), std::string::npos) << C.Name;
    EXPECT_TRUE(D->HasDom()) << C.Name;
    if (C.Written) {
      EXPECT_EQ(D->Attrs("/sheet", "title"), "New") << C.Name;
    } else {
      EXPECT_EQ(D->XmlString(), Original) << C.Name;
    }
    if (!C.Message.empty()) {
      EXPECT_NE(ErrorText.find(C.Message), std::string::npos) << ErrorText;
    }
  }
  // Without Shift the indented XML is only shown.
  std::string Viewed;
  ModalAnswerHook = [&](QDialog& Dlg) {
    Viewed = dynamic_cast<TQnTextEditForm&>(Dlg).QnSynEditFrame1->GetText();
    return int(QDialog::Accepted);
  };
  Frame->FormViewXmlAction->Execute();
  ModalAnswerHook = nullptr;
  EXPECT_NE(Viewed.find("title=\"New\""), std::string::npos) << Viewed;
  qnCloseFrame(Frame);
}

}  // namespace
}  // namespace qn::test
