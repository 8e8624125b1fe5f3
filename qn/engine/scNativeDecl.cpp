// Declarations of host routines compared with their adapters.
#include "qn/engine/scNativeDecl.h"

#include <vector>

namespace qn {

namespace {

// Gives the wording for the routine's side of a mismatch message; the declared side is worded by
// TypeName.
const char* ShapeName(TScShape Shape) {
  switch (Shape) {
    case shOrdinal: return "an ordinal";
    case shInt64: return "Int64";
    case shReal: return "a real";
    case shString: return "a string";
    case shPChar: return "PChar";
    case shWideString: return "WideString";
    case shObject: return "an object";
    case shVariant: return "Variant";
    case shSet: return "a set";
    case shRecord: return "a record";
    case shOpenArray: return "an open array";
    case shArrayOfConst: return "array of const";
    case shDynArray: return "a dynamic array";
    case shMethod: return "an event";
    default: return "nothing";
  }
}

// Follows type links before any comparison, so that a linked type is judged by what it stands for.
// A null result is passed on, and TypeFits and ElementBase both take it as a mismatch or unknown.
const TScType* Resolved(const TScPascalCompiler& Compiler, std::int32_t TypeNo) {
  TScType* type = Compiler.TypeAt(TScTypeNo(TypeNo));
  return type ? Compiler.ResolveTypeLink(type) : nullptr;
}

// The run-time base code of a compile-time type's elements, 0 when unknown.
std::uint8_t ElementBase(const TScPascalCompiler& Compiler, const TScType* Array) {
  const auto* array = dynamic_cast<const TScArrayType*>(Array);
  if (!array) return 0;
  const TScType* element = Resolved(Compiler, ScNo(array->ArrayElementType));
  if (!element) return 0;
  // Elements of a class type are reported as btResourcePointer, so an adapter taking an array of
  // objects has to carry that code as its ElementBase to match.
  return element->BaseType == btClass ? std::uint8_t{btResourcePointer} : element->BaseType;
}

// An enumeration is matched by the storage size its highest value needs; any other type has to
// have exactly the base code the adapter names.
bool OrdinalFits(const TScType* Type, std::uint8_t Base) {
  if (Type->BaseType == btEnum) {
    // Enumerations travel as unsigned integers of their size; Boolean is one.
    const auto* e = dynamic_cast<const TScEnumType*>(Type);
    const std::uint32_t high = e ? e->HighValue : 0;
    // For example, a HighValue of 1 or 255 gives btU8, 256 gives btU16 and 70000 gives btU32.
    const std::uint8_t size = high <= 0xFF ? btU8 : high <= 0xFFFF ? btU16 : btU32;
    return Base == size;
  }
  return Type->BaseType == Base;
}

// The adapter's exact BaseType counts for ordinals and reals only, and ElementBase for open and
// dynamic arrays only; the other shapes accept a fixed set of base types.
bool TypeFits(const TScPascalCompiler& Compiler, const TScType* Type, const TScParamSig& P) {
  if (!Type) return false;
  const std::uint8_t base = Type->BaseType;
  switch (P.Shape) {
    case shOrdinal: return OrdinalFits(Type, P.BaseType);
    case shInt64: return base == btS64;
    case shReal: return base == P.BaseType;
    // A PChar is accepted for a string passed by value, but a var string parameter must be
    // declared as a string.
    case shString: return base == btString || (!P.ByRef && base == btPChar);
    case shPChar: return base == btPChar || base == btString;
    case shWideString: return base == btWideString;
    case shObject: return base == btClass || base == btResourcePointer;
    case shVariant: return base == btVariant;
    case shSet: return base == btSet;
    case shRecord: return base == btRecord || base == btStaticArray;
    case shMethod: return base == btProcPtr;
    // Arrays of const share btArray with ordinary arrays and are told apart by this name alone,
    // which the next case excludes, so no type fits both.
    case shArrayOfConst: return base == btArray && Type->Name == "!OPENARRAYOFCONST";
    case shOpenArray:
    case shDynArray:
      return base == btArray && Type->Name != "!OPENARRAYOFCONST" && ElementBase(Compiler, Type) == P.ElementBase;
    default: return false;
  }
}

std::string TypeName(const TScType* Type) {
  if (!Type) return "an unknown type";
  return Type->DisplayName.empty() ? Type->Name : Type->DisplayName;
}

}  // namespace

// InternalDecl is a list of words: the result's type number, then two words per parameter, its
// mode character joined to its name and its type number. The words 12, !S and 7 mean a result of
// type 12 and one var parameter S of type 7. Why may be null and is written only on failure.
bool ScDeclMatchesAdapter(const TScPascalCompiler& Compiler, std::string_view InternalDecl, const TScNativeSig& Sig,
                          bool IsConstructor, std::string* Why) {
  auto fail = [&](std::string Text) {
    if (Why) *Why = std::move(Text);
    return false;
  };
  std::vector<std::string> words;
  std::string rest(InternalDecl);
  while (!rest.empty()) {
    std::string word;
    IfGrabFirstWord(rest, word);
    // Empty words are dropped, since one of them would shift every name and type number after it.
    if (!word.empty()) words.push_back(std::move(word));
  }
  // One result word plus pairs always makes an odd count; refusing an even one keeps the indexing
  // of the pairs below in range.
  if (words.empty() || words.size() % 2 == 0) return fail("the declaration cannot be read");
  const std::int32_t result = IfStrToIntDef(words[0], -1);
  const std::uint32_t declared = static_cast<std::uint32_t>(words.size() / 2);
  // A constructor's adapter has one leading parameter that the declaration does not list, so
  // declared parameter i is compared with Sig.Params[i + 1].
  const std::uint32_t offset = IsConstructor ? 1 : 0;
  if (Sig.ParamCount != declared + offset)
    return fail("the declaration has " + std::to_string(declared) + " parameters, the routine " +
                std::to_string(Sig.ParamCount - offset));
  // For a constructor the declared result word is not looked at; only the adapter's own result has
  // to be an object.
  if (IsConstructor) {
    // A negative result number, also the outcome of a word that is not a number, means a
    // procedure. Once this test passes, the next branch knows that both sides have a result to
    // compare.
    if (!Sig.HasResult() || Sig.Result.Shape != shObject) return fail("the routine makes no object");
  } else if ((result >= 0) != Sig.HasResult()) {
    return fail(Sig.HasResult() ? "the routine is a function, the declaration a procedure"
                                : "the routine is a procedure, the declaration a function");
  } else if (result >= 0 && !TypeFits(Compiler, Resolved(Compiler, result), Sig.Result)) {
    return fail("the result is " + TypeName(Compiler.TypeAt(TScTypeNo(result))) + " in the declaration, " +
                ShapeName(Sig.Result.Shape) + " in the routine");
  }
  for (std::uint32_t i = 0; i < declared; ++i) {
    const std::string& modeName = words[1 + 2 * i];
    const TScParamSig& p = Sig.Params[i + offset];
    const bool byRef = !modeName.empty() && modeName[0] == '!';
    const std::string name = modeName.substr(1);
    // Passing by reference has to agree in both directions, and is checked before the type because
    // TypeFits relies on P.ByRef for strings.
    if (byRef != p.ByRef)
      return fail("parameter " + name + (byRef ? " is var in the declaration only" : " is var in the routine only"));
    const std::int32_t typeNo = IfStrToIntDef(words[2 + 2 * i], -1);
    if (!TypeFits(Compiler, Resolved(Compiler, typeNo), p))
      return fail("parameter " + name + " is " + TypeName(Compiler.TypeAt(TScTypeNo(typeNo))) + " in the declaration, " +
                  ShapeName(p.Shape) +
                  " in the routine");
  }
  return true;
}

// The declaration is added first because the check needs the internal form that the compiler
// leaves in proc->Decl.
TScRegProc* ScAddNativeFunction(TScPascalCompiler& Compiler, std::string_view Decl, const TScNativeAdapter& Adapter) {
  TScRegProc* proc = Compiler.AddNativeFunctionDecl(Decl);
  std::string why;
  if (!ScDeclMatchesAdapter(Compiler, proc->Decl, Adapter.Sig, false, &why))
    throw EScCompilerException("Native routine does not match its declaration (" + why + "): " + std::string(Decl));
  return proc;
}

// Parsing yields the internal text and tells whether the method is a constructor, which the check
// needs for its parameter offset. Success is silent; both a failed parse and a mismatch throw.
void ScCheckMethodDecl(TScPascalCompiler& Compiler, std::string_view ClassName, std::string_view Decl,
                       const TScNativeAdapter& Adapter) {
  bool isConstructor = false;
  std::string name, text;
  if (!Compiler.ParseMethodDecl(ClassName, Decl, isConstructor, name, text))
    throw EScCompilerException("Cannot compile " + std::string(Decl));
  std::string why;
  if (!ScDeclMatchesAdapter(Compiler, text, Adapter.Sig, isConstructor, &why))
    throw EScCompilerException("Native routine does not match its declaration (" + why + "): " + std::string(Decl));
}

}  // namespace qn
