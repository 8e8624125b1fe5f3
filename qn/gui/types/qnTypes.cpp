// See qnTypes.h.
#include "qn/gui/types/qnTypes.h"

#include <memory>
#include <string_view>
#include <vector>

#include "platform/rtl/rtlCodePage.h"
#include "qn/common/qnCommon.h"

namespace qn {

QN_DEFINE_CLASS(TQnType);

namespace {

// A registered type with the name it answered at registration (a type's
// name is fixed by its class, so it is asked once: forms look types up for
// every value they convert).
struct TRegistered {
  std::string Name;
  std::unique_ptr<TQnType> Type;
};

// Owns every registered type, in registration order.
std::vector<TRegistered>* gTypes = nullptr;

// The prefix of a type's class name.
constexpr std::string_view kTypePrefix = "TQnType";

void TypesInit() {
  gTypes = new std::vector<TRegistered>;
  qnRegisterType(new TQnType);
}

void TypesDone() {
  delete gTypes;
  gTypes = nullptr;
}

}  // namespace

const TQnUnit qnTypesUnit = {"qnTypes", TypesInit, TypesDone};

// ---------------------------------------------------------------------------
// TQnType

void TQnType::GetName(std::string& Name) {
  const std::string_view c = ClassName();
  if (c.size() > kTypePrefix.size() && c.substr(0, kTypePrefix.size()) == kTypePrefix)
    Name = std::string(c.substr(kTypePrefix.size()));
  else
    Name = "Abstract";
}

bool TQnType::EditToData(TQnDocument*, std::string&) { return true; }
bool TQnType::DataToEdit(TQnDocument*, std::string&) { return true; }
bool TQnType::DataToDisplay(TQnDocument*, std::string&) { return true; }

bool TQnType::Check(TQnDocument*, std::string&, std::string& Message) {
  Message.clear();
  return true;
}

void TQnType::GetCaption(std::string& Text) { Text = "Abstract"; }
void TQnType::GetDescription(std::string& Text) { Text = qnUtf8ToCp1250("Abstraktní typ"); }

std::string TQnType::Name() {
  std::string n;
  GetName(n);
  return n;
}

TQnType* qnRegisterType(TQnType* Type) {
  std::unique_ptr<TQnType> owned(Type);
  if (!gTypes) throw Exception("The unit qnTypes is not initialised");
  const std::string name = Type->Name();
  if (FindType(name)) throw Exception("Type \"" + name + "\" already registered");
  gTypes->push_back({name, std::move(owned)});
  Type->Init();
  return Type;
}

TQnType* FindType(const std::string& Name) {
  if (Name.empty() || !gTypes) return nullptr;
  // Letter case never changes a code-page-1250 text's length.
  for (const TRegistered& t : *gTypes)
    if (t.Name.size() == Name.size() && qnSameText(t.Name, Name)) return t.Type.get();
  return nullptr;
}

int qnTypeCount() { return gTypes ? static_cast<int>(gTypes->size()) : 0; }

TQnType* qnTypeAt(int Index) {
  if (Index < 0 || Index >= qnTypeCount()) qnRaiseListIndexError(Index);
  return (*gTypes)[Index].Type.get();
}

}  // namespace qn
