// The "SYSTEM" class import: TObject, TPersistent and TComponent for
// scripts. See scStdImports.h for the component-state constants.
//
// Members without a run-time counterpart (the Owner write, DESTROYING,
// FREENOTIFICATION, INSERTCOMPONENT, REMOVECOMPONENT) compile, and a script
// that uses one fails to load with "Cannot Import": the import resolution
// falls back to published properties, and TComponent publishes only Name and
// Tag. Name and Tag are reached that way too.
#include "qn/engine/scStdImports.h"

#include <cstdint>

#include "platform/rtl/rtlClasses.h"
#include "qn/engine/scClassImport.h"
#include "qn/engine/scCompileTimeClasses.h"
#include "qn/engine/scPascalCompiler.h"

namespace qn {

namespace {

// The platform's first eight component states, by position.
constexpr const char* ComponentStateNames[] = {"csLoading",   "csReading",  "csWriting",  "csDestroying",
                                               "csDesigning", "csAncestor", "csUpdating", "csFixups"};

// Run-time members. Constructors receive the class the script named; the
// descriptor's factory makes it (EComponentError for a class that has none).
TObject* NewObject(TClass Cls) { return Cls->Create(nullptr); }
void FreeObject(TObject* Self) { delete Self; }

TComponent* GetOwner(TComponent* Self) { return Self->Owner(); }
TComponent* GetComponent(TComponent* Self, std::int32_t Index) { return Self->Components(Index); }
std::int32_t GetComponentCount(TComponent* Self) { return Self->ComponentCount(); }
std::int32_t GetComponentIndex(TComponent* Self) { return Self->ComponentIndex(); }
void SetComponentIndex(TComponent* Self, std::int32_t Value) { Self->SetComponentIndex(Value); }
std::uint8_t GetComponentState(TComponent* Self) {
  return static_cast<std::uint8_t>(Self->ComponentState().Bits() & 0xFF);
}
std::int32_t GetDesignInfo(TComponent* Self) { return Self->DesignInfo(); }
void SetDesignInfo(TComponent* Self, std::int32_t Value) { Self->SetDesignInfo(Value); }

}  // namespace

void ScCompileImportStd(TScPascalCompiler* Compiler) {
  for (int i = 0; i < 8; ++i)
    Compiler->AddOrdinalConstant(ComponentStateNames[i], "Byte", 1 << i);
  Compiler->AddTypeFromText("TRect", "record Left, Top, Right, Bottom: Integer; end;");

  TScCompileTimeClass* object = Compiler->ImportClassByName(nullptr, "TObject");
  object->AddMethodDecl("constructor Create");
  object->AddMethodDecl("procedure Free");

  TScCompileTimeClass* persistent = Compiler->ImportClassByName(object, "TPersistent");
  persistent->AddMethodDecl("procedure Assign(Source: TPersistent)");

  TScCompileTimeClass* component = Compiler->ImportClassByName(persistent, "TComponent");
  component->AddMethodDecl("function FindComponent(AName: string): TComponent;");
  component->AddMethodDecl("constructor Create(AOwner: TComponent); virtual;");
  component->AddProperty("Owner", "TComponent", paReadWrite);
  component->AddMethodDecl("procedure DESTROYCOMPONENTS");
  component->AddMethodDecl("procedure DESTROYING");
  component->AddMethodDecl("procedure FREENOTIFICATION(ACOMPONENT:TCOMPONENT)");
  component->AddMethodDecl("procedure INSERTCOMPONENT(ACOMPONENT:TCOMPONENT)");
  component->AddMethodDecl("procedure REMOVECOMPONENT(ACOMPONENT:TCOMPONENT)");
  component->AddProperty("COMPONENTS", "TCOMPONENT INTEGER", paReadOnly);
  component->AddProperty("COMPONENTCOUNT", "INTEGER", paReadOnly);
  component->AddProperty("COMPONENTINDEX", "INTEGER", paReadWrite);
  component->AddProperty("COMPONENTSTATE", "Byte", paReadOnly);
  component->AddProperty("DESIGNINFO", "LONGINT", paReadWrite);
  component->AddProperty("NAME", "STRING", paReadWrite);
  component->AddProperty("TAG", "LONGINT", paReadWrite);
}

void ScRuntimeImportStd(TScRuntimeClassImporter* Importer) {
  TScRuntimeClass* object = Importer->ImportClass(TObject::StaticClass());
  object->AddConstructor(&ScConstructor<&NewObject>, "Create");
  object->AddMethod(&ScNativeWithSelf<&FreeObject>, "Free");

  TScRuntimeClass* persistent = Importer->ImportClass(TPersistent::StaticClass());
  persistent->AddVirtualMethod(&ScMethod<&TPersistent::Assign>, "Assign");

  TScRuntimeClass* component = Importer->ImportClass(TComponent::StaticClass());
  component->AddMethod(&ScMethod<&TComponent::FindComponent>, "FindComponent");
  component->AddVirtualConstructor("Create");
  component->AddPropertyHelper(&ScNativeWithSelf<&GetOwner>, nullptr, "Owner");
  component->AddMethod(&ScMethod<&TComponent::DestroyComponents>, "DestroyComponents");
  component->AddPropertyHelper(&ScNativeWithSelf<&GetComponent>, nullptr, "Components");
  component->AddPropertyHelper(&ScNativeWithSelf<&GetComponentCount>, nullptr, "ComponentCount");
  component->AddPropertyHelper(&ScNativeWithSelf<&GetComponentIndex>, &ScNativeWithSelf<&SetComponentIndex>,
                               "ComponentIndex");
  component->AddPropertyHelper(&ScNativeWithSelf<&GetComponentState>, nullptr, "ComponentState");
  component->AddPropertyHelper(&ScNativeWithSelf<&GetDesignInfo>, &ScNativeWithSelf<&SetDesignInfo>, "DesignInfo");
}

}  // namespace qn
