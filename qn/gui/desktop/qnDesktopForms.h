// The desktop window: the one main window of the process. It owns the
// desktop script object (TQnDesktop), hosts the desktop view with the three
// dock sites, and carries the main menu, the status bar with the connection
// indicator and the tray icon. Its first idle pass runs the start-up
// sequence (qnDesktopForms_Startup.cpp); afterwards its idle pass is the heart
// beat of the client (the idle pump: deferred frees, calculation slices,
// module idle work and completions, datobot packets, commands from outside).
//
// The idle pass runs when the event loop is about to block: the event
// dispatcher's aboutToBlock posts one low-priority idle event unless a pass
// already ran since the last real event. The window messages other parts
// post become posted QEvents with the numbers kQnTrayMessage (2049),
// kQnBarcodeMessage (2050) and kQnCompletionMessage (2051); qnWakeDesktop
// posts the last from any thread.
//
// Ownership: the window owns the desktop object, the action list and its
// actions, the status bar and the desktop view. The process-wide reference
// (qnDesktopForm) is set at creation and cleared at destruction.
//
// Status bar: configurable panels (those of the desktop document) stand in
// front of two fixed ones, always the last two: the connection indicator
// (20 pixels, owner-drawn) and the hint/progress text panel (50 pixels).
// Panel texts are code page 1250, as every text here.
//
// Main thread only, except qnWakeDesktop.
#pragma once

#include <exception>

#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/rtlVariants.h"
#include "qn/gui/desktop/qnForms.h"
#include "qn/host/qnInterfaces.h"

class QColor;
class QIcon;
class QMenu;
class QMenuBar;
class QSystemTrayIcon;
class QTimer;
class QVBoxLayout;

namespace qn {

class TAction;
class TActionList;
class TQnAffinity;
class TQnDesktop;
class TQnDockArea;
class TQnDockFrame;
class TQnViewFrame;

// Window messages of the desktop, as posted event types.
constexpr int kQnTrayMessage = 2049;
constexpr int kQnBarcodeMessage = 2050;
constexpr int kQnCompletionMessage = 2051;
// The idle pass, posted at low priority when the loop is about to block.
constexpr int kQnIdleEvent = 2052;

// A window message with its one parameter (the tray callback's mouse
// message).
class TQnMessageEvent : public QEvent {
 public:
  TQnMessageEvent(int Message, int AParam) : QEvent(static_cast<QEvent::Type>(Message)), LParam(AParam) {}
  int LParam;
};

enum TAlignment : uint8_t { taLeftJustify, taRightJustify, taCenter };
QN_ENUM_INFO(TAlignment, "taLeftJustify", "taRightJustify", "taCenter");

// One panel of the status bar.
struct TQnStatusPanel {
  std::string Text;
  int Width = 80;
  TAlignment Alignment = taLeftJustify;
  bool Bevel = true;       // raised frame; the fixed panels have none
  bool OwnerDraw = false;  // connection indicator or progress bar
};

// The status bar: a row of panels painted by the bar itself.
class TQnStatusBar : public QWidget {
 public:
  explicit TQnStatusBar(QWidget* Parent);

  int PanelCount() const { return static_cast<int>(FPanels.size()); }
  TQnStatusPanel& Panel(int Index) { return FPanels[Index]; }
  void InsertPanel(int Index, const TQnStatusPanel& Panel);
  void DeletePanel(int Index);
  // Sets a panel's text and repaints the bar at once.
  void SetPanelText(int Index, const std::string& Text);
  // The image index the connection indicator shows (0..5).
  int ConnectionImage = 0;

 protected:
  void paintEvent(QPaintEvent* E) override;

 private:
  std::vector<TQnStatusPanel> FPanels;
};

// The colour of the filled part of a progress panel for its text: the
// percentage (100 when not a number) clamped to 0..100; Filled is the
// filled share of Width in pixels. At 100 the colour is the button face.
QColor qnProgressPanelColor(const std::string& Text, int Width, int& Filled);

// ---------------------------------------------------------------------------

class TQnDesktopForm : public TQnForm, public IQnInterfaceHost {
  QN_CLASS(TQnDesktopForm, TQnForm)

 public:
  explicit TQnDesktopForm(TComponent* AOwner);
  ~TQnDesktopForm() override;

  TQnInterface* QnInterface() override;
  TQnDesktop* Desktop() const { return FDesktop; }

