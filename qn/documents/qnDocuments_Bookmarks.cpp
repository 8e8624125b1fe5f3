// Bookmarks: 32-bit ids of elements from the process-wide handle table.
//
// An element gets its id on first request and keeps it in its _private slot
// (the document node's slot holds the TQnDocument instead, which is why only
// elements have bookmarks). Freeing a node retires its id first, so a stale
// bookmark reads as none; the walk over a freed subtree is skipped while no
// element has an id.
#include "platform/rtl/rtlHandles.h"
#include "qn/documents/qnDocuments_Dom.h"

namespace qn {
namespace {

size_t BookmarkedCount = 0;

TQnHandle IdOf(const xmlNode* N) {
  return static_cast<TQnHandle>(reinterpret_cast<uintptr_t>(N->_private));
}

}  // namespace

TQnBookmark qnNodeBookmark(TQnDomNode Node) {
  if (!qnIsElement(Node)) return 0;
  const TQnHandle id = IdOf(Node);
  if (id && qnLookupHandle(id, TQnHandleKind::DomNode) == Node) return id;
  const TQnHandle fresh = qnRegisterHandle(Node, TQnHandleKind::DomNode);
  Node->_private = reinterpret_cast<void*>(static_cast<uintptr_t>(fresh));
  if (!id) ++BookmarkedCount;
  return fresh;
}

TQnDomNode qnBookmarkNode(TQnBookmark B) {
  if (!B) return nullptr;
  return qnLookupHandleAs<xmlNode>(B, TQnHandleKind::DomNode);
}

void qnDomRetireBookmarks(xmlNodePtr Node) {
  if (!Node || BookmarkedCount == 0) return;
  auto retire = [](xmlNodePtr n) {
    if (n->type != XML_ELEMENT_NODE || !n->_private) return;
    qnRetireHandle(IdOf(n));
    n->_private = nullptr;
    if (BookmarkedCount) --BookmarkedCount;
  };
  if (Node->type != XML_ELEMENT_NODE && Node->type != XML_DOCUMENT_NODE) return;
  xmlNodePtr n = Node;
  for (;;) {
    retire(n);
    if ((n->type == XML_ELEMENT_NODE || n->type == XML_DOCUMENT_NODE) && n->children) {
      n = n->children;
      continue;
    }
    while (n != Node && !n->next) n = n->parent;
    if (n == Node) return;
    n = n->next;
  }
}

}  // namespace qn

