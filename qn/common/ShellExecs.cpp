// See ShellExecs.h.
#include "qn/common/qnCommon_Desktop.h"
#include "qn/common/ShellExecs.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <climits>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlExceptions.h"
#include "qn/common/qnWaits.h"
#include "qn/common/qnCommon_Processes.h"
#include "qn/common/qnModals.h"

namespace qn {

// Label1, Timer1 and the layout are children of the dialog, so Qt frees them with it. The window
// title is set last, through FormCreate.
TShellExecFrm::TShellExecFrm(QWidget* Owner)
    : QDialog(Owner, Qt::Tool | Qt::WindowStaysOnTopHint), Label1(new QLabel(this)),
      Timer1(new QTimer(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  Label1->setAlignment(Qt::AlignCenter);
  layout->addWidget(Label1);
  // The layout takes 4 pixels on each side, which leaves the label 546 by 69.
  resize(546 + 8, 69 + 8);
  // Centred on the main form, or on the screen without one.
  const QRect area = Owner ? Owner->window()->frameGeometry()
                           : (QGuiApplication::primaryScreen()
                                  ? QGuiApplication::primaryScreen()->availableGeometry()
                                  : QRect());
  if (area.isValid()) move(area.center() - rect().center());
  Timer1->setInterval(333);
  connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
  // The timer starts before the caller has set Process, and a Process of 0 counts as ended. That
  // is harmless only because ticks arrive in the event loop, so set Process before running the
  // form.
  Timer1->start();
  FormCreate();
}

void TShellExecFrm::FormCreate() {
  const QWidget* main = parentWidget() ? parentWidget()->window() : nullptr;
  setWindowTitle(main ? main->windowTitle() : QString::fromStdU16String(qnCp1250ToUtf16(qnApplicationTitle())));
}

void TShellExecFrm::Timer1Timer() {
  if (!ProcessRunning(Process)) done(1);
}

bool ProcessRunning(std::uint32_t Process) {
  int code = 0;
  // A process whose exit code cannot be read counts as ended, so a wait finishes instead of
  // hanging on it.
  return Process != 0 && qnProcessExitCode(Process, code) && code == kStillActive;
}

bool ShellExecWait(const std::string& Caption, const std::string& File, const std::string& Params,
                   const std::string& Dir, const std::string& Verb, bool Wait, bool NoRaise) {
  std::uint32_t process = 0;
  const int code = qnShellExecute(File, Verb, Params, Dir, Wait, &process);
  if (code < 32) {
    if (NoRaise) return false;
    throw Exception(qnUtf8ToCp1250("Nelze provést ") + File + " /" + Verb + "[" +
                    std::to_string(code) + "]);");
  }
  if (!Wait) return true;
  // Without widgets Done and Result turn true together, so this path reports success once the
  // process has ended.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
    return qnWaitFor(Caption, false, INT_MAX,
                     [process](bool, bool& Done, bool& Result, bool&) {
                       Done = Result = !ProcessRunning(process);
                     });
  }
  // With no active window the owner is null and the form centres on the screen.
  TShellExecFrm frm(QApplication::activeWindow());
  frm.Label1->setText(QString::fromStdU16String(qnCp1250ToUtf16(Caption)));
  frm.Process = process;
  // Closing the window by hand only stops the waiting; nothing here ends the started program.
  return qnExecModal(frm) == 1;
}

int qnExecuteFileW(const std::string& Path, const std::string& Params, const std::string& Wd,
                   int /*ShowCommand*/) {
  // NoRaise is false, so a failed launch raises; -1 therefore means that the wait was given up.
  return ShellExecWait(qnUtf8ToCp1250("Čekání na podřízenou úlohu..."), Path, Params, Wd, "open",
                       true, false)
             ? 99999
             : -1;
}

}  // namespace qn