  // The user's first key or click in the program, or the application's
  // first act (a view opened, an action run): from then on an application
  // whose scripts use forms has its web engine warmed up at the next idle
  // pass. Before that the engine is not started at all, so that a desktop
  // nobody asks a form of holds no engine.
  void NoteActivity() { FActivitySeen = true; }

  // --- Status panels (configurable ones: index 0 .. count-1 in the bar).
  // Inserts a panel in front of the two fixed ones and appends its id.
  void InsertStatusPanel(const std::string& Id, int Width, TAlignment Alignment, bool Progress);
  // Removes every configurable panel and empties the id list.
  void ClearStatusPanels();
  const std::vector<std::string>& StatusPanelIds() const { return FPanelIds; }
  // The panel index of Id; -1 for an unknown id.
  int StatusPanelIndex(const std::string& Id) const;
  // Empty for an unknown id.
  std::string StatusPanelText(const std::string& Id) const;
  // Sets the text and repaints at once; nothing for an unknown id.
  void SetStatusPanelText(const std::string& Id, const std::string& Text);
  TQnStatusBar* StatusBar() const { return FStatusBar; }

  // --- Caption and hint (code page 1250).
  std::string Caption() const;
  void SetCaption(const std::string& Text);
  std::string Hint() const;
  void SetHint(const std::string& Text);
  // The caption cut before " - ", plus the default login's user and server
  // when it is authenticated; the application title follows.
  void UpdateCaption();

  // --- Window operations for scripts.
  void Maximize();
  void Minimize();
  bool Minimized() const;
  void Restore();
  void BringToFront();
  // Hide to the tray and back.
  void HideToTray();
  void RestoreFromTray();

  // --- Actions, by name first in DesktopActionList.
  TAction* FindDesktopAction(const std::string& Name) const;

  // --- The default login and the outside command.
  TQnAffinity* DefaultAffinity() const;
  const std::string& DefaultAuthority() const { return FDefaultAuthority; }
  std::string PendingCommand;

  // --- Activity, for the desktop object's "LastTraffic" and "Barcode".
  uint64_t LastActivityTick() const { return FLastActivityTick; }
  const std::string& BarcodeBuffer() const { return FBarcode; }

  // --- Start-up (qnDesktopForms_Startup.cpp).
  // The whole sequence; raises on failure.
  void RunStartupSequence();
  // Loads one desktop document into the desktop object; false when the
  // document cannot be loaded, with the loader's error in Failure when given.
  bool LoadDesktop(const std::string& URL, std::exception_ptr* Failure = nullptr);
  bool Started() const { return FStarted; }
  // Marks the start-up sequence as run, so that the idle pump goes straight
  // to its work: for a desktop loaded by other means (tests).
  void SkipStartup() { FStarted = true; }
  // Set when start-up decided that the program ends (switch "z", a failed
  // "F" login); the event loop is asked to quit.
  bool Terminating() const { return FTerminating; }
  // Non-zero after a failure that ends the program.
  int ExitCode() const { return FExitCode; }
  // The closing protocol let the window close.
  bool Closed() const { return FClosed; }

  // --- The idle pump and the timer, callable by tests.
  void IdlePass();
  void DesktopTimerTick();
  void ShowAppInfo(bool Hard);
  void ChangePassword(const std::string& Reason);
  void ShowRanges();
  // The text ShowRanges shows.
  std::string RangesText() const;
  // Handles a failure that reached the event loop.
  void HandleApplicationException(std::exception_ptr Error);
  // Ends the program: the event loop quits with Code.
  void Terminate(int Code);

  // --- Components.
  TQnViewFrame* DesktopView = nullptr;
  TQnDockFrame* LeftDockFrame = nullptr;
  TQnDockFrame* ClientDockFrame = nullptr;
  TQnDockFrame* RightDockFrame = nullptr;
  TQnDockArea* DockArea = nullptr;
  QMenuBar* MainMenu = nullptr;
  // The placeholder item of the main menu (bound to FileExitAction); the
  // desktop document hides it.
  QAction* MainMenuItem = nullptr;
  QMenu* TaskBarPopupMenu = nullptr;
  QTimer* DesktopTimer = nullptr;
  QSystemTrayIcon* TrayIcon = nullptr;
  TActionList* DesktopActionList = nullptr;

