// Tests of the named server logins. The login windows are real widgets on
// the offscreen platform; ModalAnswerHook answers them, so no test waits on
// a window. The modal wait window is left out: requests wait by polling.
#include <QApplication>
#include <cstdlib>

#include "qn/common/qnCommon.h"
#include "qn/documents/qnDocuments.h"
#include "qn/documents/qnRegExps.h"
#include "qn/documents/qnXsls.h"
#include "qn/gui/desktop/qnForms.h"
#include "qn/gui/dialogs/qnAffinityDialogs.h"
#include "qn/host/qnEngineScripts.h"
#include "qn/host/qnScripts.h"
#include "qn/net/qnAffinities.h"
#include "qn/net/qnDatobotRequests.h"
#include "qn/net/qnDatobots.h"
#include "qn/net/qnHttpRequests.h"
#include "tests/support/qnTestSupport.h"

int main(int argc, char** argv) {
  qn::qnTestPrepareEnvironment();
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  return qn::qnTestMain(argc, argv,
                        {qn::qnRegExpsUnit, qn::qnCommonUnit, qn::qnDocumentsUnit, qn::qnXslsUnit,
                         qn::qnScriptsUnit, qn::qnEngineScriptsUnit, qn::qnFormsUnit,
                         qn::qnDatobotsUnit, qn::qnDatobotRequestsUnit, qn::qnHttpRequestsUnit, qn::qnAffinitiesUnit,
                         qn::qnAffinityDialogsUnit});
}
