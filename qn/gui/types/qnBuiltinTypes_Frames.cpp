// See qnBuiltinTypes_Frames.h.
#include "qn/gui/types/qnBuiltinTypes_Frames.h"

#include <QLocale>
#include <QCalendarWidget>
#include <QDate>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableView>
#include <QTime>
#include <QTimeEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cmath>
#include <functional>

#include "platform/rtl/rtlClasses.h"
#include "qn/common/qnCommon.h"
#include "qn/documents/qnDocuments.h"
#include "qn/gui/dialogs/qnDateDlgs.h"
#include "qn/gui/dialogs/qnDlgSupport.h"
#include "qn/gui/types/qnBuiltinTypes.h"
#include "qn/host/qnActions.h"

namespace qn {

// Builds the popup controls in which a field's value is edited and carries the value between them
// and the caller as text. A constructor lays its controls out in ClientArea, Prepare adapts them
// to the field's definition and answers the control for the focus, SetValue shows a value and
// GetValue reads the choice back. List and tree look a value up among the keys that Prepare
// collected, so Prepare has to run before SetValue. A double click on a choice ends in
// CloseWithDirection(1), directly or through TDoubleClick.
QN_DEFINE_CLASS(TQnTypeListFrame);
QN_DEFINE_CLASS(TQnTypeTreeFrame);
QN_DEFINE_CLASS(TQnTypeDateFrame);
QN_DEFINE_CLASS(TQnTypeDateTimeFrame);
QN_DEFINE_CLASS(TQnTypeIntegerFrame);
QN_DEFINE_CLASS(TQnTypeMoneyFrame);
QN_DEFINE_CLASS(TQnTypeBooleanFrame);

// TQnTypeRc has no override here, so it keeps the answer it inherits from TQnType.
TClass TQnTypeDate::GetFrameClass() { return TQnTypeDateFrame::StaticClass(); }
TClass TQnTypeDateTime::GetFrameClass() { return TQnTypeDateTimeFrame::StaticClass(); }
TClass TQnTypeInteger::GetFrameClass() { return TQnTypeIntegerFrame::StaticClass(); }
TClass TQnTypeMoney::GetFrameClass() { return TQnTypeMoneyFrame::StaticClass(); }
TClass TQnTypeBoolean::GetFrameClass() { return TQnTypeBooleanFrame::StaticClass(); }
TClass TQnTypeList::GetFrameClass() { return TQnTypeListFrame::StaticClass(); }
TClass TQnTypeTree::GetFrameClass() { return TQnTypeTreeFrame::StaticClass(); }

namespace {

// The layout that puts one control over the whole client area.
QVBoxLayout* FillClientArea(TQnTypeFrame* Frame, QWidget* Control) {
  // The layout belongs to ClientArea. Callers may append to it: the integer frame adds a stretch
  // through the returned pointer, the date-and-time frame fetches it again from ClientArea.
  auto* layout = new QVBoxLayout(Frame->ClientArea);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(Control);
  return layout;
}

// Runs Action on a double click on Watched (with its position) that the
// control itself would otherwise swallow.
class TDoubleClick : public QObject {
 public:
  // The filter is a child of the object it watches and is deleted with it, so callers create it
  // with new and keep no pointer.
  TDoubleClick(QObject* Watched, std::function<void(const QPoint&)> Action)
      : QObject(Watched), FAction(std::move(Action)) {
    Watched->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* Watched, QEvent* E) override {
    if (E->type() != QEvent::MouseButtonDblClick) return false;
    auto* w = qobject_cast<QWidget*>(Watched);
    // The position goes through screen coordinates, so Action gets it relative to Watched, as the
    // tests for the top 20 pixels need.
    const QPoint p = static_cast<QMouseEvent*>(E)->globalPosition().toPoint();
    qnGuarded([&] { FAction(w ? w->mapFromGlobal(p) : p); });
    // False also after the action has run: the event still reaches the control, which handles it
    // as usual.
    return false;
  }

