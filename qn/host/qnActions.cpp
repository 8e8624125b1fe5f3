// See qnActions.h.
#include "qn/host/qnActions.h"

#include <QKeySequence>
#include <algorithm>
#include <iostream>

#include "platform/rtl/rtlCodePage.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/common/qnCommon_Texts.h"

namespace qn {

// Runs commands on request and keeps what the window shows of them inside a QAction. A Qt trigger
// enters through Triggered, which restores the checked state and calls Execute; that runs the
// update pass, tests the enabled state, asks the guard hook, tells the run hook and then calls
// OnExecute. An action and its list point at each other, and SetActionList and both destructors
// keep the two sides in step. Handlers and guards may free the action, so the guard step and
// ExecuteFor's reset compare handles before they touch it again.
QN_DEFINE_CLASS_PROPS(TAction, qnProp<&TAction::Enabled, &TAction::SetEnabled>("Enabled"),
                      qnProp<&TAction::Visible, &TAction::SetVisible>("Visible"),
                      qnProp<&TAction::Checked, &TAction::SetChecked>("Checked"),
                      qnProp<&TAction::Hint, &TAction::SetHint>("Hint"),
                      qnProp<&TAction::Category, &TAction::SetCategory>("Category"),
                      qnProp<&TAction::HelpKeyword, &TAction::SetHelpKeyword>("HelpKeyword"),
                      qnProp<&TAction::ImageIndex, &TAction::SetImageIndex>("ImageIndex"),
                      qnProp<&TAction::ShortCut, &TAction::SetShortCut>("ShortCut"));
QN_DEFINE_CLASS(TActionList);

namespace {

QString ToQ(const std::string& S) { return QString::fromUtf8(qnCp1250ToUtf8(S)); }
std::string FromQ(const QString& S) { return qnUtf8ToCp1250(S.toUtf8().toStdString()); }

// Shortcut codes keep a virtual-key code in the low byte and the modifiers
// in the high bits.
constexpr uint16_t scShift = 0x2000;
constexpr uint16_t scCtrl = 0x4000;
constexpr uint16_t scAlt = 0x8000;

struct TKeyMap {
  uint8_t Code;
  Qt::Key Key;
};
constexpr TKeyMap KeyMap[] = {
    {0x08, Qt::Key_Backspace}, {0x09, Qt::Key_Tab},      {0x0D, Qt::Key_Return}, {0x1B, Qt::Key_Escape},
    {0x20, Qt::Key_Space},     {0x21, Qt::Key_PageUp},   {0x22, Qt::Key_PageDown}, {0x23, Qt::Key_End},
    {0x24, Qt::Key_Home},      {0x25, Qt::Key_Left},     {0x26, Qt::Key_Up},     {0x27, Qt::Key_Right},
    {0x28, Qt::Key_Down},      {0x2D, Qt::Key_Insert},   {0x2E, Qt::Key_Delete},
};

// Digits and capital letters have the same values in Qt::Key, so they are cast directly. Function
// keys are an offset: 0x74 gives Key_F1 + 4, which is Key_F5. The table holds the rest, and a code
// found nowhere gives Key_unknown.
Qt::Key KeyOfCode(uint8_t Code) {
  if ((Code >= '0' && Code <= '9') || (Code >= 'A' && Code <= 'Z')) return static_cast<Qt::Key>(Code);
  if (Code >= 0x70 && Code <= 0x87) return static_cast<Qt::Key>(Qt::Key_F1 + (Code - 0x70));
  for (const TKeyMap& k : KeyMap)
    if (k.Code == Code) return k.Key;
  return Qt::Key_unknown;
}

}  // namespace

TQnActionErrorHook ActionErrorHook = nullptr;
TQnActionGuardHook ActionGuardHook = nullptr;
TQnActionRunHook ActionRunHook = nullptr;

// Example: 0x4053 has the low byte 0x53 ('S') and the scCtrl bit, so it gives Ctrl+S. An unknown
// key gives an empty sequence even when modifier bits are set.
QKeySequence qnShortCutToKeySequence(uint16_t ShortCut) {
  const Qt::Key key = KeyOfCode(static_cast<uint8_t>(ShortCut & 0xFF));
  if (key == Qt::Key_unknown) return {};
  Qt::KeyboardModifiers mods;
  if (ShortCut & scShift) mods |= Qt::ShiftModifier;
  if (ShortCut & scCtrl) mods |= Qt::ControlModifier;
  if (ShortCut & scAlt) mods |= Qt::AltModifier;
  return QKeySequence(QKeyCombination(mods, key));
}

// ---------------------------------------------------------------- actions

TAction::TAction(TComponent* AOwner) : TComponent(AOwner), QAction(nullptr) {
  QObject::connect(this, &QAction::triggered, [this] { Triggered(); });
}

// Leaves the list first, so that the list keeps no pointer to a freed action.
TAction::~TAction() { SetActionList(nullptr); }

std::string TAction::Caption() const { return FromQ(text()); }
void TAction::SetCaption(const std::string& Value) { setText(ToQ(Value)); }
std::string TAction::Hint() const { return FromQ(toolTip()); }
void TAction::SetHint(const std::string& Value) {
  setToolTip(ToQ(Value));
  setStatusTip(ToQ(Value));
}

void TAction::SetShortCut(uint16_t Value) {
  FShortCut = Value;
  ApplyShortCuts();
}

void TAction::AddSecondaryShortCut(uint16_t Value) {
  FSecondaryShortCuts.push_back(Value);
  ApplyShortCuts();
}

// Rebuilds the whole Qt list from the stored codes after each change. Secondary codes without a
// known key are dropped, while the primary one keeps its place: primary 0 with secondary 0x70
// gives an empty sequence followed by F1.
void TAction::ApplyShortCuts() {
  QList<QKeySequence> keys;
  for (uint16_t code : FSecondaryShortCuts) {
    const QKeySequence k = qnShortCutToKeySequence(code);
    if (!k.isEmpty()) keys.push_back(k);
  }
  // The first key is the primary one, even when it has none.
  keys.push_front(qnShortCutToKeySequence(FShortCut));
  if (keys.size() == 1 && keys.front().isEmpty()) keys.clear();
  setShortcuts(keys);
}

// The action is checkable only while it is checked, so a click on an unchecked one toggles
// nothing. setCheckable precedes setChecked because Qt shows a checked state only on a checkable
// action.
void TAction::SetChecked(bool Value) {
  FChecked = Value;
  setCheckable(Value);
  setChecked(Value);
}

void TAction::SetActionComponent(TComponent* Value) {
  // Setting the same component again must not register a second free notification.
  if (FActionComponent == Value) return;
  if (FActionComponent) FActionComponent->RemoveFreeNotification(this);
  FActionComponent = Value;
  if (Value) Value->FreeNotification(this);
}

void TAction::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FActionComponent) FActionComponent = nullptr;
}

