// Waits and the program's closing: the wait loop every synchronous request
// and dialog-free wait runs (qnWaitFor, shown by the modal wait window on the
// main thread), the program's closing state that ends the waits of the main
// thread, the wait cursor, and the deferred-free list whose idle passes must
// not free what a wait's caller still uses.
//
// The common unit sits below everything, yet a wait on the main thread wants
// a window and the cursor wants the user interface: those units fill
// ModalWaitHook and ShowCursorHook in their own initialisation. Unset, a wait
// polls by itself and the cursor only counts.
//
// The windows' waits (qn/gui/desktop/qnViewWaits.h: qnWaitMustEnd,
// TQnFrameHold, the page waits' bounds and EQnPageWaitEnded) stand on this
// unit: a page wait ends with the program's closing as every wait does, and
// a frame held by a wait stays off the deferred-free list.
//
// Threads: the hooks, the wait-cursor stack and the deferred-free list are
// written on the main thread only and have no lock. qnWaitFor may run on any
// thread; off the main thread it never reads ModalWaitHook. The closing state
// is atomic.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/rtl/rtlExceptions.h"

class QTimer;

namespace qn {

class TComponent;

// The poll of a wait. Cancel is true once the user cancelled a modal wait;
// the poll sets Done when the awaited thing finished (or was given up), Result
// to what the wait returns, and Progress when the time-out should restart.
using TQnWaitPollEvent =
    std::function<void(bool Cancel, bool& Done, bool& Result, bool& Progress)>;

using TQnModalWaitHook = bool (*)(const std::string& Caption, bool CanCancel, int TimeoutMs,
                                  const TQnWaitPollEvent& Poll);

// Shows the busy cursor (arrow with hourglass) or the normal one.
using TQnShowCursorHook = void (*)(bool Busy);

// Filled by the modal wait unit; unset while a modal wait runs.
extern TQnModalWaitHook ModalWaitHook;
// Filled by the user interface with its cursor switch.
extern TQnShowCursorHook ShowCursorHook;

// The program's closing was agreed (every frame's CanClose and the desktop
// script's "On_CloseQuery" said yes, and the frames had their closing
// notice), or the program is being ended: set by the desktop window on the
// main thread. Cleared only by a new desktop and by tests.
void qnSetProgramClosing(bool Value);
bool qnProgramClosing();
// Whether a wait of the main thread must end at once: the closing was agreed
// while an event loop runs on the thread, which cannot end under the wait.
// Once the loops have ended (the program's orderly end after its loop) waits
// go on as ever.
bool qnProgramClosingEndsWaits();

// A wait of the main thread that ended because the program's closing was
// agreed (or its view closed): a quiet abort, which ends the script's run
// that waited and reaches no error window.
QN_EXCEPTION_CLASS(EQnWaitEnded, EAbort);

// Waits until Poll reports Done or TimeoutMs pass without Progress; returns
// the poll's last Result. On the main thread a set ModalWaitHook runs the
// wait instead, and stays unset meanwhile so that waits inside it poll by
// themselves. Otherwise polls by itself: between two polls a thread that runs
// an event loop blocks in it until events arrive (and processes them) or
// WaitPollPeriodMs pass, so that a reply handed over to the thread ends the
// wait at once; a thread without one sleeps the period out. On the main
// thread a wait whose first poll is not done raises EQnWaitEnded once
// qnProgramClosingEndsWaits (before its loop starts, or after the round of
// events that agreed the closing), so that the program ends at once.
bool qnWaitFor(const std::string& Caption, bool CanCancel, int TimeoutMs,
               const TQnWaitPollEvent& Poll);
// The longest time between two polls of a wait (qnWaitFor and the modal wait
// window), 10 ms. Tests lengthen it to show that a wait ends on the event it
// waits for.
extern std::atomic<int> WaitPollPeriodMs;
bool qnIsMainThread();

// For a wait that runs the thread's event loop in a loop of its own. Once a
// timer has fired, Qt's event dispatcher holds the next timers back to idle
// priority until a posted event has been dispatched; a wait nested in the
// dispatch of another posted event (an answer given inside a dialog's first
// field selection) could go without one and starve every timer-driven task,
// the browser engine's work among them, until the wait ran out. While a nudge
// lives, the thread gets an empty posted event every PeriodMs, which also
// ends each block of a WaitForMoreEvents pass within that time. Without an
// event loop (no application object or dispatcher) it does nothing.
class TQnWaitNudge {
 public:
  explicit TQnWaitNudge(int PeriodMs);
  ~TQnWaitNudge();
  TQnWaitNudge(const TQnWaitNudge&) = delete;
  TQnWaitNudge& operator=(const TQnWaitNudge&) = delete;
  // Whether the thread has an event loop to nudge.
  bool Active() const { return FTimer != nullptr; }

 private:
  std::unique_ptr<QTimer> FTimer;
};

// The wait cursor: one busy count per modal level. On/Off count at the top
// level (the busy cursor shows from 1, the normal one at 0); Off below 1 raises
// "Unbalanced qnWaitCursorOn/Off". Suspend opens a level for a modal dialog
// (normal cursor), Resume closes it (busy again when the level below counts).
void qnWaitCursorOn();
void qnWaitCursorOff();
void qnWaitCursorSuspend();
void qnWaitCursorResume();
// The shape shown last, and the number of open levels.
bool qnWaitCursorBusy();
int qnWaitCursorLevels();

// Lists C for freeing at a later idle pass, unless it is listed already or
// being destroyed. The list owns its entries; a component freed elsewhere
// leaves the list by itself.
void qnReleaseLater(TComponent* C);
// Frees the most recently listed component that is not being destroyed.
void qnReleaseOne();
int qnReleaseCount();
// A held component stays on the list (skipped by qnReleaseOne) until it is
// unheld as often as it was held: its own work is on the stack, inside a
// nested event loop whose idle passes would free it. Holding and unholding
// never frees; the list's final freeing ignores holds.
void qnHoldRelease(TComponent* C);
void qnUnholdRelease(TComponent* C);

// The unit's life, called by its initialisation and finalisation only.
void qnRecordMainThread();
void qnCreateReleaseList();
// Frees the list with every component still in it.
void qnFreeReleaseList();
// Forgets the wait-cursor levels.
void qnClearWaitState();

}  // namespace qn