 private:
  std::function<void(const QPoint&)> FAction;
};

// Item data roles for a tree node's key. They start at Qt::UserRole, which Qt leaves to
// applications.
constexpr int kKeyRole = Qt::UserRole;
constexpr int kHasKeyRole = Qt::UserRole + 1;

}  // namespace

// ---------------------------------------------------------------------------
// List

TQnTypeListFrame::TQnTypeListFrame(TComponent* AOwner) : TQnTypeFrame(AOwner) {
  ListBox1 = new QListWidget(ClientArea);
  ListBox1->setFrameShape(QFrame::NoFrame);
  FillClientArea(this, ListBox1);
  QObject::connect(ListBox1, &QListWidget::itemDoubleClicked, ListBox1,
                   [this] { CloseWithDirection(1); });
}

QWidget* TQnTypeListFrame::Prepare() {
  TQnTypeFrame::Prepare();
  if (const TQnBookmark b = ValuesElement()) {
    ListBox1->setUpdatesEnabled(false);
    // With true, a choice without a "text" takes its label as key, so a row never lacks one. Row
    // and key are added in pairs, because GetValue and SetValue use the row number as the index
    // into Keys.
    for (TQnTypeChoice& c : qnTypeChoices(b, true)) {
      ListBox1->addItem(qnQStr(c.Label));
      Keys.push_back(std::move(c.Key));
    }
    ListBox1->setUpdatesEnabled(true);
  }
  if (DataDocument) {
    // A stored value that is no longer among the choices stays choosable.
    const std::string text = DataDocument->XText();
    // The comparison ignores letter case, as SetValue does: a stored "abc" is known when a key is
    // "ABC", and no extra row appears.
    bool known = false;
    for (const std::string& k : Keys) known = known || qnSameText(k, text);
    if (!text.empty() && !known) {
      // The parentheses belong to the label only. A stored "old" shows as "(old)", but its key
      // stays "old", so confirming it gives the value back unchanged.
      ListBox1->addItem(qnQStr("(" + text + ")"));
      Keys.push_back(text);
    }
  }
  return ListBox1;
}

void TQnTypeListFrame::GetValue(std::string& Value) {
  const int i = ListBox1->currentRow();
  // The current row can be unselected, and without a current row the index is -1; both answer an
  // empty text.
  Value = i >= 0 && i < static_cast<int>(Keys.size()) && ListBox1->currentItem()->isSelected() ? Keys[i]
                                                                                                 : std::string();
}

void TQnTypeListFrame::SetValue(const std::string& Value) {
  // With equal keys the first row wins. An unknown value leaves no current row, so GetValue then
  // answers an empty text.
  for (size_t i = 0; i < Keys.size(); ++i)
    if (qnSameText(Keys[i], Value)) {
      ListBox1->setCurrentRow(static_cast<int>(i));
      return;
    }
  ListBox1->setCurrentRow(-1);
}

// ---------------------------------------------------------------------------
// Tree

TQnTypeTreeFrame::TQnTypeTreeFrame(TComponent* AOwner) : TQnTypeFrame(AOwner) {
  TreeView1 = new QTreeWidget(ClientArea);
  TreeView1->setHeaderHidden(true);
  TreeView1->setFrameShape(QFrame::NoFrame);
  TreeView1->setIndentation(19);
  TreeView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // A double click confirms a node here, and selecting a node already opens it, so the tree's own
  // toggling would only fold it again.
  TreeView1->setExpandsOnDoubleClick(false);
  FillClientArea(this, TreeView1);
  // Auto-expand: the node that gets selected opens.
  QObject::connect(TreeView1, &QTreeWidget::currentItemChanged, TreeView1, [](QTreeWidgetItem* Item) {
    if (Item) Item->setExpanded(true);
  });
  QObject::connect(TreeView1, &QTreeWidget::itemDoubleClicked, TreeView1, [this](QTreeWidgetItem* Item) {
    // A heading without a key cannot be confirmed; a double click on it leaves the popup open.
    if (Item && HasKey(Item)) CloseWithDirection(1);
  });
}

bool TQnTypeTreeFrame::HasKey(const QTreeWidgetItem* Item) { return Item->data(0, kHasKeyRole).toBool(); }

std::string TQnTypeTreeFrame::KeyOf(const QTreeWidgetItem* Item) {
  return qnStdStr(Item->data(0, kKeyRole).toString());
}

// Adds the choices under B below Parent, or at the top level when Parent is null, then does the
// same for each choice's own element. The recursion ends at elements without "value" children.
void TQnTypeTreeFrame::AddChoices(TQnBookmark B, QTreeWidgetItem* Parent) {
  for (const TQnTypeChoice& c : qnTypeChoices(B, false)) {
    auto* item = Parent ? new QTreeWidgetItem(Parent) : new QTreeWidgetItem(TreeView1);
    item->setText(0, qnQStr(c.Label));
    // The flag is kept apart from the key, so a choice whose key is an empty text still counts as
    // one that can be chosen.
    item->setData(0, kHasKeyRole, c.HasKey);
    if (c.HasKey) item->setData(0, kKeyRole, qnQStr(c.Key));
    AddChoices(c.Element, item);
  }
}

QWidget* TQnTypeTreeFrame::Prepare() {
  TQnTypeFrame::Prepare();
  if (Definition) {
    TreeView1->setUpdatesEnabled(false);
    // Starting from an empty tree also removes a node that SetValue added for an unknown value.
    // Without a Definition the tree is left as it is.
    TreeView1->clear();
    if (const TQnBookmark b = ValuesElement()) AddChoices(b, nullptr);
    TreeView1->setUpdatesEnabled(true);
  }
  return TreeView1;
}

void TQnTypeTreeFrame::GetValue(std::string& Value) {
  QTreeWidgetItem* item = TreeView1->currentItem();
  // A selected heading answers an empty text, the same as no selection.
  Value = item && item->isSelected() && HasKey(item) ? KeyOf(item) : std::string();
}

void TQnTypeTreeFrame::SetValue(const std::string& Value) {
  // The iterator visits a parent before its children, so among equal keys the first in document
  // order wins. Headings are skipped, so an empty Value does not match them.
  for (QTreeWidgetItemIterator it(TreeView1); *it; ++it)
    if (HasKey(*it) && qnSameText(KeyOf(*it), Value)) {
      TreeView1->setCurrentItem(*it);
      TreeView1->scrollToItem(*it);
      return;
    }
  // The value the field holds stays choosable as the first node.
  auto* item = new QTreeWidgetItem;
  item->setText(0, qnCz("(původní hodnota)"));
  item->setData(0, kHasKeyRole, true);
  // The key gets the prefix ".~", the form of a structured choice: for an unmatched "X", GetValue
  // answers ".~X". An empty Value that matches no key also ends here, with the key ".~".
  item->setData(0, kKeyRole, qnQStr(".~" + Value));
  TreeView1->insertTopLevelItem(0, item);
  TreeView1->setCurrentItem(item);
}

// ---------------------------------------------------------------------------
// Date

TQnTypeDateFrame::TQnTypeDateFrame(TComponent* AOwner) : TQnTypeFrame(AOwner) {
  setToolTip(qnCz("Pomůcka pro datum"));
  MonthCalendar1 = new QCalendarWidget(ClientArea);
  MonthCalendar1->setLocale(qnDialogLocale());
  MonthCalendar1->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
  FillClientArea(this, MonthCalendar1);
  // A double click below the title row confirms the day.
  if (auto* days = MonthCalendar1->findChild<QTableView*>())
    new TDoubleClick(days->viewport(), [this](const QPoint&) { CloseWithDirection(1); });
  new TDoubleClick(MonthCalendar1, [this](const QPoint& P) {
    if (P.y() > 20) CloseWithDirection(1);
  });

  // The last number of an entry is its step in days; 0 marks the jump to today.
  const TQnTypeActionDef defs[] = {
      {&DateDayForwardAction, "DateDayForwardAction", "Den vpřed", "Den vpřed", "Right", 1},
      {&DateDayBackwardsAction, "DateDayBackwardsAction", "Den vzad", "Jeden den vzad", "Left", -1},
      {&DateTodayAction, "DateTodayAction", "Dnes", "Přejít na dnešek", "Space", 0},
      {&DateWeekForwardAction, "DateWeekForwardAction", "Týden vpřed", "O týden dopředu", "Down", 7},
      {&DateWeekBackwardsAction, "DateWeekBackwardsAction", "Týden vzad", "O týden dozadu", "Up", -7},
      {&DateYearForwardAction, "DateYearForwardAction", "Rok vpřed", "", "PgDn", 365},
      {&DateYearBackwardsAction, "DateYearBackwardsAction", "Rok vzad", "O rok dozadu", "PgUp", -365},
  };
  for (const TQnTypeActionDef& s : defs) {
    TAction* a = qnNewTypeAction(this, TypeActionList, "Date", s);
    // In the frame and its controls only.
    a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    // A shortcut with this context works only for an action that belongs to a widget, so the
    // action is added to the frame as well.
    addAction(a);
    // Copied for the lambda, which outlives the local table. With 365 days, one step forward from
    // 1 January 2024 lands on 31 December 2024, as that year has 366 days.
    const int step = s.Value;
    // A year is 365 days here, not a calendar year.
    if (step == 0)
      QObject::connect(a, &QAction::triggered, a, [this] { Today(); });
    else
      QObject::connect(a, &QAction::triggered, a, [this, step] { ShowDay(ShownDay() + step); });
  }
  // The menu reads the action fields, so it must be built after the loop that creates the actions.
  TypePopupMenu->addAction(DateTodayAction);
  TypePopupMenu->addSeparator();
  TypePopupMenu->addAction(DateDayBackwardsAction);
  TypePopupMenu->addAction(DateDayForwardAction);
  TypePopupMenu->addSeparator();
  TypePopupMenu->addAction(DateWeekBackwardsAction);
  TypePopupMenu->addAction(DateWeekForwardAction);
  TypePopupMenu->addSeparator();
  TypePopupMenu->addAction(DateYearBackwardsAction);
  TypePopupMenu->addAction(DateYearForwardAction);
  MonthCalendar1->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(MonthCalendar1, &QWidget::customContextMenuRequested, MonthCalendar1,
                   [this](const QPoint& P) { TypePopupMenu->popup(MonthCalendar1->mapToGlobal(P)); });
  resize(QSize(194, 157).expandedTo(MonthCalendar1->minimumSizeHint() + QSize(4, 4)));
}

// The selected day counts, not the month on view: paging with the calendar's month buttons does
// not change the value.
int32_t TQnTypeDateFrame::ShownDay() const { return qnDateToDay(MonthCalendar1->selectedDate()); }
void TQnTypeDateFrame::ShowDay(int32_t Day) { MonthCalendar1->setSelectedDate(qnDayToDate(Day)); }
void TQnTypeDateFrame::Today() { ShowDay(qnToday()); }

QWidget* TQnTypeDateFrame::Prepare() {
  TQnTypeFrame::Prepare();
  return MonthCalendar1;
}

void TQnTypeDateFrame::GetValue(std::string& Value) { Value = qnDateToStr(ShownDay()); }

// Today is passed as the fallback for a text that gives no date.
void TQnTypeDateFrame::SetValue(const std::string& Value) { ShowDay(qnToDate(Value, qnToday())); }

// ---------------------------------------------------------------------------
// Date and time

TQnTypeDateTimeFrame::TQnTypeDateTimeFrame(TComponent* AOwner) : TQnTypeDateFrame(AOwner) {
  setToolTip(qnCz("Pomůcka pro datum a čas"));
  DateTimePicker1 = new QTimeEdit(ClientArea);
  DateTimePicker1->setDisplayFormat(QStringLiteral("HH:mm:ss"));
  // The base constructor has already put a vertical layout on ClientArea, and a widget holds only
  // one, so the time picker is appended below the calendar.
  static_cast<QVBoxLayout*>(ClientArea->layout())->addWidget(DateTimePicker1);
  resize(QSize(194, 179).expandedTo(QSize(width(), height() + DateTimePicker1->sizeHint().height())));
}

void TQnTypeDateTimeFrame::GetValue(std::string& Value) {
  Value = qnDateToStr(ShownDay());
  const QTime t = DateTimePicker1->time();
  const int seconds = t.msecsSinceStartOfDay() / 1000;
  // Midnight is stored as the date alone. 01:02:03 is 3723 seconds and appends "010203".
  if (seconds != 0) Value += qnFormatDateTime(seconds / 86400.0, "HHNNSS");
}

void TQnTypeDateTimeFrame::SetValue(const std::string& Value) {
  const double x = qnStrToDateTimeEx(Value, 3, qnNow());
  // The whole part is the day number and the rest the time of day: 45000.25 gives day 45000 and
  // 0.25 * 86400 = 21600 seconds, 06:00:00.
  const double day = std::floor(x);
  ShowDay(static_cast<int32_t>(day));
  // Rounded to whole seconds before the step to milliseconds: a binary fraction can fall just
  // below the second it stands for, and truncating would lose that second.
  DateTimePicker1->setTime(QTime::fromMSecsSinceStartOfDay(static_cast<int>(std::lround((x - day) * 86400.0)) * 1000));
}

// The action connected in the base constructor calls Today virtually, so "Dnes" sets both day and
// time in this frame.
void TQnTypeDateTimeFrame::Today() {
  const double now = qnNow();
  const double day = std::floor(now);
  ShowDay(static_cast<int32_t>(day));
  DateTimePicker1->setTime(QTime::fromMSecsSinceStartOfDay(static_cast<int>(std::lround((now - day) * 86400.0)) * 1000));
}

// ---------------------------------------------------------------------------
// Integer

TQnTypeIntegerFrame::TQnTypeIntegerFrame(TComponent* AOwner) : TQnTypeFrame(AOwner) {
  UpDown1 = new QSpinBox(ClientArea);
  UpDown1->setRange(-32000, 32000);
  UpDown1->setValue(0);
  // The spin box's own line edit, owned by the spin box. The frame reads and writes its text
  // directly.
  Edit1 = UpDown1->findChild<QLineEdit*>();
  Edit1->setText(QStringLiteral("0"));
  // The stretch takes the spare height and keeps the one-line control at the top.
  FillClientArea(this, UpDown1)->addStretch();
  resize(137, std::max(25, UpDown1->sizeHint().height() + 4));
}

QWidget* TQnTypeIntegerFrame::Prepare() {
  TQnTypeFrame::Prepare();
  if (Definition) {
    // The up-down keeps 16-bit bounds.
    auto bound = [this](const char* Name, int Current) {
      const int32_t v = Definition->ValueI(Name, Current);
      // Checked before the bound is used, so 40000 raises. A value between the two limits may also
      // widen the starting range: a "min" of -32768 is accepted although the constructor set
      // -32000.
      if (v < -32768 || v > 32767) qnRaiseRangeError();
      return static_cast<int>(v);
    };
    // The minimum goes first, and Qt lifts the maximum when needed: a "min" of 32500 moves the
    // maximum from 32000 to 32500, which is then the default for a missing "max".
    UpDown1->setMinimum(bound("min", UpDown1->minimum()));
    UpDown1->setMaximum(bound("max", UpDown1->maximum()));
  }
  return Edit1;
}

// The text as typed, not the spin box's number, so an unfinished entry such as "-" can come back
// as it stands.
void TQnTypeIntegerFrame::GetValue(std::string& Value) { Value = qnStdStr(Edit1->text()); }
void TQnTypeIntegerFrame::SetValue(const std::string& Value) { Edit1->setText(qnQStr(Value)); }

// ---------------------------------------------------------------------------
// Money

TQnTypeMoneyFrame::TQnTypeMoneyFrame(TComponent* AOwner) : TQnTypeFrame(AOwner) {
  Panel1 = new QWidget(ClientArea);
  auto* column = new QVBoxLayout(Panel1);
  column->setContentsMargins(2, 2, 2, 2);
  Edit1 = new QLineEdit(Panel1);
  QFont f = Edit1->font();
  f.setPixelSize(16);
  Edit1->setFont(f);
  column->addWidget(Edit1);
  auto* pad = new QGridLayout;
  pad->setSpacing(1);
  column->addLayout(pad);
  const char* const captions[] = {"7", "8", "9", "4", "5", "6", "1", "2", "3", "000", "0", ".", "<-"};
  int i = 0;
  for (const char* c : captions) {
    auto* b = new QToolButton(Panel1);
    b->setText(QString::fromLatin1(c));
    // The keys must not take the focus: they act on the caret and selection of Edit1.
    b->setFocusPolicy(Qt::NoFocus);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    const QString caption = b->text();
    if (caption == QStringLiteral("<-")) {
      // Stands in a fourth column beside the two top rows, outside the three-column pattern.
      pad->addWidget(b, 0, 3, 2, 1);
      QObject::connect(b, &QToolButton::clicked, b, [this] {
        // A selection goes first, then the character before the caret
        // (del() without a selection would take the one after it).
        if (Edit1->hasSelectedText()) Edit1->del();
        Edit1->backspace();
        Edit1->setFocus();
      });
    } else {
      // The position in captions decides the cell: "5" has index 4 and goes to row 1, column 1;
      // "." has index 11 and goes to row 3, column 2. Reordering the captions moves the keys.
      pad->addWidget(b, i / 3, i % 3);
      QObject::connect(b, &QToolButton::clicked, b, [this, caption] {
        // Replaces a selection, else inserts at the caret.
        Edit1->insert(caption);
        Edit1->setFocus();
      });
    }
    Keys.push_back(b);
    ++i;
  }
  FillClientArea(this, Panel1);
  // Works on the panel's free area below its top 20 pixels. A quick second left click on a key
  // stays with that button, so typing "77" does not confirm.
  new TDoubleClick(Panel1, [this](const QPoint& P) {
    if (P.y() > 20) CloseWithDirection(1);
  });
  resize(164, 134);
}

QWidget* TQnTypeMoneyFrame::Prepare() {
  TQnTypeFrame::Prepare();
  return Edit1;
}

// With the whole amount selected, the first key typed or clicked replaces it.
void TQnTypeMoneyFrame::AfterShow() { Edit1->selectAll(); }

void TQnTypeMoneyFrame::SetValue(const std::string& Value) {
  // The value is first brought to two decimals, with 0 for an unreadable one; the type's
  // DataToEdit then turns that text into its edit form in place. Without a ValueType the
  // two-decimal text is shown.
  std::string text = qnFormatNumber(qnToDouble(Value, 0), "0.00");
  if (ValueType) ValueType->DataToEdit(Definition, text);
  Edit1->setText(qnQStr(text));
}

void TQnTypeMoneyFrame::GetValue(std::string& Value) {
  // The fallback is NaN, not the 0 of SetValue, so an unreadable entry is not taken for an amount
  // of zero.
  Value = qnFormatNumber(qnToDouble(qnStdStr(Edit1->text()), qnNaN()), "0.00");
}

// ---------------------------------------------------------------------------
// Boolean

TQnTypeBooleanFrame::TQnTypeBooleanFrame(TComponent* AOwner) : TQnTypeFrame(AOwner) {
  RadioGroup1 = new QGroupBox(ClientArea);
  auto* column = new QVBoxLayout(RadioGroup1);
  // Both buttons share one parent, so Qt keeps them exclusive: checking one unchecks the other.
  FalseButton = new QRadioButton(RadioGroup1);
  TrueButton = new QRadioButton(RadioGroup1);
  column->addWidget(FalseButton);
  column->addWidget(TrueButton);
  FillClientArea(this, RadioGroup1);
  // Radio buttons have no double-click signal, hence the filters. The first click of the pair has
  // already checked the button when the popup closes.
  for (QRadioButton* b : {FalseButton, TrueButton})
    new TDoubleClick(b, [this](const QPoint&) { CloseWithDirection(1); });
  resize(width(), 102);
}

QWidget* TQnTypeBooleanFrame::Prepare() {
  TQnTypeFrame::Prepare();
  // These words serve when ValueType is null or not a TQnTypeBoolean.
  std::string no = "ne", yes = "ano";
  if (auto* t = dynamic_cast<TQnTypeBoolean*>(ValueType)) {
    no = t->FalseText;
    yes = t->TrueText;
  }
  FalseButton->setText(qnQStr(no));
  TrueButton->setText(qnQStr(yes));
  return RadioGroup1;
}

void TQnTypeBooleanFrame::SetValue(const std::string& Value) {
  // False is the fallback for a text that is no truth value.
  QRadioButton* b = qnToBoolean(Value, false) ? TrueButton : FalseButton;
  b->setChecked(true);
  // Prepare answers only the group box, so the focus is put on the checked button here.
  b->setFocus();
}

// Answers the fixed words whatever the captions are: with TrueText "yes" a checked TrueButton
// still gives "ano". With neither button checked the answer is "ne".
void TQnTypeBooleanFrame::GetValue(std::string& Value) { Value = TrueButton->isChecked() ? "ano" : "ne"; }

}  // namespace qn
