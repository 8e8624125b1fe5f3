// Files, folders and paths of the common unit; see qnCommon_Files.h.
#include "qn/common/qnCommon_Files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <linux/magic.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <vector>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlExceptions.h"
#include "platform/rtl/rtlNumbers.h"
#include "qn/common/qnCommon_Dates.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/common/qnCommon_Switches.h"
#include "qn/common/qnCommon_Texts.h"

namespace qn {

namespace fs = std::filesystem;

namespace {

constexpr int64_t kMaxFileString = 0x7FFFFFFF;

// Closes a descriptor when it goes out of scope.
class TFileHandle {
 public:
  explicit TFileHandle(int Fd) : FFd(Fd) {}
  ~TFileHandle() {
    if (FFd >= 0) close(FFd);
  }
  TFileHandle(const TFileHandle&) = delete;
  TFileHandle& operator=(const TFileHandle&) = delete;
  int Fd() const { return FFd; }
  bool Valid() const { return FFd >= 0; }
  void Close() {
    if (FFd >= 0) close(FFd);
    FFd = -1;
  }
  void Reset(int Fd) {
    Close();
    FFd = Fd;
  }
  int Release() {
    const int fd = FFd;
    FFd = -1;
    return fd;
  }

 private:
  int FFd;
};

std::string StripFilePrefix(std::string_view Path) {
  if (Path.size() >= 5 && qnAnsiSameText(Path.substr(0, 5), "FILE:")) Path.remove_prefix(5);
  return std::string(Path);
}

std::string SystemMessage(int Code) { return qnSysErrorMessage(Code); }

[[noreturn]] void RaiseOpen(const std::string& Path, int Code) { throw EFOpenError(qnFileOpenError(Path, Code)); }

// A file that another save holds locked fails with a reason that says so;
// the platform's own words for it ("Resource temporarily unavailable") tell
// a user nothing.
[[noreturn]] void RaiseCreate(const std::string& Path, int Code) {
  const std::string reason =
      Code == EWOULDBLOCK ? "The file is in use: another program is saving it" : SystemMessage(Code);
  throw EFCreateError("Cannot create file \"" + Path + "\". " + reason);
}

// A file time as a local date-time.
double LocalDateTime(const timespec& T) {
  tm local;
  time_t secs = T.tv_sec;
  if (!localtime_r(&secs, &local)) return 0;
  double date = 0, time = 0;
  if (!qnTryEncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, date)) return 0;
  qnTryEncodeTime(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59), static_cast<int>(T.tv_nsec / 1000000),
                  time);
  return date < 0 ? date - time : date + time;
}

// A local date-time as a file time; false when it has none.
bool FileTime(double t, timespec& T) {
  int y, m, d, h, n, s, ms;
  qnDecodeDate(t, y, m, d);
  if (y == 0) return false;
  qnDecodeTime(t, h, n, s, ms);
  tm local{};
  local.tm_year = y - 1900;
  local.tm_mon = m - 1;
  local.tm_mday = d;
  local.tm_hour = h;
  local.tm_min = n;
  local.tm_sec = s;
  local.tm_isdst = -1;
  errno = 0;
  time_t secs = mktime(&local);
  if (secs == static_cast<time_t>(-1) && errno != 0) return false;
  T.tv_sec = secs;
  T.tv_nsec = static_cast<long>(ms) * 1000000L;
  return true;
}

// Windows wildcard matching: "*" any run, "?" one character, letter case
// ignored; "*.*" matches every name, also one without a dot.
bool MatchesMask(std::string_view Name, std::string_view Mask) {
  if (Mask == "*.*") Mask = "*";
  size_t n = 0, m = 0, star = std::string_view::npos, mark = 0;
  while (n < Name.size()) {
    if (m < Mask.size() && (Mask[m] == '?' || qnUpperChar(Mask[m]) == qnUpperChar(Name[n]))) {
      ++n;
      ++m;
    } else if (m < Mask.size() && Mask[m] == '*') {
      star = m++;
      mark = n;
    } else if (star != std::string_view::npos) {
      m = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (m < Mask.size() && Mask[m] == '*') ++m;
  return m == Mask.size();
}

// The entries of the folder part of a mask whose names match its pattern.
struct TMaskEntry {
  fs::path Path;
  std::string Name;  // code page 1250
};

std::vector<TMaskEntry> MatchingEntries(const fs::path& Mask) {
  std::vector<TMaskEntry> entries;
  fs::path folder = Mask.parent_path();
  if (folder.empty()) folder = ".";
  const std::string pattern = qnUtf8ToCp1250(Mask.filename().string());
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = qnUtf8ToCp1250(it->path().filename().string());
    if (MatchesMask(name, pattern)) entries.push_back({it->path(), std::move(name)});
  }
  return entries;
}

double RoundHalfEven(double x) {
  double f = std::floor(x), diff = x - f;
  if (diff != 0.5) return std::round(x);
  return std::fmod(f, 2.0) == 0 ? f : f + 1;
}

// ---- Special folders ----

std::string Environment(const char* Name) {
  const char* v = std::getenv(Name);
  return v ? v : "";
}

std::string Home() {
  std::string home = Environment("HOME");
  return home.empty() ? "/" : home;
}

std::string XdgBase(const char* Variable, const char* Default) {
  std::string v = Environment(Variable);
  return v.empty() || v[0] != '/' ? Home() + "/" + Default : v;
}

// A folder of the user-dirs file ("XDG_DOCUMENTS_DIR") or its usual default.
std::string XdgUserDir(const std::string& Key, const char* Default) {
  std::ifstream in(fs::path(XdgBase("XDG_CONFIG_HOME", ".config")) / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(Key + "=", 0) != 0) continue;
    std::string v = line.substr(Key.size() + 1);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    if (v.rfind("$HOME", 0) == 0) v = Home() + v.substr(5);
    if (!v.empty() && v[0] == '/') return v;
  }
  return Home() + "/" + Default;
}

