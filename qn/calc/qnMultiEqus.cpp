// The name=value dictionary: a string list with typed accessors, copies to
// and from the child elements of a document, and text files.
#include "qn/calc/qnMultiEqus.h"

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
  for (int i = 0; i < FList->Count(); ++i) {
    const std::string name = FList->Names(i);
    if (name.empty()) continue;
    std::string value = FList->ValueFromIndex(i);
    if (FUnifyNumbers) value = qnNormalizeDecimal(value);
    D->SetValues(name, qnTrim(value));
  }
}

void TQnMultiEqu::CloneFromX(TQnDocument* D) {
  TQnElementsBelow children(D, "*");
  for (; !D->EoF(); D->Next()) FList->SetValues(D->XId(), D->Values(""));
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
