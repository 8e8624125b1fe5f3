// See qnChangePwds.h.
#include "qn/gui/dialogs/qnChangePwds.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <memory>

#include "qn/common/qnCommon.h"
#include "qn/common/qnModals.h"
#include "qn/gui/dialogs/qnDlgSupport.h"

namespace qn {

// Asks for the old password and twice for the new one, and hands them back only on OK. Each edit
// runs UpdateOk, which enables or disables OkAction; the action's changed signal passes that state
// on to Button1. The button, Return and Enter all trigger the action, so one state guards every
// way to confirm.
QN_DEFINE_CLASS(TChangePwdForm);

namespace {

// The label sits 3 pixels below the field's top to line up with its text. As its buddy, the field
// gets the focus when the label's "&" key is pressed.
QLineEdit* NewPasswordEdit(QWidget* Parent, QLabel* Label, const char* Hint, int Y) {
  Label->setGeometry(16, Y + 3, 150, 16);
  auto* e = new QLineEdit(Parent);
  e->setGeometry(170, Y, 138, 22);
  e->setEchoMode(QLineEdit::Password);
  e->setToolTip(qnCz(Hint));
  Label->setBuddy(e);
  return e;
}

}  // namespace

TChangePwdForm::TChangePwdForm(TComponent* AOwner) : TQnForm(AOwner) {
  setWindowTitle(qnCz("Změna hesla"));
  setFixedSize(324, 215);
  Label2 = new QLabel(this);
  Label2->setGeometry(0, 0, 324, 49);
  Label2->setAlignment(Qt::AlignCenter);
  Label2->setWordWrap(true);
  Label1 = new QLabel(qnCz("&Staré heslo:"), this);
  OldPwdEdit = NewPasswordEdit(this, Label1, "Staré heslo", 60);
  Label3 = new QLabel(qnCz("&Nové heslo (navrhněte):"), this);
  NewPwd1Edit = NewPasswordEdit(this, Label3, "Nové heslo", 92);
  Label4 = new QLabel(qnCz("Nové heslo (zopakujte):"), this);
  NewPwd2Edit = NewPasswordEdit(this, Label4, "Nové heslo ještě jednou pro kontrolu", 124);

  OkAction = new QAction(QStringLiteral("OK"), this);
  OkAction->setToolTip(QStringLiteral("Potvrdit"));
  OkAction->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
  OkAction->setShortcutContext(Qt::WindowShortcut);
  addAction(OkAction);
  QObject::connect(OkAction, &QAction::triggered, [this] { done(kQnDlgOk); });
  auto* cancel = new QAction(this);
  cancel->setShortcut(Qt::Key_Escape);
  cancel->setShortcutContext(Qt::WindowShortcut);
  addAction(cancel);
  QObject::connect(cancel, &QAction::triggered, [this] { done(kQnDlgCancel); });

  Button1 = new QPushButton(QStringLiteral("OK"), this);
  Button1->setGeometry(152, 180, 75, 25);
  Button1->setDefault(true);
  Button1->setToolTip(QStringLiteral("Potvrdit"));
  Button2 = new QPushButton(QStringLiteral("Storno"), this);
  Button2->setGeometry(234, 180, 75, 25);
  QObject::connect(Button1, &QPushButton::clicked, OkAction, &QAction::trigger);
  QObject::connect(Button2, &QPushButton::clicked, [this] { done(kQnDlgCancel); });
  // The button follows the action's state.
  QObject::connect(OkAction, &QAction::changed, [this] { Button1->setEnabled(OkAction->isEnabled()); });
  for (QLineEdit* e : {OldPwdEdit, NewPwd1Edit, NewPwd2Edit})
    QObject::connect(e, &QLineEdit::textChanged, [this] { UpdateOk(); });
  // Starts OK disabled while the fields are empty. The changed connection must exist by now, or
  // Button1 would miss this first change.
  UpdateOk();
}

void TChangePwdForm::UpdateOk() {
  // Old "a" with new "b" and "b" enables OK; "b" and "B" do not, as the comparison is exact.
  OkAction->setEnabled(NewPwd1Edit->text() == NewPwd2Edit->text() && !NewPwd1Edit->text().isEmpty() &&
                       !OldPwdEdit->text().isEmpty());
}

bool qnChangePwdDlg(const std::string& Caption, std::string& OldPassword, std::string& NewPassword) {
  // Emptied before the window opens, so a cancelled dialog cannot leave an earlier password behind
  // as the answer.
  NewPassword.clear();
  auto f = std::make_unique<TChangePwdForm>(qnActiveOwner());
  f->Label2->setText(qnQStr(Caption));
  // A prefilled old password runs UpdateOk at once, but OK stays disabled until the new fields are
  // filled.
  f->OldPwdEdit->setText(qnQStr(OldPassword));
  if (!OldPassword.empty()) f->NewPwd1Edit->setFocus();
  if (qnExecModal(*f) != kQnDlgOk) return false;
  OldPassword = qnStdStr(f->OldPwdEdit->text());
  NewPassword = qnStdStr(f->NewPwd1Edit->text());
  return true;
}

}  // namespace qn
