// See qnDocking.h.
#include "qn/gui/desktop/qnDocking.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>
#include <vector>

#include "qn/common/qnCommon.h"
#include "qn/common/qnWaits.h"
#include "qn/gui/desktop/qnDesktopForms.h"
#include "qn/gui/dialogs/qnDlgSupport.h"

namespace qn {

QN_DEFINE_CLASS(TQnDockFrame);
QN_DEFINE_CLASS(TQnDockForm);

namespace {

// Live dock areas, the last made last.
std::vector<TQnDockArea*> gDockAreas;

QRect ScreenRect() {
  QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->geometry() : QRect(0, 0, 1024, 768);
}

void PostRelayout(QObject* Target) {
  QCoreApplication::postEvent(Target, new QEvent(static_cast<QEvent::Type>(kQnRelayoutEvent)));
}

// The dock site that a widget lies in (the widget itself or a parent).
TQnDockFrame* SiteAt(QWidget* W) {
  for (; W; W = W->parentWidget())
    if (auto* site = dynamic_cast<TQnDockFrame*>(W)) return site;
  return nullptr;
}

// The dock site under a point of the screen, looking through the window
// Dragged (which follows the mouse, so lies on top); nil when none.
TQnDockFrame* SiteUnder(const QPoint& ScreenPos, const QWidget* Dragged) {
  QWidget* w = QApplication::widgetAt(ScreenPos);
  if (Dragged && w && w->window() == Dragged) {
    w = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top == Dragged || !top->isVisible() || !top->geometry().contains(ScreenPos)) continue;
      QWidget* child = top->childAt(top->mapFromGlobal(ScreenPos));
      w = child ? child : top;
      if (SiteAt(w)) break;
    }
  }
  return SiteAt(w);
}

// Our own dragging of a tab: a pressed tab that the mouse takes further than
// the drag distance is carried; releasing it over another site docks its
// frame there, anywhere else floats it at the mouse.
class TTabDragger : public QObject {
 public:
  TTabDragger(TQnDockPageControl* Pages) : QObject(Pages), FPages(Pages) {}

 protected:
  bool eventFilter(QObject*, QEvent* E) override {
    switch (E->type()) {
      case QEvent::MouseButtonPress: {
        auto* m = static_cast<QMouseEvent*>(E);
        FIndex = m->button() == Qt::LeftButton ? FPages->tabBar()->tabAt(m->position().toPoint()) : -1;
        FStart = m->globalPosition().toPoint();
        FDragging = false;
        return false;
      }
      case QEvent::MouseMove: {
        auto* m = static_cast<QMouseEvent*>(E);
        if (FIndex < 0 || !(m->buttons() & Qt::LeftButton)) return false;
        if (!FDragging &&
            (m->globalPosition().toPoint() - FStart).manhattanLength() >= QApplication::startDragDistance()) {
          FDragging = true;
          FPages->tabBar()->setCursor(Qt::DragMoveCursor);
        }
        return FDragging;
      }
      case QEvent::MouseButtonRelease: {
        auto* m = static_cast<QMouseEvent*>(E);
        if (m->button() != Qt::LeftButton || !FDragging) {
          FIndex = -1;
          return false;
        }
        FDragging = false;
        FPages->tabBar()->unsetCursor();
        TQnFrame* frame = FPages->FrameAt(FIndex);
        FIndex = -1;
        if (frame) Drop(frame, m->globalPosition().toPoint());
        return true;
      }
      default:
        return false;
    }
  }

 private:
  void Drop(TQnFrame* Frame, const QPoint& ScreenPos) {
    TQnDockFrame* target = SiteUnder(ScreenPos, nullptr);
    if (target && target->CanDock(Frame)) {
      qnGuarded([&] { target->Dock(Frame, ""); });
      return;
    }
    if (target) return;  // released over its own site: it stays
    const QSize size = Frame->size();
    qnGuarded([&] {
      qnFloatFrame(Frame, {ScreenPos.x(), ScreenPos.y(), ScreenPos.x() + size.width(), ScreenPos.y() + size.height()},
                   false);
    });
  }

