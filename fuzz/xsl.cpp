// Stylesheets from outside: the first piece of the input (pieces are cut at
// zero bytes) is a stylesheet, the second the document it transforms, the
// third the mode; the document and the mode joined by a NUL must not
// transform. What follows the third NUL, NULs included, is the bytes of a
// file that a stylesheet given by path reads with document(): the loader's
// reading of files, in any encoding. A stylesheet given as text must reach
// no file, nor any file reach another: canary
// files beside the process's working folder would show in the output if
// document(), an include or an import read them, and a file written by an
// extension element would show in the folder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <string_view>

#include "fuzz/qnFuzzSupport.h"
#include "platform/rtl/rtlCodePage.h"
#include "qn/common/qnZips.h"
#include "qn/documents/qnXsls.h"

namespace {

constexpr std::string_view kCanaryMark = "QNCANARY";

// Made afresh by every process, so that no input can spell it out itself.
// Outputs are searched for it by its hash only: the fuzzer learns the
// operands of the harness's comparisons, and must not learn the canary.
std::string& Canary() {
  static std::string text;
  return text;
}

std::size_t CanaryHash() {
  static const std::size_t hash = std::hash<std::string_view>{}(Canary());
  return hash;
}

bool HoldsCanary(std::string_view Text) {
  for (std::size_t at = Text.find(kCanaryMark); at != std::string_view::npos; at = Text.find(kCanaryMark, at + 1))
    if (std::hash<std::string_view>{}(Text.substr(at, Canary().size())) == CanaryHash()) return true;
  return false;
}

std::set<std::string> FolderEntries() {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(qn::fuzz::qnFuzzFolder()))
    names.insert(entry.path().filename().string());
  return names;
}

std::set<std::string>& Expected() {
  static std::set<std::string> names;
  return names;
}

void CheckNothingReached(const std::string& Output) {
  qn::fuzz::qnFuzzCheck(!HoldsCanary(Output), "a stylesheet read a canary file", Output);
  qn::fuzz::qnFuzzCheck(FolderEntries() == Expected(), "a stylesheet wrote a file");
}

// The input after its third NUL; empty when it has fewer.
std::string_view FileBytes(std::string_view Whole) {
  std::size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    at = Whole.find('\0', at);
    if (at == std::string_view::npos) return {};
    ++at;
  }
  return Whole.substr(at);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qn::fuzz::qnFuzzStartDocuments();
  const std::filesystem::path& folder = qn::fuzz::qnFuzzFolder();
  std::random_device random;
  Canary() = std::string(kCanaryMark) + std::to_string(random()) + std::to_string(random());
  const std::string canary = "<canary>" + Canary() + "</canary>";
  const std::string sheet = std::string(
                                "<xsl:stylesheet version=\"1.0\" "
                                "xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                                "<xsl:template match=\"/\">") +
                            Canary() + "</xsl:template></xsl:stylesheet>";
  for (const char* name : {"canary.xml", "canary.xsl", "canary"})
    qn::qnWriteFile((folder / name).string(), std::string(name) == "canary.xsl" ? sheet : canary);
  qn::qnWriteFile((folder / "fetch.xsl").string(),
                  "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                  "<xsl:output method=\"xml\"/><xsl:template match=\"/\"><xsl:variable name=\"d\" "
                  "select=\"document('fetched.xml')\"/><xsl:copy-of select=\"$d\"/>"
                  "<xsl:value-of select=\"$d\"/></xsl:template></xsl:stylesheet>");
  qn::qnWriteFile((folder / "fetched.xml").string(), "");
  // Relative references resolve against the working folder.
  if (chdir(folder.c_str()) != 0) return 1;
  Expected() = FolderEntries();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const qn::fuzz::TQnFuzzInput input(Data, Size);
  const std::string sheet = input.Part(0);
  const std::string xml = input.Part(1);
  const std::string mode = input.Part(2);
  qn::TXslTransformer transformer;
  try {
    transformer.LoadFromText(sheet);
  } catch (const qn::Exception&) {
    CheckNothingReached("");
    return 0;
  }
  try {
    CheckNothingReached(transformer.Transform(xml, mode));
  } catch (const qn::Exception&) {
    CheckNothingReached("");
  }
  try {
    CheckNothingReached(qn::qnUtf16ToCp1250(transformer.Transform(qn::qnCp1250ToUtf16(xml), "")));
  } catch (const qn::Exception&) {
    CheckNothingReached("");
  }
  // A NUL ends no source: the document and the mode joined by one is no
  // document.
  if (transformer.HasProcessor()) {
    bool transformed = false;
    try {
      transformer.Transform(xml + '\0' + mode, "");
      transformed = true;
    } catch (const qn::Exception&) {
    }
    qn::fuzz::qnFuzzCheck(!transformed, "a source with a NUL transforms", xml + '\0' + mode);
  }
  const std::string_view file = FileBytes(input.Whole());
  if (!file.empty()) {
    const std::filesystem::path& folder = qn::fuzz::qnFuzzFolder();
    qn::qnWriteFile((folder / "fetched.xml").string(), file);
    try {
      CheckNothingReached(qn::qnXsl("<a/>", (folder / "fetch.xsl").string(), ""));
    } catch (const qn::Exception&) {
      CheckNothingReached("");
    }
  }
  return 0;
}
