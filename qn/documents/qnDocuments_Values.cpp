// Value paths and typed values of TQnDocument: reading and writing the text
// of an element named relative to the cursor, typed variants with defaults,
// attributes, and the text-building XSubstitute and XCompile.
//
// A value path never moves the cursor. Reading never creates anything;
// writing creates the missing elements of a plain or XPath path, but never a
// second document element. Text is written only into a text or CDATA child
// that stands alone; anything else below the element is replaced by one
// text node.
//
// Conversions are the common unit's: numbers with "." as the decimal mark
// and 15 significant digits, dates as "yyyymmdd".
#include <cmath>
#include <unordered_map>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlLocale.h"
#include "platform/rtl/rtlNumbers.h"
#include "qn/common/qnCommon_Dates.h"
#include "qn/common/qnCommon_Texts.h"
#include "qn/common/qnCommon_Values.h"
#include "qn/documents/qnDocuments_Dom.h"

namespace qn {
namespace {

bool IsPlainPath(const std::string& Path) {
  return Path.find('[') == std::string::npos && Path.find("//") == std::string::npos &&
         Path.find('*') == std::string::npos && Path.find('.') == std::string::npos;
}

xmlNodePtr ChildNamed(xmlNodePtr Parent, const std::string& Utf8) {
  for (xmlNodePtr c = qnFirstChildElement(Parent); c; c = qnNextSiblingElement(c))
    if (qnQualifiedName(c) == Utf8) return c;
  return nullptr;
}

xmlNodePtr AppendNewElement(TQnDocState& D, xmlNodePtr Parent, const std::string& Name) {
  xmlNodePtr e = qnDomCreateElement(D, Name, Parent);
  try {
    qnDomAppendChild(D, Parent, e);
  } catch (...) {
    if (!e->parent) qnDomFreeNode(e);
    throw;
  }
  return e;
}

xmlAttrPtr AttributeNamed(const xmlNode* E, const std::string& QName) {
  for (xmlAttrPtr a = E->properties; a; a = a->next)
    if (qnQualifiedName(reinterpret_cast<xmlNodePtr>(a)) == QName) return a;
  return nullptr;
}

std::string WithoutCr(const std::string& S) {
  std::string r;
  r.reserve(S.size());
  for (char c : S)
    if (c != '\r') r += c;
  return r;
}

bool IsTextLike(const xmlNode* N) { return N->type == XML_TEXT_NODE || N->type == XML_CDATA_SECTION_NODE; }

void WriteValue(TQnDocument& Doc, const std::string& Path, const std::string& Value) {
  // Refused before the path makes any element.
  qnCheckNoNul(Value);
  TQnDocState& d = Doc.State();
  TQnEditScope scope(d);
  xmlNodePtr e = qnResolveValuePath(d, Path, Doc.CurrentElement(), true, true);
  if (!e) throw Exception("Cannot write to node " + Path);
  if (qnHasChildElement(e)) throw Exception("Error writing to non-terminal node");
  qnWriteText(d, e, qnToUtf8(Value));
}

}  // namespace

// --- shared with the other editing files

void qnNormalizeTexts(TQnDocState& D, xmlNodePtr Element) {
  if (!Element) return;
  TQnEditScope scope(D);
  ++D.SuppressCount;
  try {
    std::vector<xmlNodePtr> pending{Element};
    while (!pending.empty()) {
      xmlNodePtr n = pending.back();
      pending.pop_back();
      for (xmlNodePtr c = n->children; c;) {
        if (c->type == XML_ELEMENT_NODE) {
          pending.push_back(c);
          c = c->next;
          continue;
        }
        if (c->type != XML_TEXT_NODE) {
          c = c->next;
          continue;
        }
        // The text stays the same, so the merge is not reported: suppressed
        // removals, and data appended in place.
        while (c->next && c->next->type == XML_TEXT_NODE) {
          xmlNodePtr next = c->next;
          if (next->content) xmlNodeAddContent(c, next->content);
          qnDomRemove(D, next);
          if (c->next == next) break;
        }
        xmlNodePtr after = c->next;
        if (!c->content || !*c->content) qnDomRemove(D, c);
        c = after;
      }
    }
  } catch (...) {
    --D.SuppressCount;
    throw;
  }
  --D.SuppressCount;
}

xmlNodePtr qnResolveValuePath(TQnDocState& D, const std::string& Path, xmlNodePtr Base, bool Unique, bool Create) {
  if (!D.Dom) return nullptr;
  if (qnIsNPath(Path)) return qnElementOfNPath(D.Dom, Path);
  if (!Base) Base = xmlDocGetRootElement(D.Dom);
  if (Path.empty()) return Base;
  if (IsPlainPath(Path)) {
    xmlNodePtr node = Base;
    size_t pos = 0;
    if (Path[0] == '/') {
      node = reinterpret_cast<xmlNodePtr>(D.Dom);
      pos = 1;
    }
    bool stepped = false;
    while (node && pos <= Path.size()) {
      const size_t slash = Path.find('/', pos);
      const std::string step = qnTrim(Path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos));
      if (step.empty()) break;
      stepped = true;
      xmlNodePtr next = ChildNamed(node, qnToUtf8(step));
      if (!next) {
        if (!Create) return nullptr;
        // A document holds one document element: a path naming another
        // one cannot be created.
        if (node->type == XML_DOCUMENT_NODE && xmlDocGetRootElement(D.Dom)) return nullptr;
        next = AppendNewElement(D, node, step);
      }
      node = next;
      if (slash == std::string::npos) break;
      pos = slash + 1;
    }
    return stepped ? node : nullptr;
  }
  const TQnNodeList nodes = qnXPathNodes(D.Dom, Base, Path);
  if (nodes.size() > 1 && Unique) throw Exception("An ambiguous element path");
  if (!nodes.empty()) {
    if (!qnIsElement(nodes[0])) throw EInvalidCast("Invalid class typecast");
    return nodes[0];
  }
  if (!Create) return nullptr;
  const size_t slash = Path.rfind('/');
  xmlNodePtr parent = slash == std::string::npos ? Base : qnResolveValuePath(D, Path.substr(0, slash), Base, Unique, true);
  if (!parent) return nullptr;
  return AppendNewElement(D, parent, slash == std::string::npos ? Path : Path.substr(slash + 1));
}

