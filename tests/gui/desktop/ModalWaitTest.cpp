// The modal wait window on a clock of the test's own (each poll moves it on),
// so that time-outs of seconds or days take no time: when it shows, when it
// ends on completion, cancel and time-out, deadlines beyond 32 bits, errors
// of the poll, the one window kept hidden between waits, a wait inside a
// wait, the program's quit and closing during a wait, and the real window
// under X (a click on "Storno", a look at its pixels); then the line protocol
// waiting in it on the real clock.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProcess>
#include <xcb/xcb.h>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>
#include <thread>

#include "platform/rtl/rtlCodePage.h"
#include "qn/common/qnCommon.h"
#include "qn/common/qnModals.h"
#include "qn/common/qnWaits.h"
#include "qn/gui/desktop/qnForms.h"
#include "qn/gui/desktop/qnModalWait.h"
#include "qn/net/qnDatobotRequests.h"
#include "qn/net/qnNets.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/qnTestProcess.h"
#include "tests/support/qnTestEventLoop.h"
#include "tests/support/qnTestSupport.h"

namespace qn {
namespace {

int64_t gNow = 0;
int64_t TestTicks() { return gNow; }

class ModalWaitWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    gNow = 1000;
    ModalWaitTicks = TestTicks;
    // Counts the windows the route runs; the polls find the window itself
    // (its timer may run before the answer).
    ModalAnswerHook = [this](QDialog& Dialog) {
      EXPECT_TRUE(dynamic_cast<TModalWaitFrm*>(&Dialog)) << "another dialog";
      ++Shown;
      return kQnModalRun;
    };
  }
  void TearDown() override {
    ModalAnswerHook = nullptr;
    ModalWaitTicks = SavedTicks;
  }

  // A poll that moves the clock by Step, ends after Rounds calls with
  // Result, and reports progress every RestartEvery calls (0: never).
  TQnWaitPollEvent Poll(int64_t Step, int Rounds, bool Result, int RestartEvery = 0) {
    return [=, this](bool, bool& Done, bool& Res, bool& Progress) {
      ++Polls;
      gNow += Step;
      Done = Polls >= Rounds;
      Res = Result;
      Progress = RestartEvery > 0 && Polls % RestartEvery == 0;
    };
  }

  // The wait window running now; nil before it is shown.
  static TModalWaitFrm* Current() {
    return dynamic_cast<TModalWaitFrm*>(QApplication::activeModalWidget());
  }

  TQnTickSource SavedTicks = ModalWaitTicks;
  int Shown = 0;
  int Polls = 0;
};

TEST_F(ModalWaitWindow, AWaitThatIsOverAtOnceShowsNothing) {
  for (bool result : {true, false}) {
    Polls = 0;
    EXPECT_EQ(ModalWait("x", true, 1000, Poll(0, 1, result)), result);
    EXPECT_EQ(Polls, 1);
  }
  EXPECT_EQ(Shown, 0);
}

TEST_F(ModalWaitWindow, EndsOnCompletionOnTimeOutAndAfterProgress) {
  struct {
    const char* Name;
    int TimeoutMs;
    int64_t Step;
    int Rounds;
    int RestartEvery;
    bool Expected;
    int ExpectedPolls;
  } cases[] = {
      {"done in time", 1000, 10, 20, 0, true, 20},
      {"failure reported", 1000, 10, 5, 0, false, 5},
      // Time-out 0: the first round after the deadline passed ends it.
      {"time-out 0", 0, 1, 1000, 0, false, 2},
      {"time-out", 100, 30, 1000, 0, false, 5},
      // Progress every 5 s on a 20 s time-out: never times out.
      {"progress restarts", 20000, 1000, 60, 5, true, 60},
      // The full unsigned range: -1 is about 49 days, not "at once".
      {"49 days", -1, 86400000, 40, 0, true, 40},
      {"49 days run out", -1, 86400000, 100, 0, false, 51},
  };
  for (auto& c : cases) {
    Polls = 0;
    EXPECT_EQ(ModalWait("x", false, c.TimeoutMs, Poll(c.Step, c.Rounds, c.Expected, c.RestartEvery)),
              c.Expected)
        << c.Name;
    EXPECT_EQ(Polls, c.ExpectedPolls) << c.Name;
  }
}

