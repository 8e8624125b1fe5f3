// See qnObjects.h.
#include "qn/common/qnObjects.h"

#include <vector>

#include "platform/rtl/rtlCodePage.h"
#include "qn/common/qnObjects_Binding.h"

namespace qn {

// Keeps the process-wide list of script-visible classes and the pointer to the current script, and
// applies the owner rule while a script object is constructed. Registration appends a class behind
// its ancestors; lookups by unit name or index then read the same list. Importing works from the
// entries found here.
QN_DEFINE_CLASS_PROPS(TQnObject, qnProp<&TQnObject::AsyncMethod, &TQnObject::AsyncMethod>("AsyncMethod"));

namespace {

// The registry lives for the whole process: it is filled during unit
// initialisation and read until the end.
std::vector<const TQnScriptClass*>& Registry() {
  // Built on the first call, so static initialisers of other units can register classes whichever
  // of them runs first.
  static std::vector<const TQnScriptClass*> registry;
  return registry;
}

TQnObject* Current = nullptr;

}  // namespace

// Runs before the TComponent base is built, so a nil owner throws before there is an object to
// undo. The all-bits-set qnNoOwner becomes nullptr here, so the base never sees it as an address.
TComponent* TQnObject::CheckedOwner(TComponent* AOwner, TClass Class) {
  if (!AOwner) throw Exception(std::string("nil owned object ") + Class->ClassName);
  return AOwner == qnNoOwner ? nullptr : AOwner;
}

TQnObject::TQnObject(TComponent* AOwner, TClass Class) : TComponent(CheckedOwner(AOwner, Class)) {}

std::string TQnObject::RequiredScriptClasses() { return {}; }

void RegisterScriptClasses(std::initializer_list<const TQnScriptClass*> Classes) {
  for (const TQnScriptClass* c : Classes) RegisterScriptClass(c);
  // Checked once the whole batch is in, so that classes of one unit may
  // require one another.
  if (ScriptClassCheckHook)
    for (const TQnScriptClass* c : Classes) ScriptClassCheckHook(c);
}

void RegisterScriptClass(const TQnScriptClass* C) {
  if (!C) return;
  auto& registry = Registry();
  for (const TQnScriptClass* e : registry)
    if (qnAnsiSameText(e->ClassName(), C->ClassName())) {
      if (e->Class == C->Class) return;
      throw Exception(std::string("Duplicate class identifier ") + C->ClassName());
    }
  // Parents go in first, so ancestors have lower indexes than C.
  if (C->Parent) RegisterScriptClass(C->Parent);
  registry.push_back(C);
}

const TQnScriptClass* FindScriptClass(const std::string& UnitName) {
  const std::string name = "T" + UnitName;
  for (const TQnScriptClass* e : Registry())
    if (qnAnsiSameText(e->ClassName(), name)) return e;
  return nullptr;
}

int ScriptClassCount() { return static_cast<int>(Registry().size()); }

const TQnScriptClass* ScriptClassAt(int Index) {
  if (Index < 0 || Index >= ScriptClassCount()) qnRaiseListIndexError(Index);
  return Registry()[static_cast<size_t>(Index)];
}

TQnObject* CurrentScript() { return Current; }
void SetCurrentScript(TQnObject* Script) { Current = Script; }

}  // namespace qn
