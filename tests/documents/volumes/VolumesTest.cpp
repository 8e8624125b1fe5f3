// Alias matching, volume choice and the checks at the door, without HTTP.
#include <gtest/gtest.h>

#include "qn/documents/qnDocuments.h"
#include "qn/documents/qnVolumes.h"
#include "tests/documents/volumes/VolumesTestSupport.h"

namespace qn::test {
namespace {

TEST(AliasMatches, PrefixRule) {
  const struct {
    const char* Path;
    const char* Alias;
    bool Match;
  } cases[] = {
      {"/app1/a.xml", "/app1", true},       {"/app1x/a.xml", "/app1", false}, {"/app1", "/app1", true},
      {"/APP1/a.xml", "/app1", true},       {"/self.exe!/desktop.xml", "/self.exe", true},
      {"/SELF.EXE", "/self.exe", true},     {"/self.exe2", "/self.exe", false}, {"/other", "/", true},
      {"/", "/", true},                     {"/ap", "/app1", false},          {"app1/x", "/app1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(AliasMatches(c.Path, c.Alias), c.Match) << c.Path << " ~ " << c.Alias;
}

TEST(FindVolume, LongestAliasAndFirstOfEqualOnes) {
  TInternalWs server;
  auto add = [&](const std::string& Alias, const std::string& Path) {
    auto v = std::make_unique<TWsFileVolume>(&server);
    v->Alias = Alias;
    v->Path = Path;
    return server.AddVolume(std::move(v));
  };
  TWsVolume* root = add("/", "root");
  TWsVolume* app = add("/app1", "first");
  add("/APP1", "second");
  EXPECT_EQ(server.FindVolume("/app1/a.xml"), app);
  EXPECT_EQ(server.FindVolume("/app1x/a.xml"), root);
  EXPECT_EQ(server.FindVolume("/other"), root);
  EXPECT_EQ(app->MapPath("/app1/a.xml"), "first/a.xml");
  EXPECT_EQ(root->MapPath("/"), "root");
  TInternalWs empty;
  EXPECT_EQ(empty.FindVolume("/x"), nullptr);
}

TEST(UnsafePath, ClimbingAndNulRefused) {
  const struct {
    std::string Path;
    bool Refused;
  } cases[] = {
      {"/app/../secret", true},  {"/app/..", true},      {"/app\\..\\x", true},   {"/self.exe!../x", true},
      {"/app/ .. /x", true},     {std::string("/a\0b", 4), true}, {"/app/..x/y", false}, {"/app/a..b", false},
      {"/app/./x", false},       {"/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(!qnWsUnsafePath(c.Path).empty(), c.Refused) << c.Path;
}

TEST(StatusText, ControlCharactersBlankedAndCapped) {
  EXPECT_EQ(qnWsStatusText("a\r\nSet-Cookie: x\tz"), "a  Set-Cookie: x z");
  EXPECT_EQ(qnWsStatusText(std::string(2000, 'x')).size(), kWsStatusTextLimit);
}

TEST(ContentType, ByExtension) {
  const struct {
    const char* Path;
    const char* Type;
  } cases[] = {
      {"/a/b.XML", "text/xml; charset=windows-1250"},      {"/a/b.xsl", "text/xsl; charset=windows-1250"},
      {"/a/b.css", "text/css; charset=windows-1250"},      {"/a/b.js", "application/javascript; charset=windows-1250"},
      {"/builtinimg/x.gif", "image/gif"},                  {"/a/b.png", "image/png"},
      {"/a/b.ico", "image/x-icon"},                        {"/a/b.txt", "text/plain; charset=windows-1250"},
      {"/builtinscript.html", "text/html; charset=windows-1250"}, {"/self.exe!/switches", "text/html; charset=windows-1250"},
      {"/a.b/c", "text/html; charset=windows-1250"},
  };
  for (const auto& c : cases) EXPECT_EQ(qnWsContentType(c.Path), c.Type) << c.Path;
}

TEST(Server, NotRunning) {
  StopInternalWs();
  EXPECT_EQ(qnInternalWs(), "http://127.0.0.1:0");
  EXPECT_EQ(qnInternalWsPort(), 0);
  EXPECT_EQ(ReadVolumePath("/x"), "");
  EXPECT_EQ(FindVolume("/x"), nullptr);
  TQnDocument d(qnNoOwner);
  d.SetXmlString("<volume><alias>/x</alias></volume>");
  EXPECT_EQ(ErrorOf([&] { AddVolumeFromXml(&d); }), "Internal WS not running");
}

}  // namespace
}  // namespace qn::test
