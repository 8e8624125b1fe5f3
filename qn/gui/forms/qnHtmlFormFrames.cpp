// HTML forms (see the header): the form object, the frame, opening a form.
// The refresh pipeline is in qnHtmlFormFrames_Refresh.cpp, the script
// registration in qnHtmlFormFrames_Script.cpp.
#include "qn/gui/forms/qnHtmlFormFrames.h"

#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPoint>
#include <QPointer>
#include <QVBoxLayout>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlLists.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/common/qnCommon_Texts.h"
#include "qn/common/qnCommon_Values.h"
#include "qn/common/qnWaits.h"
#include "qn/documents/qnDocAtPath.h"
#include "qn/gui/desktop/qnDesktopForms.h"
#include "qn/gui/dialogs/qnDlgSupport.h"
#include "qn/gui/desktop/qnDesktops.h"
#include "qn/gui/desktop/qnDocking.h"
#include "qn/gui/browser/qnHtmlExFrames.h"
#include "qn/gui/views/qnTreeFrames.h"
#include "qn/host/qnActions.h"

namespace qn {

// Joins a scriptable form object to the view frame that shows its page. The frame creates the form
// as its own component, and the form finds the frame again through its owner, so form properties
// forward to the frame or its browser frame and give an empty answer when there is none. Both
// share the form's UpdateCount and RefreshWanted, which decide whether the page is rebuilt at once
// or when the outermost bracket closes. An opening needs a fixed order: bracket, data document,
// definition, context module, the script's On_Form_Open, closing bracket. Since the page may load
// in a nested event loop, the opener checks afterwards that the frame still lives.
QN_DEFINE_CLASS(TQnHtmlFormFrame);

// Starts unset and is cleared again in FinalizeHtmlFormFrames, so a function another unit puts
// here does not outlast this unit.
TQnInlineGraphHook InlineGraphHook = nullptr;

namespace {

// The context module of the next qnViewForm. The module may be freed before
// that call: the holder watches it and forgets it then.
class TQnViewFormContextHolder : public TComponent {
 public:
  // The holder has no owner; InitializeHtmlFormFrames creates it and FinalizeHtmlFormFrames
  // deletes it.
  TQnViewFormContextHolder() : TComponent(nullptr) {}
  // Withdraws the notification request, or a module outliving the holder would later notify a
  // freed object.
  ~TQnViewFormContextHolder() override { Set(nullptr); }
  TQnModule* Get() const { return FModule; }
  // The early return keeps one module from being registered twice. Otherwise the old module's
  // request is withdrawn before the field moves on, so at most one module is watched at a time.
  void Set(TQnModule* Module) {
    if (FModule == Module) return;
    if (FModule) RemoveFreeNotification(FModule);
    FModule = Module;
    if (FModule) FModule->FreeNotification(this);
  }

 protected:
  // Runs while the watched module is being destroyed, so it only forgets the pointer and does not
  // call back into the module. A later Set(nullptr) then finds nothing to withdraw.
  void Notification(TComponent* AComponent, TOperation Operation) override {
    TComponent::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == FModule) FModule = nullptr;
  }

 private:
  TQnModule* FModule = nullptr;
};

// Null before the unit is initialized and after it is finalized, hence the test at each use
// outside those two functions.
TQnViewFormContextHolder* gHtmlFormContext = nullptr;

// Walks the whole tree of owned components, parent before children. It needs their handles and
// child lists, so it has to run before the form is deleted.
void NoteFreedWithTheView(TComponent* Component) {
  qnNoteRetirement(Component->Handle(), "its form's view was closed");
  for (int i = 0; i < Component->ComponentCount(); ++i) NoteFreedWithTheView(Component->Components(i));
}

}  // namespace

// ---------------------------------------------------------------------------
// The form object

TQnHtmlForm::TQnHtmlForm(TComponent* AOwner) : TQnHtmlForm(AOwner, &QnClassInfo) {}

// Lets a derived class pass its own class record; the public constructor passes the one of
// TQnHtmlForm.
TQnHtmlForm::TQnHtmlForm(TComponent* AOwner, TClass Class)
    : TQnInterface(AOwner, Class), FOwnAccess(new TStringList()) {}

TQnHtmlForm::~TQnHtmlForm() {
  // No refresh while the form goes.
  FDestroying = true;
  // With FDestroying set this only raises UpdateCount and returns before it reaches the browser
  // frame. The count is not lowered again, so the form stays inside a bracket until it is gone.
  BeginUpdate();
  delete FOwnAccess;
}

// Null when the form has no owner or an owner of another kind; this is why callers test the result
// before using it.
TQnHtmlFormFrame* TQnHtmlForm::Frame() const { return dynamic_cast<TQnHtmlFormFrame*>(Owner()); }

