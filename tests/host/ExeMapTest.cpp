// The exception watcher, the captured stacks and the map reader: hand-written
// maps for the reader's rules, this executable's own map (appended by the
// build) checked against addr2line, throws from scripts' natives, from the
// C++ library and from a worker thread, and a child process killed by a
// fault.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/rtl/rtlStreams.h"
#include "qn/common/qnCommon.h"
#include "qn/common/qnObjects_Binding.h"
#include "qn/common/qnZips.h"
#include "qn/documents/qnDocs.h"
#include "qn/host/qnEngineScripts.h"
#include "qn/host/qnExeMaps.h"
#include "tests/host/HostTestSupport.h"
#include "tests/support/qnTestProcess.h"
#include "tests/support/qnTestSupport.h"

namespace qn {

// A script class whose functions throw and read the stack from inside a
// script's native call.
class TQnTestThrower : public TQnObject {
  QN_CLASS(TQnTestThrower, TQnObject)

 public:
  explicit TQnTestThrower(TComponent* AOwner) : TQnObject(AOwner, &QnClassInfo) {}
  static void RegisterScriptMembers(TQnScriptRegistrar& R);
};

QN_DEFINE_CLASS(TQnTestThrower);

namespace {

void Raise(const std::string& Message) { throw Exception(Message); }
std::string ScriptStack() { return qnBugScriptStackFrame(); }

}  // namespace

void TQnTestThrower::RegisterScriptMembers(TQnScriptRegistrar& R) {
  TQnObject::RegisterScriptMembers(R);
  R.RegisterFunction("qnTestRaise", "procedure qnTestRaise(const Msg: String);", ScNative<&Raise>);
  R.RegisterFunction("qnTestScriptStack", "function qnTestScriptStack: String;", ScNative<&ScriptStack>);
}

namespace {

namespace fs = std::filesystem;

std::string Fixture(const std::string& Name) {
  return qnReadFile(std::string(QN_FIXTURES) + "/host/exemaps/" + Name);
}

// The run-time address of Offset in the hand-written map (anchor at 0x1000).
std::uintptr_t HandAddress(std::uint64_t Offset) { return GetDeltaGlobalBase() - 0x1000 + Offset; }

std::string OwnMap() {
  std::string map;
  EXPECT_TRUE(qnReadAppendedEntry(qnSelfPath(), "qnClient.map", map)) << "the build appends the map";
  return map;
}

std::string Replace(std::string S, const std::string& From, const std::string& To) {
  const std::size_t at = S.find(From);
  EXPECT_NE(at, std::string::npos) << From;
  if (at != std::string::npos) S.replace(at, From.size(), To);
  return S;
}

TEST(ExeMapTest, LookupInHandWrittenMap) {
  TExeMap map(nullptr);
  map.Load(Fixture("hand.map"));
  const struct {
    std::uint64_t Offset;
    const char* Position;
  } cases[] = {
      // At a public's very start the previous public counts.
      {0x10, "alpha(10) - (0)"},
      {0x30, "alpha(11) - AlphaOne(1)"},
      {0x100, "alpha(20) - AlphaOne(10)"},
      {0x130, "alpha(21) - AlphaTwo(1)"},
      {0x1FF, "alpha(21) - AlphaTwo(1)"},
      {0x805, "beta(5) - BetaOne(0)"},
      {0x900, "beta(7) - BetaOne(2)"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(map.Lookup(HandAddress(c.Offset))) << std::hex << c.Offset;
    EXPECT_EQ(map.Position(), c.Position) << std::hex << c.Offset;
  }
  EXPECT_FALSE(map.Lookup(HandAddress(0) - 1));
  ASSERT_TRUE(map.Lookup(HandAddress(0x30)));
  char hex[24];
  std::snprintf(hex, sizeof hex, "%08llX", static_cast<unsigned long long>(HandAddress(0x30)));
  EXPECT_EQ(map.PositionText(HandAddress(0x30)), std::string(hex) + "=alpha(11) - AlphaOne(1)");
}

TEST(ExeMapTest, MalformedMaps) {
  const std::string good = Fixture("hand.map");
  const std::string anchor = " 0001:00001000       GetDeltaGlobalBase\r\n";
  const struct {
    std::string Text;
    const char* Error;  // nullptr: answers false
  } cases[] = {
      {Replace(good, "Detailed map of segments", "Detailed"), "Bad map 1"},
      {"Publics by Name\r\n" + good, "Bad map 2"},
      {anchor + "Detailed map of segments Publics by Name", "Bad map 3"},
      {Replace(good, "Publics by Value", "Publics"), "Bad map 4"},
      {Replace(good, "Line numbers for alpha(", "Line numbers for gamma("), "Bad map 5"},
      {Replace(good, "Bound resource files", "Bound"), "Bad map 6"},
      {good.substr(0, good.find("Line numbers for alpha(")) + "Line numbers for alpha(a) Bound resource files",
       "Bad map 7"},
      {Replace(Replace(good, "GetDeltaGlobalBase", "Other"), "GetDeltaGlobalBase", "Other"), nullptr},
      {Replace(good, " 0001:00001000       GetDeltaGlobalBase", " 0001:00000000       GetDeltaGlobalBase"), nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    TExeMap map(nullptr);
    map.Load(c.Text);
    if (!c.Error) {
      EXPECT_FALSE(map.Lookup(HandAddress(0x30)));
      continue;
    }
    try {
      map.Lookup(HandAddress(0x30));
      ADD_FAILURE() << "no error, expected " << c.Error;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.Error);
    }
  }
}

// The return address into its caller.
[[gnu::noinline]] void* CallerSpot() { return __builtin_return_address(0); }

TEST(ExeMapTest, OwnMapAgreesWithAddr2line) {
  const int line = __LINE__ + 1;
  void* spot = CallerSpot();
  const auto address = reinterpret_cast<std::uintptr_t>(spot) - 1;
  Dl_info info{};
  ASSERT_TRUE(dladdr(spot, &info));
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%llx",
                static_cast<unsigned long long>(address - reinterpret_cast<std::uintptr_t>(info.dli_fbase)));
  const TQnProcessResult oracle = qnTestRun({"addr2line", "-f", "-C", "-e", qnSelfPath(), hex});
  ASSERT_EQ(oracle.ExitCode, 0);
  const std::string function = oracle.Output.substr(0, oracle.Output.find('\n'));
  const std::string where = oracle.Output.substr(oracle.Output.find('\n') + 1);
  EXPECT_NE(where.find("ExeMapTest.cpp:" + std::to_string(line)), std::string::npos) << where;

  TExeMap map(nullptr);
  map.Load(OwnMap());
  ASSERT_TRUE(map.Lookup(address));
  EXPECT_EQ(map.UnitName(), "ExeMapTest");
  EXPECT_EQ(map.LineNumber(), static_cast<std::uint32_t>(line));
  EXPECT_EQ(map.ProcName(), function);
  EXPECT_NE(function.find("OwnMapAgreesWithAddr2line"), std::string::npos) << function;
  // Counted from the test body's opening line.
  EXPECT_EQ(map.LinesIntoProc(), 2u);
}

// The watcher's own stack walk against the C library's backtrace() from the
// same frames: the first frame differs (the two calls' return addresses),
// every later one must be equal. Through this file's recursion, the C
// library (qsort calling back), the C++ library (std::function, std::sort's
// comparator) and Qt's event dispatch, short and beyond the frame limit.
struct TWalks {
  std::vector<void*> Ours, Theirs;
  int OurCount = 0;
};

[[gnu::noinline]] void WalkBoth(TWalks& W, int Max) {
  W.Ours.assign(static_cast<std::size_t>(Max), nullptr);
  W.Theirs.assign(static_cast<std::size_t>(Max), nullptr);
  W.OurCount = qnWalkStack(W.Ours.data(), Max);
  const int theirs = backtrace(W.Theirs.data(), Max);
  W.Ours.resize(static_cast<std::size_t>(std::max(W.OurCount, 0)));
  W.Theirs.resize(static_cast<std::size_t>(theirs));
}

[[gnu::noinline]] void Recurse(int Depth, const std::function<void()>& At) {
  if (Depth <= 0) {
    At();
    return;
  }
  Recurse(Depth - 1, At);
  asm volatile("" ::: "memory");  // no tail call: each level keeps its frame
}

TEST(ExeMapTest, OwnWalkAgreesWithBacktrace) {
  struct TCase {
    const char* Name;
    int Depth;
    int Max;
    int Through;  // 0 plain, 1 qsort, 2 std::sort, 3 Qt's queued call
  };
  const TCase cases[] = {{"plain", 3, 200, 0},     {"deep, cut at the limit", 150, 108, 0},
                         {"deep, whole", 150, 400, 0}, {"qsort", 10, 200, 1},
                         {"std::sort", 10, 200, 2},    {"Qt queued call", 10, 200, 3}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TWalks w;
    static TWalks* current = nullptr;
    static int currentMax = 0;
    current = &w;
    currentMax = c.Max;
    std::function<void()> at;
    switch (c.Through) {
      case 0: at = [] { WalkBoth(*current, currentMax); }; break;
      case 1:
        at = [] {
          int v[3] = {3, 1, 2};
          std::qsort(v, 3, sizeof(int), [](const void* A, const void* B) {
            if (current->Theirs.empty()) WalkBoth(*current, currentMax);
            return *static_cast<const int*>(A) - *static_cast<const int*>(B);
          });
        };
        break;
      case 2:
        at = [] {
          std::vector<int> v = {3, 1, 2};
          std::sort(v.begin(), v.end(), [](int A, int B) {
            if (current->Theirs.empty()) WalkBoth(*current, currentMax);
            return A < B;
          });
        };
        break;
      case 3:
        at = [] {
          ASSERT_NE(QCoreApplication::instance(), nullptr);
          QMetaObject::invokeMethod(
              QCoreApplication::instance(), [] { WalkBoth(*current, currentMax); }, Qt::QueuedConnection);
          QCoreApplication::sendPostedEvents();
        };
        break;
    }
    Recurse(c.Depth, at);
    ASSERT_GE(w.OurCount, 0) << "the walk gave up";
    ASSERT_GT(w.Ours.size(), static_cast<std::size_t>(std::min(c.Depth, c.Max - 2)));
    // A sanitizer's interceptor of backtrace() adds frames of its own in
    // front: the walks are compared from WalkBoth's caller on.
    const auto k = static_cast<std::size_t>(std::find(w.Theirs.begin(), w.Theirs.end(), w.Ours[1]) - w.Theirs.begin());
    ASSERT_LT(k, w.Theirs.size());
    const std::size_t compared = std::min(w.Ours.size() - 1, w.Theirs.size() - k);
    for (std::size_t i = 0; i < compared; ++i) ASSERT_EQ(w.Ours[1 + i], w.Theirs[k + i]) << "frame " << 1 + i;
    // Both stop at the same frame, or where the limit cuts them.
    if (static_cast<int>(w.Theirs.size()) < c.Max && w.OurCount < c.Max) {
      EXPECT_EQ(w.Ours.size() - 1, w.Theirs.size() - k);
    }
  }
}

class WatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallExceptionWatcher();
    ClearCapturedStacks();
    test::TestDocuments()[qnExeMapUrl] = OwnMap();
  }
  void TearDown() override { ClearCapturedStacks(); }

