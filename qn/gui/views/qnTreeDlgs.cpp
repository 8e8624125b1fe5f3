// The tree dialogs (see the header).
#include "qn/gui/views/qnTreeDlgs.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <memory>
#include <span>

#include "platform/rtl/rtlVariants.h"
#include "qn/common/qnCommon_Desktop.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/common/qnModals.h"
#include "qn/common/qnWaits.h"
#include "qn/documents/qnDocuments.h"
#include "qn/gui/dialogs/qnDlgSupport.h"
#include "qn/gui/dialogs/qnDlgs.h"
#include "qn/gui/types/qnBuiltinTypes_Frames.h"
#include "qn/gui/views/qnTreeFrames.h"
#include "qn/host/qnModules.h"

namespace qn {

// Lets the user pick a value from a tree in a modal window, either from a data document shown by
// rules or from a tree-typed definition. qnModalTree builds a TQnTreeDialog, fills its frame
// inside one update bracket, runs it and copies the chosen path and value back before the dialog
// is freed. Inside the dialog, keys, buttons and the popup menu share QAction objects, whose
// enabled state UpdateActions derives from the frame's current value. Initializing the unit puts
// both entry functions into hooks, and finalizing it clears them.
QN_DEFINE_CLASS(TQnTreeDialog);

namespace {

QAction* TreeDlgAction(QWidget* Form, const char* Caption, const char* Hint, const QList<QKeySequence>& Keys) {
  auto* a = new QAction(qnCz(Caption), Form);
  a->setToolTip(qnCz(Hint));
  a->setStatusTip(qnCz(Hint));
  a->setShortcuts(Keys);
  a->setShortcutContext(Qt::WindowShortcut);
  // A shortcut works only once its action belongs to a widget, so the form takes the action even
  // when no button shows it.
  Form->addAction(a);
  return a;
}

QPushButton* TreeDlgButton(QWidget* Parent, QAction* Action) {
  auto* b = new QPushButton(Action->text(), Parent);
  // Without this, QDialog would make a focused button the one that Enter presses.
  b->setAutoDefault(false);
  QObject::connect(b, &QPushButton::clicked, Action, [Action] { Action->trigger(); });
  // The button follows the action's enabled state for good, while its caption is copied just once,
  // at creation.
  QObject::connect(Action, &QAction::changed, b, [b, Action] { b->setEnabled(Action->isEnabled()); });
  b->setEnabled(Action->isEnabled());
  return b;
}

// The window frame a border style names.
void TreeDlgApplyBorder(QDialog* Form, TFormBorderStyle Style) {
  Qt::WindowFlags flags = Qt::Dialog;
  switch (Style) {
    case bsNone:
      flags |= Qt::FramelessWindowHint;
      break;
    case bsToolWindow:
    case bsSizeToolWin:
      flags = Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
      break;
    case bsSizeable:
      flags |= Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinMaxButtonsHint;
      break;
    default:
      flags |= Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
      break;
  }
  // This replaces the flags set by the constructor. Qt hides a visible window when its flags
  // change, so the call belongs before the dialog is shown.
  Form->setWindowFlags(flags);
}

}  // namespace

TQnTreeDialog::TQnTreeDialog(TComponent* AOwner) : TQnForm(AOwner) {
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setToolTip(qnCz("Dialog pro stromový výběr"));
  resize(605, 347);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  TreeFormFrame = new TQnTreeFormFrame(this);
  layout->addWidget(TreeFormFrame, 1);

  OkAction = TreeDlgAction(this, "OK", "Potvrdit a ukončit", {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
  AddAction = TreeDlgAction(this, "&Přidat", "Přidat vybranou položku",
                            {QKeySequence(Qt::SHIFT | Qt::Key_Return), QKeySequence(Qt::SHIFT | Qt::Key_Enter)});
  NextAction = TreeDlgAction(this, "Další...", "Zadat a hned další",
                             {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)});
  SelectAction = TreeDlgAction(this, "Vybrat", "Vybrat danou položku", {QKeySequence(Qt::Key_Space)});
  QObject::connect(OkAction, &QAction::triggered, OkAction, [this] { OkExecute(); });
  QObject::connect(AddAction, &QAction::triggered, AddAction, [this] {
    if (AddAction->isEnabled()) done(kQnTreeAdd);
  });
  QObject::connect(NextAction, &QAction::triggered, NextAction, [this] {
    if (NextAction->isEnabled()) done(kQnTreeNext);
  });
  QObject::connect(SelectAction, &QAction::triggered, SelectAction, [this] {
    // The grey "not yet chosen" box counts as not ticked, so repeated presses of Space take a node
    // from image 1 to 3, then 2, then 3 again.
    if (SelectAction->isEnabled()) TreeFormFrame->SetTicked(!TreeFormFrame->IsTicked());
  });

  QTreeWidget* tree = TreeFormFrame->TreeView1;
  PopupMenu1 = new QMenu(this);
  PopupMenu1->addActions({OkAction, AddAction, NextAction, SelectAction});
  tree->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(tree, &QWidget::customContextMenuRequested, tree, [this, tree](const QPoint& P) {
    // A right click selects the node under the mouse first.
    if (QTreeWidgetItem* item = tree->itemAt(P)) tree->setCurrentItem(item);
    // The point arrives in viewport coordinates, hence the mapping through the viewport and not
    // through the tree.
    PopupMenu1->popup(tree->viewport()->mapToGlobal(P));
  });
  QObject::connect(tree, &QTreeWidget::itemDoubleClicked, tree, [this] { TreeDoubleClick(); });
  // The frame connected its own handler to this signal in its constructor. Qt calls handlers in
  // the order of connection, so SelectedValue is already the new node's when UpdateActions reads
  // it.
  QObject::connect(tree, &QTreeWidget::currentItemChanged, tree, [this] { UpdateActions(); });

  auto* panel = new QWidget(this);
  auto* row = new QHBoxLayout(panel);
  row->addStretch(1);
  Button1 = TreeDlgButton(panel, OkAction);
  Button1->setDefault(true);
  Button2 = new QPushButton(QStringLiteral("Storno"), panel);
  Button2->setAutoDefault(false);
  // No action stands behind this button, so UpdateActions never disables it.
  QObject::connect(Button2, &QPushButton::clicked, Button2, [this] { done(kQnTreeCancel); });
  Button3 = TreeDlgButton(panel, AddAction);
  Button4 = TreeDlgButton(panel, NextAction);
  for (QPushButton* b : {Button1, Button2, Button3, Button4}) row->addWidget(b);
  layout->addWidget(panel);
  // Esc cancels as the "Storno" button does.
  auto* escape = new QAction(this);
  escape->setShortcut(Qt::Key_Escape);
  escape->setShortcutContext(Qt::WindowShortcut);
  addAction(escape);
  QObject::connect(escape, &QAction::triggered, escape, [this] { done(kQnTreeCancel); });
  // Has to come after the frame and the four actions exist, since it uses them all. No value is
  // selected yet, so OK, Add and Next start disabled.
  UpdateActions();
}

// A node can be confirmed only if it carries a value. Caption groups have none, and neither do
// branches without a "nonterminal-value" rule, so on those OK, Add and Next are disabled.
void TQnTreeDialog::UpdateActions() {
  const bool value = !TreeFormFrame->SelectedValue().empty();
  OkAction->setEnabled(value);
  AddAction->setEnabled(AddAllowed && value);
  NextAction->setEnabled(NextAllowed && value);
  SelectAction->setEnabled(TreeFormFrame->TreeSelection());
}

// The OK button and menu item land here too, so a click on OK with Ctrl held answers 4 when Next
// is enabled. With Ctrl and Shift both held, Next is tried first.
void TQnTreeDialog::OkExecute() {
  UpdateActions();
  if (!OkAction->isEnabled()) return;
  const Qt::KeyboardModifiers keys = QGuiApplication::keyboardModifiers();
  if ((keys & Qt::ControlModifier) && NextAction->isEnabled()) done(kQnTreeNext);
  else if ((keys & Qt::ShiftModifier) && AddAction->isEnabled()) done(kQnTreeAdd);
  else done(kQnTreeOk);
}

// A held key whose action is disabled falls through to the next choice. OkAction leads to
// OkExecute, which tests the keys once more.
void TQnTreeDialog::TreeDoubleClick() {
  UpdateActions();
  const Qt::KeyboardModifiers keys = QGuiApplication::keyboardModifiers();
  if ((keys & Qt::ControlModifier) && NextAction->isEnabled()) NextAction->trigger();
  else if ((keys & Qt::ShiftModifier) && AddAction->isEnabled()) AddAction->trigger();
  else if (OkAction->isEnabled()) OkAction->trigger();
}

int32_t qnModalTree(TQnDocument* Rules, TQnDocument* Data, std::string& Path, TQnModule* Context,
                    std::string& Value) {
  struct TFree {
    TQnTreeDialog* Dialog;
    ~TFree() {
      try {
        // The frame is closed while the dialog still exists, and the handler below keeps a close
        // error from leaving the destructor.
        qnCloseFrame(Dialog->TreeFormFrame);
      } catch (const std::exception& E) {
        // The dialog goes in any case; a failing close handler is traced.
        qnTrace(std::string("Tree dialog: ") + E.what());
      }
      delete static_cast<TObject*>(Dialog);
    }
  } owner{new TQnTreeDialog(qnActiveOwner())};
  TQnTreeDialog* dlg = owner.Dialog;
  TQnTreeFormFrame* frame = dlg->TreeFormFrame;
  qnWaitCursorOn();
  try {
    // One bracket around all the setters builds the tree once, at EndUpdate, with rules, data and
    // selection complete. The bracket inside SetRules only nests, taking the depth from 1 to 2 and
    // back.
    frame->BeginUpdate();
    try {
      frame->SetRules(Rules);
      frame->SetData(Data);
      // The caption is known only after SetRules has read it.
      dlg->setWindowTitle(qnQStr(frame->Caption()));
      frame->ScriptInterface()->SetObjects("Context", Context);
      // Must precede EndUpdate, because restoring the selection there may already report the node
      // to the context form.
      frame->SetContextForm(Context);
      if (Rules && Rules->IsSpecified("layout")) {
        Rules->DocAccessPath("layout");
        try {
          TreeDlgApplyBorder(dlg, qnBorderStyleOf(Rules->Values("border"), bsDialog));
          QRect screen(0, 0, 1024, 768);
          if (QScreen* s = QGuiApplication::primaryScreen()) screen = s->geometry();
          // Right and bottom are left plus width and top plus height. For a screen 1024 wide
          // starting at 0 that gives 1024, whereas QRect::right() would give 1023.
          const TQnRect whole{screen.left(), screen.top(), screen.left() + screen.width(),
                              screen.top() + screen.height()};
          const TQnRect rect = GetLayoutRect(Rules, whole, TQnRect{dlg->x(), dlg->y(), dlg->x() + dlg->width(),
                                                                   dlg->y() + dlg->height()});
          dlg->setGeometry(rect.Left, rect.Top, rect.Width(), rect.Height());
        } catch (...) {
          // The cursor of the rules goes back from "layout" on the failing path as well.
          Rules->DocRelease();
          throw;
        }
        Rules->DocRelease();
      }
      dlg->AddAllowed = Rules && Rules->ValueB("add-allowed", false);
      dlg->NextAllowed = Rules && Rules->ValueB("next-allowed", false);
      frame->SetSelectedPath(Path);
      frame->SetSelectedValue(Value);
    } catch (...) {
      // Closes the bracket after a failure. A second error from the rebuild is dropped so that the
      // first one reaches the caller.
      try {
        frame->EndUpdate();
      } catch (...) {
      }
      throw;
    }
    frame->EndUpdate();
    // Needed even after the rebuild: if no node matched, no selection signal came, and AddAllowed
    // and NextAllowed were set only a moment ago.
    dlg->UpdateActions();
    frame->ScriptInterface()->ExecuteSafe("On_Form_Open2", Variant::Null(), std::span<const Variant>());
  } catch (...) {
    qnWaitCursorOff();
    throw;
  }
  qnWaitCursorOff();
  frame->TreeView1->setFocus();
  int result = qnExecModal(*dlg);
  // Any other result, such as the 0 QDialog gives for a rejection, becomes 2.
  if (result != kQnTreeOk && result != kQnTreeNext && result != kQnTreeAdd) result = kQnTreeCancel;
  if (result != kQnTreeCancel) {
    Path = frame->SelectedPath();
    Value = frame->SelectedValue();
  }
  return result;
}

// ---------------------------------------------------------------------------

TQnTreeMenuFrm::TQnTreeMenuFrm(QWidget* Parent) : QDialog(Parent) {
  setWindowTitle(qnCz("Výběr"));
  resize(507, 412);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // Created without an owner and then given the dialog as its Qt parent, which deletes it.
  TypeTreeFrame = new TQnTypeTreeFrame(nullptr);
  TypeTreeFrame->setParent(this);
  layout->addWidget(TypeTreeFrame, 1);
  layout->addWidget(qnNewOkCancelPanel(this, OkButton, CancelButton));
  // After the editor's own handling of a double click (connected first).
  QObject::connect(TypeTreeFrame->TreeView1, &QTreeWidget::itemDoubleClicked, this, [this] { done(kQnDlgOk); });
}

// Each activation puts the focus on the tree, also when the user returns from another window.
bool TQnTreeMenuFrm::event(QEvent* E) {
  if (E->type() == QEvent::WindowActivate) {
    if (QWidget* focus = TypeTreeFrame->TreeView1) focus->setFocus();
  }
  return QDialog::event(E);
}

// The definition has to be set before Prepare is called. Value is not read to preselect anything,
// and it stays untouched unless the answer is OK.
bool qnTreeSelect(const std::string& Caption, TQnDocument* Definition, std::string& Value) {
  auto form = std::make_unique<TQnTreeMenuFrm>(nullptr);
  form->TypeTreeFrame->Definition = Definition;
  QWidget* focus = form->TypeTreeFrame->Prepare();
  if (focus) focus->setFocus();
  form->setWindowTitle(qnQStr(Caption));
  if (qnExecModal(*form) != kQnDlgOk) return false;
  form->TypeTreeFrame->GetValue(Value);
  return true;
}

namespace {

// Adapts the argument order: the hook passes Value before Context, qnModalTree takes Context
// first.
int32_t TreeDlgsModalTree(TQnDocument* Params, TQnDocument* Data, std::string& Path, std::string& Value,
                          TQnModule* Context) {
  return qnModalTree(Params, Data, Path, Context, Value);
}

void TreeDlgsInitialize() {
  ModalTreeHook = TreeDlgsModalTree;
  TreeSelectHook = qnTreeSelect;
}

void TreeDlgsFinalize() {
  ModalTreeHook = nullptr;
  TreeSelectHook = nullptr;
}

}  // namespace

const TQnUnit qnTreeDlgsUnit = {"qnTreeDlgs", TreeDlgsInitialize, TreeDlgsFinalize};

}  // namespace qn
