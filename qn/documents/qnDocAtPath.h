// Work done with a document positioned at a path, the position given up on
// every way out, so that a failing step leaves the cursor as it found it.
#pragma once

#include <string>

#include "qn/documents/qnDocuments.h"

namespace qn {

template <class F>
void qnAtPath(TQnDocument* Document, const std::string& Path, F&& Step) {
  Document->DocAccessPath(Path);
  try {
    Step();
  } catch (...) {
    Document->DocRelease();
    throw;
  }
  Document->DocRelease();
}

}  // namespace qn
