// TBits: a growable array of bits.
//
// Size is the number of bits; new bits are false, also where the set shrank
// and grew again. Writing a bit at or beyond Size grows the set to hold it;
// reading a bit at or beyond Size, any negative index, a negative size and
// the index MaxInt (one past it cannot be a size) raise EBitsError "Bits
// index out of range". OpenBit answers the first false bit, or Size when
// every bit is set.
//
// Main thread, like all objects.
#pragma once

#include <vector>

#include "platform/rtl/rtlClasses.h"

namespace qn {

QN_EXCEPTION_CLASS(EBitsError, Exception);

class TBits : public TObject {
  QN_CLASS(TBits, TObject)

 public:
  TBits() = default;

  int Size() const { return static_cast<int>(FBits.size()); }
  void SetSize(int Value);
  bool Bits(int Index) const;
  void SetBits(int Index, bool Value);
  int OpenBit() const;

 private:
  std::vector<bool> FBits;
};

}  // namespace qn