// The user's folder of a shell-folder name (UTF-8), empty for unknown names.
std::string ShellFolder(const std::string& Id) {
  struct TUserDir {
    const char* Id;
    const char* Key;
    const char* Default;
  };
  static const TUserDir userDirs[] = {
      {"Desktop", "XDG_DESKTOP_DIR", "Desktop"},
      {"Personal", "XDG_DOCUMENTS_DIR", "Documents"},
      {"My Music", "XDG_MUSIC_DIR", "Music"},
      {"My Pictures", "XDG_PICTURES_DIR", "Pictures"},
      {"My Video", "XDG_VIDEOS_DIR", "Videos"},
      {"Templates", "XDG_TEMPLATES_DIR", "Templates"},
      {"Downloads", "XDG_DOWNLOAD_DIR", "Downloads"},
  };
  for (const auto& u : userDirs) {
    if (qnAnsiSameText(Id, u.Id)) return XdgUserDir(u.Key, u.Default);
  }
  if (qnAnsiSameText(Id, "AppData")) return XdgBase("XDG_CONFIG_HOME", ".config");
  if (qnAnsiSameText(Id, "Local AppData")) return XdgBase("XDG_DATA_HOME", ".local/share");
  if (qnAnsiSameText(Id, "Cache")) return XdgBase("XDG_CACHE_HOME", ".cache");
  if (qnAnsiSameText(Id, "Fonts")) return XdgBase("XDG_DATA_HOME", ".local/share") + "/fonts";
  return "";
}

std::string WithSlash(std::string S) {
  if (S.empty() || S.back() != '/') S += '/';
  return S;
}

// ---- The temporary folder ----

std::mutex TempLock;
std::string TempFallback;  // a private folder when the usual one is not ours

bool SafeFolder(const std::string& Dir) {
  struct stat st;
  if (lstat(Dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return false;
  if ((st.st_mode & 077) != 0 && chmod(Dir.c_str(), 0700) != 0) return false;
  return true;
}

std::string TemporaryFolder() {
  std::string base = Environment("TMPDIR");
  if (base.empty() || base[0] != '/') base = "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  const std::string dir = base + "/qnclient-" + std::to_string(getuid());
  if (mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) {
    if (SafeFolder(dir)) return dir;
  }
  // Someone else holds the name: use a private folder of this process.
  std::lock_guard<std::mutex> guard(TempLock);
  if (TempFallback.empty() || !SafeFolder(TempFallback)) {
    std::string templ = dir + "-XXXXXX";
    if (mkdtemp(templ.data())) TempFallback = templ;
    else TempFallback = dir;
  }
  return TempFallback;
}

std::atomic<uint32_t> TempCounter{0};

}  // namespace

fs::path qnNativePath(std::string_view Path) {
  std::string s = StripFilePrefix(Path);
  std::replace(s.begin(), s.end(), '\\', '/');
  return fs::path(qnCp1250ToUtf8(s));
}

std::string qnSystemPath(const fs::path& Path) { return qnUtf8ToCp1250(Path.string()); }

// ---- Whole files ----

std::string qnFileToString(const std::string& Path) {
  qnTrace(">>>" + Path.substr(0, 128) + "...");
  const fs::path native = qnNativePath(Path);
  TFileHandle f(open(native.c_str(), O_RDONLY | O_CLOEXEC));
  if (!f.Valid()) RaiseOpen(Path, errno);
  if (flock(f.Fd(), LOCK_SH | LOCK_NB) != 0) RaiseOpen(Path, errno);
  struct stat st;
  if (fstat(f.Fd(), &st) != 0) RaiseOpen(Path, errno);
  if (S_ISDIR(st.st_mode)) RaiseOpen(Path, EISDIR);
  if (st.st_size > kMaxFileString) throw ERangeError("Range check error");
  // Read straight into the text, in room for the size the file has now (and
  // one byte to see its end) and more as it grows: a buffer on the stack
  // would cost every caller, scripts deep in nested runs among them, as much
  // stack as the largest read.
  std::string data(static_cast<size_t>(st.st_size) + 1, '\0');
  std::size_t size = 0;
  for (;;) {
    if (size == data.size()) {
      if (static_cast<int64_t>(size) > kMaxFileString) throw ERangeError("Range check error");
      data.resize(static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(size) * 2, kMaxFileString + 1)));
    }
    const ssize_t n = read(f.Fd(), data.data() + size, data.size() - size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EReadError("Stream read error");
    }
    if (n == 0) break;
    size += static_cast<size_t>(n);
  }
  if (static_cast<int64_t>(size) > kMaxFileString) throw ERangeError("Range check error");
  data.resize(size);
  return data;
}

