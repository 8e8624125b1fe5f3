// The server login window: user, password and, where the caller allows,
// server and role, under a header that names what is being logged in to.
// The login of a named server login and the script dialog library run it
// through dlgLogin.
//
// The window is freed before dlgLogin returns, whatever the outcome. A
// password is never shown: the field always starts empty. Main thread only.
#pragma once

#include <string>

#include "qn/gui/desktop/qnForms.h"

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;

namespace qn {

class TStrings;

class TLoginDlgForm : public TQnForm {
  QN_CLASS(TLoginDlgForm, TQnForm)

 public:
  explicit TLoginDlgForm(TComponent* AOwner);

  // The check of OK: the first empty field of user, password and (when it
  // holds items) role takes the focus and the window stays open; with none
  // empty the window closes with OK.
  void CheckAndClose();

  QLabel* Label5;
  QLabel* Label1;
  QComboBox* ServerCombo;
  QLabel* Label2;
  QLineEdit* UserEdit;
  QLabel* Label3;
  QLineEdit* PasswordEdit;
  QLabel* Label4;
  QComboBox* RoleCombo;
  QPushButton* Button1;
  QPushButton* Button2;
  QMenu* PopupMenu1;
  QAction* SendItem;
  QAction* CancelItem;

 protected:
  void showEvent(QShowEvent* E) override;

 private:
  bool FChecked = false;
};

// Runs the window. ACaption heads it (a leading "!" is dropped and marks the
// header light red). Servers, when given, lists name=value entries: the
// names are offered, and the chosen name's non-empty value comes back in
// Server. Roles, when given and not empty, fills the role box and makes a
// role required; without them the role box shows Role and is disabled. On
// OK UserName, Password, Role and Server take the entered texts and the
// answer is true; otherwise nothing changes.
bool dlgLogin(const std::string& ACaption, std::string& UserName, std::string& Password,
              std::string& Server, std::string& Role, TStrings* Servers, TStrings* Roles);

}  // namespace qn
