// See MoveAsAdmins.h.
//
// The upgrade is two scripts. The outer one runs as the user: it pauses,
// runs the inner one (with pkexec when rights are needed), pauses again and,
// for a chain, starts the new program, so that the program never runs with
// the rights the file operations needed. The inner script's text reaches the
// elevated shell as a parameter too; only fixed text is ever code.
#include "qn/common/MoveAsAdmins.h"

#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlUnits.h"
#include "qn/common/qnCommon_Desktop.h"
#include "qn/common/qnCommon_Files.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/common/qnCommon_Processes.h"

namespace qn {
namespace {

constexpr int WaitLimitMs = 60000;

// $1 new file, $2 backup (may be empty), $3 target.
const char* const UpgradeFiles =
    "if [ -n \"$2\" ]; then\n"
    "  echo Old application backup...\n"
    "  cp -f -- \"$3\" \"$2\"\n"
    "fi\n"
    "echo Application upgrade...\n"
    // The downloaded file rarely carries the program's permissions.
    "chmod --reference=\"$3\" -- \"$1\" 2>/dev/null\n"
    "mv -f -- \"$1\" \"$3\"\n";

// $1 to $3 as above, $4 "elevate" or empty, $5 "chain" or empty, $6 the
// script above.
const char* const UpgradeSteps =
    // The program that started the script ends now; its output and terminal
    // may go with it, which must not end the upgrade half-way.
    "trap '' PIPE HUP\n"
    "echo Relaxing...\n"
    "sleep 4\n"
    "if [ \"$4\" = elevate ]; then\n"
    "  pkexec /bin/sh -c \"$6\" sh \"$1\" \"$2\" \"$3\"\n"
    "else\n"
    "  /bin/sh -c \"$6\" sh \"$1\" \"$2\" \"$3\"\n"
    "fi\n"
    "echo Relaxing...\n"
    "sleep 2\n"
    "if [ \"$5\" = chain ]; then\n"
    "  echo Restart the application...\n"
    "  trap - PIPE HUP\n"
    "  exec \"$3\"\n"
    "fi\n";

// Whether we may write in the folder of Path.
bool FolderWritable(const std::string& Path) {
  const std::filesystem::path folder = qnNativePath(Path).parent_path();
  return access(folder.empty() ? "." : folder.c_str(), W_OK) == 0;
}

void ShowError(const std::string& Text) {
  qnTrace(Text);
  if (qobject_cast<QApplication*>(QCoreApplication::instance()))
    QMessageBox::critical(QApplication::activeWindow(), QApplication::applicationDisplayName(),
                          QString::fromStdU16String(qnCp1250ToUtf16(Text)), QMessageBox::Ok);
}

}  // namespace

std::string ExecAsAdmin(const std::string& Commands, bool Wait,
                        const std::vector<std::string>& Args, bool Elevate) {
  try {
    const bool trace = qnKeyShift() && qnKeyControl() && qnKeyAlt();
    std::string commands;
    for (size_t i = 0; i < Commands.size(); ++i) {
      if (Commands[i] == '\r') {
        commands += '\n';
        if (i + 1 < Commands.size() && Commands[i + 1] == '\n') ++i;
      } else {
        commands += Commands[i];
      }
    }
    std::vector<std::string> argv;
    if (Elevate) argv.push_back("pkexec");
    argv.insert(argv.end(), {"/bin/sh", trace ? "-xc" : "-c", commands, "sh"});
    argv.insert(argv.end(), Args.begin(), Args.end());
    int error = 0;
    const std::uint32_t h = qnSpawnProcess(argv, "", false, error);
    if (!h) return qnSysErrorMessage(error);
    if (Wait) qnProcessWait(h, WaitLimitMs);
    return {};
  } catch (const std::exception& e) {
    return e.what();
  }
}

void UpgradeAsAdmin(const std::string& NewFileName, const std::string& BackupFileName,
                    const std::string& TargetFileName, bool Chain) {
  const bool elevate = !FolderWritable(TargetFileName) ||
                       (!BackupFileName.empty() && !FolderWritable(BackupFileName));
  auto path = [](const std::string& P) { return P.empty() ? P : qnSystemPath(qnNativePath(P)); };
  const std::string error =
      ExecAsAdmin(UpgradeSteps, !Chain,
                  {path(NewFileName), path(BackupFileName), path(TargetFileName),
                   elevate ? "elevate" : "", Chain ? "chain" : "", UpgradeFiles},
                  false);
  if (!error.empty()) {
    ShowError("Error: " + error);
    return;
  }
  if (Chain) {
    // Ends now, without asking anyone: only the units let go of what they
    // hold, so that the script can replace the file and start it again.
    qnFinalizeUnits();
    std::fflush(nullptr);
    std::_Exit(0);
  }
}

void qnUpgrade(const std::string& NewFileName, const std::string& BackupFileName,
               const std::string& TargetFileName, bool Chain) {
  UpgradeAsAdmin(NewFileName, BackupFileName, TargetFileName, Chain);
}

}  // namespace qn
