// Text forms at their edges: UTF-16 input keeps its declared encoding,
// XXmlContent is the Encoding form as wide text, and saving never empties
// or opens up the file it replaces.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "qn/documents/qnDocuments_Dom.h"
#include "tests/documents/DocTestSupport.h"

namespace qn {
namespace {

using test::W;

using test::ReadFile;
using test::RunTool;
using test::TempPath;
using test::WriteFile;

std::string Utf16(const std::string& Ascii, bool Little, bool Bom) {
  std::string out;
  if (Bom) out = Little ? "\xFF\xFE" : "\xFE\xFF";
  for (char c : Ascii) {
    out += Little ? c : '\0';
    out += Little ? '\0' : c;
  }
  return out;
}

TEST(TextForms, Utf16TextKeepsItsDeclaredEncoding) {
  const std::string declared = "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>x</a>";
  struct TCase {
    const char* Name;
    std::string Bytes;
    const char* Encoding;
  } cases[] = {
      {"little endian with mark", Utf16(declared, true, true), "UTF-16"},
      {"big endian with mark", Utf16(declared, false, true), "UTF-16"},
      {"little endian without mark", Utf16(declared, true, false), "UTF-16"},
      {"mark without declaration", Utf16("<a>x</a>", true, true), "windows-1250"},
  };
  for (const auto& c : cases) {
    const auto file = TempPath("u16.xml");
    WriteFile(file, c.Bytes);
    TQnDocument d(qnNoOwner);
    ASSERT_NO_THROW(d.LoadFromFile(file.string())) << c.Name;
    EXPECT_EQ(d.XXmlString().empty(), false) << c.Name;
    EXPECT_EQ(d.Encoding(), c.Encoding) << c.Name;
    d.DocAccessPath("/a");
    EXPECT_EQ(d.XText(), "x") << c.Name;
    d.DocRelease();
  }
  // Saved again in UTF-16, another parser reads it back.
  const auto file = TempPath("u16.xml");
  WriteFile(file, Utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>\x01</a>", true, true));
  TQnDocument d(qnNoOwner);
  d.SetXml(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>\u010D\u4E2D</a>");
  EXPECT_EQ(d.Encoding(), "UTF-16");
  d.SaveToFile(file.string());
  EXPECT_EQ(RunTool("xmllint --noout " + file.string() + " 2>&1"), 0);
  std::string out;
  ASSERT_EQ(RunTool("/usr/bin/python3 -c \"import sys, xml.dom.minidom as m; "
                    "sys.stdout.buffer.write(m.parse(sys.argv[1]).documentElement.firstChild.data.encode('utf-8'))\" " +
                        file.string(),
                    &out),
            0);
  EXPECT_EQ(out, "\xC4\x8D\xE4\xB8\xAD");
  TQnDocument back(qnNoOwner);
  back.LoadFromFile(file.string());
  EXPECT_EQ(back.Encoding(), "UTF-16");
  EXPECT_EQ(back.Xml(), d.Xml());
}

TEST(TextForms, ContentOfChildElementsIsTheEncodingForm) {
  TQnDocument d(qnNoOwner);
  d.SetXml(u"<a><b>1\n2</b>text<c t='\u4E2D'>\u010D\u4E2D</c></a>");
  // In windows-1250: CR LF line breaks and references for what the code
  // page lacks, in the wide form as in the plain one.
  EXPECT_EQ(d.XXmlContentString(), W("<b>1\r\n2</b><c t=\"&#20013;\">č&#20013;</c>"));
  EXPECT_EQ(d.XXmlContent(), u"<b>1\r\n2</b><c t=\"&#20013;\">\u010D&#20013;</c>");
  d.SetEncoding("UTF-8");
  EXPECT_EQ(d.XXmlContent(), u"<b>1\n2</b><c t=\"\u4E2D\">\u010D\u4E2D</c>");
  d.SetEncoding("ISO-8859-2");
  EXPECT_EQ(d.XXmlContent(), u"<b>1\r\n2</b><c t=\"&#20013;\">\u010D&#20013;</c>");
  // In UTF-16 the pieces carry no byte-order mark each.
  d.SetEncoding("UTF-16");
  EXPECT_EQ(d.XXmlContentString(), Utf16("<b>1\n2</b><c t=\"", true, false) + std::string("\x2D\x4E", 2) +
                                       Utf16("\">", true, false) + std::string("\x0D\x01\x2D\x4E", 4) +
                                       Utf16("</c>", true, false));
  // Without child elements it is the element's text.
  d.DocAccessPath("c");
  EXPECT_EQ(d.XXmlContent(), u"\u010D\u4E2D");
  d.DocRelease();
  // The wide form parses back to the same children.
  TQnDocument back(qnNoOwner);
  back.SetXml(u"<a>" + d.XXmlContent() + u"</a>");
  EXPECT_EQ(back.XXml(), u"<a><b>1\n2</b><c t=\"\u4E2D\">\u010D\u4E2D</c></a>");
}

TEST(TextForms, AnElementOnItsOwnCarriesTheNamespacesItUses) {
  TQnDocument d(qnNoOwner);
  d.SetXml(u"<r xmlns='urn:d' xmlns:p='urn:p' xmlns:q='urn:q' xmlns:u='urn:unused'>"
           u"<p:a q:x='1'><b/><p:c xmlns:q='urn:q2' q:y='2'/></p:a><e/></r>");
  struct {
    const char* path;
    const char* xml;
  } cases[] = {
      // The default namespace of b, p of a and c, q of a's attribute; u is
      // used by nothing and stays out; c's own q wins over the inherited one.
      {"*[1]", "<p:a xmlns=\"urn:d\" xmlns:p=\"urn:p\" xmlns:q=\"urn:q\" q:x=\"1\"><b/>"
               "<p:c xmlns:q=\"urn:q2\" q:y=\"2\"/></p:a>"},
      {"*[1]/*[2]", "<p:c xmlns:q=\"urn:q2\" xmlns:p=\"urn:p\" q:y=\"2\"/>"},
      {"*[2]", "<e xmlns=\"urn:d\"/>"},
  };
  for (const auto& c : cases) {
    d.DocAccessPath(c.path);
    const std::string piece = d.XXmlString();
    d.DocRelease();
    EXPECT_EQ(piece, c.xml) << c.path;
    // Each piece is a namespace-well-formed document by itself.
    const std::string file = TempPath("piece.xml").string();
    WriteFile(file, piece);
    EXPECT_EQ(RunTool("xmllint --noout " + file + " 2>&1"), 0) << piece;
  }
  // The whole document is written as it stands.
  EXPECT_EQ(d.XXmlString().rfind("<r xmlns=\"urn:d\" xmlns:p=\"urn:p\" xmlns:q=\"urn:q\" xmlns:u=\"urn:unused\"><p:a "
                                 "q:x=\"1\"><b/>",
                                 0),
            0u);
}

TEST(TextForms, SavingADocumentWithoutTreeKeepsTheFile) {
  const auto file = TempPath("kept.xml");
  WriteFile(file, "<old/>");
  TQnDocument d(qnNoOwner);
  EXPECT_THROW(d.SetXmlString("<a"), EDomParseError);
  EXPECT_ANY_THROW(d.SaveToFile(file.string()));
  EXPECT_EQ(ReadFile(file), "<old/>");
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".$$$"));
}

TEST(TextForms, SavingKeepsTheAccessRightsOfTheReplacedFile) {
  const auto file = TempPath("private.xml");
  WriteFile(file, "<old/>");
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  TQnDocument d(qnNoOwner);
  d.SaveToFile(file.string());
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadFile(file), "<?xml version=\"1.0\" encoding=\"windows-1250\"?>\r\n<dummy/>");
}

}  // namespace
}  // namespace qn

