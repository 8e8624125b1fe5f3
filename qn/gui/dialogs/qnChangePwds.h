// The password change window: the old password and the new one twice. OK is
// enabled only while the old password is given and the two new ones are
// equal and not empty.
//
// The window is freed before qnChangePwdDlg returns, whatever the outcome.
// Main thread only.
#pragma once

#include <string>

#include "qn/gui/desktop/qnForms.h"

class QAction;
class QLabel;
class QLineEdit;
class QPushButton;

namespace qn {

class TChangePwdForm : public TQnForm {
  QN_CLASS(TChangePwdForm, TQnForm)

 public:
  explicit TChangePwdForm(TComponent* AOwner);

  QLabel* Label2;
  QLabel* Label1;
  QLineEdit* OldPwdEdit;
  QLabel* Label3;
  QLineEdit* NewPwd1Edit;
  QLabel* Label4;
  QLineEdit* NewPwd2Edit;
  QPushButton* Button1;
  QPushButton* Button2;
  QAction* OkAction;

 private:
  void UpdateOk();
};

// The header shows Caption, the old-password field OldPassword (the caret
// starts in the first new-password field when that is not empty).
// NewPassword is emptied on entry. On OK OldPassword and NewPassword take the
// fields and the answer is true; otherwise OldPassword stays.
bool qnChangePwdDlg(const std::string& Caption, std::string& OldPassword, std::string& NewPassword);

}  // namespace qn
