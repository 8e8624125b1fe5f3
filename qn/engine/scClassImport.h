// Run-time class import: the registry of host classes whose members scripts
// call, the "class:" import resolver that binds a script's member imports to
// it at load time, and the handlers that perform the member calls.
//
// A host fills one importer for the whole process (every compilation and
// every interpreter share it): ImportClass gives the record of a platform
// class, and the Add operations register its members through the typed
// adapters of the call bridge. ScInstallClassImporter puts the resolver on
// an interpreter before bytecode is loaded; each import text
//   class:NAME|MEMBER|tail   (read access, or a method or constructor)
//   class:NAME|MEMBER@|tail  (write access of a property)
//   class:-  class:+  class:*  (set nil, checked cast, identity)
// then binds to a handler. Members the record does not list are looked up as
// published properties of the platform class's descriptor.
//
// Invariants: registering a member that is already registered under that
// name with the same kind and routines adds nothing, so importing a class in
// every compilation does not grow it; a different member under an existing
// name is added and found first. Virtual methods are adapters of C++ virtual
// functions (C++ dispatches them) and virtual constructors use the class
// descriptor's factory of the class the script named. A binding whose
// declaration does not agree with the adapter (var marks, arity, result)
// fails the load with "Cannot Import".
//
// Traps: the importer must outlive every interpreter it is installed on (an
// interpreter keeps only its address). ScLastCallError holds the message of
// the last exception a host method or constructor raised; it is never
// cleared between calls. The "Could not call proc" error of such a call
// carries the message as its parameter too, for a script's handler; a
// script error that came back through an event the call fired goes on as
// that error instead.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/rtlClasses.h"
#include "platform/rtl/rtlUnits.h"
#include "qn/engine/scCallBridge.h"

namespace qn {

enum TScClassItemKind : std::uint8_t {
  ckMethod = 0,
  ckVirtualMethod = 1,
  ckPropertyHelper = 3,
  ckConstructor = 4,
  ckVirtualConstructor = 5,
  ckEventPropertyHelper = 6,
};

struct TClassItem {
  std::string Name;
  std::uint32_t NameHash = 0;
  std::uint8_t Kind = ckMethod;
  // Methods and constructors: the routine; properties: the read operation.
  const TScNativeAdapter* Proc1 = nullptr;
  // Properties: the write operation.
  const TScNativeAdapter* Proc2 = nullptr;
};

class TScRuntimeClass {
 public:
  explicit TScRuntimeClass(TClass AClassRef);
  TScRuntimeClass(const TScRuntimeClass&) = delete;
  TScRuntimeClass& operator=(const TScRuntimeClass&) = delete;

  void AddMethod(const TScNativeAdapter* Method, std::string_view Name);
  void AddVirtualMethod(const TScNativeAdapter* Method, std::string_view Name);
  // A method abstract in this class and implemented in Implementing; the
  // name is stored as given (callers give it in upper case).
  void AddAbstractMethod(TClass Implementing, const TScNativeAdapter* Method, std::string_view Name);
  void AddConstructor(const TScNativeAdapter* Constructor, std::string_view Name);
  // Without an adapter: the descriptor's factory with an owner
  // (constructor Create(AOwner: TComponent); virtual).
  void AddVirtualConstructor(std::string_view Name, const TScNativeAdapter* Constructor = nullptr);
  // Read: the value as the result (indexes as parameters) or as a first var
  // parameter; write: the value, then the indexes. Either may be null.
  void AddPropertyHelper(const TScNativeAdapter* Read, const TScNativeAdapter* Write, std::string_view Name);
  // The same for a property whose value is an event (read gives the event,
  // write takes it).
  void AddEventPropertyHelper(const TScNativeAdapter* Read, const TScNativeAdapter* Write, std::string_view Name);
  // The member added last under the name (upper case), or null.
  const TClassItem* FindMember(std::string_view Name) const;

  std::string ClassName;
  std::uint32_t ClassNameHash = 0;
  std::vector<std::unique_ptr<TClassItem>> Members;
  TClass ClassRef = nullptr;

 private:
  void Add(std::uint8_t Kind, std::string Name, const TScNativeAdapter* Proc1, const TScNativeAdapter* Proc2);
};

class TScRuntimeClassImporter {
 public:
  TScRuntimeClassImporter() = default;
  TScRuntimeClassImporter(const TScRuntimeClassImporter&) = delete;
  TScRuntimeClassImporter& operator=(const TScRuntimeClassImporter&) = delete;

  void Clear() { Classes.clear(); }
  // The record of the class (by upper-case name), made when absent.
  TScRuntimeClass* ImportClass(TClass Class);
  // Searches from the last record to the first; null when absent.
  TScRuntimeClass* FindRuntimeClass(std::string_view Name) const;

  std::vector<std::unique_ptr<TScRuntimeClass>> Classes;
};

// Registers the "class" resolver on the interpreter with the importer as tag.
void ScInstallClassImporter(TScExec* Exec, TScRuntimeClassImporter* Importer);
// Raises a run-time error with a code and parameter text and no exception object.
void ScRaiseCustomError(TScExec* Exec, std::uint8_t Code, const std::string& Param);

// The resolver and the handlers it binds.
bool ScClassImportResolver(TScExec* Exec, TScProcRec* Proc, std::uintptr_t Tag);
bool ScClassSetNil(TScExec* Exec, TScProcRec* Proc, TScValueList* Globals, TScValueList* Stack);
bool ScClassCast(TScExec* Exec, TScProcRec* Proc, TScValueList* Globals, TScValueList* Stack);
bool ScClassEqual(TScExec* Exec, TScProcRec* Proc, TScValueList* Globals, TScValueList* Stack);
bool ScClassCallMethod(TScExec* Exec, TScProcRec* Proc, TScValueList* Globals, TScValueList* Stack);
bool ScClassCallConstructor(TScExec* Exec, TScProcRec* Proc, TScValueList* Globals, TScValueList* Stack);
bool ScClassCallVirtualConstructor(TScExec* Exec, TScProcRec* Proc, TScValueList* Globals, TScValueList* Stack);
bool ScClassCallPropertyHelper(TScExec* Exec, TScProcRec* Proc, TScValueList* Globals, TScValueList* Stack);
bool ScClassCallEventPropertyHelper(TScExec* Exec, TScProcRec* Proc, TScValueList* Globals, TScValueList* Stack);
bool ScClassPublishedProperty(TScExec* Exec, TScProcRec* Proc, TScValueList* Globals, TScValueList* Stack);

// The message of the last exception an imported method or constructor raised.
extern std::string ScLastCallError;

// The engine's unit: its finalisation empties ScLastCallError.
extern const TQnUnit scEngineUnit;

}  // namespace qn
