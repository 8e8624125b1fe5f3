// The browser frame's fields: which elements are fields, their names and
// values, the search by name with its cache, navigation, selection, the
// form-fields mode and the export and import of all values.
//
// Source index 0 is the document's root element and never a field;
// navigation stops there instead of wrapping round. An empty page has no
// fields: searches and walks answer none at once.
#include <QTimer>
#include <QJsonArray>
#include <functional>
#include <utility>
#include <QJsonDocument>
#include <QWidget>

#include "platform/rtl/rtlLists.h"
#include "qn/common/qnCommon_Texts.h"
#include "qn/common/qnCommon_Values.h"
#include "qn/gui/browser/qnHtmlExFrames.h"
#include "qn/gui/desktop/qnViewWaits.h"
#include "qn/host/qnActions.h"

namespace qn {

namespace {

bool InList(const std::string& Tag, const char* List) {
  return (std::string(";") + List + ";").find(";" + qnUpperCase(Tag) + ";") != std::string::npos && !Tag.empty();
}

constexpr const char* kFieldTags = "SPAN;DIV;A;TR;TD;INPUT;SELECT;BUTTON;TEXTAREA";
constexpr const char* kControlTags = "INPUT;SELECT;BUTTON;TEXTAREA";

bool IsCheckBox(const TQnPageMirror& M, int Index) {
  const TQnMirrorElement* E = M.Element(Index);
  return E && E->Tag == "INPUT" && qnSameText(qnTrim(M.Attr(Index, "type")), "checkbox");
}

}  // namespace

std::string TQnHtmlExFrame::GetElementFieldName(int Index) const {
  for (const char* Name : {"qnfield", "qnref", "id"}) {
    const std::string V = qnTrim(FMirror.Attr(Index, Name));
    if (!V.empty()) return V;
  }
  return {};
}

bool TQnHtmlExFrame::IsStopped(int Index) const {
  for (int i = GetElement(Index); i >= 0; i = FMirror.Parent(i)) {
    const std::string V = qnTrim(FMirror.Attr(i, "qnstop"));
    if (!V.empty()) return !qnToBoolean(V, true);
  }
  return false;
}

bool TQnHtmlExFrame::IsEditableField(int Index) const {
  const TQnMirrorElement* E = FMirror.Element(Index);
  if (!E || !InList(E->Tag, kFieldTags) || IsStopped(Index)) return false;
  if (FFormFields && !qnTrim(FMirror.Attr(Index, "qnfield")).empty()) return true;
  return InList(E->Tag, kControlTags);
}

void TQnHtmlExFrame::SyncValues() {
  // A page still loading has no page script that could have run.
  if (FValuesFresh || FInEvent || FCallDepth > 0 || FDestroying || !IsDocumentReady()) return;
  // The page compares its controls with what it told before it runs the
  // call, and its deltas come ahead of the call's answer.
  PageCall("vals");
  FValuesFresh = true;
  // Anything that runs events (a page script among them) may change values
  // again: the next read after that asks the page again.
  QTimer::singleShot(0, this, [this] { FValuesFresh = false; });
}

std::string TQnHtmlExFrame::GetElementValue(int Index) {
  const TQnMirrorElement* E = FMirror.Element(Index);
  if (!E) return {};
  if (IsCheckBox(FMirror, Index)) return qnBooleanToStr(E->Checked);
  if (E->Tag == "INPUT" || E->Tag == "SELECT" || E->Tag == "BUTTON") return E->Value;
  if (E->Tag == "IMG") {
    bool Found = false;
    std::string Src = qnTrim(FMirror.Attr(Index, "src", &Found));
    if (!Found) Src = "default";
    const size_t Slash = Src.find_last_of("/\\");
    if (Slash != std::string::npos) Src.erase(0, Slash + 1);
    const size_t Dot = Src.rfind('.');
    if (Dot != std::string::npos) Src.erase(Dot);
    return Src;
  }
  return GetElementAttr(Index, ".");
}

void TQnHtmlExFrame::SetElementValue(int Index, const std::string& Value) {
  const TQnMirrorElement* E = FMirror.Element(Index);
  if (!E) return;
  if (IsCheckBox(FMirror, Index)) Write({TQnPageOp::opSetChecked, Index, {}, qnToBoolean(Value, false) ? "1" : "0", {}});
  else if (E->Tag == "INPUT" || E->Tag == "SELECT" || E->Tag == "BUTTON") Write({TQnPageOp::opSetValue, Index, {}, Value, {}});
  else if (E->Tag == "IMG") SetElementAttr(Index, "src", "/builtinimg/" + Value + ".gif");
  else SetElementAttr(Index, ".", Value);
}

void TQnHtmlExFrame::ClearFieldCache() {
  FieldNames.clear();
  LastFieldIndex = 0;
}

int TQnHtmlExFrame::FindField(const std::string& Name) {
  if (Name.empty() || Name == kQnEsc) return -1;
  for (const auto& [N, I] : FieldNames)
    if (qnSameText(N, Name)) {
      LastFieldIndex = I;
      break;
    }
  const int Count = ElementCount();
  if (Count <= 0) return -1;
  const int Start = ((LastFieldIndex % Count) + Count) % Count;
  for (int k = 0; k < Count; ++k) {
    const int i = (k + Start) % Count;
    const TQnMirrorElement* E = FMirror.Element(i);
    if (!InList(E->Tag, kFieldTags)) continue;
    const std::string FieldName = GetElementFieldName(i);
    if (FieldName.empty()) continue;
    if (FieldName[0] != '_') {
      bool Known = false;
      for (const auto& Entry : FieldNames) Known |= qnSameText(Entry.first, FieldName);
      if (!Known) FieldNames.emplace_back(FieldName, i);
    }
    if ((qnSameText(FieldName, Name) || qnSameText(qnTrim(FMirror.Attr(i, "qnref")), Name)) &&
        !qnTrim(FMirror.Attr(i, "qnfield")).empty()) {
      LastFieldIndex = i;
      return i;
    }
  }
  return -1;
}

std::string TQnHtmlExFrame::FieldNameAt(int Index) const { return qnTrim(FMirror.Attr(Index, "qnfield")); }

int TQnHtmlExFrame::IndexOfRef(const std::string& Ref) const {
  if (Ref.empty()) return -1;
  for (int i = 0; i < ElementCount(); ++i)
    if (qnTrim(FMirror.Attr(i, "qnref")) == Ref) return i;
  return -1;
}

std::string TQnHtmlExFrame::GetElementRef(int Index) const { return qnTrim(FMirror.Attr(Index, "qnref")); }

std::string TQnHtmlExFrame::GetEventRef() {
  if (FInEvent) return GetElementRef(FEventSource);
  return GetElementRef(FieldIndex(GetActiveFieldName()));
}

int TQnHtmlExFrame::GetActiveField() const {
  const int A = FMirror.ActiveIndex();
  return IsEditableField(A) ? A : -1;
}

std::string TQnHtmlExFrame::GetActiveFieldName() const { return FieldNameAt(GetActiveField()); }

std::string TQnHtmlExFrame::CurrentFieldName() {
  const std::string From = FSelecting != kQnEsc ? FSelecting : GetActiveFieldName();
  if (FPendingSelection.IsNone()) return From;
  if (FPendingSelection.IsNext()) return NextFieldName(From, false);
  return FieldNameAt(FindField(FPendingSelection.Name()));
}

// Walks forward from source index From (the document's start when -1) to
// the first field that Accept takes; -1 at the end of the page.
static int WalkFieldsForward(TQnHtmlExFrame& F, int From, bool IncludeSelf, const std::function<bool(int)>& Accept) {
  const int N = F.ElementCount();
  int i = From < 0 ? 0 : From;
  if (N <= 0 || i >= N) return -1;
  if (IncludeSelf) --i;
  for (int k = 0; k < N; ++k) {
    i = (i + 1) % N;
    if (i == 0) return -1;
    if (F.IsFieldIndex(i) && Accept(i)) return i;
  }
  return -1;
}

std::string TQnHtmlExFrame::NextFieldName(const std::string& Name, bool IncludeSelf) {
  return FieldNameAt(WalkFieldsForward(*this, FieldIndex(Name), IncludeSelf, [](int) { return true; }));
}

std::string TQnHtmlExFrame::PriorFieldName(const std::string& Name) {
  const int N = ElementCount();
  if (N <= 0) return {};
  int i = FieldIndex(Name);
  if (i < 0) i = N;
  if (i >= N) return {};
  for (int k = 0; k < N; ++k) {
    i = (N + i - 1) % N;
    if (i == 0) return {};
    if (IsFieldIndex(i)) return FieldNameAt(i);
  }
  return {};
}

std::string TQnHtmlExFrame::NextRefName(const std::string& Ref, bool IncludeSelf) {
  return GetElementRef(
      WalkFieldsForward(*this, IndexOfRef(Ref), IncludeSelf, [&](int i) { return IncludeSelf || GetElementRef(i) != Ref; }));
}

void TQnHtmlExFrame::FocusField(int Index) {
  try {
    Index = GetElement(Index);
    if (Index < 0 || FMirror.ReadyState() != "complete") {
      int64_t Seq = 0;
      const QJsonValue A =
          QJsonDocument::fromJson(QByteArray::fromStdString("[" + PageCall("focus", {"-1"}, &Seq) + "]")).array().at(0);
      FMirror.TakeActiveAnswer(A.isDouble() && FMirror.Valid(A.toInt()) ? A.toInt() : BodyIndex(), Seq);
      SetScrollPos({0, 0});
      return;
    }
    // The page gets the focus first: an element of an unfocused page takes
    // it without its focus events, which would come later.
    if (Browser()->isVisible() && Browser()->isEnabled()) Browser()->setFocus();
    int64_t Seq = 0;
    const QJsonValue A =
        QJsonDocument::fromJson(QByteArray::fromStdString("[" + PageCall("focus", {std::to_string(Index)}, &Seq) + "]"))
            .array()
            .at(0);
    if (A.isDouble() && FMirror.Valid(A.toInt())) FMirror.TakeActiveAnswer(A.toInt(), Seq);
    FocusElement(Index);
    if (Index == BodyIndex()) SetScrollPos({0, 0});
  } catch (const EQnPageWaitEnded&) {
    // The frame may be gone: nothing more of it is read.
    throw;
  } catch (...) {
  }
}

void TQnHtmlExFrame::SelectFieldNow(const std::string& Selection) {
  const size_t Bang = Selection.find('!');
  const std::string Name = Selection.substr(0, Bang);
  const std::string Note = Bang == std::string::npos ? std::string() : Selection.substr(Bang + 1);
  const int Index = FindField(Name);
  // While the page takes the focus, the user's next Tab moves on from here.
  // A selection made inside this one's wait reaches the page after it and
  // stays the one under way until the outermost is done.
  const bool Outermost = std::exchange(FSelecting, FieldNameAt(Index)) == kQnEsc;
  // Swallows every error but a wait's end, after which the frame may be gone.
  FocusField(Index);
  if (Outermost) FSelecting = kQnEsc;
  if (GetActiveFieldName().empty()) DoFieldMissing();
  if (!Note.empty() && OnFieldNote) OnFieldNote(this, Note);
}

void TQnHtmlExFrame::SetFormFields(bool Value) {
  if (FDestroying || Value == FFormFields) return;
  for (int i = 0; i < ElementCount(); ++i) {
    const std::string Tag = GetElementTag(i);
    if (!InList(Tag, kFieldTags) || qnTrim(FMirror.Attr(i, "qnfield")).empty()) continue;
    if (Value) SetElementAttr(i, "contenteditable", "true");
    else SetElementAttr(i, "contenteditable", kQnEsc);
    const std::string Class = FMirror.Attr(i, "class");
    if ((Class.empty() || Class.compare(0, 8, "qnfield_") == 0) && !InList(Tag, kControlTags))
      SetElementAttr(i, "class", Value ? "qnfield_a" : "qnfield_p");
  }
  FFormFields = Value;
  FFormFieldsAction->SetChecked(Value);
}

void TQnHtmlExFrame::AssignFieldsTo(TStrings* Target) {
  SyncValues();
  for (int i = 0; i < ElementCount(); ++i) {
    if (!InList(GetElementTag(i), kFieldTags)) continue;
    const std::string Name = GetElementFieldName(i);
    if (!Name.empty()) Target->SetValues(Name, GetElementValue(i));
  }
}

void TQnHtmlExFrame::AssignFieldsFrom(TStrings* Source) {
  for (int i = 0; i < Source->Count(); ++i) {
    const std::string Name = Source->Names(i);
    if (!Name.empty()) SetFieldValue(Name, Source->ValueFromIndex(i));
  }
}

}  // namespace qn
