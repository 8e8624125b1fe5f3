// The login windows answered through the modal route: the server login, the
// password change and the database login prompt; what each returns for OK,
// Storno and the close box, the fields it fills and its checks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <string>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlLists.h"
#include "qn/common/qnCommon.h"
#include "qn/common/qnModals.h"
#include "qn/gui/dialogs/qnChangePwds.h"
#include "qn/gui/dialogs/qnLoginDialogs.h"
#include "qn/gui/dialogs/qnLoginDlgs.h"
#include "tests/gui/DialogTestSupport.h"

namespace qn {
namespace {

// --- server login

struct TLoginSeen {
  QString Header, HeaderHint, ServerText, Role;
  // RoleEnabled starts as true, the opposite of what the checks expect, so a run in which the hook
  // never filled this record fails on it.
  bool HeaderRed = false, ServerEnabled = false, ServerEditable = false, RoleEnabled = true;
  int ServerCount = 0;
  QString Password;
};

// Copies the state of the widgets into plain values while the dialog is still open, so the test
// can compare them after dlgLogin has returned. The hook calls it before typing anything,
// otherwise the password and server read here would be the test's own input.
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

// Each row runs one login: the hook records what the window shows, optionally picks a server,
// types a password and presses OK. A leading exclamation mark turns the header red and is dropped
// from its text, while the tool tip keeps the caption whole.
TEST_F(DialogWindows, LoginHeaderAndServerBox) {
  struct {
    const char* Name;
    const char* Caption;
    const char* Server;
    const char* Servers;  // CR LF separated; null for no list
    const char* Header;
    bool Red;
    const char* Shown;
    bool Enabled;
    int Count;
    int Choose;  // the row chosen before OK, -1 for none
    // The server handed back after OK. It is the part after the equals sign of the chosen entry,
    // so row 1 of the two-entry list gives 10.0.0.2. An entry with nothing after the sign gives
    // its name, as Bare does. Without a list, srv=9 is cut to srv both on screen and in the
    // result.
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
    if (c.Servers) servers.SetText(c.Servers);
    TLoginSeen seen;
    // The hook must be set before dlgLogin is called, because it answers the dialog from inside
    // that call. Returning kQnModalRun leaves the result to the button that was clicked.
    ModalAnswerHook = [&](QDialog& Dialog) {
      // A cast to a reference throws std::bad_cast if some other dialog turns up, so the hook
      // can't go on with the wrong window.
      auto& f = dynamic_cast<TLoginDlgForm&>(Dialog);
      seen = SeeLogin(f);
      if (c.Choose >= 0) f.ServerCombo->setCurrentIndex(c.Choose);
      f.PasswordEdit->setText("tajne");
      f.Button1->click();
      return kQnModalRun;
    };
    std::string user = "jan", password = "old", server = c.Server, role = "r";
    // A row without a list passes a null pointer rather than an empty list.
    EXPECT_TRUE(dlgLogin(c.Caption, user, password, server, role, c.Servers ? &servers : nullptr, nullptr))
        << c.Name;
    EXPECT_EQ(seen.Header, QString(c.Header)) << c.Name;
    EXPECT_EQ(seen.HeaderHint, QString(c.Caption)) << c.Name;
    EXPECT_EQ(seen.HeaderRed, c.Red) << c.Name;
    EXPECT_EQ(seen.ServerText, QString(c.Shown)) << c.Name;
    EXPECT_EQ(seen.ServerEnabled, c.Enabled) << c.Name;
    EXPECT_FALSE(seen.ServerEditable) << c.Name;
    EXPECT_EQ(seen.ServerCount, c.Count) << c.Name;
    // No role list is passed here, so the role box is disabled, yet it still shows the role it was
    // given and hands it back unchanged.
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

// The first run walks through the refusals: OK with an empty password, then with an empty role,
// leaves the window open and moves the caret to the missing field. Storno then has to leave all
// four variables as they were. The second run fills everything and is accepted.
TEST_F(DialogWindows, LoginKeepsEmptyFieldsOpenAndCancelChangesNothing) {
  std::vector<std::string> steps;
  ModalAnswerHook = [&](QDialog& Dialog) {
    auto& f = dynamic_cast<TLoginDlgForm&>(Dialog);
    // Names the field holding the caret and adds "closed" once the window is hidden. It asks the
    // form for its focus widget, not the application, so the answer does not depend on the window
    // being active.
    auto where = [&] {
      return std::string(f.focusWidget() == f.UserEdit ? "user" : f.focusWidget() == f.PasswordEdit ? "password"
                         : f.focusWidget() == f.RoleCombo                                            ? "role"
                                                                                                     : "other") +
             (f.isVisible() ? "" : " closed");
    };
    // At first show the caret went into the first empty field.
    steps.push_back(where());
    f.UserEdit->setText("eva");
    // The caller passed the password "p", but the box starts empty, so this OK is refused and the
    // caret goes to the password.
    f.Button1->click();
    steps.push_back(where());
    f.PasswordEdit->setText("pw");
    // Confirms through the action instead of the button; the same checks have to apply on both
    // routes.
    f.SendItem->trigger();
    // A role list makes the role required, and the role box usable.
    steps.push_back(where());
    f.RoleCombo->setEditText("admin");
    f.Button2->click();
    // Storno hides the window without moving the caret, hence "role closed" as the last step.
    steps.push_back(where());
    return kQnModalRun;
  };
  TStringList roles;
  roles.SetText("admin\r\nuser");
  std::string user, password = "p", server = "s", role;
  EXPECT_FALSE(dlgLogin("x", user, password, server, role, nullptr, &roles));
  EXPECT_EQ(steps, (std::vector<std::string>{"user", "password", "role", "role closed"}));
  EXPECT_EQ(user, "");
  EXPECT_EQ(password, "p");
  EXPECT_EQ(server, "s");
  EXPECT_EQ(role, "");

  // Replaces the first hook. The variables carry over from the cancelled run, so user and role are
  // still empty when this login begins.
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

// Holding Shift while the login opens unlocks the server box. The list has a single entry, which
// without Shift would leave the box fixed and disabled.
TEST_F(DialogWindows, LoginWithShiftTakesAnyServer) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "no X server";
  // The key is pressed on the X server itself and has to be down before dlgLogin opens the window.
  ASSERT_TRUE(XdoTool({"keydown", "shift"}));
  bool editable = false, enabled = false;
  // Starts at -1 so that the later comparison with 10 can't pass unless the hook ran.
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
  // The result is kept and checked only after Shift is released, because a key left down would
  // carry over into later tests.
  const bool ok = dlgLogin("x", user, password, server, role, &servers, nullptr);
  XdoTool({"keyup", "shift"});
  EXPECT_TRUE(ok);
  EXPECT_TRUE(editable);
  EXPECT_TRUE(enabled);
  EXPECT_EQ(top, 10);
  // Text typed by hand comes back as it stands, although it matches no entry in the list.
  EXPECT_EQ(server, "other:3000");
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
    // Both flags start as the opposite of the expected value, so they match only if the hook has
    // set them.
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
      // For a good pair the action has already closed the window and this is skipped. For a bad
      // one both OK attempts were ignored, and Storno is needed to end the dialog.
      if (f.isVisible()) f.Button2->click();
      return kQnModalRun;
    };
    std::string oldPwd = "x", newPwd = "y";
    EXPECT_EQ(qnChangePwdDlg("x", oldPwd, newPwd), c.Enabled) << c.Old << "/" << c.New1 << "/" << c.New2;
    EXPECT_EQ(enabled, c.Enabled) << c.Old << "/" << c.New1 << "/" << c.New2;
    EXPECT_EQ(button, c.Enabled) << c.Old << "/" << c.New1 << "/" << c.New2;
    // A refused change keeps the caller's old password "x" but still returns the new one empty,
    // not as "y".
    EXPECT_EQ(oldPwd, c.Enabled ? c.Old : "x");
    EXPECT_EQ(newPwd, c.Enabled ? c.New1 : "");
  }
}

TEST_F(DialogWindows, PasswordChangeStartsFromTheOldPassword) {
  for (const char* old : {"", "secret"}) {
    QString header, shownOld;
    QWidget* focus = nullptr;
    // The two widget pointers are only compared after the dialog ends, never dereferenced, as the
    // form may no longer exist by then.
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
      // Cancels by returning the modal result directly, without pressing a button.
      return int(kQnDlgCancel);
    };
    std::string o = old, n = "left over";
    EXPECT_FALSE(qnChangePwdDlg(Cp("Změna hesla pro účet jan@server"), o, n));
    EXPECT_EQ(header, QString::fromUtf8("Změna hesla pro účet jan@server"));
    EXPECT_EQ(shownOld, QString(old));
    // With a known old password the caret goes straight to the first new one; with an empty old
    // password it must be elsewhere.
    if (*old) EXPECT_EQ(focus, newPwd1);
    else EXPECT_NE(focus, newPwd1);
    EXPECT_EQ(o, old);
    // The new password is emptied on entry.
    EXPECT_EQ(n, "");
  }
}

// --- database login

TEST_F(DialogWindows, DatabaseLoginPrompt) {
  // The rows below call the prompt through this pointer, so it is checked first.
  EXPECT_EQ(DbLoginHook, &qnDbLoginPrompt);
  struct {
    const char* Params;
    bool Ok;
    // Null means the parameters hold no user name, and the prompt then offers the name from
    // qnUserName.
    const char* User;  // shown
    // The whole parameter text after the call. OK replaces the three values in place. Storno adds
    // neither the offered user name nor the typed values, and unrelated entries such as DATABASE
    // stay; the final line break comes from reading the list as text.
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
      f.Edit1->setText("eva");
      f.Edit2->setText("new");
      f.Edit3->setText("r2");
      (c.Ok ? f.Button1 : f.Button2)->click();
      return kQnModalRun;
    };
    TStringList params;
    params.SetText(c.Params);
    EXPECT_EQ(DbLoginHook(" <main> ", &params), c.Ok);
    // The blank before the name is kept, giving two spaces after the label's own words, while the
    // blank behind it is trimmed.
    EXPECT_EQ(header, QString::fromUtf8("Databázové spojení  <main>"));
    EXPECT_EQ(user, c.User ? QString(c.User) : qnQStr(qnUserName()));
    EXPECT_EQ(password, QString("pw"));
    EXPECT_EQ(role, QString(c.Ok ? "r1" : ""));
    EXPECT_EQ(params.Text(), c.After);
  }
}

}  // namespace
}  // namespace qn
