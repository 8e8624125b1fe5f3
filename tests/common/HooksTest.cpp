// Hooks of the common unit: trace hand-off, progress, loading, relative URIs,
// the wait loop, the modal wait hand-over and the wait cursor.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <climits>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "qn/common/qnCommon.h"
#include "qn/common/qnWaits.h"
#include "tests/support/qnTestEventLoop.h"

using namespace qn;

namespace {

// Every test starts and ends with the hooks unset and the wait cursor at rest.
class Hooks : public ::testing::Test {
 protected:
  // The hooks are process-wide, so they are cleared before the test as well as after it; nothing
  // set elsewhere can then leak into a test that expects them unset.
  void SetUp() override { Reset(); }
  void TearDown() override {
    // At rest there is exactly one level. A qnWaitCursorSuspend without its qnWaitCursorResume
    // leaves two and fails here. Levels are counted, not the busy count inside a level, so tests
    // that care about the count check it with qnWaitCursorBusy or one more qnWaitCursorOff.
    EXPECT_EQ(qnWaitCursorLevels(), 1) << "wait-cursor levels left open";
    Reset();
  }
  // Only the hook pointers are cleared here. The base URL, the program-closing flag and the
  // recording buffers survive, so a test that uses the buffers clears them itself, and one that
  // sets the closing flag must take it back before it ends.
  static void Reset() {
    DocLoadFromURL = nullptr;
    ResolveUriHook = nullptr;
    TraceHook = nullptr;
    AnimateHook = nullptr;
    DesktopAnimateHook = nullptr;
    ModalWaitHook = nullptr;
    ShowCursorHook = nullptr;
  }
};

// The trace hook is handed no context argument, so the recorder has to keep its lines in a global.
std::vector<std::pair<std::string, int>> gTraced;
void RecordTrace(const std::string& Msg, int Level) { gTraced.emplace_back(Msg, Level); }

std::string gCursors;
// One letter is added per hook call, so comparing the string checks the order and the number of
// cursor changes at once: "BN" means shown busy once, then normal once.
void RecordCursor(bool Busy) { gCursors += Busy ? 'B' : 'N'; }

}  // namespace

// qnTrace reads the first character: '+' gives level 1 and '-' level -1, both cut off, while any
// other text passes whole at level 0. An escape character hands over an empty text with
// kTraceClear and drops the rest. qnTraceBegin and qnTraceEnd fix the level themselves and leave
// the text alone, so "+x" stays "+x". An empty message reaches the hook only through these two.
TEST_F(Hooks, TraceLinesByTheirFirstCharacter) {
  using TLines = std::vector<std::pair<std::string, int>>;
  // The "\x1bwhatever" row relies on 'w' not being a hexadecimal digit: a hex escape takes as many
  // digits as follow, so a text starting with a to f would become part of the character.
  struct {
    void (*routine)(const std::string&);
    std::string msg;
    TLines handed;
  } cases[] = {
      {qnTrace, "", {}},
      {qnTrace, "line", {{"line", 0}}},
      {qnTrace, "+open", {{"open", 1}}},
      {qnTrace, "-close", {{"close", -1}}},
      {qnTrace, "+", {{"", 1}}},
      {qnTrace, " +x", {{" +x", 0}}},
      {qnTrace, "\x1b", {{"", kTraceClear}}},
      {qnTrace, "\x1bwhatever follows", {{"", 2147483647}}},
      {qnTraceBegin, "", {{"", 1}}},
      {qnTraceBegin, "+x", {{"+x", 1}}},
      {qnTraceBegin, "\x1b", {{"\x1b", 1}}},
      {qnTraceEnd, "", {{"", -1}}},
      {qnTraceEnd, "-y", {{"-y", -1}}},
  };
  TraceHook = RecordTrace;
  for (const auto& c : cases) {
    // Each row is compared with the whole list, so lines of the row before must go first; this is
    // also what lets the empty qnTrace message prove that nothing was handed over.
    gTraced.clear();
    c.routine(c.msg);
    EXPECT_EQ(gTraced, c.handed) << "message \"" << c.msg << "\"";
  }
}

