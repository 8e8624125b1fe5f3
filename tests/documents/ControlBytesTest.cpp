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
using test::ErrorOf;
using test::WriteFile;

std::string RootText(TQnDocument& D) { return qnTextContent(xmlDocGetRootElement(D.State().Dom)); }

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

TEST(ControlBytes, InMarkupAControlByteIsStillAnError) {
  const char* cases[] = {
      "<r\x01/>",
      "<r></r\x01>",
      "<?p\x01 x?><r/>",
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

// The first namespace name of the document element, as the tree holds it.
std::string RootNamespace(TQnDocument& D) {
  xmlNodePtr root = xmlDocGetRootElement(D.State().Dom);
  return root && root->nsDef ? qnC(root->nsDef->href) : "(none)";
}

TEST(ControlBytes, NamespaceNamesWithControlBytesReadBack) {
  // A namespace name holds the control byte as an attribute value does,
  // beside a private-use character of the text that is no stand-in.
  for (const char byte : {'\x01', '\x05'}) {
    const std::string ns = std::string("urn:") + byte;
    const std::string text = "<a xmlns:p=\"" + ns + "\">\xEF\x9C\x81</a>";
    TQnDocument d(qnNoOwner);
    ASSERT_NO_THROW(d.SetXmlString(text)) << int(byte);
    EXPECT_EQ(RootNamespace(d), ns) << int(byte);
    EXPECT_EQ(RootText(d), "\xEF\x9C\x81") << int(byte);
    for (const char* encoding : {"windows-1250", "UTF-8", "UTF-16"}) {
      d.SetEncoding(encoding);
      const auto file = TempPath("control-namespace.xml");
      d.SaveToFile(file.string());
      TQnDocument back(qnNoOwner);
      ASSERT_NO_THROW(back.LoadFromFile(file.string())) << encoding << " " << int(byte);
      EXPECT_EQ(RootNamespace(back), ns) << encoding << " " << int(byte);
      EXPECT_EQ(RootText(back), "\xEF\x9C\x81") << encoding << " " << int(byte);
      const auto again = TempPath("control-namespace-again.xml");
      back.SaveToFile(again.string());
      EXPECT_EQ(ReadFile(again), ReadFile(file)) << encoding << " " << int(byte);
    }
  }
  // The program's own file with such a declaration, and every other value
  // in it, loads again.
  TQnDocument d(qnNoOwner);
  d.SetXmlString("<r><v/></r>");
  d.SetAttrs("", "xmlns:p", "urn:\x01");
  d.SetValues("v", "kept");
  const auto file = TempPath("control-namespace-own.xml");
  d.SaveToFile(file.string());
  TQnDocument back(qnNoOwner);
  ASSERT_NO_THROW(back.LoadFromFile(file.string()));
  EXPECT_EQ(RootNamespace(back), "urn:\x01");
  EXPECT_EQ(back.Values("v"), "kept");
}

TEST(ControlBytes, StandInsNeverMeetTheDocumentsOwnCharacters) {
  // One private-use character of each block the reader once used (U+F701,
  // U+E001, U+F0001) beside a control byte; in windows-1250 they are written
  // as references, which no scan of the text sees, and an entity adds one
  // more (U+E041).
  const std::string own = "\xEF\x9C\x81\xEE\x80\x81\xF3\xB0\x80\x81";
  const std::string value = own + "\x01";
  for (const char* encoding : {"windows-1250", "UTF-8", "UTF-16"}) {
    TQnDocument d(qnNoOwner);
    d.SetXmlString("<?xml version=\"1.0\" encoding=\"UTF-8\"?><r a=\"" + value + "\">" + value + "</r>");
    d.SetEncoding(encoding);
    const auto file = TempPath("three-blocks.xml");
    d.SaveToFile(file.string());
    TQnDocument back(qnNoOwner);
    ASSERT_NO_THROW(back.LoadFromFile(file.string())) << encoding;
    EXPECT_EQ(RootText(back), value) << encoding;
    const auto again = TempPath("three-blocks-again.xml");
    back.SaveToFile(again.string());
    EXPECT_EQ(ReadFile(again), ReadFile(file)) << encoding;

    // A document the program read without control bytes, given one, saved.
    TQnDocument read(qnNoOwner);
    read.SetXmlString("<?xml version=\"1.0\" encoding=\"UTF-8\"?><r><o>" + own + "</o><v/></r>");
    read.SetEncoding(encoding);
    read.SetValues("v", "a\x01");
    read.SaveToFile(file.string());
    TQnDocument reread(qnNoOwner);
    ASSERT_NO_THROW(reread.LoadFromFile(file.string())) << encoding;
    EXPECT_EQ(reread.Values("v"), "a\x01") << encoding;
    EXPECT_EQ(RootText(reread), own + "a\x01") << encoding;
  }
  TQnDocument refs(qnNoOwner);
  ASSERT_NO_THROW(refs.SetXmlString(
      "<!DOCTYPE r [<!ENTITY e \"&#xE041;\">]><r a=\"&#63233;\x02\">&#xE001;&e;&#983041;\x01</r>"));
  EXPECT_EQ(RootText(refs), "\xEE\x80\x81\xEE\x81\x81\xF3\xB0\x80\x81\x01");
  EXPECT_EQ(qnNodeValue(reinterpret_cast<xmlNodePtr>(xmlDocGetRootElement(refs.State().Dom)->properties)),
            "\xEF\x9C\x81\x02");
}

TEST(ControlBytes, ANulAfterTheDocumentElementIsExtraContent) {
  // As the same text with a letter for the NUL: libxml2 alone would take the
  // NUL for the end of the text and drop what follows.
  const std::string declared = "<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?>";
  auto withNul = [](const std::string& Before, const char* After) { return Before + '\0' + After; };
  const std::string texts[] = {
      withNul("<r>a</r>", "<junk"),
      withNul("<r>a</r>", ""),
      withNul("<r>\xC3\xA9</r>\n <!--c-->", " trailing"),
      withNul("<r a=\"\x02\">\x01</r>", "<junk"),
      withNul(declared + "<r>\xE8\x01</r>", "<junk"),
      // An encoding libxml2 knows by a name of its own, decoded by it alone.
      withNul("<?xml version=\"1.0\" encoding=\"ISO-LATIN-1\"?><r>\xE8</r>", "<junk"),
  };
  for (const std::string& text : texts) {
    std::string letter = text;
    letter[letter.find('\0')] = 'x';
    TQnDocument d(qnNoOwner);
    const std::string expected = ErrorOf([&] { d.SetXmlString(letter); });
    ASSERT_NE(expected.find("Extra content at the end of the document"), std::string::npos) << expected;
    EXPECT_EQ(ErrorOf([&] { d.SetXmlString(text); }), expected) << letter;
    EXPECT_EQ(d.ErrorSeverity(), 3) << letter;
    if (text.compare(0, 5, "<?xml") != 0) {
      const std::u16string wide = qnUtf8ToUtf16(text);
      EXPECT_EQ(ErrorOf([&] { d.SetXml(wide); }), ErrorOf([&] { d.SetXml(qnUtf8ToUtf16(letter)); })) << letter;
    }
    const auto file = TempPath("nul-after.xml");
    WriteFile(file, text);
    const std::string fromFile = ErrorOf([&] { d.LoadFromFile(file.string()); });
    WriteFile(file, letter);
    EXPECT_EQ(fromFile, ErrorOf([&] { d.LoadFromFile(file.string()); })) << letter;
  }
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

TEST(ControlBytes, ANulChangesNothingWhicheverWayItIsWritten) {
  // Refused before anything is made or taken away: no element of the path,
  // no earlier value of a list, no content of an element with mixed content.
  const std::string nul("a\0b", 3);
  const std::string original = "<r><e>one<!--c-->two</e><t>t</t></r>";
  const struct {
    const char* What;
    std::function<void(TQnDocument&)> Write;
  } ways[] = {
      {"SetValues", [&](TQnDocument& D) { D.SetValues("n/m", nul); }},
      {"SetValueT by a new path", [&](TQnDocument& D) { D.SetValueT("n/m", "", nul); }},
      {"SetValueT over mixed content", [&](TQnDocument& D) { D.SetValueT("e", "", nul); }},
      {"SetValuesEach", [&](TQnDocument& D) { D.SetValuesEach({{"t", "new"}, {"n", "new"}, {"e", nul}}); }},
      {"SetXText over mixed content",
       [&](TQnDocument& D) {
         D.DocAccessPath("e");
         try {
           D.SetXText(nul);
         } catch (...) {
           D.DocRelease();
           throw;
         }
         D.DocRelease();
       }},
  };
  for (const auto& way : ways) {
    TQnDocument d(qnNoOwner);
    d.SetXmlString(original);
    const std::string before = d.XmlString();
    EXPECT_EQ(ErrorOf([&] { way.Write(d); }), "A document value cannot hold the byte #0 (NUL)") << way.What;
    EXPECT_EQ(d.XmlString(), before) << way.What;
  }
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

TEST(ControlBytes, DocumentsInOtherEncodingsReadAsTheyStand) {
  // A stateful encoding shifts with the escape byte, which is no control
  // character there; a declared single-byte encoding keeps control bytes in
  // text, attribute values and sections like the program's own encodings.
  struct Case {
    const char* Name;
    std::string Text, Content, Attribute;
  } cases[] = {
      {"ISO-2022-JP", "<?xml version=\"1.0\" encoding=\"ISO-2022-JP\"?><r a=\"x\">\x1B$BF|K\\8l\x1B(B</r>",
       "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "x"},
      {"ISO-2022-JP with a control byte",
       "<?xml version=\"1.0\" encoding=\"ISO-2022-JP\"?><r a=\"\x02\">\x1B$BF|K\\\x1B(B\x01</r>",
       "\xE6\x97\xA5\xE6\x9C\xAC\x01", "\x02"},
      {"ISO-8859-2", "<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?><r a=\"\xB9\x02\">\x01<![CDATA[\xE8\x03]]></r>",
       "\x01\xC4\x8D\x03", "\xC5\xA1\x02"},
  };
  for (const Case& c : cases) {
    TQnDocument d(qnNoOwner);
    ASSERT_NO_THROW(d.SetXmlString(c.Text)) << c.Name;
    EXPECT_EQ(RootText(d), c.Content) << c.Name;
    EXPECT_EQ(qnNodeValue(reinterpret_cast<xmlNodePtr>(xmlDocGetRootElement(d.State().Dom)->properties)),
              c.Attribute)
        << c.Name;
  }
}

TEST(ControlBytes, ControlBytesInValuesBesideAnInternalSubset) {
  // Comments and instructions of an internal subset may hold quotes and
  // brackets of their own; the subset ends at its own "]>" all the same.
  const char* subsets[] = {
      "<!DOCTYPE r [<!-- it's --><!ENTITY e \"x\">]>",
      "<!DOCTYPE r [<?pi don't?><!ENTITY e \"x\">]>",
      "<!DOCTYPE r [<!-- [ --><!ENTITY e \"x\">]>",
      "<!DOCTYPE r [<!-- ] > --><!ENTITY e \"x\">]>",
      "<!DOCTYPE r [<!ENTITY e \"x\"><?pi a=\"]>\"?>]>",
      "<!DOCTYPE r [<!ENTITY e 'x'><!ATTLIST r b CDATA \"']>\">]>",
  };
  for (const char* subset : subsets) {
    TQnDocument d(qnNoOwner);
    ASSERT_NO_THROW(d.SetXmlString(std::string(subset) + "<r a=\"\x02\">&e;\x01</r>")) << subset;
    EXPECT_EQ(d.Values(""), "x\x01") << subset;
    EXPECT_EQ(d.Attrs("", "a"), "\x02") << subset;
  }
}

TEST(ControlBytes, SectionsAndCommentsWithControlBytesReadBack) {
  // A lone section takes an element's value in place, and a comment holds
  // what it is given: both are written as they stand.
  const std::string value("a\x01\x1B[1m\x1F", 7);
  for (const char* encoding : {"windows-1250", "UTF-8", "UTF-16", "ISO-8859-2", "ISO-2022-JP"}) {
    TQnDocument d(qnNoOwner);
    d.SetXmlString("<r><v><![CDATA[old]]></v><!--old--></r>");
    d.SetEncoding(encoding);
    d.SetValues("v", value);
    xmlNodePtr comment = xmlDocGetRootElement(d.State().Dom)->last;
    ASSERT_EQ(comment->type, XML_COMMENT_NODE);
    qnDomSetCharData(d.State(), comment, value);
    const auto file = TempPath("control-sections.xml");
    d.SaveToFile(file.string());

    TQnDocument back(qnNoOwner);
    ASSERT_NO_THROW(back.LoadFromFile(file.string())) << encoding;
    xmlNodePtr root = xmlDocGetRootElement(back.State().Dom);
    ASSERT_EQ(root->children->children->type, XML_CDATA_SECTION_NODE) << encoding;
    EXPECT_EQ(back.Values("v"), value) << encoding;
    EXPECT_EQ(qnNodeValue(root->last), value) << encoding;
  }
}

TEST(ControlBytes, AnErrorBesideControlBytesIsPlacedAsInTheText) {
  // The same error as in the text with letters for the control bytes: its
  // line and column are those of the text as it stands.
  const std::string declarations[] = {"", "<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?>"};
  const std::string texts[] = {"<r a=\"\x01\x02\">\x01\x01\x01\x01</r><x>", "<r>\x01<![CDATA[\x02\x03]]>\x04</x>",
                               "<r>\x01\n\x02\x03 &bad </r>"};
  for (const std::string& declaration : declarations) {
    for (const std::string& text : texts) {
      std::string letters = text;
      for (char& c : letters)
        if (c > 0 && c < 0x20 && c != '\n') c = 'q';
      TQnDocument d(qnNoOwner);
      const std::string expected = ErrorOf([&] { d.SetXmlString(declaration + letters); });
      ASSERT_NE(expected, "(nothing raised)") << letters;
      EXPECT_EQ(ErrorOf([&] { d.SetXmlString(declaration + text); }), expected) << letters;
    }
  }
}

}  // namespace
}  // namespace qn
