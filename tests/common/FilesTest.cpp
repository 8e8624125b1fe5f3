// Files, folders and paths of the common unit: real files in the test's own
// temporary folder.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/resource.h>
#include <csignal>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlExceptions.h"
#include "qn/common/qnCommon.h"
#include "qn/common/qnZips.h"
#include "tests/common/ChildProcess.h"
#include "tests/support/qnTestSharedFolder.h"
#include "tests/support/qnTestSupport.h"

using namespace qn;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> gTrace;
void RecordFilesTrace(const std::string& Msg, int Level) { gTrace.push_back(Msg + "@" + std::to_string(Level)); }

double gFilesNow = 0;
double FilesClock() { return gFilesNow; }

// Runs Write as on a full disk: writes beyond a few bytes fail (the
// process's file size limit, with its signal ignored), as they would with
// no space left.
template <class F>
void FullDisk(F Write) {
  TQnTestFileSizeLimit full(16);
  Write();
}

class FileServices : public ::testing::Test {
 protected:
  void SetUp() override {
    FRoot = qnTestRoot() / "files";
    fs::remove_all(FRoot);
    fs::create_directories(FRoot);
    FDir = qnSystemPath(FRoot) + "/";
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "TMPDIR"}) {
      const char* v = getenv(name);
      FSavedEnvironment.push_back({name, v ? v : ""});
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : FSavedEnvironment) setenv(name.c_str(), value.c_str(), 1);
    TraceHook = nullptr;
    qnSetClock(nullptr);
    qnParseCommandLine();
  }
  // A path of the system in the test folder.
  std::string P(const std::string& Name) const { return FDir + Name; }
  void Write(const std::string& Name, const std::string& Bytes) const {
    std::ofstream(qnNativePath(P(Name)), std::ios::binary) << Bytes;
  }
  std::string Read(const std::string& Name) const {
    std::ifstream in(qnNativePath(P(Name)), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path FRoot;
  std::string FDir;
  std::vector<std::pair<std::string, std::string>> FSavedEnvironment;
};

}  // namespace

TEST_F(FileServices, WholeFilesRoundTripEveryByteAndTraceTheRead) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  const std::string name = qnUtf8ToCp1250("soubor ěščř.bin");
  qnStringToFile(P(name), all + all);
  EXPECT_TRUE(fs::exists(FRoot / "soubor ěščř.bin"));  // UTF-8 on disk
  TraceHook = RecordFilesTrace;
  EXPECT_EQ(qnFileToString("file:" + P(name)), all + all);
  ASSERT_EQ(gTrace.size(), 1u);
  EXPECT_EQ(gTrace[0], ">>>file:" + P(name) + "...@0");

  gTrace.clear();
  const std::string longName = std::string(200, 'x');
  qnStringToFile(P(longName), "");
  EXPECT_EQ(qnFileToString(P(longName)), "");
  EXPECT_EQ(gTrace[0], ">>>" + P(longName).substr(0, 128) + "...@0");

  qnStringToFile(P(name), "short");
  EXPECT_EQ(Read(name), "short");  // truncated
  EXPECT_THROW(qnFileToString(P("missing")), EFOpenError);
  EXPECT_THROW(qnFileToString(FDir), EFOpenError);
  EXPECT_THROW(qnStringToFile(P("no/such/folder/x"), "x"), EFCreateError);
}

