// HTML forms: the script object of a form (TQnHtmlForm), its view frame
// (TQnHtmlFormFrame) and the refresh pipeline that turns the form's content
// document into the page of the frame's browser frame.
//
// A form is a definition document (style sheet, options, gadgets, actions,
// script) applied to a data document. The frame owns the form object, the
// shadow copy of the data document (when the form asks for one) and, when it
// made it, the data document; a data document given by a script is only
// borrowed and listened to. Everything the page shows comes from Content:
// the shadow when there is one, else the data document.
//
// A refresh transforms Content by the form's style sheet, replaces the
// page's body, waits until the browser frame's mirror holds the new body,
// and selects again the fields bound to the data nodes that were selected
// before. Requests collapse: inside an update bracket only RefreshWanted is
// set (the outermost EndUpdate refreshes), Postpone posts one event 1772.
//
// Traps:
//   - WaitForDocument runs a nested event loop: timers, change notifications
//     and scripts run inside a refresh. The running refresh therefore reads
//     Content afresh after every wait, documents the frame lets go during a
//     refresh are freed through the deferred-free list, and the frame itself
//     is held back from the deferred-free list until the refresh returns.
//   - SelectedNode and PendingNode are bookmarks: an element removed from
//     its document reads as none.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qn/documents/qnDocuments.h"
#include "qn/gui/desktop/qnViewFrames.h"

class QFrame;
class QPlainTextEdit;
class QPoint;
class QTabBar;

namespace qn {

class TQnType;

class TQnHtmlExFrame;
class TQnHtmlFormFrame;
class TQnModule;
class TStringList;

// The replacement of an "inlinegraph" preprocess element: Element is the
// preprocess document positioned on its root, Content the form's content.
// Filled by the graph unit; unset, inline graphs fail.
using TQnInlineGraphHook = std::string (*)(TQnDocument* Element, TQnDocument* Content);
extern TQnInlineGraphHook InlineGraphHook;

// The event that asks a form frame for a postponed refresh.
constexpr int kQnPostponedRefreshEvent = 1772;

// What a drop on a form's page carries: the reference of the nearest bound
// element under the drop point, the name path of its node, and the access
// entries of that element and its ancestors.
class THtmlDragObject {
 public:
  THtmlDragObject();
  ~THtmlDragObject();
  THtmlDragObject(const THtmlDragObject&) = delete;
  THtmlDragObject& operator=(const THtmlDragObject&) = delete;
  std::string DropRef;
  std::string DropNamePath;
  TStringList* DropAccess;
};

struct TQnMouseClickRect {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
};

class TQnHtmlForm : public TQnInterface {
  QN_CLASS(TQnHtmlForm, TQnInterface)

 public:
  explicit TQnHtmlForm(TComponent* AOwner);
  ~TQnHtmlForm() override;

  static void RegisterScriptMembers(TQnScriptRegistrar& Registrar);
  static std::string RequiredScriptClasses() { return "QnInterface,QnDocument"; }

  // --- Virtual operations.
  // The interface's definition, then the gadgets, caption, start page and
  // form options of the view.
  void LoadDefinition(TQnDocument* Document) override;
  // The form's own entries first, then the interface's answer.
  bool GetAccess(const std::string& Name) override;
  std::string GetAccessValue(const std::string& Name) override;
  // The XPath Boolean of Name at Content's current node (false without
  // Content).
  bool IsValid(const std::string& Name) override;
  void PrepareContextAction() override;
  // The text selected in the page (in a field or in the page's text).
  std::string SelectedText() override;
  virtual void BeginUpdate();
  // Raises "Unbalanced Begin/EndUpdate" without a BeginUpdate.
  virtual void EndUpdate();

  // --- Refresh requests.
  void Change();
  void RefreshForm(bool Hard);
  void Postpone();

