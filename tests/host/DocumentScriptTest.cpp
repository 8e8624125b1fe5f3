// TQnDocument as scripts see it: its registered members listed in order and
// declaration, and small scripts run through the script host that load,
// walk, read and write, transform and query documents. XPath values are
// checked against xmllint, transformations against xsltproc on the same
// document and stylesheet.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlStreams.h"
#include "qn/common/qnObjects_Binding.h"
#include "qn/documents/qnDocuments.h"
#include "qn/engine/scClassImport.h"
#include "qn/engine/scErrors.h"
#include "qn/engine/scPascalCompiler.h"
#include "qn/engine/scStdImports.h"
#include "qn/host/qnEngineScripts.h"
#include "qn/host/qnScripts.h"
#include "tests/host/HostTestSupport.h"
#include "tests/support/qnTestProcess.h"
#include "tests/support/ScriptUnits.h"
#include "tests/support/qnTestSupport.h"

namespace qn {
namespace {

using test::RunText;
using test::TScriptResult;

// --- the registration

const char* const kProperties[][3] = {
    {"XBookmark", "TQnBookmark", "R"},
    {"IsSpecified", "Boolean String", "RW"},
    {"IsTerminal", "Boolean String", "R"},
    {"XIs", "Boolean String", "R"},
    {"XBoolean", "Boolean String", "R"},
    {"XDouble", "Double String", "R"},
    {"XString", "String String", "R"},
    {"Count", "Integer String", "R"},
    {"Values", "String String", "RW"},
    {"ValueB", "Boolean String Boolean", "RW"},
    {"ValueI", "Integer String Integer", "RW"},
    {"ValueF", "Double String Double", "RW"},
    {"ValueD", "Integer String Integer", "RW"},
    {"ValueT", "String String String", "RW"},
    {"Attrs", "String String String", "RW"},
    {"Xml", "WideString", "RW"},
    {"TransformBy", "String String", "R"},
    {"XTransformBy", "String String String", "R"},
    {"TransformByFile", "String String String", "R"},
    {"XTransformByFile", "String String String", "R"},
};

// Name and declaration of the routines that belong to no class. The registration test turns a row
// into an entry whose class field is empty, such as "|function|Random|function Random(n: Integer):
// Integer;|".
const char* const kFunctions[][2] = {
    {"AccessContext", "procedure AccessContext(const Id: String);"},
    {"CreateContext", "function CreateContext: String;"},
    {"DestroyContext", "procedure DestroyContext;"},
    {"Context", "function Context: TQnDocument;"},
    {"SetupContext", "procedure SetupContext;"},
    {"Random", "function Random(n: Integer): Integer;"},
    {"qnLoadDocument", "function qnLoadDocument(const URL: String; FromCache: Boolean): String;"},
    {"qnFastDocumentLoad", "function qnFastDocumentLoad(const URL: String): TQnDocument;"},
    {"qnFastDocumentString", "function qnFastDocumentString(const URL: String; const Default: String): String;"},
    {"qnFastDocumentInteger", "function qnFastDocumentInteger(const URL: String; Default: Integer): Integer;"},
    {"qnFastDocumentDouble", "function qnFastDocumentDouble(const URL: String; Default: Double): Double;"},
    {"qnResolveUri", "function qnResolveUri(const RelUri,BaseUri: String): String;"},
    {"qnBookmarkDocument", "function qnBookmarkDocument(b: TQnBookmark): TQnDocument;"},
    {"qnDocumentLoad",
     "function qnDocumentLoad(Owner: TComponent; const URL: String; FromCache: Boolean): TQnDocument;"},
    {"qnXslTransform", "function qnXslTransform(const Source,Template,Mode: WideString): WideString;"},
    {"qnXslFileTransform",
     "function qnXslFileTransform(const Source: WideString; const TemplatePath,Mode: String): WideString;"},
    {"qnXsl", "function qnXsl(const Source,TemplatePath,Mode: String): String;"},
    {"qnXslString", "function qnXslString(const Source,Template,Mode: String): String;"},
    {"qnXslCacheClear", "procedure qnXslCacheClear;"},
};

// Declarations only; the registration test cuts the name out of each. A row must therefore start
// with one word and one blank, and the name must be followed directly by a bracket, a colon or a
// semicolon.
const char* const kMethods[] = {
    "procedure XRemoveAttr(const Names: String);",
    "function SeekPath(const Path: String): Boolean;",
    "function SeekBookmark(Value: TQnBookmark): Boolean;",
    "function SeekLabel(const Name: String): Boolean;",
    "function First: Boolean;",
    "function Next: Boolean;",
    "function MoveBy(n: Integer): Boolean;",
    "function EoF: Boolean;",
    "function Last: Boolean;",
    "function Prior: Boolean;",
    "function BoF: Boolean;",
    "procedure BeginUpdate;",
    "procedure EndUpdate;",
    "function XProcessImports: Boolean;",
    "function XCompare(d: TQnDocument): TQnBookmark;",
    "procedure XRestructuralizeBy(d: TQnDocument);",
    "procedure XInflate(d: TQnDocument);",
    "procedure XInflate2(d: TQnDocument);",
    "procedure XDeflate;",
    "procedure DocAccessRoot;",
    "procedure DocAccessBookmark(b: TQnBookmark);",
    "procedure DocAccessSelected;",
    "procedure DocAccessPath(const XPath: String);",
    "procedure DocAccessPathSorted(const XPath,SortPath: String);",
    "procedure DocAccessNew(const Name: String);",
    "procedure DocAccessInsert(const Name: String);",
    "procedure DocAccessNew2(const Name: String);",
    "procedure DocAccessLabel(const Name: String);",
    "procedure DocRelease;",
    "procedure DocReleaseAll;",
    "procedure XDelete;",
    "procedure DeletePath(const XPath: String);",
    "function XSubstitute(const Template: String): String;",
    "procedure Clone(d: TQnDocument);",
    "function XClone(Owner: TComponent): TQnDocument;",
    "procedure XSort(const Path: String);",
    "function XPredicate(const Expression: String): Boolean;",
    "procedure XCloneFrom(d: TQnDocument);",
    "procedure XReplaceBy(d: TQnDocument);",
    "procedure XAddChild(d: TQnDocument);",
    "procedure XAddChildren(d: TQnDocument);",
    "procedure XCloneFromChoose(d: TQnDocument; Data: TQnDocument);",
    "procedure XStripByChoose(Data: TQnDocument);",
    "procedure CloneFrom(d: TQnDocument);",
    "procedure CloneFromXsl(const Template: String; d: TQnDocument);",
    "procedure Select;",
    "procedure SelectNext;",
    "procedure SelectPrior;",
    "procedure SelectParent;",
    "procedure SelectChild;",
    "procedure Unselect;",
    "procedure SelectPath(const Path: String);",
    "procedure Clear;",
    "procedure XClear;",
    "procedure XResolve;",
    "procedure LoadFromFile(const Path: String);",
    "procedure SaveToFile(const Path: String);",
    "procedure LoadFromURL(const URL: String; FromCache: Boolean);",
    "function NPathToBookmark(const NPath: String): TQnBookmark;",
    "function BookmarkToNPath(b: TQnBookmark): String;",
};

// Used in two ways: the order is compared with the class information, and each name is put into a
// script that reads the property. A name added here has to pass both.
const char* const kPublished[] = {
    "ThisDocument",     "DocPath",         "Changed",          "Key",         "XmlString",     "XmlIndentString",
    "XXml",             "XXmlString",      "XXmlContent",      "XXmlContentString", "XCount", "XValue",
    "XId",              "XPath",           "XNPath",           "XNamePath",   "XText",         "XCompile",
    "XComment",         "XTerminal",       "XRoot",            "XStack",      "StackLevel",    "XSelected",
    "Selected",         "SelectedPath",    "SelectedNamePath", "OnError",     "OnExternalEntity",
    "ErrorSeverity",    "ErrorMessage",    "Encoding",         "Labels",
};

// Gives the compiler's message, or no text when the source compiles; the script is not run.
std::string Compile(const std::string& Source) { return test::qnCompileScript(Source); }

// Builds the expected registration as one flat list: the class and type entries, then properties,
// functions and methods. The order of the three loops is part of the check, since free functions
// are registered between the properties and the methods of the class.
TEST(DocumentScriptClass, RegistersEveryMemberInOrderAndDeclaration) {
  const std::vector<std::string> seen = test::qnRegisteredMembers("QnDocument");
  std::vector<std::string> expected = {
      "TQnDocument|class|TQnDocument|TQnObject|",
      "|type|TAsyncMethod|procedure of object|",
      "TQnDocument|method|Breakpoint|procedure Breakpoint;|",
      "|type|TQnBookmark|Cardinal|",
  };
  // The second column starts with the type of the value and goes on with the types of the indexes.
  // ValueB, for example, is "Boolean String Boolean": a Boolean read with a path and a Boolean
  // default, as in d.ValueB['t', False].
  for (const auto& p : kProperties) expected.push_back(std::string("TQnDocument|property|") + p[0] + "|" + p[1] + "|" + p[2]);
  for (const auto& f : kFunctions) expected.push_back(std::string("|function|") + f[0] + "|" + f[1] + "|");
  for (const char* m : kMethods) {
    std::string name = m;
    name = name.substr(name.find(' ') + 1);
    // For "function MoveBy(n: Integer): Boolean;" the first cut leaves "MoveBy(n: Integer):
    // Boolean;" and this one "MoveBy". Without parameters the colon ends the name, as in First, or
    // the semicolon, as in Select.
    name = name.substr(0, name.find_first_of("(:;"));
    expected.push_back("TQnDocument|method|" + name + "|" + m + "|");
  }
  // Fixed counts catch a row that is deleted from a table together with its registration, which
  // the comparison of the two lists alone would not notice.
  EXPECT_EQ(std::size(kProperties), 20u);
  EXPECT_EQ(std::size(kFunctions), 19u);
  EXPECT_EQ(std::size(kMethods), 60u);
  // The loop below indexes both lists by the length of one, so different lengths must end the test
  // here.
  ASSERT_EQ(seen.size(), expected.size());
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], expected[i]) << "member " << i;
}

