// See qnTimedOks.h.
#include "qn/common/qnCommon_Desktop.h"
#include "qn/gui/dialogs/qnTimedOks.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "qn/common/qnModals.h"
#include "qn/gui/dialogs/qnDlgSupport.h"

namespace qn {

namespace {

// Milliseconds of a monotonic clock, in 64 bits: no wrap in the run of a
// message.
uint64_t NowMs() {
  // The clock starts on the first call and is shared by later ones, so a value has meaning only as
  // a difference from another.
  static QElapsedTimer clock = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return static_cast<uint64_t>(clock.elapsed());
}

}  // namespace

// Start notes the time and starts Timer1, whose ticks call Step until the time is up. The dialog
// ends with kQnDlgOk from the button or kQnDlgCancel from Step, whichever comes first.
TTimedOkForm::TTimedOkForm(QWidget* Parent) : QDialog(Parent) {
  setWindowTitle(qnQStr(qnApplicationTitle()));
  setFixedSize(503, 127);
  QFont font = this->font();
  font.setPixelSize(14);
  setFont(font);
  auto* body = new QVBoxLayout(this);
  body->setContentsMargins(0, 0, 0, 8);
  Panel1 = new QWidget(this);
  auto* panel = new QVBoxLayout(Panel1);
  panel->setContentsMargins(8, 8, 8, 8);
  Label1 = new QLabel(Panel1);
  Label1->setWordWrap(true);
  Label1->setAlignment(Qt::AlignCenter);
  ProgressBar1 = new QProgressBar(Panel1);
  ProgressBar1->setFixedHeight(8);
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setRange(0, 100);
  panel->addWidget(Label1, 1);
  panel->addWidget(ProgressBar1);
  body->addWidget(Panel1, 1);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  Button1 = new QPushButton(QStringLiteral("OK"), this);
  Button1->setDefault(true);
  row->addWidget(Button1);
  row->addStretch(1);
  body->addLayout(row);
  QObject::connect(Button1, &QPushButton::clicked, [this] { done(kQnDlgOk); });
  Timer1 = new QTimer(this);
  // The interval sets only how often the bar moves. Step measures the time by the clock, so late
  // ticks do not add up.
  Timer1->setInterval(53);
  QObject::connect(Timer1, &QTimer::timeout, [this] { Step(); });
}

void TTimedOkForm::Start(uint32_t Timeout) {
  // Step divides by FTimeout, so it must not be 0.
  FTimeout = std::max<uint32_t>(Timeout, 1);
  FStart = NowMs();
  ProgressBar1->setValue(0);
  Timer1->start();
}

int TTimedOkForm::Step() {
  // After 1500 of 5000 ms this gives 30. A late tick at 5100 ms would give 102 and is cut to 100,
  // the end of the bar's range.
  const uint64_t p = std::min<uint64_t>((NowMs() - FStart) * 100 / FTimeout, 100);
  ProgressBar1->setValue(static_cast<int>(p));
  if (p < 100) {
    raise();
  } else {
    // The timer stops first, so that no further tick calls done again.
    Timer1->stop();
    done(kQnDlgCancel);
  }
  return static_cast<int>(p);
}

bool dlgTimedOk(const std::string& Prompt, uint32_t Timeout) {
  // The parent is a main window found among the top-level ones, the last if there are several;
  // with none the dialog has no parent.
  QWidget* main = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->inherits("QMainWindow")) main = w;
  auto f = std::make_unique<TTimedOkForm>(main);
  f->Label1->setText(qnQStr(Prompt));
  f->Start(Timeout);
  return qnExecModal(*f) == kQnDlgOk;
}

}  // namespace qn