TEST_F(ModalWaitWindow, AnEventEndsTheWaitAtOnceNotTheNextTick) {
  // With an hour between the timer's rounds, only the event that another
  // thread posts can end this wait: the window polls as soon as its loop
  // has handled it.
  const int period = WaitPollPeriodMs.exchange(3600000);
  QObject receiver;
  bool arrived = false;
  std::thread worker;
  const bool result = ModalWait("x", true, 10000, [&](bool, bool& Done, bool& Res, bool&) {
    ++Polls;
    // Once the window runs (the route answered it).
    if (Shown == 1 && !worker.joinable())
      worker = std::thread([&] { QMetaObject::invokeMethod(&receiver, [&] { arrived = true; }, Qt::QueuedConnection); });
    Done = Res = arrived;
  });
  worker.join();
  WaitPollPeriodMs = period;
  EXPECT_TRUE(result);
  EXPECT_EQ(Shown, 1);
  EXPECT_LT(Polls, 50);
}

TEST_F(ModalWaitWindow, DeadlinesDoNotWrapAt32Bits) {
  // A 32-bit tick count would wrap between start and deadline here and end
  // the wait at once.
  gNow = 0xFFFFFFF0;
  EXPECT_TRUE(ModalWait("x", false, 100, Poll(10, 8, true)));
  EXPECT_EQ(Polls, 8);
}

TEST_F(ModalWaitWindow, ShowsOnlyAfter250Milliseconds) {
  int w = 0, h = 0;
  qnGetScreenSize(w, h);
  struct {
    int64_t Step;
    int Rounds;
    bool OnScreen;
  } cases[] = {{20, 10, false}, {100, 6, true}};
  for (auto& c : cases) {
    Polls = 0;
    QPoint last;
    bool pendingAtEnd = true, keysOffScreen = false, keysOnScreen = false;
    auto poll = Poll(c.Step, c.Rounds, true);
    EXPECT_TRUE(ModalWait("x", false, 10000, [&](bool Cancel, bool& Done, bool& Res, bool& Progress) {
      poll(Cancel, Done, Res, Progress);
      if (Current()) {
        last = Current()->pos();
        pendingAtEnd = Current()->ShowPending;
        // Off screen it is shown without taking the keyboard; on screen it
        // takes it (for Esc).
        (pendingAtEnd ? keysOffScreen : keysOnScreen) |= !Current()->testAttribute(Qt::WA_ShowWithoutActivating);
      }
    }));
    EXPECT_FALSE(keysOffScreen) << c.Step;
    EXPECT_EQ(keysOnScreen, c.OnScreen) << c.Step;
    if (c.OnScreen) {
      EXPECT_FALSE(pendingAtEnd) << c.Step;
      EXPECT_EQ(last, QPoint(w - 405 * 3 / 2, h - 60 * 3 / 2)) << c.Step;
    } else {
      EXPECT_TRUE(pendingAtEnd) << c.Step;
      EXPECT_EQ(last, QPoint(-405, -60)) << c.Step;
    }
  }
}

TEST_F(ModalWaitWindow, CancelReachesThePollOnlyWhenAllowed) {
  struct {
    bool CanCancel;
    bool ByEscape;
  } cases[] = {{true, false}, {true, true}, {false, false}, {false, true}};
  for (auto& c : cases) {
    Polls = 0;
    bool sawCancel = false;
    const bool result = ModalWait("x", c.CanCancel, 100000, [&](bool Cancel, bool& Done, bool& Res, bool&) {
      ++Polls;
      gNow += 10;
      if (Polls == 2) {
        EXPECT_EQ(Current()->Button1->isEnabled(), c.CanCancel);
        if (c.ByEscape) {
          QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
          QApplication::sendEvent(Current(), &esc);
        } else {
          Current()->Button1->click();
        }
        // Enter never cancels, nor does the close box.
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(Current(), &enter);
        Current()->close();
      }
      sawCancel |= Cancel;
      // The poll decides: it gives up when told, else ends by itself.
      Done = Cancel || Polls == 10;
      Res = !Cancel;
    });
    EXPECT_EQ(sawCancel, c.CanCancel) << c.CanCancel << c.ByEscape;
    EXPECT_EQ(result, !c.CanCancel) << c.CanCancel << c.ByEscape;
    EXPECT_EQ(Polls, c.CanCancel ? 3 : 10);
  }
}