TEST(DocumentScriptClass, PublishesItsPropertiesInOrderAndEveryOneCompiles) {
  const TClassInfo* c = TQnDocument::StaticClass();
  // Ends the test on a different count, because the loop uses the count of the class as an index
  // into kPublished.
  ASSERT_EQ(c->PropCount, std::size(kPublished));
  std::string reads;
  for (std::size_t i = 0; i < c->PropCount; ++i) {
    // Both sides are C strings, so their characters are compared; a plain equality check would
    // compare addresses.
    EXPECT_STREQ(c->Props[i].Name, kPublished[i]) << i;
    reads += std::string("  if d.") + kPublished[i] + " = d." + kPublished[i] + " then ;\r\n";
  }
  // The wide texts are WideString properties; XBookmark is a script property only.
  EXPECT_STREQ(c->FindProp("XXml")->PropTypeName(), "WideString");
  EXPECT_STREQ(c->FindProp("XXmlContent")->PropTypeName(), "WideString");
  EXPECT_EQ(c->FindProp("XBookmark"), nullptr);
  // Events cannot be compared: OnError is read and written instead.
  std::string body;
  // Puts all the readable names into one script, each as a comparison such as "if d.Key = d.Key
  // then ;". Compiling is enough to prove that a script can read them, so d is never created.
  for (const char* name : kPublished) {
    const std::string n = name;
    if (n == "OnError" || n == "OnExternalEntity") continue;
    body += "  if d." + n + " = d." + n + " then ;\r\n";
  }
  // The assignments through e check that OnError can be both read and written, and that its type
  // is TNotifyEvent.
  EXPECT_EQ(Compile("uses Classes, QnDocument;\r\nvar d: TQnDocument; e: TNotifyEvent;\r\nbegin\r\n" + body +
                    "  e := d.OnError;\r\n  d.OnError := e;\r\nend."),
            "");
  // The entity handler's event type is declared to no script, so the class
  // import leaves that one property out.
  EXPECT_EQ(Compile("uses Classes, QnDocument;\r\nvar d: TQnDocument;\r\nbegin\r\n  d.OnExternalEntity := nil;\r\nend."),
            "Unknown identifier 'OnExternalEntity'");
}

