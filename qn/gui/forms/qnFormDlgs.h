// The modal HTML form dialog: a form definition shown on a data document in
// a window of its own, waited for until it closes. The dialog library's
// dlgModalForm, dlgModalFormWithin and dlgForm and the desktop's application
// information page reach it through ModalFormHook, which this unit fills.
//
// The window holds one form frame. Since the definition is loaded before
// the data document is bound, a form with the "shadow" option (the default)
// edits a copy: OK copies it back into the data document, Storno and the
// close box leave the data document as it was. Every way of ending the
// window (OK, Storno, the close box, a script's ModalResult) asks the form's
// "On_Form_CloseQuery" first, which may keep the window open; the close box
// and Storno pass true to it, OK false.
//
// One dialog per call, run through the modal route (qnExecModal) and freed,
// with its frame, before the call returns. Main thread only.
#pragma once

#include <cstdint>

#include "qn/gui/desktop/qnForms.h"

namespace qn {

class TQnDocument;
class TQnHtmlFormFrame;
class TQnModule;

class TQnFormDlg : public TQnForm {
  QN_CLASS(TQnFormDlg, TQnForm)

 public:
  explicit TQnFormDlg(TComponent* AOwner);

  // CanClose := the frame's CanClose, with AppClosing when the dialog's
  // result is 2; when it may close, the frame's closing notice runs.
  void FormCloseQuery(TObject* Sender, bool& CanClose);
  // The frame's OK: leave the field, apply the shadow, result 1.
  void HtmlFormFrameFormOkActionExecute(TObject* Sender);
  // Ends the modal run with Result once the close query agrees (0, the
  // result of a failure, ends it at once).
  void done(int Result) override;
  // The close box: result 2.
  void reject() override;

 protected:
  // Shown modally, OK and Storno become available.
  void showEvent(QShowEvent* E) override;

 public:

  TQnHtmlFormFrame* HtmlFormFrame;
};

// The dialog on the definition Form (its current element the definition's
// root) and the data document Data, with Context as the form script's
// global "Context": 1 for OK, 2 for Storno and the close box, 0 when
// "On_Form_Open" refused to open.
int32_t ShowModalForm(TQnDocument* Form, TQnDocument* Data);
int32_t ShowModalFormWithin(TQnDocument* Form, TQnDocument* Data, TQnModule* Context);

// Fills ModalFormHook.
extern const TQnUnit qnFormDlgsUnit;

}  // namespace qn
