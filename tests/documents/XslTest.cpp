// XSL transformation: compiled and cached stylesheets, the "qnmode"
// parameter, the loader, errors, and the transforms of documents. Outputs
// are checked byte for byte against xsltproc on the same stylesheet and
// input.
#include <gtest/gtest.h>

#include "qn/documents/qnDocs.h"
#include "qn/documents/qnDocuments_Dom.h"
#include "qn/documents/qnXsls.h"
#include "tests/documents/DocTestSupport.h"

namespace qn {
namespace {

using test::W;

using test::Fixture;
using test::ReadFile;
using test::RunTool;
using test::TempPath;
using test::WriteFile;

std::string XslDir() { return std::string(QN_FIXTURES) + "/documents/xsl"; }
std::string XslPath(const std::string& Name) { return XslDir() + "/" + Name; }

std::string Quote(const std::string& S) {
  std::string q = "'";
  for (char c : S) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

// What xsltproc writes for the stylesheet and input file; Mode null passes
// no parameter.
std::string Xsltproc(const std::string& Stylesheet, const std::string& Input, const char* Mode) {
  std::string cmd = "xsltproc --nonet";
  if (Mode) cmd += " --stringparam qnmode " + Quote(Mode);
  cmd += " " + Quote(Stylesheet) + " " + Quote(Input);
  std::string out;
  EXPECT_EQ(RunTool(cmd, &out), 0) << cmd;
  return out;
}

std::u16string Wide(const std::string& Utf8) { return qnUtf8ToUtf16(Utf8); }

// The test data without the characters code page 1250 lacks, as a file
// and as narrow text.
struct TNarrowData {
  std::string Path = TempPath("data1250.xml").string();
  std::string Text;
  TNarrowData() {
    std::string utf8 = Fixture("xsl/data.xml");
    const size_t b = utf8.find("  <symbol>");
    utf8.erase(b, utf8.find('\n', b) + 1 - b);
    WriteFile(Path, utf8);
    Text = qnUtf8ToCp1250(utf8);
  }
};

TEST(Xsl, CachedTransformsAgreeWithXsltproc) {
  qnXslCacheClear();
  const std::string data = XslPath("data.xml");
  const std::u16string wideData = Wide(Fixture("xsl/data.xml"));
  TNarrowData narrow;
  struct TCase {
    const char* Stylesheet;
    const char* Mode;
  } cases[] = {{"mode.xsl", "edit"}, {"page.xsl", "edit"}, {"page.xsl", "náhled"}, {"text.xsl", "x"},
               {"include.xsl", "x"}};
  for (const auto& c : cases) {
    const std::string path = XslPath(c.Stylesheet);
    const std::string expected = Xsltproc(path, data, c.Mode);
    ASSERT_FALSE(expected.empty()) << c.Stylesheet;
    // Wide source: every character arrives; the result is windows-1250 text
    // with references for the characters the code page lacks.
    EXPECT_EQ(qnXslFileTransform(wideData, path, W(c.Mode)), qnCp1250ToUtf16(expected)) << c.Stylesheet;
    // Narrow source and result.
    EXPECT_EQ(qnXsl(narrow.Text, path, W(c.Mode)), Xsltproc(path, narrow.Path, c.Mode)) << c.Stylesheet;
  }
  EXPECT_EQ(qnXslCacheCount(), 4);
}

TEST(Xsl, ModeParameterPersistsOnTheCachedProcessor) {
  qnXslCacheClear();
  TNarrowData data;
  const std::string path = XslPath("mode.xsl");
  // A fresh processor without mode leaves the stylesheet's default.
  EXPECT_EQ(qnXsl(data.Text, path, ""), Xsltproc(path, data.Path, nullptr));
  EXPECT_NE(qnXsl(data.Text, path, "").find(W("rezim=\"výchozí\"")), std::string::npos);
  // With a mode, then without: the empty text, and it stays.
  EXPECT_EQ(qnXsl(data.Text, path, "edit"), Xsltproc(path, data.Path, "edit"));
  TXslTransformer* t = FindCachedXsl(path);
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->ModeSet());
  EXPECT_EQ(qnXsl(data.Text, path, ""), Xsltproc(path, data.Path, ""));
  EXPECT_FALSE(t->ModeSet());
  EXPECT_EQ(qnXsl(data.Text, path, ""), Xsltproc(path, data.Path, ""));
  EXPECT_EQ(qnXslCacheCount(), 1);

  // The same holds for a transformer of its own.
  TXslTransformer own;
  own.LoadFromUrl(path);
  EXPECT_NE(own.Transform(data.Text, "").find("rezim=\"v"), std::string::npos);
  EXPECT_NE(own.Transform(data.Text, "a").find("rezim=\"a\""), std::string::npos);
  EXPECT_NE(own.Transform(data.Text, "").find("rezim=\"\""), std::string::npos);
  EXPECT_NE(own.Transform(data.Text, "").find("rezim=\"\""), std::string::npos);
}

TEST(Xsl, CacheKeysIgnoreCaseAndSurroundingBlanks) {
  qnXslCacheClear();
  TNarrowData data;
  const std::string path = XslPath("text.xsl");
  const std::string first = qnXsl(data.Text, path, "");
  // Letter case: the first transformer serves, though no such file exists.
  std::string upper = path;
  for (size_t i = upper.size() - 8; i < upper.size(); ++i)
    if (upper[i] >= 'a' && upper[i] <= 'z') upper[i] = static_cast<char>(upper[i] - 'a' + 'A');
  EXPECT_EQ(qnXsl(data.Text, upper, ""), first);
  // Blanks around the path find the same entry instead of compiling anew.
  EXPECT_EQ(qnXsl(data.Text, "  " + path + " \t", ""), first);
  EXPECT_EQ(qnXslCacheCount(), 1);
  EXPECT_EQ(FindCachedXsl(" " + path + " "), FindCachedXsl(path));
  qnXslCacheClear();
  EXPECT_EQ(qnXslCacheCount(), 0);
  EXPECT_EQ(FindCachedXsl(path), nullptr);
}

TEST(Xsl, FailuresRaiseAndCacheNothing) {
  qnXslCacheClear();
  TNarrowData data;
  const std::string broken = TempPath("broken.xsl").string();
  WriteFile(broken, "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>");
  const std::string bad = TempPath("bad.xsl").string();
  WriteFile(bad,
            "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
            "<xsl:template match='/'><xsl:value-of select='1 +'/></xsl:template></xsl:stylesheet>");
  struct TCase {
    std::string Path;
    const char* Part;  // of the message
  } cases[] = {
      {broken, "line 1"},
      {bad, "xsl:value-of"},
      {TempPath("missing.xsl").string(), "missing.xsl"},
  };
  for (const auto& c : cases) {
    try {
      qnXsl(data.Text, c.Path, "");
      ADD_FAILURE() << c.Path;
    } catch (const Exception& e) {
      EXPECT_NE(e.Message().find(c.Part), std::string::npos) << c.Path << ": " << e.Message();
    }
  }
  EXPECT_EQ(qnXslCacheCount(), 0);
  // A malformed source raises with the parser's reason; the stylesheet stays.
  try {
    qnXsl("<pacient><jmeno></pacient>", XslPath("text.xsl"), "");
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find("line 1"), std::string::npos) << e.Message();
  }
  EXPECT_EQ(qnXslCacheCount(), 1);
  // xsl:message with terminate stops the transformation with its text.
  const std::string stop =
      "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
      "<xsl:template match='/'><xsl:message terminate='yes'>konec zde</xsl:message></xsl:template>"
      "</xsl:stylesheet>";
  // A failure at run time carries the error, not libxslt's debug trace of
  // the templates it ran.
  const std::string undeclared =
      "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
      "<xsl:template match='/'><b><xsl:apply-templates/></b></xsl:template>"
      "<xsl:template match='a'><xsl:value-of select='$nikde'/></xsl:template>"
      "</xsl:stylesheet>";
  const struct {
    const std::string& Sheet;
    const char* Part;
  } runtime[] = {{stop, "konec zde"}, {undeclared, "nikde"}};
  for (const auto& c : runtime) {
    try {
      qnXslString("<a><c/></a>", c.Sheet, "");
      ADD_FAILURE() << c.Part;
    } catch (const Exception& e) {
      const std::string m = e.Message();
      EXPECT_NE(m.find(c.Part), std::string::npos) << m;
      for (const char* trace : {"xsltProcessOneNode", "Creating sub-dictionary", "xsltApplyTemplates",
                                "xsltDefaultProcessOneNode", "xsltApplySequenceConstructor", "Registered"})
        EXPECT_EQ(m.find(trace), std::string::npos) << trace << " in: " << m;
    }
  }
}

TEST(Xsl, FailedLoadKeepsTheKeyAndPassesTextThrough) {
  const std::string broken = TempPath("broken2.xsl").string();
  WriteFile(broken, "<nic");
  TXslTransformer t;
  EXPECT_THROW(t.LoadFromUrl(" " + broken), Exception);
  EXPECT_EQ(t.Key(), broken);
  EXPECT_FALSE(t.HasProcessor());
  t.LoadFromUrl(broken);  // the same key: nothing happens
  EXPECT_EQ(t.Transform("<a/>", "m"), "<a/>");
  EXPECT_EQ(t.Transform(u"<a/>", "m"), u"<a/>");
}

TEST(Xsl, TextStylesheets) {
  const std::string data = W("<a x='š'><b>1</b><b>2</b></a>");
  const std::string sum =
      "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
      "<xsl:output method='text'/><xsl:param name='qnmode'/>"
      "<xsl:template match='/a'><xsl:value-of select='concat(@x, sum(b), $qnmode)'/></xsl:template>"
      "</xsl:stylesheet>";
  EXPECT_EQ(qnXslString(data, sum, W("ž")), W("š3ž"));
  EXPECT_EQ(qnXslTransform(qnCp1250ToUtf16(data), qnCp1250ToUtf16(sum), u"m"), qnCp1250ToUtf16(W("š3m")));
  // A wide stylesheet keeps every character; what code page 1250 lacks
  // comes out as a reference.
  const std::u16string greek =
      u"<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
      u"<xsl:output method='xml' omit-xml-declaration='yes'/>"
      u"<xsl:template match='/'><r>\u03b1\u017e</r></xsl:template></xsl:stylesheet>";
  EXPECT_EQ(qnXslTransform(u"<a/>", greek, u""), u"<r>&#945;\u017e</r>\n");
  // No stylesheet: the source comes back unchanged.
  EXPECT_EQ(qnXslTransform(u"<nic", u"", u"m"), u"<nic");
  EXPECT_EQ(qnXslString("<nic", "  ", "m"), "<nic");
  // A declared encoding inside a text is not taken for bytes.
  const std::string declared = W("<?xml version='1.0' encoding='UTF-8'?><a x='čř'><b>5</b></a>");
  EXPECT_EQ(qnXslString(declared, sum, ""), W("čř5"));
  // A stylesheet given as text resolves no external reference.
  const std::string include = "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
                              "<xsl:include href='" +
                              XslPath("part/lek.xsl") + "'/></xsl:stylesheet>";
  EXPECT_THROW(qnXslString(data, include, ""), Exception);
  const std::string doc = "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
                          "<xsl:output method='text'/><xsl:template match='/'>[<xsl:value-of select=\"document('" +
                          XslPath("part/kody.xml") + "')/kody/kod\"/>]</xsl:template></xsl:stylesheet>";
  try {
    EXPECT_EQ(qnXslString(data, doc, ""), "[]");
  } catch (const Exception&) {
    // Refusing the document outright is as good.
  }
}

// Replaces every From in S by To.
std::string Replaced(std::string S, const std::string& From, const std::string& To) {
  for (size_t at = S.find(From); at != std::string::npos; at = S.find(From, at + To.size()))
    S.replace(at, From.size(), To);
  return S;
}

TEST(Xsl, ValuesWithControlBytesTransformByEveryRoute) {
  // A document value holds control bytes, as documents keep them. xsltproc
  // cannot read them: it transforms the same document with letters in their
  // place, and its output with the bytes put back is what each route gives,
  // in each output method.
  qnXslCacheClear();
  const std::string value = "a\x01" "b\x1B[1m";
  const std::string letters = "aKbZ[1m";
  auto source = [](const std::string& V) {
    TQnDocument d(qnNoOwner);
    d.SetXmlString("<r><v/><w/></r>");
    d.SetValues("v", V);
    d.SetAttrs("w", "a", V);
    return d.XmlString();
  };
  const std::string data = source(value);
  const std::string lettersPath = TempPath("control-letters.xml").string();
  WriteFile(lettersPath, source(letters));
  for (const char* method : {"text", "xml", "html"}) {
    const std::string sheet =
        std::string("<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
                    "<xsl:output method='") +
        method +
        "' encoding='windows-1250'/><xsl:template match='/'><html><body>"
        "<p title='{r/v}'><xsl:value-of select='concat(r/v, \" \", string-length(r/v), r/w/@a)'/></p>"
        "<input value='{r/w/@a}'/><xsl:copy-of select='r'/><!-- <xsl:value-of select='r/v'/> -->"
        "<script>var v = '<xsl:value-of select='r/v'/>';</script></body></html></xsl:template></xsl:stylesheet>";
    const std::string path = TempPath(std::string("control-") + method + ".xsl").string();
    WriteFile(path, sheet);
    const std::string expected = Replaced(Xsltproc(path, lettersPath, nullptr), letters, value);
    // Each byte is one character to the stylesheet, as in the document.
    ASSERT_NE(expected.find(value + " 7"), std::string::npos) << method << ": " << expected;
    const std::u16string wide = qnCp1250ToUtf16(expected);
    EXPECT_EQ(qnXslString(data, sheet, ""), expected) << method;
    EXPECT_EQ(qnXslTransform(qnCp1250ToUtf16(data), qnCp1250ToUtf16(sheet), u""), wide) << method;
    EXPECT_EQ(qnXsl(data, path, ""), expected) << method;
    EXPECT_EQ(qnXslFileTransform(qnCp1250ToUtf16(data), path, ""), wide) << method;
    TQnDocument d(qnNoOwner);
    d.SetXmlString(data);
    EXPECT_EQ(d.TransformByFile(path, ""), expected) << method;
  }
}

TEST(Xsl, SavedDocumentsWithControlBytesReadByStylesheets) {
  // A document the program saved with control bytes in its values, read by
  // a stylesheet given by path through document(), and by a stylesheet it
  // includes, in each encoding the document can be saved in. xsltproc runs
  // the same files with letters in place of the bytes.
  qnXslCacheClear();
  const std::string value = "a\x01" "b\x1B[1m";
  const std::string letters = "aKbZ[1m";
  const std::string part =
      "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
      "<xsl:template name='part'><part><xsl:copy-of select=\"document('data.xml')/r\"/></part></xsl:template>"
      "</xsl:stylesheet>";
  const std::string input = TempPath("control-input.xml").string();
  WriteFile(input, "<a/>");
  for (const char* encoding : {"windows-1250", "UTF-8", "UTF-16"}) {
    for (const char* method : {"text", "xml"}) {
      const std::string main =
          std::string("<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
                      "<xsl:include href='part.xsl'/><xsl:output method='") +
          method +
          "' encoding='windows-1250'/><xsl:template match='/'><out>"
          "<xsl:variable name='d' select=\"document('data.xml')/r\"/><main a='{$d/w/@a}'>"
          "<xsl:value-of select=\"concat($d/v, ' ', string-length($d/v), $d/w/@a)\"/></main>"
          "<xsl:call-template name='part'/></out></xsl:template></xsl:stylesheet>";
      // The same stylesheets beside the document with the bytes and beside
      // the one with letters.
      auto folder = [&](const std::string& Name, const std::string& V) {
        const std::filesystem::path dir = TempPath(std::string("control-") + Name + "-" + encoding + "-" + method);
        std::filesystem::create_directories(dir);
        TQnDocument d(qnNoOwner);
        d.SetXmlString("<r><v/><w/></r>");
        d.SetValues("v", V);
        d.SetAttrs("w", "a", V);
        d.SetEncoding(encoding);
        d.SaveToFile((dir / "data.xml").string());
        WriteFile((dir / "main.xsl").string(), main);
        WriteFile((dir / "part.xsl").string(), part);
        return (dir / "main.xsl").string();
      };
      const std::string path = folder("bytes", value);
      const std::string saved = ReadFile((std::filesystem::path(path).parent_path() / "data.xml").string());
      ASSERT_NE(saved.find(std::string(encoding) == "UTF-16" ? std::string("\x01\0", 2) : "\x01"), std::string::npos)
          << encoding;
      const std::string expected = Replaced(Xsltproc(folder("letters", letters), input, nullptr), letters, value);
      // Each byte one character; the value from both stylesheets.
      ASSERT_NE(expected.find(value + " 7" + value), std::string::npos) << encoding << ", " << method << ": "
                                                                         << expected;
      size_t seen = 0;
      for (size_t at = expected.find(value); at != std::string::npos; at = expected.find(value, at + 1)) ++seen;
      ASSERT_EQ(seen, std::string(method) == "text" ? 3u : 5u) << encoding << ", " << method << ": " << expected;
      EXPECT_EQ(qnXsl("<a/>", path, ""), expected) << encoding << ", " << method;
      EXPECT_EQ(qnXslFileTransform(u"<a/>", path, ""), qnCp1250ToUtf16(expected)) << encoding << ", " << method;
    }
  }
  // A malformed include fails with the parser's reason, placed as with
  // letters in place of the bytes.
  const std::string broken = TempPath("control-broken.xsl").string();
  const std::string brokenPart = TempPath("control-broken-part.xsl").string();
  WriteFile(broken, "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
                    "<xsl:include href='control-broken-part.xsl'/></xsl:stylesheet>");
  const auto errorWith = [&](const std::string& Text) {
    qnXslCacheClear();
    WriteFile(brokenPart, "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>\n"
                          "<xsl:template name='part'>" + Text + "</x></xsl:template></xsl:stylesheet>");
    return test::ErrorOf([&] { qnXsl("<a/>", broken, ""); });
  };
  const std::string reason = errorWith("qq");
  EXPECT_NE(reason.find("(line 2, column "), std::string::npos) << reason;
  EXPECT_EQ(errorWith("\x01\x1B"), reason);
  qnXslCacheClear();
}

TEST(Xsl, MalformedSourcesRaiseAsWithoutControlBytes) {
  // Control bytes do not change what a malformed source raises, nor where;
  // a NUL after the document element is extra content like any other.
  const std::string sheet =
      "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
      "<xsl:output method='text'/><xsl:template match='/'>x</xsl:template></xsl:stylesheet>";
  const struct {
    std::string Text, Letters;
  } cases[] = {
      {"<r>\x01\x02</x>", "<r>qq</x>"},
      {"<r a='\x01'>\x01</r><junk", "<r a='q'>q</r><junk"},
      {std::string("<r>a</r>\0<junk", 14), "<r>a</r>x<junk"},
      {std::string("<r>\x01</r>\n\0", 11), "<r>q</r>\nx"},
  };
  for (const auto& c : cases) {
    const std::string expected = test::ErrorOf([&] { qnXslString(c.Letters, sheet, ""); });
    ASSERT_NE(expected.find("(line "), std::string::npos) << c.Letters << ": " << expected;
    EXPECT_EQ(test::ErrorOf([&] { qnXslString(c.Text, sheet, ""); }), expected) << c.Letters;
  }
}

TEST(Xsl, TransformationsWriteNoFiles) {
  const std::string target = TempPath("written.xml").string();
  std::string text = ReadFile(XslPath("write.xsl"));
  const std::string param = "<xsl:param name=\"target\"/>";
  text.replace(text.find(param), param.size(), "<xsl:param name=\"target\" select=\"'" + target + "'\"/>");
  const std::string copy = TempPath("write.xsl").string();
  WriteFile(copy, text);
  EXPECT_THROW(qnXsl("<a/>", copy, ""), Exception);
  EXPECT_FALSE(std::filesystem::exists(target));
}

std::string HookedLoad(const std::string& URL, bool) {
  if (URL == "http://server/forms/main.xsl")
    return "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
           "<xsl:import href='common.xsl'/><xsl:output method='text'/>"
           "<xsl:template match='/'><xsl:call-template name='hello'/></xsl:template></xsl:stylesheet>";
  if (URL == "http://server/forms/common.xsl")
    return "<?xml version='1.0' encoding='windows-1250'?>"
           "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
           "<xsl:template name='hello'>ahoj \xe8\xedslo</xsl:template></xsl:stylesheet>";
  throw Exception("Not found " + URL);
}

TEST(Xsl, StylesheetsThroughTheDocumentLoader) {
  qnXslCacheClear();
  EXPECT_THROW(qnXsl("<a/>", "http://server/forms/main.xsl", ""), Exception);  // no loader yet
  DocLoadFromURL = HookedLoad;
  EXPECT_EQ(qnXsl("<a/>", "http://server/forms/main.xsl", ""), W("ahoj číslo"));
  EXPECT_THROW(qnXsl("<a/>", "http://server/forms/other.xsl", ""), Exception);
  DocLoadFromURL = nullptr;
  // Cached: no loader needed any more.
  EXPECT_EQ(qnXsl("<a/>", "HTTP://server/forms/main.xsl", ""), W("ahoj číslo"));
  qnXslCacheClear();
  // A local file named with "file:".
  EXPECT_EQ(qnXsl("<pacient><jmeno>J</jmeno></pacient>", "file:" + XslPath("text.xsl"), ""), "J;0;");
  qnXslCacheClear();
}

// A query that fails as the database answers a bad statement.
class TFailingQuery : public TQnLoaderDataSet {
 public:
  void SetConnection(const std::string&) override {}
  void SetUserName(const std::string&) override {}
  void SetPassword(const std::string&) override {}
  void SetRole(const std::string&) override {}
  void SetPath(const std::string&) override {}
  void SetConnectionMode(const std::string&) override {}
  void SetSql(const std::string& V) override { FSql = V; }
  bool EoF() override { return true; }
  void GetAsXml(const std::string&, TQnDocument*) override {}
  std::string GetAsXmlText(const std::string&) override {
    throw Exception("Dynamic SQL Error\r\nToken unknown - line 1, column 7\r\n" + FSql);
  }
  std::string FieldName(int) override { return {}; }
  std::string FieldText(const std::string&) override { return {}; }

