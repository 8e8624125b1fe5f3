// The document cursor: the current node set, the index into it and the
// stack of saved pairs; every form of path that positions it; navigation;
// read-only views of the node at the cursor; labels.
//
// Every positioning operation pushes exactly one level, also when it
// raises, so that callers can keep their DocRelease in a finally block.
// Node sets are snapshots; a set may hold nodes that an edit removed since
// (they stay parked until the stack is back at level 0), so views read them
// safely but only nodes still in the tree are ever handed out as bookmarks
// or pushed from bookmarks and labels.
#include <libxml/xpathInternals.h>

#include <algorithm>
#include <cmath>

#include "platform/rtl/rtlCodePage.h"
#include "qn/documents/qnDocuments_Dom.h"
#include "qn/common/qnCommon_Texts.h"

namespace qn {

// SavedSets and SavedIndexes grow and shrink together, entry i of one belonging to entry i of the
// other. The new level starts at its first node, and "no set" takes up a level like any other.
void qnPushSet(TQnDocState& D, TQnNodeSet Set) {
  D.SavedSets.push_back(std::move(D.Current));
  D.SavedIndexes.push_back(D.Index);
  D.Current = std::move(Set);
  D.Index = 0;
}

// Unwinds to the pair of level 0 without freeing parked nodes. That is left to the caller, which
// may first have to replace the set restored here.
void qnPopAll(TQnDocState& D) {
  while (!D.SavedSets.empty()) {
    D.Current = std::move(D.SavedSets.back());
    D.Index = D.SavedIndexes.back();
    D.SavedSets.pop_back();
    D.SavedIndexes.pop_back();
  }
}

namespace {

// A null node gives an empty set, which is not the same as no set: with no set DocAccessPath
// evaluates a relative path without a context node, with an empty set it finds nothing.
TQnNodeSet One(xmlNodePtr N) {
  TQnNodeList l;
  if (N) l.push_back(N);
  return l;
}

// Elements count from 1 among their element siblings. Other nodes get the number of elements
// before them: in "<a/>text<b/>" the text has 1 and b has 2.
int ElementPosition(const xmlNode* N) {
  int n = N->type == XML_ELEMENT_NODE ? 1 : 0;
  if (N->type == XML_ATTRIBUTE_NODE) return 0;
  for (const xmlNode* p = N->prev; p; p = p->prev)
    if (p->type == XML_ELEMENT_NODE) ++n;
  return n;
}

// Only the five predefined entities are resolved. Any other reference stays visible by its name,
// so "&nbsp;" reads as "[nbsp]".
void AppendReference(const xmlNode* N, std::string& Out) {
  const std::string name = N->name ? qnC(N->name) : "";
  if (name == "lt") Out += '<';
  else if (name == "gt") Out += '>';
  else if (name == "amp") Out += '&';
  else if (name == "apos") Out += '\'';
  else if (name == "quot") Out += '"';
  else Out += "[" + name + "]";
}

// The text below a container node, iteratively: comments and processing
// instructions contribute nothing, entity references their fixed forms.
void AppendSubtreeText(const xmlNode* N, std::string& Out) {
  const xmlNode* n = N->children;
  while (n) {
    switch (n->type) {
      case XML_TEXT_NODE:
      case XML_CDATA_SECTION_NODE:
        if (n->content) Out += qnC(n->content);
        break;
      // The walk must not descend here: in libxml2 the child of a reference is the entity's
      // declaration, whose parent links do not lead back to N.
      case XML_ENTITY_REF_NODE:
        AppendReference(n, Out);
        break;
      case XML_ELEMENT_NODE:
      case XML_DOCUMENT_FRAG_NODE:
        if (n->children) {
          n = n->children;
          // Goes on with the while loop at the first child, whereas a break only leaves the switch
          // and moves on to the next sibling or up.
          continue;
        }
        break;
      default:
        break;
    }
    while (n != N && !n->next) n = n->parent;
    // Having climbed back to N, the walk is complete. Going on would read the siblings of N.
    if (n == N) return;
    n = n->next;
  }
}

// NodeText: the text of a node as scripts read it.
void AppendNodeText(const xmlNode* N, std::string& Out) {
  switch (N->type) {
    case XML_ELEMENT_NODE:
    case XML_DOCUMENT_FRAG_NODE:
      AppendSubtreeText(N, Out);
      return;
    case XML_ATTRIBUTE_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_PI_NODE:
    case XML_COMMENT_NODE:
      Out += qnNodeValue(N);
      return;
    case XML_ENTITY_REF_NODE:
      AppendReference(N, Out);
      return;
    default:
      return;
  }
}

// Sort keys of DocAccessPathSorted: the result of the sort path at a node.
struct TSortKey {
  // Kind 3 stands for any other result type, and such keys compare equal. Number is filled for
  // kinds 0 and 1, Text for kind 2.
  int Kind;  // 0 boolean, 1 number, 2 text (strings and node sets)
  double Number;
  std::u16string Text;
  xmlNodePtr Node;
};

// The type of the XPath result picks the comparison. "@nr" yields a node set and sorts as text,
// "10" before "9", while "number(@nr)" yields numbers and sorts 9 before 10.
TSortKey KeyOf(xmlDocPtr Doc, xmlNodePtr Node, const std::string& SortPath) {
  TSortKey k{0, 0, {}, Node};
  xmlXPathObjectPtr r = qnXPathEval(Doc, Node, SortPath);
  switch (r->type) {
    case XPATH_BOOLEAN:
      k.Kind = 0;
      k.Number = r->boolval ? 1 : 0;
      break;
    case XPATH_NUMBER:
      k.Kind = 1;
      k.Number = r->floatval;
      break;
    case XPATH_STRING:
      k.Kind = 2;
      k.Text = qnUtf8ToUtf16(r->stringval ? qnC(r->stringval) : "");
      break;
    case XPATH_NODESET: {
      k.Kind = 2;
      std::string first;
      // Only the first node of the set counts. An empty set leaves the text empty, so nodes
      // without the sought value sort together.
      if (r->nodesetval && r->nodesetval->nodeNr > 0) {
        xmlNodePtr n = r->nodesetval->nodeTab[0];
        // For a namespace the table holds an xmlNs and not an xmlNode. Both have their type at the
        // same place, so it is tested before anything else is read.
        if (n->type != XML_NAMESPACE_DECL) first = qnTextContent(n);
        else if (reinterpret_cast<xmlNsPtr>(n)->href) first = qnC(reinterpret_cast<xmlNsPtr>(n)->href);
      }
      k.Text = qnUtf8ToUtf16(first);
      break;
    }
    default:
      k.Kind = 3;
      break;
  }
  xmlXPathFreeObject(r);
  return k;
}

// Orders two keys; <0, 0, >0. Keys of different kinds order by kind so that
// the comparison stays a strict weak order (the sort paths of scripts give
// one kind throughout); NaN comes before every number.
int CompareKeys(const TSortKey& A, const TSortKey& B) {
  if (A.Kind != B.Kind) return A.Kind < B.Kind ? -1 : 1;
  switch (A.Kind) {
    case 0:
    case 1: {
      const bool an = std::isnan(A.Number), bn = std::isnan(B.Number);
      // With plain "<" a NaN would equal every number: 1 and 2 would both equal NaN yet differ
      // from each other, and std::stable_sort requires equality to be transitive.
      if (an || bn) return an == bn ? 0 : (an ? -1 : 1);
      return A.Number < B.Number ? -1 : (A.Number > B.Number ? 1 : 0);
    }
    case 2:
      return qnCollateCompare(A.Text, B.Text);
    default:
      return 0;
  }
}

bool SameQName(const xmlNode* N, const std::string& Utf8) { return qnQualifiedName(N) == Utf8; }

// Returns the first match in document order. The name is expected in UTF-8, so callers convert a
// script's text with qnToUtf8 first.
xmlNodePtr ChildNamed(xmlNodePtr Parent, const std::string& Utf8) {
  for (xmlNodePtr c = qnFirstChildElement(Parent); c; c = qnNextSiblingElement(c))
    if (SameQName(c, Utf8)) return c;
  return nullptr;
}

}  // namespace

// Positions are gathered from the node upwards and written in reverse: the second child element of
// the root gives "_1_2". A null node gives an empty text.
std::string qnNodeNPath(TQnDomNode Node) {
  std::vector<int> positions;
  for (const xmlNode* n = Node; n && n->type != XML_DOCUMENT_NODE && n->type != XML_HTML_DOCUMENT_NODE;
       n = n->parent) {
    positions.push_back(ElementPosition(n));
    // An attribute stands in no child list: it has no siblings and no
    // parent node, so its NPath is "_0" whatever element carries it.
    if (n->type == XML_ATTRIBUTE_NODE) break;
  }
  std::string s;
  for (auto it = positions.rbegin(); it != positions.rend(); ++it) {
    s += '_';
    s += std::to_string(*it);
  }
  return s;
}

// Carries names without positions, so siblings of the same name share one path, such as
// "/list/item". The result is still UTF-8.
std::string qnNamePath(const xmlNode* Element) {
  std::vector<std::string> names;
  for (const xmlNode* n = Element; n && n->type == XML_ELEMENT_NODE; n = n->parent)
    names.push_back(qnQualifiedName(n));
  std::string s;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    s += '/';
    s += *it;
  }
  return s;
}

