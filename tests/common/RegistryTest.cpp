// The registry layer and the per-user login values, in the test's own
// configuration folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "platform/qnRegistry.h"
#include "qn/common/qnCommon.h"

using namespace qn;

namespace {

class Registry : public ::testing::Test {
 protected:
  // Each test starts with an empty registry. Removing the parent folder clears the files of all
  // root keys, and also the folder that one test puts in place of a file. The error code overload
  // keeps a folder that does not exist yet from raising an exception.
  void SetUp() override {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(TQnRegistry::FileName(rkCurrentUser)).parent_path(), ec);
  }
};

// A file that cannot be opened reads as empty text. Binary mode keeps line breaks as stored.
std::string FileText(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST_F(Registry, LivesInTheUsersConfigurationFolder) {
  // The variable must be set before the tests run, since a std::string cannot be built from a null
  // pointer.
  const std::string config = std::getenv("XDG_CONFIG_HOME");
  EXPECT_EQ(TQnRegistry::FileName(rkCurrentUser), config + "/qnClient/registry/HKEY_CURRENT_USER.ini");
  EXPECT_EQ(TQnRegistry::FileName(rkClassesRoot), config + "/qnClient/registry/HKEY_CLASSES_ROOT.ini");
  {
    // The inner scope destroys the registry object before the file is read, so the check sees what
    // has been stored by then.
    TQnRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Software\\Quarn\\prog", true));
    reg.WriteString("LRULN", "novak");
  }
  const std::string text = FileText(TQnRegistry::FileName(rkCurrentUser));
  EXPECT_NE(text.find("Quarn"), std::string::npos) << text;
  EXPECT_NE(text.find("novak"), std::string::npos) << text;
}

TEST_F(Registry, StringsRoundTripThroughTheFile) {
  // These texts collide with the syntax of an INI file, with Qt's own value notation or with a
  // type tag, and must come back unchanged as strings. A hex escape takes in every hex digit that
  // follows, so a letter from a to f directly after one would need a split literal.
  const std::string texts[] = {
      "",
      "plain",
      "a, b, c",
      "\"quoted\" ; semicolon = equals",
      "line\r\nbreak",
      "  spaces around  ",
      "@ByteArray(looks like Qt)",
      "sz:looks like a tag",
      "\x9elu\x9dou\xe8k\xfd k\xf9\xf2",  // "žluťoučký kůň" in code page 1250
      "back\\slash/and/slash %25",
  };
  {
    TQnRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Software\\Test", true));
    for (size_t i = 0; i < std::size(texts); ++i) reg.WriteString("v" + std::to_string(i), texts[i]);
  }
  // A second object reads the values, so they cannot come from anything the first one held in
  // itself.
  TQnRegistry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\Test"));
  for (size_t i = 0; i < std::size(texts); ++i) {
    EXPECT_EQ(reg.ReadString("v" + std::to_string(i)), texts[i]) << "value " << i;
    EXPECT_EQ(reg.GetDataType("v" + std::to_string(i)), rdString) << "value " << i;
  }
}

TEST_F(Registry, KeyAndValueNamesIgnoreLetterCaseAndKeepTheirFirstSpelling) {
  TQnRegistry reg;
  ASSERT_TRUE(reg.OpenKey("\\Software\\Quarn\\\x8elu\x9d", true));  // Žluť
  reg.WriteString("LastName", "one");
  reg.CloseKey();
  // Slashes separate keys just as backslashes do, and case is also ignored for the accented
  // letters of code page 1250: 0x8E matches 0x9E and 0x9D matches 0x8D.
  ASSERT_TRUE(reg.OpenKeyReadOnly("/SOFTWARE/quarn/\x9elu\x8d"));  // žluŤ
  // The path is reported in the spelling used at creation, with backslashes and without the
  // leading separator.
  EXPECT_EQ(reg.CurrentPath(), "Software\\Quarn\\\x8elu\x9d");
  EXPECT_EQ(reg.ReadString("LASTNAME"), "one");
  // Although creation is allowed, the differently spelled path opens the existing key, and the
  // write below replaces the value under its first name.
  ASSERT_TRUE(reg.OpenKey("\\software\\QUARN\\\x9eLU\x9d", true));
  reg.WriteString("lastname", "two");
  EXPECT_EQ(reg.GetValueNames(), std::vector<std::string>{"LastName"});
  EXPECT_EQ(reg.ReadString("LastName"), "two");
  reg.CloseKey();
  ASSERT_TRUE(reg.OpenKey("Software", false));
  EXPECT_EQ(reg.GetKeyNames(), std::vector<std::string>{"Quarn"});
}

TEST_F(Registry, AKeyExistsWithoutValuesAndOutlivesItsSubkeys) {
  TQnRegistry reg;
  // Neither failed open creates the key; that takes the true argument of OpenKey.
  EXPECT_FALSE(reg.KeyExists("\\.qnx"));
  EXPECT_FALSE(reg.OpenKey("\\.qnx", false));
  EXPECT_FALSE(reg.OpenKeyReadOnly("\\.qnx"));
  ASSERT_TRUE(reg.OpenKey("\\.qnx", true));
  ASSERT_TRUE(reg.OpenKey("Shell\\Open\\Command", true));  // relative to the open key
  EXPECT_EQ(reg.CurrentPath(), ".qnx\\Shell\\Open\\Command");
  // A second object sees the new keys while the first one still has its key open.
  TQnRegistry other;
  EXPECT_TRUE(other.KeyExists("\\.QNX\\shell\\open\\command"));
  // Deleting a key takes its subkeys along, here Command, but leaves the parent Shell, which never
  // held a value. A repeated delete returns false.
  EXPECT_TRUE(other.DeleteKey("\\.qnx\\Shell\\Open"));
  EXPECT_FALSE(other.KeyExists("\\.qnx\\Shell\\Open"));
  EXPECT_TRUE(other.KeyExists("\\.qnx\\Shell"));
  EXPECT_FALSE(other.DeleteKey("\\.qnx\\Shell\\Open"));
}

TEST_F(Registry, ValuesKeepTheirType) {
  TQnRegistry reg;
  ASSERT_TRUE(reg.OpenKey("\\Types", true));
  std::string bytes;
  // All 256 byte values, including zero and line breaks, must survive.
  for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  reg.WriteInteger("count", -42);
  reg.WriteBinaryData("blob", bytes);
  reg.WriteExpandString("path", "%HOME%/x");
  EXPECT_EQ(reg.GetDataType("count"), rdInteger);
  EXPECT_EQ(reg.GetDataType("blob"), rdBinary);
  EXPECT_EQ(reg.GetDataType("path"), rdExpandString);
  EXPECT_EQ(reg.GetDataType("missing"), rdUnknown);
  EXPECT_EQ(reg.ReadInteger("count"), -42);
  EXPECT_EQ(reg.ReadBinaryData("blob"), bytes);
  // An expandable string is returned as written, with "%HOME%" not replaced.
  EXPECT_EQ(reg.ReadString("path"), "%HOME%/x");
  // A missing string reads as empty, while a missing integer raises, as the last entry of the
  // table shows.
  EXPECT_EQ(reg.ReadString("missing"), "");

  struct {
    const char* what;
    std::function<void()> read;
    const char* message;
  } failures[] = {
      {"string of an integer", [&] { reg.ReadString("count"); }, "Invalid data type for 'count'"},
      {"string of binary data", [&] { reg.ReadString("blob"); }, "Invalid data type for 'blob'"},
      {"integer of a string", [&] { reg.ReadInteger("path"); }, "Invalid data type for 'path'"},
      {"missing integer", [&] { reg.ReadInteger("missing"); }, "Failed to get data for 'missing'"},
  };
  for (const auto& f : failures) {
    try {
      f.read();
      ADD_FAILURE() << "no exception for " << f.what;
    } catch (const ERegistryException& e) {
      EXPECT_EQ(e.Message(), f.message) << f.what;
    }
  }
}

TEST_F(Registry, DefaultValueAndNamesWithSeparators) {
  TQnRegistry reg;
  ASSERT_TRUE(reg.OpenKey("\\.txt", true));
  // The empty name denotes the key's default value, which is separate from a value named "@".
  reg.WriteString("", "txtfile");
  reg.WriteString("@", "at");
  // Separators in a value name must not create keys, and "%40" must stay as it is although it is
  // the usual escape for "@".
  reg.WriteString("a/b\\c%40", "odd");
  EXPECT_EQ(reg.ReadString(""), "txtfile");
  EXPECT_EQ(reg.ReadString("@"), "at");
  EXPECT_EQ(reg.ReadString("A/B\\C%40"), "odd");
  EXPECT_TRUE(reg.ValueExists(""));
  EXPECT_FALSE(reg.ValueExists("a"));
  EXPECT_FALSE(reg.KeyExists("a")) << "a value name with \"/\" made a key";
  EXPECT_TRUE(reg.DeleteValue(""));
  EXPECT_FALSE(reg.ValueExists(""));
  // The result tells whether there was a value to delete.
  EXPECT_FALSE(reg.DeleteValue(""));
  EXPECT_TRUE(reg.KeyExists("\\.txt")) << "deleting the last values deleted the key";
}

TEST_F(Registry, AKeyOpenedReadOnlyRefusesWrites) {
  TQnRegistry reg;
  ASSERT_TRUE(reg.OpenKey("\\Ro", true));
  reg.WriteString("v", "1");
  // Opening read-only replaces the writable access the same object had before. A write then
  // raises, whereas DeleteValue only returns false; the old value stays in both cases.
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\Ro"));
  try {
    reg.WriteString("v", "2");
    ADD_FAILURE() << "no exception";
  } catch (const ERegistryException& e) {
    EXPECT_EQ(e.Message(), "Failed to set data for 'v'");
  }
  EXPECT_FALSE(reg.DeleteValue("v"));
  EXPECT_EQ(reg.ReadString("v"), "1");
}

TEST_F(Registry, LoginValuesRoundTripUnderTheProgramsKey) {
  EXPECT_EQ(qnProgramRegistryKey(), "\\Software\\Quarn\\qn_common_tests");
  EXPECT_EQ(qnGetLastLoginName(), "");
  EXPECT_EQ(qnGetLastAuthority(), "");
  // The name is passed as code page 1250 bytes, 0xE1 being "á", and is read back byte for byte.
  qnSetLastLoginName("nov\xe1k");
  qnSetLastAuthority("server1;server2");
  EXPECT_EQ(qnGetLastLoginName(), "nov\xe1k");
  EXPECT_EQ(qnGetLastAuthority(), "server1;server2");
  TQnRegistry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\Quarn\\QN_COMMON_TESTS"));
  // Reading the key directly fixes the value names: LRULN holds the login name and LRUCN the
  // authority. Renaming either would lose what users have already stored.
  EXPECT_EQ(reg.ReadString("LRULN"), "nov\xe1k");
  EXPECT_EQ(reg.ReadString("LRUCN"), "server1;server2");
}

TEST_F(Registry, ALoginValueOfAnotherTypeRaises) {
  TQnRegistry reg;
  ASSERT_TRUE(reg.OpenKey(qnProgramRegistryKey(), true));
  reg.WriteInteger("LRULN", 7);
  // A missing login name gives an empty text, but one of the wrong type raises, and callers have
  // to expect that. The authority is read independently and is not affected.
  EXPECT_THROW(qnGetLastLoginName(), ERegistryException);
  EXPECT_EQ(qnGetLastAuthority(), "");
}

TEST_F(Registry, LoginValuesFailSilentlyWhenTheFileCannotBeWritten) {
  // A folder where the file should be: no user, root included, can write it.
  std::filesystem::create_directories(TQnRegistry::FileName(rkCurrentUser));
  EXPECT_NO_THROW(qnSetLastLoginName("novak"));
  // The setter reports nothing, so the lost value shows only when it is read back as empty.
  EXPECT_EQ(qnGetLastLoginName(), "");
  TQnRegistry reg;
  // Even with creation allowed, OpenKey returns false here instead of raising, so its result has
  // to be checked before writing.
  EXPECT_FALSE(reg.OpenKey("\\Software", true));
}
