// The dialog windows answered through the modal route: what each run
// operation returns for OK, Storno and the close box, the fields it fills
// from its arguments, its checks, and a picture of each window taken while
// it is open (non-empty, a few pixels where they must be).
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
#include "qn/gui/qnChangePwds.h"
#include "qn/gui/qnDateDlgs.h"
#include "qn/gui/qnDateTimeDlgs.h"
#include "qn/gui/qnLoginDialogs.h"
#include "qn/gui/qnLoginDlgs.h"
#include "qn/gui/qnRadioSelects.h"
#include "qn/gui/qnShowIcons.h"
#include "qn/gui/qnTimedOks.h"
#include "tests/gui/DialogTestSupport.h"

namespace qn {
namespace {

// Tests the program's modal dialogs from the inside. A test stores a lambda in ModalAnswerHook and
// calls a dialog function; the lambda receives the open window, casts it to its form class, copies
// out what it shows, fills fields and usually clicks a button. It then returns kQnModalRun, or a
// result code that answers in place of a click. Once the function is back, the test compares the
// copies, the return value and the arguments passed by reference. The hook is shared global state,
// so the fixture clears it after each test, and a test with several runs sets it anew.
class DialogWindows : public ::testing::Test {
 protected:
  // The hooks capture locals of the test body by reference. One left in place would refer to dead
  // variables in the next test, so it is removed here, which also covers a test that returned
  // early from a failed ASSERT.
  void TearDown() override { ModalAnswerHook = nullptr; }
};

// The dialog functions take their texts in code page 1250, while literals in this source are
// UTF-8. Plain ASCII is the same in both, so only texts with Czech letters need the conversion.
std::string Cp(const char* Utf8) { return qnUtf8ToCp1250(Utf8); }

// --- server login

struct TLoginSeen {
  QString Header, HeaderHint, ServerText, Role;
  // RoleEnabled starts as the opposite of what the test expects, so a hook that was never called
  // fails there instead of passing on the defaults.
  bool HeaderRed = false, ServerEnabled = false, ServerEditable = false, RoleEnabled = true;
  int ServerCount = 0;
  QString Password;
};

// Copies the values out while the window is open, because the form is gone once dlgLogin has
// returned. It has to run before the hook types or chooses anything: the empty Password it reports
// is only true of a fresh window.
TLoginSeen SeeLogin(TLoginDlgForm& F) {
  TLoginSeen s;
  s.Header = F.Label5->text();
  s.HeaderHint = F.Label5->toolTip();
  const QImage shot = ExpectScreenshot(F);
  // The header's corner shows its background.
  s.HeaderRed = shot.pixelColor(2, 2) == QColor(0xFF, 0x64, 0x64);
  s.ServerText = F.ServerCombo->currentText();
  s.ServerEnabled = F.ServerCombo->isEnabled();
  s.ServerEditable = F.ServerCombo->isEditable();
  s.ServerCount = F.ServerCombo->count();
  s.RoleEnabled = F.RoleCombo->isEnabled();
  s.Role = F.RoleCombo->currentText();
  s.Password = F.PasswordEdit->text();
  return s;
}

TEST_F(DialogWindows, LoginHeaderAndServerBox) {
  struct {
    const char* Name;
    const char* Caption;
    const char* Server;
    const char* Servers;  // CR LF separated; null for no list
    const char* Header;
    bool Red;
    const char* Shown;
    // A single entry leaves nothing to choose, so the box is disabled; with no entry or with two
    // it is enabled.
    bool Enabled;
    int Count;
    int Choose;  // the row chosen before OK, -1 for none
    const char* ServerOut;
  } cases[] = {
      {"warning caption", "!Pozor server", "", nullptr, "Pozor server", true, "", true, 0, -1, ""},
      {"plain caption", "Server A", "", nullptr, "Server A", false, "", true, 0, -1, ""},
      {"one entry fixed", "x", "10.0.0.1", "Main=10.0.0.1", "x", false, "Main", false, 1, -1, "10.0.0.1"},
      {"choose second", "x", "10.0.0.1", "Main=10.0.0.1\r\nTest=10.0.0.2", "x", false, "Main", true, 2, 1,
       "10.0.0.2"},
      // An empty Server is the value of an entry without one.
      {"no value keeps name", "x", "", "Main=10.0.0.1\r\nBare=", "x", false, "Bare", true, 2, -1, "Bare"},
      {"no list one server", "x", "srv=9", nullptr, "x", false, "srv", false, 1, -1, "srv"},
  };
  for (auto& c : cases) {
    TStringList servers;
    // In the cases with a null list dlgLogin gets a null pointer, not an empty list.
    if (c.Servers) servers.SetText(c.Servers);
    TLoginSeen seen;
    ModalAnswerHook = [&](QDialog& Dialog) {
      auto& f = dynamic_cast<TLoginDlgForm&>(Dialog);
      seen = SeeLogin(f);
      // With -1 the row preselected from the Server argument stays, so the returned server also
      // checks that preselection.
      if (c.Choose >= 0) f.ServerCombo->setCurrentIndex(c.Choose);
      f.PasswordEdit->setText("tajne");
      f.Button1->click();
      return kQnModalRun;
    };
    // The password starts as "old" so that two things can be told apart: the box must open empty
    // in spite of it, and "tajne" must replace it.
    std::string user = "jan", password = "old", server = c.Server, role = "r";
    EXPECT_TRUE(dlgLogin(c.Caption, user, password, server, role, c.Servers ? &servers : nullptr, nullptr))
        << c.Name;
    EXPECT_EQ(seen.Header, QString(c.Header)) << c.Name;
    // The tooltip keeps the whole caption, including the "!" that the header text drops.
    EXPECT_EQ(seen.HeaderHint, QString(c.Caption)) << c.Name;
    EXPECT_EQ(seen.HeaderRed, c.Red) << c.Name;
    EXPECT_EQ(seen.ServerText, QString(c.Shown)) << c.Name;
    EXPECT_EQ(seen.ServerEnabled, c.Enabled) << c.Name;
    EXPECT_FALSE(seen.ServerEditable) << c.Name;
    EXPECT_EQ(seen.ServerCount, c.Count) << c.Name;
    // No role list is passed, so the role box is disabled, yet it still shows the role given and
    // hands it back unchanged.
    EXPECT_FALSE(seen.RoleEnabled) << c.Name;
    EXPECT_EQ(seen.Role, QString("r")) << c.Name;
    // The password is never shown.
    EXPECT_EQ(seen.Password, QString()) << c.Name;
    EXPECT_EQ(user, "jan") << c.Name;
    EXPECT_EQ(password, "tajne") << c.Name;
    EXPECT_EQ(server, c.ServerOut) << c.Name;
    EXPECT_EQ(role, "r") << c.Name;
  }
}

// Walks one window through refused confirmations. OK without a password moves the caret there, the
// send action without a role moves it to the role box, and only Button2 closes the window, which
// gives "user", "password", "role", "role closed".
TEST_F(DialogWindows, LoginKeepsEmptyFieldsOpenAndCancelChangesNothing) {
  std::vector<std::string> steps;
  ModalAnswerHook = [&](QDialog& Dialog) {
    auto& f = dynamic_cast<TLoginDlgForm&>(Dialog);
    // Uses the window's own focusWidget(), which names the child that holds or would get the
    // focus, so the answer does not depend on the window being active on the desktop.
    auto where = [&] {
      return std::string(f.focusWidget() == f.UserEdit ? "user" : f.focusWidget() == f.PasswordEdit ? "password"
                         : f.focusWidget() == f.RoleCombo                                            ? "role"
                                                                                                     : "other") +
             (f.isVisible() ? "" : " closed");
    };
    // At first show the caret went into the first empty field.
    steps.push_back(where());
    f.UserEdit->setText("eva");
    f.Button1->click();
    steps.push_back(where());
    f.PasswordEdit->setText("pw");
    f.SendItem->trigger();
    // A role list makes the role required, and the role box usable.
    steps.push_back(where());
    f.RoleCombo->setEditText("admin");
    f.Button2->click();
    steps.push_back(where());
    return kQnModalRun;
  };
  TStringList roles;
  roles.SetText("admin\r\nuser");
  std::string user, password = "p", server = "s", role;
  // The hook typed "eva", "pw" and "admin" before cancelling; none of it may reach the arguments.
  EXPECT_FALSE(dlgLogin("x", user, password, server, role, nullptr, &roles));
  EXPECT_EQ(steps, (std::vector<std::string>{"user", "password", "role", "role closed"}));
  EXPECT_EQ(user, "");
  EXPECT_EQ(password, "p");
  EXPECT_EQ(server, "s");
  EXPECT_EQ(role, "");

  // The second run starts from the same strings, which the cancelled one left alone, and fills all
  // required fields, so the send action alone confirms.
  ModalAnswerHook = [&](QDialog& Dialog) {
    auto& f = dynamic_cast<TLoginDlgForm&>(Dialog);
    EXPECT_EQ(f.RoleCombo->count(), 2);
    EXPECT_TRUE(f.RoleCombo->isEnabled());
    f.UserEdit->setText("eva");
    f.PasswordEdit->setText("pw");
    f.RoleCombo->setEditText("user");
    f.SendItem->trigger();
    return kQnModalRun;
  };
  EXPECT_TRUE(dlgLogin("x", user, password, server, role, nullptr, &roles));
  EXPECT_EQ(user, "eva");
  EXPECT_EQ(password, "pw");
  EXPECT_EQ(role, "user");
  EXPECT_EQ(server, "s");
}

// Holding Shift while the dialog opens makes the server box editable. The key state comes from the
// X server through xdotool, hence the skip when there is no display.
TEST_F(DialogWindows, LoginWithShiftTakesAnyServer) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "no X server";
  // The key must be down before dlgLogin is called. If it cannot be pressed the rest would prove
  // nothing, so the test stops here.
  ASSERT_TRUE(XdoTool({"keydown", "shift"}));
  bool editable = false, enabled = false;
  int top = -1;
  ModalAnswerHook = [&](QDialog& Dialog) {
    auto& f = dynamic_cast<TLoginDlgForm&>(Dialog);
    editable = f.ServerCombo->isEditable();
    enabled = f.ServerCombo->isEnabled();
    top = f.pos().y();
    f.ServerCombo->setEditText("other:3000");
    f.PasswordEdit->setText("x");
    f.Button1->click();
    return kQnModalRun;
  };
  TStringList servers;
  servers.SetText("Main=10.0.0.1");
  std::string user = "u", password, server = "10.0.0.1", role;
  const bool ok = dlgLogin("x", user, password, server, role, &servers, nullptr);
  // The key is held in the X server, not in this process, so without this it would stay down for
  // whatever runs next.
  XdoTool({"keyup", "shift"});
  EXPECT_TRUE(ok);
  EXPECT_TRUE(editable);
  // The list has one entry, which without Shift would leave the box disabled.
  EXPECT_TRUE(enabled);
  EXPECT_EQ(top, 10);
  // The typed text matches no entry name and comes back as it was typed.
  EXPECT_EQ(server, "other:3000");
}

// --- date and date-time

TEST_F(DialogWindows, DateDialog) {
  struct {
    int32_t In;
    bool Ok;
    int32_t Pick;  // 0: leave the calendar as it opened
    int32_t Out;
  } cases[] = {{45000, true, 0, 45000}, {45000, true, 45001, 45001}, {45000, false, 45010, 45000}, {0, false, 0, 0}};
  for (auto& c : cases) {
    QDate shown;
    QString caption, month;
    // Starts on Sunday so that the check for Monday passes only if the hook really read the
    // calendar.
    Qt::DayOfWeek first = Qt::Sunday;
    ModalAnswerHook = [&](QDialog& Dialog) {
      auto& f = dynamic_cast<TQnDateDlgForm&>(Dialog);
      ExpectScreenshot(f);
      shown = f.MonthCalendar1->selectedDate();
      // The button is found by the object name Qt gives it inside QCalendarWidget. If it is not
      // found, month stays empty and the check of the Czech name fails.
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
      // Checked only for the fixed day, since for 0 the month depends on when the test runs.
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
  double dt = 45000.75;
  EXPECT_TRUE(dlgDateTime("x", dt));
  EXPECT_EQ(day, QDate(2023, 3, 15));
  EXPECT_EQ(time, QTime(18, 0));
  EXPECT_DOUBLE_EQ(dt, 45001 + 6.5 / 24);

  // Zero opens on the present moment; the close box changes nothing.
  ModalAnswerHook = [&](QDialog& Dialog) {
    auto& f = dynamic_cast<TQnDateTimeDlg&>(Dialog);
    day = f.MonthCalendar1->selectedDate();
    // Closes the window without either button, which must count as a cancel.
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
        // value(0) yields null when nothing matches, and the check below tests the pointer before
        // it asks for the icon.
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
    // The list must have one row for each name the image server knows.
    EXPECT_EQ(rows, ImageServer()->GetNames()->Count());
    EXPECT_EQ(icon, c.Out) << c.In;
  }
}

TEST_F(DialogWindows, IconDoubleClickIsOk) {
  ModalAnswerHook = [&](QDialog& Dialog) {
    auto& f = dynamic_cast<TShowIconsForm&>(Dialog);
    QListWidgetItem* item = f.ListView1->findItems("ALERT", Qt::MatchExactly).value(0);
    f.ListView1->setCurrentItem(item);
    // Emitting the signal does not move the selection as a real double click would, so the item is
    // made current first.
    emit f.ListView1->itemDoubleClicked(item);
    return kQnModalRun;
  };
  std::string icon = "BLUE";
  EXPECT_TRUE(dlgIcon("x", icon));
  EXPECT_EQ(icon, "ALERT");
}

// --- password change

TEST_F(DialogWindows, PasswordChangeEnablesOkOnlyForAGoodPair) {
  struct {
    const char* Old;
    const char* New1;
    const char* New2;
    bool Enabled;
  } cases[] = {
      {"old", "a", "a", true},   {"old", "a", "b", false}, {"", "a", "a", false},
      {"old", "", "", false},    {"old", "A", "a", false}, {"old", "a ", "a", false},
  };
  for (auto& c : cases) {
    // Both flags start as the opposite of the expected value, so a hook that did not run cannot
    // pass.
    bool enabled = !c.Enabled, button = !c.Enabled;
    ModalAnswerHook = [&](QDialog& Dialog) {
      auto& f = dynamic_cast<TChangePwdForm&>(Dialog);
      f.OldPwdEdit->setText(c.Old);
      f.NewPwd1Edit->setText(c.New1);
      f.NewPwd2Edit->setText(c.New2);
      enabled = f.OkAction->isEnabled();
      button = f.Button1->isEnabled();
      // A disabled OK does not close the window.
      f.OkAction->trigger();
      f.Button1->click();
      // With a bad pair the window is still open here and has to be cancelled, or the modal run
      // would go on without an answer. With a good pair it has already closed.
      if (f.isVisible()) f.Button2->click();
      return kQnModalRun;
    };
    std::string oldPwd = "x", newPwd = "y";
    EXPECT_EQ(qnChangePwdDlg("x", oldPwd, newPwd), c.Enabled) << c.Old << "/" << c.New1 << "/" << c.New2;
    EXPECT_EQ(enabled, c.Enabled) << c.Old << "/" << c.New1 << "/" << c.New2;
    EXPECT_EQ(button, c.Enabled) << c.Old << "/" << c.New1 << "/" << c.New2;
    EXPECT_EQ(oldPwd, c.Enabled ? c.Old : "x");
    // Unlike the old password, which keeps "x" after a cancel, the new one comes back empty, so
    // the "y" passed in is lost either way.
    EXPECT_EQ(newPwd, c.Enabled ? c.New1 : "");
  }
}

// The caret goes to the first new-password box only when an old password was passed in; with an
// empty one it must be elsewhere.
TEST_F(DialogWindows, PasswordChangeStartsFromTheOldPassword) {
  for (const char* old : {"", "secret"}) {
    QString header, shownOld;
    QWidget* focus = nullptr;
    // Kept only to compare addresses after the run; the form is gone by then, so neither pointer
    // may be dereferenced.
    QWidget* newPwd1 = nullptr;
    ModalAnswerHook = [&](QDialog& Dialog) {
      auto& f = dynamic_cast<TChangePwdForm&>(Dialog);
      newPwd1 = f.NewPwd1Edit;
      ExpectScreenshot(f);
      header = f.Label2->text();
      shownOld = f.OldPwdEdit->text();
      focus = f.focusWidget();
      EXPECT_EQ(f.OldPwdEdit->echoMode(), QLineEdit::Password);
      EXPECT_EQ(f.windowTitle(), QString::fromUtf8("Změna hesla"));
      // Answers with a result code directly, without a click on a button.
      return int(kQnDlgCancel);
    };
    std::string o = old, n = "left over";
    EXPECT_FALSE(qnChangePwdDlg(Cp("Změna hesla pro účet jan@server"), o, n));
    EXPECT_EQ(header, QString::fromUtf8("Změna hesla pro účet jan@server"));
    EXPECT_EQ(shownOld, QString(old));
    if (*old) EXPECT_EQ(focus, newPwd1);
    else EXPECT_NE(focus, newPwd1);
    EXPECT_EQ(o, old);
    // The new password is emptied on entry.
    EXPECT_EQ(n, "");
  }
}

// --- timed message

TEST_F(DialogWindows, TimedMessageClosesByItselfOrByOk) {
  // No answer: the window runs until its time is out.
  for (uint32_t timeout : {0u, 60u}) {
    int last = -1;
    QString text;
    ModalAnswerHook = [&](QDialog& Dialog) {
      auto& f = dynamic_cast<TTimedOkForm&>(Dialog);
      ExpectScreenshot(f);
      text = f.Label1->text();
      // Records the last value the progress bar reports. The bar is the sender, so the connection
      // ends with the form, while last is still alive.
      QObject::connect(f.ProgressBar1, &QProgressBar::valueChanged, [&](int V) { last = V; });
      return kQnModalRun;
    };
    EXPECT_FALSE(dlgTimedOk(Cp("Uloženo"), timeout)) << timeout;
    // The bar must reach 100 before the window closes, even with a time-out of 0.
    EXPECT_EQ(last, 100) << timeout;
    EXPECT_EQ(text, QString::fromUtf8("Uloženo"));
  }
  ModalAnswerHook = [&](QDialog& Dialog) {
    auto& f = dynamic_cast<TTimedOkForm&>(Dialog);
    EXPECT_EQ(f.windowTitle(), QString::fromStdU16String(qnCp1250ToUtf16(qnApplicationTitle())));
    f.Button1->click();
    return kQnModalRun;
  };
  // Three seconds leave the click ample time to come before the time-out.
  EXPECT_TRUE(dlgTimedOk("x", 3000));
}

TEST_F(DialogWindows, TimedMessageShareOfLongTimes) {
  // The share is computed in 64 bits: the longest time-out never jumps to
  // the end early.
  TTimedOkForm f(nullptr);
  // The largest 32-bit value. The form is built and started directly, without a modal run, so its
  // state can be read right after the start.
  f.Start(4294967295u);
  EXPECT_EQ(f.Step(), 0);
  // A running timer shows that the start did not already count as the end.
  EXPECT_TRUE(f.Timer1->isActive());
}

// --- radio choice

TEST_F(DialogWindows, RadioChoice) {
  struct {
    int32_t In;
    int Checked;  // on opening, -1 none
    int Click;    // -1: none
    bool Ok;
    int32_t Out;
  } cases[] = {{1, 1, -1, true, 1}, {5, -1, -1, true, -1}, {-1, -1, 2, true, 2}, {0, 0, 2, false, 0},
               {-7, -1, -1, true, -1}};
  for (auto& c : cases) {
    // -2 is not among the expected values, so it shows up if the hook never ran.
    int checked = -2, buttons = 0;
    bool focused = false;
    ModalAnswerHook = [&](QDialog& Dialog) {
      auto& f = dynamic_cast<TRadioSelectFrm&>(Dialog);
      ExpectScreenshot(f);
      checked = f.ItemIndex();
      buttons = f.Buttons->buttons().size();
      // The index is tested first, so no button is looked up for -1. With a preselected choice its
      // button must have the focus.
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
    QMouseEvent dbl(QEvent::MouseButtonDblClick, at, b->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    // sendEvent delivers before it returns, so the event may live on the stack; postEvent would
    // take ownership of it.
    QApplication::sendEvent(b, &dbl);
    return kQnModalRun;
  };
  int32_t v = 0;
  // The lines here are separated by LF alone, while the test above uses CR LF; both must split
  // into choices.
  EXPECT_TRUE(dlgRadioSelect("x", "a\nb", v));
  EXPECT_EQ(v, 1);
}

// --- database login

TEST_F(DialogWindows, DatabaseLoginPrompt) {
  // The database layer asks through this hook. The test does not set it, so this checks that it
  // already points to the dialog's prompt.
  EXPECT_EQ(DbLoginHook, &qnDbLoginPrompt);
  struct {
    const char* Params;
    bool Ok;
    // Null where the parameters have no USER_NAME; the box then offers the name from qnUserName().
    const char* User;  // shown
    // OK replaces the three values and keeps the lines in order; a cancel leaves the lines as they
    // were. Text() ends the last line with CR LF too, hence the ending the input lacks.
    const char* After;
  } cases[] = {
      {"USER_NAME=sysdba\r\nPASSWORD=pw\r\nROLE=r1", true, "sysdba", "USER_NAME=eva\r\nPASSWORD=new\r\nROLE=r2\r\n"},
      {"PASSWORD=pw\r\nDATABASE=x.fdb", false, nullptr, "PASSWORD=pw\r\nDATABASE=x.fdb\r\n"},
  };
  for (auto& c : cases) {
    QString header, user, password, role;
    ModalAnswerHook = [&](QDialog& Dialog) {
      auto& f = dynamic_cast<TQnLoginDialog&>(Dialog);
      ExpectScreenshot(f);
      header = f.Label4->text();
      user = f.Edit1->text();
      password = f.Edit2->text();
      role = f.Edit3->text();
      // Typed in the cancelled case as well, to show that the parameters do not take it over.
      f.Edit1->setText("eva");
      f.Edit2->setText("new");
      f.Edit3->setText("r2");
      (c.Ok ? f.Button1 : f.Button2)->click();
      return kQnModalRun;
    };
    TStringList params;
    params.SetText(c.Params);
    EXPECT_EQ(DbLoginHook(" <main> ", &params), c.Ok);
    // The blank before "<main>" is kept, which gives two in a row, and the one after it is
    // dropped.
    EXPECT_EQ(header, QString::fromUtf8("Databázové spojení  <main>"));
    EXPECT_EQ(user, c.User ? QString(c.User) : qnQStr(qnUserName()));
    EXPECT_EQ(password, QString("pw"));
    // Ok also tells the cases apart here: only the confirmed one has a ROLE line, and without one
    // the box is empty.
    EXPECT_EQ(role, QString(c.Ok ? "r1" : ""));
    EXPECT_EQ(params.Text(), c.After);
  }
}

TEST_F(DialogWindows, EveryWindowIsFreedAlsoWhenTheAnswerFails) {
  const int before = qnApplicationComponent()->ComponentCount();
  // The return type is spelled out because the body only throws; it would otherwise be deduced as
  // void and not fit the hook.
  ModalAnswerHook = [&](QDialog&) -> int {
    // While a dialog is open it is one more component of the application object, so the count
    // shows whether it was freed.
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
  // After seven runs that ended in an exception the count is back where it began, so no window was
  // left behind.
  EXPECT_EQ(qnApplicationComponent()->ComponentCount(), before);
  EXPECT_EQ(s, "s");
  // The old password survives the failure. u is not checked, because it was passed as the new
  // password, which is emptied on entry.
  EXPECT_EQ(t, "t");
  EXPECT_EQ(i, 3);
  EXPECT_EQ(d, 4);
}

}  // namespace
}  // namespace qn