// --- scripts

// --- independent checks

// S as a script's string literal.
std::string Quoted(const std::string& S) {
  std::string q = "'";
  // Inside a Pascal literal a quote is written twice, so it's becomes 'it''s'. The stylesheet
  // needs this, because its select attributes contain quotes.
  for (char c : S) q += c == '\'' ? std::string("''") : std::string(1, c);
  return q + "'";
}

// Writes a file below the test root and replaces one of the same name, so tests that share a name
// share the file.
std::filesystem::path TempFile(const std::string& Name, const std::string& Bytes) {
  const std::filesystem::path p = qnTestRoot() / Name;
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before a tool or a script opens it. Binary mode keeps the bytes as given.
  std::ofstream(p, std::ios::binary | std::ios::trunc) << Bytes;
  return p;
}

// What a tool printed, or a note that it failed.
std::string Tool(const std::vector<std::string>& Args) {
  const TQnProcessResult r = qnTestRun(Args);
  // The note takes the place of the expected text, so a tool that fails makes the comparison fail
  // and shows its name there instead of passing as empty output.
  return r.ExitCode == 0 ? r.Output : "(" + Args[0] + " failed)";
}


// Body as the statements of a script with a fresh document d of its own;
// B writes a Boolean as T or F.
std::string DocScript(const std::string& Body, const std::string& Vars = "") {
  // Body runs after d has been created and may use the variables declared here; e is still
  // unassigned, so a case must set it first. The last statement of Body needs no semicolon, since
  // "end." follows it.
  return "uses Classes, QnScript, QnDocument;\r\n"
         "function B(x: Boolean): String; begin if x then Result := 'T' else Result := 'F'; end;\r\n"
         "var d, e: TQnDocument; s: String; w: WideString; i: Integer; f: Double; k: TQnBookmark;" +
         Vars +
         "\r\nbegin\r\n  d := TQnDocument.Create(Temporary);\r\n" + Body + "\r\nend.";
}

// Joins the lines the way WriteLn prints them, with a carriage return and line feed after each,
// including the last.
std::string DocLines(std::initializer_list<const char*> L) {
  std::string s;
  for (const char* l : L) s += std::string(l) + "\r\n";
  return s;
}

