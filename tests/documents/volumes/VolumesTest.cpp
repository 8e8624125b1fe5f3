// Alias matching, volume choice and the checks at the door, without HTTP.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>

#include "qn/documents/qnDocuments.h"
#include "qn/documents/qnVolumes.h"
#include "tests/documents/volumes/VolumesTestSupport.h"

namespace qn::test {
namespace {

// An alias matches a path when the path starts with it, letter case ignored, and then ends or goes
// on with a slash or an exclamation mark. So "/app1" takes "/app1/a.xml" but not "/app1x/a.xml",
// while the root alias "/" takes "/other" though no separator follows it.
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

// The order of adding matters here: "/APP1" equals "/app1" once case is ignored, so the earlier of
// the two has to win, and the root gets only what no longer alias matches.
TEST(FindVolume, LongestAliasAndFirstOfEqualOnes) {
  TInternalWs server;
  // The server takes ownership of the volume; the returned plain pointer serves to tell which
  // volume was found and stays usable while the server lives.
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
  // The alias is cut off and the rest is appended to the volume's path: "/app1/a.xml" leaves
  // "/a.xml", giving "first/a.xml". For the root alias nothing is left of "/", so the path comes
  // back bare.
  EXPECT_EQ(app->MapPath("/app1/a.xml"), "first/a.xml");
  EXPECT_EQ(root->MapPath("/"), "root");
  TInternalWs empty;
  EXPECT_EQ(empty.FindVolume("/x"), nullptr);
}

// A path is refused when a whole step between slashes, backslashes or exclamation marks is "..",
// even with blanks around it; dots inside a longer name, as in "..x" or "a..b", pass. The NUL case
// gives its length of 4, since a plain literal would end at the NUL and test only "/a".
TEST(UnsafePath, ClimbingAndNulRefused) {
  const struct {
    std::string Path;
    bool Refused;
  } cases[] = {
      {"/app/../secret", true},  {"/app/..", true},      {"/app\\..\\x", true},   {"/self.exe!../x", true},
      {"/app/ .. /x", true},     {std::string("/a\0b", 4), true}, {"/app/..x/y", false}, {"/app/a..b", false},
      {"/app/./x", false},       {"/", false},
  };
  // The function answers a refusal text, so an empty result means the path is accepted.
  for (const auto& c : cases) EXPECT_EQ(!qnWsUnsafePath(c.Path).empty(), c.Refused) << c.Path;
}

TEST(HostNames, OnlyTheServersOwnNamesAreServed) {
  char own[256] = {};
  // One byte is held back so that the zeroed buffer stays terminated even if the name fills it.
  ASSERT_EQ(gethostname(own, sizeof own - 1), 0);
  const std::string host = own;
  const struct {
    std::string Host;
    bool Loopback;  // served when the server listens on 127.0.0.1
    bool All;       // served when it listens on every address
  } cases[] = {
      {"127.0.0.1", true, true},          {"127.0.0.1:10999", true, true},  {"localhost", true, true},
      {"LocalHost.:80", true, true},      {"[::1]", true, true},            {"[::1]:10999", true, true},
      {"[0:0::1]", true, true},           {" 127.0.0.1 ", true, true},      {"attacker.example", false, false},
      {"attacker.example:10999", false, false}, {"127.0.0.1.attacker.example", false, false},
      {"localhost.attacker.example", false, false}, {"127.0.0.2", false, false}, {"[::1", false, false},
      {"127.0.0.1:x", false, false},      {"127.0.0.1:1234567", false, false}, {"", false, false},
      {"[::ffff:127.0.0.1]", false, false}, {"0.0.0.0", false, false},
      {host, host == "localhost", true},  {host + ":10999", host == "localhost", true},
  };
  // Both modes are checked for each name, because the machine's own name counts only when
  // listening on every address, unless that name is itself "localhost".
  for (const auto& c : cases) {
    EXPECT_EQ(qnWsHostServed(c.Host, false), c.Loopback) << c.Host;
    EXPECT_EQ(qnWsHostServed(c.Host, true), c.All) << c.Host;
  }
  // Every address of this machine's interfaces, with every address listened on.
  ifaddrs* list = nullptr;
  ASSERT_EQ(getifaddrs(&list), 0);
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    // An interface can come without an address, and other families have no IP text to put into a
    // Host line.
    if (!i->ifa_addr || (i->ifa_addr->sa_family != AF_INET && i->ifa_addr->sa_family != AF_INET6)) continue;
    char text[INET6_ADDRSTRLEN] = {};
    const bool v4 = i->ifa_addr->sa_family == AF_INET;
    const void* a = v4 ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr)
                       : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr);
    ASSERT_NE(inet_ntop(i->ifa_addr->sa_family, a, text, sizeof text), nullptr);
    // An IPv6 address has colons of its own, so it needs brackets to set the port apart: "::1"
    // becomes "[::1]:1".
    const std::string named = v4 ? std::string(text) + ":1" : "[" + std::string(text) + "]:1";
    EXPECT_TRUE(qnWsHostServed(named, true)) << named;
  }
  freeifaddrs(list);
}

// With no volumes added, a request that passes the host check still ends in 400, while a refused
// host gives 421, so the status shows which check answered. One foreign line is enough to refuse,
// whichever comes first.
TEST(HostNames, EveryHostLineMustNameTheServer) {
  TInternalWs server;
  const struct {
    const char* Hosts;
    const char* Status;
  } cases[] = {
      {"Host: 127.0.0.1\r\n", "HTTP/1.1 400 "},  // served: no volume answers
      {"", "HTTP/1.1 400 "},
      {"Host: 127.0.0.1\r\nHost: attacker.example\r\n", "HTTP/1.1 421 Host not served: attacker.example\r\n"},
      {"Host: attacker.example\r\nHost: 127.0.0.1\r\n", "HTTP/1.1 421 Host not served: attacker.example\r\n"},
  };
  for (const auto& c : cases) {
    const std::string answer = qnWsAnswerBytes(server, std::string("GET /x HTTP/1.1\r\n") + c.Hosts + "\r\n");
    EXPECT_EQ(answer.substr(0, std::strlen(c.Status)), c.Status) << c.Hosts;
  }
}

// Each control character becomes one blank, so CR LF leaves two and the tab one, and no text can
// start a header line of its own.
TEST(StatusText, ControlCharactersBlankedAndCapped) {
  EXPECT_EQ(qnWsStatusText("a\r\nSet-Cookie: x\tz"), "a  Set-Cookie: x z");
  EXPECT_EQ(qnWsStatusText(std::string(2000, 'x')).size(), kWsStatusTextLimit);
}

// The extension is looked for in the last step only, in any case: "/a.b/c" has none and falls back
// to HTML. Text types name the charset, images do not.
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

// The server is shared by the whole process, so it is stopped first in case one is still running.
// Without it, lookups answer empty or null, but adding a volume raises an error.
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