  TQnDockPageControl* FPages;
  int FIndex = -1;
  QPoint FStart;
  bool FDragging = false;
};

// The grip of a floating window: pressed and moved further than the drag
// distance, the window follows the mouse; released over a dock site that
// takes the window's frame, the frame docks there (and the empty window
// goes).
class TDockGrip : public QWidget {
 public:
  TDockGrip(QWidget* Form, std::function<TQnFrame*()> FrameOf)
      : QWidget(Form), FForm(Form), FFrameOf(std::move(FrameOf)) {
    setCursor(Qt::SizeAllCursor);
    setFixedHeight(8);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(palette().color(QPalette::Mid));
    for (int y : {2, 5}) p.drawLine(2, y, width() - 3, y);
  }
  void mousePressEvent(QMouseEvent* E) override {
    FPressed = E->button() == Qt::LeftButton;
    FDragging = false;
    FStart = E->globalPosition().toPoint();
    FOffset = FStart - FForm->pos();
  }
  void mouseMoveEvent(QMouseEvent* E) override {
    if (!FPressed || !(E->buttons() & Qt::LeftButton)) return;
    const QPoint at = E->globalPosition().toPoint();
    if (!FDragging && (at - FStart).manhattanLength() < QApplication::startDragDistance()) return;
    FDragging = true;
    FForm->move(at - FOffset);
  }
  void mouseReleaseEvent(QMouseEvent* E) override {
    const bool dropped = FPressed && FDragging && E->button() == Qt::LeftButton;
    FPressed = FDragging = false;
    if (!dropped) return;
    TQnFrame* frame = FFrameOf();
    TQnDockFrame* target = SiteUnder(E->globalPosition().toPoint(), FForm);
    if (frame && target && target->CanDock(frame)) qnGuarded([&] { target->Dock(frame, ""); });
  }

 private:
  QWidget* FForm;
  std::function<TQnFrame*()> FFrameOf;
  QPoint FStart, FOffset;
  bool FPressed = false, FDragging = false;
};

// Reads "l,t,r,b" of a floating-window text: missing numbers are 0; a right
// (bottom) written with a sign counts from the screen's width (height).
TQnRect FloatRect(const std::string& Inner) {
  int v[4] = {0, 0, 0, 0};
  std::string rest = Inner;
  const QRect screen = ScreenRect();
  for (int i = 0; i < 4 && !rest.empty(); ++i) {
    const std::string part = qnTrim(qnNextToken(rest, ','));
    v[i] = qnToInteger(part, 0);
    if (i >= 2 && !part.empty() && (part[0] == '+' || part[0] == '-'))
      v[i] += i == 2 ? screen.width() : screen.height();
  }
  return {v[0], v[1], v[2], v[3]};
}

}  // namespace

QWidget* qnNewDockGrip(QWidget* Window, std::function<TQnFrame*()> FrameOf) {
  return new TDockGrip(Window, std::move(FrameOf));
}

std::string qnFrameCaption(const QWidget* Frame) { return Frame ? qnStdStr(Frame->windowTitle()) : std::string(); }

void qnSetFrameCaption(QWidget* Frame, const std::string& Caption) { Frame->setWindowTitle(qnQStr(Caption)); }

// ---------------------------------------------------------------------------
// TQnDockPageControl

TQnDockPageControl::TQnDockPageControl(TQnDockFrame* Site) : QTabWidget(Site), FSite(Site) {
  setTabPosition(QTabWidget::West);
  // A narrow site still shows its tabs to click on: shortened, not scrolled.
  setUsesScrollButtons(false);
  setElideMode(Qt::ElideRight);
  setToolTip(qnCz("Pořadač pohledů"));
  setFocusPolicy(Qt::NoFocus);
  tabBar()->installEventFilter(new TTabDragger(this));
  tabBar()->setContextMenuPolicy(Qt::CustomContextMenu);
}

TQnFrame* TQnDockPageControl::FrameAt(int Index) const { return dynamic_cast<TQnFrame*>(widget(Index)); }

void TQnDockPageControl::tabRemoved(int Index) {
  QTabWidget::tabRemoved(Index);
  // Laid out again once the frame has really left.
  if (!FSite->FDestroying) PostRelayout(FSite);
}