// The interface's part loads even without a frame; everything after it needs one. Old standard
// gadgets are cleared first, so loading a second definition replaces them instead of adding to
// them.
void TQnHtmlForm::LoadDefinition(TQnDocument* Document) {
  TQnInterface::LoadDefinition(Document);
  TQnHtmlFormFrame* frame = Frame();
  if (!frame) return;
  frame->ClearStandardGadgets();
  frame->SetCaption(Document->ValueT("caption", "Data"));
  const int guis = Document->Count("gui");
  // Path positions count from 1: two "gui" elements are visited as gui[1] and gui[2].
  for (int i = 1; i <= guis; ++i)
    qnAtPath(Document, "gui[" + std::to_string(i) + "]", [&] { frame->LoadGadgets(Document); });
  TQnHtmlExFrame* html = frame->HtmlFrame;
  html->StartUrl = Document->Values("form-options/empty-page");
  // Cleared first, so a definition without an insert does not keep the one of an earlier
  // definition. StartUrl and HeadExtra are both filled before InitDocument runs.
  html->HeadExtra.clear();
  if (Document->IsSpecified("form-options/empty-page-insert"))
    qnAtPath(Document, "form-options/empty-page-insert",
                   [&] { html->HeadExtra = Document->XXmlContentString(); });
  html->InitDocument();
  // Without form-options the style sheet, tab character, shadow, field and colour settings keep
  // their present values.
  if (!Document->IsSpecified("form-options")) return;
  qnAtPath(Document, "form-options", [&] {
    SetStyleSheet(Document->Values("template"));
    const std::string tab = Document->Values("tabchar");
    // Only the first character counts: "ab" gives 'a', and an empty entry gives 0.
    frame->ParagraphBaseChar = tab.empty() ? '\0' : tab[0];
    // The default differs from the field's own: a definition with form-options but no "shadow"
    // entry gets a shadow, while one without form-options leaves FShadow at its initial false.
    FShadow = Document->ValueB("shadow", true);
    // The present value serves as the default, so a missing entry changes nothing.
    SetFormFields(Document->ValueB("formfields", FFormFields));
    SetFormColor(qnToColor(Document->Values("color"), 0x1FFFFFFF));
  });
}

// The presence of the name is what grants access here; the value stored beside it is read by
// GetAccessValue only.
bool TQnHtmlForm::GetAccess(const std::string& Name) {
  if (FOwnAccess->IndexOfName(Name) >= 0) return true;
  return TQnInterface::GetAccess(Name);
}

std::string TQnHtmlForm::GetAccessValue(const std::string& Name) {
  if (const int i = FOwnAccess->IndexOfName(Name); i >= 0) return FOwnAccess->ValueFromIndex(i);
  return TQnInterface::GetAccessValue(Name);
}

bool TQnHtmlForm::IsValid(const std::string& Name) {
  TQnDocument* content = Content();
  return content && content->XBoolean(Name);
}

// Looks up the definition of the content's current node after the interface has prepared itself,
// so that the action finds DefinitionDocument matching that node.
void TQnHtmlForm::PrepareContextAction() {
  TQnInterface::PrepareContextAction();
  if (TQnHtmlFormFrame* frame = Frame()) frame->FindCurrentDefinition();
}

// Each nesting level also opens a bracket in the browser frame, not just the first one. EndUpdate
// closes one per call, so the two counts must stay paired.
void TQnHtmlForm::BeginUpdate() {
  ++UpdateCount;
  if (FDestroying) return;
  if (TQnHtmlFormFrame* frame = Frame(); frame && frame->HtmlFrame) frame->HtmlFrame->BeginUpdate();
}

// With two BeginUpdate calls, the first EndUpdate lowers the count to 1 and only closes a browser
// bracket; the second reaches 0 and runs a wanted refresh first. The page is thus rebuilt while
// the browser frame's bracket is still open.
void TQnHtmlForm::EndUpdate() {
  // Tested before the decrement, so an unbalanced call throws and leaves the count as it was.
  if (UpdateCount <= 0) throw Exception("Unbalanced Begin/EndUpdate");
  --UpdateCount;
  TQnHtmlFormFrame* frame = FDestroying ? nullptr : Frame();
  if (UpdateCount == 0 && RefreshWanted && frame) {
    try {
      frame->RefreshHtml();
    } catch (...) {
      // The browser frame's bracket is closed on failure too, or it would stay open after the
      // exception has left.
      if (frame->HtmlFrame) frame->HtmlFrame->EndUpdate();
      throw;
    }
  }
  if (frame && frame->HtmlFrame) frame->HtmlFrame->EndUpdate();
}

// The flag is set before the refresh is tried: inside a bracket it is what makes the outermost
// EndUpdate do the work.
void TQnHtmlForm::Change() {
  RefreshWanted = true;
  if (TQnHtmlFormFrame* frame = Frame()) frame->RefreshHtml();
}

void TQnHtmlForm::RefreshForm(bool Hard) {
  TQnHtmlFormFrame* frame = Frame();
  if (!frame) return;
  TQnDocument* content = frame->Content();
  // Without content there is no changed mark to consult: only a hard or a
  // wanted refresh runs.
  if (!Hard && !RefreshWanted && !(content && content->Changed())) return;
  // The count is set to 0 so that the refresh runs at once even inside a bracket, and restored on
  // both ways out. Otherwise the callers' pending EndUpdate calls would find no bracket to close.
  const int32_t saved = UpdateCount;
  UpdateCount = 0;
  try {
    // The selected field's text is read before the rebuild and written back after it, since it may
    // not have reached the content document yet. With no field selected both calls do nothing.
    const std::string value = SelectedValue();
    frame->RefreshHtml();
    SetSelectedValue(value);
  } catch (...) {
    UpdateCount = saved;
    throw;
  }
  UpdateCount = saved;
}

