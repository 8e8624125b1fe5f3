// See qnForms.h.
#include "qn/gui/desktop/qnForms.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QShortcutEvent>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QWheelEvent>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlNumbers.h"
#include "qn/common/qnCommon.h"
#include "qn/common/qnWaits.h"
#include "qn/documents/qnDocuments.h"
#include "qn/host/qnActions.h"

namespace qn {

QN_DEFINE_CLASS(TQnForm);
QN_DEFINE_CLASS(TQnFrame);

TQnShowHelpHook ShowHelpHook = nullptr;
TQnApplicationExceptionHook ApplicationExceptionHook = nullptr;

namespace {

// Live frames; not owned.
std::vector<TQnFrame*> gFrames;
TQnFrame* gFrameUnderMouse = nullptr;

const char* const HelpKeywordProperty = "qnHelpKeyword";

QWidget* WidgetOf(TComponent* C) { return dynamic_cast<QWidget*>(C); }

// Tahoma 11 pixels, as every window of the client (the nearest face where the
// system lacks it).
void SetClientFont(QWidget* W) {
  QFont f(QStringLiteral("Tahoma"));
  f.setPixelSize(11);
  W->setFont(f);
}

// The tab widget whose page is W, or nil.
QTabWidget* TabSiteOf(QWidget* W) {
  auto* stack = W ? qobject_cast<QStackedWidget*>(W->parentWidget()) : nullptr;
  auto* tabs = stack ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr;
  return tabs && tabs->indexOf(W) >= 0 ? tabs : nullptr;
}

void ShowHelp(const std::string& Keyword) {
  if (ShowHelpHook) ShowHelpHook(Keyword);
}

// The keyword of a control: its own, else that of its action.
std::string ControlKeyword(const QWidget* W) {
  std::string k = qnHelpKeyword(W);
  if (k.empty())
    if (auto* b = qobject_cast<const QToolButton*>(W)) k = qnHelpKeyword(b->defaultAction());
  return k;
}

// The client's form that holds a menu, when the menu hangs below a menu bar of
// that form.
TQnForm* FormOfMenu(QMenu* Menu) {
  for (QWidget* w = Menu; w; w = w->parentWidget()) {
    if (auto* bar = qobject_cast<QMenuBar*>(w)) return dynamic_cast<TQnForm*>(bar->window());
    if (!qobject_cast<QMenu*>(w)) return nullptr;
  }
  return nullptr;
}

// An enabled action of the form itself (not of its controls) with the key.
bool FormTakesKey(TQnForm* Form, const QKeyEvent* E) {
  const QKeySequence key(QKeyCombination(E->modifiers() & ~Qt::KeypadModifier, Qt::Key(E->key())));
  for (QAction* a : Form->actions())
    if (a->isEnabled() && a->shortcuts().contains(key)) return true;
  return false;
}

// Application-wide key handling of the forms:
//   - key preview: a key that an action of the form itself takes is not
//     claimed by the focused control (an editor claims Esc, for one), unless
//     the control judges its keys itself, the form's actions included;
//   - F1 on an open menu of a form's menu bar: the item's keyword, or help
//     at the mouse when no item up the chain has one.
class TFormsFilter : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* Watched, QEvent* E) override {
    if (E->type() == QEvent::ShortcutOverride) {
      // The override goes to the focus object. That may be an inner object
      // of the web engine, whose type is not ours to inspect (the sanitizer
      // sees no type information for it): take the focused widget instead.
      QWidget* w = Watched == QGuiApplication::focusObject() ? QApplication::focusWidget() : nullptr;
      if (w && w->property(kQnJudgesOwnKeysProperty).toBool()) return false;
      auto* form = w ? dynamic_cast<TQnForm*>(w->window()) : nullptr;
      // Left unaccepted, the override lets the shortcut through.
      return form && FormTakesKey(form, static_cast<QKeyEvent*>(E));
    }
    if (E->type() == QEvent::Shortcut && static_cast<QShortcutEvent*>(E)->isAmbiguous() &&
        qobject_cast<QAction*>(Watched)) {
      // Views stand inside views (the desktop view holds the dock sites),
      // so a view's key such as Ctrl+F4 is in reach several times over: it
      // goes to the action nearest the focused control, that of the view
      // the user works in.
      const QKeySequence key = static_cast<QShortcutEvent*>(E)->key();
      bool taken = false;
      qnGuarded([&] { taken = qnFrameShortCut(key); });
      return taken;
    }
    if (E->type() != QEvent::KeyPress || static_cast<QKeyEvent*>(E)->key() != Qt::Key_F1)
      return false;
    auto* menu = qobject_cast<QMenu*>(Watched);
    TQnForm* form = menu ? FormOfMenu(menu) : nullptr;
    if (!form) return false;
    const std::string k = qnMenuHelpKeyword(menu->activeAction());
    if (!k.empty()) ShowHelp(k);
    else form->HelpAt(QCursor::pos());
    return true;
  }
};