// ---------------------------------------------------------------------------
// TQnDockFrame

TQnDockFrame::TQnDockFrame(TComponent* AOwner, TQnDockAlign Align) : TQnFrame(AOwner), FAlign(Align) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  DockPageControl = new TQnDockPageControl(this);
  layout->addWidget(DockPageControl);
  // A side site may shrink to a thin strip; the splitter otherwise keeps the
  // tab widget's own minimum.
  if (Align != daClient) setMinimumWidth(4);
  DockPopupMenu = new QMenu(this);
  QAction* close = DockPopupMenu->addAction(qnCz("Zavřít"));
  QObject::connect(close, &QAction::triggered, [this] { qnGuarded([this] { CloseActiveTab(); }); });
  QObject::connect(DockPageControl->tabBar(), &QWidget::customContextMenuRequested, [this](const QPoint& P) {
    DockPopupMenu->popup(DockPageControl->tabBar()->mapToGlobal(P));
  });
  QObject::connect(DockPageControl, &QTabWidget::currentChanged,
                   [this](int Index) { qnGuarded([&] { PageChanged(Index); }); });
  QObject::connect(DockPageControl, &QTabWidget::tabBarClicked, [this](int Index) {
    if (Index >= 0 && (QApplication::mouseButtons() & Qt::LeftButton)) qnGuarded([this] { Expand(); });
  });
}

TQnDockFrame::~TQnDockFrame() {
  // The tab widget goes first, while this frame is whole: its pages (docked
  // frames are freed with the window that holds them) leave it without a
  // relayout.
  FDestroying = true;
  delete DockPageControl;
  DockPageControl = nullptr;
}

bool TQnDockFrame::CanDock(const TQnFrame* Frame) const {
  return Frame && Frame != this && DockPageControl->indexOf(const_cast<TQnFrame*>(Frame)) < 0;
}

void TQnDockFrame::Dock(TQnFrame* Frame, const std::string& Caption) {
  if (!Caption.empty()) qnSetFrameCaption(Frame, Caption);
  if (DockPageControl->indexOf(Frame) < 0) {
    Frame->installEventFilter(this);
    DockPageControl->addTab(Frame, qnQStr(qnFrameCaption(Frame)));
    Frame->show();
  }
  // The view just opened (or moved here) is the one the user looks for.
  DockPageControl->setCurrentWidget(Frame);
  qnFocusFrame(Frame);
  Relayout(true);
  Expand();
}

void TQnDockFrame::Relayout(bool Grow) {
  if (FDestroying) return;
  DockPageControl->setUpdatesEnabled(false);
  for (int i = 0; i < DockPageControl->count(); ++i)
    DockPageControl->setTabText(i, DockPageControl->widget(i)->windowTitle());
  DockPageControl->setUpdatesEnabled(true);
  if (QWidget* active = DockPageControl->currentWidget())
    if (DockPageControl->toolTip() != active->windowTitle()) DockPageControl->setToolTip(active->windowTitle());
  const int third = ScreenRect().width() / 3;
  if (DockPageControl->count() > 0) {
    if (Grow && SiteWidth() <= third) SetSiteWidth(third);
  } else if (FAlign != daClient) {
    SetSiteWidth(4);
  }
}

void TQnDockFrame::Expand() {
  if (DockPageControl->count() > 0 && SiteWidth() <= 30) SetSiteWidth(400);
}

int TQnDockFrame::SiteWidth() const {
  if (auto* splitter = qobject_cast<QSplitter*>(parentWidget())) {
    const int i = splitter->indexOf(const_cast<TQnDockFrame*>(this));
    const QList<int> sizes = splitter->sizes();
    if (i >= 0 && i < sizes.size()) return sizes[i];
  }
  return width();
}