// --- positioning

TQnDomNode TQnDocument::CurrentNode() const {
  const TQnDocState& d = *FState;
  // The index may rest at -1 after Prior or MoveBy and at the size of the set after Next. Both
  // places read as no node, just like a missing set.
  if (!d.Current || d.Index < 0 || d.Index >= static_cast<int>(d.Current->size())) return nullptr;
  return (*d.Current)[static_cast<size_t>(d.Index)];
}

TQnDomNode TQnDocument::CurrentElement() const {
  xmlNodePtr n = CurrentNode();
  if (!n) return nullptr;
  if (n->type == XML_ELEMENT_NODE) return n;
  // A cursor on the document node stands for the root element. On an attribute or a text there is
  // no current element, and the parent is not taken instead.
  if (n->type == XML_DOCUMENT_NODE) return xmlDocGetRootElement(reinterpret_cast<xmlDocPtr>(n));
  return nullptr;
}

// An NPath and a path starting with "/" do not depend on the cursor; any other path starts at the
// current node. When a set exists but the cursor is on no node, a relative path gives no set.
void TQnDocument::DocAccessPath(const std::string& XPath) {
  TQnDocState& d = *FState;
  TQnNodeSet set;
  std::exception_ptr failure;
  try {
    if (XPath.empty() || !d.Dom) {
      // no set
    } else if (qnIsNPath(XPath)) {
      set = One(qnElementOfNPath(d.Dom, XPath));
    } else if (XPath[0] == '/' || !d.Current) {
      set = qnXPathNodes(d.Dom, nullptr, XPath);
    } else if (xmlNodePtr n = CurrentNode()) {
      set = qnXPathNodes(d.Dom, n, XPath);
    }
  } catch (...) {
    // An error is held back until the level has been pushed, so the caller's DocRelease removes
    // this level and not the one below it.
    set.reset();
    failure = std::current_exception();
  }
  qnPushSet(d, std::move(set));
  if (failure) std::rethrow_exception(failure);
}

