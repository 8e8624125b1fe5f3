// See rtlExceptions.h.
#include "platform/rtl/rtlExceptions.h"

#include <cstring>

#include "platform/rtl/rtlCodePage.h"

namespace qn {

void qnRaiseLastOSError(int Code, const std::string& Prefix) {
  // The system's text is UTF-8 in any locale we run under; messages are 1250.
  char buf[256];
  const char* sys = strerror_r(Code, buf, sizeof buf);
  std::string text = "System Error.  Code: " + std::to_string(Code) + ".\r\n" + qnUtf8ToCp1250(sys);
  throw EOSError(Prefix.empty() ? text : Prefix + text, Code);
}

const char* qnExceptionClassName(const std::exception& E) {
  if (auto* e = dynamic_cast<const Exception*>(&E)) return e->ClassName();
  return "Exception";
}

}  // namespace qn
