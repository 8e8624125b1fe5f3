// Compile-time classes: what the compiler knows of a host class a script
// uses (its constructors, methods and properties, as the host declared them)
// and the answers the code generator gets from a class type.
//
// A host imports a class into a compilation (ImportHostClass or
// ImportClassByName of the compiler), which makes a TScCompileTimeClass, a
// class type and a TScHostClass over both; the host then adds members with
// declaration strings. Every member a script uses becomes, on first use, an
// external procedure whose import text begins "class:" (bound at load time
// by the run-time class import); the procedure numbers are kept in the
// member, so each member costs one procedure however often it is used.
//
// Invariants: everything here belongs to one compilation (the compiler's
// ImportedClasses list owns the classes, a class its members, a class type
// its TScHostClass). Lookups search a class's members from the last added
// to the first, then its ancestors: a derived class's member hides an
// ancestor's, and within one class the newest declaration wins.
//
// Trap: an import text names the class where the member was declared, not
// the class it was reached through, since the run-time records of a class
// hold only its own members.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qn/engine/scCompilerModel.h"

namespace qn {

struct TClassInfo;
class TScPascalCompiler;
class TScCompileTimeClass;

// Member kinds and property access.
enum TScClassMemberKind : std::uint8_t { ciMethod = 0, ciProperty = 1, ciConstructor = 2 };
enum TScPropertyAccess : std::uint8_t { paReadWrite = 0, paReadOnly = 1, paWriteOnly = 2 };

// A member of a compile-time class (the run-time class import keeps its own
// member records, TClassItem).
struct TScClassMember {
  TScCompileTimeClass* Owner = nullptr;
  std::string Name;  // upper case
  std::uint32_t NameHash = 0;
  std::uint8_t Kind = ciMethod;
  // Methods and constructors: the declaration text (Types numbers until the
  // member is first called, UsedTypes numbers afterwards). Properties: the
  // Types numbers of the property's type and of its index parameters.
  std::string Decl;
  std::uint8_t Access = paReadWrite;
  std::int32_t ProcNo = -1;
  std::int32_t WriteProcNo = -1;
};

class TScCompileTimeClass {
 public:
  // A platform class: its name is the upper-cased class name.
  TScCompileTimeClass(const TClassInfo* PlatformClass, TScPascalCompiler* Compiler);
  // A class known only by name, in any letter case.
  static std::unique_ptr<TScCompileTimeClass> CreateByName(std::string_view Name, TScPascalCompiler* Compiler);
  TScCompileTimeClass(const TScCompileTimeClass&) = delete;
  TScCompileTimeClass& operator=(const TScCompileTimeClass&) = delete;

  // A method, function or constructor heading; false when it does not parse.
  bool AddMethodDecl(std::string_view Decl);
  // A property of the blank-separated type names (the property's type, then
  // its index parameters' types); dropped silently when a type is unknown.
  void AddProperty(std::string_view Name, std::string_view TypeList, std::uint8_t Access);
  // The published properties of the platform class whose types the
  // compilation knows, from the last to the first; a property this class
  // already has is not added again, so a second call adds those whose types
  // were declared since.
  void AddPublishedProperties();

  // The member of a kind, searched from the newest in this class and then
  // up the ancestors; null when there is none.
  TScClassMember* FindMember(std::string_view Name, std::uint8_t Kind) const;
  // Whether this class is Other or one of its ancestors.
  bool IsAncestorOf(const TScCompileTimeClass* Other) const;

  TScCompileTimeClass* ParentClass = nullptr;
  const TClassInfo* PlatformClass = nullptr;
  std::string Name;
  // The name as the platform class or the importer spells it.
  std::string DisplayName;
  std::uint32_t NameHash = 0;
  std::vector<std::unique_ptr<TScClassMember>> Members;
  TScPascalCompiler* Compiler = nullptr;

 private:
  TScCompileTimeClass() = default;
  bool HasOwnProperty(std::string_view Name) const;
};

// The class type's answers over a compile-time class.
class TScHostClass : public TScExternalClass {
 public:
  TScHostClass(TScPascalCompiler* Compiler, TScTypeNo TypeNo, TScCompileTimeClass* Class)
      : TScExternalClass(Compiler, TypeNo), CompileTimeClass(Class) {}

  TScUsedTypeNo SelfType() override;
  bool FindConstructor(std::string_view Name, TScClassMember*& Member) override;
  bool CallConstructor(TScClassMember* Member, std::int32_t& ProcNo) override;
  bool FindMethod(std::string_view Name, TScClassMember*& Member) override;
  bool CallMethod(TScClassMember* Member, std::int32_t& ProcNo) override;
  bool FindProperty(std::string_view Name, TScClassMember*& Member) override;
  bool PropertyTypes(TScClassMember* Member, std::string& Types) override;
  bool PropertyReader(TScClassMember* Member, std::int32_t& ProcNo) override;
  bool PropertyWriter(TScClassMember* Member, std::int32_t& ProcNo) override;
  bool CompatibleWith(TScExternalClass* Other) override;
  bool NilProc(std::int32_t& ProcNo) override;
  bool CastProc(TScUsedTypeNo Target, std::int32_t& ProcNo) override;
  bool CompareProc(TScUsedTypeNo Other, std::int32_t& ProcNo) override;
  bool IsPlatformClass() const override { return CompileTimeClass && CompileTimeClass->PlatformClass; }

  TScCompileTimeClass* CompileTimeClass;
  std::int32_t CompareProcNo = -1;
  std::int32_t CastProcNo = -1;
  std::int32_t NilProcNo = -1;

 private:
  // A new external procedure for a routine of the declaration and import
  // texts; answers its number.
  std::int32_t MakeProc(const std::string& Decl, const std::string& ImportDecl);
  // Whether a UsedTypes number is a class type answered by a host class.
  bool IsHostClassType(TScUsedTypeNo TypeNo) const;
};

}  // namespace qn
