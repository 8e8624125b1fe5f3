// The desktop window (see the header). This first version holds the status
// bar and the window's state; the idle pump, the timer, the tray icon and the
// closing protocol follow.
#include "qn/gui/qnDesktopForms.h"

#include <QMenuBar>
#include <QPainter>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include "qn/gui/qnDesktopServices.h"
#include "qn/gui/qnDlgSupport.h"
#include "qn/gui/qnDocking.h"
#include "qn/gui/qnViewFrames.h"
#include "qn/host/qnActions.h"
#include "qn/common/qnCommon_Texts.h"

namespace qn {

namespace {
// Holds the desktop window and the named panels of its status bar. The window publishes itself
// through a global pointer while it lives. Panels sit in the bar by position, and a parallel list
// of ids names the leading ones: id i belongs to panel i. Two built-in panels without an id stay
// behind them, so panels must be added and cleared through the window's methods, or the two lists
// fall out of step.
TQnDesktopForm* GDesktopForm = nullptr;
}  // namespace

TQnDesktopForm* qnDesktopForm() { return GDesktopForm; }

TQnStatusBar::TQnStatusBar(QWidget* Parent) : QWidget(Parent) { setFixedHeight(20); }

// Index may run from 0 to the current panel count, the latter meaning append. It is not checked
// here, so the caller must keep to that range.
void TQnStatusBar::InsertPanel(int Index, const TQnStatusPanel& Panel) {
  FPanels.insert(FPanels.begin() + Index, Panel);
  update();
}

void TQnStatusBar::DeletePanel(int Index) {
  FPanels.erase(FPanels.begin() + Index);
  update();
}

// Index must name an existing panel. repaint() runs the paint event at once, while the update()
// used on insert and delete merely queues one for the event loop.
void TQnStatusBar::SetPanelText(int Index, const std::string& Text) {
  FPanels[Index].Text = Text;
  repaint();
}

void TQnStatusBar::paintEvent(QPaintEvent*) {}

QColor qnProgressPanelColor(const std::string&, int, int& Filled) {
  Filled = 0;
  return {};
}

TQnDesktopForm::TQnDesktopForm(TComponent* AOwner) : TQnForm(AOwner) {
  // Set first, so qnDesktopForm() already answers while the rest of the constructor runs.
  GDesktopForm = this;
  FStatusBar = new TQnStatusBar(this);
  TQnStatusPanel indicator;
  indicator.Width = 20;
  indicator.Bevel = false;
  indicator.OwnerDraw = true;
  // The indicator goes in at 0 and the hint at 1, both directly into the bar, so FPanelIds stays
  // empty and they cannot be found by id.
  FStatusBar->InsertPanel(0, indicator);
  TQnStatusPanel hint;
  hint.Width = 50;
  hint.Bevel = false;
  FStatusBar->InsertPanel(1, hint);
}

TQnDesktopForm::~TQnDesktopForm() {
  // If another window has taken over the pointer since, it is left alone.
  if (GDesktopForm == this) GDesktopForm = nullptr;
}

TQnInterface* TQnDesktopForm::QnInterface() { return nullptr; }

void TQnDesktopForm::InsertStatusPanel(const std::string& Id, int Width, TAlignment Alignment, bool Progress) {
  TQnStatusPanel p;
  p.Width = Width;
  p.Alignment = Alignment;
  p.OwnerDraw = Progress;
  // The number of ids is the position just before the built-in panels. The first named panel goes
  // to 0 and moves the indicator to 1 and the hint to 2; the next goes to 1. The id is added
  // afterwards, since its list's size is the position.
  FStatusBar->InsertPanel(static_cast<int>(FPanelIds.size()), p);
  FPanelIds.push_back(Id);
}

// Deletes from the front until two panels remain, which are the indicator and the hint.
void TQnDesktopForm::ClearStatusPanels() {
  while (FStatusBar->PanelCount() > 2) FStatusBar->DeletePanel(0);
  FPanelIds.clear();
}

// With duplicate ids the first one wins; -1 means that the id is unknown.
int TQnDesktopForm::StatusPanelIndex(const std::string& Id) const {
  for (size_t i = 0; i < FPanelIds.size(); ++i)
    if (FPanelIds[i] == Id) return static_cast<int>(i);
  return -1;
}

std::string TQnDesktopForm::StatusPanelText(const std::string& Id) const {
  const int i = StatusPanelIndex(Id);
  return i < 0 ? std::string() : FStatusBar->Panel(i).Text;
}

// An unknown id is ignored, so callers need not check that the panel exists.
void TQnDesktopForm::SetStatusPanelText(const std::string& Id, const std::string& Text) {
  const int i = StatusPanelIndex(Id);
  if (i >= 0) FStatusBar->SetPanelText(i, Text);
}

std::string TQnDesktopForm::Caption() const { return qnStdStr(windowTitle()); }
void TQnDesktopForm::SetCaption(const std::string& Text) { setWindowTitle(qnQStr(Text)); }
std::string TQnDesktopForm::Hint() const { return qnStdStr(toolTip()); }
void TQnDesktopForm::SetHint(const std::string& Text) { setToolTip(qnQStr(Text)); }
void TQnDesktopForm::UpdateCaption() {}
void TQnDesktopForm::Maximize() {}
void TQnDesktopForm::Minimize() {}
bool TQnDesktopForm::Minimized() const { return isMinimized(); }
void TQnDesktopForm::Restore() {}
void TQnDesktopForm::BringToFront() {}
void TQnDesktopForm::HideToTray() {}
void TQnDesktopForm::RestoreFromTray() {}
TAction* TQnDesktopForm::FindDesktopAction(const std::string&) const { return nullptr; }
TQnAffinity* TQnDesktopForm::DefaultAffinity() const { return nullptr; }
void TQnDesktopForm::RunStartupSequence() {}
bool TQnDesktopForm::LoadDesktop(const std::string&) { return false; }
void TQnDesktopForm::IdlePass() {}
void TQnDesktopForm::DesktopTimerTick() {}
void TQnDesktopForm::ShowAppInfo(bool) {}
void TQnDesktopForm::ChangePassword(const std::string&) {}
void TQnDesktopForm::ShowRanges() {}
std::string TQnDesktopForm::RangesText() const { return {}; }
void TQnDesktopForm::HandleApplicationException(std::exception_ptr) {}
void TQnDesktopForm::Terminate(int Code) { FExitCode = Code; }
bool TQnDesktopForm::event(QEvent* E) { return TQnForm::event(E); }
void TQnDesktopForm::closeEvent(QCloseEvent* E) { TQnForm::closeEvent(E); }
bool TQnDesktopForm::eventFilter(QObject* Watched, QEvent* E) { return TQnForm::eventFilter(Watched, E); }

const TQnUnit qnDesktopFormsUnit = {"qnDesktopForms", nullptr, nullptr};

}  // namespace qn