  // --- Script-visible properties.
  std::string StyleSheet() const { return FStyleSheet; }
  void SetStyleSheet(const std::string& Value);
  bool TreeView() const { return FTreeView; }
  void SetTreeView(bool Value);
  // "/xsls/tree.xsl" without a style sheet or in tree view, else the style
  // sheet; resolved against the browser frame's base address.
  std::string ResolvedStyleSheet() const;
  bool Shadow() const { return FShadow; }
  void SetShadow(bool Value) { FShadow = Value; }
  bool FormFields() const { return FFormFields; }
  void SetFormFields(bool Value);
  TQnDocument* Document() const;
  void SetDocument(TQnDocument* Value);
  TQnDocument* Content() const;
  std::string Caption() const;
  void SetCaption(const std::string& Value);
  std::string MessageText() const;
  void SetMessageText(const std::string& Value);
  std::string BodyHtml() const;
  void SetBodyHtml(const std::string& Value);
  uint32_t FormColor() const;
  void SetFormColor(uint32_t Value);
  int32_t ViewHeight() const;
  int32_t Height() const;
  void SetHeight(int32_t Value);
  int32_t Width() const;
  void SetWidth(int32_t Value);
  int32_t ModalResult() const;
  void SetModalResult(int32_t Value);
  std::string GetLightModal() const { return LightModal; }
  void SetLightModal(const std::string& Value) { LightModal = Value; }
  std::string SelectedId() const;
  void SetSelectedId(const std::string& Value);
  std::string SelectedRef() const;
  void SetSelectedRef(const std::string& Value);
  std::string SelectedValue() const;
  void SetSelectedValue(const std::string& Value);
  // Reads as SelectedValue; writing replaces the page's text selection
  // (the caret's place when nothing is selected).
  std::string SelectedValueCaret() const { return SelectedValue(); }
  void SetSelectedValueCaret(const std::string& Value);
  std::string SelectedOldValue() const;
  bool SelectedModified() const;
  std::string GetLastSelectedId() const;
  std::string LastSelectedRef() const;
  bool GetCanLeaveUnmodified() const { return CanLeaveUnmodified; }
  void SetCanLeaveUnmodified(bool Value) { CanLeaveUnmodified = Value; }
  bool HasFields() const;
  int32_t KeyCode() const;
  bool KeyShift() const;
  bool KeyAlt() const;
  bool KeyCtrl() const;
  int32_t MouseElementIndex() const;
  int32_t GetPopupElementIndex() const { return PopupElementIndex; }

  // The frame (the owner), or nil.
  TQnHtmlFormFrame* Frame() const;
  // The form's own access entries (name=value).
  TStringList* OwnAccessList() const { return FOwnAccess; }

  // --- Refresh and selection state.
  bool RefreshPosted = false, Opened = false, RefreshWanted = false;
  int32_t UpdateCount = 0;
  std::string PendingSelect;
  std::string ConvertingId;
  bool CanLeaveUnmodified = true;
  int32_t PopupElementIndex = -1;
  std::string LightModal;
  std::string LastSelectedId;
  TQnMouseClickRect MouseClickRect;

 protected:
  TQnHtmlForm(TComponent* AOwner, TClass Class);

 private:
  TStringList* FOwnAccess;
  std::string FStyleSheet;
  bool FTreeView = false, FShadow = false, FFormFields = false;
  bool FDestroying = false;
};

class TQnHtmlFormFrame : public TQnViewFrame, public IQnInterfaceHost, public IQnDocument {
  QN_CLASS(TQnHtmlFormFrame, TQnViewFrame)

 public:
  explicit TQnHtmlFormFrame(TComponent* AOwner);
  ~TQnHtmlFormFrame() override;

  // --- Overrides of the frame, the view and the interfaces.
  void Activated() override;
  TAction* FindAction(const std::string& Name) override;
  std::string DocumentPath() override;
  TQnDocument* Document() override { return DataDocument; }
  bool HasAccess(const std::string& Requirement) override;
  TQnInterface* ScriptInterface() override;
  TQnInterface* QnInterface() override;
  void DocumentChanged(TQnDocument* Document, uint8_t Code, TQnDomNode Node) override;

