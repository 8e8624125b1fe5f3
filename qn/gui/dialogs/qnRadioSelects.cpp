// See qnRadioSelects.h.
#include "qn/gui/dialogs/qnRadioSelects.h"

#include <QButtonGroup>
#include <QEvent>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <memory>

#include "platform/rtl/rtlLists.h"
#include "qn/common/qnCommon.h"
#include "qn/common/qnModals.h"
#include "qn/gui/dialogs/qnDlgSupport.h"

namespace qn {

// Lets the user pick one line of a text by radio button, in a modal window. dlgRadioSelect fills
// the form through SetItems, checks the starting button, runs the window and reads ItemIndex after
// OK. The line index serves as the button's id in Buttons, so Value goes in and comes out without
// conversion.
QN_DEFINE_CLASS(TRadioSelectFrm);

TRadioSelectFrm::TRadioSelectFrm(TComponent* AOwner) : TQnForm(AOwner) {
  setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
  resize(300, 272);
  auto* body = new QVBoxLayout(this);
  body->setContentsMargins(0, 0, 0, 0);
  Panel2 = new QWidget(this);
  auto* panel2 = new QVBoxLayout(Panel2);
  panel2->setContentsMargins(5, 5, 5, 5);
  RadioGroup1 = new QGroupBox(Panel2);
  new QVBoxLayout(RadioGroup1);
  panel2->addWidget(RadioGroup1);
  body->addWidget(Panel2, 1);
  Buttons = new QButtonGroup(this);
  Panel1 = qnNewOkCancelPanel(this, Button1, Button2);
  body->addWidget(Panel1);
}

void TRadioSelectFrm::SetItems(const std::string& Values) {
  // buttons() returns a list of its own, so deleting a button, which also takes it out of the
  // group, does not disturb the loop.
  for (QAbstractButton* b : Buttons->buttons()) delete b;
  TStringList lines;
  lines.SetText(Values);
  for (int i = 0; i < lines.Count(); ++i) {
    auto* b = new QRadioButton(qnQStr(lines.Strings(i)), RadioGroup1);
    RadioGroup1->layout()->addWidget(b);
    // The id is given explicitly; otherwise the group would hand out negative ids and checkedId
    // could not serve as a line index.
    Buttons->addButton(b, i);
    b->installEventFilter(this);
  }
  static_cast<QVBoxLayout*>(RadioGroup1->layout())->addStretch(1);
}

int TRadioSelectFrm::ItemIndex() const { return Buttons->checkedId(); }

bool TRadioSelectFrm::eventFilter(QObject* Watched, QEvent* E) {
  if (E->type() == QEvent::MouseButtonDblClick && qobject_cast<QRadioButton*>(Watched)) {
    // The button is checked before the window ends, because dlgRadioSelect reads the checked id
    // afterwards.
    static_cast<QRadioButton*>(Watched)->setChecked(true);
    done(kQnDlgOk);
    return true;
  }
  return TQnForm::eventFilter(Watched, E);
}

bool dlgRadioSelect(const std::string& Caption, const std::string& Values, int32_t& Value) {
  auto f = std::make_unique<TRadioSelectFrm>(qnActiveOwner());
  f->setWindowTitle(qnQStr(Caption));
  f->SetItems(Values);
  if (QAbstractButton* b = f->Buttons->button(Value)) {
    b->setChecked(true);
    b->setFocus();
  }
  if (qnExecModal(*f) != kQnDlgOk) return false;
  Value = f->ItemIndex();
  return true;
}

}  // namespace qn
