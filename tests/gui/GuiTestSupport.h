// Helpers of the user-interface tests: running xdotool and waiting for a
// window's state, both while the event loop goes on and both bounded, so
// that a lost key or focus fails a test instead of hanging it; catching the
// failures that handlers hand to the application; a Czech text of the
// sources (UTF-8) in the code page the program's strings use.
#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <exception>
#include <string>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlExceptions.h"
#include "qn/gui/desktop/qnForms.h"
#include "tests/support/qnTestQtProcess.h"

namespace qn {

inline std::string Cp(const char* Utf8) { return qnUtf8ToCp1250(Utf8); }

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
  return qnTestPumpUntilFinished(p, std::chrono::seconds(20)) && p.exitStatus() == QProcess::NormalExit &&
         p.exitCode() == 0;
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
