// The script debugger and profiler window: one per script object, owned by
// the script. It shows the script's source in the source editor frame, lists
// the compiler messages, run-time errors and trace lines, sets breakpoints,
// stops the script modally at a breakpoint or after a step, shows globals,
// locals, parameters, procedures, the call stack and watched names, applies
// and saves the edited source, animates execution and shows a per-line and
// per-procedure time profile as a heat colouring of the lines.
//
// Life: GetDebuggerForScript makes the window and attaches it to its script
// (AttachDebugger), which routes the script's OnDebugMessage, OnProfile and
// OnBreak here; freeing the window detaches it, after which the script calls
// none of them. Every window is in one process-wide list (not owning) from
// its constructor to its destructor.
//
// The stop: OnBreak runs the hidden window through the modal route
// (qnExecModal) inside the script's statement hook, so the script waits in a
// nested event loop while idle work, timers and other windows go on. The
// answer is "step into" only for the step command; anything else, closing
// the window included, lets the script run. A window that its script lets go
// during the stop (its debugging switched off) cannot be freed inside its own
// loop: it ends the stop with "run", leaves its script and is freed at a
// later idle pass (qnReleaseLater). A module closed during the stop ends it
// the same way; its script runs to its end and the module goes afterwards.
//
// Trap: the script must not be recompiled while it runs or waits at a stop
// (that frees the executor under the running code), so "Použít" is refused
// then.
//
// Profile times are in days, as the script reports them; the labels show
// milliseconds.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qn/common/qnCommon_Texts.h"
#include "qn/gui/desktop/qnForms.h"

class QAction;
class QLabel;
class QListWidget;
class QMenu;
class QTabBar;
class QTimer;
class QToolBar;
class QCloseEvent;

namespace qn {

class TQnScript;
class TQnSynEditFrame;

// The tabs of the variable view, in their order on the tab bar.
enum TQnDebugView : uint8_t { dvGlobal, dvLocal, dvProc, dvParam, dvStack };

// Modal results of the stop's commands.
constexpr int kQnDebugRunResult = 100;
constexpr int kQnDebugStepResult = 101;

class TQnDebuggerForm : public TQnForm {
  QN_CLASS(TQnDebuggerForm, TQnForm)

 public:
  explicit TQnDebuggerForm(TComponent* AOwner);
  ~TQnDebuggerForm() override;
  void BeforeDestruction() override;

  QToolBar* ToolBar1;
  TQnSynEditFrame* QnSynEditFrame;
  QWidget* ProfilePanel;
  QLabel* TimeLabel;
  QLabel* TotalLabel;
  QLabel* FactorLabel;
  QListWidget* MessageMemo;
  QWidget* Panel1;
  QTabBar* TabControl1;
  QListWidget* ShowList;
  QListWidget* WatchValues;
  QTimer* Timer1;
  QMenu* MessagesPopupMenu;
  QAction* SourceMenuItem;

  QAction* DebuggerHideAction;
  QAction* SynEditStayOnTopAction;
  QAction* PriorMessageAction;
  QAction* NextMessageAction;
  QAction* ClearMessagesAction;
  QAction* DebuggerProfilAction;
  QAction* DebuggerAnimateAction;
  QAction* DebuggerDebugAction;
  QAction* DebuggerSaveToFileAction;
  QAction* DebuggerApplyAction;
  QAction* DebuggerBreakpointAction;
  QAction* DebuggerRunAction;
  QAction* DebuggerStepIntoAction;

  // The script shown; none after detaching.
  TQnScript* Script() const { return FScript; }
  // Shows Script's source and takes its events (GetDebuggerForScript).
  void LoadScript(TQnScript* Script);

  // Profiling on or off: the editor's colouring, the profile panel, the
  // script's Profiled flag and the timer; off empties both time arrays.
  void SetProfiling(bool On);
  bool Profiling() const { return FProfiling; }
  bool Animate() const { return FAnimate; }
  void SetAnimate(bool On);
  // Whether the window runs modally now (a stop or a modal show).
  bool ShownModally() const { return FModal; }

  // The script's events.
  void OnDebugMessage(TQnScript* Sender, TQnPoint Position, uint8_t Kind, const std::string& Text);
  void OnProfile(TQnScript* Sender, int Proc, int Line, double Elapsed);
  void OnBreak(TQnScript* Sender, uint8_t& Action);

  // The heat of a line, 0..100 (see the source file).
  int ProfileShare(int Line) const;
  // The timer's work: total, procedure times, repaint, labels.
  void Timer1Timer();
  // The variable and watch views, refreshed from the script.
  void RefreshViews();
  void TabControl1Change();
  void ShowListDblClick(int Row);
  void WatchValuesDblClick(int Row);
  // Selects message Index and moves the editor to its position; the newest
  // message for -1 (or only the focus when there is none).
  void JumpToMessage(int Index);
  void ToggleBreakpointAt(int Line);
  void ApplySource();
  void SaveToFile();
  // Runs the window through the modal route; its result.
  int ShowModalStop();
  // The action states, from the window's state.
  void UpdateActions();

  // Fields.
  std::vector<std::string> WatchNames;
  std::vector<double> LineTimes;
  std::vector<double> ProcTimes;
  double Total = 0;
  std::string FileName;
  bool Changed = false;
  bool Unapplied = false;

 protected:
  void closeEvent(QCloseEvent* E) override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  friend void qnFreeDebuggerWindow(TComponent* Debugger);
  friend void qnReleaseDebuggedScript(TQnScript* Script);
  void Detach();
  void MarkPosition(TQnPoint Position);
  void UpdateProfileLabels();

  TQnScript* FScript = nullptr;
  bool FProfiling = false;
  bool FAnimate = false;
  bool FModal = false;
  bool FLoading = false;
  // Let go during its stop: the stop ends with "run" and the window goes
  // at a later idle pass.
  bool FReleased = false;
};

// The window of Script, made and attached on first demand; none for no
// script or when another kind of debugger is attached. A failure while
// making it frees it and raises.
TQnDebuggerForm* GetDebuggerForScript(TQnScript* Script);
// The window in the list whose script is Script, or none.
TQnDebuggerForm* FindDebuggerForScript(TQnScript* Script);
int GetDebuggerCount();
TQnDebuggerForm* GetDebugger(int Index);
// The show-debugger hook: the script's window; when Visible, jumps to the
// newest message and shows it modally when Modal, else in front.
void ShowDebugger(TQnScript* Script, bool Visible, bool Modal);
// Restarts the profile of Script's window (off and on: data emptied).
void qnRestartProfile(TQnScript* Script);
// Frees a debugger the script lets go; a window in its stop goes later.
void qnFreeDebuggerWindow(TComponent* Debugger);
// The window lets go of a script whose module closes while it runs: its stop
// ends with "run"; the window stays the script's, hidden, until one of them
// goes.
void qnReleaseDebuggedScript(TQnScript* Script);
// The wait of an animation step while Shift or Ctrl is held (milliseconds):
// a plain sleep of the main thread unset; tests record it instead.
using TQnDebuggerPauseHook = void (*)(int Milliseconds);
extern TQnDebuggerPauseHook DebuggerPauseHook;

// Fills the show-debugger hook, the free-debugger and profile-restart hooks
// and the desktop's debugger services; frees the remaining windows at the end.
extern const TQnUnit qnDebuggersUnit;

}  // namespace qn
