// Unit initialisation order, finalisation order and failure roll-back.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "platform/rtl/rtlUnits.h"

using namespace qn;

namespace {
// Shared by both tests. The unit callbacks append to it, so its text is the exact order of calls.
std::string gLog;
}

TEST(Units, InitialiseInOrderFinaliseInReverseOnce) {
  gLog.clear();
  qnInitializeUnits({
      {"ua", [] { gLog += "+a"; }, [] { gLog += "-a"; }},
      {"ub", [] { gLog += "+b"; }, [] { gLog += "-b"; }},
  });
  // "ua" is already initialised by the first call, so its callback does not run again here and the
  // log gets only "+c".
  qnInitializeUnits({{"ua", [] { gLog += "+a"; }, [] { gLog += "-a"; }},
                     {"uc", [] { gLog += "+c"; }, [] { gLog += "-c"; }}});
  EXPECT_TRUE(qnUnitInitialized("uc"));
  qnFinalizeUnits();
  EXPECT_EQ(gLog, "+a+b+c-c-b-a");
  EXPECT_FALSE(qnUnitInitialized("ua"));
}

TEST(Units, AFailingInitialisationRollsBackItsOwnCall) {
  gLog.clear();
  qnInitializeUnits({{"keep", [] { gLog += "+k"; }, [] { gLog += "-k"; }}});
  // "x" has run when "bad" throws, so it is undone with "-x". "bad" gets no "-bad" and "never" is
  // not reached, while "keep" belongs to an earlier call and stays initialised.
  EXPECT_THROW(qnInitializeUnits({
                   {"x", [] { gLog += "+x"; }, [] { gLog += "-x"; }},
                   {"bad", [] { throw std::runtime_error("no"); }, [] { gLog += "-bad"; }},
                   {"never", [] { gLog += "+n"; }, nullptr},
               }),
               std::runtime_error);
  EXPECT_EQ(gLog, "+k+x-x");
  EXPECT_TRUE(qnUnitInitialized("keep"));
  qnFinalizeUnits();
  EXPECT_EQ(gLog, "+k+x-x-k");
}
