// The document loader's unit, in a file of its own: the loader's readers
// are reached by every program that parses a document, but only a program
// that starts the unit links the HTTP client behind "http:" URLs.
#include "qn/documents/qnDocs.h"
#include "qn/documents/qnDocs_Http.h"

namespace qn {

namespace {

void InitializeDocs() { LoadHttpHook = LoadHttpUrl; }

void FinalizeDocs() {
  LoadHttpHook = nullptr;
  qnFreeDocEnv();
  qnFreeArchive();
}

}  // namespace

const TQnUnit qnDocsUnit = {"qnDocs", InitializeDocs, FinalizeDocs};

}  // namespace qn
