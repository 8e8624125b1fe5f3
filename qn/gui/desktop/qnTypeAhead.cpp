// The one queue of the program's keys (see the header).
//
// Qt reads the window system's events in batches and hands each on later,
// one after the other, through its window-system layer; a key's work may
// run the event loop again (a dialog's exec, a wait) and the next keys are
// handed on inside it. The queue sits at that layer as its event handler:
// every key event passes through it in the order read, and is handed on by
// it (to the window that has the focus at that moment, not the one the
// window system named when it was read) or kept. Kept keys are handed on in
// order once their window takes keys; a key is taken off the queue before
// it is handed on, so the keys after it may follow inside its work, in a box
// it opened. Keys are never sent anew through the window system, so nothing
// can come between them.
//
// The layer is Qt's own (private) interface; nothing else of the program
// uses it.
#include "qn/gui/desktop/qnTypeAhead.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <QtGui/private/qguiapplication_p.h>
#include <QtGui/qpa/qwindowsysteminterface_p.h>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace qn {
namespace {

using TWsEvent = QWindowSystemInterfacePrivate::WindowSystemEvent;
using TWsKey = QWindowSystemInterfacePrivate::KeyEvent;

// How often kept keys look again for a window that takes them.
constexpr int kTypeAheadCheckMs = 20;

QWindow* TopLevel(QWindow* W) {
  while (W && W->parent()) W = W->parent();
  return W;
}

class TKeyQueue : public QObject, public QWindowSystemEventHandler {
 public:
  TKeyQueue() {
    FClock.start();
    FTimer.setInterval(kTypeAheadCheckMs);
    connect(&FTimer, &QTimer::timeout, this, [this] { Pump(); });
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this] { Nudge(); });
  }

  bool sendEvent(TWsEvent* E) override {
    if (E->type != QWindowSystemInterfacePrivate::Key) {
      const bool Sent = QWindowSystemEventHandler::sendEvent(E);
      if (!FQueue.empty()) Pump();
      return Sent;
    }
    FQueue.push_back({std::make_unique<TWsKey>(*static_cast<TWsKey*>(E)), ++FRead, FClock.elapsed()});
    Pump();
    return true;
  }

  int64_t Read() const { return FRead; }

  void WaitWindow(QWidget* Window, bool OnScreen) {
    FWaitWindow = Window;
    FWaitFrom = OnScreen ? FRead : std::numeric_limits<int64_t>::max();
    Nudge();
  }

  int AddGate(TQnKeyGate Gate) {
    FGates.emplace(++FLastGate, std::move(Gate));
    return FLastGate;
  }
  void RemoveGate(int Id) {
    if (FGates.erase(Id)) Nudge();
  }

  void Nudge() {
    if (!FQueue.empty() && !FNudged) {
      FNudged = true;
      QTimer::singleShot(0, this, [this] {
        FNudged = false;
        Pump();
      });
    }
  }

 private:
  struct TKey {
    std::unique_ptr<TWsKey> Event;
    int64_t Seq;
    qint64 Since;
  };
  enum class TVerdict { Deliver, Hold, Drop };

  bool IsWaitWindow(QWindow* Top) const { return FWaitWindow && FWaitWindow->windowHandle() == Top; }

  bool Running(QWindow* Top) const {
    for (const QPointer<QWindow>& W : FRunning)
      if (W == Top) return true;
    return false;
  }

  bool Gated(QWindow* Target) const {
    for (const auto& [Id, Gate] : FGates)
      if (Gate(Target)) return true;
    return false;
  }

  // Where the key goes now (Target), or why it waits.
  TVerdict Judge(const TKey& K, QWindow*& Target) const {
    const qint64 Waited = FClock.elapsed() - K.Since;
    QWindow* Focus = QGuiApplication::focusWindow();
    // A window that has gone keeps the focus until the window system tells
    // otherwise: the window the key was read for stands in for it.
    Target = Focus && Focus->isVisible() ? Focus : K.Event->window.data();
    if (!Target) Target = Focus;
    // An open popup menu takes the keys, whatever else is open.
    if (QApplication::activePopupWidget()) return TVerdict::Deliver;
    QWindow* Top = TopLevel(Target);
    if (Top && IsWaitWindow(Top) && Top->isVisible()) {
      // Only the user's own Esc on the wait window shown on screen.
      const bool Escape = K.Event->key == Qt::Key_Escape && !(K.Event->modifiers & ~Qt::KeypadModifier);
      return Escape && K.Seq > FWaitFrom ? TVerdict::Deliver : TVerdict::Hold;
    }
    const bool Takes = Top && Top->isVisible() && !QGuiApplicationPrivate::instance()->isWindowBlocked(Top);
    if (Takes && !Running(Top)) {
      if (Waited < kQnTypeAheadGateMs && Gated(Target)) return TVerdict::Hold;
      return TVerdict::Deliver;
    }
    // While a key's work runs, or a modal window stands, a window to take
    // the key is still to come.
    if (!FRunning.empty() || QGuiApplication::modalWindow()) return TVerdict::Hold;
    return Waited > kQnTypeAheadKeepMs ? TVerdict::Drop : TVerdict::Hold;
  }

  void Pump() {
    while (!FQueue.empty()) {
      QWindow* Target = nullptr;
      const TVerdict Verdict = Judge(FQueue.front(), Target);
      if (Verdict == TVerdict::Hold) {
        if (!FTimer.isActive()) FTimer.start();
        return;
      }
      TKey K = std::move(FQueue.front());
      FQueue.pop_front();
      if (Verdict == TVerdict::Deliver) Deliver(K, Target);
    }
    FTimer.stop();
  }

  void Deliver(TKey& K, QWindow* Target) {
    if (Target) {
      K.Event->window = Target;
      K.Event->flags &= ~TWsEvent::NullWindow;
    }
    FRunning.emplace_back(TopLevel(Target));
    struct TPop {
      std::vector<QPointer<QWindow>>& Stack;
      ~TPop() { Stack.pop_back(); }
    } pop{FRunning};
    QWindowSystemEventHandler::sendEvent(K.Event.get());
  }

  QElapsedTimer FClock;
  QTimer FTimer;
  // Keys read and not handed on yet, in the order read.
  std::deque<TKey> FQueue;
  int64_t FRead = 0;
  // The windows whose keys' work runs now, outermost first.
  std::vector<QPointer<QWindow>> FRunning;
  QPointer<QWidget> FWaitWindow;
  int64_t FWaitFrom = std::numeric_limits<int64_t>::max();
  std::map<int, TQnKeyGate> FGates;
  int FLastGate = 0;
  bool FNudged = false;
};

std::unique_ptr<TKeyQueue> gKeyQueue;

}  // namespace

void qnTypeAheadStart() {
  if (gKeyQueue || !qGuiApp) return;
  gKeyQueue = std::make_unique<TKeyQueue>();
  QWindowSystemInterfacePrivate::installWindowSystemEventHandler(gKeyQueue.get());
}

void qnTypeAheadStop() {
  if (!gKeyQueue) return;
  QWindowSystemInterfacePrivate::removeWindowSystemEventhandler(gKeyQueue.get());
  gKeyQueue.reset();
}

int64_t qnTypeAheadRead() { return gKeyQueue ? gKeyQueue->Read() : 0; }

void qnTypeAheadWaitWindow(QWidget* Window, bool OnScreen) {
  if (gKeyQueue) gKeyQueue->WaitWindow(Window, OnScreen);
}

int qnTypeAheadAddGate(TQnKeyGate Gate) { return gKeyQueue ? gKeyQueue->AddGate(std::move(Gate)) : 0; }

void qnTypeAheadRemoveGate(int Id) {
  if (gKeyQueue) gKeyQueue->RemoveGate(Id);
}

void qnTypeAheadNudge() {
  if (gKeyQueue) gKeyQueue->Nudge();
}

}  // namespace qn