TEST_F(Hooks, UnsetHooksMakeTheirCallersDoNothingOrPassThrough) {
  EXPECT_NO_THROW(qnTrace("x"));
  EXPECT_NO_THROW(qnTraceBegin("x"));
  EXPECT_NO_THROW(qnTraceEnd("x"));
  EXPECT_NO_THROW(qnAnimate("+x", 5));
  // Without a resolver the relative URI comes back as it was given and the base is not used.
  EXPECT_EQ(qnResolveRelative("a/b.xml", "http://h/"), "a/b.xml");
}

TEST_F(Hooks, TraceFromSeveralThreadsReachesTheSink) {
  // The hook lambda captures nothing, so the counter is static, and it is set to 0 again in case
  // the test is repeated in one process. It is atomic because the sink may run on several threads
  // at once.
  static std::atomic<int> lines{0};
  lines = 0;
  TraceHook = [](const std::string&, int) { ++lines; };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 500; ++i) qnTrace("worker line");
    });
  // All workers must be finished before the count is read: 4 threads with 500 lines each give
  // 2000.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(lines, 2000);
}

TEST_F(Hooks, AnimateTracesFirstThenShowsTheTextUnchangedOnBothDisplays) {
  static std::vector<std::string> log;
  log.clear();
  TraceHook = [](const std::string& Msg, int Level) { log.push_back("trace " + Msg + " " + std::to_string(Level)); };
  AnimateHook = [](const std::string& Text, int Percent) { log.push_back("splash " + Text + " " + std::to_string(Percent)); };
  DesktopAnimateHook = [](const std::string& Text, int Percent) {
    log.push_back("desktop " + Text + " " + std::to_string(Percent));
  };
  // The trace goes through the first-character rule, so "+Loading GUI" is logged as "Loading GUI"
  // at level 1, without the percentage. The two displays get the text with its plus sign and the
  // 40.
  qnAnimate("+Loading GUI", 40);
  const std::vector<std::string> expected = {"trace Loading GUI 1", "splash +Loading GUI 40", "desktop +Loading GUI 40"};
  EXPECT_EQ(log, expected);
}

TEST_F(Hooks, LoadDocumentWithoutLoaderRaisesAndLeavesTheCursorBalanced) {
  ShowCursorHook = RecordCursor;
  gCursors.clear();
  try {
    qnLoadDocument("file:a.xml", true);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Method DocLoadFromURL not implemented/linked");
  }
  // The cursor goes busy before the missing loader is noticed, and the exception still takes it
  // back to normal.
  EXPECT_EQ(gCursors, "BN");
  // The recorded letters show only the cursor's shape. One more qnWaitCursorOff raises only when
  // the count is already zero, so it proves that nothing was left counted.
  EXPECT_THROW(qnWaitCursorOff(), Exception) << "the busy count was left on";
}

TEST_F(Hooks, LoadDocumentHandsTheArgumentsOverWithTheBusyCursorOn) {
  static std::string seen;
  // The loader notes the cursor state while it runs, which shows that the busy count covers the
  // load itself and not just the moments around it.
  DocLoadFromURL = [](const std::string& URL, bool FromCache) {
    seen = URL + (FromCache ? " cached" : " fresh") + (qnWaitCursorBusy() ? " busy" : " normal");
    return std::string("<a/>");
  };
  EXPECT_EQ(qnLoadDocument("file:x.xml", true), "<a/>");
  EXPECT_EQ(seen, "file:x.xml cached busy");
  EXPECT_EQ(qnLoadDocument("file:y.xml", false), "<a/>");
  EXPECT_EQ(seen, "file:y.xml fresh busy");
  EXPECT_FALSE(qnWaitCursorBusy());
}

TEST_F(Hooks, LoaderErrorsPassOnAndTheBusyCountStillGoesOff) {
  // The loader's exception must arrive with its own type, so that callers can still tell a
  // conversion error from other failures.
  DocLoadFromURL = [](const std::string&, bool) -> std::string { throw EConvertError("loader failed"); };
  EXPECT_THROW(qnLoadDocument("file:x.xml", false), EConvertError);
  EXPECT_FALSE(qnWaitCursorBusy());
  EXPECT_THROW(qnWaitCursorOff(), Exception) << "the busy count was left on";
}

