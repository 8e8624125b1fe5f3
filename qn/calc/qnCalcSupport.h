// Small pieces shared by the calculation classes.
#pragma once

#include <string>

#include "platform/rtl/rtlExceptions.h"

namespace qn {

class TQnDocument;

// A script may hand nil where a document is wanted: that is refused with an
// exception rather than followed.
inline void qnCheckDocument(const TQnDocument* D) {
  if (!D) throw Exception("Document not assigned");
}

// Puts D's cursor on the elements Path selects below its current element
// for one scope, and back where it was at the end of the scope. A document
// whose cursor stands on the document node has its document element as
// current element, as the value paths see it.
class TQnElementsBelow {
 public:
  TQnElementsBelow(TQnDocument* D, const std::string& Path);
  ~TQnElementsBelow();
  TQnElementsBelow(const TQnElementsBelow&) = delete;
  TQnElementsBelow& operator=(const TQnElementsBelow&) = delete;

 private:
  void Release();
  TQnDocument* FDocument;
  int FLevels = 0;
};

}  // namespace qn