void qnWriteText(TQnDocState& D, xmlNodePtr Node, const std::string& Utf8) {
  if (!Node) return;
  // Refused before an element's content is taken away for the new text.
  qnCheckNoNul(Utf8);
  const std::string value = WithoutCr(Utf8);
  switch (Node->type) {
    case XML_ATTRIBUTE_NODE:
      if (Node->parent && qnNodeValue(Node) != value)
        qnDomSetAttribute(D, Node->parent, qnFromUtf8(qnQualifiedName(Node)), value);
      return;
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
      if (qnNodeValue(Node) != value) qnDomSetCharData(D, Node, value);
      return;
    case XML_ELEMENT_NODE:
      break;
    default:
      throw Exception("Cannot write node value");
  }
  // Only a lone text or CDATA child takes the value in place; a lone comment
  // is content of another kind and goes with the rest. A CDATA section may
  // take any text: the writer splits a "]]>" in it over two sections.
  xmlNodePtr only = Node->children && !Node->children->next ? Node->children : nullptr;
  if (only && IsTextLike(only)) {
    if (qnNodeValue(only) != value) qnDomSetCharData(D, only, value);
    return;
  }
  TQnEditScope scope(D);
  TQnDocument& doc = *D.Owner;
  const bool changed = D.Changed;
  bool removedElements = false;
  xmlNodePtr text = nullptr;
  doc.BeginUpdate();
  try {
    while (xmlNodePtr c = Node->children) {
      if (c->type == XML_ELEMENT_NODE) removedElements = true;
      qnDomRemove(D, c);
      if (Node->children == c) {
        // Node is outside the tree (an element already removed): its child
        // is parked with no report, as the adapter does for the tree.
        xmlUnlinkNode(c);
        D.Parked.insert(c);
      }
    }
    // A placeholder, so that writing the value is always a change of data.
    text = qnDomCreateText(D, " ");
    qnDomAppendChild(D, Node, text);
    // The rebuild itself is not reported, only the new text; but removed
    // child elements are news that listeners must get.
    if (!removedElements) D.Changed = false;
  } catch (...) {
    if (text && !text->parent) qnDomFreeNode(text);
    doc.EndUpdate();
    D.Changed = D.Changed || changed;
    throw;
  }
  doc.EndUpdate();
  D.Changed = D.Changed || changed;
  qnDomSetCharData(D, text, value);
}