TEST_F(ModalWaitWindow, ProgressCaptionAndClock) {
  std::string caption;
  int percent = -1, face = -1;
  const TQnAnimateHook outer = [](const std::string&, int) {};
  AnimateHook = outer;
  EXPECT_TRUE(ModalWait(qnUtf8ToCp1250("Přihlašování"), true, 100000,
                        [&](bool, bool& Done, bool& Res, bool&) {
                          ++Polls;
                          gNow += 1000;
                          if (Polls == 2) caption = qnUtf16ToCp1250(Current()->Label1->text().toStdU16String());
                          if (Polls == 3) qnAnimate(qnUtf8ToCp1250("Krok č. 2"), 40);
                          if (Polls == 4) {
                            // An empty text moves only the bar.
                            qnAnimate("", 70);
                            caption = qnUtf16ToCp1250(Current()->Label1->text().toStdU16String());
                            percent = Current()->ProgressBar1->value();
                          }
                          if (Polls == 6) face = Current()->Panel3->Face();
                          Done = Polls == 6;
                          Res = true;
                        }));
  EXPECT_EQ(caption, qnUtf8ToCp1250("Krok č. 2"));
  EXPECT_EQ(percent, 70);
  // The clock turns after each poll: five rounds of a second each have
  // passed when the sixth poll looks.
  EXPECT_EQ(face, 4);
  // The caller's progress display is back.
  ASSERT_TRUE(AnimateHook);
  EXPECT_EQ(AnimateHook.target_type(), outer.target_type());
  AnimateHook = nullptr;
}

TEST_F(ModalWaitWindow, ErrorsOfThePollReachTheCallerAfterCleanUp) {
  const int levels = qnWaitCursorLevels();
  try {
    ModalWait("x", true, 100000, [&](bool, bool&, bool&, bool&) {
      ++Polls;
      gNow += 10;
      if (Polls == 3) throw std::runtime_error("poll failed");
    });
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "poll failed");
  }
  EXPECT_EQ(Polls, 3);
  EXPECT_FALSE(AnimateHook);
  EXPECT_EQ(qnWaitCursorLevels(), levels);
  EXPECT_EQ(qnModalLevel(), 0);
}

// The program's closing agreed in a round of the window's events (as the
// desktop agrees it on Alt+F4): the wait ends at once with the quiet abort,
// its window hidden and everything it set back. Agreed before, no window
// shows: only a wait over at its first poll answers.
TEST_F(ModalWaitWindow, TheProgramsClosingEndsTheWaitQuietly) {
  const int levels = qnWaitCursorLevels();
  QPointer<TModalWaitFrm> window;
  qnTestInEventLoop([&] {
    EXPECT_THROW(ModalWait("x", true, 1000,
                           [&](bool, bool& Done, bool&, bool&) {
                             gNow += 10;
                             if (++Polls == 3) {
                               window = Current();
                               QTimer::singleShot(0, [] { qnSetProgramClosing(true); });
                             }
                             Done = false;
                           }),
                 EQnWaitEnded);
  });
  EXPECT_TRUE(qnProgramClosing());
  // The round that saw the closing polled once more, then ended the wait.
  EXPECT_EQ(Polls, 4);
  EXPECT_EQ(Shown, 1);
  EXPECT_TRUE(!window || !window->isVisible());
  EXPECT_FALSE(AnimateHook);
  EXPECT_EQ(qnWaitCursorLevels(), levels);
  EXPECT_EQ(qnModalLevel(), 0);

  Polls = 0;
  qnTestInEventLoop([&] {
    EXPECT_TRUE(ModalWait("x", true, 1000, Poll(10, 1, true)));
    EXPECT_THROW(ModalWait("x", true, 1000, Poll(10, 1000, true)), EQnWaitEnded);
  });
  qnSetProgramClosing(false);
  EXPECT_EQ(Polls, 2);
  EXPECT_EQ(Shown, 1);
}

