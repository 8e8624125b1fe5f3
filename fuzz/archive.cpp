// Archive text from outside through the embedded archive's reader: entry
// headers ("[" name "|" size "|" bytes "]", folders in "{" ... "}"), sizes
// checked against what remains of their level, nesting, lookups of paths,
// folder listings, the walk, and nested archives read through the document
// loader ("file:self.exe!a!b"). The first piece of the input (pieces are cut
// at zero bytes) is the archive text; the further pieces are paths to look
// up and list. "Embedded archive damaged" and "not found" are answers; any
// other exception, a sanitizer report or a hang is a fault.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/qnFuzzSupport.h"
#include "platform/rtl/rtlExceptions.h"
#include "qn/documents/qnDocs.h"
#include "qn/documents/qnDocuments.h"

namespace {

using qn::fuzz::qnFuzzTry;

void Look(const std::string& Path) {
  std::string content, listing;
  qnFuzzTry<qn::Exception>([&] { qn::FindArchiveEntry(Path, content); });
  qnFuzzTry<qn::Exception>([&] { qn::ListArchiveFolder(Path, listing); });
  qnFuzzTry<qn::Exception>([&] { qn::ListArchivePath(Path); });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qn::fuzz::qnFuzzStartDocuments();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const qn::fuzz::TQnFuzzInput input(Data, Size);
  qn::qnUseArchiveText(input.Part(0));
  size_t visited = 0;
  qn::WalkArchive("fuzz", [&](const std::string&, const std::string&, const std::string&, bool, size_t,
                              std::string_view) { return ++visited < 10000; });
  Look("");
  for (std::size_t i = 1; i < 5; ++i) {
    const std::string path = input.Part(i);
    if (path.empty()) break;
    Look(path);
    qnFuzzTry<qn::Exception>([&] { qn::LoadUrlDirect("file:self.exe!" + path); });
  }
  qn::qnFreeArchive();
  return 0;
}
