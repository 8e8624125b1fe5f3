// The document's life cycle and its text forms in and out: parsing,
// serialising in code page 1250 (checked by xmllint, python3's minidom and
// iconv), parse errors, files, URLs and external entities.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/rtl/rtlCodePage.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/documents/qnDocuments_Dom.h"
#include "tests/documents/DocTestSupport.h"

namespace qn {
namespace {

using test::W;
using test::kDecl;

using test::ReadFile;
using test::RunTool;
using test::TempPath;
using test::WriteFile;

// UTF-8 in the sources, code page 1250 in the system.
TEST(Document, NewDocumentIsDummy) {
  // A fresh document already has a tree, with the cursor on its document element and no saved
  // level below it. That is why XCount is 1 and StackLevel 0 before anything is parsed.
  TQnDocument d(qnNoOwner);
  EXPECT_EQ(d.XmlString(), kDecl + "<dummy/>");
  EXPECT_EQ(d.XCount(), 1);
  EXPECT_EQ(d.XId(), "dummy");
  EXPECT_EQ(d.StackLevel(), 0);
  EXPECT_EQ(d.Encoding(), "windows-1250");
}

// One row of the table below. Name appears just in the failure text, and Out is compared with
// kDecl put in front of it.
struct TRoundTrip {
  const char* Name;
  std::string In;   // parsed text (bytes)
  std::string Out;  // XmlString afterwards, without the declaration
};

TEST(Document, SerialisesAsTheSystemWritesIt) {
  // Line ends change twice on the way. The parser turns CR LF into one line feed, and the
  // serialiser writes each line feed in text as CR LF, so "1\r\n2" comes back unchanged. A
  // carriage return meant as data therefore has to travel as a reference. Characters code page
  // 1250 lacks become decimal references: the bytes E4 B8 AD are U+4E2D, written as 20013, and C3
  // A0 is U+00E0, written as 224.
  const std::vector<TRoundTrip> cases = {
      {"empty element", "<a/>", "<a/>"},
      {"escapes in text", "<a>x &amp; &lt; &gt; y</a>", "<a>x &amp; &lt; &gt; y</a>"},
      {"line feed becomes CR LF", "<a>1\n2</a>", "<a>1\r\n2</a>"},
      {"carriage return as reference", "<a>1&#13;2</a>", "<a>1&#xD;2</a>"},
      {"CR LF in source is one line feed", "<a>1\r\n2</a>", "<a>1\r\n2</a>"},
      {"attribute escapes", "<a b='&quot;&lt;&amp;&gt;&#9;&#10;&#13;'/>", "<a b=\"&quot;&lt;&amp;&gt;&#x9;&#xA;&#xD;\"/>"},
      {"attribute order kept", "<a z='1' a='2' m='3'/>", "<a z=\"1\" a=\"2\" m=\"3\"/>"},
      {"whitespace kept", "<a>\n  <b> x </b>\n</a>", "<a>\r\n  <b> x </b>\r\n</a>"},
      {"comment and instruction inside", "<a><!-- c\nd --><?pi data?></a>", "<a><!-- c\r\nd --><?pi data?></a>"},
      {"cdata kept", "<a><![CDATA[<&>]]></a>", "<a><![CDATA[<&>]]></a>"},
      {"czech text", W("<a p=\"žluťoučký\">Příliš kůň</a>"), W("<a p=\"žluťoučký\">Příliš kůň</a>")},
      {"characters outside the code page", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xE4\xB8\xAD\xF0\x9F\x98\x80\xC3\xA0</a>",
       "<a>&#20013;&#128512;&#224;</a>"},
      {"namespaces", "<p:a xmlns:p='urn:p' xmlns='urn:d'><b p:x='1'/></p:a>",
       "<p:a xmlns:p=\"urn:p\" xmlns=\"urn:d\"><b p:x=\"1\"/></p:a>"},
      {"top-level comment kept", "<!--c--><a/>", "<!--c--><a/>"},
      {"doctype and stylesheet link removed", "<?xml-stylesheet href='x.xsl'?><!DOCTYPE a [<!ENTITY e 'ent'>]><a>&e;</a>",
       "<a>ent</a>"},
      {"undeclared code page 1250 text", W("<a>šťáva</a>"), W("<a>šťáva</a>")},
      {"undeclared UTF-8 text", "<a>\xC5\xA1\xC5\xA5</a>", W("<a>šť</a>")},
      {"declared latin 2", "<?xml version='1.0' encoding='ISO-8859-2'?><a>\xB9\xBB</a>", W("<a>šť</a>")},
  };
  // A new document per row keeps the encoding or state of one parse out of the next. A row that
  // throws ends the loop, while a wrong text is reported and the remaining rows still run.
  for (const auto& c : cases) {
    TQnDocument d(qnNoOwner);
    ASSERT_NO_THROW(d.SetXmlString(c.In)) << c.Name;
    EXPECT_EQ(d.XmlString(), kDecl + c.Out) << c.Name;
  }
}

TEST(Document, DeclarationKeepsVersionAndStandalone) {
  TQnDocument d(qnNoOwner);
  // The source declares no encoding. The written declaration gains one, placed between version and
  // standalone as XML requires.
  d.SetXmlString("<?xml version='1.0' standalone='yes'?><a/>");
  EXPECT_EQ(d.XmlString(), "<?xml version=\"1.0\" encoding=\"windows-1250\" standalone=\"yes\"?>\r\n<a/>");
}

TEST(Document, IndependentParsersReadOurBytes) {
  // The document is built to hold what is hard to write: a quote and a line feed in an attribute,
  // escapes and a line break in text, "]]>" spread over two CDATA sections, a comment, an
  // instruction and a character outside the code page.
  TQnDocument d(qnNoOwner);
  // UTF-8 input, so that a character outside the code page is in the tree.
  d.SetXmlString("<?xml version=\"1.0\" encoding=\"UTF-8\"?>" +
                 qnCp1250ToUtf8(W("<r a=\"x&quot;y&#10;z\"><t>Příliš žluťoučký kůň &amp; &lt;úpěl&gt;\n ďábelské ódy</t>"
                                  "<c><![CDATA[a]]]]><![CDATA[>b]]></c><!--poznámka-->"
                                  "<?pi x?><u>")) +
                 "\xE4\xB8\xAD</u><e/></r>");
  d.SetEncoding("");
  const auto file = TempPath("check.xml");
  WriteFile(file, d.XmlString());
  // With --noout xmllint prints no document, so its exit status alone tells whether the file is
  // well formed.
  EXPECT_EQ(RunTool("xmllint --noout " + file.string() + " 2>&1"), 0);
  std::string out;
  // Python joins four values with "|": the attribute, the text of t, the pieces of c and the text
  // of u. The pieces of c are joined because "]]>" cannot stand inside one CDATA section: "a]]"
  // and ">b" together give "a]]>b". Writing bytes to stdout.buffer keeps the locale out of the
  // result.
  ASSERT_EQ(RunTool("/usr/bin/python3 -c \"import sys, xml.dom.minidom as m; d = m.parse(sys.argv[1]); "
                "r = d.documentElement; "
                "sys.stdout.buffer.write((r.getAttribute('a') + '|' + r.getElementsByTagName('t')[0].firstChild.data + '|' + "
                "''.join(n.data for n in r.getElementsByTagName('c')[0].childNodes) + '|' + "
                "r.getElementsByTagName('u')[0].firstChild.data).encode('utf-8'))\" " +
                    file.string(),
                &out),
            0);
  // The line feed in the attribute survives because it was written as a reference; a raw one would
  // be read as a space. The letters b, e and d appear as \x62, \x65 and \x64 because a hex escape
  // swallows every hex digit after it, so "\xA1be" would be one number.
  EXPECT_EQ(out, "x\"y\nz|P\xC5\x99\xC3\xADli\xC5\xA1 \xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD k\xC5\xAF\xC5\x88 & "
                 "<\xC3\xBAp\xC4\x9Bl>\n \xC4\x8F\xC3\xA1\x62\x65lsk\xC3\xA9 \xC3\xB3\x64y|a]]>b|\xE4\xB8\xAD");
  // iconv accepts every byte as code page 1250 and gives back the same text.
  std::string converted;
  ASSERT_EQ(RunTool("iconv -f WINDOWS-1250 -t UTF-8 " + file.string(), &converted), 0);
  // iconv knows nothing of XML, so references stay as they are on both sides and the declaration
  // is compared too.
  EXPECT_EQ(converted, qnCp1250ToUtf8(d.XmlString()));
}

// The code page leaves five bytes undefined; their code points are written
// as references, so xmllint, iconv and python read the file back.
TEST(Document, UndefinedCodePageCharactersAreWrittenAsReferences) {
  TQnDocument d(qnNoOwner);
  // SetXml takes UTF-16, so the characters reach the tree directly without passing through a code
  // page.
  d.SetXml(u"<r a=\"\u0081\u0098\"><t>\u0081\u0083\u0088\u0090\u0098\u010D</t></r>");
  const auto file = TempPath("undefined.xml");
  d.SaveToFile(file.string());
  // Each number is the code point in decimal, for instance 0x81 as 129 and 0x98 as 152. The last
  // character, U+010D, does exist in the code page and is written as its byte E8.
  EXPECT_EQ(ReadFile(file), kDecl + "<r a=\"&#129;&#152;\"><t>&#129;&#131;&#136;&#144;&#152;\xE8</t></r>");
  EXPECT_EQ(RunTool("xmllint --noout " + file.string() + " 2>&1"), 0);
  EXPECT_EQ(RunTool("iconv -f WINDOWS-1250 -t UTF-8 " + file.string() + " >/dev/null 2>&1"), 0);
  std::string out;
  // ascii() prints anything outside ASCII as an escape, so the console encoding has no influence.
  // The expected text therefore holds literal backslashes, the quotes around the string and the
  // line feed from print.
  ASSERT_EQ(RunTool("/usr/bin/python3 -c \"import sys, xml.dom.minidom as m; r = m.parse(sys.argv[1]).documentElement; "
                    "print(ascii(r.getAttribute('a') + '|' + r.firstChild.firstChild.data))\" " +
                        file.string(),
                    &out),
            0);
  EXPECT_EQ(out, "'\\x81\\x98|\\x81\\x83\\x88\\x90\\x98\\u010d'\n");
  // Read back by ourselves, the same text.
  TQnDocument back(qnNoOwner);
  back.LoadFromFile(file.string());
  // The wide form is compared because it shows the code points themselves, not their code page
  // spelling.
  EXPECT_EQ(back.Xml(), d.Xml());
}

TEST(Document, XmlStringDeclaresCodePageWhateverEncodingSays) {
  TQnDocument d(qnNoOwner);
  d.SetXmlString("<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xC4\x8D</a>");
  EXPECT_EQ(d.Encoding(), "UTF-8");
  EXPECT_EQ(d.XmlString(), kDecl + W("<a>č</a>"));
  // XXmlString and SaveToFile follow Encoding.
  EXPECT_EQ(d.XXmlString(), "<a>\xC4\x8D</a>");
  const auto file = TempPath("utf8.xml");
  d.SaveToFile(file.string());
  // After the declaration the UTF-8 file has a bare line feed, while the ISO-8859-2 file further
  // down has CR LF. Code that compares saved files byte for byte has to allow for this.
  EXPECT_EQ(ReadFile(file), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>\xC4\x8D</a>");
  d.SetEncoding("");
  EXPECT_EQ(d.Encoding(), "windows-1250");
  EXPECT_EQ(d.XXmlString(), W("<a>č</a>"));
  // The letter č is the byte E8 in ISO-8859-2 as well as in code page 1250, so here the two
  // outputs differ just in the declared name.
  d.SetEncoding("ISO-8859-2");
  d.SaveToFile(file.string());
  EXPECT_EQ(ReadFile(file), "<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?>\r\n<a>\xE8</a>");
  EXPECT_EQ(RunTool("xmllint --noout " + file.string() + " 2>&1"), 0);
}

TEST(Document, WideTextForms) {
  TQnDocument d(qnNoOwner);
  // The byte order mark is accepted in front of the declaration but does not become part of the
  // text given back.
  d.SetXml(u"\uFEFF<?xml version=\"1.0\" encoding=\"UTF-16\"?><a x=\"\u4E2D\"><b>\u010D\U0001F600</b>t</a>");
  const std::u16string xml = d.Xml();
  ASSERT_FALSE(xml.empty());
  EXPECT_NE(xml[0], u'\uFEFF');
  EXPECT_EQ(xml, u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<a x=\"\u4E2D\"><b>\u010D\U0001F600</b>t</a>");
  // The code page form carries what it lacks as references.
  EXPECT_EQ(d.XmlString(), kDecl + W("<a x=\"&#20013;\"><b>č&#128512;</b>t</a>"));
  EXPECT_EQ(d.XXml(), u"<a x=\"\u4E2D\"><b>\u010D\U0001F600</b>t</a>");
  // DocAccessPath saves the current position and moves to the match, and DocRelease returns to it.
  // Each call needs its partner, or StackLevel stays raised.
  d.DocAccessPath("b");
  EXPECT_EQ(d.XXml(), u"<b>\u010D\U0001F600</b>");
  EXPECT_EQ(d.XXmlContent(), u"\u010D\U0001F600");
  // Plain text has no references to fall back on, so a character the code page lacks becomes a
  // question mark: one for U+1F600, although it takes two UTF-16 units.
  EXPECT_EQ(d.XText(), W("č?"));
  d.DocRelease();
}

TEST(Document, ElementForms) {
  TQnDocument d(qnNoOwner);
  d.SetXmlString("<a><b k='1'>x</b>text<!--c--><c><d/></c></a>");
  EXPECT_EQ(d.XXmlString(), "<a><b k=\"1\">x</b>text<!--c--><c><d/></c></a>");
  // With child elements present, the content form leaves out the text and the comment that stand
  // between them. An element holding just text, as b does below, gives that text.
  EXPECT_EQ(d.XXmlContentString(), "<b k=\"1\">x</b><c><d/></c>");
  // The encoding name is in capitals here, unlike in kDecl, so the two declarations are not
  // interchangeable in comparisons.
  EXPECT_EQ(d.XmlIndentString(), "<?xml version=\"1.0\" encoding=\"WINDOWS-1250\"?>\r\n" + d.XXmlString());
  d.DocAccessPath("b");
  EXPECT_EQ(d.XXmlContentString(), "x");
  EXPECT_EQ(d.XXmlContent(), u"x");
  d.DocRelease();
  // On an attribute there is no current element, and the element forms return empty strings
  // instead of throwing.
  d.DocAccessPath("b/@k");
  EXPECT_EQ(d.XXmlString(), "");
  EXPECT_EQ(d.XXml(), u"");
  d.DocRelease();
}

TEST(Document, DocPathFollowsTheSource) {
  TQnDocument d(qnNoOwner);
  // Parsing from a string clears the path, while loading a file sets it. Code that needs a base
  // path for a string must set it again before each parse.
  d.SetDocPath("x");
  d.SetXmlString("<a/>");
  EXPECT_EQ(d.DocPath(), "");
  const auto file = TempPath("f.xml");
  WriteFile(file, "<f/>");
  d.LoadFromFile(file.string());
  EXPECT_EQ(d.DocPath(), file.string());
  EXPECT_EQ(d.XId(), "f");
}

TEST(Document, ParseErrorLeavesNoTree) {
  test::TRecorder r;
  TQnDocument d(qnNoOwner);
  d.ConnectComponent(&r);
  // The path set before the parse is what the error message quotes, on a line of its own ahead of
  // the parser's report.
  d.SetDocPath("src.xml");
  try {
    d.SetXmlString("<a><b></a>");
    FAIL() << "no error";
  } catch (const EDomParseError& e) {
    const std::string m = e.Message();
    EXPECT_NE(m.find("line 1"), std::string::npos) << m;
    EXPECT_NE(m.find("\r\nsrc.xml\r\n" + d.ErrorMessage()), std::string::npos) << m;
    EXPECT_STREQ(e.ClassName(), "EDomParseError");
  }
  EXPECT_EQ(d.ErrorSeverity(), 3);
  EXPECT_FALSE(d.ErrorMessage().empty());
  // After a failed parse the document stays usable but empty: no text, no members, EoF true.
  // UpdateCount back at 0 shows that the exception did not leave an update bracket open.
  EXPECT_FALSE(d.HasDom());
  EXPECT_EQ(d.XmlString(), "");
  EXPECT_EQ(d.XCount(), 0);
  EXPECT_TRUE(d.EoF());
  EXPECT_EQ(d.UpdateCount(), 0);
  // Listeners hear one code 6 even though the parse failed, so they can drop what they held from
  // the former tree.
  EXPECT_EQ(r.Events, (std::vector<test::TEvent>{{6, "null"}}));
  // Positioning on a document without tree pushes no set.
  d.DocAccessPath("/*");
  EXPECT_EQ(d.XCount(), 0);
  d.DocRelease();
  // Clear brings back the dummy element, and with it a tree that can be edited again.
  d.Clear();
  EXPECT_EQ(d.XId(), "dummy");
  d.DisconnectComponent(&r);
}

TEST(Document, ErrorMessageIsTheLatestReport) {
  TQnDocument d(qnNoOwner);
  struct TSeen {
    std::vector<int> Severities;
  } seen;
  // The handler reads the severity from the sender while it is being called, so the document must
  // store each report before it notifies.
  d.SetOnError(TNotifyEvent(
      [](void* data, TObject* sender) {
        static_cast<TSeen*>(data)->Severities.push_back(static_cast<TQnDocument*>(sender)->ErrorSeverity());
      },
      &seen));
  // An undeclared namespace prefix is an error that does not stop the parse;
  // the tag mismatch after it is fatal.
  EXPECT_THROW(d.SetXmlString("<a><p:b/><c></a>"), EDomParseError);
  // The parser may send more reports between the two, so just the first (2, an error) and the last
  // (3, fatal) are pinned down.
  ASSERT_GE(seen.Severities.size(), 2u);
  EXPECT_EQ(seen.Severities.front(), 2);
  EXPECT_EQ(seen.Severities.back(), 3);
  EXPECT_EQ(d.ErrorSeverity(), 3);
  // A later good parse keeps them.
  d.SetXmlString("<a/>");
  // The severity is not reset by a good parse, so it cannot serve as a sign of success; the
  // absence of an exception does that. The next parse shows the other side: a report of severity 2
  // without a throw.
  EXPECT_EQ(d.ErrorSeverity(), 3);
  d.SetXmlString("<a><q:b/></a>");
  EXPECT_EQ(d.ErrorSeverity(), 2);
  EXPECT_NE(d.ErrorMessage().find("q"), std::string::npos);
}

TEST(Document, ErrorHandlerExceptionStopsTheParse) {
  TQnDocument d(qnNoOwner);
  // The undeclared prefix alone would not stop the parse. The exception thrown by the handler
  // does, and it comes out as EDomParseError with the handler's text first.
  d.SetOnError(TNotifyEvent([](void*, TObject*) { throw EConvertError("from handler"); }, nullptr));
  try {
    d.SetXmlString("<a><p:b/></a>");
    FAIL();
  } catch (const EDomParseError& e) {
    // rfind with position 0 can match at the very start alone, so a result of 0 means "begins
    // with".
    EXPECT_EQ(e.Message().rfind("from handler\r\n", 0), 0u) << e.Message();
  }
  EXPECT_FALSE(d.HasDom());
}

TEST(Document, FailedFileLoadIsReported) {
  test::TRecorder r;
  TQnDocument d(qnNoOwner);
  d.ConnectComponent(&r);
  const auto missing = TempPath("missing.xml");
  try {
    d.LoadFromFile(missing.string());
    FAIL();
  } catch (const EDomParseError& e) {
    // The program's own text, Czech as the windows that show it.
    EXPECT_EQ(e.Message().rfind(qnUtf8ToCp1250("Nelze otevřít soubor \"") + missing.string() +
                                    "\": soubor neexistuje\r\n",
                                0),
              0u)
        << e.Message();
  }
  EXPECT_FALSE(d.HasDom());
  // The path names the file that was asked for even though nothing was loaded from it.
  EXPECT_EQ(d.DocPath(), missing.string());
  EXPECT_EQ(r.Events, (std::vector<test::TEvent>{{6, "null"}}));
  const auto bad = TempPath("bad.xml");
  // An unclosed element fails in the parser, not on opening the file, yet listeners get the same
  // single event.
  WriteFile(bad, "<a>");
  r.Events.clear();
  EXPECT_THROW(d.LoadFromFile(bad.string()), EDomParseError);
  EXPECT_EQ(r.Events, (std::vector<test::TEvent>{{6, "null"}}));
  d.DisconnectComponent(&r);
}

TEST(Document, SaveToFileKeepsTheOldFileOnFailure) {
  const auto file = TempPath("keep.xml");
  WriteFile(file, "old contents");
  TQnDocument d(qnNoOwner);
  // An unknown encoding name is accepted here and fails later, on saving. At that point neither
  // the old file nor a leftover side file may show any trace of the attempt.
  d.SetEncoding("x-no-such-encoding");
  EXPECT_ANY_THROW(d.SaveToFile(file.string()));
  EXPECT_EQ(ReadFile(file), "old contents");
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".$$$"));
  d.SetEncoding("");
  d.SaveToFile(file.string());
  EXPECT_EQ(ReadFile(file), kDecl + "<dummy/>");
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".$$$"));
  EXPECT_THROW(d.SaveToFile(TempPath("no/such/folder/x.xml").string()), EFCreateError);
}

