// Template operations of TQnDocument: imports of fragments of other
// documents, conditional "choose" parts resolved against data, inflation of a
// new record to the copies its template asks for, deflation of empty
// elements, and restructuring existing data after a template.
//
// Template vocabulary: element "import" (attribute "path"), attribute
// "_import" (with "_import_as_text"), element "choose" with "when" children
// (attribute "test"), and on inflation templates the attributes "MINCNT",
// "NEWCNT" and "NEWDEFAULT".
//
// Every change goes through the change adapter; nodes taken out stay parked
// until the operation ends, so the loops here may still read them. Copies
// from another document are deep copies made in this one.
//
// Trap: imports nest (an imported document resolves its own imports first),
// so a document that imports itself, directly or around a circle, would
// never end: the nesting is limited and the import then fails.
#include "platform/rtl/rtlCodePage.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/common/qnCommon_Texts.h"
#include "qn/common/qnCommon_Values.h"
#include "qn/documents/qnDocuments_Dom.h"

namespace qn {
namespace {

constexpr int kMaxImportNesting = 32;
int gImportNesting = 0;

const char* const kInflateAttributes[] = {"NEWCNT", "MINCNT", "NEWDEFAULT"};

// Runs Body with one more cursor level that is released also on failure.
template <class F>
void TemplatesAtPath(TQnDocument& Doc, const std::string& XPath, F Body) {
  Doc.DocAccessPath(XPath);
  try {
    Body();
  } catch (...) {
    Doc.DocRelease();
    throw;
  }
  Doc.DocRelease();
}

std::string Attribute(const xmlNode* E, const char* Name) {
  xmlChar* v = xmlGetNoNsProp(E, qnX(Name));
  if (!v) return {};
  std::string s = qnC(v);
  xmlFree(v);
  return s;
}

bool HasAttribute(const xmlNode* E, const std::string& QName) {
  for (xmlAttrPtr a = E->properties; a; a = a->next)
    if (qnQualifiedName(reinterpret_cast<xmlNodePtr>(a)) == QName) return true;
  return false;
}

xmlNodePtr NextNamed(xmlNodePtr E, const std::string& Name) {
  for (xmlNodePtr n = E; n; n = qnNextSiblingElement(n))
    if (qnQualifiedName(n) == Name) return n;
  return nullptr;
}

// Replaces the current element (the "import" element or the "handle"
// placeholder) by the elements Reference selects.
void ImportInto(TQnDocument& Doc, const std::string& Reference) {
  const size_t hash = Reference.find('#');
  const std::string url = Reference.substr(0, hash);
  std::string xpath = hash == std::string::npos ? std::string() : Reference.substr(hash + 1);
  if (xpath.empty()) xpath = "*";
  if (gImportNesting >= kMaxImportNesting) throw Exception("Imports nested too deeply at " + qnMaskDbPasswords(url));
  ++gImportNesting;
  try {
    TQnDocument imported(qnNoOwner);
    imported.LoadFromURL(url, true);
    imported.XProcessImports();
    TemplatesAtPath(imported, xpath, [&] { Doc.XReplaceBy(&imported); });
  } catch (...) {
    --gImportNesting;
    throw;
  }
  --gImportNesting;
}

class TTemplates {
 public:
  explicit TTemplates(TQnDocument& Doc) : FDoc(Doc), FD(Doc.State()) {}

  void Inflate(xmlNodePtr T, const xmlNode* P) {
    if (!T || !P) return;
    for (xmlNodePtr c = qnFirstChildElement(P); c; c = qnNextSiblingElement(c)) {
      const std::string name = qnQualifiedName(c);
      const int min = qnToInteger(Attribute(c, "MINCNT"), 1);
      const int add = qnToInteger(Attribute(c, "NEWCNT"), 0);
      const std::string def = qnFromUtf8(Attribute(c, "NEWDEFAULT"));
      xmlNodePtr a = NextNamed(qnFirstChildElement(T), name);
      for (int i = 0; i < min; ++i) {
        if (!a) a = AppendCopy(T, c, def);
        Inflate(a, c);
        a = NextNamed(qnNextSiblingElement(a), name);
      }
      for (int i = 0; i < add; ++i) Inflate(AppendCopy(T, c, def), c);
    }
  }

  // Children first, so that an element emptied by the removals below it
  // goes as well. Iterative: script-built trees may be deep.
  void Deflate(xmlNodePtr E) {
    std::vector<xmlNodePtr> order;  // descendants, children before parents
    struct TFrame {
      xmlNodePtr Node, Next;
    };
    std::vector<TFrame> stack{{E, qnFirstChildElement(E)}};
    while (!stack.empty()) {
      TFrame& f = stack.back();
      if (xmlNodePtr c = f.Next) {
        f.Next = qnNextSiblingElement(c);
        stack.push_back({c, qnFirstChildElement(c)});
        continue;
      }
      if (f.Node != E) order.push_back(f.Node);
      stack.pop_back();
    }
    for (xmlNodePtr c : order) {
      if (!qnIsAttached(c, FD.Dom)) continue;
      qnNormalizeTexts(FD, c);
      if (qnTrim(qnTextContent(c)).empty()) qnDomRemove(FD, c);
    }
  }