  // The captured stacks whose heading holds Text.
  static std::vector<TQnCapturedStack> StacksWith(const std::string& Text) {
    std::vector<TQnCapturedStack> found;
    for (const TQnCapturedStack& s : qnCapturedStacks())
      if (s.Heading.find(Text) != std::string::npos) found.push_back(s);
    return found;
  }

  // Runs a script named "stacks" with the thrower's functions.
  static std::string RunScript(const std::string& Body) {
    static const bool registered = [] {
      RegisterScriptClasses({&qnScriptClassOf<TQnTestThrower>});
      return true;
    }();
    (void)registered;
    TQnEngineScript script(qnNoOwner);
    TStringStream output;
    script.StdOut = &output;
    try {
      script.SetSource("// stacks\r\nuses QnTestThrower;\r\n" + Body);
      script.Run();
    } catch (const std::exception& e) {
      return std::string("error: ") + e.what();
    }
    return output.DataString();
  }
};

[[gnu::noinline]] void ThrowFromHere() { throw Exception("thrown here"); }

TEST_F(WatcherTest, ThrowIsCapturedWithItsSiteAndObject) {
  ASSERT_TRUE(qnWatcherActive());
  const std::exception* object = nullptr;
  try {
    ThrowFromHere();
  } catch (const Exception& e) {
    object = &e;
    ASSERT_EQ(StacksWith("thrown here").size(), 1u);
    const TQnCapturedStack stack = StacksWith("thrown here").front();
    EXPECT_EQ(stack.Heading, qnLanguageHeading("thrown here"));
    EXPECT_EQ(stack.Error, object);
    EXPECT_EQ(qnThrowSiteOf(object), stack.Information.Frames.front());
    TExeMap map(nullptr);
    map.Load(OwnMap());
    const std::vector<std::string> lines = qnFrameLines(stack.Information);
    ASSERT_GE(lines.size(), 2u);
    // The innermost frame is the throw site in ThrowFromHere, the next its
    // caller here.
    ASSERT_TRUE(map.Lookup(std::stoull(lines[0]))) << lines[0];
    EXPECT_NE(map.ProcName().find("ThrowFromHere"), std::string::npos) << map.Position();
    ASSERT_TRUE(map.Lookup(std::stoull(lines[1]))) << lines[1];
    EXPECT_NE(map.ProcName().find("ThrowIsCapturedWithItsSiteAndObject"), std::string::npos) << map.Position();
  }
  // Frames of other modules: path, " - ", symbol.
  bool library = false;
  for (const std::string& l : qnFrameLines(StacksWith("thrown here").front().Information))
    if (l.find(".so") != std::string::npos) library = library || l.find(" - ") != std::string::npos;
  EXPECT_TRUE(library);
}

