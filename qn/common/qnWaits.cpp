// See qnWaits.h.
#include "qn/common/qnWaits.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/rtl/rtlClasses.h"
#include "platform/rtl/rtlExceptions.h"

namespace qn {

TQnModalWaitHook ModalWaitHook = nullptr;
TQnShowCursorHook ShowCursorHook = nullptr;
std::atomic<int> WaitPollPeriodMs{10};

namespace {

std::vector<int> gCursorLevels;
bool gCursorBusy = false;
std::thread::id gMainThread;

void ShowCursor(bool Busy) {
  gCursorBusy = Busy;
  if (ShowCursorHook) ShowCursorHook(Busy);
}

// The deferred-free list. It watches its entries through free notification,
// so a component freed elsewhere leaves it by itself. A component marked as
// being destroyed is skipped, and at the end only dropped: whoever is
// destroying it (its owner, up the stack) frees it.
class TQnReleaseList : public TComponent {
 public:
  TQnReleaseList() : TComponent(nullptr) {}

  int Count() const { return static_cast<int>(FItems.size()); }

  void Add(TComponent* C) {
    if (C->IsDestroying() || std::find(FItems.begin(), FItems.end(), C) != FItems.end()) return;
    FItems.push_back(C);
    C->FreeNotification(this);
  }

  // The most recently listed component goes first.
  void ReleaseOne() {
    for (size_t i = FItems.size(); i-- > 0;) {
      TComponent* c = FItems[i];
      if (c->IsDestroying() || IsHeld(c)) continue;
      Drop(i);
      delete c;
      return;
    }
  }

  void Hold(TComponent* C) { FHeld.push_back(C); }
  void Unhold(TComponent* C) {
    const auto it = std::find(FHeld.begin(), FHeld.end(), C);
    if (it != FHeld.end()) FHeld.erase(it);
  }
  bool IsHeld(TComponent* C) const { return std::find(FHeld.begin(), FHeld.end(), C) != FHeld.end(); }

  void FreeAll() {
    while (!FItems.empty()) {
      TComponent* c = FItems.back();
      Drop(FItems.size() - 1);
      if (!c->IsDestroying()) delete c;
    }
  }

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override {
    TComponent::Notification(AComponent, Operation);
    if (Operation == opRemove) FItems.erase(std::remove(FItems.begin(), FItems.end(), AComponent), FItems.end());
  }

 private:
  void Drop(size_t i) {
    TComponent* c = FItems[i];
    FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(i));
    RemoveFreeNotification(c);
  }

  std::vector<TComponent*> FItems;
  // Components whose work is on the stack (one entry per hold).
  std::vector<TComponent*> FHeld;
};

TQnReleaseList* gReleaseList = nullptr;

// Puts ModalWaitHook back when the modal wait ends, also by an exception.
class TRestoreModalWaitHook {
 public:
  explicit TRestoreModalWaitHook(TQnModalWaitHook Saved) : FSaved(Saved) {}
  ~TRestoreModalWaitHook() { ModalWaitHook = FSaved; }
  TRestoreModalWaitHook(const TRestoreModalWaitHook&) = delete;
  TRestoreModalWaitHook& operator=(const TRestoreModalWaitHook&) = delete;

 private:
  TQnModalWaitHook FSaved;
};

}  // namespace

namespace {
std::atomic<bool> gProgramClosing{false};
}  // namespace

void qnSetProgramClosing(bool Value) { gProgramClosing = Value; }

bool qnProgramClosing() { return gProgramClosing; }

bool qnProgramClosingEndsWaits() { return gProgramClosing && QThread::currentThread()->loopLevel() > 0; }

bool qnIsMainThread() { return std::this_thread::get_id() == gMainThread; }

TQnWaitNudge::TQnWaitNudge(int PeriodMs) {
  if (!QCoreApplication::instance() || !QAbstractEventDispatcher::instance()) return;
  FTimer = std::make_unique<QTimer>();
  QTimer* timer = FTimer.get();
  // The posted call dies with the timer if the wait ends first.
  QObject::connect(timer, &QTimer::timeout, timer,
                   [timer] { QMetaObject::invokeMethod(timer, [] {}, Qt::QueuedConnection); });
  timer->start(PeriodMs);
}

