// Docking: the dock sites of the desktop window and the floating windows of
// frames.
//
// A dock site (TQnDockFrame) is a frame holding one tab widget whose pages
// are the docked frames; each tab shows its frame's caption (the frame's
// window title). The desktop window holds three of them side by side in a
// splitter (TQnDockArea): left and right sites collapse to a thin strip
// while empty and widen to a third of the screen when a frame arrives; the
// client site between them takes the rest and never collapses. A frame that
// is not docked floats in a TQnDockForm, a top-level window that hands its
// closing on to the frame.
//
// Frames move by dragging their tab: released over another site the frame
// docks there as its last tab; released anywhere else it floats at the
// mouse. A floating window with a border carries a grip strip along its top:
// dragged by it the window follows the mouse, and released over a dock site
// its frame docks there. The dragging is our own (a pressed tab or grip
// followed by the mouse), not the platform's drag and drop, nor the window
// manager's moving of windows (which tells the program nothing of where the
// mouse was released), so that it behaves alike on every display.
//
// Postponed relayout: a site whose frame left (undocked or destroyed) lays
// its tabs out again when message 1772 (kQnRelayoutEvent) reaches it, that
// is once the frame has really gone.
//
// Main thread only. A dock site does not own its frames: a frame's owner
// frees it (or the deferred-free list does); the tab widget only holds it as
// a child widget while docked, and a frame freed while docked leaves its tab
// by itself.
#pragma once

#include <QPointer>
#include <QSplitter>
#include <QTabWidget>
#include <QWidget>
#include <functional>
#include <string>

#include "qn/gui/desktop/qnForms.h"

class QMenu;

namespace qn {

class TQnDockFrame;

// Where a dock site stands in its window.
enum TQnDockAlign : uint8_t { daLeft, daClient, daRight };

// The tab widget of a dock site; its tab bar starts our own tab dragging.
class TQnDockPageControl : public QTabWidget {
 public:
  explicit TQnDockPageControl(TQnDockFrame* Site);
  // The frame on page Index; nil when that page is not a frame.
  TQnFrame* FrameAt(int Index) const;

 protected:
  void tabRemoved(int Index) override;

 private:
  TQnDockFrame* FSite;
};

class TQnDockFrame : public TQnFrame {
  QN_CLASS(TQnDockFrame, TQnFrame)

 public:
  TQnDockFrame(TComponent* AOwner, TQnDockAlign Align = daClient);
  ~TQnDockFrame() override;

  // Docks Frame as a new last tab; a non-empty Caption becomes the frame's
  // caption. Then Relayout(true) and Expand.
  void Dock(TQnFrame* Frame, const std::string& Caption);
  // Tab captions follow the frames' captions, the hint the active tab's. A
  // site with tabs widens to a third of the screen when Grow is set and it
  // is narrower; an empty left or right site collapses to width 4.
  void Relayout(bool Grow);
  // A site with tabs that is 30 pixels wide or less becomes 400 wide.
  void Expand();

  // Whether Frame may be dropped here: a frame not docked here already.
  bool CanDock(const TQnFrame* Frame) const;

  TQnDockAlign Align() const { return FAlign; }
  // The site's width as laid out: its share of the splitter when it stands
  // in one, else the widget's width.
  int SiteWidth() const;
  void SetSiteWidth(int Width);

  TQnDockPageControl* DockPageControl;
  QMenu* DockPopupMenu;

 protected:
  bool event(QEvent* E) override;
  bool eventFilter(QObject* Watched, QEvent* E) override;

 private:
  friend class TQnDockPageControl;
  void PageChanged(int Index);
  void CloseActiveTab();

  TQnDockAlign FAlign;
  bool FDestroying = false;
  QPointer<QWidget> FActivePage;  // the page last told it was activated
};

// The floating window of a frame. Closing it runs the window's own close
// handling (the close action "hide" by default), then hands the same action
// to the frame's Close, so that the frame's close handler decides what
// becomes of the window: "none" keeps it open, "hide" hides it, "free"
// frees the window with the frame, "minimise" minimises it. A floating
// window whose frame went elsewhere (docked, or freed) goes too.
class TQnDockForm : public TComponent, public QWidget {
  QN_CLASS(TQnDockForm, TComponent)

 public:
  explicit TQnDockForm(TComponent* AOwner);
  // The first frame on the window; nil when none.
  TQnFrame* Frame() const;
  // Takes Frame in as its only content.
  void Float(TQnFrame* Frame);

  TCloseEvent OnClose;
  // The strip above the frame by which the window is dragged onto a dock
  // site; hidden in a borderless window.
  QWidget* DockGrip;

 protected:
  void closeEvent(QCloseEvent* E) override;
  void childEvent(QChildEvent* E) override;
  // The window's title follows its frame's caption.
  bool eventFilter(QObject* Watched, QEvent* E) override;
};

// A grip strip like a floating window's, for a window of another kind that
// carries a dockable frame: dragged, Window follows the mouse; released over
// a dock site that takes the frame FrameOf answers (nil: none), the frame
// docks there.
QWidget* qnNewDockGrip(QWidget* Window, std::function<TQnFrame*()> FrameOf);

// The three dock sites of a window side by side: left, client, right.
class TQnDockArea : public QSplitter {
 public:
  explicit TQnDockArea(QWidget* Parent = nullptr);
  ~TQnDockArea() override;

  // Docks Frame into the site named by Site ("client", "right", "left", any
  // case, exactly as given); floats it in the rectangle that "<l,t,r,b>"
  // (borderless, exactly that rectangle) or "[l,t,r,b]" (bordered) gives,
  // where a right (bottom) written with a sign counts from the screen's
  // width (height); floats it at the screen's bottom-right corner, 10 pixels
  // in, for any other text.
  void PlaceInDockSite(const std::string& Site, TQnFrame* Frame);

  TQnDockFrame* LeftDockFrame;
  TQnDockFrame* ClientDockFrame;
  TQnDockFrame* RightDockFrame;
};

// PlaceInDockSite of the live dock area made last; without one, every frame
// floats.
void PlaceInDockSite(const std::string& Site, TQnFrame* Frame);
// Floats Frame in a new TQnDockForm with the window rectangle Rect (screen
// coordinates, Right and Bottom exclusive); Borderless makes a window
// without frame set exactly to Rect.
TQnDockForm* qnFloatFrame(TQnFrame* Frame, const TQnRect& Rect, bool Borderless);
// The dock site whose tab holds Frame; nil when it floats or stands
// elsewhere.
TQnDockFrame* qnDockSiteOf(const TQnFrame* Frame);
// A frame's caption (its window title) in code page 1250, and its setter.
std::string qnFrameCaption(const QWidget* Frame);
void qnSetFrameCaption(QWidget* Frame, const std::string& Caption);

}  // namespace qn
