// What reaches the DDE server from other programs: a macro's bytes (any,
// also not UTF-8) decoded and handed to the desktop's macro handling, and a
// service name turned into a bus name. A macro over the limit is refused; a
// decoded one has CR LF line breaks only; a bus name is empty or a valid
// name of at most 255 characters.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/qnFuzzSupport.h"
#include "qn/gui/dde/qnDdes.h"

using qn::fuzz::qnFuzzCheck;

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::string bytes(reinterpret_cast<const char*>(Data), Size);
  std::string macro;
  if (qn::qnDdeDecodeMacro(bytes, macro)) {
    for (std::size_t i = 0; i < macro.size(); ++i) {
      if (macro[i] == '\r') qnFuzzCheck(i + 1 < macro.size() && macro[i + 1] == '\n', "CR without LF", macro);
      if (macro[i] == '\n') qnFuzzCheck(i > 0 && macro[i - 1] == '\r', "LF without CR", macro);
    }
    // Without a desktop window the command only reaches the trace.
    qn::DesktopDdeMacro(macro);
  } else {
    qnFuzzCheck(Size > qn::kQnDdeMacroLimit, "a macro refused under the limit");
  }
  const std::string name = qn::qnDdeBusName(bytes);
  qnFuzzCheck(name.size() <= 255, "a bus name over 255 characters", name);
  if (!name.empty()) {
    qnFuzzCheck(name.rfind("org.qnclient.dde.", 0) == 0, "a bus name of another prefix", name);
    for (std::size_t i = 17; i < name.size(); ++i) {
      const char c = name[i];
      qnFuzzCheck((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_', "a character outside the bus name's",
                  name);
    }
    qnFuzzCheck(!(name[17] >= '0' && name[17] <= '9'), "a bus name element starting with a digit", name);
  }
  return 0;
}
