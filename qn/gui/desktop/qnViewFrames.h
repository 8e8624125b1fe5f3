// View frames and their gadgets.
//
// A view frame is the frame of every view that shows a document. Around its
// client area stand a menu tool bar, four tool bars (top, left, bottom,
// right) and a popup menu, which gadget documents fill with gadgets: tool
// buttons, date pickers, edit boxes, combo boxes, track bars and menu items.
// Each gadget is bound to an action (found by name through the view, its
// parent views and the desktop view) and offers the action, through
// IQnGadget, the document, the document path, the parameter and the caption
// it works on; the action finds its script interface through the gadget's
// owners.
//
// A gadget does not show its action directly: each keeps its own Qt action
// (or control) that follows the bound action's enabled, visible and checked
// states and runs the action with itself as the action component when it is
// used, so that its own caption, icon and parameter can differ from the
// action's. Actions are updated (their explicit update pass) before a menu
// of the view opens, when gadgets are loaded, and by qnUpdateViewActions.
//
// Scripts reach a gadget through the action it ran (the action's
// ActionComponent): tool buttons, date pickers, edit boxes, combo boxes and
// track bars publish "View", "Param", "DocumentPath" and "Document", and
// every interface's script knows them (qnRegisterGadgetClasses, installed
// by this unit's initialisation).
//
// Ownership: gadgets built with the owner flag are owned by their parent
// gadget (tool bar, tool button, menu item); the others by the frame's gadget
// owner, which ClearGadgets empties. Freed gadgets go through the deferred-
// free list, since their own handlers may be on the stack.
//
// Traps: IQnGadget's Caption of a view frame is empty (an action reading
// its gadget's caption must fall back to its own); the frame's own caption
// is FrameCaption. Gadget texts are code page 1250, as every text here.
//
// Main thread only.
#pragma once

#include <QAction>
#include <QComboBox>
#include <QDateEdit>
#include <QFrame>
#include <QLineEdit>
#include <QPointer>
#include <QSlider>
#include <QToolButton>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qn/gui/desktop/qnForms.h"
#include "qn/host/qnActions.h"
#include "qn/host/qnInterfaces.h"

class QMenu;
class QMenuBar;
class QPrinter;

namespace qn {

class TQnViewFrame;
class TQnBarLayout;
class TQnScriptRegistrar;

QN_EVENT_TYPE(TQnFindActionEvent, void(TObject* Sender, const std::string& Name, TAction*& Action));

// A gadget's link to its view and own document path; the rest of IQnGadget
// is the gadget's own.
class TQnGadgetBase : public IQnGadget {
 public:
  std::string DocumentPath() override;
  TQnDocument* Document() override;
  TQnInterface* ScriptInterface() override;

  TQnViewFrame* View() const { return FView; }
  void SetView(TQnViewFrame* Value) { FView = Value; }
  const std::string& OwnPath() const { return FOwnPath; }
  void SetOwnPath(const std::string& Value) { FOwnPath = Value; }
  void Bind(TQnViewFrame* View, const std::string& OwnPath);

 protected:
  ~TQnGadgetBase() = default;

  QPointer<TQnViewFrame> FView;
  std::string FOwnPath;
};

// A tool bar of a view: its controls side by side (one above the other in
// the left and right bars), each at its own size. Without wrapping a
// horizontal bar keeps one row and cuts off what does not fit; with wrapping
// a control that does not fit the rest of a row starts the next one, and the
// bar grows by the rows it needs. A component so that gadgets can be owned
// by it.
class TQnToolBar : public TComponent, public QFrame {
  QN_CLASS(TQnToolBar, TComponent)

 public:
  TQnToolBar(TComponent* AOwner, QWidget* Parent, const std::string& Hint, Qt::Orientation Orientation);
  Qt::Orientation Orientation() const { return FOrientation; }
  // Every control of the bar, in order.
  int ControlCount() const;
  QWidget* Controls(int Index) const;
  // The gadgets among them (tool buttons and controls), in order.
  int ButtonCount() const;
  QWidget* Buttons(int Index) const;
  // Places Control at the end of the bar; a control hidden before stays
  // hidden.
  void AddControl(QWidget* Control);
  // Takes Control out of the bar, hidden and without parent; not freed.
  void RemoveControl(QWidget* Control);
  // Shows or hides the control (its place in the bar).
  void SetControlVisible(QWidget* Control, bool Visible);
  bool Captions() const { return FCaptions; }
  void SetCaptions(bool Value);
  bool List() const { return FList; }
  void SetList(bool Value);
  bool Icons() const { return FIcons; }
  void SetIcons(bool Value);
  bool Wrap() const;
  void SetWrap(bool Value);
  // Lays the controls out again and lets the bar's size follow them.
  void Realign();
  // Visible exactly while it holds a button.
  void ShowWhenUsed();
  // The caption style of tool buttons on this bar.
  Qt::ToolButtonStyle ButtonStyle() const;