 private:
  std::string FSql;
};

// A stylesheet that imports a "db" URL which fails to load (no data access,
// a failing query): every route's message names the URL as libxslt and the
// loader write it, with the password masked and nothing else changed (the
// message for the password "***" itself is the same text).
TEST(Xsl, FailingDbImportShowsNoPassword) {
  qnXslCacheClear();
  DocLoadFromURL = [](const std::string& URL, bool) { return LoadUrlDirect(URL); };
  const std::string path = TempPath("db-import.xsl").string();
  const auto messageFor = [&](const std::string& Password, const std::function<void()>& Route) {
    WriteFile(path,
              "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
              "<xsl:import href='db:///xml?user=SYSDBA&amp;password=" +
                  Password +
                  "&amp;sql=select'/>"
                  "<xsl:template match='/'>x</xsl:template></xsl:stylesheet>");
    return ErrorOf(Route);
  };
  const std::pair<const char*, std::function<void()>> routes[] = {
      {"qnXsl", [&] { qnXsl("<a/>", path, ""); }},
      {"qnXslFileTransform", [&] { qnXslFileTransform(u"<a/>", path, ""); }},
  };
  const std::pair<const char*, TQnDataSetFactory> loaders[] = {
      {"no data access", nullptr},
      {"failing query", [] { return std::unique_ptr<TQnLoaderDataSet>(new TFailingQuery); }},
  };
  for (const auto& [loader, factory] : loaders) {
    CreateDataSetHook = factory;
    for (const auto& [route, run] : routes) {
      const std::string shown = messageFor("S3cretPw", run);
      EXPECT_EQ(shown.find("S3cretPw"), std::string::npos) << loader << ", " << route << ": " << shown;
      EXPECT_NE(shown.find("password=***"), std::string::npos) << loader << ", " << route << ": " << shown;
      // The loader's reason and libxslt's message, each on its own line.
      EXPECT_NE(shown.find("\ncompilation error: "), std::string::npos) << loader << ", " << route << ": " << shown;
      EXPECT_EQ(shown, messageFor("***", run)) << loader << ", " << route;
    }
  }
  CreateDataSetHook = nullptr;
  DocLoadFromURL = nullptr;
  EXPECT_EQ(qnXslCacheCount(), 0);
}

// --- the transforms a document offers

TEST(Xsl, DocumentTransforms) {
  qnXslCacheClear();
  TQnDocument d(qnNoOwner);
  d.LoadFromFile(XslPath("data.xml"));
  const std::string path = XslPath("mode.xsl");
  // The whole document: nothing of it is lost on the way.
  const std::string whole = d.TransformByFile(path, "ignored");
  EXPECT_EQ(whole, Xsltproc(path, XslPath("data.xml"), "empty"));
  EXPECT_NE(whole.find("&#945; &#10003;"), std::string::npos);

  const std::string count =
      "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
      "<xsl:output method='text'/><xsl:param name='qnmode' select=\"'-'\"/>"
      "<xsl:template match='/'><xsl:value-of select='concat(count(//*), name(*), $qnmode)'/></xsl:template>"
      "</xsl:stylesheet>";
  EXPECT_EQ(d.TransformBy(count), "6pacient-");
  // The current element alone is the source.
  d.DocAccessPath("lek[2]");
  EXPECT_EQ(d.XTransformBy(count, "m"), "1lekm");
  d.DocRelease();
  // Namespaces declared above the element come along with it.
  TQnDocument n(qnNoOwner);
  n.SetXmlString("<a xmlns:p='urn:p' xmlns='urn:d'><p:b x='1'><c/></p:b></a>");
  n.DocAccessPath("*");
  const std::string before = n.XXmlString();
  EXPECT_EQ(before, "<p:b xmlns:p=\"urn:p\" xmlns=\"urn:d\" x=\"1\"><c/></p:b>");
  EXPECT_EQ(n.XTransformBy("<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform' "
                           "xmlns:q='urn:p' xmlns:d='urn:d'><xsl:output method='text'/>"
                           "<xsl:template match='/'><xsl:value-of select='concat(count(q:b/d:c), q:b/@x)'/>"
                           "</xsl:template></xsl:stylesheet>",
                           ""),
            "11");
  EXPECT_EQ(n.XXmlString(), before);  // the tree itself is untouched
  n.DocRelease();
  d.DocAccessPath("symbol");
  // Text output takes references too for what the code page lacks.
  EXPECT_EQ(d.XTransformByFile(XslPath("text.xsl"), ""), "&#945; &#10003;");
  d.DocRelease();
  // No stylesheet: the source as it is.
  EXPECT_EQ(d.TransformBy(""), d.XmlString());
}

TEST(Xsl, CloneFromXsl) {
  TQnDocument source(qnNoOwner);
  source.LoadFromFile(XslPath("data.xml"));
  TQnDocument d(qnNoOwner);
  d.SetEncoding("UTF-8");
  test::TRecorder r;
  d.ConnectComponent(&r);
  d.CloneFromXsl(qnUtf8ToCp1250(ReadFile(XslPath("mode.xsl"))), &source);
  EXPECT_EQ(r.Events, (std::vector<test::TEvent>{{6, "null"}}));
  EXPECT_EQ(d.Encoding(), "windows-1250");
  EXPECT_EQ(d.XId(), "karta");
  EXPECT_EQ(d.Attrs("", "rezim"), W("výchozí"));
  EXPECT_EQ(d.Values("symbol"), "? ?");  // code page 1250 reads what it can
  EXPECT_EQ(qnUtf8ToUtf16(qnTextContent(xmlDocGetRootElement(d.Dom())->last)), u"\u03b1 \u2713");
  EXPECT_THROW(d.CloneFromXsl("<xsl:stylesheet", &source), Exception);
  d.DisconnectComponent(&r);
}

}  // namespace
}  // namespace qn