  TAction* FileExitAction = nullptr;
  TAction* FileCloseAction = nullptr;
  TAction* FileLoginAction = nullptr;
  TAction* FileChangePasswordAction = nullptr;
  TAction* FileShowRangesAction = nullptr;
  TAction* SetupClearCacheAction = nullptr;
  TAction* SetupDatobotTestAction = nullptr;
  TAction* SetupApplicationRestartAction = nullptr;
  TAction* SetupDatobotCommunicationAction = nullptr;
  TAction* SetupClearServerCacheAction = nullptr;
  TAction* HelpAboutAction = nullptr;
  TAction* HelpHelpAction = nullptr;
  TAction* HelpInfoAction = nullptr;
  TAction* WindowDebuggersAction = nullptr;
  TAction* WindowShowTraceAction = nullptr;
  TAction* WindowHideAction = nullptr;
  TAction* WindowRestoreAction = nullptr;
  TAction* OperationDummyAction = nullptr;

 protected:
  bool event(QEvent* E) override;
  void closeEvent(QCloseEvent* E) override;
  bool eventFilter(QObject* Watched, QEvent* E) override;
  // A key the window does not take itself goes to the shortcut search of
  // the active control and its parents.
  void keyPressEvent(QKeyEvent* E) override;

 private:
  void CreateActions();
  void LoginDefault();
  void TrayMessage(int LParam);
  void PostTrayMessage(int LParam);
  void TrayAnimationStep();
  void BarcodeMessage();
  // The barcode collector and activity stamp for one key press.
  void FilterKey(int Key, uint64_t Time);
  bool CloseQuery();
  void StartupPass();
  void QuitLoop();
  void ProcessSwitch(int Index);

  // Action handlers (execute and update).
  void UpdateEnabled(TObject* Sender);
  void ActionExit(TObject* Sender);
  void ActionClose(TObject* Sender);
  void ActionLogin(TObject* Sender);
  void UpdateLogin(TObject* Sender);
  void ActionChangePassword(TObject* Sender);
  void UpdateChangePassword(TObject* Sender);
  void ActionShowRanges(TObject* Sender);
  void ActionClearCache(TObject* Sender);
  void ActionDatobotTest(TObject* Sender);
  void UpdateDatobotTest(TObject* Sender);
  void ActionRestart(TObject* Sender);
  void ActionCommunication(TObject* Sender);
  void ActionAbout(TObject* Sender);
  void ActionHelp(TObject* Sender);
  void ActionInfo(TObject* Sender);
  void ActionDebuggers(TObject* Sender);
  void UpdateDebuggers(TObject* Sender);
  void ActionShowTrace(TObject* Sender);
  void UpdateShowTrace(TObject* Sender);
  void ActionHide(TObject* Sender);
  void ActionRestore(TObject* Sender);

  TQnDesktop* FDesktop = nullptr;
  TQnStatusBar* FStatusBar = nullptr;
  std::vector<std::string> FPanelIds;
  QMetaObject::Connection FAboutToBlock;
  bool FStarted = false;
  bool FTerminating = false;
  bool FWarmUpAsked = false;
  bool FActivitySeen = false;
  bool FDestroying = false;
  bool FClosed = false;
  bool FIdlePosted = false;
  bool FIdleSinceEvent = false;
  int FIdleDepth = 0;
  int FExitCode = 0;
  std::string FDefaultAuthority;
  int FTrayFrame = 0;
  int FTrafficCountdown = 0;
  uint32_t FLastByteCount = 0;
  uint64_t FLastActivityTick = 0;
  uint64_t FLastKeyTime = 0;
  // The key press the filter saw last and the widget it saw it at: the same
  // press seen again at a parent is not counted again.
  const QEvent* FLastKeyEvent = nullptr;
  QPointer<QWidget> FLastKeyWidget;
  // Key preview: the key whose shortcut override the window claimed, to be
  // run by the shortcut search when its press arrives.
  int FPreviewKey = 0;
  bool PreviewKey(QObject* Watched, QEvent* E);
  std::string FBarcode;
};

// A script's answer to a question with the default True: false only for
// False, 0 or a text that reads false.
bool qnScriptResultTrue(const Variant& V);

// The stock application icon (override folders first), else the
// application's window icon.
QIcon qnApplicationIcon();

// The desktop window of the process; nil before it exists and after it went.
TQnDesktopForm* qnDesktopForm();
// NoteActivity of the desktop window, when there is one.
void qnDesktopNoteActivity();

// The unit: fills the hooks the lower layers leave for the desktop.
extern const TQnUnit qnDesktopFormsUnit;

}  // namespace qn