void TQnDocument::DocAccessRoot() { DocAccessPath("/*"); }

void TQnDocument::DocAccessBookmark(TQnBookmark B) {
  TQnDocState& d = *FState;
  xmlNodePtr n = qnBookmarkNode(B);
  // A removed element keeps its id while it is parked, so finding the node is not enough: it must
  // also hang in this document's tree.
  if (!qnIsElement(n) || !qnIsAttached(n, d.Dom)) n = nullptr;
  qnPushSet(d, One(n));
}

void TQnDocument::DocAccessSelected() {
  TQnDocState& d = *FState;
  qnPushSet(d, One(d.SelectedElement));
}

// Unlike DocAccessPath, this has no branch for an NPath, and it needs a current node even for an
// absolute path once a set exists.
void TQnDocument::DocAccessPathSorted(const std::string& XPath, const std::string& SortPath) {
  TQnDocState& d = *FState;
  TQnNodeSet set;
  std::exception_ptr failure;
  try {
    TQnNodeList nodes;
    bool have = false;
    if (!d.Dom) {
    } else if (!d.Current) {
      nodes = qnXPathNodes(d.Dom, nullptr, XPath);
      have = true;
    } else if (xmlNodePtr n = CurrentNode()) {
      nodes = qnXPathNodes(d.Dom, n, XPath);
      have = true;
    }
    if (have) {
      std::string path = SortPath;
      bool descending = false;
      if (!path.empty() && path[0] == '!') {
        descending = true;
        path.erase(0, 1);
      }
      std::vector<TSortKey> keys;
      keys.reserve(nodes.size());
      // The sort path is evaluated once per node, before sorting starts. If it fails for one node,
      // the whole call ends with no set and the error.
      for (xmlNodePtr n : nodes) keys.push_back(KeyOf(d.Dom, n, path));
      std::stable_sort(keys.begin(), keys.end(), [descending](const TSortKey& a, const TSortKey& b) {
        const int c = CompareKeys(a, b);
        // Descending order turns the comparison round instead of reversing the result, so nodes
        // with equal keys keep their original order both ways. "!number(@nr)" puts 2, 10, 9 as 10,
        // 9, 2.
        return descending ? c > 0 : c < 0;
      });
      for (size_t i = 0; i < keys.size(); ++i) nodes[i] = keys[i].Node;
      set = std::move(nodes);
    }
  } catch (...) {
    set.reset();
    failure = std::current_exception();
  }
  qnPushSet(d, std::move(set));
  if (failure) std::rethrow_exception(failure);
}

