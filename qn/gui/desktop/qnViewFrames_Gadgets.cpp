// The gadget classes of view frames (see qnViewFrames.h): tool bars, menu
// items, tool buttons, date pickers, edit boxes, combo boxes, track bars.
#include <QLocale>
#include <QApplication>
#include <QCalendarWidget>
#include <QFocusEvent>
#include <QLayout>
#include <QMenu>
#include <QPalette>
#include <algorithm>
#include <utility>
#include <vector>

#include "platform/rtl/rtlNumbers.h"
#include "qn/common/qnCommon.h"
#include "qn/documents/qnDocuments.h"
#include "qn/documents/qnImageServers.h"
#include "qn/gui/desktop/qnViewFrames.h"
#include "qn/gui/dialogs/qnDlgSupport.h"

namespace qn {

// Most gadgets here stand between the user and a bound TAction, which they run through
// qnRunGadgetAction so that its handler can find them as the action component. Menu items and tool
// buttons mirror the action: SetAction connects to its changed signal and SyncFromAction copies
// its states, plus the texts and image the gadget has not set itself. Edit boxes, combo boxes and
// track bars are linked as widgets of the action instead, and use a counter to tell their own
// changes from the user's. Tool bars hold such gadgets, beside plain widgets, in a layout that
// measures and places with one routine.
QN_DEFINE_CLASS(TQnToolBar);
QN_DEFINE_CLASS(TQnMenuItem);

// What scripts read of a gadget (menu items publish none of it): its view,
// its parameter, its document path (own, else the view's; a write sets its
// own) and the view's document.
#define QN_DEFINE_GADGET_CLASS(Name)                                                      \
  QN_DEFINE_CLASS_PROPS(Name, qnProp<&Name::View, &Name::SetView>("View"),               \
                        qnProp<&Name::Param, &Name::SetParam>("Param"),                  \
                        qnProp<&Name::DocumentPath, &Name::SetOwnPath>("DocumentPath"),  \
                        qnProp<&Name::Document>("Document"))
QN_DEFINE_GADGET_CLASS(TQnToolButton);
QN_DEFINE_GADGET_CLASS(TQnDateButton);
QN_DEFINE_GADGET_CLASS(TQnEditButton);
QN_DEFINE_GADGET_CLASS(TQnComboButton);
QN_DEFINE_GADGET_CLASS(TQnTrackBar);
#undef QN_DEFINE_GADGET_CLASS

namespace {

// Both characters of a doubled "&&" go as well, so "&Cut && Paste" becomes "Cut  Paste" with two
// spaces.
std::string GadgetCaption(std::string S) {
  S.erase(std::remove(S.begin(), S.end(), '&'), S.end());
  return S;
}

// Day numbers count from 30 December 1899.
const QDate kDayZero(1899, 12, 30);

// With this zero day, 1 January 1900 is day 2.
int32_t TodayNumber() { return static_cast<int32_t>(kDayZero.daysTo(QDate::currentDate())); }

}  // namespace

// Updates this menu's own entries only; a submenu made by SubMenu or DropDownMenu makes the same
// call for its entries when it opens. State changes then reach gadget items through the action's
// changed signal.
void qnUpdateMenuActions(QMenu* Menu) {
  for (QAction* a : Menu->actions()) {
    TAction* action = dynamic_cast<TAction*>(a);
    // A TQnMenuItem is a QAction but not a TAction, so the cast above gives nil for it and its
    // bound action is taken instead. That may be nil too, as for an item without an action, and
    // the entry is then skipped.
    if (auto* item = dynamic_cast<TQnMenuItem*>(a)) action = item->Action();
    if (action) qnGuarded([action] { action->Update(); });
  }
}

QIcon qnStockIcon(int ImageIndex) {
  TQnImageServer* server = ImageServer();
  // The upper bound is exclusive: with 10 small images the indexes 0 to 9 give an icon, and 10
  // gives a null one. The same goes when there is no image server yet.
  if (ImageIndex < 0 || !server || ImageIndex >= server->SmallImageCount()) return {};
  return QIcon(QPixmap::fromImage(server->SmallImage(ImageIndex)));
}

QIcon qnStockIcon(const std::string& Name) {
  TQnImageServer* server = ImageServer();
  return server ? qnStockIcon(server->ImageIndex(Name)) : QIcon();
}

// ---------------------------------------------------------------------------
// TQnGadgetBase

std::string TQnGadgetBase::DocumentPath() {
  // An empty own path means "none", so writing "" to it makes the gadget follow the view's path
  // again.
  if (!FOwnPath.empty()) return FOwnPath;
  return FView ? FView->DocumentPath() : std::string();
}

// FView is a QPointer and turns nil when the view is destroyed, so a gadget that outlives its view
// answers nil here instead of reaching into freed memory.
TQnDocument* TQnGadgetBase::Document() { return FView ? FView->Document() : nullptr; }

TQnInterface* TQnGadgetBase::ScriptInterface() { return FView ? FView->ScriptInterface() : nullptr; }

void TQnGadgetBase::Bind(TQnViewFrame* View, const std::string& OwnPath) {
  FView = View;
  FOwnPath = OwnPath;
}

void qnRunGadgetAction(TAction* Action, TComponent* Component) {
  if (!Action) return;
  // The handler may free its own action, so the action is watched and its component reset only if
  // it still exists. Component is not touched after Execute, since the handler may have freed that
  // too.
  QPointer<TAction> action = Action;
  Action->SetActionComponent(Component);
  try {
    Action->Execute();
  } catch (...) {
    // Reset before the error passes on, or the action would keep pointing at a gadget that may be
    // freed later.
    if (action) action->SetActionComponent(nullptr);
    throw;
  }
  // The reset is to nil, not to the component set before this call.
  if (action) action->SetActionComponent(nullptr);
}

// ---------------------------------------------------------------------------
// TQnBarLayout: the controls of a tool bar along its orientation, each at its
// own size; a wrapping horizontal bar breaks into rows.

class TQnBarLayout : public QLayout {
 public:
  TQnBarLayout(QWidget* Parent, Qt::Orientation Orientation) : QLayout(Parent), FOrientation(Orientation) {
    setContentsMargins(1, 1, 1, 1);
    setSpacing(1);
  }
  // A QLayout subclass has to delete its own items. Only the layout items go here; the widgets
  // belong to their parents and owners.
  ~TQnBarLayout() override {
    while (QLayoutItem* item = takeAt(0)) delete item;
  }