// Leaves the old list before joining the new one, at its end, so an action stands in at most one
// list and only once there.
void TAction::SetActionList(TActionList* Value) {
  if (FActionList == Value) return;
  if (FActionList) {
    auto& list = FActionList->FActions;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  FActionList = Value;
  if (Value) Value->FActions.push_back(this);
}

bool TAction::Execute() {
  // Comes before the test of Enabled, since OnUpdate may change that state.
  Update();
  if (!Enabled() || !OnExecute) return false;
  if (ActionGuardHook) {
    // The guard runs scripts, which may free the action.
    const TQnHandle self = Handle();
    // A guard that answers true but has freed the action also ends here, before OnExecute is read
    // from freed memory.
    if (!ActionGuardHook(this) || qnObjectFromHandle(self) != this) return false;
  }
  if (ActionRunHook) ActionRunHook(this);
  OnExecute(this);
  return true;
}

bool TAction::ExecuteFor(TComponent* Component) {
  SetActionComponent(Component);
  // The handler may free the action.
  const TQnHandle self = Handle();
  // The destructor runs on a normal return and when the handler throws. It resets to nil, not to
  // the component that was set before the call.
  struct TReset {
    TAction* Action;
    TQnHandle Self;
    ~TReset() {
      if (qnObjectFromHandle(Self) == Action) Action->SetActionComponent(nullptr);
    }
  } reset{this, self};
  return Execute();
}

bool TAction::Update() {
  if (!OnUpdate) return false;
  OnUpdate(this);
  return true;
}

// Example for the checked state: FChecked is true, the click makes isChecked false, and the state
// is set back to true before the handler runs.
void TAction::Triggered() {
  // Qt toggles a checkable action before it reports the trigger; the state
  // is the action's own.
  if (isCheckable() && isChecked() != FChecked) setChecked(FChecked);
  try {
    Execute();
  } catch (const EAbort& e) {
    // A quiet abort is no failure (a wait that ended because its view or
    // the program closed): the trace keeps it, no window shows it.
    qnTrace(e.Message());
  } catch (...) {
    if (ActionErrorHook) {
      ActionErrorHook(std::current_exception());
      return;
    }
    // Rethrows the current exception only to sort it: a std::exception has a message to report,
    // anything else gets a line with the name alone.
    try {
      throw;
    } catch (const std::exception& e) {
      qnTrace(std::string("Action ") + Name() + " failed: " + e.what());
      std::cerr << "Action " << Name() << " failed: " << e.what() << "\n";
    } catch (...) {
      qnTrace("Action " + Name() + " failed");
    }
  }
}

// ---------------------------------------------------------------- lists

TActionList::~TActionList() {
  // Clears the back pointers directly; SetActionList(nullptr) would erase from the vector while
  // this loop walks it.
  for (TAction* a : FActions) a->FActionList = nullptr;
}

TAction* TActionList::FindAction(const std::string& Name) const {
  // Without this test an empty name could match an unnamed action.
  if (Name.empty()) return nullptr;
  for (TAction* a : FActions)
    if (qnAnsiSameText(a->Name(), Name)) return a;
  return nullptr;
}

void TActionList::UpdateActions() {
  // An update may change the list (a handler that frees an action): walk a
  // copy and skip what left it.
  const std::vector<TAction*> actions = FActions;
  // The copied pointer is only compared until it is found in the live list, so an action that was
  // freed meanwhile is not dereferenced.
  for (TAction* a : actions)
    if (std::find(FActions.begin(), FActions.end(), a) != FActions.end()) a->Update();
}

}  // namespace qn
