// Keys typed ahead of a window that is still coming (see the header).
//
// Qt reads the X server's events in batches: each key is judged here when
// it is read, but handed to its window only after the whole batch was read.
// A key of the batch (Ctrl+K) can open a modal dialog before the keys read
// with it reach their window, and Qt drops those there. So once a key press
// is let through, the keys read after it wait until Qt has handed it on (or
// consumed it as a shortcut, or went idle without it), and are judged anew
// then: a dialog it opened holds them.
//
// Order is kept: a held key is sent anew and comes back behind whatever the
// X server already queued for the program, so while sent keys are on their
// way, new keys wait too, and go after them. A sent key is known by a mark
// in its padding byte, which the server passes on as it is.
#include "qn/gui/desktop/qnTypeAhead.h"

#include <xcb/xcb.h>

#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <deque>
#include <memory>

namespace qn {
namespace {

constexpr uint8_t kTypeAheadMark = 0x71;
// How often held keys look for a window that takes them.
constexpr int kTypeAheadCheckMs = 20;

struct TKey {
  xcb_key_press_event_t Event;
  qint64 Since;
};

xcb_connection_t* XConnection() {
  auto* X = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return X ? X->connection() : nullptr;
}

// W is Outer or lies inside it (a child window, or a window it opened).
bool WindowWithin(QWindow* W, QWindow* Outer) {
  for (; W; W = W->parent() ? W->parent() : W->transientParent())
    if (W == Outer) return true;
  return false;
}

// Whether Qt would drop a key for W: a modal dialog blocks it (an open
// popup menu takes keys whatever else is open).
bool KeysBlocked(QWindow* W) {
  if (!W || QApplication::activePopupWidget()) return false;
  QWidget* Modal = QApplication::activeModalWidget();
  QWindow* ModalWindow = Modal ? Modal->windowHandle() : nullptr;
  if (!ModalWindow || WindowWithin(W, ModalWindow)) return false;
  if (Modal->windowModality() == Qt::WindowModal) return WindowWithin(ModalWindow, W);
  return true;
}

// The window a key for the X window Id goes to: the focused one, else its
// own.
QWindow* KeyTarget(xcb_window_t Id) {
  if (QWindow* Focus = QGuiApplication::focusWindow()) return Focus;
  for (QWindow* W : QGuiApplication::allWindows())
    if (W->handle() && W->winId() == Id) return W;
  return nullptr;
}

class TTypeAhead : public QObject, public QAbstractNativeEventFilter {
 public:
  TTypeAhead() {
    FClock.start();
    FTimer.setInterval(kTypeAheadCheckMs);
    connect(&FTimer, &QTimer::timeout, this, [this] { HandOn(); });
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this] {
      if (!FHeld.empty()) QTimer::singleShot(0, this, [this] { HandOn(); });
    });
    // Idle: Qt handed on all it read, whatever became of the awaited key.
    if (QAbstractEventDispatcher* D = QAbstractEventDispatcher::instance())
      FIdle = connect(D, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
        FAwaiting = false;
        if (!FHeld.empty()) HandOn();
      });
    qGuiApp->installEventFilter(this);
  }
  ~TTypeAhead() override {
    disconnect(FIdle);
    if (qGuiApp) qGuiApp->removeEventFilter(this);
  }

  bool nativeEventFilter(const QByteArray& Type, void* Message, qintptr*) override {
    if (Type != "xcb_generic_event_t") return false;
    auto* E = static_cast<xcb_generic_event_t*>(Message);
    const uint8_t Kind = E->response_type & 0x7f;
    if (Kind != XCB_KEY_PRESS && Kind != XCB_KEY_RELEASE) return false;
    auto* K = reinterpret_cast<xcb_key_press_event_t*>(E);
    const bool Ours = (E->response_type & 0x80) && K->pad0 == kTypeAheadMark;
    if (!Ours && FInFlight > 0) {
      Keep(FLater, *K);
      return true;
    }
    if (Ours && FInFlight > 0) --FInFlight;
    // A key sent on waits again, before the keys that came meanwhile, when
    // it finds a dialog in its way or a key before it still going in.
    const bool Hold = FAwaiting || (!Ours && !FHeld.empty()) || KeysBlocked(KeyTarget(K->event));
    if (Hold) {
      Keep(FHeld, *K);
    } else if (Kind == XCB_KEY_PRESS) {
      FAwaiting = true;
      FAwaited = *K;
    }
    if (Ours && FInFlight == 0) Landed();
    return Hold;
  }

 protected:
  bool eventFilter(QObject* Watched, QEvent* E) override {
    if (!FAwaiting) return false;
    const QEvent::Type T = E->type();
    // Qt hands a key first to its window, then to the widget in focus; a
    // shortcut takes it before that.
    const bool Handed = T == QEvent::KeyPress && E->spontaneous() && Watched->isWindowType() &&
                        static_cast<QKeyEvent*>(E)->nativeScanCode() == FAwaited.detail &&
                        static_cast<QKeyEvent*>(E)->timestamp() == FAwaited.time;
    if (Handed || T == QEvent::Shortcut) {
      FAwaiting = false;
      // Once the key's work has begun (a dialog it opens is open by then).
      if (!FHeld.empty()) QTimer::singleShot(0, this, [this] { HandOn(); });
    }
    return false;
  }

 private:
  void Keep(std::deque<TKey>& Queue, const xcb_key_press_event_t& K) {
    Queue.push_back({K, FClock.elapsed()});
    if (!FTimer.isActive()) FTimer.start();
  }

  // Every key sent came back: those that came meanwhile join the held ones.
  void Landed() {
    FHeld.insert(FHeld.end(), FLater.begin(), FLater.end());
    FLater.clear();
    FSentAt = -1;
  }

  void DropStale(std::deque<TKey>& Queue, qint64 Now) {
    while (!Queue.empty() && Now - Queue.front().Since > kQnTypeAheadKeepMs) Queue.pop_front();
  }

  void HandOn() {
    const qint64 Now = FClock.elapsed();
    // Sent keys that never came back (their window went before the server
    // had them) hold nothing up for longer than a held key may wait.
    if (FInFlight > 0 && FSentAt >= 0 && Now - FSentAt > kQnTypeAheadKeepMs) {
      FInFlight = 0;
      Landed();
    }
    DropStale(FHeld, Now);
    DropStale(FLater, Now);
    if (FInFlight > 0 || FAwaiting) return;
    if (FHeld.empty()) {
      FTimer.stop();
      return;
    }
    QWindow* Target = QGuiApplication::focusWindow();
    if (!Target || KeysBlocked(Target) || !Target->handle()) return;
    xcb_connection_t* C = XConnection();
    if (!C) {
      FHeld.clear();
      return;
    }
    // Qt gives a key to its focused window, whichever window the key names.
    const xcb_window_t To = static_cast<xcb_window_t>(Target->winId());
    for (const TKey& H : FHeld) {
      xcb_key_press_event_t E = H.Event;
      E.event = To;
      E.child = XCB_NONE;
      E.pad0 = kTypeAheadMark;
      xcb_send_event(C, 0, To, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&E));
      ++FInFlight;
    }
    FHeld.clear();
    FSentAt = Now;
    xcb_flush(C);
  }

  QElapsedTimer FClock;
  QTimer FTimer;
  QMetaObject::Connection FIdle;
  // Keys waiting for a window that takes them, in the order typed.
  std::deque<TKey> FHeld;
  // Keys that came while sent ones were on their way.
  std::deque<TKey> FLater;
  int FInFlight = 0;
  qint64 FSentAt = -1;
  // A key press let through that Qt has not handed on yet.
  bool FAwaiting = false;
  xcb_key_press_event_t FAwaited{};
};

std::unique_ptr<TTypeAhead> gTypeAhead;

}  // namespace

void qnTypeAheadStart() {
  if (gTypeAhead || !qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb") || !XConnection()) return;
  gTypeAhead = std::make_unique<TTypeAhead>();
  qGuiApp->installNativeEventFilter(gTypeAhead.get());
}

void qnTypeAheadStop() {
  if (!gTypeAhead) return;
  if (qGuiApp) qGuiApp->removeNativeEventFilter(gTypeAhead.get());
  gTypeAhead.reset();
}

}  // namespace qn
