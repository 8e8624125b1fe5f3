// The desktop window: the idle pump and message 2051, the connection
// indicator, the status panels, the closing protocol and the handling of
// failures that reach the event loop.
#include <QApplication>
#include <QLabel>
#include <QEnterEvent>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <chrono>
#include <filesystem>
#include <thread>

#include "qn/common/qnWaits.h"
#include "qn/host/qnActions.h"
#include "qn/host/qnInterfaces.h"
#include "qn/common/qnCommon_Files.h"
#include "qn/common/qnExceptions.h"
#include "qn/gui/dialogs/qnDlgSupport.h"
#include "qn/gui/diagnostics/qnErrorForms.h"
#include "qn/gui/desktop/qnDocking.h"
#include "qn/gui/desktop/qnForms.h"
#include "qn/gui/desktop/qnModalWait.h"
#include "qn/gui/browser/qnHtmlExFrames.h"
#include "qn/gui/desktop/qnViewFrames.h"
#include "qn/host/qnContexts.h"
#include "qn/host/qnEngineScripts.h"
#include "qn/host/qnModules.h"
#include "tests/gui/desktop/window/DesktopFixture.h"
#include "tests/support/qnTestSupport.h"

namespace qn {
namespace {

using DesktopWindow = DesktopTest;

TQnCompletion* FindCompletion(TQnModule* M, const std::string& Id) {
  for (int i = 0; i < M->ContextCount(); ++i)
    for (int j = 0; j < M->Contexts(i)->ComponentCount(); ++j)
      if (auto* c = dynamic_cast<TQnCompletion*>(M->Contexts(i)->Components(j)); c && c->Id == Id) return c;
  return nullptr;
}

// The event loop alone starts the desktop (no idle pass is called here).
// The desktop script opens a modal dialog inside "On_Idle"; while it is
// open a completion closed on another thread still runs its handler,
// through message 2051, although the idle pass is nested.
TEST_F(DesktopWindow, TheLoopStartsTheDesktopAndCompletionsRunThroughMessage2051) {
  Create({"-D" + Desktop("<completion>true</completion><modal-in-idle>true</modal-in-idle>")});
  bool handledInModal = false;
  Answers.push_back([&](QDialog&) {
    TQnCompletion* c = FindCompletion(Form->Desktop(), "c1");
    EXPECT_NE(c, nullptr);
    if (!c) return QDialog::Accepted;
    std::thread worker([ref = c->Shared()] { ref->Close("r", "", false); });
    worker.join();
    handledInModal = RunUntil([] { return TTraceLines::Instance().Count("completion: ") > 0; });
    return QDialog::Accepted;
  });
  ASSERT_TRUE(RunUntil([&] { return Form->Started(); }));
  EXPECT_TRUE(handledInModal);
  ASSERT_EQ(Shown, std::vector<std::string>{"modal in idle"});
  EXPECT_EQ(Log(), "open;done:c1;");
  EXPECT_FALSE(Form->Terminating());
}

// Traffic animates the indicator: an increase below 10 bytes (or a
// decrease) for 2 ticks, 10 bytes or more for 10.
TEST_F(DesktopWindow, TheConnectionIndicatorFollowsTheDefaultLoginsTraffic) {
  StartPeer();
  Create({"-D" + Desktop("")});
  ASSERT_EQ(StartUp(), "");
  TQnStatusBar* bar = Form->StatusBar();
  Form->DesktopTimerTick();
  EXPECT_EQ(bar->ConnectionImage, 0) << "no default login";
  TQnAffinity* a = qnCreateAffinity("default", "127.0.0.1:" + FPort, false);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Owner(), Form->Desktop()) << "the desktop object owns the logins";
  a->Datobot()->SetAddress("127.0.0.1");
  a->Datobot()->SetPort(FPort);
  a->SetActive(true);
  ASSERT_TRUE(WaitUntil([&] { return a->Connected(); }));
  // Ticks while the picture changes; the first run takes what connecting sent.
  auto animatedTicks = [&] {
    int ticks = 0;
    for (int i = 0; i < 30; ++i) {
      const int before = bar->ConnectionImage;
      Form->DesktopTimerTick();
      if (bar->ConnectionImage == before) break;
      EXPECT_GE(bar->ConnectionImage, 2);
      EXPECT_LE(bar->ConnectionImage, 5);
      ++ticks;
    }
    return ticks;
  };
  animatedTicks();
  struct {
    int Bytes;
    int Ticks;
  } cases[] = {{5, 2}, {10, 10}, {1, 2}, {9, 2}, {250, 10}, {-4, 2}};
  TQnDatobot* d = a->Datobot();
  for (const auto& c : cases) {
    d->SetRxBytes(d->RxBytes() + c.Bytes);
    EXPECT_EQ(animatedTicks(), c.Ticks) << c.Bytes << " bytes";
  }
  a->SetActive(false);
  ASSERT_TRUE(WaitUntil([&] { return !a->Active(); }));
  Form->DesktopTimerTick();
  EXPECT_EQ(bar->ConnectionImage, 0) << "the login is not active";
}

// A tick shows the indicator; it paints the bar only when the picture
// changes (a window holding a web page is composed anew on every paint).
TEST_F(DesktopWindow, ATickPaintsTheStatusBarOnlyWhenTheIndicatorChanges) {
  Create({"-D" + Desktop("")});
  ASSERT_EQ(StartUp(), "");
  TQnStatusBar* bar = Form->StatusBar();
  ASSERT_TRUE(bar->isVisible());
  struct TPaints : QObject {
    int Count = 0;
    bool eventFilter(QObject*, QEvent* E) override {
      if (E->type() == QEvent::Paint) ++Count;
      return false;
    }
  } paints;
  bar->installEventFilter(&paints);
  Form->DesktopTimerTick();
  QCoreApplication::processEvents();
  const int settled = paints.Count;
  for (int i = 0; i < 5; ++i) Form->DesktopTimerTick();
  QCoreApplication::processEvents();
  EXPECT_EQ(paints.Count, settled) << "ticks that change nothing paint nothing";
  bar->ConnectionImage = 3;
  Form->DesktopTimerTick();
  EXPECT_EQ(bar->ConnectionImage, 0) << "no default login";
  EXPECT_EQ(paints.Count, settled + 1) << "the changed picture is painted at once";
  bar->removeEventFilter(&paints);
}

// The configurable panels stand before the two fixed ones; a progress
// panel fills its share in a colour going from red to green.
TEST_F(DesktopWindow, StatusPanelsAndTheProgressColours) {
  struct {
    const char* Text;
    int Filled;  // of 100 pixels
    QColor Colour;
  } cases[] = {
      {"0", 0, QColor(255, 0, 0)},     {"40", 40, QColor(153, 102, 0)}, {"99", 99, QColor(3, 252, 0)},
      {"-20", 0, QColor(255, 0, 0)},   {"250", 100, QColor()},          {"abc", 100, QColor()},
      {"100", 100, QColor()},
  };
  const QColor face = QApplication::palette().color(QPalette::Button);
  for (const auto& c : cases) {
    int filled = -1;
    const QColor colour = qnProgressPanelColor(c.Text, 100, filled);
    EXPECT_EQ(filled, c.Filled) << c.Text;
    EXPECT_EQ(colour, c.Colour.isValid() ? c.Colour : face) << c.Text;
  }

  TQnDesktopForm& f = Create({});
  f.InsertStatusPanel("state", 60, taCenter, false);
  f.InsertStatusPanel("work", 102, taLeftJustify, true);
  EXPECT_EQ(f.StatusPanelIds(), (std::vector<std::string>{"state", "work"}));
  ASSERT_EQ(f.StatusBar()->PanelCount(), 4);
  EXPECT_EQ(f.StatusBar()->Panel(2).Width, 20) << "the connection indicator stays second to last";
  f.SetStatusPanelText("state", "ready");
  f.SetStatusPanelText("work", "40");
  f.SetStatusPanelText("nobody", "x");
  EXPECT_EQ(f.StatusPanelText("state"), "ready");
  EXPECT_EQ(f.StatusPanelText("nobody"), "");
  // What the bar paints: the progress panel (x 60..161) is 40 % red-green.
  f.StatusBar()->resize(400, 20);
  const QImage image = f.StatusBar()->grab().toImage();
  EXPECT_EQ(QColor(image.pixel(61 + 10, 10)), QColor(153, 102, 0));
  EXPECT_EQ(QColor(image.pixel(61 + 90, 10)), face);
  f.ClearStatusPanels();
  EXPECT_EQ(f.StatusBar()->PanelCount(), 2);
  EXPECT_TRUE(f.StatusPanelIds().empty());
}

// A desktop whose top tool bar has one button: the bar shows (the focus
// sink beside it is no button), and the button's hint reaches the last
// status panel as a menu entry's does. Start-up leaves no temporary file of
// the program older than a minute, whichever application made it.
TEST_F(DesktopWindow, AToolBarOfOneButtonShowsAndItsHintReachesTheStatusBar) {
  const std::filesystem::path temp = qnNativePath(qnTemporary());
  const auto aged = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(5);
  for (const char* name : {"QNother0001.tmp", "QNqn_desktop_tests2.tmp", "QNfresh.tmp", "elsewhere.tmp"}) {
    WriteFile(temp / name, "x");
    if (std::string(name) != "QNfresh.tmp") std::filesystem::last_write_time(temp / name, aged);
  }
  const std::filesystem::path path = FDir / "bar.xml";
  WriteFile(path, "<desktop><script path=\"file:" + std::string(QN_FIXTURES) +
                      "/gui/desktop/startup.qns\"/><interface><actions><action id=\"Mark\"><caption>Mark</caption>"
                      "<hint>Marks the log</hint></action></actions></interface><gui><gadget path=\"top\">"
                      "<gadget action=\"Mark\"/></gadget></gui></desktop>");
  Create({"-Dfile:" + path.string()});
  ASSERT_EQ(StartUp(), "");
  Form->IdlePass();
  TQnToolBar* bar = Form->DesktopView->TopToolBar;
  ASSERT_EQ(bar->ButtonCount(), 1);
  EXPECT_TRUE(bar->isVisibleTo(Form.get()));

  QWidget* button = bar->Buttons(0);
  QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
  QApplication::sendEvent(button, &enter);
  TQnStatusBar* status = Form->StatusBar();
  EXPECT_EQ(status->Panel(status->PanelCount() - 1).Text, "Marks the log");

  EXPECT_FALSE(std::filesystem::exists(temp / "QNother0001.tmp"));
  EXPECT_FALSE(std::filesystem::exists(temp / "QNqn_desktop_tests2.tmp"));
  EXPECT_TRUE(std::filesystem::exists(temp / "QNfresh.tmp"));
  EXPECT_TRUE(std::filesystem::exists(temp / "elsewhere.tmp"));
}

// An application's action named like a built-in one: the built-in one
// still comes first, and the author is told once per gadget that names it.
TEST_F(DesktopWindow, AnActionNamedLikeABuiltInOneIsTold) {
  static std::vector<std::string> told;
  told.clear();
  const TQnAuthorNoticeHook saved = AuthorNoticeHook;
  AuthorNoticeHook = [](const std::string& Text) { told.push_back(Text); };
  const std::filesystem::path path = FDir / "named.xml";
  WriteFile(path, "<desktop><script path=\"file:" + std::string(QN_FIXTURES) +
                      "/gui/desktop/startup.qns\"/><interface><actions><action id=\"HelpAboutAction\">"
                      "<caption>Mine</caption></action><action id=\"Mark\"><caption>Mark</caption></action>"
                      "</actions></interface><gui><gadget path=\"top\"><gadget action=\"HelpAboutAction\"/>"
                      "<gadget action=\"Mark\"/></gadget></gui></desktop>");
  Create({"-Dfile:" + path.string()});
  const std::string started = StartUp();
  AuthorNoticeHook = saved;
  ASSERT_EQ(started, "");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find("\"HelpAboutAction\""), std::string::npos) << told[0];
}

