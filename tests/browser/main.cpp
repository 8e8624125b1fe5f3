// Tests of the browser frame on the real web engine, pages served by the
// real content server.
//
// Offscreen by default (the engine renders there, and key events sent to the
// view's focus proxy reach the page); with --xvfb the process runs its own X
// server, so that xdotool can click and focus as a user does.
//
// The engine trips two sanitizer checks of its own (a mismatched delete
// inside its library and memory it keeps for the process's life); the
// options below keep them out of our reports.
#include <dlfcn.h>
#include <stdlib.h>

#include <QApplication>
#include <cstring>

#include "qn/common/qnCommon.h"
#include "qn/documents/qnCaches.h"
#include "qn/documents/qnDocs.h"
#include "qn/documents/qnDocuments.h"
#include "qn/documents/qnImageServers.h"
#include "qn/documents/qnRegExps.h"
#include "qn/documents/qnVolumes.h"
#include "qn/documents/qnXsls.h"
#include "qn/gui/dialogs/qnDlgs.h"
#include "qn/gui/forms/qnFormDlgs.h"
#include "qn/gui/desktop/qnForms.h"
#include "qn/gui/views/qnGraphViews.h"
#include "qn/gui/charts/qnGraphs.h"
#include "qn/gui/browser/qnHelpSystem.h"
#include "qn/gui/browser/qnHelpView.h"
#include "qn/gui/types/qnBuiltinTypes.h"
#include "qn/gui/forms/qnHtmlFormFrames.h"
#include "qn/gui/types/qnTypes.h"
#include "qn/gui/desktop/qnViewFrames.h"
#include "qn/host/qnContexts.h"
#include "qn/host/qnEngineScripts.h"
#include "qn/host/qnInterfaces.h"
#include "qn/host/qnModules.h"
#include "qn/host/qnScripts.h"
#include "qn/gui/browser/qnHtmlExFrames.h"
#include "qn/gui/desktop/qnViewWaits.h"
#include "tests/support/qnTestDisplay.h"
#include "tests/support/qnTestSupport.h"

extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libQt6WebEngineCore.so\nleak:libfontconfig.so\nleak:libdbus-1.so\n";
}

int main(int argc, char** argv) {
  qn::qnTestPrepareEnvironment();
  bool Xvfb = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--xvfb") == 0) {
      Xvfb = true;
      for (int k = i; k < argc - 1; ++k) argv[k] = argv[k + 1];
      --argc;
      break;
    }
  if (Xvfb) {
    qn::qnTestStartDisplay(argc, argv);
    // The software renderer must stay loaded until the process ends: its
    // unloading at the display's close leaves the leak checker with
    // addresses of a library that is gone.
    dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
    // Pages compose through OpenGL here, as on a machine with a GPU (the
    // private X server has none, where the program composes them in
    // software: the end-to-end scenarios show that).
    setenv("QT_QUICK_BACKEND", "rhi", 0);
  } else {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-dev-shm-usage", 0);
  qn::qnBrowserPrepareProcess();
  qn::PageWaitMs = 60000;
  int rc;
  {
    QApplication app(argc, argv);
    rc = qn::qnTestMain(argc, argv,
                        {qn::qnRegExpsUnit, qn::qnCommonUnit, qn::qnDocumentsUnit, qn::qnXslsUnit, qn::qnDocsUnit,
                         qn::qnCachesUnit, qn::qnImageServersUnit, qn::qnVolumesUnit, qn::qnScriptsUnit,
                         qn::qnEngineScriptsUnit, qn::qnModulesUnit, qn::qnContextsUnit, qn::qnInterfacesUnit,
                         qn::qnFormsUnit, qn::qnViewFramesUnit, qn::qnHtmlExFramesUnit, qn::qnHtmlFormFramesUnit,
                         qn::qnTypesUnit, qn::qnBuiltinTypesUnit, qn::qnDlgsUnit, qn::qnFormDlgsUnit,
                         qn::qnGraphsUnit, qn::qnGraphViewsUnit, qn::qnHelpSystemUnit, qn::qnHelpViewUnit});
  }
  if (Xvfb) qn::qnTestStopDisplay();
  return rc;
}
