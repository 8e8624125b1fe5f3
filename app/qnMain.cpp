// Program entry: starts the units, runs the event loop, ends the units.
#include <QCoreApplication>

#include "app/qnUnitList.h"
#include "platform/rtl/rtlUnits.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("qnClient");
  qn::qnInitializeProgramUnits();
  qn::qnFinalizeUnits();
  return 0;
}