TEST_F(WatcherTest, ThrowInsideTheLibraryIsCaptured) {
  std::vector<int> empty;
  EXPECT_THROW((void)empty.at(3), std::out_of_range);
  EXPECT_EQ(StacksWith("vector").size(), 1u);
}

TEST_F(WatcherTest, RethrowHasAnEmptyMessageAndUnwindingAddsNothing) {
  struct TThrowsWhileUnwinding {
    ~TThrowsWhileUnwinding() {
      try {
        throw Exception("during unwinding");
      } catch (const Exception&) {
      }
    }
  };
  try {
    try {
      TThrowsWhileUnwinding guard;
      throw Exception("outer");
    } catch (const Exception&) {
      throw;
    }
  } catch (const Exception&) {
  }
  EXPECT_EQ(StacksWith("outer").size(), 1u);
  EXPECT_EQ(StacksWith("during unwinding").size(), 0u);
  EXPECT_EQ(StacksWith("").back().Heading, qnLanguageHeading(""));
}

TEST_F(WatcherTest, WorkerThreadsAreNotWatched) {
  std::thread worker([] {
    try {
      throw Exception("on a worker");
    } catch (const Exception&) {
    }
  });
  worker.join();
  EXPECT_EQ(StacksWith("on a worker").size(), 0u);
}

