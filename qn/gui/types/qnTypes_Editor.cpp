// See qnTypes_Editor.h.
#include "qn/gui/types/qnTypes_Editor.h"

#include <QApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>
#include <string_view>

#include "qn/common/qnCommon.h"
#include "qn/common/qnModals.h"
#include "qn/documents/qnDocuments.h"
#include "qn/gui/dialogs/qnDlgSupport.h"
#include "qn/host/qnActions.h"

namespace qn {

// Runs the popup that edits one field value. ShowTypeEditor turns a type name into a TQnType,
// builds that type's frame inside a TQnTypeEditForm, places the form by the field and runs it
// modally. Activate has the frame fill itself first and hands it the initial value afterwards, so
// a frame can count on Prepare having run when SetValue comes. Keys, tool buttons and clicks
// outside all end in the form's done() with a kQnType result, and the frame's value is read back
// unless that result is cancel. Form and frame share the two document pointers and own neither.
QN_DEFINE_CLASS(TQnTypeFrame);
QN_DEFINE_CLASS(TQnTypeEditForm);

namespace {
constexpr std::string_view kEditorTypePrefix = "TQnType";
constexpr std::string_view kFrameSuffix = "Frame";
}  // namespace

// Answers the plain base frame, which shows no value and gives back an empty one. ShowTypeEditor
// accepts only classes that descend from it.
TClass TQnType::GetFrameClass() { return TQnTypeFrame::StaticClass(); }

// ---------------------------------------------------------------------------
// TQnTypeFrame

TQnTypeFrame::TQnTypeFrame(TComponent* AOwner) : TQnFrame(AOwner) {
  // ShowTypeEditor sizes the popup from the frame, so this is the room below the tool bar unless a
  // subclass resizes itself.
  resize(320, 240);
  TypeActionList = new TActionList(this);
  TypePopupMenu = new QMenu(this);
  ClientArea = new QFrame(this);
  ClientArea->setObjectName(QStringLiteral("ClientArea"));
  ClientArea->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  ClientArea->setLineWidth(1);
  ClientArea->setContentsMargins(2, 2, 2, 2);
  ClientArea->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(ClientArea, &QWidget::customContextMenuRequested, ClientArea, [this](const QPoint& P) {
    // The menu is created without entries, so a right click shows nothing until actions are added.
    // P is relative to ClientArea, while popup() wants screen coordinates.
    if (!TypePopupMenu->isEmpty()) TypePopupMenu->popup(ClientArea->mapToGlobal(P));
  });
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(ClientArea);
}

void TQnTypeFrame::GetValue(std::string& Value) { Value.clear(); }
void TQnTypeFrame::SetValue(const std::string&) {}

QWidget* TQnTypeFrame::Prepare() {
  // "TQnTypeListFrame" names "List"; the base frame's own name names nothing.
  const std::string_view c = ClassName();
  std::string name;
  // The prefix has 7 characters and the suffix 5. "TQnTypeListFrame" has 16, more than 12, so the
  // 4 characters from position 7 are taken; "TQnTypeFrame" has exactly 12 and leaves the name
  // empty. Only the lengths are tested, so a subclass has to follow the naming pattern for its
  // type to be found.
  if (c.size() > kEditorTypePrefix.size() + kFrameSuffix.size())
    name = std::string(c.substr(kEditorTypePrefix.size(), c.size() - kEditorTypePrefix.size() - kFrameSuffix.size()));
  ValueType = FindType(name);
  return nullptr;
}

// Works from any depth of nesting, as window() is the top-level widget around the frame. Where
// that is not a QDialog, nothing happens.
void TQnTypeFrame::CloseWithDirection(int Direction) {
  const int result = Direction == 0 ? kQnTypeOk : Direction < 0 ? kQnTypeOkPrior : kQnTypeOkNext;
  if (auto* form = dynamic_cast<QDialog*>(window())) form->done(result);
}

TQnBookmark TQnTypeFrame::ValuesElement() {
  if (!Definition) return 0;
  TQnBookmark result = 0;
  // Moves the definition's current element, so each way out below must pair it with DocRelease. It
  // stands before the try because a move that fails has nothing to release.
  Definition->DocAccessPath("values");
  try {
    if (!Definition->EoF()) {
      const std::string import = Definition->Attrs("", "import");
      if (import.empty()) {
        result = Definition->XBookmark();
      } else {
        // A code list that cannot be had leaves the editor without choices.
        TQnDocument* d = nullptr;
        // Only Exception is swallowed here; anything else reaches the outer handler, which
        // restores the definition's position and throws on.
        try {
          d = qnFastDocumentLoad(import);
        } catch (const Exception&) {
        }
        result = d ? d->XBookmark() : 0;
      }
    }
  } catch (...) {
    Definition->DocRelease();
    throw;
  }
  Definition->DocRelease();
  return result;
}

// Def.Field must point to a member that lives as long as the action is used. Def.Value is not
// looked at here: connecting the action to its handler is left to the caller.
TAction* qnNewTypeAction(TComponent* Owner, TActionList* List, const char* Category,
                         const TQnTypeActionDef& Def) {
  auto* a = new TAction(Owner);
  a->SetName(Def.Name);
  a->SetCategory(qnUtf8ToCp1250(Category));
  a->SetCaption(qnUtf8ToCp1250(Def.Caption));
  a->SetHint(qnUtf8ToCp1250(Def.Hint));
  a->SetShortCut(qnToShortCut(Def.ShortCut));
  a->SetActionList(List);
  *Def.Field = a;
  return a;
}

// ---------------------------------------------------------------------------
// TQnTypeEditForm

namespace {

// Gives the form Enter, Esc, Tab and Shift+Tab before any of its controls
// (a list would take the arrows' neighbours, an edit Esc, every control Tab
// for the focus chain), and watches clicks on the focused control.
class TEditFormKeys : public QObject {
 public:
  // The form is the QObject parent, so the filter is destroyed with it.
  explicit TEditFormKeys(TQnTypeEditForm* Form) : QObject(Form), FForm(Form) {}

