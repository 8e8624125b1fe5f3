// Tests of the local content server. Barcodes draw text, which needs a
// QGuiApplication (offscreen).
#include <QGuiApplication>
#include <cstdlib>

#include "qn/common/qnCommon.h"
#include "qn/documents/qnCaches.h"
#include "qn/documents/qnDocs.h"
#include "qn/documents/qnDocuments.h"
#include "qn/documents/qnImageServers.h"
#include "qn/documents/qnRegExps.h"
#include "qn/documents/qnVolumes.h"
#include "qn/documents/qnXsls.h"
#include "tests/support/qnTestSupport.h"

// Runs the unit tests of the local content server: the test environment comes first, then Qt's
// platform variable, which QGuiApplication reads as it is constructed, and last the listed units,
// whose combined result from qnTestMain becomes the exit code.
int main(int argc, char** argv) {
  qn::qnTestPrepareEnvironment();
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication app(argc, argv);
  return qn::qnTestMain(argc, argv, {qn::qnRegExpsUnit, qn::qnCommonUnit, qn::qnDocumentsUnit, qn::qnXslsUnit,
                                           qn::qnDocsUnit, qn::qnCachesUnit, qn::qnImageServersUnit,
                                           qn::qnVolumesUnit});
}
