// Tests of the script host. Actions are Qt's: the application is a widget
// application on the offscreen platform.
#include <QApplication>

#include "qn/common/qnCommon.h"
#include "qn/documents/qnCaches.h"
#include "qn/documents/qnDocs.h"
#include "qn/documents/qnDocuments.h"
#include "qn/documents/qnRegExps.h"
#include "qn/documents/qnXsls.h"
#include "qn/host/qnContexts.h"
#include "qn/host/qnEngineScripts.h"
#include "qn/host/qnExeMaps.h"
#include "qn/host/qnInterfaces.h"
#include "qn/host/qnModules.h"
#include "qn/host/qnStds.h"
#include "qn/host/qnTraceFrames.h"
#include "tests/host/HostTestSupport.h"
#include "tests/support/qnTestSupport.h"

// Runs the listed units under one QApplication and returns qnTestMain's result as the exit code.
// The environment must be ready before app is constructed, since Qt reads QT_QPA_PLATFORM there; a
// non-empty value set beforehand wins over offscreen. QApplication takes argc by reference and
// removes the options it recognises, so qnTestMain sees only the rest, and app outlives the whole
// run.
int main(int argc, char** argv) {
  qn::qnTestPrepareEnvironment();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  return qn::qnTestMain(argc, argv,
                        {qn::qnRegExpsUnit, qn::qnCommonUnit, qn::qnTraceFramesUnit, qn::qnExeMapsUnit, qn::qnDocumentsUnit, qn::qnXslsUnit,
                         qn::qnDocsUnit, qn::qnCachesUnit,
                         qn::qnScriptsUnit, qn::qnEngineScriptsUnit, qn::qnModulesUnit,
                         qn::qnContextsUnit, qn::qnInterfacesUnit, qn::qnStdsUnit, qn::test::qnHostTestUnit});
}