namespace {

void SaveStep(const char* Step) {
  if (qnSaveStepHook) qnSaveStepHook(Step);
}

void WriteAll(int Fd, std::string_view Value) {
  size_t done = 0;
  while (done < Value.size()) {
    ssize_t n = write(Fd, Value.data() + done, Value.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EWriteError("Stream write error");
    }
    done += static_cast<size_t>(n);
  }
}

// The folder that holds Name as the system sees it; false when it cannot be
// looked at.
bool FolderOf(const fs::path& Name, struct stat& Folder) {
  const fs::path dir = Name.has_parent_path() ? Name.parent_path() : fs::path(".");
  return stat(dir.c_str(), &Folder) == 0;
}

// Whether what Owner made in the folder of Name is one that this user's save
// may not go through: the folder is sticky and everyone may write it (as
// /tmp), and Owner is neither this user nor the folder's owner. There
// anyone may make any name, so a link of another user's at the name a save
// writes would hand the save to them, and writing their own file would give
// them what the save holds; the system guards its own opens the same way,
// whatever this machine's settings of that guard are.
bool OthersInSharedFolder(const fs::path& Name, uid_t Owner) {
  struct stat folder;
  if (Owner == geteuid() || !FolderOf(Name, folder)) return false;
  return (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH) && Owner != folder.st_uid;
}

// Whether a folder is one that others may write: its group or everyone,
// sticky or not.
bool OthersMayWrite(const struct stat& Folder) { return (Folder.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// Whether a pipe of Owner's at Name is one that this user's save may not
// open: the folder is one that others may write, or a link that led there
// stands in one (Passed: the owners of those folders), and Owner is neither
// this user nor the owner of each such folder. Opening a pipe waits until
// someone reads it, so a colleague's pipe there, or behind a colleague's
// link there, would hold every save of that name for good, or take what it
// writes.
bool OthersPipe(const fs::path& Name, uid_t Owner, std::vector<uid_t> Passed) {
  struct stat folder;
  if (Owner == geteuid()) return false;
  if (FolderOf(Name, folder) && OthersMayWrite(folder)) Passed.push_back(folder.st_uid);
  return std::any_of(Passed.begin(), Passed.end(), [&](uid_t FolderOwner) { return Owner != FolderOwner; });
}

// Whether a link in Folder that reads To is one of the system's names of
// an open descriptor ("/proc/self/fd/1", which "/dev/stdout" names) whose
// file has no name: "pipe:[N]", "socket:[N]". Only the system can follow
// such a link, and only by opening it.
bool IsDescriptorLink(const fs::path& Folder, const std::string& To) {
  struct statfs fsys;
  return !To.empty() && To[0] != '/' && To.find(":[") != std::string::npos && statfs(Folder.c_str(), &fsys) == 0 &&
         fsys.f_type == PROC_SUPER_MAGIC;
}

// Whether Name is such a link (which nobody but the system makes).
bool NamesDescriptor(const fs::path& Name) {
  std::string to(PATH_MAX, '\0');
  const ssize_t n = readlink(Name.c_str(), to.data(), to.size());
  if (n <= 0) return false;
  to.resize(static_cast<size_t>(n));
  return IsDescriptorLink(Name.has_parent_path() ? Name.parent_path() : fs::path("."), to);
}

// What is no plain file (a device, a pipe) written as it stands: a device
// refuses a truncation and a pipe has nothing to cut. Should a plain file
// have taken its place meanwhile, that is truncated once it is locked, so
// that a file in use stays intact. Another user's pipe in a folder that
// others may write, or behind a link in one (Passed, from FollowLinks), is
// refused ("Permission denied"): see OthersPipe. What
// stands at the name is held by a handle that opens nothing (a pipe's open
// waits for its reader) and looked at through it; only then is that very
// file opened for writing, so nothing put at the name meanwhile is opened
// instead. False when a link or nothing stands there by now (the caller
// looks again).
bool WriteAsItStands(const std::string& Path, const fs::path& Native, const std::vector<uid_t>& Passed,
                     std::string_view Value) {
  // A descriptor's pipe or socket (/proc/self/fd/1) is reached only through
  // its link; a pipe whose reader has gone is never read again, so that one
  // is not waited for.
  const bool descriptor = NamesDescriptor(Native);
  TFileHandle at(open(Native.c_str(), O_PATH | (descriptor ? 0 : O_NOFOLLOW) | O_CLOEXEC));
  if (!at.Valid()) {
    if (errno == ENOENT) return false;
    RaiseCreate(Path, errno);
  }
  struct stat seen;
  if (fstat(at.Fd(), &seen) != 0) RaiseCreate(Path, errno);
  if (S_ISLNK(seen.st_mode)) return false;
  if (S_ISDIR(seen.st_mode)) RaiseCreate(Path, EISDIR);
  if (S_ISFIFO(seen.st_mode) && OthersPipe(Native, seen.st_uid, Passed)) RaiseCreate(Path, EACCES);
  if (S_ISREG(seen.st_mode) && OthersInSharedFolder(Native, seen.st_uid)) RaiseCreate(Path, EACCES);
  const std::string self = "/proc/self/fd/" + std::to_string(at.Fd());
  TFileHandle f(open(self.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (descriptor ? O_NONBLOCK : 0)));
  if (f.Valid() && descriptor) fcntl(f.Fd(), F_SETFL, fcntl(f.Fd(), F_GETFL) & ~O_NONBLOCK);
  if (!f.Valid() && descriptor && errno == ENXIO) throw EWriteError("Stream write error");
  if (!f.Valid() && errno == ENOENT && !descriptor) {
    // No /proc to reach the file by its handle: by its name, once more
    // looked at after the open.
    f.Reset(open(Native.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (!f.Valid()) RaiseCreate(Path, errno);
  struct stat st;
  if (fstat(f.Fd(), &st) != 0) RaiseCreate(Path, errno);
  if (st.st_dev != seen.st_dev || st.st_ino != seen.st_ino) RaiseCreate(Path, EWOULDBLOCK);
  if (S_ISREG(st.st_mode) && (flock(f.Fd(), LOCK_EX | LOCK_NB) != 0 || ftruncate(f.Fd(), 0) != 0))
    RaiseCreate(Path, errno);
  WriteAll(f.Fd(), Value);
  return true;
}

// The name that a link at Target's name leads to, link after link, where
// the system itself would follow each for this user: a link in a sticky
// folder that everyone may write (as /tmp) is followed only when it is the
// user's own or the folder owner's, else anyone could make the user's save
// write whatever file the link names. This unit resolves the links itself
// (a link stays a link: the file it names is replaced, by a rename in that
// file's folder), so the system's own guard never sees them. A link that
// may not be followed fails the save as the system fails it, "Permission
// denied"; Target itself when it is no link, and the link itself when it
// names a descriptor's file that has no name. Passed gets the owners of the
// folders that others may write in which a followed link stands.
fs::path FollowLinks(const std::string& Path, fs::path Target, std::vector<uid_t>& Passed) {
  Passed.clear();
  for (int hops = 0; hops < 40; ++hops) {
    struct stat link, folder;
    if (lstat(Target.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return Target;
    const fs::path dir = Target.has_parent_path() ? Target.parent_path() : fs::path(".");
    if (stat(dir.c_str(), &folder) != 0) RaiseCreate(Path, errno);
    if (OthersInSharedFolder(Target, link.st_uid)) RaiseCreate(Path, EACCES);
    if (OthersMayWrite(folder)) Passed.push_back(folder.st_uid);
    std::string to(PATH_MAX, '\0');
    const ssize_t n = readlink(Target.c_str(), to.data(), to.size());
    if (n < 0) RaiseCreate(Path, errno);
    to.resize(static_cast<size_t>(n));
    if (IsDescriptorLink(dir, to)) return Target;
    Target = fs::path(to).is_absolute() ? fs::path(to) : dir / to;
  }
  RaiseCreate(Path, ELOOP);
}

// Value written over the content of the plain file open (and locked) as Fd,
// which keeps its owner, group, rights and every name. The new length is
// reserved first, so that a full disk or a quota fails the write before
// the old content is touched; the old bytes are then overwritten and the
// rest cut off. (A failure half-way for another cause, or a kill, leaves a
// mix: only a rename gives all or nothing.)
void WriteOver(int Fd, std::string_view Value) {
  struct stat st;
  if (fstat(Fd, &st) != 0) throw EWriteError("Stream write error");
  if (!Value.empty()) {
    const int code = posix_fallocate(Fd, 0, static_cast<off_t>(Value.size()));
    if (code != 0 && code != EOPNOTSUPP) {
      // A reservation that got part of the way may have made the file
      // longer: it is cut back to its old length.
      if (ftruncate(Fd, st.st_size) != 0) {
        // It stays longer, its old bytes whole.
      }
      throw EWriteError("Stream write error");
    }
  }
  size_t done = 0;
  while (done < Value.size()) {
    const ssize_t n = pwrite(Fd, Value.data() + done, Value.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EWriteError("Stream write error");
    }
    done += static_cast<size_t>(n);
  }
  if (ftruncate(Fd, static_cast<off_t>(Value.size())) != 0 || fsync(Fd) != 0) throw EWriteError("Stream write error");
}

// Whether a new file renamed over this one stays what the file was: the file
// is this user's, its group one that the user may give (any for root), and
// it has this one name.
bool RenameKeepsTheFile(const struct stat& St) {
  const uid_t user = geteuid();
  if (St.st_nlink != 1 || St.st_uid != user) return false;
  if (user == 0 || St.st_gid == getegid()) return true;
  std::vector<gid_t> groups(static_cast<size_t>(std::max(getgroups(0, nullptr), 0)));
  const int n = getgroups(static_cast<int>(groups.size()), groups.data());
  return n > 0 && std::find(groups.begin(), groups.begin() + n, St.st_gid) != groups.begin() + n;
}

// A side file that an earlier save of ours left: opened without following
// a link, a plain file of this user with this one name, and no save under
// way in it (a save holds a lock on its side file until it is renamed).
// The handle holds that lock; invalid for anything else.
int OpenOwnLeftover(const fs::path& Name, struct stat& St) {
  if (lstat(Name.c_str(), &St) != 0 || !S_ISREG(St.st_mode) || St.st_uid != geteuid()) return -1;
  const int fd = open(Name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat now;
  if (fstat(fd, &now) != 0 || now.st_dev != St.st_dev || now.st_ino != St.st_ino || now.st_nlink != 1 ||
      now.st_uid != geteuid() || flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Whether Name still names the file St describes.
bool StillNames(const fs::path& Name, const struct stat& St) {
  struct stat now;
  return lstat(Name.c_str(), &now) == 0 && now.st_dev == St.st_dev && now.st_ino == St.st_ino;
}

// Removes Name when it is a leftover of ours (see OpenOwnLeftover).
void RemoveOwnLeftover(const fs::path& Name) {
  struct stat st;
  TFileHandle f(OpenOwnLeftover(Name, st));
  if (f.Valid() && StillNames(Name, st)) unlink(Name.c_str());
}

// What follows Target's name in the name of a side file of this writer:
// ".$$$" itself, ".$$$" and a number for the one moved-aside copy, ".$$$."
// and a part of a save's own (kSideTagLength random upper-case hexadecimal digits, or
// as earlier versions made it, a process id with "-" and a count). The
// kinds a leftover name can be.
enum class TSideName { None, Plain, Numbered, PerProcess };

constexpr int kSideTagLength = 16;

bool IsDigits(std::string_view S, bool Dash) {
  return !S.empty() && std::all_of(S.begin(), S.end(), [&](char c) { return (c >= '0' && c <= '9') || (Dash && c == '-'); });
}

TSideName SideNameKind(std::string_view Rest) {
  if (!Rest.starts_with(".$$$")) return TSideName::None;
  Rest.remove_prefix(4);
  if (Rest.empty()) return TSideName::Plain;
  if (Rest.front() != '.') return IsDigits(Rest, false) ? TSideName::Numbered : TSideName::None;
  Rest.remove_prefix(1);
  const bool tag = Rest.size() == static_cast<size_t>(kSideTagLength) && std::all_of(Rest.begin(), Rest.end(), [](char c) {
                     return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
                   });
  return tag || IsDigits(Rest, true) ? TSideName::PerProcess : TSideName::None;
}

// A part of a side file's name that nobody can foretell: anyone who may
// write the folder could otherwise make every name a save would try first.
std::string SideTag() {
  uint64_t v = 0;
  if (getrandom(&v, sizeof v, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof v)) {
    // No random source yet: the clock and a counter, unforeseeable enough
    // to the process's peers and never the same twice in it.
    static std::atomic<uint64_t> counter{0};
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    v ^= (static_cast<uint64_t>(now.tv_nsec) << 20) ^ static_cast<uint64_t>(now.tv_sec) ^
         (static_cast<uint64_t>(getpid()) << 40) ^ (++counter * 0x9E3779B97F4A7C15ull);
  }
  return qnIntToHex(v, kSideTagLength);
}

// When the file is gone, a side file of ours found in its place may be the
// only copy of its old content (a writer that moves the old file aside
// first was stopped): it becomes the file again. Only a plain file of this
// user is taken, by its handle, so that a file another user put there is
// never adopted (in a shared folder anyone may make that name).
void RestoreFromSide(const std::string& Path, const fs::path& Target) {
  struct stat st;
  if (lstat(Target.c_str(), &st) == 0 || errno != ENOENT) return;
  fs::path side = Target;
  side += ".$$$";
  TFileHandle left(OpenOwnLeftover(side, st));
  if (!left.Valid()) return;
  const std::string self = "/proc/self/fd/" + std::to_string(left.Fd());
  if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, Target.c_str(), AT_SYMLINK_FOLLOW) != 0) return;
  if (StillNames(side, st)) unlink(side.c_str());
  qnTrace("Restored " + Path + " from its side file");
}

// Beside an existing file, what earlier saves of ours left is never its old
// content (this writer renames only a finished new content over it), only
// an unfinished new one. The newest side file, ".$$$", is kept as the one
// moved-aside copy ".$$$1", replacing an older one; further numbered copies
// and the side files that stopped saves made under names of their own are
// removed. Other users' files and side files of saves under way are left
// alone; nothing here can stop the save.
void TidyLeftovers(const std::string& Path, const fs::path& Target) {
  fs::path side = Target;
  side += ".$$$";
  fs::path aside = side;
  aside += "1";
  {
    struct stat st, old;
    TFileHandle left(OpenOwnLeftover(side, st));
    const bool room = lstat(aside.c_str(), &old) != 0 ? errno == ENOENT : S_ISREG(old.st_mode) && old.st_uid == geteuid();
    if (left.Valid() && room && StillNames(side, st) && rename(side.c_str(), aside.c_str()) == 0)
      qnTrace("Kept the side file of " + Path + " as " + qnSystemPath(aside));
  }
  const fs::path folder = Target.has_parent_path() ? Target.parent_path() : fs::path(".");
  const std::string name = Target.filename().string(), kept = aside.filename().string();
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (!entry.starts_with(name)) continue;
    const TSideName kind = SideNameKind(std::string_view(entry).substr(name.size()));
    if (kind == TSideName::PerProcess || (kind == TSideName::Numbered && entry != kept))
      RemoveOwnLeftover(it->path());
  }
}

// Makes the side file for the new content of Target: Target + ".$$$", or
// where that name is held (another user's file, a save under way) a name of
// this save's own, Target + ".$$$." + a random tag (SideTag), drawn anew
// while the name is held. Always made anew, never through a link, with
// Mode under the umask; locked until it is renamed, so that no other save
// takes it for a leftover. It is locked before it has a name: made unnamed
// in the folder and then linked under the first free name, so that no save
// tidying at that moment finds it unlocked and moves it aside (the save
// would then rename another save's unfinished file over the target). Where
// the file system makes no unnamed files it is created under its name and
// locked at once. Invalid, with Code, when none can be made.
int CreateSide(const fs::path& Target, mode_t Mode, fs::path& Side, int& Code) {
  const fs::path folder = Target.has_parent_path() ? Target.parent_path() : fs::path(".");
  TFileHandle unnamed(open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, Mode));
  if (!unnamed.Valid() && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    Code = errno;
    return -1;
  }
  if (unnamed.Valid() && flock(unnamed.Fd(), LOCK_EX) != 0) unnamed.Close();
  const std::string self = unnamed.Valid() ? "/proc/self/fd/" + std::to_string(unnamed.Fd()) : std::string();
  fs::path plain = Target;
  plain += ".$$$";
  for (int n = 0; n < 100; ++n) {
    Side = plain;
    if (n > 0) Side += "." + SideTag();
    if (unnamed.Valid()) {
      if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, Side.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        SaveStep("side");
        return unnamed.Release();
      }
      Code = errno;
      if (Code == EEXIST) continue;
      // No /proc to name it by: made under its name as below.
      unnamed.Close();
    }
    const int fd = open(Side.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, Mode);
    if (fd >= 0) {
      if (flock(fd, LOCK_EX) != 0) {
        // Unlocked, it is still ours alone but for a tidying save of ours.
      }
      SaveStep("side");
      return fd;
    }
    Code = errno;
    if (Code != EEXIST) return -1;
  }
  return -1;
}

void SyncFolder(const fs::path& File) {
  const fs::path folder = File.has_parent_path() ? File.parent_path() : fs::path(".");
  TFileHandle d(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.Valid()) fsync(d.Fd());
}

}  // namespace

std::function<void(const char* Step)> qnSaveStepHook;

void qnReplaceFile(const std::string& Path, std::string_view Value, TQnWriteWay Way) {
  fs::path target;
  struct stat st;
  bool exists = false;
  TFileHandle old(-1);
  std::vector<uid_t> passed;
  // The file must be writable and not in use, as when it is written in
  // place; the lock is held until the new content has replaced it. A save
  // that opened the file just before another replaced it holds the lock of
  // a file no longer at the name, which would let it take the other save's
  // side file for a leftover: it starts again with what now stands there.
  for (int attempt = 0;; ++attempt) {
    target = FollowLinks(Path, qnNativePath(Path), passed);
    RestoreFromSide(Path, target);
    exists = stat(target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
      if (WriteAsItStands(Path, target, passed, Value)) return;
      if (attempt < 100) continue;
      RaiseCreate(Path, EWOULDBLOCK);
    }
    if (!exists) break;
    // Never waiting in the open: should a pipe have taken the file's place
    // since it was looked at, the open fails or is looked at again below.
    old.Reset(open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!old.Valid()) {
      // Gone, a link, or a pipe nobody reads now, since it was looked at:
      // once more.
      if ((errno == ENOENT || errno == ELOOP || errno == ENXIO) && attempt < 100) continue;
      RaiseCreate(Path, errno);
    }
    struct stat opened;
    if (fstat(old.Fd(), &opened) != 0) RaiseCreate(Path, errno);
    if (!S_ISREG(opened.st_mode)) {
      if (attempt < 100) continue;
      RaiseCreate(Path, EWOULDBLOCK);
    }
    fcntl(old.Fd(), F_SETFL, fcntl(old.Fd(), F_GETFL) & ~O_NONBLOCK);
    // Another user's file in a folder that everyone may write is not this
    // save's to write, as another user's link there is not to follow.
    if (OthersInSharedFolder(target, opened.st_uid)) RaiseCreate(Path, EACCES);
    SaveStep("opened");
    if (flock(old.Fd(), LOCK_EX | LOCK_NB) != 0) RaiseCreate(Path, errno);
    SaveStep("locked");
    struct stat locked, now;
    if (fstat(old.Fd(), &locked) != 0) RaiseCreate(Path, errno);
    if (lstat(target.c_str(), &now) == 0 && now.st_dev == locked.st_dev && now.st_ino == locked.st_ino) {
      st = locked;
      break;
    }
    if (attempt >= 100) RaiseCreate(Path, EWOULDBLOCK);
    old.Close();
  }
  // A file that a rename would take from its owner or group, or split from
  // its other names, is written where it stands by the writers whose way is
  // to truncate.
  if (exists) TidyLeftovers(Path, target);
  if (exists && Way == TQnWriteWay::Truncate && !RenameKeepsTheFile(st)) {
    WriteOver(old.Fd(), Value);
    return;
  }
  // Created with the file's own rights (and the umask on top), so the new
  // content is never readable by more people than the old, not even while
  // it is written; a new file gets the rights of creation.
  fs::path side;
  int code = 0;
  TFileHandle f(CreateSide(target, exists ? (st.st_mode & 0777) : 0666, side, code));
  if (!f.Valid()) {
    if (exists && (code == EACCES || code == EPERM || code == EROFS)) {
      // A folder we may not write: the truncating writers write in place;
      // those that move the old file aside first cannot.
      if (Way == TQnWriteWay::Truncate) {
        WriteOver(old.Fd(), Value);
        return;
      }
      throw Exception("Cannot rename " + Path);
    }
    RaiseCreate(Path, code);
  }
  try {
    WriteAll(f.Fd(), Value);
    if (exists) {
      // Owner and rights as before; where the owner cannot be kept (the
      // file was another user's) the narrower rights of creation stay.
      if (fchown(f.Fd(), st.st_uid, st.st_gid) == 0 || st.st_uid == geteuid()) fchmod(f.Fd(), st.st_mode & 0777);
    }
    // On disk before it replaces the file: a crash leaves the old content
    // or the new, never an empty file.
    if (fsync(f.Fd()) != 0) throw EWriteError("Stream write error");
  } catch (...) {
    unlink(side.c_str());
    throw;
  }
  SaveStep("written");
  // Still locked while it is renamed, and renamed only while its name is
  // still its own: what stands there else is not this save's to put over
  // the file.
  struct stat mine;
  if (fstat(f.Fd(), &mine) != 0 || !StillNames(side, mine)) RaiseCreate(Path, EWOULDBLOCK);
  if (rename(side.c_str(), target.c_str()) != 0) {
    const int renameCode = errno;
    unlink(side.c_str());
    RaiseCreate(Path, renameCode);
  }
  f.Close();
  SyncFolder(target);
}

void qnStringToFile(const std::string& Path, const std::string& Value) { qnReplaceFile(Path, Value); }

void qnStringToFile2(const std::string& Path, const std::string& Value) {
  qnReplaceFile(Path, Value, TQnWriteWay::MoveAside);
}

// ---- Tests and properties ----

bool qnFileExists(const std::string& Path) {
  struct stat st;
  return stat(qnNativePath(Path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool qnFileCanCreate(const std::string& Path) {
  if (qnFileExists(Path)) return false;
  const fs::path native = qnNativePath(Path);
  int fd = open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  close(fd);
  unlink(native.c_str());
  return true;
}

bool qnFileCanWrite(const std::string& Path) {
  if (!qnFileExists(Path)) return false;
  TFileHandle f(open(qnNativePath(Path).c_str(), O_RDWR | O_CLOEXEC));
  return f.Valid() && flock(f.Fd(), LOCK_EX | LOCK_NB) == 0;
}

double qnFileAge(const std::string& Path) {
  struct stat st;
  if (stat(qnNativePath(Path).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return 0;
  // The platform's file dates count whole seconds in steps of two.
  tm local;
  time_t secs = st.st_mtim.tv_sec;
  if (!localtime_r(&secs, &local)) return 0;
  double date, time;
  if (!qnTryEncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, date) ||
      !qnTryEncodeTime(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59) & ~1, 0, time)) {
    return 0;
  }
  return date < 0 ? date - time : date + time;
}

void qnFileSetAge(const std::string& Path, double t) {
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  int code = EINVAL;
  if (FileTime(t, times[1])) {
    if (utimensat(AT_FDCWD, qnNativePath(Path).c_str(), times, 0) == 0) return;
    code = errno;
  }
  throw Exception("Cannot change file age (" + std::to_string(code) + ")");
}

uint32_t qnFileSize(const std::string& Path) {
  struct stat st;
  if (stat(qnNativePath(Path).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return 0;
  if (st.st_size < 0 || st.st_size > static_cast<off_t>(UINT32_MAX)) return 0;
  return static_cast<uint32_t>(st.st_size);
}

// ---- File-name parts ----

std::string qnExtractFileName(const std::string& Path) {
  size_t p = Path.find_last_of("/\\:");
  return p == std::string::npos ? Path : Path.substr(p + 1);
}

std::string qnExtractFilePath(const std::string& Path) {
  std::string s = qnSlashPath(std::string_view(Path).substr(0, Path.find('#')));
  size_t p = s.rfind('/');
  return p == std::string::npos ? "" : s.substr(0, p + 1);
}

std::string qnExtractFileExt(const std::string& Path) {
  size_t p = Path.rfind('.');
  if (p == std::string::npos) return "";
  std::string ext = Path.substr(p + 1);
  std::replace(ext.begin(), ext.end(), '/', '\\');
  return ext;
}

std::string qnChangeFileExt(const std::string& Path, const std::string& Ext) {
  size_t p = Path.find_last_of(".\\/:");
  if (p == std::string::npos || Path[p] != '.') return Path + Ext;
  return Path.substr(0, p) + Ext;
}

void qnPreparePath(const std::string& Path) {
  std::error_code ec;
  fs::path full = fs::absolute(qnNativePath(Path), ec);
  if (ec) return;
  fs::create_directories(full.parent_path(), ec);
}

// ---- Folders ----

std::string qnGetDirList(const std::string& Path, const std::string& Mask) {
  std::vector<std::string> names;
  for (const auto& e : MatchingEntries(qnNativePath(Path + Mask))) {
    std::error_code ec;
    if (!fs::is_directory(e.Path, ec)) names.push_back(e.Name);
  }
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return qnAnsiCompareText(a, b) < 0; });
  std::string list;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) list += "\r\n";
    list += names[i];
  }
  return list;
}

void qnCleanupDir(const std::string& Path, uint32_t Days, uint32_t Count) {
  struct TItem {
    fs::path Path;
    int32_t Key;
  };
  std::vector<TItem> items;
  const double now = qnNow();
  for (const auto& e : MatchingEntries(qnNativePath(Path))) {
    if (!e.Name.empty() && e.Name[0] == '.') continue;  // hidden
    struct stat st;
    if (lstat(e.Path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const double age = RoundHalfEven(now - LocalDateTime(st.st_mtim));
    // Age in days above, size in KB below: 64 MB weigh like another day.
    const int64_t key = static_cast<int64_t>(age) * 65536 + st.st_size / 1024;
    items.push_back({e.Path, static_cast<int32_t>(static_cast<uint32_t>(key))});
  }
  std::stable_sort(items.begin(), items.end(), [](const TItem& a, const TItem& b) { return a.Key < b.Key; });
  auto dropLast = [&] {
    std::error_code ec;
    fs::remove(items.back().Path, ec);
    items.pop_back();
  };
  while (items.size() > Count) dropLast();
  const int64_t limit = static_cast<int64_t>(Days) * 65536;
  while (!items.empty() && items.back().Key >= 0 && items.back().Key > limit) dropLast();
}

// ---- Special folders ----

std::string qnSpecDir(const std::string& Id) {
  std::string dir;
  if (qnAnsiSameText(Id, "ExeDir")) {
    dir = qnSelfFolder();
  } else {
    std::string folder = ShellFolder(Id);
    if (!folder.empty()) dir = WithSlash(qnUtf8ToCp1250(folder));
  }
  if (!dir.empty()) dir = qnResolveDrivePath(dir);
  if (dir.empty()) throw Exception("Special folder \"" + Id + "\" - not found");
  return dir;
}

std::string qnSpecFile(const std::string& Id) {
  if (qnAnsiSameText(Id, "ExeDir")) {
    std::string folder = qnSelfFolder();
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
  }
  if (qnAnsiSameText(Id, "ExeFile")) return qnSelfPath();
  std::string folder = ShellFolder(Id);
  return folder.empty() ? "" : WithSlash(qnUtf8ToCp1250(folder));
}

std::string qnResolvePath(const std::string& Path) {
  std::string s = Path;
  std::replace(s.begin(), s.end(), '/', '\\');
  // The scan resumes after each inserted folder, so a folder whose own path
  // holds "$(" cannot make it loop.
  size_t from = 0;
  for (size_t p; (p = s.find("$(", from)) != std::string::npos;) {
    size_t close = s.find(')', p + 2);
    size_t end = close == std::string::npos ? s.size() : close + 1;
    std::string name = s.substr(p + 2, (close == std::string::npos ? s.size() : close) - (p + 2));
    std::string dir = qnSpecDir(name);
    s.replace(p, end - p, dir);
    from = p + dir.size();
  }
  return qnSlashPath(s);
}

std::string qnResolveDrivePath(const std::string& Path) {
  std::string s = qnTrim(Path);
  if (s.size() < 2) throw ERangeError("Range check error");
  return s;
}

// ---- Temporary files ----

std::string qnTemporary() { return WithSlash(qnUtf8ToCp1250(TemporaryFolder())); }

std::string qnTemporaryFileName(const std::string& AppPrefix, const std::string& Extension) {
  const uint32_t n = TempCounter.fetch_add(1);
  return qnTemporary() + qnUnCzech("QN" + AppPrefix) + qnIntToHex(qnTickCount(), 8) + qnIntToHex(n % 2048, 4) +
         Extension;
}

void qnCleanupTempFiles(const std::string& AppPrefix, double Days) {
  const std::string prefix = qnUnCzech("QN" + AppPrefix);
  const double now = qnNow();
  std::error_code ec;
  fs::directory_iterator it(TemporaryFolder(), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = qnUtf8ToCp1250(it->path().filename().string());
    if (!qnStartsWith(name, prefix)) continue;
    struct stat st;
    if (lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (std::fabs(now - LocalDateTime(st.st_mtim)) > Days) {
      std::error_code rc;
      fs::remove(it->path(), rc);
    }
  }
}

// ---- The program file ----

std::string qnExeFile() { return qnSelfPath(); }

double qnExeDateTime() {
  struct stat st;
  if (stat(qnNativePath(qnParamItem(0)).c_str(), &st) != 0) return 0;
  return LocalDateTime(st.st_mtim);
}

int32_t qnExeSize() { return static_cast<int32_t>(qnFileSize(qnParamItem(0))); }

std::string qnExeFileWithExt(const std::string& Ext) { return qnChangeFileExt(qnParamItem(0), Ext); }

std::string qnSysErrorMessage(int Code) {
  char buf[256];
  const char* text = strerror_r(Code, buf, sizeof buf);
  return qnUtf8ToCp1250(text);
}

std::string qnFileOpenError(const std::string& Path, int Code) {
  const char* reason = nullptr;
  switch (Code) {
    case ENOENT: reason = "soubor neexistuje"; break;
    case EACCES:
    case EPERM: reason = "přístup odepřen"; break;
    case EISDIR: reason = "je to složka"; break;
    case ENOTDIR: reason = "část cesty není složka"; break;
    case EWOULDBLOCK: reason = "soubor má zamčený jiný program"; break;
    case ENAMETOOLONG: reason = "jméno je příliš dlouhé"; break;
    default: break;
  }
  // A "db" URL read as a path (where no loader takes that scheme) keeps its
  // password out of the message.
  return qnUtf8ToCp1250("Nelze otevřít soubor \"") + qnMaskDbPasswords(Path) + "\": " +
         (reason ? qnUtf8ToCp1250(reason) : qnSysErrorMessage(Code));
}

}  // namespace qn
