// Version block of the program file (read back against readelf), version
// errors, the OS version and the locale description.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "qn/common/qnCommon_Version.h"
#include "qn/common/qnVersionInfo.h"
#include "tests/support/qnTestProcess.h"
#include "tests/support/qnTestSupport.h"

namespace qn {
namespace {

// Checks the version block of a program file as TVersionInfo reads it, with readelf run on this
// very test program as the reference. ReadelfStrings turns the tool's output into a map from path
// to value, and each of its strings must come back from StringValue. Copies with a missing, cut or
// wild section table must raise an error that names the file and a code. The remaining tests
// compare the OS version with uname, order version texts and look at the locale description.
std::string Self() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// The version strings as readelf shows the section: path and value lines
// alternate.
std::map<std::string, std::string> ReadelfStrings(const std::string& File) {
  const std::string out = qnTestRun({"readelf", "-p", ".qnversion", File}).Output;
  std::map<std::string, std::string> r;
  std::string key;
  size_t pos = 0;
  // readelf puts an offset in brackets before each string, so the text begins three characters
  // after the match and runs to the line end.
  while ((pos = out.find("]  ", pos)) != std::string::npos) {
    pos += 3;
    const size_t end = out.find('\n', pos);
    const std::string s = out.substr(pos, end - pos);
    // An empty key means that a path is due; the next string is its value, and clearing the key
    // starts the next pair.
    if (key.empty()) {
      key = s;
    } else {
      r[key] = s;
      key.clear();
    }
  }
  return r;
}

// Returns the message raised by the constructor, or a text no case expects, so that a missing
// exception fails the comparison.
std::string VersionError(const std::string& File) {
  try {
    TVersionInfo v(File);
  } catch (const Exception& e) {
    return e.Message();
  }
  return "no error";
}

TEST(VersionInfo, ProgramVersionIsTheBlockReadelfShows) {
  const auto strings = ReadelfStrings(Self());
  // With an empty map the loop below would pass without checking anything.
  ASSERT_FALSE(strings.empty());
  // The key joins the language 0405, Czech, and the code page 04E2, which is 1250 in hexadecimal.
  const std::string prefix = "\\StringFileInfo\\040504E2\\";
  ASSERT_TRUE(strings.count(prefix + "FileVersion"));
  EXPECT_EQ(qnVersion(), strings.at(prefix + "FileVersion"));
  EXPECT_EQ(qnVersion().find('.') != std::string::npos, true);

  TVersionInfo v;
  EXPECT_EQ(v.LanguageKey(), "040504E2");
  for (const auto& [path, value] : strings)
    EXPECT_EQ(v.StringValue(path.substr(prefix.size())), value) << path;
  EXPECT_EQ(v.StringValue("ProductName"), "qnClient");
  EXPECT_EQ(v.StringValue("FileDescription"), "qnClient common tests");
  EXPECT_EQ(v.StringValue("NoSuchString"), "");
  // A value is never taken for a path.
  EXPECT_EQ(v.StringValue("Quarn"), "");
}

TEST(VersionInfo, FilesWithoutABlockRaise) {
  const auto tmp = qnTestRoot() / "tmp";
  const std::string noBlock = (tmp / "plain").string();
  std::filesystem::copy_file("/bin/true", noBlock);
  const std::string text = (tmp / "text.txt").string();
  std::ofstream(text) << "not a program";
  // A copy of this program cut short inside its section table.
  const std::string cut = (tmp / "cut").string();
  std::filesystem::copy_file(Self(), cut);
  std::filesystem::resize_file(cut, std::filesystem::file_size(cut) - 200);
  // A header whose section table lies far beyond the file.
  const std::string wild = (tmp / "wild").string();
  std::filesystem::copy_file(Self(), wild);
  {
    std::fstream f(wild, std::ios::in | std::ios::out | std::ios::binary);
    // In a 64-bit ELF header the offset of the section table sits at 0x28, low byte first, so
    // these bytes make it 0x7F00000000000000.
    f.seekp(0x28);
    const char huge[8] = {0, 0, 0, 0, 0, 0, 0, 0x7f};
    f.write(huge, 8);
  }
  const std::string missing = (tmp / "missing").string();

  struct {
    std::string File;
    const char* Code;
  } cases[] = {{noBlock, "61"}, {text, "8"}, {cut, "8"}, {wild, "8"}, {missing, "2"}};
  for (auto& c : cases)
    EXPECT_EQ(VersionError(c.File),
              "Cannot obtain versio info about " + c.File + " [" + c.Code + "]")
        << c.File;
}

TEST(VersionInfo, OperatingSystemVersionFromTheKernelRelease) {
  TVersionInfo v;
  const std::string release = qnTestRun({"uname", "-r"}).Output;
  // rfind from position 0 can match only at the start. The closing dot keeps a minor version of 1
  // from matching 6.10.
  EXPECT_EQ(release.rfind(std::to_string(v.OSMajor()) + "." + std::to_string(v.OSMinor()) +
                              ".",
                          0),
            0u)
      << release;
  EXPECT_FALSE(v.ServicePack().empty());
}

TEST(VersionInfo, CompareVersions) {
  // The sign tells which version is greater, the size which part decided, counted from 1: 1.2.3
  // against 1.2.4 gives -3. Parts compare as numbers, so 1.10 is above 1.9; missing parts and the
  // x in 1.x.5 count as 0.
  struct {
    const char* V1;
    const char* V2;
    int Result;
  } cases[] = {
      {"1.2.3", "1.2.4", -3}, {"2.0", "1.9", 1},     {"1.0", "1", 0},
      {"1.10", "1.9", 2},     {"1.2.3.4", "1.2.3.4", 0}, {"", "", 0},
      {"", "0.0.1", -3},      {"1.x.5", "1.0.4", 3},  {"10", "9.99", 1},
      {" 1 . 2 ", "1.2", 0},  {"1.2.0.1", "1.2", 4},
  };
  for (auto& c : cases) EXPECT_EQ(qnCmpVersions(c.V1, c.V2), c.Result) << c.V1 << " / " << c.V2;
}

TEST(VersionInfo, LocalesDescribeCodePage1250) {
  const std::string s = qnLocales();
  EXPECT_EQ(s.rfind("ACP=1250 ", 0), 0u) << s;
  // The expected text is ten characters long with its blank and must end the description.
  EXPECT_EQ(s.substr(s.size() - 10), " ACP2=1250") << s;
  EXPECT_NE(s.find(" OEM="), std::string::npos);
  EXPECT_NE(s.find(" LAN="), std::string::npos);
}

}  // namespace
}  // namespace qn
