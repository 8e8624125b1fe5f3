// Tests of the server communication: datobot packets and connections against
// a python3 application server on 127.0.0.1; the script host is there to
// run scripts that use the connection class and the request functions
// (registered after it, so that the start-up check of its declarations runs),
// and modules whose completions the asynchronous requests close. The tests
// run in a private network namespace (PrivateNetwork.h).
#include <QCoreApplication>

#include "qn/common/qnCommon.h"
#include "qn/documents/qnDocuments.h"
#include "qn/documents/qnRegExps.h"
#include "qn/documents/qnXsls.h"
#include "qn/host/qnContexts.h"
#include "qn/host/qnEngineScripts.h"
#include "qn/host/qnModules.h"
#include "qn/host/qnScripts.h"
#include "qn/net/qnDatobotRequests.h"
#include "qn/net/qnDatobotServers.h"
#include "qn/net/qnDatobots.h"
#include "qn/net/qnHttpRequests.h"
#include "qn/net/qnNets.h"
#include "tests/net/PrivateNetwork.h"
#include "tests/support/qnTestSupport.h"

int main(int argc, char** argv) {
  // Before any thread: every socket of these tests lives in a network of its
  // own, where multicast reaches no other machine.
  qn::qnTestEnterPrivateNetwork();
  qn::qnTestPrepareEnvironment();
  QCoreApplication app(argc, argv);
  return qn::qnTestMain(argc, argv, {qn::qnRegExpsUnit, qn::qnCommonUnit, qn::qnDocumentsUnit, qn::qnXslsUnit,
                                                  qn::qnScriptsUnit, qn::qnEngineScriptsUnit, qn::qnModulesUnit,
                                                  qn::qnContextsUnit, qn::qnDatobotsUnit,
                                                  qn::qnDatobotRequestsUnit, qn::qnHttpRequestsUnit, qn::qnNetsUnit,
                                                  qn::qnDatobotServersUnit});
}
