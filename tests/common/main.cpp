// Tests of the common unit. Started with "--print-start" and further
// arguments, the program instead starts the common unit as the real program
// does and prints what it made of its start, for the tests that run it as a
// child process.
#include <QCoreApplication>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "platform/rtl/rtlCodePage.h"
#include "qn/common/qnCommon.h"
#include "tests/support/qnTestSupport.h"

namespace {

int PrintStart() {
  qn::qnInitializeUnits({qn::qnCommonUnit});
  std::cout << "param0=" << qn::qnCp1250ToUtf8(qn::qnParamItem(0)) << "\n"
            << "self=" << qn::qnCp1250ToUtf8(qn::qnSelfPath()) << "\n"
            << "cwd=" << std::filesystem::current_path().string() << "\n"
            << "F=" << qn::qnCp1250ToUtf8(qn::qnSwitchValue('F')) << "\n";
  qn::qnFinalizeUnits();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  qn::qnTestPrepareEnvironment();
  QCoreApplication app(argc, argv);
  if (argc > 1 && std::strcmp(argv[1], "--print-start") == 0) return PrintStart();
  return qn::qnTestMain(argc, argv, {qn::qnCommonUnit});
}