// --- values

std::string TQnDocument::Values(const std::string& Path) {
  TQnDocState& d = *FState;
  xmlNodePtr e = qnResolveValuePath(d, Path, CurrentElement(), false, false);
  if (!e) return {};
  try {
    qnNormalizeTexts(d, e);
  } catch (const std::exception&) {
    // The text reads the same without it.
  }
  return qnFromUtf8(qnTextContent(e));
}

void TQnDocument::SetValues(const std::string& Path, const std::string& Value) { WriteValue(*this, Path, Value); }

void TQnDocument::SetValuesEach(const std::vector<std::pair<std::string, std::string>>& PathValues) {
  // A value that cannot be written stops the list before any is.
  for (const auto& pathValue : PathValues) qnCheckNoNul(pathValue.second);
  TQnDocState& d = *FState;
  // A listener may change the tree between two writes: each write then
  // looks for its element again.
  if (!d.Listeners.empty()) {
    for (const auto& [path, value] : PathValues) WriteValue(*this, path, value);
    return;
  }
  // The children of the current element by name, the first of each name as
  // ChildNamed finds it. Valid while nothing but these writes changes the
  // tree (no listener runs other code meanwhile, and a text write replaces
  // only what stands below its element); a write by a longer path, which
  // may add children anywhere, drops it.
  std::unordered_map<std::string, xmlNodePtr> children;
  bool indexed = false;
  for (const auto& [path, value] : PathValues) {
    xmlNodePtr base = CurrentElement();
    const bool oneName = d.Dom && base && !path.empty() && path[0] != '/' &&
                         path.find('/') == std::string::npos && !qnIsNPath(path) && IsPlainPath(path);
    const std::string step = oneName ? qnTrim(path) : std::string();
    if (step.empty()) {
      indexed = false;
      WriteValue(*this, path, value);
      continue;
    }
    if (!indexed) {
      children.clear();
      for (xmlNodePtr c = qnFirstChildElement(base); c; c = qnNextSiblingElement(c))
        children.try_emplace(qnQualifiedName(c), c);
      indexed = true;
    }
    TQnEditScope scope(d);
    xmlNodePtr e;
    if (const auto found = children.find(qnToUtf8(step)); found != children.end()) {
      e = found->second;
    } else {
      e = AppendNewElement(d, base, step);
      children.try_emplace(qnQualifiedName(e), e);
    }
    if (qnHasChildElement(e)) throw Exception("Error writing to non-terminal node");
    qnWriteText(d, e, qnToUtf8(value));
  }
}

std::string TQnDocument::ValueT(const std::string& Path, const std::string& Default) {
  std::string v = Values(Path);
  return v.empty() ? Default : v;
}

void TQnDocument::SetValueT(const std::string& Path, const std::string& Default, const std::string& Value) {
  WriteValue(*this, Path, Value.empty() ? Default : Value);
}

int32_t TQnDocument::ValueI(const std::string& Path, int32_t Default) { return qnToInteger(Values(Path), Default); }

void TQnDocument::SetValueI(const std::string& Path, int32_t Default, int32_t Value) {
  WriteValue(*this, Path, qnIntToStr(Value == INT32_MAX ? Default : Value));
}

double TQnDocument::ValueF(const std::string& Path, double Default) { return qnToDouble(Values(Path), Default); }

void TQnDocument::SetValueF(const std::string& Path, double Default, double Value) {
  WriteValue(*this, Path, qnFormatByTemplate(Value, Default));
}

int32_t TQnDocument::ValueD(const std::string& Path, int32_t Default) { return qnToDate(Values(Path), Default); }

void TQnDocument::SetValueD(const std::string& Path, int32_t Default, int32_t Value) {
  WriteValue(*this, Path, qnDateToStr(Value == 0 ? Default : Value));
}

bool TQnDocument::ValueB(const std::string& Path, bool Default) { return qnToBoolean(Values(Path), Default); }

void TQnDocument::SetValueB(const std::string& Path, bool, bool Value) {
  WriteValue(*this, Path, qnBooleanToStr(Value));
}

// --- attributes

