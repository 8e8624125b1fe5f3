// See qnModals.h.
#include "qn/common/qnModals.h"

#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <vector>

#include "qn/common/qnWaits.h"

namespace qn {

TQnModalAnswerHook ModalAnswerHook;
TQnModalNotifyHook ModalBeginHook = nullptr;
TQnModalNotifyHook ModalEndHook = nullptr;

namespace {

// One running modal dialog and the error that ends it.
struct TModalRun {
  QDialog* Dialog;
  std::exception_ptr Error;
};

// Innermost last. Entries are kept by index: a nested run may grow the list.
std::vector<TModalRun> gRuns;

TModalRun* FindRun(const QDialog& Dialog) {
  for (auto it = gRuns.rbegin(); it != gRuns.rend(); ++it)
    if (it->Dialog == &Dialog) return &*it;
  return nullptr;
}

// Opens a wait-cursor level and a run record; closes both when the dialog
// ends, also by an exception.
class TModalScope {
 public:
  explicit TModalScope(QDialog& Dialog) {
    qnWaitCursorSuspend();
    gRuns.push_back({&Dialog, nullptr});
    FIndex = gRuns.size() - 1;
    if (ModalBeginHook) ModalBeginHook();
  }
  ~TModalScope() {
    gRuns.resize(FIndex);
    qnWaitCursorResume();
    if (ModalEndHook) ModalEndHook();
  }
  TModalScope(const TModalScope&) = delete;
  TModalScope& operator=(const TModalScope&) = delete;

  std::exception_ptr Error() const { return gRuns[FIndex].Error; }

 private:
  size_t FIndex;
};

// Hands the shown dialog to the answer hook.
void Answer(const QPointer<QDialog>& Dialog, const TQnModalAnswerHook& Hook) {
  int result = kQnModalRun;
  try {
    result = Hook(*Dialog);
  } catch (...) {
    if (Dialog) qnModalFail(*Dialog, std::current_exception());
    return;
  }
  if (result != kQnModalRun && Dialog && Dialog->isVisible()) Dialog->done(result);
}

}  // namespace

int qnExecModal(QDialog& Dialog) {
  TModalScope scope(Dialog);
  if (ModalAnswerHook) {
    // Posted, so that it runs inside the dialog's own loop, once shown.
    QPointer<QDialog> dialog(&Dialog);
    const TQnModalAnswerHook hook = ModalAnswerHook;
    QTimer::singleShot(0, &Dialog, [dialog, hook] {
      if (dialog && dialog->isVisible()) Answer(dialog, hook);
    });
  }
  const int result = Dialog.exec();
  if (const std::exception_ptr error = scope.Error()) std::rethrow_exception(error);
  return result;
}

void qnModalFail(QDialog& Dialog, std::exception_ptr Error) {
  TModalRun* run = FindRun(Dialog);
  if (!run || run->Error) return;
  run->Error = Error;
  Dialog.done(QDialog::Rejected);
}

int qnModalLevel() { return static_cast<int>(gRuns.size()); }

}  // namespace qn
