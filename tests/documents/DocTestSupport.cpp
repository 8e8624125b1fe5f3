#include "tests/documents/DocTestSupport.h"

#include "qn/documents/qnDocuments_Dom.h"

namespace qn::test {

std::string NodeLabel(TQnDomNode N) {
  if (!N) return "null";
  return qnFromUtf8(qnQualifiedName(N)) + "@" + qnNodeNPath(N);
}

}  // namespace qn::test
