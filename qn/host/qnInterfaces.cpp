// See qnInterfaces.h.
#include "qn/host/qnInterfaces.h"

#include <QVariant>
#include <algorithm>
#include <set>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlNumbers.h"
#include "qn/common/qnCommon_Dates.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/common/qnCommon_Texts.h"
#include "qn/common/qnCommon_Values.h"
#include "qn/common/qnObjects_Binding.h"
#include "qn/common/qnWaits.h"
#include "qn/documents/qnDocs.h"
#include "qn/documents/qnDocuments.h"
#include "qn/documents/qnImageServers.h"
#include "qn/host/qnEngineScripts.h"

namespace qn {

// Ties user actions to the modules that own them: an action is read from the XML definition of an
// interface, gets its enabled, visible and checked state from access rules, and runs a script
// procedure when executed. Loading fills the interface's own actions; UpdateHandler then walks an
// action's rules against the interface's access lists and may choose one context element, and
// ExecuteHandler positions the document on that element before it calls the script. The chosen
// element belongs to the interface, so ClearContext has to reset the actions' pointers before it
// drops the elements. Scripts can free any of these objects, which is why handles and bookmarks
// are checked before a pointer is used again. The last part exposes interfaces and actions to
// scripts.
QN_DEFINE_CLASS_PROPS(TPriorityAction, qnProp<&TPriorityAction::Priority, &TPriorityAction::SetPriority>("Priority"));
QN_DEFINE_CLASS(TQnAction);
QN_DEFINE_CLASS(TQnInterface);

// While this is null there is no desktop: "desktop." names are refused by GetAccess, read as empty
// by GetAccessValue and ignored by SetAccess.
TQnDesktopInterfaceHook DesktopInterfaceHook = nullptr;
// Gets a login and a grant and returns a keyword. An empty keyword counts as no access, so
// GetAccess and GetAccessValue share this one call.
TQnAffinityKeywordHook AffinityKeywordHook = nullptr;
// Optional: when it is null, the notice about an action without a handler goes to the trace alone.
TQnAuthorNoticeHook AuthorNoticeHook = nullptr;
// Called with the registrar on each run of RegisterScriptMembers, so also for classes derived from
// TQnInterface.
TQnInterfaceClassesHook InterfaceClassesHook = nullptr;

namespace {

// The factory stored in RestartModuleClass by InitializeInterfaces; AOwner becomes the owner of
// the new module.
TQnModule* NewInterface(TComponent* AOwner) { return new TQnInterface(AOwner); }

// Splits a dotted access name into its source ("desktop", "affinity", ...)
// and the rest; false for a name without ".".
bool SplitSource(const std::string& Name, std::string& Source, std::string& Rest) {
  // The first dot decides: "desktop.a.b" gives "desktop" and "a.b", so the rest can carry a source
  // of its own for the next interface to split. Source and Rest stay untouched when there is no
  // dot.
  const std::size_t dot = Name.find('.');
  if (dot == std::string::npos) return false;
  Source = Name.substr(0, dot);
  Rest = Name.substr(dot + 1);
  return true;
}

// The stock icon's index; -1 outside the icon registry's life.
int qnStockImageIndex(const std::string& Name) {
  TQnImageServer* server = ImageServer();
  return server ? server->ImageIndex(Name) : -1;
}

TQnInterface* DesktopInterface() { return DesktopInterfaceHook ? DesktopInterfaceHook() : nullptr; }

std::string AffinityKeyword(const std::string& Rest) {
  if (!AffinityKeywordHook) return {};
  // qnNextToken cuts the token off the string it is given, hence the copy. With Rest "joe.read"
  // the login is "joe" and the grant that remains is "read".
  std::string grant = Rest;
  const std::string login = qnNextToken(grant, '.');
  return AffinityKeywordHook(login, grant);
}

// The index of the first entry of List whose name matches Pattern; -1.
int MatchingEntry(const TStrings* List, const std::string& Pattern) {
  // Pattern is the name being asked for and the list holds plain names, so a "*" is expanded in
  // the question, not in a stored entry. With several matches the earliest entry wins, which
  // decides the value GetAccessValue returns.
  for (int i = 0; i < List->Count(); ++i)
    if (AccessNameMatches(Pattern, List->Names(i))) return i;
  return -1;
}

// The interface a link id names, or nil.
TQnInterface* LinkedInterface(const std::string& Id) {
  // "self" names the module of the running script; a link is an id.
  if (qnAnsiSameText(Id, "self")) return nullptr;
  // An id of no module and an id of a module of another class both end as null, so callers test
  // just one result.
  return dynamic_cast<TQnInterface*>(Module(Id));
}

// Interfaces whose links are being walked: links may form cycles.
std::set<const TQnInterface*>& LinkWalk() {
  // One set serves both FindAction and ListContextActions; an interface is in it from its guard's
  // construction to its destruction.
  static std::set<const TQnInterface*> walk;
  return walk;
}
// Marks an interface as being walked for the length of one call. With links A to B and B to A, the
// second visit to A finds it in the set, Entered() is false and the recursion ends there.
class TLinkWalkGuard {
 public:
  // insert().second is false when the interface was already in the set, which is how a repeated
  // visit is recognised.
  explicit TLinkWalkGuard(const TQnInterface* I) : FInterface(I), FEntered(LinkWalk().insert(I).second) {}
  ~TLinkWalkGuard() {
    // A guard that did not enter must leave the entry alone: it belongs to the outer call, which
    // is still walking that interface.
    if (FEntered) LinkWalk().erase(FInterface);
  }
  TLinkWalkGuard(const TLinkWalkGuard&) = delete;
  TLinkWalkGuard& operator=(const TLinkWalkGuard&) = delete;
  bool Entered() const { return FEntered; }

