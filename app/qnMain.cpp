// Program entry: starts the units in order, runs the desktop window's event
// loop and ends the units in reverse.
//
// Shutdown order: the desktop window goes first, with everything it owns
// (the desktop object, frames, documents), and only then the process-wide
// services of the units (document model, content server, trace, the
// deferred-free list). The exit status is the event loop's: 0 after the
// closing protocol, non-zero when start-up failed or a critical error ended
// the program.
//
// Without a display the window system's layer of Qt would abort the process
// (status 134) when the application object is made: the display is tried
// first, and a program that cannot open one says so in one line and ends
// with status 1.
#include <xcb/xcb.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app/qnUnitList.h"
#include "platform/rtl/rtlUnits.h"
#include "qn/common/qnCommon_Desktop.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/common/qnCommon_Switches.h"
#include "qn/gui/browser/qnHtmlExFrames.h"
#include "qn/gui/desktop/qnDesktopForms.h"

namespace {

// True when the X display that the application object will open answers (or
// when another window system will be used); Name is the display tried.
bool qnMainDisplayOpens(std::string& Name) {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform && *platform && std::strncmp(platform, "xcb", 3) != 0) return true;
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!platform || !*platform) && wayland && *wayland) return true;
  const char* display = std::getenv("DISPLAY");
  Name = display ? display : "";
  if (Name.empty()) return false;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const bool ok = xcb_connection_has_error(c) == 0;
  xcb_disconnect(c);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  // The switch list reads the command line as it was given: the application
  // object takes the options it claims for itself out of argv.
  qn::qnSetProcessArguments(argc, argv);
  // The browser's question scheme and sandbox are settled before the
  // application object exists.
  qn::qnBrowserPrepareProcess();
  if (std::string display; !qnMainDisplayOpens(display)) {
    std::fprintf(stderr, "qnClient: cannot open the display \"%s\"\n", display.c_str());
    return 1;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName("qnClient");
  qn::qnSetApplicationTitle("qnClient");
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