namespace {

// DocAccessNew and DocAccessInsert.
xmlNodePtr CreatePath(TQnDocState& D, xmlNodePtr Context, const std::string& Name, bool Insert) {
  TQnEditScope scope(D);
  if (!Context) throw Exception("No current element to create elements in");
  auto place = [&](xmlNodePtr parent, xmlNodePtr e) {
    // Looked up anew for each parent, as every step of the path inserts into a different element.
    // Stays null when appending or when the parent has no child element.
    xmlNodePtr first = Insert ? qnFirstChildElement(parent) : nullptr;
    qnDomInsertBefore(D, parent, e, first);
  };
  std::string rest = Name;
  for (;;) {
    if (rest.compare(0, 2, "./") == 0) rest.erase(0, 2);
    const size_t slash = rest.find('/');
    const std::string step = rest.substr(0, slash);
    rest = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    // Text left after the slash makes this an intermediate step, which is reused if it exists. For
    // "a/b" an existing a is entered, but b is created even if a already has one. With "a/b/"
    // nothing is left after b, so b is the last step.
    if (!rest.empty()) {
      xmlNodePtr next = ChildNamed(Context, qnToUtf8(step));
      if (!next) {
        next = qnDomCreateElement(D, step, Context);
        try {
          place(Context, next);
        } catch (...) {
          // Frees the element that could not be placed. Elements created for earlier steps are not
          // taken back here.
          qnDomFreeNode(next);
          throw;
        }
      }
      Context = next;
      continue;
    }
    xmlNodePtr e = qnDomCreateElement(D, step, Context);
    try {
      place(Context, e);
    } catch (...) {
      qnDomFreeNode(e);
      throw;
    }
    return e;
  }
}

}  // namespace

