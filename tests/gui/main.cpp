// Tests of the user interface: forms and frames, the modal wait window, the
// source editor frame, the text editor dialog, the dialog windows, the
// script dialog library, docking, view frames with their gadgets (whose
// actions run scripts through the script host), and the value types with
// their popup editor.
//
// Each test process runs its own X server (qnTestStartDisplay) and a
// QApplication on it, so that xdotool can press keys and click in our
// windows; without Xvfb the widgets run offscreen and the tests that need X
// skip. A private session bus serves the DDE tests. Dialogs are answered through ModalAnswerHook, never waited for.
#include <QApplication>

#include "qn/common/qnCommon.h"
#include "qn/documents/qnCaches.h"
#include "qn/documents/qnDocs.h"
#include "qn/documents/qnDocuments.h"
#include "qn/documents/qnXsls.h"
#include "qn/host/qnContexts.h"
#include "qn/host/qnEngineScripts.h"
#include "qn/host/qnInterfaces.h"
#include "qn/host/qnModules.h"
#include "qn/host/qnScripts.h"
#include "qn/documents/qnImageServers.h"
#include "qn/documents/qnRegExps.h"
#include "qn/gui/desktop/qnAboutBoxes.h"
#include "qn/gui/dde/qnDdes.h"
#include "qn/gui/diagnostics/qnDebuggers.h"
#include "qn/gui/views/qnTreeDlgs.h"
#include "qn/gui/dialogs/qnDlgs.h"
#include "qn/gui/types/qnBuiltinTypes.h"
#include "qn/gui/diagnostics/qnErrorForms.h"
#include "qn/gui/diagnostics/qnTraceWindows.h"
#include "qn/gui/desktop/qnForms.h"
#include "qn/gui/views/qnGraphViews.h"
#include "qn/gui/charts/qnGraphs.h"
#include "qn/gui/forms/qnHtmlFormFrames.h"
#include "qn/gui/views/qnTextViews.h"
#include "qn/gui/dialogs/qnLoginDialogs.h"
#include "qn/gui/desktop/qnModalWait.h"
#include "qn/gui/types/qnTypes.h"
#include "qn/gui/desktop/qnViewFrames.h"
#include "qn/host/qnContexts.h"
#include "qn/host/qnEngineScripts.h"
#include "qn/host/qnModules.h"
#include "qn/host/qnScripts.h"
#include "qn/host/qnExeMaps.h"
#include "qn/host/qnTraceFrames.h"
#include "tests/support/qnTestDisplay.h"
#include "tests/support/qnTestSupport.h"

// Showing a window makes Qt's platform layer talk to the session bus, and
// libdbus keeps a buffer for the life of the process; that is not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

int main(int argc, char** argv) {
  qn::qnTestPrepareEnvironment();
  qn::qnTestStartDisplay(argc, argv);
  qn::qnTestStartSessionBus(argc, argv);
  int rc;
  {
    QApplication app(argc, argv);
    rc = qn::qnTestMain(argc, argv,
                        {qn::qnRegExpsUnit, qn::qnCommonUnit, qn::qnTraceFramesUnit, qn::qnExeMapsUnit, qn::qnDocumentsUnit, qn::qnXslsUnit,
                         qn::qnDocsUnit, qn::qnCachesUnit, qn::qnImageServersUnit, qn::qnScriptsUnit,
                         qn::qnEngineScriptsUnit, qn::qnModulesUnit, qn::qnContextsUnit,
                         qn::qnInterfacesUnit, qn::qnFormsUnit, qn::qnTypesUnit,
                         qn::qnBuiltinTypesUnit, qn::qnModalWaitUnit, qn::qnViewFramesUnit,
                         qn::qnLoginDialogsUnit, qn::qnDlgsUnit, qn::qnTraceWindowsUnit, qn::qnDebuggersUnit,
                         qn::qnErrorFormsUnit, qn::qnHtmlFormFramesUnit, qn::qnGraphsUnit, qn::qnGraphViewsUnit,
                         qn::qnTextViewsUnit, qn::qnAboutBoxesUnit, qn::qnDdesUnit, qn::qnTreeDlgsUnit});
  }
  qn::qnTestStopSessionBus();
  qn::qnTestStopDisplay();
  return rc;
}