  // --- The refresh pipeline.
  // The form's update bracket.
  void BeginUpdate();
  void EndUpdate();
  // Rebuilds the page from Content.
  void RefreshHtml();
  // Binds a data document (nil unbinds); a shadow copy when the form's
  // Shadow option is set.
  void SetDataDocument(TQnDocument* Doc);
  // Hands the form definition to the form, then refreshes.
  void SetFormParams(TQnDocument* Doc);
  // The shadow document, else the data document; may be nil.
  TQnDocument* Content() const { return ShadowDocument ? ShadowDocument : DataDocument; }
  // The element of Content that the page element Index refers to ("QNREF");
  // 0 when none.
  TQnBookmark NodeOfIndex(int Index) const;
  // The source index of the first page element referring to Node; -1 when
  // none.
  int IndexOfNode(TQnBookmark Node) const;
  // Replaces every "PREPROCESS" element of Html by its processed text.
  std::string PreprocessHtml(const std::string& Html, TQnDocument* Content);
  std::string ProcessPreprocessElement(const std::string& Element, TQnDocument* Content);
  // The open step of the form: "On_Form_Open" with the first field pending;
  // answers its result.
  bool OpenForm();
  // Asks the browser frame to select Name later ("*": the field after the
  // active one; a name that is no selectable field: none).
  void SelectFieldChecked(const std::string& Name);
  // The script's SelectField: a field by XPath, NPath ("_...") or "*".
  bool SelectField(const std::string& TargetXPath);
  // The interface context for the page element Index and its ancestors
  // (-1: the content's root only).
  void BuildContext(int Index);
  // The field binding (qnHtmlFormFrames_Fields.cpp).
  virtual void UpdateFields();
  // The paragraph tabs: rebuilt from the page's "QNPARA" elements when
  // Rebuild; the tab of the selected field chosen in every case.
  virtual void BuildParagraphs(bool Rebuild);
  // The enabled context actions above DynamicContextDelim, grouped by
  // category, after BuildContext(Index).
  virtual void BuildDynamicMenus(int Index);

  // Field binding, checks and field events
  // (bodies in qnHtmlFormFrames_Fields.cpp and qnHtmlFormFrames_Events.cpp)
  //
  // Conversion kinds of ConvertValue (the script's TFormConversion).
  enum TFormConversion : int { dcmDataToDisplay = 0, dcmDataToEdit = 1, dcmEditToData = 2 };
  // DefinitionDocument := the definition of Content's current node:
  // "On_Form_FieldDefinition", else the first definition item whose "match"
  // holds (nil when none); FieldTypeName cleared.
  void FindCurrentDefinition();
  // The first definition item matching NamePath by name path.
  bool FindDefinition(const std::string& NamePath);
  // Rewrites the fields whose "QNREF" is Ref from Node (a change of one
  // node); all fields when Node is 0.
  void UpdateFieldsOfRef(const std::string& Ref, TQnBookmark Node);
  // Converts Value by its value type and "On_Form_Conversion"; false when
  // the script converted it itself.
  bool ConvertValue(int Index, const std::string& FieldName, std::string& Value, TQnDocument* Definition,
                    TQnDocument* Content, int Kind);
  // Checks the selected field's page value; the messages go to the message
  // strip.
  bool CheckSelectedField();
  // One "check" element (Definition positioned on it) applied to Value.
  bool SingleCheck(std::string& Value, TQnDocument* Definition, std::string& Message);
  // Value matched against a "values" list (Values positioned on it); a near
  // miss corrects Value.
  static bool MatchValueList(std::string& Value, TQnDocument* Values);
  static int ValueDistance(const std::string& A, const std::string& B);
  // The value of the field being converted, else of the selected field.
  std::string DisplayValue();
  void SetDisplayValue(const std::string& Value);
  // Content positioned on Path (an NPath or XPath) or on a bookmark while
  // Step runs; the position is given up on every way out.
  void AtContentPath(const std::string& Path, const std::function<void()>& Step);
  void AtContentNode(TQnBookmark Node, const std::function<void()>& Step);
  // The page events bound to the field operations below.
  void BindFieldEvents();
  virtual void FormFieldChange(TObject* Sender, bool& Result);
  virtual void FormHandleCollapse(TObject* Sender, bool& Result);
  virtual void FormHandleExpand(TObject* Sender, bool& Result);
  virtual void FormKeyPress(TObject* Sender, bool& Result);
  virtual void FormClick(TObject* Sender, bool& Result);
  virtual void FormDblClick(TObject* Sender, bool& Result);
  virtual void FormButtonClick(TObject* Sender, bool& Result);
  virtual void FormCheckBoxClick(TObject* Sender, bool& Result);
  void ExecuteNamedAction(TObject* Sender, const std::string& Note);
  // Writes the selected field back without leaving it.
  void UpdateSelected();
  // Before an action or a close query: the selected field's edit, when the
  // user changed it, is checked and written back as UpdateSelected does,
  // without leaving the field (a shortcut, menu entry or tool button does
  // not leave it). False when a check failed: its message shows and the
  // caller does not go on. WriteBack false: the checks only (for actions
  // that leave the field themselves).
  bool CommitSelected(bool WriteBack = true);
  // Whether Action, run while this form holds the field, first commits the
  // edit, and whether it then writes it back itself (by leaving the field).
  bool CommitsBefore(TAction* Action, bool& WriteBack) const;
  void SelectNext();
  void SelectPrior();
  void ClearFields();
  void UndoField();
  bool FormCanClose(bool AppClosing);
  void FormClosing();
  bool CanClose(bool AppClosing) override { return FormCanClose(AppClosing); }
  void FrameClosing() override { FormClosing(); }
  // The value type's editor for the current field; false without one.
  bool RunTypeEditor();
  void ApplyEditorResult(std::string& Value);
  // The script members of the field binding and events.
  static void RegisterFieldScriptMembers(TQnScriptRegistrar& Registrar);
  // The browser frame's resize calls "On_Form_Resize".
  bool eventFilter(QObject* Watched, QEvent* E) override;
  TQnDocument* DefinitionDocument = nullptr;
  std::string FieldTypeName;