void TQnDocument::DocAccessNew(const std::string& Name) {
  TQnDocState& d = *FState;
  // Open until the new element is pushed: a listener of the insertion may
  // reload, and the old tree must outlive the push.
  TQnEditScope scope(d);
  TQnNodeSet set;
  std::exception_ptr failure;
  try {
    // Without a current element CreatePath raises. The level is then pushed with no set before the
    // error goes on.
    set = One(CreatePath(d, CurrentElement(), Name, false));
  } catch (...) {
    set.reset();
    failure = std::current_exception();
  }
  qnPushSet(d, std::move(set));
  if (failure) std::rethrow_exception(failure);
}

void TQnDocument::DocAccessInsert(const std::string& Name) {
  TQnDocState& d = *FState;
  // Open until the new element is pushed: a listener of the insertion may
  // reload, and the old tree must outlive the push.
  TQnEditScope scope(d);
  TQnNodeSet set;
  std::exception_ptr failure;
  try {
    set = One(CreatePath(d, CurrentElement(), Name, true));
  } catch (...) {
    set.reset();
    failure = std::current_exception();
  }
  qnPushSet(d, std::move(set));
  if (failure) std::rethrow_exception(failure);
}

void TQnDocument::DocAccessNew2(const std::string& Name) {
  TQnDocState& d = *FState;
  // If the path already leads somewhere, its level is kept as the result and nothing is created.
  // An error leaves from here with that one level pushed.
  DocAccessPath(Name);
  if (!EoF()) return;
  // Drops the level of the failed search so that CurrentElement below is again the caller's
  // element, and so that only one level remains at the end.
  DocRelease();
  // Open until the last element is pushed: the listeners of each insertion
  // may remove what was created or reload, and the walk goes on below it.
  TQnEditScope scope(d);
  TQnNodeSet set;
  std::exception_ptr failure;
  try {
    std::string text = qnTrim(Name);
    xmlNodePtr context = CurrentElement();
    if (!text.empty() && text[0] == '/') {
      context = d.Dom ? xmlDocGetRootElement(d.Dom) : nullptr;
      text.erase(0, 1);
    }
    if (!context) throw Exception("No current element to create elements in");
    size_t pos = 0;
    // The position may equal the length after a trailing slash. The step is then empty and ends
    // the walk.
    while (pos <= text.size()) {
      const size_t slash = text.find('/', pos);
      const std::string step = qnTrim(text.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos));
      // An empty step ends the path: "a//b" stops at a, and a blank name pushes the starting
      // element itself.
      if (step.empty()) break;
      // The last step is searched for as well, unlike in CreatePath. With "a/b/c" and only a
      // present, b and c are created.
      xmlNodePtr next = ChildNamed(context, qnToUtf8(step));
      if (!next) {
        next = qnDomCreateElement(d, step, context);
        try {
          qnDomAppendChild(d, context, next);
        } catch (...) {
          qnDomFreeNode(next);
          throw;
        }
      }
      context = next;
      if (slash == std::string::npos) break;
      pos = slash + 1;
    }
    set = One(context);
  } catch (...) {
    set.reset();
    failure = std::current_exception();
  }
  qnPushSet(d, std::move(set));
  if (failure) std::rethrow_exception(failure);
}

