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
#include <fstream>
#include <mutex>
#include <system_error>

#include "platform/rtl/rtlCodePage.h"
#include "qn/common/qnCommon.h"
#include "qn/host/qnExeMaps.h"

namespace qn {

namespace fs = std::filesystem;

namespace {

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
  std::string HiResError;
  std::atomic<bool> WindowOpen{false};
};

TTraceState& State() {
  static TTraceState s;
  return s;
}

// Main thread only.
std::string gFilePath;
bool gTemporary = false;
TQnTraceView* gView = nullptr;

std::string TimeStamp(double t, const char* Format) { return qnFormatDateTime(t, Format); }

// Appends Text to the file at Path, making the file when it is gone; false
// when it cannot be opened or written. A write that fails part-way (a full
// disk) is cut off again, so the file holds what it held, whole lines only;
// nothing else of the file is ever touched.
bool AppendToFile(const std::string& Path, const std::string& Text) {
  const int fd = open(qnNativePath(Path).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  size_t done = 0;
  while (ok && done < Text.size()) {
    const ssize_t n = write(fd, Text.data() + done, Text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  if (!ok && done > 0 && ftruncate(fd, st.st_size) != 0) {
    // The part written stays; the next line starts after it.
  }
  close(fd);
  return ok;
}

bool CreateEmpty(const std::string& Path) {
  std::ofstream out(qnNativePath(Path), std::ios::binary | std::ios::trunc);
  return static_cast<bool>(out);
}

// The name of a trace or high-resolution log in Folder without its suffix:
// the computer and the second of the start. The separator is "/": a
// backslash would make one file "folder\host-..." here.
std::string LogBaseName(const std::string& Folder) {
  std::string folder = Folder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder + "/" + qnComputerName() + "-" + TimeStamp(qnNow(), "yymmddhhnnss");
}

// Makes the new empty file Base + Suffix. A name that is taken (an earlier
// start within the same second) is never emptied nor shared: this start
// gets "_2" (or the next free number) before Suffix, so that every file
// holds one run's lines, and the names still sort in the order of starts. Name is the name made; on failure the first name
// tried, with Code the system's error.
bool CreateNewLog(const std::string& Base, const char* Suffix, std::string& Name, int& Code) {
  Name = Base + Suffix;
  Code = EEXIST;
  for (int n = 1; n <= 1000; ++n) {
    const std::string name = n == 1 ? Name : Base + "_" + std::to_string(n) + Suffix;
    const int fd = open(qnNativePath(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      close(fd);
      Name = name;
      return true;
    }
    Code = errno;
    if (Code != EEXIST) return false;
  }
  return false;
}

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
      const bool made = CreateNewLog(LogBaseName(gFilePath), "-trace.txt", name, code);
      gFilePath = name;
      if (made) s.FileReady = true;
      return;
    }
    if (!(gTemporary && !gFilePath.empty() && IsFolder(qnExtractFilePath(gFilePath)))) return;
    if (CreateEmpty(gFilePath)) s.FileReady = true;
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
  std::string name = base + "-htrace.txt";
  int code = 0;
  if (!ec && CreateNewLog(base, "-htrace.txt", name, code)) {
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
  std::lock_guard<std::mutex> lock(s.Lock);
  if (!s.Attached) return;
  if (!(s.WindowOpen || !s.FileTried || s.FileReady || !s.HiResPath.empty())) return;
  if (Level < 0) --s.Depth;
  std::string line;
  try {
    line = qnFormatTraceLine(now, s.Depth, Level, Message);
    if (!s.HiResPath.empty()) AppendToFile(s.HiResPath, line + "\r\n");
    if (Message.size() >= 2) s.Queue.push_back(std::move(line));
  } catch (...) {
    if (Level > 0) ++s.Depth;
    throw;
  }
  if (Level > 0) ++s.Depth;
}

void FlushTrace() {
  TTraceState& s = State();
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
    AppendToFile(gFilePath, text);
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
  try {
    std::ifstream in(qnNativePath(gFilePath), std::ios::binary);
    if (!in) return {};
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0) return {};
    const std::streamoff from = size > static_cast<std::streamoff>(MaxBytes) ? size - static_cast<std::streamoff>(MaxBytes) : 0;
    in.seekg(from);
    std::string text(static_cast<std::size_t>(size - from), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
  } catch (...) {
    return {};
  }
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
    if (gTemporary && !gFilePath.empty()) {
      std::error_code ec;
      fs::remove(qnNativePath(gFilePath), ec);
    }
    s.FileReady = false;
    s.HiResPath.clear();
  }
  gFilePath.clear();
  gTemporary = false;
}

}  // namespace

const TQnUnit qnTraceFramesUnit = {"qnTraceFrames", &InitializeTrace, &FinalizeTrace};

}  // namespace qn
