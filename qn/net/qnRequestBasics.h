// What every request of the network layer shares: the process-wide time-out
// of a request and the wait cursor shown while one runs. The datobot
// requests, the HTTP requests and the network endpoints all use them; they
// lie below those units and use none of them.
//
// Invariants: the time-out is read and written from any thread; the wait
// cursor belongs to the main thread.
#pragma once

#include <cstdint>

namespace qn {

// The process-wide request time-out in ms (20000 at start; the desktop sets
// it from switch "M"). Read at each request; any thread.
uint32_t DefaultDatobotTimeout();
void SetDefaultDatobotTimeout(uint32_t Value);

// The wait cursor for the length of a request (a scope).
class TQnWaitCursor {
 public:
  TQnWaitCursor();
  ~TQnWaitCursor();
  TQnWaitCursor(const TQnWaitCursor&) = delete;
  TQnWaitCursor& operator=(const TQnWaitCursor&) = delete;
};

}  // namespace qn