// Looks at the data document's changed mark, not the shadow's. Both marks are cleared here and not
// when the event arrives, so a change made in between counts as a new one.
void TQnHtmlForm::Postpone() {
  TQnHtmlFormFrame* frame = Frame();
  TQnDocument* data = frame ? frame->DataDocument : nullptr;
  if (!data || !(RefreshWanted || data->Changed())) return;
  RefreshWanted = false;
  data->SetChanged(false);
  // Three calls before the event is handled post one event; PostponedRefresh clears the flag.
  if (RefreshPosted) return;
  RefreshPosted = true;
  // Qt owns the posted event from here on and discards it if the frame is destroyed first.
  QCoreApplication::postEvent(frame, new QEvent(QEvent::Type(kQnPostponedRefreshEvent)));
}

void TQnHtmlForm::SetStyleSheet(const std::string& Value) {
  if (Value == FStyleSheet) return;
  FStyleSheet = qnTrim(Value);
  // The remembered name belongs to a page made by the former style sheet.
  LastSelectedId.clear();
  if (TQnHtmlFormFrame* frame = Frame()) frame->RefreshHtml();
}

void TQnHtmlForm::SetTreeView(bool Value) {
  FTreeView = Value;
  if (TQnHtmlFormFrame* frame = Frame()) frame->RefreshHtml();
}

std::string TQnHtmlForm::ResolvedStyleSheet() const {
  // The condition groups as (empty or tree view): a form with sheet "a.xsl" still gets the tree
  // sheet while FTreeView is set, and gets "a.xsl" back once it is cleared.
  const std::string sheet = FStyleSheet.empty() || FTreeView ? std::string("/xsls/tree.xsl") : FStyleSheet;
  TQnHtmlFormFrame* frame = Frame();
  return qnResolveRelative(sheet, frame && frame->HtmlFrame ? frame->HtmlFrame->BaseAddress : std::string());
}

void TQnHtmlForm::SetFormFields(bool Value) {
  if (Value == FFormFields) return;
  FFormFields = Value;
  if (TQnHtmlFormFrame* frame = Frame()) frame->HtmlFrame->SetFormFields(Value);
}

TQnDocument* TQnHtmlForm::Document() const {
  TQnHtmlFormFrame* frame = Frame();
  return frame ? frame->DataDocument : nullptr;
}

void TQnHtmlForm::SetDocument(TQnDocument* Value) {
  if (TQnHtmlFormFrame* frame = Frame()) frame->SetDataDocument(Value);
}

TQnDocument* TQnHtmlForm::Content() const {
  TQnHtmlFormFrame* frame = Frame();
  return frame ? frame->Content() : nullptr;
}

std::string TQnHtmlForm::Caption() const {
  TQnHtmlFormFrame* frame = Frame();
  return frame ? frame->FrameCaption() : std::string();
}

// Sets the caption in the frame and in the page's frame, and as window title only when a form
// window owns the frame.
void TQnHtmlForm::SetCaption(const std::string& Value) {
  TQnHtmlFormFrame* frame = Frame();
  if (!frame) return;
  frame->SetCaption(Value);
  frame->HtmlFrame->SetCaption(Value);
  if (auto* window = dynamic_cast<TQnForm*>(frame->Owner())) window->setWindowTitle(qnQStr(Value));
}

std::string TQnHtmlForm::MessageText() const {
  TQnHtmlFormFrame* frame = Frame();
  return frame ? frame->HtmlFrame->MessageText() : std::string();
}

void TQnHtmlForm::SetMessageText(const std::string& Value) {
  if (TQnHtmlFormFrame* frame = Frame()) frame->HtmlFrame->SetMessageText(Value);
}

std::string TQnHtmlForm::BodyHtml() const {
  TQnHtmlFormFrame* frame = Frame();
  return frame ? frame->HtmlFrame->GetBodyHtml() : std::string();
}

void TQnHtmlForm::SetBodyHtml(const std::string& Value) {
  if (TQnHtmlFormFrame* frame = Frame()) frame->HtmlFrame->SetBodyHtml(Value);
}

uint32_t TQnHtmlForm::FormColor() const {
  TQnHtmlFormFrame* frame = Frame();
  return frame ? frame->HtmlFrame->GetBodyBackground() : 0;
}

// Compares with the colour read from the page itself, so an unchanged colour does not touch the
// page.
void TQnHtmlForm::SetFormColor(uint32_t Value) {
  TQnHtmlFormFrame* frame = Frame();
  if (frame && Value != FormColor()) frame->HtmlFrame->SetBodyBackground(Value);
}

int32_t TQnHtmlForm::ViewHeight() const {
  TQnHtmlFormFrame* frame = Frame();
  return frame ? frame->HtmlFrame->height() : 0;
}