// A file that cannot be read is named in the program's Czech, with the
// reason a user can act on.
TEST_F(FileServices, AFileThatCannotBeReadIsNamedInCzech) {
  Write("locked.txt", "content");
  const int fd = open(qnNativePath(P("locked.txt")).c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  const struct {
    std::string Path;
    const char* Reason;
  } cases[] = {
      {P("missing"), "soubor neexistuje"},
      {FDir, "je to složka"},
      {P("locked.txt"), "soubor má zamčený jiný program"},
      {P("locked.txt/x"), "část cesty není složka"},
  };
  for (const auto& c : cases) {
    try {
      qnFileToString(c.Path);
      ADD_FAILURE() << c.Path;
    } catch (const EFOpenError& e) {
      EXPECT_EQ(e.Message(), qnUtf8ToCp1250("Nelze otevřít soubor \"") + c.Path + "\": " + qnUtf8ToCp1250(c.Reason))
          << c.Path;
    }
  }
  close(fd);
}

TEST_F(FileServices, AFileInUseIsNeitherReadNorWritable) {
  Write("busy.txt", "content");
  int fd = open(qnNativePath(P("busy.txt")).c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  EXPECT_FALSE(qnFileCanWrite(P("busy.txt")));
  EXPECT_THROW(qnFileToString(P("busy.txt")), EFOpenError);
  EXPECT_THROW(qnStringToFile(P("busy.txt"), "other"), EFCreateError);
  // The reason says why, after the platform's words for a file that cannot
  // be created.
  for (const char* writer : {"qnStringToFile", "qnStringToFile2", "qnWriteFile", "qnSafeWriteFile"}) {
    EXPECT_EQ(SaveWithWriter(writer, P("busy.txt"), "other"),
              "error: Cannot create file \"" + P("busy.txt") + "\". The file is in use: another program is saving it")
        << writer;
  }
  EXPECT_EQ(Read("busy.txt"), "content");  // not truncated by the failed write
  close(fd);
  EXPECT_TRUE(qnFileCanWrite(P("busy.txt")));
  EXPECT_FALSE(qnFileCanWrite(P("absent.txt")));
}

TEST_F(FileServices, RewriteThroughTheSideFile) {
  qnStringToFile2(P("new.txt"), "one");
  EXPECT_EQ(Read("new.txt"), "one");
  qnStringToFile2(P("new.txt"), "two");
  EXPECT_EQ(Read("new.txt"), "two");
  EXPECT_FALSE(fs::exists(FRoot / "new.txt.$$$"));

  // A side file left by an earlier failed write is never overwritten, and
  // the next save proceeds. Beside the file it is the one copy kept aside,
  // in place of an older one; without the file it may be the only copy of
  // the old content and becomes the file again.
  Write("keep.txt", "current");
  Write("keep.txt.$$$", "newest copy");
  Write("keep.txt.$$$1", "older copy");
  qnStringToFile2(P("keep.txt"), "next");
  EXPECT_EQ(Read("keep.txt"), "next");
  EXPECT_FALSE(fs::exists(FRoot / "keep.txt.$$$"));
  EXPECT_EQ(Read("keep.txt.$$$1"), "newest copy");
  EXPECT_FALSE(fs::exists(FRoot / "keep.txt.$$$2"));
  Write("lost.txt.$$$", "the old content");
  EXPECT_THROW(FullDisk([&] { qnStringToFile2(P("lost.txt"), std::string(100, 'n')); }), EWriteError);
  EXPECT_EQ(Read("lost.txt"), "the old content");
  EXPECT_FALSE(fs::exists(FRoot / "lost.txt.$$$"));
}

// A write that fails half-way (the disk is full: here the process's file
// size limit) keeps the old content whole, leaves no side file, and the
// next save succeeds.
TEST_F(FileServices, AFailedWriteKeepsTheOldContent) {
  const struct {
    const char* Name;
    void (*Save)(const std::string&, const std::string&);
  } savers[] = {
      {"qnStringToFile", qnStringToFile},
      {"qnStringToFile2", qnStringToFile2},
  };
  for (const auto& s : savers) {
    const std::string name = std::string(s.Name) + ".txt";
    Write(name, "the old content");
    EXPECT_THROW(FullDisk([&] { s.Save(P(name), std::string(100, 'n')); }), EWriteError) << s.Name;
    EXPECT_EQ(Read(name), "the old content") << s.Name;
    EXPECT_FALSE(fs::exists(FRoot / (name + ".$$$"))) << s.Name;
    s.Save(P(name), "new");
    EXPECT_EQ(Read(name), "new") << s.Name;
    // A file that did not exist is not made at all.
    EXPECT_THROW(FullDisk([&] { s.Save(P("none-" + name), std::string(100, 'n')); }), EWriteError) << s.Name;
    EXPECT_FALSE(fs::exists(FRoot / ("none-" + name))) << s.Name;
  }
}

// The rewritten file keeps its rights and stays what it was: a private file
// stays private, a link keeps naming its file, a read-only or locked file is
// refused as before.
TEST_F(FileServices, ARewriteKeepsRightsLinksAndLocks) {
  Write("private.txt", "secret");
  fs::permissions(FRoot / "private.txt", fs::perms::owner_read | fs::perms::owner_write);
  Write("group.txt", "shared");
  fs::permissions(FRoot / "group.txt", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                           fs::perms::group_write | fs::perms::others_read);
  for (const char* name : {"private.txt", "group.txt"}) {
    const fs::perms before = fs::status(FRoot / name).permissions();
    qnStringToFile(P(name), "new");
    EXPECT_EQ(Read(name), "new") << name;
    EXPECT_EQ(fs::status(FRoot / name).permissions(), before) << name;
  }
  Write("target.txt", "old");
  fs::create_symlink(FRoot / "target.txt", FRoot / "link.txt");
  qnStringToFile(P("link.txt"), "through the link");
  EXPECT_TRUE(fs::is_symlink(FRoot / "link.txt"));
  EXPECT_EQ(Read("target.txt"), "through the link");
  int fd = open(qnNativePath(P("target.txt")).c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_SH), 0);
  EXPECT_THROW(qnStringToFile(P("target.txt"), "x"), EFCreateError);
  close(fd);
  EXPECT_EQ(Read("target.txt"), "through the link");
  if (geteuid() != 0) {
    fs::permissions(FRoot / "target.txt", fs::perms::owner_read);
    EXPECT_THROW(qnStringToFile(P("target.txt"), "x"), EFCreateError);
  }
}

// A device or a named pipe is written as it stands: never truncated (which
// a device refuses), never replaced by a plain file.
TEST_F(FileServices, DevicesAndPipesAreWrittenAsTheyStand) {
  const fs::path pipe = FRoot / "pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  for (const char* writer : {"qnStringToFile", "qnStringToFile2", "qnWriteFile", "qnSafeWriteFile"}) {
    EXPECT_EQ(SaveWithWriter(writer, "/dev/null", "into nothing"), "saved") << writer;
    EXPECT_TRUE(fs::is_character_file("/dev/null")) << writer;
    // The reading end is open first, so that the writer's open does not wait.
    const int in = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(in, 0);
    EXPECT_EQ(SaveWithWriter(writer, qnSystemPath(pipe), std::string("through ") + writer), "saved") << writer;
    std::string got;
    char buf[256];
    for (ssize_t n; (n = read(in, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    close(in);
    EXPECT_EQ(got, std::string("through ") + writer);
    EXPECT_TRUE(fs::is_fifo(pipe)) << writer;
  }
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(FRoot)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, std::set<std::string>{"pipe"});
}

// A save into a pipe whose reader goes away after a few bytes fails with
// the write error, as a full disk does, and the program goes on: the
// system's signal for such a write never ends it.
TEST_F(FileServices, ASaveIntoAPipeWhoseReaderLeftFailsWithItsError) {
  const fs::path pipe = FRoot / "short";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const std::string big(1 << 20, 'p');
  for (const char* writer : {"qnStringToFile", "qnStringToFile2", "qnWriteFile", "qnSafeWriteFile"}) {
    std::string took;
    std::thread reader([&] {
      const int in = open(pipe.c_str(), O_RDONLY);
      char buf[10];
      for (ssize_t n; took.size() < sizeof buf && (n = read(in, buf, sizeof buf - took.size())) > 0;)
        took.append(buf, static_cast<size_t>(n));
      close(in);
    });
    EXPECT_EQ(SaveWithWriter(writer, qnSystemPath(pipe), big), "error: Stream write error") << writer;
    reader.join();
    EXPECT_EQ(took, "pppppppppp") << writer;
    EXPECT_TRUE(fs::is_fifo(pipe)) << writer;
  }
  qnStringToFile(P("after.txt"), "goes on");
  EXPECT_EQ(Read("after.txt"), "goes on");
}

// Whoever may make names beside the file cannot foretell the side file's:
// with the plain side name and the 100 names earlier versions tried after
// it all taken (here by folders, which no save removes), a save still goes
// through and leaves the planted names alone.
TEST_F(FileServices, PlantedSideNamesDoNotStopASave) {
  const std::vector<std::string> writers = {"qnStringToFile", "qnStringToFile2", "qnWriteFile", "qnSafeWriteFile"};
  for (const std::string& writer : writers) {
    for (const bool exists : {true, false}) {
      const std::string name = writer + (exists ? "-old.xml" : "-new.xml");
      if (exists) Write(name, "old");
      const std::string side = name + ".$$$", own = side + "." + std::to_string(getpid());
      std::set<std::string> planted{side, own};
      for (int n = 2; n <= 99; ++n) planted.insert(own + "-" + std::to_string(n));
      for (const std::string& p : planted) fs::create_directory(FRoot / p);
      EXPECT_EQ(SaveWithWriter(writer, P(name), "saved past 101 names"), "saved") << name;
      EXPECT_EQ(Read(name), "saved past 101 names") << name;
      std::set<std::string> left;
      for (const auto& e : fs::directory_iterator(FRoot))
        if (e.path().filename().string().starts_with(name + ".")) left.insert(e.path().filename().string());
      EXPECT_EQ(left, planted) << name;
    }
  }
}

namespace {

// Saves on threads of their own, each held at the steps the test names
// (qnSaveStepHook) until the test lets it go on, so that saves which
// overlap on a busy machine are replayed step by step.
class TOverlappingSaves {
 public:
  TOverlappingSaves() {
    qnSaveStepHook = [this](const char* Step) { Reached(Step); };
  }
  ~TOverlappingSaves() {
    {
      std::lock_guard<std::mutex> guard(FLock);
      FLetAllGo = true;
    }
    FChanged.notify_all();
    for (auto& t : FThreads) t.join();
    qnSaveStepHook = nullptr;
  }
  // Holds Who the first time it reaches Step.
  void Hold(const std::string& Who, const std::string& Step) {
    std::lock_guard<std::mutex> guard(FLock);
    FHolds.insert(Who + "@" + Step);
  }
  void Start(const std::string& Who, const std::string& Path, const std::string& Value) {
    FThreads.emplace_back([this, Who, Path, Value] {
      tSaver = Who;
      const std::string said = SaveWithWriter("qnStringToFile", Path, Value);
      std::lock_guard<std::mutex> guard(FLock);
      FSaid[Who] = said;
      FFinished.push_back(Who);
      FChanged.notify_all();
    });
  }
  // Waits until Who is held at Step (true) or has finished (false).
  bool WaitAt(const std::string& Who, const std::string& Step) {
    std::unique_lock<std::mutex> guard(FLock);
    FChanged.wait_for(guard, std::chrono::minutes(2), [&] { return FAt[Who] == Step || FSaid.count(Who) != 0; });
    return FAt[Who] == Step;
  }
  void LetGo(const std::string& Who) {
    {
      std::lock_guard<std::mutex> guard(FLock);
      FAt[Who].clear();
    }
    FChanged.notify_all();
  }
  // What Who said once it has finished.
  std::string Said(const std::string& Who) {
    std::unique_lock<std::mutex> guard(FLock);
    FChanged.wait_for(guard, std::chrono::minutes(2), [&] { return FSaid.count(Who) != 0; });
    return FSaid.count(Who) ? FSaid[Who] : "still saving";
  }
  // The savers in the order they finished.
  std::vector<std::string> Finished() {
    std::lock_guard<std::mutex> guard(FLock);
    return FFinished;
  }

 private:
  void Reached(const char* Step) {
    if (tSaver.empty()) return;
    std::unique_lock<std::mutex> guard(FLock);
    if (FHolds.erase(tSaver + "@" + Step) == 0) return;
    FAt[tSaver] = Step;
    FChanged.notify_all();
    FChanged.wait(guard, [&] { return FLetAllGo || FAt[tSaver] != Step; });
  }
  static thread_local std::string tSaver;
  std::mutex FLock;
  std::condition_variable FChanged;
  std::set<std::string> FHolds;
  std::map<std::string, std::string> FAt, FSaid;
  std::vector<std::string> FFinished;
  std::vector<std::thread> FThreads;
  bool FLetAllGo = false;
};

thread_local std::string TOverlappingSaves::tSaver;

}  // namespace

// Two saves of one file that overlap: "two" opened the file just before
// "zero" replaced it, so the lock it then takes is on a file no longer at
// the name; meanwhile "one" has made its side file. Whatever each says, the
// file ends with what the last save that said "saved" wrote, and no save
// takes another's side file for a leftover.
TEST_F(FileServices, OverlappingSavesNeverLeaveTheFileEmpty) {
  Write("race.xml", "old");
  const std::string file = P("race.xml");
  std::vector<std::string> finished;
  std::map<std::string, std::string> said;
  {
    TOverlappingSaves saves;
    saves.Hold("zero", "written");
    saves.Hold("two", "opened");
    saves.Hold("two", "locked");
    saves.Hold("two", "side");
    saves.Hold("one", "side");
    saves.Start("zero", file, "zero");
    ASSERT_TRUE(saves.WaitAt("zero", "written"));
    saves.Start("two", file, "two");
    ASSERT_TRUE(saves.WaitAt("two", "opened"));
    saves.LetGo("zero");
    said["zero"] = saves.Said("zero");
    saves.LetGo("two");
    saves.WaitAt("two", "locked");
    saves.Start("one", file, "one");
    saves.WaitAt("one", "side");
    saves.LetGo("two");
    saves.WaitAt("two", "side");
    saves.LetGo("one");
    said["one"] = saves.Said("one");
    // What "one" was told it saved is what the file holds.
    EXPECT_EQ(Read("race.xml"), "one");
    saves.LetGo("two");
    said["two"] = saves.Said("two");
    finished = saves.Finished();
  }
  EXPECT_EQ(said["zero"], "saved");
  EXPECT_EQ(said["one"], "saved") << said["two"];
  std::string last;
  for (const std::string& who : finished)
    if (said[who] == "saved") last = who;
  EXPECT_EQ(Read("race.xml"), last) << "one: " << said["one"] << "; two: " << said["two"];
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(FRoot)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, std::set<std::string>{"race.xml"});
}

// A save whose side file was taken from its name before the rename (where
// the file system makes no unnamed files another save may do so in the
// moment before the new file is locked) renames nothing: what stands under
// that name now is not its to put over the file.
TEST_F(FileServices, ASaveRenamesOnlyItsOwnSideFile) {
  Write("taken.xml", "old");
  std::string said;
  {
    TOverlappingSaves saves;
    saves.Hold("one", "written");
    saves.Start("one", P("taken.xml"), "one");
    ASSERT_TRUE(saves.WaitAt("one", "written"));
    fs::rename(FRoot / "taken.xml.$$$", FRoot / "taken.xml.$$$1");
    Write("taken.xml.$$$", "");
    saves.LetGo("one");
    said = saves.Said("one");
  }
  EXPECT_EQ(said, "error: Cannot create file \"" + P("taken.xml") +
                      "\". The file is in use: another program is saving it");
  EXPECT_EQ(Read("taken.xml"), "old");
  EXPECT_EQ(Read("taken.xml.$$$"), "");
}

// The handles a save opens (the file, its side file, the folder) are all
// closed again, whether it succeeds or fails.
TEST_F(FileServices, SavesLeaveNoHandleOpen) {
  auto handles = [] {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
  };
  Write("busy.xml", "busy");
  const int busy = open(qnNativePath(P("busy.xml")).c_str(), O_RDONLY);
  ASSERT_GE(busy, 0);
  ASSERT_EQ(flock(busy, LOCK_EX), 0);
  fs::create_directory(FRoot / "folder");
  fs::create_symlink(FRoot / "linked.xml", FRoot / "link.xml");
  const std::string paths[] = {P("new.xml"),    P("new.xml"),     P("busy.xml"), P("folder"),
                               P("no/such.xml"), P("link.xml"),   "/dev/null"};
  for (const char* writer : {"qnStringToFile", "qnStringToFile2", "qnWriteFile", "qnSafeWriteFile"}) {
    const size_t before = handles();
    for (const std::string& path : paths) SaveWithWriter(writer, path, "content");
    FullDisk([&] { SaveWithWriter(writer, P("new.xml"), std::string(4096, 'f')); });
    EXPECT_EQ(handles(), before) << writer;
  }
  close(busy);
}

// A save whose file is replaced each time it has locked it starts again a
// bounded number of times, then gives up as with a file in use.
TEST_F(FileServices, ASaveWhoseFileKeepsBeingReplacedGivesUp) {
  Write("moving.xml", "first");
  int replaced = 0;
  qnSaveStepHook = [&](const char* Step) {
    if (std::string(Step) != "locked") return;
    Write("moving.tmp", "replacement " + std::to_string(++replaced));
    fs::rename(FRoot / "moving.tmp", FRoot / "moving.xml");
  };
  const std::string said = SaveWithWriter("qnStringToFile", P("moving.xml"), "mine");
  qnSaveStepHook = nullptr;
  EXPECT_EQ(said, "error: Cannot create file \"" + P("moving.xml") +
                      "\". The file is in use: another program is saving it");
  EXPECT_GT(replaced, 1);
  EXPECT_LE(replaced, 1000);
  EXPECT_EQ(Read("moving.xml"), "replacement " + std::to_string(replaced));
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(FRoot)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, std::set<std::string>{"moving.xml"});
}

