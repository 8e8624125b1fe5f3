// Reports from worker threads to the main thread: copies queued under a
// lock, and a wake-up on Handle(), an eventfd that the main thread's event
// loop watches (a QSocketNotifier). A worker only appends and signals; it
// never waits for the main thread, so stopping a worker never deadlocks.
//
// The lock is the queue's own, or one that several queues share (the
// network endpoints take all their queues under one process-wide lock).
// The descriptor is signalled when a report lands in an empty queue; a taker
// resets it before it looks, so a report queued meanwhile signals again.
#pragma once

#include <deque>
#include <mutex>
#include <utility>

namespace qn {

// The eventfd under a report queue.
class TQnWakeHandle {
 public:
  // Raises Exception when the descriptor cannot be made.
  TQnWakeHandle();
  ~TQnWakeHandle();
  TQnWakeHandle(const TQnWakeHandle&) = delete;
  TQnWakeHandle& operator=(const TQnWakeHandle&) = delete;

  // Any thread.
  void Signal();
  // Resets the wake-up.
  void Drain();
  int Handle() const { return FFd; }

 private:
  int FFd = -1;
};

template <class T>
class TQnReportQueue {
 public:
  // SharedLock, when given, guards this queue in place of its own lock.
  explicit TQnReportQueue(std::mutex* SharedLock = nullptr) : FLock(SharedLock ? *SharedLock : FOwnLock) {}

  // Any thread.
  void Push(T Report) {
    bool first;
    {
      std::lock_guard<std::mutex> lock(FLock);
      first = FReports.empty();
      FReports.push_back(std::move(Report));
    }
    if (first) FWake.Signal();
  }

  // The reports queued so far, oldest first.
  std::deque<T> TakeAll() {
    FWake.Drain();
    std::deque<T> taken;
    std::lock_guard<std::mutex> lock(FLock);
    taken.swap(FReports);
    return taken;
  }

  // The oldest report, one at a time; false when none waits. Call
  // ResetWake() before the first take of a round.
  bool TakeFirst(T& Report) {
    std::lock_guard<std::mutex> lock(FLock);
    if (FReports.empty()) return false;
    Report = std::move(FReports.front());
    FReports.pop_front();
    return true;
  }
  void ResetWake() { FWake.Drain(); }

  int Handle() const { return FWake.Handle(); }

  // No report waits.
  bool Empty() {
    std::lock_guard<std::mutex> lock(FLock);
    return FReports.empty();
  }

 private:
  std::mutex FOwnLock;
  std::mutex& FLock;
  std::deque<T> FReports;
  TQnWakeHandle FWake;
};

}  // namespace qn