  bool Wrap() const { return FWrap; }
  void SetWrap(bool Value) {
    if (FWrap == Value) return;
    FWrap = Value;
    invalidate();
  }

  // QLayout::addWidget ends up here, so the order of AddControl calls is the order in the bar.
  void addItem(QLayoutItem* Item) override { FItems.append(Item); }
  int count() const override { return static_cast<int>(FItems.size()); }
  // An index out of range must give nil, because QLayout walks the items upwards until it meets
  // one, for example in removeWidget.
  QLayoutItem* itemAt(int Index) const override { return FItems.value(Index); }
  QLayoutItem* takeAt(int Index) override {
    return Index >= 0 && Index < FItems.size() ? FItems.takeAt(Index) : nullptr;
  }
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return Wrapping(); }
  // A trial run of Arrange without placing anything. The height of 0 does no harm, as a horizontal
  // bar breaks its rows by width alone.
  int heightForWidth(int Width) const override { return Arrange(QRect(0, 0, Width, 0), false).height(); }

  // All controls in one line.
  QSize sizeHint() const override { return Arrange(QRect(0, 0, QWIDGETSIZE_MAX, QWIDGETSIZE_MAX), false); }
  // A bar that does not wrap may be cut down to nothing along its line; a
  // wrapping one needs its widest control.
  QSize minimumSize() const override {
    const QSize line = sizeHint();
    if (FOrientation == Qt::Vertical) return {line.width(), 0};
    if (!Wrapping()) return {0, line.height()};
    const QMargins m = contentsMargins();
    int widest = 0;
    for (QLayoutItem* item : FItems)
      if (!item->isEmpty()) widest = std::max(widest, item->sizeHint().width());
    // The minimum height is that of a single row; the further rows are asked for through
    // heightForWidth.
    return {widest + m.left() + m.right(), line.height()};
  }
  // The one place where Arrange really moves controls; the other callers only measure.
  void setGeometry(const QRect& Rect) override {
    QLayout::setGeometry(Rect);
    Arrange(Rect, true);
  }

 private:
  // A vertical bar stays in one line even when wrapping is switched on.
  bool Wrapping() const { return FWrap && FOrientation == Qt::Horizontal; }