// A document file with a second name (a hard link) stays one file: the save
// writes it where it stands, and the other name shows the new content.
TEST(Document, SaveToFileKeepsAFileWithTwoNamesOne) {
  const auto file = TempPath("linked.xml"), other = TempPath("linked-too.xml");
  WriteFile(file, "old contents");
  // Replacing the file by renaming a new one over it would split the pair: the other name would
  // keep the old contents. The link count of 2 and equivalent() rule that out.
  std::filesystem::create_hard_link(file, other);
  TQnDocument d(qnNoOwner);
  d.SetXmlString("<saved/>");
  d.SaveToFile(file.string());
  EXPECT_EQ(ReadFile(other), kDecl + "<saved/>");
  EXPECT_TRUE(std::filesystem::equivalent(file, other));
  EXPECT_EQ(std::filesystem::hard_link_count(file), 2u);
}

// A save killed half-way (here by the file size limit's signal in a child
// process) leaves the old file whole and private, and no side file readable
// by more people than the document; the next save proceeds.
TEST(Document, AKilledSaveNeverExposesAPrivateDocument) {
  const auto file = TempPath("private.xml");
  WriteFile(file, "old private contents");
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  TQnDocument d(qnNoOwner);
  // The text is far longer than the 4096 bytes allowed below, so the write is certain to be cut
  // off in the middle.
  d.SetXmlString("<secret>" + std::string(100000, 's') + "</secret>");
  // The usual mask, which lets a new file be read by everyone.
  const mode_t mask = umask(022);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // An ignored SIGXFSZ would be inherited by the child, and the write would then fail with an
    // error instead of killing it. The default action ends the process on the spot, with no
    // destructor or handler run.
    signal(SIGXFSZ, SIG_DFL);
    rlimit small{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &small);
    try {
      d.SaveToFile(file.string());
    } catch (...) {
    }
    // Reached just when the signal did not come. _exit skips the exit handlers and buffers copied
    // from the parent, and the normal exit status then fails the WIFSIGNALED check.
    _exit(0);
  }
  int status = 0;
  const pid_t ended = waitpid(child, &status, 0);
  umask(mask);
  ASSERT_EQ(ended, child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  EXPECT_EQ(ReadFile(file), "old private contents");
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const std::string side = file.string() + ".$$$";
  ASSERT_TRUE(std::filesystem::exists(side));
  // Just the group and others bits are examined; what the owner may do with the side file is left
  // open.
  EXPECT_EQ(std::filesystem::status(side).permissions() &
                (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none);
  // The next save replaces the file and keeps the rights; the half-written
  // side file is not lost either.
  d.SaveToFile(file.string());
  EXPECT_EQ(ReadFile(file), kDecl + "<secret>" + std::string(100000, 's') + "</secret>");
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_FALSE(std::filesystem::exists(side));
  // The plain side name is free again, and a file now stands under the same name with "1" added.
  EXPECT_TRUE(std::filesystem::exists(side + "1"));
}

// Stands in for the program's loader. It writes both arguments into the XML, so a test can read
// back what was passed: "a/b.xml" and true give url="a/b.xml" cache="1". The URL is not escaped,
// so callers must avoid quotes and ampersands.
std::string LoadForTest(const std::string& URL, bool FromCache) {
  if (URL == "fail") throw EConvertError("loader failed");
  return "<loaded url=\"" + URL + "\" cache=\"" + (FromCache ? "1" : "0") + "\"/>";
}

TEST(Document, LoadFromURLUsesTheLoaderHook) {
  test::TRecorder r;
  TQnDocument d(qnNoOwner);
  d.ConnectComponent(&r);
  // The hook is a global variable shared with other tests, so its state is set explicitly here and
  // cleared again at the end.
  DocLoadFromURL = nullptr;
  try {
    d.LoadFromURL("x", true);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Method DocLoadFromURL not implemented/linked");
  }
  DocLoadFromURL = LoadForTest;
  r.Events.clear();
  d.LoadFromURL("a/b.xml", true);
  EXPECT_EQ(d.DocPath(), "a/b.xml");
  EXPECT_EQ(d.XXmlString(), "<loaded url=\"a/b.xml\" cache=\"1\"/>");
  EXPECT_EQ(r.Events, (std::vector<test::TEvent>{{6, "null"}}));
  // An exception from the loader passes through with its own class; it is not turned into a parse
  // error.
  EXPECT_THROW(d.LoadFromURL("fail", false), EConvertError);
  DocLoadFromURL = nullptr;
  d.DisconnectComponent(&r);
}

TEST(Document, DocumentLoadHasItsOwnHook) {
  // This variable is separate from the one used by LoadFromURL, so setting one leaves the other
  // unlinked.
  qnDocuments::DocLoadFromURL = nullptr;
  try {
    qnDocumentLoad(qnNoOwner, "x", false);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Method DocLoadFromURL not implemented/linked");
  }
  qnDocuments::DocLoadFromURL = LoadForTest;
  TComponent owner(nullptr);
  // The document belongs to owner, which is why the test does not delete it.
  TQnDocument* d = qnDocumentLoad(&owner, "u.xml", false);
  EXPECT_EQ(d->Owner(), &owner);
  EXPECT_EQ(d->DocPath(), "u.xml");
  EXPECT_EQ(d->XId(), "loaded");
  EXPECT_THROW(qnDocumentLoad(&owner, "fail", true), EConvertError);
  qnDocuments::DocLoadFromURL = [](const std::string&, bool) { return std::string("<a>"); };
  EXPECT_THROW(qnDocumentLoad(&owner, "bad", true), EDomParseError);
  // Still one component after two failures, one in the loader and one in the parser: a failed load
  // leaves no half-made document with the owner.
  EXPECT_EQ(owner.ComponentCount(), 1);
  EXPECT_THROW(qnDocumentLoad(nullptr, "u.xml", true), Exception);
  qnDocuments::DocLoadFromURL = nullptr;
}

TEST(Document, CloneCopiesTextAndPath) {
  test::TRecorder r;
  TQnDocument a(qnNoOwner), b(qnNoOwner);
  a.SetXmlString("<a><b/></a>");
  a.SetDocPath("from.xml");
  b.ConnectComponent(&r);
  // Raises the stack by one level, so that the 0 expected below shows Clone dropping saved
  // positions.
  b.DocAccessRoot();
  b.Clone(&a);
  EXPECT_EQ(b.XmlString(), a.XmlString());
  EXPECT_EQ(b.DocPath(), "from.xml");
  EXPECT_EQ(b.StackLevel(), 0);
  EXPECT_EQ(r.Events, (std::vector<test::TEvent>{{6, "null"}}));
  r.Events.clear();
  b.Clone(&b);  // from itself: the content stays
  EXPECT_EQ(b.XmlString(), a.XmlString());
  EXPECT_EQ(b.DocPath(), "from.xml");
  // Cloning from null gives the same dummy tree that a new document has.
  b.Clone(nullptr);
  EXPECT_EQ(b.XmlString(), kDecl + "<dummy/>");
  b.DisconnectComponent(&r);
}

// --- external entities

struct TEntityLog {
  std::vector<std::string> Paths;
  std::string Answer;
  // Set on the first call, so that the handler starts the inner parse once and answers later calls
  // plainly.
  bool Nested = false;
};

TEST(Document, ExternalEntitiesComeOnlyFromTheHandler) {
  // A file beside the document that the parser must not read by itself.
  const auto dir = TempPath("ent");
  std::filesystem::create_directories(dir);
  WriteFile(dir / "part.xml", "<secret/>");
  const std::string text = "<!DOCTYPE a [<!ENTITY p SYSTEM \"part.xml\">]><a>&p;</a>";
  TQnDocument d(qnNoOwner);
  d.SetDocPath((dir / "doc.xml").string());
  d.SetXmlString(text);
  EXPECT_EQ(d.XXmlString().find("secret"), std::string::npos) << d.XXmlString();

  TEntityLog log;
  log.Answer = "<given/>";
  d.SetOnExternalEntity(TOnDocExternalEntity(
      [](void* data, TObject* sender, const std::string& path, TStream*& stream) {
        auto* l = static_cast<TEntityLog*>(data);
        EXPECT_STREQ(sender->ClassName(), "TQnXmlToDomParser");
        l->Paths.push_back(path);
        // The handler answers by storing a heap stream in the reference parameter and does not
        // delete it itself.
        stream = new TStringStream(l->Answer);
      },
      &log));
  // The first parse cleared the path, and without it "part.xml" would have no folder to be
  // resolved against.
  d.SetDocPath((dir / "doc.xml").string());
  d.SetXmlString(text);
  EXPECT_EQ(d.XXmlString(), "<a><given/></a>");
  ASSERT_EQ(log.Paths.size(), 1u);
  EXPECT_EQ(log.Paths[0], (dir / "part.xml").string());
}

TEST(Document, NestedParseInsideAnEntityHandler) {
  TQnDocument outer(qnNoOwner);
  TEntityLog log;
  outer.SetOnExternalEntity(TOnDocExternalEntity(
      [](void* data, TObject*, const std::string& path, TStream*& stream) {
        auto* l = static_cast<TEntityLog*>(data);
        l->Paths.push_back(path);
        if (!l->Nested) {
          l->Nested = true;
          // Another document parses (and itself resolves an entity) while the
          // outer parse waits.
          TQnDocument inner(qnNoOwner);
          TEntityLog innerLog;
          inner.SetDocPath("/inner/base.xml");
          inner.SetOnExternalEntity(TOnDocExternalEntity(
              [](void* d2, TObject*, const std::string& p2, TStream*& s2) {
                static_cast<TEntityLog*>(d2)->Paths.push_back(p2);
                s2 = new TStringStream("deep");
              },
              &innerLog));
          // At this point the outer parser is waiting in its handler for &p;. The inner one
          // resolves q.txt against its own path, and its result becomes the text of the outer
          // entity.
          inner.SetXmlString("<!DOCTYPE i [<!ENTITY q SYSTEM \"q.txt\">]><i>&q;</i>");
          EXPECT_EQ(inner.XXmlString(), "<i>deep</i>");
          EXPECT_EQ(innerLog.Paths, std::vector<std::string>{"/inner/q.txt"});
          stream = new TStringStream(inner.XXmlString());
        } else {
          stream = new TStringStream("<second/>");
        }
      },
      &log));
  outer.SetDocPath("/outer/doc.xml");
  outer.SetXmlString("<!DOCTYPE a [<!ENTITY p SYSTEM \"p.xml\"><!ENTITY r SYSTEM \"r.xml\">]><a>&p;&r;</a>");
  EXPECT_EQ(outer.XXmlString(), "<a><i>deep</i><second/></a>");
  // The second path still starts with /outer, so the inner parse did not disturb the outer one's
  // base.
  EXPECT_EQ(log.Paths, (std::vector<std::string>{"/outer/p.xml", "/outer/r.xml"}));
}

TEST(Document, EntityHandlerExceptionBecomesTheParseError) {
  TQnDocument d(qnNoOwner);
  d.SetOnExternalEntity(TOnDocExternalEntity(
      [](void*, TObject*, const std::string&, TStream*&) { throw EConvertError("no entity"); }, nullptr));
  d.SetDocPath("/x/doc.xml");
  try {
    d.SetXmlString("<!DOCTYPE a [<!ENTITY p SYSTEM \"p.xml\">]><a>&p;</a>");
    FAIL();
  } catch (const EDomParseError& e) {
    // The message is built in order: the handler's text, the document's path, then the parser's
    // own report.
    EXPECT_EQ(e.Message().rfind("no entity\r\n/x/doc.xml\r\n", 0), 0u) << e.Message();
  }
}

TEST(Document, EntityExpansionIsBounded) {
  std::string text = "<!DOCTYPE a [<!ENTITY e0 'xxxxxxxxxx'>";
  // Each entity refers ten times to the one before it. Starting from ten characters in e0, e9
  // would expand to 10 * 10^9, that is ten thousand million characters, from a source of under a
  // thousand.
  for (int i = 1; i < 10; ++i)
    text += "<!ENTITY e" + std::to_string(i) + " '" + [&] {
      std::string s;
      for (int k = 0; k < 10; ++k) s += "&e" + std::to_string(i - 1) + ";";
      return s;
    }() + "'>";
  text += "]><a>&e9;</a>";
  TQnDocument d(qnNoOwner);
  EXPECT_THROW(d.SetXmlString(text), EDomParseError);
}

TEST(Document, ParsersNestStrictly) {
  TQnDocument a(qnNoOwner), b(qnNoOwner);
  // Parsers behave like a stack: the one created last must be freed first. Freeing p1 while p2 is
  // open throws and leaves p1 intact, so it can be freed once p2 is gone.
  TQnXmlToDomParser p1(a);
  TQnXmlToDomParser p2(b);
  try {
    p1.Free();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Nested parsing error");
  }
  p2.Free();
  p1.Free();
}

TEST(Document, DeepTreesSerialiseWithoutRecursion) {
  TQnDocument d(qnNoOwner);
  const int depth = 10000;
  // Each call adds an element under the current one and moves onto it, which gives one long chain
  // and one saved level per element.
  for (int i = 0; i < depth; ++i) d.DocAccessNew("n");
  EXPECT_EQ(d.StackLevel(), depth);
  const std::string s = d.XmlString();
  // The dummy element and all but the innermost n have start and end tags; the innermost is
  // written in the short form. Without the declaration that is 7 + 9999 * 7 + 4 + 8 = 70012 bytes.
  EXPECT_EQ(s.size(), kDecl.size() + std::string("<dummy>").size() + (depth - 1) * std::string("<n></n>").size() +
                          std::string("<n/>").size() + std::string("</dummy>").size());
  d.DocReleaseAll();
}

}  // namespace
}  // namespace qn