TEST_F(Hooks, ResolveRelativeTakesTheBaseUrlWhenNoBaseIsGiven) {
  // The resolver gets the relative URI first and the base second; joining them the other way round
  // makes a swap of the arguments visible.
  ResolveUriHook = [](const std::string& Rel, const std::string& Base) { return Base + "|" + Rel; };
  qnSetBaseUrl("http://127.0.0.1:10900/");
  qnSetBaseUrl("");
  EXPECT_EQ(qnGetBaseUrl(), "http://127.0.0.1:10900/") << "an empty base URL is ignored";
  // An empty base argument is replaced by the base URL set above before the hook is called; a
  // given one, as in the next line, takes precedence over it.
  EXPECT_EQ(qnResolveRelative("a.xsl", ""), "http://127.0.0.1:10900/|a.xsl");
  EXPECT_EQ(qnResolveRelative("a.xsl", "file:/x/"), "file:/x/|a.xsl");
}

// The wait loop polling by itself.

TEST_F(Hooks, WaitReturnsTheResultOnceThePollIsDone) {
  int polls = 0;
  // The poll receives Cancel and writes Done, Result and Progress through references. Result is
  // true from the first poll on, but the wait goes on until Done is set at the third.
  const bool r = qnWaitFor("caption", true, 20000, [&](bool Cancel, bool& Done, bool& Result, bool&) {
    EXPECT_FALSE(Cancel);
    Result = true;
    Done = ++polls == 3;
  });
  EXPECT_TRUE(r);
  EXPECT_EQ(polls, 3);
}

TEST_F(Hooks, PollStateIsKeptFromOnePollToTheNext) {
  std::vector<bool> seenResult;
  // Result starts as false, and the second poll must find the true that the first one left. The
  // loop therefore may not reset the flags between polls.
  qnWaitFor("c", false, 20000, [&](bool, bool& Done, bool& Result, bool&) {
    seenResult.push_back(Result);
    Result = true;
    Done = seenResult.size() == 2;
  });
  EXPECT_EQ(seenResult, (std::vector<bool>{false, true}));
}

TEST_F(Hooks, ATimeOutReturnsWhatThePollLastSet) {
  for (bool first : {false, true}) {
    int polls = 0;
    bool lastSet = !first;
    // Done is never set, so the 30 ms run out. How many polls fit in is unknown, so Result
    // alternates with each poll and lastSet remembers the newest value. With first = false, three
    // polls set false, true, false, and the wait must return false.
    const bool r = qnWaitFor("c", false, 30, [&](bool, bool&, bool& Result, bool&) {
      lastSet = Result = (++polls % 2 == 1) ? first : !first;
    });
    EXPECT_EQ(r, lastSet) << "after " << polls << " polls";
    EXPECT_GE(polls, 1);
  }
}

TEST_F(Hooks, ProgressOnEveryPollNeverTimesOut) {
  int polls = 0;
  // The time-out is 0, so only Progress, which starts the time-out afresh, can carry the wait to
  // its thirtieth poll.
  const bool r = qnWaitFor("c", false, 0, [&](bool, bool& Done, bool& Result, bool& Progress) {
    Progress = true;
    Result = true;
    Done = ++polls == 30;
  });
  EXPECT_TRUE(r);
  EXPECT_EQ(polls, 30);
}

TEST_F(Hooks, TheLongestTimeOutDoesNotWrapIntoAnImmediateTimeOut) {
  int polls = 0;
  // Adding INT_MAX milliseconds to a start time in 32-bit arithmetic would overflow and could put
  // the end in the past. Reaching the fourth poll with a true result shows that the wait is still
  // running.
  const bool r = qnWaitFor("c", false, INT_MAX, [&](bool, bool& Done, bool& Result, bool&) {
    Result = true;
    Done = ++polls == 4;
  });
  EXPECT_TRUE(r);
  EXPECT_EQ(polls, 4);
}

TEST_F(Hooks, WaitProcessesPendingEvents) {
  bool delivered = false;
  // A zero timer fires only when events are processed, and nothing but the wait itself does that
  // here.
  QTimer::singleShot(0, QCoreApplication::instance(), [&] { delivered = true; });
  int polls = 0;
  const bool r = qnWaitFor("c", false, 20000, [&](bool, bool& Done, bool& Result, bool&) {
    ++polls;
    // The limit of 500 polls ends the wait with a false result if the event never comes, instead
    // of sitting out the 20 seconds.
    Done = delivered || polls == 500;
    Result = delivered;
  });
  EXPECT_TRUE(r) << "the queued event never ran during the wait";
}

