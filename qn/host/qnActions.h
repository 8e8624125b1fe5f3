// Actions: commands that menus, tool buttons and keys trigger, with the
// states (enabled, visible, checked) the window shows for them.
//
// A TAction is both a component (its owner frees it; scripts see it as
// "TAction") and a QAction (menus, tool bars and widgets show it). It is
// never given a Qt parent: the component owner alone frees it, so `delete`
// always runs the component's BeforeDestruction first. Texts are code page
// 1250 here and UTF-16 inside the QAction.
//
// Qt has no update pass of its own: whoever shows actions calls Update (one
// action) or TActionList::UpdateActions (all of a list) when their states
// may have changed, typically at an idle pass and before a menu opens.
// Execute updates the action first and runs it only while it is enabled.
//
// Triggering by Qt (a click, a menu, a shortcut) runs Execute; a failure of
// the handler cannot cross Qt's frames and goes to ActionErrorHook.
//
// Checked is the action's own state: Qt's automatic toggling on a click is
// undone before the handler runs.
//
// Main thread only.
#pragma once

#include <QAction>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "platform/rtl/rtlClasses.h"

namespace qn {

class TAction;
class TActionList;

enum THelpType : uint8_t { htKeyword, htContext };
QN_ENUM_INFO(THelpType, "htKeyword", "htContext");

// Receives the failure of an action that Qt triggered. Unset, the message
// goes to the trace and to the standard error.
using TQnActionErrorHook = void (*)(std::exception_ptr Error);
extern TQnActionErrorHook ActionErrorHook;

// Asked before an action's handler runs, once its update pass found it
// enabled: false keeps the handler from running (Execute then answers
// false). The form views use it to write a field's pending edit back first.
using TQnActionGuardHook = bool (*)(TAction* Action);
extern TQnActionGuardHook ActionGuardHook;

// Told each time an action's handler is about to run (after the guard): the
// desktop takes an application's first action as the sign that its user is
// at work.
using TQnActionRunHook = void (*)(TAction* Action);
extern TQnActionRunHook ActionRunHook;

// The key sequence of a shortcut code (qnToShortCut); empty for 0.
QKeySequence qnShortCutToKeySequence(uint16_t ShortCut);

class TAction : public TComponent, public QAction {
  QN_CLASS(TAction, TComponent)

 public:
  explicit TAction(TComponent* AOwner);
  ~TAction() override;

  std::string Caption() const;
  void SetCaption(const std::string& Value);
  std::string Hint() const;
  void SetHint(const std::string& Value);
  std::string Category() const { return FCategory; }
  void SetCategory(const std::string& Value) { FCategory = Value; }
  std::string HelpKeyword() const { return FHelpKeyword; }
  void SetHelpKeyword(const std::string& Value) { FHelpKeyword = Value; }
  THelpType HelpType() const { return FHelpType; }
  void SetHelpType(THelpType Value) { FHelpType = Value; }
  int32_t ImageIndex() const { return FImageIndex; }
  void SetImageIndex(int32_t Value) { FImageIndex = Value; }
  // The shortcut code of the first key sequence (0 for none); the secondary
  // ones follow it in the QAction's list.
  uint16_t ShortCut() const { return FShortCut; }
  void SetShortCut(uint16_t Value);
  const std::vector<uint16_t>& SecondaryShortCuts() const { return FSecondaryShortCuts; }
  void AddSecondaryShortCut(uint16_t Value);

  bool Enabled() const { return isEnabled(); }
  void SetEnabled(bool Value) { setEnabled(Value); }
  bool Visible() const { return isVisible(); }
  void SetVisible(bool Value) { setVisible(Value); }
  bool Checked() const { return FChecked; }
  void SetChecked(bool Value);

  // The component that triggered the action (a gadget of a window), or nil;
  // cleared when that component is freed.
  TComponent* ActionComponent() const { return FActionComponent; }
  void SetActionComponent(TComponent* Value);

  // The list the action is in, or nil; setting moves it between lists.
  TActionList* ActionList() const { return FActionList; }
  void SetActionList(TActionList* Value);

  // The objects that show the action (widgets, menus), in the order they
  // took it.
  QList<QObject*> LinkedObjects() const { return associatedObjects(); }

  // Update first; then, while enabled and ActionGuardHook lets it,
  // OnExecute: true when a handler ran.
  virtual bool Execute();
  // Execute with Component as the action component, which is reset
  // afterwards (also when the handler fails): how a control runs its
  // action.
  bool ExecuteFor(TComponent* Component);
  // The update pass of this action: OnUpdate when assigned (true), else
  // false.
  virtual bool Update();

  TNotifyEvent OnExecute;
  TNotifyEvent OnUpdate;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  friend class TActionList;
  void ApplyShortCuts();
  void Triggered();

  std::string FCategory;
  std::string FHelpKeyword;
  THelpType FHelpType = htKeyword;
  int32_t FImageIndex = -1;
  uint16_t FShortCut = 0;
  std::vector<uint16_t> FSecondaryShortCuts;
  bool FChecked = false;
  TComponent* FActionComponent = nullptr;
  TActionList* FActionList = nullptr;
};

// An ordered list of actions that does not own them; an action or list that
// is freed leaves the other.
class TActionList : public TComponent {
  QN_CLASS(TActionList, TComponent)

 public:
  explicit TActionList(TComponent* AOwner) : TComponent(AOwner) {}
  ~TActionList() override;

  int ActionCount() const { return static_cast<int>(FActions.size()); }
  TAction* Actions(int Index) const { return FActions[Index]; }
  // The first action whose component name equals Name (any letter case);
  // nil for none or "".
  TAction* FindAction(const std::string& Name) const;
  // The update pass of every action, in list order.
  void UpdateActions();

 private:
  friend class TAction;
  std::vector<TAction*> FActions;
};

}  // namespace qn