namespace qn {
namespace {

TEST(Document, CodePageFileRoundTrip) {
  const std::string fixture = std::string(QN_FIXTURES) + "/documents/czech-1250.xml";
  TQnDocument d(qnNoOwner);
  d.LoadFromFile(fixture);
  EXPECT_EQ(d.DocPath(), fixture);
  EXPECT_EQ(d.Encoding(), "windows-1250");
  EXPECT_EQ(d.XId(), W("karta"));
  // Names and paths are passed in code page 1250, hence W around the Czech ones. The index counts
  // from 1, so this is the second lék.
  d.DocAccessPath(W("léky/lék[2]/@dávka"));
  EXPECT_EQ(d.XValue(), "0,5");
  d.DocRelease();
  d.DocAccessPath(W("diagnóza"));
  EXPECT_EQ(d.XText(), W("Pneumonie, blíže neurčená & horečka <39 °C>"));
  d.DocRelease();
  // Saved again: the same bytes less the stylesheet link and the document
  // type, which loading drops.
  const auto out = TempPath("saved.xml");
  d.SaveToFile(out.string());
  EXPECT_EQ(ReadFile(out), test::Fixture("czech-1250.saved.xml"));
  // The file and XmlString agree because the document's encoding is the code page itself; with
  // another encoding they would differ.
  EXPECT_EQ(d.XmlString(), test::Fixture("czech-1250.saved.xml"));
}

}  // namespace
}  // namespace qn