TEST_F(ModalWaitWindow, TheWaitLoopRunsInsideTheWindowAndWaitsDoNotNest) {
  ASSERT_EQ(ModalWaitHook, &ModalWait);
  bool hookInside = true, nested = false;
  EXPECT_TRUE(qnWaitFor("x", true, 100000, [&](bool, bool& Done, bool& Res, bool&) {
    ++Polls;
    gNow += 10;
    hookInside = ModalWaitHook != nullptr;
    // A wait inside polls by itself, without a second window.
    if (Polls == 2)
      nested = qnWaitFor("inner", false, 1000, [](bool, bool& D, bool& R, bool&) { D = R = true; });
    Done = Res = Polls == 4;
  }));
  EXPECT_FALSE(hookInside);
  EXPECT_TRUE(nested);
  EXPECT_EQ(Shown, 1);
  EXPECT_EQ(ModalWaitHook, &ModalWait);
}

// The wait windows that stand (shown or hidden) and those shown now.
std::pair<int, int> WaitWindows() {
  int all = 0, shown = 0;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (dynamic_cast<TModalWaitFrm*>(w)) {
      ++all;
      shown += w->isVisible();
    }
  return {all, shown};
}

TEST_F(ModalWaitWindow, OneWindowServesEveryWaitAndIsHiddenBetween) {
  // The first wait comes on screen, is cancelled and moves the bar; the
  // next starts as fresh as a new window would.
  QPointer<TModalWaitFrm> first;
  EXPECT_FALSE(ModalWait(qnUtf8ToCp1250("První"), true, 100000, [&](bool Cancel, bool& Done, bool& Res, bool&) {
    ++Polls;
    gNow += 100;
    first = Current();
    if (Polls == 5) {
      qnAnimate("", 70);
      Current()->Button1->click();
    }
    Done = Cancel;
    Res = false;
  }));
  ASSERT_TRUE(first) << "the window went with its wait";
  EXPECT_FALSE(first->ShowPending);
  EXPECT_EQ(WaitWindows(), std::make_pair(1, 0));
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

  struct {
    std::string Caption;
    bool CanCancel;
  } cases[] = {{qnUtf8ToCp1250("Druhá"), false}, {"", true}, {qnUtf8ToCp1250("Druhá"), true}};
  for (auto& c : cases) {
    Polls = 0;
    bool fresh = false;
    EXPECT_TRUE(ModalWait(c.Caption, c.CanCancel, 100000, [&](bool Cancel, bool& Done, bool& Res, bool&) {
      ++Polls;
      if (Polls == 2) {
        TModalWaitFrm* w = Current();
        fresh = w == first && w->pos() == QPoint(-405, -60) && w->ShowPending && !w->CancelRequested &&
                w->ProgressBar1->value() == 0 && w->Button1->isEnabled() == c.CanCancel &&
                qnUtf16ToCp1250(w->Label1->text().toStdU16String()) == c.Caption;
      }
      Done = Res = Polls == 3 && !Cancel;
    })) << c.Caption;
    EXPECT_TRUE(fresh) << c.Caption;
    EXPECT_EQ(WaitWindows(), std::make_pair(1, 0)) << c.Caption;
  }
  EXPECT_EQ(Shown, 4);
}