TEST_F(WatcherTest, OnlyTheNewestStacksStay) {
  for (int i = 0; i < 130; ++i) {
    try {
      throw Exception("number " + std::to_string(i));
    } catch (const Exception&) {
    }
  }
  const std::vector<TQnCapturedStack> stacks = qnCapturedStacks();
  ASSERT_EQ(stacks.size(), qnMaxCapturedStacks);
  EXPECT_EQ(stacks.front().Heading, qnLanguageHeading("number 30"));
  EXPECT_EQ(stacks.back().Heading, qnLanguageHeading("number 129"));
}

// A program without an embedded archive (this one) asks for the archive's
// two optional entries at its first lookup: no exception, so nothing for
// the watcher to take.
TEST_F(WatcherTest, StartWithoutArchiveThrowsNothing) {
  qnFreeArchive();
  ClearCapturedStacks();
  PreloadArchiveIndex();
  EXPECT_EQ(qnCapturedStackCount(), 0u);
  for (const TQnCapturedStack& s : qnCapturedStacks()) ADD_FAILURE() << s.Heading;
  std::string entry;
  EXPECT_FALSE(FindArchiveEntry("anything", entry));
}

TEST_F(WatcherTest, ScriptFrameCarriesTheScriptsCallStack) {
  const std::string out = RunScript(
      "procedure Inner;\r\nbegin\r\n  qnTestRaise('from the script');\r\nend;\r\n"
      "procedure Outer;\r\nbegin\r\n  Inner;\r\nend;\r\n"
      "begin\r\n  try\r\n    Outer;\r\n  except\r\n    WriteLn('caught');\r\n  end;\r\nend.\r\n");
  EXPECT_EQ(out.substr(0, 6), "caught") << out;
  const std::vector<TQnCapturedStack> stacks = StacksWith("from the script");
  ASSERT_EQ(stacks.size(), 1u);
  const TQnExceptionInformation& info = stacks.front().Information;
  ASSERT_EQ(info.ScriptLabels.size(), 1u);
  const std::string label = qnUpperCase(info.ScriptLabels.front().second);
  EXPECT_EQ(label.rfind("STACKS(", 0), 0u) << label;
  EXPECT_LT(label.find("OUTER"), label.find("INNER")) << label;
  // The labelled frame lies in the interpreter.
  TExeMap map(nullptr);
  map.Load(OwnMap());
  const std::string line = qnFrameLines(info)[info.ScriptLabels.front().first];
  ASSERT_NE(line.find(" @"), std::string::npos) << line;
  ASSERT_TRUE(map.Lookup(std::stoull(line.substr(0, line.find(' ')))));
  EXPECT_TRUE(qnIsInterpreterUnit(map.UnitName())) << map.Position();
}

