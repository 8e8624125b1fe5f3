// Structural editing of TQnDocument: clearing, deleting, copying subtrees
// between documents, sorting, comparing and stripping mixed content.
//
// Every change goes through the change adapter, so removed nodes stay parked
// while a cursor level may hold them. Node sets are snapshots: a member that
// an earlier step of the same loop has already taken out of the tree (a
// match nested in a deleted one) is skipped, never deleted or reported a
// second time.
//
// Copies are made in the target's DOM document; removed nodes stay parked
// until the operation is over, so a document can copy from itself.
#include <algorithm>

#include "platform/rtl/rtlCodePage.h"
#include "qn/documents/qnDocuments_Dom.h"
#include "qn/common/qnCommon_Texts.h"

namespace qn {

xmlNodePtr qnDomImportNode(TQnDocState& D, const xmlNode* Node) {
  if (!Node || !D.Dom) throw Exception("Cannot copy a node");
  xmlNodePtr copy = xmlDocCopyNode(const_cast<xmlNode*>(Node), D.Dom, 1);
  if (!copy) throw Exception("Cannot copy a node");
  return copy;
}

void qnDomLinkCopy(TQnDocState& D, xmlNodePtr Parent, xmlNodePtr Copy, xmlNodePtr Before) {
  try {
    qnDomInsertBefore(D, Parent, Copy, Before);
  } catch (...) {
    if (!Copy->parent) qnDomFreeNode(Copy);
    throw;
  }
}

namespace {

void RemoveChildren(TQnDocState& D, xmlNodePtr Parent) {
  while (xmlNodePtr c = Parent->children) {
    qnDomRemove(D, c);
    // Only a node outside the tree stays (a parked parent): nothing to do.
    if (Parent->children == c) break;
  }
}

xmlAttrPtr AttributeNamed(const xmlNode* E, const std::string& QName) {
  for (xmlAttrPtr a = E->properties; a; a = a->next)
    if (qnQualifiedName(reinterpret_cast<xmlNodePtr>(a)) == QName) return a;
  return nullptr;
}

// Names and attributes (values compared trimmed) of two elements differ.
bool HeadsDiffer(const xmlNode* A, const xmlNode* B) {
  if (qnQualifiedName(A) != qnQualifiedName(B)) return true;
  for (xmlAttrPtr a = A->properties; a; a = a->next) {
    xmlAttrPtr b = AttributeNamed(B, qnQualifiedName(reinterpret_cast<xmlNodePtr>(a)));
    if (!b) return true;
    if (qnTrim(qnNodeValue(reinterpret_cast<xmlNodePtr>(a))) !=
        qnTrim(qnNodeValue(reinterpret_cast<xmlNodePtr>(b))))
      return true;
  }
  for (xmlAttrPtr b = B->properties; b; b = b->next)
    if (!AttributeNamed(A, qnQualifiedName(reinterpret_cast<xmlNodePtr>(b)))) return true;
  return false;
}

// The first element of A's subtree that differs from B's, depth first;
// null when both are equal. Iterative: script-built trees may be deep.
xmlNodePtr CompareElements(xmlNodePtr A, xmlNodePtr B) {
  if (!A || !B) return A;
  if (HeadsDiffer(A, B)) return A;
  struct TFrame {
    xmlNodePtr A, B, NextA, NextB;
  };
  std::vector<TFrame> stack{{A, B, qnFirstChildElement(A), qnFirstChildElement(B)}};
  while (!stack.empty()) {
    TFrame& f = stack.back();
    if (f.NextA && f.NextB) {
      xmlNodePtr a = f.NextA, b = f.NextB;
      f.NextA = qnNextSiblingElement(a);
      f.NextB = qnNextSiblingElement(b);
      if (HeadsDiffer(a, b)) return a;
      stack.push_back({a, b, qnFirstChildElement(a), qnFirstChildElement(b)});
      continue;
    }
    if (f.NextA || f.NextB) return f.A;
    if (qnTrim(qnTextContent(f.A)) != qnTrim(qnTextContent(f.B))) return f.A;
    stack.pop_back();
  }
  return nullptr;
}

std::vector<std::string> SplitItems(const std::string& S) {
  std::vector<std::string> items;
  size_t pos = 0;
  for (;;) {
    const size_t semi = S.find(';', pos);
    std::string item = S.substr(pos, semi == std::string::npos ? std::string::npos : semi - pos);
    size_t b = 0, e = item.size();
    while (b < e && qnIsBlankChar(item[b])) ++b;
    while (e > b && qnIsBlankChar(item[e - 1])) --e;
    if (e > b) items.push_back(item.substr(b, e - b));
    if (semi == std::string::npos) return items;
    pos = semi + 1;
  }
}

}  // namespace

void qnDeleteSetMembers(TQnDocument& Doc) {
  TQnDocState& d = Doc.State();
  while (!Doc.EoF()) {
    xmlNodePtr n = Doc.CurrentNode();
    if (qnIsElement(n) && qnIsAttached(n, d.Dom)) Doc.XDelete();
    Doc.Next();
  }
}

void TQnDocument::XClear() {
  TQnDocState& d = *FState;
  xmlNodePtr e = CurrentElement();
  if (!e || !qnIsAttached(e, d.Dom)) return;
  TQnEditScope scope(d);
  RemoveChildren(d, e);
}

void TQnDocument::XDelete() {
  TQnDocState& d = *FState;
  TQnEditScope scope(d);
  const bool bracketWasOpen = d.UpdateCount > 0;
  qnInBracket(*this, [&] {
    xmlNodePtr e = CurrentElement();
    if (!e || !qnIsAttached(e, d.Dom)) return;
    if (!qnParentElement(e)) throw Exception("Cannot XDelete root element");
    qnDomRemove(d, e);
    if (bracketWasOpen) return;
    // Outside a bracket listeners hear of exactly this removal, once, after
    // the element has left the tree; the bracket then closes silently.
    d.Changed = false;
    --d.UpdateCount;
    try {
      qnNodeRemoved(d, e);
    } catch (...) {
      ++d.UpdateCount;
      throw;
    }
    ++d.UpdateCount;
  });
}

void TQnDocument::DeletePath(const std::string& XPath) {
  try {
    DocAccessPath(XPath);
    qnDeleteSetMembers(*this);
  } catch (...) {
    DocRelease();
    throw;
  }
  DocRelease();
}

void TQnDocument::XCloneFrom(TQnDocument* D) {
  TQnDocState& d = *FState;
  xmlNodePtr e = CurrentElement();
  if (!e || !qnIsAttached(e, d.Dom)) return;
  TQnEditScope scope(d);
  qnInBracket(*this, [&] {
    // Emptied first, as the operation is defined: copying an element's
    // children from itself leaves it empty. Removed nodes stay parked, so
    // reading them afterwards is safe.
    RemoveChildren(d, e);
    xmlNodePtr source = D ? D->CurrentElement() : nullptr;
    if (!source) return;
    for (xmlNodePtr c = source->children; c; c = c->next) qnDomLinkCopy(d, e, qnDomImportNode(d, c), nullptr);
  });
}

void TQnDocument::XReplaceBy(TQnDocument* D) {
  TQnDocState& d = *FState;
  xmlNodePtr e = CurrentElement();
  if (!e || !D || !qnIsAttached(e, d.Dom)) return;
  // The copies would stand beside the document element as further
  // document elements before the deletion fails: refuse up front.
  if (!qnParentElement(e)) throw Exception("Cannot XDelete root element");
  TQnEditScope scope(d);
  while (!D->EoF()) {
    if (xmlNodePtr source = D->CurrentElement())
      if (qnIsAttached(e, d.Dom)) qnDomLinkCopy(d, e->parent, qnDomImportNode(d, source), e);
    D->Next();
  }
  XDelete();
}

void TQnDocument::XAddChild(TQnDocument* D) {
  TQnDocState& d = *FState;
  xmlNodePtr e = CurrentElement();
  xmlNodePtr source = D ? D->CurrentElement() : nullptr;
  if (!e || !source || !qnIsAttached(e, d.Dom)) return;
  TQnEditScope scope(d);
  qnInBracket(*this, [&] { qnDomLinkCopy(d, e, qnDomImportNode(d, source), nullptr); });
}

void TQnDocument::XAddChildren(TQnDocument* D) {
  if (!D) return;
  while (!D->EoF()) {
    XAddChild(D);
    D->Next();
  }
}

TQnDocument* TQnDocument::XClone(TComponent* Owner) {
  auto* n = new TQnDocument(Owner);
  try {
    qnInBracket(*n, [&] {
      if (CurrentElement()) {
        // A copy of the element itself carries its name, attributes and
        // children, and the namespace declarations it needs.
        n->CloneFrom(this);
      } else {
        n->SetXml(qnCp1250ToUtf16("<" + XId() + "/>"));
        n->XCloneFrom(this);
      }
    });
    n->SetDocPath(std::string());
  } catch (...) {
    delete n;
    throw;
  }
  return n;
}

void TQnDocument::CloneFrom(TQnDocument* D) {
  TQnDocState& d = *FState;
  xmlNodePtr source = D ? D->CurrentElement() : nullptr;
  // Checked before anything is dropped: a failed copy leaves the document
  // as it was.
  if (!source) throw Exception("CloneFrom: the source document has no current element");
  if (!d.Dom) Clear();
  TQnEditScope scope(d);
  xmlNodePtr copy = qnDomImportNode(d, source);
  // The old tree leaves without reports; the selection inside it is gone.
  {
    const bool changed = d.Changed;
    ++d.UpdateCount;
    try {
      RemoveChildren(d, reinterpret_cast<xmlNodePtr>(d.Dom));
    } catch (...) {
      --d.UpdateCount;
      d.Changed = changed;
      qnDomFreeNode(copy);
      throw;
    }
    --d.UpdateCount;
    d.Changed = changed;
  }
  std::exception_ptr failure;
  try {
    qnDomLinkCopy(d, reinterpret_cast<xmlNodePtr>(d.Dom), copy, nullptr);
  } catch (...) {
    failure = std::current_exception();
  }
  // Attached again: the cursor starts at the new document element, saved
  // cursors stay as they are.
  qnAttachDom(d, d.Dom);
  if (failure) std::rethrow_exception(failure);
}

void TQnDocument::CloneFromXsl(const std::string& Template, TQnDocument* D) {
  if (!D) throw Exception("CloneFromXsl: no source document");
  SetXml(qnCp1250ToUtf16(D->TransformBy(Template)));
  SetEncoding(std::string());
}

void TQnDocument::XSort(const std::string& Path) {
  TQnDocState& d = *FState;
  xmlNodePtr e = CurrentElement();
  if (!e) return;
  const std::vector<std::string> expressions = SplitItems(Path);
  struct TItem {
    std::u16string Key;
    xmlNodePtr Element;
  };
  std::vector<TItem> items;
  for (xmlNodePtr c = qnFirstChildElement(e); c; c = qnNextSiblingElement(c)) {
    std::string key;
    for (const std::string& x : expressions) {
      key += ' ';
      key += qnEvalXPathString(d, c, x);
    }
    items.push_back({qnUtf8ToUtf16(key), c});
  }
  std::stable_sort(items.begin(), items.end(),
                   [](const TItem& a, const TItem& b) { return qnCollateCompare(a.Key, b.Key) < 0; });
  TQnEditScope scope(d);
  // Appending moves each element to the end: the non-element children stay
  // where they were, all elements follow them in the sorted order.
  qnInBracket(*this, [&] {
    for (const TItem& i : items) qnDomAppendChild(d, e, i.Element);
  });
}

TQnBookmark TQnDocument::XCompare(TQnDocument* D) {
  return qnNodeBookmark(CompareElements(CurrentElement(), D ? D->CurrentElement() : nullptr));
}

void TQnDocument::StripMixedText() {
  TQnDocState& d = *FState;
  if (!d.Dom) return;
  TQnEditScope scope(d);
  BeginUpdate();
  BeginSuppress();
  try {
    qnNormalizeTexts(d, reinterpret_cast<xmlNodePtr>(d.Dom));
    std::vector<xmlNodePtr> pending{reinterpret_cast<xmlNodePtr>(d.Dom)};
    while (!pending.empty()) {
      xmlNodePtr n = pending.back();
      pending.pop_back();
      if (!qnHasChildElement(n)) continue;
      for (xmlNodePtr c = n->children; c;) {
        xmlNodePtr next = c->next;
        if (c->type == XML_ELEMENT_NODE) pending.push_back(c);
        else qnDomRemove(d, c);
        c = next;
      }
    }
    d.Changed = true;
  } catch (...) {
    EndSuppress();
    EndUpdate();
    throw;
  }
  EndSuppress();
  EndUpdate();
}

}  // namespace qn
