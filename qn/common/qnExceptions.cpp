// See qnExceptions.h.
#include "qn/common/qnExceptions.h"

#include "qn/common/qnCommon_Texts.h"

namespace qn {
// Flattens a chain of wrapped errors into two parallel lists of texts, so no wrapped object need
// outlive the constructor. Level 0 is not stored but answered from the exception itself, so level
// n sits at index n - 1.
QnException::QnException(std::string Msg, const std::exception* Inner, bool Critical)
    : Exception(std::move(Msg)), FCritical(Critical) {
  if (!Inner) return;
  if (auto* inner = dynamic_cast<const QnException*>(Inner)) {
    AddLevel(inner->ClassParentName(), inner->Message());
    if (inner->Critical()) FCritical = true;
    // Starts at level 0, so an inner QnException with one stored level adds three here.
    for (int i = 0; i < inner->LevelCount(); ++i)
      AddLevel(inner->LevelClassName(i), inner->LevelMessage(i));
  } else {
    AddLevel(qnExceptionClassName(*Inner), Inner->what());
  }
}

void QnException::AddLevel(std::string ClassName, std::string Message) {
  // Both lists must grow together: LevelCount measures only the messages.
  FLevelClassNames.push_back(std::move(ClassName));
  FLevelMessages.push_back(std::move(Message));
}

std::string QnException::LevelClassName(int n) const {
  if (n < 0 || n >= LevelCount()) throw ERangeError("Range check error");
  return n == 0 ? ClassName() : FLevelClassNames[n - 1];
}

std::string QnException::LevelMessage(int n) const {
  if (n < 0 || n >= LevelCount()) throw ERangeError("Range check error");
  return n == 0 ? Message() : FLevelMessages[n - 1];
}

void qnError(const std::string& S) {
  std::string text = qnTrim(S);
  if (!text.empty()) throw Exception(std::move(text));
}

void qnCheck(const std::string& Legend, const std::string& ErrorCode) {
  // Trimming serves only this test; the message carries ErrorCode unchanged.
  if (qnTrim(ErrorCode).empty()) return;
  throw QnException("Error on operation " + Legend + ":\r\n" + ErrorCode, nullptr, false);
}

}  // namespace qn
