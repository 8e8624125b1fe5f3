// The modal wait window: what the main thread shows while it waits for work
// that another thread or the network completes.
//
// The unit fills ModalWaitHook of the common unit (when the program runs a
// QApplication), so every qnWaitFor on the main thread runs here: the caller's
// poll is asked at once (a wait that is already over shows nothing), then
// inside the window's own modal loop, where window messages, timers and idle
// passes go on, after every round of events and at the latest every 10 ms
// (WaitPollPeriodMs): a reply that a socket thread hands over to the main
// thread is such an event, so it ends the wait at once. The window stays
// off screen for the first 250 ms and then moves near the bottom-right corner
// of the screen; it shows the caption, a clock whose face turns each second,
// the progress that qnAnimate reports meanwhile, and "Storno" when the caller
// lets the user cancel. "Storno" (and Esc) only tell the poll; the wait ends
// when the poll says it is done, or at the time-out.
//
// Deadlines are 64-bit milliseconds of a monotonic clock, so no uptime or
// time-out wraps them; the time-out is the caller's value read as an unsigned
// 32-bit count (up to about 49 days).
//
// The window is made at the first wait that does not end at once and kept,
// hidden, for the next: making and laying it out was most of what a short
// wait cost. It has no parent (the owner that was active becomes its
// transient parent for the wait), so no window that goes during a wait takes
// it along; the unit frees it at its end. A wait that finds it in use makes
// a window of its own and frees it afterwards.
//
// The program's end ends a wait that runs: a quit asked of the application
// meanwhile ends it at once (false) and is asked again once the window is
// gone, so that it reaches the program's own loop; once the program's closing
// is agreed while its event loop runs (qnProgramClosingEndsWaits) the wait
// ends within a poll period with the quiet abort EQnWaitEnded, and none
// starts then (one after the loop, the program's own last work, runs to its
// end).
//
// Main thread only; waits do not nest (qnWaitFor clears the hook meanwhile).
#pragma once

#include <QDialog>
#include <QPointer>
#include <cstdint>
#include <string>

#include "platform/rtl/rtlUnits.h"
#include "qn/common/qnWaits.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace qn {

// Milliseconds of a monotonic clock; tests may put a clock of their own here.
using TQnTickSource = int64_t (*)();
extern TQnTickSource ModalWaitTicks;

// The turning clock: twelve faces, the hour hand on hour Face + 1.
class TQnClockFace : public QWidget {
 public:
  explicit TQnClockFace(QWidget* Parent);
  int Face() const { return FFace; }
  void SetFace(int Value);

 protected:
  void paintEvent(QPaintEvent* E) override;

 private:
  int FFace = 0;
};

class TModalWaitFrm : public QDialog {
 public:
  explicit TModalWaitFrm(QWidget* Owner);

  QLabel* Label1;
  QPushButton* Button1;
  TQnClockFace* Panel3;
  QProgressBar* ProgressBar1;
  QTimer* Timer1;

  bool CancelRequested = false;
  uint32_t TimeoutMs = 0;
  int64_t StartTick = 0;
  int64_t Deadline = 0;
  // Set while the window still waits off screen.
  bool ShowPending = true;
  int64_t ShowPendingTick = 0;
  TQnWaitPollEvent Poll;
  // A quit reached the application while the window ran.
  bool QuitAsked = false;
  // The wait\'s caption, for the abort that ends it.
  std::string Caption;

  // Readies the window for a wait: off screen, nothing painted, the caller's
  // values, the timer running.
  void Begin(QWidget* Owner, bool CanCancel, int TimeoutMs, const TQnWaitPollEvent& APoll);
  // After a wait: hidden, the timer stopped, the poll let go.
  void End();
  // One round of the timer: poll, turn the clock, watch the deadline, move
  // the window on screen once 250 ms have passed.
  void Timer1Timer();
  // The modal loop: blocks until events arrive or Timer1 ticks, and runs a
  // round of the timer after every batch of events that did not run one.
  int exec() override;
  void done(int Result) override;
  // The window's progress display: a text replaces the caption at once.
  void Animate(const std::string& Text, int Percent);

 protected:
  void keyPressEvent(QKeyEvent* E) override;
  void closeEvent(QCloseEvent* E) override;
  void reject() override {}
  // Installed on the application while the window runs: takes its quit.
  bool eventFilter(QObject* Watched, QEvent* E) override;

 private:
  bool FInTimer = false;
  bool FEnded = false;
  unsigned FRounds = 0;
  // The window that was active when the wait began: it gets the keyboard
  // back when the wait took it.
  QPointer<QWidget> FOwner;
};

// The hook: waits with the window as above. True when the poll reported done
// with success; false on failure, time-out, or a cancel the poll accepted.
// Errors of the poll pass on after the window is gone.
bool ModalWait(const std::string& Caption, bool CanCancel, int TimeoutMs,
               const TQnWaitPollEvent& Poll);

extern const TQnUnit qnModalWaitUnit;

}  // namespace qn
