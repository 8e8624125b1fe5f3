// Tests of the calculation classes: the script host runs the scripts that
// use them, registered as the program registers them.
#include <QCoreApplication>

#include "qn/calc/qnAverages.h"
#include "qn/calc/qnCalcs.h"
#include "qn/calc/qnCalendars.h"
#include "qn/calc/qnContributions.h"
#include "qn/calc/qnInterests.h"
#include "qn/calc/qnMultiEqus.h"
#include "qn/common/qnCommon.h"
#include "qn/documents/qnDocuments.h"
#include "qn/documents/qnRegExps.h"
#include "qn/documents/qnXsls.h"
#include "qn/host/qnEngineScripts.h"
#include "qn/host/qnModules.h"
#include "qn/host/qnScripts.h"
#include "qn/net/qnDataSets.h"
#include "qn/net/qnDbConnections.h"
#include "tests/support/qnTestSupport.h"

// Prepares the test environment, creates the Qt core application and hands the command line to the
// shared test runner together with the script units, whose result becomes the exit code. The
// environment comes first, so that it is in place when Qt starts.
int main(int argc, char** argv) {
  qn::qnTestPrepareEnvironment();
  // Qt keeps a reference to argc and argv, so both must outlive this object, as main's own
  // parameters do.
  QCoreApplication app(argc, argv);
  return qn::qnTestMain(argc, argv,
                        {qn::qnRegExpsUnit, qn::qnCommonUnit, qn::qnDocumentsUnit, qn::qnXslsUnit, qn::qnScriptsUnit,
                         qn::qnEngineScriptsUnit, qn::qnModulesUnit, qn::qnDbConnectionsUnit, qn::qnDataSetsUnit, qn::qnMultiEqusUnit, qn::qnCalendarsUnit, qn::qnInterestsUnit,
                         qn::qnAveragesUnit, qn::qnContributionsUnit, qn::qnCalcsUnit});
}