// The web engine's warm-up is asked for once, at an idle pass after the user
// or the application first acted (a key or a click in the program, a view
// opened, an action run), and only when the application's scripts use
// forms; never on its own, never while the window is hidden. The hook
// stands in for the engine (this process starts none).
std::vector<QWidget*> gWarmUpsAsked;

struct TWarmUpProbe {
  static void Run(void* Runs, TObject*) { ++*static_cast<int*>(Runs); }
};

TEST_F(DesktopWindow, TheWebEngineWarmsUpAtTheFirstActivityOnlyForAnApplicationWithForms) {
  WarmUpHook = [](QWidget* Window) { gWarmUpsAsked.push_back(Window); };
  enum TAct { actKey, actClick, actView, actAction };
  struct {
    const char* Name;
    const char* Units;
    bool Hidden;  // hidden after the start, shown again after one pass
    TAct Act;
    bool Warms;
  } cases[] = {
      {"without forms, a key", "QnModule, QnDocument", false, actKey, false},
      {"with forms, a key", "QnModule, QnDocument, QnHtmlForm", false, actKey, true},
      {"with forms, a click", "QnModule, QnHtmlForm", false, actClick, true},
      {"with forms, a view opened", "QnModule, QnHtmlForm", false, actView, true},
      {"with forms, an action run", "QnModule, QnHtmlForm", false, actAction, true},
      {"with forms, hidden at first", "QnModule, QnHtmlForm", true, actKey, true},
  };
  // The first case finds the units as the program's start left them: its
  // check of the script classes names every unit, forms among them.
  for (const auto& c : cases) {
    gWarmUpsAsked.clear();
    const std::filesystem::path script = FDir / "forms.qns";
    WriteFile(script, std::string("uses ") + c.Units +
                          ";\nvar\n  Self: TQnModule;\n\nfunction On_Form_Open: Boolean; export;\nbegin\n"
                          "  Result := True;\nend;\n\nbegin\nend.\n");
    const std::filesystem::path path = FDir / "forms.xml";
    WriteFile(path, "<desktop><script path=\"file:" + script.string() + "\"/></desktop>");
    Create({"-Dfile:" + path.string()});
    ASSERT_EQ(StartUp(), "") << c.Name;
    ASSERT_TRUE(Form->isVisible()) << c.Name;
    EXPECT_TRUE(gWarmUpsAsked.empty()) << c.Name << ": asked in the pass that showed the window";
    if (c.Hidden) {
      Form->hide();
      Form->IdlePass();
      EXPECT_TRUE(gWarmUpsAsked.empty()) << c.Name << ": asked behind a hidden window";
      Form->show();
    }
    for (int i = 0; i < 3; ++i) Form->IdlePass();
    EXPECT_TRUE(gWarmUpsAsked.empty()) << c.Name << ": asked before anyone acted";

    QWidget* target = Form->DesktopView;
    switch (c.Act) {
      case actKey: {
        QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
        QApplication::sendEvent(target, &key);
        break;
      }
      case actClick: {
        QMouseEvent click(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(target, &click);
        break;
      }
      case actView: {
        auto* view = new TQnFrame(nullptr);
        PlaceInDockSite("client", view);
        delete view;
        break;
      }
      case actAction: {
        TAction action(nullptr);
        int runs = 0;
        action.OnExecute = TNotifyEvent(&TWarmUpProbe::Run, &runs);
        EXPECT_TRUE(action.Execute()) << c.Name;
        EXPECT_EQ(runs, 1) << c.Name;
        break;
      }
    }
    Form->IdlePass();
    Form->IdlePass();
    EXPECT_EQ(gWarmUpsAsked, c.Warms ? std::vector<QWidget*>{Form.get()} : std::vector<QWidget*>{}) << c.Name;
    Form.reset();
    qnForgetScriptUnitsUsed();
  }
  WarmUpHook = nullptr;
}

class RefusingFrame : public TQnFrame {
 public:
  RefusingFrame() : TQnFrame(nullptr) {}
  bool CanClose(bool) override {
    ++Asked;
    return false;
  }
  int Asked = 0;
};

// Closing asks the frames (newest first), then the desktop script; only
// when both agree does the window close.
TEST_F(DesktopWindow, TheClosingProtocolAsksTheFramesThenTheScript) {
  struct {
    bool FrameRefuses;
    const char* ScriptAnswer;
    bool Closes;
    const char* Log;
  } cases[] = {
      {true, "true", false, "open;"},
      {false, "false", false, "open;closequery;"},
      {false, "true", true, "open;closequery;"},
  };
  for (const auto& c : cases) {
    Create({"-D" + Desktop(std::string("<close>") + c.ScriptAnswer + "</close>")});
    ASSERT_EQ(StartUp(), "");
    std::unique_ptr<RefusingFrame> frame;
    if (c.FrameRefuses) frame = std::make_unique<RefusingFrame>();
    Form->close();
    EXPECT_EQ(Form->Closed(), c.Closes) << c.ScriptAnswer;
    EXPECT_EQ(Log(), c.Log);
    if (frame) {
      EXPECT_EQ(frame->Asked, 1);
    }
    frame.reset();
    Form.reset();
  }
}

// The user closes the program while a script waits for a server that never
// answers, in the wait loop of its own and in the wait window (the
// program's): the closing agreed, the wait ends at once, quietly (no error
// window, the script's run ends there), and the program's event loop ends
// with status 0 long before the request's time-out.
TEST_F(DesktopWindow, ClosingWhileARequestIsNeverAnsweredEndsTheLoopAtOnce) {
  TQnSilentServer server;
  ASSERT_FALSE(server.Port().empty());
  const TQnModalWaitHook savedWait = ModalWaitHook;
  for (const bool window : {false, true}) {
    SCOPED_TRACE(window ? "in the wait window" : "in the wait loop");
    ModalWaitHook = window ? &ModalWait : nullptr;
    Shown.clear();
    TTraceLines::Instance().Clear();
    Create({"-D" + Desktop("<silent-port>" + server.Port() + "</silent-port>")});
    if (window) Answers.push_back([](QDialog&) { return kQnModalRun; });
    using Clock = std::chrono::steady_clock;
    Clock::time_point agreed{};
    // The user's Alt+F4, once the script waits.
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, Form.get(), [&] {
      if (TTraceLines::Instance().Count("requesting") == 0) return;
      user.stop();
      Form->close();
      if (Form->Closed()) agreed = Clock::now();
    });
    user.start(10);
    // Bounds the test when the closing is never agreed.
    QTimer::singleShot(60000, Form.get(), [] { QCoreApplication::exit(99); });
    const int status = QApplication::exec();
    const auto ended = Clock::now();
    qnSetProgramClosing(false);
    EXPECT_EQ(status, 0);
    ASSERT_NE(agreed, Clock::time_point{}) << "the closing was not agreed";
    // The request would wait 30 s; the closing ends it in the next round.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(ended - agreed).count(), 5000);
    EXPECT_EQ(Shown, window ? std::vector<std::string>{"(QDialog)"} : std::vector<std::string>{});
    EXPECT_EQ(Log(), "open;request;closequery;");
    Form.reset();
  }
  ModalWaitHook = savedWait;
}