int32_t TQnHtmlForm::Height() const {
  TQnHtmlFormFrame* frame = Frame();
  return frame ? frame->height() : 0;
}

void TQnHtmlForm::SetHeight(int32_t Value) {
  if (TQnHtmlFormFrame* frame = Frame()) frame->resize(frame->width(), Value);
}

int32_t TQnHtmlForm::Width() const {
  TQnHtmlFormFrame* frame = Frame();
  return frame ? frame->width() : 0;
}

void TQnHtmlForm::SetWidth(int32_t Value) {
  if (TQnHtmlFormFrame* frame = Frame()) frame->resize(Value, frame->height());
}

namespace {
// The form window holding the frame, when it is a dialog.
QDialog* HtmlFormDialogOf(const TQnHtmlFormFrame* Frame) {
  // window() gives the top-level window. For a frame docked in a window that is no dialog this is
  // null; ModalResult then reads 0 and setting it does nothing.
  return Frame ? dynamic_cast<QDialog*>(Frame->window()) : nullptr;
}
}  // namespace

int32_t TQnHtmlForm::ModalResult() const {
  QDialog* dialog = HtmlFormDialogOf(Frame());
  return dialog ? dialog->result() : 0;
}

void TQnHtmlForm::SetModalResult(int32_t Value) {
  QDialog* dialog = HtmlFormDialogOf(Frame());
  if (!dialog) return;
  // As in a modal window of old, a result other than 0 ends the modal run
  // (the window's close query may still refuse).
  if (Value != 0 && dialog->isModal() && dialog->isVisible()) dialog->done(Value);
  else dialog->setResult(Value);
}

std::string TQnHtmlForm::SelectedId() const {
  TQnHtmlFormFrame* frame = Frame();
  return frame ? frame->SelectedId : std::string();
}

// Only a request: SelectedId may still read as the old field right after this call.
void TQnHtmlForm::SetSelectedId(const std::string& Value) {
  if (TQnHtmlFormFrame* frame = Frame()) frame->SelectFieldChecked(Value);
}

std::string TQnHtmlForm::SelectedRef() const {
  TQnHtmlFormFrame* frame = Frame();
  return frame ? frame->HtmlFrame->GetElementRef(frame->HtmlFrame->FieldIndex(frame->SelectedId)) : std::string();
}

void TQnHtmlForm::SetSelectedRef(const std::string& Value) {
  TQnHtmlFormFrame* frame = Frame();
  if (!frame) return;
  // Goes from reference to element index to field name, then through the same check as a selection
  // by name.
  frame->SelectFieldChecked(frame->HtmlFrame->FieldNameAt(frame->HtmlFrame->IndexOfRef(Value)));
}

std::string TQnHtmlForm::SelectedValue() const {
  TQnHtmlFormFrame* frame = Frame();
  return frame && !frame->SelectedId.empty() ? frame->HtmlFrame->GetFieldValue(frame->SelectedId) : std::string();
}

// Without a selected field the value is dropped silently.
void TQnHtmlForm::SetSelectedValue(const std::string& Value) {
  TQnHtmlFormFrame* frame = Frame();
  if (frame && !frame->SelectedId.empty()) frame->HtmlFrame->SetFieldValue(frame->SelectedId, Value);
}

void TQnHtmlForm::SetSelectedValueCaret(const std::string& Value) {
  if (TQnHtmlFormFrame* frame = Frame()) frame->HtmlFrame->ReplaceSelection(Value);
}

std::string TQnHtmlForm::SelectedText() {
  TQnHtmlFormFrame* frame = Frame();
  return frame ? frame->HtmlFrame->GetSelectedText() : std::string();
}

std::string TQnHtmlForm::SelectedOldValue() const {
  TQnHtmlFormFrame* frame = Frame();
  return frame ? frame->ActivatedValue : std::string();
}

// Compares texts rather than keeping a flag: a field activated with "12" is modified at "13" and
// unmodified once "12" is typed again. Without a frame both sides are empty and the answer is
// false.
bool TQnHtmlForm::SelectedModified() const { return SelectedValue() != SelectedOldValue(); }

// The field active in the page wins; the remembered one answers only when no field is active.
std::string TQnHtmlForm::GetLastSelectedId() const {
  TQnHtmlFormFrame* frame = Frame();
  const std::string active = frame ? frame->HtmlFrame->GetActiveFieldName() : std::string();
  return active.empty() ? LastSelectedId : active;
}

std::string TQnHtmlForm::LastSelectedRef() const {
  TQnHtmlFormFrame* frame = Frame();
  return frame ? frame->HtmlFrame->GetElementRef(frame->HtmlFrame->FieldIndex(GetLastSelectedId())) : std::string();
}

bool TQnHtmlForm::HasFields() const {
  TQnHtmlFormFrame* frame = Frame();
  // Searching from an empty name asks for the page's first field; an empty answer means there is
  // none.
  return frame && !frame->HtmlFrame->NextFieldName("", false).empty();
}