QPointer<TFormsFilter> gFormsFilter;

// The active window's focused control, or the window; the nearest component
// up from there.
TComponent* ActiveOwner() {
  QWidget* w = QApplication::focusWidget();
  if (!w) w = QApplication::activeWindow();
  for (QObject* o = w; o; o = o->parent())
    if (auto* c = dynamic_cast<TComponent*>(o)) return c;
  return nullptr;
}

int gScreenCursorBusy = 0;

void FormsInit() {
  ActiveOwnerHook = ActiveOwner;
  ShowCursorHook = qnSetScreenCursor;
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) && !gFormsFilter) {
    gFormsFilter = new TFormsFilter(qApp);
    qApp->installEventFilter(gFormsFilter);
  }
}

void FormsDone() {
  if (ActiveOwnerHook == ActiveOwner) ActiveOwnerHook = nullptr;
  if (ShowCursorHook == qnSetScreenCursor) ShowCursorHook = nullptr;
  qnSetScreenCursor(false);
  delete gFormsFilter;
  gFrames.clear();
  gFrameUnderMouse = nullptr;
}

}  // namespace

const TQnUnit qnFormsUnit = {"qnForms", FormsInit, FormsDone};

void qnHandleException() {
  const std::exception_ptr error = std::current_exception();
  if (!error) return;
  // An abort is no failure (a wait ended because its view or the program
  // closed): the trace keeps it, no window shows it.
  try {
    std::rethrow_exception(error);
  } catch (const EAbort& e) {
    qnTrace(e.Message());
    return;
  } catch (...) {
  }
  if (ApplicationExceptionHook) {
    ApplicationExceptionHook(error);
    return;
  }
  std::string text;
  try {
    std::rethrow_exception(error);
  } catch (const Exception& e) {
    text = e.Message();
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
    text = "Unknown exception";
  }
  qnTrace(text);
  std::fprintf(stderr, "%s\n", qnCp1250ToUtf8(text).c_str());
}

void qnGuarded(const std::function<void()>& Action) {
  try {
    Action();
  } catch (...) {
    qnHandleException();
  }
}

// ---------------------------------------------------------------------------
// TQnForm

TQnForm::TQnForm(TComponent* AOwner) : TComponent(AOwner), QDialog(WidgetOf(AOwner)) {
  setWindowTitle(QStringLiteral("QnForm"));
  SetClientFont(this);
  auto* help = new QAction(this);
  help->setShortcut(Qt::Key_F1);
  help->setShortcutContext(Qt::WindowShortcut);
  QObject::connect(help, &QAction::triggered, [this] { HelpAt(QCursor::pos()); });
  addAction(help);
}

void TQnForm::keyPressEvent(QKeyEvent* E) {
  // Esc does not close the form by itself: a cancel action or button does,
  // where the form has one. Enter still presses the default button.
  if (E->key() == Qt::Key_Escape && E->modifiers() == Qt::NoModifier) {
    QWidget::keyPressEvent(E);
    return;
  }
  QDialog::keyPressEvent(E);
}