// A failure that reaches the event loop shows its levels; a critical one
// ends the program with a non-zero status.
TEST_F(DesktopWindow, FailuresReachingTheLoopAreShownAndCriticalOnesEndTheProgram) {
  Create({"-D" + Desktop("")});
  ASSERT_EQ(StartUp(), "");
  qnGuarded([] {
    Exception inner("disk full");
    throw QnException("Saving failed", &inner, false);
  });
  ASSERT_EQ(Shown, std::vector<std::string>{"Saving failed\r\ndisk full"});
  EXPECT_FALSE(Form->Terminating());
  EXPECT_EQ(Form->ExitCode(), 0);

  // Behind the window of the critical one the application takes no input;
  // after a plain one it did.
  bool enabledBehind = true;
  Answers.push_back([&](QDialog&) {
    enabledBehind = Form->isEnabled();
    return int(QDialog::Accepted);
  });
  qnGuarded([] { throw QnException("Broken beyond repair", nullptr, true); });
  EXPECT_FALSE(enabledBehind);
  ASSERT_EQ(Shown.size(), 2u);
  EXPECT_EQ(Shown[1], "Broken beyond repair");
  EXPECT_TRUE(Form->Terminating());
  EXPECT_NE(Form->ExitCode(), 0);
}

// With the error window: a failure of an action shows it; "OK" lets the
// program go on, "Ukončit" ends it.
TEST_F(DesktopWindow, ErrorWindowOfAFailingActionEndsTheProgramOnQuit) {
  Create({"-D" + Desktop("")});
  ASSERT_EQ(StartUp(), "");
  DesktopServices.ShowErrorDialog = &ShowErrorDialog;
  for (const int answer : {int(QDialog::Accepted), qnErrorResultAbort}) {
    std::string shown;
    ModalAnswerHook = [&](QDialog& D) {
      auto* f = dynamic_cast<TQnErrorForm*>(&D);
      if (!f) return Answer(D);
      shown = qnStdStr(f->Label1->text());
      return answer;
    };
    qnGuarded([] { throw Exception("the action failed"); });
    EXPECT_EQ(shown, "the action failed");
    EXPECT_EQ(Form->Terminating(), answer == qnErrorResultAbort) << answer;
  }
}

}  // namespace
}  // namespace qn
