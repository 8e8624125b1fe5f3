// Base classes of every window and every frame of the client, the list of
// live frames and what is done through it (closing protocol, wheel routing,
// activation order, shortcut search), F1 help, and window rectangles from
// layout elements.
//
// A form or a frame is both a component (its owner frees it; it may own
// script objects; it can go on the deferred-free list) and a Qt widget (its
// parent widget frees it). Either way of freeing is fine: each removes it
// from the other's list, and `delete` through either base runs the
// component's BeforeDestruction first. The component base comes first, as
// for every class of the run-time layer; the classes have no Q_OBJECT.
//
// TQnForm is a QDialog, so that every window can be run modally through
// qnExecModal; unlike a plain QDialog it does not close on Esc (a cancel
// action or button of the form does), while Enter presses the default
// button as in any dialog. The form sees
// keys before its controls: a key that one of the form's own actions takes
// (QWidget::addAction on the form) goes to that action even where the
// focused control would claim it.
//
// Frames close in two steps: qnCloseFrame asks the frame's Close and, for the
// close action "free", puts it on the deferred-free list, so that handlers
// still on the stack keep a valid frame until a later idle pass frees it.
// The waits of a frame that run the event loop, and the hold that keeps it
// alive under them, are the windows' wait unit's (qnViewWaits.h).
//
// Main thread only. The frame list holds every live frame, in construction
// order changed by activation (the most recently activated first); the
// iterations over it run from the last to the first.
#pragma once

#include <QDialog>
#include <QWidget>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "platform/rtl/rtlClasses.h"
#include "platform/rtl/rtlUnits.h"
#include "qn/common/qnCommon_Hooks.h"

class QAction;
class QKeySequence;
class QObject;
class QPoint;

namespace qn {

class TQnDocument;

enum TCloseAction : uint8_t { caNone, caHide, caFree, caMinimize };
QN_ENUM_INFO(TCloseAction, "caNone", "caHide", "caFree", "caMinimize");

enum TFormBorderStyle : uint8_t { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
QN_ENUM_INFO(TFormBorderStyle, "bsNone", "bsSingle", "bsSizeable", "bsDialog", "bsToolWindow",
             "bsSizeToolWin");

QN_EVENT_TYPE(TCloseEvent, void(TObject* Sender, TCloseAction& Action));

// Asks a dock frame for a postponed relayout of its tabs; posted to the
// widget holding a dock site whose frame was destroyed.
constexpr int kQnRelayoutEvent = 1772;

// A rectangle as the layout code computes it: Right = Left + width.
struct TQnRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  friend bool operator==(const TQnRect&, const TQnRect&) = default;
};

// Shows the help page of a keyword (the help viewer fills it). Unset, help
// requests do nothing.
using TQnShowHelpHook = void (*)(const std::string& Keyword);
extern TQnShowHelpHook ShowHelpHook;

// A failure that reaches the event loop: handlers of actions and controls,
// which no exception may leave, hand it here. The hook (the error window)
// gets it; unset, its text goes to the trace and to the standard error.
using TQnApplicationExceptionHook = void (*)(std::exception_ptr Error);
extern TQnApplicationExceptionHook ApplicationExceptionHook;
// Call inside a catch block: hands the current exception on.
void qnHandleException();
// Runs Action; a failure goes to qnHandleException.
void qnGuarded(const std::function<void()>& Action);

// ---------------------------------------------------------------------------

class TQnForm : public TComponent, public QDialog {
  QN_CLASS(TQnForm, TComponent)

 public:
  // The parent widget is AOwner when that is a widget (the form then stays
  // above it and goes with it), else none.
  explicit TQnForm(TComponent* AOwner);

  // F1 help at a screen position: the keyword of the deepest control under
  // Point (unless Direct, which starts at the form itself) or of the nearest
  // parent that has one; shows it and answers true when one was found.
  bool HelpAt(const QPoint& Point, bool Direct = false);

