// The script binding of program classes: how a TQnObject class of the
// registry becomes something a script can use.
//
// A script names a unit in its uses clause; the script host asks
// ImportScriptUnit to bind "T" + unit twice over the script's life: while
// compiling (a compiler and an executor bound), when types, constants,
// methods, properties and functions are declared to the compiler, the class
// becomes a compile-time class, its run-time record is prepared in the one
// process-wide run-time class importer and its functions enter the
// executor; and when bytecode compiled earlier loads into a new executor
// (only the executor bound), when the functions are registered again. Each
// class describes its members once, in RegisterScriptMembers, through the
// TQnScriptRegistrar it is given; the registrar acts according to what is
// bound, so one routine serves both occasions.
//
// Every member is registered with a typed adapter of the engine's call
// bridge (ScNative, ScMethod, ScNativeWithSelf, ScConstructor), and its
// declaration text is compared with the adapter's C++ signature when it is
// declared to a compiler: a declaration that does not say what the routine
// takes raises EScCompilerException at once. The host imports every
// registered class into a trial compilation at start-up (see
// ScriptClassCheckHook), so such a fault stops the program before any
// script runs.
//
// Invariants: the bindings exist only inside ImportScriptUnit (main thread,
// no lock) and are cleared on every exit; the run-time records, once made,
// stay for the process; a class is imported at most once per
// ImportScriptUnit, so required-class lists may form cycles.
//
// Trap: DumpHook sees every registration while it is set; only the
// interface dump sets it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/rtl/rtlClasses.h"
#include "qn/common/qnObjects.h"
#include "qn/engine/scCallBridge.h"

namespace qn {

class TScPascalCompiler;
class TScCompileTimeClass;
class TScRuntimeClassImporter;

// Reports one registration: Unit is the importing class's name without its
// first letter, ClassName the class the member belongs to (empty for
// "type", "const" and "function"), Kind one of "class", "type", "const",
// "property", "method", "function".
using TQnDumpHook =
    std::function<void(const std::string& Unit, const std::string& ClassName, const std::string& Kind,
                       const std::string& Name, const std::string& Declaration, const std::string& Access)>;
extern TQnDumpHook DumpHook;

// The one run-time class importer of the process, made empty at the first
// call; every compilation and every loaded script shares it.
TScRuntimeClassImporter* RuntimeClassImporter();
// Frees it at the end of the process (after the last interpreter).
void qnFreeRuntimeClassImporter();

// The calling convention of a registered declaration: the word between its
// last two ";", any letter case: "register" 0, "pascal" 1, "cdecl" 2,
// "stdcall" 3; 0 for anything else or fewer than two ";".
std::uint8_t ParseCallingConvention(std::string_view Declaration);

// Flags of a routine heading.
enum : std::uint16_t {
  pdFunction = 0x0001,
  pdConstructor = 0x0002,
  pdDestructor = 0x0004,
  pdProcedure = 0x0008,
  pdVirtual = 0x0010,
  pdAbstract = 0x0020,
  pdCdecl = 0x0040,
  pdPascal = 0x0080,
  pdStdCall = 0x0100,
  pdForward = 0x0200,
  pdRegister = 0x0400,
  pdOverride = 0x0800,
  pdMessage = 0x1000,
  pdReintroduce = 0x2000,
  pdOverload = 0x4000,
};
struct TQnDeclaration {
  std::string Qualifier;
  std::string Name;
  std::uint16_t Flags = 0;
};
// Reads a routine heading's qualifier, name and flags; never fails.
TQnDeclaration ParseDeclaration(std::string_view Declaration);

// Binds Compiler (may be null: load time) and Executor, imports the class
// "T" + UnitName with its prerequisites and unbinds both, also when an
// exception passes. False when the registry has no such class.
bool ImportScriptUnit(const std::string& UnitName, TScPascalCompiler* Compiler, TScExec* Executor);
// Imports C (ancestors and required classes first at compile time) into
// what is bound; answers its compile-time class (null at load time).
TScCompileTimeClass* ImportScriptClass(const TQnScriptClass* C);
// The script class whose members are being declared to a compiler (the
// innermost one while its ancestors and required classes are imported), or
// null: what the declarations seen meanwhile belong to.
const TQnScriptClass* ScriptClassBeingImported();
// Declares and imports C's required script classes; a name without a
// registered class raises Exception "<name> required...".
void CheckRequiredClasses(const TQnScriptClass* C);

// What a class's RegisterScriptMembers declares through. Self is the class
// being imported (registrations of ancestors run with the same Self).
class TQnScriptRegistrar {
 public:
  TQnScriptRegistrar(const TQnScriptClass* ASelf, TScPascalCompiler* ACompiler, TScExec* AExecutor)
      : Self(ASelf), Compiler(ACompiler), Executor(AExecutor) {}

  // Compile time only: the script type Name = TypeText ("Unable to register
  // type " when the compiler refuses it).
  void RegisterType(const std::string& Name, const std::string& TypeText);
  // The enumeration's value names Low..High, as "(a,b,c)".
  void RegisterEnumType(const std::string& Name, const TEnumInfo& Info, int Low, int High);
  void RegisterIntegerConst(const std::string& Name, std::int32_t Value);
  void RegisterDoubleConst(const std::string& Name, double Value);
  // A method, constructor or function of Cls (Self or one of its ancestors,
  // already a compile-time class) bound to Code. A virtual constructor may
  // pass no adapter: the class descriptor's factory with an owner serves.
  void RegisterMethodOf(TClass Cls, const std::string& Declaration, const TScNativeAdapter* Code);
  void RegisterMethod(const std::string& Declaration, const TScNativeAdapter& Code) {
    RegisterMethodOf(Self->Class, Declaration, &Code);
  }
  // A property of Cls; Signature is its type followed by its index types,
  // blank-separated. Read gives the value as its result (or into a first var
  // parameter) after the indexes; Write takes the value, then the indexes.
  void RegisterPropertyOf(TClass Cls, const std::string& Name, const std::string& Signature,
                          const TScNativeAdapter* Read, const TScNativeAdapter* Write);
  void RegisterProperty(const std::string& Name, const std::string& Signature, const TScNativeAdapter* Read,
                        const TScNativeAdapter* Write) {
    RegisterPropertyOf(Self->Class, Name, Signature, Read, Write);
  }
  // A routine scripts call by the name inside Declaration, which must be
  // Name; registered in the executor at compile and load time alike.
  void RegisterFunction(const std::string& Name, const std::string& Declaration, const TScNativeAdapter& Code);
  // Compile time only: a platform class (no script class of its own) below
  // its nearest imported ancestor, with its published properties.
  void RegisterHostClass(TClass Cls);

  bool Compiling() const { return Compiler != nullptr; }
  // The unit name reported to DumpHook: Self's class name less its "T".
  std::string UnitName() const;

  const TQnScriptClass* const Self;
  TScPascalCompiler* const Compiler;
  TScExec* const Executor;

 private:
  void Dump(const std::string& ClassName, const char* Kind, const std::string& Name, const std::string& Declaration,
            const std::string& Access) const;
};

// Called by RegisterScriptClasses for each class it registers, after the
// whole batch is in the registry; the script host installs a check that
// imports the class into a trial compilation, so that a declaration that
// does not match its routine fails at start-up.
using TQnScriptClassCheck = void (*)(const TQnScriptClass* C);
extern TQnScriptClassCheck ScriptClassCheckHook;

}  // namespace qn
