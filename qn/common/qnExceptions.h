// QnException: an error reported in its own words that keeps the errors it
// wraps.
//
// Level 0 is the exception itself (its class name and message); the stored
// levels 1.. hold the class names and messages of the wrapped errors,
// outermost first. Wrapping a QnException records it twice: once under its
// parent's class name ("Exception") and then its own levels from level 0 on;
// readers (the error window, the error report) rely on that exact order.
// Criticality only spreads outwards: a critical inner QnException makes every
// wrapper critical, and nothing clears the flag.
#pragma once

#include <exception>
#include <string>
#include <vector>

#include "platform/rtl/rtlExceptions.h"

namespace qn {

class QnException : public Exception {
 public:
  // Inner may be null (nothing wrapped); it is read, not kept.
  QnException(std::string Msg, const std::exception* Inner, bool Critical);

  const char* ClassName() const override { return "QnException"; }
  const char* ClassParentName() const override { return Exception::ClassName(); }

  void AddLevel(std::string ClassName, std::string Message);
  int LevelCount() const { return static_cast<int>(FLevelMessages.size()) + 1; }
  // n outside 0..LevelCount()-1 raises ERangeError.
  std::string LevelClassName(int n) const;
  std::string LevelMessage(int n) const;
  bool Critical() const { return FCritical; }

 private:
  std::vector<std::string> FLevelMessages;
  std::vector<std::string> FLevelClassNames;
  bool FCritical;
};

// Raises a plain Exception with S trimmed of blanks and control characters;
// does nothing when that leaves nothing.
void qnError(const std::string& S);
// Raises a QnException "Error on operation <Legend>:" CR LF <ErrorCode> unless
// ErrorCode is blank (success).
void qnCheck(const std::string& Legend, const std::string& ErrorCode);

}  // namespace qn