// Key data exists only while a page event is being handled. Outside one this gives 0, and the
// three modifier properties below give false.
int32_t TQnHtmlForm::KeyCode() const {
  TQnHtmlFormFrame* frame = Frame();
  return frame && frame->HtmlFrame->InEvent() ? frame->HtmlFrame->EventKeyCode() : 0;
}

bool TQnHtmlForm::KeyShift() const {
  TQnHtmlFormFrame* frame = Frame();
  return frame && frame->HtmlFrame->InEvent() && frame->HtmlFrame->EventShiftKey();
}

bool TQnHtmlForm::KeyAlt() const {
  TQnHtmlFormFrame* frame = Frame();
  return frame && frame->HtmlFrame->InEvent() && frame->HtmlFrame->EventAltKey();
}

bool TQnHtmlForm::KeyCtrl() const {
  TQnHtmlFormFrame* frame = Frame();
  return frame && frame->HtmlFrame->InEvent() && frame->HtmlFrame->EventCtrlKey();
}

int32_t TQnHtmlForm::MouseElementIndex() const {
  TQnHtmlFormFrame* frame = Frame();
  return frame ? frame->HtmlFrame->ElementIndexAtCursor() : -1;
}

// ---------------------------------------------------------------------------
// The frame

TQnHtmlFormFrame::TQnHtmlFormFrame(TComponent* AOwner) : TQnViewFrame(AOwner) {
  // Top to bottom: tab strip, page, legend. Only the page has a stretch factor, so it takes all
  // the height left by the two fixed strips, which start hidden.
  auto* column = new QVBoxLayout(ClientArea);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  ParagraphsPanel = new QWidget(ClientArea);
  ParagraphsPanel->setFixedHeight(23);
  ParagraphsPanel->hide();
  HtmlFrame = new TQnHtmlExFrame(this);
  HtmlFrame->setToolTip(qnQStr(qnUtf8ToCp1250("Stránka")));
  LegendMemo = new QPlainTextEdit(ClientArea);
  LegendMemo->setReadOnly(true);
  LegendMemo->setFixedHeight(32);
  LegendMemo->setFocusPolicy(Qt::NoFocus);
  LegendMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // The colour of tool tips: the legend is the selected field's hint.
  QPalette legendColours = LegendMemo->palette();
  legendColours.setColor(QPalette::Base, legendColours.color(QPalette::ToolTipBase));
  legendColours.setColor(QPalette::Text, legendColours.color(QPalette::ToolTipText));
  LegendMemo->setPalette(legendColours);
  LegendMemo->setToolTip(qnQStr(qnUtf8ToCp1250("Nápověda k vybrané položce")));
  LegendMemo->hide();
  column->addWidget(ParagraphsPanel);
  column->addWidget(HtmlFrame, 1);
  column->addWidget(LegendMemo);

  DynamicContextDelim = new QAction(ViewPopupMenu);
  DynamicContextDelim->setSeparator(true);
  DynamicContextDelim->setData(747);
  const QList<QAction*> items = ViewPopupMenu->actions();
  // Inserting before a null action appends, which covers an empty menu.
  ViewPopupMenu->insertAction(items.isEmpty() ? nullptr : items.first(), DynamicContextDelim);

  // Owning the form is what lets its Frame() find this frame. The destructor still deletes the
  // form itself, to fix the order in which the parts go.
  Form = new TQnHtmlForm(this);
  Form->SetActionList(ViewActionList);
  CreateFormFrame();
  BindFieldEvents();
  HtmlFrame->RequestRefocus();
}

TQnHtmlFormFrame::~TQnHtmlFormFrame() {
  // Set first, so that SetDataDocument below only lets the documents go and returns before it
  // would bind or refresh anything.
  FDestroying = true;
  // The window holding the frame names no control of the frame as its
  // focused one once the frame is gone.
  if (QWidget* focused = window()->focusWidget(); focused && (focused == this || isAncestorOf(focused)))
    focused->clearFocus();
  SetDataDocument(nullptr);
  // A script may still hold the form or what it owns; a call on one of them
  // then says why it is gone.
  if (Form) NoteFreedWithTheView(Form);
  // The form goes before the browser frame, because its methods reach through the frame to
  // HtmlFrame. Form is then set to null for the methods here that test it, such as EndUpdate and
  // HasAccess.
  delete Form;
  Form = nullptr;
  delete HtmlFrame;
  HtmlFrame = nullptr;
}

void TQnHtmlFormFrame::Activated() {
  TQnViewFrame::Activated();
  HtmlFrame->RequestRefocus();
}

// The first list that knows the name wins: the form frame's own actions, then the browser frame's,
// then those of the form definition, then the view's. An action of the definition therefore cannot
// replace a built-in one of the same name.
TAction* TQnHtmlFormFrame::FindAction(const std::string& Name) {
  if (TAction* action = HtmlFormActionList->FindAction(Name)) return action;
  if (TAction* action = HtmlFrame->HtmlActionList->FindAction(Name)) return action;
  if (Form)
    if (TAction* action = Form->FindAction(Name)) return action;
  return TQnViewFrame::FindAction(Name);
}

std::string TQnHtmlFormFrame::DocumentPath() {
  TQnDocument* content = Content();
  return content ? content->XNPath() : std::string();
}

