// Control characters in values: the writer keeps every byte of a value as
// it stands, so the reader must take back whatever the program wrote, in
// text and in attribute values, in each encoding the program saves in; a
// NUL is refused by name instead of silently ending the value.
#include <gtest/gtest.h>

#include "tests/documents/DocTestSupport.h"

namespace qn {
namespace {

using test::ReadFile;
using test::RunTool;
using test::TempPath;
using test::WriteFile;

// Every byte below 0x20 that XML 1.0 leaves out, around ordinary text.
std::vector<std::string> ControlValues() {
  std::vector<std::string> values;
  for (int b = 1; b < 0x20; ++b) {
    if (b == '\t' || b == '\n' || b == '\r') continue;
    values.push_back("a" + std::string(1, static_cast<char>(b)) + "b");
  }
  values.push_back(std::string("\x1B[1m\x07\x08", 6));
  return values;
}

TEST(ControlBytes, ValuesWithControlBytesReadBackAsTheyWereWritten) {
  for (const char* encoding : {"windows-1250", "UTF-8", "UTF-16"}) {
    for (const std::string& value : ControlValues()) {
      const std::string name = std::string(encoding) + " byte " + std::to_string(static_cast<unsigned char>(value[1]));
      TQnDocument d(qnNoOwner);
      d.SetXmlString("<r><v/><w a=\"\"/><!-- note --></r>");
      d.SetEncoding(encoding);
      d.SetValues("v", value);
      d.SetAttrs("w", "a", value);
      const auto file = TempPath("control.xml");
      d.SaveToFile(file.string());

      TQnDocument back(qnNoOwner);
      ASSERT_NO_THROW(back.LoadFromFile(file.string())) << name;
      EXPECT_EQ(back.Values("v"), value) << name;
      EXPECT_EQ(back.Attrs("w", "a"), value) << name;
      // Saved again, the same bytes.
      const auto again = TempPath("control-again.xml");
      back.SaveToFile(again.string());
      EXPECT_EQ(ReadFile(again), ReadFile(file)) << name;

      // The text forms in memory too.
      TQnDocument text(qnNoOwner);
      ASSERT_NO_THROW(text.SetXmlString(d.XmlString())) << name;
      EXPECT_EQ(text.Values("v"), value) << name;
      TQnDocument wide(qnNoOwner);
      ASSERT_NO_THROW(wide.SetXml(d.Xml())) << name;
      EXPECT_EQ(wide.Attrs("w", "a"), value) << name;
    }
  }
}

TEST(ControlBytes, PrivateUseCharactersBesideControlBytesStayThemselves) {
  // The reader stands private-use characters in for control bytes while
  // libxml2 parses; a document that holds such characters itself keeps them.
  // U+F71B, then U+F701 and U+E01B: the first block, then the first two.
  for (const char* privateUse : {"\xEF\x9C\x9B", "\xEF\x9C\x81\xEE\x80\x9B"}) {
    const std::string text =
        std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><r a=\"\x1B") + privateUse + "\">" + privateUse +
        "\x1B&amp;\x01</r>";
    TQnDocument d(qnNoOwner);
    ASSERT_NO_THROW(d.SetXmlString(text)) << privateUse;
    xmlNodePtr root = xmlDocGetRootElement(d.State().Dom);
    EXPECT_EQ(qnTextContent(root), std::string(privateUse) + "\x1B&\x01") << privateUse;
    EXPECT_EQ(qnNodeValue(reinterpret_cast<xmlNodePtr>(root->properties)), std::string("\x1B") + privateUse)
        << privateUse;
  }
}

TEST(ControlBytes, OutsideValuesAControlByteIsStillAnError) {
  // A value holding characters of every stand-in block cannot take one.
  TQnDocument all(qnNoOwner);
  EXPECT_THROW(all.SetXmlString("<r>\xEF\x9C\x9B\xEE\x80\x9B\xF3\xB0\x80\x9B\x01</r>"), Exception);

  const char* cases[] = {
      "<r\x01/>",
      "<r><!-- \x01 --></r>",
      "<r><![CDATA[\x01]]></r>",
      "<r a\x02=\"x\"/>",
  };
  for (const char* text : cases) {
    TQnDocument d(qnNoOwner);
    EXPECT_THROW(d.SetXmlString(text), Exception) << text;
  }
  // Control bytes beside real markup the reader must pass over untouched:
  // a declaration, a comment, a section, an internal subset, quotes of the
  // other kind inside an attribute value.
  TQnDocument d(qnNoOwner);
  ASSERT_NO_THROW(d.SetXmlString(
      "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e \"ent\">]><r q='say \"\x02\"'><!-- <a> --><![CDATA[<b>]]>&e;\x03</r>"));
  EXPECT_EQ(d.Attrs("", "q"), "say \"\x02\"");
  EXPECT_EQ(d.Values(""), "<b>ent\x03");
}

TEST(ControlBytes, ANulIsRefusedByNameAndTheValueStays) {
  const std::string nul("a\0b", 3);
  const std::string expected = "A document value cannot hold the byte #0 (NUL)";
  TQnDocument d(qnNoOwner);
  d.SetXmlString("<r a=\"old\">old</r>");
  try {
    d.SetValues("", nul);
    FAIL() << "a value with a NUL was taken";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), expected);
  }
  try {
    d.SetAttrs("", "a", nul);
    FAIL() << "an attribute with a NUL was taken";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), expected);
  }
  EXPECT_EQ(d.Values(""), "old");
  EXPECT_EQ(d.Attrs("", "a"), "old");
}

TEST(ControlBytes, OnlyDocumentsWithoutControlBytesAreXmlForOtherReaders) {
  if (RunTool("command -v xmllint >/dev/null") != 0) GTEST_SKIP() << "xmllint is not installed";
  TQnDocument d(qnNoOwner);
  d.SetXmlString("<r><v/></r>");
  d.SetValues("v", "plain & <text>");
  const auto plain = TempPath("plain.xml");
  d.SaveToFile(plain.string());
  EXPECT_EQ(RunTool("xmllint --noout '" + plain.string() + "' 2>/dev/null"), 0);
  d.SetValues("v", "escape \x1B");
  const auto control = TempPath("with-control.xml");
  d.SaveToFile(control.string());
  EXPECT_NE(RunTool("xmllint --noout '" + control.string() + "' 2>/dev/null"), 0);
}

}  // namespace
}  // namespace qn