 private:
  void ApplyStyle();
  TQnBarLayout* FLayout;
  Qt::Orientation FOrientation;
  bool FCaptions = true, FList = true, FIcons = true;
};

// A menu entry of a view: the menu's item (a Qt action) that runs its bound
// action with itself as the action component; a submenu holds its child
// items.
class TQnMenuItem : public TComponent, public QAction, public TQnGadgetBase {
  QN_CLASS(TQnMenuItem, TComponent)

 public:
  explicit TQnMenuItem(TComponent* AOwner);
  ~TQnMenuItem() override;

  std::string Param() override;
  void SetParam(const std::string& Text) override;
  // The caption with every "&" removed.
  std::string Caption() override;

  TAction* Action() const { return FAction; }
  void SetAction(TAction* Value);
  std::string ItemCaption() const;
  void SetItemCaption(const std::string& Value);
  void SetImage(int ImageIndex);
  void SetItemShortCut(uint16_t ShortCut);
  std::string HelpText() const { return FHelpText; }
  void SetHelpText(const std::string& Value);
  bool Default() const { return FDefault; }
  void SetDefault(bool Value);
  // Hidden by access ("visible"), whatever the action says.
  void SetAccessVisible(bool Value);
  // The submenu of the child items; made on first use.
  QMenu* SubMenu();
  bool HasSubMenu() const { return FSubMenu != nullptr; }
  // Child items (TQnMenuItem or other entries), in order.
  QList<QAction*> Items() const;

  // Follows the action's states (and its texts where the item has none).
  void SyncFromAction();

 private:
  // The text: the caption, then a tab and the key shown for the action.
  void ApplyText();

  QPointer<TAction> FAction;
  QString FCaptionText;
  QKeySequence FShownKey;
  QMenu* FSubMenu = nullptr;
  std::string FParam, FHelpText;
  bool FOwnCaption = false, FOwnImage = false, FOwnShortCut = false, FOwnHint = false;
  bool FAccessVisible = true;
  bool FDefault = false;
  QMetaObject::Connection FActionChanged;
};

// A button of a tool bar; "-" makes a separator. Its drop-down menu holds
// child items.
class TQnToolButton : public TComponent, public QToolButton, public TQnGadgetBase {
  QN_CLASS(TQnToolButton, TComponent)

 public:
  explicit TQnToolButton(TComponent* AOwner);
  ~TQnToolButton() override;

  std::string Param() override;
  void SetParam(const std::string& Text) override;
  std::string Caption() override;

  TAction* Action() const { return FAction; }
  void SetAction(TAction* Value);
  void SetButtonCaption(const std::string& Value);
  void SetImage(int ImageIndex);
  void SetButtonHint(const std::string& Value);
  void MakeSeparator();
  bool IsSeparator() const { return FSeparator; }
  void SetAccessVisible(bool Value);
  // Shown exactly while access ("visible") and its action allow it; only
  // inside a bar (a widget without parent would be a window).
  void ApplyVisibility();
  // The drop-down menu; made on first use.
  QMenu* DropDownMenu();
  void SyncFromAction();

 private:
  QPointer<TAction> FAction;
  QAction* FLink;  // what the button shows; owned
  QMenu* FMenu = nullptr;
  std::string FParam;
  bool FOwnCaption = false, FOwnImage = false, FOwnHint = false, FSeparator = false, FAccessVisible = true;
  QMetaObject::Connection FActionChanged;
};

// A date picker; its date goes to the action when the calendar closes with
// another date, and its colour says past (light red), today, or future
// (light green).
class TQnDateButton : public TComponent, public QDateEdit, public TQnGadgetBase {
  QN_CLASS(TQnDateButton, TComponent)

 public:
  explicit TQnDateButton(TComponent* AOwner);
  // The date as text (qnDateTimeToStrEx kind 2).
  std::string Param() override;
  // qnToDate of Text, defaulting to the current date (today when none).
  void SetParam(const std::string& Text) override;
  std::string Caption() override;

  TAction* Action() const { return FAction; }
  void SetAction(TAction* Value) { FAction = Value; }
  // The date as a day number (days from 30 December 1899).
  int32_t Day() const;
  void SetDay(int32_t Day);
  // The calendar opens and closes.
  void DropDown();
  void CloseUp();

 protected:
  bool eventFilter(QObject* Watched, QEvent* E) override;

