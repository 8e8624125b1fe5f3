// Interfaces and their actions: the module behind a window, with the user's
// access grants, the context the user points at, linked interfaces, and
// the actions its definition declares.
//
// A TQnInterface is a proxy module (the desktop object, HTML forms, tree
// forms and views descend from it). On top of its module it keeps granted
// access names (name=value entries), context elements (elements of
// documents) with context access entries valid while they are set, the ids
// of linked interfaces whose actions are also found here, and the actions
// read from "interface" elements of its definition. A TQnAction is a
// prioritised action whose enabled, visible and checked states follow its
// access rules and context matches; executing it calls the script procedure
// "On_" + id + "_Execute" (or its own handler name) through the interface's
// event dispatch.
//
// Actions find the data they work on through the gadget (IQnGadget) that
// triggered them: their action component or the nearest of its owners that
// implements it. They find their interface from the action component (or
// themselves) upward through the owners: a TQnInterface, or a window that
// implements IQnInterfaceHost.
//
// Ownership: the interface owns its actions (components) and its context
// elements; the action list is the window's and only hosts the actions.
// Context elements keep their element as a bookmark, so an element removed
// from its document reads as none instead of dangling.
//
// Traps: the interface's actions are freed by Clear and by every reload of
// the definition; never keep a TQnAction across them. An action's chosen
// context points into its interface's context list and is cleared with it.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/rtlLists.h"
#include "platform/rtl/rtlUnits.h"
#include "qn/host/qnActions.h"
#include "qn/host/qnModules.h"

struct _xmlNode;

namespace qn {

class TQnDocument;
class TQnInterface;
class TQnAction;

// What a control that triggers actions offers them (view frames, tool
// buttons, date pickers, edit boxes, combo boxes, track bars, menu items).
// Implemented by components; actions find it with dynamic_cast.
class IQnGadget {
 public:
  virtual std::string DocumentPath() = 0;
  virtual TQnDocument* Document() = 0;
  virtual std::string Param() = 0;
  virtual std::string Caption() = 0;
  virtual void SetParam(const std::string& Text) = 0;
  virtual TQnInterface* ScriptInterface() = 0;

 protected:
  ~IQnGadget() = default;
};

// A window that hosts a script interface (the desktop window, form frames,
// views). Implemented by components; actions find it with dynamic_cast.
class IQnInterfaceHost {
 public:
  virtual TQnInterface* QnInterface() = 0;

 protected:
  ~IQnInterfaceHost() = default;
};

// One element the user points at.
class TQnContextElement {
 public:
  TQnContextElement(const std::string& AName, TQnDocument* ADocument, _xmlNode* AElement);
  const std::string& Name() const { return FName; }
  // The element, or null once it left its document.
  _xmlNode* Element() const;
  // The document, or null once the element is gone from it.
  TQnDocument* Document() const;

 private:
  std::string FName;
  TQnDocument* FDocument;
  uint32_t FElement;  // bookmark
};

// Kinds of access rules; the element names of the rules less "aa".
enum TQnActionAccess : uint8_t {
  aaNone, aaRequires, aaIsValid, aaDisable, aaEnable, aaShow, aaHide, aaCheck, aaUncheck, aaTest
};
QN_ENUM_INFO(TQnActionAccess, "aaNone", "aaRequires", "aaIsValid", "aaDisable", "aaEnable", "aaShow", "aaHide",
             "aaCheck", "aaUncheck", "aaTest");

struct TQnActionRule {
  std::string Text;
  TQnActionAccess Kind = aaNone;
};

// An action with a priority that orders it in menus and bars.
class TPriorityAction : public TAction {
  QN_CLASS(TPriorityAction, TAction)

 public:
  explicit TPriorityAction(TComponent* AOwner) : TAction(AOwner) {}
  uint16_t Priority() const { return FPriority; }
  void SetPriority(uint16_t Value) { FPriority = Value; }

 private:
  uint16_t FPriority = 0;
};

// The order in which menus and bars show actions: higher Priority first,
// equal priorities in their given order. Actions without a priority count
// as 0.
std::vector<TAction*> qnActionsByPriority(std::vector<TAction*> Actions);

// An action of an interface's definition.
class TQnAction : public TPriorityAction {
  QN_CLASS(TQnAction, TPriorityAction)

 public:
  // Installs the execute and update handlers.
  explicit TQnAction(TComponent* AOwner);
  ~TQnAction() override;

  // The execute event: runs the handler procedure (see the source).
  virtual void ExecuteHandler(TObject* Sender);
  // The update event: enabled, visible and checked from the rules and the
  // context.
  virtual void UpdateHandler(TObject* Sender);
  // Reads the action element at the document's current element.
  virtual void LoadFromXml(TQnDocument* Document);

  const std::vector<TQnActionRule>& Rules() const { return FRules; }
  const std::vector<std::string>& Matches() const { return FMatches; }
  // The handler name as set; empty means "On_" + Name + "_Execute".
  const std::string& Handler() const { return FHandler; }
  void SetHandler(const std::string& Value) { FHandler = Value; }
  // The procedure executing calls.
  std::string HandlerName() const;
  // The action's own parameter.
  const std::string& OwnParam() const { return FParam; }
  // Stores the parameter and hands it to every linked gadget.
  void SetParam(const std::string& Text);
  // The access name that enabled the action at the last update.
  const std::string& Why() const { return FWhy; }
  TQnContextElement* ChosenContext() const { return FChosenContext; }
  void SetChosenContext(TQnContextElement* Value) { FChosenContext = Value; }

  // What the action works on: the gadget that triggered it, its interface,
  // and the values the gadget gives (with the action's own as fallback).
  IQnGadget* Gadget() const;
  TQnInterface* QnInterface() const;
  std::string DocumentPath() const;
  TQnDocument* Document() const;
  std::string Param() const;
  std::string GadgetCaption() const;

