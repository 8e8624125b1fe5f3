// What scripts see of HTML forms: the published properties of TQnHtmlForm
// and the members registered after those of the interface.
#include <QPlainTextEdit>
#include <cmath>

#include "platform/rtl/rtlLists.h"
#include "qn/common/qnCommon_Values.h"
#include "qn/gui/dialogs/qnDlgSupport.h"
#include "qn/common/qnObjects_Binding.h"
#include "qn/gui/desktop/qnDocking.h"
#include "qn/gui/browser/qnHtmlExFrames.h"
#include "qn/gui/forms/qnHtmlFormFrames.h"

namespace qn {

// Binds HTML forms to the script engine in two layers. A table publishes properties backed
// directly by members of the form, and an entry without a setter is read-only. For the rest, free
// functions take the form as first argument, reach its frame or browser, and go to the registrar
// beside a script declaration. A form may have no frame: helpers that need the browser then raise
// an exception, while those that need just the frame do nothing or return false, empty or zero,
// except gadget expansion, which raises too.
QN_DEFINE_CLASS_PROPS(TQnHtmlForm, qnProp<&TQnHtmlForm::SelectedId, &TQnHtmlForm::SetSelectedId>("SelectedId"),
                      qnProp<&TQnHtmlForm::SelectedRef, &TQnHtmlForm::SetSelectedRef>("SelectedRef"),
                      qnProp<&TQnHtmlForm::SelectedValue, &TQnHtmlForm::SetSelectedValue>("SelectedValue"),
                      qnProp<&TQnHtmlForm::SelectedValueCaret, &TQnHtmlForm::SetSelectedValueCaret>(
                          "SelectedValueCaret"),
                      qnProp<&TQnHtmlForm::SelectedOldValue>("SelectedOldValue"),
                      qnProp<&TQnHtmlForm::SelectedModified>("SelectedModified"),
                      qnProp<&TQnHtmlForm::GetLastSelectedId>("LastSelectedId"),
                      qnProp<&TQnHtmlForm::LastSelectedRef>("LastSelectedRef"),
                      qnProp<&TQnHtmlForm::GetCanLeaveUnmodified, &TQnHtmlForm::SetCanLeaveUnmodified>(
                          "CanLeaveUnmodified"),
                      qnProp<&TQnHtmlForm::HasFields>("HasFields"), qnProp<&TQnHtmlForm::KeyCode>("KeyCode"),
                      qnProp<&TQnHtmlForm::KeyShift>("KeyShift"), qnProp<&TQnHtmlForm::KeyAlt>("KeyAlt"),
                      qnProp<&TQnHtmlForm::KeyCtrl>("KeyCtrl"),
                      qnProp<&TQnHtmlForm::MouseElementIndex>("MouseElementIndex"),
                      qnProp<&TQnHtmlForm::GetPopupElementIndex>("PopupElementIndex"),
                      qnProp<&TQnHtmlForm::Document, &TQnHtmlForm::SetDocument>("Document"),
                      qnProp<&TQnHtmlForm::Content>("Content"),
                      qnProp<&TQnHtmlForm::Shadow, &TQnHtmlForm::SetShadow>("Shadow"),
                      qnProp<&TQnHtmlForm::FormFields, &TQnHtmlForm::SetFormFields>("FormFields"),
                      qnProp<&TQnHtmlForm::StyleSheet, &TQnHtmlForm::SetStyleSheet>("StyleSheet"),
                      qnProp<&TQnHtmlForm::TreeView, &TQnHtmlForm::SetTreeView>("TreeView"),
                      qnProp<&TQnHtmlForm::ResolvedStyleSheet>("ResolvedStyleSheet"),
                      qnProp<&TQnHtmlForm::Caption, &TQnHtmlForm::SetCaption>("Caption"),
                      qnProp<&TQnHtmlForm::MessageText, &TQnHtmlForm::SetMessageText>("MessageText"),
                      qnProp<&TQnHtmlForm::BodyHtml, &TQnHtmlForm::SetBodyHtml>("BodyHtml"),
                      qnProp<&TQnHtmlForm::FormColor, &TQnHtmlForm::SetFormColor>("FormColor"),
                      qnProp<&TQnHtmlForm::ViewHeight>("ViewHeight"),
                      qnProp<&TQnHtmlForm::Height, &TQnHtmlForm::SetHeight>("Height"),
                      qnProp<&TQnHtmlForm::Width, &TQnHtmlForm::SetWidth>("Width"),
                      qnProp<&TQnHtmlForm::ModalResult, &TQnHtmlForm::SetModalResult>("ModalResult"),
                      qnProp<&TQnHtmlForm::GetLightModal, &TQnHtmlForm::SetLightModal>("LightModal"));

// The script's TRect: four integers, as the click rectangle holds them.
QN_SC_RECORD(TQnMouseClickRect);

namespace {

// Gives the helpers a browser they can use without a null check of their own. Without a frame,
// reading Fields or URL therefore ends in a "Form has no frame" exception, not in an empty result.
TQnHtmlExFrame* HtmlFormBrowser(TQnHtmlForm* F) {
  TQnHtmlFormFrame* frame = F->Frame();
  if (!frame) throw Exception("Form has no frame");
  return frame->HtmlFrame;
}

// The key code is narrowed to one char: 65 reads as 'A', and a code beyond a char's range keeps
// just its low byte.
char HtmlFormKeyChar(TQnHtmlForm* F) { return static_cast<char>(F->KeyCode()); }
std::string HtmlFormGetFields(TQnHtmlForm* F, const std::string& Name) {
  return HtmlFormBrowser(F)->GetFieldValue(Name);
}
// The new value comes before the field name here, while SetFieldValue takes the name first. Both
// are strings, so the compiler would not notice if the two were swapped.
void HtmlFormSetFields(TQnHtmlForm* F, const std::string& Value, const std::string& Name) {
  HtmlFormBrowser(F)->SetFieldValue(Name, Value);
}
// The script names just the attribute. The element is the form's PopupElementIndex at the time of
// the call, so the answer changes as that index does.
std::string HtmlFormPopupAttributeList(TQnHtmlForm* F, const std::string& Name) {
  return HtmlFormBrowser(F)->CollectAttribute(F->PopupElementIndex, Name);
}
// False has two causes that the script cannot tell apart: the form has no frame, or the frame did
// not select the target.
bool HtmlFormSelectField(TQnHtmlForm* F, const std::string& Target) {
  TQnHtmlFormFrame* frame = F->Frame();
  return frame && frame->SelectField(Target);
}
// The second argument is fixed at false and not offered to scripts; the Ref variant below does the
// same with NextRefName.
std::string HtmlFormNextSelectableOf(TQnHtmlForm* F, const std::string& Id) {
  return HtmlFormBrowser(F)->NextFieldName(Id, false);
}
std::string HtmlFormNextSelectableOfRef(TQnHtmlForm* F, const std::string& Id) {
  return HtmlFormBrowser(F)->NextRefName(Id, false);
}
// This call and the next three go to the form itself, so they make no frame check here. The
// wrappers give the registrar free functions with the form as first parameter.
void HtmlFormChange(TQnHtmlForm* F) { F->Change(); }
void HtmlFormBeginUpdate(TQnHtmlForm* F) { F->BeginUpdate(); }
void HtmlFormEndUpdate(TQnHtmlForm* F) { F->EndUpdate(); }
void HtmlFormPostpone(TQnHtmlForm* F) { F->Postpone(); }
// Closing acts on the frame and not on the form object; without a frame there is nothing to close
// and the call has no effect.
void HtmlFormClose(TQnHtmlForm* F) {
  if (TQnHtmlFormFrame* frame = F->Frame()) qnCloseFrame(frame);
}
int32_t HtmlFormFindElement(TQnHtmlForm* F, const std::string& Id) { return HtmlFormBrowser(F)->GetElementById(Id); }
void HtmlFormMoveToDock(TQnHtmlForm* F, const std::string& Site) {
  if (TQnHtmlFormFrame* frame = F->Frame()) PlaceInDockSite(Site, frame);
}
void HtmlFormRefreshForm(TQnHtmlForm* F, bool Hard) { F->RefreshForm(Hard); }
// Unlike the other frame helpers this one raises when there is no frame, because it has no result
// to report failure with. The message carries the path, so for "a/b" it reads: Gadget "a/b" not
// found.
void HtmlFormExpandGadget(TQnHtmlForm* F, TQnDocument* Document, const std::string& GadgetPath,
                          const std::string& ActionName, const std::string& Terminals,
                          const std::string& Nonterminals, bool ClearBefore) {
  TQnHtmlFormFrame* frame = F->Frame();
  if (!frame) throw Exception("Gadget \"" + GadgetPath + "\" not found");
  frame->ExpandGadget(Document, GadgetPath, ActionName, Terminals, Nonterminals, ClearBefore);
}
std::string HtmlFormGetAttribute(TQnHtmlForm* F, int32_t N, const std::string& Name) {
  return HtmlFormBrowser(F)->GetElementAttr(N, Name);
}
void HtmlFormSetAttribute(TQnHtmlForm* F, int32_t N, const std::string& Name, const std::string& Value) {
  HtmlFormBrowser(F)->SetElementAttr(N, Name, Value);
}
int32_t HtmlFormFindAttribute(TQnHtmlForm* F, const std::string& Name, const std::string& Value, int32_t Bias) {
  return HtmlFormBrowser(F)->FindElementByAttribute(Name, Value, Bias);
}
std::string HtmlFormLegend(TQnHtmlForm* F) {
  TQnHtmlFormFrame* frame = F->Frame();
  return frame ? qnStdStr(frame->LegendMemo->toPlainText()) : std::string();
}
// Replaces the whole legend as plain text, so markup in Value is shown literally and not
// interpreted. Without a frame the text is dropped, and a later read gives an empty string.
void HtmlFormSetLegend(TQnHtmlForm* F, const std::string& Value) {
  if (TQnHtmlFormFrame* frame = F->Frame()) frame->LegendMemo->setPlainText(qnQStr(Value));
}
// isVisibleTo asks whether the memo would show if the frame were shown. With isVisible the answer
// would turn false whenever the frame or a window above it is hidden, even though the legend
// itself is switched on.
bool HtmlFormShowLegend(TQnHtmlForm* F) {
  TQnHtmlFormFrame* frame = F->Frame();
  return frame && frame->LegendMemo->isVisibleTo(frame);
}
void HtmlFormSetShowLegend(TQnHtmlForm* F, bool Value) {
  if (TQnHtmlFormFrame* frame = F->Frame()) frame->LegendMemo->setVisible(Value);
}
// A zero char stands for "no frame" here, so a script gets a value and no exception.
char HtmlFormParagraphBaseChar(TQnHtmlForm* F) {
  TQnHtmlFormFrame* frame = F->Frame();
  return frame ? frame->ParagraphBaseChar : '\0';
}
void HtmlFormSetParagraphBaseChar(TQnHtmlForm* F, char Value) {
  TQnHtmlFormFrame* frame = F->Frame();
  // Writing the value already held returns early and spares the rebuild, so a script may assign
  // the property repeatedly at little cost.
  if (!frame || frame->ParagraphBaseChar == Value) return;
  // Stored before BuildParagraphs runs, so that the rebuild finds the new character in place.
  frame->ParagraphBaseChar = Value;
  frame->BuildParagraphs(true);
}
bool HtmlFormExecutePriorityAction(TQnHtmlForm* F, bool FromMouse) {
  TQnHtmlFormFrame* frame = F->Frame();
  return frame && frame->ExecutePriorityAction(FromMouse);
}
std::string HtmlFormUrl(TQnHtmlForm* F) { return HtmlFormBrowser(F)->LocationUrl(); }
// Assigning the URL property is an action: it starts a navigation in the browser, and no copy of
// the address is kept by this helper.
void HtmlFormSetUrl(TQnHtmlForm* F, const std::string& Value) { HtmlFormBrowser(F)->NavigateTo(Value); }
// Page-setup values: texts, and margins in millimetres kept in inches.
std::string HtmlFormSetupValue(TQnHtmlForm* F, const char* Name) { return HtmlFormBrowser(F)->PageSetup->Values(Name); }
// Keys are the fixed names defined below, such as "margin_left". The page setup belongs to the
// form's browser, so a form without a frame raises here too.
void HtmlFormSetSetupValue(TQnHtmlForm* F, const char* Name, const std::string& Value) {
  HtmlFormBrowser(F)->PageSetup->SetValues(Name, Value);
}
// The key is a template argument because a property accessor has no parameter left to carry it.
// Each key yields a function of its own, whose address can be registered.
template <const char* Name>
std::string HtmlFormSetupText(TQnHtmlForm* F) { return HtmlFormSetupValue(F, Name); }
template <const char* Name>
void HtmlFormSetSetupText(TQnHtmlForm* F, const std::string& Value) { HtmlFormSetSetupValue(F, Name, Value); }
// Reads a margin in whole millimetres from the text in inches. The fraction is cut, not rounded:
// "0.75" gives 19.05 and so 19, and "1" gives 25.
template <const char* Name>
int32_t HtmlFormMargin(TQnHtmlForm* F) {
  return static_cast<int32_t>(std::trunc(qnToDouble(HtmlFormSetupValue(F, Name), 0) * 25.4));
}
// Dividing by the floating-point 25.4 keeps the fraction of an inch: 20 mm is stored as about
// 0.787, where an integer division would give 0.
template <const char* Name>
void HtmlFormSetMargin(TQnHtmlForm* F, int32_t Value) { HtmlFormSetSetupValue(F, Name, qnDoubleToStr(Value / 25.4)); }
// These must be named arrays with static storage: C++ does not accept a string literal as a
// template argument of type const char*.
constexpr char kHtmlFormHeader[] = "header", kHtmlFormFooter[] = "footer", kHtmlFormMarginLeft[] = "margin_left",
               kHtmlFormMarginTop[] = "margin_top", kHtmlFormMarginRight[] = "margin_right",
               kHtmlFormMarginBottom[] = "margin_bottom";
// Scripts pass Value before Bias, but GotoElement expects Bias before Value, so the last two
// arguments change places here.
bool HtmlFormScrollToAttribute(TQnHtmlForm* F, const std::string& Tag, const std::string& Name,
                               const std::string& Value, int32_t Bias) {
  return HtmlFormBrowser(F)->GotoElement(Tag, Name, Bias, Value);
}
void HtmlFormExecuteScript(TQnHtmlForm* F, const std::string& Script, const std::string& Language) {
  HtmlFormBrowser(F)->ExecScript(Script, Language);
}
// The functions from here to the end of the namespace take no form. They are registered through
// ScNative as global script functions, not as members.
std::string HtmlFormClipboardXml() { return ClipboardHtmlToXml(); }
std::string HtmlFormClipboardHtml() { return ClipboardHtml(); }
std::string HtmlFormHtmlToXml(const std::string& S) { return HtmlToXml(S); }
TQnHtmlForm* HtmlFormViewForm(const std::string& DockSite, TQnDocument* Params, TQnDocument* Document) {
  return qnViewForm(DockSite, Params, Document);
}
void HtmlFormViewFormContext(TQnModule* Context) { qnViewFormContext(Context); }

}  // namespace

// Adds the form's members to the script class. Each declaration text must agree with its helper in
// parameter order and types, leaving out the leading form pointer that ScNativeWithSelf supplies.
// When a helper's signature changes, change its text here as well.
void TQnHtmlForm::RegisterScriptMembers(TQnScriptRegistrar& R) {
  TQnInterface::RegisterScriptMembers(R);
  // Written as a Pascal enumeration, whose ordinals follow the order of the names: 0, 1 and 2.
  // Inserting a name in front would shift the others.
  R.RegisterType("TFormConversion", "(dcmDataToDisplay,dcmDataToEdit,dcmEditToData)");
  // The numbers matter as much as the names: a script that writes ModalResult := mrOk hands the
  // property's setter 1.
  static const std::pair<const char*, int32_t> kModalResults[] = {
      {"mrNone", 0}, {"mrOk", 1},  {"mrCancel", 2}, {"mrAbort", 3},    {"mrRetry", 4},    {"mrIgnore", 5},
      {"mrYes", 6},  {"mrNo", 7},  {"mrAll", 8},    {"mrNoToAll", 9}, {"mrYesToAll", 10}};
  for (const auto& [name, value] : kModalResults) R.RegisterIntegerConst(name, value);
  // The null setter makes KeyChar read-only for scripts.
  R.RegisterProperty("KeyChar", "Char", &ScNativeWithSelf<&HtmlFormKeyChar>, nullptr);
  // The two types make this an indexed property: Fields['city'] reads through the getter with
  // "city" as Name, and an assignment passes the new value along with that name.
  R.RegisterProperty("Fields", "String String", &ScNativeWithSelf<&HtmlFormGetFields>,
                     &ScNativeWithSelf<&HtmlFormSetFields>);
  // The name is given twice, alone and inside the declaration, and the two have to match.
  R.RegisterFunction("qnViewForm",
                     "function qnViewForm(const DockSite: String; Params,Document: TQnDocument): TQnHtmlForm;",
                     ScNative<&HtmlFormViewForm>);
  R.RegisterFunction("qnViewFormContext", "procedure qnViewFormContext(c: TQnModule);",
                     ScNative<&HtmlFormViewFormContext>);
  R.RegisterProperty("Legend", "String", &ScNativeWithSelf<&HtmlFormLegend>, &ScNativeWithSelf<&HtmlFormSetLegend>);
  R.RegisterProperty("ShowLegend", "Boolean", &ScNativeWithSelf<&HtmlFormShowLegend>,
                     &ScNativeWithSelf<&HtmlFormSetShowLegend>);
  R.RegisterProperty("ParagraphBaseChar", "Char", &ScNativeWithSelf<&HtmlFormParagraphBaseChar>,
                     &ScNativeWithSelf<&HtmlFormSetParagraphBaseChar>);
  R.RegisterProperty("URL", "String", &ScNativeWithSelf<&HtmlFormUrl>, &ScNativeWithSelf<&HtmlFormSetUrl>);
  R.RegisterProperty("Header", "String", &ScNativeWithSelf<&HtmlFormSetupText<kHtmlFormHeader>>,
                     &ScNativeWithSelf<&HtmlFormSetSetupText<kHtmlFormHeader>>);
  R.RegisterProperty("Footer", "String", &ScNativeWithSelf<&HtmlFormSetupText<kHtmlFormFooter>>,
                     &ScNativeWithSelf<&HtmlFormSetSetupText<kHtmlFormFooter>>);
  // The script type is Integer although the page setup keeps text; the four margin properties
  // convert between the two through the same pair of templates and differ just in the key.
  R.RegisterProperty("LeftMargin", "Integer", &ScNativeWithSelf<&HtmlFormMargin<kHtmlFormMarginLeft>>,
                     &ScNativeWithSelf<&HtmlFormSetMargin<kHtmlFormMarginLeft>>);
  R.RegisterProperty("TopMargin", "Integer", &ScNativeWithSelf<&HtmlFormMargin<kHtmlFormMarginTop>>,
                     &ScNativeWithSelf<&HtmlFormSetMargin<kHtmlFormMarginTop>>);
  R.RegisterProperty("RightMargin", "Integer", &ScNativeWithSelf<&HtmlFormMargin<kHtmlFormMarginRight>>,
                     &ScNativeWithSelf<&HtmlFormSetMargin<kHtmlFormMarginRight>>);
  R.RegisterProperty("BottomMargin", "Integer", &ScNativeWithSelf<&HtmlFormMargin<kHtmlFormMarginBottom>>,
                     &ScNativeWithSelf<&HtmlFormSetMargin<kHtmlFormMarginBottom>>);
  R.RegisterFunction("qnClipboardXml", "function qnClipboardXml: String;", ScNative<&HtmlFormClipboardXml>);
  R.RegisterFunction("qnClipboardHtml", "function qnClipboardHtml: String;", ScNative<&HtmlFormClipboardHtml>);
  R.RegisterFunction("qnHtmlToXml", "function qnHtmlToXml(const S: String): String;", ScNative<&HtmlFormHtmlToXml>);
  // RegisterMethod gets no separate name, so the method's name stands in the declaration text
  // alone. A typing error there changes what scripts must call.
  R.RegisterMethod("function ScrollToAttribute(const Tag, Name, Value: String; Bias: Integer): Boolean;",
                   ScNativeWithSelf<&HtmlFormScrollToAttribute>);
  R.RegisterMethod("procedure ExecuteScript(const Script, Language: String);",
                   ScNativeWithSelf<&HtmlFormExecuteScript>);
  R.RegisterMethod("function ExecutePriorityAction(FromMouse: Boolean): Boolean;",
                   ScNativeWithSelf<&HtmlFormExecutePriorityAction>);
  R.RegisterMethod("function PopupAttributeList(const Name: String): String;",
                   ScNativeWithSelf<&HtmlFormPopupAttributeList>);
  R.RegisterMethod("function SelectField(const TargetXPath: String): Boolean;",
                   ScNativeWithSelf<&HtmlFormSelectField>);
  R.RegisterMethod("function NextSelectableOf(const Id: String): String;",
                   ScNativeWithSelf<&HtmlFormNextSelectableOf>);
  R.RegisterMethod("function NextSelectableOfRef(const Id: String): String;",
                   ScNativeWithSelf<&HtmlFormNextSelectableOfRef>);
  R.RegisterMethod("procedure Change;", ScNativeWithSelf<&HtmlFormChange>);
  R.RegisterMethod("procedure BeginUpdate;", ScNativeWithSelf<&HtmlFormBeginUpdate>);
  R.RegisterMethod("procedure EndUpdate;", ScNativeWithSelf<&HtmlFormEndUpdate>);
  R.RegisterMethod("procedure Postpone;", ScNativeWithSelf<&HtmlFormPostpone>);
  R.RegisterMethod("procedure Close;", ScNativeWithSelf<&HtmlFormClose>);
  R.RegisterMethod("function FindElement(const Id: String): Integer;", ScNativeWithSelf<&HtmlFormFindElement>);
  R.RegisterMethod("procedure MoveToDock(const DockSite: String);", ScNativeWithSelf<&HtmlFormMoveToDock>);
  R.RegisterMethod("procedure RefreshForm(Hard: Boolean);", ScNativeWithSelf<&HtmlFormRefreshForm>);
  R.RegisterMethod(
      "procedure ExpandGadget(d: TQnDocument; const GadgetPath,ActionName, Terminals, Nonterminals: String; "
      "ClearBefore: Boolean);",
      ScNativeWithSelf<&HtmlFormExpandGadget>);
  R.RegisterMethod("function GetAttribute(n: Integer; const Name: String): String;",
                   ScNativeWithSelf<&HtmlFormGetAttribute>);
  R.RegisterMethod("procedure SetAttribute(n: Integer; const Name,Value: String);",
                   ScNativeWithSelf<&HtmlFormSetAttribute>);
  R.RegisterMethod("function FindAttribute(const Name, Value: String; Bias: Integer): Integer;",
                   ScNativeWithSelf<&HtmlFormFindAttribute>);
  // The frame class adds its field members to the same registrar, so they become members of the
  // form's script class too.
  TQnHtmlFormFrame::RegisterFieldScriptMembers(R);
}

// Hands the form's script class to the registry, as the desktop unit does for its own class in its
// start routine.
void qnRegisterHtmlFormClasses() { RegisterScriptClasses({&qnScriptClassOf<TQnHtmlForm>}); }

}  // namespace qn
