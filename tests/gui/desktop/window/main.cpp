// Tests of the desktop window and its start-up sequence. The widgets run on
// the offscreen platform; ModalAnswerHook answers every dialog, so no test
// waits on a window. The units are those of the program, in its order.
#include <QApplication>
#include <cstdlib>

#include "qn/calc/qnCalcs.h"
#include "qn/calc/qnCalendars.h"
#include "qn/calc/qnMultiEqus.h"
#include "qn/common/qnCommon.h"
#include "qn/common/qnHiResTime.h"
#include "qn/common/qnUrlHooks.h"
#include "qn/documents/qnCaches.h"
#include "qn/documents/qnDocs.h"
#include "qn/documents/qnDocuments.h"
#include "qn/documents/qnImageServers.h"
#include "qn/documents/qnRegExps.h"
#include "qn/documents/qnVolumes.h"
#include "qn/documents/qnXsls.h"
#include "qn/gui/desktop/qnAboutBoxes.h"
#include "qn/gui/dde/qnDdes.h"
#include "qn/gui/dialogs/qnAffinityDialogs.h"
#include "qn/gui/desktop/qnDesktopForms.h"
#include "qn/gui/desktop/qnDesktops.h"
#include "qn/gui/dialogs/qnDlgs.h"
#include "qn/gui/diagnostics/qnDumpObjects.h"
#include "qn/gui/desktop/qnForms.h"
#include "qn/gui/forms/qnHtmlFormFrames.h"
#include "qn/gui/dialogs/qnLoginDialogs.h"
#include "qn/gui/desktop/qnStdDesktops.h"
#include "qn/host/qnContexts.h"
#include "qn/host/qnEngineScripts.h"
#include "qn/host/qnInterfaces.h"
#include "qn/host/qnModules.h"
#include "qn/host/qnScripts.h"
#include "qn/host/qnStds.h"
#include "qn/net/qnAffinities.h"
#include "qn/net/qnDatobotRequests.h"
#include "qn/net/qnDatobots.h"
#include "qn/net/qnHttpRequests.h"
#include "tests/support/qnTestDisplay.h"
#include "tests/support/qnTestSupport.h"

// Showing a window makes Qt's platform layer talk to the session bus, and
// libdbus keeps a buffer for the life of the process; that is not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

int main(int argc, char** argv) {
  qn::qnTestPrepareEnvironment();
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  qn::qnTestStartSessionBus(argc, argv);
  int rc;
  {
  QApplication app(argc, argv);
  rc = qn::qnTestMain(
      argc, argv,
      {qn::qnRegExpsUnit, qn::qnCommonUnit, qn::qnHiResTimeUnit, qn::qnUrlHooksUnit, qn::qnDocumentsUnit,
       qn::qnXslsUnit, qn::qnDocsUnit, qn::qnCachesUnit, qn::qnImageServersUnit, qn::qnVolumesUnit,
       qn::qnScriptsUnit, qn::qnEngineScriptsUnit, qn::qnModulesUnit, qn::qnContextsUnit, qn::qnInterfacesUnit,
       qn::qnStdsUnit, qn::qnMultiEqusUnit, qn::qnCalendarsUnit, qn::qnCalcsUnit, qn::qnFormsUnit, qn::qnStdDesktopsUnit, qn::qnLoginDialogsUnit, qn::qnDlgsUnit, qn::qnDumpObjectsUnit,
       qn::qnDatobotsUnit, qn::qnDatobotRequestsUnit, qn::qnHttpRequestsUnit,
       qn::qnAffinitiesUnit, qn::qnAffinityDialogsUnit, qn::qnAboutBoxesUnit, qn::qnDdesUnit, qn::qnDesktopsUnit, qn::qnDesktopFormsUnit, qn::qnHtmlFormFramesUnit});
  }
  qn::qnTestStopSessionBus();
  return rc;
}