TEST_F(ModalWaitWindow, AWaitCostsTheSameAfterHundreds) {
  // Each time the window gets the focus, Qt ties its focus changes to the
  // application's; a kept window must not gather those ties, or every
  // focus change of a wait runs once for each wait before it.
  int changes = 0;
  QObject counter;
  QObject::connect(qApp, &QGuiApplication::focusObjectChanged, &counter, [&] { ++changes; });
  std::vector<int> perWait;
  for (int i = 0; i < 200; ++i) {
    changes = 0;
    int polls = 0;
    ModalWait("x", true, 100000, [&](bool, bool& Done, bool& Res, bool&) {
      gNow += 10;
      Done = Res = ++polls == 2;
    });
    if (i == 1 || i == 199) perWait.push_back(changes);
  }
  EXPECT_EQ(perWait[1], perWait[0]);
}

TEST_F(ModalWaitWindow, AWaitInsideAWaitHasAWindowOfItsOwn) {
  // Straight through the hook, as a handler inside the window could: the
  // inner wait leaves the outer one's window, poll and caption as they were.
  TModalWaitFrm* outer = nullptr;
  TModalWaitFrm* inner = nullptr;
  std::string captionAfter;
  bool innerResult = false;
  int outerPolls = 0;
  EXPECT_TRUE(ModalWait(qnUtf8ToCp1250("Venku"), true, 100000, [&](bool, bool& Done, bool& Res, bool&) {
    ++outerPolls;
    gNow += 10;
    if (outerPolls == 2) {
      outer = Current();
      int innerPolls = 0;
      innerResult = ModalWait(qnUtf8ToCp1250("Uvnitř"), true, 100000, [&](bool, bool& D, bool& R, bool&) {
        gNow += 10;
        if (++innerPolls == 2) inner = Current();
        D = R = innerPolls == 3;
      });
      captionAfter = qnUtf16ToCp1250(Current()->Label1->text().toStdU16String());
    }
    Done = Res = outerPolls == 4;
  }));
  EXPECT_TRUE(innerResult);
  ASSERT_TRUE(outer && inner);
  EXPECT_NE(outer, inner);
  EXPECT_EQ(captionAfter, qnUtf8ToCp1250("Venku"));
  EXPECT_EQ(outerPolls, 4);
  EXPECT_EQ(Shown, 2);
  // The inner window is gone, the kept one hidden.
  EXPECT_EQ(WaitWindows(), std::make_pair(1, 0));
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// Notes the quits that reach the application once Over is set.
class TQuitsAfter : public QObject {
 public:
  explicit TQuitsAfter(const bool& Over) : FOver(Over) { QCoreApplication::instance()->installEventFilter(this); }
  bool eventFilter(QObject* Watched, QEvent* E) override {
    if (E->type() == QEvent::Quit && Watched == QCoreApplication::instance() && FOver) ++Count;
    return false;
  }
  int Count = 0;

 private:
  const bool& FOver;
};

TEST_F(ModalWaitWindow, TheProgramsEndEndsALongWait) {
  // A wait of an hour that would go on for 200 polls; the program's quit or
  // its agreed closing comes at the third. The quit ends it (false) and
  // reaches the program's loop once the wait is over, ending it with 0; the
  // closing ends it with the quiet abort, and the test's own fallback,
  // posted behind it, ends the loop with 7.
  struct {
    const char* Name;
    void (*End)();
    int ExpectedCode;
  } cases[] = {{"quit", [] { qnAppTerminate(); }, 0},
               {"closing agreed", [] { qnSetProgramClosing(true); }, 7}};
  for (auto& c : cases) {
    Polls = 0;
    bool waited = true, ended = false, aborted = false;
    QObject context;
    TQuitsAfter quits(ended);
    QTimer::singleShot(0, &context, [&] {
      try {
        waited = qnWaitFor("x", true, 3600000, [&](bool, bool& Done, bool& Res, bool&) {
          ++Polls;
          gNow += 10;
          if (Polls == 3) c.End();
          Done = Polls == 200;
          Res = true;
        });
      } catch (const EQnWaitEnded&) {
        aborted = true;
      }
      ended = true;
      QMetaObject::invokeMethod(
          &context, [&] { if (quits.Count == 0) QCoreApplication::exit(7); }, Qt::QueuedConnection);
    });
    const int code = QApplication::exec();
    qnSetProgramClosing(false);
    EXPECT_TRUE(ended) << c.Name;
    EXPECT_EQ(aborted, c.ExpectedCode == 7) << c.Name;
    EXPECT_TRUE(aborted || !waited) << c.Name;
    EXPECT_LT(Polls, 10) << c.Name;
    EXPECT_EQ(code, c.ExpectedCode) << c.Name;
    EXPECT_EQ(quits.Count, c.ExpectedCode == 0 ? 1 : 0) << c.Name;
    EXPECT_EQ(WaitWindows().second, 0) << c.Name;
  }
  // A wait that begins after the program's loop has ended, its closing
  // agreed, is the program's own last work: it runs to its end.
  qnSetProgramClosing(true);
  Polls = 0;
  EXPECT_TRUE(ModalWait("x", true, 100000, Poll(10, 5, true)));
  qnSetProgramClosing(false);
  EXPECT_EQ(Polls, 5);
}

TEST_F(ModalWaitWindow, UnderXStornoIsClickedAndTheWindowIsPainted) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "no X server";
  ModalWaitTicks = SavedTicks;  // the real clock: the window must come on screen
  QImage shot;
  bool clicked = false;
  const bool result = qnWaitFor(qnUtf8ToCp1250("Čekám"), true, 60000,
                                [&](bool Cancel, bool& Done, bool& Res, bool&) {
    if (Cancel) {
      Done = true;
      Res = false;
      return;
    }
    if (!clicked && Current() && !Current()->ShowPending && Current()->windowHandle() &&
        Current()->windowHandle()->isExposed()) {
      clicked = true;
      shot = Current()->grab().toImage();
      const QPoint c = Current()->Button1->mapToGlobal(Current()->Button1->rect().center());
      XdoTool({"mousemove", QString::number(c.x()), QString::number(c.y()), "click", "1"});
    }
  });
  EXPECT_TRUE(clicked);
  EXPECT_FALSE(result);
  ASSERT_FALSE(shot.isNull());
  EXPECT_EQ(shot.size(), QSize(405, 60));
  // The one-pixel border, and the clock's ring left of the caption.
  EXPECT_LT(qGray(shot.pixel(0, 30)), 128);
  int dark = 0;
  for (int x = 0; x < 24; ++x)
    for (int y = 0; y < 50; ++y) dark += qGray(shot.pixel(x + 2, y + 2)) < 100;
  EXPECT_GT(dark, 10);
}

