// See qnDlgSupport.h.
#include "qn/gui/dialogs/qnDlgSupport.h"

#include <QLocale>
#include <QHBoxLayout>
#include <QPushButton>
#include <QWidget>

namespace qn {

// Supplies the Czech locale for calendars and builds the button row that ends a dialog with a
// numbered result.
QLocale qnDialogLocale() { return QLocale(QLocale::Czech, QLocale::Czechia); }

QWidget* qnNewOkCancelPanel(QDialog* Form, QPushButton*& Ok, QPushButton*& Cancel) {
  auto* panel = new QWidget(Form);
  auto* row = new QHBoxLayout(panel);
  row->setContentsMargins(0, 0, 0, 0);
  row->addStretch(1);
  Ok = new QPushButton(QStringLiteral("OK"), panel);
  Ok->setDefault(true);
  Cancel = new QPushButton(QStringLiteral("Storno"), panel);
  row->addWidget(Ok);
  row->addWidget(Cancel);
  QObject::connect(Ok, &QPushButton::clicked, Form, [Form] { Form->done(kQnDlgOk); });
  // This result is 2, not QDialog::Rejected (0), so callers must compare with kQnDlgOk; a test for
  // nonzero would take Storno for OK.
  QObject::connect(Cancel, &QPushButton::clicked, Form, [Form] { Form->done(kQnDlgCancel); });
  return panel;
}

}  // namespace qn