 private:
  const TQnInterface* FInterface;
  bool FEntered;
};

// A value of the action element: its child element or attribute of that
// name, whichever comes first.
std::string ActionValue(TQnDocument* D, const std::string& Name) {
  // For "hint" the expression is string((hint|@hint)[1]). In XPath's document order an element's
  // attributes precede its children, so the attribute wins when both exist. With neither, string()
  // of an empty set gives "".
  return D->XString("string((" + Name + "|@" + Name + ")[1])");
}
int NodeCount(TQnDocument* D, const std::string& Expression) {
  return static_cast<int>(D->XDouble("count(" + Expression + ")"));
}
std::string NthValue(TQnDocument* D, const std::string& Expression, int N) {
  // N counts from 1, as XPath does. The parentheses make the index apply to the whole union;
  // without them it would bind to the last part of the expression.
  return D->XString("string((" + Expression + ")[" + std::to_string(N) + "])");
}

}  // namespace

// ---------------------------------------------------------------- context elements

TQnContextElement::TQnContextElement(const std::string& AName, TQnDocument* ADocument, _xmlNode* AElement)
    : FName(AName), FDocument(ADocument), FElement(qnNodeBookmark(AElement)) {}

// The node is looked up through the bookmark on each call instead of being kept as a pointer,
// because scripts may remove it from the document in the meantime.
_xmlNode* TQnContextElement::Element() const { return qnBookmarkNode(FElement); }

TQnDocument* TQnContextElement::Document() const {
  // The element's bookmark dies with the element and with its document, so
  // the document pointer is only used while the element is still in it.
  return FElement && qnBookmarkDocument(FElement) == FDocument ? FDocument : nullptr;
}

// ---------------------------------------------------------------- name matching

bool AccessNameMatches(const std::string& Pattern, const std::string& Name) {
  // An empty name matches nothing, and the test also keeps back() below from being called on an
  // empty string.
  if (Pattern.empty()) return false;
  if (Pattern.back() == '*') {
    // Both sides are upper-cased, so "doc*" matches "Document". A lone "*" leaves an empty prefix
    // and matches any name.
    const std::string prefix = qnAnsiUpperCase(Pattern.substr(0, Pattern.size() - 1));
    if (qnAnsiUpperCase(Name).starts_with(prefix)) return true;
  }
  return qnAnsiSameText(Pattern, Name);
}

// ---------------------------------------------------------------- gadget and interface lookup

IQnGadget* qnActionGadget(const TAction* A) {
  if (!A) return nullptr;
  // Starts at the component that triggered the action and climbs the owners; the nearest gadget
  // wins. Without an action component the loop does not run and the result is null.
  for (TComponent* c = A->ActionComponent(); c; c = c->Owner())
    if (auto* g = dynamic_cast<IQnGadget*>(c)) return g;
  return nullptr;
}

TQnInterface* qnActionInterface(const TAction* A) {
  if (!A) return nullptr;
  // With no triggering component the walk starts at the action itself, so an action owned by an
  // interface finds that interface even when it is run from a script.
  const TComponent* start = A->ActionComponent() ? A->ActionComponent() : static_cast<const TComponent*>(A);
  for (TComponent* c = const_cast<TComponent*>(start); c; c = c->Owner()) {
    if (auto* i = dynamic_cast<TQnInterface*>(c)) return i;
    // A host can have no interface at the moment; the walk then goes on to its owner instead of
    // ending with null.
    if (auto* h = dynamic_cast<IQnInterfaceHost*>(c))
      if (TQnInterface* i = h->QnInterface()) return i;
  }
  return nullptr;
}

// ---------------------------------------------------------------- interface actions

TQnAction::TQnAction(TComponent* AOwner) : TPriorityAction(AOwner) {
  // Both events are bound to the object's own methods, so Execute() and Update() lead to
  // ExecuteHandler and UpdateHandler below.
  OnExecute = TNotifyEvent::Of<&TQnAction::ExecuteHandler>(this);
  OnUpdate = TNotifyEvent::Of<&TQnAction::UpdateHandler>(this);
}

TQnAction::~TQnAction() = default;

// Without an explicit handler the name is built from the action's: "Save" gives "On_Save_Execute".
// The author has to export a procedure of that name.
std::string TQnAction::HandlerName() const { return FHandler.empty() ? "On_" + Name() + "_Execute" : FHandler; }

IQnGadget* TQnAction::Gadget() const { return qnActionGadget(this); }
TQnInterface* TQnAction::QnInterface() const { return qnActionInterface(this); }

std::string TQnAction::DocumentPath() const {
  if (IQnGadget* g = Gadget()) return g->DocumentPath();
  return {};
}

TQnDocument* TQnAction::Document() const {
  // A gadget without a document does not end the search; the owners of the module are tried next.
  if (IQnGadget* g = Gadget())
    if (TQnDocument* d = g->Document()) return d;
  // An action of a module works on the document of the control the module
  // stands for.
  if (auto* m = dynamic_cast<TQnModule*>(Owner()))
    for (TComponent* c = m->Owner(); c; c = c->Owner())
      if (auto* g = dynamic_cast<IQnGadget*>(c)) return g->Document();
  return nullptr;
}

std::string TQnAction::Param() const {
  if (IQnGadget* g = Gadget()) {
    // The gadget's own parameter takes precedence; an empty one counts as unset and falls back to
    // the action's.
    std::string p = g->Param();
    if (!p.empty()) return p;
  }
  return FParam;
}

std::string TQnAction::GadgetCaption() const {
  if (IQnGadget* g = Gadget()) return g->Caption();
  return Caption();
}

void TQnAction::SetParam(const std::string& Text) {
  // Stored before the gadgets and listeners are told, so whoever reads the parameter back during
  // the notification gets the new text.
  FParam = Text;
  for (QObject* o : LinkedObjects())
    if (auto* g = dynamic_cast<IQnGadget*>(o)) g->SetParam(Text);
  // Controls that show the parameter read it again.
  Q_EMIT changed();
}

// Expects the document to be positioned on the action element and the action to have its name
// already: the name is the default image and appears in the range error.
void TQnAction::LoadFromXml(TQnDocument* D) {
  SetCaption(ActionValue(D, "caption"));
  SetHint(ActionValue(D, "hint"));
  const std::string help = ActionValue(D, "help");
  // The help type is switched to keyword only when a keyword is given; otherwise both help
  // settings stay as they are.
  if (!help.empty()) {
    SetHelpKeyword(help);
    SetHelpType(htKeyword);
  }
  SetParam(ActionValue(D, "param"));
  FHandler = ActionValue(D, "handler");
  const std::string priority = ActionValue(D, "priority");
  // Not a number: the default.
  int64_t p = 0;
  // The second assignment matters: a failed conversion must not leave a value behind in p. So
  // "abc" and an empty text both give 0.
  if (!qnTryStrToInt64(qnTrim(priority), p)) p = 0;
  // Priorities are held in 16 bits. 70000 would be silently truncated by the cast below, so it is
  // refused, while a negative number such as -5 is raised to 0.
  if (p > 65535) throw ERangeError("Action " + Name() + ": priority " + priority + " is above 65535");
  SetPriority(static_cast<uint16_t>(std::max<int64_t>(p, 0)));
  std::string image = ActionValue(D, "image");
  // An action that names no image tries the stock icon of its own name.
  if (image.empty()) image = Name();
  SetImageIndex(qnStockImageIndex(image));
  const int shortcuts = NodeCount(D, "shortcut|@shortcut");
  for (int i = 1; i <= shortcuts; ++i) {
    const uint16_t code = qnToShortCut(NthValue(D, "shortcut|@shortcut", i));
    // The first shortcut becomes the primary one; further ones are added beside it.
    if (i == 1) SetShortCut(code);
    else AddSecondaryShortCut(code);
  }
  // Rules keep the document's order, which UpdateHandler depends on, as later rules can overrule
  // earlier ones.
  FRules.clear();
  const int rules = NodeCount(D, "access/*");
  for (int i = 1; i <= rules; ++i) {
    // The rule's kind is the child element's name with "aa" in front. The same index i is used
    // here and in NthValue, so kind and text come from the same element.
    const std::string kind = "aa" + D->XString("name((access/*)[" + std::to_string(i) + "])");
    const int k = TQnEnumTraits<TQnActionAccess>::Info.ValueOf(kind);
    // An element that names no known kind is passed over and does not fail the load.
    if (k < 0) continue;
    FRules.push_back({qnTrim(NthValue(D, "access/*", i)), static_cast<TQnActionAccess>(k)});
  }
  FMatches.clear();
  const int matches = NodeCount(D, "match|@match");
  for (int i = 1; i <= matches; ++i) FMatches.push_back(NthValue(D, "match|@match", i));
  // The category is read from a child element alone; unlike the values above, an attribute of that
  // name is not considered.
  SetCategory(D->XString("string(category)"));
}

namespace {
// The rule's text less a leading "!", which negates it.
bool Negated(std::string& Text) {
  // Strips a single "!" from Text itself: "!edit" becomes "edit" and the result is true. The
  // caller therefore passes a copy, so that the stored rule keeps its sign.
  if (Text.empty() || Text[0] != '!') return false;
  Text.erase(0, 1);
  return true;
}
}  // namespace

// Works out the state in local variables and applies it at the end. Rules run in order, each one
// possibly changing what the previous ones set; after that, an enabled action with match
// expressions must also find a context element that fits.
void TQnAction::UpdateHandler(TObject*) {
  // Visibility and the check mark start from their current values and stay so unless a rule
  // changes them, whereas enabled is computed anew each time.
  bool visible = Visible();
  bool checked = Checked();
  FWhy.clear();
  // No rules means enabled. With rules the action starts disabled and one of them has to enable
  // it; without an interface the rules cannot be asked, so it stays disabled.
  bool enabled = FRules.empty();
  TQnInterface* I = QnInterface();
  if (I) {
    bool stop = false;
    for (auto rule = FRules.begin(); rule != FRules.end() && !stop; ++rule) {
      std::string text = rule->Text;
      const bool negated = Negated(text);
      bool result;
      switch (rule->Kind) {
        case aaRequires:
        case aaIsValid:
          // For a named rule, "negated != access" is the condition with its sign applied: "!edit"
          // passes when edit is not granted (true != false). An empty aaRequires always passes.
          if (rule->Kind == aaRequires)
            result = text.empty() || (negated != I->GetAccess(text));
          else
            result = (!enabled || !text.empty()) ? (negated != I->IsValid(text)) : true;
          // Assigned, not combined with the previous value, so a passing aaRequires also enables
          // an action that an earlier rule disabled.
          enabled = result;
          // A named rule that fails ends the walk.
          if (!text.empty()) {
            // FWhy ends up with the name of the last named rule that enabled the action, without
            // its "!"; scripts read it as Why.
            if (result) FWhy = text;
            else stop = true;
          }
          break;
        case aaTest: {
          TQnDocument* d = Document();
          // The rule's text is an XPath condition on the action's document. Without a document the
          // action is disabled, negated or not; the walk continues in either case.
          enabled = d && (negated != d->XBoolean(text));
          break;
        }
        default:
          // A named rule whose condition does not hold has no effect: "!admin" with admin granted
          // gives true == true and leaves the switch. A rule without text applies unconditionally.
          if (!text.empty() && negated == I->GetAccess(text)) break;
          switch (rule->Kind) {
            case aaDisable: enabled = false; break;
            case aaEnable:
              enabled = true;
              if (!text.empty()) FWhy = text;
              break;
            case aaShow: visible = true; break;
            case aaHide: visible = false; break;
            case aaCheck: checked = true; break;
            case aaUncheck: checked = false; break;
            default: break;
          }
      }
    }
    if (enabled && !FMatches.empty()) {
      FChosenContext = nullptr;
      if (!(FMatches.size() == 1 && qnTrim(FMatches[0]) == "/*")) {
        enabled = false;
        // The loop runs to index 0 even after a match, so among several matching elements the one
        // with the lowest index ends up chosen.
        for (int i = I->ContextElementCount() - 1; i >= 0; --i) {
          TQnContextElement* ce = I->ContextElements(i);
          TQnDocument* d = ce->Document();
          // Null here means the element or its document is gone. Such an entry is skipped, since
          // there is no node left to position on.
          if (!d) continue;
          // Match expressions are evaluated relative to the context element. The access has to be
          // released on each way out, including an exception from XIs, or the document would stay
          // positioned here for its other users.
          d->DocAccessBookmark(qnNodeBookmark(ce->Element()));
          bool matched = false;
          try {
            for (const std::string& m : FMatches)
              if ((matched = d->XIs(m))) break;
          } catch (...) {
            d->DocRelease();
            throw;
          }
          d->DocRelease();
          if (matched) {
            enabled = true;
            FChosenContext = ce;
          }
        }
      }
    }
  }
  // The setters are called on a real change only, so a repeated update that finds the same state
  // sets nothing on the action.
  if (Enabled() != enabled) SetEnabled(enabled);
  if (Visible() != visible) SetVisible(visible);
  if (Checked() != checked) SetChecked(checked);
}

// Runs the handler procedure in the module that owns the action. With a live chosen context the
// document is positioned on that element first and the context is cleared afterwards; otherwise
// the procedure just runs and the action updates itself.
void TQnAction::ExecuteHandler(TObject* Sender) {
  qnWaitCursorOn();
  // Destroyed at the end of the method or when the handler throws, so each wait cursor switched on
  // is also switched off.
  struct TWaitCursorGuard {
    ~TWaitCursorGuard() { qnWaitCursorOff(); }
  } cursor;
  const std::string handler = HandlerName();
  auto* owner = dynamic_cast<TQnInterface*>(Owner());
  TQnInterface* I = QnInterface();
  // The handler may free this action, its interface or the context's
  // document: what is used after it is looked up again by handle.
  const TQnHandle self = Handle();
  const TQnHandle ownerHandle = owner ? owner->Handle() : 0;
  const TQnHandle interfaceHandle = I ? I->Handle() : 0;
  qnTrace("+actionHandler " + handler);
  const uint32_t start = qnTickCount();
  // The level opened above closes on every path, also when the handler
  // fails.
  struct TTraceGuard {
    uint32_t Start;
    ~TTraceGuard() { qnTrace("-enda " + std::to_string(qnTickCount() - Start) + "ms"); }
  } trace{start};
  const Variant args[] = {ObjectRef(Sender)};
  Variant result;
  // Null as well when the chosen element has been removed since the last update; the action then
  // runs without a context.
  TQnDocument* d = FChosenContext ? FChosenContext->Document() : nullptr;
  if (d) {
    const TQnHandle docHandle = d->Handle();
    // Used on both the normal and the failing path. The comparison by handle comes first, so a
    // document or interface freed by the handler is not touched. DocReleaseAll also drops accesses
    // the script left open, and ClearContext means the next run needs a fresh context.
    auto cleanUp = [&] {
      if (qnObjectFromHandle(docHandle) == d) d->DocReleaseAll();
      if (I && qnObjectFromHandle(interfaceHandle) == I) I->ClearContext();
    };
    try {
      // The element is resolved before the script starts; FChosenContext is not read again after
      // RunProc, when it may be gone.
      d->DocAccessBookmark(qnNodeBookmark(FChosenContext->Element()));
      if (I) I->PrepareContextAction();
      if (owner) owner->RunProc(handler, Variant::Null(), result, args);
    } catch (...) {
      cleanUp();
      throw;
    }
    cleanUp();
  } else {
    if (owner) owner->RunProc(handler, Variant::Null(), result, args);
    // The handler may have changed access or data the rules depend on, so the state is worked out
    // again, provided the action still exists.
    if (qnObjectFromHandle(self) == this) Update();
  }
  // The order of the tests matters: RunProcIndex() is called only once the owner is known to
  // exist. A negative index after the run means that no procedure was found; an action without an
  // interface as owner ends here too.
  if (!owner || qnObjectFromHandle(ownerHandle) != owner || owner->RunProcIndex() < 0) {
    qnTrace("...no (EXPORTed) handler");
    // The author learns it once, in a window, with the name to export.
    if (qnObjectFromHandle(self) == this && !FNoHandlerTold) {
      // Set before the hook is called, so a repeated run during or after the notice does not
      // announce it again for this action.
      FNoHandlerTold = true;
      // The literals are converted from UTF-8 piece by piece, because Name(), Id() and the handler
      // are appended as they are. Converting the joined text would run those parts through the
      // conversion as well.
      const std::string text = qnUtf8ToCp1250("Akce \"") + Name() +
                               qnUtf8ToCp1250("\" nemá obsluhu: žádný skript modulu \"") +
                               (owner && qnObjectFromHandle(ownerHandle) == owner ? owner->Id() : std::string()) +
                               qnUtf8ToCp1250("\" ani jeho nadřazených modulů neexportuje proceduru \"") + handler +
                               "\".";
      qnTrace(text);
      if (AuthorNoticeHook) AuthorNoticeHook(text);
    }
  }
}

// ---------------------------------------------------------------- interfaces

TQnInterface::TQnInterface(TComponent* AOwner, TClass Class)
    : TQnProxy(AOwner, Class),
      FAccessList(std::make_unique<TStringList>()),
      FContextAccess(std::make_unique<TStringList>()),
      FLinks(std::make_unique<TStringList>()) {}

TQnInterface::~TQnInterface() {
  // The context goes first, while the actions that point to its elements still exist. Actions are
  // freed before the list is detached, so SetActionList has none left to move.
  ClearContext();
  FreeOwnActions();
  SetActionList(nullptr);
}

void TQnInterface::Notification(TComponent* AComponent, TOperation Operation) {
  TQnProxy::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  if (AComponent == FActionList) FActionList = nullptr;
  // An action freed by somebody else is removed from both lists here; otherwise FreeOwnActions
  // would delete it a second time.
  auto drop = [AComponent](std::vector<TQnAction*>& List) {
    List.erase(std::remove(List.begin(), List.end(), AComponent), List.end());
  };
  drop(FOwnActions);
  drop(FContextActions);
}

void TQnInterface::FreeOwnActions() {
  // This list holds a subset of the own actions and owns nothing, so it is emptied before they are
  // deleted.
  FContextActions.clear();
  while (!FOwnActions.empty()) {
    TQnAction* a = FOwnActions.back();
    // Taken off the list before the delete, since freeing the action can call Notification, which
    // edits the same vector.
    FOwnActions.pop_back();
    delete a;
  }
}

void TQnInterface::Clear() {
  TQnProxy::Clear();
  ClearContext();
  FreeOwnActions();
}

void TQnInterface::SetActionList(TActionList* Value) {
  if (FActionList == Value) return;
  // The interface does not own the list and asks to be told when it is freed, so that Notification
  // can reset the pointer. Registration moves from the old list to the new one.
  if (FActionList) FActionList->RemoveFreeNotification(this);
  FActionList = Value;
  if (Value) Value->FreeNotification(this);
  // Own actions follow the interface into the new list; with null they are left without one and
  // UpdateActions serves them directly.
  for (TQnAction* a : FOwnActions) a->SetActionList(Value);
}

// ---- access

bool TQnInterface::GetAccess(const std::string& Name) {
  // Three kinds of name are told apart: one starting with "/" is an XPath condition on the script
  // environment document, one with a dot is asked of another source, and a plain one is looked up
  // in the lists. The slash is tested first, so a path may contain dots.
  if (!Name.empty() && Name[0] == '/') {
    TQnDocument* env = TQnScript::DocEnv();
    if (!env) return false;
    // The expression is evaluated from the root of the environment document, whatever position its
    // other users have set; the release restores it, also when the expression fails.
    env->DocAccessRoot();
    bool r;
    try {
      r = env->XBoolean(Name);
    } catch (...) {
      env->DocRelease();
      throw;
    }
    env->DocRelease();
    return r;
  }
  std::string source, rest;
  if (SplitSource(Name, source, rest)) {
    if (qnAnsiSameText(source, "desktop")) {
      TQnInterface* desktop = DesktopInterface();
      return desktop && desktop->GetAccess(rest);
    }
    if (qnAnsiSameText(source, "affinity")) return !AffinityKeyword(rest).empty();
    // An unknown source is refused without looking into the lists.
    return false;
  }
  return MatchingEntry(FContextAccess.get(), Name) >= 0 || MatchingEntry(FAccessList.get(), Name) >= 0;
}

// With this body an aaIsValid rule that names something passes only when it is negated.
bool TQnInterface::IsValid(const std::string&) { return false; }

std::string TQnInterface::AccessName(const std::string& Name) {
  // Returns the stored name behind a match, useful with a wildcard: asking for "role*" can give
  // "RoleAdmin". Context entries come before the lasting ones, as in GetAccessValue.
  if (int i = MatchingEntry(FContextAccess.get(), Name); i >= 0) return FContextAccess->Names(i);
  if (int i = MatchingEntry(FAccessList.get(), Name); i >= 0) return FAccessList->Names(i);
  return {};
}

std::string TQnInterface::GetAccessValue(const std::string& Name) {
  std::string source, rest;
  if (SplitSource(Name, source, rest)) {
    if (qnAnsiSameText(source, "desktop")) {
      TQnInterface* desktop = DesktopInterface();
      return desktop ? desktop->GetAccessValue(rest) : std::string();
    }
    if (qnAnsiSameText(source, "affinity")) return AffinityKeyword(rest);
  }
  // Context entries hide lasting ones of the same name until ClearContext. Unlike GetAccess, a
  // name with another source also gets here and is looked up whole.
  if (int i = MatchingEntry(FContextAccess.get(), Name); i >= 0) return FContextAccess->ValueFromIndex(i);
  if (int i = MatchingEntry(FAccessList.get(), Name); i >= 0) return FAccessList->ValueFromIndex(i);
  return {};
}

void TQnInterface::SetAccessValue(const std::string& Name, const std::string& Value) {
  // Writes the lasting list directly: sources are not split off and actions are not updated,
  // unlike in SetAccess.
  FAccessList->SetValues(Name, Value);
}

void TQnInterface::SetAccess(const std::string& Name, bool Granted) {
  if (!Name.empty() && Name[0] == '/') {
    if (TQnDocument* env = TQnScript::DocEnv()) {
      env->DocAccessRoot();
      try {
        // The dot turns "/a/b" into "./a/b", a path relative to the root node just accessed.
        env->SetValues("." + Name, qnBooleanToStr(Granted));
      } catch (...) {
        env->DocRelease();
        throw;
      }
      env->DocRelease();
    }
    return;
  }
  std::string source, rest;
  if (SplitSource(Name, source, rest)) {
    if (qnAnsiSameText(source, "desktop"))
      if (TQnInterface* desktop = DesktopInterface()) desktop->SetAccess(rest, Granted);
    return;
  }
  // Compared first so that granting a name already held, for example as "edit=2", does not
  // overwrite its value with "true".
  if (Granted != GetAccess(Name)) {
    if (Granted) {
      FAccessList->SetValues(Name, "true");
    } else {
      // Only the lasting list is edited. A name granted by the context alone is not found here and
      // stays granted until the context is cleared.
      const int i = FAccessList->IndexOfName(Name);
      if (i >= 0) FAccessList->Delete(i);
    }
  }
  UpdateActions();
}

void TQnInterface::SetAccessText(const std::string& Text) {
  std::string rest = Text;
  while (!rest.empty()) {
    const std::string token = qnNextToken(rest, ';');
    if (token.empty()) continue;
    // The search starts at the second character, so a leading "=" is not taken for a separator
    // with an empty name. "edit;level=2" grants edit and sets level to "2".
    const std::size_t eq = token.find('=', 1);
    if (eq != std::string::npos) SetAccessValue(token.substr(0, eq), token.substr(eq + 1));
    else SetAccess(token, true);
  }
}

// ---- context

void TQnInterface::SetContextAccess(const std::string& Text) {
  std::string rest = Text;
  while (!rest.empty()) {
    const std::string token = qnNextToken(rest, ';');
    const std::size_t eq = token.find('=');
    // Entries need both a name and a value: of "a=1;b;=2;c=" only "a=1" is added. Repeated names
    // are kept, and the first one is found on lookup.
    if (eq == std::string::npos || eq == 0 || eq + 1 == token.size()) continue;
    FContextAccess->Add(token);
  }
}

// Keeps the document pointer without owning it; the element is held through a bookmark, so both
// may disappear before the context is cleared.
void TQnInterface::AddContextElement(const std::string& Name, TQnDocument* Document, _xmlNode* Element) {
  FContextElements.push_back(std::make_unique<TQnContextElement>(Name, Document, Element));
}

void TQnInterface::ClearContext() {
  // Pointers to the chosen elements are reset before the elements are destroyed below; otherwise
  // the next execution would read a freed one.
  for (TQnAction* a : FContextActions) a->SetChosenContext(nullptr);
  // Context actions of linked interfaces may have chosen one of ours.
  for (int i = 0; i < ModuleCount(); ++i)
    if (auto* other = dynamic_cast<TQnInterface*>(ModuleAt(i)); other && other != this)
      for (TQnAction* a : other->FContextActions)
        for (const auto& ce : FContextElements)
          if (a->ChosenContext() == ce.get()) a->SetChosenContext(nullptr);
  FContextElements.clear();
  FContextAccess->Clear();
}

void TQnInterface::ListContextActions(TStrings* List) {
  TLinkWalkGuard walk(this);
  if (!walk.Entered()) return;
  // An entry reads "category|caption" and carries the action as its object. Entries of linked
  // interfaces follow in the order of the links.
  for (TQnAction* a : FContextActions) List->AddObject(a->Category() + "|" + a->Caption(), a);
  for (int i = 0; i < FLinks->Count(); ++i)
    if (TQnInterface* linked = LinkedInterface(FLinks->Strings(i))) linked->ListContextActions(List);
}

// ---- actions

void TQnInterface::UpdateActions() {
  // With a window's list, the own actions are members of that list and are updated along with the
  // rest.
  if (FActionList) {
    FActionList->UpdateActions();
    return;
  }
  // Without a window's list, the interface's own actions are its list.
  const std::vector<TQnAction*> actions = FOwnActions;
  for (TQnAction* a : actions)
    if (std::find(FOwnActions.begin(), FOwnActions.end(), a) != FOwnActions.end()) a->Update();
}

TAction* TQnInterface::FindAction(const std::string& Name) {
  if (Name.empty()) return nullptr;
  TLinkWalkGuard walk(this);
  if (!walk.Entered()) return nullptr;
  // Search order decides between equal names: context actions, then the window's list or the own
  // actions, then linked interfaces in link order, each searched in the same way.
  for (TQnAction* a : FContextActions)
    if (qnAnsiSameText(a->Name(), Name)) return a;
  if (FActionList) {
    if (TAction* a = FActionList->FindAction(Name)) return a;
  } else {
    for (TQnAction* a : FOwnActions)
      if (qnAnsiSameText(a->Name(), Name)) return a;
  }
  for (int i = 0; i < FLinks->Count(); ++i)
    if (TQnInterface* linked = LinkedInterface(FLinks->Strings(i)))
      if (TAction* a = linked->FindAction(Name)) return a;
  return nullptr;
}

bool TQnInterface::ExecuteAction(const std::string& S) {
  // An action may come from a linked interface. The result is false when none is found, otherwise
  // whatever Execute() reports.
  TAction* a = FindAction(S);
  return a && a->Execute();
}

// ---- definition

void TQnInterface::LoadDefinition(TQnDocument* Document) {
  TQnProxy::LoadDefinition(Document);
  const int interfaces = Document->Count("interface");
  // A definition without an interface element leaves the existing actions in place.
  if (interfaces == 0) return;
  // Every "interface" element adds to the same set of actions.
  FreeOwnActions();
  for (int i = 1; i <= interfaces; ++i) {
    const std::string path = "interface[" + std::to_string(i) + "]";
    const int access = Document->Count(path + "/access");
    for (int j = 1; j <= access; ++j)
      SetAccess(qnTrim(Document->XString("string(" + path + "/access[" + std::to_string(j) + "])")), true);
    // LoadActions uses paths relative to the interface element, so the document is positioned on
    // it for the call and released afterwards, also on failure.
    Document->DocAccessPath(path);
    try {
      LoadActions(Document);
    } catch (...) {
      Document->DocRelease();
      throw;
    }
    Document->DocRelease();
  }
  // Actions are complete only now; their first state is worked out from the access granted above.
  UpdateActions();
}

void TQnInterface::LoadActions(TQnDocument* D) {
  const int lists = D->Count("actions");
  for (int i = 1; i <= lists; ++i) {
    const std::string list = "actions[" + std::to_string(i) + "]";
    const int actions = D->Count(list + "/action");
    for (int j = 1; j <= actions; ++j) {
      const std::string path = list + "/action[" + std::to_string(j) + "]";
      const std::string id = D->Attrs(path, "id");
      // Without an id an action could be neither found nor given a handler name, so it is left
      // out.
      if (id.empty()) continue;
      // Held by the unique_ptr until it is in the lists: if LoadFromXml throws, for example on a
      // priority of 70000, the half-read action is freed here.
      std::unique_ptr<TQnAction> a = std::make_unique<TQnAction>(this);
      a->SetActionList(FActionList);
      a->SetName(id);
      D->DocAccessPath(path);
      try {
        a->LoadFromXml(D);
      } catch (...) {
        D->DocRelease();
        throw;
      }
      D->DocRelease();
      FOwnActions.push_back(a.get());
      // An action with match expressions is listed a second time, which makes it appear in
      // ListContextActions and lets ClearContext reset its choice.
      if (!a->Matches().empty()) FContextActions.push_back(a.get());
      a.release();
    }
    FLinks->Clear();
    const int links = D->Count(list + "/link");
    for (int j = 1; j <= links; ++j)
      FLinks->Add(qnTrim(D->XString("string(" + list + "/link[" + std::to_string(j) + "])")));
  }
}

// ---------------------------------------------------------------- ordering

std::vector<TAction*> qnActionsByPriority(std::vector<TAction*> Actions) {
  // An action that carries no priority counts as 0, the same as one whose definition gives none.
  auto priority = [](const TAction* A) {
    auto* p = dynamic_cast<const TPriorityAction*>(A);
    return p ? p->Priority() : 0;
  };
  // Highest priority first; equal ones keep their order. Priorities 0, 10, 0, 10 come out as the
  // second, fourth, first and third action.
  std::stable_sort(Actions.begin(), Actions.end(),
                   [&](const TAction* A, const TAction* B) { return priority(A) > priority(B); });
  return Actions;
}

// ---------------------------------------------------------------- script routines

bool qnActionActivate(TObject* A) {
  auto* action = dynamic_cast<TQnAction*>(A);
  if (!action) return false;
  // Moves the focus to the first linked widget that can take it. Widgets without a focus policy,
  // disabled or invisible ones are passed over; the properties are read by name for the same
  // reason as the slot call below.
  for (QObject* o : action->LinkedObjects()) {
    if (!o->isWidgetType()) continue;
    if (o->property("focusPolicy").toInt() == Qt::NoFocus || !o->property("enabled").toBool() ||
        !o->property("visible").toBool())
      continue;
    // A widget's focus is reached through its slot, so that this layer
    // needs no widget library.
    QMetaObject::invokeMethod(o, "setFocus");
    break;
  }
  return false;
}

void qnSetParam(TObject* A, const std::string& Param) {
  // Any other object, null included, is ignored, so a script can pass whatever it holds.
  if (auto* action = dynamic_cast<TQnAction*>(A)) action->SetParam(Param);
}

std::string qnGetParam(TObject* A) {
  auto* action = dynamic_cast<TQnAction*>(A);
  return action ? action->Param() : std::string();
}

// ---------------------------------------------------------------- script binding

namespace {

// Members of the interface.
bool ScGetAccess(TQnInterface* I, const std::string& Name) { return I->GetAccess(Name); }
// A property writer receives the new value first and the index after it, the reverse of the C++
// setter; ScSetAccessValues swaps its arguments in the same way.
void ScSetAccess(TQnInterface* I, bool Value, const std::string& Name) { I->SetAccess(Name, Value); }
std::string ScAccessNames(TQnInterface* I, const std::string& Name) { return I->AccessName(Name); }
std::string ScGetAccessValues(TQnInterface* I, const std::string& Name) { return I->GetAccessValue(Name); }
void ScSetAccessValues(TQnInterface* I, const std::string& Value, const std::string& Name) {
  I->SetAccessValue(Name, Value);
}
TAction* ScActions(TQnInterface* I, const std::string& Name) { return I->FindAction(Name); }
TAction* ScFindAction(TQnInterface* I, const std::string& Name) { return I->FindAction(Name); }
bool ScExecuteAction(TQnInterface* I, const std::string& Name) { return I->ExecuteAction(Name); }
std::string ScSelectedText(TQnInterface* I) { return I->SelectedText(); }
TStringList* ScAccessList(TQnInterface* I) { return I->AccessList(); }

// Properties of every action. Readers fall back to the values of a
// TQnAction; writers other than Image act on a TQnAction only.
TQnAction* AsQnAction(TAction* A) { return dynamic_cast<TQnAction*>(A); }

TQnDocument* ScActionDocument(TAction* A) {
  if (TQnAction* q = AsQnAction(A)) return q->Document();
  IQnGadget* g = qnActionGadget(A);
  return g ? g->Document() : nullptr;
}
TComponent* ScActionComponent(TAction* A) { return A->ActionComponent(); }
TQnInterface* ScActionInterface(TAction* A) { return qnActionInterface(A); }
std::string ScActionDocumentPath(TAction* A) {
  if (TQnAction* q = AsQnAction(A)) return q->DocumentPath();
  IQnGadget* g = qnActionGadget(A);
  return g ? g->DocumentPath() : std::string();
}
// Works on any action. A name with no image server to resolve it sets -1.
void ScSetActionImage(TAction* A, const std::string& Name) { A->SetImageIndex(qnStockImageIndex(Name)); }
std::string ScActionParam(TAction* A) {
  if (TQnAction* q = AsQnAction(A)) return q->Param();
  IQnGadget* g = qnActionGadget(A);
  return g ? g->Param() : std::string();
}
void ScSetActionParam(TAction* A, const std::string& Value) { qnSetParam(A, Value); }
std::string ScActionHandler(TAction* A) {
  TQnAction* q = AsQnAction(A);
  return q ? q->Handler() : std::string();
}
void ScSetActionHandler(TAction* A, const std::string& Value) {
  if (TQnAction* q = AsQnAction(A)) q->SetHandler(Value);
}
// The reader accepts any TPriorityAction, which is wider than the writer below.
std::uint16_t ScActionPriority(TAction* A) {
  auto* p = dynamic_cast<TPriorityAction*>(A);
  return p ? p->Priority() : 0;
}
void ScSetActionPriority(TAction* A, std::uint16_t Value) {
  if (TQnAction* q = AsQnAction(A)) q->SetPriority(Value);
}
// A gadget's caption comes before the action's own, so a caption written by the setter below is
// not necessarily the one read back.
std::string ScActionCaption(TAction* A) {
  if (TQnAction* q = AsQnAction(A)) return q->GadgetCaption();
  IQnGadget* g = qnActionGadget(A);
  return g ? g->Caption() : std::string();
}
void ScSetActionCaption(TAction* A, const std::string& Value) {
  if (TQnAction* q = AsQnAction(A)) q->SetCaption(Value);
}
// Resolved in the interface found from the action's component, not in that of the running script.
std::string ScActionAccessNames(TAction* A, const std::string& Name) {
  TQnInterface* I = qnActionInterface(A);
  return I ? I->AccessName(Name) : std::string();
}
std::string ScActionAccessValues(TAction* A, const std::string& Name) {
  TQnInterface* I = qnActionInterface(A);
  return I ? I->GetAccessValue(Name) : std::string();
}
std::string ScActionWhy(TAction* A) {
  TQnAction* q = AsQnAction(A);
  return q ? q->Why() : std::string();
}
TQnObject* ScActionView(TAction* A) {
  IQnGadget* g = qnActionGadget(A);
  return g ? g->ScriptInterface() : nullptr;
}

}  // namespace

void TQnInterface::RegisterScriptMembers(TQnScriptRegistrar& R) {
  TQnProxy::RegisterScriptMembers(R);
  // The access list is a string list: the class must be known whether or
  // not the script uses Classes.
  qnImportClassesUnit(R.Compiler);
  // Registered before the members below, whose declarations use TAction as a type.
  R.RegisterHostClass(&TAction::QnClassInfo);
  R.RegisterFunction("qnActionActivate", "function qnActionActivate(a: TObject): Boolean;",
                     ScNative<&qnActionActivate>);
  R.RegisterFunction("qnSetParam", "procedure qnSetParam(a: TObject; const Param: String);", ScNative<&qnSetParam>);
  R.RegisterFunction("qnGetParam", "function qnGetParam(a: TObject): String;", ScNative<&qnGetParam>);
  // The type text gives the value type and then the index type: Access takes a String and yields a
  // Boolean. A null writer, as in the next property, makes it read-only.
  R.RegisterProperty("Access", "Boolean String", &ScNativeWithSelf<&ScGetAccess>, &ScNativeWithSelf<&ScSetAccess>);
  R.RegisterProperty("AccessNames", "String String", &ScNativeWithSelf<&ScAccessNames>, nullptr);
  R.RegisterProperty("AccessValues", "String String", &ScNativeWithSelf<&ScGetAccessValues>,
                     &ScNativeWithSelf<&ScSetAccessValues>);
  R.RegisterProperty("Actions", "TAction String", &ScNativeWithSelf<&ScActions>, nullptr);
  R.RegisterMethod("function ExecuteAction(const S: String): Boolean;", ScNativeWithSelf<&ScExecuteAction>);
  R.RegisterMethod("function FindAction(const S: String): TAction;", ScNativeWithSelf<&ScFindAction>);
  R.RegisterProperty("SelectedText", "String", &ScNativeWithSelf<&ScSelectedText>, nullptr);
  R.RegisterProperty("AccessList", "TStringList", &ScNativeWithSelf<&ScAccessList>, nullptr);
  if (InterfaceClassesHook) InterfaceClassesHook(R);

  // The action class's own properties, once: classes derived from the
  // interface run this registration again for themselves.
  if (R.Self->Class != &TQnInterface::QnClassInfo) return;
  const TClass action = &TAction::QnClassInfo;
  R.RegisterPropertyOf(action, "Document", "TQnDocument", &ScNativeWithSelf<&ScActionDocument>, nullptr);
  R.RegisterPropertyOf(action, "ActionComponent", "TComponent", &ScNativeWithSelf<&ScActionComponent>, nullptr);
  R.RegisterPropertyOf(action, "QnInterface", "TQnInterface", &ScNativeWithSelf<&ScActionInterface>, nullptr);
  R.RegisterPropertyOf(action, "DocumentPath", "String", &ScNativeWithSelf<&ScActionDocumentPath>, nullptr);
  // Write-only: the action keeps just the index, from which no name is read back.
  R.RegisterPropertyOf(action, "Image", "String", nullptr, &ScNativeWithSelf<&ScSetActionImage>);
  R.RegisterPropertyOf(action, "Param", "String", &ScNativeWithSelf<&ScActionParam>,
                       &ScNativeWithSelf<&ScSetActionParam>);
  R.RegisterPropertyOf(action, "Handler", "String", &ScNativeWithSelf<&ScActionHandler>,
                       &ScNativeWithSelf<&ScSetActionHandler>);
  R.RegisterPropertyOf(action, "Priority", "Word", &ScNativeWithSelf<&ScActionPriority>,
                       &ScNativeWithSelf<&ScSetActionPriority>);
  R.RegisterPropertyOf(action, "Caption", "String", &ScNativeWithSelf<&ScActionCaption>,
                       &ScNativeWithSelf<&ScSetActionCaption>);
  // Shares its reader with Caption but has no writer.
  R.RegisterPropertyOf(action, "ComponentCaption", "String", &ScNativeWithSelf<&ScActionCaption>, nullptr);
  R.RegisterPropertyOf(action, "AccessNames", "String String", &ScNativeWithSelf<&ScActionAccessNames>, nullptr);
  R.RegisterPropertyOf(action, "AccessValues", "String String", &ScNativeWithSelf<&ScActionAccessValues>, nullptr);
  R.RegisterPropertyOf(action, "Why", "String", &ScNativeWithSelf<&ScActionWhy>, nullptr);
  R.RegisterPropertyOf(action, "View", "TQnObject", &ScNativeWithSelf<&ScActionView>, nullptr);
}

// ---------------------------------------------------------------- unit

namespace {
void InitializeInterfaces() {
  RegisterScriptClasses({&qnScriptClassOf<TQnInterface>});
  // Makes the plain interface the module class created on a restart, through the factory at the
  // top.
  RestartModuleClass = &NewInterface;
}
void FinalizeInterfaces() {
  // After this, "desktop." and "affinity." names are answered as if no source were installed,
  // instead of calling into units that may already be finalized.
  DesktopInterfaceHook = nullptr;
  AffinityKeywordHook = nullptr;
}
}  // namespace

// The unit's name with its start and end routines; the script class is known only after the start
// routine has run.
const TQnUnit qnInterfacesUnit{"qnInterfaces", &InitializeInterfaces, &FinalizeInterfaces};

}  // namespace qn
