/*
 * Moves a document's cursor to the elements a path selects and counts each level before opening
 * it, so that Release closes exactly as many as were pushed.
 */
#include "qn/calc/qnCalcSupport.h"

#include <libxml/tree.h>

#include "qn/documents/qnDocuments.h"

namespace qn {

TQnElementsBelow::TQnElementsBelow(TQnDocument* D, const std::string& Path) : FDocument(D) {
  qnCheckDocument(D);
  try {
    const TQnDomNode n = D->CurrentNode();
    if (!n || n->type == XML_DOCUMENT_NODE) {
      // A level is pushed even when the access fails.
      ++FLevels;
      D->DocAccessPath("/*");
    }
    ++FLevels;
    D->DocAccessPath(Path);
  } catch (...) {
    // A constructor that throws gets no destructor call, so the levels are closed here.
    Release();
    throw;
  }
}

TQnElementsBelow::~TQnElementsBelow() { Release(); }

void TQnElementsBelow::Release() {
  for (; FLevels > 0; --FLevels) FDocument->DocRelease();
}

}  // namespace qn