 protected:
  void keyPressEvent(QKeyEvent* E) override;
};

// ---------------------------------------------------------------------------

class TQnFrame : public TComponent, public QWidget {
  QN_CLASS(TQnFrame, TComponent)

 public:
  // The parent widget is AOwner when that is a widget, else none.
  explicit TQnFrame(TComponent* AOwner);
  ~TQnFrame() override;

  // Notice that the frame is about to be freed or that the application closes.
  virtual void FrameClosing() {}
  // The widget into which content is placed.
  virtual QWidget* ContentParent() { return this; }
  // Handles one wheel step; false when not handled.
  virtual bool MouseWheel(bool Down, Qt::KeyboardModifiers Shift);
  // Whether the frame may close; AppClosing when everything closes.
  virtual bool CanClose(bool AppClosing);
  // Calls the close handler (which may change Action); then, unless Action
  // is caNone and when the frame is the active page of a tab widget, moves
  // its tab one place to the left (the first to the last place), so that
  // the page that stood left of it becomes active when it goes.
  virtual void Close(TCloseAction& Action);
  // Notice that the frame's tab became the active page of its dock site.
  virtual void Activated() {}

  TCloseEvent OnClose;
  TCloseAction DefaultCloseAction() const { return FDefaultCloseAction; }
  // The frame was closed for good (qnCloseFrame with caFree): it only waits
  // for its deferred freeing.
  bool CloseAgreed() const { return FCloseAgreed; }

 protected:
  void mouseMoveEvent(QMouseEvent* E) override;
  void wheelEvent(QWheelEvent* E) override;
  // On a tab page Tab and Shift+Tab go round the frame's own controls and
  // never leave it: Ctrl+F4 and the view's other keys stay with the view
  // in front.
  bool focusNextPrevChild(bool Next) override;