  bool eventFilter(QObject* Watched, QEvent* E) override {
    const QEvent::Type t = E->type();
    // Presses on the form itself are left to its mousePressEvent. A press delivered to a control
    // carries a position relative to that control, so it is mapped through the screen to form
    // coordinates before the test.
    if (t == QEvent::MouseButtonPress && Watched != FForm) {
      auto* w = qobject_cast<QWidget*>(Watched);
      auto* me = static_cast<QMouseEvent*>(E);
      if (w && w->window() == FForm && FForm->ClickOutside(FForm->mapFromGlobal(me->globalPosition().toPoint())))
        return true;
      return false;
    }
    if (t != QEvent::KeyPress && t != QEvent::ShortcutOverride) return false;
    auto* w = qobject_cast<QWidget*>(Watched);
    // The filter sits on the application and sees the events of all windows; keys are taken only
    // for widgets inside this form and only while it is shown.
    if (!w || w->window() != FForm || !FForm->isVisible()) return false;
    TAction* a = ActionOf(static_cast<QKeyEvent*>(E));
    if (!a) return false;
    if (t == QEvent::ShortcutOverride) {
      // Accepted, the key comes as a key press instead of a shortcut.
      E->accept();
      return true;
    }
    a->trigger();
    return true;
  }

 private:
  TAction* ActionOf(const QKeyEvent* E) const {
    // Enter on the numeric keypad arrives with KeypadModifier set; masked out, it counts as a
    // plain Enter. Ctrl+Enter still has a modifier left and goes on to the control.
    const Qt::KeyboardModifiers m = E->modifiers() & ~Qt::KeypadModifier;
    switch (E->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
        return m == Qt::NoModifier ? FForm->EditOkAction : nullptr;
      case Qt::Key_Escape:
        return m == Qt::NoModifier ? FForm->EditCancelAction : nullptr;
      case Qt::Key_Tab:
        return m == Qt::NoModifier ? FForm->EditOkNextAction : nullptr;
      // Qt reports Shift+Tab as Backtab with Shift still in the modifiers, so a test for
      // NoModifier would never let it through.
      case Qt::Key_Backtab:
        return FForm->EditOkPriorAction;
      default:
        return nullptr;
    }
  }

