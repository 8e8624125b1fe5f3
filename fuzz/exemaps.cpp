// The program's map read by TExeMap: a map text from outside (the program
// file may have been replaced) looked up at addresses around the anchor.
// "Bad map 1" to "Bad map 7" are the reader's named failures; anything else
// escaping, a sanitizer report or a hang is a fault. The anchor's map offset
// is unknown to the target, so the addresses are taken at run-time distances
// from it that fit the small offsets of the corpus and others read from the
// input's last bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/qnFuzzSupport.h"
#include "platform/rtl/rtlExceptions.h"
#include "qn/host/qnExeMaps.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qn::fuzz::qnFuzzFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::string text(reinterpret_cast<const char*>(Data), Size);
  qn::TExeMap map(nullptr);
  map.Load(text);
  const std::uintptr_t anchor = GetDeltaGlobalBase();
  std::uint32_t tail = 0;
  if (Size >= 4) std::memcpy(&tail, Data + Size - 4, 4);
  const std::uintptr_t addresses[] = {anchor,        anchor - 0x1000 + 0x30, anchor - 0x1000 + 0x100,
                                      anchor + 0x10, anchor - tail,          anchor + tail,
                                      0,             ~std::uintptr_t{0}};
  for (const std::uintptr_t a : addresses) {
    qn::fuzz::qnFuzzTry<qn::Exception>([&] {
      if (map.Lookup(a)) (void)map.PositionText(a);
    });
  }
  return 0;
}
