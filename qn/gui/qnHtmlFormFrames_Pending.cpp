// Minimal bodies of the field operations that the form frame's actions and
// the form dialog call; the field events replace them.
#include "qn/gui/qnDesktopForms.h"
#include "qn/gui/qnHtmlExFrames.h"
#include "qn/gui/qnHtmlFormFrames.h"

namespace qn {

// Moves the selection between the frame's fields, puts back a field's value and runs the form's
// close scripts. CanClose runs On_Form_CloseQuery and turns its result into the answer, while
// FrameClosing runs On_Form_Close and then the base class's own closing. Both script calls sit
// between BeginUpdate and EndUpdate, which stay paired when the script throws.
void TQnHtmlFormFrame::FindCurrentDefinition() {
  DefinitionDocument = nullptr;
  FieldTypeName.clear();
}

void TQnHtmlFormFrame::SelectNext() {
  HtmlFrame->SelectFieldLater(HtmlFrame->NextFieldName(HtmlFrame->GetActiveFieldName(), false));
}

void TQnHtmlFormFrame::SelectPrior() {
  HtmlFrame->SelectFieldLater(HtmlFrame->PriorFieldName(HtmlFrame->GetActiveFieldName()));
}

void TQnHtmlFormFrame::UndoField() {
  // With no field selected there is nothing to restore, so the call does nothing.
  if (!SelectedId.empty()) HtmlFrame->SetFieldValue(SelectedId, ActivatedValue);
}

bool TQnHtmlFormFrame::RunTypeEditor() { return false; }

void TQnHtmlFormFrame::ExecuteNamedAction(const std::string& Note) {
  if (TAction* action = FindAction(Note)) action->Execute();
}

bool TQnHtmlFormFrame::FormCanClose(bool AppClosing) {
  SelectFieldChecked("");
  Variant result;
  const Variant args[] = {Variant::Boolean(AppClosing)};
  BeginUpdate();
  try {
    Form->RunProc("On_Form_CloseQuery", Variant::Boolean(true), result, args);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
  return qnScriptResultTrue(result);
}

void TQnHtmlFormFrame::FormClosing() {
  if (CloseNotified) {
    // Cleared before the script runs, so a repeated or nested call skips On_Form_Close and goes
    // straight to the base class.
    CloseNotified = false;
    Variant result;
    BeginUpdate();
    try {
      Form->RunProc("On_Form_Close", Variant::Null(), result, {});
    } catch (...) {
      EndUpdate();
      throw;
    }
    EndUpdate();
  }
  TQnViewFrame::FrameClosing();
}

bool TQnHtmlFormFrame::CanClose(bool AppClosing) { return FormCanClose(AppClosing); }
void TQnHtmlFormFrame::FrameClosing() { FormClosing(); }

}  // namespace qn
