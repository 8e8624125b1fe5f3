// Tests of the desktop parts of the common unit (clipboard, input state,
// screen, sound, power, the waiting window, the self-upgrade).
//
// Each test process runs its own X server (qnTestStartDisplay) and a
// QApplication on it, so that xclip and xdotool can act on the same display.
// Without Xvfb the application runs offscreen and the tests that need X skip.
//
// Started with "--upgrade-chain NEW BACKUP TARGET", the program instead
// starts the common unit and runs the chained self-upgrade, which ends it
// (exit code 3 when it returns instead, message boxes answered and printed).

#include <QApplication>
#include <QMessageBox>
#include <iostream>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qn/common/MoveAsAdmins.h"
#include "qn/common/qnCommon.h"
#include "qn/common/qnModals.h"
#include "tests/support/qnTestDisplay.h"
#include "tests/support/qnTestSupport.h"

// Showing a window makes Qt's platform layer talk to the session bus, and
// libdbus keeps a buffer for the life of the process; that is not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

int main(int argc, char** argv) {
  qn::qnTestPrepareEnvironment();
  if (argc == 5 && std::strcmp(argv[1], "--upgrade-chain") == 0) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    qn::qnInitializeUnits({qn::qnCommonUnit});
    // A message box is answered at once, its text printed as "message: ".
    qn::ModalAnswerHook = [](QDialog& Dialog) {
      if (auto* box = qobject_cast<QMessageBox*>(&Dialog))
        std::cout << "message: " << box->text().toStdString() << std::endl;
      return QDialog::Rejected;
    };
    qn::UpgradeAsAdmin(argv[2], argv[3], argv[4], true);
    return 3;  // not reached when the upgrade started
  }
  qn::qnTestStartDisplay(argc, argv);
  int rc;
  {
    QApplication app(argc, argv);
    rc = qn::qnTestMain(argc, argv, {qn::qnCommonUnit});
  }
  qn::qnTestStopDisplay();
  return rc;
}