  // Places the shown controls into Rect (when Apply) and answers the size
  // they take from its top-left corner. The controls of one line are centred
  // across it.
  QSize Arrange(const QRect& Rect, bool Apply) const {
    // "Along" is the bar's direction and "across" the other one, so the same code serves both
    // orientations. For example, controls of 30x20 and 40x24 in a horizontal bar, with margins and
    // spacing of 1, go to (1,3) and (32,1), and the answer is 73x26.
    const QMargins m = contentsMargins();
    const bool vertical = FOrientation == Qt::Vertical;
    auto length = [&](QSize S) { return vertical ? S.height() : S.width(); };
    auto thicknessOf = [&](QSize S) { return vertical ? S.width() : S.height(); };
    const int alongStart = vertical ? Rect.top() + m.top() : Rect.left() + m.left();
    const int alongEnd = vertical ? Rect.bottom() - m.bottom() : Rect.right() - m.right();
    const int acrossStart = vertical ? Rect.left() + m.left() : Rect.top() + m.top();
    int across = acrossStart, longest = 0, lines = 0;
    std::vector<std::pair<QLayoutItem*, QSize>> line;
    // Places the collected line and moves across to the next one. It takes two passes because the
    // thickest control must be known before the others can be centred against it.
    auto flush = [&] {
      // Without this an empty bar would count as having a line, and the size answered at the end
      // would be wrong.
      if (line.empty()) return;
      int thickness = 0;
      for (auto& [item, size] : line) thickness = std::max(thickness, thicknessOf(size));
      int along = alongStart;
      for (auto& [item, size] : line) {
        if (Apply) {
          const int at = across + (thickness - thicknessOf(size)) / 2;
          item->setGeometry(vertical ? QRect(QPoint(at, along), size) : QRect(QPoint(along, at), size));
        }
        along += length(size) + spacing();
      }
      // Each control adds a spacing after itself, so the last one is taken off again: 30 and 40
      // wide give 71, not 72.
      longest = std::max(longest, along - spacing() - alongStart);
      across += thickness + spacing();
      ++lines;
      line.clear();
    };
    // Only tracks how full the current line is; flush works out the real positions with its own
    // counter.
    int along = alongStart;
    for (QLayoutItem* item : FItems) {
      if (item->isEmpty()) continue;  // a hidden control
      const QSize size = item->sizeHint();
      // QRect::right() is the last pixel inside, hence the + 1. In a bar 50 wide with margins of
      // 1, 48 are usable: two controls of 23 take 47 and share a row, two of 24 take 49 and break.
      // A control wider than the bar still gets a row to itself, because an empty line never
      // breaks.
      if (Wrapping() && !line.empty() && along + length(size) > alongEnd + 1) {
        flush();
        along = alongStart;
      }
      line.emplace_back(item, size);
      along += length(size) + spacing();
    }
    // The loop flushes only when a line breaks, so the last line is still waiting here.
    flush();
    // Every line added a spacing after itself, and the last one is removed. Without lines the
    // thickness is 0 and just the margins remain.
    const int thickness = lines > 0 ? across - spacing() - acrossStart : 0;
    return (vertical ? QSize(thickness, longest) : QSize(longest, thickness)).grownBy(m);
  }

  QList<QLayoutItem*> FItems;
  Qt::Orientation FOrientation;
  bool FWrap = false;
};

// ---------------------------------------------------------------------------
// TQnToolBar

TQnToolBar::TQnToolBar(TComponent* AOwner, QWidget* Parent, const std::string& Hint, Qt::Orientation Orientation)
    : TComponent(AOwner), QFrame(Parent), FLayout(new TQnBarLayout(this, Orientation)), FOrientation(Orientation) {
  setToolTip(qnQStr(Hint));
  setFrameShape(QFrame::NoFrame);
}

int TQnToolBar::ControlCount() const { return FLayout->count(); }

QWidget* TQnToolBar::Controls(int Index) const {
  QLayoutItem* item = FLayout->itemAt(Index);
  return item ? item->widget() : nullptr;
}

// Gadgets are told from plain widgets by their IQnGadget interface. Hidden ones count as well, so
// ShowWhenUsed shows a bar whose buttons are all hidden.
int TQnToolBar::ButtonCount() const {
  int n = 0;
  for (int i = 0; i < ControlCount(); ++i)
    if (dynamic_cast<IQnGadget*>(Controls(i))) ++n;
  return n;
}

// Index counts gadgets only, since n advances just for them: in a bar with a label, a button and
// an edit box, Buttons(1) is the edit box. An index out of range gives nil.
QWidget* TQnToolBar::Buttons(int Index) const {
  int n = 0;
  for (int i = 0; i < ControlCount(); ++i)
    if (QWidget* w = Controls(i); dynamic_cast<IQnGadget*>(w) && n++ == Index) return w;
  return nullptr;
}

