// TQnDocument as scripts see it: the class's script members in the order
// scripts list them (types, properties, global functions, methods), the
// context functions and Random.
//
// Every member is bound to the document's own routine; only where a script
// property's writer takes the written value before its indexes, or where a
// global function has no routine of its own, a small adapter stands here.
// The declaration texts are the ones scripts compile against, and the
// registrar checks each against its routine when a compiler is bound.
//
// Documents a script reaches without making them stay their keeper's: the
// fast documents belong to their list (they have an owner), the context
// document to the host (held through IQnScriptContext).
//
// Main thread only.
#include <cstdint>
#include <random>
#include <string>

#include "qn/common/qnCommon_Hooks.h"
#include "qn/common/qnObjects_Binding.h"
#include "qn/documents/qnDocuments_Dom.h"
#include "qn/documents/qnXsls.h"

namespace qn {

namespace {

// --- writers of the indexed properties: value first, then the indexes

void WriteIsSpecified(TQnDocument* D, bool Value, const std::string& Path) { D->SetIsSpecified(Path, Value); }
// Both arguments are strings, so passing them on in the wrong order would still compile and still
// fit the declared types. Writing "x" to Values at path "a/b" arrives here as ("x", "a/b") and
// goes on as ("a/b", "x").
void WriteValues(TQnDocument* D, const std::string& Value, const std::string& Path) { D->SetValues(Path, Value); }
// Value and Default are both bool but change places on the way through: the script side delivers
// (Value, Path, Default), while SetValueB wants (Path, Default, Value). A mix-up would store the
// default without any type error.
void WriteValueB(TQnDocument* D, bool Value, const std::string& Path, bool Default) {
  D->SetValueB(Path, Default, Value);
}
// Writing 5 to ValueI at path "n" with default 0 arrives as (5, "n", 0) and leaves as ("n", 0, 5).
void WriteValueI(TQnDocument* D, int32_t Value, const std::string& Path, int32_t Default) {
  D->SetValueI(Path, Default, Value);
}
void WriteValueF(TQnDocument* D, double Value, const std::string& Path, double Default) {
  D->SetValueF(Path, Default, Value);
}
// The signature equals that of WriteValueI, so the types cannot tell the two apart. Only the name
// bound in the ValueD registration keeps its writes going to SetValueD.
void WriteValueD(TQnDocument* D, int32_t Value, const std::string& Path, int32_t Default) {
  D->SetValueD(Path, Default, Value);
}
// All three arguments are strings, so the compiler accepts them in any order; the parameter names
// are the only guide when this line is edited.
void WriteValueT(TQnDocument* D, const std::string& Value, const std::string& Path, const std::string& Default) {
  D->SetValueT(Path, Default, Value);
}
// The two indexes keep their order, Path before Name, just as the Attrs reader takes them; only
// the value moves from the front to the end.
void WriteAttrs(TQnDocument* D, const std::string& Value, const std::string& Path, const std::string& Name) {
  D->SetAttrs(Path, Name, Value);
}

// --- context functions

IQnScriptContext* HostScript() { return dynamic_cast<IQnScriptContext*>(CurrentScript()); }

// The "context" attribute of a document's document element; empty without
// document or document element.
std::string ContextOf(TQnDocument* D) {
  // The order of the tests matters: D must be known before HasDom is asked, and a DOM must exist
  // before its root is looked up. Callers may therefore pass a null document and get the same
  // empty answer as for one that names no context.
  if (!D || !D->HasDom() || !xmlDocGetRootElement(D->Dom())) return {};
  return D->Attrs("_1", "context");
}

// Applies the same tests as ContextOf and uses the same path "_1", so both work on the same
// attribute; change them together. Without a document element the call does nothing and makes no
// element, so the id is then not recorded. ScriptDestroyContext passes an empty Id to blank the
// name.
void SetContextOf(TQnDocument* D, const std::string& Id) {
  if (!D || !D->HasDom() || !xmlDocGetRootElement(D->Dom())) return;
  D->SetAttrs("_1", "context", Id);
}

// HostScript gives null both when no script is current and when the current one does not implement
// IQnScriptContext, since dynamic_cast yields null in either case. The call then passes without an
// error, as it does in the other context functions.
void ScriptAccessContext(const std::string& Id) {
  if (IQnScriptContext* s = HostScript()) s->AccessContext(Id);
}

// Without a host the result is the empty string, which ScriptSetupContext also reads as "no
// context named". A script can test for that value. The new id is only returned here; writing it
// to the output is left to ScriptSetupContext or the script.
std::string ScriptCreateContext() {
  IQnScriptContext* s = HostScript();
  return s ? s->CreateContext() : std::string();
}

void ScriptDestroyContext() {
  IQnScriptContext* s = HostScript();
  if (!s) return;
  // The host drops the context first and the output is blanked afterwards, so if DestroyContext
  // throws, the output still carries its name. The input document is not written to.
  s->DestroyContext();
  SetContextOf(s->ScriptDocOut(), std::string());
}

// Scripts receive a null document when no host is present, so they have to check the result before
// using its members.
TQnDocument* ScriptContext() {
  IQnScriptContext* s = HostScript();
  return s ? s->ScriptContextDocument() : nullptr;
}

// The input's context is taken up again, or a new one is made; either way
// the output names it, so the next call comes back to it.
void ScriptSetupContext() {
  IQnScriptContext* s = HostScript();
  if (!s) return;
  // A null input, one without a document element and one without the attribute all give an empty
  // id here, and so all lead to a new context.
  std::string id = ContextOf(s->ScriptDocIn());
  // With context="A7" on the input, AccessContext gets "A7" and the same id is written to the
  // output. With no id there, the one CreateContext returns takes its place in the variable, so
  // the last step serves both cases.
  if (!id.empty()) s->AccessContext(id);
  else id = s->CreateContext();
  // The output needs its document element by now, because SetContextOf skips a document without
  // one. A script that builds its output later would leave it without the id, and the next call
  // could not find the context through it.
  SetContextOf(s->ScriptDocOut(), id);
}

// 0 <= r < N; 0 when N is not positive (no such r exists).
int32_t ScriptRandom(int32_t N) {
  // Being a local static, the generator is seeded once, at the first call, and then carries its
  // state from call to call. Seeding per call would cost more and lose the running sequence.
  // Drawing changes that state without a lock, which the main thread rule allows.
  static std::mt19937 generator{std::random_device{}()};
  // This has to come before the distribution is built: its lower bound must not exceed the upper
  // one, and N = 0 would ask for the range 0 to -1.
  if (N <= 0) return 0;
  // Both bounds are inclusive, hence N - 1: N = 6 gives 0 to 5, and N = 1 can only give 0.
  return std::uniform_int_distribution<int32_t>(0, N - 1)(generator);
}

}  // namespace

void TQnDocument::RegisterScriptMembers(TQnScriptRegistrar& R) {
  // The inherited members are registered first, so they stand ahead of the document's own in the
  // order scripts list them.
  TQnObject::RegisterScriptMembers(R);
  // Declarations below use this name for values and parameters, among them XBookmark,
  // SeekBookmark, XCompare and NPathToBookmark. It is registered before them, and to scripts a
  // bookmark is a plain Cardinal.
  R.RegisterType("TQnBookmark", "Cardinal");

  // In these texts the first word is the type of the value and the words after it are the types of
  // the indexes, so this property has no index. A null writer makes a property read-only.
  R.RegisterProperty("XBookmark", "TQnBookmark", &ScMethod<&TQnDocument::XBookmark>, nullptr);
  // The reader is a member function and goes through ScMethod. The writer is a free function that
  // takes the document as its first parameter, so it needs ScNativeWithSelf instead.
  R.RegisterProperty("IsSpecified", "Boolean String", &ScMethod<&TQnDocument::IsSpecified>,
                     &ScNativeWithSelf<&WriteIsSpecified>);
  R.RegisterProperty("IsTerminal", "Boolean String", &ScMethod<&TQnDocument::IsTerminal>, nullptr);
  R.RegisterProperty("XIs", "Boolean String", &ScMethod<&TQnDocument::XIs>, nullptr);
  R.RegisterProperty("XBoolean", "Boolean String", &ScMethod<&TQnDocument::XBoolean>, nullptr);
  R.RegisterProperty("XDouble", "Double String", &ScMethod<&TQnDocument::XDouble>, nullptr);
  R.RegisterProperty("XString", "String String", &ScMethod<&TQnDocument::XString>, nullptr);
  R.RegisterProperty("Count", "Integer String", &ScMethod<&TQnDocument::Count>, nullptr);
  R.RegisterProperty("Values", "String String", &ScMethod<&TQnDocument::Values>, &ScNativeWithSelf<&WriteValues>);
  // Read as a Boolean value indexed by a String path and a Boolean default. The default is thus an
  // index, which is why a script has to give it when writing as well as when reading.
  R.RegisterProperty("ValueB", "Boolean String Boolean", &ScMethod<&TQnDocument::ValueB>,
                     &ScNativeWithSelf<&WriteValueB>);
  R.RegisterProperty("ValueI", "Integer String Integer", &ScMethod<&TQnDocument::ValueI>,
                     &ScNativeWithSelf<&WriteValueI>);
  R.RegisterProperty("ValueF", "Double String Double", &ScMethod<&TQnDocument::ValueF>,
                     &ScNativeWithSelf<&WriteValueF>);
  R.RegisterProperty("ValueD", "Integer String Integer", &ScMethod<&TQnDocument::ValueD>,
                     &ScNativeWithSelf<&WriteValueD>);
  R.RegisterProperty("ValueT", "String String String", &ScMethod<&TQnDocument::ValueT>,
                     &ScNativeWithSelf<&WriteValueT>);
  R.RegisterProperty("Attrs", "String String String", &ScMethod<&TQnDocument::Attrs>, &ScNativeWithSelf<&WriteAttrs>);
  // With no index there is nothing to reorder, so SetXml is bound directly and needs no adapter.
  R.RegisterProperty("Xml", "WideString", &ScMethod<&TQnDocument::Xml>, &ScMethod<&TQnDocument::SetXml>);
  // The transformations are properties with their arguments as indexes: reading one runs the
  // routine with them, and there is nothing to write back.
  R.RegisterProperty("TransformBy", "String String", &ScMethod<&TQnDocument::TransformBy>, nullptr);
  R.RegisterProperty("XTransformBy", "String String String", &ScMethod<&TQnDocument::XTransformBy>, nullptr);
  R.RegisterProperty("TransformByFile", "String String String", &ScMethod<&TQnDocument::TransformByFile>, nullptr);
  R.RegisterProperty("XTransformByFile", "String String String", &ScMethod<&TQnDocument::XTransformByFile>,
                     nullptr);

  // From here to Random the names lead to the adapters above; the functions after that are bound
  // straight to their own routines. When a parameter changes, the declaration text and the routine
  // have to change together.
  R.RegisterFunction("AccessContext", "procedure AccessContext(const Id: String);", ScNative<&ScriptAccessContext>);
  R.RegisterFunction("CreateContext", "function CreateContext: String;", ScNative<&ScriptCreateContext>);
  R.RegisterFunction("DestroyContext", "procedure DestroyContext;", ScNative<&ScriptDestroyContext>);
  R.RegisterFunction("Context", "function Context: TQnDocument;", ScNative<&ScriptContext>);
  R.RegisterFunction("SetupContext", "procedure SetupContext;", ScNative<&ScriptSetupContext>);
  R.RegisterFunction("Random", "function Random(n: Integer): Integer;", ScNative<&ScriptRandom>);
  R.RegisterFunction("qnLoadDocument", "function qnLoadDocument(const URL: String; FromCache: Boolean): String;",
                     ScNative<&qnLoadDocument>);
  R.RegisterFunction("qnFastDocumentLoad", "function qnFastDocumentLoad(const URL: String): TQnDocument;",
                     ScNative<&qnFastDocumentLoad>);
  R.RegisterFunction("qnFastDocumentString",
                     "function qnFastDocumentString(const URL: String; const Default: String): String;",
                     ScNative<&qnFastDocumentString>);
  R.RegisterFunction("qnFastDocumentInteger",
                     "function qnFastDocumentInteger(const URL: String; Default: Integer): Integer;",
                     ScNative<&qnFastDocumentInteger>);
  R.RegisterFunction("qnFastDocumentDouble",
                     "function qnFastDocumentDouble(const URL: String; Default: Double): Double;",
                     ScNative<&qnFastDocumentDouble>);
  // The relative address comes first and the base second. Both are strings, so no type check
  // notices a swap; XProcessImports calls the routine in the same order, with DocUri() as the
  // base.
  R.RegisterFunction("qnResolveUri", "function qnResolveUri(const RelUri,BaseUri: String): String;",
                     ScNative<&qnResolveUri>);
  R.RegisterFunction("qnBookmarkDocument", "function qnBookmarkDocument(b: TQnBookmark): TQnDocument;",
                     ScNative<&qnBookmarkDocument>);
  R.RegisterFunction("qnDocumentLoad",
                     "function qnDocumentLoad(Owner: TComponent; const URL: String; FromCache: Boolean): TQnDocument;",
                     ScNative<&qnDocumentLoad>);
  R.RegisterFunction("qnXslTransform",
                     "function qnXslTransform(const Source,Template,Mode: WideString): WideString;",
                     ScNative<&qnXslTransform>);
  // The string types are mixed here: Source is a WideString, while TemplatePath and Mode are
  // Strings. qnXslTransform takes WideStrings throughout and qnXsl Strings throughout, so a text
  // copied from one to another would no longer fit its routine.
  R.RegisterFunction(
      "qnXslFileTransform",
      "function qnXslFileTransform(const Source: WideString; const TemplatePath,Mode: String): WideString;",
      ScNative<&qnXslFileTransform>);
  R.RegisterFunction("qnXsl", "function qnXsl(const Source,TemplatePath,Mode: String): String;", ScNative<&qnXsl>);
  R.RegisterFunction("qnXslString", "function qnXslString(const Source,Template,Mode: String): String;",
                     ScNative<&qnXslString>);
  R.RegisterFunction("qnXslCacheClear", "procedure qnXslCacheClear;", ScNative<&qnXslCacheClear>);

  R.RegisterMethod("procedure XRemoveAttr(const Names: String);", ScMethod<&TQnDocument::XRemoveAttr>);
  R.RegisterMethod("function SeekPath(const Path: String): Boolean;", ScMethod<&TQnDocument::SeekPath>);
  R.RegisterMethod("function SeekBookmark(Value: TQnBookmark): Boolean;", ScMethod<&TQnDocument::SeekBookmark>);
  R.RegisterMethod("function SeekLabel(const Name: String): Boolean;", ScMethod<&TQnDocument::SeekLabel>);
  R.RegisterMethod("function First: Boolean;", ScMethod<&TQnDocument::First>);
  R.RegisterMethod("function Next: Boolean;", ScMethod<&TQnDocument::Next>);
  R.RegisterMethod("function MoveBy(n: Integer): Boolean;", ScMethod<&TQnDocument::MoveBy>);
  R.RegisterMethod("function EoF: Boolean;", ScMethod<&TQnDocument::EoF>);
  R.RegisterMethod("function Last: Boolean;", ScMethod<&TQnDocument::Last>);
  R.RegisterMethod("function Prior: Boolean;", ScMethod<&TQnDocument::Prior>);
  R.RegisterMethod("function BoF: Boolean;", ScMethod<&TQnDocument::BoF>);
  R.RegisterMethod("procedure BeginUpdate;", ScMethod<&TQnDocument::BeginUpdate>);
  R.RegisterMethod("procedure EndUpdate;", ScMethod<&TQnDocument::EndUpdate>);
  // True when an "import" element was found or an "_import" attribute was replaced by elements. An
  // import taken in as text does not count, so a document with only such imports is changed and
  // still reports False.
  R.RegisterMethod("function XProcessImports: Boolean;", ScMethod<&TQnDocument::XProcessImports>);
  R.RegisterMethod("function XCompare(d: TQnDocument): TQnBookmark;", ScMethod<&TQnDocument::XCompare>);
  // The argument is the template and the current element is what gets changed: attributes it lacks
  // are added, those it has keep their values. Children are put in template order, so b, a under a
  // template with a, b becomes a, b.
  R.RegisterMethod("procedure XRestructuralizeBy(d: TQnDocument);", ScMethod<&TQnDocument::XRestructuralizeBy>);
  // The argument is the template, and nothing happens when it is null. For a childless template
  // element with MINCNT 3 and NEWCNT 1, a target that already holds one gets two copies to reach
  // three and then one more, four in all.
  R.RegisterMethod("procedure XInflate(d: TQnDocument);", ScMethod<&TQnDocument::XInflate>);
  // A second script name for the same work: the routine only forwards to XInflate, so a change
  // there affects both.
  R.RegisterMethod("procedure XInflate2(d: TQnDocument);", ScMethod<&TQnDocument::XInflate2>);
  // Works from the deepest elements upwards, so a parent whose children were all removed can go
  // too. Text of blanks alone counts as empty, and the current element itself stays.
  R.RegisterMethod("procedure XDeflate;", ScMethod<&TQnDocument::XDeflate>);
  R.RegisterMethod("procedure DocAccessRoot;", ScMethod<&TQnDocument::DocAccessRoot>);
  R.RegisterMethod("procedure DocAccessBookmark(b: TQnBookmark);", ScMethod<&TQnDocument::DocAccessBookmark>);
  R.RegisterMethod("procedure DocAccessSelected;", ScMethod<&TQnDocument::DocAccessSelected>);
  // Opens a further cursor level that must be given back with DocRelease, even when the path
  // selects nothing and EoF is true at once. XStripByChoose releases in that case too.
  R.RegisterMethod("procedure DocAccessPath(const XPath: String);", ScMethod<&TQnDocument::DocAccessPath>);
  R.RegisterMethod("procedure DocAccessPathSorted(const XPath,SortPath: String);",
                   ScMethod<&TQnDocument::DocAccessPathSorted>);
  // Also opens a level that needs its DocRelease; XProcessImports pairs the two around its
  // "handle" placeholder, on failure as well.
  R.RegisterMethod("procedure DocAccessNew(const Name: String);", ScMethod<&TQnDocument::DocAccessNew>);
  R.RegisterMethod("procedure DocAccessInsert(const Name: String);", ScMethod<&TQnDocument::DocAccessInsert>);
  R.RegisterMethod("procedure DocAccessNew2(const Name: String);", ScMethod<&TQnDocument::DocAccessNew2>);
  R.RegisterMethod("procedure DocAccessLabel(const Name: String);", ScMethod<&TQnDocument::DocAccessLabel>);
  R.RegisterMethod("procedure DocRelease;", ScMethod<&TQnDocument::DocRelease>);
  R.RegisterMethod("procedure DocReleaseAll;", ScMethod<&TQnDocument::DocReleaseAll>);
  R.RegisterMethod("procedure XDelete;", ScMethod<&TQnDocument::XDelete>);
  R.RegisterMethod("procedure DeletePath(const XPath: String);", ScMethod<&TQnDocument::DeletePath>);
  R.RegisterMethod("function XSubstitute(const Template: String): String;", ScMethod<&TQnDocument::XSubstitute>);
  R.RegisterMethod("procedure Clone(d: TQnDocument);", ScMethod<&TQnDocument::Clone>);
  R.RegisterMethod("function XClone(Owner: TComponent): TQnDocument;", ScMethod<&TQnDocument::XClone>);
  R.RegisterMethod("procedure XSort(const Path: String);", ScMethod<&TQnDocument::XSort>);
  R.RegisterMethod("function XPredicate(const Expression: String): Boolean;", ScMethod<&TQnDocument::XPredicate>);
  R.RegisterMethod("procedure XCloneFrom(d: TQnDocument);", ScMethod<&TQnDocument::XCloneFrom>);
  R.RegisterMethod("procedure XReplaceBy(d: TQnDocument);", ScMethod<&TQnDocument::XReplaceBy>);
  R.RegisterMethod("procedure XAddChild(d: TQnDocument);", ScMethod<&TQnDocument::XAddChild>);
  R.RegisterMethod("procedure XAddChildren(d: TQnDocument);", ScMethod<&TQnDocument::XAddChildren>);
  // Runs XCloneFrom with d and then XStripByChoose with Data. Both parameters have the same type,
  // so the order is all that separates the source of the copy from the data the tests run on.
  R.RegisterMethod("procedure XCloneFromChoose(d: TQnDocument; Data: TQnDocument);",
                   ScMethod<&TQnDocument::XCloneFromChoose>);
  // For each "choose", the first "when" wins whose test is empty or holds in Data; if none does,
  // the "choose" is deleted. With a null Data only an empty test can win. The search starts again
  // after each one, so a "choose" inside chosen content is resolved too.
  R.RegisterMethod("procedure XStripByChoose(Data: TQnDocument);", ScMethod<&TQnDocument::XStripByChoose>);
  R.RegisterMethod("procedure CloneFrom(d: TQnDocument);", ScMethod<&TQnDocument::CloneFrom>);
  R.RegisterMethod("procedure CloneFromXsl(const Template: String; d: TQnDocument);",
                   ScMethod<&TQnDocument::CloneFromXsl>);
  R.RegisterMethod("procedure Select;", ScMethod<&TQnDocument::Select>);
  R.RegisterMethod("procedure SelectNext;", ScMethod<&TQnDocument::SelectNext>);
  R.RegisterMethod("procedure SelectPrior;", ScMethod<&TQnDocument::SelectPrior>);
  R.RegisterMethod("procedure SelectParent;", ScMethod<&TQnDocument::SelectParent>);
  R.RegisterMethod("procedure SelectChild;", ScMethod<&TQnDocument::SelectChild>);
  R.RegisterMethod("procedure Unselect;", ScMethod<&TQnDocument::Unselect>);
  R.RegisterMethod("procedure SelectPath(const Path: String);", ScMethod<&TQnDocument::SelectPath>);
  R.RegisterMethod("procedure Clear;", ScMethod<&TQnDocument::Clear>);
  R.RegisterMethod("procedure XClear;", ScMethod<&TQnDocument::XClear>);
  R.RegisterMethod("procedure XResolve;", ScMethod<&TQnDocument::XResolve>);
  R.RegisterMethod("procedure LoadFromFile(const Path: String);", ScMethod<&TQnDocument::LoadFromFile>);
  R.RegisterMethod("procedure SaveToFile(const Path: String);", ScMethod<&TQnDocument::SaveToFile>);
  R.RegisterMethod("procedure LoadFromURL(const URL: String; FromCache: Boolean);",
                   ScMethod<&TQnDocument::LoadFromURL>);
  R.RegisterMethod("function NPathToBookmark(const NPath: String): TQnBookmark;",
                   ScMethod<&TQnDocument::NPathToBookmark>);
  R.RegisterMethod("function BookmarkToNPath(b: TQnBookmark): String;", ScMethod<&TQnDocument::BookmarkToNPath>);
}

}  // namespace qn
