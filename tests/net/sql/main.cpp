// Tests of the SQL datasets, the connection pool, the SQL and XML
// conversions and the object and sheet stores, against the Firebird server
// that the CTest fixture runs; the script host is there for scripts that use
// the classes and for the completions of asynchronous opens.
#include <QCoreApplication>

#include "qn/common/qnCommon.h"
#include "qn/documents/qnDocs.h"
#include "qn/documents/qnDocuments.h"
#include "qn/documents/qnRegExps.h"
#include "qn/documents/qnXsls.h"
#include "qn/host/qnContexts.h"
#include "qn/host/qnEngineScripts.h"
#include "qn/host/qnModules.h"
#include "qn/host/qnScripts.h"
#include "qn/net/qnDataSets.h"
#include "qn/net/qnDbConnections.h"
#include "qn/net/qnDbObjects.h"
#include "tests/support/qnTestSupport.h"

// The Firebird client keeps a few blocks for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfbclient.so\nleak:libtommath.so\n"; }

int main(int argc, char** argv) {
  qn::qnTestPrepareEnvironment();
  QCoreApplication app(argc, argv);
  return qn::qnTestMain(argc, argv,
                        {qn::qnRegExpsUnit, qn::qnCommonUnit, qn::qnDocumentsUnit, qn::qnXslsUnit, qn::qnDocsUnit,
                         qn::qnScriptsUnit, qn::qnEngineScriptsUnit, qn::qnModulesUnit, qn::qnContextsUnit,
                         qn::qnDbConnectionsUnit, qn::qnDataSetsUnit, qn::qnDbObjectsUnit});
}