void TQnToolBar::AddControl(QWidget* Control) {
  // Must be read before setParent and show change the state. A widget that was never shown also
  // reports itself hidden, and the attribute tells a deliberate hide from that. RemoveControl
  // hides deliberately, so a control it took out stays hidden when added again, unless it is a
  // tool button.
  const bool hidden = Control->isHidden() && Control->testAttribute(Qt::WA_WState_ExplicitShowHide);
  Control->setParent(this);
  FLayout->addWidget(Control);
  if (auto* button = dynamic_cast<TQnToolButton*>(Control)) {
    button->setIconSize(QSize(16, 16));
    button->setToolButtonStyle(ButtonStyle());
    // Needs the parent set above, as ApplyVisibility does nothing for a button without one.
    button->ApplyVisibility();
  } else if (!hidden) {
    Control->show();
  }
}

void TQnToolBar::RemoveControl(QWidget* Control) {
  FLayout->removeWidget(Control);
  // Hidden first, because a visible widget without a parent would be a window of its own.
  Control->hide();
  Control->setParent(nullptr);
}

void TQnToolBar::SetControlVisible(QWidget* Control, bool Visible) {
  // A control that is not in this bar is left alone; showing one without a parent would open it as
  // a window.
  if (Control->parentWidget() == this) Control->setVisible(Visible);
}

void TQnToolBar::SetCaptions(bool Value) {
  FCaptions = Value;
  ApplyStyle();
}

// Matters only while icons and captions are both on, see ButtonStyle.
void TQnToolBar::SetList(bool Value) {
  FList = Value;
  ApplyStyle();
}

void TQnToolBar::SetIcons(bool Value) {
  FIcons = Value;
  ApplyStyle();
}

bool TQnToolBar::Wrap() const { return FLayout->Wrap(); }

void TQnToolBar::SetWrap(bool Value) {
  FLayout->SetWrap(Value);
  updateGeometry();
}

void TQnToolBar::Realign() {
  FLayout->invalidate();
  updateGeometry();
}

void TQnToolBar::ShowWhenUsed() { setVisible(ButtonCount() > 0); }

Qt::ToolButtonStyle TQnToolBar::ButtonStyle() const {
  // Text wins when icons are off, even if captions are off too, so that a button is never left
  // blank by the style.
  if (!FIcons) return Qt::ToolButtonTextOnly;
  if (!FCaptions) return Qt::ToolButtonIconOnly;
  return FList ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonTextUnderIcon;
}

// Only tool buttons have a caption style. Their sizes change with it, so the bar must be laid out
// again.
void TQnToolBar::ApplyStyle() {
  for (int i = 0; i < ControlCount(); ++i)
    if (auto* button = dynamic_cast<TQnToolButton*>(Controls(i))) button->setToolButtonStyle(ButtonStyle());
  Realign();
}

// ---------------------------------------------------------------------------
// TQnMenuItem

TQnMenuItem::TQnMenuItem(TComponent* AOwner) : TComponent(AOwner), QAction(nullptr) {
  // Qt flips the tick of a checkable entry before it emits triggered, so the sync afterwards puts
  // back what the action says. The item is still used after the handler, which is one reason why
  // gadgets are freed through the deferred-free list.
  QObject::connect(this, &QAction::triggered, [this] {
    qnGuarded([this] { qnRunGadgetAction(FAction, this); });
    SyncFromAction();
  });
}

TQnMenuItem::~TQnMenuItem() {
  // The connection has no context object, so Qt does not end it with the item; a later change of
  // the action would call into a destroyed item.
  QObject::disconnect(FActionChanged);
  // The submenu is made without a parent, so nothing else deletes it.
  delete FSubMenu;
}

std::string TQnMenuItem::Param() {
  if (!FParam.empty()) return FParam;
  return FView ? FView->Param() : std::string();
}

void TQnMenuItem::SetParam(const std::string& Text) { FParam = Text; }

std::string TQnMenuItem::Caption() { return GadgetCaption(ItemCaption()); }

void TQnMenuItem::SetAction(TAction* Value) {
  // The old action must let go first, or two actions would drive one item. Setting nil leaves the
  // item with the states it last had, since the sync then returns at once.
  QObject::disconnect(FActionChanged);
  FAction = Value;
  if (Value) FActionChanged = QObject::connect(Value, &QAction::changed, [this] { SyncFromAction(); });
  SyncFromAction();
}