void TQnDockFrame::SetSiteWidth(int Width) {
  auto* splitter = qobject_cast<QSplitter*>(parentWidget());
  if (!splitter) {
    resize(Width, height());
    return;
  }
  // The width comes from, or goes to, the client site beside it.
  QList<int> sizes = splitter->sizes();
  const int i = splitter->indexOf(this);
  int from = -1;
  for (int j = 0; j < splitter->count(); ++j)
    if (auto* site = dynamic_cast<TQnDockFrame*>(splitter->widget(j)); site && site->Align() == daClient && j != i)
      from = j;
  if (from < 0) from = i + 1 < splitter->count() ? i + 1 : i - 1;
  if (from >= 0 && from < sizes.size()) sizes[from] = std::max(0, sizes[from] - (Width - sizes[i]));
  sizes[i] = Width;
  splitter->setSizes(sizes);
}

bool TQnDockFrame::eventFilter(QObject* Watched, QEvent* E) {
  // A docked frame's caption changed: its tab follows.
  if (E->type() == QEvent::WindowTitleChange && DockPageControl &&
      DockPageControl->indexOf(static_cast<QWidget*>(Watched)) >= 0)
    qnGuarded([this] { Relayout(false); });
  return TQnFrame::eventFilter(Watched, E);
}

bool TQnDockFrame::event(QEvent* E) {
  if (E->type() == static_cast<QEvent::Type>(kQnRelayoutEvent)) {
    qnGuarded([this] { Relayout(false); });
    return true;
  }
  return TQnFrame::event(E);
}

void TQnDockFrame::PageChanged(int Index) {
  if (FDestroying || Index < 0) return;
  Relayout(false);
  // A tab that only moved (closing moves the active tab) is no new page.
  QWidget* page = DockPageControl->widget(Index);
  if (page == FActivePage) return;
  FActivePage = page;
  // The keys go to the view in front, never to one behind it.
  if (TQnFrame* frame = DockPageControl->FrameAt(Index)) {
    frame->Activated();
    qnFocusFrame(frame);
  }
}

void TQnDockFrame::CloseActiveTab() {
  if (TQnFrame* frame = DockPageControl->FrameAt(DockPageControl->currentIndex())) qnCloseFrame(frame);
}

TQnDockFrame* qnDockSiteOf(const TQnFrame* Frame) {
  auto* stack = Frame ? qobject_cast<QStackedWidget*>(Frame->parentWidget()) : nullptr;
  auto* pages = stack ? dynamic_cast<TQnDockPageControl*>(stack->parentWidget()) : nullptr;
  return pages ? SiteAt(pages) : nullptr;
}

// ---------------------------------------------------------------------------
// TQnDockForm

TQnDockForm::TQnDockForm(TComponent* AOwner) : TComponent(AOwner), QWidget(nullptr, Qt::Window) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  DockGrip = new TDockGrip(this, [this] { return Frame(); });
  layout->addWidget(DockGrip);
}

TQnFrame* TQnDockForm::Frame() const {
  for (QObject* o : children())
    if (auto* f = dynamic_cast<TQnFrame*>(o)) return f;
  return nullptr;
}

void TQnDockForm::Float(TQnFrame* Frame) {
  Frame->setParent(this);
  layout()->addWidget(Frame);
  // A view gets its caption from its definition after it was placed.
  setWindowTitle(Frame->windowTitle());
  Frame->installEventFilter(this);
  Frame->show();
  // The keys typed into the window go to the view's first control, as they
  // go to a docked view brought to the front, never to the window's grip.
  qnFocusFrame(Frame);
}

bool TQnDockForm::eventFilter(QObject* Watched, QEvent* E) {
  if (E->type() == QEvent::WindowTitleChange && Watched == Frame())
    setWindowTitle(static_cast<QWidget*>(Watched)->windowTitle());
  return QWidget::eventFilter(Watched, E);
}

void TQnDockForm::closeEvent(QCloseEvent* E) {
  TCloseAction action = caHide;
  TQnFrame* frame = Frame();
  try {
    OnClose(this, action);
    if (frame) frame->Close(action);
  } catch (...) {
    E->ignore();
    qnHandleException();
    return;
  }
  switch (action) {
    case caNone:
      E->ignore();
      break;
    case caHide:
      E->accept();
      break;
    case caMinimize:
      E->ignore();
      showMinimized();
      break;
    case caFree:
      // The frame goes as a closed frame does; the window follows it when
      // it has left (childEvent).
      E->accept();
      if (frame) {
        qnGuarded([frame] { frame->FrameClosing(); });
        qnReleaseLater(frame);
      } else {
        deleteLater();
      }
      break;
  }
}

