// What every request of the network layer shares: the process-wide time-out
// of a request and the wait cursor shown while one runs. The datobot
// requests, the HTTP requests and the network endpoints all use them; they
// lie below those units and use none of them.
//
// Invariants: the time-out is read and written from any thread; the wait
// cursor belongs to the main thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace qn {

// The process-wide request time-out in ms (20000 at start; the desktop sets
// it from switch "M"). Read at each request; any thread.
uint32_t DefaultDatobotTimeout();
void SetDefaultDatobotTimeout(uint32_t Value);

// The cap of one reply of the line protocol (qnTcpRequestStr,
// qnNetTcpRequestStr): the reply of a peer that sends without end would
// otherwise hold all memory. LineReplyLimit is it, unless a test lowers it.
inline constexpr std::size_t kLineReplyLimit = std::size_t{16} << 20;
extern std::atomic<std::size_t> LineReplyLimit;

// What one exchange of the line protocol collects while its wait runs. The
// wait's bound holds while bytes still arrive: bytes taken after it are
// dropped (the wait ends on its own clock at its next look), so that no
// stream of bytes draws the exchange out. Main thread.
class TQnLineReply {
 public:
  // The exchange's wait of BoundMs begins now.
  explicit TQnLineReply(int64_t BoundMs)
      : FDeadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(BoundMs)) {}

  // Takes Bytes received: true when they belong to the reply (Received()
  // is set); false when they came after the bound (dropped) or passed the
  // cap (Error() says which cap, and the reply is over).
  bool Take(std::string_view Bytes);
  const std::string& Text() const { return FText; }
  // The answer, moved out (the reply keeps its Received()).
  std::string TakeText() { return std::move(FText); }
  bool Received() const { return FReceived; }
  bool TooLarge() const { return FTooLarge; }
  std::string Error() const;

 private:
  std::chrono::steady_clock::time_point FDeadline;
  std::string FText;
  bool FReceived = false;
  bool FTooLarge = false;
};

// The wait cursor for the length of a request (a scope).
class TQnWaitCursor {
 public:
  TQnWaitCursor();
  ~TQnWaitCursor();
  TQnWaitCursor(const TQnWaitCursor&) = delete;
  TQnWaitCursor& operator=(const TQnWaitCursor&) = delete;
};

}  // namespace qn