// Read from the stored caption, because the QAction text may also carry a tab and the key.
std::string TQnMenuItem::ItemCaption() const { return qnStdStr(FCaptionText); }

void TQnMenuItem::SetItemCaption(const std::string& Value) {
  // From now on the action's text no longer replaces the caption, not even when Value is empty.
  FOwnCaption = true;
  FCaptionText = qnQStr(Value);
  ApplyText();
}

// Always builds the text anew from the stored caption, so repeated syncs do not append the key
// twice.
void TQnMenuItem::ApplyText() {
  // A menu shows what follows a tab as the entry's key.
  setText(FShownKey.isEmpty() ? FCaptionText
                              : FCaptionText + QLatin1Char('\t') + FShownKey.toString(QKeySequence::NativeText));
}

void TQnMenuItem::SetImage(int ImageIndex) {
  // Set even for a negative index, which is how an item stays without an icon although its action
  // has one.
  FOwnImage = true;
  setIcon(qnStockIcon(ImageIndex));
}

void TQnMenuItem::SetItemShortCut(uint16_t ShortCut) {
  // The item's own key is really registered with Qt, unlike the action's, which SyncFromAction
  // only displays.
  FOwnShortCut = true;
  setShortcut(qnShortCutToKeySequence(ShortCut));
  setShortcutContext(Qt::WindowShortcut);
}

void TQnMenuItem::SetHelpText(const std::string& Value) {
  FHelpText = Value;
  qnSetHelpKeyword(this, Value);
}

void TQnMenuItem::SetDefault(bool Value) {
  FDefault = Value;
  QFont f = font();
  f.setBold(Value);
  setFont(f);
}

void TQnMenuItem::SetAccessVisible(bool Value) {
  FAccessVisible = Value;
  // Access and action must both allow the item. SyncFromAction applies the same rule, so it does
  // not matter which of the two is called last.
  setVisible(Value && (!FAction || FAction->isVisible()));
}

QMenu* TQnMenuItem::SubMenu() {
  if (!FSubMenu) {
    FSubMenu = new QMenu();
    FSubMenu->setToolTipsVisible(true);
    setMenu(FSubMenu);
    QObject::connect(FSubMenu, &QMenu::aboutToShow, [this] { qnUpdateMenuActions(FSubMenu); });
  }
  return FSubMenu;
}

QList<QAction*> TQnMenuItem::Items() const { return FSubMenu ? FSubMenu->actions() : QList<QAction*>(); }

void TQnMenuItem::SyncFromAction() {
  // Separators and items without an action keep the states they were given.
  if (!FAction || isSeparator()) return;
  setEnabled(FAction->isEnabled());
  setVisible(FAccessVisible && FAction->isVisible());
  // Checkable only while ticked, so an unticked entry looks and behaves like a plain one and a
  // click does not tick it by itself.
  setCheckable(FAction->Checked());
  setChecked(FAction->Checked());
  if (!FOwnCaption) FCaptionText = FAction->text();
  if (!FOwnImage) setIcon(qnStockIcon(FAction->ImageIndex()));
  if (!FOwnHint) {
    setToolTip(FAction->toolTip());
    setStatusTip(FAction->statusTip());
  }
  if (!FOwnShortCut) {
    // Shown beside the item, never registered for it: the key belongs to the
    // action alone. A shortcut of the item as well (in any context) makes
    // two matches while the menu bar has the focus, and Qt then runs
    // neither. The window offers the keys nothing took to the entries
    // (qnMenuShortCut), which find them here.
    FShownKey = FAction->shortcut();
    qnSetMenuEntryKeys(this, FAction->shortcuts());
  }
  // Comes last because it joins the caption and the shown key, both of which may just have
  // changed.
  ApplyText();
}

// ---------------------------------------------------------------------------
// TQnToolButton

TQnToolButton::TQnToolButton(TComponent* AOwner) : TComponent(AOwner), QToolButton(nullptr) {
  FLink = new QAction(this);
  // The button shows this private action and not the bound one, so a caption, icon or hint set on
  // the button leaves the bound action unchanged.
  setDefaultAction(FLink);
  QObject::connect(FLink, &QAction::triggered, [this] {
    qnGuarded([this] { qnRunGadgetAction(FAction, this); });
    // Undoes the flip Qt makes on a ticked button when it is clicked, as in TQnMenuItem.
    SyncFromAction();
  });
}