  // Pages the pipeline built (body assignments), for tests.
  int RefreshCount() const { return FRefreshCount; }
  // Whether a refresh is on the stack.
  bool Refreshing() const { return FRefreshDepth > 0; }

  TQnHtmlExFrame* HtmlFrame;
  TQnHtmlForm* Form;
  QPlainTextEdit* LegendMemo;
  QWidget* ParagraphsPanel;
  QAction* DynamicContextDelim;
  TQnDocument* DataDocument = nullptr;
  TQnDocument* ShadowDocument = nullptr;
  char ParagraphBaseChar = 0;
  std::string SelectedId;
  std::string ActivatedValue;
  bool CloseNotified = false;
  TQnBookmark SelectedNode = 0, PendingNode = 0;

  // Form frame: legend, paragraphs, actions and menus
  // Unless QueryOnly, prints the page with the print dialog; always true.
  bool Print(bool QueryOnly) override;
  // The user picked a tab, or a paragraph action moved the index.
  void TabControl1Change();
  // The context, the dynamic menu and the default items for the element
  // under the cursor (FromCursor) or the active field; then
  // "On_Form_PopupMenu" for the nearest bound element.
  void PreparePopup(bool FromCursor, bool MenuRequired);
  // The prioritised action of the popup menu with the highest priority
  // above 0 (the first met on ties) and its item; nil when none.
  TAction* FindPriorityAction(QAction** Item = nullptr);
  bool ExecutePriorityAction(bool FromMouse);
  // Leaves the current field, then copies the shadow's current element into
  // the data document (nothing without a shadow).
  void ApplyShadow();
  // Leaves the current field, then copies the data document's current
  // element into the shadow and rebuilds the page.
  void RevertShadow();
  // The popup menu opens (OverComponent: at the mouse).
  void ViewPopupMenuPopup(bool OverComponent);
  // With Shift the page saved to a file the user picks, else mailed.
  void HtmlFrameHtmlEmailActionExecute();
  // A drop at Point (coordinates of the page's view) fills Drop.
  void FillDragObject(const QPoint& Point, THtmlDragObject& Drop);
  // The source index of each paragraph tab's element.
  std::vector<int> ParagraphIndexes;
  // The object of the drag running from the page, if any.
  std::unique_ptr<THtmlDragObject> DragObject;
  TActionList* HtmlFormActionList;
  TAction *FormOkAction, *FormCancelAction, *FormNextAction, *FormPriorAction, *FormNextParagraphAction,
      *FormPriorParagraphAction, *FormTreeViewAction, *FormApplyAction, *FormRevertAction,
      *FormShowLegendAction, *FormUndoAction, *FormViewXmlAction, *FormViewHtmlAction,
      *FormViewRegularHtmlAction, *FormTypeEditorAction, *FormViewParamsAction, *FormTypeEditor2Action,
      *FormDumpHtmlAction, *FormLightModalAction, *FormViewSourceAction;
  TAction* FormDebugTest1;
  QTabBar* TabControl1;
  QFrame* Bevel1;
  // The submenus of the popup menu and the item of "Speciální".
  QMenu *FormularMenu, *NavigationMenu, *PrintMenu, *EditMenu, *SpecialMenu;
  QAction* SpecialItem;
  // The steps of OK (leave the field, drop mixed text, apply the shadow,
  // modal result 1) and Storno (leave the field, modal result 2).
  void FormOkActionExecute();
  void FormCancelActionExecute();
  // The update passes of OK and Storno, and of the paragraph actions.
  void UpdateModalAction(TAction* Action);
  void UpdateParagraphAction(TAction* Action);
  // The next (Step 1) or previous (-1) paragraph tab, cyclic.
  void MoveParagraph(int Step);
  // The type editor for the event's or active field's element, else for the
  // nearest bound ancestor that takes it.
  void TypeEditorActionExecute();
  // The content's XML shown, or (Edit) edited and, once confirmed, stored.
  void ViewXml(bool Edit);
  // Builds the components above (called by the constructor).
  void CreateFormFrame();


