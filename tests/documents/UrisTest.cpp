// Relative document URLs: the drive-letter and blank encoding around the
// resolution, the "!" of container paths, the base URL, and the RFC 3986
// reference resolution checked against python3's urllib.parse.urljoin.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "qn/common/qnCommon_Hooks.h"
#include "qn/documents/qnDocuments_Dom.h"
#include "tests/documents/DocTestSupport.h"

namespace qn {
namespace {

using test::RunTool;
using test::TempPath;
using test::W;

// Sets the common unit's base URL for one test; the unit keeps a set value
// (an empty one is ignored), so the test clears its hook state afterwards.
class TBaseUrl {
 public:
  explicit TBaseUrl(const std::string& Url) { qnSetBaseUrl(Url); }
  ~TBaseUrl() { qnClearHookState(); }
};

TEST(Uris, EncodeAndDecode) {
  struct TCase {
    std::string Text, Encoded;
  } cases[] = {
      {"C:\\data\\x.xml", "/ThIsIsCoLoNC\\data\\x.xml"},
      {"file:C:\\data\\x.xml", "file:/ThIsIsCoLoNC\\data\\x.xml"},
      {"file:d:/a b/x.xml", "file:/ThIsIsCoLoNd/a+b/x.xml"},
      {"http://host:80/x", "http://host:80/x"},
      {"ab:c", "ab:c"},
      {"1:x", "1:x"},
      {"file:/C:/x", "file:/C:/x"},  // the letter after a slash stays
      {"self.exe!app/x y.xml", "self.exe!app/x+y.xml"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(EncodeUriPath(c.Text), c.Encoded) << c.Text;
    EXPECT_EQ(DecodeUriPath(EncodeUriPath(c.Text)), c.Text) << c.Text;
  }
  // A "+" of the input comes back as a blank; a mark at the very end stays.
  EXPECT_EQ(DecodeUriPath(EncodeUriPath("a+b c")), "a b c");
  EXPECT_EQ(DecodeUriPath("x/ThIsIsCoLoN"), "x/ThIsIsCoLoN");
}

TEST(Uris, ResolvesDocumentUrls) {
  struct TCase {
    const char* Rel;
    const char* Base;
    const char* Expected;
  } cases[] = {
      // container paths: the "!" stays where the result keeps the prefix
      {"part.xml#/root/item", "file:self.exe!app/x.xml", "file:self.exe!app/part.xml#/root/item"},
      {"../y.xml", "file:self.exe!app/sub/x.xml", "file:self.exe!app/y.xml"},
      {"../y.xml", "file:self.exe!app/x.xml", "file:self.exe!y.xml"},
      {"y.xsl", "self!app/x.xml", "self!app/y.xsl"},
      // ...and nowhere when the result left the container
      {"../../other.xml", "file:self.exe!app/x.xml", "file:other.xml"},
      {"/other/longer/path/y.xml", "file:/data/pack.qna!forms/x.xml", "file:/other/longer/path/y.xml"},
      // drive letters, backslashes, blanks, "+" and raw bytes
      {"y.xml", "C:\\data\\x.xml", "C:/data/y.xml"},
      {"..\\z\\y.xml", "file:C:\\data\\sub\\x.xml", "file:C:/data/z/y.xml"},
      {"D:\\other\\y.xml", "file:C:\\data\\x.xml", "file:D:/other/y.xml"},
      {"my file.xml", "file:/a b/x.xml", "file:/a b/my file.xml"},
      {"a+b.xml", "file:/x/y.xml", "file:/x/a b.xml"},
      {"\x9e\xe1.xml", "file:/d/x.xml", "file:/d/\x9e\xe1.xml"},
      // plain paths resolve against each other
      {"part.xml", "/tmp/d/main.xml", "/tmp/d/part.xml"},
      {"y.xml", "../forms/x.xml", "../forms/y.xml"},
      {"../../y.xml", "forms/x.xml", "../y.xml"},
      // a reference with its own scheme stands as it is
      {"http://h/p?q#f", "file:/d/x.xml", "http://h/p?q#f"},
      {"db://conn/m?a=1", "file:/d/x.xml", "db://conn/m?a=1"},
      // no URI at all: the reference comes back unchanged
      {"a\nb.xml", "file:/d/x.xml", "a\nb.xml"},
      {"y.xml", "file:/d/x\r.xml", "y.xml"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(qnResolveUri(c.Rel, c.Base), c.Expected) << c.Rel << " against " << c.Base;
}

TEST(Uris, BaseUrlMakesTheBaseAbsolute) {
  TBaseUrl base("http://127.0.0.1:10950");
  EXPECT_EQ(qnResolveUri("y.xsl", "self!app/x.xml"), "http://127.0.0.1:10950/self!app/y.xsl");
  EXPECT_EQ(qnResolveUri("y.xsl", "file:self.exe!app/x.xml"), "file:self.exe!app/y.xsl");
  // The common unit's resolver is this one, and an empty base is the base URL.
  EXPECT_EQ(qnResolveRelative("forms/a.xml", ""), "http://127.0.0.1:10950/forms/a.xml");
  EXPECT_EQ(qnResolveRelative("b.xml", "/app/a.xml"), "http://127.0.0.1:10950/app/b.xml");
}

TEST(Uris, HookIsInstalledByTheUnit) { EXPECT_EQ(ResolveUriHook, &qnResolveUri); }

// The examples of RFC 3986 section 5.4 (less "g:h" and "http:g", where
// urljoin follows older rules) and a few bases of our own, resolved by us
// and by python3.
TEST(Uris, AgreesWithUrljoin) {
  const std::vector<std::string> bases = {"http://a/b/c/d;p?q", "http://127.0.0.1:10950/app/forms/x.xml",
                                          "file:///srv/app/x.xml"};
  const std::vector<std::string> refs = {
      "g", "./g", "g/", "/g", "//g", "?y", "g?y", "#s", "g#s", "g?y#s", ";x", "g;x", "g;x?y#s", "", ".", "./",
      "..", "../", "../g", "../..", "../../", "../../g", "../../../g", "../../../../g", "/./g", "/../g", "g.",
      ".g", "g..", "..g", "./../g", "./g/.", "g/./h", "g/../h", "g;x=1/./y", "g;x=1/../y", "g?y/./x",
      "g?y/../x", "g#s/./x", "g#s/../x", "https://other/x"};
  const std::string input = TempPath("urljoin.txt").string();
  {
    std::ofstream f(input, std::ios::binary);
    for (const std::string& b : bases)
      for (const std::string& r : refs) f << b << '\t' << r << '\n';
  }
  std::string out;
  ASSERT_EQ(RunTool("/usr/bin/python3 -c 'import sys, urllib.parse as u\n"
                    "for line in open(sys.argv[1]):\n"
                    "  b, r = line.rstrip(\"\\n\").split(\"\\t\")\n"
                    "  print(u.urljoin(b, r))' " +
                        input,
                    &out),
            0);
  std::istringstream lines(out);
  for (const std::string& b : bases) {
    for (const std::string& r : refs) {
      std::string expected;
      std::getline(lines, expected);
      EXPECT_EQ(qnResolveUri(r, b), expected) << "'" << r << "' against " << b;
    }
  }
}

}  // namespace
}  // namespace qn