TEST_F(Hooks, AWaitEndsOnTheEventItWaitsForNotOnItsPeriod) {
  // With an hour between polls, only the event posted by another thread can
  // end this wait: the loop blocks until it arrives, polls at once, and
  // does not spin meanwhile.
  const int period = WaitPollPeriodMs.exchange(3600000);
  // The receiver lives on this thread, so the queued call runs here, inside the wait's event
  // processing. That is why arrived can be a plain bool although another thread posts the call.
  QObject receiver;
  bool arrived = false;
  std::thread worker;
  int polls = 0;
  const bool r = qnWaitFor("c", false, 20000, [&](bool, bool& Done, bool& Result, bool&) {
    // The worker starts from within the first poll, so the event cannot be posted before the wait
    // has begun.
    if (++polls == 1)
      worker = std::thread([&] { QMetaObject::invokeMethod(&receiver, [&] { arrived = true; }, Qt::QueuedConnection); });
    Done = Result = arrived;
  });
  worker.join();
  // The period is shared by all waits in the process, so the hour must be taken back before
  // another wait runs.
  WaitPollPeriodMs = period;
  EXPECT_TRUE(r);
  // A few extra polls are allowed because other events may wake the loop too; a loop that spins
  // would go far beyond 20.
  EXPECT_LT(polls, 20);
}

// The program's closing agreed inside a wait that never ends by itself (a
// round of events sets it): the wait ends at once with the quiet abort,
// after the round that agreed it, not at its time-out (which would answer).
TEST_F(Hooks, AWaitEndsQuietlyWhenTheProgramsClosingIsAgreed) {
  int polls = 0, pollsAfter = 0;
  qnTestInEventLoop([&] {
    // The timer is only queued here. It fires in the wait's first round of events, so the first
    // poll still sees the program open.
    QTimer::singleShot(0, QCoreApplication::instance(), [] { qnSetProgramClosing(true); });
    EXPECT_THROW(qnWaitFor("never", true, 20000,
                           [&](bool, bool& Done, bool&, bool&) {
                             ++polls;
                             // The bool adds 1 for each poll that finds the closing agreed, which
                             // the check below requires to be exactly one.
                             pollsAfter += qnProgramClosing();
                             Done = false;
                           }),
                 EQnWaitEnded);
  });
  // The flag is read and then cleared before the checks, since the fixture does not reset it and
  // later waits would end early.
  const bool closing = qnProgramClosing();
  qnSetProgramClosing(false);
  EXPECT_TRUE(closing);
  // The round that agreed it is followed by one last poll, no more rounds.
  EXPECT_GE(polls, 2);
  EXPECT_EQ(pollsAfter, 1);
}

// Once the closing is agreed no wait runs the event loop: a wait over at its
// first poll still answers, any other raises before a round of events. A
// worker's wait, and waits once the loops have ended (the program's orderly
// end after its loop), wait as ever.
TEST_F(Hooks, NoWaitRunsItsLoopOnceTheClosingIsAgreed) {
  qnSetProgramClosing(true);
  bool delivered = false;
  int polls = 0;
  bool r = false, workerResult = false;
  qnTestInEventLoop([&] {
    // This timer is a probe: it is due at once, so any round of events run by one of the waits
    // below would set delivered.
    QTimer::singleShot(0, QCoreApplication::instance(), [&] { delivered = true; });
    EXPECT_NO_THROW(r = qnWaitFor("done", false, 1000, [&](bool, bool& Done, bool& Result, bool&) {
      ++polls;
      Done = Result = true;
    }));
    // This wait is not over at its first poll, so it raises. Together with the wait before it that
    // makes two polls in all, and the caption appears in the message.
    try {
      qnWaitFor("never", false, 20000, [&](bool, bool& Done, bool&, bool&) {
        ++polls;
        Done = false;
      });
      ADD_FAILURE() << "the wait did not end";
    } catch (const EAbort& e) {
      EXPECT_EQ(e.Message(), "The wait \"never\" ended: the program is closing");
    }
    EXPECT_FALSE(delivered) << "a round of events ran";
    // The worker needs three polls, so it really waits beyond the first one while the closing is
    // agreed. It is joined inside the event loop's body, so that the main thread's loop still
    // counts as running.
    std::thread worker([&] {
      int rounds = 0;
      workerResult = qnWaitFor("worker", false, 20000, [&](bool, bool& Done, bool& Result, bool&) {
        Done = Result = ++rounds == 3;
      });
    });
    worker.join();
  });
  int rounds = 0;
  // The event loop has ended but the closing flag is still set; three polls show that the wait
  // continues normally in that state.
  const bool after = qnWaitFor("after the loop", false, 20000, [&](bool, bool& Done, bool& Result, bool&) {
    Done = Result = ++rounds == 3;
  });
  qnSetProgramClosing(false);
  EXPECT_TRUE(r);
  EXPECT_EQ(polls, 2);
  EXPECT_TRUE(workerResult);
  EXPECT_TRUE(after);
  EXPECT_EQ(rounds, 3);
}