 private:
  void Recolour();
  QPointer<TAction> FAction;
  int32_t FDroppedDay = 0;
};

// An edit box whose text is its action's parameter: every change is written
// into it, leaving the box runs the action, and a parameter set on the
// action shows here.
class TQnEditButton : public TComponent, public QLineEdit, public TQnGadgetBase {
  QN_CLASS(TQnEditButton, TComponent)

 public:
  explicit TQnEditButton(TComponent* AOwner);
  ~TQnEditButton() override;
  std::string Param() override;
  void SetParam(const std::string& Text) override;
  std::string Caption() override { return {}; }
  TAction* Action() const { return FAction; }
  void SetAction(TAction* Value);

 protected:
  void focusOutEvent(QFocusEvent* E) override;

 private:
  QPointer<TAction> FAction;
  int FSetting = 0;
};

// A drop-down list of items "text=number"; choosing one runs the action.
class TQnComboButton : public TComponent, public QComboBox, public TQnGadgetBase {
  QN_CLASS(TQnComboButton, TComponent)

 public:
  explicit TQnComboButton(TComponent* AOwner);
  ~TQnComboButton() override;
  // Empty when nothing is chosen; else the text, and "=" with the number
  // when that is not 0.
  std::string Param() override;
  // "#" and an index chooses by index (-1 clears); a text with "|" reloads
  // the list; anything else chooses by text, "text=", or number.
  void SetParam(const std::string& Text) override;
  std::string Caption() override { return {}; }
  TAction* Action() const { return FAction; }
  void SetAction(TAction* Value);
  // Replaces the items by the "|"-separated "text=number" entries.
  void LoadItems(const std::string& List);

 private:
  QPointer<TAction> FAction;
  int FSetting = 0;
};

// A track bar; every move writes the position into the action's parameter
// and runs the action.
class TQnTrackBar : public TComponent, public QSlider, public TQnGadgetBase {
  QN_CLASS(TQnTrackBar, TComponent)

 public:
  explicit TQnTrackBar(TComponent* AOwner);
  ~TQnTrackBar() override;
  std::string Param() override;
  // "position|minimum|maximum|width": numbers taken where given; the
  // position is clamped into the range.
  void SetParam(const std::string& Text) override;
  std::string Caption() override { return {}; }
  TAction* Action() const { return FAction; }
  void SetAction(TAction* Value);

 private:
  QPointer<TAction> FAction;
  int FSetting = 0;
};

// ---------------------------------------------------------------------------

class TQnViewFrame : public TQnFrame, public IQnGadget {
  QN_CLASS(TQnViewFrame, TQnFrame)

 public:
  explicit TQnViewFrame(TComponent* AOwner);
  ~TQnViewFrame() override;

  QWidget* ContentParent() override;

  // --- Virtual operations.
  // The callback, the view's own actions, the nearest parent view's, then
  // the desktop view's; nil for "" or none. An action without image gets
  // image 1.
  virtual TAction* FindAction(const std::string& Name);
  // Frees every gadget of the gadget owner (through the deferred-free list).
  virtual void ClearGadgets();
  std::string DocumentPath() override { return {}; }
  TQnDocument* Document() override { return nullptr; }
  std::string Param() override { return FParam; }
  void SetParam(const std::string& Text) override { FParam = Text; }
  // True when the trimmed requirement is not empty.
  virtual bool HasAccess(const std::string& Requirement);
  // The trimmed caption: with QueryOnly whether it is not empty; otherwise
  // prints it as one line on the default printer.
  virtual bool Print(bool QueryOnly);
  TQnInterface* ScriptInterface() override { return nullptr; }
  // IQnGadget's caption of a view: empty.
  std::string Caption() override { return {}; }
  virtual std::string FrameCaption();
  virtual void SetCaption(const std::string& Text);
  // Runs the action named by "action" of the ";"-separated name=value list
  // with the frame as action component and "param" as the view's parameter.
  virtual void ExecuteLink(const std::string& Text);
  // The "gadget" children of the document's current element; afterwards a
  // tool bar shows exactly while it holds a button.
  virtual void LoadGadgets(TQnDocument* Document);

  // --- Gadgets.
  // Builds one gadget (at the document's current element, or a "-" when
  // Document is nil and the attributes give none) and its children. Parent
  // is a tool bar, tool button, menu item, QMenu or QMenuBar, or nil to
  // address places by "path". The new control or item; nil when none.
  QObject* AddGadget(bool OwnerFlag, QObject* Parent, const TStrings* Attributes, TQnDocument* Document,
                     bool Compact, bool Insert, const std::string& OwnPath);
  // Removes the tool buttons of the five tool bars and the items of the
  // popup menu that are gadgets, through the deferred-free list.
  void ClearStandardGadgets();
  // The place a gadget path names ("top", "left", "bottom", "right",
  // "popup", "menu", then captions); nil when not found.
  QObject* FindGadget(const std::string& Path, bool& Compact, bool& Insert);
  // Builds menu entries from the document's current node set (see the
  // source).
  void ExpandGadget(TQnDocument* Document, const std::string& GadgetPath, const std::string& ActionName,
                    const std::string& Terminals, const std::string& Nonterminals, bool ClearBefore);
  void BeginUpdate();
  // Raises "Unbalanced BeginEndUpdate" without BeginUpdate.
  void EndUpdate();