namespace qn {
namespace {

TEST(TextForms, CDataKeepsWhatTheCodePageLacks) {
  TQnDocument d(qnNoOwner);
  d.SetXmlString("<a><![CDATA[old]]></a>");
  // A carriage return cannot come from parsed text; a script's write can
  // bring one.
  d.DocAccessPath("/a/node()");
  qnDomSetCharData(d.State(), d.CurrentNode(), "x\r\xE4\xB8\xAD<&>\n");
  d.DocRelease();
  EXPECT_EQ(d.XmlString(), "<?xml version=\"1.0\" encoding=\"windows-1250\"?>\r\n"
                           "<a><![CDATA[x]]>&#xD;<![CDATA[]]>&#20013;<![CDATA[<&>\r\n]]></a>");
  // Another parser reads the same characters back.
  const auto file = TempPath("cdata.xml");
  WriteFile(file, d.XmlString());
  std::string out;
  ASSERT_EQ(RunTool("/usr/bin/python3 -c \"import sys, xml.dom.minidom as m; "
                    "a = m.parse(sys.argv[1]).documentElement; "
                    "sys.stdout.buffer.write(''.join(n.data for n in a.childNodes).encode('utf-8'))\" " +
                        file.string(),
                    &out),
            0);
  EXPECT_EQ(out, "x\r\xE4\xB8\xAD<&>\n");
  TQnDocument back(qnNoOwner);
  back.SetXmlString(d.XmlString());
  back.DocAccessPath("/a");
  EXPECT_EQ(back.XText(), qnUtf8ToCp1250("x\r\xE4\xB8\xAD<&>\n"));
  back.DocRelease();
}

// Text written piece by piece gives the bytes of the same text in a node:
// every byte of the code page, the escapes, line breaks and the five
// undefined bytes as references. A NUL makes no node at all.
TEST(TextForms, CharactersWrittenAloneAreThoseOfATextNode) {
  std::string every;
  for (int b = 1; b < 256; ++b) every += static_cast<char>(b);
  const std::string cases[] = {every, "", "plain", "a&b<c>d\"e'f", "x\r\ny\nz\r",
                               qnUtf8ToCp1250("Žluťoučký kůň"), "\x81\x83\x88\x90\x98"};
  for (const std::string& text : cases) {
    TQnDocument d(qnNoOwner);
    d.SetXmlString("<a/>");
    d.DocAccessPath("/a");
    qnDomAppendChild(d.State(), d.CurrentElement(), qnDomCreateText(d.State(), qnToUtf8(text)));
    d.DocRelease();
    std::string alone = "<?xml version=\"1.0\" encoding=\"windows-1250\"?>\r\n<a>";
    qnAppendCp1250Chars(alone, text);
    alone += "</a>";
    EXPECT_EQ(alone, d.XmlString()) << text;
  }
  TQnDocument d(qnNoOwner);
  EXPECT_THROW(qnDomCreateText(d.State(), std::string("a\0b<", 5)), Exception);
}

}  // namespace
}  // namespace qn
