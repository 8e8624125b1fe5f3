// See qnFormDlgs.h.
#include "qn/gui/forms/qnFormDlgs.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <exception>
#include <span>

#include "qn/common/qnCommon_Desktop.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/common/qnModals.h"
#include "qn/common/qnWaits.h"
#include "qn/documents/qnDocAtPath.h"
#include "qn/documents/qnDocuments.h"
#include "qn/gui/dialogs/qnDlgSupport.h"
#include "qn/gui/dialogs/qnDlgs.h"
#include "qn/gui/forms/qnHtmlFormFrames.h"

namespace qn {

// Runs an HTML form as a modal dialog and returns how it ended. ShowModalFormWithin builds the
// dialog, loads definition and data into its frame, opens the form, applies the layout and then
// waits in qnExecModal. Closing goes through done, which asks FormCloseQuery before it lets the
// window end. The unit's start routine puts FormDlgHook into ModalFormHook, so callers can reach
// the dialog through that pointer.
QN_DEFINE_CLASS(TQnFormDlg);

namespace {

// The window's frame and buttons for a border style; a style that is not
// sizeable keeps the window at the size it has now.
void FormDlgApplyBorder(QDialog* Dialog, TFormBorderStyle Style) {
  Qt::WindowFlags flags = Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  bool sizeable = false;
  switch (Style) {
    case bsNone:
      flags = Qt::Dialog | Qt::FramelessWindowHint;
      break;
    case bsToolWindow:
      flags = Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
      break;
    case bsSizeToolWin:
      flags = Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
      sizeable = true;
      break;
    case bsSizeable:
      flags |= Qt::WindowMaximizeButtonHint;
      sizeable = true;
      break;
    default:
      break;
  }
  Dialog->setWindowFlags(flags);
  if (sizeable) {
    // Lifts the limits that an earlier setFixedSize may have left, which would keep the window
    // from being resized.
    Dialog->setMinimumSize(0, 0);
    Dialog->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  } else {
    Dialog->setFixedSize(Dialog->size());
  }
  Dialog->setSizeGripEnabled(sizeable);
}

// The definition's "layout" (below its root in the form's Params): border
// style and bounds; none keeps the designed ones.
void FormDlgApplyLayout(TQnFormDlg* Dialog, TQnDocument* Params) {
  TFormBorderStyle style = bsDialog;
  if (Params && Params->HasDom()) {
    qnAtPath(Params, "/*", [&] {
      if (!Params->IsSpecified("layout")) return;
      qnAtPath(Params, "layout", [&] {
        style = qnBorderStyleOf(Params->Values("border"), bsDialog);
        QRect screen(0, 0, 1024, 768);
        if (QScreen* s = QGuiApplication::primaryScreen()) screen = s->geometry();
        const TQnRect whole{0, 0, screen.width(), screen.height()};
        // The right and bottom edges are position plus size. QRect::right() would be one less: a
        // window at x = 100 and 640 wide ends at 740 here, not 739.
        const QRect now = Dialog->geometry();
        const TQnRect rect =
            GetLayoutRect(Params, whole, TQnRect{now.x(), now.y(), now.x() + now.width(), now.y() + now.height()});
        Dialog->setGeometry(rect.Left, rect.Top, rect.Width(), rect.Height());
      });
    });
  }
  // The border comes last because a style that is not sizeable fixes the window at its current
  // size, so the bounds must be set by then.
  FormDlgApplyBorder(Dialog, style);
}

int32_t FormDlgHook(TQnDocument* Form, TQnDocument* Data, TQnModule* Context) {
  return ShowModalFormWithin(Form, Data, Context);
}

void FormDlgsInitialize() { ModalFormHook = &FormDlgHook; }
void FormDlgsFinalize() {
  // The hook is cleared only while it is still ours; one set by someone else stays.
  if (ModalFormHook == &FormDlgHook) ModalFormHook = nullptr;
}

}  // namespace

TQnFormDlg::TQnFormDlg(TComponent* AOwner) : TQnForm(AOwner) {
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                 Qt::WindowMaximizeButtonHint);
  resize(640, 480);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  HtmlFormFrame = new TQnHtmlFormFrame(this);
  layout->addWidget(HtmlFormFrame, 1);
  HtmlFormFrame->FormOkAction->OnExecute = TNotifyEvent::Of<&TQnFormDlg::HtmlFormFrameFormOkActionExecute>(this);
}

void TQnFormDlg::FormCloseQuery(TObject*, bool& CanClose) {
  // done stores the result before it calls this, so 2 here means Storno or the close box.
  // FrameClosing runs only once the frame has agreed.
  CanClose = HtmlFormFrame->CanClose(result() == 2);
  if (CanClose) HtmlFormFrame->FrameClosing();
}