// Each case is one script on a document of its own that prints compact lines, with T and F for the
// Boolean answers. In "TyTxFTTx" Last succeeds on y, Prior on x, the next Prior fails, BoF is
// true, and First succeeds on x again.
TEST(DocumentScript, WalksReadsAndWritesThroughEveryPathForm) {
  // In an NPath such as _1_2_1 the first number is the root and the others are positions among the
  // children: from a to its second child c and on to the first d, whose text is 2. The plain path
  // c/d reads the same element, because the first match counts, while c/d[@k] finds the second one
  // with text 3.
  const struct {
    const char* Name;
    // Writing through a path creates what it lacks, so c/e/f adds both e and f. DocAccessPath
    // moves the cursor one level down and DocRelease brings it back; bodies that print the whole
    // document after a selection release it first.
    const char* Body;
    // For the typed values the given default answers when the element is absent or its text does
    // not convert: ValueI reads 12 from n but 7 from the text bad, and -1 from none. ValueD turns
    // the text 20230315 into the day number 45000 and writes it back the same way.
    std::string Output;
  } cases[] = {
      {"the cursor walks a node set and back",
       "d.XmlString := '<a><b n=\"1\">x</b><b n=\"2\">y</b><c>z</c></a>';\r\n"
       "d.DocAccessPath('b');\r\n"
       "while not d.EoF do begin WriteLn(d.XId + ' ' + d.XText + ' ' + d.XNPath + ' ' + d.Attrs['', 'n']); d.Next; end;\r\n"
       "WriteLn(B(d.Last) + d.XText + B(d.Prior) + d.XText + B(d.Prior) + B(d.BoF) + B(d.First) + d.XText);\r\n"
       "WriteLn(B(d.MoveBy(1)) + d.XText + B(d.MoveBy(5)) + IntToStr(d.XCount) + IntToStr(d.StackLevel));\r\n"
       "d.DocRelease;\r\n"
       "WriteLn(d.XId + ' ' + IntToStr(d.Count['b']) + IntToStr(d.StackLevel) + B(d.IsTerminal['c']) + B(d.IsTerminal['']));\r\n"
       "WriteLn(B(d.SeekPath('/a/c')) + d.XText + B(d.SeekPath('q')) + IntToStr(d.StackLevel));",
       DocLines({"b x _1_1 1", "b y _1_2 2", "TyTxFTTx", "TyF21", "a 20TF", "TzF1"})},
      {"values by the current element, an NPath, a plain path and an XPath",
       "d.XmlString := '<a><b>1</b><c><d>2</d><d k=\"x\">3</d></c></a>';\r\n"
       "WriteLn(d.Values[''] + '|' + d.Values['_1_2_1'] + '|' + d.Values['c/d'] + '|' + d.Values['c/d[@k]'] + '|' + "
       "d.Values['/a/b']);\r\n"
       "d.Values['c/e/f'] := 'new';\r\n"
       "d.Values['_1_1'] := 'one';\r\n"
       "d.Values['/a/c/d[2]'] := 'three';\r\n"
       "d.DocAccessPath('c/d[1]');\r\n"
       "d.Values[''] := 'two';\r\n"
       "d.DocRelease;\r\n"
       "WriteLn(d.XXmlString);",
       DocLines({"123|2|2|3|1", "<a><b>one</b><c><d>two</d><d k=\"x\">three</d><e><f>new</f></e></c></a>"})},
      {"typed values with their defaults",
       "d.XmlString := '<a><n>12</n><f>2.5</f><t>ano</t><day>20230315</day><x>bad</x></a>';\r\n"
       "WriteLn(IntToStr(d.ValueI['n', 7]) + ' ' + IntToStr(d.ValueI['x', 7]) + ' ' + IntToStr(d.ValueI['none', -1]));\r\n"
       "WriteLn(B(d.ValueF['f', 0] = 2.5) + B(d.ValueF['x', 1.5] = 1.5));\r\n"
       "WriteLn(B(d.ValueB['t', False]) + B(d.ValueB['none', True]) + B(d.ValueB['none', False]));\r\n"
       "WriteLn(IntToStr(d.ValueD['day', 0]) + ' ' + IntToStr(d.ValueD['x', 3]));\r\n"
       "WriteLn(d.ValueT['x', 'def'] + ' ' + d.ValueT['none', 'def']);\r\n"
       "d.ValueI['w/i', 0] := 42;\r\n"
       "d.ValueF['w/f', 0] := 0.25;\r\n"
       "d.ValueB['w/b', False] := True;\r\n"
       "d.ValueD['w/d', 0] := 45000;\r\n"
       "d.ValueT['w/t', 'dflt'] := '';\r\n"
       "d.DocAccessPath('w');\r\n"
       "WriteLn(d.XXmlString);",
       DocLines({"12 7 -1", "TT", "TTF", "45000 3", "bad def",
              "<w><i>42</i><f>0.25</f><b>1</b><d>20230315</d><t>dflt</t></w>"})},
      {"attributes, IsSpecified and XRemoveAttr",
       "d.XmlString := '<a><b k=\"1\" m=\"2\" n=\"3\"/><c/></a>';\r\n"
       "WriteLn(d.Attrs['b', 'k'] + d.Attrs['_1_1', 'm'] + d.Attrs['/a/b', 'n'] + '[' + d.Attrs['c', 'k'] + ']');\r\n"
       "d.Attrs['c', 'k'] := 'v';\r\n"
       "d.Attrs['x/y', 'z'] := 'w';\r\n"
       "WriteLn(B(d.IsSpecified['x/y']) + B(d.IsSpecified['q']));\r\n"
       "d.IsSpecified['q/r'] := True;\r\n"
       "d.IsSpecified['c'] := False;\r\n"
       "d.DocAccessPath('b');\r\n"
       "d.XRemoveAttr('k;n');\r\n"
       "d.DocRelease;\r\n"
       "WriteLn(d.XXmlString);",
       DocLines({"123[]", "TF", "<a><b m=\"2\"/><x><y z=\"w\"/></x><q><r></r></q></a>"})},
      {"bookmarks, labels of the cursor and NPaths",
       "d.XmlString := '<a><b/><c><d/></c></a>';\r\n"
       "d.DocAccessPath('c/d');\r\n"
       "k := d.XBookmark;\r\n"
       "d.DocReleaseAll;\r\n"
       "WriteLn(d.BookmarkToNPath(k) + ' ' + B(d.SeekBookmark(k)) + d.XId + ' ' + B(qnBookmarkDocument(k) = d));\r\n"
       "WriteLn(B(d.NPathToBookmark('_1_2') <> 0) + d.BookmarkToNPath(d.NPathToBookmark('_1_2')));\r\n"
       "d.DocAccessBookmark(d.NPathToBookmark('_1_1'));\r\n"
       "WriteLn(d.XId + ' ' + d.XNamePath);",
       DocLines({"_1_2_1 Td T", "T_1_2", "b /a/b"})},
      {"editing: new elements, deletion, sorting and copies",
       "d.XmlString := '<a><i>b</i><i>c</i><i>a</i></a>';\r\n"
       "d.XSort('.');\r\n"
       "d.DocAccessNew('z');\r\n"
       "d.XText := 'new';\r\n"
       "d.DocRelease;\r\n"
       "e := d.XClone(Temporary);\r\n"
       "d.DeletePath('i[2]');\r\n"
       "WriteLn(d.XXmlString);\r\n"
       "WriteLn(e.XXmlString + ' ' + B(d.XCompare(e) <> 0));\r\n"
       "e.DocAccessPath('z');\r\n"
       "e.XDelete;\r\n"
       "e.DocRelease;\r\n"
       "d.Clear;\r\n"
       "d.CloneFrom(e);\r\n"
       "WriteLn(d.XXmlString + ' ' + B(d.XCompare(e) = 0));",
       DocLines({"<a><i>a</i><i>c</i><z>new</z></a>", "<a><i>a</i><i>b</i><i>c</i><z>new</z></a> T",
              "<a><i>a</i><i>b</i><i>c</i></a> T"})},
      {"XPath at the current element",
       "d.XmlString := '<a><p v=\"2\">x</p><p v=\"3\">y</p></a>';\r\n"
       "WriteLn(d.XString['p[2]'] + ' ' + B(d.XDouble['sum(p/@v)'] = 5) + ' ' + B(d.XBoolean['p[@v=3]']) + "
       "B(d.XBoolean['p[@v=4]']) + B(d.XPredicate('p')) + B(d.XIs['a']) + B(d.XIs['p']));\r\n"
       "d.DocAccessPath('p[1]');\r\n"
       "WriteLn(d.XString['@v'] + d.XString['../p[2]'] + ' ' + d.XSubstitute('[$(../p[2])]'));",
       DocLines({"y T TFTTF", "2y [y]"})},
  };
  // EXPECT is used instead of ASSERT, so one failing case does not hide the results of the others.
  for (const auto& c : cases) {
    const TScriptResult r = RunText(DocScript(c.Body));
    EXPECT_TRUE(r.Ok) << c.Name << ": " << r.Error;
    EXPECT_EQ(r.Output, c.Output) << c.Name;
  }
}

