// What the code under test takes from the heap while a watch is open: the
// largest single allocation and the highest the heap grew above where it
// stood when the watch opened, counted by the sanitizer runtime's allocation
// hooks. Without a sanitizer nothing is counted (Counting() is false) and
// both figures stay 0.
//
// One watch at a time. A watch may count the opening thread only (the main
// thread's share, say, while other threads work too) or every thread.
#pragma once

#include <cstddef>

namespace qn::test {

class TQnHeapWatch {
 public:
  explicit TQnHeapWatch(bool ThisThreadOnly = false);
  ~TQnHeapWatch();
  TQnHeapWatch(const TQnHeapWatch&) = delete;
  TQnHeapWatch& operator=(const TQnHeapWatch&) = delete;

  static bool Counting();
  std::size_t Largest() const;
  std::size_t Peak() const;
};

}  // namespace qn::test