// The modal wait hand-over.

namespace {

int gHookCalls = 0;
bool gHookSawItselfUnset = false;

// Stands in for a modal wait window: it polls once and returns the poll's Result. It checks for
// the caption "outer", a true CanCancel and 1234 ms, so each wait meant to reach it must pass
// exactly these.
bool TestModalWait(const std::string& Caption, bool CanCancel, int TimeoutMs, const TQnWaitPollEvent& Poll) {
  ++gHookCalls;
  // The hook is unset while it runs, which is what makes a wait started from inside the poll fall
  // back to polling by itself.
  gHookSawItselfUnset = ModalWaitHook == nullptr;
  EXPECT_EQ(Caption, "outer");
  EXPECT_TRUE(CanCancel);
  EXPECT_EQ(TimeoutMs, 1234);
  bool done = false, result = false, progress = false;
  // Cancel is passed as true because the loop that polls by itself passes false; the test can tell
  // from it who called the poll.
  Poll(true, done, result, progress);
  return result;
}

bool RaisingModalWait(const std::string&, bool, int, const TQnWaitPollEvent&) {
  throw EConvertError("window failed");
}

}  // namespace

TEST_F(Hooks, MainThreadWaitGoesToTheModalHookAndNestedWaitsPollByThemselves) {
  gHookCalls = 0;
  ModalWaitHook = TestModalWait;
  int innerPolls = 0;
  bool outerCancel = false;
  // The outer wait goes to the hook, whose single poll starts the inner wait. That one loops for
  // two polls and returns true, which travels back through the outer Result and the hook's return
  // value.
  const bool r = qnWaitFor("outer", true, 1234, [&](bool Cancel, bool& Done, bool& Result, bool&) {
    outerCancel = Cancel;
    Result = qnWaitFor("inner", false, 20000, [&](bool, bool& D, bool& R, bool&) {
      ++innerPolls;
      R = true;
      D = innerPolls == 2;
    });
    Done = true;
  });
  EXPECT_TRUE(r) << "the hook's result is the wait's result";
  EXPECT_EQ(gHookCalls, 1) << "the inner wait opened a second modal wait";
  EXPECT_TRUE(gHookSawItselfUnset);
  EXPECT_TRUE(outerCancel) << "the hook's Cancel reaches the poll";
  EXPECT_EQ(innerPolls, 2);
  EXPECT_EQ(ModalWaitHook, &TestModalWait) << "the hook was not restored";
}

TEST_F(Hooks, TheModalHookIsRestoredWhenItRaises) {
  ModalWaitHook = RaisingModalWait;
  // The hook raises before it polls, so the exception is the window's own, and the hook must be
  // put back while it passes through.
  EXPECT_THROW(qnWaitFor("c", true, 10, [](bool, bool& Done, bool&, bool&) { Done = true; }), EConvertError);
  EXPECT_EQ(ModalWaitHook, &RaisingModalWait);
}

TEST_F(Hooks, ThePollRaisingInsideTheModalHookRestoresItToo) {
  ModalWaitHook = TestModalWait;
  // Here the exception starts in the poll and crosses both the hook and qnWaitFor, keeping its
  // type.
  EXPECT_THROW(qnWaitFor("outer", true, 1234, [](bool, bool&, bool&, bool&) { throw std::runtime_error("poll"); }),
               std::runtime_error);
  EXPECT_EQ(ModalWaitHook, &TestModalWait);
}

TEST_F(Hooks, AWaitOffTheMainThreadPollsByItself) {
  gHookCalls = 0;
  ModalWaitHook = TestModalWait;
  bool r = false;
  std::thread worker([&] {
    EXPECT_FALSE(qnIsMainThread());
    // If this wait were handed over, the hook count would rise and the hook's caption check would
    // fail on "worker".
    r = qnWaitFor("worker", false, 20000, [](bool, bool& Done, bool& Result, bool&) { Done = Result = true; });
  });
  worker.join();
  EXPECT_TRUE(r);
  EXPECT_EQ(gHookCalls, 0);
  EXPECT_TRUE(qnIsMainThread());
}

