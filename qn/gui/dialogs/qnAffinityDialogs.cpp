// See qnAffinityDialogs.h.
#include "qn/gui/dialogs/qnAffinityDialogs.h"

#include "qn/gui/dialogs/qnChangePwds.h"
#include "qn/gui/dialogs/qnDlgs.h"
#include "qn/gui/dialogs/qnLoginDlgs.h"
#include "qn/gui/dialogs/qnTextEdits.h"
#include "qn/gui/dialogs/qnTimedOks.h"
#include "qn/net/qnAffinities.h"
#include "qn/net/qnDatobotRequests.h"

namespace qn {

namespace {

// The login of an affinity offers its authority entries and no roles.
bool AffinityLogin(const std::string& Caption, std::string& UserName, std::string& Password, std::string& Server,
                   std::string& Role, TStrings* Servers) {
  // The references are passed straight through, so what the window writes reaches the affinity's
  // own variables. The wrapper supplies the last argument, which the Login hook does not carry.
  return dlgLogin(Caption, UserName, Password, Server, Role, Servers, nullptr);
}

void InitializeAffinityDialogs() {
  AffinityDialogs.Login = &AffinityLogin;
  AffinityDialogs.TimedOk = &dlgTimedOk;
  AffinityDialogs.InputQuery = &dlgInputQuery;
  AffinityDialogs.YesNo = &dlgYesNo;
  AffinityDialogs.ChangePassword = &qnChangePwdDlg;
  RequestDialogs.EditString = &dlgEditString;
  RequestDialogs.ViewString = &dlgViewString;
}

// Assigning fresh values resets each entry to its default, including entries the initializer does
// not set, so a hook added there later needs no line of its own here.
void FinalizeAffinityDialogs() {
  AffinityDialogs = TQnAffinityDialogs();
  RequestDialogs = TQnRequestDialogs();
}

}  // namespace

const TQnUnit qnAffinityDialogsUnit = {"qnAffinityDialogs", InitializeAffinityDialogs, FinalizeAffinityDialogs};

}  // namespace qn
