// Container and compressed bytes from outside. The input is a file that
// may carry appended entries: its first byte gives the length of the entry
// name to look for, which follows; the rest is the file. The whole input is
// also inflated and decoded as a scrambled document, and texts compressed
// or scrambled here must come back unchanged.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/qnFuzzSupport.h"
#include "qn/common/qnZips.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qn::fuzz::qnFuzzFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  using qn::fuzz::qnFuzzCheck;
  const std::string bytes(reinterpret_cast<const char*>(Data), Size);
  const std::size_t nameLength = bytes.empty() ? 0 : static_cast<unsigned char>(bytes[0]);
  const std::string name = bytes.substr(bytes.empty() ? 0 : 1, nameLength);
  const std::string file = (qn::fuzz::qnFuzzFolder() / "container").string();
  qn::qnWriteFile(file, bytes.size() > nameLength + 1 ? bytes.substr(nameLength + 1) : std::string());
  std::string entry;
  qn::fuzz::qnFuzzTry<qn::Exception>([&] { qn::qnReadAppendedEntry(file, name, entry); });
  qn::fuzz::qnFuzzTry<qn::EZLibError>([&] { qn::qnDecompressString(bytes); });
  if (qn::qnIsEncodedDocument(bytes)) qn::fuzz::qnFuzzTry<qn::Exception>([&] { qn::qnDecodeDocument(bytes); });
  qnFuzzCheck(qn::qnDecompressString(qn::qnCompressString(bytes)) == bytes, "compressed text inflates back");
  qnFuzzCheck(qn::qnDecodeDocument(qn::qnEncodeDocument(bytes)) == bytes, "scrambled text decodes back");
  return 0;
}