// The bodies have no try block, so the exception ends the script and its text arrives in r.Error.
// A case gives just a part of that text, because the error can carry more around it.
TEST(DocumentScript, ErrorsReachTheScriptWithTheirTexts) {
  const struct {
    const char* Body;
    const char* Error;
  } cases[] = {
      {"d.XmlString := '<a><b>';", "Exception: "},
      {"d.XDelete;", "Cannot XDelete root element"},
      {"d.DocAccessPath('b[');", "XPath"},
      {"WriteLn(B(d.XPredicate('1 + 1')));", "Not a boolean expression"},
      {"d.Values['b'] := 'x'; d.DocAccessPath('b'); d.DocAccessNew('1x');", "1x"},
      {"qnFastDocumentLoad(s).Free;", "Cannot free TQnDocument: the object has an owner"},
  };
  // The script receives this path in s before each body, though only the last case loads from it.
  // That document already has an owner, which is why Free is refused.
  const std::string fast = "file:" + TempFile("fast.xml", "<f><v>7</v></f>").string();
  for (const auto& c : cases) {
    const TScriptResult r = RunText(DocScript("s := '" + fast + "';\r\n" + c.Body));
    EXPECT_FALSE(r.Ok) << c.Body;
    // Searches for the part anywhere in the message and prints the whole message when it is
    // missing.
    EXPECT_NE(r.Error.find(c.Error), std::string::npos) << c.Body << ": " << r.Error;
  }
}