void TQnDocument::DocAccessLabel(const std::string& Name) {
  TQnDocState& d = *FState;
  // The cache is emptied here, at the next use, and not when it became stale.
  if (d.LabelsStale) {
    d.LabelCache.clear();
    d.LabelsStale = false;
  }
  std::string key;
  bool found = false;
  for (int i = 0, n = d.Labels ? d.Labels->Count() : 0; i < n && !found; ++i) {
    std::string l = d.Labels->Get(i);
    // The first line whose part before "=" matches wins, without regard to letter case. The whole
    // line becomes the cache key, so a label given another path no longer hits its old entry.
    if (qnAnsiSameText(l.substr(0, l.find('=')), Name)) {
      key = std::move(l);
      found = true;
    }
  }
  if (!found) {
    // An unknown label pushes no set, whereas a known label that leads to no element pushes an
    // empty one.
    qnPushSet(d, std::nullopt);
    return;
  }
  const size_t eq = key.find('=');
  const std::string path = eq == std::string::npos ? std::string() : key.substr(eq + 1);
  xmlNodePtr element = nullptr;
  auto cached = d.LabelCache.find(key);
  if (cached != d.LabelCache.end()) {
    element = qnBookmarkNode(cached->second);
    // The cached id may be stale or name a removed element. The entry is then dropped and the path
    // is evaluated again below.
    if (!qnIsElement(element) || !qnIsAttached(element, d.Dom)) {
      element = nullptr;
      d.LabelCache.erase(cached);
    }
  }
  if (!element) {
    try {
      // Borrows a level just to evaluate the path. It is released before the final push, so the
      // call still adds exactly one.
      DocAccessPath(path);
      if (!EoF()) {
        element = CurrentElement();
        if (element) d.LabelCache[key] = qnNodeBookmark(element);
      }
    } catch (...) {
      // DocAccessPath has pushed its level even though it raised. It is exchanged for one without
      // a set, which the caller releases.
      DocRelease();
      qnPushSet(d, std::nullopt);
      throw;
    }
    DocRelease();
  }
  qnPushSet(d, One(element));
}

void TQnDocument::DocRelease() {
  TQnDocState& d = *FState;
  // Cleared before the check, so an unbalanced release raises and also leaves the cursor without a
  // set.
  d.Current.reset();
  if (d.SavedSets.empty()) throw Exception("Unbalanced pop operation");
  d.Current = std::move(d.SavedSets.back());
  d.Index = d.SavedIndexes.back();
  d.SavedSets.pop_back();
  d.SavedIndexes.pop_back();
  // Parked nodes are kept while saved sets remain, since any of those may still point at them.
  if (d.SavedSets.empty()) qnDomFreeParked(d);
}

void TQnDocument::DocReleaseAll() {
  TQnDocState& d = *FState;
  qnPopAll(d);
  // The set of level 0 is replaced before the parked nodes are freed, as it may itself hold some
  // of them.
  d.Current = One(d.Dom ? xmlDocGetRootElement(d.Dom) : nullptr);
  if (!d.Dom) d.Current.reset();
  qnDomFreeParked(d);
}

// Always starts from the root element with an empty stack and leaves one level, so repeated seeks
// do not pile up levels.
bool TQnDocument::SeekPath(const std::string& Path) {
  DocReleaseAll();
  DocAccessPath(Path);
  return !EoF();
}

bool TQnDocument::SeekBookmark(TQnBookmark Value) {
  DocReleaseAll();
  DocAccessBookmark(Value);
  return !EoF();
}

bool TQnDocument::SeekLabel(const std::string& Name) {
  DocReleaseAll();
  DocAccessLabel(Name);
  return !EoF();
}

// --- navigation

bool TQnDocument::First() {
  TQnDocState& d = *FState;
  d.Index = 0;
  return d.Current && !d.Current->empty();
}

bool TQnDocument::Next() {
  TQnDocState& d = *FState;
  if (!d.Current) return false;
  const int count = static_cast<int>(d.Current->size());
  // Stops at the size of the set, so further calls change nothing and a single Prior returns to
  // the last node.
  if (d.Index < count) ++d.Index;
  return d.Index < count;
}

