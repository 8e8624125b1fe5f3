// The field binding of HTML forms: which definition governs a bound node,
// how a value is converted between its stored, edited and displayed forms,
// how an edited value is checked, and the writing of every bound value into
// the page.
//
// Definitions live in the form's Params document ("/*/definitions/item") or
// come from the script ("On_Form_FieldDefinition"); DefinitionDocument is
// borrowed and its cursor left on the item found, so every lookup starts by
// resetting that cursor. Content's cursor is only ever moved inside
// AtContentPath/AtContentNode, which give the position up on every way out.
//
// Writes to the page go in one batch of the browser frame: UpdateFields holds
// the frame's bracket around its whole loop. Reads come from the mirror.
// Main thread only.
#include <algorithm>
#include <climits>
#include <functional>
#include <string>
#include <string_view>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlVariants.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/common/qnCommon_RegExps.h"
#include "qn/common/qnCommon_Texts.h"
#include "qn/common/qnCommon_Values.h"
#include "qn/common/qnObjects_Binding.h"
#include "qn/documents/qnDocuments.h"
#include "qn/documents/qnDocuments_Dom.h"
#include "qn/gui/browser/qnHtmlExFrames.h"
#include "qn/gui/desktop/qnDesktopForms.h"
#include "qn/gui/forms/qnHtmlFormFrames.h"
#include "qn/gui/types/qnTypes.h"
#include "qn/host/qnScripts.h"