  TComponent* GadgetOwner() const { return FGadgetOwner; }
  TQnFindActionEvent OnFindAction;

  QFrame* ClientArea;
  TQnToolBar* MenuToolBar;
  TQnToolBar* TopToolBar;
  TQnToolBar* LeftToolBar;
  TQnToolBar* BottomToolBar;
  TQnToolBar* RightToolBar;
  QLineEdit* SinkControl;
  QMenu* ViewPopupMenu;
  TActionList* ViewActionList;
  TAction* ViewCloseAction;
  TAction* ViewPrintAction;
  TAction* ViewDummyAction;
  // Enabled while Print(true) holds (for an e-mail action of derived views).
  TNotifyEvent PrintUpdateHandler;

 private:
  QObject* AddOne(bool OwnerFlag, QObject* Parent, const TStrings* Attributes, TQnDocument* Document,
                  bool Compact, bool Insert, const std::string& OwnPath);
  // The "gadget" and "break" children (Names) of the current element.
  void AddChildren(bool OwnerFlag, QObject* Parent, TQnDocument* Document, bool Compact, bool Insert,
                   const std::string& OwnPath, const char* Names = "gadget|break");
  void ExpandLevel(QObject* Parent, TQnDocument* Document, const std::string& ActionName,
                   const std::string& Terminals, const std::string& Nonterminals);

  TComponent* FGadgetOwner;
  std::string FParam;
  int FUpdateDepth = 0;
};

// The view frame of the desktop window, last in every action lookup; the
// desktop window sets it.
extern TQnViewFrame* DesktopView;

// Every action the gadgets of View show gets its update pass (an idle pass
// of the desktop calls it for the views).
void qnUpdateViewActions(TQnViewFrame* View);
// Runs Action (nothing for nil) with Component as its action component,
// which is reset afterwards; failures of the handler pass on.
void qnRunGadgetAction(TAction* Action, TComponent* Component);
// The update pass of the actions a menu's entries show (before it opens).
void qnUpdateMenuActions(QMenu* Menu);
// The stock icon of an image index; a null icon for a negative index.
QIcon qnStockIcon(int ImageIndex);
// The stock small icon of that name; a null icon for an unknown name.
QIcon qnStockIcon(const std::string& Name);
// A new action of View in List: its name, caption and hint (UTF-8), shortcut
// text (qnToShortCut; "" none) and stock icon name ("" none); its keys act
// where the view's controls have the focus.
TAction* NewViewAction(TQnViewFrame* View, TActionList* List, const char* Name, const char* CaptionUtf8,
                       const char* HintUtf8, const char* ShortCut, const char* Image);

// The printer views print on: the system's default one, or what
// ViewPrinterHook gives when it is set (tests set a printer writing PDF).
// Raises "Není nastavena výchozí tiskárna" when there is none.
using TQnViewPrinterHook = std::unique_ptr<QPrinter> (*)();
extern TQnViewPrinterHook ViewPrinterHook;
std::unique_ptr<QPrinter> qnViewPrinter();

// The part of a view's definition that every document view loads the same
// way: the frame's standard gadgets go, its caption becomes "caption" (or
// DefaultCaption), and every "gui" element is loaded as gadgets.
void qnLoadViewDefinition(TQnViewFrame* Frame, TQnDocument* Document, const std::string& DefaultCaption);

// Opens a view frame made without owner: within its update bracket, with
// the close action "free", placed in DockSite (see PlaceInDockSite), then
// Prepare runs and View (the frame's module) gets Params. On any failure the
// frame is freed and the error passes on.
void qnOpenViewFrame(TQnViewFrame* Frame, const std::string& DockSite, TQnModule* View, TQnDocument* Params,
                     const std::function<void()>& Prepare);

// Makes the view frame class and the gadget classes that publish "View",
// "Param", "DocumentPath" and "Document" known to the script being compiled,
// so that an action's handler can read its gadget (the action's
// ActionComponent) through them. Needs the document class and the platform
// component class imported first; does nothing at load time.
void qnRegisterGadgetClasses(TQnScriptRegistrar& Registrar);

// Installs qnRegisterGadgetClasses into the registration of interfaces,
// whose scripts handle the gadgets' actions.
extern const TQnUnit qnViewFramesUnit;

}  // namespace qn
