// See qnDumpObjects.h.
#include "qn/gui/diagnostics/qnDumpObjects.h"

#include <exception>

#include "platform/rtl/rtlExceptions.h"
#include "qn/common/qnCommon.h"
#include "qn/common/qnCommon_Dates.h"
#include "qn/common/qnObjects_Binding.h"
#include "qn/documents/qnDocuments.h"
#include "qn/gui/desktop/qnDesktopServices.h"
#include "qn/host/qnEngineScripts.h"
#include "qn/host/qnScripts.h"

namespace qn {

namespace {

// The element Element whose "name" is Name, made when absent; the cursor
// enters it (one level). Names come from registrations: a quote picks the
// other quote character.
void DumpEnter(TQnDocument& D, const std::string& Element, const std::string& Name, int& Levels) {
  std::string path = Element;
  if (!Name.empty()) {
    const char quote = Name.find('\'') == std::string::npos ? '\'' : '"';
    // For Element "unit" and Name "QnDlg" the path becomes unit[@name='QnDlg']; an empty Name
    // leaves the bare element, which serves as a group shared by its members.
    path += std::string("[@name=") + quote + Name + quote + "]";
  }
  // Declarations arrive one at a time, so an element that already exists is entered again; that is
  // how the members of one class gather under one element.
  if (D.IsSpecified(path)) {
    D.DocAccessPath(path);
  } else {
    D.DocAccessNew(Element);
    if (!Name.empty()) D.SetAttrs("", "name", Name);
  }
  // The caller owes one DocRelease for each level counted here.
  ++Levels;
}

// "Type Index1 Index2" as "[Index1,Index2]: Type"; ": Type" without index
// types.
std::string DumpPropertySignature(const std::string& Declaration) {
  // "String Integer  Integer" gives "[Integer,Integer]: String", and "Integer" alone gives ":
  // Integer".
  std::string rest = qnTrim(Declaration);
  const std::size_t blank = rest.find(' ');
  const std::string type = rest.substr(0, blank);
  rest = blank == std::string::npos ? std::string() : qnTrim(rest.substr(blank));
  std::string indexes;
  bool gap = false;
  for (char c : rest) {
    if (c == ' ') {
      gap = true;
      continue;
    }
    // The comma waits for the next non-blank character, so a run of blanks yields a single comma.
    if (gap) indexes += ',';
    gap = false;
    indexes += c;
  }
  return (indexes.empty() ? std::string() : "[" + indexes + "]") + ": " + type;
}

}  // namespace

TObjectDump::TObjectDump() : FReference(std::make_unique<TQnDocument>(qnNoOwner)) {
  // AddDeclaration fills units and WriteReference fills articles; both enter them by absolute
  // path.
  FReference->SetXmlString("<reference><articles/><units/></reference>");
  FReference->SetValueD("datetime", 0, qnToday());
}

TObjectDump::~TObjectDump() = default;

// The unnamed parameter is the access, which is not recorded. The strings come in another order
// than in DumpHook, and a swap would still compile.
void TObjectDump::AddDeclaration(const std::string& Unit, const std::string& ClassName, const std::string&,
                                 const std::string& Declaration, const std::string& Name, const std::string& Kind) {
  TQnDocument& d = *FReference;
  int levels = 0;
  d.DocAccessPath("/reference/units");
  ++levels;
  try {
    DumpEnter(d, "unit", Unit, levels);
    std::string dcl = Declaration;
    if (Kind == "const" || Kind == "function" || Kind == "type") {
      // A const X lands in consts/const[@name='X'] under its unit.
      DumpEnter(d, Kind + "s", "", levels);
      DumpEnter(d, Kind, Name, levels);
    } else if (Kind == "class") {
      // The element that also holds the class's properties and methods; a
      // class is reported with its parent's name.
      DumpEnter(d, "classes", "", levels);
      DumpEnter(d, "class", Name, levels);
      // Parent "TBase" gives "class(TBase)"; a class reported without a parent gives "class".
      dcl = Declaration.empty() ? "class" : "class(" + Declaration + ")";
    } else if (Kind == "property" || Kind == "method") {
      DumpEnter(d, "classes", "", levels);
      DumpEnter(d, "class", ClassName, levels);
      DumpEnter(d, Kind == "property" ? "properties" : "methods", "", levels);
      DumpEnter(d, Kind, Name, levels);
      if (Kind == "property") dcl = DumpPropertySignature(Declaration);
    } else {
      DumpEnter(d, Kind + "s", "", levels);
      DumpEnter(d, Kind, Name, levels);
    }
    // Must precede the releases: the cursor still stands on the innermost element, which receives
    // the text.
    d.SetValues("dcl", dcl);
  } catch (...) {
    while (levels-- > 0) d.DocRelease();
    // The levels are released first because later calls share this document and its cursor.
    throw;
  }
  while (levels-- > 0) d.DocRelease();
}

// Path has no extension: "out/ref" reads out/ref-articles.xml and out/ref.xsl and writes
// out/ref.xml and out/ref.html.
void TObjectDump::WriteReference(const std::string& Path) {
  TQnDocument& d = *FReference;
  {
    TQnDocument articles(qnNoOwner);
    articles.LoadFromFile(Path + "-articles.xml");
    d.DocAccessPath("/reference/articles");
    try {
      d.XCloneFrom(&articles);
    } catch (...) {
      d.DocRelease();
      throw;
    }
    d.DocRelease();
  }
  std::string xml = d.XmlString();
  // The first '>' closes the XML declaration; the stylesheet instruction has to stand after it and
  // before the root element.
  const std::size_t end = xml.find('>');
  if (end == std::string::npos) throw Exception("Reference without XML declaration");
  xml.insert(end + 1, "<?xml-stylesheet href=\"" + qnExtractFileName(Path) + ".xsl\" type=\"text/xsl\"?>");
  qnStringToFile(Path + ".xml", xml);
  qnStringToFile(Path + ".html", d.TransformByFile(Path + ".xsl", ""));
}

void qnWriteObjectsReference(const std::string& Path) {
  TObjectDump dump;
  // A failure inside the hook is kept and raised once the compile is over:
  // it must not unwind through the compiler's registrations.
  std::exception_ptr failure;
  // The hook captures locals by reference, so it must be cleared even when the compile raises.
  // Declared after them, this guard is destroyed before them.
  struct TUnbind {
    ~TUnbind() { DumpHook = nullptr; }
  } unbind;
  DumpHook = [&](const std::string& Unit, const std::string& ClassName, const std::string& Kind,
                 const std::string& Name, const std::string& Declaration, const std::string& Access) {
    // Only the first failure is kept; later declarations are skipped.
    if (failure) return;
    try {
      dump.AddDeclaration(Unit, ClassName, Access, Declaration, Name, Kind);
    } catch (...) {
      failure = std::current_exception();
    }
  };
  qnClearProgramModelCache();
  std::string output;
  // The program body is empty: the run serves to compile the uses list, whose registrations reach
  // the hook. The output is discarded.
  RunScriptText("uses QnDlg,QnDocument,QnCalc;begin end.", std::string(), output);
  DumpHook = nullptr;
  // Raised before WriteReference, so a failed collection writes no files.
  if (failure) std::rethrow_exception(failure);
  dump.WriteReference(Path);
}

namespace {
void InitializeDumpObjects() { DesktopServices.DumpReference = &qnWriteObjectsReference; }
void FinalizeDumpObjects() { DesktopServices.DumpReference = nullptr; }
}  // namespace

const TQnUnit qnDumpObjectsUnit{"qnDumpObjects", &InitializeDumpObjects, &FinalizeDumpObjects};

}  // namespace qn
