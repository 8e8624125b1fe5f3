// The browser frame's web view (internal to the browser frame and its
// document host UI handler): it owns the engine's view (qnWebEngines.h) and
// the handler, answers the view's page about navigations for the frame,
// shows the frame's popup menu in place of the engine's, and runs every key
// going down in the page through the handler before the engine sees it.
//
// The keys are caught by an event filter on the view's focus proxy (the
// engine's widget that has the keyboard), installed again whenever the
// engine replaces that widget. A key the host takes or blocks loses its
// shortcut check, its press and its release alike: letting any of them
// through leaves the engine with half a key (it then drops the next letter).
//
// The engine hands keys to the page later, in its own order, and nothing the
// host sends the page is ordered with them. So a shortcut key of the hosting
// windows (Tab to the next field, Ctrl+P, ...) is not acted on when it goes
// down: while the page has a document, the key goes to the page like a typed
// one, the page's script reports it when the page reaches it (after every key
// typed before it), drops it there, and only then the handler judges it.
// Typed text is judged at once: the page reports no such key.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <deque>
#include <memory>
#include <vector>

#include "qn/gui/browser/qnDocHostUIHandlers.h"
#include "qn/gui/browser/qnWebEngines.h"

class QKeyEvent;

namespace qn {

class TQnHtmlExFrame;

// The virtual-key number of a Qt key (0 when it has none).
int qnVirtualKeyOf(int QtKey, Qt::KeyboardModifiers Modifiers);
// The shift bits of Qt's modifiers.
int qnShiftOf(Qt::KeyboardModifiers Modifiers);

class TLocalWebBrowser : public QObject, public IQnWebViewHost {
 public:
  // The view of Engine under Parent, its pages given Script and Bridge (see
  // TQnWebEngine::NewView).
  TLocalWebBrowser(TQnHtmlExFrame* Frame, QWidget* Parent, TQnWebEngine& Engine, const QString& Script,
                   QObject* Bridge);
  ~TLocalWebBrowser() override;

  TQnHtmlExFrame* Frame() const { return FFrame; }
  TDocHostUIHandler* Handler() const { return FHandler.get(); }
  // The engine's view widget and page.
  QWidget* View() const { return FWeb->Widget(); }
  TQnWebView& Web() const { return *FWeb; }
  // Installs the key filter on the current focus proxy, once per proxy.
  void WatchFocusProxy();
  // The page's script met a key going down that is not typed text (shift
  // bits of kQnShift, kQnAlt, kQnCtrl): true when the host took that key in
  // the page's order; its command then runs at the next pass of the event
  // loop (or at once, RunLoneDueKey), and the page must drop the key.
  bool PageKeyDown(int VirtualKey, int Shift);
  // Runs the command of the key the page reported last now, while the page
  // still waits for the answer, when no other key's command is due or
  // running before it; false when it must wait for them (in order).
  bool RunLoneDueKey();
  // A shortcut taken in the page's order has not acted yet: the keys typed
  // after it wait (the program's key queue asks), so that a letter after
  // Ctrl+Tab or Ctrl+F4 reaches the view that key brings to the front, not
  // this page.
  bool HoldsKeys() const { return !FPageKeys.empty() || !FDueKeys.empty() || FRunningDueKeys; }

  // What the engine's view tells.
  bool WebNavigation(const QUrl& Url) override;
  void WebWindowNavigation(const QUrl& Url) override;
  void WebUrlChanged(const QUrl& Url) override;
  void WebLoadFinished() override;
  void WebViewEvent(QEvent* E) override;
  void WebContextMenu(QContextMenuEvent* E) override;

 protected:
  bool eventFilter(QObject* Watched, QEvent* E) override;

 private:
  // What the handler said of the key last judged, for its press and release.
  struct TKeyVerdict {
    int Key = 0;
    Qt::KeyboardModifiers Modifiers;
    bool Taken = false;
    bool Valid = false;
    bool Released = false;  // its release came while it was being judged
  };
  // Asks the handler; a command the key runs may run events meanwhile, the
  // key's own release among them.
  bool Judge(QKeyEvent* E, bool* ReleasedMeanwhile = nullptr);
  // A shortcut key of the hosting windows that is not typed text, while the
  // page has a document: it is let through to the page and remembered, and
  // the host acts on it when the page reports it.
  bool TakeInPageOrder(const QKeyEvent& K);
  // Ctrl+Tab and Ctrl+Shift+Tab: the dock site's tabs take them (no action
  // does) once the page lets them up, after the keys typed before; taken in
  // the page's order like a shortcut, so that the keys typed after them
  // wait for the view they bring to the front.
  static bool HostTabKey(int VirtualKey, int Shift);
  void SwitchTab(int Shift);

  TQnHtmlExFrame* FFrame;
  std::unique_ptr<TDocHostUIHandler> FHandler;
  std::unique_ptr<TQnWebView> FWeb;
  QPointer<QWidget> FWatched;
  TKeyVerdict FVerdict;
  // The key being judged (0: none), and whether its release came meanwhile.
  int FJudging = 0;
  bool FJudgingReleased = false;
  // Keys whose press the host took: their releases are swallowed too.
  std::vector<int> FTakenDown;
  // Keys taken in the page's order, oldest first, until the page reports them.
  struct TPageKey {
    int VirtualKey = 0;
    int Shift = 0;
  };
  std::deque<TPageKey> FPageKeys;
  // Keys the page reported whose commands are still to run, oldest first,
  // and whether one is running.
  std::deque<TPageKey> FDueKeys;
  bool FRunningDueKeys = false;
  void RunDueKeys();
};

}  // namespace qn