// A window of another X client (a connection of the test's own), as the
// program the user went to: it takes the keyboard focus and counts the key
// presses that reach it.
class TOtherClient {
 public:
  TOtherClient() : C(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(C)) return;
    xcb_screen_t* Screen = xcb_setup_roots_iterator(xcb_get_setup(C)).data;
    W = xcb_generate_id(C);
    const uint32_t Values[] = {Screen->white_pixel, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(C, XCB_COPY_FROM_PARENT, W, Screen->root, 500, 0, 200, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      Screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, Values);
    xcb_map_window(C, W);
    xcb_flush(C);
    // Mapped once it is exposed.
    while (xcb_generic_event_t* E = xcb_wait_for_event(C)) {
      const bool Exposed = (E->response_type & 0x7f) == XCB_EXPOSE;
      free(E);
      if (Exposed) break;
    }
  }
  ~TOtherClient() { xcb_disconnect(C); }
  TOtherClient(const TOtherClient&) = delete;
  TOtherClient& operator=(const TOtherClient&) = delete;

  bool Ok() const { return !xcb_connection_has_error(C) && W != 0; }
  // The user's click on it.
  void Focus() {
    xcb_set_input_focus(C, XCB_INPUT_FOCUS_POINTER_ROOT, W, XCB_CURRENT_TIME);
    xcb_flush(C);
  }
  bool HasFocus() {
    xcb_get_input_focus_reply_t* R = xcb_get_input_focus_reply(C, xcb_get_input_focus(C), nullptr);
    const bool Has = R && R->focus == W;
    free(R);
    return Has;
  }
  int KeyPresses() {
    while (xcb_generic_event_t* E = xcb_poll_for_event(C)) {
      Presses += (E->response_type & 0x7f) == XCB_KEY_PRESS;
      free(E);
    }
    return Presses;
  }