bool TQnHtmlFormFrame::HasAccess(const std::string& Requirement) { return Form && Form->GetAccess(Requirement); }

TQnInterface* TQnHtmlFormFrame::ScriptInterface() { return Form; }
TQnInterface* TQnHtmlFormFrame::QnInterface() { return Form; }

void TQnHtmlFormFrame::BeginUpdate() {
  if (Form) Form->BeginUpdate();
}

void TQnHtmlFormFrame::EndUpdate() {
  if (Form) Form->EndUpdate();
}

void TQnHtmlFormFrame::SetFormParams(TQnDocument* Doc) {
  Form->SetParams(Doc);
  // The dynamic context entries go above the delimiter: it stands first.
  ViewPopupMenu->removeAction(DynamicContextDelim);
  // Read after the removal, or the first item could be the delimiter itself.
  const QList<QAction*> items = ViewPopupMenu->actions();
  ViewPopupMenu->insertAction(items.isEmpty() ? nullptr : items.first(), DynamicContextDelim);
  RefreshHtml();
}

bool TQnHtmlFormFrame::OpenForm() {
  CloseNotified = true;
  // When qnViewForm is the caller this is the second level, so the EndUpdate below does not build
  // the page; the one in qnViewForm does.
  Form->BeginUpdate();
  Variant result;
  try {
    HtmlFrame->SetScrollPos(QPoint(0, 0));
    // Inside the opener's update bracket the page shown is still the empty
    // start page: the form's page is built at the outermost EndUpdate, and
    // its fields are the ones to choose from. Until then nothing is pending,
    // so that no selection runs on the start page meanwhile.
    FOpenSelectionOwed = Form->RefreshWanted;
    // Marks that the script has chosen nothing yet. An empty text would not do, because an empty
    // name is a real choice: select no field.
    FOpenSelection = kQnEsc;
    HtmlFrame->SetPendingSelection(FOpenSelectionOwed ? TQnFieldSelection()
                                                      : TQnFieldSelection::Field(HtmlFrame->NextFieldName("", false)));
    Form->RunProc("On_Form_Open", Variant::Boolean(true), result, {});
    // The script may have changed the pending selection, so it is read again and checked against
    // the fields of the page.
    if (!FOpenSelectionOwed) SelectFieldChecked(HtmlFrame->PendingSelection().Text());
    // Set only after the script has run: a SelectField call made inside On_Form_Open is kept in
    // PendingSelect instead of being tried on an unfinished page.
    Form->Opened = true;
  } catch (...) {
    // Otherwise later selections would only be stored and not carried out.
    FOpenSelectionOwed = false;
    Form->EndUpdate();
    throw;
  }
  Form->EndUpdate();
  return qnScriptResultTrue(result);
}

void TQnHtmlFormFrame::SelectFieldChecked(const std::string& Name) {
  if (FOpenSelectionOwed) {
    // Names a field of the page still to come.
    FOpenSelection = Name;
    return;
  }
  if (Name == "*") {
    HtmlFrame->SelectFieldLater(TQnFieldSelection::Next());
    return;
  }
  // A name the page does not know becomes an empty one, which clears the selection rather than
  // keeping the former field.
  HtmlFrame->SelectFieldLater(
      TQnFieldSelection::Field(HtmlFrame->IsFieldIndex(HtmlFrame->FieldIndex(Name)) ? Name : std::string()));
}

void TQnHtmlFormFrame::OpenSelection() {
  // Must be cleared before SelectFieldChecked is called below, which would otherwise just store
  // the name again.
  FOpenSelectionOwed = false;
  // A selection the script asked for by path comes at the refresh's end.
  if (!Form->PendingSelect.empty()) return;
  const std::string name = FOpenSelection == kQnEsc ? HtmlFrame->NextFieldName("", false) : FOpenSelection;
  SelectFieldChecked(name);
}

// True only when a path was resolved to a node at once. A stored request, "*" and an NPath give
// false although the selection was asked for, and so does a path that raises an exception.
bool TQnHtmlFormFrame::SelectField(const std::string& TargetXPath) {
  if (!Form->Opened || Form->UpdateCount > 0) {
    Form->PendingSelect = TargetXPath;
    return false;
  }
  try {
    if (TargetXPath == "*" || (!TargetXPath.empty() && TargetXPath[0] == '_')) {
      // The script's own text: "*", or an NPath (with a note after "!").
      HtmlFrame->SelectFieldLater(TQnFieldSelection::FromText(TargetXPath));
      return false;
    }
    TQnDocument* content = Content();
    std::string path;
    if (content) {
      // Moves the document's current node, so DocRelease has to follow on the normal way and on an
      // exception alike.
      content->DocAccessPath(TargetXPath);
      try {
        if (content->CurrentNode()) path = content->XPath();
      } catch (...) {
        content->DocRelease();
        throw;
      }
      content->DocRelease();
    }
    HtmlFrame->SelectFieldLater(TQnFieldSelection::Field(path));
    return !path.empty();
  } catch (...) {
    return false;
  }
}

