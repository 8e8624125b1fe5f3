// Helpers of the user-interface tests: running xdotool and waiting for a
// window's state, both while the event loop goes on and both bounded, so
// that a lost key or focus fails a test instead of hanging it; catching the
// failures that handlers hand to the application.
#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <exception>
#include <string>

#include "platform/rtl/rtlExceptions.h"
#include "qn/gui/qnForms.h"

namespace qn {

// Pumps events until Cond holds or about ten seconds have passed.
template <class F>
bool PumpUntil(F Cond) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!Cond() && std::chrono::steady_clock::now() < end)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return Cond();
}

// Runs xdotool with Args while events are processed; false when it did not
// end well within twenty seconds.
inline bool XdoTool(const QStringList& Args) {
  QProcess p;
  p.start("xdotool", Args);
  if (!p.waitForStarted()) return false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The events processed here may have seen the process end already; a wait
  // then answers false at once.
  while (p.state() != QProcess::NotRunning && !p.waitForFinished(10)) {
    QCoreApplication::processEvents();
    if (std::chrono::steady_clock::now() > end) {
      p.kill();
      p.waitForFinished();
      return false;
    }
  }
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Waits until W is shown on the X server, then gives it the keyboard focus.
inline bool XFocus(QWidget& W) {
  if (!PumpUntil([&] { return W.windowHandle() && W.windowHandle()->isExposed(); })) return false;
  XdoTool({"windowfocus", "--sync", QString::number(W.winId())});
  return PumpUntil([&] { return W.isActiveWindow(); });
}

// The text of the last failure handed to the application's handler; empty
// until one comes. CatchHandlerFailures installs the handler and clears it.
inline std::string& CaughtFailure() {
  static std::string text;
  return text;
}
inline void CatchHandlerFailures() {
  CaughtFailure().clear();
  ApplicationExceptionHook = [](std::exception_ptr Error) {
    try {
      std::rethrow_exception(Error);
    } catch (const Exception& e) {
      CaughtFailure() = e.Message();
    } catch (const std::exception& e) {
      CaughtFailure() = e.what();
    }
  };
}

}  // namespace qn