TQnWaitNudge::~TQnWaitNudge() = default;

bool qnWaitFor(const std::string& Caption, bool CanCancel, int TimeoutMs,
               const TQnWaitPollEvent& Poll) {
  // The thread first: the main thread writes the hook around every modal
  // wait, so another thread must not even read it.
  if (qnIsMainThread() && ModalWaitHook) {
    const TQnModalWaitHook hook = ModalWaitHook;
    TRestoreModalWaitHook restore(hook);
    ModalWaitHook = nullptr;
    return hook(Caption, CanCancel, TimeoutMs, Poll);
  }
  using Clock = std::chrono::steady_clock;
  // A 64-bit monotonic deadline: no wrap, whatever the time-out or uptime.
  const auto timeout = std::chrono::milliseconds(TimeoutMs);
  const int period = WaitPollPeriodMs.load();
  // The thread's event loop, when it has one: the nudge bounds each block in
  // it to the period, and any other event (a socket thread's hand-over, a
  // posted result, input) ends the block early.
  const TQnWaitNudge nudge(period);
  bool done = false, result = false, progress = false;
  Clock::time_point deadline = Clock::now() + timeout;
  const bool main = qnIsMainThread();
  for (;;) {
    Poll(false, done, result, progress);
    if (done) return result;
    // The desktop's event loop ends only once this wait has left the stack.
    if (main && qnProgramClosingEndsWaits())
      throw EQnWaitEnded("The wait \"" + Caption + "\" ended: the program is closing");
    // One reading of the clock per round, so that a poll that reports
    // progress every time can never run out of time.
    const Clock::time_point now = Clock::now();
    if (progress) deadline = now + timeout;
    if (now > deadline) return result;
    if (nudge.Active()) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(period));
      if (QCoreApplication::instance()) QCoreApplication::processEvents();
    }
  }
}

void qnWaitCursorOn() {
  // Outside the unit's life there is no level yet; open one rather than fail.
  if (gCursorLevels.empty()) gCursorLevels.push_back(0);
  if (++gCursorLevels.back() == 1) ShowCursor(true);
}

void qnWaitCursorOff() {
  if (gCursorLevels.empty() || gCursorLevels.back() < 1)
    throw Exception("Unbalanced qnWaitCursorOn/Off");
  if (--gCursorLevels.back() == 0) ShowCursor(false);
}

void qnWaitCursorSuspend() {
  gCursorLevels.push_back(0);
  ShowCursor(false);
}

void qnWaitCursorResume() {
  if (gCursorLevels.empty()) return;
  gCursorLevels.pop_back();
  if (!gCursorLevels.empty() && gCursorLevels.back() > 0) ShowCursor(true);
}

bool qnWaitCursorBusy() { return gCursorBusy; }

int qnWaitCursorLevels() { return static_cast<int>(gCursorLevels.size()); }

void qnReleaseLater(TComponent* C) {
  if (gReleaseList && C) gReleaseList->Add(C);
}

void qnReleaseOne() {
  if (gReleaseList) gReleaseList->ReleaseOne();
}

int qnReleaseCount() { return gReleaseList ? gReleaseList->Count() : 0; }

void qnHoldRelease(TComponent* C) {
  if (gReleaseList && C) gReleaseList->Hold(C);
}

void qnUnholdRelease(TComponent* C) {
  if (gReleaseList && C) gReleaseList->Unhold(C);
}

void qnCreateReleaseList() {
  if (!gReleaseList) gReleaseList = new TQnReleaseList();
}

void qnFreeReleaseList() {
  if (!gReleaseList) return;
  gReleaseList->FreeAll();
  qnFreeAndNil(gReleaseList);
}

void qnRecordMainThread() { gMainThread = std::this_thread::get_id(); }

void qnClearWaitState() { gCursorLevels.clear(); }

}  // namespace qn
