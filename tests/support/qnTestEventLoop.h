// Runs a step of a test inside an event loop of the thread, as the program's
// work runs inside its main loop (some waits behave otherwise without one).
#pragma once

#include <QEventLoop>
#include <QTimer>
#include <functional>

namespace qn {

// Step runs once the loop runs; the loop ends with it. Step must not throw
// (nothing may cross the loop): check inside it.
inline void qnTestInEventLoop(const std::function<void()>& Step) {
  QEventLoop loop;
  QTimer::singleShot(0, &loop, [&] {
    Step();
    loop.quit();
  });
  loop.exec();
}

}  // namespace qn
