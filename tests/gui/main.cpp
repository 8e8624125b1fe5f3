// Tests of the user interface: forms and frames, the modal wait window, the
// source editor frame and the text editor dialog.
//
// Each test process runs its own X server (qnTestStartDisplay) and a
// QApplication on it, so that xdotool can press keys and click in our
// windows; without Xvfb the widgets run offscreen and the tests that need X
// skip. Dialogs are answered through ModalAnswerHook, never waited for.
#include <QApplication>

#include "qn/common/qnCommon.h"
#include "qn/documents/qnDocuments.h"
#include "qn/documents/qnRegExps.h"
#include "qn/gui/qnForms.h"
#include "qn/gui/qnModalWait.h"
#include "tests/support/qnTestDisplay.h"
#include "tests/support/qnTestSupport.h"

// Showing a window makes Qt's platform layer talk to the session bus, and
// libdbus keeps a buffer for the life of the process; that is not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

int main(int argc, char** argv) {
  qn::qnTestPrepareEnvironment();
  qn::qnTestStartDisplay(argc, argv);
  int rc;
  {
    QApplication app(argc, argv);
    rc = qn::qnTestMain(argc, argv,
                        {qn::qnRegExpsUnit, qn::qnCommonUnit, qn::qnDocumentsUnit, qn::qnFormsUnit,
                         qn::qnModalWaitUnit});
  }
  qn::qnTestStopDisplay();
  return rc;
}
