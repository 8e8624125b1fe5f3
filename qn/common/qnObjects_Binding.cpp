// See qnObjects_Binding.h.
#include "qn/common/qnObjects_Binding.h"

#include <memory>
#include <set>
#include <vector>

#include "platform/rtl/rtlCodePage.h"
#include "qn/engine/scClassImport.h"
#include "qn/engine/scCompileTimeClasses.h"
#include "qn/engine/scEventThunks.h"
#include "qn/engine/scNativeDecl.h"
#include "qn/engine/scPascalCompiler.h"

namespace qn {

// Turns registered script classes into declarations for the script compiler and routines for the
// executor. ImportScriptUnit binds both for one call; ImportScriptClass then brings in the
// ancestors, the class itself, the classes it requires and last its members, through a
// TQnScriptRegistrar. With a compiler bound, the registrar declares types, constants, methods and
// properties and stores the adapters in the shared runtime importer. Without one, only
// RegisterFunction passes anything on, to the executor. The binding and the class being imported
// are file-level pointers, put back on every way out so that imports can nest.
TQnDumpHook DumpHook;
TQnScriptClassCheck ScriptClassCheckHook = nullptr;

namespace {

// What ImportScriptUnit binds, for the duration of one call.
struct TBinding {
  // Null at load time; the import code tells compiling from loading by this pointer alone.
  TScPascalCompiler* Compiler = nullptr;
  TScExec* Executor = nullptr;
  // Classes imported by this call (load time: cycles end here).
  std::set<const TQnScriptClass*> Visited;
};
TBinding* Bound = nullptr;
// Set only while a compiler is bound; an import at load time leaves it as it was.
const TQnScriptClass* Importing = nullptr;

std::unique_ptr<TScRuntimeClassImporter>& ImporterSlot() {
  static std::unique_ptr<TScRuntimeClassImporter> importer;
  return importer;
}

std::string Trimmed(std::string_view S) {
  // Bytes up to 32 count as blank. The casts to unsigned char keep bytes above 127 from turning
  // negative where char is signed, which would trim them too.
  std::size_t b = 0, e = S.size();
  while (b < e && static_cast<unsigned char>(S[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(S[e - 1]) <= ' ') --e;
  return std::string(S.substr(b, e - b));
}

// The items of a comma-separated list, trimmed, empty ones left out.
std::vector<std::string> ListItems(const std::string& List) {
  std::vector<std::string> items;
  std::size_t start = 0;
  // The bound includes the size, so a text that ends in a comma gets one last pass with an empty
  // piece, which is dropped. For "A, B" the passes take 0 to 1 and 2 to 4, giving "A" and "B";
  // start then becomes 5 and the loop ends.
  while (start <= List.size()) {
    std::size_t comma = List.find(',', start);
    if (comma == std::string::npos) comma = List.size();
    std::string item = Trimmed(std::string_view(List).substr(start, comma - start));
    if (!item.empty()) items.push_back(std::move(item));
    start = comma + 1;
  }
  return items;
}

TScCompileTimeClass* CompileTimeClassOf(TScPascalCompiler* Compiler, TClass Cls) {
  return Compiler->FindImportedClass(Cls->ClassName);
}

// The Types number of a type name, or an exception naming what registers it.
TScTypeNo TypeNamed(TScPascalCompiler* Compiler, const std::string& Name, const std::string& What) {
  const TScTypeNo no = Compiler->FindTypeNo(IfFastUpperCase(Name));
  if (ScNo(no) < 0) throw EScCompilerException("Unknown type " + Name + " in " + What);
  return no;
}

// Compares a property accessor with the property's types, in the internal
// declaration form the engine compares routines by.
void CheckAccessor(TScPascalCompiler* Compiler, const std::string& What, const std::vector<TScTypeNo>& Types,
                   const TScNativeAdapter* Adapter, bool Write) {
  if (!Adapter) return;
  // Types[0] is the value's type and the rest are index types. With type numbers 5 and 7, a writer
  // must match "-1 @VALUE 5 @INDEX1 7" and a reader with a result "5 @INDEX1 7". A reader without
  // a result must hand the value back through a parameter, "-1 !VALUE 5 @INDEX1 7".
  std::string decl;
  const std::string value = std::to_string(ScNo(Types[0]));
  if (Write) decl = "-1 @VALUE " + value;
  else if (Adapter->Sig.HasResult()) decl = value;
  else decl = "-1 !VALUE " + value;
  for (std::size_t i = 1; i < Types.size(); ++i) decl += " @INDEX" + std::to_string(i) + " " + std::to_string(ScNo(Types[i]));
  std::string why;
  // The reason collected in why goes into the message, so a wrong adapter shows up at registration
  // and not when a script first touches the property.
  if (!ScDeclMatchesAdapter(*Compiler, decl, Adapter->Sig, false, &why))
    throw EScCompilerException(std::string(Write ? "Property writer" : "Property reader") +
                               " does not match its declaration (" + why + "): " + What);
}

// The root's members.
void Breakpoint(TQnObject*) {}

TAsyncMethod GetAsyncMethod(TQnObject* Self) { return Self->AsyncMethod; }
// A completion runs the method on a worker thread while the main thread
// goes on using the interpreter, so a script procedure cannot serve there.
void SetAsyncMethod(TQnObject* Self, TAsyncMethod Value) {
  if (ScScriptMethodProcNo(Value.Method()) != 0)
    throw Exception("AsyncMethod takes only a method of the program, not a script procedure");
  Self->AsyncMethod = Value;
}

}  // namespace

// Made at the first call and shared by later imports until qnFreeRuntimeClassImporter drops it.
// After that, pointers into the old importer dangle and the next call makes a new one.
TScRuntimeClassImporter* RuntimeClassImporter() {
  auto& slot = ImporterSlot();
  if (!slot) slot = std::make_unique<TScRuntimeClassImporter>();
  return slot.get();
}

void qnFreeRuntimeClassImporter() { ImporterSlot().reset(); }

// Looks only at the text between the last two semicolons, so the convention must be the last
// directive and be closed by a semicolon. "function F(X: Integer): Integer; cdecl;" gives 2.
// "procedure P;" has one semicolon and gives 0, as does any text there that is not one of the four
// words.
std::uint8_t ParseCallingConvention(std::string_view Declaration) {
  const std::size_t last = Declaration.rfind(';');
  // A semicolon at position 0 must stop here too, since last - 1 would wrap around to the largest
  // size.
  if (last == std::string_view::npos || last == 0) return 0;
  const std::size_t before = Declaration.rfind(';', last - 1);
  if (before == std::string_view::npos) return 0;
  const std::string word = qnAnsiUpperCase(Trimmed(Declaration.substr(before + 1, last - before - 1)));
  if (word == "REGISTER") return 0;
  if (word == "PASCAL") return 1;
  if (word == "CDECL") return 2;
  if (word == "STDCALL") return 3;
  return 0;
}

// Splits the text into words and walks them once, tracking parenthesis depth. "function
// TFoo.Bar(X: Integer): string; virtual;" first sets Name to TFoo; the dot moves that to Qualifier
// and makes Name Bar. The parameters and the result type are passed over, and the flags end as
// pdFunction with pdVirtual.
TQnDeclaration ParseDeclaration(std::string_view Declaration) {
  // Blanks for control characters, blanks around the punctuation that
  // matters, then one blank between words.
  std::string spaced;
  for (char c : Trimmed(Declaration)) {
    if (static_cast<unsigned char>(c) <= ' ') c = ' ';
    if (c == '(' || c == ')' || c == '.' || c == ':' || c == ';') {
      spaced += ' ';
      spaced += c;
      spaced += ' ';
    } else {
      spaced += c;
    }
  }
  std::vector<std::string> words;
  std::string word;
  for (char c : spaced) {
    if (c == ' ') {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has no defined content, so it is cleared before the next word is
      // gathered.
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));

  static const struct {
    const char* Word;
    std::uint16_t Flag;
  } modifiers[] = {{"FORWARD", pdForward},   {"REGISTER", pdRegister}, {"PASCAL", pdPascal},
                   {"CDECL", pdCdecl},       {"STDCALL", pdStdCall},   {"VIRTUAL", pdVirtual},
                   {"ABSTRACT", pdAbstract}, {"OVERRIDE", pdOverride}, {"REINTRODUCE", pdReintroduce},
                   {"OVERLOAD", pdOverload}, {"MESSAGE", pdMessage}};
  TQnDeclaration d;
  int depth = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    // Must be tested before the depth check below, or the closing parenthesis would be skipped
    // with the parameters and the depth would never fall again.
    if (w == ")") {
      --depth;
      continue;
    }
    // Words between parentheses are ignored, so a parameter called Message or Register sets no
    // modifier flag.
    if (depth > 0) continue;
    if (w == "(") {
      ++depth;
      continue;
    }
    const std::string up = qnAnsiUpperCase(w);
    std::uint16_t heading = up == "FUNCTION"      ? pdFunction
                            : up == "PROCEDURE"   ? pdProcedure
                            : up == "CONSTRUCTOR" ? pdConstructor
                            : up == "DESTRUCTOR"  ? pdDestructor
                                                  : 0;
    if (heading) {
      d.Flags |= heading;
      // The name is consumed together with the heading word, so a routine whose name equals a
      // modifier is not read as one.
      if (i + 1 < words.size()) d.Name = words[++i];
      continue;
    }
    if (w == ".") {
      d.Qualifier = d.Name;
      d.Name = i + 1 < words.size() ? words[++i] : std::string();
      continue;
    }
    if (w == ":") {
      // Steps over the one word after the colon, the result type, for the same reason.
      ++i;
      continue;
    }
    for (const auto& m : modifiers)
      if (up == m.Word) d.Flags |= m.Flag;
  }
  return d;
}

// ---------------------------------------------------------------------------
// Import.

bool ImportScriptUnit(const std::string& UnitName, TScPascalCompiler* Compiler, TScExec* Executor) {
  TBinding binding{Compiler, Executor, {}};
  TBinding* previous = Bound;
  Bound = &binding;
  // Puts the outer binding back on the early return and on an exception as well. Otherwise Bound
  // would point at a local of a call that has ended.
  struct TUnbind {
    TBinding* Previous;
    ~TUnbind() { Bound = Previous; }
  } unbind{previous};
  const TQnScriptClass* c = FindScriptClass(UnitName);
  if (!c) return false;
  ImportScriptClass(c);
  return true;
}

// With a compiler bound, answers the compile-time class, whether found or newly made. At load time
// the answer is nullptr even on success, because the call is made only for what the members
// register with the executor.
TScCompileTimeClass* ImportScriptClass(const TQnScriptClass* C) {
  if (!C || !Bound) return nullptr;
  TScPascalCompiler* compiler = Bound->Compiler;
  TScCompileTimeClass* ct = nullptr;
  if (compiler) {
    // One import per class and compilation.
    if (TScCompileTimeClass* found = CompileTimeClassOf(compiler, C->Class)) return found;
  }
  // Every nested import restores the value it found. So once the parent and the required classes
  // are in, Importing names C again while the members of C register.
  struct TImporting {
    const TQnScriptClass* Previous;
    ~TImporting() { Importing = Previous; }
  } importing{Importing};
  if (compiler) {
    TScCompileTimeClass* parent = nullptr;
    if (!C->Parent) {
      // The root has no script parent, so its platform parent must already be known to the
      // compiler; the import stops with an exception otherwise.
      TClass platformParent = C->Class->Parent;
      parent = platformParent ? CompileTimeClassOf(compiler, platformParent) : nullptr;
      if (!parent)
        throw Exception(std::string("Cannot import class=") + (platformParent ? platformParent->ClassName : "?"));
    } else {
      parent = ImportScriptClass(C->Parent);
    }
    Importing = C;
    ct = compiler->ImportHostClass(parent, C->Class);
    RuntimeClassImporter()->ImportClass(C->Class);
  } else {
    // Load time: nothing records the imported classes but this call.
    if (!Bound->Visited.insert(C).second) return nullptr;
  }
  // Comes after C was recorded, in the compiler or in Visited, so two classes that require each
  // other end at the checks above instead of recursing without end.
  CheckRequiredClasses(C);
  if (ct) ct->AddPublishedProperties();
  TQnScriptRegistrar registrar(C, compiler, Bound->Executor);
  C->RegisterScriptMembers(registrar);
  // Published properties of a type the class's own registration declares
  // (an enumeration, an event type) were passed over above.
  if (ct) ct->AddPublishedProperties();
  return ct;
}

const TQnScriptClass* ScriptClassBeingImported() { return Importing; }

// Works in two passes, first declaring the names and then importing the classes. Outside an import
// nothing is bound and the call does nothing.
void CheckRequiredClasses(const TQnScriptClass* C) {
  if (!C || !Bound) return;
  const std::vector<std::string> names = ListItems(C->RequiredScriptClasses());
  if (TScPascalCompiler* compiler = Bound->Compiler) {
    for (const std::string& name : names) {
      const std::string up = IfFastUpperCase(name);
      // A name the compiler already knows is left alone. All names are declared before the first
      // import below, so each is known while any of the required classes registers its members.
      if (ScNo(compiler->FindTypeNo(up)) < 0) compiler->AddBaseType(up, btClass);
    }
  }
  for (const std::string& name : names) {
    const TQnScriptClass* required = FindScriptClass(name);
    // Required classes must be in the registry by now. Those listed before the missing one have
    // already been imported when this throws.
    if (!required) throw Exception(name + " required...");
    ImportScriptClass(required);
  }
}

// ---------------------------------------------------------------------------
// Registration.

std::string TQnScriptRegistrar::UnitName() const {
  const std::string name = Self->ClassName();
  // "TFoo" gives "Foo". The empty name is answered first because substr(1) would throw on it.
  return name.empty() ? name : name.substr(1);
}

void TQnScriptRegistrar::Dump(const std::string& ClassName, const char* Kind, const std::string& Name,
                              const std::string& Declaration, const std::string& Access) const {
  if (DumpHook) DumpHook(UnitName(), ClassName, Kind, Name, Declaration, Access);
}

void TQnScriptRegistrar::RegisterType(const std::string& Name, const std::string& TypeText) {
  if (!Compiler) return;
  Compiler->AddTypeFromText(Name, TypeText);
  Dump({}, "type", Name, TypeText, {});
}

// Builds the declaration text from the names: Low 0, High 2 and the names a, b, c give "(a,b,c)".
// The first value without a name ends the list, even when later values have one.
void TQnScriptRegistrar::RegisterEnumType(const std::string& Name, const TEnumInfo& Info, int Low, int High) {
  if (!Compiler) return;
  std::string text = "(";
  for (int v = Low; v <= High; ++v) {
    const std::string value = Info.NameOf(v);
    if (value.empty()) break;
    if (v > Low) text += ",";
    text += value;
  }
  RegisterType(Name, text + ")");
}

void TQnScriptRegistrar::RegisterIntegerConst(const std::string& Name, std::int32_t Value) {
  if (!Compiler) return;
  Compiler->AddOrdinalConstant(Name, "Integer", Value);
  Dump({}, "const", Name, std::to_string(Value), {});
}

void TQnScriptRegistrar::RegisterDoubleConst(const std::string& Name, double Value) {
  if (!Compiler) return;
  Compiler->AddDoubleConstant(Name, Value);
  Dump({}, "const", Name, {}, {});
}

// Declares the method to the compiler, checks the adapter against the declaration, then files it
// in the runtime record under its upper-case name. Cls has to be imported before its methods.
void TQnScriptRegistrar::RegisterMethodOf(TClass Cls, const std::string& Declaration, const TScNativeAdapter* Code) {
  if (!Compiler) return;
  TScCompileTimeClass* ct = Cls ? CompileTimeClassOf(Compiler, Cls) : nullptr;
  if (!ct)
    throw EScCompilerException(std::string("Method of a class not imported: ") + (Cls ? Cls->ClassName : "nil") +
                               "." + Declaration);
  if (!ct->AddMethodDecl(Declaration)) throw Exception("Cannot compile " + Declaration);
  const TQnDeclaration d = ParseDeclaration(Declaration);
  const bool constructor = (d.Flags & pdConstructor) != 0;
  const bool isVirtual = (d.Flags & pdVirtual) != 0;
  // Only a virtual constructor may come without a routine; every other declaration with a null
  // Code throws.
  if (Code) ScCheckMethodDecl(*Compiler, ct->Name, Declaration, *Code);
  else if (!(constructor && isVirtual))
    throw EScCompilerException("No routine for " + Declaration);
  TScRuntimeClass* record = RuntimeClassImporter()->ImportClass(Cls);
  const std::string name = IfFastUpperCase(d.Name);
  // The order matters: a virtual constructor also passes the plain constructor test, and an
  // abstract method the plain virtual one. Only the word "virtual" counts here, so a method
  // declared with "override" alone is filed by AddMethod.
  if (constructor && isVirtual) record->AddVirtualConstructor(name, Code);
  else if (constructor) record->AddConstructor(Code, name);
  else if (isVirtual && (d.Flags & pdAbstract)) record->AddAbstractMethod(Self->Class, Code, name);
  else if (isVirtual) record->AddVirtualMethod(Code, name);
  else record->AddMethod(Code, name);
  Dump(Cls->ClassName, "method", d.Name, Declaration, {});
}

void TQnScriptRegistrar::RegisterPropertyOf(TClass Cls, const std::string& Name, const std::string& Signature,
                                            const TScNativeAdapter* Read, const TScNativeAdapter* Write) {
  if (Compiler) {
    TScCompileTimeClass* ct = Cls ? CompileTimeClassOf(Compiler, Cls) : nullptr;
    if (!ct)
      throw EScCompilerException(std::string("Property of a class not imported: ") + (Cls ? Cls->ClassName : "nil") +
                                 "." + Name);
    // The accessors decide the access: both give read-write, a reader alone read-only, a writer
    // alone write-only.
    std::uint8_t access = paReadWrite;
    if (Read && !Write) access = paReadOnly;
    else if (!Read) {
      access = paWriteOnly;
      if (!Write) Compiler->MakeError("", ecWriteOnlyProperty, Name);
    }
    // The types must be known: a property the compiler would drop for an
    // unknown type could never be reached.
    const std::string what = std::string(Cls->ClassName) + "." + Name + ": " + Signature;
    std::vector<TScTypeNo> types;
    std::string rest = Signature;
    // Each pass takes one word off the front of the signature. "String Integer" leaves String as
    // the value type in types[0] and Integer as the type of the first index.
    while (true) {
      std::string word;
      IfGrabFirstWord(rest, word);
      if (word.empty()) break;
      types.push_back(TypeNamed(Compiler, word, what));
    }
    if (types.empty()) throw EScCompilerException("Property without a type: " + what);
    CheckAccessor(Compiler, what, types, Read, false);
    CheckAccessor(Compiler, what, types, Write, true);
    ct->AddProperty(Name, Signature, access);
    // Links are followed to the type behind them, so a property declared through another name of
    // an event type still gets the event helper.
    const TScType* type = Compiler->ResolveTypeLink(Compiler->TypeAt(types[0]));
    TScRuntimeClass* record = RuntimeClassImporter()->ImportClass(Cls);
    if (type && type->BaseType == btProcPtr) record->AddEventPropertyHelper(Read, Write, Name);
    else record->AddPropertyHelper(Read, Write, Name);
  }
  // Stands outside the compiler branch, so a property is dumped at load time as well. One
  // registered for a class other than Self is left out.
  if (DumpHook && Cls == Self->Class)
    Dump(Cls->ClassName, "property", Name, Signature, std::string(Read ? "R" : "") + (Write ? "W" : ""));
}

void TQnScriptRegistrar::RegisterFunction(const std::string& Name, const std::string& Declaration,
                                          const TScNativeAdapter& Code) {
  if (Compiler) {
    // Scripts call the routine by the name in the declaration, and the
    // loaded bytecode asks the executor for that name: the two must agree.
    if (!qnAnsiSameText(ParseDeclaration(Declaration).Name, Name))
      throw EScCompilerException("Unable to register function " + Declaration + " as " + Name);
    ScAddNativeFunction(*Compiler, Declaration, Code);
  }
  // Runs at load time too, where the name check above does not. The name goes in upper case, so
  // the letter case used at registration does not matter.
  if (Executor)
    ScRegisterNativeFunction(Executor, &Code, IfFastUpperCase(Name), ParseCallingConvention(Declaration));
  Dump({}, "function", Name, Declaration, {});
}

void TQnScriptRegistrar::RegisterHostClass(TClass Cls) {
  if (!Compiler || !Cls || CompileTimeClassOf(Compiler, Cls)) return;
  RuntimeClassImporter()->ImportClass(Cls);
  // Climbs past ancestors the compiler does not know. If C descends from B and B from A, and only
  // A is imported, C is declared directly under A. With no known ancestor, parent stays null.
  TClass ancestor = Cls->Parent;
  TScCompileTimeClass* parent = nullptr;
  while (ancestor && !(parent = CompileTimeClassOf(Compiler, ancestor))) ancestor = ancestor->Parent;
  TScCompileTimeClass* ct = Compiler->ImportHostClass(parent, Cls);
  if (ct) ct->AddPublishedProperties();
}

// ---------------------------------------------------------------------------
// The root's members, which every script class has.

void TQnObject::RegisterScriptMembers(TQnScriptRegistrar& R) {
  // Class versions call their parent's first, so this root version runs for each class with R.Self
  // naming that class. Its "class" entry therefore precedes the entries of its members.
  if (DumpHook) {
    const TClass parent = R.Self->Class->Parent;
    DumpHook(R.UnitName(), R.Self->ClassName(), "class", R.Self->ClassName(), parent ? parent->ClassName : "", "");
  }
  R.RegisterType("TAsyncMethod", "procedure of object");
  R.RegisterMethod("procedure Breakpoint;", ScNativeWithSelf<&Breakpoint>);
  if (R.Compiling()) {
    // The published AsyncMethod answers through these, which refuse a
    // script procedure.
    RuntimeClassImporter()
        ->ImportClass(R.Self->Class)
        ->AddEventPropertyHelper(&ScNativeWithSelf<&GetAsyncMethod>, &ScNativeWithSelf<&SetAsyncMethod>,
                                 "AsyncMethod");
  }
}

}  // namespace qn
