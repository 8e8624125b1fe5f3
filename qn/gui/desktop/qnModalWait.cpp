// See qnModalWait.h.
#include "qn/gui/desktop/qnModalWait.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <chrono>
#include <cmath>
#include <memory>

#include "platform/rtl/rtlCodePage.h"
#include "qn/common/qnCommon.h"
#include "qn/common/qnModals.h"
#include "qn/common/qnWaits.h"
#include "qn/gui/desktop/qnForms.h"
#include "qn/gui/desktop/qnTypeAhead.h"

namespace qn {

namespace {

int64_t SteadyTicks() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

QString ToQString(const std::string& S) { return QString::fromStdU16String(qnCp1250ToUtf16(S)); }

// The window the waits share, and whether a wait runs in it now.
QPointer<TModalWaitFrm> gWindow;
bool gWindowInUse = false;

}  // namespace

TQnTickSource ModalWaitTicks = SteadyTicks;

// ---------------------------------------------------------------------------

TQnClockFace::TQnClockFace(QWidget* Parent) : QWidget(Parent) { setFixedWidth(19); }

void TQnClockFace::SetFace(int Value) {
  if (Value == FFace) return;
  FFace = Value;
  update();
}

void TQnClockFace::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QPointF c(width() / 2.0, height() / 2.0);
  const double r = std::min(width(), height()) / 2.0 - 2;
  p.setPen(QPen(Qt::black, 1.5));
  p.setBrush(Qt::white);
  p.drawEllipse(c, r, r);
  // The minute hand stands on twelve; the hour hand turns.
  const double angle = (FFace + 1) * M_PI / 6;
  p.drawLine(c, c + QPointF(0, -r * 0.85));
  p.setPen(QPen(Qt::black, 2.5));
  p.drawLine(c, c + QPointF(std::sin(angle) * r * 0.6, -std::cos(angle) * r * 0.6));
}

// ---------------------------------------------------------------------------

TModalWaitFrm::TModalWaitFrm(QWidget* Owner)
    : QDialog(Owner, Qt::Dialog | Qt::FramelessWindowHint),
      Label1(new QLabel(ToQString(qnUtf8ToCp1250("Čekání na dokončení probíhající operace")))),
      Button1(new QPushButton(QStringLiteral("Storno"))),
      Panel3(new TQnClockFace(nullptr)),
      ProgressBar1(new QProgressBar),
      Timer1(new QTimer(this)) {
  setFixedSize(405, 60);
  // Hiding it never counts as the program's last window closing.
  setAttribute(Qt::WA_QuitOnClose, false);
  auto* border = new QFrame(this);
  border->setFrameShape(QFrame::Box);
  border->setLineWidth(1);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(border);
  auto* column = new QVBoxLayout(border);
  column->setContentsMargins(2, 2, 2, 2);
  column->setSpacing(2);
  auto* row = new QHBoxLayout;
  row->addWidget(Panel3);
  Label1->setAlignment(Qt::AlignCenter);
  Label1->setWordWrap(true);
  row->addWidget(Label1, 1);
  Button1->setToolTip(ToQString(qnUtf8ToCp1250("Přerušit prováděnou operaci")));
  // Enter must not press it: only a click or Esc cancels.
  Button1->setAutoDefault(false);
  row->addWidget(Button1);
  column->addLayout(row, 1);
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setFixedHeight(6);
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  column->addWidget(ProgressBar1);
  QObject::connect(Button1, &QPushButton::clicked, [this] { CancelRequested = true; });
  QObject::connect(Timer1, &QTimer::timeout, [this] { Timer1Timer(); });
}

void TModalWaitFrm::Begin(QWidget* Owner, bool CanCancel, int TimeoutMs, const TQnWaitPollEvent& APoll) {
  CancelRequested = QuitAsked = false;
  Poll = APoll;
  FOwner = Owner ? Owner->window() : nullptr;
  StartTick = ShowPendingTick = ModalWaitTicks();
  this->TimeoutMs = static_cast<uint32_t>(TimeoutMs);
  Deadline = StartTick + this->TimeoutMs;
  ShowPending = true;
  Button1->setEnabled(CanCancel);
  ProgressBar1->setValue(0);
  Panel3->SetFace(0);
  move(-width(), -height());
  // Keys typed ahead of the wait are not its own: they wait for the window
  // after it.
  qnTypeAheadWaitWindow(this, false);
  // Nothing paints while the window waits off screen: most waits end there,
  // and painting it (the progress bar above all) was most of what a wait
  // cost the processor. It paints whole once it comes on screen.
  setUpdatesEnabled(false);
  // Showing it off screen leaves the focus where it is: activating a window
  // costs a round of focus changes through the whole application.
  setAttribute(Qt::WA_ShowWithoutActivating, true);
  // Above the window that was active, as a child window would stand.
  winId();
  if (QWindow* handle = windowHandle())
    handle->setTransientParent(Owner && Owner->window() ? Owner->window()->windowHandle() : nullptr);
  Timer1->start(WaitPollPeriodMs.load());
}