 protected:
  bool event(QEvent* E) override;

 private:
  void PostponedRefresh();
  // The selection owed since the opening, on the page just built.
  void OpenSelection();
  // Lets Doc go now, or through the deferred-free list while a refresh runs.
  void FreeDocument(TQnDocument* Doc);
  int FRefreshCount = 0, FRefreshDepth = 0;
  // While a refresh rebuilds the page, from taking its anchors to putting
  // the selection back: the moves between fields asked for meanwhile (+1
  // next, -1 prior), made afterwards from the field put back, and whether
  // the user went to another field meanwhile (that field is put back then).
  bool FRebuilding = false, FRebuildMoved = false;
  std::vector<int> FRebuildMoves;
  bool FDestroying = false;
  // Opened while the form's first page was still to be built: the field to
  // select on it (the script's choice, else the page's first field) is
  // chosen once that page stands.
  bool FOpenSelectionOwed = false;
  std::string FOpenSelection;
  // A commit is running; an edit was committed since the field's activation
  // (typing the old text again must reach the node too).
  bool FCommitting = false, FEditCommitted = false;
  // Value type names that no type answers, with the field, once told.
  std::vector<std::string> FUnknownTypesTold;

 public:
  // The value type of that name for the field; an unknown name is told once
  // per type and field (message strip and trace) and gives nil.
  TQnType* FieldType(const std::string& TypeName, const std::string& FieldName);
};

// The guard of every action (ActionGuardHook): the pending edit of the form
// the action belongs to, else of the form holding the focus, is committed
// first; false when its check failed.
bool qnHtmlFormActionGuard(TAction* Action);

// Opens a form in a dock site; nil when "On_Form_Open" refused.
TQnHtmlForm* qnViewForm(const std::string& DockSite, TQnDocument* Params, TQnDocument* Document);
// The context module of the next qnViewForm.
void qnViewFormContext(TQnModule* Context);

// The error box a refresh shows when the style sheet fails.
std::string qnHtmlFormErrorBox(const std::string& StyleSheet, const std::string& Message);

extern const TQnUnit qnHtmlFormFramesUnit;

}  // namespace qn
