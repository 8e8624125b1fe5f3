// See qnLoginDlgs.h.
#include "qn/gui/dialogs/qnLoginDlgs.h"

#include <QAction>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <memory>

#include "platform/rtl/rtlLists.h"
#include "qn/common/qnCommon.h"
#include "qn/common/qnModals.h"
#include "qn/gui/dialogs/qnDlgSupport.h"

namespace qn {

// Builds and runs a fixed-size modal login window. dlgLogin creates the form, fills the fields
// from its in/out arguments, runs it through qnExecModal and writes the fields back only after
// kQnDlgOk. The OK button and the Enter action both go through CheckAndClose, which keeps the
// window open while a needed field is empty; Storno and Esc call done directly. The constructor
// leaves server and role disabled, and dlgLogin enables them depending on the lists, the server
// passed in and the Shift key.
QN_DEFINE_CLASS(TLoginDlgForm);

namespace {

// The warning colour of a header whose caption starts with "!".
const QColor WarningColor(0xFF, 0x64, 0x64);

// Y is the top of the row's field. The label starts 3 pixels lower to sit in the middle of it: for
// Y = 62 the label covers 65 to 81 and the 22-pixel field 62 to 84.
QLabel* NewLabel(QWidget* Parent, const char* Text, int Y) {
  auto* l = new QLabel(qnCz(Text), Parent);
  l->setGeometry(16, Y + 3, 80, 16);
  return l;
}

}  // namespace

TLoginDlgForm::TLoginDlgForm(TComponent* AOwner) : TQnForm(AOwner) {
  setWindowTitle(QString());
  setFixedSize(317, 208);
  Label5 = new QLabel(qnCz("Přihlášení k serveru "), this);
  Label5->setGeometry(0, 0, 317, 54);
  QFont small(QStringLiteral("Small Fonts"));
  small.setPixelSize(9);
  Label5->setFont(small);
  Label5->setAlignment(Qt::AlignCenter);
  Label5->setWordWrap(true);

  Label1 = NewLabel(this, "&Server:", 62);
  ServerCombo = new QComboBox(this);
  ServerCombo->setGeometry(100, 62, 200, 22);
  Label2 = NewLabel(this, "&Uživatel:", 90);
  UserEdit = new QLineEdit(this);
  UserEdit->setGeometry(100, 90, 200, 22);
  Label3 = NewLabel(this, "&Heslo:", 118);
  PasswordEdit = new QLineEdit(this);
  PasswordEdit->setGeometry(100, 118, 200, 22);
  PasswordEdit->setEchoMode(QLineEdit::Password);
  Label4 = NewLabel(this, "&Role:", 146);
  RoleCombo = new QComboBox(this);
  RoleCombo->setGeometry(100, 146, 200, 22);
  RoleCombo->setEditable(true);
  // The buddy gives the "&" letter its effect: Alt+H moves to the password. A QLabel without a
  // buddy would show the ampersand itself.
  Label1->setBuddy(ServerCombo);
  Label2->setBuddy(UserEdit);
  Label3->setBuddy(PasswordEdit);
  Label4->setBuddy(RoleCombo);
  for (QWidget* w : {static_cast<QWidget*>(Label1), static_cast<QWidget*>(ServerCombo),
                     static_cast<QWidget*>(Label4), static_cast<QWidget*>(RoleCombo)})
    w->setEnabled(false);

  Button1 = new QPushButton(QStringLiteral("OK"), this);
  Button1->setGeometry(144, 176, 75, 25);
  Button1->setDefault(true);
  Button2 = new QPushButton(QStringLiteral("Storno"), this);
  Button2->setGeometry(226, 176, 75, 25);
  QObject::connect(Button1, &QPushButton::clicked, [this] { CheckAndClose(); });
  QObject::connect(Button2, &QPushButton::clicked, [this] { done(kQnDlgCancel); });

  // The form's popup menu carries Enter and Esc.
  PopupMenu1 = new QMenu(this);
  SendItem = PopupMenu1->addAction(QStringLiteral("Odeslat"));
  // Qt tells the main Return key from the keypad Enter, so both are listed.
  SendItem->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
  CancelItem = PopupMenu1->addAction(qnCz("Zrušit"));
  CancelItem->setShortcut(Qt::Key_Escape);
  // The actions are added to the form itself too: that makes their shortcuts work while the menu
  // is closed, and ActionsContextMenu builds the right-click menu from the form's own actions.
  for (QAction* a : {SendItem, CancelItem}) {
    a->setShortcutContext(Qt::WindowShortcut);
    addAction(a);
  }
  setContextMenuPolicy(Qt::ActionsContextMenu);
  QObject::connect(SendItem, &QAction::triggered, [this] { CheckAndClose(); });
  QObject::connect(CancelItem, &QAction::triggered, [this] { done(kQnDlgCancel); });
}

void TLoginDlgForm::CheckAndClose() {
  QWidget* empty = nullptr;
  // The tests run in the order of the fields, so with user and password both empty the user field
  // gets the focus. Nothing is trimmed: a single blank counts as filled.
  if (UserEdit->text().isEmpty()) empty = UserEdit;
  else if (PasswordEdit->text().isEmpty()) empty = PasswordEdit;
  else if (RoleCombo->count() > 0 && RoleCombo->currentText().isEmpty()) empty = RoleCombo;
  if (empty) {
    empty->setFocus();
    return;
  }
  done(kQnDlgOk);
}

void TLoginDlgForm::showEvent(QShowEvent* E) {
  TQnForm::showEvent(E);
  // Qt can send further show events, for example when a hidden window is shown again. By then the
  // fields may be filled, and another check would close the window with OK.
  if (FChecked) return;
  // Once, when the window first shows, the check of OK puts the caret into
  // the first empty field; the password field starts empty, so the window
  // never closes here.
  FChecked = true;
  CheckAndClose();
}

bool dlgLogin(const std::string& ACaption, std::string& UserName, std::string& Password,
              std::string& Server, std::string& Role, TStrings* Servers, TStrings* Roles) {
  auto f = std::make_unique<TLoginDlgForm>(qnActiveOwner());
  // Read once, before the window opens, because the same answer decides both the position and
  // whether the server may be typed.
  const bool shift = qnKeyShift();
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect s = screen->geometry();
    const QSize size = f->frameGeometry().size();
    // With Shift the window goes to the top, centred across.
    if (shift) f->move(s.left() + (s.width() - size.width()) / 2, s.top() + 10);
    else f->move(s.center() - QPoint(size.width() / 2, size.height() / 2));
  }

