// TResourceStream over the run-time library's resource hook: names and types
// as the hook sees them, the bytes as a read-only memory stream, and the
// platform's error when there is no such resource or no hook.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/rtl/rtlStreams.h"

namespace qn {
namespace {

// The resources of a pretend module: "<type>/<name>" (upper case) -> bytes.
std::map<std::string, std::string> gResources;
// The last request the hook received, as "instance:type/name".
std::string gAsked;

// Stands in for the module's loader. The request is recorded before the lookup, so a failed one is
// seen too. The result tells found from missing: an empty resource such as HTML/HELP still returns
// true.
bool FakeLoader(uintptr_t Instance, const std::string& Name, const std::string& Type, std::string& Data) {
  gAsked = std::to_string(Instance) + ":" + Type + "/" + Name;
  auto it = gResources.find(Type + "/" + Name);
  if (it == gResources.end()) return false;
  Data = it->second;
  return true;
}

class ResourceStream : public ::testing::Test {
 protected:
  void SetUp() override {
    // The whole map is replaced before each test. The explicit length 6 keeps the zero byte inside
    // the logo data.
    gResources = {{"RCDATA/LOGO", std::string("\x89PNG\0\x01", 6)}, {"#23/#101", "<p>page</p>"}, {"HTML/HELP", ""}};
    RtlResourceLoader = FakeLoader;
  }
  // The hook is a global pointer, so it is cleared here to keep the fake loader out of other tests
  // in the same process.
  void TearDown() override { RtlResourceLoader = nullptr; }
};

TEST_F(ResourceStream, NamesAndTypesReachTheHookAsText) {
  // Numeric names and types reach the hook as "#" and the number (101 becomes #101), while
  // RT_RCDATA arrives under its name, RCDATA.
  struct {
    std::function<TResourceStream*()> Make;
    std::string Asked;
    std::string Bytes;
  } cases[] = {
      {[] { return new TResourceStream(7, "LOGO", qnMakeIntResource(RT_RCDATA)); }, "7:RCDATA/LOGO",
       std::string("\x89PNG\0\x01", 6)},
      {[] { return TResourceStream::CreateFromID(0, 101, qnMakeIntResource(23)); }, "0:#23/#101", "<p>page</p>"},
      {[] { return new TResourceStream(0, "HELP", "HTML"); }, "0:HTML/HELP", ""},
  };
  for (auto& c : cases) {
    std::unique_ptr<TResourceStream> s(c.Make());
    EXPECT_EQ(gAsked, c.Asked);
    EXPECT_EQ(s->Size(), static_cast<int64_t>(c.Bytes.size())) << c.Asked;
    EXPECT_EQ(s->Position(), 0);
    EXPECT_EQ(s->ReadRest(), c.Bytes) << c.Asked;
  }
}

TEST_F(ResourceStream, IsAReadOnlyMemoryStream) {
  TResourceStream s(0, "LOGO", qnMakeIntResource(RT_RCDATA));
  EXPECT_TRUE(s.InheritsFrom<TCustomMemoryStream>());
  // Two bytes before the end of six is position 4, where the last two bytes are 0 and 1.
  s.Seek(-2, soEnd);
  char two[2];
  s.ReadBuffer(two, 2);
  EXPECT_EQ(std::string(two, 2), std::string("\0\x01", 2));
  try {
    s.WriteBuffer("x", 1);
    ADD_FAILURE() << "written";
  } catch (const EStreamError& e) {
    EXPECT_EQ(e.Message(), "Can't write to a read-only resource stream");
  }
  EXPECT_EQ(s.Size(), 6);
  EXPECT_THROW(s.SetSize(0), EStreamError);
  // What it holds can still be saved.
  TMemoryStream copy;
  s.SaveToStream(&copy);
  EXPECT_EQ(copy.Size(), 6);
}

TEST_F(ResourceStream, MissingResourcesAndAMissingHookRaiseResNotFound) {
  // LOGO exists only as RCDATA, so asking for it as HTML fails. For a numeric name the message
  // shows the bare number, without the "#".
  struct {
    std::function<void()> Make;
    const char* Message;
  } cases[] = {
      {[] { TResourceStream(0, "NOSUCH", qnMakeIntResource(RT_RCDATA)); }, "Resource NOSUCH not found"},
      {[] { TResourceStream(0, "LOGO", "HTML"); }, "Resource LOGO not found"},
      {[] { delete TResourceStream::CreateFromID(0, 5, qnMakeIntResource(RT_RCDATA)); }, "Resource 5 not found"},
      {[] {
         // This row must stay last: it removes the hook, and rows after it would fail for that
         // reason instead of their own.
         RtlResourceLoader = nullptr;
         TResourceStream(0, "LOGO", qnMakeIntResource(RT_RCDATA));
       },
       "Resource LOGO not found"},
  };
  for (auto& c : cases) {
    try {
      c.Make();
      ADD_FAILURE() << "no error: " << c.Message;
    } catch (const EResNotFound& e) {
      EXPECT_EQ(e.Message(), c.Message);
      EXPECT_STREQ(e.ClassName(), "EResNotFound");
    }
  }
  EXPECT_EQ(qnResourceTypeName(qnMakeIntResource(RT_RCDATA)), "RCDATA");
  // A number without a known name is written with "#"; 65535 is the largest 16-bit value.
  EXPECT_EQ(qnResourceTypeName(qnMakeIntResource(65535)), "#65535");
  EXPECT_EQ(qnResourceTypeName("AVI"), "AVI");
}

}  // namespace
}  // namespace qn
