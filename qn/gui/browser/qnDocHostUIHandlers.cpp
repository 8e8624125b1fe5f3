// The document host UI handler and the browser frame's web view; see
// qnDocHostUIHandlers.h and qnLocalWebBrowser.h.
#include "qn/gui/browser/qnDocHostUIHandlers.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QPointer>
#include <QTabWidget>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <vector>

#include "qn/common/qnCommon_Texts.h"
#include "qn/gui/browser/qnHtmlExFrames.h"
#include "qn/gui/browser/qnLocalWebBrowser.h"
#include "qn/gui/desktop/qnForms.h"
#include "qn/gui/desktop/qnTypeAhead.h"
#include "qn/gui/desktop/qnViewWaits.h"
#include "qn/gui/dialogs/qnDlgSupport.h"

namespace qn {

std::string OptionKeyPath;

namespace {

// Qt's keys and the virtual keys of the original platform.
struct THostKeyPair {
  int QtKey;
  int VirtualKey;
};

constexpr THostKeyPair kHostKeyTable[] = {
    {Qt::Key_Backspace, 8},   {Qt::Key_Tab, 9},         {Qt::Key_Backtab, 9},      {Qt::Key_Clear, 12},
    {Qt::Key_Return, 13},     {Qt::Key_Enter, 13},      {Qt::Key_Shift, 16},       {Qt::Key_Control, 17},
    {Qt::Key_Alt, 18},        {Qt::Key_Pause, 19},      {Qt::Key_CapsLock, 20},    {Qt::Key_Kana_Lock, 21},
    {Qt::Key_Kanji, 25},      {Qt::Key_Escape, 27},     {Qt::Key_Henkan, 28},      {Qt::Key_Muhenkan, 29},
    {Qt::Key_Mode_switch, 31}, {Qt::Key_Space, 32},     {Qt::Key_PageUp, 33},      {Qt::Key_PageDown, 34},
    {Qt::Key_End, 35},        {Qt::Key_Home, 36},       {Qt::Key_Left, 37},        {Qt::Key_Up, 38},
    {Qt::Key_Right, 39},      {Qt::Key_Down, 40},       {Qt::Key_Select, 41},      {Qt::Key_Print, 42},
    {Qt::Key_Execute, 43},    {Qt::Key_Printer, 44},    {Qt::Key_Insert, 45},      {Qt::Key_Delete, 46},
    {Qt::Key_Help, 47},       {Qt::Key_Meta, 91},       {Qt::Key_Super_L, 91},     {Qt::Key_Super_R, 92},
    {Qt::Key_Menu, 93},       {Qt::Key_Sleep, 95},      {Qt::Key_NumLock, 144},    {Qt::Key_ScrollLock, 145},
    {Qt::Key_Back, 166},      {Qt::Key_Forward, 167},   {Qt::Key_Refresh, 168},    {Qt::Key_Stop, 169},
    {Qt::Key_Search, 170},    {Qt::Key_Favorites, 171}, {Qt::Key_HomePage, 172},   {Qt::Key_VolumeMute, 173},
    {Qt::Key_VolumeDown, 174}, {Qt::Key_VolumeUp, 175}, {Qt::Key_MediaNext, 176},  {Qt::Key_MediaPrevious, 177},
    {Qt::Key_MediaStop, 178}, {Qt::Key_MediaPlay, 179}, {Qt::Key_LaunchMail, 180}, {Qt::Key_LaunchMedia, 181},
    {Qt::Key_Launch0, 182},   {Qt::Key_Launch1, 183},   {Qt::Key_Semicolon, 186},  {Qt::Key_Equal, 187},
    {Qt::Key_Plus, 187},      {Qt::Key_Comma, 188},     {Qt::Key_Minus, 189},      {Qt::Key_Period, 190},
    {Qt::Key_Slash, 191},     {Qt::Key_QuoteLeft, 192}, {Qt::Key_BracketLeft, 219}, {Qt::Key_Backslash, 220},
    {Qt::Key_BracketRight, 221}, {Qt::Key_Apostrophe, 222}, {Qt::Key_Play, 250},   {Qt::Key_Zoom, 251},
};

// The numeric keypad's keys.
int HostKeypadKey(int QtKey) {
  if (QtKey >= Qt::Key_0 && QtKey <= Qt::Key_9) return 96 + (QtKey - Qt::Key_0);
  switch (QtKey) {
    case Qt::Key_Asterisk: return 106;
    case Qt::Key_Plus: return 107;
    case Qt::Key_Minus: return 109;
    case Qt::Key_Period: return 110;
    case Qt::Key_Slash: return 111;
    default: return 0;
  }
}

int HostQtKeyOf(int VirtualKey) {
  if ((VirtualKey >= 'A' && VirtualKey <= 'Z') || (VirtualKey >= '0' && VirtualKey <= '9')) return VirtualKey;
  if (VirtualKey >= 112 && VirtualKey <= 135) return Qt::Key_F1 + (VirtualKey - 112);
  for (const THostKeyPair& P : kHostKeyTable)
    if (P.VirtualKey == VirtualKey) return P.QtKey;
  return 0;
}

Qt::KeyboardModifiers HostModifiersOf(int Shift) {
  Qt::KeyboardModifiers M;
  if (Shift & kQnShift) M |= Qt::ShiftModifier;
  if (Shift & kQnAlt) M |= Qt::AltModifier;
  if (Shift & kQnCtrl) M |= Qt::ControlModifier;
  return M;
}

// Ctrl+Insert is Ctrl+C.
int HostRewrittenKey(int VirtualKey, int Shift) { return VirtualKey == 45 && Shift == kQnCtrl ? 'C' : VirtualKey; }

// The key as the hosting windows' shortcuts name it; empty when it has no
// name there.
QKeySequence HostSequenceOf(int VirtualKey, int Shift) {
  const int QtKey = HostQtKeyOf(VirtualKey);
  return QtKey ? QKeySequence(QKeyCombination(HostModifiersOf(Shift), Qt::Key(QtKey))) : QKeySequence();
}

}  // namespace

int qnVirtualKeyOf(int QtKey, Qt::KeyboardModifiers Modifiers) {
  if (Modifiers & Qt::KeypadModifier)
    if (const int K = HostKeypadKey(QtKey)) return K;
  if (QtKey >= Qt::Key_A && QtKey <= Qt::Key_Z) return 'A' + (QtKey - Qt::Key_A);
  if (QtKey >= Qt::Key_0 && QtKey <= Qt::Key_9) return QtKey;
  if (QtKey >= Qt::Key_F1 && QtKey <= Qt::Key_F24) return 112 + (QtKey - Qt::Key_F1);
  for (const THostKeyPair& P : kHostKeyTable)
    if (P.QtKey == QtKey) return P.VirtualKey;
  return 0;
}

int qnShiftOf(Qt::KeyboardModifiers Modifiers) {
  int S = 0;
  if (Modifiers & Qt::ShiftModifier) S |= kQnShift;
  if (Modifiers & Qt::AltModifier) S |= kQnAlt;
  if (Modifiers & Qt::ControlModifier) S |= kQnCtrl;
  return S;
}

bool qnHostBlockedKey(int K) {
  return (K >= 1 && K <= 4) || K == 12 || K == 13 || (K >= 16 && K <= 21) || K == 23 || K == 24 || K == 25 ||
         K == 28 || K == 30 || K == 31 || K == 33 || K == 34 || (K >= 41 && K <= 44) || K == 47 ||
         (K >= 91 && K <= 93) || K == 108 || (K >= 112 && K <= 126) || (K >= 128 && K <= 135) || K == 145 ||
         (K >= 160 && K <= 165) || K == 229 || (K >= 246 && K <= 254);
}

// --- the handler ---------------------------------------------------------------

int TDocHostUIHandler::ShowContextMenu(const QPoint& ScreenPoint) {
  if (!FBrowser) return kQnHostS_OK;
  // The engine asks from inside its own callback, where the page cannot
  // answer: the menu, whose preparation reads the page, opens from the loop.
  if (QMenu* Menu = FBrowser->Frame()->PopupMenu)
    QTimer::singleShot(0, Menu, [Menu, ScreenPoint] { Menu->popup(ScreenPoint); });
  return kQnHostS_OK;
}

int TDocHostUIHandler::TranslateAccelerator(int VirtualKey, int Shift) {
  if (!FBrowser) return kQnHostS_FALSE;
  if (VirtualKey == 16 || VirtualKey == 17) return kQnHostS_FALSE;
  VirtualKey = HostRewrittenKey(VirtualKey, Shift);
  if (const QKeySequence Key = HostSequenceOf(VirtualKey, Shift); !Key.isEmpty() && qnFrameShortCut(Key))
    return kQnHostS_OK;
  // Keys that always go to the page.
  if ((VirtualKey == 13 && (Shift & kQnShift)) || (VirtualKey == 'C' && Shift == kQnCtrl) ||
      (VirtualKey >= 37 && VirtualKey <= 40))
    return kQnHostS_FALSE;
  if (FBrowser->Frame()->FrameKeyDown(VirtualKey, Shift)) return kQnHostS_OK;
  if (qnHostBlockedKey(VirtualKey)) return kQnHostS_OK;
  return kQnHostS_FALSE;
}

bool TDocHostUIHandler::IsShortCut(int VirtualKey, int Shift) const {
  if (!FBrowser || VirtualKey == 16 || VirtualKey == 17) return false;
  const QKeySequence Key = HostSequenceOf(HostRewrittenKey(VirtualKey, Shift), Shift);
  return !Key.isEmpty() && qnFrameShortCutAction(Key) != nullptr;
}

int TDocHostUIHandler::GetOptionKeyPath(std::string& Key, int Reserved) const {
  if (Reserved != 0) return kQnHostS_FALSE;
  Key = OptionKeyPath;
  return kQnHostS_OK;
}

// --- the web view ----------------------------------------------------------------

namespace {

bool HostTypedText(const QKeyEvent& K);

// Keys with which the user types, edits and moves inside the page: when the
// frame leaves one to the page, the page gets it. Whether the engine claims
// such a key itself depends on what it has learnt of the page's focus so
// far, which lags behind under load; unclaimed, a window shortcut of the same
// key (the form's Tab to the next field, the desktop's edit actions) would
// act from outside, ahead of keys typed before it and still on their way into
// the page, or on a control that is not the page.
bool HostPageKey(const QKeyEvent& K) {
  const Qt::KeyboardModifiers Mods = K.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  if (Mods == Qt::ControlModifier)
    return K.key() == Qt::Key_A || K.key() == Qt::Key_C || K.key() == Qt::Key_X || K.key() == Qt::Key_V;
  if (Mods) return false;
  switch (K.key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
      return true;
    default:
      break;
  }
  return HostTypedText(K);
}

// A key that types its character: no Ctrl, Alt or Meta, and a printable
// text. The page's script tells the frame of every other key going down
// (qnHtmlShim.cpp), so the two tests must stay each other's complement.
bool HostTypedText(const QKeyEvent& K) {
  if (K.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
  const QString Text = K.text();
  return Text.size() == 1 && Text.at(0).isPrint();
}

// Keys the host took in the page's order and whose press is still on its
// way to the page: a few at most, unless the page lost them.
constexpr size_t kHostPageKeysMax = 64;

// The first web view shown in a window makes Qt give that window a native
// window of another kind: the old one is destroyed and with it the keyboard
// focus, which no one gives the new one where no window manager does (a page
// then never has the focus, and its first field is never activated). A
// window that was the active one when its native window was made anew is
// activated again, unless another of the program's windows took over.
class TRecreatedWindowKeeper : public QObject {
 public:
  bool eventFilter(QObject* Object, QEvent* Event) override {
    switch (Event->type()) {
      case QEvent::WindowActivate:
        if (Object->isWidgetType() && static_cast<QWidget*>(Object)->isWindow()) Note(static_cast<QWidget*>(Object));
        break;
      case QEvent::ApplicationDeactivate:
        // The user went to another program: its focus is not taken back.
        if (Object == qApp) FLastActive = nullptr;
        break;
      case QEvent::WinIdChange:
        if (Object == FLastActive && FLastActive->internalWinId() != 0 && !QApplication::activeWindow()) {
          const QPointer<QWidget> Window = FLastActive;
          QTimer::singleShot(0, Window, [Window] {
            if (Window && Window->isVisible() && !QApplication::activeWindow()) Window->activateWindow();
          });
        }
        break;
      default:
        break;
    }
    return false;
  }
  void Note(QWidget* Active) { FLastActive = Active; }

 private:
  QPointer<QWidget> FLastActive;
};

void KeepRecreatedWindowsActive() {
  static TRecreatedWindowKeeper* Keeper = nullptr;
  if (Keeper || !qApp) return;
  Keeper = new TRecreatedWindowKeeper;
  Keeper->setParent(qApp);
  // The active window so far, whose activation came before the keeper.
  Keeper->Note(QApplication::activeWindow());
  qApp->installEventFilter(Keeper);
}

}  // namespace

TLocalWebBrowser::TLocalWebBrowser(TQnHtmlExFrame* Frame, QWidget* Parent, TQnWebEngine& Engine,
                                   const QString& Script, QObject* Bridge)
    : QObject(Parent), FFrame(Frame), FHandler(std::make_unique<TDocHostUIHandler>(this)) {
  KeepRecreatedWindowsActive();
  FWeb.reset(Engine.NewView(this, Parent, Script, Bridge, "qnBridge"));
  // The view's events while it was being made came before it was known.
  WatchFocusProxy();
}

TLocalWebBrowser::~TLocalWebBrowser() {
  FHandler->SetBrowserControl(nullptr);
  if (FWatched) FWatched->removeEventFilter(this);
  FWeb.reset();
}

bool TLocalWebBrowser::WebNavigation(const QUrl& Url) {
  bool Go = false;
  qnGuarded([&] { Go = FFrame->BeforeNavigate(qnStdStr(Url.toString())); });
  return Go;
}

void TLocalWebBrowser::WebWindowNavigation(const QUrl& Url) {
  const std::string U = qnStdStr(Url.toString());
  if (!qnSameText(std::string_view(U).substr(0, 6), "about:")) qnGuarded([&] { FFrame->BeforeNavigate(U); });
}

void TLocalWebBrowser::WebUrlChanged(const QUrl& Url) {
  qnGuarded([&] { FFrame->FragmentChanged(qnStdStr(Url.toString())); });
}

void TLocalWebBrowser::WebLoadFinished() {
  WatchFocusProxy();
  qnGuarded([this] { FFrame->DocumentComplete(); });
}

void TLocalWebBrowser::WatchFocusProxy() {
  if (!FWeb) return;
  QWidget* Proxy = View()->focusProxy();
  if (!Proxy || Proxy == FWatched) return;
  Proxy->installEventFilter(this);
  Proxy->setProperty(kQnJudgesOwnKeysProperty, true);
  FWatched = Proxy;
  FVerdict.Valid = false;
  FTakenDown.clear();
}

void TLocalWebBrowser::WebContextMenu(QContextMenuEvent* E) { FHandler->ShowContextMenu(E->globalPos()); }

void TLocalWebBrowser::WebViewEvent(QEvent* E) {
  switch (E->type()) {
    case QEvent::ChildAdded:
    case QEvent::ChildPolished:
    case QEvent::Show:
    case QEvent::FocusIn:
    case QEvent::LayoutRequest:
      WatchFocusProxy();
      break;
    case QEvent::Hide:
      // The view's frame was closed for good (Ctrl+F4 taken in the page's
      // order, say): its page passes on none of the keys still on their way
      // to it. Shortcuts pressed straight after the closing one (Ctrl+O,
      // Alt+F4) go to the window's shortcut search, from the control that
      // has the focus now, in the order they were pressed.
      if (!FPageKeys.empty() && !qnProgramClosing() && qnWaitMustEnd(FFrame)) {
        if (FRunningDueKeys) {
          // The closing key's command is still running: they follow it.
          FDueKeys.insert(FDueKeys.end(), FPageKeys.begin(), FPageKeys.end());
          FPageKeys.clear();
          break;
        }
        std::vector<QKeySequence> Keys;
        for (const TPageKey& K : FPageKeys)
          if (const QKeySequence Key = HostSequenceOf(HostRewrittenKey(K.VirtualKey, K.Shift), K.Shift);
              !Key.isEmpty())
            Keys.push_back(Key);
        FPageKeys.clear();
        QTimer::singleShot(0, qApp, [Keys] {
          for (const QKeySequence& Key : Keys) qnGuarded([&] { qnFrameShortCut(Key); });
        });
      }
      break;
    default:
      break;
  }
}

bool TLocalWebBrowser::Judge(QKeyEvent* E, bool* ReleasedMeanwhile) {
  const int Key = qnVirtualKeyOf(E->key(), E->modifiers());
  if (Key == 0) return false;
  const int OuterKey = FJudging;
  const bool OuterReleased = FJudgingReleased;
  FJudging = E->key();
  FJudgingReleased = false;
  bool Taken = false;
  qnGuarded([&] { Taken = FHandler->TranslateAccelerator(Key, qnShiftOf(E->modifiers())) == kQnHostS_OK; });
  if (ReleasedMeanwhile) *ReleasedMeanwhile = FJudgingReleased;
  FJudging = OuterKey;
  FJudgingReleased = OuterReleased;
  return Taken;
}

bool TLocalWebBrowser::TakeInPageOrder(const QKeyEvent& K) {
  if (!FFrame->Mirror().HasDocument() || HostTypedText(K)) return false;
  const int Key = qnVirtualKeyOf(K.key(), K.modifiers());
  const int Shift = qnShiftOf(K.modifiers());

  if (Key == 0 || (!FHandler->IsShortCut(Key, Shift) && !HostTabKey(Key, Shift))) return false;
  if (FPageKeys.size() >= kHostPageKeysMax) FPageKeys.pop_front();
  FPageKeys.push_back({Key, Shift});
  return true;
}

bool TLocalWebBrowser::HostTabKey(int VirtualKey, int Shift) {
  return VirtualKey == 9 && (Shift & kQnCtrl) && !(Shift & kQnAlt);
}

void TLocalWebBrowser::SwitchTab(int Shift) {
  for (QWidget* W = View(); W; W = W->parentWidget())
    if (auto* Tabs = qobject_cast<QTabWidget*>(W)) {
      // The tab widget's own Ctrl+Tab (Ctrl+Shift+Tab back), as if the
      // page had let the key go up to it.
      const bool Back = Shift & kQnShift;
      QKeyEvent Key(QEvent::KeyPress, Back ? Qt::Key_Backtab : Qt::Key_Tab,
                    Back ? Qt::ControlModifier | Qt::ShiftModifier : Qt::ControlModifier);
      QCoreApplication::sendEvent(Tabs, &Key);
      return;
    }
}

bool TLocalWebBrowser::PageKeyDown(int VirtualKey, int Shift) {
  const auto It = std::find_if(FPageKeys.begin(), FPageKeys.end(), [&](const TPageKey& P) {
    return P.VirtualKey == VirtualKey && P.Shift == Shift;
  });
  if (It == FPageKeys.end()) return false;
  // Keys before it never reached the page (its document changed meanwhile).
  FPageKeys.erase(FPageKeys.begin(), It + 1);
  // The page waits for the answer: the key's command runs once it has it,
  // so that a command which needs the page (printing, a page call) finds it
  // free.
  FDueKeys.push_back({VirtualKey, Shift});
  QTimer::singleShot(0, this, [this] { RunDueKeys(); });
  return true;
}

bool TLocalWebBrowser::RunLoneDueKey() {
  if (FRunningDueKeys || FDueKeys.size() != 1) return false;
  RunDueKeys();
  return true;
}

void TLocalWebBrowser::RunDueKeys() {
  // One command at a time, in the keys' order: a command that waits for
  // the page (closing the view asks the page for the field being left) runs
  // the event loop, where the next key's command would otherwise start
  // ahead of its end, in a view about to go.
  if (FRunningDueKeys) return;
  const QPointer<TLocalWebBrowser> Alive(this);
  FRunningDueKeys = true;
  while (!FDueKeys.empty()) {
    const TPageKey K = FDueKeys.front();
    FDueKeys.pop_front();
    if (HostTabKey(K.VirtualKey, K.Shift)) SwitchTab(K.Shift);
    else qnGuarded([&] { FHandler->TranslateAccelerator(K.VirtualKey, K.Shift); });
    if (!Alive) return;
  }
  FRunningDueKeys = false;
  // The keys typed after them go on, to where the commands left the focus.
  qnTypeAheadNudge();
}

bool TLocalWebBrowser::eventFilter(QObject* Watched, QEvent* E) {
  if (Watched != FWatched || !FWatched) return QObject::eventFilter(Watched, E);
  switch (E->type()) {
    case QEvent::ShortcutOverride: {
      auto* K = static_cast<QKeyEvent*>(E);
      if (TakeInPageOrder(*K)) {
        // The key goes to the page like any other; the host acts on it when
        // the page reaches it (PageKeyDown).
        FVerdict = {K->key(), K->modifiers(), false, true, false};
        K->accept();
        return true;
      }
      bool Released = false;
      const bool Taken = Judge(K, &Released);
      FVerdict = {K->key(), K->modifiers(), Taken, true, Released};
      if (!Taken) {
        if (!HostPageKey(*K)) return false;
        // Claimed for the page, the key cannot become a window shortcut.
        K->accept();
        return true;
      }
      // Accepted, the override keeps Qt's shortcuts from running the key a
      // second time; the press that follows is swallowed below.
      K->accept();
      return true;
    }
    case QEvent::KeyPress: {
      auto* K = static_cast<QKeyEvent*>(E);
      const bool Judged = FVerdict.Valid && FVerdict.Key == K->key() && FVerdict.Modifiers == K->modifiers();
      bool Released = Judged && FVerdict.Released;
      const bool Taken = Judged ? FVerdict.Taken : Judge(K, &Released);
      FVerdict.Valid = false;
      if (!Taken) return false;
      // A key already released is not down: a later release of it is the
      // page's again.
      if (!Released) FTakenDown.push_back(K->key());
      return true;
    }
    case QEvent::KeyRelease: {
      auto* K = static_cast<QKeyEvent*>(E);
      if (FJudging != 0 && K->key() == FJudging && !K->isAutoRepeat()) FJudgingReleased = true;
      const auto It = std::find(FTakenDown.begin(), FTakenDown.end(), K->key());
      if (It == FTakenDown.end()) return false;
      if (!K->isAutoRepeat()) FTakenDown.erase(It);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace qn