// Needed for the same reason as in TQnMenuItem: the connection would otherwise outlast the button.
TQnToolButton::~TQnToolButton() { QObject::disconnect(FActionChanged); }

std::string TQnToolButton::Param() {
  if (!FParam.empty()) return FParam;
  return FView ? FView->Param() : std::string();
}

void TQnToolButton::SetParam(const std::string& Text) { FParam = Text; }

// Unlike a menu item's caption, this one keeps its "&" characters.
std::string TQnToolButton::Caption() { return qnStdStr(FLink->text()); }

void TQnToolButton::SetAction(TAction* Value) {
  QObject::disconnect(FActionChanged);
  FAction = Value;
  if (Value) FActionChanged = QObject::connect(Value, &QAction::changed, [this] { SyncFromAction(); });
  SyncFromAction();
}

void TQnToolButton::SetButtonCaption(const std::string& Value) {
  FOwnCaption = true;
  FLink->setText(qnQStr(Value));
}

void TQnToolButton::SetImage(int ImageIndex) {
  FOwnImage = true;
  FLink->setIcon(qnStockIcon(ImageIndex));
}

void TQnToolButton::SetButtonHint(const std::string& Value) {
  FOwnHint = true;
  FLink->setToolTip(qnQStr(Value));
  FLink->setStatusTip(qnQStr(Value));
}

void TQnToolButton::MakeSeparator() {
  // The flag also stops SyncFromAction, so an action bound later cannot give the separator a text
  // or enable it.
  FSeparator = true;
  FLink->setText(QString());
  FLink->setEnabled(false);
  setFixedWidth(8);
}

void TQnToolButton::SetAccessVisible(bool Value) {
  FAccessVisible = Value;
  ApplyVisibility();
}

void TQnToolButton::ApplyVisibility() {
  // A separator heeds access alone, whatever its action says.
  if (parentWidget()) setVisible(FAccessVisible && (FSeparator || !FAction || FAction->isVisible()));
}

QMenu* TQnToolButton::DropDownMenu() {
  if (!FMenu) {
    FMenu = new QMenu(this);
    FMenu->setToolTipsVisible(true);
    setMenu(FMenu);
    // Decided once, when the menu is made, so the action has to be set before the first call. With
    // an action the button runs it and an arrow opens the menu; without one the whole button opens
    // the menu.
    setPopupMode(FAction ? QToolButton::MenuButtonPopup : QToolButton::InstantPopup);
    QObject::connect(FMenu, &QMenu::aboutToShow, [this] { qnUpdateMenuActions(FMenu); });
  }
  return FMenu;
}

void TQnToolButton::SyncFromAction() {
  if (!FAction || FSeparator) return;
  FLink->setEnabled(FAction->isEnabled());
  // A button whose action is ticked stays pressed.
  FLink->setCheckable(FAction->Checked());
  FLink->setChecked(FAction->Checked());
  if (!FOwnCaption) FLink->setText(FAction->text());
  if (!FOwnImage) FLink->setIcon(qnStockIcon(FAction->ImageIndex()));
  if (!FOwnHint) {
    FLink->setToolTip(FAction->toolTip());
    // The status tip is what reaches the status bar's hint panel.
    FLink->setStatusTip(FAction->statusTip());
  }
  ApplyVisibility();
}

// ---------------------------------------------------------------------------
// TQnDateButton

TQnDateButton::TQnDateButton(TComponent* AOwner) : TComponent(AOwner), QDateEdit(nullptr) {
  setLocale(qnDialogLocale());
  setCalendarPopup(true);
  if (calendarWidget()) calendarWidget()->setLocale(qnDialogLocale());
  setDisplayFormat(QStringLiteral("d.M.yyyy"));
  setDate(QDate::currentDate());
  // A changed date only recolours the box. The action waits for CloseUp, so stepping or typing
  // through dates does not run it each time.
  QObject::connect(this, &QDateEdit::dateChanged, [this] { Recolour(); });
  // The calendar is a window of its own: its showing and hiding are the
  // drop-down and the close-up.
  if (QWidget* popup = calendarWidget() ? calendarWidget()->window() : nullptr) popup->installEventFilter(this);
  // The date was set before the signal was connected, so the first colour has to be set by hand.
  Recolour();
}

std::string TQnDateButton::Param() { return qnDateTimeToStrEx(2, Day()); }

void TQnDateButton::SetParam(const std::string& Text) {
  const int32_t current = Day();
  // Day 0 counts as no date, and today then serves as the default.
  SetDay(qnToDate(Text, current != 0 ? current : TodayNumber()));
  // dateChanged stays silent when the date is the same, but the colour may still be out of date
  // because today has moved on.
  Recolour();
}

