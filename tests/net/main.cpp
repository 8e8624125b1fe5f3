// Tests of the server communication: datobot packets and connections against
// a python3 application server on 127.0.0.1.
#include <QCoreApplication>

#include "qn/common/qnCommon.h"
#include "qn/net/qnDatobots.h"
#include "tests/support/qnTestSupport.h"

int main(int argc, char** argv) {
  qn::qnTestPrepareEnvironment();
  QCoreApplication app(argc, argv);
  return qn::qnTestMain(argc, argv, {qn::qnCommonUnit, qn::qnDatobotsUnit});
}