bool TQnForm::HelpAt(const QPoint& Point, bool Direct) {
  QWidget* w = this;
  if (!Direct) {
    // Disabled controls count too: childAt finds them.
    for (QWidget* c = w->childAt(w->mapFromGlobal(Point)); c;
         c = c->childAt(c->mapFromGlobal(Point)))
      w = c;
  }
  for (; w; w = w->parentWidget()) {
    const std::string k = ControlKeyword(w);
    if (!k.empty()) {
      ShowHelp(k);
      return true;
    }
    if (w == this) break;
  }
  return false;
}

// ---------------------------------------------------------------------------
// TQnFrame

TQnFrame::TQnFrame(TComponent* AOwner) : TComponent(AOwner), QWidget(WidgetOf(AOwner)) {
  resize(320, 240);
  SetClientFont(this);
  setFocusPolicy(Qt::TabFocus);
  setMouseTracking(true);
  gFrames.push_back(this);
}

TQnFrame::~TQnFrame() {
  gFrames.erase(std::remove(gFrames.begin(), gFrames.end(), this), gFrames.end());
  if (gFrameUnderMouse == this) gFrameUnderMouse = nullptr;
  if (QTabWidget* tabs = TabSiteOf(this)) {
    // The page control activates the next page, wrapping round, when its
    // active page goes (Close has moved the tab for that).
    const int i = tabs->indexOf(this);
    if (tabs->currentIndex() == i && tabs->count() > 1) tabs->setCurrentIndex((i + 1) % tabs->count());
    if (QWidget* site = tabs->parentWidget())
      QCoreApplication::postEvent(site, new QEvent(static_cast<QEvent::Type>(kQnRelayoutEvent)));
  }
}

bool TQnFrame::MouseWheel(bool, Qt::KeyboardModifiers) { return false; }

bool TQnFrame::CanClose(bool) { return true; }

void TQnFrame::Close(TCloseAction& Action) {
  OnClose(this, Action);
  if (Action == caNone) return;
  QTabWidget* tabs = TabSiteOf(this);
  if (!tabs || tabs->currentWidget() != this) return;
  const int count = tabs->count();
  const int active = tabs->currentIndex();
  tabs->tabBar()->moveTab(active, (active + count - 1) % count);
}