void TQnDockForm::childEvent(QChildEvent* E) {
  QWidget::childEvent(E);
  if (E->type() == QEvent::ChildRemoved && !Frame()) {
    // The frame left: docked elsewhere, floated anew or freed.
    hide();
    deleteLater();
  }
}

// ---------------------------------------------------------------------------
// TQnDockArea

TQnDockArea::TQnDockArea(QWidget* Parent) : QSplitter(Qt::Horizontal, Parent) {
  LeftDockFrame = new TQnDockFrame(nullptr, daLeft);
  ClientDockFrame = new TQnDockFrame(nullptr, daClient);
  RightDockFrame = new TQnDockFrame(nullptr, daRight);
  for (TQnDockFrame* site : {LeftDockFrame, ClientDockFrame, RightDockFrame}) {
    site->DockPageControl->setTabPosition(QTabWidget::North);
    addWidget(site);
  }
  setStretchFactor(1, 1);
  setSizes({4, 1, 4});
  gDockAreas.push_back(this);
}

TQnDockArea::~TQnDockArea() { gDockAreas.erase(std::remove(gDockAreas.begin(), gDockAreas.end(), this), gDockAreas.end()); }

void TQnDockArea::PlaceInDockSite(const std::string& Site, TQnFrame* Frame) {
  TQnDockFrame* site = qnSameText(Site, "client") ? ClientDockFrame
                       : qnSameText(Site, "right") ? RightDockFrame
                       : qnSameText(Site, "left")  ? LeftDockFrame
                                                   : nullptr;
  if (site) {
    site->Dock(Frame, qnFrameCaption(Frame));
    return;
  }
  qn::PlaceInDockSite(Site, Frame);
}

void PlaceInDockSite(const std::string& Site, TQnFrame* Frame) {
  // A view opened is the application at work.
  qnDesktopNoteActivity();
  if (!gDockAreas.empty() &&
      (qnSameText(Site, "client") || qnSameText(Site, "right") || qnSameText(Site, "left"))) {
    gDockAreas.back()->PlaceInDockSite(Site, Frame);
    return;
  }
  const std::string text = qnTrim(Site);
  if (!text.empty() && (text[0] == '<' || text[0] == '[')) {
    const std::string inner = text.size() >= 2 ? qnTrim(text.substr(1, text.size() - 2)) : std::string();
    qnFloatFrame(Frame, FloatRect(inner), text[0] == '<');
    return;
  }
  const QRect screen = ScreenRect();
  const int w = Frame->width(), h = Frame->height();
  const int left = screen.right() + 1 - w - 10, top = screen.bottom() + 1 - h - 10;
  TQnDockForm* form = qnFloatFrame(Frame, {left, top, left + w, top + h}, false);
  // The window may be larger than the frame was (its grip, the least size
  // of the frame's bars) and has a border of its own: the corner holds for
  // the whole window, which never leaves the screen.
  const QSize outer = form->frameGeometry().size();
  const int right = std::max(screen.right() + 1 - 10, screen.left() + 10 + outer.width());
  const int bottom = std::max(screen.bottom() + 1 - 10, screen.top() + 10 + outer.height());
  form->move(right - outer.width(), bottom - outer.height());
}

TQnDockForm* qnFloatFrame(TQnFrame* Frame, const TQnRect& Rect, bool Borderless) {
  auto* form = new TQnDockForm(nullptr);
  if (QWidget* desktop = qnDesktopForm()) qnShortCutsGoOnTo(form, desktop);
  if (Borderless) {
    form->setWindowFlag(Qt::FramelessWindowHint);
    form->DockGrip->hide();
  }
  form->Float(Frame);
  if (Borderless) {
    form->setGeometry(Rect.Left, Rect.Top, Rect.Width(), Rect.Height());
  } else {
    form->resize(Rect.Width(), Rect.Height());
    form->move(Rect.Left, Rect.Top);
  }
  form->show();
  return form;
}

}  // namespace qn
