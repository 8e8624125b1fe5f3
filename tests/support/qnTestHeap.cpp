// See qnTestHeap.h. The hooks run inside the allocator: they touch atomics
// only.
#include "tests/support/qnTestHeap.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>

// The sanitizer runtime's allocation hooks, weak: a build without a
// sanitizer (or with one that lacks them) links and counts nothing.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*Malloc)(const volatile void*, std::size_t),
                                                         void (*Free)(const volatile void*)) __attribute__((weak));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void* P) __attribute__((weak));

namespace qn::test {

namespace {

// The state is global because the hooks are plain functions that receive no context; a watch
// object has no fields of its own.
std::atomic<bool> gHeapWatching{false};
std::atomic<bool> gHeapOneThread{false};
std::atomic<pthread_t> gHeapThread{};
std::atomic<std::int64_t> gHeapNet{0};
std::atomic<std::int64_t> gHeapPeak{0};
std::atomic<std::size_t> gHeapLargest{0};

// With a one-thread watch, frees made by other threads are skipped too, so a block this thread
// allocates and another frees stays in the net figure.
bool HeapCounts() {
  if (!gHeapWatching.load(std::memory_order_relaxed)) return false;
  return !gHeapOneThread.load(std::memory_order_relaxed) ||
         pthread_equal(pthread_self(), gHeapThread.load(std::memory_order_relaxed));
}

// With a net of 100 and a peak of 120, adding 50 makes now 150 and raises the peak to 150. A
// failed exchange reloads peak, so the loop also ends once another thread has stored a higher
// value.
void HeapAdd(std::int64_t Bytes) {
  const std::int64_t now = gHeapNet.fetch_add(Bytes, std::memory_order_relaxed) + Bytes;
  std::int64_t peak = gHeapPeak.load(std::memory_order_relaxed);
  while (now > peak && !gHeapPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

void HeapOnMalloc(const volatile void*, std::size_t Size) {
  if (!HeapCounts()) return;
  std::size_t largest = gHeapLargest.load(std::memory_order_relaxed);
  while (Size > largest && !gHeapLargest.compare_exchange_weak(largest, Size, std::memory_order_relaxed)) {
  }
  HeapAdd(static_cast<std::int64_t>(Size));
}

void HeapOnFree(const volatile void* P) {
  if (!HeapCounts() || !P) return;
  // The hook gets only the pointer, so the runtime supplies the size. Blocks allocated before the
  // watch opened are subtracted as well, so the net can fall below zero and has to be signed.
  HeapAdd(-static_cast<std::int64_t>(__sanitizer_get_allocated_size(P)));
}

bool HeapHooked() {
  // The weak functions are null when not linked, so both are tested before the call. The static
  // installs the hooks once per process; afterwards gHeapWatching alone turns counting on and off.
  static const bool hooked = __sanitizer_install_malloc_and_free_hooks && __sanitizer_get_allocated_size &&
                             __sanitizer_install_malloc_and_free_hooks(HeapOnMalloc, HeapOnFree) != 0;
  return hooked;
}

}  // namespace

TQnHeapWatch::TQnHeapWatch(bool ThisThreadOnly) {
  HeapHooked();
  gHeapThread = pthread_self();
  gHeapOneThread = ThisThreadOnly;
  gHeapNet = 0;
  gHeapPeak = 0;
  gHeapLargest = 0;
  // Switched on last, after the thread and the zeroed figures are in place, so this thread's
  // allocations never count against an earlier watch's values.
  gHeapWatching = true;
}

TQnHeapWatch::~TQnHeapWatch() { gHeapWatching = false; }

bool TQnHeapWatch::Counting() { return HeapHooked(); }

std::size_t TQnHeapWatch::Largest() const { return gHeapLargest.load(); }

std::size_t TQnHeapWatch::Peak() const {
  const std::int64_t p = gHeapPeak.load();
  return p > 0 ? static_cast<std::size_t>(p) : 0;
}

}  // namespace qn::test