std::string TQnDocument::Attrs(const std::string& Path, const std::string& Name) {
  xmlNodePtr e = qnResolveValuePath(*FState, Path, CurrentElement(), false, false);
  if (!e) return {};
  xmlAttrPtr a = AttributeNamed(e, qnToUtf8(Name));
  return a ? qnFromUtf8(qnNodeValue(reinterpret_cast<xmlNodePtr>(a))) : std::string();
}

void TQnDocument::SetAttrs(const std::string& Path, const std::string& Name, const std::string& Value) {
  qnCheckNoNul(Value);
  TQnDocState& d = *FState;
  TQnEditScope scope(d);
  xmlNodePtr e = qnResolveValuePath(d, Path, CurrentElement(), true, true);
  if (!e) return;
  const std::string value = qnToUtf8(Value);
  if (xmlAttrPtr a = AttributeNamed(e, qnToUtf8(Name))) {
    if (qnNodeValue(reinterpret_cast<xmlNodePtr>(a)) == value) return;
    // A changed attribute moves behind the others.
    qnDomRemoveAttribute(d, a);
  }
  qnDomSetAttribute(d, e, Name, value);
}

void TQnDocument::XRemoveAttr(const std::string& Names) {
  TQnDocState& d = *FState;
  xmlNodePtr e = CurrentElement();
  if (!e) return;
  std::vector<std::string> names;
  std::string rest = Names;
  while (!rest.empty()) {
    const std::string item = qnNextToken(rest, ';');
    if (!item.empty()) names.push_back(qnToUtf8(item));
  }
  TQnEditScope scope(d);
  for (xmlAttrPtr a = e->properties; a;) {
    xmlAttrPtr next = a->next;
    const std::string name = qnQualifiedName(reinterpret_cast<xmlNodePtr>(a));
    for (const std::string& n : names)
      if (n == name) {
        qnDomRemoveAttribute(d, a);
        break;
      }
    a = next;
  }
}

// --- other writes

void TQnDocument::SetIsSpecified(const std::string& Path, bool Value) {
  int count = 0;
  try {
    DocAccessPath(Path);
    count = XCount();
    if (!Value) qnDeleteSetMembers(*this);
  } catch (...) {
    DocRelease();
    throw;
  }
  DocRelease();
  if (Value && count == 0) WriteValue(*this, Path, std::string());
}

void TQnDocument::SetXText(const std::string& Value) {
  xmlNodePtr n = CurrentNode();
  if (!n) throw Exception("Cannot write node value");
  TQnEditScope scope(*FState);
  qnWriteText(*FState, n, qnToUtf8(Value));
}

void TQnDocument::SetXValue(const std::string& Value) { SetXText(Value); }

// --- texts built from values

std::string TQnDocument::XSubstitute(const std::string& Template) {
  std::string result;
  std::string rest = Template;
  for (;;) {
    const size_t open = rest.find("$(");
    if (open == std::string::npos) break;
    result += rest.substr(0, open);
    rest.erase(0, open + 2);
    const size_t close = rest.find(')');
    if (close == std::string::npos || close == 0) {
      result += "$(";
      break;
    }
    try {
      result += Values(rest.substr(0, close));
    } catch (const std::exception&) {
      // An unreadable path contributes nothing.
    }
    rest.erase(0, close + 1);
  }
  return result + rest;
}

std::string TQnDocument::XCompile() {
  TQnDocState& d = *FState;
  xmlNodePtr e = CurrentElement();
  if (!e) return {};
  constexpr size_t kEnough = 250;
  std::string text;
  BeginSuppress();
  try {
    // Depth first; after any element is done the walk ends once the text
    // is long enough.
    std::vector<xmlNodePtr> pending{e};
    while (!pending.empty() && text.size() <= kEnough) {
      xmlNodePtr n = pending.back();
      pending.pop_back();
      try {
        qnNormalizeTexts(d, n);
      } catch (const std::exception&) {
      }
      if (qnHasChildElement(n)) {
        std::vector<xmlNodePtr> children;
        for (xmlNodePtr c = qnFirstChildElement(n); c; c = qnNextSiblingElement(c)) children.push_back(c);
        pending.insert(pending.end(), children.rbegin(), children.rend());
      } else {
        text += ' ';
        text += qnFromUtf8(qnTextContent(n));
      }
    }
  } catch (...) {
    EndSuppress();
    throw;
  }
  EndSuppress();
  return qnStringPreview(text, 255);
}

}  // namespace qn