TEST_F(Hooks, WorkersWaitWhileTheMainThreadRunsModalWaits) {
  // The main thread unsets and restores the hook around every modal wait; a
  // worker's wait must not read it meanwhile (a data race under the thread
  // sanitizer), since it never hands over anyway.
  gHookCalls = 0;
  ModalWaitHook = TestModalWait;
  std::atomic<bool> stop{false};
  std::atomic<int> workerWaits{0};
  std::thread worker([&] {
    // The body runs before stop is tested, so the worker completes at least one wait even if the
    // main thread finishes its 200 first.
    do {
      qnWaitFor("worker", false, 20000, [](bool, bool& Done, bool& Result, bool&) { Done = Result = true; });
      ++workerWaits;
    } while (!stop);
  });
  for (int i = 0; i < 200; ++i)
    qnWaitFor("outer", true, 1234, [](bool, bool& Done, bool& Result, bool&) { Done = Result = true; });
  stop = true;
  worker.join();
  // One call for each of the main thread's waits; a wait handed over by the worker would add to
  // it.
  EXPECT_EQ(gHookCalls, 200);
  EXPECT_GE(workerWaits, 1);
  EXPECT_EQ(ModalWaitHook, &TestModalWait);
}

// The wait cursor.

TEST_F(Hooks, WaitCursorLevelsAroundAModalDialog) {
  ShowCursorHook = RecordCursor;
  gCursors.clear();
  // Suspend opens a new level with its own count of zero, and Resume drops that level and shows
  // the one below again. The On of the first step is still counted after the dialog's own On and
  // Off, so Resume turns the cursor busy, and the last Off ends that count.
  struct {
    void (*step)();
    char shape;
  } steps[] = {
      {qnWaitCursorOn, 'B'},      {qnWaitCursorSuspend, 'N'}, {qnWaitCursorOn, 'B'},
      {qnWaitCursorOff, 'N'},     {qnWaitCursorResume, 'B'},  {qnWaitCursorOff, 'N'},
  };
  std::string expected;
  for (const auto& s : steps) {
    s.step();
    expected += s.shape;
    EXPECT_EQ(qnWaitCursorBusy(), s.shape == 'B') << "after step " << expected.size();
  }
  EXPECT_EQ(gCursors, expected);
}

TEST_F(Hooks, WaitCursorShowsOnlyAtTheEdgesOfTheCount) {
  ShowCursorHook = RecordCursor;
  gCursors.clear();
  qnWaitCursorOn();
  qnWaitCursorOn();
  qnWaitCursorOff();
  EXPECT_TRUE(qnWaitCursorBusy());
  qnWaitCursorOff();
  // The second On and the first Off move the count between 1 and 2 and call no hook; only 0 to 1
  // and 1 to 0 do.
  EXPECT_EQ(gCursors, "BN");
  // Resuming onto a level that counts nothing leaves the cursor normal.
  qnWaitCursorSuspend();
  qnWaitCursorResume();
  // Suspend and Resume together add a single N here, and no B, since no level is busy.
  EXPECT_EQ(gCursors, "BNN");
}

TEST_F(Hooks, UnbalancedWaitCursorOffRaisesAndChangesNothing) {
  ShowCursorHook = RecordCursor;
  gCursors.clear();
  try {
    qnWaitCursorOff();
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Unbalanced qnWaitCursorOn/Off");
  }
  // The raise comes before any change, so the cursor hook is not called.
  EXPECT_EQ(gCursors, "");
  // A count on the level below does not balance the top level.
  qnWaitCursorOn();
  qnWaitCursorSuspend();
  EXPECT_THROW(qnWaitCursorOff(), Exception);
  // The failed Off must not close the suspended level either; both levels are still there for
  // Resume.
  EXPECT_EQ(qnWaitCursorLevels(), 2);
  qnWaitCursorResume();
  EXPECT_TRUE(qnWaitCursorBusy());
  qnWaitCursorOff();
  // On gives B, Suspend N, the failed Off nothing, Resume B because the lower level still counts
  // 1, and the last Off N.
  EXPECT_EQ(gCursors, "BNBN");
}