 private:
  friend void SetDefaultCloseAction(TQnFrame* Frame, TCloseAction Action);
  friend void qnCloseFrame(TQnFrame* Frame);
  TCloseAction FDefaultCloseAction = caNone;
  bool FCloseAgreed = false;
};

// ---------------------------------------------------------------------------
// The frame list.

int qnFrameCount();
TQnFrame* qnFrame(int Index);
// The frame the mouse moved over last; nil when none or it went.
TQnFrame* qnFrameUnderMouse();

// FrameClosing on every frame, from the last to the first.
void NotifyAllFrames();
// CanClose(AppClosing) from the last frame to the first (a frame closed for
// good, on the deferred-free list, is not asked); false at the first
// refusal. Exceptions of CanClose pass on.
bool AllFramesCanClose(bool AppClosing);
// When all frames may close: NotifyAllFrames, then qnCloseFrame on every
// frame from the last to the first. Returns the verdict.
bool CloseAllFrames();
// Close with the frame's default close action; for caFree FrameClosing and
// the deferred-free list (the frame's CloseAgreed is set once FrameClosing
// ran). Other actions leave the frame as it is. A frame closed for good
// leaves its dock site's tabs at once: the next page comes to the front and
// takes the focus (the holder of the site takes it when none is left).
void qnCloseFrame(TQnFrame* Frame);

void SetDefaultCloseAction(TQnFrame* Frame, TCloseAction Action);
// Moves the keyboard focus into Frame, which came to the front: to the
// control in it that had the focus last, else to its first control that
// Tab reaches, else to the frame itself. In a window that is not active the
// control is the one that gets the focus when the window does.
void qnFocusFrame(TQnFrame* Frame);
// The active control changed: the frame that holds it (found up the parent
// chain) becomes the first of the list.
void qnFrameActivate(QObject* ActiveControl);
// Searches the actions of the focused control and of each of its parents,
// depth first among the objects each holds, for an enabled action with the
// shortcut Key and triggers it; true when one did.
bool qnFrameShortCut(const QKeySequence& Key);
// The action qnFrameShortCut would trigger now, untouched; none when none.
QAction* qnFrameShortCutAction(const QKeySequence& Key);
// The search ends at the focused control's window (a dialog's keys are not
// its owner's), except where that window's keys go on to another: a
// floating view's window is the desktop's as its view was while docked, and
// what its own controls leave goes on to the desktop window's actions.
void qnShortCutsGoOnTo(QWidget* Window, QWidget* To);
// The window Window's keys go on to; none when they end there.
QWidget* qnShortCutsGoOn(const QWidget* Window);
// An action that runs a standard edit operation on the focused control (the
// desktop's cut, copy, paste, select all, undo and delete) names it in this
// property: "cut", "copy", "paste", "selectAll", "undo" or "del". It takes
// its key only where the focused control can run the operation; elsewhere
// (the web view, whose page edits with the same keys) the key stays the
// control's own.
constexpr const char* kQnEditOperationProperty = "qnEditOperation";
// Whether the focused control can run the edit operation: a slot of that
// name (line edits, text edits and the source editor have them), or for
// "del" the removal of the selected text.
bool qnCanEditFocused(const std::string& Operation);
// Runs the edit operation on the focused control when it can.
void qnEditFocused(const std::string& Operation);
// A widget that judges the shortcuts of its keys itself, the window's own
// among them (the browser frame's web view), carries this property set to
// true: the forms' key preview leaves its keys to it.
constexpr const char* kQnJudgesOwnKeysProperty = "qnJudgesOwnKeys";
// Searches the items of a window's main menu, submenus included, for an
// enabled entry with the shortcut Key, its own or the one it shows for its
// action, and triggers it; true when one did. The entries only show their
// action's key (it is not theirs for Qt), so the window offers them the keys
// that nothing else took.
bool qnMenuShortCut(const QList<QAction*>& Items, const QKeySequence& Key);
// Records the keys a menu entry shows for its action.
void qnSetMenuEntryKeys(QAction* Entry, const QList<QKeySequence>& Keys);
// Wheel routing: the frame's own MouseWheel when ScreenPos lies strictly
// inside it, then, when that did not handle it, the frame under the mouse.
// The last answer; false when nobody was asked.
bool MouseWheelRoute(TQnFrame* Frame, bool Down, Qt::KeyboardModifiers Shift,
                     const QPoint& ScreenPos);

// ---------------------------------------------------------------------------
// Help keywords: a control's or an action's keyword (an empty one is none).

void qnSetHelpKeyword(QObject* Target, const std::string& Keyword);
std::string qnHelpKeyword(const QObject* Target);
// The keyword of a menu item, or of the nearest parent item that has one.
std::string qnMenuHelpKeyword(const QAction* Item);

// ---------------------------------------------------------------------------
// Layout elements (the current element of Document: "width", "height",
// "left", "top").

// A size: Default when the child Name is absent or not a number; a number
// followed by "%" is that share of ParentSize.
int GetLayoutSize(TQnDocument* Document, const std::string& Name, int ParentSize, int Default);
// A window rectangle inside ParentRect; DefaultRect when the document has no
// current element. "center" (the default) centres; another value is an
// offset from the parent's start, a negative one from its end.
TQnRect GetLayoutRect(TQnDocument* Document, const TQnRect& ParentRect, const TQnRect& DefaultRect);
// The border style named by Text ("bsNone" ... "bsSizeToolWin", any case);
// Default for an unknown name.
TFormBorderStyle qnBorderStyleOf(const std::string& Text, TFormBorderStyle Default);

// Sets the screen's cursor to the busy or the normal shape at once (the
// wait-cursor levels of the common unit show it through this too).
void qnSetScreenCursor(bool Busy);

// The unit: fills the dialog-owner and cursor hooks, installs the forms' key
// handling (key preview, F1 on menus), and lets the frame list go at the end.
extern const TQnUnit qnFormsUnit;

}  // namespace qn