  std::string caption = ACaption;
  if (!caption.empty() && caption[0] == '!') {
    caption.erase(0, 1);
    QPalette p = f->Label5->palette();
    p.setColor(QPalette::Window, WarningColor);
    f->Label5->setPalette(p);
    // A label does not paint its background by default; without this the colour set in the palette
    // would not show.
    f->Label5->setAutoFillBackground(true);
  }
  f->Label5->setText(qnQStr(caption));
  f->Label5->setToolTip(qnQStr(ACaption));

  QComboBox* servers = f->ServerCombo;
  // Server may come as name=value or as a bare name: "Main=srv1" gives "Main", and without "="
  // find returns npos, so substr takes the whole text.
  const size_t eq = Server.find('=');
  const std::string serverName = qnTrim(Server.substr(0, eq));
  if (Servers) {
    // Items are added in list order, so index i is the same entry in the box and in Servers.
    // Server is compared with the value here, since an earlier OK may have returned the value; the
    // match by name follows below.
    for (int i = 0; i < Servers->Count(); ++i) {
      servers->addItem(qnQStr(Servers->Names(i)));
      if (Servers->ValueFromIndex(i) == Server) servers->setCurrentIndex(i);
    }
    if (servers->currentIndex() < 0 && servers->count() > 0) servers->setCurrentIndex(0);
  } else if (!Server.empty()) {
    servers->addItem(qnQStr(serverName));
  }
  if (Roles && Roles->Count() > 0) {
    for (int i = 0; i < Roles->Count(); ++i) f->RoleCombo->addItem(qnQStr(Roles->Strings(i)));
    // A role box with items must be filled before OK, so the user can reach it.
    f->Label4->setEnabled(true);
    f->RoleCombo->setEnabled(true);
  }

  f->UserEdit->setText(qnQStr(UserName));
  f->PasswordEdit->clear();
  // This must follow the filling of the box, because the first item added becomes the current one
  // and puts its text in the edit line. An empty Role clears the line, and with items present
  // CheckAndClose then asks for a choice.
  f->RoleCombo->setEditText(qnQStr(Role));
  // A name of the list shows as chosen above; another text replaces the
  // choice only where the box holds no such name.
  const int named = serverName.empty() ? -1 : servers->findText(qnQStr(serverName), Qt::MatchExactly);
  if (named >= 0) servers->setCurrentIndex(named);

  // The server stays locked only when the caller named one and the box holds exactly one entry,
  // such as Server "Main" without a list. Shift unlocks it in any case.
  if (shift || serverName.empty() || servers->count() != 1) {
    f->Label1->setEnabled(true);
    servers->setEnabled(true);
    servers->setEditable(shift);
    // Reached for example when Servers is given but empty: the box has no item, so the name goes
    // in as text. It needs the box to be editable already, as setEditText does nothing otherwise.
    if (shift && named < 0 && !(Servers && Servers->Count() > 0)) servers->setEditText(qnQStr(serverName));
  }

  if (qnExecModal(*f) != kQnDlgOk) return false;
  UserName = qnStdStr(f->UserEdit->text());
  Password = qnStdStr(f->PasswordEdit->text());
  Role = qnStdStr(f->RoleCombo->currentText());
  Server = qnStdStr(servers->currentText());
  if (Servers) {
    // The box holds names, so the chosen one is turned into its value here: with the entry
    // "Main=srv1", "Main" becomes "srv1". When the lookup gives nothing, the text from the box is
    // returned as it is.
    const std::string value = Servers->Values(Server);
    if (!value.empty()) Server = value;
  }
  return true;
}

}  // namespace qn