 private:
  xcb_connection_t* C;
  xcb_window_t W = 0;
  int Presses = 0;
};

TEST_F(ModalWaitWindow, UnderXAnotherProgramTheUserWentToKeepsTheKeyboardThroughTheWaitAndTheDialogAfter) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "no X server";
  ModalWaitTicks = SavedTicks;  // the real clock: the window must come on screen
  // The user started a slow action in the program's window, then went to
  // another program and types there.
  QWidget Main;
  Main.resize(300, 200);
  auto* Button = new QPushButton("Go", &Main);
  int Clicks = 0;
  QObject::connect(Button, &QPushButton::clicked, [&] { ++Clicks; });
  Main.show();
  ASSERT_TRUE(XFocus(Main));
  TOtherClient Other;
  ASSERT_TRUE(Other.Ok());
  Other.Focus();
  ASSERT_TRUE(PumpUntil([] { return QGuiApplication::applicationState() != Qt::ApplicationActive; }));
  const QString Typed = "abcdefgh";
  QProcess Typist;
  auto Type = [&] {
    Typist.start("xdotool", {"type", "--delay", "30", Typed});
    return Typist.waitForStarted();
  };
  bool OnScreen = false, Started = false;
  EXPECT_TRUE(qnWaitFor("slow", true, 60000, [&](bool, bool& Done, bool& Res, bool&) {
    if (!Started) Started = Type();
    // Shown while the program is not the active one, it is no modal
    // window of Qt's.
    for (QWidget* W : QApplication::topLevelWidgets())
      if (auto* Wait = dynamic_cast<TModalWaitFrm*>(W);
          Wait && Wait->isVisible() && !Wait->ShowPending && Wait->windowHandle()->isExposed())
        OnScreen = true;
    Done = OnScreen && Typist.state() == QProcess::NotRunning;
    Res = true;
  }));
  EXPECT_TRUE(OnScreen);
  EXPECT_TRUE(Other.HasFocus()) << "the wait window took the keyboard";
  EXPECT_EQ(Other.KeyPresses(), Typed.size());

  // The question after it: the other program keeps the keyboard; the
  // dialog takes it when the user comes back to the program.
  QDialog Question;
  auto* Edit = new QLineEdit(&Question);
  Edit->setFocus();
  bool Back = false;
  ModalAnswerHook = [&](QDialog& D) {
    EXPECT_EQ(&D, &Question);
    if (!Type()) return int(QDialog::Rejected);
    qnTestPumpUntilFinished(Typist, std::chrono::seconds(20));
    EXPECT_TRUE(Other.HasFocus()) << "the dialog took the keyboard";
    // The window behind the dialog takes no input; the user comes back to
    // it, and clicks there: the dialog takes the keyboard.
    const QPoint At = Button->mapToGlobal(Button->rect().center());
    XdoTool({"mousemove", QString::number(At.x()), QString::number(At.y()), "click", "1"});
    XdoTool({"windowfocus", "--sync", QString::number(Main.winId())});
    XdoTool({"click", "1"});
    Back = PumpUntil([&] { return Question.isActiveWindow(); });
    return int(QDialog::Accepted);
  };
  EXPECT_EQ(qnExecModal(Question), QDialog::Accepted);
  EXPECT_EQ(Other.KeyPresses(), 2 * Typed.size());
  EXPECT_EQ(Edit->text(), "");
  EXPECT_TRUE(Back) << "the dialog did not take the keyboard when the user came back";
  EXPECT_EQ(Clicks, 0);
}

