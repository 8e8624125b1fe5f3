// Tests of the document unit.
#include <QCoreApplication>

#include "qn/common/qnCommon.h"
#include "qn/documents/qnCaches.h"
#include "qn/documents/qnDocs.h"
#include "qn/documents/qnDocuments.h"
#include "qn/documents/qnImageServers.h"
#include "qn/documents/qnRegExps.h"
#include "qn/documents/qnXsls.h"
#include "tests/support/qnTestSupport.h"

// Runs the document tests with one Qt application object that lives until qnTestMain returns.
int main(int argc, char** argv) {
  qn::qnTestPrepareEnvironment();
  // Qt takes argc by reference and may remove options it recognises, so qnTestMain sees what is
  // left.
  QCoreApplication app(argc, argv);
  return qn::qnTestMain(argc, argv, {qn::qnRegExpsUnit, qn::qnCommonUnit, qn::qnDocumentsUnit, qn::qnXslsUnit,
                                           qn::qnDocsUnit, qn::qnCachesUnit, qn::qnImageServersUnit});
}
