// See qnReportQueues.h.
#include "qn/net/qnReportQueues.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "platform/rtl/rtlExceptions.h"

namespace qn {

// Wraps a non-blocking eventfd whose counter adds up signals, so several Signal calls before one
// Drain make a single wake-up.
TQnWakeHandle::TQnWakeHandle() : FFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (FFd < 0) throw Exception("Cannot create an event handle");
}

TQnWakeHandle::~TQnWakeHandle() { ::close(FFd); }

void TQnWakeHandle::Signal() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(FFd, &one, sizeof one);
}

void TQnWakeHandle::Drain() {
  uint64_t count;
  // With nothing signalled, the read fails at once instead of blocking.
  [[maybe_unused]] const ssize_t n = ::read(FFd, &count, sizeof count);
}

}  // namespace qn