  void Restructuralize(xmlNodePtr T, const xmlNode* P) {
    if (!T || !P) return;
    for (xmlAttrPtr a = P->properties; a; a = a->next) {
      const auto* an = reinterpret_cast<const xmlNode*>(a);
      const std::string name = qnQualifiedName(an);
      if (!HasAttribute(T, name)) qnDomSetAttribute(FD, T, qnFromUtf8(name), qnNodeValue(an));
    }
    xmlNodePtr r = qnFirstChildElement(T);
    bool matched = false;  // some target element followed q
    for (xmlNodePtr q = qnFirstChildElement(P); q;) {
      const std::string name = qnQualifiedName(q);
      if (r && qnQualifiedName(r) == name) {
        Restructuralize(r, q);
        r = qnNextSiblingElement(r);
        matched = true;
        continue;
      }
      if (r) {
        for (xmlNodePtr s = NextNamed(qnNextSiblingElement(r), name); s;) {
          xmlNodePtr next = NextNamed(qnNextSiblingElement(s), name);
          qnDomRemove(FD, s);
          qnDomInsertBefore(FD, T, s, r);
          Restructuralize(s, q);
          s = next;
        }
      } else if (!matched) {
        // A template child the target lacks is added, as missing
        // attributes are.
        qnDomLinkCopy(FD, T, qnDomImportNode(FD, q), nullptr);
      }
      q = qnNextSiblingElement(q);
      matched = false;
    }
  }

 private:
  TQnDocument& FDoc;
  TQnDocState& FD;

  // A copy of the template child C without the inflation attributes on the
  // copy itself, its text the value of Default when one is given.
  xmlNodePtr AppendCopy(xmlNodePtr T, const xmlNode* C, const std::string& Default) {
    xmlNodePtr copy = qnDomImportNode(FD, C);
    for (const char* name : kInflateAttributes)
      if (xmlAttrPtr a = xmlHasNsProp(copy, qnX(name), nullptr)) xmlRemoveProp(a);
    qnDomLinkCopy(FD, T, copy, nullptr);
    if (!Default.empty()) {
      try {
        qnWriteText(FD, copy, qnEvalXPathString(FD, FDoc.CurrentElement(), Default));
      } catch (const std::exception&) {
        // The copy keeps the template's text.
      }
    }
    return copy;
  }
};

}  // namespace

bool TQnDocument::XProcessImports() {
  TQnDocState& d = *FState;
  TQnEditScope scope(d);
  bool result = false;
  qnInBracket(*this, [&] {
    TemplatesAtPath(*this, "//import", [&] {
      result = !EoF();
      for (; !EoF(); Next())
        if (qnIsAttached(CurrentNode(), d.Dom)) ImportInto(*this, qnResolveUri(Attrs("", "path"), DocUri()));
    });
    TemplatesAtPath(*this, "//*[@_import]", [&] {
      for (; !EoF(); Next()) {
        if (!qnIsAttached(CurrentNode(), d.Dom)) continue;
        const std::string v = Attrs("", "_import");
        SetAttrs("", "_import", "");
        if (v.empty()) continue;
        const std::string url = qnResolveUri(v, DocUri());
        if (qnToInteger(Attrs("", "_import_as_text"), 0) != 0) {
          SetXText(qnLoadDocument(url, true));
          continue;
        }
        DocAccessNew("handle");
        try {
          ImportInto(*this, url);
        } catch (...) {
          DocRelease();
          throw;
        }
        DocRelease();
        result = true;
      }
    });
  });
  return result;
}

void TQnDocument::XStripByChoose(TQnDocument* Data) {
  TQnDocState& d = *FState;
  for (;;) {
    DocAccessPath("//choose");
    if (EoF()) {
      DocRelease();
      return;
    }
    try {
      TQnEditScope scope(d);
      xmlNodePtr c = CurrentElement();
      xmlNodePtr w = nullptr;
      TemplatesAtPath(*this, "when", [&] {
        for (; !EoF() && !w; Next()) {
          const std::string test = Attrs("", "test");
          if (test.empty() || (Data && Data->XPredicate(test))) w = CurrentElement();
        }
      });
      if (w) {
        // The chosen content would stand beside the document element.
        if (!qnParentElement(c)) throw Exception("Cannot XDelete root element");
        xmlNodePtr parent = c->parent;
        qnDomRemove(d, w);
        XClear();
        for (xmlNodePtr n = w->children; n; n = n->next) qnDomLinkCopy(d, parent, qnDomImportNode(d, n), nullptr);
      } else {
        XDelete();
      }
    } catch (...) {
      DocRelease();
      throw;
    }
    DocRelease();
  }
}

void TQnDocument::XCloneFromChoose(TQnDocument* D, TQnDocument* Data) {
  XCloneFrom(D);
  XStripByChoose(Data);
}

void TQnDocument::XInflate(TQnDocument* D) {
  if (!D) return;
  TQnEditScope scope(*FState);
  qnInBracket(*this, [&] { TTemplates(*this).Inflate(CurrentElement(), D->CurrentElement()); });
}

void TQnDocument::XInflate2(TQnDocument* D) { XInflate(D); }

void TQnDocument::XDeflate() {
  xmlNodePtr e = CurrentElement();
  if (!e || !qnIsAttached(e, FState->Dom)) return;
  TQnEditScope scope(*FState);
  qnInBracket(*this, [&] { TTemplates(*this).Deflate(e); });
}

void TQnDocument::XRestructuralizeBy(TQnDocument* D) {
  TQnEditScope scope(*FState);
  qnInBracket(*this, [&] {
    xmlNodePtr e = CurrentElement();
    if (!D || !e || !qnIsAttached(e, FState->Dom)) return;
    TTemplates(*this).Restructuralize(e, D->CurrentElement());
  });
}

}  // namespace qn
