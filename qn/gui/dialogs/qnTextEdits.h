// The modal text editor dialog: one text shown or edited in the source editor
// frame, with OK (Ctrl+Enter) and Storno (Esc) and the frame's actions on a
// tool bar. The dialog library, the error report, request debugging, the
// desktop and the form frames' developer views open it through
// dlgViewString and dlgEditString.
//
// The window runs through the modal route (qnExecModal) and is freed before
// the call returns, whatever the outcome. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "qn/gui/desktop/qnForms.h"

class QAction;
class QToolBar;

namespace qn {

class TQnSynEditFrame;

// Flags of the dialog.
constexpr uint32_t qnefMaximized = 1;
constexpr uint32_t qnefWordWrap = 2;

class TQnTextEditForm : public TQnForm {
  QN_CLASS(TQnTextEditForm, TQnForm)

 public:
  explicit TQnTextEditForm(TComponent* AOwner);

  TQnSynEditFrame* QnSynEditFrame1;
  QToolBar* ToolBar1;
  QAction* SynEditOkAction;
  QAction* SynEditCancelAction;
};

// Shows Text in the dialog (line breaks become CR LF; the extension chooses
// the highlighting). True when it closed with OK; then, unless ReadOnly, the
// edited text is put back into Text.
bool ShowTextEditor(const std::string& Caption, std::string& Text, const std::string& Ext,
                    uint32_t Flags, bool ReadOnly);
// Read-only view of S; true when closed with OK.
bool dlgViewString(const std::string& Caption, const std::string& S, const std::string& Ext,
                   uint32_t Flags);
// Edits S; on OK S takes the edited text and the answer is true, otherwise
// S is unchanged.
bool dlgEditString(const std::string& Caption, std::string& S, const std::string& Ext,
                   uint32_t Flags);

}  // namespace qn
