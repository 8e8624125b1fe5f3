// TBits: growth by writing, index errors, OpenBit, and bits that come back
// after shrinking.
#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "platform/rtl/rtlBits.h"

namespace qn {
namespace {

// Passes only if Call raises EBitsError with exactly this message. Another exception type is not
// caught here and fails the test that made the call.
void ExpectBitsError(const std::function<void()>& Call, const char* What) {
  try {
    Call();
    ADD_FAILURE() << What << ": no exception";
  } catch (const EBitsError& e) {
    EXPECT_EQ(e.Message(), "Bits index out of range") << What;
  }
}

TEST(Bits, WritingBeyondSizeGrowsAndOpenBitFindsTheFirstClearBit) {
  TBits b;
  EXPECT_EQ(b.Size(), 0);
  EXPECT_EQ(b.OpenBit(), 0);
  b.SetBits(5, true);
  EXPECT_EQ(b.Size(), 6);
  EXPECT_TRUE(b.Bits(5));
  EXPECT_FALSE(b.Bits(4));
  EXPECT_EQ(b.OpenBit(), 0);
  // Bits 0 to 5 fill the set completely, so there is no clear bit inside it.
  for (int i = 0; i < 6; ++i) b.SetBits(i, true);
  EXPECT_EQ(b.OpenBit(), 6) << "all set: OpenBit is Size";
  b.SetBits(2, false);
  EXPECT_EQ(b.OpenBit(), 2);
  // The size becomes the highest written index plus one, here 200 + 1.
  b.SetBits(200, false);
  EXPECT_EQ(b.Size(), 201) << "writing false also grows";
  // Bits beyond a word boundary keep their values.
  b.SetBits(64, true);
  b.SetBits(63, true);
  EXPECT_TRUE(b.Bits(63));
  EXPECT_TRUE(b.Bits(64));
  EXPECT_FALSE(b.Bits(65));
}

// Shrinking to 3 must really clear bits 3 to 39. If they were merely hidden, growing to 100 would
// bring them back as set.
TEST(Bits, BitsClearedByShrinkingStayClearWhenTheSetGrowsAgain) {
  TBits b;
  for (int i = 0; i < 40; ++i) b.SetBits(i, true);
  b.SetSize(3);
  EXPECT_EQ(b.OpenBit(), 3);
  b.SetSize(100);
  for (int i = 3; i < 100; ++i) ASSERT_FALSE(b.Bits(i)) << i;
  EXPECT_EQ(b.OpenBit(), 3);
  EXPECT_TRUE(b.Bits(2));
}

// Reading never grows the set, so index 10 is an error at size 10, although writing there would be
// allowed.
TEST(Bits, IndexErrors) {
  TBits b;
  b.SetSize(10);
  ExpectBitsError([&] { b.Bits(10); }, "read at Size");
  ExpectBitsError([&] { b.Bits(-1); }, "read at -1");
  ExpectBitsError([&] { b.SetBits(-1, true); }, "write at -1");
  // Growing for this index would need a size of INT_MAX + 1, which an int cannot hold.
  ExpectBitsError([&] { b.SetBits(INT_MAX, true); }, "write at MaxInt");
  ExpectBitsError([&] { b.SetSize(-1); }, "negative size");
  EXPECT_EQ(b.Size(), 10) << "failed calls change nothing";
  EXPECT_EQ(b.ClassName(), std::string("TBits"));
}

}  // namespace
}  // namespace qn
