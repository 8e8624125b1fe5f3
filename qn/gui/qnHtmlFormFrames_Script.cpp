// What scripts see of HTML forms: the published properties of TQnHtmlForm
// and the members registered after those of the interface.
#include "platform/rtl/rtlLists.h"
#include "qn/common/qnObjects_Binding.h"
#include "qn/gui/qnDocking.h"
#include "qn/gui/qnHtmlExFrames.h"
#include "qn/gui/qnHtmlFormFrames.h"

namespace qn {

// Publishes the properties of TQnHtmlForm to scripts and binds the functions and methods that
// scripts call on a form. The bindings are small free functions that take the form first and pass
// the call on to the form itself, to its frame, or to the HtmlFrame inside that frame.
// RegisterScriptMembers ties each of them to a script declaration, and qnRegisterHtmlFormClasses
// hands the class to the script system. A form may have no frame, and the bindings differ in how
// they answer that: some throw, others do nothing or return false.
QN_DEFINE_CLASS_PROPS(TQnHtmlForm, qnProp<&TQnHtmlForm::SelectedId, &TQnHtmlForm::SetSelectedId>("SelectedId"),
                      qnProp<&TQnHtmlForm::SelectedRef, &TQnHtmlForm::SetSelectedRef>("SelectedRef"),
                      qnProp<&TQnHtmlForm::SelectedValue, &TQnHtmlForm::SetSelectedValue>("SelectedValue"),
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

namespace {

// Common way to the HtmlFrame for the bindings that read or write page content. It throws for a
// form without a frame, so those bindings need no null check of their own and the script gets an
// exception instead of an empty result.
TQnHtmlExFrame* HtmlFormBrowser(TQnHtmlForm* F) {
  TQnHtmlFormFrame* frame = F->Frame();
  if (!frame) throw Exception("Form has no frame");
  return frame->HtmlFrame;
}

// Narrows the key code to one character, so code 65 reads as A.
char HtmlFormKeyChar(TQnHtmlForm* F) { return static_cast<char>(F->KeyCode()); }
std::string HtmlFormGetFields(TQnHtmlForm* F, const std::string& Name) {
  return HtmlFormBrowser(F)->GetFieldValue(Name);
}
// The value comes before the name here, while SetFieldValue takes the name first. Both are
// strings, so swapping them would still compile and would write the name into a field called after
// the value.
void HtmlFormSetFields(TQnHtmlForm* F, const std::string& Value, const std::string& Name) {
  HtmlFormBrowser(F)->SetFieldValue(Name, Value);
}
std::string HtmlFormPopupAttributeList(TQnHtmlForm* F, const std::string& Name) {
  // The script passes only the attribute name; the element is the one in the form's
  // PopupElementIndex at the time of the call.
  return HtmlFormBrowser(F)->CollectAttribute(F->PopupElementIndex, Name);
}
bool HtmlFormSelectField(TQnHtmlForm* F, const std::string& Target) {
  TQnHtmlFormFrame* frame = F->Frame();
  // Without a frame this returns false and does not throw, unlike the bindings that go through
  // HtmlFormBrowser.
  return frame && frame->SelectField(Target);
}
std::string HtmlFormNextSelectableOf(TQnHtmlForm* F, const std::string& Id) {
  // The same lookup that the frame's SelectNext uses, but the name goes back to the script and no
  // selection is requested.
  return HtmlFormBrowser(F)->NextFieldName(Id, false);
}
std::string HtmlFormNextSelectableOfRef(TQnHtmlForm* F, const std::string& Id) {
  return HtmlFormBrowser(F)->NextRefName(Id, false);
}
void HtmlFormChange(TQnHtmlForm* F) { F->Change(); }
void HtmlFormBeginUpdate(TQnHtmlForm* F) { F->BeginUpdate(); }
void HtmlFormEndUpdate(TQnHtmlForm* F) { F->EndUpdate(); }
void HtmlFormPostpone(TQnHtmlForm* F) { F->Postpone(); }
void HtmlFormClose(TQnHtmlForm* F) {
  // Closing a form that has no frame does nothing, so a script may call it without checking first.
  if (TQnHtmlFormFrame* frame = F->Frame()) qnCloseFrame(frame);
}
int32_t HtmlFormFindElement(TQnHtmlForm* F, const std::string& Id) { return HtmlFormBrowser(F)->GetElementById(Id); }
void HtmlFormMoveToDock(TQnHtmlForm* F, const std::string& Site) {
  // As with Close, a form without a frame is silently left alone.
  if (TQnHtmlFormFrame* frame = F->Frame()) PlaceInDockSite(Site, frame);
}
void HtmlFormRefreshForm(TQnHtmlForm* F, bool Hard) { F->RefreshForm(Hard); }
void HtmlFormExpandGadget(TQnHtmlForm* F, TQnDocument* Document, const std::string& GadgetPath,
                          const std::string& ActionName, const std::string& Terminals,
                          const std::string& Nonterminals, bool ClearBefore) {
  TQnHtmlFormFrame* frame = F->Frame();
  // A missing frame is reported in terms of the gadget, so the script sees the path it asked for
  // and not the general message of HtmlFormBrowser.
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
TQnHtmlForm* HtmlFormViewForm(const std::string& DockSite, TQnDocument* Params, TQnDocument* Document) {
  return qnViewForm(DockSite, Params, Document);
}
void HtmlFormViewFormContext(TQnModule* Context) { qnViewFormContext(Context); }

}  // namespace

// Each registration pairs a Pascal declaration with a C++ function. The compiler does not compare
// the text with the function, so a change to parameters, their order or the result type has to be
// made in both places.
void TQnHtmlForm::RegisterScriptMembers(TQnScriptRegistrar& R) {
  // The interface's members go in first, and those of the form are added after them.
  TQnInterface::RegisterScriptMembers(R);
  R.RegisterType("TFormConversion", "(dcmDataToDisplay,dcmDataToEdit,dcmEditToData)");
  // Gives scripts names for integer results, for example mrYes for 6, which they can compare with
  // the ModalResult property. Changing a number here changes what existing scripts mean by the
  // name.
  static const std::pair<const char*, int32_t> kModalResults[] = {
      {"mrNone", 0}, {"mrOk", 1},  {"mrCancel", 2}, {"mrAbort", 3},    {"mrRetry", 4},    {"mrIgnore", 5},
      {"mrYes", 6},  {"mrNo", 7},  {"mrAll", 8},    {"mrNoToAll", 9}, {"mrYesToAll", 10}};
  for (const auto& [name, value] : kModalResults) R.RegisterIntegerConst(name, value);
  // The null setter leaves KeyChar without a way to write it; its value is worked out from KeyCode
  // at each read.
  R.RegisterProperty("KeyChar", "Char", &ScNativeWithSelf<&HtmlFormKeyChar>, nullptr);
  // An indexed property: the getter receives the field name, and the setter receives the new value
  // and then the field name.
  R.RegisterProperty("Fields", "String String", &ScNativeWithSelf<&HtmlFormGetFields>,
                     &ScNativeWithSelf<&HtmlFormSetFields>);
  // The two global functions use ScNative, because they have no form to act on. The methods below
  // use ScNativeWithSelf, which supplies the form as the first C++ argument; that argument
  // therefore does not appear in their declarations.
  R.RegisterFunction("qnViewForm",
                     "function qnViewForm(const DockSite: String; Params,Document: TQnDocument): TQnHtmlForm;",
                     ScNative<&HtmlFormViewForm>);
  R.RegisterFunction("qnViewFormContext", "procedure qnViewFormContext(c: TQnModule);",
                     ScNative<&HtmlFormViewFormContext>);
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
  // The declaration is split over two adjacent literals that the compiler joins, so the blank at
  // the end of the first one separates the parameters.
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
  // The frame class adds further members to the same registrar, so a script member not found in
  // this list may be registered there.
  TQnHtmlFormFrame::RegisterFieldScriptMembers(R);
}

// Passes the class on as a one-element list; another form class would be added to that list.
void qnRegisterHtmlFormClasses() { RegisterScriptClasses({&qnScriptClassOf<TQnHtmlForm>}); }

}  // namespace qn
