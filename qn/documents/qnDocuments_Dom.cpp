// Node helpers and the change adapter of the document unit; see
// qnDocuments_Dom.h for the rules every edit keeps.
#include "qn/documents/qnDocuments_Dom.h"

#include <libxml/valid.h>

#include <algorithm>

#include "platform/rtl/rtlCodePage.h"

namespace qn {

std::string qnToUtf8(const std::string& Cp1250) { return qnCp1250ToUtf8(Cp1250); }
std::string qnFromUtf8(const xmlChar* Utf8) { return Utf8 ? qnUtf8ToCp1250(qnC(Utf8)) : std::string(); }
std::string qnFromUtf8(const std::string& Utf8) { return qnUtf8ToCp1250(Utf8); }

bool qnIsElement(const xmlNode* N) { return N && N->type == XML_ELEMENT_NODE; }

xmlNodePtr qnFirstChildElement(const xmlNode* N) {
  if (!N || N->type == XML_ATTRIBUTE_NODE || N->type == XML_ENTITY_REF_NODE) return nullptr;
  for (xmlNodePtr c = N->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) return c;
  return nullptr;
}

xmlNodePtr qnNextSiblingElement(const xmlNode* N) {
  if (!N || N->type == XML_ATTRIBUTE_NODE) return nullptr;
  for (xmlNodePtr c = N->next; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) return c;
  return nullptr;
}

xmlNodePtr qnPreviousSiblingElement(const xmlNode* N) {
  if (!N || N->type == XML_ATTRIBUTE_NODE) return nullptr;
  for (xmlNodePtr c = N->prev; c; c = c->prev)
    if (c->type == XML_ELEMENT_NODE) return c;
  return nullptr;
}

xmlNodePtr qnParentElement(const xmlNode* N) {
  if (!N) return nullptr;
  for (xmlNodePtr p = N->parent; p; p = p->parent)
    if (p->type == XML_ELEMENT_NODE) return p;
  return nullptr;
}

bool qnHasChildElement(const xmlNode* N) { return qnFirstChildElement(N) != nullptr; }

std::string qnQualifiedName(const xmlNode* N) {
  if (!N) return {};
  switch (N->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE: {
      std::string s;
      if (N->ns && N->ns->prefix) {
        s = qnC(N->ns->prefix);
        s += ':';
      }
      if (N->name) s += qnC(N->name);
      return s;
    }
    case XML_TEXT_NODE: return "#text";
    case XML_CDATA_SECTION_NODE: return "#cdata-section";
    case XML_COMMENT_NODE: return "#comment";
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE: return "#document";
    case XML_DOCUMENT_FRAG_NODE: return "#document-fragment";
    default: return N->name ? qnC(N->name) : std::string();
  }
}

std::string qnNodeValue(const xmlNode* N) {
  if (!N) return {};
  switch (N->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
      return N->content ? qnC(N->content) : std::string();
    case XML_ATTRIBUTE_NODE: {
      xmlChar* v = xmlNodeGetContent(N);
      std::string s = v ? qnC(v) : "";
      xmlFree(v);
      return s;
    }
    default: return {};
  }
}

std::string qnTextContent(const xmlNode* N) {
  if (!N) return {};
  xmlChar* v = xmlNodeGetContent(N);
  std::string s = v ? qnC(v) : "";
  xmlFree(v);
  return s;
}

bool qnIsAttached(const xmlNode* N, const xmlDoc* Doc) {
  if (!N || !Doc || N->doc != Doc) return false;
  const xmlNode* p = N;
  while (p->parent) p = p->parent;
  return p == reinterpret_cast<const xmlNode*>(Doc);
}

bool qnIsInside(const xmlNode* N, const xmlNode* A) {
  for (; N; N = N->parent)
    if (N == A) return true;
  return false;
}

bool qnIsNPath(const std::string& S) {
  if (S.empty() || S[0] != '_') return false;
  for (char c : S)
    if (c != '_' && !qnIsDigitChar(c)) return false;
  return true;
}

xmlNodePtr qnElementOfNPath(xmlDocPtr Doc, const std::string& NPath) {
  if (!Doc) return nullptr;
  xmlNodePtr node = reinterpret_cast<xmlNodePtr>(Doc);
  size_t pos = 1;  // past the leading "_"
  // Each step is cut off at the next "_"; the walk ends when the text is
  // used up, so a trailing "_" adds no step.
  while (pos < NPath.size()) {
    const size_t end = std::min(NPath.find('_', pos), NPath.size());
    long long n = 0;
    bool ok = end > pos;
    for (size_t i = pos; ok && i < end; ++i) {
      n = n * 10 + (NPath[i] - '0');
      ok = n <= INT32_MAX;
    }
    if (!ok || n <= 0) return nullptr;
    node = qnFirstChildElement(node);
    while (node && --n > 0) node = qnNextSiblingElement(node);
    if (!node) return nullptr;
    pos = end + 1;
  }
  return node == reinterpret_cast<xmlNodePtr>(Doc) ? nullptr : node;
}

namespace {

void Link(xmlNodePtr Parent, xmlNodePtr Node, xmlNodePtr Ref) {
  Node->parent = Parent;
  if (Ref) {
    Node->next = Ref;
    Node->prev = Ref->prev;
    if (Ref->prev) Ref->prev->next = Node;
    else Parent->children = Node;
    Ref->prev = Node;
  } else {
    Node->next = nullptr;
    Node->prev = Parent->last;
    if (Parent->last) Parent->last->next = Node;
    else Parent->children = Node;
    Parent->last = Node;
  }
}

xmlNodePtr RootOf(xmlNodePtr N) {
  while (N->parent) N = N->parent;
  return N;
}

// Identifiers registered by the parser (xml:id) would let id() reach a
// removed element; they leave with the subtree.
void ForgetIds(xmlDocPtr Doc, xmlNodePtr Node) {
  if (!Doc || !Doc->ids) return;
  auto forgetAttrs = [Doc](xmlNodePtr e) {
    for (xmlAttrPtr a = e->properties; a; a = a->next)
      if (a->atype == XML_ATTRIBUTE_ID) xmlRemoveID(Doc, a);
  };
  if (Node->type == XML_ATTRIBUTE_NODE) {
    auto a = reinterpret_cast<xmlAttrPtr>(Node);
    if (a->atype == XML_ATTRIBUTE_ID) xmlRemoveID(Doc, a);
    return;
  }
  if (Node->type != XML_ELEMENT_NODE) return;
  xmlNodePtr n = Node;
  for (;;) {
    if (n->type == XML_ELEMENT_NODE) forgetAttrs(n);
    if (n->type == XML_ELEMENT_NODE && n->children) {
      n = n->children;
      continue;
    }
    while (n != Node && !n->next) n = n->parent;
    if (n == Node) return;
    n = n->next;
  }
}

// Parks a removed node with the tree it came from: a listener may have
// replaced the tree meanwhile, and a node must be freed before its tree.
void Park(TQnDocState& D, xmlNodePtr Node) {
  if (Node->doc != D.Dom)
    for (TQnDocState::TRetired& r : D.Retired)
      if (r.Dom == Node->doc) {
        r.Parked.insert(Node);
        return;
      }
  D.Parked.insert(Node);
}

// Takes a parked root back (it is being linked again), wherever it waits.
void Unpark(TQnDocState& D, xmlNodePtr Node) {
  if (D.Parked.erase(Node)) return;
  for (TQnDocState::TRetired& r : D.Retired)
    if (r.Dom == Node->doc) r.Parked.erase(Node);
}

void CheckName(const std::string& Utf8, const std::string& Shown) {
  if (Utf8.empty() || xmlValidateName(qnX(Utf8), 0) != 0)
    throw EDomInvalidCharacterError("Invalid character error in name \"" + Shown + "\"");
}

// Takes Node out of wherever it is so that it can be linked again: a node of
// the tree is removed with its report, a parked root is taken back, a node
// inside a parked subtree is cut out silently.
void Detach(TQnDocState& D, xmlNodePtr Node) {
  if (Node->parent && qnIsAttached(Node, D.Dom)) qnDomRemove(D, Node);
  // Whatever the listeners of that removal did, Node leaves its place now
  // (they may have removed an ancestor, leaving it inside a parked subtree).
  if (Node->parent) xmlUnlinkNode(Node);
  Unpark(D, Node);
}

}  // namespace

xmlNodePtr qnDomCreateElement(TQnDocState& D, const std::string& Name, xmlNodePtr Context) {
  const std::string utf8 = qnToUtf8(Name);
  CheckName(utf8, Name);
  int len = 0;
  const xmlChar* local = xmlSplitQName3(qnX(utf8), &len);
  xmlNsPtr ns = nullptr;
  if (local && Context) {
    const std::string prefix = utf8.substr(0, static_cast<size_t>(len));
    ns = xmlSearchNs(D.Dom, Context, qnX(prefix));
  }
  xmlNodePtr e = xmlNewDocNode(D.Dom, ns, ns ? local : qnX(utf8), nullptr);
  if (!e) throw Exception("Out of memory creating element " + Name);
  return e;
}

void qnCheckNoNul(std::string_view Value) {
  // libxml2 keeps values as C strings: a NUL would silently end the value.
  if (Value.find('\0') != std::string_view::npos)
    throw Exception("A document value cannot hold the byte #0 (NUL)");
}

xmlNodePtr qnDomCreateText(TQnDocState& D, const std::string& Utf8) {
  qnCheckNoNul(Utf8);
  xmlNodePtr t = xmlNewDocTextLen(D.Dom, qnX(Utf8), static_cast<int>(Utf8.size()));
  if (!t) throw Exception("Out of memory creating text");
  return t;
}

void qnDomAppendChild(TQnDocState& D, xmlNodePtr Parent, xmlNodePtr Node) {
  qnDomInsertBefore(D, Parent, Node, nullptr);
}

void qnDomInsertBefore(TQnDocState& D, xmlNodePtr Parent, xmlNodePtr Node, xmlNodePtr Ref) {
  if (!Parent || !Node || Node->type == XML_ATTRIBUTE_NODE || Node->doc != Parent->doc)
    throw Exception("Invalid node insertion");
  if (Ref && Ref->parent != Parent) throw Exception("Invalid node insertion");
  if (qnIsInside(Parent, Node)) throw Exception("Cannot insert a node into itself");
  if (Ref == Node) Ref = Node->next;
  // A node of a tree (or parked) stays the document's; a fresh one is the
  // caller's until it is linked.
  bool owned = Node->parent || D.Parked.count(Node);
  for (const TQnDocState::TRetired& r : D.Retired) owned = owned || r.Parked.count(Node);
  Detach(D, Node);
  // Taking Node out reports a removal, and the listeners may have moved the
  // reference node or the parent meanwhile; Node then stays removed.
  if ((Ref && Ref->parent != Parent) || qnIsInside(Parent, Node)) {
    if (owned) Park(D, Node);
    throw Exception("Invalid node insertion");
  }
  Link(Parent, Node, Ref);
  if (qnIsAttached(Parent, D.Dom)) qnNodeInserted(D, Node);
}

void qnDomRemove(TQnDocState& D, xmlNodePtr Node) {
  if (!Node || Node->type == XML_DOCUMENT_NODE || !qnIsAttached(Node, D.Dom)) return;
  if (Node->type == XML_ATTRIBUTE_NODE) {
    qnDomRemoveAttribute(D, reinterpret_cast<xmlAttrPtr>(Node));
    return;
  }
  if (D.SelectedElement && qnIsInside(D.SelectedElement, Node)) {
    D.SelectedElement = nullptr;
    qnSelectionChanged(D);
  }
  qnNodeRemoved(D, Node);
  // A listener may have removed it already.
  if (!qnIsAttached(Node, D.Dom)) return;
  xmlUnlinkNode(Node);
  ForgetIds(D.Dom, Node);
  D.Parked.insert(Node);
  // A listener may have selected inside Node again while hearing of it.
  if (D.SelectedElement && qnIsInside(D.SelectedElement, Node)) {
    D.SelectedElement = nullptr;
    qnSelectionChanged(D);
  }
}

namespace {

// The namespace declaration of Element that an attribute named Utf8Name
// ("xmlns" or "xmlns:" and a prefix) would make again; null for any other
// name.
xmlNsPtr DeclarationNamed(xmlNodePtr Element, const std::string& Utf8Name) {
  std::string_view name = Utf8Name;
  if (!name.starts_with("xmlns")) return nullptr;
  name.remove_prefix(5);
  if (!name.empty() && !name.starts_with(':')) return nullptr;
  const bool plain = name.empty();
  if (!plain) name.remove_prefix(1);
  for (xmlNsPtr ns = Element->nsDef; ns; ns = ns->next)
    if (plain ? !ns->prefix : ns->prefix && name == qnC(ns->prefix)) return ns;
  return nullptr;
}

}  // namespace

void qnDomSetAttribute(TQnDocState& D, xmlNodePtr Element, const std::string& Name, const std::string& Utf8Value) {
  if (!qnIsElement(Element)) throw Exception("Attributes belong to elements");
  qnCheckNoNul(Utf8Value);
  const std::string utf8 = qnToUtf8(Name);
  CheckName(utf8, Name);
  // A namespace the element declares already gets its new name where it is
  // declared: an attribute of that name beside the declaration would
  // declare it twice, and the text written could not be read again.
  if (xmlNsPtr declared = DeclarationNamed(Element, utf8)) {
    if (xmlStrEqual(declared->href, qnX(Utf8Value))) return;
    xmlFree(const_cast<xmlChar*>(declared->href));
    declared->href = xmlStrdup(qnX(Utf8Value));
    if (qnIsAttached(Element, D.Dom)) qnElementChanged(D, Element);
    return;
  }
  int len = 0;
  const xmlChar* local = xmlSplitQName3(qnX(utf8), &len);
  xmlNsPtr ns = nullptr;
  if (local) ns = xmlSearchNs(D.Dom, Element, qnX(utf8.substr(0, static_cast<size_t>(len))));
  if (ns) xmlSetNsProp(Element, ns, local, qnX(Utf8Value));
  else xmlSetNsProp(Element, nullptr, qnX(utf8), qnX(Utf8Value));
  if (qnIsAttached(Element, D.Dom)) qnElementChanged(D, Element);
}

void qnDomRemoveAttribute(TQnDocState& D, xmlAttrPtr Attr) {
  if (!Attr || !Attr->parent) return;
  xmlNodePtr element = Attr->parent;
  const bool attached = qnIsAttached(element, D.Dom);
  xmlUnlinkNode(reinterpret_cast<xmlNodePtr>(Attr));
  ForgetIds(Attr->doc, reinterpret_cast<xmlNodePtr>(Attr));
  Park(D, reinterpret_cast<xmlNodePtr>(Attr));
  if (attached) qnElementChanged(D, element);
}

void qnDomSetCharData(TQnDocState& D, xmlNodePtr Node, const std::string& Utf8) {
  if (!Node) return;
  switch (Node->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
      break;
    default:
      throw Exception("Node holds no character data");
  }
  qnCheckNoNul(Utf8);
  xmlNodeSetContentLen(Node, qnX(Utf8), static_cast<int>(Utf8.size()));
  if (!qnIsAttached(Node, D.Dom)) return;
  if (Node->parent && Node->parent == D.SelectedElement) qnSelectedContentChanged(D);
  else qnElementChanged(D, Node);
}

void qnDomFreeParked(TQnDocState& D) {
  if (D.EditDepth > 0 || (D.Parked.empty() && D.Retired.empty())) return;
  // Whatever the level-0 cursor still holds stays: a parked subtree it
  // stands in (an operation that replaced the document element while
  // cursors were saved), a replaced tree it stands in.
  std::unordered_set<xmlNodePtr> keep;
  std::unordered_set<const xmlDoc*> heldDocs;
  if (D.Current)
    for (xmlNodePtr n : *D.Current) {
      if (!n) continue;
      heldDocs.insert(n->doc);
      if (n->type != XML_DOCUMENT_NODE) keep.insert(RootOf(n));
    }
  // Nodes go before the trees they were made in.
  std::vector<xmlNodePtr> nodes;
  std::vector<xmlDocPtr> docs;
  std::vector<TQnDocState::TRetired> retired;
  retired.swap(D.Retired);
  for (TQnDocState::TRetired& r : retired) {
    if (heldDocs.count(r.Dom)) {
      D.Retired.push_back(std::move(r));
      continue;
    }
    nodes.insert(nodes.end(), r.Parked.begin(), r.Parked.end());
    docs.push_back(r.Dom);
  }
  std::unordered_set<xmlNodePtr> parked;
  parked.swap(D.Parked);
  for (xmlNodePtr n : parked) {
    if (keep.count(n)) D.Parked.insert(n);
    else nodes.push_back(n);
  }
  for (xmlNodePtr n : nodes) qnDomFreeNode(n);
  for (xmlDocPtr d : docs) qnFreeDom(d);
}

void qnDomFreeNode(xmlNodePtr Node) {
  if (!Node) return;
  qnDomRetireBookmarks(Node);
  if (Node->type == XML_ATTRIBUTE_NODE) xmlFreeProp(reinterpret_cast<xmlAttrPtr>(Node));
  else xmlFreeNode(Node);
}

}  // namespace qn
