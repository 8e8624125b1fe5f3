// The browser frame under a real X server: clicks and keys from xdotool, as
// a user gives them, reach the page and the frame's events.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QVBoxLayout>

#include "qn/common/qnModals.h"
#include "tests/browser/BrowserTestSupport.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/qnTestSupport.h"

namespace qn::test {
namespace {

class Xvfb : public TBrowserTest {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "no X server";
    TBrowserTest::SetUp();
    ASSERT_TRUE(XFocus(*Window));
  }
  void TearDown() override {
    ModalAnswerHook = nullptr;
    PrinterHook = nullptr;
    TBrowserTest::TearDown();
  }
  bool UserClick(int Index) {
    const TQnScreenRect R = Frame->ElementScreenRect(Index);
    return XdoTool({"mousemove", QString::number((R.Left + R.Right) / 2), QString::number((R.Top + R.Bottom) / 2),
                    "click", "1"});
  }
};

TEST_F(Xvfb, AUserTypesIntoAFieldWhoseKeysTheHandlerLetsThrough) {
  LoadBody("<input id=a qnfield=a value='' style='width:200px'><input id=b qnfield=b value='' style='width:200px'>");
  struct TKeys {
    TQnHtmlExFrame* F;
    std::string Seen;
    int Activations = 0;
    void Key(TObject*, bool& Result) {
      Seen += static_cast<char>(F->EventKeyCode());
      Result = F->EventKeyCode() != 'q';  // q is vetoed
    }
    void Activate(TObject*, bool&) { ++Activations; }
  } Keys{Frame, {}};
  Frame->OnHtmlKeyPress = THtmlBoolEvent::Of<&TKeys::Key>(&Keys);
  Frame->OnHtmlActivate = THtmlBoolEvent::Of<&TKeys::Activate>(&Keys);
  ASSERT_TRUE(UserClick(Id("b")));
  ASSERT_TRUE(WaitFor([&] { return Frame->GetActiveFieldName() == "b" && Keys.Activations > 0; }));
  EXPECT_EQ(Keys.Activations, 1);
  ASSERT_TRUE(XdoTool({"type", "--delay", "1", "xqy"}));
  ASSERT_TRUE(WaitFor([&] {
    Sync(*Frame);
    return Frame->GetFieldValue("b") == "xy";
  })) << Frame->GetFieldValue("b");
  EXPECT_EQ(Keys.Seen, "xqy");
  EXPECT_EQ(Frame->GetFieldValue("a"), "");
}

TEST_F(Xvfb, TheFirstClickIntoAnActivatedFieldSelectsItsText) {
  LoadBody("<span id=s qnfield=s style='display:inline-block;width:200px'>whole text</span><p id=p>elsewhere</p>");
  Frame->SetFormFields(true);
  ASSERT_TRUE(UserClick(Id("s")));
  ASSERT_TRUE(WaitFor([&] { return PageScript(*Frame, "getSelection().toString()") == "whole text"; }))
      << PageScript(*Frame, "getSelection().toString()");
  // The click used the activation up.
  EXPECT_EQ(Frame->ActivateTick, 0u);
}

TEST_F(Xvfb, AClickLongAfterTheActivationPutsTheCaretWhereTheUserClicked) {
  LoadBody("<span id=s qnfield=s style='display:inline-block;width:300px;font:20px monospace'>abcdefghij</span>"
           "<p id=p style='height:40px'>elsewhere</p>");
  Frame->SetFormFields(true);
  // Just inside the seventh character, on the screen.
  const std::string At = PageScript(*Frame,
                                    "var t = document.getElementById('s').firstChild, r = document.createRange();"
                                    "r.setStart(t, 6); r.setEnd(t, 7); var b = r.getBoundingClientRect();"
                                    "Math.round(b.left + 2) + ',' + Math.round(b.top + b.height / 2)");
  const size_t Comma = At.find(',');
  ASSERT_NE(Comma, std::string::npos) << At;
  const QPoint Point = Frame->Browser()->mapToGlobal(QPoint(std::stoi(At.substr(0, Comma)), std::stoi(At.substr(Comma + 1))));
  // The rule counts on the frame's tick counter from the activation to the
  // click. Here the counter stands still while the user holds the button
  // and moves on only as the case says, between the press and the release:
  // how long the machine takes to tell the frame of either does not count.
  static uint32_t Tick = 100000;
  struct TClock {
    static uint32_t Now() { return Tick; }
    uint32_t (*Saved)() = TQnHtmlExFrame::TickSource;
    TClock() { TQnHtmlExFrame::TickSource = &Now; }
    ~TClock() { TQnHtmlExFrame::TickSource = Saved; }
  } Clock;
  struct TCase {
    uint32_t Held;      // milliseconds on the counter from the press to the release
    const char* Selection;  // the text selected, "|", collapsed, "|", the caret's offset
    bool Taken;
  } Cases[] = {{0, "abcdefghij|false|", true}, {499, "abcdefghij|false|", true}, {500, "|true|6", false}};
  for (const TCase& C : Cases) {
    ASSERT_TRUE(UserClick(Id("p")));
    ASSERT_TRUE(WaitFor([&] { return PageScript(*Frame, "document.activeElement.id") != "s"; }));
    const int Clicks = Frame->AnsweredQuestions("click");
    Tick += 10000;
    ASSERT_TRUE(XdoTool({"mousemove", QString::number(Point.x()), QString::number(Point.y()), "mousedown", "1"}));
    // The press activated the field.
    ASSERT_TRUE(WaitFor([&] { return Frame->ActivateTick == Tick; })) << C.Held;
    Tick += C.Held;
    ASSERT_TRUE(XdoTool({"mouseup", "1"}));
    ASSERT_TRUE(WaitFor([&] { return Frame->AnsweredQuestions("click") > Clicks; })) << C.Held;
    Sync(*Frame);
    const std::string Selection = PageScript(
        *Frame, "var s = getSelection(); s.toString() + '|' + s.isCollapsed + '|' + (s.isCollapsed ? s.anchorOffset : '')");
    EXPECT_EQ(Selection, C.Selection) << C.Held;
    EXPECT_EQ(Frame->ActivateTick == 0, C.Taken) << C.Held;
  }
}

TEST_F(Xvfb, AUsersClickOnALinkIntoThePageLeavesTheAnchorSelected) {
  LoadBody("<a id=l1 href='#chapter2'>jump</a><div style='height:3000px'></div><p>x</p>"
           "<a id=c2 name=CHAPTER2>Second</a><p>rest</p>");
  int BodyActivations = 0;
  struct TBody {
    TQnHtmlExFrame* F;
    int& Count;
    void Other(TObject*, bool&) {
      if (F->EventType() == "activate") ++Count;
    }
  } Body{Frame, BodyActivations};
  // The first page's selection of no field has activated the body already.
  ASSERT_TRUE(WaitFor([&] { return !Frame->SelectionPending(); }));
  Sync(*Frame);
  Frame->OnHtmlEvent = THtmlBoolEvent::Of<&TBody::Other>(&Body);
  ASSERT_TRUE(UserClick(Id("l1")));
  ASSERT_TRUE(WaitFor([&] { return Frame->GetScrollPos().y() > 1000; }));
  ASSERT_TRUE(WaitFor([&] { return PageScript(*Frame, "getSelection().toString()") == "S"; }))
      << PageScript(*Frame, "getSelection().toString()");
  // The link keeps the focus: nothing activates the body, whose activation
  // would empty the selection.
  Sync(*Frame);
  EXPECT_EQ(PageScript(*Frame, "document.activeElement.id"), "l1");
  EXPECT_EQ(PageScript(*Frame, "getSelection().toString()"), "S");
  EXPECT_EQ(BodyActivations, 0);
  Frame->OnHtmlEvent = nullptr;
}

TEST_F(Xvfb, GotoElementSelectsAfterTheUsersLinkWentWithTheOldBody) {
  // The page's timers that are due now have run, and the questions they
  // asked were answered: a timer set now runs after them.
  auto Settled = [&] {
    PageScript(*Frame, "window.qnSettled = false; setTimeout(function () { window.qnSettled = true; }, 0)");
    ASSERT_TRUE(WaitFor([&] { return PageScript(*Frame, "String(window.qnSettled)") == "true"; }));
    Sync(*Frame);
  };
  const std::string Next = "<div style='height:2000px'></div><table><tr><td id=a>one</td><td id=y>two</td></tr></table>"
                           "<p id=x>para</p>";
  for (int Round = 0; Round < 3; ++Round) {
    LoadBody("<a id=l1 href='#chapter2'>jump</a><div style='height:3000px'></div><p>x</p>"
             "<a id=c2 name=CHAPTER2>Second</a><p>rest</p>");
    ASSERT_TRUE(WaitFor([&] { return !Frame->SelectionPending(); }));
    Settled();
    ASSERT_TRUE(UserClick(Id("l1")));
    ASSERT_TRUE(WaitFor([&] { return PageScript(*Frame, "getSelection().toString()") == "S"; })) << Round;
    Sync(*Frame);
    ASSERT_EQ(PageScript(*Frame, "document.activeElement.id"), "l1");
    // A new body takes the link, and the focus with it, away; the call
    // comes at once, and again later.
    Frame->SetBodyHtml(Next);
    for (int Call = 0; Call < 2; ++Call) {
      EXPECT_TRUE(Frame->GotoElement("td", "id", 0, "x;y")) << Round << " " << Call;
      Settled();
      EXPECT_EQ(PageScript(*Frame, "getSelection().toString()"), "t") << Round << " " << Call;
      EXPECT_GT(Frame->GetScrollPos().y(), 1000) << Round << " " << Call;
      PageScript(*Frame, "getSelection().removeAllRanges(); window.scrollTo(0, 0)");
    }
  }
}

TEST_F(Xvfb, AWindowKeepsTheKeyboardWhenItsFirstPageGivesItANewNativeWindow) {
  // A window without a page, with the keyboard focus in its line.
  QWidget Window;
  Window.resize(500, 400);
  auto* Layout = new QVBoxLayout(&Window);
  auto* Line = new QLineEdit(&Window);
  Layout->addWidget(Line);
  Window.show();
  ASSERT_TRUE(XFocus(Window));
  const WId Before = Window.winId();
  // Its first page: Qt makes the window's native window anew.
  auto* Page = new TQnHtmlExFrame(nullptr);
  Layout->addWidget(Page);
  Page->InitDocument();
  ASSERT_TRUE(WaitFor([&] {
    return Window.internalWinId() != 0 && Window.internalWinId() != Before && Window.windowHandle() &&
           Window.windowHandle()->isExposed();
  })) << "the window kept its native window";
  // The new native window has the keyboard: keys typed go to the line.
  EXPECT_TRUE(WaitFor([&] { return Window.isActiveWindow(); }));
  QProcess Focus;
  Focus.start("xdotool", {"getwindowfocus"});
  ASSERT_TRUE(Focus.waitForFinished(20000));
  EXPECT_EQ(Focus.readAllStandardOutput().trimmed().toULongLong(), static_cast<qulonglong>(Window.winId()));
  Line->setFocus();
  ASSERT_TRUE(XdoTool({"type", "--delay", "1", "abc"}));
  EXPECT_TRUE(WaitFor([&] { return Line->text() == "abc"; })) << Line->text().toStdString();
  delete Page;
}

TEST_F(Xvfb, TheHostsKeysWinAndBlockedKeysNeverReachThePage) {
  LoadBody("<input id=a value='' style='width:200px'><div style='height:3000px'>tall</div>");
  PageScript(*Frame, "window.keys = []; document.addEventListener('keydown', function (e) {"
                     " if (e.key !== 'Shift' && e.key !== 'Control') window.keys.push(e.key); }, true)");
  // The page's own reaction to typed keys is let through.
  struct TLetKeys {
    void Key(TObject*, bool& Result) { Result = true; }
  } LetKeys;
  Frame->OnHtmlKeyPress = THtmlBoolEvent::Of<&TLetKeys::Key>(&LetKeys);
  ASSERT_TRUE(UserClick(Id("a")));
  ASSERT_TRUE(WaitFor([&] { return PageScript(*Frame, "document.activeElement.id") == "a"; }));
  // Page Down, F5 and Enter stay out; letters, Shift+Enter and Tab go in.
  ASSERT_TRUE(XdoTool({"key", "--delay", "20", "Next", "F5", "a", "b", "shift+Return", "Return", "Tab"}));
  ASSERT_TRUE(WaitFor([&] { return PageScript(*Frame, "window.keys.join(',')") == "a,b,Enter,Tab"; }))
      << PageScript(*Frame, "window.keys.join(',')");
  EXPECT_EQ(PageScript(*Frame, "document.getElementById('a').value"), "ab");
  EXPECT_EQ(Frame->GetScrollPos().y(), 0);
  // Ctrl+Insert copies like Ctrl+C, through the frame's copy action.
  PageScript(*Frame, "var i = document.getElementById('a'); i.focus(); i.select()");
  QGuiApplication::clipboard()->setText("before");
  QKeyEvent Press(QEvent::KeyPress, Qt::Key_Insert, Qt::ControlModifier);
  QCoreApplication::sendEvent(Frame->Browser()->focusProxy(), &Press);
  EXPECT_TRUE(Press.isAccepted());
  ASSERT_TRUE(WaitFor([] { return QGuiApplication::clipboard()->text() == "ab"; }))
      << QGuiApplication::clipboard()->text().toStdString();
}

TEST_F(Xvfb, CtrlPInAPagePrintsOnceAndNeverReachesThePage) {
  LoadBody("<input id=a value='' style='width:200px'>");
  PageScript(*Frame, "window.keys = []; document.addEventListener('keydown', function (e) {"
                     " if (e.key !== 'Shift' && e.key !== 'Control') window.keys.push(e.key); }, true)");
  ASSERT_TRUE(UserClick(Id("a")));
  ASSERT_TRUE(WaitFor([&] { return PageScript(*Frame, "document.activeElement.id") == "a"; }));
  // The dialog is accepted and the page printed to a file: the print runs
  // its own waits while the key is still being delivered.
  int Dialogs = 0, Prints = 0;
  ModalAnswerHook = [&](QDialog& D) {
    if (qobject_cast<QPrintDialog*>(&D)) ++Dialogs;
    return int(QDialog::Accepted);
  };
  const std::string Pdf = (qnTestRoot() / "ctrl-p.pdf").string();
  PrinterHook = [&](QPrinter& P) {
    ++Prints;
    P.setOutputFormat(QPrinter::PdfFormat);
    P.setOutputFileName(QString::fromStdString(Pdf));
  };
  ASSERT_TRUE(XdoTool({"key", "ctrl+p"}));
  ASSERT_TRUE(WaitFor([&] { return Prints > 0; }));
  // Letters typed after it still reach the page; a second print would have
  // come before them. Without a window manager the closed dialog leaves the
  // keyboard to nobody: the window takes it back first.
  ASSERT_TRUE(XFocus(*Window));
  ASSERT_TRUE(UserClick(Id("a")));
  // Each key typed goes down and up in the page, P too: the release of the
  // P that printed does not hold back a later one.
  PageScript(*Frame, "window.ups = []; document.addEventListener('keyup', function (e) {"
                     " if (e.key !== 'Shift' && e.key !== 'Control') window.ups.push(e.key); }, true)");
  ASSERT_TRUE(XdoTool({"type", "--delay", "1", "xyp"}));
  ASSERT_TRUE(WaitFor([&] { return PageScript(*Frame, "window.ups.join(',')") == "x,y,p"; }))
      << PageScript(*Frame, "window.keys.join(',')") << " / " << PageScript(*Frame, "window.ups.join(',')");
  EXPECT_EQ(PageScript(*Frame, "window.keys.join(',')"), "x,y,p");
  EXPECT_EQ(Dialogs, 1);
  EXPECT_EQ(Prints, 1);
}

TEST_F(Xvfb, ARightClickShowsTheFramesPopupMenuOrNothing) {
  LoadBody("<p id=p style='height:200px'>text</p>");
  const TQnScreenRect R = Frame->ElementScreenRect(Id("p"));
  const QStringList At = {"mousemove", QString::number((R.Left + R.Right) / 2), QString::number(R.Top + 20)};
  ASSERT_TRUE(XdoTool(At + QStringList{"click", "3"}));
  WaitFor([] { return false; }, 500);
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  QMenu Menu;
  Menu.addAction("Item");
  Frame->PopupMenu = &Menu;
  ASSERT_TRUE(XdoTool(At + QStringList{"click", "3"}));
  ASSERT_TRUE(WaitFor([&] { return Menu.isVisible(); }));
  EXPECT_LT((Menu.pos() - QPoint((R.Left + R.Right) / 2, R.Top + 20)).manhattanLength(), 4);
  Menu.close();
  Frame->PopupMenu = nullptr;
}

}  // namespace
}  // namespace qn::test