bool TQnDocument::MoveBy(int N) {
  TQnDocState& d = *FState;
  if (!d.Current) return false;
  const int count = static_cast<int>(d.Current->size());
  long long i = static_cast<long long>(d.Index) + N;
  // The sum is made in 64 bits so that a large N cannot overflow, then held between one before the
  // first and one past the last. With 3 nodes and index 1, MoveBy(5) gives 3 and returns false.
  i = std::clamp<long long>(i, -1, count);
  d.Index = static_cast<int>(i);
  return d.Index >= 0 && d.Index < count;
}

bool TQnDocument::Last() {
  TQnDocState& d = *FState;
  if (d.Current && !d.Current->empty()) {
    d.Index = static_cast<int>(d.Current->size()) - 1;
    return true;
  }
  d.Index = 0;
  return false;
}

bool TQnDocument::Prior() {
  TQnDocState& d = *FState;
  if (!d.Current || d.Index < 0) return false;
  --d.Index;
  return d.Index >= 0 && d.Index < static_cast<int>(d.Current->size());
}

// True before the first node as well as past the last, so a loop stepping with Prior can end on it
// too.
bool TQnDocument::EoF() const { return CurrentNode() == nullptr; }
bool TQnDocument::BoF() const { return CurrentNode() == nullptr; }

// --- views

int TQnDocument::XCount() const {
  const TQnDocState& d = *FState;
  return d.Current ? static_cast<int>(d.Current->size()) : 0;
}

std::string TQnDocument::XId() const {
  xmlNodePtr n = CurrentNode();
  if (!n) return {};
  std::string s;
  // The namespace URI comes before the qualified name, joined by ":". Nodes without a namespace
  // give the bare name.
  if ((n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE) && n->ns && n->ns->href) {
    s = qnC(n->ns->href);
    s += ':';
  }
  s += qnQualifiedName(n);
  return qnFromUtf8(s);
}

std::string TQnDocument::XNPath() const {
  xmlNodePtr e = CurrentElement();
  return e ? qnNodeNPath(e) : std::string();
}

std::string TQnDocument::XNamePath() const {
  xmlNodePtr e = CurrentElement();
  if (!e) return {};
  return qnFromUtf8(qnNamePath(e));
}

std::string TQnDocument::XValue() const { return qnFromUtf8(qnNodeValue(CurrentNode())); }

std::string qnNodeText(const xmlNode* N) {
  std::string s;
  if (N) AppendNodeText(N, s);
  return s;
}

std::string TQnDocument::XText() const { return qnFromUtf8(qnNodeText(CurrentNode())); }

std::string TQnDocument::XComment() const {
  xmlNodePtr e = CurrentElement();
  if (!e) return {};
  std::string s;
  // Takes only comments directly below the element, joined without a separator.
  for (xmlNodePtr c = e->children; c; c = c->next)
    if (c->type == XML_COMMENT_NODE && c->content) s += qnC(c->content);
  return qnFromUtf8(s);
}

bool TQnDocument::XTerminal() const {
  xmlNodePtr e = CurrentElement();
  return e && !qnHasChildElement(e);
}

// Tells that there is no current element, which holds past the end of the set and on an attribute
// too.
bool TQnDocument::XRoot() const { return CurrentElement() == nullptr; }

// Lists the saved levels from the bottom up, without the current one. "_1;nil;" means a cursor on
// the root, a level without a set, and a level whose cursor is on no node.
std::string TQnDocument::XStack() const {
  const TQnDocState& d = *FState;
  std::string s;
  for (size_t i = 0; i < d.SavedSets.size(); ++i) {
    if (i) s += ';';
    const TQnNodeSet& set = d.SavedSets[i];
    if (!set) {
      s += "nil";
      continue;
    }
    const int index = d.SavedIndexes[i];
    if (index >= 0 && index < static_cast<int>(set->size())) s += qnNodeNPath((*set)[static_cast<size_t>(index)]);
  }
  return s;
}

int TQnDocument::StackLevel() const { return static_cast<int>(FState->SavedSets.size()); }