// The line protocol inside the real wait window, against the python3 line
// peer (line_peer.py) sending without end: the window's time-out ends the
// exchange at its bound while bytes still trickle in, and answers false; the
// reply cap ends a stream as fast as it goes sooner, naming the cap.
class LineInModalWait : public ::testing::Test {
 protected:
  void SetUp() override {
    FPeer = std::make_unique<TQnTestPeer>(
        std::vector<std::string>{"/usr/bin/python3", std::string(QN_FIXTURES) + "/net/line_peer.py"});
    FPort = FPeer->ReadLine();
    ASSERT_FALSE(FPort.empty()) << "the peer did not start";
    ASSERT_EQ(ModalWaitHook, &ModalWait) << "the wait window is not installed";
    ModalAnswerHook = [this](QDialog& Dialog) {
      Windows += dynamic_cast<TModalWaitFrm*>(&Dialog) != nullptr;
      return kQnModalRun;
    };
  }
  void TearDown() override {
    ModalAnswerHook = nullptr;
    LineReplyLimit.store(FSavedCap);
  }

  std::unique_ptr<TQnTestPeer> FPeer;
  std::string FPort;
  std::size_t FSavedCap = LineReplyLimit.load();
  int Windows = 0;
};

const struct {
  const char* Name;
  std::string (*Request)(const std::string&, const std::string&, const std::string&, int32_t, std::string&);
  int SlackMs;
} kModalLineClients[] = {{"qnTcpRequestStr", &qnTcpRequestStr, 2000},
                         {"qnNetTcpRequestStr", &qnNetTcpRequestStr, 150}};

TEST_F(LineInModalWait, AStreamWithoutEndEndsAtTheBoundOrTheCap) {
  for (const auto& c : kModalLineClients) {
    // A cap out of reach: the window's time-out ends the wait, which then
    // answers false although bytes came. The peer trickles: a stream as
    // fast as loopback goes piles up hundreds of megabytes in the bound,
    // whose freeing alone outlasted the margin on a loaded machine.
    LineReplyLimit.store(std::size_t{1} << 30);
    std::string value = "TRICKLE\n";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(c.Request("Line", "127.0.0.1", FPort, 1000, value), "Cannot process datobot request") << c.Name;
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(value, "TRICKLE\n") << c.Name;
    // The bound is the behaviour here, with a margin for a loaded machine.
    EXPECT_LT(took, 1000 + c.SlackMs + 1000) << c.Name;

    LineReplyLimit.store(1 << 20);
    value = "STREAM\n";
    EXPECT_EQ(c.Request("Line", "127.0.0.1", FPort, 60000, value), "Line protocol reply larger than 1048576 bytes")
        << c.Name;
    EXPECT_EQ(value, "STREAM\n") << c.Name;
  }
  EXPECT_EQ(Windows, 4);
}

// A request to a server that takes the connection and never answers, in
// the real window: the program's closing, agreed inside the wait, ends it at
// once with the quiet abort (not at the request's time-out, nor as an error
// text the script would go on with).
TEST_F(LineInModalWait, ARequestThatIsNeverAnsweredEndsWhenTheProgramCloses) {
  TQnSilentServer server;
  ASSERT_FALSE(server.Port().empty());
  ModalAnswerHook = [this](QDialog& Dialog) {
    Windows += dynamic_cast<TModalWaitFrm*>(&Dialog) != nullptr;
    QTimer::singleShot(100, [] { qnSetProgramClosing(true); });
    return kQnModalRun;
  };
  for (const auto& c : kModalLineClients) {
    std::string value = "WAIT\n";
    const auto start = std::chrono::steady_clock::now();
    qnTestInEventLoop([&] {
      EXPECT_THROW(c.Request("Line", "127.0.0.1", server.Port(), 20000, value), EQnWaitEnded) << c.Name;
    });
    qnSetProgramClosing(false);
    const auto took =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    // Far below the 20 s the request would wait.
    EXPECT_LT(took, 10) << c.Name;
    EXPECT_EQ(qnModalLevel(), 0) << c.Name;
  }
  EXPECT_EQ(Windows, 2);
}

}  // namespace
}  // namespace qn
