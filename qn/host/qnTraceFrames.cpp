// See qnTraceFrames.h.
#include "qn/host/qnTraceFrames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <deque>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <QAbstractEventDispatcher>
#include <QObject>

#include "platform/rtl/rtlCodePage.h"
#include "qn/common/qnCommon.h"
#include "qn/common/qnWaits.h"
#include "qn/host/qnExeMaps.h"

namespace qn {

namespace fs = std::filesystem;

namespace {

// Which file a trace file or log is: noted when this trace made it, so that
// a name that has come to stand for something else (a link a colleague put
// in its place, another file) is never written through.
struct TFileIdentity {
  dev_t Dev = 0;
  ino_t Ino = 0;
  bool Same(const struct stat& St) const { return S_ISREG(St.st_mode) && St.st_dev == Dev && St.st_ino == Ino; }
};

// Everything the sink shares between threads; the mutex guards it all
// except the atomics.
struct TTraceState {
  std::mutex Lock;
  std::deque<std::string> Queue;
  int Depth = 0;
  bool Attached = false;
  // Main thread writes these under the lock; the sink reads them under it.
  bool FileTried = false;
  bool FileReady = false;
  // A clear asked for off the main thread: the next flush empties the window.
  bool ClearWindow = false;
  std::string HiResPath;
  TFileIdentity HiResIdentity;
  std::string HiResError;
  // Lines that make the main thread flush at once (0: only the idle pass
  // flushes); set by a program without an idle pass.
  std::size_t FlushEvery = 0;
  std::atomic<bool> WindowOpen{false};
};

TTraceState& State() {
  static TTraceState s;
  return s;
}

// Main thread only.
std::string gFilePath;
TFileIdentity gFileIdentity;
bool gTemporary = false;
TQnTraceView* gView = nullptr;
// A flush is under way (main thread).
bool gFlushing = false;

std::string TimeStamp(double t, const char* Format) { return qnFormatDateTime(t, Format); }

// Writes Text at the end of the open file Fd whose size was Size. A write
// that fails part-way (a full disk) is cut off again, so the file holds what
// it held, whole lines only; nothing else of the file is ever touched.
bool WriteAll(int Fd, off_t Size, const std::string& Text) {
  bool ok = true;
  size_t done = 0;
  while (ok && done < Text.size()) {
    const ssize_t n = write(Fd, Text.data() + done, Text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  if (!ok && done > 0 && ftruncate(Fd, Size) != 0) {
    // The part written stays; the next line starts after it.
  }
  return ok;
}

// Makes the new empty file Name: never through a link, never taking over
// what stands there. The open file, with its identity in Id; -1 with errno.
int CreateOwnFile(const std::string& Name, TFileIdentity& Id) {
  const int fd = open(qnNativePath(Name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int code = errno;
    close(fd);
    errno = code;
    return -1;
  }
  Id = {st.st_dev, st.st_ino};
  return fd;
}

// What became of a write into a file of this trace.
enum class TAppend {
  Written,
  Failed,   // the file is this trace's, but took no lines (a full disk)
  Foreign,  // something else stands at the name: nothing was written
};

// Appends Text to the file at Path, which this trace made as Id. The file is
// opened by name, but never through a link (the folder may be one that
// others write) and written only while it is the very file noted in Id; a
// name that is gone is made anew (and Id noted again). A FIFO put at the
// name cannot hold the caller up: the open does not wait for a reader.
TAppend AppendOwn(const std::string& Path, TFileIdentity& Id, const std::string& Text) {
  const std::string native = qnNativePath(Path);
  int fd = open(native.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (fd < 0) {
    if (errno == ENOENT) {
      TFileIdentity made;
      fd = CreateOwnFile(Path, made);
      if (fd < 0) return errno == EEXIST || errno == ELOOP ? TAppend::Foreign : TAppend::Failed;
      Id = made;
      const bool ok = WriteAll(fd, 0, Text);
      close(fd);
      return ok ? TAppend::Written : TAppend::Failed;
    }
    // The file itself may refuse (its rights changed): only what is not it
    // counts as foreign.
    return lstat(native.c_str(), &st) == 0 && Id.Same(st) ? TAppend::Failed : TAppend::Foreign;
  }
  if (fstat(fd, &st) != 0) {
    close(fd);
    return TAppend::Failed;
  }
  if (!Id.Same(st)) {
    close(fd);
    return TAppend::Foreign;
  }
  const bool ok = WriteAll(fd, st.st_size, Text);
  close(fd);
  return ok ? TAppend::Written : TAppend::Failed;
}

// The name of a trace or high-resolution log in Folder without its suffix:
// the computer and the second of the start. The separator is "/": a
// backslash would make one file "folder\host-..." here.
std::string LogBaseName(const std::string& Folder) {
  std::string folder = Folder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder + "/" + qnComputerName() + "-" + TimeStamp(qnNow(), "yymmddhhnnss");
}

// Makes the new empty file Base + Suffix, noting its identity in Id. A name
// that is taken (an earlier start within the same second, or anything put
// there) is never emptied, shared nor followed: this start gets "_2" (or the
// next free number) before Suffix, so that every file holds one run's
// lines, and the names still sort in the order of starts. Name is the name
// made; on failure the first name tried, with Code the system's error.
bool CreateNewLog(const std::string& Base, const char* Suffix, std::string& Name, int& Code, TFileIdentity& Id) {
  Name = Base + Suffix;
  Code = EEXIST;
  for (int n = 1; n <= 1000; ++n) {
    const std::string name = n == 1 ? Name : Base + "_" + std::to_string(n) + Suffix;
    const int fd = CreateOwnFile(name, Id);
    if (fd >= 0) {
      close(fd);
      Name = name;
      return true;
    }
    Code = errno;
    // A link at the name (dangling or not) is as taken as a file.
    if (Code != EEXIST && Code != ELOOP) return false;
  }
  return false;
}

// A file of this trace whose name has come to stand for something else:
// the trace goes on in a new file beside it, named as at the start but with
// the current time (and a number when that is taken too). Path and Id
// become the new file's; false, with both kept, when none can be made.
bool StartAnew(std::string& Path, TFileIdentity& Id, const char* Suffix) {
  std::string base;
  std::string suffix = Suffix;
  if (suffix.empty()) {
    // A temporary file: its own name and extension around the time.
    const std::string ext = fs::path(Path).extension().string();
    base = Path.substr(0, Path.size() - ext.size()) + "-" + TimeStamp(qnNow(), "yymmddhhnnss");
    suffix = ext;
  } else {
    base = LogBaseName(fs::path(Path).parent_path().string());
  }
  std::string name;
  int code;
  TFileIdentity made;
  if (!CreateNewLog(base, suffix.c_str(), name, code, made)) return false;
  Path = name;
  Id = made;
  return true;
}

// Appends Text to a file of this trace, as AppendOwn; when something else
// has taken its name, to a new file started beside it (Suffix: that of the
// file's kind, empty for a temporary file). False when the lines were lost.
bool AppendTrace(std::string& Path, TFileIdentity& Id, const char* Suffix, const std::string& Text) {
  switch (AppendOwn(Path, Id, Text)) {
    case TAppend::Written:
      return true;
    case TAppend::Failed:
      return false;
    case TAppend::Foreign:
      break;
  }
  if (!StartAnew(Path, Id, Suffix)) return false;
  return AppendOwn(Path, Id, Text) == TAppend::Written;
}

constexpr const char* kTraceSuffix = "-trace.txt";
constexpr const char* kHiResSuffix = "-htrace.txt";

bool IsFolder(const std::string& Path) {
  std::error_code ec;
  return !Path.empty() && fs::is_directory(qnNativePath(Path), ec);
}

// Tries the trace file once for the current path (main thread, lock held).
void OpenTraceFile(TTraceState& s) {
  s.FileTried = true;
  try {
    if (IsFolder(gFilePath)) {
      std::string name;
      int code;
      const bool made = CreateNewLog(LogBaseName(gFilePath), kTraceSuffix, name, code, gFileIdentity);
      gFilePath = name;
      if (made) s.FileReady = true;
      return;
    }
    if (!(gTemporary && !gFilePath.empty() && IsFolder(qnExtractFilePath(gFilePath)))) return;
    // The very name asked for, made new: a name already taken (in a folder
    // others write) gets the time added instead of being followed or
    // emptied.
    const int fd = CreateOwnFile(gFilePath, gFileIdentity);
    if (fd >= 0) {
      close(fd);
      s.FileReady = true;
    } else if ((errno == EEXIST || errno == ELOOP) && StartAnew(gFilePath, gFileIdentity, "")) {
      s.FileReady = true;
    }
  } catch (...) {
    // A name that cannot be made leaves the file not ready, silently.
  }
}

void OpenHiResLog(TTraceState& s) {
  const std::string folder = qnSwitchParam('Y');
  if (folder.empty()) return;
  std::error_code ec;
  fs::create_directories(qnNativePath(folder), ec);
  const std::string base = LogBaseName(folder);
  std::string name = base + kHiResSuffix;
  int code = 0;
  if (!ec && CreateNewLog(base, kHiResSuffix, name, code, s.HiResIdentity)) {
    s.HiResPath = name;
    return;
  }
  const std::string reason = ec ? ec.message() : std::generic_category().message(code);
  s.HiResError = "Error openning logfile " + name + ":\r\n" + qnUtf8ToCp1250(reason);
}

}  // namespace

void qnSetTraceView(TQnTraceView* View) {
  gView = View;
  State().WindowOpen = View != nullptr;
}

TQnTraceView* qnTraceView() { return gView; }

std::string qnFormatTraceLine(double t, int Depth, int Level, const std::string& Message) {
  std::string line = TimeStamp(t, "dd, hh:nn:ss.zzz") + ":";
  if (Depth > 0) line.append(static_cast<std::size_t>(Depth) * 3, ' ');
  line += Level < 0 ? '/' : Level > 0 ? '\\' : ' ';
  line += Message;
  return line;
}

void TraceSink(const std::string& Message, int Level) {
  TTraceState& s = State();
  if (Level == kTraceClear) {
    bool clearNow = false;
    {
      std::lock_guard<std::mutex> lock(s.Lock);
      if (!s.Attached) return;
      s.Queue.clear();
      if (s.WindowOpen) {
        clearNow = qnIsMainThread();
        if (!clearNow) s.ClearWindow = true;
      }
    }
    if (clearNow && gView) gView->TraceClear();
    return;
  }
  if (Level < -1 || Level > 1) throw ERangeError("Range check error");
  // The time is that of the call, not of the lock.
  const double now = qnNow();
  bool flushNow = false;
  {
    std::lock_guard<std::mutex> lock(s.Lock);
    if (!s.Attached) return;
    if (!(s.WindowOpen || !s.FileTried || s.FileReady || !s.HiResPath.empty())) return;
    if (Level < 0) --s.Depth;
    std::string line;
    try {
      // No line shows the password of a "db" URL, whoever traced it. Only a
      // line that something takes is masked: a trace that writes nowhere
      // costs a long message nothing.
      line = qnFormatTraceLine(now, s.Depth, Level, qnMaskDbPasswords(Message));
      if (!s.HiResPath.empty()) AppendTrace(s.HiResPath, s.HiResIdentity, kHiResSuffix, line + "\r\n");
      if (Message.size() >= 2) s.Queue.push_back(std::move(line));
    } catch (...) {
      if (Level > 0) ++s.Depth;
      throw;
    }
    if (Level > 0) ++s.Depth;
    flushNow = s.FlushEvery > 0 && s.Queue.size() >= s.FlushEvery && qnIsMainThread() && !gFlushing;
  }
  if (flushNow) FlushTrace();
}

void FlushTrace() {
  TTraceState& s = State();
  // A line traced while the window takes the lines waits for the next flush.
  if (gFlushing) return;
  gFlushing = true;
  struct TDone {
    ~TDone() { gFlushing = false; }
  } done;
  std::vector<std::string> lines;
  bool clearWindow = false;
  bool opened = false;
  {
    std::lock_guard<std::mutex> lock(s.Lock);
    if (!s.FileTried) {
      OpenTraceFile(s);
      opened = s.FileReady;
    }
    lines.assign(std::make_move_iterator(s.Queue.begin()), std::make_move_iterator(s.Queue.end()));
    s.Queue.clear();
    clearWindow = s.ClearWindow;
    s.ClearWindow = false;
  }
  if (opened) {
    try {
      InstallExceptionWatcher();
    } catch (...) {
    }
  }
  if (gView) {
    try {
      if (clearWindow) gView->TraceClear();
      if (!lines.empty()) gView->TraceAppend(lines);
    } catch (...) {
    }
  }
  if (lines.empty()) return;
  bool ready;
  {
    std::lock_guard<std::mutex> lock(s.Lock);
    ready = s.FileReady;
  }
  if (!ready) return;
  std::string text;
  for (const std::string& l : lines) {
    text += l;
    text += "\r\n";
  }
  // A file that is gone is made anew, but one that cannot take the lines (a
  // full disk) is never emptied: the lines of this flush are lost, the file
  // keeps what it holds, and the next flush tries again, so tracing to the
  // file resumes once there is room. Nothing raises into the idle pass.
  try {
    AppendTrace(gFilePath, gFileIdentity, gTemporary ? "" : kTraceSuffix, text);
  } catch (...) {
  }
}

void SetTraceFilePath(const std::string& Path, bool Temporary) {
  TTraceState& s = State();
  {
    std::lock_guard<std::mutex> lock(s.Lock);
    gFilePath = Path;
    gTemporary = Temporary;
    s.FileTried = false;
    s.FileReady = false;
  }
  FlushTrace();
}

std::string qnTraceFilePath() { return gFilePath; }

bool qnTraceFileReady() {
  std::lock_guard<std::mutex> lock(State().Lock);
  return State().FileReady;
}

std::string GetTraceFileTail(std::size_t MaxBytes) {
  if (!qnTraceFileReady()) return {};
  // Read only while the name stands for this trace's file: the report that
  // quotes it must not quote whatever a link put there points to.
  const int fd = open(qnNativePath(gFilePath).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  struct stat st;
  if (fstat(fd, &st) == 0 && gFileIdentity.Same(st)) {
    const off_t from = st.st_size > static_cast<off_t>(MaxBytes) ? st.st_size - static_cast<off_t>(MaxBytes) : 0;
    text.resize(static_cast<std::size_t>(st.st_size - from));
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = pread(fd, text.data() + done, text.size() - done, from + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    text.resize(done);
  }
  close(fd);
  return text;
}

std::string GetTraceFileContent() { return GetTraceFileTail(static_cast<std::size_t>(INT_MAX)); }

std::string qnHiResTracePath() {
  std::lock_guard<std::mutex> lock(State().Lock);
  return State().HiResPath;
}

std::string qnHiResTraceError() {
  std::lock_guard<std::mutex> lock(State().Lock);
  return State().HiResError;
}

int qnTraceDepth() {
  std::lock_guard<std::mutex> lock(State().Lock);
  return State().Depth;
}

std::size_t qnTraceQueueLength() {
  std::lock_guard<std::mutex> lock(State().Lock);
  return State().Queue.size();
}

TQnTraceWithoutIdle::TQnTraceWithoutIdle(const std::string& Folder) : FContext(std::make_unique<QObject>()) {
  {
    TTraceState& s = State();
    std::lock_guard<std::mutex> lock(s.Lock);
    s.FlushEvery = kTraceBatchLines;
  }
  SetTraceFilePath(Folder, false);
  if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
    QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, FContext.get(), [] { FlushTrace(); });
}

TQnTraceWithoutIdle::~TQnTraceWithoutIdle() {
  FContext.reset();
  {
    TTraceState& s = State();
    std::lock_guard<std::mutex> lock(s.Lock);
    s.FlushEvery = 0;
  }
  Flush();
}

void TQnTraceWithoutIdle::Flush() {
  try {
    FlushTrace();
  } catch (...) {
    // Diagnostics never raise into their callers.
  }
}

namespace {

void InitializeTrace() {
  TTraceState& s = State();
  {
    std::lock_guard<std::mutex> lock(s.Lock);
    s.Queue.clear();
    s.Depth = 0;
    s.FileTried = false;
    s.FileReady = false;
    s.ClearWindow = false;
    s.HiResPath.clear();
    s.HiResError.clear();
    OpenHiResLog(s);
    s.Attached = true;
  }
  gFilePath.clear();
  gTemporary = false;
  TraceHook = &TraceSink;
}

void FinalizeTrace() {
  try {
    FlushTrace();
  } catch (...) {
  }
  // A hook that another unit put in its place stays.
  TQnTraceHook expected = &TraceSink;
  TraceHook.compare_exchange_strong(expected, nullptr);
  TTraceState& s = State();
  {
    std::lock_guard<std::mutex> lock(s.Lock);
    s.Attached = false;
    s.Queue.clear();
    // Only this trace's own file goes, never what has taken its name.
    struct stat st;
    if (gTemporary && !gFilePath.empty() && lstat(qnNativePath(gFilePath).c_str(), &st) == 0 &&
        gFileIdentity.Same(st))
      unlink(qnNativePath(gFilePath).c_str());
    s.FileReady = false;
    s.HiResPath.clear();
  }
  gFilePath.clear();
  gTemporary = false;
}

}  // namespace

const TQnUnit qnTraceFramesUnit = {"qnTraceFrames", &InitializeTrace, &FinalizeTrace};

}  // namespace qn