namespace qn {

namespace {

std::string FormFieldsVariantText(const Variant& V) {
  if (V.VarType() == varString) return V.AsString();
  if (V.VarType() == varOleStr) return qnUtf16ToCp1250(V.AsOleStr());
  return {};
}

// The name of the value type a definition item gives: its "type", else its
// attribute "qntype"; without a definition the name the script advised.
std::string FormFieldsTypeName(TQnDocument* Definition, const std::string& Advised) {
  if (!Definition) return Advised;
  std::string name = Definition->Values("type");
  if (name.empty()) name = Definition->Attrs("", "qntype");
  return name;
}

// Messages are joined line by line, trimmed.
void FormFieldsAddMessage(std::string& Messages, const std::string& Message) {
  if (!Message.empty()) Messages = qnTrim(Messages + "\r\n" + Message);
}

}  // namespace

// ---------------------------------------------------------------------------
// Positioning Content

namespace {

// Step with Content positioned by Position; the level Position pushed is
// given up on every way out (a failing path still pushes one).
void FormFieldsAt(TQnDocument* Content, const std::function<void()>& Position, const std::function<void()>& Step) {
  if (!Content) {
    Step();
    return;
  }
  try {
    Position();
    Step();
  } catch (...) {
    Content->DocRelease();
    throw;
  }
  Content->DocRelease();
}

}  // namespace

void TQnHtmlFormFrame::AtContentPath(const std::string& Path, const std::function<void()>& Step) {
  TQnDocument* content = Content();
  FormFieldsAt(content, [&] { content->DocAccessPath(Path); }, Step);
}

void TQnHtmlFormFrame::AtContentNode(TQnBookmark Node, const std::function<void()>& Step) {
  TQnDocument* content = Content();
  FormFieldsAt(content, [&] { content->DocAccessBookmark(Node); }, Step);
}

// ---------------------------------------------------------------------------
// Definitions

void TQnHtmlFormFrame::FindCurrentDefinition() {
  TQnDocument* content = Content();
  if (!content || !Form) return;
  DefinitionDocument = nullptr;
  FieldTypeName.clear();
  // The default is an empty object reference (the tag, no object): a null
  // default would call the function with no result slot, an untagged one
  // with a slot no object fits.
  Variant result;
  Form->RunProc("On_Form_FieldDefinition",
                Variant::Int64(static_cast<int64_t>(static_cast<uint64_t>(qnObjectRefTag) << 32)), result, {});
  if (IsObjectRef(result)) {
    // An element of any document, or a document positioned on one.
    TQnBookmark element = static_cast<TQnBookmark>(static_cast<uint64_t>(result.AsInt64()) & 0xFFFFFFFFu);
    if (!qnBookmarkNode(element)) {
      auto* document = dynamic_cast<TQnDocument*>(ObjectRefToObject(result));
      element = document ? document->XBookmark() : 0;
    }
    if (TQnDocument* owner = qnBookmarkDocument(element)) {
      owner->DocReleaseAll();
      owner->DocAccessBookmark(element);
      DefinitionDocument = owner;
      return;
    }
  }
  TQnDocument* params = Form->Params();
  if (!params) return;
  params->DocReleaseAll();
  params->DocAccessPath("/*/definitions/item");
  for (bool more = !params->EoF(); more; more = params->Next())
    if (content->XIs(params->Attrs("", "match"))) {
      DefinitionDocument = params;
      return;
    }
}

bool TQnHtmlFormFrame::FindDefinition(const std::string& NamePath) {
  if (!Content() || !Form) return false;
  DefinitionDocument = nullptr;
  FieldTypeName.clear();
  TQnDocument* params = Form->Params();
  if (!params) return false;
  params->DocReleaseAll();
  params->DocAccessPath("/*/definitions/item");
  for (bool more = !params->EoF(); more; more = params->Next())
    if (qnMatchNamePath(params->Attrs("", "match"), NamePath)) {
      DefinitionDocument = params;
      return true;
    }
  return false;
}

// ---------------------------------------------------------------------------
// Writing bound values into the page

namespace {

// One pass over the page in one batch of writes; afterwards, also after an
// error, the definition follows Content's current node again.
void FormFieldsPagePass(TQnHtmlFormFrame* Frame, const std::function<void()>& Pass) {
  Frame->HtmlFrame->BeginUpdate();
  try {
    Pass();
  } catch (...) {
    Frame->HtmlFrame->EndUpdate();
    Frame->FindCurrentDefinition();
    throw;
  }
  Frame->HtmlFrame->EndUpdate();
  Frame->FindCurrentDefinition();
}

}  // namespace

void TQnHtmlFormFrame::UpdateFields() {
  TQnDocument* content = Content();
  if (!content) return;
  FormFieldsPagePass(this, [&] {
    const TQnPageMirror& mirror = HtmlFrame->Mirror();
    for (int i = HtmlFrame->ElementCount() - 1; i >= 0; --i) {
      const std::string ref = qnTrim(mirror.Attr(i, "qnref"));
      if (ref.empty()) continue;
      const std::string field = qnTrim(mirror.Attr(i, "qnfield"));
      const std::string assign = qnTrim(mirror.Attr(i, "qnassign"));
      if (field.empty() && assign.empty()) continue;
      const std::string suffix = qnTrim(mirror.Attr(i, "qnsuffix"));
      AtContentPath(ref, [&] {
        if (!content->CurrentNode()) return;
        if (!suffix.empty()) FindDefinition(content->XNamePath() + "/" + suffix);
        else FindCurrentDefinition();
        if (!field.empty()) {
          std::string value = content->XText();
          const int kind = field == SelectedId ? dcmDataToEdit : dcmDataToDisplay;
          if (ConvertValue(i, field, value, DefinitionDocument, content, kind)) HtmlFrame->SetElementValue(i, value);
        }
        if (!assign.empty() && DefinitionDocument) {
          const std::string text = DefinitionDocument->Values(assign);
          const std::string target = qnTrim(mirror.Attr(i, "qntarget"));
          if (target.empty() || target == ".") HtmlFrame->SetElementAttr(i, ".", text);
          else if (target[0] == '@' && target.size() > 1) HtmlFrame->SetElementAttr(i, target.substr(1), text);
        }
      });
    }
  });
}

void TQnHtmlFormFrame::UpdateFieldsOfRef(const std::string& Ref, TQnBookmark Node) {
  TQnDocument* content = Content();
  if (!content) return;
  if (!Node || Ref.empty()) {
    UpdateFields();
    return;
  }
  FormFieldsPagePass(this, [&] {
    const TQnPageMirror& mirror = HtmlFrame->Mirror();
    for (int i = 0; i < HtmlFrame->ElementCount(); ++i) {
      if (!qnSameText(qnTrim(mirror.Attr(i, "qnref")), Ref)) continue;
      AtContentNode(Node, [&] {
        if (!content->CurrentNode()) return;
        FindCurrentDefinition();
        const std::string field = qnTrim(mirror.Attr(i, "qnfield"));
        std::string value = content->XText();
        const int kind = !field.empty() && field == SelectedId ? dcmDataToEdit : dcmDataToDisplay;
        if (ConvertValue(i, field, value, DefinitionDocument, content, kind) && !field.empty())
          HtmlFrame->SetElementValue(i, value);
      });
    }
  });
}

// ---------------------------------------------------------------------------
// Conversion

bool TQnHtmlFormFrame::ConvertValue(int Index, const std::string& FieldName, std::string& Value,
                                    TQnDocument* Definition, TQnDocument* /*Content*/, int Kind) {
  struct TConvertingReset {
    TQnHtmlForm* Form;
    ~TConvertingReset() { Form->ConvertingId.clear(); }
  } reset{Form};
  bool answer = true;
  // Whatever path the conversion took, an empty text element keeps its
  // height with a no-break space.
  auto finish = [&] {
    if (Index >= 0 && Kind == dcmDataToDisplay && Value.empty() && HtmlFrame->GetElement(Index) >= 0 &&
        !qnSameText(HtmlFrame->GetElementTag(Index), "input"))
      Value = "\xA0";
    return answer;
  };
  Form->ConvertingId = FieldName;
  Variant result;
  const Variant args[] = {Variant::Integer(Kind)};
  Form->RunProc("On_Form_Conversion", Variant::Boolean(true), result, args);
  if (!qnScriptResultTrue(result)) {
    answer = false;
    return finish();
  }
  TQnType* type = FieldType(FormFieldsTypeName(Definition, FieldTypeName), FieldName);
  if (!type) return finish();
  switch (Kind) {
    case dcmDataToDisplay: answer = type->DataToDisplay(Definition, Value); break;
    case dcmDataToEdit: answer = type->DataToEdit(Definition, Value); break;
    case dcmEditToData: answer = type->EditToData(Definition, Value); break;
    default: break;
  }
  return finish();
}

TQnType* TQnHtmlFormFrame::FieldType(const std::string& TypeName, const std::string& FieldName) {
  if (TypeName.empty()) return nullptr;
  TQnType* type = FindType(TypeName);
  if (type) return type;
  // The value still passes unconverted and unchecked; the author learns why
  // once, not at every refresh.
  const std::string key = qnUpperCase(TypeName) + "\n" + FieldName;
  if (std::find(FUnknownTypesTold.begin(), FUnknownTypesTold.end(), key) != FUnknownTypesTold.end()) return nullptr;
  FUnknownTypesTold.push_back(key);
  const std::string text =
      qnUtf8ToCp1250("Neznámý typ hodnoty \"") + TypeName + qnUtf8ToCp1250("\" u pole \"") + FieldName + "\"";
  qnTrace(text);
  Form->SetMessageText(text);
  return nullptr;
}

std::string TQnHtmlFormFrame::DisplayValue() {
  if (!Form->ConvertingId.empty()) return HtmlFrame->GetFieldValue(Form->ConvertingId);
  return Form->SelectedValue();
}

void TQnHtmlFormFrame::SetDisplayValue(const std::string& Value) {
  if (!Form->ConvertingId.empty()) HtmlFrame->SetFieldValue(Form->ConvertingId, Value);
  else Form->SetSelectedValue(Value);
}

// ---------------------------------------------------------------------------
// Checks

bool TQnHtmlFormFrame::CheckSelectedField() {
  std::string messages;
  bool result = true;
  TQnType* type = nullptr;
  if (TQnDocument* definition = DefinitionDocument) {
    definition->DocAccessPath("check");
    try {
      for (bool more = !definition->EoF(); more; more = definition->Next()) {
        const std::string before = Form->SelectedValue();
        std::string value = before;
        std::string message;
        const bool verdict = SingleCheck(value, definition, message);
        if (value != before) Form->SetSelectedValue(value);
        FormFieldsAddMessage(messages, message);
        result = result && verdict;
      }
    } catch (...) {
      definition->DocRelease();
      throw;
    }
    definition->DocRelease();
    // The check goes by the item's "type" alone: an item that names its
    // type only by "qntype" is converted by it, never checked by it.
    type = FieldType(definition->Values("type"), SelectedId);
  } else if (!FieldTypeName.empty()) {
    type = FieldType(FieldTypeName, SelectedId);
  }
  if (type) {
    // A value the type normalises while checking is not written back.
    std::string value = Form->SelectedValue();
    std::string message;
    const bool verdict = type->Check(DefinitionDocument, value, message);
    FormFieldsAddMessage(messages, message);
    result = result && verdict;
  }
  if (!messages.empty()) Form->SetMessageText(messages);
  return result;
}

bool TQnHtmlFormFrame::SingleCheck(std::string& Value, TQnDocument* Definition, std::string& Message) {
  static const std::string kNoMatch = qnUtf8ToCp1250("Nevyhovuje podmínce ");
  static const std::string kUnknown = qnUtf8ToCp1250("Neznámá hodnota ");
  static const std::string kWrong = qnUtf8ToCp1250("Chybně vyplněná položka [");
  Message.clear();
  bool result = true;
  if (!Definition || !Definition->CurrentNode()) return true;
  Definition->DocAccessPath("*");
  try {
    for (bool more = !Definition->EoF(); more; more = Definition->Next()) {
      const std::string name = Definition->XId();
      std::string message;
      if (name == "regexp") {
        const std::string expression = Definition->XText();
        if (!qnRegExpMatch(Value, expression)) {
          result = false;
          message = Definition->Attrs("", "message");
          if (message.empty()) message = kNoMatch + "\"" + expression + "\"!";
        }
      } else if (name == "values") {
        std::string listMessage;
        bool matched = false;
        Definition->DocAccessPath("../../values");
        try {
          if (Definition->CurrentNode()) {
            listMessage = Definition->Attrs("", "message");
            matched = MatchValueList(Value, Definition);
          }
        } catch (...) {
          Definition->DocRelease();
          throw;
        }
        Definition->DocRelease();
        if (!matched) {
          result = false;
          message = listMessage.empty() ? kUnknown + "\"" + Value + "\"!" : listMessage;
        }
      } else if (name == "function") {
        result = true;
        const std::string function = qnTrim(Definition->XText());
        const std::string ownMessage = Definition->Attrs("", "message");
        Variant answer;
        const Variant args[] = {Variant::String(Value), ObjectRef(Content()), ObjectRef(Definition)};
        Form->RunProc(function, Variant::String(Value), answer, args);
        Value = FormFieldsVariantText(answer);
        // "!" message "!" CR LF value fails, "?" message "?" CR LF value
        // warns; the prefix goes, the value stays.
        for (const char mark : {'!', '?'}) {
          const std::string end = std::string(1, mark) + "\r\n";
          const size_t at = Value.find(end);
          if (Value.empty() || Value[0] != mark || at == std::string::npos) continue;
          message = qnTrim(at > 0 ? Value.substr(1, at - 1) : std::string());
          Value.erase(0, at + end.size());
          if (message.empty()) message = ownMessage;
          if (message.empty()) message = kWrong + function + "]";
          if (mark == '!') result = false;
          break;
        }
      }
      FormFieldsAddMessage(Message, message);
    }
  } catch (...) {
    Definition->DocRelease();
    throw;
  }
  Definition->DocRelease();
  return result;
}

int TQnHtmlFormFrame::ValueDistance(const std::string& A, const std::string& B) {
  std::string_view a = A, b = B;
  int distance = 0;
  while (a != b) {
    if (a.empty() || b.empty()) {
      distance += 1;
    } else if (a[0] != b[0]) {
      const std::string_view ca = a.substr(0, 1), cb = b.substr(0, 1);
      if (qnSameText(ca, cb)) distance += 2;
      else if (qnSameText(qnUnCzech(ca), qnUnCzech(cb))) distance += 4;
      else distance += 10;
    }
    if (!a.empty()) a.remove_prefix(1);
    if (!b.empty()) b.remove_prefix(1);
  }
  return distance;
}

namespace {

struct TFormFieldsBest {
  int Distance = INT_MAX;
  std::string Text;
};

// The depth-first search of a values list from the element at Values'
// cursor; true when Value was found (and replaced by the stored text).
bool FormFieldsMatchValueNode(std::string& Value, TQnDocument* Values, TFormFieldsBest& Best) {
  const std::string name = Values->XId();
  if (name == "values") {
    const std::string text = Values->Values("text");
    if (qnSameText(text, Value)) {
      Value = text;
      return true;
    }
    Values->DocAccessPath("*");
    bool found = false;
    try {
      for (bool more = !Values->EoF(); more && !found; more = Values->Next())
        found = FormFieldsMatchValueNode(Value, Values, Best);
    } catch (...) {
      Values->DocRelease();
      throw;
    }
    Values->DocRelease();
    return found;
  }
  if (name != "value") return false;
  std::string text = Values->Values("text");
  if (text.empty()) text = Values->XText();
  if (!Value.empty()) {
    const int d = TQnHtmlFormFrame::ValueDistance(text, Value);
    if (d < Best.Distance) {
      Best.Text = text;
      Best.Distance = d;
    } else if (d == Best.Distance) {
      Best.Text.clear();
    }
  }
  bool synonym = qnSameText(text, Value) || qnSameText(Values->Values("edit"), Value);
  if (!synonym) {
    Values->DocAccessPath("abbr");
    for (bool more = !Values->EoF(); more && !synonym; more = Values->Next())
      synonym = qnSameText(Values->XText(), Value);
    Values->DocRelease();
  }
  if (synonym) Value = text;
  return synonym;
}

}  // namespace

bool TQnHtmlFormFrame::MatchValueList(std::string& Value, TQnDocument* Values) {
  TFormFieldsBest best;
  if (FormFieldsMatchValueNode(Value, Values, best)) return true;
  if (best.Distance < 40 && !best.Text.empty()) {
    Value = best.Text;
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Script members

namespace {

TQnHtmlFormFrame* FormFieldsFrame(TQnHtmlForm* F) {
  TQnHtmlFormFrame* frame = F->Frame();
  if (!frame) throw Exception("Form has no frame");
  return frame;
}

bool FormFieldsFindDefinition(TQnHtmlForm* F, const std::string& NamePath) {
  return FormFieldsFrame(F)->FindDefinition(NamePath);
}
void FormFieldsAdviseTypeName(TQnHtmlForm* F, const std::string& S) { FormFieldsFrame(F)->FieldTypeName = S; }
bool FormFieldsSingleCheck(TQnHtmlForm* F, std::string& Value, TQnDocument* Definition, std::string& Message) {
  return FormFieldsFrame(F)->SingleCheck(Value, Definition, Message);
}
std::string FormFieldsGetDisplayValue(TQnHtmlForm* F) { return FormFieldsFrame(F)->DisplayValue(); }
void FormFieldsSetDisplayValue(TQnHtmlForm* F, const std::string& Value) {
  FormFieldsFrame(F)->SetDisplayValue(Value);
}
TQnDocument* FormFieldsDefinition(TQnHtmlForm* F) { return FormFieldsFrame(F)->DefinitionDocument; }

}  // namespace

void qnRegisterHtmlFormEventMembers(TQnScriptRegistrar& R);

void TQnHtmlFormFrame::RegisterFieldScriptMembers(TQnScriptRegistrar& R) {
  R.RegisterMethod("function FindDefinition(const NamePath: String): Boolean;",
                   ScNativeWithSelf<&FormFieldsFindDefinition>);
  R.RegisterMethod("procedure AdviseTypeName(const S: String);", ScNativeWithSelf<&FormFieldsAdviseTypeName>);
  R.RegisterMethod("function SingleCheck(var Value: String; Definition: TQnDocument; var Message: String): Boolean;",
                   ScNativeWithSelf<&FormFieldsSingleCheck>);
  R.RegisterProperty("DisplayValue", "String", &ScNativeWithSelf<&FormFieldsGetDisplayValue>,
                     &ScNativeWithSelf<&FormFieldsSetDisplayValue>);
  R.RegisterProperty("Definition", "TQnDocument", &ScNativeWithSelf<&FormFieldsDefinition>, nullptr);
  qnRegisterHtmlFormEventMembers(R);
}

}  // namespace qn