bool TQnFrame::focusNextPrevChild(bool Next) {
  if (!TabSiteOf(this)) return QWidget::focusNextPrevChild(Next);
  auto takes = [this](QWidget* W) {
    return W != this && isAncestorOf(W) && W->isEnabled() && W->isVisible() && (W->focusPolicy() & Qt::TabFocus) &&
           !W->focusProxy();
  };
  QWidget* from = QApplication::focusWidget();
  if (!from || (from != this && !isAncestorOf(from))) from = this;
  // The focus chain runs round the whole window; the frame's own part of it
  // is searched, from the focused control on.
  for (QWidget* w = Next ? from->nextInFocusChain() : from->previousInFocusChain(); w && w != from;
       w = Next ? w->nextInFocusChain() : w->previousInFocusChain())
    if (takes(w)) {
      w->setFocus(Next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      return true;
    }
  if (from == this) setFocus(Next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

void TQnFrame::mouseMoveEvent(QMouseEvent* E) {
  const QPoint p = E->position().toPoint();
  if (p.x() >= 0 && p.x() < width() && p.y() >= 0 && p.y() < height()) gFrameUnderMouse = this;
  QWidget::mouseMoveEvent(E);
}

void TQnFrame::wheelEvent(QWheelEvent* E) {
  const int dy = E->angleDelta().y();
  if (dy != 0 && MouseWheelRoute(this, dy < 0, E->modifiers(), E->globalPosition().toPoint()))
    E->accept();
  else
    E->ignore();
}

// ---------------------------------------------------------------------------
// The frame list

int qnFrameCount() { return static_cast<int>(gFrames.size()); }

TQnFrame* qnFrame(int Index) {
  if (Index < 0 || Index >= qnFrameCount()) qnRaiseListIndexError(Index);
  return gFrames[Index];
}

TQnFrame* qnFrameUnderMouse() { return gFrameUnderMouse; }

// Frames may go while a backward walk runs (a handler frees one): the index
// is checked against the list at each step.
void NotifyAllFrames() {
  for (int i = qnFrameCount(); i-- > 0;)
    if (i < qnFrameCount()) gFrames[i]->FrameClosing();
}

bool AllFramesCanClose(bool AppClosing) {
  // A frame closed for good waits on the deferred-free list: its closing
  // was agreed already (Alt+F4 typed right after the Ctrl+F4 that closed a
  // form finds it there), and it has no page left to ask.
  for (int i = qnFrameCount(); i-- > 0;)
    if (i < qnFrameCount() && !gFrames[i]->CloseAgreed() && !gFrames[i]->CanClose(AppClosing)) return false;
  return true;
}

bool CloseAllFrames() {
  if (!AllFramesCanClose(true)) return false;
  NotifyAllFrames();
  for (int i = qnFrameCount(); i-- > 0;)
    if (i < qnFrameCount()) qnCloseFrame(gFrames[i]);
  return true;
}

namespace {

// A frame closed for good leaves its tab at once, not when it is freed at a
// later idle pass: the page in front is the one the user sees next, and the
// keys typed meanwhile go there. The page control activates the next page,
// wrapping round (Close has moved the tab for that), which takes the focus;
// a site left empty hands it to the frame that holds the site (the desktop
// view).
void LeaveTabSite(TQnFrame* Frame) {
  QTabWidget* tabs = TabSiteOf(Frame);
  if (!tabs) return;
  const QWidget* focus = Frame->window()->focusWidget();
  const bool hadFocus = focus && (focus == Frame || Frame->isAncestorOf(focus));
  const int i = tabs->indexOf(Frame);
  if (tabs->currentIndex() == i && tabs->count() > 1) tabs->setCurrentIndex((i + 1) % tabs->count());
  tabs->removeTab(i);
  Frame->hide();
  if (QWidget* site = tabs->parentWidget())
    QCoreApplication::postEvent(site, new QEvent(static_cast<QEvent::Type>(kQnRelayoutEvent)));
  if (tabs->count() > 0 || !hadFocus) return;
  QWidget* w = tabs->parentWidget();
  while (w && !dynamic_cast<TQnFrame*>(w)) w = w->parentWidget();  // the site
  for (w = w ? w->parentWidget() : nullptr; w; w = w->parentWidget())
    if (dynamic_cast<TQnFrame*>(w)) {
      w->setFocus(Qt::OtherFocusReason);
      return;
    }
}

}  // namespace

void qnCloseFrame(TQnFrame* Frame) {
  TCloseAction action = Frame->DefaultCloseAction();
  Frame->Close(action);
  if (action != caFree) return;
  Frame->FrameClosing();
  // From here on a wait of the frame's has nothing to wait for; its closing
  // notice above could still read the page.
  Frame->FCloseAgreed = true;
  LeaveTabSite(Frame);
  qnReleaseLater(Frame);
}

void qnFocusFrame(TQnFrame* Frame) {
  if (!Frame || !Frame->isEnabled()) return;
  auto takes = [Frame](QWidget* W) {
    return W && W != Frame && Frame->isAncestorOf(W) && W->isEnabled() && W->isVisibleTo(Frame);
  };
  QWidget* target = takes(Frame->focusWidget()) ? Frame->focusWidget() : nullptr;
  for (QWidget* w = Frame->nextInFocusChain(); !target && w && w != Frame; w = w->nextInFocusChain())
    if (takes(w) && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy()) target = w;
  (target ? target : Frame)->setFocus(Qt::OtherFocusReason);
}

void SetDefaultCloseAction(TQnFrame* Frame, TCloseAction Action) {
  Frame->FDefaultCloseAction = Action;
}

void qnFrameActivate(QObject* ActiveControl) {
  for (QObject* o = ActiveControl; o; o = o->parent()) {
    auto* frame = dynamic_cast<TQnFrame*>(o);
    if (!frame) continue;
    auto it = std::find(gFrames.begin(), gFrames.end(), frame);
    if (it != gFrames.end() && it != gFrames.begin()) std::iter_swap(it, gFrames.begin());
    return;
  }
}

namespace {

// Runs Operation on W, or with Run false only answers whether it can.
bool FormsEdit(QWidget* W, const std::string& Operation, bool Run) {
  if (!W) return false;
  if (Operation == "del") {
    if (auto* l = qobject_cast<QLineEdit*>(W)) {
      if (Run) l->del();
      return true;
    }
    if (auto* t = qobject_cast<QTextEdit*>(W)) {
      if (Run) t->textCursor().removeSelectedText();
      return true;
    }
    if (auto* p = qobject_cast<QPlainTextEdit*>(W)) {
      if (Run) p->textCursor().removeSelectedText();
      return true;
    }
  }
  const std::string Slot = Operation == "del" ? std::string("removeSelectedText") : Operation;
  if (W->metaObject()->indexOfMethod((Slot + "()").c_str()) < 0) return false;
  if (Run) QMetaObject::invokeMethod(W, Slot.c_str());
  return true;
}

// Enabled, and an edit action only where the focused control can run it.
bool FormsTakesKeys(QAction* A) {
  if (!A->isEnabled()) return false;
  const QVariant Operation = A->property(kQnEditOperationProperty);
  return !Operation.isValid() || qnCanEditFocused(Operation.toString().toStdString());
}

// The first action of the list with the key, or nil. In a list that action
// decides: the list takes the key only when it can run, so a key of the
// desktop's, listed before the application's actions, never becomes the
// application's where the desktop's action cannot act (Ctrl+A where nothing
// can be selected).
TAction* FormsFirstWithKey(const TActionList* List, const QKeySequence& Key) {
  for (int i = 0; i < List->ActionCount(); ++i)
    if (List->Actions(i)->shortcuts().contains(Key)) return List->Actions(i);
  return nullptr;
}

bool FormsHasShortCut(QAction* A, const QKeySequence& Key) {
  if (!A->shortcuts().contains(Key) || !FormsTakesKeys(A)) return false;
  auto* action = dynamic_cast<TAction*>(A);
  return !action || !action->ActionList() || FormsFirstWithKey(action->ActionList(), Key) == action;
}

// Depth first among the objects O holds, in their order. A widget's own
// actions come first: actions that are components (TAction) have no Qt
// parent and are held only through addAction. A menu's entries are left to
// the menu. A hidden widget's keys are not the user's: a view behind another
// tab, or one closed and waiting to be freed, takes none.
QAction* FormsFindShortCut(QObject* O, const QKeySequence& Key) {
  if (auto* widget = qobject_cast<QWidget*>(O); widget && !qobject_cast<QMenu*>(widget))
    for (QAction* a : widget->actions())
      if (FormsHasShortCut(a, Key)) return a;
  for (QObject* child : O->children()) {
    if (auto* a = qobject_cast<QAction*>(child)) {
      if (FormsHasShortCut(a, Key)) return a;
    } else if (auto* w = qobject_cast<QWidget*>(child); w && w->isHidden() && dynamic_cast<TQnFrame*>(w)) {
      continue;
    } else if (QAction* found = FormsFindShortCut(child, Key)) {
      return found;
    }
  }
  return nullptr;
}

// The action lists among the components C owns, depth first in component
// order, whether or not a menu or a tool bar shows their actions (the
// desktop's list holds the application's actions too). A hidden frame's
// lists take no keys, as its controls take none.
QAction* FormsFindListShortCut(const TComponent* C, const QKeySequence& Key) {
  for (int i = 0; i < C->ComponentCount(); ++i) {
    TComponent* c = C->Components(i);
    if (auto* list = dynamic_cast<TActionList*>(c)) {
      if (TAction* a = FormsFirstWithKey(list, Key); a && FormsTakesKeys(a)) return a;
    } else if (auto* frame = dynamic_cast<TQnFrame*>(c); frame && frame->isHidden()) {
      continue;
    } else if (QAction* a = FormsFindListShortCut(c, Key)) {
      return a;
    }
  }
  return nullptr;
}

}  // namespace

bool qnCanEditFocused(const std::string& Operation) { return FormsEdit(QApplication::focusWidget(), Operation, false); }

void qnEditFocused(const std::string& Operation) { FormsEdit(QApplication::focusWidget(), Operation, true); }

namespace {
const char* const kQnShortCutsGoOnProperty = "qnShortCutsGoOn";
}  // namespace

void qnShortCutsGoOnTo(QWidget* Window, QWidget* To) {
  Window->setProperty(kQnShortCutsGoOnProperty, QVariant::fromValue(QPointer<QWidget>(To)));
}

QWidget* qnShortCutsGoOn(const QWidget* Window) {
  return Window ? Window->property(kQnShortCutsGoOnProperty).value<QPointer<QWidget>>().data() : nullptr;
}

QAction* qnFrameShortCutAction(const QKeySequence& Key) {
  QWidget* w = QApplication::focusWidget();
  if (!w && QApplication::activeWindow()) w = QApplication::activeWindow()->focusWidget();
  // Up to the control's window: a dialog's keys are not its owner's. One
  // step on where the window's keys go on to another (no further: that
  // window's own onward step is not taken).
  bool onward = false;
  while (w) {
    if (auto* c = dynamic_cast<TComponent*>(w))
      if (QAction* a = FormsFindListShortCut(c, Key)) return a;
    if (QAction* a = FormsFindShortCut(w, Key)) return a;
    if (!w->isWindow()) {
      w = w->parentWidget();
    } else if (QWidget* to = onward ? nullptr : qnShortCutsGoOn(w)) {
      onward = true;
      w = to;
    } else {
      w = nullptr;
    }
  }
  return nullptr;
}

bool qnFrameShortCut(const QKeySequence& Key) {
  QAction* a = qnFrameShortCutAction(Key);
  if (!a) return false;
  a->trigger();
  return true;
}

namespace {
const char* const kQnMenuEntryKeysProperty = "qnMenuEntryKeys";
}  // namespace

void qnSetMenuEntryKeys(QAction* Entry, const QList<QKeySequence>& Keys) {
  Entry->setProperty(kQnMenuEntryKeysProperty, QVariant::fromValue(Keys));
}

bool qnMenuShortCut(const QList<QAction*>& Items, const QKeySequence& Key) {
  for (QAction* a : Items) {
    if (!FormsTakesKeys(a)) continue;
    if (QMenu* sub = a->menu()) {
      if (qnMenuShortCut(sub->actions(), Key)) return true;
    } else if (!a->isSeparator() &&
               (a->shortcuts().contains(Key) ||
                a->property(kQnMenuEntryKeysProperty).value<QList<QKeySequence>>().contains(Key))) {
      a->trigger();
      return true;
    }
  }
  return false;
}

bool MouseWheelRoute(TQnFrame* Frame, bool Down, Qt::KeyboardModifiers Shift,
                     const QPoint& ScreenPos) {
  bool handled = false;
  const QPoint p = Frame->mapFromGlobal(ScreenPos);
  if (p.x() > 0 && p.x() < Frame->width() && p.y() > 0 && p.y() < Frame->height())
    handled = Frame->MouseWheel(Down, Shift);
  if (!handled && gFrameUnderMouse) handled = gFrameUnderMouse->MouseWheel(Down, Shift);
  return handled;
}

// ---------------------------------------------------------------------------
// Help keywords

void qnSetHelpKeyword(QObject* Target, const std::string& Keyword) {
  if (Target) Target->setProperty(HelpKeywordProperty, QString::fromStdU16String(qnCp1250ToUtf16(Keyword)));
}

std::string qnHelpKeyword(const QObject* Target) {
  if (!Target) return {};
  return qnUtf16ToCp1250(Target->property(HelpKeywordProperty).toString().toStdU16String());
}

std::string qnMenuHelpKeyword(const QAction* Item) {
  for (const QAction* a = Item; a;) {
    const std::string k = qnHelpKeyword(a);
    if (!k.empty()) return k;
    // The parent item: the entry, in the menu above, of the menu that shows a.
    const QAction* up = nullptr;
    for (QObject* o : a->associatedObjects())
      if (auto* m = qobject_cast<QMenu*>(o); m && m->menuAction() != a) {
        up = m->menuAction();
        break;
      }
    a = up;
  }
  return {};
}

// ---------------------------------------------------------------------------
// Layout

namespace {

// The number of Text: "60%" is 60 percent of ParentSize. False when no number.
bool LayoutNumber(std::string Text, int ParentSize, int& Value) {
  const size_t percent = Text.find('%');
  const bool share = percent != std::string::npos;
  if (share) Text.erase(percent);
  int32_t n = 0;
  if (!qnTryStrToInt(Text, n)) return false;
  // 64 bits: a large share of a large parent must not overflow.
  const int64_t v = share ? int64_t{ParentSize} * n / 100 : n;
  Value = static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
  return true;
}

// Left (or top) of an extent inside [Start, End).
int LayoutPosition(TQnDocument* Document, const std::string& Name, int Start, int End,
                   int Extent, int Default) {
  const std::string text = Document->IsSpecified(Name) ? Document->Values(Name) : "center";
  if (qnSameText(text, "center")) return (Start + End - Extent) / 2;
  int offset = 0;
  if (!LayoutNumber(text, End - Start, offset)) return Default;
  return offset >= 0 ? Start + offset : End - Extent + offset;
}

}  // namespace

int GetLayoutSize(TQnDocument* Document, const std::string& Name, int ParentSize, int Default) {
  if (!Document->IsSpecified(Name)) return Default;
  int v = Default;
  return LayoutNumber(Document->Values(Name), ParentSize, v) ? v : Default;
}

TQnRect GetLayoutRect(TQnDocument* Document, const TQnRect& ParentRect, const TQnRect& DefaultRect) {
  if (!Document || Document->CurrentElement() == nullptr) return DefaultRect;
  TQnRect r;
  const int width = GetLayoutSize(Document, "width", ParentRect.Width(), DefaultRect.Width());
  const int height = GetLayoutSize(Document, "height", ParentRect.Height(), DefaultRect.Height());
  r.Left = LayoutPosition(Document, "left", ParentRect.Left, ParentRect.Right, width, DefaultRect.Left);
  r.Top = LayoutPosition(Document, "top", ParentRect.Top, ParentRect.Bottom, height, DefaultRect.Top);
  r.Right = r.Left + width;
  r.Bottom = r.Top + height;
  return r;
}

TFormBorderStyle qnBorderStyleOf(const std::string& Text, TFormBorderStyle Default) {
  return static_cast<TFormBorderStyle>(
      qnStrToEnum(Text, TQnEnumTraits<TFormBorderStyle>::Info, Default));
}

void qnSetScreenCursor(bool Busy) {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
  if (Busy && !gScreenCursorBusy) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    gScreenCursorBusy = 1;
  } else if (!Busy && gScreenCursorBusy) {
    QApplication::restoreOverrideCursor();
    gScreenCursorBusy = 0;
  }
}

}  // namespace qn
