// The dialog windows answered through the modal route: what each run
// operation returns for OK, Storno and the close box, the fields it fills
// from its arguments, its checks, and a picture of each window taken while
// it is open (non-empty, a few pixels where they must be). The login and
// password windows are in LoginWindowsTest.cpp.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDate>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>
#include <QToolButton>
#include <set>
#include <string>

#include "qn/common/qnCommon_Desktop.h"
#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlLists.h"
#include "qn/common/qnCommon.h"
#include "qn/common/qnModals.h"
#include "qn/documents/qnImageServers.h"
#include "qn/gui/dialogs/qnChangePwds.h"
#include "qn/gui/dialogs/qnDateDlgs.h"
#include "qn/gui/dialogs/qnDateTimeDlgs.h"
#include "qn/gui/dialogs/qnLoginDialogs.h"
#include "qn/gui/dialogs/qnLoginDlgs.h"
#include "qn/gui/dialogs/qnRadioSelects.h"
#include "qn/gui/dialogs/qnShowIcons.h"
#include "qn/gui/dialogs/qnTimedOks.h"
#include "tests/gui/DialogTestSupport.h"

namespace qn {
namespace {

// --- date and date-time

TEST_F(DialogWindows, DateDialog) {
  // The third row picks day 45010 and then cancels, so the caller's 45000 must come back
  // untouched. The second accepts day 45001 and must return just that, and the last checks that
  // cancelling leaves a zero at zero.
  struct {
    int32_t In;
    bool Ok;
    int32_t Pick;  // 0: leave the calendar as it opened
    int32_t Out;
  } cases[] = {{45000, true, 0, 45000}, {45000, true, 45001, 45001}, {45000, false, 45010, 45000}, {0, false, 0, 0}};
  for (auto& c : cases) {
    QDate shown;
    QString caption, month;
    Qt::DayOfWeek first = Qt::Sunday;
    // The hook is called with the real window while dlgDate is still running. It clicks a button
    // and returns kQnModalRun, so the outcome comes from the window's own handlers and not from
    // the hook's return value. The locals it captures live in the loop body, so a new hook is set
    // for each case.
    ModalAnswerHook = [&](QDialog& Dialog) {
      auto& f = dynamic_cast<TQnDateDlgForm&>(Dialog);
      ExpectScreenshot(f);
      shown = f.MonthCalendar1->selectedDate();
      // This is the object name Qt gives the month button inside its calendar. If the lookup finds
      // nothing, month stays empty and the check below fails instead of a null pointer being used.
      if (auto* b = f.MonthCalendar1->findChild<QToolButton*>("qt_calendar_monthbutton")) month = b->text();
      first = f.MonthCalendar1->firstDayOfWeek();
      caption = f.windowTitle();
      if (c.Pick) f.MonthCalendar1->setSelectedDate(qnDayToDate(c.Pick));
      (c.Ok ? f.Button1 : f.Button2)->click();
      return kQnModalRun;
    };
    int32_t d = c.In;
    EXPECT_EQ(dlgDate(Cp("Datum nástupu"), d), c.Ok) << c.In;
    EXPECT_EQ(d, c.Out) << c.In;
    EXPECT_EQ(caption, QString::fromUtf8("Datum nástupu"));
    // Day 45000 is 15 March 2023; 0 opens on today.
    EXPECT_EQ(shown, c.In ? QDate(2023, 3, 15) : QDate::currentDate()) << c.In;
    // The calendar speaks Czech whatever the environment's locale: the
    // month's name, and weeks starting on Monday.
    if (c.In) {
      // The month is fixed only for day 45000. A calendar opened from 0 shows whatever month it is
      // today, so that row is left out.
      EXPECT_EQ(month, QString::fromUtf8("březen"));
    }
    EXPECT_EQ(first, Qt::Monday);
  }
}

TEST_F(DialogWindows, DateTimeDialog) {
  QDate day;
  QTime time;
  ModalAnswerHook = [&](QDialog& Dialog) {
    auto& f = dynamic_cast<TQnDateTimeDlg&>(Dialog);
    ExpectScreenshot(f);
    day = f.MonthCalendar1->selectedDate();
    time = f.DateTimePicker1->time();
    f.MonthCalendar1->setSelectedDate(QDate(2023, 3, 16));
    f.DateTimePicker1->setTime(QTime(6, 30));
    f.Button1->click();
    return kQnModalRun;
  };
  // The whole part is the day and the fraction the time of day: 45000 is 15 March 2023 and 0.75 of
  // 24 hours is 18:00.
  double dt = 45000.75;
  EXPECT_TRUE(dlgDateTime("x", dt));
  EXPECT_EQ(day, QDate(2023, 3, 15));
  EXPECT_EQ(time, QTime(18, 0));
  // The hook moves the window one day on and to 6:30, which must come back as 45001 plus 6.5 hours
  // out of 24.
  EXPECT_DOUBLE_EQ(dt, 45001 + 6.5 / 24);

  // Zero opens on the present moment; the close box changes nothing.
  ModalAnswerHook = [&](QDialog& Dialog) {
    auto& f = dynamic_cast<TQnDateTimeDlg&>(Dialog);
    day = f.MonthCalendar1->selectedDate();
    f.close();
    return kQnModalRun;
  };
  dt = 0;
  EXPECT_FALSE(dlgDateTime("x", dt));
  EXPECT_EQ(day, QDate::currentDate());
  EXPECT_EQ(dt, 0);
}

// --- icons

TEST_F(DialogWindows, IconBrowser) {
  // The name is matched without regard to case, and OK writes back the list's spelling, so "blue"
  // returns as "BLUE". An unknown name opens on DEFAULT. The last row selects ALERT but cancels,
  // so "BLUE" must survive.
  struct {
    const char* In;
    const char* Selected;  // the name selected on opening
    const char* Choose;    // null: OK as it opened
    bool Ok;
    const char* Out;
  } cases[] = {
      {"blue", "BLUE", nullptr, true, "BLUE"},
      {"no-such-icon", "DEFAULT", "ALERT", true, "ALERT"},
      {"BLUE", "BLUE", "ALERT", false, "BLUE"},
  };
  for (auto& c : cases) {
    QString selected;
    int rows = 0;
    ModalAnswerHook = [&](QDialog& Dialog) {
      auto& f = dynamic_cast<TShowIconsForm&>(Dialog);
      const QImage shot = ExpectScreenshot(f);
      rows = f.ListView1->count();
      if (QListWidgetItem* item = f.ListView1->currentItem()) selected = item->text();
      if (c.Choose) {
        // Calling value(0) on an empty result gives null instead of reading past the end, so a
        // missing icon is reported by the check that follows.
        QListWidgetItem* item = f.ListView1->findItems(c.Choose, Qt::MatchExactly).value(0);
        EXPECT_TRUE(item && !item->icon().isNull());
        f.ListView1->setCurrentItem(item);
      }
      (c.Ok ? f.Button1 : f.Button2)->click();
      return kQnModalRun;
    };
    std::string icon = c.In;
    EXPECT_EQ(dlgIcon("Ikona", icon), c.Ok) << c.In;
    EXPECT_EQ(selected, QString(c.Selected)) << c.In;
    EXPECT_EQ(rows, ImageServer()->GetNames()->Count());
    EXPECT_EQ(icon, c.Out) << c.In;
  }
}

TEST_F(DialogWindows, IconDoubleClickIsOk) {
  ModalAnswerHook = [&](QDialog& Dialog) {
    auto& f = dynamic_cast<TShowIconsForm&>(Dialog);
    QListWidgetItem* item = f.ListView1->findItems("ALERT", Qt::MatchExactly).value(0);
    f.ListView1->setCurrentItem(item);
    // The signal is emitted directly, without mouse events. Because the hook then returns
    // kQnModalRun, the window's own slot has to accept the dialog for dlgIcon to return true.
    emit f.ListView1->itemDoubleClicked(item);
    return kQnModalRun;
  };
  std::string icon = "BLUE";
  EXPECT_TRUE(dlgIcon("x", icon));
  EXPECT_EQ(icon, "ALERT");
}

// --- timed message

TEST_F(DialogWindows, TimedMessageClosesByItselfOrByOk) {
  // No answer: the window runs until its time is out.
  for (uint32_t timeout : {0u, 60u}) {
    // The starting -1 is not a value the bar should report, so a final 100 proves that
    // valueChanged arrived. The slot writes to this local by reference, which holds because the
    // window runs and ends inside dlgTimedOk, within the same loop pass.
    int last = -1;
    QString text;
    ModalAnswerHook = [&](QDialog& Dialog) {
      auto& f = dynamic_cast<TTimedOkForm&>(Dialog);
      ExpectScreenshot(f);
      text = f.Label1->text();
      QObject::connect(f.ProgressBar1, &QProgressBar::valueChanged, [&](int V) { last = V; });
      return kQnModalRun;
    };
    EXPECT_FALSE(dlgTimedOk(Cp("Uloženo"), timeout)) << timeout;
    EXPECT_EQ(last, 100) << timeout;
    EXPECT_EQ(text, QString::fromUtf8("Uloženo"));
  }
  ModalAnswerHook = [&](QDialog& Dialog) {
    auto& f = dynamic_cast<TTimedOkForm&>(Dialog);
    EXPECT_EQ(f.windowTitle(), QString::fromStdU16String(qnCp1250ToUtf16(qnApplicationTitle())));
    f.Button1->click();
    return kQnModalRun;
  };
  // The time-out is long enough that the click ends the window first. That is why the result is
  // true here and false in the loop above, where the time ran out.
  EXPECT_TRUE(dlgTimedOk("x", 3000));
}

TEST_F(DialogWindows, TimedMessageShareOfLongTimes) {
  // The share is computed in 64 bits: the longest time-out never jumps to
  // the end early.
  TTimedOkForm f(nullptr);
  // This is the largest 32-bit unsigned value; read as a signed number it would be -1. Step is
  // called by hand with no event loop turning, so share 0 and a timer still active mean the window
  // does not think its time is over.
  f.Start(4294967295u);
  EXPECT_EQ(f.Step(), 0);
  EXPECT_TRUE(f.Timer1->isActive());
}

// --- radio choice

TEST_F(DialogWindows, RadioChoice) {
  // With three choices the valid indexes are 0 to 2. Both 5 and -7 open with nothing checked, and
  // OK then succeeds and returns -1, so an invalid input is not handed back. In the fourth row
  // button 2 is clicked but the dialog cancelled, so 0 stays.
  struct {
    int32_t In;
    int Checked;  // on opening, -1 none
    int Click;    // -1: none
    bool Ok;
    int32_t Out;
  } cases[] = {{1, 1, -1, true, 1}, {5, -1, -1, true, -1}, {-1, -1, 2, true, 2}, {0, 0, 2, false, 0},
               {-7, -1, -1, true, -1}};
  for (auto& c : cases) {
    // ItemIndex gives -1 when nothing is checked, so -2 tells a hook that never ran from a window
    // without a choice.
    int checked = -2, buttons = 0;
    bool focused = false;
    ModalAnswerHook = [&](QDialog& Dialog) {
      auto& f = dynamic_cast<TRadioSelectFrm&>(Dialog);
      ExpectScreenshot(f);
      checked = f.ItemIndex();
      buttons = f.Buttons->buttons().size();
      // The test on c.Checked comes first, so no button is looked up for -1. Where a choice was
      // given, its button must hold the focus as soon as the window opens.
      focused = c.Checked >= 0 && f.focusWidget() == f.Buttons->button(c.Checked);
      EXPECT_TRUE(f.windowFlags() & Qt::WindowStaysOnTopHint);
      if (c.Click >= 0) f.Buttons->button(c.Click)->click();
      (c.Ok ? f.Button1 : f.Button2)->click();
      return kQnModalRun;
    };
    int32_t v = c.In;
    EXPECT_EQ(dlgRadioSelect("Volba", "jedna\r\ndva\r\n" + Cp("tři"), v), c.Ok) << c.In;
    EXPECT_EQ(checked, c.Checked) << c.In;
    EXPECT_EQ(buttons, 3);
    EXPECT_EQ(focused, c.Checked >= 0) << c.In;
    EXPECT_EQ(v, c.Out) << c.In;
  }
}

TEST_F(DialogWindows, RadioDoubleClickIsOk) {
  ModalAnswerHook = [&](QDialog& Dialog) {
    auto& f = dynamic_cast<TRadioSelectFrm&>(Dialog);
    QAbstractButton* b = f.Buttons->button(1);
    const QPointF at(4, 4);
    // Only the double click is sent, with no press or release before it, so it alone must both
    // choose button 1 and accept. sendEvent delivers at once, which is why the event can live on
    // the stack.
    QMouseEvent dbl(QEvent::MouseButtonDblClick, at, b->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(b, &dbl);
    return kQnModalRun;
  };
  int32_t v = 0;
  EXPECT_TRUE(dlgRadioSelect("x", "a\nb", v));
  EXPECT_EQ(v, 1);
}

TEST_F(DialogWindows, EveryWindowIsFreedAlsoWhenTheAnswerFails) {
  // Each window is owned by the application's component while it runs, so the count is one higher
  // inside the hook. After the exceptions it must be back at this value, or a window has leaked.
  const int before = qnApplicationComponent()->ComponentCount();
  // The return type is spelled out because the body only throws, and the lambda would otherwise be
  // deduced to return void.
  ModalAnswerHook = [&](QDialog&) -> int {
    EXPECT_EQ(qnApplicationComponent()->ComponentCount(), before + 1);
    throw std::runtime_error("answer failed");
  };
  std::string s = "s", t = "t", u = "u", v = "v";
  int32_t i = 3;
  double d = 4;
  TStringList params;
  EXPECT_THROW(dlgLogin("x", s, t, u, v, nullptr, nullptr), std::runtime_error);
  EXPECT_THROW(dlgDate("x", i), std::runtime_error);
  EXPECT_THROW(dlgDateTime("x", d), std::runtime_error);
  EXPECT_THROW(dlgIcon("x", s), std::runtime_error);
  EXPECT_THROW(qnChangePwdDlg("x", t, u), std::runtime_error);
  EXPECT_THROW(dlgRadioSelect("x", "a", i), std::runtime_error);
  EXPECT_THROW(qnDbLoginPrompt("x", &params), std::runtime_error);
  EXPECT_EQ(qnApplicationComponent()->ComponentCount(), before);
  // An exception leaves the dialog function before any result is written back, so the arguments
  // checked here keep what the caller gave them.
  EXPECT_EQ(s, "s");
  EXPECT_EQ(t, "t");
  EXPECT_EQ(i, 3);
  EXPECT_EQ(d, 4);
}

}  // namespace
}  // namespace qn
