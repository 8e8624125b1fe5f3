// Waiting for a tool that a Qt test runs (xdotool, gdbus, xclip) while the
// event loop goes on, so that our windows keep answering the X server and
// the bus the tool talks to.
//
// The trap this helper exists for: the event loop may see the tool end
// before QProcess::waitForFinished does (the process's end notifier runs
// inside processEvents), and waitForFinished answers false for a process
// that has already ended, exactly as for one that is still running. A loop
// on waitForFinished alone then waits out its whole bound and reports a tool
// that ended well as hung. The process's state is what ends the wait.
#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <chrono>

namespace qn {

// Waits until the started process P has ended, processing events; true when
// it ended within Bound, else it is killed and the answer is false.
inline bool qnTestPumpUntilFinished(QProcess& P, std::chrono::milliseconds Bound) {
  const auto end = std::chrono::steady_clock::now() + Bound;
  while (P.state() != QProcess::NotRunning && !P.waitForFinished(10)) {
    if (P.state() == QProcess::NotRunning) break;
    QCoreApplication::processEvents();
    if (std::chrono::steady_clock::now() > end) {
      P.kill();
      P.waitForFinished();
      return false;
    }
  }
  return true;
}

}  // namespace qn
