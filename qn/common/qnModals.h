// The one route of every modal dialog of the program.
//
// Every dialog that the program runs modally (its own windows, message boxes,
// file dialogs, the waiting windows) goes through qnExecModal, so that:
//   - the wait cursor gets a level of its own while the dialog runs
//     (qnWaitCursorSuspend before, qnWaitCursorResume after, also when the
//     dialog raised);
//   - a handler that Qt calls inside the dialog's loop can end the dialog
//     with an exception (qnModalFail), which then leaves qnExecModal on our
//     side of Qt, since no exception may cross a Qt frame;
//   - tests answer dialogs through ModalAnswerHook instead of a user, so no
//     test ever waits on a window;
//   - a dialog that shows while the user works in another program leaves
//     that program the keyboard: it shows without taking it, keeps the
//     program's other windows from input itself (as modality does), and
//     takes the keyboard when the user comes back.
//
// Main thread only. Needs a QApplication (widgets).
#pragma once

#include <QDialog>
#include <exception>
#include <functional>

namespace qn {

// The answer hook's reply that lets the dialog run on as with a user: it then
// ends by itself (a waiting window when its poll is done, a key sent by the
// hook, a timer).
constexpr int kQnModalRun = -1;

// Answers a modal dialog in place of the user. Called once per dialog, after
// the dialog is shown and its modal loop runs; it may look at the dialog,
// change its controls and press its buttons. It returns the result the
// dialog ends with, or kQnModalRun. An exception it throws ends the dialog
// and is raised by qnExecModal. Unset in the program.
using TQnModalAnswerHook = std::function<int(QDialog& Dialog)>;
extern TQnModalAnswerHook ModalAnswerHook;

// Shows Dialog modally and returns its result (QDialog::Accepted for OK,
// QDialog::Rejected for cancel and the close box, or what done() was given).
// Raises the exception that qnModalFail stored for the dialog.
int qnExecModal(QDialog& Dialog);

// Ends the modal run of Dialog with Error, which qnExecModal raises once the
// loop has ended. Nothing happens when Dialog is not running modally through
// qnExecModal; a second error while the first waits is dropped.
void qnModalFail(QDialog& Dialog, std::exception_ptr Error);

// Called when a modal dialog begins and when it ends (also by an
// exception); the desktop counts open dialogs through them. Unset: nothing.
using TQnModalNotifyHook = void (*)();
extern TQnModalNotifyHook ModalBeginHook;
extern TQnModalNotifyHook ModalEndHook;

// The number of dialogs running through qnExecModal (nested loops).
int qnModalLevel();

// Starts noting whether the program has been the active application: one
// that is not active now went behind another program the user went to
// only when it was active before (a program just started is not active
// either). Until the watch starts, the user counts as working here.
void qnWatchApplicationState();
// The user works in another program: this one is not the active
// application, though it was.
bool qnUserWentElsewhere();

// Gives Window the keyboard unless the user went to another program (the
// program is not the active application, though it was); then Window
// waits, and takes it when the user comes back while it still shows. A window that activates itself while the
// user works in another program would take that program's keys (the
// platform's focus-stealing rules expect no such thing). Every window of
// the program that activates itself goes through here.
void qnActivateWindow(QWidget& Window);

}  // namespace qn
