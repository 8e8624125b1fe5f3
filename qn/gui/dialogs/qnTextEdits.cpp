// See qnTextEdits.h.
#include "qn/gui/dialogs/qnTextEdits.h"

#include <Qsci/qsciscintilla.h>

#include <QAction>
#include <QToolBar>
#include <QVBoxLayout>

#include "platform/rtl/rtlCodePage.h"
#include "qn/common/qnCommon.h"
#include "qn/common/qnModals.h"
#include "qn/gui/desktop/qnViewFrames.h"
#include "qn/gui/views/qnSynEditFrames.h"

namespace qn {

// Runs a modal dialog around the source editor frame, for viewing or editing one text.
// dlgViewString and dlgEditString both lead to ShowTextEditor, which loads the text, sets up the
// editor, runs the window and copies the text back after OK. The form itself adds only the tool
// bar and the two actions that end the dialog.
QN_DEFINE_CLASS(TQnTextEditForm);

TQnTextEditForm::TQnTextEditForm(TComponent* AOwner)
    : TQnForm(AOwner), QnSynEditFrame1(new TQnSynEditFrame(this)), ToolBar1(new QToolBar(this)) {
  setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                 Qt::WindowCloseButtonHint);
  resize(640, 480);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(ToolBar1);
  layout->addWidget(QnSynEditFrame1, 1);
  ToolBar1->setToolTip(QString::fromUtf8("Ovládací panel"));
  ToolBar1->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);

  SynEditOkAction = new QAction(QStringLiteral("OK"), this);
  SynEditOkAction->setToolTip(QString::fromUtf8("Ukončit"));
  // Ctrl is part of the shortcut because plain Enter has to reach the editor as a line break.
  // Return and the keypad Enter are separate keys in Qt.
  SynEditOkAction->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Return),
                                 QKeySequence(Qt::CTRL | Qt::Key_Enter)});
  SynEditCancelAction = new QAction(QStringLiteral("Storno"), this);
  SynEditCancelAction->setToolTip(QStringLiteral("Storno"));
  SynEditCancelAction->setShortcut(Qt::Key_Escape);
  SynEditOkAction->setIcon(qnStockIcon(std::string("ok")));
  SynEditCancelAction->setIcon(qnStockIcon(std::string("cancel")));
  for (QAction* a : {SynEditOkAction, SynEditCancelAction}) {
    // The window context lets the keys work wherever the focus is in the dialog, which is normally
    // the editor.
    a->setShortcutContext(Qt::WindowShortcut);
    addAction(a);
  }
  QObject::connect(SynEditOkAction, &QAction::triggered, [this] { done(Accepted); });
  QObject::connect(SynEditCancelAction, &QAction::triggered, [this] { done(Rejected); });

  TQnSynEditFrame* f = QnSynEditFrame1;
  ToolBar1->addAction(SynEditOkAction);
  ToolBar1->addAction(SynEditCancelAction);
  ToolBar1->addSeparator();
  // These actions belong to the frame; the tool bar only displays them.
  ToolBar1->addActions({f->SynEditSaveAction, f->SynEditEmailAction, f->SynEditOpenAction,
                        f->SynEditClipboardAction});
  ToolBar1->addSeparator();
  ToolBar1->addActions({f->SynEditShowGutterAction, f->SynEditShowNumbersAction});
}

bool ShowTextEditor(const std::string& Caption, std::string& Text, const std::string& Ext,
                    uint32_t Flags, bool ReadOnly) {
  // Freed in every case, also when showing raised.
  struct TFree {
    TQnTextEditForm* Form;
    ~TFree() { delete static_cast<TObject*>(Form); }
  } form{new TQnTextEditForm(qnActiveOwner())};
  TQnTextEditForm* f = form.Form;
  f->setWindowTitle(QString::fromStdU16String(qnCp1250ToUtf16(Caption)));
  TQnSynEditFrame* editor = f->QnSynEditFrame1;
  // The text goes in before the read-only state is set, since Scintilla ignores changes to a
  // read-only document.
  editor->SetText(Text);
  editor->SetFileType(Ext);
  editor->SetReadOnly(ReadOnly);
  // The flags are bits and combine: 3 asks for both a maximized window and word wrap.
  if (Flags & qnefMaximized) f->setWindowState(f->windowState() | Qt::WindowMaximized);
  if (Flags & qnefWordWrap) editor->SetWordWrap(true);
  editor->SynEdit->setFocus();
  if (qnExecModal(*f) != QDialog::Accepted) return false;
  // The state of the editor at closing decides, not the ReadOnly argument. The text must be taken
  // here, because the form and its editor are deleted as the function returns.
  if (!editor->GetReadOnly()) Text = editor->GetText();
  return true;
}

bool dlgViewString(const std::string& Caption, const std::string& S, const std::string& Ext,
                   uint32_t Flags) {
  // ShowTextEditor needs a string it may write to, so the constant S is passed as a copy that is
  // then dropped.
  std::string copy = S;
  return ShowTextEditor(Caption, copy, Ext, Flags, true);
}

bool dlgEditString(const std::string& Caption, std::string& S, const std::string& Ext,
                   uint32_t Flags) {
  return ShowTextEditor(Caption, S, Ext, Flags, false);
}

}  // namespace qn
