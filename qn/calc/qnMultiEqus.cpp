// The name=value dictionary: a string list with typed accessors, copies to
// and from the child elements of a document, and text files.
#include "qn/calc/qnMultiEqus.h"

#include <deque>
#include <exception>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlLists.h"
#include "platform/rtl/rtlNumbers.h"
#include "qn/calc/qnCalcSupport.h"
#include "qn/common/qnCommon_Dates.h"
#include "qn/common/qnCommon_Texts.h"
#include "qn/common/qnCommon_Values.h"
#include "qn/common/qnObjects_Binding.h"
#include "qn/documents/qnDocuments.h"

namespace qn {

QN_DEFINE_CLASS_PROPS(TQnMultiEqu, qnProp<&TQnMultiEqu::Count>("Count"),
                      qnProp<&TQnMultiEqu::Text, &TQnMultiEqu::SetText>("Text"),
                      qnProp<&TQnMultiEqu::UnifyNumbers, &TQnMultiEqu::SetUnifyNumbers>("UnifyNumbers"));

namespace {

// Writers of the indexed properties: the value first, then the indexes.
void WriteValueS(TQnMultiEqu* M, const std::string& Value, const std::string& Name) { M->SetValueS(Name, Value); }
void WriteValueI(TQnMultiEqu* M, int32_t Value, const std::string& Name, int32_t Default) {
  M->SetValueI(Name, Default, Value);
}
void WriteValueF(TQnMultiEqu* M, double Value, const std::string& Name, double Template) {
  M->SetValueF(Name, Template, Value);
}
void WriteValueD(TQnMultiEqu* M, int32_t Value, const std::string& Name, int32_t Default) {
  M->SetValueD(Name, Default, Value);
}
void WriteValueT(TQnMultiEqu* M, const std::string& Value, const std::string& Name, const std::string& Default) {
  M->SetValueT(Name, Default, Value);
}

// List.SetValues(name, value) for each entry in order, the result the
// same, in one walk: a search of the list per entry makes a dictionary of
// many entries cost the square of its size. The lines are kept aside with,
// per name (upper-cased: the list matches names without regard to case by
// the code page's table, so upper-cased names are equal exactly when it
// would match them), the places of its live lines in order; a look-up takes
// the first, as IndexOfName does, and a removal is always of the first. The
// list, unsorted and without change handlers, then takes the lines at once.
void qnSetValuesEach(TStringList& List, const std::vector<std::pair<std::string, std::string>>& Entries) {
  if (Entries.empty()) return;
  const char separator = List.NameValueSeparator();
  std::vector<std::string> lines;
  std::vector<bool> live;
  std::unordered_map<std::string, std::deque<std::size_t>> byName;
  const auto enter = [&](std::string Line) {
    const std::size_t p = Line.find(separator);
    if (p != std::string::npos) byName[qnAnsiUpperCase(std::string_view(Line).substr(0, p))].push_back(lines.size());
    lines.push_back(std::move(Line));
    live.push_back(true);
  };
  for (int i = 0; i < List.Count(); ++i) enter(List.Get(i));
  bool changed = false;
  for (const auto& [name, value] : Entries) {
    const auto found = byName.find(qnAnsiUpperCase(name));
    const bool present = found != byName.end() && !found->second.empty();
    if (value.empty()) {
      if (!present) continue;
      live[found->second.front()] = false;
      found->second.pop_front();
    } else if (present) {
      lines[found->second.front()] = name + separator + value;
    } else {
      enter(name + separator + value);
    }
    changed = true;
  }
  if (!changed) return;
  List.BeginUpdate();
  try {
    List.Clear();
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (live[i]) List.Add(lines[i]);
  } catch (...) {
    List.EndUpdate();
    throw;
  }
  List.EndUpdate();
}

}  // namespace

TQnMultiEqu::TQnMultiEqu(TComponent* AOwner, TClass Class)
    : TQnObject(AOwner, Class), FList(std::make_unique<TStringList>()) {}

TQnMultiEqu::~TQnMultiEqu() = default;

void TQnMultiEqu::RegisterScriptMembers(TQnScriptRegistrar& R) {
  TQnObject::RegisterScriptMembers(R);
  R.RegisterMethod("procedure Clear;", ScMethod<&TQnMultiEqu::Clear>);
  R.RegisterMethod("procedure CloneToX(d: TQnDocument);", ScMethod<&TQnMultiEqu::CloneToX>);
  R.RegisterMethod("procedure CloneFromX(d: TQnDocument);", ScMethod<&TQnMultiEqu::CloneFromX>);
  R.RegisterMethod("procedure LoadFromFile(const Path: String);", ScMethod<&TQnMultiEqu::LoadFromFile>);
  R.RegisterMethod("procedure SaveToFile(const Path: String);", ScMethod<&TQnMultiEqu::SaveToFile>);
  R.RegisterMethod("procedure Add(const S: String);", ScMethod<&TQnMultiEqu::Add>);
  R.RegisterProperty("Names", "String Integer", &ScMethod<&TQnMultiEqu::Names>, nullptr);
  R.RegisterProperty("ValueS", "String String", &ScMethod<&TQnMultiEqu::ValueS>, &ScNativeWithSelf<&WriteValueS>);
  R.RegisterProperty("ValueI", "Integer String Integer", &ScMethod<&TQnMultiEqu::ValueI>,
                     &ScNativeWithSelf<&WriteValueI>);
  R.RegisterProperty("ValueF", "Double String Double", &ScMethod<&TQnMultiEqu::ValueF>,
                     &ScNativeWithSelf<&WriteValueF>);
  R.RegisterProperty("ValueD", "Integer String Integer", &ScMethod<&TQnMultiEqu::ValueD>,
                     &ScNativeWithSelf<&WriteValueD>);
  R.RegisterProperty("ValueT", "String String String", &ScMethod<&TQnMultiEqu::ValueT>,
                     &ScNativeWithSelf<&WriteValueT>);
}

std::string TQnMultiEqu::RequiredScriptClasses() { return "QnObject,QnDocument"; }

int TQnMultiEqu::Count() const { return FList->Count(); }

std::string TQnMultiEqu::Text() const { return FList->Text(); }

void TQnMultiEqu::SetText(const std::string& Value) { FList->SetText(Value); }

void TQnMultiEqu::Clear() { FList->Clear(); }

void TQnMultiEqu::CloneToX(TQnDocument* D) {
  qnCheckDocument(D);
  std::vector<std::pair<std::string, std::string>> values;
  values.reserve(static_cast<std::size_t>(FList->Count()));
  for (int i = 0; i < FList->Count(); ++i) {
    std::string name = FList->Names(i);
    if (name.empty()) continue;
    std::string value = FList->ValueFromIndex(i);
    if (FUnifyNumbers) value = qnNormalizeDecimal(value);
    values.emplace_back(std::move(name), qnTrim(value));
  }
  D->SetValuesEach(values);
}

void TQnMultiEqu::CloneFromX(TQnDocument* D) {
  std::vector<std::pair<std::string, std::string>> entries;
  std::exception_ptr failure;
  try {
    TQnElementsBelow children(D, "*");
    for (; !D->EoF(); D->Next()) entries.emplace_back(D->XId(), D->Values(""));
  } catch (...) {
    // What was read before the failure is set all the same.
    failure = std::current_exception();
  }
  qnSetValuesEach(*FList, entries);
  if (failure) std::rethrow_exception(failure);
}

void TQnMultiEqu::LoadFromFile(const std::string& Path) { FList->LoadFromFile(Path); }

void TQnMultiEqu::SaveToFile(const std::string& Path) { FList->SaveToFile(Path); }

void TQnMultiEqu::Add(const std::string& S) {
  const std::size_t eq = S.find('=');
  if (eq == std::string::npos) return;
  FList->SetValues(S.substr(0, eq), S.substr(eq + 1));
}

std::string TQnMultiEqu::Names(int32_t Index) const {
  return FList->Names(Index);
}

std::string TQnMultiEqu::ValueS(const std::string& Name) const { return FList->Values(Name); }

void TQnMultiEqu::SetValueS(const std::string& Name, const std::string& Value) { FList->SetValues(Name, Value); }

int32_t TQnMultiEqu::ValueI(const std::string& Name, int32_t Default) const {
  return qnToInteger(FList->Values(Name), Default);
}

void TQnMultiEqu::SetValueI(const std::string& Name, int32_t, int32_t Value) {
  FList->SetValues(Name, qnIntToStr(Value));
}

double TQnMultiEqu::ValueF(const std::string& Name, double Default) const {
  return qnToDouble(FList->Values(Name), Default);
}

void TQnMultiEqu::SetValueF(const std::string& Name, double Template, double Value) {
  FList->SetValues(Name, qnFormatByTemplate(Value, Template));
}

int32_t TQnMultiEqu::ValueD(const std::string& Name, int32_t Default) const {
  return qnToDate(FList->Values(Name), Default);
}

void TQnMultiEqu::SetValueD(const std::string& Name, int32_t, int32_t Value) {
  FList->SetValues(Name, qnDateToStr(Value));
}

std::string TQnMultiEqu::ValueT(const std::string& Name, const std::string& Default) const {
  std::string value = FList->Values(Name);
  return value.empty() ? Default : value;
}

void TQnMultiEqu::SetValueT(const std::string& Name, const std::string&, const std::string& Value) {
  FList->SetValues(Name, Value);
}

namespace {
void InitializeMultiEqus() { RegisterScriptClasses({&qnScriptClassOf<TQnMultiEqu>}); }
}  // namespace

const TQnUnit qnMultiEqusUnit = {"qnMultiEqus", InitializeMultiEqus, nullptr};

}  // namespace qn
