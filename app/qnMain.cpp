// Program entry: starts the units in order and ends them in reverse.
#include <QCoreApplication>

#include "app/qnUnitList.h"
#include "platform/rtl/rtlUnits.h"
#include "qn/common/qnCommon_Switches.h"

int main(int argc, char** argv) {
  // The switch list reads the command line as it was given: the application
  // object takes the options it claims for itself out of argv.
  qn::qnSetProcessArguments(argc, argv);
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("qnClient");
  qn::qnInitializeProgramUnits();
  qn::qnFinalizeUnits();
  return 0;
}
