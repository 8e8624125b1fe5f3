// The deferred-free list.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/rtl/rtlClasses.h"
#include "qn/common/qnCommon.h"
#include "qn/common/qnWaits.h"
#include "tests/common/ChildProcess.h"
#include "tests/support/qnTestSupport.h"

using namespace qn;

namespace {

// Letters of the destroyed parts in the order their destructors ran. SetUp clears it, so each test
// compares only its own part of the record.
std::string gFreed;

class TPart : public TComponent {
 public:
  TPart(TComponent* AOwner, char Id) : TComponent(AOwner), FId(Id) {}
  // The letter is added before the base destructor runs, and that is where owned components go, so
  // an owner is recorded ahead of them: "OX".
  ~TPart() override { gFreed += FId; }

 private:
  char FId;
};

class Release : public ::testing::Test {
 protected:
  void SetUp() override { gFreed.clear(); }
  // Parts still listed when a test ends are freed here, so they cannot raise the next test's
  // count.
  void TearDown() override {
    while (qnReleaseCount() > 0) qnReleaseOne();
  }
};

}  // namespace

TEST_F(Release, TheMostRecentlyListedGoesFirstOnePerCall) {
  TPart* a = new TPart(nullptr, 'A');
  qnReleaseLater(a);
  qnReleaseLater(new TPart(nullptr, 'B'));
  qnReleaseLater(new TPart(nullptr, 'C'));
  // A is on the list already. Listing it again neither adds an entry nor moves it forward: the
  // count stays 3 and A still goes last.
  qnReleaseLater(a);
  EXPECT_EQ(qnReleaseCount(), 3) << "a component listed twice";
  std::string steps;
  // Four calls for three entries: the fourth finds the list empty and adds only the bar.
  for (int i = 0; i < 4; ++i) {
    qnReleaseOne();
    steps += gFreed + "|";
    gFreed.clear();
  }
  EXPECT_EQ(steps, "C|B|A||");
}

TEST_F(Release, AComponentFreedElsewhereLeavesTheList) {
  qnReleaseLater(new TPart(nullptr, 'A'));
  TPart* b = new TPart(nullptr, 'B');
  qnReleaseLater(b);
  qnReleaseLater(new TPart(nullptr, 'C'));
  // This takes out the middle entry. C and then A remain to be released, which gives "BCA".
  delete b;
  EXPECT_EQ(qnReleaseCount(), 2);
  qnReleaseOne();
  qnReleaseOne();
  EXPECT_EQ(gFreed, "BCA");
  EXPECT_EQ(qnReleaseCount(), 0);
}

TEST_F(Release, AnOwnedComponentGoesWithItsOwner) {
  TPart* owner = new TPart(nullptr, 'O');
  qnReleaseLater(new TPart(owner, 'X'));
  qnReleaseLater(new TPart(nullptr, 'Y'));
  // X is both owned and listed. Its destruction has to take it off the list, or the next release
  // would reach a freed object.
  delete owner;
  EXPECT_EQ(gFreed, "OX");
  EXPECT_EQ(qnReleaseCount(), 1);
  qnReleaseOne();
  EXPECT_EQ(gFreed, "OXY");
}

TEST_F(Release, AComponentBeingDestroyedIsNeitherListedNorFreedAgain) {
  TPart* a = new TPart(nullptr, 'A');
  TPart* b = new TPart(nullptr, 'B');
  qnReleaseLater(a);
  qnReleaseLater(b);
  b->Destroying();  // as an owner does before it frees its components
  qnReleaseOne();
  EXPECT_EQ(gFreed, "A") << "the component being destroyed was freed from the list";
  TPart* c = new TPart(nullptr, 'C');
  c->Destroying();
  qnReleaseLater(c);
  // The entry left is b, which was passed over but not removed; c was refused because it was
  // already marked.
  EXPECT_EQ(qnReleaseCount(), 1);
  delete c;
  delete b;
  EXPECT_EQ(qnReleaseCount(), 0);
}

TEST_F(Release, TheUnitsEndFreesOneThenTheRestWhileItsStateStands) {
  const std::filesystem::path exe = std::filesystem::canonical("/proc/self/exe");
  // The exit can only be watched from outside, so the test program runs itself as a child and
  // compares the lines it prints.
  const std::vector<std::string> lines = RunChildLines(qnTestRoot(), exe.string(), {"--print-exit"});
  const std::vector<std::string> expected = {
      "finalise",
      "freed C params=1 levels=1",
      "freed B params=1 levels=1",
      "freed A params=1 levels=1",
      "done params=0 levels=0",
  };
  EXPECT_EQ(lines, expected);
}
