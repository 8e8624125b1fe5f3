// Script functions of the common unit: starting programs, opening documents,
// restarting and ending the client; and the process layer they stand on.
//
// Processes are started with posix_spawn and never through a shell unless a
// caller asks for one. A started process is a record of this layer behind a
// 32-bit id of the handle table (kind Process): the "handle" scripts hold.
// Handles stay valid as long as the program runs (scripts never close them);
// the record keeps the exit status once the process has ended, so a process
// can be asked about again after it was reaped. Exit codes are 0..255, or 128
// plus the signal number for a process ended by a signal; 259 (kStillActive)
// means the process is still running.
//
// Shell execution in place of the desktop's "open": a program file (or a
// bare program name found in PATH) runs itself, anything else (documents,
// folders, URLs) goes to xdg-open. Results
// keep the old convention: above 32 is success, otherwise an error code
// (2 file not found, 5 access denied, 8 out of memory, 11 bad format, 31 no
// program for the verb).
//
// Command lines of scripts are split as the platform always split them:
// blanks and control characters separate arguments, a double quote toggles
// quoting and is dropped, there is no escape character.
//
// Main thread for everything but qnSleep and the queries; the record table is
// locked, so queries may come from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qn {

constexpr int kStillActive = 259;
// The success value of shell execution (anything above 32 is success).
constexpr int kShellExecuteOk = 42;

std::vector<std::string> qnSplitCommandLine(const std::string& CommandLine);

// Starts Argv[0] (a path, or a name searched in PATH) with Argv, in folder
// Dir when it is not empty, inheriting no descriptors beyond 0..2. Suspended:
// the program does not start running until qnExecResume of its handle (and
// never, when the handle's owner ends first). Returns the handle, or 0 with
// Error set to the errno value of the failure. Texts are code page 1250.
std::uint32_t qnSpawnProcess(const std::vector<std::string>& Argv, const std::string& Dir,
                             bool Suspended, int& Error);
// As qnSpawnProcess (not suspended), with the program's standard input and
// output taken from Input and Output where they are not -1 (the caller keeps
// its own descriptors and closes them).
std::uint32_t qnSpawnProcessWith(const std::vector<std::string>& Argv, const std::string& Dir,
                                 int Input, int Output, int& Error);
// Gives up a handle: the record goes once the process has ended (the handle
// then reads as stale); a process still running is not affected.
void qnProcessRelease(std::uint32_t Handle);
// The process id behind a handle; 0 for a stale handle.
int qnProcessId(std::uint32_t Handle);
// The exit code of a started process: kStillActive while it runs. False for a
// stale handle.
bool qnProcessExitCode(std::uint32_t Handle, int& ExitCode);
// Waits at most TimeoutMs (negative: without limit) for the process to end,
// without processing events; true when it ended.
bool qnProcessWait(std::uint32_t Handle, int TimeoutMs);
// Runs Argv (code page 1250) to its end in the common wait loop (events keep
// being processed; a modal wait window shows Caption where one is installed).
// True with the exit code, or false with the errno value of a failed start.
bool qnRunProgram(const std::vector<std::string>& Argv, const std::string& Caption,
                  int& ExitCode, int& Error);

// Shell-executes File with Verb ("" or "open", "explore", "edit", "runas";
// others answer 31), Params and working folder Dir. Returns kShellExecuteOk
// or an error code (above). With WantProcess the started process's handle is
// put into Process (xdg-open's own process for documents and URLs).
int qnShellExecute(const std::string& File, const std::string& Verb, const std::string& Params,
                   const std::string& Dir, bool WantProcess, std::uint32_t* Process = nullptr);

// Shell-executes Path with Verb in the folder of the current base URL when it
// names one (otherwise the current folder). ShowCommand has no meaning for
// the window managers here and is not used.
int qnExecuteFile(const std::string& Path, const std::string& Verb, int ShowCommand);
// Shell-opens Path with Params in folder Wd.
int qnExecuteFile2(const std::string& Path, const std::string& Params, const std::string& Wd,
                   int ShowCommand);
// As qnExecuteFile2, waiting for the program in the waiting window: 99999
// when the program ended, -1 when the window was closed by hand; a failed
// launch raises. Lives with the window (ShellExecs, desktop target).
int qnExecuteFileW(const std::string& Path, const std::string& Params, const std::string& Wd,
                   int ShowCommand);

// Starts Application (or the first word of CommandLine when it is empty) with
// the arguments of CommandLine (whose first word is the program's own name);
// returns the process handle or 0.
std::uint32_t qnExec(const std::string& Application, const std::string& CommandLine,
                     bool Suspended);
// Lets a suspended process run; false for 0 or a stale handle, true
// otherwise (also for one that was never suspended).
bool qnExecResume(std::uint32_t h);
// Starts CommandLine; Pid = its process id. 0 or the errno value of the
// failure (Pid then 0).
int qnExecCmd(const std::string& CommandLine, int& Pid);
// True while process Pid runs (ExitCode 259); false with its exit code once it
// ended; false with ExitCode 0 for 0 or a process that cannot be queried (not
// started by this program and gone).
bool qnWaitCmd(int Pid, int& ExitCode);

// Starts a new instance of the program with this one's arguments, suspended,
// and asks the application to terminate; the new instance runs once this one
// has finalised its units (qnResumeRestart). False when it cannot start.
bool qnRestartApp();
// Replaces the program file by a new one, keeping a backup, and restarts it
// with Chain: UpgradeAsAdmin (MoveAsAdmins, desktop target).
void qnUpgrade(const std::string& NewFileName, const std::string& BackupFileName,
               const std::string& TargetFileName, bool Chain);
// Lets the instance of qnRestartApp run; called by the unit finalisation.
void qnResumeRestart();
// Forgets every process record (retiring the handles, so that suspended
// starts never run); called by the unit finalisation after qnResumeRestart.
void qnFreeProcessRecords();
// Asks the application to terminate: its event loop ends (also when it is
// only about to start).
void qnAppTerminate();
void qnSleep(std::uint32_t ms);

}  // namespace qn