void TQnFormDlg::HtmlFormFrameFormOkActionExecute(TObject*) { HtmlFormFrame->FormOkActionExecute(); }

void TQnFormDlg::done(int Result) {
  // Result 0 skips the close query, so a run that has to end cannot be held open by the form.
  if (Result == QDialog::Rejected) {
    QDialog::done(Result);
    return;
  }
  // Set ahead of the query because FormCloseQuery reads result() to tell OK from cancel.
  setResult(Result);
  bool canClose = true;
  try {
    FormCloseQuery(this, canClose);
  } catch (...) {
    // No exception may leave through Qt: the modal run ends with it and
    // raises it on our side.
    qnModalFail(*this, std::current_exception());
    return;
  }
  // On a refusal QDialog::done is not called, so the window stays open, and the result goes back
  // to 0 for the next attempt.
  if (canClose) QDialog::done(Result);
  else setResult(0);
}

// Esc and the close box arrive here from QDialog. The base version would end with 0, which done
// lets through without asking the form.
void TQnFormDlg::reject() { done(2); }

void TQnFormDlg::showEvent(QShowEvent* E) {
  TQnForm::showEvent(E);
  HtmlFormFrame->HtmlFormActionList->UpdateActions();
}

int32_t ShowModalForm(TQnDocument* Form, TQnDocument* Data) { return ShowModalFormWithin(Form, Data, nullptr); }

int32_t ShowModalFormWithin(TQnDocument* Form, TQnDocument* Data, TQnModule* Context) {
  auto* dialog = new TQnFormDlg(qnActiveOwner());
  dialog->SetName("");
  TQnHtmlFormFrame* frame = dialog->HtmlFormFrame;
  // Frees the dialog, and the frame with it, on every way out.
  struct TFree {
    TQnFormDlg* Dialog;
    TQnHtmlFormFrame* Frame;
    bool Closed = false;
    ~TFree() {
      if (!Closed) {
        // This runs when the function is left before its normal closing of the frame, perhaps
        // while an exception is under way. A second exception leaving the destructor would end the
        // program, so the failure is only traced.
        try {
          qnCloseFrame(Frame);
        } catch (const std::exception& E) {
          qnTrace(std::string("Form dialog: ") + E.what());
        }
      }
      delete static_cast<TObject*>(Dialog);
    }
  } owner{dialog, frame};
  qnWaitCursorOn();
  // bracket is true while a BeginUpdate still waits for its EndUpdate, so the handler below knows
  // whether to close it.
  bool bracket = false, ok = false;
  try {
    SetDefaultCloseAction(frame, caFree);
    frame->BeginUpdate();
    bracket = true;
    frame->SetFormParams(Form);
    frame->SetDataDocument(Data);
    dialog->setWindowTitle(qnQStr(frame->FrameCaption()));
    // Set before OpenForm, so that the form's script can use "Context" while the form opens.
    frame->Form->SetObjects("Context", Context);
    ok = frame->OpenForm();
    if (ok) FormDlgApplyLayout(dialog, frame->Form->Params());
    // Cleared before the call: if EndUpdate itself throws, the handler must not call it a second
    // time.
    bracket = false;
    frame->EndUpdate();
    frame->Form->ExecuteSafe("On_Form_Open2", Variant::Null(), std::span<const Variant>());
  } catch (...) {
    if (bracket) {
      try {
        frame->EndUpdate();
      } catch (...) {
        // The first failure is the one reported.
      }
    }
    qnWaitCursorOff();
    // The program closed while the page loaded: the dialog ends as if
    // cancelled, quietly.
    try {
      // Rethrown to sort by type: EAbort becomes answer 2, while other exceptions go on to the
      // caller and owner frees the dialog on the way.
      throw;
    } catch (const EAbort&) {
      return 2;
    }
  }
  qnWaitCursorOff();
  // Stays 0 when OpenForm refused; the window is then never shown, but the frame is still closed
  // below.
  int32_t answer = 0;
  if (ok) {
    answer = qnExecModal(*dialog);
    // The close box of a window that no handler ended otherwise.
    if (answer == QDialog::Rejected) answer = 2;
  }
  frame->BeginUpdate();
  // Set before the call, so that if qnCloseFrame throws, the destructor of owner does not close
  // the frame again and only deletes the dialog.
  owner.Closed = true;
  qnCloseFrame(frame);
  return answer;
}

const TQnUnit qnFormDlgsUnit = {"qnFormDlgs", FormDlgsInitialize, FormDlgsFinalize};

}  // namespace qn