// Climbs from the given element to the outermost one, so the context lists the innermost node
// first and the content's root last. An Index of -1 skips the loop and leaves the root alone.
void TQnHtmlFormFrame::BuildContext(int Index) {
  if (!Form) return;
  Form->ClearContext();
  for (int i = Index; i >= 0; i = HtmlFrame->ParentIndex(i)) {
    const std::string access = HtmlFrame->GetElementAttr(i, "qnaccess");
    if (!access.empty()) Form->SetContextAccess(access);
    const TQnBookmark node = NodeOfIndex(i);
    if (!node) continue;
    TQnDocument* content = Content();
    const std::string path = content->BookmarkToNPath(node);
    const std::string name = content->NamePathOf(path);
    Form->AddContextElement(name, content, qnBookmarkNode(node));
    // The field's definition may grant access entries of its own, each
    // with the node once more.
    qnAtPath(content, path, [&] {
      FindCurrentDefinition();
      if (!DefinitionDocument) return;
      const int count = DefinitionDocument->Count("access");
      for (int k = 1; k <= count; ++k) {
        const std::string entry = qnTrim(DefinitionDocument->Values("access[" + std::to_string(k) + "]"));
        if (entry.empty()) continue;
        // An entry "edit" is set as "edit=true", and it is set before the node is added.
        Form->SetContextAccess(entry + "=true");
        Form->AddContextElement(name, content, qnBookmarkNode(node));
      }
    });
  }
  TQnDocument* content = Content();
  if (DataDocument && content && content->HasDom())
    if (TQnDomNode root = qnBookmarkNode(content->NPathToBookmark("/*")))
      Form->AddContextElement(content->NamePathOf("/*"), content, root);
}

bool TQnHtmlFormFrame::event(QEvent* E) {
  if (E->type() == QEvent::Type(kQnPostponedRefreshEvent)) {
    qnGuarded([this] { PostponedRefresh(); });
    return true;
  }
  return TQnViewFrame::event(E);
}

void TQnHtmlFormFrame::PostponedRefresh() {
  // Cleared before the refresh, so that a change arriving while it runs can post a new event.
  Form->RefreshPosted = false;
  const TQnFieldSelection pending = HtmlFrame->PendingSelection();
  // The counter shows whether someone asked for a field during the refresh: 5 before and 5 after
  // puts the old request back, while 6 after leaves the newer one in place.
  const int requests = HtmlFrame->SelectionRequests();
  RefreshHtml();
  // Unless the user (or a script) asked for another field meanwhile.
  if (!pending.IsNone() && pending != TQnFieldSelection::Field("") && HtmlFrame->SelectionRequests() == requests &&
      !FRebuildMoved)
    HtmlFrame->SelectFieldLater(pending);
}

void TQnHtmlFormFrame::FreeDocument(TQnDocument* Doc) {
  if (!Doc) return;
  if (FRefreshDepth > 0) {
    // The running refresh may still read it; it goes at a later idle pass
    // (or with the frame, its owner).
    qnReleaseLater(Doc);
    return;
  }
  delete Doc;
}

void TQnHtmlFormFrame::SetDataDocument(TQnDocument* Doc) {
  const bool fields = Form ? Form->FormFields() : false;
  if (DataDocument) {
    TQnDocument* old = DataDocument;
    // The member is cleared before the old document is disconnected, so a notification sent
    // meanwhile no longer matches and DocumentChanged ignores it.
    DataDocument = nullptr;
    old->DisconnectComponent(this);
    // Only a document made for this frame is freed; a borrowed one is just disconnected.
    if (old->Owner() == this) FreeDocument(old);
  }
  if (ShadowDocument) {
    TQnDocument* shadow = ShadowDocument;
    ShadowDocument = nullptr;
    FreeDocument(shadow);
  }
  if (FDestroying || !Form) return;
  DataDocument = Doc;
  // The copy has to exist before the refresh, because Content prefers it to the data document.
  if (Doc && Form->Shadow()) {
    ShadowDocument = new TQnDocument(this);
    ShadowDocument->CloneFrom(Doc);
  }
  RefreshHtml();
  // Connected after the refresh, so this first build is not answered by notifications. The member
  // is read again instead of Doc, since the refresh may run events that bind another document.
  if (DataDocument) DataDocument->ConnectComponent(this);
  // Goes straight to the browser frame, because the form's own setter returns early when its value
  // is unchanged.
  HtmlFrame->SetFormFields(fields);
}

void TQnHtmlFormFrame::DocumentChanged(TQnDocument* Document, uint8_t Code, TQnDomNode Node) {
  // Only the bound data document counts; the frame does not connect itself to the shadow.
  if (Document != DataDocument || FDestroying) return;
  switch (Code) {
    case qnDocDestroyed:
      SetDataDocument(nullptr);
      break;
    case qnDocNodeRemoved:
      if (Node) {
        // The bookmarks are dropped before the refresh, which would otherwise look for the removed
        // node when it restores the selection.
        const TQnBookmark removed = qnNodeBookmark(Node);
        if (removed == SelectedNode) SelectedNode = 0;
        if (removed == PendingNode) PendingNode = 0;
      }
      RefreshHtml();
      break;
    case qnDocNodeInserted:
    case qnDocWholeChanged:
      RefreshHtml();
      break;
    case qnDocElementChanged:
    case qnDocSelectedContent: {
      // Only the fields of that node are rewritten, and only from the
      // document the page shows (a shadow hides the data document's
      // changes).
      const TQnBookmark changed = qnNodeBookmark(Node);
      // A change without a node passes the test and rewrites all fields. With a shadow, a node of
      // the data document fails it and the page stays as it is.
      if (!changed || qnBookmarkDocument(changed) == Content()) UpdateFieldsOfRef(qnNodeNPath(Node), changed);
      break;
    }
    default:
      // Code 4 changes nothing.
      break;
  }
}