std::string TQnDateButton::Caption() { return qnStdStr(text()); }

int32_t TQnDateButton::Day() const { return static_cast<int32_t>(kDayZero.daysTo(date())); }

// The inverse of Day: 45000 sets 15 March 2023.
void TQnDateButton::SetDay(int32_t Day) { setDate(kDayZero.addDays(Day)); }

void TQnDateButton::DropDown() { FDroppedDay = Day(); }

// Compares with the day noted when the calendar opened. Opened on 45000 and closed on 45001 it
// runs the action; closed on 45000 it does nothing.
void TQnDateButton::CloseUp() {
  if (Day() == FDroppedDay) return;
  // Noted before the action runs, so a further close-up with the same date does not run it again.
  FDroppedDay = Day();
  qnRunGadgetAction(FAction, this);
}

bool TQnDateButton::eventFilter(QObject* Watched, QEvent* E) {
  // Handled at once, since the old date must be noted before the user can choose another.
  if (E->type() == QEvent::Show) DropDown();
  // The date is set after the calendar hides: the close-up waits for it.
  if (E->type() == QEvent::Hide)
    QMetaObject::invokeMethod(this, [self = QPointer<QDateEdit>(this), this] {
      // The call is queued, and the button may be gone by the time it runs.
      if (self) qnGuarded([this] { CloseUp(); });
    }, Qt::QueuedConnection);
  return QDateEdit::eventFilter(Watched, E);
}

void TQnDateButton::Recolour() {
  const int32_t day = Day(), today = TodayNumber();
  QPalette p = palette();
  p.setColor(QPalette::Base, day < today    ? QColor(255, 230, 230)
                             : day == today ? QApplication::palette().color(QPalette::Base)
                                            : QColor(230, 244, 230));
  setPalette(p);
}

// ---------------------------------------------------------------------------
// TQnEditButton

TQnEditButton::TQnEditButton(TComponent* AOwner) : TComponent(AOwner), QLineEdit(nullptr) {
  QObject::connect(this, &QLineEdit::textChanged, [this](const QString& Text) {
    // Setting the action's parameter can come back through SetParam and change the text again; the
    // counter keeps that from writing into the action a second time.
    if (FSetting || !FAction) return;
    ++FSetting;
    qnGuarded([&] { qnSetParam(FAction, qnStdStr(Text)); });
    --FSetting;
  });
}

TQnEditButton::~TQnEditButton() = default;

std::string TQnEditButton::Param() { return qnStdStr(text()); }

void TQnEditButton::SetParam(const std::string& Text) {
  const QString t = qnQStr(Text);
  // An equal text is not set again, because setText would move the cursor to the end and drop the
  // undo history while the user is typing.
  if (t != text()) setText(t);
}

void TQnEditButton::SetAction(TAction* Value) {
  // Unlinked first, or the old action's parameter would go on reaching this box.
  if (FAction) QWidget::removeAction(FAction);
  FAction = Value;
  // Linked, not attached: the action's parameter reaches the box, but the
  // box does not take the action's texts or trigger it on its own.
  if (Value) QWidget::addAction(Value);
}

void TQnEditButton::focusOutEvent(QFocusEvent* E) {
  QLineEdit::focusOutEvent(E);
  // Leaving the box, not a menu or another window coming up.
  if (E->reason() == Qt::PopupFocusReason || E->reason() == Qt::ActiveWindowFocusReason) return;
  // The box does not follow the action's states, so whether it is enabled must be asked here. The
  // parameter is already up to date from textChanged, and the action runs even if the text did not
  // change.
  if (FAction && FAction->isEnabled()) qnGuarded([this] { qnRunGadgetAction(FAction, this); });
}

// ---------------------------------------------------------------------------
// TQnComboButton

TQnComboButton::TQnComboButton(TComponent* AOwner) : TComponent(AOwner), QComboBox(nullptr) {
  setEditable(false);
  // Qt emits activated only for a choice by the user, also when the same entry is chosen again.
  // Setting the index from code does not run the action.
  QObject::connect(this, &QComboBox::activated, [this] {
    if (!FSetting) qnGuarded([this] { qnRunGadgetAction(FAction, this); });
  });
}

TQnComboButton::~TQnComboButton() = default;