TEST_F(WatcherTest, StackFunctions) {
  const std::string stack = qnBugStackFrame();
  // Outermost first: this test comes after the frames that called it, and
  // the innermost line is the capture inside the stack function.
  const std::size_t here = stack.find("ExeMapTest(");
  ASSERT_NE(here, std::string::npos) << stack;
  EXPECT_NE(stack.find("StackFunctions"), std::string::npos) << stack;
  EXPECT_NE(stack.rfind("qnExeMaps("), std::string::npos) << stack;
  EXPECT_GT(stack.rfind("qnExeMaps("), here) << stack;
  EXPECT_EQ(qnCapturedStackCount(), 0u);

  // From a script: native frames down to the interpreter, then the script.
  const std::string out =
      RunScript("procedure Deep;\r\nbegin\r\n  WriteLn(qnTestScriptStack);\r\nend;\r\nbegin\r\n  Deep;\r\nend.\r\n");
  const std::string upper = qnUpperCase(out);
  const std::size_t script = upper.find("STACKS(");
  ASSERT_NE(script, std::string::npos) << out;
  EXPECT_NE(upper.find("DEEP", script), std::string::npos) << out;
  EXPECT_LT(out.find("qnExeMaps("), script) << out;
  EXPECT_EQ(out.find("scExec("), std::string::npos) << out;
}

TEST_F(WatcherTest, StackFunctionsRaiseMapErrors) {
  test::TestDocuments()[qnExeMapUrl] = "0001:00001000 GetDeltaGlobalBase, no segments";
  try {
    qnBugStackFrame();
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Bad map 1");
  }
  EXPECT_EQ(qnCapturedStackCount(), 0u);
}

// The child side of the fault test: runs only when asked to.
[[gnu::noinline]] void FaultHere(volatile int* Where) { *Where = 1; }

TEST(FaultChild, Faults) {
  if (!std::getenv("QN_FAULT_CHILD")) GTEST_SKIP() << "run by ExeMapTest.FaultIsReported";
  InstallExceptionWatcher();
  // Not null, which the undefined-behaviour checks would stop first.
  FaultHere(reinterpret_cast<volatile int*>(std::uintptr_t{16}));
}

TEST(ExeMapTest, FaultIsReported) {
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QN_FAULT_CHILD", "1");
  child.setProcessEnvironment(env);
  child.start(QString::fromStdString(qnSelfPath()), {"--gtest_filter=FaultChild.Faults"});
  ASSERT_TRUE(child.waitForFinished(120000));
  EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
  const std::string err = child.readAllStandardError().toStdString();
  const std::size_t head = err.find("System exception: SIGSEGV\r\nGetDeltaGlobalBase=");
  ASSERT_NE(head, std::string::npos) << err;
  std::size_t pos = err.find('=', head) + 1;
  const std::uint64_t childAnchor = std::stoull(err.substr(pos));
  pos = err.find("\r\n", pos) + 2;
  const std::uint64_t faulting = std::stoull(err.substr(pos));
  // Rebased onto this process's code, the faulting instruction lies in
  // FaultHere.
  TExeMap map(nullptr);
  map.Load(OwnMap());
  ASSERT_TRUE(map.Lookup(faulting - childAnchor + GetDeltaGlobalBase()));
  EXPECT_NE(map.ProcName().find("FaultHere"), std::string::npos) << map.Position();
}

}  // namespace
}  // namespace qn