void TModalWaitFrm::End() {
  Timer1->stop();
  if (isVisible()) hide();
  setAttribute(Qt::WA_ShowModal, false);
  if (QWindow* handle = windowHandle()) {
    // Shown on screen, it took the keyboard: the window it came over takes
    // it back, and the keys typed ahead of the wait go there (a window
    // manager would do so; without one nobody would).
    if (QGuiApplication::focusWindow() == handle && FOwner && FOwner->isVisible()) FOwner->activateWindow();
    handle->setTransientParent(nullptr);
    // Qt ties the focus window's focus changes to the application's, each
    // time the window gets the focus, and did not always untie them when it
    // lost it: a kept window would gather one tie per wait, every one run at
    // each focus change. Once the focus is elsewhere, none is needed.
    if (QGuiApplication::focusWindow() != handle)
      QObject::disconnect(handle, SIGNAL(focusObjectChanged(QObject*)), qApp, nullptr);
  }
  // What the poll holds goes with the wait.
  Poll = nullptr;
}

void TModalWaitFrm::Timer1Timer() {
  // A poll that runs the event loop itself must not start another round.
  if (FInTimer) return;
  FInTimer = true;
  ++FRounds;
  struct TLeave {
    bool& Flag;
    ~TLeave() { Flag = false; }
  } leave{FInTimer};
  qnSetScreenCursor(true);
  bool finished = false, success = false, restart = false;
  try {
    Poll(CancelRequested, finished, success, restart);
  } catch (...) {
    Timer1->stop();
    qnModalFail(*this, std::current_exception());
    return;
  }
  if (finished) {
    Timer1->stop();
    done(success ? Accepted : Rejected);
    return;
  }
  if (qnProgramClosingEndsWaits()) {
    // The desktop's event loop ends only once this wait has left the stack.
    Timer1->stop();
    qnModalFail(*this, std::make_exception_ptr(EQnWaitEnded("The wait \"" + Caption +
                                                           "\" ended: the program is closing")));
    return;
  }
  const int64_t now = ModalWaitTicks();
  Panel3->SetFace(static_cast<int>(((now - StartTick) / 1000) % 12));
  if (restart) Deadline = now + TimeoutMs;
  if (Deadline < now) {
    Timer1->stop();
    done(Rejected);
    return;
  }
  if (ShowPending && std::llabs(now - ShowPendingTick) > 250) {
    ShowPending = false;
    setUpdatesEnabled(true);
    int w = 0, h = 0;
    qnGetScreenSize(w, h);
    move(w - 3 * width() / 2, h - 3 * height() / 2);
    // From now on the user sees it: an Esc typed now is meant for it.
    qnTypeAheadWaitWindow(this, true);
    // On screen it takes the keyboard (Esc); off screen it let the window
    // that had it keep it, which the modality blocks meanwhile. Another
    // program the user went to keeps it.
    setAttribute(Qt::WA_ShowWithoutActivating, false);
    qnActivateWindow(*this);
  }
}

int TModalWaitFrm::exec() {
  // QDialog's own modal loop would poll only when Timer1 ticks. This one
  // polls as soon as the events that woke it are handled; Timer1 still
  // bounds each block, and polls by itself inside nested loops (a dialog
  // that a handler opens meanwhile).
  FEnded = false;
  setResult(0);
  setAttribute(Qt::WA_ShowModal, true);
  show();
  QPointer<TModalWaitFrm> self(this);
  // Timers (Timer1's among them) keep running inside this loop however it
  // nests.
  const TQnWaitNudge nudge(WaitPollPeriodMs.load());
  QCoreApplication::instance()->installEventFilter(this);
  while (self && !FEnded) {
    const unsigned rounds = FRounds;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (self && !FEnded && FRounds == rounds) Timer1Timer();
  }
  if (!self) return Rejected;
  QCoreApplication::instance()->removeEventFilter(this);
  setAttribute(Qt::WA_ShowModal, false);
  return result();
}

