// See qnModals.h.
#include "qn/common/qnModals.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWindow>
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

// Whether the program was the active application since the watch began:
// before that, a program that is not active was only started, and its
// first windows take the keyboard as always.
bool gWasActive = false;
QMetaObject::Connection gStateWatch;

// The top-level widget of a receiver of events (a widget or a widget's
// window); nil for anything else.
QWidget* TopLevelOf(QObject* Receiver) {
  if (auto* W = qobject_cast<QWidget*>(Receiver)) return W->window();
  if (auto* Window = qobject_cast<QWindow*>(Receiver))
    for (QWidget* W : QApplication::topLevelWidgets())
      if (W->windowHandle() == Window) return W;
  return nullptr;
}

// A modal dialog that shows while the user works in another program. Qt
// gives a modal window the keyboard as it maps it, which would take that
// program's keys: the dialog's platform window shows without modality
// instead, this keeps the program's other windows from the user's input
// as modality would, until the dialog ends, and the dialog takes the
// keyboard once the user comes back to the program.
class TModalBehind : public QObject {
 public:
  TModalBehind(QDialog& Dialog, size_t Run) : FDialog(&Dialog), FRun(Run) {
    FQuiet = Dialog.testAttribute(Qt::WA_ShowWithoutActivating);
    Dialog.installEventFilter(this);
  }
  ~TModalBehind() override {
    if (FBlocking) qApp->removeEventFilter(this);
    if (FDialog) {
      FDialog->removeEventFilter(this);
      FDialog->setAttribute(Qt::WA_ShowWithoutActivating, FQuiet);
    }
  }
  TModalBehind(const TModalBehind&) = delete;
  TModalBehind& operator=(const TModalBehind&) = delete;

 protected:
  bool eventFilter(QObject* Watched, QEvent* E) override {
    if (Watched == FDialog && E->type() == QEvent::Show) {
      // Before its platform window maps.
      Showing();
      return false;
    }
    if (!FBlocking) return false;
    if (E->type() == QEvent::WindowActivate) {
      // The user came back through another window: the dialog takes the
      // keyboard, as Qt gives it to a modal window over a blocked one.
      if (!Reaches(Watched)) ActivateLater();
      return false;
    }
    if (!E->spontaneous()) return false;
    switch (E->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::KeyPress:
        if (Reaches(Watched)) return false;
        // A click or key in a window behind it (which carries the user's
        // time, so the window system lets the focus move): the dialog
        // takes the keyboard.
        ActivateLater();
        return true;
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::Wheel:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
      case QEvent::ContextMenu:
      case QEvent::TouchBegin:
      case QEvent::Close:
        return !Reaches(Watched);
      default:
        return false;
    }
  }

 private:
  void Showing() {
    QWindow* W = FDialog->windowHandle();
    if (!W || W->modality() == Qt::NonModal || !qnUserWentElsewhere()) return;
    W->setModality(Qt::NonModal);
    FDialog->setAttribute(Qt::WA_ShowWithoutActivating, true);
    if (!FBlocking) qApp->installEventFilter(this);
    FBlocking = true;
    qnActivateWindow(*FDialog);
  }
  void ActivateLater() {
    QTimer::singleShot(0, FDialog, [D = FDialog] {
      if (D && D->isVisible() && !D->isActiveWindow()) D->activateWindow();
    });
  }
  // Whether input for Receiver may go on: the dialog and what it opened,
  // dialogs run after it, popups.
  bool Reaches(QObject* Receiver) const {
    QWidget* Top = TopLevelOf(Receiver);
    if (!Top || !FDialog) return true;
    for (QWidget* W = Top; W; W = W->parentWidget() ? W->parentWidget()->window() : nullptr)
      if (W == FDialog || W->windowType() == Qt::Popup) return true;
    for (size_t i = FRun + 1; i < gRuns.size(); ++i)
      if (gRuns[i].Dialog == Top) return true;
    return false;
  }

  QPointer<QDialog> FDialog;
  size_t FRun;
  bool FQuiet = false;
  bool FBlocking = false;
};

}  // namespace

bool qnUserWentElsewhere() {
  return gWasActive && QGuiApplication::applicationState() != Qt::ApplicationActive;
}

void qnWatchApplicationState() {
  if (gStateWatch || !qApp) return;
  gWasActive = QGuiApplication::applicationState() == Qt::ApplicationActive;
  gStateWatch = QObject::connect(qApp, &QGuiApplication::applicationStateChanged, [](Qt::ApplicationState S) {
    if (S == Qt::ApplicationActive) gWasActive = true;
  });
}

void qnActivateWindow(QWidget& Window) {
  if (!qnUserWentElsewhere()) {
    Window.activateWindow();
    return;
  }
  // Once, when the program is active again; nothing when Window went or
  // hid meanwhile.
  const QPointer<QWidget> window(&Window);
  auto* once = new QObject(&Window);
  QObject::connect(qApp, &QGuiApplication::applicationStateChanged, once, [window, once](Qt::ApplicationState S) {
    if (S != Qt::ApplicationActive) return;
    once->deleteLater();
    if (window && window->isVisible() && !window->isActiveWindow()) window->activateWindow();
  });
}

namespace {

// A dialog that had the keyboard when it ended hands it back to the window
// it came over, as the platform's dialogs do. The window system alone may
// give it to no window (where no window manager runs), and the program
// would then count as one its user left: the next question would come up
// without the keyboard, and keys typed for it would find no window.
void HandBack(QDialog& Dialog) {
  if (QApplication::activeWindow() != &Dialog || qnUserWentElsewhere()) return;
  QWidget* behind = Dialog.parentWidget() ? Dialog.parentWidget()->window() : nullptr;
  if (behind && behind->isVisible()) behind->activateWindow();
}

}  // namespace

int qnExecModal(QDialog& Dialog) {
  TModalScope scope(Dialog);
  TModalBehind behind(Dialog, gRuns.size() - 1);
  if (ModalAnswerHook) {
    // Posted, so that it runs inside the dialog's own loop, once shown.
    QPointer<QDialog> dialog(&Dialog);
    const TQnModalAnswerHook hook = ModalAnswerHook;
    QTimer::singleShot(0, &Dialog, [dialog, hook] {
      if (dialog && dialog->isVisible()) Answer(dialog, hook);
    });
  }
  const int result = Dialog.exec();
  HandBack(Dialog);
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