// ---------------------------------------------------------------------------
// Opening

TQnHtmlForm* qnViewForm(const std::string& DockSite, TQnDocument* Params, TQnDocument* Document) {
  // Its destructor runs on each way out, refusal and exception included, so a context module
  // serves one opening only.
  struct TContextReset {
    ~TContextReset() {
      if (gHtmlFormContext) gHtmlFormContext->Set(nullptr);
    }
  } reset;
  auto* frame = new TQnHtmlFormFrame(nullptr);
  // The opening waits for the page in the event loop: the user may close
  // the view meanwhile, and a frame freed by other means is not freed again.
  const QPointer<QWidget> alive(frame);
  try {
    // The outer bracket: binding the document and loading the definition both ask for a refresh,
    // and the page is built once, at the EndUpdate after OpenForm.
    frame->BeginUpdate();
    SetDefaultCloseAction(frame, caFree);
    // Owned by the frame, so SetDataDocument frees it when another document is bound or the frame
    // goes.
    if (!Document) Document = new TQnDocument(frame);
    PlaceInDockSite(DockSite, frame);
    frame->SetDataDocument(Document);
    frame->SetFormParams(Params);
    if (TQnModule* context = gHtmlFormContext ? gHtmlFormContext->Get() : nullptr)
      frame->Form->SetObjects("Context", context);
    if (!frame->OpenForm()) {
      // Closing may itself free the frame, hence the second look at alive before the delete.
      if (alive && !frame->CloseAgreed()) qnCloseFrame(frame);
      if (alive) delete frame;
      return nullptr;
    }
    frame->EndUpdate();
    // Closed inside the last wait that saw nothing left to wait for: the
    // form is no more the caller's.
    if (!alive || frame->CloseAgreed()) {
      if (alive) delete frame;
      return nullptr;
    }
    TQnDesktop* desktop = qnDesktop();
    // With a modal window open the focus is left where it is.
    if (!desktop || desktop->ModalCount() == 0) frame->HtmlFrame->RequestRefocus();
    return frame->Form;
  } catch (const EAbort&) {
    // The view was closed, or the program is closing, while the page
    // loaded: the opening ends quietly, with no form.
    if (alive) delete frame;
    return nullptr;
  } catch (...) {
    if (alive) delete frame;
    throw;
  }
}

void qnViewFormContext(TQnModule* Context) {
  if (gHtmlFormContext) gHtmlFormContext->Set(Context);
}

// ---------------------------------------------------------------------------
// A tree's selection in the context of a form: the field bound to the tree's
// node, when the form's content holds that node.

namespace {
// Acts only on a node path, which begins with '_'. A path the content cannot evaluate counts as
// one it does not hold, so selecting in a tree raises no error because of the form.
void HtmlFormTreeContextSelect(TQnModule* Context, const std::string& NPath) {
  auto* form = dynamic_cast<TQnHtmlForm*>(Context);
  TQnHtmlFormFrame* frame = form ? form->Frame() : nullptr;
  TQnDocument* content = frame ? frame->Content() : nullptr;
  if (!content || NPath.empty() || NPath[0] != '_') return;
  try {
    if (!content->IsSpecified(NPath)) return;
  } catch (const std::exception&) {
    return;
  }
  frame->SelectField(NPath);
}
}  // namespace

// ---------------------------------------------------------------------------
// Unit

void qnRegisterHtmlFormClasses();

namespace {
void InitializeHtmlFormFrames() {
  gHtmlFormContext = new TQnViewFormContextHolder();
  qnRegisterHtmlFormClasses();
  TreeContextSelectHook = &HtmlFormTreeContextSelect;
  ActionGuardHook = &qnHtmlFormActionGuard;
}
void FinalizeHtmlFormFrames() {
  delete gHtmlFormContext;
  gHtmlFormContext = nullptr;
  InlineGraphHook = nullptr;
  // The two hooks are cleared only while they still point here, so a function installed later by
  // another unit stays in place.
  if (TreeContextSelectHook == &HtmlFormTreeContextSelect) TreeContextSelectHook = nullptr;
  if (ActionGuardHook == &qnHtmlFormActionGuard) ActionGuardHook = nullptr;
}
}  // namespace

// The start and finish functions are local to this source, so this record is the way to reach
// them.
const TQnUnit qnHtmlFormFramesUnit{"qnHtmlFormFrames", &InitializeHtmlFormFrames, &FinalizeHtmlFormFrames};

}  // namespace qn