// Three b elements with v = 1, 2 and 4: the whole document counts 3 and sums to 7, the element c
// alone counts 2 and sums to 6. Only the last b has a text.
const char kData[] = "<a><b v=\"1\"/><c><b v=\"2\"/><b v=\"4\">t</b></c></a>";
// Prints four facts in one line: the name of the root element, the number of b elements, the mode
// and the sum of v. Each transformation thus shows which part of the document it got and which
// mode reached it; without a mode the default "-" appears.
const char kStylesheet[] =
    "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
    "<xsl:output method=\"text\"/><xsl:param name=\"qnmode\" select=\"'-'\"/>"
    "<xsl:template match=\"/\"><xsl:value-of select=\"concat(name(*), ':', count(//b), ':', $qnmode, ':', "
    "sum(//b/@v))\"/></xsl:template></xsl:stylesheet>";

// Runs each kind of transformation once in a single script and compares the output with that of
// xsltproc for the same input and mode.
TEST(DocumentScript, TransformsAsXsltprocDoes) {
  const std::string sheet = TempFile("sheet.xsl", kStylesheet).string();
  const std::string whole = TempFile("whole.xml", kData).string();
  // The element c alone, which the element transformations get.
  const std::string part = TempFile("part.xml", "<c><b v=\"2\"/><b v=\"4\">t</b></c>").string();
  // Puts the options first, then the stylesheet, then the document. A null Mode leaves the
  // parameter out, so the stylesheet's own default applies; the line end stands for the one
  // WriteLn adds in the script.
  const auto xsltproc = [&](const std::string& Input, const char* Mode) {
    std::vector<std::string> args = {"xsltproc", "--nonet"};
    if (Mode) args.insert(args.end(), {"--stringparam", "qnmode", Mode});
    args.insert(args.end(), {sheet, Input});
    return Tool(args) + "\r\n";
  };
  // One term for each WriteLn of the script, in the same order. The fourth is run with the mode
  // "empty", because the second index of TransformByFile does not reach the stylesheet.
  const std::string expected = xsltproc(whole, nullptr) + xsltproc(part, "m") + xsltproc(part, "m") +
                               xsltproc(whole, "empty") + xsltproc(whole, "m") + xsltproc(whole, "q") +
                               xsltproc(whole, "q");
  // Pins the tool's own answers first, so that a problem with xsltproc shows up here and not as a
  // difference in the transformation.
  EXPECT_EQ(expected, "a:3:-:7\r\nc:2:m:6\r\nc:2:m:6\r\na:3:empty:7\r\na:3:m:7\r\na:3:q:7\r\na:3:q:7\r\n");
  // After DocAccessPath the two X forms transform the current element c and print "c:2:m:6";
  // DocRelease makes the root current again for the calls that print 3 and 7. The stylesheet
  // passes through w because qnXslTransform works on wide strings, while qnXslString takes the
  // narrow s.
  const TScriptResult r = RunText(DocScript(
      "d.XmlString := '" + std::string(kData) + "';\r\n"
      "s := " + Quoted(kStylesheet) + ";\r\n"
      "WriteLn(d.TransformBy[s]);\r\n"
      "d.DocAccessPath('c');\r\n"
      "WriteLn(d.XTransformBy[s, 'm']);\r\n"
      "WriteLn(d.XTransformByFile['" + sheet + "', 'm']);\r\n"
      "d.DocRelease;\r\n"
      "WriteLn(d.TransformByFile['" + sheet + "', 'not used']);\r\n"
      "w := s;\r\n"
      "w := qnXslTransform(d.Xml, w, 'm');\r\n"
      "WriteLn(w);\r\n"
      "WriteLn(qnXsl(d.XmlString, '" + sheet + "', 'q'));\r\n"
      "WriteLn(qnXslString(d.XmlString, s, 'q'));\r\n"
      "qnXslCacheClear;"));
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_EQ(r.Output, expected);
}

