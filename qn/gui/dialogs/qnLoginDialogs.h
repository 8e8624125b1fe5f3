// The database login window and the login prompt of database connections:
// the unit fills DbLoginHook with qnDbLoginPrompt at its start and clears it
// at its end.
//
// The window is freed before the prompt returns, whatever the outcome. Main
// thread only: a connection opened on another thread gets no prompt.
#pragma once

#include <string>

#include "platform/rtl/rtlUnits.h"
#include "qn/gui/desktop/qnForms.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace qn {

class TStrings;

class TQnLoginDialog : public TQnForm {
  QN_CLASS(TQnLoginDialog, TQnForm)

 public:
  explicit TQnLoginDialog(TComponent* AOwner);

  QLabel* Label4;
  QWidget* Panel2;
  QLabel* Label1;
  QLineEdit* Edit1;
  QLabel* Label2;
  QLineEdit* Edit2;
  QLabel* Label3;
  QLineEdit* Edit3;
  QWidget* Panel1;
  QPushButton* Button1;
  QPushButton* Button2;
};

// The header names the connection ("Databázové spojení " + Caption); the
// fields show Params "USER_NAME" (the user's login name when empty),
// "PASSWORD" and "ROLE". On OK the three fields are written back and the
// answer is true; otherwise Params stay.
bool qnDbLoginPrompt(const std::string& Caption, TStrings* Params);

extern const TQnUnit qnLoginDialogsUnit;

}  // namespace qn
