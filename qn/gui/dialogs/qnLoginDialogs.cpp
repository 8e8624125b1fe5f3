// See qnLoginDialogs.h.
#include "qn/gui/dialogs/qnLoginDialogs.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "platform/rtl/rtlLists.h"
#include "qn/common/qnCommon.h"
#include "qn/common/qnModals.h"
#include "qn/gui/dialogs/qnDlgSupport.h"

namespace qn {

// Asks for user, password and role in a fixed-size window and installs that prompt as the login
// hook of database connections. qnDbLoginPrompt fills the fields from Params, runs the window and
// copies them back only on OK. The unit's start and end functions set and clear the hook.
QN_DEFINE_CLASS(TQnLoginDialog);

TQnLoginDialog::TQnLoginDialog(TComponent* AOwner) : TQnForm(AOwner) {
  setWindowTitle(qnCz("Přihlášení"));
  setFixedSize(285, 203);
  auto* body = new QVBoxLayout(this);
  Label4 = new QLabel(this);
  Label4->setAlignment(Qt::AlignCenter);
  Label4->setWordWrap(true);
  body->addWidget(Label4);
  Panel2 = new QWidget(this);
  auto* grid = new QGridLayout(Panel2);
  // Takes the member pointers by reference because it creates the widgets they will hold. The
  // buddy link makes the underlined letter of a label move the focus to its field.
  auto field = [&](QLabel*& L, QLineEdit*& E, const char* Text, int Row) {
    L = new QLabel(qnCz(Text), Panel2);
    E = new QLineEdit(Panel2);
    L->setBuddy(E);
    grid->addWidget(L, Row, 0);
    grid->addWidget(E, Row, 1);
  };
  field(Label1, Edit1, "&Uživatel:", 0);
  field(Label2, Edit2, "&Heslo:", 1);
  field(Label3, Edit3, "&Role:", 2);
  Edit2->setEchoMode(QLineEdit::Password);
  body->addWidget(Panel2, 1);
  Panel1 = qnNewOkCancelPanel(this, Button1, Button2);
  body->addWidget(Panel1);
}

bool qnDbLoginPrompt(const std::string& Caption, TStrings* Params) {
  auto f = std::make_unique<TQnLoginDialog>(qnActiveOwner());
  // The literal is UTF-8 but Caption is in code page 1250, so it is converted before joining.
  // Trimming drops the trailing space when Caption is empty.
  f->Label4->setText(qnQStr(qnTrim(qnUtf8ToCp1250("Databázové spojení ") + Caption)));
  std::string user = Params->Values("USER_NAME");
  if (user.empty()) user = qnUserName();
  f->Edit1->setText(qnQStr(user));
  f->Edit2->setText(qnQStr(Params->Values("PASSWORD")));
  f->Edit3->setText(qnQStr(Params->Values("ROLE")));
  if (qnExecModal(*f) != kQnDlgOk) return false;
  Params->SetValues("USER_NAME", qnStdStr(f->Edit1->text()));
  Params->SetValues("PASSWORD", qnStdStr(f->Edit2->text()));
  Params->SetValues("ROLE", qnStdStr(f->Edit3->text()));
  return true;
}

namespace {

void InitializeLoginDialogs() { DbLoginHook = qnDbLoginPrompt; }
void FinalizeLoginDialogs() {
  // Clears the hook only while it is still this prompt, so one installed later by another unit
  // stays.
  if (DbLoginHook == qnDbLoginPrompt) DbLoginHook = nullptr;
}

}  // namespace

const TQnUnit qnLoginDialogsUnit = {"qnLoginDialogs", InitializeLoginDialogs, FinalizeLoginDialogs};

}  // namespace qn
