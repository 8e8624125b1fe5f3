// Waits of the windows: what a view's waits that run the event loop (a page
// loading, a question's messages, a queued navigation) need beyond the
// common wait unit (qn/common/qnWaits.h, the wait loop, the program's
// closing, the wait cursor and the deferred-free list). The user may close
// the view, or the whole program, inside such a wait: qnWaitMustEnd tells the
// wait it has nothing left to wait for, and TQnFrameHold keeps the frames
// whose work is on the stack alive until it returns. The browser frame's
// waits for its page are bounded by PageWaitMs and EngineLoadWaitMs and end,
// once their view or the program closes, with EQnPageWaitEnded.
//
// The modal wait window (qnModalWait.h) is the window the main thread's
// waits of the common unit show; it is a window of its own and stays there.
//
// Main thread only.
#pragma once

#include <vector>

#include "platform/rtl/rtlExceptions.h"
#include "qn/common/qnWaits.h"

class QWidget;

namespace qn {

class TComponent;

// Whether a wait of Widget has nothing left to wait for: the program is
// closing (qnProgramClosing), or Widget or a frame holding it was closed for
// good (its closing was agreed: TQnFrame::CloseAgreed).
bool qnWaitMustEnd(const QWidget* Widget);

// Keeps Widget and every component holding it (its parent widgets) off the
// deferred-free list's passes while the hold lives: their work is on the
// stack, inside a nested event loop whose idle passes would free them. A
// component freed by other means meanwhile is simply let go.
class TQnFrameHold {
 public:
  explicit TQnFrameHold(QWidget* Widget);
  ~TQnFrameHold();
  TQnFrameHold(const TQnFrameHold&) = delete;
  TQnFrameHold& operator=(const TQnFrameHold&) = delete;

 private:
  std::vector<TComponent*> FHeld;
};

// A wait for the page ended because there is nothing left to wait for: the
// frame's view was closed (or the frame went), or the program is closing.
// An abort, not a failure: nothing shows it. Nothing of the frame may be
// read once it came: the frame may be gone.
QN_EXCEPTION_CLASS(EQnPageWaitEnded, EQnWaitEnded);

// A wait for the page that lasts longer than this shows the busy cursor
// until it ends.
constexpr int kQnBusyCursorAfterMs = 1000;

// How long a page changed in place may take to become ready before "Cannot
// initialize HTML document" (fifty waits of 100 ms). The test programs raise
// it: they start several engines side by side under the sanitizers, where
// the first page of an engine alone can take longer than a user's machine
// ever would.
extern int PageWaitMs;
// A page the frame navigated to is waited for until it reports itself ready:
// the engine runs in processes of its own, which a loaded machine starts and
// runs slowly. This bound only keeps an engine that never answers from
// holding the program.
extern int EngineLoadWaitMs;

}  // namespace qn
