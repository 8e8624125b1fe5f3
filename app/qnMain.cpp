// Program entry: starts the units in order, runs the desktop window's event
// loop and ends the units in reverse.
//
// Shutdown order: the desktop window goes first, with everything it owns
// (the desktop object, frames, documents), and only then the process-wide
// services of the units (document model, content server, trace, the
// deferred-free list). The exit status is the event loop's: 0 after the
// closing protocol, non-zero when start-up failed or a critical error ended
// the program.
#include <QApplication>
#include <cstdio>
#include <memory>

#include "app/qnUnitList.h"
#include "platform/rtl/rtlUnits.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/common/qnCommon_Switches.h"
#include "qn/gui/qnDesktopForms.h"
#include "qn/gui/qnHtmlExFrames.h"

int main(int argc, char** argv) {
  // The switch list reads the command line as it was given: the application
  // object takes the options it claims for itself out of argv.
  qn::qnSetProcessArguments(argc, argv);
  // The browser's question scheme and sandbox are settled before the
  // application object exists.
  qn::qnBrowserPrepareProcess();
  QApplication app(argc, argv);
  QApplication::setApplicationName("qnClient");
  QApplication::setApplicationDisplayName("qnClient");
  QApplication::setQuitOnLastWindowClosed(false);
  int status = 1;
  try {
    qn::qnInitializeProgramUnits();
    {
      // Created hidden: the start-up sequence shows it when the desktop
      // document asks for it.
      std::unique_ptr<qn::TQnDesktopForm> desktop(new qn::TQnDesktopForm(nullptr));
      status = QApplication::exec();
      if (status == 0) status = desktop->ExitCode();
      qn::qnTrace("Event loop ended with status " + std::to_string(status));
    }
    qn::qnFinalizeUnits();
  } catch (const std::exception& E) {
    std::fprintf(stderr, "qnClient: %s\n", E.what());
    return 1;
  }
  return status;
}