// Collects the expressions in one script and builds the expected lines from one xmllint call per
// expression, on a file with the same data.
TEST(DocumentScript, XPathValuesAsXmllintReadsThem) {
  const std::string file = TempFile("xpath.xml", kData).string();
  // Some results are less obvious. //b[3] is empty, since it asks for a third b below one parent
  // and no element has three. In the concat, //b[last()] selects the last b of each parent, and
  // the first of these in document order has no text, so the result is "|1".
  const char* const expressions[] = {
      "string(/a/c/b[2]/@v)", "count(//b)", "sum(//b/@v) div 2", "name(/*/*[2])", "concat(//b[last()], '|', /a/b/@v)",
      "string(/a/c/b[@v > 1]/@v)", "//b[3]", "substring-before('x-y', '-')",
  };
  std::string body = "d.XmlString := '" + std::string(kData) + "';\r\n";
  std::string expected;
  for (const char* e : expressions) {
    body += "WriteLn(d.XString[" + Quoted(e) + "]);\r\n";
    // The outer string() makes xmllint print numbers and node sets as XPath text, which is the
    // form that XString gives; a node set would otherwise be printed as markup.
    std::string out = Tool({"xmllint", "--xpath", std::string("string(") + e + ")", file});
    // Drops the newline of the tool, so that exactly one line end, the one of WriteLn, follows
    // each value.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    expected += out + "\r\n";
  }
  // Booleans and numbers as xmllint evaluates them.
  for (const char* e : {"//b[@v = 4]", "/a/d", "count(//b) > 2"}) {
    body += "WriteLn(B(d.XBoolean[" + Quoted(e) + "]));\r\n";
    const std::string out = Tool({"xmllint", "--xpath", std::string("boolean(") + e + ")", file});
    // Looks only at the start of the output, which ignores the newline after the word. The three
    // answers are T, F and T: a b with v = 4 exists, a has no child d, and 3 is more than 2.
    expected += std::string(out.rfind("true", 0) == 0 ? "T" : "F") + "\r\n";
  }
  // The sum 7 div 2 is 3.5, which a Double holds exactly. The text of c is "t", which XPath turns
  // into NaN, while 1 div 0 is infinite, so the two differ.
  body += "WriteLn(B(d.XDouble['sum(//b/@v) div 2'] = 3.5) + B(d.XDouble['string(/a/c)'] <> d.XDouble['1 div 0']));";
  expected += "TT\r\n";
  // These two values do not depend on the tool: the second b of c has v = 4, and there are three b
  // elements. If xmllint could not run, its failure note would be caught here.
  EXPECT_EQ(expected.substr(0, 6), "4\r\n3\r\n");
  const TScriptResult r = RunText(DocScript(body));
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_EQ(r.Output, expected);
}

TEST(DocumentScript, WideTextsKeepWhatTheCodePageLacks) {
  TQnDocument in(qnNoOwner);
  TQnDocument out(qnNoOwner);
  // Two different characters are needed: code page 1250 has the letter U+010D but lacks the check
  // mark U+2713.
  in.SetXml(u"<a><b>\u2713 \u010D</b></a>");
  TQnEngineScript script(qnNoOwner);
  // The script only points to the two documents. They are declared before it and so are destroyed
  // after it.
  script.DocIn = &in;
  script.DocOut = &out;
  // XXml gives the element with its tags and XXmlContent just what is inside, so the text appears
  // twice in the output: once within b and once directly below r.
  script.SetSource(
      "uses QnScript, QnDocument;\r\nvar DocIn, DocOut: TQnDocument; w: WideString;\r\nbegin\r\n"
      "  DocIn.DocAccessPath('b');\r\n"
      "  w := DocIn.XXml;\r\n"
      "  DocOut.Xml := '<r>' + w + DocIn.XXmlContent + '</r>';\r\n"
      "  DocIn.DocRelease;\r\n"
      "end.");
  script.RunToEnd();
  EXPECT_EQ(out.XXml(), u"<r><b>\u2713 \u010D</b>\u2713 \u010D</r>") << qnUtf16ToCp1250(out.XXml());
  // The narrow forms carry it as a reference.
  EXPECT_EQ(out.XXmlString(), qnUtf16ToCp1250(u"<r><b>&#10003; \u010D</b>&#10003; \u010D</r>"));
}