 private:
  std::vector<TQnActionRule> FRules;
  std::vector<std::string> FMatches;
  std::string FHandler;
  std::string FParam;
  std::string FWhy;
  TQnContextElement* FChosenContext = nullptr;
  // The missing handler was told (once per action).
  bool FNoHandlerTold = false;
};

// The gadget of any action: its action component or the nearest owner of
// it that implements IQnGadget; nil for none.
IQnGadget* qnActionGadget(const TAction* A);
// The interface of any action: from its action component (or the action
// itself) upward through owners, the first TQnInterface or window whose
// IQnInterfaceHost answers one; nil for none.
TQnInterface* qnActionInterface(const TAction* A);

class TQnInterface : public TQnProxy {
  QN_CLASS(TQnInterface, TQnProxy)

 public:
  explicit TQnInterface(TComponent* AOwner) : TQnInterface(AOwner, &QnClassInfo) {}
  ~TQnInterface() override;

  static void RegisterScriptMembers(TQnScriptRegistrar& Registrar);
  static std::string RequiredScriptClasses() { return "QnDocument,QnProxy"; }

  // --- Virtual operations, windows override some.
  // The first context action of that name (any case), then the action
  // list's, then each linked interface's; nil for "" or none.
  virtual TAction* FindAction(const std::string& Name);
  virtual std::string SelectedText() { return "?"; }
  virtual bool GetAccess(const std::string& Name);
  virtual bool IsValid(const std::string& Name);
  virtual std::string AccessName(const std::string& Name);
  virtual std::string GetAccessValue(const std::string& Name);
  virtual void SetAccessValue(const std::string& Name, const std::string& Value);
  // Called before a context action's handler runs, with the context's
  // document at the chosen element.
  virtual void PrepareContextAction() {}
  // The module's definition, then the "interface" elements.
  void LoadDefinition(TQnDocument* Document) override;
  // Frees the script and the interface's actions.
  void Clear() override;

  // --- Script-visible members.
  void SetAccess(const std::string& Name, bool Granted);
  bool ExecuteAction(const std::string& S);
  TStringList* AccessList() const { return FAccessList.get(); }

  // --- What the windows call.
  TActionList* ActionList() const { return FActionList; }
  void SetActionList(TActionList* Value);
  void SetAccessText(const std::string& Text);
  void SetContextAccess(const std::string& Text);
  void AddContextElement(const std::string& Name, TQnDocument* Document, _xmlNode* Element);
  void ClearContext();
  // Entries category + "|" + caption with the action as object, for this
  // interface's context actions and then its linked interfaces'.
  void ListContextActions(TStrings* List);
  // The update pass of every action of the action list.
  void UpdateActions();

  int ContextElementCount() const { return static_cast<int>(FContextElements.size()); }
  TQnContextElement* ContextElements(int Index) const { return FContextElements[Index].get(); }
  TStringList* ContextAccess() const { return FContextAccess.get(); }
  int ContextActionCount() const { return static_cast<int>(FContextActions.size()); }
  TQnAction* ContextActions(int Index) const { return FContextActions[Index]; }
  TStringList* Links() const { return FLinks.get(); }
  // The actions this interface made from its definition, in order.
  int OwnActionCount() const { return static_cast<int>(FOwnActions.size()); }
  TQnAction* OwnActions(int Index) const { return FOwnActions[Index]; }

 protected:
  TQnInterface(TComponent* AOwner, TClass Class);
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  void FreeOwnActions();
  void LoadActions(TQnDocument* Document);

  std::unique_ptr<TStringList> FAccessList;
  TActionList* FActionList = nullptr;
  std::vector<std::unique_ptr<TQnContextElement>> FContextElements;
  std::unique_ptr<TStringList> FContextAccess;
  std::vector<TQnAction*> FContextActions;
  std::unique_ptr<TStringList> FLinks;
  std::vector<TQnAction*> FOwnActions;
};

// Name matching of access names: "" matches nothing; a pattern ending in
// "*" matches names beginning with the rest (upper case); otherwise, and
// when that fails, equal texts ignoring case.
bool AccessNameMatches(const std::string& Pattern, const std::string& Name);

// The desktop object, for "desktop." access names; filled by the desktop.
// Unset (or answering nil), such names are not granted and have no value.
using TQnDesktopInterfaceHook = TQnInterface* (*)();
extern TQnDesktopInterfaceHook DesktopInterfaceHook;
// The keyword of a grant of a named login, for "affinity." access names;
// filled by the affinities. Unset, such names are not granted.
using TQnAffinityKeywordHook = std::string (*)(const std::string& Login, const std::string& Grant);
extern TQnAffinityKeywordHook AffinityKeywordHook;
// Tells the application's author something the program found wrong in the
// application without failing the call (an action whose handler no script
// exports); filled by the desktop (error window, or the open trace window).
// The text is traced in any case.
using TQnAuthorNoticeHook = void (*)(const std::string& Text);
extern TQnAuthorNoticeHook AuthorNoticeHook;

// Classes of the windows that scripts of interfaces reach through their
// actions (the gadgets that triggered them); filled by the view frames and
// run by every interface's registration. Unset, scripts see none of them.
using TQnInterfaceClassesHook = void (*)(TQnScriptRegistrar& Registrar);
extern TQnInterfaceClassesHook InterfaceClassesHook;

// Script-visible routines of actions (also used by gadgets).
bool qnActionActivate(TObject* A);
void qnSetParam(TObject* A, const std::string& Param);
std::string qnGetParam(TObject* A);

extern const TQnUnit qnInterfacesUnit;

}  // namespace qn