TEST_F(FileServices, ExistenceAndCreation) {
  Write("a.txt", "x");
  fs::create_directories(FRoot / "sub");
  struct { std::string path; bool exists; } cases[] = {
      {P("a.txt"), true},
      {"FILE:" + P("a.txt"), true},
      {"file:" + P("a.txt"), true},
      {"FiLe:" + FDir + "sub/../a.txt", true},
      {"FILE:" + FDir + "sub\\..\\a.txt", true},
      {P("sub"), false},
      {P("b.txt"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(qnFileExists(c.path), c.exists) << c.path;

  EXPECT_FALSE(qnFileCanCreate(P("a.txt")));
  EXPECT_TRUE(qnFileCanCreate(P("c.txt")));
  EXPECT_FALSE(fs::exists(FRoot / "c.txt"));
  EXPECT_FALSE(qnFileCanCreate(P("missing/c.txt")));
  EXPECT_FALSE(qnFileCanCreate(P("sub")));
  EXPECT_TRUE(fs::is_directory(FRoot / "sub"));  // a failed creation removes nothing
}

TEST_F(FileServices, DatesAndSizes) {
  Write("d.txt", std::string(1500, 'x'));
  const double t = qnEncodeDate(2025, 7, 1) + qnEncodeTime(13, 14, 15, 500);
  qnFileSetAge(P("d.txt"), t);
  EXPECT_DOUBLE_EQ(qnFileAge(P("d.txt")), qnEncodeDate(2025, 7, 1) + qnEncodeTime(13, 14, 14, 0));
  // Winter time too: the file time is local time.
  const double w = qnEncodeDate(2025, 1, 15) + qnEncodeTime(8, 0, 0, 0);
  qnFileSetAge(P("d.txt"), w);
  EXPECT_DOUBLE_EQ(qnFileAge(P("d.txt")), w);
  struct stat st;
  ASSERT_EQ(stat(qnNativePath(P("d.txt")).c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1736924400);  // 7:00 UTC
  EXPECT_EQ(qnFileAge(P("none")), 0);
  EXPECT_EQ(qnFileAge(FDir), 0);
  try {
    qnFileSetAge(P("none"), w);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Cannot change file age (" + std::to_string(ENOENT) + ")");
  }
  EXPECT_EQ(qnFileSize(P("d.txt")), 1500u);
  EXPECT_EQ(qnFileSize(P("none")), 0u);
  EXPECT_EQ(qnFileSize(FDir), 0u);
  // Beyond 32 bits: a sparse file of 4 GB.
  int fd = open(qnNativePath(P("big")).c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_EQ(ftruncate(fd, 0x100000000LL), 0);
  close(fd);
  EXPECT_EQ(qnFileSize(P("big")), 0u);
  EXPECT_THROW(qnFileToString(P("big")), ERangeError);
}

TEST_F(FileServices, FileNameParts) {
  struct { const char *path, *name, *folder, *ext; } cases[] = {
      {"c:\\dir\\file.txt", "file.txt", "c:/dir/", "txt"},
      {"/home/u/doc.tar.gz", "doc.tar.gz", "/home/u/", "gz"},
      {"file:forms/a.xml#part/x", "x", "file:forms/", "xml#part\\x"},
      {"noext", "noext", "", ""},
      {"dir.d/noext", "noext", "dir.d/", "d\\noext"},
      {"c:file", "file", "", ""},
      {"http://host//a/b.htm", "b.htm", "http:/host/a/", "htm"},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qnExtractFileName(c.path), c.name) << c.path;
    EXPECT_EQ(qnExtractFilePath(c.path), c.folder) << c.path;
    EXPECT_EQ(qnExtractFileExt(c.path), c.ext) << c.path;
  }
  struct { const char *path, *ext, *result; } change[] = {
      {"a/b.txt", ".env", "a/b.env"}, {"a/b", ".env", "a/b.env"}, {"a.d/b", ".x", "a.d/b.x"},
      {"a.d\\b", ".x", "a.d\\b.x"},   {"b.tar.gz", "", "b.tar"},  {"c:b", ".x", "c:b.x"},
  };
  for (const auto& c : change) EXPECT_EQ(qnChangeFileExt(c.path, c.ext), c.result) << c.path;
}

TEST_F(FileServices, PreparePathAndDirList) {
  qnPreparePath(P("x/y/z/file.txt"));
  EXPECT_TRUE(fs::is_directory(FRoot / "x/y/z"));
  EXPECT_FALSE(fs::exists(FRoot / "x/y/z/file.txt"));
  qnPreparePath("FILE:" + FDir + "w\\v\\f");
  EXPECT_TRUE(fs::is_directory(FRoot / "w/v"));

  for (const char* n : {"b.txt", "A.TXT", "c.xml", "noext", ".hidden.txt"}) Write(n, "x");
  fs::create_directories(FRoot / "dir.txt");
  EXPECT_EQ(qnGetDirList(FDir, "*.txt"), ".hidden.txt\r\nA.TXT\r\nb.txt");
  EXPECT_EQ(qnGetDirList(FDir, "*.*"), ".hidden.txt\r\nA.TXT\r\nb.txt\r\nc.xml\r\nnoext");
  EXPECT_EQ(qnGetDirList(FDir, "?.xml"), "c.xml");
  EXPECT_EQ(qnGetDirList(FDir, "*.none"), "");
  EXPECT_EQ(qnGetDirList(P("missing/"), "*"), "");
}

TEST_F(FileServices, CleanupDirKeepsCountAndAge) {
  gFilesNow = qnEncodeDate(2026, 3, 9) + qnEncodeTime(12, 0, 0, 0);
  qnSetClock(FilesClock);
  struct { const char* name; double ageDays; size_t size; } files[] = {
      {"a.log", 0.2, 10},     {"b.log", 0.6, 10},   {"c.log", 2, 10},   {"d.log", 5, 10},
      {"e.log", 0, 2048},     {"f.log", 10, 0},      {"other.txt", 50, 0},
  };
  auto make = [&] {
    for (const auto& f : files) {
      Write(f.name, std::string(f.size, 'x'));
      qnFileSetAge(P(f.name), gFilesNow - f.ageDays);
    }
  };
  auto left = [&] { return qnGetDirList(FDir, "*.log"); };

  make();
  qnCleanupDir(P("*.log"), 1000, 3);  // the three smallest keys stay
  EXPECT_EQ(left(), "a.log\r\nb.log\r\ne.log");
  EXPECT_TRUE(qnFileExists(P("other.txt")));

  make();
  qnCleanupDir(P("*.log"), 0, 1000);  // older than half a day, or 1 KB and more
  EXPECT_EQ(left(), "a.log");

  make();
  qnCleanupDir(P("*.log"), 2, 1000);  // exactly two days old and small: kept
  EXPECT_EQ(left(), "a.log\r\nb.log\r\nc.log\r\ne.log");

  make();
  qnCleanupDir(P("*.log"), 1000, 0);
  EXPECT_EQ(left(), "");
  EXPECT_TRUE(qnFileExists(P("other.txt")));

  // Hidden files and links are left alone; a file in the future has a
  // negative key and is kept by age.
  Write(".h.log", "x");
  qnFileSetAge(P(".h.log"), gFilesNow - 30);
  Write("future.log", "x");
  qnFileSetAge(P("future.log"), gFilesNow + 3);
  fs::create_symlink(FRoot / "other.txt", FRoot / "link.log");
  qnCleanupDir(P("*.log"), 1, 1000);
  EXPECT_TRUE(qnFileExists(P(".h.log")));
  EXPECT_TRUE(qnFileExists(P("future.log")));
  EXPECT_TRUE(fs::is_symlink(FRoot / "link.log"));
}

TEST_F(FileServices, SpecialFoldersFollowTheXdgFolders) {
  const std::string home = qnSystemPath(qnTestRoot() / "home");
  setenv("HOME", qnCp1250ToUtf8(home).c_str(), 1);
  fs::create_directories(qnNativePath(home + "/.config"));
  setenv("XDG_CONFIG_HOME", qnCp1250ToUtf8(home + "/.config").c_str(), 1);
  std::ofstream(qnNativePath(home + "/.config/user-dirs.dirs"))
      << "# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumenty\"\n"
         "XDG_DESKTOP_DIR=\"/srv/plocha\"\n";
  EXPECT_EQ(qnSpecDir("Personal"), home + "/Dokumenty/");
  EXPECT_EQ(qnSpecDir("personal"), home + "/Dokumenty/");
  EXPECT_EQ(qnSpecDir("Desktop"), "/srv/plocha/");
  EXPECT_EQ(qnSpecDir("My Music"), home + "/Music/");
  EXPECT_EQ(qnSpecDir("AppData"), home + "/.config/");
  EXPECT_EQ(qnSpecDir("ExeDir"), qnSelfFolder());
  EXPECT_EQ(qnSpecDir("exedir"), qnSelfFolder());
  try {
    qnSpecDir("NoSuchFolder");
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Special folder \"NoSuchFolder\" - not found");
  }
  EXPECT_EQ(qnSpecFile("ExeFile"), qnSelfPath());
  EXPECT_EQ(qnSpecFile("ExeDir") + "/", qnSelfFolder());
  EXPECT_EQ(qnSpecFile("Personal"), home + "/Dokumenty/");
  EXPECT_EQ(qnSpecFile("NoSuchFolder"), "");

  EXPECT_EQ(qnResolvePath("$(Personal)zprava.txt"), home + "/Dokumenty/zprava.txt");
  EXPECT_EQ(qnResolvePath("$(Personal)\\a\\\\b"), home + "/Dokumenty/a/b");
  EXPECT_EQ(qnResolvePath("c:\\data//x"), "c:/data/x");
  EXPECT_EQ(qnResolvePath("//server/share"), "//server/share");
  EXPECT_EQ(qnResolvePath("$(Desktop"), "/srv/plocha/");
  EXPECT_THROW(qnResolvePath("$(Nothing)x"), Exception);
  // A folder whose own path holds "$(": inserted once, not expanded again.
  std::ofstream(qnNativePath(home + "/.config/user-dirs.dirs")) << "XDG_DOCUMENTS_DIR=\"/data/$(Personal)\"\n";
  EXPECT_EQ(qnResolvePath("$(Personal)f"), "/data/$(Personal)/f");

  EXPECT_EQ(qnResolveDrivePath("  c:\\x  "), "c:\\x");
  EXPECT_EQ(qnResolveDrivePath("/a"), "/a");
  EXPECT_THROW(qnResolveDrivePath(" a "), ERangeError);
}

TEST_F(FileServices, TemporaryFolderIsPrivate) {
  const std::string tmp = qnTemporary();
  ASSERT_FALSE(tmp.empty());
  EXPECT_EQ(tmp.back(), '/');
  struct stat st;
  ASSERT_EQ(lstat(qnNativePath(tmp).c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, getuid());
  EXPECT_EQ(tmp.rfind(qnSystemPath(fs::path(getenv("TMPDIR"))), 0), 0u);

  // A folder of that name that is not safe (here: a link) is not used.
  const fs::path other = qnTestRoot() / "othertmp";
  fs::create_directories(other / "elsewhere");
  setenv("TMPDIR", other.c_str(), 1);
  fs::create_directory_symlink(other / "elsewhere", other / ("qnclient-" + std::to_string(getuid())));
  const std::string fallback = qnTemporary();
  ASSERT_EQ(lstat(qnNativePath(fallback).c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(fallback.find("/elsewhere"), std::string::npos);
  EXPECT_EQ(qnTemporary(), fallback);
}

TEST_F(FileServices, TemporaryNamesAndCleanup) {
  const std::string a = qnTemporaryFileName(qnUtf8ToCp1250("Čas"), ".tmp");
  const std::string b = qnTemporaryFileName(qnUtf8ToCp1250("Čas"), ".tmp");
  const std::string tmp = qnTemporary();
  ASSERT_EQ(a.rfind(tmp + "QNCas", 0), 0u) << a;
  EXPECT_EQ(a.size(), tmp.size() + 5 + 8 + 4 + 4);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.substr(a.size() - 4), ".tmp");
  // The counter is the 4 digits before the extension and moves by one.
  const std::string ca = a.substr(a.size() - 8, 4), cb = b.substr(b.size() - 8, 4);
  EXPECT_EQ((std::stoi(cb, nullptr, 16) - std::stoi(ca, nullptr, 16) + 2048) % 2048, 1);
  EXPECT_FALSE(qnFileExists(a));

  gFilesNow = qnEncodeDate(2026, 3, 9) + qnEncodeTime(12, 0, 0, 0);
  qnSetClock(FilesClock);
  struct { const char* name; double age; bool kept; } files[] = {
      {"QNold.tmp", 2.0 / 1440, false}, {"QNnew.tmp", 0.5 / 1440, true}, {"qnlower.tmp", 2.0 / 1440, false},
      {"QNfuture.tmp", -2.0 / 1440, false}, {"other.tmp", 1, true},     {"QNXold", 1, false},
  };
  for (const auto& f : files) {
    qnStringToFile(tmp + f.name, "x");
    qnFileSetAge(tmp + f.name, gFilesNow - f.age);
  }
  qnCleanupTempFiles("", 1.0 / 1440);
  for (const auto& f : files) EXPECT_EQ(qnFileExists(tmp + f.name), f.kept) << f.name;
  qnStringToFile(tmp + "QNAold", "x");
  qnStringToFile(tmp + "QNBold", "x");
  qnFileSetAge(tmp + "QNAold", gFilesNow - 1);
  qnFileSetAge(tmp + "QNBold", gFilesNow - 1);
  qnCleanupTempFiles("A", 0.5);
  EXPECT_FALSE(qnFileExists(tmp + "QNAold"));
  EXPECT_TRUE(qnFileExists(tmp + "QNBold"));
}

TEST_F(FileServices, TheProgramFile) {
  qnParseCommandLine({"/opt/qn/qnclient", "-S" + FDir + "other"});
  EXPECT_EQ(qnExeFile(), FDir + "other");
  EXPECT_EQ(qnExeFileWithExt(".env"), "/opt/qn/qnclient.env");
  EXPECT_EQ(qnExeSize(), 0);
  EXPECT_EQ(qnExeDateTime(), 0);

  const std::string exe = qnSystemPath(fs::read_symlink("/proc/self/exe"));
  qnParseCommandLine({exe});
  EXPECT_EQ(static_cast<uint32_t>(qnExeSize()), qnFileSize(exe));
  EXPECT_GT(qnExeSize(), 0);
  struct stat st;
  ASSERT_EQ(stat(qnNativePath(exe).c_str(), &st), 0);
  EXPECT_NEAR(qnExeDateTime(), qnFileAge(exe), 2.0 / 86400);
  EXPECT_EQ(qnSysErrorMessage(ENOENT), "No such file or directory");
}

// ---- Saving in shared folders ----

namespace {

// The users of a shared folder: the saver, a colleague, and their group.
constexpr uid_t kSaver = 1001;
constexpr uid_t kColleague = 1002;
constexpr gid_t kTeam = 1003;

struct TFileFacts {
  uid_t User = 0;
  gid_t Group = 0;
  mode_t Mode = 0;
  nlink_t Links = 0;
  std::string Bytes;
  bool operator==(const TFileFacts&) const = default;
};

std::ostream& operator<<(std::ostream& Out, const TFileFacts& F) {
  return Out << F.User << ":" << F.Group << " " << std::oct << F.Mode << std::dec << " links " << F.Links << " \""
             << F.Bytes.substr(0, 20) << "\" (" << F.Bytes.size() << " bytes)";
}

TFileFacts Facts(const fs::path& File) {
  TFileFacts f;
  struct stat st;
  if (lstat(File.c_str(), &st) != 0) return f;
  f = {st.st_uid, st.st_gid, st.st_mode & 07777, st.st_nlink, qnTestReadFile(File)};
  return f;
}

mode_t Umasked(mode_t Mode) {
  const mode_t mask = umask(0);
  umask(mask);
  return Mode & ~mask;
}

std::string TestProgram() { return fs::read_symlink("/proc/self/exe").string(); }

// Saves Size bytes of Char to File as User (in the group Group and the
// supplementary groups Groups) with the writer named, through this test
// program (main.cpp's "--save"); answers "saved" or "error: " + message.
// The test's own user (root) saves in this process.
std::string SaveAs(uid_t User, gid_t Group, const std::string& Groups, const std::string& Writer,
                   const fs::path& File, size_t Size, char Char) {
  if (User == geteuid() && Group == getegid() && Groups.empty())
    return SaveWithWriter(Writer, File.string(), std::string(Size, Char));
  std::string out = qnTestRunAs(User, Group, Groups,
                                {TestProgram(), "--save", Writer, File.string(), std::to_string(Size), std::string(1, Char)})
                        .Output;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Why this test cannot save as other users, or empty when it can.
std::string CannotSaveAsOthers() {
  if (geteuid() != 0) return "saving as other users needs root";
  if (qnTestRunAs(kSaver, kTeam, "", {TestProgram(), "--probe"}).Output != "ready\n")
    return "the test program cannot be run by user " + std::to_string(kSaver) + " (its folder is not open to others)";
  return {};
}

#define QN_NEEDS_SHARED_FOLDER(Folder)                                       \
  do {                                                                       \
    if (!(Folder).Mounted()) GTEST_SKIP() << (Folder).Reason();              \
    const std::string reason = CannotSaveAsOthers();                         \
    if (!reason.empty()) GTEST_SKIP() << reason;                             \
  } while (false)

// One case of a shared folder: what Owner put at the name in Folder, who
// saves over it, and whether the save writes it.
struct TSharedCase {
  const char* What;
  const TQnTestSharedFolder& Folder;
  uid_t Owner;
  uid_t Saver;
  bool Written;
};

// SaveAs for a member of the team (root: alone).
std::string SaveAsMember(uid_t Saver, const std::string& Writer, const fs::path& File, size_t Size, char Char) {
  return SaveAs(Saver, Saver == 0 ? 0 : kTeam, Saver == 0 ? "" : std::to_string(kTeam), Writer, File, Size, Char);
}

const char* const kTruncatingWriters[] = {"qnStringToFile", "qnWriteFile"};
const char* const kMovingAsideWriters[] = {"qnStringToFile2", "qnSafeWriteFile"};

// Five "s" saved by Saver with Writer to Name, at which (or behind which)
// stands Pipe: saved and read whole when Written, else refused at once
// with nothing read. A pipe to be written has its reader first, so that no
// save waits; one to be refused has none. Should a save wait for it all
// the same, a reader comes after ten seconds, so that the test fails rather
// than hangs.
void ExpectPipeSave(const fs::path& Pipe, const fs::path& Name, bool Written, uid_t Saver, const char* Writer,
                    const std::string& What) {
  int in = Written ? ::open(Pipe.c_str(), O_RDONLY | O_NONBLOCK) : -1;
  ASSERT_TRUE(!Written || in >= 0) << What;
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;
  std::thread rescue([&] {
    std::unique_lock<std::mutex> guard(lock);
    if (finished.wait_for(guard, std::chrono::seconds(10), [&] { return done; })) return;
    in = ::open(Pipe.c_str(), O_RDONLY | O_NONBLOCK);
  });
  const auto start = std::chrono::steady_clock::now();
  const std::string said = SaveAsMember(Saver, Writer, Name, 5, 's');
  const auto took = std::chrono::steady_clock::now() - start;
  {
    std::lock_guard<std::mutex> guard(lock);
    done = true;
  }
  finished.notify_all();
  rescue.join();
  std::string got;
  char buf[64];
  for (ssize_t r; in >= 0 && (r = read(in, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(r));
  if (in >= 0) close(in);
  if (Written) {
    EXPECT_EQ(said, "saved") << What;
    EXPECT_EQ(got, "sssss") << What;
  } else {
    EXPECT_EQ(said, "error: Cannot create file \"" + Name.string() + "\". Permission denied") << What;
    EXPECT_EQ(got, "") << What;
    EXPECT_LT(took, std::chrono::seconds(5)) << What << ": the save waited for a reader";
  }
}

}  // namespace

// A save into a folder the saver may not write, on a full disk: the file
// keeps its old content whole. The writers that create or truncate write
// in place once its new length is reserved (and keep the file the user's);
// those that move the old file aside first cannot and say so.
TEST(SharedFolders, AFullDiskInAFolderTheSaverCannotWriteKeepsTheFile) {
  TQnTestSharedFolder disk(2048, "755");
  QN_NEEDS_SHARED_FOLDER(disk);
  const std::string old(600 * 1024, 'o');
  const TFileFacts before{kSaver, kTeam, 0644, 1, old};
  for (const bool full : {true, false}) {
    for (const char* writer : kTruncatingWriters) {
      const fs::path file = disk / (std::string(writer) + ".xml");
      qnTestPutFileAs(file, old, kSaver, kTeam, 0644);
      if (full) disk.FillLeaving(200 * 1024);
      const std::string said = SaveAs(kSaver, kTeam, "", writer, file, 1200 * 1024, 'n');
      if (full) {
        EXPECT_EQ(said, "error: Stream write error") << writer;
        EXPECT_EQ(Facts(file), before) << writer;
      } else {
        EXPECT_EQ(said, "saved") << writer;
        EXPECT_EQ(Facts(file), (TFileFacts{kSaver, kTeam, 0644, 1, std::string(1200 * 1024, 'n')})) << writer;
      }
      fs::remove(file);
      fs::remove(disk / "filler");
    }
    for (const char* writer : kMovingAsideWriters) {
      const fs::path file = disk / (std::string(writer) + ".xml");
      qnTestPutFileAs(file, old, kSaver, kTeam, 0644);
      if (full) disk.FillLeaving(200 * 1024);
      EXPECT_EQ(SaveAs(kSaver, kTeam, "", writer, file, 1200 * 1024, 'n'), "error: Cannot rename " + file.string())
          << writer;
      EXPECT_EQ(Facts(file), before) << writer;
      fs::remove(file);
      fs::remove(disk / "filler");
    }
  }
}

// In a folder everyone may write (sticky, as /tmp), another user makes the
// side file's name before the first save: a file of theirs open to all, or
// a link to a file of root's. The save never adopts nor follows it: the new
// file is the saver's with the rights of creation, and what was planted
// stays as it was.
TEST(SharedFolders, APlantedSideFileIsNeverAdopted) {
  TQnTestSharedFolder tmp(1024, "1777");
  QN_NEEDS_SHARED_FOLDER(tmp);
  const fs::path secret = tmp / "secret";
  qnTestPutFileAs(secret, "root's", 0, 0, 0600);
  const TFileFacts secretBefore = Facts(secret);
  std::vector<std::string> writers(std::begin(kTruncatingWriters), std::end(kTruncatingWriters));
  writers.insert(writers.end(), std::begin(kMovingAsideWriters), std::end(kMovingAsideWriters));
  int n = 0;
  for (const std::string& writer : writers) {
    for (const uid_t saver : {uid_t(0), kSaver}) {
      for (const bool link : {false, true}) {
        const std::string name = "new" + std::to_string(++n) + ".xml";
        const fs::path file = tmp / name, side = tmp / (name + ".$$$");
        if (link) {
          fs::create_symlink(secret, side);
          if (lchown(side.c_str(), kColleague, kColleague) != 0) FAIL() << "lchown";
        } else {
          qnTestPutFileAs(side, "planted", kColleague, kColleague, 0666);
        }
        const TFileFacts planted = Facts(side);
        const std::string what = writer + " by " + std::to_string(saver) + (link ? " past a link" : "");
        EXPECT_EQ(SaveAs(saver, saver == 0 ? 0 : kTeam, "", writer, file, 5, 'm'), "saved") << what;
        EXPECT_EQ(Facts(file), (TFileFacts{saver, saver == 0 ? 0 : kTeam, Umasked(0666), 1, "mmmmm"})) << what;
        EXPECT_EQ(Facts(side), planted) << what;
        EXPECT_EQ(Facts(secret), secretBefore) << what;
        std::set<std::string> left;
        for (const auto& e : fs::directory_iterator(tmp.Path()))
          if (e.path().filename().string().starts_with(name)) left.insert(e.path().filename().string());
        EXPECT_EQ(left, (std::set<std::string>{name, name + ".$$$"})) << what;
      }
    }
  }
}

// A colleague's file that the team may write: a save by another member
// leaves it the colleague's, with its group and rights, so that the
// colleague can still save it. (The writers that move the old file aside
// leave a new file, the saver's.)
TEST(SharedFolders, SavingAColleaguesFileKeepsItTheirs) {
  TQnTestSharedFolder team(1024, "2775", 0, kTeam);
  QN_NEEDS_SHARED_FOLDER(team);
  const std::string groups = std::to_string(kTeam);
  for (const char* writer : kTruncatingWriters) {
    const fs::path file = team / (std::string(writer) + ".xml");
    qnTestPutFileAs(file, "the colleague's", kColleague, kTeam, 0664);
    EXPECT_EQ(SaveAs(kSaver, kTeam, groups, writer, file, 3, 's'), "saved") << writer;
    EXPECT_EQ(Facts(file), (TFileFacts{kColleague, kTeam, 0664, 1, "sss"})) << writer;
    EXPECT_EQ(SaveAs(kColleague, kTeam, groups, writer, file, 2, 'c'), "saved") << writer;
    EXPECT_EQ(Facts(file).Bytes, "cc") << writer;
  }
  for (const char* writer : kMovingAsideWriters) {
    const fs::path file = team / (std::string(writer) + ".xml");
    qnTestPutFileAs(file, "the colleague's", kColleague, kTeam, 0664);
    EXPECT_EQ(SaveAs(kSaver, kTeam, groups, writer, file, 3, 's'), "saved") << writer;
    const TFileFacts after = Facts(file);
    EXPECT_EQ(after.User, kSaver) << writer;
    EXPECT_EQ(after.Group, kTeam) << writer;
    EXPECT_EQ(after.Bytes, "sss") << writer;
  }
}

// A link at the file's name is followed only where the system would follow
// it for the saver: outside a sticky folder that everyone may write, or
// when the link is the saver's own or the folder owner's. There the file it
// names is saved and the link stays a link (a dangling one gets its file).
// Otherwise (a colleague's link in /tmp to a private file of the saver's,
// or to a place of the colleague's choosing) the save is refused as the
// system refuses it, and nothing changes.
TEST(SharedFolders, AColleaguesLinkInASharedFolderIsNotFollowed) {
  TQnTestSharedFolder sticky(1024, "1777"), theirs(1024, "1777", kColleague, kColleague), open(1024, "777"),
      team(1024, "1775", 0, kTeam);
  QN_NEEDS_SHARED_FOLDER(sticky);
  const struct {
    const char* What;
    const TQnTestSharedFolder& Folder;
    uid_t LinkOwner;
    uid_t Saver;
    bool Dangling;
    bool Followed;
  } cases[] = {
      {"a colleague's link in /tmp, saved by root", sticky, kColleague, 0, false, false},
      {"a colleague's link in /tmp, saved by a user", sticky, kColleague, kSaver, false, false},
      {"a colleague's dangling link in /tmp", sticky, kColleague, 0, true, false},
      {"root's own link in /tmp", sticky, 0, 0, false, true},
      {"a user's own link in /tmp", sticky, kSaver, kSaver, false, true},
      {"a user's own dangling link in /tmp", sticky, kSaver, kSaver, true, true},
      {"the folder owner's link", theirs, kColleague, 0, false, true},
      {"a colleague's link in a folder that is not sticky", open, kColleague, 0, false, true},
      {"a colleague's dangling link in a folder that is not sticky", open, kColleague, 0, true, true},
      {"a colleague's link in a sticky folder of a team", team, kColleague, kSaver, false, true},
  };
  const std::string groups = std::to_string(kTeam);
  for (const char* writer : {"qnStringToFile", "qnStringToFile2", "qnWriteFile", "qnSafeWriteFile"}) {
    int n = 0;
    for (const auto& c : cases) {
      const std::string what = std::string(c.What) + " with " + writer;
      const std::string name = std::string(writer) + "-" + std::to_string(++n);
      const fs::path file = c.Folder / (name + ".xml"), target = c.Folder / (name + "-private");
      const gid_t saverGroup = c.Saver == 0 ? 0 : kTeam;
      if (!c.Dangling) qnTestPutFileAs(target, "private", c.Saver, saverGroup, 0600);
      fs::create_symlink(target, file);
      if (lchown(file.c_str(), c.LinkOwner, c.LinkOwner) != 0) FAIL() << "lchown";
      const TFileFacts before = Facts(target);
      const std::string said = SaveAs(c.Saver, saverGroup, c.Saver == 0 ? "" : groups, writer, file, 5, 's');
      if (c.Followed) {
        EXPECT_EQ(said, "saved") << what;
        EXPECT_EQ(Facts(target).Bytes, "sssss") << what;
        EXPECT_EQ(Facts(target).User, c.Saver) << what;
      } else {
        EXPECT_EQ(said, "error: Cannot create file \"" + file.string() + "\". Permission denied") << what;
        EXPECT_EQ(Facts(target), before) << what;
      }
      EXPECT_TRUE(fs::is_symlink(file)) << what;
      EXPECT_EQ(fs::read_symlink(file), target) << what;
      std::set<std::string> left;
      for (const auto& e : fs::directory_iterator(c.Folder.Path()))
        if (e.path().filename().string().starts_with(name)) left.insert(e.path().filename().string());
      std::set<std::string> expected{name + ".xml"};
      if (!c.Dangling || c.Followed) expected.insert(name + "-private");
      EXPECT_EQ(left, expected) << what;
    }
  }
}

// A pipe at the file's name is written as it stands only where another
// user cannot have put it for the saver: in a folder that others may write
// (its group or everyone, sticky or not), only the saver's own or the
// folder owner's. A colleague's pipe there would get what the save writes,
// or hold every save of that name until someone reads it: the save is
// refused at once, before the pipe is opened, and nobody needs to read it.
TEST(SharedFolders, AColleaguesPipeInASharedFolderIsNotWritten) {
  TQnTestSharedFolder sticky(1024, "1777"), theirs(1024, "1777", kColleague, kColleague), open777(1024, "777"),
      team(1024, "2775", 0, kTeam), closed(1024, "755");
  QN_NEEDS_SHARED_FOLDER(sticky);
  const TSharedCase cases[] = {
      {"a colleague's pipe in /tmp, saved by root", sticky, kColleague, 0, false},
      {"a colleague's pipe in /tmp, saved by a user", sticky, kColleague, kSaver, false},
      {"root's own pipe in /tmp", sticky, 0, 0, true},
      {"a user's own pipe in /tmp", sticky, kSaver, kSaver, true},
      {"the folder owner's pipe", theirs, kColleague, 0, true},
      {"a colleague's pipe in a folder that is not sticky", open777, kColleague, kSaver, false},
      {"a colleague's pipe in a team's folder, saved by a member", team, kColleague, kSaver, false},
      {"a colleague's pipe in a team's folder, saved by root", team, kColleague, 0, false},
      {"a user's own pipe in a team's folder", team, kSaver, kSaver, true},
      {"a colleague's pipe in a folder only its owner writes", closed, kColleague, 0, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    for (const char* writer : {"qnStringToFile", "qnStringToFile2"}) {
      const std::string what = std::string(c.What) + " with " + writer;
      const fs::path pipe = c.Folder / ("pipe" + std::to_string(++n));
      ASSERT_EQ(mkfifo(pipe.c_str(), 0666), 0);
      ASSERT_EQ(chmod(pipe.c_str(), 0666), 0);
      if (lchown(pipe.c_str(), c.Owner, c.Owner) != 0) FAIL() << "lchown";
      ExpectPipeSave(pipe, pipe, c.Written, c.Saver, writer, what);
      EXPECT_TRUE(fs::is_fifo(pipe)) << what;
    }
  }
}

// What a link leads to counts as what stands at the name: a colleague who
// may write the folder puts a link there to a pipe of theirs in a folder
// only they write, which holds every save of that name as their pipe at
// the name itself would. The saver's own link to the saver's own pipe is
// written.
TEST(SharedFolders, AColleaguesPipeBehindALinkIsNotWritten) {
  TQnTestSharedFolder team(1024, "2775", 0, kTeam), open777(1024, "777"), theirs(1024, "755", kColleague, kColleague),
      mine(1024, "755", kSaver, kTeam);
  QN_NEEDS_SHARED_FOLDER(team);
  const struct {
    const char* What;
    const TQnTestSharedFolder& Folder;
    const TQnTestSharedFolder& PipeFolder;
    uid_t Owner;
    uid_t Saver;
    bool Written;
  } cases[] = {
      {"a colleague's link in a team's folder, saved by a member", team, theirs, kColleague, kSaver, false},
      {"a colleague's link in a team's folder, saved by root", team, theirs, kColleague, 0, false},
      {"a colleague's link in a folder everyone writes", open777, theirs, kColleague, kSaver, false},
      {"the saver's own link to the saver's own pipe", team, mine, kSaver, kSaver, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path pipe = c.PipeFolder / ("pipe" + std::to_string(++n)), link = c.Folder / ("link" + std::to_string(n));
    ASSERT_EQ(mkfifo(pipe.c_str(), 0666), 0);
    ASSERT_EQ(chmod(pipe.c_str(), 0666), 0);
    fs::create_symlink(pipe, link);
    if (lchown(pipe.c_str(), c.Owner, c.Owner) != 0 || lchown(link.c_str(), c.Owner, c.Owner) != 0) FAIL() << "lchown";
    ExpectPipeSave(pipe, link, c.Written, c.Saver, "qnStringToFile", c.What);
    EXPECT_TRUE(fs::is_symlink(link)) << c.What;
  }
}

// The saver's own pipe is waited for: a reader that comes two seconds
// late gets all of a large save, in a folder of the team as anywhere.
TEST(SharedFolders, TheSaversOwnPipeWaitsForItsReader) {
  TQnTestSharedFolder team(1024, "2775", 0, kTeam);
  QN_NEEDS_SHARED_FOLDER(team);
  const fs::path pipe = team / "own";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const std::string big(1 << 20, 'w');
  std::string got;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const int in = ::open(pipe.c_str(), O_RDONLY);
    char buf[65536];
    for (ssize_t r; (r = read(in, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(r));
    close(in);
  });
  EXPECT_EQ(SaveWithWriter("qnStringToFile", pipe.string(), big), "saved");
  reader.join();
  EXPECT_EQ(got.size(), big.size());
  EXPECT_EQ(got, big);
}

// In a sticky folder that everyone may write, another user's file is not
// written, whatever the machine's own guard of such files says: a colleague
// who put a file open to all at the name would read what root or another
// user saves. The saver's own files and the folder owner's are written;
// other folders are as they were.
TEST(SharedFolders, AColleaguesFileInAStickyFolderIsNotWritten) {
  TQnTestSharedFolder sticky(1024, "1777"), theirs(1024, "1777", kColleague, kColleague), team(1024, "2775", 0, kTeam);
  QN_NEEDS_SHARED_FOLDER(sticky);
  const TSharedCase cases[] = {
      {"a colleague's file in /tmp, saved by root", sticky, kColleague, 0, false},
      {"a colleague's file in /tmp, saved by a user", sticky, kColleague, kSaver, false},
      {"a user's own file in /tmp", sticky, kSaver, kSaver, true},
      {"root's own file in /tmp", sticky, 0, 0, true},
      {"the folder owner's file, saved by root", theirs, kColleague, 0, true},
      {"a colleague's file in a team's folder", team, kColleague, kSaver, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    for (const char* writer : {"qnStringToFile", "qnStringToFile2", "qnWriteFile", "qnSafeWriteFile"}) {
      const std::string what = std::string(c.What) + " with " + writer;
      const fs::path file = c.Folder / ("file" + std::to_string(++n) + ".xml");
      qnTestPutFileAs(file, "the owner's", c.Owner, c.Owner == kColleague ? kTeam : c.Owner, 0666);
      const TFileFacts before = Facts(file);
      const std::string said = SaveAsMember(c.Saver, writer, file, 5, 's');
      if (c.Written) {
        EXPECT_EQ(said, "saved") << what;
        EXPECT_EQ(Facts(file).Bytes, "sssss") << what;
      } else {
        EXPECT_EQ(said, "error: Cannot create file \"" + file.string() + "\". Permission denied") << what;
        EXPECT_EQ(Facts(file), before) << what;
      }
      std::set<std::string> left;
      for (const auto& e : fs::directory_iterator(c.Folder.Path()))
        if (e.path().filename().string().starts_with(file.filename().string())) left.insert(e.path().filename().string());
      EXPECT_EQ(left, std::set<std::string>{file.filename().string()}) << what;
    }
  }
}

// A file with two names stays one file for the writers that truncate: the
// other name sees the new content.
TEST_F(FileServices, AFileWithTwoNamesStaysOne) {
  const struct {
    const char* Name;
    void (*Save)(const std::string&, const std::string&);
  } savers[] = {
      {"qnStringToFile", qnStringToFile},
      {"qnWriteFile", [](const std::string& Path, const std::string& Text) { qnWriteFile(Path, Text); }},
  };
  for (const auto& s : savers) {
    const std::string name = std::string(s.Name) + ".txt", other = std::string(s.Name) + "-other.txt";
    Write(name, "old");
    fs::create_hard_link(FRoot / name, FRoot / other);
    s.Save(P(name), "new content");
    EXPECT_EQ(Read(other), "new content") << s.Name;
    EXPECT_TRUE(fs::equivalent(FRoot / name, FRoot / other)) << s.Name;
    EXPECT_EQ(fs::hard_link_count(FRoot / name), 2u) << s.Name;
  }
}

// What earlier saves left beside the file never stops a save nor piles up:
// the newest leftover is the one copy kept aside, older numbered copies and
// the side files of stopped saves of the saver's own go, a side file that
// a save still holds stays.
TEST_F(FileServices, LeftoversOfStoppedSavesDoNotPileUp) {
  Write("pile.xml", "current");
  Write("pile.xml.$$$", "newest unfinished");
  for (int i = 1; i <= 999; ++i) Write("pile.xml.$$$" + std::to_string(i), "older");
  Write("pile.xml.$$$.4242", "stopped save");
  Write("pile.xml.$$$.4243-2", "stopped save");
  Write("pile.xml.$$$.0123456789ABCDEF", "stopped save");
  Write("pile.xml.$$$.notatag", "not a side file");
  Write("pile.xml.$$$.99", "a save under way");
  Write("pile.xml.$$$x", "not a side file");
  Write("pile.xml.$$$1.$$$", "another file's side file");
  const int busy = open(qnNativePath(P("pile.xml.$$$.99")).c_str(), O_RDONLY);
  ASSERT_GE(busy, 0);
  ASSERT_EQ(flock(busy, LOCK_EX), 0);
  for (const auto& save : {qnStringToFile, qnStringToFile2}) {
    save(P("pile.xml"), "saved");
    EXPECT_EQ(Read("pile.xml"), "saved");
  }
  close(busy);
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(FRoot)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"pile.xml", "pile.xml.$$$1", "pile.xml.$$$.99", "pile.xml.$$$x",
                                         "pile.xml.$$$1.$$$", "pile.xml.$$$.notatag"}));
  EXPECT_EQ(Read("pile.xml.$$$1"), "newest unfinished");
  // The same for a name without a folder.
  const fs::path cwd = fs::current_path();
  fs::current_path(FRoot);
  Write("pile.xml.$$$", "newer unfinished");
  qnStringToFile("pile.xml", "saved again");
  fs::current_path(cwd);
  EXPECT_EQ(Read("pile.xml"), "saved again");
  EXPECT_EQ(Read("pile.xml.$$$1"), "newer unfinished");
  EXPECT_FALSE(fs::exists(FRoot / "pile.xml.$$$"));
}

// Saves killed at any moment (here by the file size limit's signal, after
// a different number of bytes each time) leave at most the one copy kept
// aside, and the next save goes through.
TEST_F(FileServices, KilledSavesLeaveAtMostOneCopy) {
  Write("killed.xml", "current");
  const std::string file = qnNativePath(P("killed.xml")).string();
  const long limits[] = {1, 4096, 100000, 1 << 20, 2 << 20, 3 << 20, 512, 65536};
  int round = 0;
  for (const long limit : limits) {
    const std::string writer = ++round % 2 ? "qnStringToFile2" : "qnStringToFile";
    const TQnProcessResult r = qnTestRun({TestProgram(), "--save", writer, file, std::to_string(4 << 20),
                                          std::string(1, static_cast<char>('a' + round)), std::to_string(limit)});
    EXPECT_EQ(r.Output, "") << "not killed after " << limit << " bytes";
  }
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(FRoot)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"killed.xml", "killed.xml.$$$", "killed.xml.$$$1"}));
  EXPECT_EQ(Read("killed.xml"), "current");
  qnStringToFile(P("killed.xml"), "last");
  EXPECT_EQ(Read("killed.xml"), "last");
  left.clear();
  for (const auto& e : fs::directory_iterator(FRoot)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"killed.xml", "killed.xml.$$$1"}));
}
