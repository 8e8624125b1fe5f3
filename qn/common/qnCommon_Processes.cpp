// See qnCommon_Processes.h.
//
// A suspended start runs /bin/sh first, which waits for one line on a pipe
// (descriptor 3) and then replaces itself by the program; resuming writes that
// line. When the pipe closes unwritten (the owner ended or gave up), the shell
// exits with 127 and the program never runs. The process id stays the same
// across the exec, so the handle names the program from the start.
//
// Children are reaped when someone asks about them and, for all of them, on
// every new start, so no zombie outlives the next start. Records of processes
// nobody holds a handle to are dropped once reaped.
#include "qn/common/qnCommon_Processes.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <cerrno>
#include <climits>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlHandles.h"
#include "qn/common/qnCommon_Files.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/common/qnCommon_Texts.h"
#include "qn/common/qnWaits.h"

extern char** environ;

namespace qn {
namespace {

struct TProcessRecord {
  pid_t Pid = 0;
  int ResumeFd = -1;  // write end of a suspended start's pipe
  bool Ended = false;
  int ExitCode = 0;
  // Held by a script (handle or process id): kept after the process ended.
  bool Kept = true;
  TQnHandle Handle = 0;
};

std::mutex gLock;
std::deque<std::unique_ptr<TProcessRecord>> gProcesses;
TQnHandle gRestartHandle = 0;

int ExitCodeOf(int Status) {
  if (WIFEXITED(Status)) return WEXITSTATUS(Status);
  if (WIFSIGNALED(Status)) return 128 + WTERMSIG(Status);
  return 0;
}

// Reaps R when it has ended. Caller holds gLock.
void Refresh(TProcessRecord& R) {
  if (R.Ended) return;
  int status = 0;
  const pid_t p = waitpid(R.Pid, &status, WNOHANG);
  if (p == R.Pid) {
    R.Ended = true;
    R.ExitCode = ExitCodeOf(status);
  } else if (p < 0 && errno == ECHILD) {
    // Reaped elsewhere; the exit code is lost.
    R.Ended = true;
  }
}

// Reaps every ended child and drops the records nobody holds. Caller holds
// gLock.
void Sweep() {
  for (auto it = gProcesses.begin(); it != gProcesses.end();) {
    Refresh(**it);
    if ((*it)->Ended && !(*it)->Kept) {
      qnRetireHandle((*it)->Handle);
      it = gProcesses.erase(it);
    } else {
      ++it;
    }
  }
}

TProcessRecord* FindHandle(TQnHandle H) {
  return qnLookupHandleAs<TProcessRecord>(H, TQnHandleKind::Process);
}

bool IsExecutableFile(const std::string& Path) {
  struct stat st;
  return stat(Path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(Path.c_str(), X_OK) == 0;
}

// The program file of Name: a name with "/" is a path (made absolute against
// the current folder), any other is searched in PATH. Empty when there is
// none; Error then says why.
std::string ResolveProgram(const std::string& Name, int& Error) {
  Error = 0;
  if (Name.empty()) {
    Error = ENOENT;
    return {};
  }
  if (Name.find('/') != std::string::npos) {
    std::error_code ec;
    const std::string p = std::filesystem::absolute(Name, ec).string();
    if (access(p.c_str(), F_OK) != 0) Error = errno;
    else if (!IsExecutableFile(p)) Error = EACCES;
    return Error ? std::string() : p;
  }
  const char* env = getenv("PATH");
  const std::string path = env && *env ? env : "/usr/local/bin:/usr/bin:/bin";
  size_t b = 0;
  while (b <= path.size()) {
    size_t e = path.find(':', b);
    if (e == std::string::npos) e = path.size();
    const std::string dir = e > b ? path.substr(b, e - b) : ".";
    const std::string candidate = dir + "/" + Name;
    if (IsExecutableFile(candidate)) return candidate;
    b = e + 1;
  }
  Error = ENOENT;
  return {};
}

// Starts Argv (UTF-8) as described for qnSpawnProcess; Kept tells whether
// the record outlives the process. Input and Output, where not -1, become
// the program's standard input and output.
TQnHandle Spawn(const std::vector<std::string>& Argv, const std::string& Dir, bool Suspended,
                bool Kept, int& Error, int Input = -1, int Output = -1) {
  Error = 0;
  if (Argv.empty()) {
    Error = EINVAL;
    return 0;
  }
  const std::string program = ResolveProgram(Argv[0], Error);
  if (program.empty()) return 0;

  std::vector<std::string> args;
  int pipeFds[2] = {-1, -1};
  if (Suspended) {
    // Above 3, so that moving the read end to 3 is a real dup2.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
      Error = errno;
      return 0;
    }
    for (int& fd : pipeFds) {
      const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
      if (moved < 0) Error = errno;
      close(fd);
      fd = moved;
    }
    if (Error != 0) {
      for (int fd : pipeFds)
        if (fd >= 0) close(fd);
      return 0;
    }
    args = {"sh", "-c", "read -r _ <&3 || exit 127; exec 3<&-; exec \"$0\" \"$@\"", program};
    args.insert(args.end(), Argv.begin() + 1, Argv.end());
  } else {
    args = Argv;
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The standard descriptors are moved above the pipe's 3 first, so that no
  // dup2 below overwrites another's source.
  int stdFds[2] = {-1, -1};
  for (int i = 0; i < 2; ++i) {
    const int fd = i == 0 ? Input : Output;
    if (fd >= 0 && (stdFds[i] = fcntl(fd, F_DUPFD_CLOEXEC, 10)) < 0) Error = errno;
  }
  if (Error != 0) {
    for (int fd : {pipeFds[0], pipeFds[1], stdFds[0], stdFds[1]})
      if (fd >= 0) close(fd);
    return 0;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (Suspended) posix_spawn_file_actions_adddup2(&fa, pipeFds[0], 3);
  for (int i = 0; i < 2; ++i)
    if (stdFds[i] >= 0) posix_spawn_file_actions_adddup2(&fa, stdFds[i], i);
  posix_spawn_file_actions_addclosefrom_np(&fa, Suspended ? 4 : 3);
  if (!Dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, Dir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  const std::string exe = Suspended ? "/bin/sh" : program;
  Error = posix_spawn(&pid, exe.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  for (int fd : {pipeFds[0], stdFds[0], stdFds[1]})
    if (fd >= 0) close(fd);
  if (Error != 0) {
    if (pipeFds[1] >= 0) close(pipeFds[1]);
    return 0;
  }

  auto r = std::make_unique<TProcessRecord>();
  r->Pid = pid;
  r->ResumeFd = pipeFds[1];
  r->Kept = Kept;
  r->Handle = qnRegisterHandle(r.get(), TQnHandleKind::Process);
  const TQnHandle h = r->Handle;
  std::lock_guard<std::mutex> lock(gLock);
  Sweep();
  gProcesses.push_back(std::move(r));
  return h;
}

std::vector<std::string> ToUtf8(const std::vector<std::string>& Cp1250) {
  std::vector<std::string> r;
  for (auto& s : Cp1250) r.push_back(qnCp1250ToUtf8(s));
  return r;
}

// The errno value of a failed start as a shell-execution result.
int ShellError(int Errno) {
  switch (Errno) {
    case ENOENT: case ENOTDIR: return 2;
    case EACCES: case EPERM: return 5;
    case ENOMEM: return 8;
    case ENOEXEC: return 11;
    default: return 31;
  }
}

// Writes the resume line. The waiting shell may have been killed, and a
// write to a pipe nobody reads raises SIGPIPE, which would end this program:
// the signal is held for the write and, when the write raised it, taken back.
bool WriteResumeLine(int Fd) {
  sigset_t pipeSignal, old, pending;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
  sigpending(&pending);
  const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
  const bool ok = write(Fd, "\n", 1) == 1;
  if (!ok && errno == EPIPE && !wasPending) {
    const timespec now = {0, 0};
    sigtimedwait(&pipeSignal, nullptr, &now);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return ok;
}

// A URL has a scheme of at least two characters before its ":".
bool IsUrl(const std::string& S) {
  size_t i = 0;
  while (i < S.size() && (qnIsLetterChar(S[i]) || qnIsDigitChar(S[i]) || S[i] == '+' ||
                          S[i] == '-' || S[i] == '.'))
    ++i;
  return i >= 2 && i < S.size() && S[i] == ':' && static_cast<unsigned char>(S[0]) < 128;
}

}  // namespace

std::vector<std::string> qnSplitCommandLine(const std::string& CommandLine) {
  std::vector<std::string> r;
  size_t i = 0;
  const size_t n = CommandLine.size();
  while (true) {
    while (i < n && qnIsBlankChar(CommandLine[i])) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    for (; i < n && (quoted || !qnIsBlankChar(CommandLine[i])); ++i) {
      if (CommandLine[i] == '"') quoted = !quoted;
      else arg += CommandLine[i];
    }
    r.push_back(arg);
  }
  return r;
}

std::uint32_t qnSpawnProcess(const std::vector<std::string>& Argv, const std::string& Dir,
                             bool Suspended, int& Error) {
  return Spawn(ToUtf8(Argv), qnCp1250ToUtf8(Dir), Suspended, true, Error);
}

std::uint32_t qnSpawnProcessWith(const std::vector<std::string>& Argv, const std::string& Dir,
                                 int Input, int Output, int& Error) {
  return Spawn(ToUtf8(Argv), qnCp1250ToUtf8(Dir), false, true, Error, Input, Output);
}

void qnProcessRelease(std::uint32_t Handle) {
  std::lock_guard<std::mutex> lock(gLock);
  if (TProcessRecord* r = FindHandle(Handle)) r->Kept = false;
  Sweep();
}

int qnProcessId(std::uint32_t Handle) {
  std::lock_guard<std::mutex> lock(gLock);
  const TProcessRecord* r = FindHandle(Handle);
  return r ? r->Pid : 0;
}

bool qnProcessExitCode(std::uint32_t Handle, int& ExitCode) {
  std::lock_guard<std::mutex> lock(gLock);
  TProcessRecord* r = FindHandle(Handle);
  if (!r) return false;
  Refresh(*r);
  ExitCode = r->Ended ? r->ExitCode : kStillActive;
  return true;
}

bool qnProcessWait(std::uint32_t Handle, int TimeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  while (true) {
    int code;
    if (!qnProcessExitCode(Handle, code)) return false;
    if (code != kStillActive) return true;
    if (TimeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool qnRunProgram(const std::vector<std::string>& Argv, const std::string& Caption,
                  int& ExitCode, int& Error) {
  ExitCode = 0;
  const TQnHandle h = Spawn(ToUtf8(Argv), "", false, true, Error);
  if (!h) return false;
  qnWaitFor(Caption, false, INT_MAX, [h](bool, bool& Done, bool& Result, bool&) {
    int code = 0;
    Done = Result = !qnProcessExitCode(h, code) || code != kStillActive;
  });
  qnProcessExitCode(h, ExitCode);
  std::lock_guard<std::mutex> lock(gLock);
  if (TProcessRecord* r = FindHandle(h)) r->Kept = false;
  Sweep();
  return true;
}

int qnShellExecute(const std::string& File, const std::string& Verb, const std::string& Params,
                   const std::string& Dir, bool WantProcess, std::uint32_t* Process) {
  if (Process) *Process = 0;
  const std::string verb = qnAsciiLowerCase(Verb);
  const bool elevate = verb == "runas";
  if (!(verb.empty() || verb == "open" || verb == "explore" || verb == "edit" || elevate))
    return 31;
  const std::string dir = Dir.empty() ? std::string() : qnNativePath(Dir).string();

  std::vector<std::string> argv;
  if (IsUrl(File) && !qnStartsWith(File, "file:")) {
    argv = {"xdg-open", qnCp1250ToUtf8(File)};
  } else {
    const std::filesystem::path native = qnNativePath(File);
    std::filesystem::path p = native;
    if (p.is_relative() && !dir.empty()) p = std::filesystem::path(dir) / p;
    std::error_code ec;
    if (!std::filesystem::exists(p, ec)) {
      // A bare program name is looked up in PATH, as shell execution does.
      int error = 0;
      const std::string found =
          native.has_parent_path() ? std::string() : ResolveProgram(native.string(), error);
      if (found.empty()) return 2;
      p = found;
    }
    p = std::filesystem::absolute(p, ec);
    if (IsExecutableFile(p.string()) && verb != "explore") {
      if (elevate) argv.push_back("pkexec");
      argv.push_back(p.string());
      for (auto& a : qnSplitCommandLine(Params)) argv.push_back(qnCp1250ToUtf8(a));
    } else {
      argv = {"xdg-open", p.string()};
    }
  }
  int error = 0;
  const TQnHandle h = Spawn(argv, dir, false, WantProcess, error);
  if (!h) return ShellError(error);
  if (Process) *Process = h;
  return kShellExecuteOk;
}

int qnExecuteFile(const std::string& Path, const std::string& Verb, int /*ShowCommand*/) {
  qnTrace("Spawn " + Path + " " + Verb);
  // The base URL is usually the content server's http address: only a local
  // folder can serve as working folder.
  std::string dir = qnGetBaseUrl();
  std::error_code ec;
  if (dir.empty() || (IsUrl(dir) && !qnStartsWith(dir, "file:")) ||
      !std::filesystem::is_directory(qnNativePath(dir), ec))
    dir.clear();
  return qnShellExecute(Path, Verb, "", dir, false);
}

int qnExecuteFile2(const std::string& Path, const std::string& Params, const std::string& Wd,
                   int /*ShowCommand*/) {
  qnTrace("Spawn " + Path + " " + Params);
  return qnShellExecute(Path, "open", Params, Wd, false);
}

std::uint32_t qnExec(const std::string& Application, const std::string& CommandLine,
                     bool Suspended) {
  std::vector<std::string> argv = qnSplitCommandLine(CommandLine);
  if (!Application.empty()) {
    // The command line's first word is the program's name for itself; the
    // program run is Application.
    if (argv.empty()) argv.push_back(Application);
    else argv[0] = Application;
  }
  int error;
  return qnSpawnProcess(argv, "", Suspended, error);
}

bool qnExecResume(std::uint32_t h) {
  if (h == 0) return false;
  std::lock_guard<std::mutex> lock(gLock);
  TProcessRecord* r = FindHandle(h);
  if (!r) return false;
  if (r->ResumeFd >= 0) {
    const bool ok = WriteResumeLine(r->ResumeFd);
    close(r->ResumeFd);
    r->ResumeFd = -1;
    return ok;
  }
  return true;
}

int qnExecCmd(const std::string& CommandLine, int& Pid) {
  Pid = 0;
  const auto argv = qnSplitCommandLine(CommandLine);
  if (argv.empty()) return EINVAL;
  int error;
  const TQnHandle h = qnSpawnProcess(argv, "", false, error);
  if (!h) return error;
  Pid = qnProcessId(h);
  return 0;
}

bool qnWaitCmd(int Pid, int& ExitCode) {
  ExitCode = 0;
  if (Pid == 0) return false;
  {
    std::lock_guard<std::mutex> lock(gLock);
    for (auto it = gProcesses.rbegin(); it != gProcesses.rend(); ++it) {
      if ((*it)->Pid != Pid) continue;
      Refresh(**it);
      ExitCode = (*it)->Ended ? (*it)->ExitCode : kStillActive;
      return ExitCode == kStillActive;
    }
  }
  // Not ours: it can be seen running, but its exit code cannot be read.
  if (Pid > 0 && kill(Pid, 0) == 0) {
    ExitCode = kStillActive;
    return true;
  }
  return false;
}

bool qnRestartApp() {
  // The arguments as the program received them, before Qt took its options.
  std::vector<std::string> argv;
  {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t b = 0;
    while (b < all.size()) {
      size_t e = all.find('\0', b);
      if (e == std::string::npos) e = all.size();
      argv.push_back(all.substr(b, e - b));
      b = e + 1;
    }
  }
  std::error_code ec;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec) return false;
  if (argv.empty()) argv.emplace_back();
  argv[0] = self;
  int error;
  const TQnHandle h = Spawn(argv, "", true, true, error);
  if (h == 0) return false;
  {
    std::lock_guard<std::mutex> lock(gLock);
    gRestartHandle = h;
  }
  qnAppTerminate();
  return true;
}

void qnResumeRestart() {
  TQnHandle h;
  {
    std::lock_guard<std::mutex> lock(gLock);
    h = gRestartHandle;
    gRestartHandle = 0;
  }
  if (h) qnExecResume(h);
}

void qnFreeProcessRecords() {
  std::lock_guard<std::mutex> lock(gLock);
  for (auto& r : gProcesses) {
    Refresh(*r);
    if (r->ResumeFd >= 0) close(r->ResumeFd);
    qnRetireHandle(r->Handle);
  }
  gProcesses.clear();
}

void qnAppTerminate() {
  if (QCoreApplication* app = QCoreApplication::instance())
    QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
}

void qnSleep(std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace qn
