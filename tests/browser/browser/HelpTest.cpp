// The help viewer on the sample application's help pages, served by the
// real content server: qnShowHelp and F1 show pages at their anchors, links
// between pages stay in the window, and the window goes with Esc. The
// expected bodies come from xsltproc with the same style sheet.
#include <QAction>
#include <QGuiApplication>
#include <QPointer>
#include <QWindow>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/rtl/rtlCodePage.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/documents/qnDocuments.h"
#include "qn/documents/qnVolumes.h"
#include "qn/gui/browser/qnHelpSystem.h"
#include "qn/gui/browser/qnHelpView.h"
#include "qn/gui/desktop/qnDocking.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/browser/BrowserTestSupport.h"
#include "tests/documents/LoaderTestSupport.h"

namespace qn::test {
namespace {

const fs::path kHelpSample = fs::path(QN_FIXTURES) / ".." / ".." / "app" / "sample";

class Help : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (qnInternalWsPort() != 0) return;
    const fs::path Dir = qnTestRoot() / "prog";
    fs::create_directories(Dir);
    MakeProgram(Dir, kHelpSample);
    ASSERT_GT(StartInternalWs(31000, 31099), 0);
    // The sample's own volumes serve its help.
    TComponent Owner(nullptr);
    auto* Desktop = new TQnDocument(&Owner);
    Desktop->LoadFromURL("file:self.exe!desktop.xml", false);
    LoadVolumes(Desktop);
  }
  void TearDown() override {
    delete qnHelpViewForm();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  static TQnHtmlExFrame& Frame() { return *qnHelpViewForm()->QnLiveDocFrame1; }
  // The tags of the page after the style element, as the frame holds them.
  static std::vector<std::string> ShownTags() {
    std::vector<std::string> Tags;
    bool After = false;
    for (int i = 0; i < Frame().ElementCount(); ++i) {
      if (After) Tags.push_back(Frame().GetElementTag(i));
      After |= Frame().GetElementTag(i) == "STYLE";
    }
    return Tags;
  }
  // The same from xsltproc and an independent HTML parser.
  static std::vector<std::string> ExpectedTags(const std::string& Page) {
    const TQnProcessResult R =
        qnTestRun({"xsltproc", (kHelpSample / "help" / "help.xsl").string(), (kHelpSample / "help" / Page).string()});
    EXPECT_EQ(R.ExitCode, 0);
    std::vector<std::string> Tags;
    bool In = false;
    for (const std::string& T : Html5libOrder("<html><head></head><body>" + R.Output + "</body></html>")) {
      if (In) Tags.push_back(T);
      In |= T == "BODY";
    }
    return Tags;
  }
  static std::string Selected() { return PageScript(Frame(), "getSelection().toString()"); }
};

TEST_F(Help, QnShowHelpShowsThePageAtItsAnchor) {
  qnShowHelp("desktop#stav");
  ASSERT_NE(qnHelpViewForm(), nullptr);
  TQnHelpViewForm& Form = *qnHelpViewForm();
  EXPECT_TRUE(Form.isVisible());
  EXPECT_EQ(Form.windowTitle().toStdString(), "Nápověda");
  EXPECT_TRUE(Form.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(Form.y(), 0);
  EXPECT_EQ(ShownTags(), ExpectedTags("desktop.xml"));
  EXPECT_EQ(Frame().BaseAddress, qnInternalWs() + "/help/desktop.xml");
  EXPECT_EQ(Selected(), "S");  // the first letter of the chapter's heading
  // By id: the chapter is also marked through the document's value.
  qnShowHelp("!application#pocitani");
  EXPECT_EQ(qnHelpViewForm(), &Form);
  const int Marked = Frame().FindElementByAttribute("class", "qnhelp qnselected", 0);
  ASSERT_GE(Marked, 0);
  EXPECT_EQ(Frame().GetElementAttr(Marked, "."), qnUtf8ToCp1250("Počítání"));
  EXPECT_EQ(Selected(), "P");
  // An empty path does nothing.
  qnShowHelp("");
  EXPECT_EQ(Frame().BaseAddress, qnInternalWs() + "/help/application.xml");
}

TEST_F(Help, LinksOpenOtherPagesInTheSameWindow) {
  qnShowHelp("index");
  const int Link = Frame().FindElementByAttribute("href", "desktop.xml#okno", 0);
  ASSERT_GE(Link, 0);
  PageScript(Frame(), "document.querySelector('a[href=\"desktop.xml#okno\"]').click()");
  ASSERT_TRUE(WaitFor([] { return Frame().BaseAddress == qnInternalWs() + "/help/desktop.xml"; }))
      << Frame().BaseAddress;
  EXPECT_EQ(ShownTags(), ExpectedTags("desktop.xml"));
  EXPECT_TRUE(WaitFor([] { return Selected() == "H"; })) << Selected();
}

TEST_F(Help, ARequestInsideARequestIsIgnored) {
  QTimer::singleShot(0, [] { qnShowHelp("application"); });
  qnShowHelp("desktop");
  WaitFor([] { return false; }, 200);
  EXPECT_EQ(Frame().BaseAddress, qnInternalWs() + "/help/desktop.xml");
}

TEST_F(Help, EscClosesTheWindowAndTheNextRequestOpensAFreshOne) {
  qnShowHelp("index");
  QPointer<TQnHelpViewForm> First = qnHelpViewForm();
  EXPECT_EQ(First->HelpExitAction->shortcuts(),
            (QList<QKeySequence>{QKeySequence(Qt::Key_Escape), QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}));
  First->move(500, 300);
  First->HelpExitAction->trigger();
  ASSERT_TRUE(WaitFor([&] { return First.isNull(); }));
  EXPECT_EQ(qnHelpViewForm(), nullptr);
  qnShowHelp("index");
  ASSERT_NE(qnHelpViewForm(), nullptr);
  EXPECT_EQ(qnHelpViewForm()->y(), 0);
}

TEST_F(Help, F1OnAFormEndsInTheHelpWindowThroughTheOneViewer) {
  // A viewer registered before ours is released by the registration.
  struct TOther : ICustomHelpViewer {
    std::string GetViewerName() override { return "other"; }
    int UnderstandsKeyword(const std::string&) override { return 1; }
    TStringList* GetHelpStrings(const std::string&) override { return nullptr; }
    bool CanShowTableOfContents() override { return true; }
    void ShowTableOfContents() override {}
    void ShowHelp(const std::string&) override { ++Shown; }
    void NotifyID(int) override {}
    void SoftShutDown() override {}
    void ShutDown() override {}
    int Shown = 0;
  } Other;
  HelpManager().RegisterViewer(&Other);
  RegisterHelpViewer();
  EXPECT_EQ(HelpManager().ViewerCount(), 1);
  EXPECT_EQ(HelpViewer()->GetViewerName(), "qnHelp");
  TQnForm Form(nullptr);
  auto* Layout = new QVBoxLayout(&Form);
  auto* Label = new QLabel("count", &Form);
  Layout->addWidget(Label);
  qnSetHelpKeyword(Label, "application#pocitani");
  Form.show();
  ASSERT_TRUE(Form.HelpAt(Label->mapToGlobal(Label->rect().center())));
  ASSERT_NE(qnHelpViewForm(), nullptr);
  EXPECT_EQ(Frame().BaseAddress, qnInternalWs() + "/help/application.xml");
  EXPECT_EQ(Selected(), "P");
  EXPECT_EQ(Other.Shown, 0);
}

// Under X: the help window's frame docks by dragging the window's strip
// onto a dock site; the empty window hides and later pages show there.
class HelpXvfb : public Help {};

TEST_F(HelpXvfb, TheHelpFrameDocksByDragging) {
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "no X server";
  QWidget Window;
  Window.setGeometry(0, 0, 500, 400);
  auto* Layout = new QVBoxLayout(&Window);
  auto* Area = new TQnDockArea(&Window);
  Layout->addWidget(Area);
  Window.show();
  ASSERT_TRUE(XFocus(Window));
  qnShowHelp("index");
  QPointer<TQnHelpViewForm> Form = qnHelpViewForm();
  ASSERT_TRUE(Form);
  ASSERT_TRUE(WaitFor([&] { return Form->windowHandle() && Form->windowHandle()->isExposed(); }));
  ASSERT_NE(Form->DockGrip, nullptr);
  ASSERT_TRUE(Form->DockGrip->isVisible());
  const QPoint From = Form->DockGrip->mapToGlobal(Form->DockGrip->rect().center());
  const QPoint To = Area->ClientDockFrame->mapToGlobal(Area->ClientDockFrame->rect().center());
  ASSERT_TRUE(XdoTool({"mousemove", QString::number(From.x()), QString::number(From.y()), "mousedown", "1"}));
  ASSERT_TRUE(XdoTool({"mousemove", QString::number(From.x() - 20), QString::number(From.y() + 20)}));
  ASSERT_TRUE(XdoTool({"mousemove", QString::number(To.x()), QString::number(To.y()), "mouseup", "1"}));
  ASSERT_TRUE(WaitFor([&] { return qnDockSiteOf(&Frame()) == Area->ClientDockFrame; }));
  EXPECT_TRUE(WaitFor([&] { return !Form->isVisible(); }));
  EXPECT_EQ(Area->ClientDockFrame->DockPageControl->tabText(0).toStdString(), "Nápověda");
  // The page came along, and the next one shows in the docked frame.
  EXPECT_EQ(ShownTags(), ExpectedTags("index.xml"));
  qnShowHelp("desktop#stav");
  EXPECT_EQ(qnHelpViewForm(), Form.data());
  EXPECT_FALSE(Form->isVisible());
  EXPECT_EQ(qnDockSiteOf(&Frame()), Area->ClientDockFrame);
  EXPECT_EQ(ShownTags(), ExpectedTags("desktop.xml"));
  EXPECT_EQ(Selected(), "S");
  // The docked frame freed: the window goes with it, and the next request
  // opens a fresh one.
  delete &Frame();
  EXPECT_EQ(Form->QnLiveDocFrame1, nullptr);
  qnShowHelp("index");
  EXPECT_TRUE(Form.isNull());
  ASSERT_NE(qnHelpViewForm(), nullptr);
  EXPECT_TRUE(qnHelpViewForm()->isVisible());
  EXPECT_FALSE(qnHelpViewForm()->IsFrameDocked());
}

}  // namespace
}  // namespace qn::test