TQnBookmark TQnDocument::XBookmark() const { return qnNodeBookmark(CurrentElement()); }

TStrings* TQnDocument::Labels() {
  // Created on first request and owned by the state. DocAccessLabel takes a missing list as one
  // without labels.
  if (!FState->Labels) FState->Labels = std::make_unique<TStringList>();
  return FState->Labels.get();
}

// --- queries by path

namespace {

// Runs Read with the cursor at Path and puts the cursor back on every way out. Read's result is
// taken before the release, because it looks at the pushed level.
template <class F>
auto AtPath(TQnDocument& D, const std::string& Path, F Read) -> decltype(Read()) {
  try {
    D.DocAccessPath(Path);
  } catch (...) {
    // Needed although the access failed, because DocAccessPath pushes its level before raising.
    D.DocRelease();
    throw;
  }
  decltype(Read()) r;
  try {
    r = Read();
  } catch (...) {
    D.DocRelease();
    throw;
  }
  D.DocRelease();
  return r;
}

}  // namespace

int TQnDocument::Count(const std::string& Path) {
  return AtPath(*this, Path, [this] { return XCount(); });
}

bool TQnDocument::IsSpecified(const std::string& Path) {
  // Counts nodes and not their content, so an empty element or attribute is specified.
  return AtPath(*this, Path, [this] { return XCount() > 0; });
}

bool TQnDocument::IsTerminal(const std::string& Path) {
  return AtPath(*this, Path, [this] { return XTerminal(); });
}

std::string TQnDocument::NamePathOf(const std::string& Path) {
  if (Path.empty()) return {};
  return AtPath(*this, Path, [this] { return XNamePath(); });
}

TQnBookmark TQnDocument::NPathToBookmark(const std::string& NPath) {
  return AtPath(*this, NPath, [this] { return XBookmark(); });
}

std::string TQnDocument::BookmarkToNPath(TQnBookmark B) const {
  // Ids are process-wide, so the node may belong to another document. It is therefore checked
  // against its own tree and not this one's.
  xmlNodePtr n = qnBookmarkNode(B);
  // A removed element (still parked) has no NPath: the positions of its
  // detached subtree would name another element of the tree.
  return n && qnIsAttached(n, n->doc) ? qnNodeNPath(n) : std::string();
}

namespace {

void Walk(TQnDocument* Doc, xmlNodePtr N, const std::string& Path, TQnWalkCallback Callback, void* Context,
          std::string& Out) {
  // An element calls back before and after its children, with its text nodes copied in between.
  // For "<a>x<b/></a>" the order is "." entering, x, "./b" entering, "./b" leaving, "." leaving.
  const bool element = N->type == XML_ELEMENT_NODE;
  if (element) {
    std::string piece;
    TQnWalkStep step{Path, Doc, piece, true, !qnHasChildElement(N), N};
    Callback(Context, step);
    Out += piece;
  } else if (N->type == XML_TEXT_NODE) {
    Out += qnFromUtf8(N->content);
  }
  if (element)
    for (xmlNodePtr c = N->children; c; c = c->next)
      Walk(Doc, c, Path + "/" + qnFromUtf8(qnQualifiedName(c)), Callback, Context, Out);
  if (element) {
    std::string piece;
    // Whether the element has child elements is asked again, as the callbacks in between may have
    // changed them.
    TQnWalkStep step{Path, Doc, piece, false, !qnHasChildElement(N), N};
    Callback(Context, step);
    Out += piece;
  }
}

}  // namespace

std::string TQnDocument::WalkCurrentElement(TQnWalkCallback Callback, void* Context) {
  xmlNodePtr e = CurrentElement();
  if (!e || !Callback) return {};
  // The callback is given the document: whatever it removes stays valid
  // until the walk is over.
  TQnEditScope scope(*FState);
  std::string out;
  Walk(this, e, ".", Callback, Context, out);
  return out;
}

}  // namespace qn