std::string TQnComboButton::Param() {
  const int i = currentIndex();
  if (i < 0) return {};
  std::string s = qnStdStr(itemText(i));
  const int number = itemData(i).toInt();
  // An entry loaded as "Red=3" gives "Red=3" back, while "None=0" gives just "None".
  if (number != 0) s.append("=").append(std::to_string(number));
  return s;
}

void TQnComboButton::LoadItems(const std::string& List) {
  ++FSetting;
  clear();
  std::string rest = List;
  while (!rest.empty()) {
    const std::string entry = qnNextToken(rest, '|');
    const size_t eq = entry.find('=');
    const std::string text = entry.substr(0, eq);
    // An entry without text is dropped, number or not: "Red=3|None|=5" loads Red with 3 and None
    // with 0.
    if (text.empty()) continue;
    addItem(qnQStr(text), eq == std::string::npos ? 0 : qnToInteger(entry.substr(eq + 1), 0));
  }
  // Qt selects the first item added to an empty box by itself; this returns the box to no choice.
  setCurrentIndex(-1);
  --FSetting;
}

void TQnComboButton::SetParam(const std::string& Text) {
  if (!Text.empty() && Text[0] == '#') {
    // The default is count(), which the next line rejects, so an unreadable number leaves the
    // choice as it was. In a list of two items "#1" chooses the second and "#2" is ignored.
    const int i = qnToInteger(Text.substr(1), count());
    if (i >= -1 && i < count()) setCurrentIndex(i);
    return;
  }
  if (Text.find('|') != std::string::npos) {
    LoadItems(Text);
    return;
  }
  int found = -1;
  for (int i = 0; i < count() && found < 0; ++i)
    if (qnSameText(qnStdStr(itemText(i)), Text)) found = i;
  for (int i = 0; i < count() && found < 0; ++i)
    if (qnSameText(qnStdStr(itemText(i)), Text + "=")) found = i;
  // Numbers are tried only after the texts: with "10=1|Ten=10", the text "10" chooses the first
  // entry. Of several entries with the same number the first wins, and "0" finds the first entry
  // loaded without a number.
  int32_t number = 0;
  if (found < 0 && qnTryStrToInt(Text, number))
    for (int i = 0; i < count() && found < 0; ++i)
      if (itemData(i).toInt() == number) found = i;
  // When nothing matched, found is still -1 and the choice is cleared.
  setCurrentIndex(found);
}

void TQnComboButton::SetAction(TAction* Value) {
  if (FAction) QWidget::removeAction(FAction);
  FAction = Value;
  if (Value) QWidget::addAction(Value);
}

// ---------------------------------------------------------------------------
// TQnTrackBar

TQnTrackBar::TQnTrackBar(TComponent* AOwner) : TComponent(AOwner), QSlider(Qt::Horizontal, nullptr) {
  QObject::connect(this, &QSlider::valueChanged, [this](int Value) {
    // The counter stops both the echo of the parameter through SetParam and the moves SetParam
    // makes itself.
    if (FSetting || !FAction) return;
    ++FSetting;
    qnGuarded([&] {
      // The parameter goes in before the run, so the handler sees the new position. Sliders track
      // by default, so this happens for each step of a drag.
      qnSetParam(FAction, std::to_string(Value));
      qnRunGadgetAction(FAction, this);
    });
    --FSetting;
  });
}

TQnTrackBar::~TQnTrackBar() = default;

std::string TQnTrackBar::Param() { return std::to_string(value()); }

void TQnTrackBar::SetParam(const std::string& Text) {
  std::string rest = Text;
  std::string parts[4];
  for (auto& p : parts) p = qnNextToken(rest, '|');
  int32_t n = 0;
  // Changing the range can move the position and so emit valueChanged, which must not run the
  // action here.
  ++FSetting;
  if (qnTryStrToInt(parts[1], n)) setMinimum(n);
  if (qnTryStrToInt(parts[2], n)) setMaximum(n);
  if (qnTryStrToInt(parts[3], n)) setFixedWidth(std::max(0, n));
  // Set last, so that it is clamped into the new range: "150|0|100|200" gives a position of 100 in
  // a bar 200 wide. The inner max keeps the upper bound from falling below the lower one, which
  // std::clamp requires.
  if (qnTryStrToInt(parts[0], n)) setValue(std::clamp(n, minimum(), std::max(minimum(), maximum())));
  --FSetting;
}

void TQnTrackBar::SetAction(TAction* Value) {
  if (FAction) QWidget::removeAction(FAction);
  FAction = Value;
  if (Value) QWidget::addAction(Value);
}

}  // namespace qn
