// TBits.
#include "platform/rtl/rtlBits.h"

#include <limits>

namespace qn {

// Keeps the bits in a vector whose length is the size, and checks each index before the vector is
// touched.
QN_DEFINE_CLASS(TBits);

namespace {

[[noreturn]] void qnRaiseBitsError() { throw EBitsError("Bits index out of range"); }

}  // namespace

void TBits::SetSize(int Value) {
  if (Value < 0) qnRaiseBitsError();
  FBits.resize(static_cast<size_t>(Value), false);
}

bool TBits::Bits(int Index) const {
  if (Index < 0 || Index >= Size()) qnRaiseBitsError();
  return FBits[static_cast<size_t>(Index)];
}

void TBits::SetBits(int Index, bool Value) {
  // Index + 1 would overflow for the largest int. Otherwise writing bit 9 of an empty set makes
  // ten bits.
  if (Index < 0 || Index == std::numeric_limits<int>::max()) qnRaiseBitsError();
  if (Index >= Size()) SetSize(Index + 1);
  FBits[static_cast<size_t>(Index)] = Value;
}

int TBits::OpenBit() const {
  for (int i = 0; i < Size(); ++i)
    if (!FBits[static_cast<size_t>(i)]) return i;
  return Size();
}

}  // namespace qn