// Follows the requests that the context functions send to the host through OnContext, next to what
// they write into DocOut. The context document is shared by both runs, while the script object is
// new in each.
TEST(DocumentScript, ContextFunctionsWorkThroughTheScriptHost) {
  TQnDocument in(qnNoOwner);
  TQnDocument out(qnNoOwner);
  TQnDocument context(qnNoOwner);
  context.SetXmlString("<k/>");
  std::vector<std::string> calls;
  // Fills both documents anew, runs Body in a new script and returns the printed text with the
  // error text behind it, so a caller can check what was printed before a failure.
  const auto run = [&](const std::string& Input, const std::string& Body) {
    in.SetXmlString(Input);
    out.SetXmlString("<r/>");
    TQnEngineScript script(qnNoOwner);
    TStringStream output;
    script.StdOut = &output;
    script.DocIn = &in;
    script.DocOut = &out;
    script.ContextDocument = &context;
    // The text goes both ways: the host receives an identifier or the word create or destroy, and
    // may replace it with its answer. It is recorded before the change, so calls holds the
    // requests, not the answers.
    script.OnContext = [&](TQnScript*, std::string& Id) {
      calls.push_back(Id);
      if (Id == "create") Id = "new1";
    };
    std::string error;
    try {
      script.SetSource("uses QnScript, QnDocument;\r\nvar DocOut: TQnDocument;\r\nbegin\r\n" + Body + "\r\nend.");
      script.RunToEnd();
    } catch (const std::exception& e) {
      error = e.what();
    }
    return output.DataString() + error;
  };
  // SetupContext takes c7 from the context attribute of DocIn, passes it to the host and copies it
  // to DocOut; DestroyContext empties that attribute. CreateContext returns the host's new1, and
  // Context returns the document set as ContextDocument.
  EXPECT_EQ(run("<q context=\"c7\"/>",
                "SetupContext;\r\nWriteLn(DocOut.XXmlString);\r\nDestroyContext;\r\nWriteLn(DocOut.XXmlString);\r\n"
                "AccessContext('x');\r\nWriteLn(CreateContext);\r\nWriteLn(Context.XXmlString);"),
            "<r context=\"c7\"/>\r\n<r context=\"\"/>\r\nnew1\r\n<k/>\r\n");
  // Four requests for five calls: Context hands out the document without asking the host.
  EXPECT_EQ(calls, (std::vector<std::string>{"c7", "destroy", "x", "create"}));
  // The handler adds to this same list in each run, so it is emptied before the second one.
  calls.clear();
  // This input has no context attribute, so SetupContext asks the host for a new context and
  // writes the answer new1 to DocOut.
  const std::string second = run("<q/>", "SetupContext;\r\nWriteLn(DocOut.XXmlString);\r\nContext.Free;");
  // The first 21 characters are the printed line, 19 for the element and 2 for its line end; the
  // error text follows them.
  EXPECT_EQ(second.substr(0, 21), "<r context=\"new1\"/>\r\n");
  EXPECT_NE(second.find("Cannot free TQnDocument: the object belongs to the program"), std::string::npos) << second;
  EXPECT_EQ(calls, (std::vector<std::string>{"create"}));
  // The script that held it is gone, and so is the hold.
  EXPECT_FALSE(qnHeldForHost(&context));
}

// Outside a script object (here the current script is a document) the
// context functions do nothing and answer the empty text and nil.
TEST(DocumentScript, ContextFunctionsOutsideAScriptObjectDoNothing) {
  TScExec exec;
  TScPascalCompiler c;
  // The script checks itself: z is 0, so a wrong answer from CreateContext or Context leads to 1
  // div z, and that run-time error makes RunLoop return false.
  ASSERT_EQ(test::qnCompileScript(
                c, exec,
                "uses QnDocument;\r\nvar z: Integer;\r\nbegin\r\n  z := 0;\r\n  SetupContext;\r\n  AccessContext('x');\r\n"
                "  DestroyContext;\r\n  if (CreateContext <> '') or (Context <> nil) then z := 1 div z;\r\nend."),
            "");
  std::string bytecode;
  c.GetBytecode(bytecode);
  // The class importer is installed before the bytecode is loaded, so that the calls into
  // QnDocument have something to bind to.
  ScInstallClassImporter(&exec, RuntimeClassImporter());
  ASSERT_TRUE(exec.LoadBytecode(bytecode));
  TQnDocument notAScript(qnNoOwner);
  // Makes the document the current script while the guard lives, which covers RunLoop. The context
  // functions then find a current script that is not a script object.
  TQnCurrentScriptGuard guard(&notAScript);
  EXPECT_TRUE(exec.RunLoop()) << ScErrorText(exec.ExceptionCode, exec.ExceptionParam);
}

TEST(DocumentScript, RandomStaysInItsRange) {
  // Random(3) must stay within 0 to 2 and reach 2 at least once; with even odds, 200 draws would
  // all miss it about once in 10^35 runs. Arguments of 1, 0 and -5 must all give 0. The bookmark
  // variable k serves as a plain counter.
  const TScriptResult r = RunText(DocScript(
      "s := '';\r\nfor i := 1 to 200 do begin f := Random(3); if (f < 0) or (f > 2) then s := 'out'; end;\r\n"
      "k := 0;\r\nfor i := 1 to 200 do if Random(3) = 2 then k := k + 1;\r\n"
      "WriteLn(s + IntToStr(Random(1)) + IntToStr(Random(0)) + IntToStr(Random(-5)) + B(k > 0));"));
  ASSERT_TRUE(r.Ok) << r.Error;
  // The text s stays empty while all values are in range, so the line begins with the three zeros;
  // a value outside the range would put "out" before them.
  EXPECT_EQ(r.Output, "000T\r\n");
}

}  // namespace
}  // namespace qn
