// See qnRequestBasics.h.
#include "qn/net/qnRequestBasics.h"

#include <atomic>
#include <exception>

#include "qn/common/qnCommon_Hooks.h"

namespace qn {

namespace {
std::atomic<uint32_t> gRequestTimeout{20000};
}  // namespace

uint32_t DefaultDatobotTimeout() { return gRequestTimeout.load(); }
void SetDefaultDatobotTimeout(uint32_t Value) { gRequestTimeout.store(Value); }

TQnWaitCursor::TQnWaitCursor() { qnWaitCursorOn(); }

TQnWaitCursor::~TQnWaitCursor() {
  try {
    qnWaitCursorOff();
  } catch (const std::exception&) {
    // A dialog inside rebalanced the levels.
  }
}

}  // namespace qn