bool TModalWaitFrm::eventFilter(QObject* Watched, QEvent* E) {
  if (E->type() != QEvent::Quit || Watched != QCoreApplication::instance() || FEnded) return false;
  // Taken here: with the wait still on the stack, the application would
  // close its windows (the desktop asking its scripts) inside it, or refuse
  // to quit while this window stands. The caller asks again afterwards.
  QuitAsked = true;
  Timer1->stop();
  done(Rejected);
  return true;
}

void TModalWaitFrm::done(int Result) {
  FEnded = true;
  // Hidden, not closed: the window is kept, and nothing listens for the
  // dialog's closing or its result signals.
  setResult(Result);
  hide();
}

void TModalWaitFrm::Animate(const std::string& Text, int Percent) {
  if (!Text.empty()) {
    Label1->setText(ToQString(Text));
    Label1->repaint();
  }
  ProgressBar1->setValue(std::clamp(Percent, 0, 100));
}

void TModalWaitFrm::keyPressEvent(QKeyEvent* E) {
  if (E->key() == Qt::Key_Escape && E->modifiers() == Qt::NoModifier) {
    if (Button1->isEnabled()) Button1->click();
    E->accept();
    return;
  }
  // Not the dialog's own keys: Enter presses no default button here.
  QWidget::keyPressEvent(E);
}

void TModalWaitFrm::closeEvent(QCloseEvent* E) {
  // Only the poll or the time-out ends the wait.
  E->ignore();
}

// ---------------------------------------------------------------------------

bool ModalWait(const std::string& Caption, bool CanCancel, int TimeoutMs,
               const TQnWaitPollEvent& Poll) {
  bool done = false, success = false, restart = false;
  Poll(false, done, success, restart);
  if (done) return success;
  if (qnProgramClosingEndsWaits()) throw EQnWaitEnded("The wait \"" + Caption + "\" ended: the program is closing");

  // The kept window, or one of this wait's own when a wait inside a wait
  // finds the kept one running.
  std::unique_ptr<TModalWaitFrm> own;
  TModalWaitFrm* w = nullptr;
  if (!gWindowInUse) {
    if (!gWindow) gWindow = new TModalWaitFrm(nullptr);
    w = gWindow;
  } else {
    own.reset(new TModalWaitFrm(nullptr));
    w = own.get();
  }
  const QPointer<TModalWaitFrm> window(w);
  const TQnAnimateHook savedAnimate = AnimateHook;
  // Runs last, also when the wait raised.
  struct TRestore {
    TQnAnimateHook Saved;
    const QPointer<TModalWaitFrm>& Window;
    bool Kept;
    bool QuitAsked = false;
    ~TRestore() {
      qnSetScreenCursor(true);
      AnimateHook = Saved;
      if (Window) {
        QuitAsked = Window->QuitAsked;
        Window->End();
      }
      if (Kept) gWindowInUse = false;
      qnWaitCursorOff();
      qnWaitCursorResume();
      // The quit the window took, asked again of the loop that runs on.
      if (QuitAsked) qnAppTerminate();
    }
  };
  w->Begin(dynamic_cast<QWidget*>(qnActiveOwner()), CanCancel, TimeoutMs, Poll);
  // Kept from the last wait when the caption is the same: a new text lays
  // the window out anew.
  if (Caption.empty()) w->Label1->clear();
  const bool kept = w == gWindow;
  if (kept) gWindowInUse = true;
  qnWaitCursorSuspend();
  qnWaitCursorOn();
  TRestore restore{savedAnimate, window, kept};
  AnimateHook = [window](const std::string& Text, int Percent) {
    if (window) window->Animate(Text, Percent);
  };
  w->Caption = Caption;
  qnAnimate(Caption, 0);
  return qnExecModal(*w) == QDialog::Accepted;
}

namespace {

TQnModalWaitHook gSavedHook = nullptr;

// Without widgets (a program or test on QCoreApplication) waits poll by
// themselves.
void ModalWaitInit() {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
  // Windows that come while the user works in another program leave it
  // the keyboard (the wait window and the dialogs after it among them).
  qnWatchApplicationState();
  gSavedHook = ModalWaitHook;
  ModalWaitHook = ModalWait;
}

void ModalWaitDone() {
  if (ModalWaitHook == ModalWait) ModalWaitHook = gSavedHook;
  delete gWindow.data();
}

}  // namespace

const TQnUnit qnModalWaitUnit = {"qnModalWait", ModalWaitInit, ModalWaitDone};

}  // namespace qn
