// See qnRequestBasics.h.
#include "qn/net/qnRequestBasics.h"

#include <algorithm>
#include <atomic>
#include <exception>

#include "qn/common/qnWaits.h"

namespace qn {

namespace {
// Bounds a line protocol reply by time and size, and keeps the request time-out and the wait
// cursor's scope.
std::atomic<uint32_t> gRequestTimeout{20000};
}  // namespace

std::atomic<std::size_t> LineReplyLimit{kLineReplyLimit};

bool TQnLineReply::Take(std::string_view Bytes) {
  if (FTooLarge || std::chrono::steady_clock::now() > FDeadline) return false;
  // The min keeps the unsigned subtraction from wrapping when the limit is below the text held.
  // With a limit of 10 and 8 bytes held, 2 more fit and 3 are refused.
  if (Bytes.size() > LineReplyLimit.load() - std::min(FText.size(), LineReplyLimit.load())) {
    FTooLarge = true;
    FReceived = false;
    // Nothing of a refused reply is kept.
    std::string().swap(FText);
    return false;
  }
  FText.append(Bytes);
  FReceived = true;
  return true;
}

std::string TQnLineReply::Error() const {
  return FTooLarge ? "Line protocol reply larger than " + std::to_string(LineReplyLimit.load()) + " bytes"
                   : std::string();
}

uint32_t DefaultDatobotTimeout() { return gRequestTimeout.load(); }
void SetDefaultDatobotTimeout(uint32_t Value) { gRequestTimeout.store(Value); }

TQnWaitCursor::TQnWaitCursor() { qnWaitCursorOn(); }

TQnWaitCursor::~TQnWaitCursor() {
  // A destructor is noexcept by default, so an exception leaving it would end the program.
  try {
    qnWaitCursorOff();
  } catch (const std::exception&) {
    // A dialog inside rebalanced the levels.
  }
}

}  // namespace qn