  TQnTypeEditForm* FForm;
};

}  // namespace

TQnTypeEditForm::TQnTypeEditForm(TComponent* AOwner) : TQnForm(AOwner) {
  setWindowFlags(Qt::Popup);
  setToolTip(qnCz("Pomůcka pro editaci položky"));
  resize(222, 202);

  EditActionList = new TActionList(this);
  const TQnTypeActionDef defs[] = {
      {&EditOkAction, "EditOkAction", "OK", "Potvrdit a skončit", "Enter", kQnTypeOk},
      {&EditCancelAction, "EditCancelAction", "Storno", "Nepotvrdit a skončit", "Esc", kQnTypeCancel},
      {&EditOkNextAction, "EditOkNextAction", "Ok a další", "Potvrzení a skok na další položku", "Tab",
       kQnTypeOkNext},
      {&EditOkPriorAction, "EditOkPriorAction", "Ok a předchozí", "Potvrdit a předchozí položka", "Shift+Tab",
       kQnTypeOkPrior},
  };
  // The loop also fills the four action members through Def.Field, so the menu and the buttons
  // below can only be built after it.
  for (const TQnTypeActionDef& s : defs) {
    TAction* a = qnNewTypeAction(this, EditActionList, "Úprava", s);
    // Copied so that the lambda holds the number itself: defs is a local array and is gone once
    // the constructor returns.
    const int result = s.Value;
    QObject::connect(a, &QAction::triggered, this, [this, result] { done(result); });
  }

  TypeEditPopupMenu = new QMenu(this);
  for (TAction* a : {EditOkAction, EditOkNextAction, EditOkPriorAction, EditCancelAction})
    TypeEditPopupMenu->addAction(a);

  ToolBar1 = new QToolBar(this);
  ToolBar1->setToolButtonStyle(Qt::ToolButtonTextOnly);
  ToolBar1->setMovable(false);
  ToolButton1 = new QToolButton(ToolBar1);
  ToolButton1->setDefaultAction(EditOkAction);
  ToolButton1->setMenu(TypeEditPopupMenu);
  ToolButton1->setPopupMode(QToolButton::MenuButtonPopup);
  ToolButton1->setFixedHeight(21);
  // A button that took the focus would pull it away from the frame's control while the user is
  // still editing.
  ToolButton1->setFocusPolicy(Qt::NoFocus);
  ToolBar1->addWidget(ToolButton1);
  ToolButton2 = new QToolButton(ToolBar1);
  ToolButton2->setDefaultAction(EditCancelAction);
  ToolButton2->setFixedHeight(21);
  ToolButton2->setFocusPolicy(Qt::NoFocus);
  ToolBar1->addWidget(ToolButton2);
  ToolBar1->setGeometry(0, 0, width(), ToolBar1->sizeHint().height());

  Bevel1 = new QFrame(this);
  Bevel1->setFrameStyle(QFrame::HLine | QFrame::Sunken);
  Bevel1->setGeometry(0, 0, width(), 2);

  FKeys = new TEditFormKeys(this);
  qApp->installEventFilter(FKeys);
}

// Taken off first, so that events sent while the form is being torn down no longer reach a filter
// that reads its members.
TQnTypeEditForm::~TQnTypeEditForm() { qApp->removeEventFilter(FKeys); }

void TQnTypeEditForm::GetTypeName(std::string& Name) {
  Name = Definition ? Definition->Values("type") : std::string();
}

// The order matters: Prepare builds the choices, SetValue can then select among them, and
// AfterShow sees the finished state. Without a frame nothing is done.
void TQnTypeEditForm::Activate() {
  if (!Frame) return;
  if (QWidget* focus = Frame->Prepare()) {
    focus->setFocus();
    focus->installEventFilter(FKeys);
  }
  Frame->SetValue(InitialValue);
  Frame->AfterShow();
}

bool TQnTypeEditForm::ClickOutside(const QPoint& Point) {
  // Right and bottom edges are exclusive: in a form 222 wide, x = 221 is inside and x = 222
  // cancels.
  if (Point.x() >= 0 && Point.y() >= 0 && Point.x() < width() && Point.y() < height()) return false;
  done(kQnTypeCancel);
  return true;
}

// Esc of the dialog, a click outside the popup and a close of the window
// system all end here: they cancel with 2, never with QDialog's 0.
void TQnTypeEditForm::reject() { done(kQnTypeCancel); }

void TQnTypeEditForm::mousePressEvent(QMouseEvent* E) {
  if (ClickOutside(E->position().toPoint())) return;
  TQnForm::mousePressEvent(E);
}

// ---------------------------------------------------------------------------
// ShowTypeEditor

int ShowTypeEditor(const TQnRect& Rect, std::string& Value, const std::string& TypeName,
                   TQnDocument* DataDocument, TQnDocument* Definition) {
  // The unique_ptr frees the form, and the frame it owns, on each return and when Prepare or
  // SetValue throws.
  auto form = std::make_unique<TQnTypeEditForm>(qnActiveOwner());
  form->DataDocument = DataDocument;
  form->Definition = Definition;
  // The definition's own type wins over the name the caller gives.
  std::string name = TypeName;
  if (Definition || TypeName.empty()) form->GetTypeName(name);
  form->ValueType = FindType(name);
  if (!form->ValueType) return kQnTypeNoEditor;
  const TClass frameClass = form->ValueType->GetFrameClass();
  // This test is what makes the static_cast of the created component below valid. Both early
  // returns leave Value as it was.
  if (!frameClass || !frameClass->InheritsFrom(TQnTypeFrame::StaticClass())) return kQnTypeNoEditor;

  QPoint anchor(Rect.Left, Rect.Top);
  if (anchor.isNull()) anchor = QCursor::pos();

  auto* frame = static_cast<TQnTypeFrame*>(frameClass->Create(form.get()));
  form->Frame = frame;
  frame->Definition = form->Definition;
  frame->DataDocument = form->DataDocument;
  frame->setParent(form.get());
  const int barHeight = form->ToolBar1->height();
  frame->move(0, barHeight);
  form->ToolBar1->setFixedWidth(frame->width());
  form->Bevel1->setFixedWidth(frame->width());
  // The frame starts right under the bar, so the two heights add up to the form's; the width is
  // the frame's alone.
  form->setFixedSize(frame->width(), barHeight + frame->height());

  // Below the field; above it where the screen ends below, and aligned to
  // the field's right edge where the screen ends on the right.
  QScreen* screen = QGuiApplication::screenAt(anchor);
  if (!screen) screen = QGuiApplication::primaryScreen();
  const QRect area = screen ? screen->geometry() : QRect(0, 0, 1 << 15, 1 << 15);
  int left = anchor.x();
  int top = Rect.Bottom;
  // QRect::bottom() is the last row inside, hence the + 1. On a screen 1080 high, a form of 262
  // for a field from 980 to 1000 would end at 1262, so it goes to 980 - 262 = 718.
  if (top + form->height() > area.bottom() + 1) top = anchor.y() - form->height();
  // On a screen 1920 wide, a form of 320 at 1700 would end at 2020; with the field's right edge at
  // 1800 it moves to 1480.
  if (left + form->width() > area.right() + 1) left = Rect.Right - form->width();
  form->move(left, top);

  // Changing the parent of a QWidget hides it, so it has to be shown again explicitly.
  frame->show();
  form->InitialValue = Value;
  // The popup is prepared before its modal loop starts: what the frame
  // raises then reaches the caller directly.
  form->Activate();
  const int result = qnExecModal(*form);
  // The frame is still alive here because the form is freed only on return. Results 3 and 4 also
  // take the value and tell the caller which way to go on.
  if (result != kQnTypeCancel) frame->GetValue(Value);
  return result;
}

}  // namespace qn
