// The trace sink, its trace file and high-resolution log, with real files in
// the test's temporary folder and real threads tracing while the main thread
// flushes. Each test runs in its own process, so the sink starts fresh; the
// sink is called directly (the host test unit keeps its own hook).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "qn/common/qnCommon.h"
#include "qn/host/qnTraceFrames.h"
#include "tests/support/qnTestProcess.h"
#include "tests/support/qnTestSharedFolder.h"
#include "tests/support/qnTestSupport.h"

namespace qn {
namespace {

namespace fs = std::filesystem;

// The length of "dd, hh:nn:ss.zzz:".
constexpr std::size_t kStamp = 17;

std::vector<std::string> FileLines(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    EXPECT_FALSE(line.empty() || line.back() != '\r') << "line without CR LF: " << line;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The lines of the trace file without their time stamps.
std::vector<std::string> Traced() {
  std::vector<std::string> out;
  for (const std::string& l : FileLines(qnTraceFilePath())) out.push_back(l.size() >= kStamp ? l.substr(kStamp) : l);
  return out;
}

fs::path Folder(const std::string& Name) {
  const fs::path p = qnTestRoot() / Name;
  fs::create_directories(p);
  return p;
}

class TraceSinkTest : public ::testing::Test {
 protected:
  void SetUp() override { qnTraceFramesUnit.Initialize(); }
  void TearDown() override { qnTraceFramesUnit.Finalize(); }
};

TEST(TraceLineTest, Format) {
  const double t = qnEncodeDate(2026, 12, 3) + qnEncodeTime(8, 5, 3, 7);
  struct {
    int Depth, Level;
    const char* Expected;
  } cases[] = {
      {0, 0, "03, 08:05:03.007: text"},   {0, 1, "03, 08:05:03.007:\\text"},
      {0, -1, "03, 08:05:03.007:/text"},  {2, 0, "03, 08:05:03.007:       text"},
      {-1, 0, "03, 08:05:03.007: text"},  {1, 1, "03, 08:05:03.007:   \\text"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qnFormatTraceLine(t, c.Depth, c.Level, "text"), c.Expected) << c.Depth << "/" << c.Level;
}

TEST_F(TraceSinkTest, LevelsIndentAndMarkLines) {
  SetTraceFilePath(Folder("levels").string(), false);
  ASSERT_TRUE(qnTraceFileReady());
  const std::string name = fs::path(qnTraceFilePath()).filename().string();
  EXPECT_EQ(name.rfind(qnComputerName() + "-", 0), 0u) << name;
  EXPECT_EQ(name.size(), qnComputerName().size() + 1 + 12 + std::string("-trace.txt").size()) << name;
  // A closing line with no open level drives the depth below zero; an
  // opening one-character line changes the depth but is not queued.
  const struct {
    const char* Message;
    int Level;
  } calls[] = {{"open", 1}, {"plain", 0}, {"close", -1}, {"under", -1}, {"flat", 0}, {"x", 1},
               {"in", 0},   {"y", -1},    {"back", 0}};
  for (const auto& c : calls) TraceSink(c.Message, c.Level);
  FlushTrace();
  const std::vector<std::string> expected = {"\\open", "    plain", "/close", "/under", " flat", " in", " back"};
  EXPECT_EQ(Traced(), expected);
  EXPECT_EQ(qnTraceDepth(), -1);
}

TEST_F(TraceSinkTest, LevelOutsideRangeRaises) {
  EXPECT_THROW(TraceSink("bad", 2), ERangeError);
  EXPECT_THROW(TraceSink("bad", -2), ERangeError);
}

TEST_F(TraceSinkTest, ClearEmptiesTheQueueButNotTheFile) {
  SetTraceFilePath(Folder("clear").string(), false);
  TraceSink("kept", 0);
  FlushTrace();
  TraceSink("lost", 0);
  TraceSink("", kTraceClear);
  TraceSink("after", 0);
  FlushTrace();
  EXPECT_EQ(Traced(), (std::vector<std::string>{" kept", " after"}));
}

TEST_F(TraceSinkTest, WithoutFileWindowOrLogLinesAreDropped) {
  // Before the first flush every line is queued; after a flush without a
  // path nothing is handled, and the depth stays.
  TraceSink("early", 1);
  EXPECT_EQ(qnTraceDepth(), 1);
  FlushTrace();
  EXPECT_FALSE(qnTraceFileReady());
  TraceSink("late", 1);
  EXPECT_EQ(qnTraceDepth(), 1);
}

TEST_F(TraceSinkTest, PathsThatMakeNoFile) {
  // A missing folder without a temporary-file request: no file, no message.
  SetTraceFilePath((qnTestRoot() / "missing" / "folder").string(), false);
  EXPECT_FALSE(qnTraceFileReady());
  EXPECT_FALSE(fs::exists(qnTestRoot() / "missing"));
  SetTraceFilePath("", false);
  EXPECT_FALSE(qnTraceFileReady());
}

TEST_F(TraceSinkTest, TemporaryFileGoesAtExitAndFolderFileStays) {
  const std::string temporary = (Folder("tmp") / "trace-temp.txt").string();
  SetTraceFilePath(temporary, true);
  ASSERT_TRUE(qnTraceFileReady());
  TraceSink("line", 0);
  FlushTrace();
  EXPECT_EQ(GetTraceFileContent().substr(kStamp), " line\r\n");
  qnTraceFramesUnit.Finalize();
  EXPECT_FALSE(fs::exists(temporary));

  qnTraceFramesUnit.Initialize();
  SetTraceFilePath(Folder("kept").string(), false);
  const std::string kept = qnTraceFilePath();
  qnTraceFramesUnit.Finalize();
  EXPECT_TRUE(fs::exists(kept));
  qnTraceFramesUnit.Initialize();
}

TEST_F(TraceSinkTest, EachPathStartsAFileOfItsOwn) {
  SetTraceFilePath(Folder("first").string(), false);
  TraceSink("one", 0);
  FlushTrace();
  const std::string first = qnTraceFilePath();
  SetTraceFilePath(Folder("second").string(), false);
  TraceSink("two", 0);
  FlushTrace();
  EXPECT_NE(qnTraceFilePath(), first);
  EXPECT_EQ(FileLines(first).size(), 1u);
  EXPECT_EQ(Traced(), std::vector<std::string>{" two"});
}

TEST_F(TraceSinkTest, FailedWriteIsSwallowedAndTracingResumes) {
  SetTraceFilePath(Folder("broken").string(), false);
  ASSERT_TRUE(qnTraceFileReady());
  // The file's place taken by a folder: nothing can be appended there. The
  // flush raises nothing, leaves the folder as it is, and the trace goes on
  // in a new file beside it.
  const std::string path = qnTraceFilePath();
  fs::remove(path);
  fs::create_directories(fs::path(path) / "in-the-way");
  TraceSink("moved on", 0);
  EXPECT_NO_THROW(FlushTrace());
  EXPECT_TRUE(fs::is_directory(fs::path(path) / "in-the-way"));
  EXPECT_NE(qnTraceFilePath(), path);
  EXPECT_EQ(fs::path(qnTraceFilePath()).parent_path(), fs::path(path).parent_path());
  TraceSink("back", 0);
  FlushTrace();
  EXPECT_EQ(Traced(), (std::vector<std::string>{" moved on", " back"}));
}

// A full disk (here the process's file size limit) costs the lines of the
// flush that failed, never what the file holds; the error report still
// reads it, and tracing to the file resumes once there is room.
TEST_F(TraceSinkTest, AFullDiskKeepsTheFileAndTracingResumes) {
  SetTraceFilePath(Folder("full").string(), false);
  for (int i = 0; i < 1000; ++i) TraceSink("earlier line " + std::to_string(i), 0);
  FlushTrace();
  const std::string before = GetTraceFileContent();
  ASSERT_EQ(Traced().size(), 1000u);
  {
    TQnTestFileSizeLimit full(before.size() + 10);
    TraceSink("does not fit on the disk", 0);
    EXPECT_NO_THROW(FlushTrace());
  }
  EXPECT_EQ(GetTraceFileContent(), before);
  EXPECT_TRUE(qnTraceFileReady());
  TraceSink("after the disk has room", 0);
  FlushTrace();
  const std::vector<std::string> lines = Traced();
  ASSERT_EQ(lines.size(), 1001u);
  EXPECT_EQ(lines.front(), " earlier line 0");
  EXPECT_EQ(lines.back(), " after the disk has room");
}

TEST_F(TraceSinkTest, TailOfTheFile) {
  SetTraceFilePath(Folder("tail").string(), false);
  TraceSink("first line", 0);
  TraceSink("last line", 0);
  FlushTrace();
  EXPECT_EQ(GetTraceFileTail(11), "last line\r\n");
  EXPECT_EQ(GetTraceFileContent().size(), 2 * kStamp + std::string(" first line\r\n last line\r\n").size());
}

TEST_F(TraceSinkTest, HighResolutionLogGetsEveryHandledLineAtOnce) {
  const fs::path folder = qnTestRoot() / "hires" / "deeper";
  qnParseCommandLine(std::vector<std::string>{"prog", "-Y" + folder.string()});
  qnTraceFramesUnit.Finalize();
  qnTraceFramesUnit.Initialize();
  const std::string log = qnHiResTracePath();
  ASSERT_FALSE(log.empty()) << qnHiResTraceError();
  EXPECT_EQ(fs::path(log).parent_path(), folder);
  EXPECT_TRUE(log.ends_with("-htrace.txt")) << log;
  // Without any flush, a one-character line still reaches the log.
  TraceSink("x", 1);
  TraceSink("inside", 0);
  std::vector<std::string> lines;
  for (const std::string& l : FileLines(log)) lines.push_back(l.substr(kStamp));
  EXPECT_EQ(lines, (std::vector<std::string>{"\\x", "    inside"}));
  // After a flush without a trace file the log keeps lines handled.
  FlushTrace();
  TraceSink("later", 0);
  EXPECT_EQ(FileLines(log).size(), 3u);
  qnParseCommandLine(std::vector<std::string>{"prog"});
}

// The users of a shared trace folder: the tracer is the test's own (root),
// the colleague is a numeric id in the team, which needs no account.
constexpr uid_t kColleague = 1002;
constexpr gid_t kTeam = 1003;

// Runs Command with sh as the colleague, with $1 and $2 set to Name and
// Target: false when it did not succeed.
bool AsColleague(const std::string& Command, const fs::path& Name, const fs::path& Target) {
  const TQnProcessResult r = qnTestRunAs(kColleague, kTeam, std::to_string(kTeam),
                                         {"sh", "-c", Command + " && echo done", "sh", Name.string(), Target.string()});
  return r.Output == "done\n";
}

// What stands at a name, as lstat and a read see it.
struct TStanding {
  bool Exists = false;
  mode_t Type = 0;
  uid_t User = 0;
  ino_t Inode = 0;
  std::string Bytes;  // a file's content, a link's target
  bool operator==(const TStanding&) const = default;
};

std::ostream& operator<<(std::ostream& Out, const TStanding& S) {
  return Out << (S.Exists ? "" : "nothing ") << std::oct << S.Type << std::dec << " of " << S.User << " \"" << S.Bytes
             << "\"";
}

TStanding Standing(const fs::path& Name) {
  TStanding s;
  struct stat st;
  if (lstat(Name.c_str(), &st) != 0) return s;
  s = {true, st.st_mode & S_IFMT, st.st_uid, st.st_ino, {}};
  if (S_ISLNK(st.st_mode)) s.Bytes = fs::read_symlink(Name).string();
  else if (S_ISREG(st.st_mode)) s.Bytes = qnTestReadFile(Name);
  return s;
}

// The lines of a file without their time stamps.
std::vector<std::string> Unstamped(const std::string& Path) {
  std::vector<std::string> out;
  for (const std::string& l : FileLines(Path)) out.push_back(l.size() >= kStamp ? l.substr(kStamp) : l);
  return out;
}

// In a folder the team may write, a colleague puts something else at the
// name of the trace file or of the high-resolution log between two writes:
// a link to a private file of the tracer's, a dangling link, a file or a
// FIFO of their own, a folder. Nothing is ever written into (or read from,
// or made through) what stands there, which stays as it was; the trace goes
// on in a new file beside it, named as at the start with the current time.
// A name that is simply gone is made anew, the tracer's own again.
TEST_F(TraceSinkTest, SomethingElseAtTheNameIsNeverWrittenThrough) {
  TQnTestSharedFolder team(1024, "2770", 0, kTeam);
  if (!team.Mounted()) GTEST_SKIP() << team.Reason();
  const fs::path secret = Folder("private") / "secret.txt";
  std::ofstream(secret) << "private\n";
  fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
  const TStanding secretBefore = Standing(secret);
  const struct {
    const char* What;
    const char* Command;
    bool MadeAnew;  // the name is the trace's again
  } swaps[] = {
      {"a link to a private file", "rm -f \"$1\" && ln -s \"$2\" \"$1\"", false},
      {"a dangling link", "rm -f \"$1\" && ln -s \"$2.made\" \"$1\"", false},
      {"a file of the colleague's", "rm -f \"$1\" && echo theirs > \"$1\"", false},
      {"a FIFO", "rm -f \"$1\" && mkfifo \"$1\"", false},
      {"a folder", "rm -f \"$1\" && mkdir \"$1\"", false},
      {"nothing", "rm -f \"$1\"", true},
  };
  int n = 0;
  for (const auto& swap : swaps) {
    for (const bool hires : {false, true}) {
      const std::string what = std::string(swap.What) + (hires ? " at the log" : " at the trace file");
      const fs::path folder = team / ("case" + std::to_string(++n));
      fs::create_directory(folder);
      ASSERT_EQ(chown(folder.c_str(), 0, kTeam), 0);
      fs::permissions(folder, static_cast<fs::perms>(02770));
      qnParseCommandLine(hires ? std::vector<std::string>{"prog", "-Y" + folder.string()}
                               : std::vector<std::string>{"prog"});
      qnTraceFramesUnit.Finalize();
      qnTraceFramesUnit.Initialize();
      if (!hires) SetTraceFilePath(folder.string(), false);
      const std::string name = hires ? qnHiResTracePath() : qnTraceFilePath();
      ASSERT_FALSE(name.empty()) << what;
      TraceSink("before the swap", 0);
      FlushTrace();
      ASSERT_TRUE(AsColleague(swap.Command, name, secret)) << what << ": the colleague's swap failed";
      const TStanding planted = Standing(name);
      if (!hires) EXPECT_EQ(GetTraceFileContent().find("private"), std::string::npos) << what;
      TraceSink("after the swap", 0);
      FlushTrace();
      const std::string now = hires ? qnHiResTracePath() : qnTraceFilePath();
      EXPECT_EQ(Standing(secret), secretBefore) << what;
      EXPECT_FALSE(fs::exists(secret.string() + ".made")) << what;
      if (swap.MadeAnew) {
        EXPECT_EQ(now, name) << what;
      } else {
        EXPECT_EQ(Standing(name), planted) << what;
        EXPECT_NE(now, name) << what;
        EXPECT_EQ(fs::path(now).parent_path(), folder) << what;
        const std::string file = fs::path(now).filename().string();
        EXPECT_TRUE(file.starts_with(qnComputerName() + "-") && file.ends_with(hires ? "-htrace.txt" : "-trace.txt"))
            << what << ": " << file;
      }
      const TStanding written = Standing(now);
      EXPECT_EQ(written.Type, S_IFREG) << what;
      EXPECT_EQ(written.User, 0u) << what;
      EXPECT_EQ(Unstamped(now), std::vector<std::string>{" after the swap"}) << what;
      if (!hires) EXPECT_EQ(GetTraceFileContent().substr(kStamp), " after the swap\r\n") << what;
      // The new file is kept from then on.
      TraceSink("later", 0);
      FlushTrace();
      EXPECT_EQ(hires ? qnHiResTracePath() : qnTraceFilePath(), now) << what;
      EXPECT_EQ(Unstamped(now).size(), 2u) << what;
    }
  }
  qnParseCommandLine(std::vector<std::string>{"prog"});
}

// A temporary trace file whose name is taken before the trace makes it (a
// link planted in a shared temporary folder) is neither followed nor
// emptied: the trace takes the name with the time added, and at exit only
// its own file goes.
TEST_F(TraceSinkTest, ATakenTemporaryNameIsNeverFollowed) {
  const fs::path secret = Folder("private-temp") / "secret.txt";
  std::ofstream(secret) << "private\n";
  const fs::path temporary = Folder("shared-temp") / "QNtrace.txt";
  fs::create_symlink(secret, temporary);
  SetTraceFilePath(temporary.string(), true);
  ASSERT_TRUE(qnTraceFileReady());
  const std::string used = qnTraceFilePath();
  EXPECT_NE(used, temporary.string());
  EXPECT_TRUE(fs::path(used).filename().string().starts_with("QNtrace-")) << used;
  EXPECT_EQ(fs::path(used).extension(), ".txt") << used;
  TraceSink("line", 0);
  FlushTrace();
  EXPECT_EQ(qnTestReadFile(secret), "private\n");
  EXPECT_EQ(GetTraceFileContent().substr(kStamp), " line\r\n");
  qnTraceFramesUnit.Finalize();
  EXPECT_FALSE(fs::exists(used));
  EXPECT_TRUE(fs::is_symlink(temporary));
  EXPECT_EQ(qnTestReadFile(secret), "private\n");
  qnTraceFramesUnit.Initialize();
}

// A program without an idle pass (the script runner) keeps no lines: with
// no trace file they are dropped from the start, and with one the queue
// never holds more than a batch, however many lines a run traces.
TEST_F(TraceSinkTest, AProgramWithoutIdlePassKeepsNoLines) {
  constexpr int kLines = 20000;
  for (const bool withFile : {false, true}) {
    const std::string what = withFile ? "with a trace file" : "without one";
    qnTraceFramesUnit.Finalize();
    qnTraceFramesUnit.Initialize();
    const fs::path folder = Folder(withFile ? "runner" : "runner-none");
    std::size_t most = 0;
    {
      TQnTraceWithoutIdle trace(withFile ? folder.string() : std::string());
      EXPECT_EQ(qnTraceFileReady(), withFile) << what;
      for (int i = 0; i < kLines; ++i) {
        TraceSink("line " + std::to_string(i), 0);
        most = std::max(most, qnTraceQueueLength());
      }
      if (!withFile) EXPECT_EQ(most, 0u) << what;
      else EXPECT_LE(most, kTraceBatchLines) << what;
    }
    EXPECT_EQ(qnTraceQueueLength(), 0u) << what;
    if (!withFile) {
      EXPECT_TRUE(fs::is_empty(folder)) << what;
      continue;
    }
    const std::vector<std::string> lines = Traced();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kLines)) << what;
    EXPECT_EQ(lines.front(), " line 0");
    EXPECT_EQ(lines.back(), " line " + std::to_string(kLines - 1));
  }
}

// Lines of other threads reach the file while the main thread waits: the
// wait's event loop flushes whenever it is about to block.
TEST_F(TraceSinkTest, AProgramWithoutIdlePassWritesInEveryWait) {
  TQnTraceWithoutIdle trace(Folder("runner-wait").string());
  ASSERT_TRUE(qnTraceFileReady());
  std::thread worker([] { TraceSink("from a worker", 0); });
  worker.join();
  // The wait ends once the line is in the file, or fails after a minute.
  const bool seen = qnWaitFor("trace", false, 60000, [](bool, bool& Done, bool& Result, bool&) {
    Done = Result = GetTraceFileContent().find(" from a worker\r\n") != std::string::npos;
  });
  EXPECT_TRUE(seen);
}

// Whoever traces a "db" URL, neither the trace file nor the
// high-resolution log shows its password.
TEST_F(TraceSinkTest, NoLineShowsThePasswordOfADbUrl) {
  const fs::path logs = Folder("masked-hires");
  qnParseCommandLine(std::vector<std::string>{"prog", "-Y" + logs.string()});
  qnTraceFramesUnit.Finalize();
  qnTraceFramesUnit.Initialize();
  qnParseCommandLine(std::vector<std::string>{"prog"});
  SetTraceFilePath(Folder("masked").string(), false);
  TraceSink("Desktop db://main/xml?user=u&password=s3cret&sql=select 1 not loaded", 0);
  FlushTrace();
  const std::string expected = " Desktop db://main/xml?user=u&password=***&sql=select 1 not loaded";
  EXPECT_EQ(Traced(), std::vector<std::string>{expected});
  EXPECT_EQ(Unstamped(qnHiResTracePath()), std::vector<std::string>{expected});
}

double gFixedTraceClock = 0;
double FixedTraceClock() { return gFixedTraceClock; }

// Three starts within one second: each gets a trace file and a
// high-resolution log of its own, the second and third with a number before
// the suffix (so that the names sort as the starts came), and none empties
// an earlier one's.
TEST_F(TraceSinkTest, StartsWithinOneSecondKeepFilesOfTheirOwn) {
  gFixedTraceClock = qnEncodeDate(2026, 12, 14) + qnEncodeTime(9, 8, 7, 0);
  qnSetClock(FixedTraceClock);
  const fs::path traces = Folder("same-second");
  const fs::path logs = qnTestRoot() / "same-second-hires";
  qnParseCommandLine(std::vector<std::string>{"prog", "-Y" + logs.string()});
  const std::string base = qnComputerName() + "-261214090807";
  const char* runs[] = {"run one", "run two", "run three"};
  const std::string numbers[] = {"", "_2", "_3"};
  std::vector<std::string> files, hires;
  for (const char* run : runs) {
    qnTraceFramesUnit.Finalize();
    qnTraceFramesUnit.Initialize();
    SetTraceFilePath(traces.string(), false);
    TraceSink(run, 0);
    FlushTrace();
    ASSERT_TRUE(qnTraceFileReady()) << run;
    files.push_back(qnTraceFilePath());
    hires.push_back(qnHiResTracePath());
  }
  qnSetClock(nullptr);
  qnParseCommandLine(std::vector<std::string>{"prog"});
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(files[i], (traces / (base + numbers[i] + "-trace.txt")).string());
    EXPECT_EQ(hires[i], (logs / (base + numbers[i] + "-htrace.txt")).string());
    if (i > 0) {
      EXPECT_LT(files[i - 1], files[i]);
    }
    const std::vector<std::string> traced = FileLines(files[i]), logged = FileLines(hires[i]);
    ASSERT_EQ(traced.size(), 1u) << files[i];
    EXPECT_EQ(traced[0].substr(kStamp), std::string(" ") + runs[i]);
    ASSERT_EQ(logged.size(), 1u) << hires[i];
    EXPECT_EQ(logged[0].substr(kStamp), std::string(" ") + runs[i]);
  }
}

TEST_F(TraceSinkTest, HighResolutionLogThatCannotBeMade) {
  // A file stands where the folder should be.
  const fs::path blocker = qnTestRoot() / "blocker";
  std::ofstream(blocker) << "x";
  qnParseCommandLine(std::vector<std::string>{"prog", "-Y" + (blocker / "sub").string()});
  qnTraceFramesUnit.Finalize();
  qnTraceFramesUnit.Initialize();
  EXPECT_EQ(qnHiResTracePath(), "");
  EXPECT_EQ(qnHiResTraceError().rfind("Error openning logfile " + (blocker / "sub").string() + "/", 0), 0u)
      << qnHiResTraceError();
  qnParseCommandLine(std::vector<std::string>{"prog"});
}

TEST_F(TraceSinkTest, ThreadsTraceWhileTheMainThreadFlushes) {
  SetTraceFilePath(Folder("threads").string(), false);
  constexpr int kThreads = 4, kLines = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) TraceSink("thread " + std::to_string(t) + " line " + std::to_string(i), 0);
    });
  std::atomic<bool> running{true};
  std::thread joiner([&] {
    for (auto& th : threads) th.join();
    running = false;
  });
  while (running) FlushTrace();
  joiner.join();
  FlushTrace();
  // Every line whole, and each thread's lines in the order of its calls.
  std::vector<int> next(kThreads, 0);
  int count = 0;
  for (const std::string& line : Traced()) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), " thread %d line %d", &t, &i), 2) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    EXPECT_EQ(i, next[t]) << line;
    next[t] = i + 1;
    ++count;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
}  // namespace qn
