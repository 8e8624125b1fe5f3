// See MoveAsAdmins.h.
//
// pkexec asks for the rights before it runs anything, and a refusal only
// shows as its exit code. So the commands' shell first writes one line on its
// standard output, a pipe to us: until that line comes the request is open
// (the caller waits, as for any elevation prompt); pkexec ending without it is
// a refusal. The shell then sends its output to standard error and keeps the
// pipe on descriptor 3 until it ends, so that whoever holds the read end sees
// its end.
//
// The upgrade's file steps run that way, with rights only when needed; for a
// chain, a second shell of ours (never elevated) waits for the end of the
// pipe and starts the new program. Only fixed text is ever code.
#include "qn/common/MoveAsAdmins.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlUnits.h"
#include "qn/common/qnCommon_Desktop.h"
#include "qn/common/qnCommon_Files.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/common/qnCommon_Processes.h"
#include "qn/common/qnModals.h"

namespace qn {
namespace {

constexpr int WaitLimitMs = 60000;
// pkexec's exit code when the user dismissed the request.
constexpr int PkexecDismissed = 126;

const char* const Started = "echo started\nexec 3>&1 >&2\n";

// $1 new file, $2 backup (may be empty), $3 target.
const char* const UpgradeSteps =
    // The program that started the steps may end now; its terminal may go
    // with it, which must not end the upgrade half-way.
    "trap '' PIPE HUP\n"
    "echo Relaxing...\n"
    "sleep 4\n"
    "if [ -n \"$2\" ]; then\n"
    "  echo Old application backup...\n"
    "  cp -f -- \"$3\" \"$2\"\n"
    "fi\n"
    "echo Application upgrade...\n"
    // The downloaded file rarely carries the program's permissions.
    "chmod --reference=\"$3\" -- \"$1\" 2>/dev/null\n"
    "mv -f -- \"$1\" \"$3\"\n"
    "echo Relaxing...\n"
    "sleep 2\n";

// $1 the program to start once standard input (the steps' pipe) has ended.
const char* const ChainRestart =
    "trap '' PIPE HUP\n"
    "cat >/dev/null\n"
    "echo Restart the application... >&2\n"
    "trap - PIPE HUP\n"
    "exec \"$1\" </dev/null\n";

// Whether we may write in the folder of Path.
bool FolderWritable(const std::string& Path) {
  const std::filesystem::path folder = qnNativePath(Path).parent_path();
  return access(folder.empty() ? "." : folder.c_str(), W_OK) == 0;
}

void ShowError(const std::string& Text) {
  qnTrace(Text);
  if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
    QMessageBox box(QMessageBox::Critical, QString::fromStdU16String(qnCp1250ToUtf16(qnApplicationTitle())),
                    QString::fromStdU16String(qnCp1250ToUtf16(Text)), QMessageBox::Ok,
                    QApplication::activeWindow());
    qnExecModal(box);
  }
}

// Starts Commands (line breaks of any kind) with /bin/sh, through pkexec for
// Elevate, and waits until they run. Returns the empty text with Process and
// Output (the read end of the pipe, ours to close) set, or the error text.
std::string StartCommands(const std::string& Commands, const std::vector<std::string>& Args,
                          bool Elevate, std::uint32_t& Process, int& Output) {
  Process = 0;
  Output = -1;
  const bool trace = qnKeyShift() && qnKeyControl() && qnKeyAlt();
  std::string commands = Started;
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

  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return qnSysErrorMessage(errno);
  int error = 0;
  const std::uint32_t h = qnSpawnProcessWith(argv, "", -1, pipeFds[1], error);
  close(pipeFds[1]);
  if (!h) {
    close(pipeFds[0]);
    return qnSysErrorMessage(error);
  }
  std::string line;
  for (char c;;) {
    const ssize_t n = read(pipeFds[0], &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1 || c == '\n') break;
    line += c;
  }
  if (line != "started") {
    // Ended without running the commands: a refused or failed elevation.
    close(pipeFds[0]);
    int code = 0;
    qnProcessWait(h, WaitLimitMs);
    qnProcessExitCode(h, code);
    qnProcessRelease(h);
    return qnSysErrorMessage(code == PkexecDismissed ? ECANCELED : EACCES);
  }
  Process = h;
  Output = pipeFds[0];
  return {};
}

}  // namespace

std::string ExecAsAdmin(const std::string& Commands, bool Wait,
                        const std::vector<std::string>& Args, bool Elevate) {
  try {
    std::uint32_t h = 0;
    int output = -1;
    const std::string error = StartCommands(Commands, Args, Elevate, h, output);
    if (!error.empty()) return error;
    close(output);
    if (Wait) qnProcessWait(h, WaitLimitMs);
    qnProcessRelease(h);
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
  const std::string target = path(TargetFileName);
  std::uint32_t h = 0;
  int output = -1;
  std::string error;
  try {
    error = StartCommands(UpgradeSteps, {path(NewFileName), path(BackupFileName), target},
                          elevate, h, output);
    if (error.empty() && Chain) {
      int spawnError = 0;
      const std::uint32_t restart =
          qnSpawnProcessWith({"/bin/sh", "-c", ChainRestart, "sh", target}, "", output, -1,
                             spawnError);
      if (!restart) error = qnSysErrorMessage(spawnError);
      qnProcessRelease(restart);
    }
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (output >= 0) close(output);
  if (!error.empty()) {
    // The steps, when they started, go on: without a restart the program
    // stays as it is.
    qnProcessRelease(h);
    ShowError("Error: " + error);
    return;
  }
  if (!Chain) qnProcessWait(h, WaitLimitMs);
  qnProcessRelease(h);
  if (Chain) {
    // Ends now, without asking anyone: only the units let go of what they
    // hold, so that the steps can replace the file and start it again.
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
