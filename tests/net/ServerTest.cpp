// The datobot server as scripts configure it: the service list, the login
// check against openssl's MD5-crypt, rights, the listener that drops every
// peer, and what goes when the server or a service is freed first.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlLists.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/common/qnWaits.h"
#include "qn/documents/qnDocuments.h"
#include "qn/host/qnModules.h"
#include "qn/host/qnScripts.h"
#include "qn/net/qnAffinities.h"
#include "qn/net/qnDatobotServers.h"
#include "tests/net/DatobotFixture.h"

namespace qn {
namespace {

std::string ErrorOf(const std::function<void()>& F) {
  try {
    F();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(DatobotServer, KeepsServicesInTheOrderTheyAreFound) {
  TQnDatobotServer server(qnNoOwner);
  const struct {
    const char* Service;
    const char* Filter;
    const char* Processor;
    const char* StoredFilter;
    const char* StoredProcessor;
  } cases[] = {
      {"a", "x", "", "x", "Self"},
      {"b", "-y", " m.p ", "y", "m.p"},
      {"c", "", "n.q", "", "n.q"},
      {"d", "-", "o", "", "o"},
  };
  for (const auto& c : cases) {
    TQnDatobotService* s = server.AddService(&server, c.Service, c.Filter, c.Processor);
    EXPECT_EQ(s->Filter(), c.StoredFilter) << c.Service;
    EXPECT_EQ(s->Processor(), c.StoredProcessor) << c.Service;
    EXPECT_EQ(s->Server(), &server);
  }
  // "-" filters go last, the others first.
  std::string order;
  for (int i = 0; i < server.ServiceCount(); ++i) order += server.Services(i)->Service();
  EXPECT_EQ(order, "cabd");
  EXPECT_EQ(server.LoginService(), nullptr);
  TQnDatobotService* login = server.AddLoginService(&server, "login", "", "");
  EXPECT_EQ(server.LoginService(), login);
  EXPECT_EQ(ErrorOf([] { TQnDatobotService s(qnNoOwner); }), "Only AddService allowed");
  EXPECT_EQ(ErrorOf([] { TQnDatobotLoginService s(qnNoOwner); }), "Only AddService allowed");
  // A service freed by its owner leaves the list; the login service with it.
  delete login;
  EXPECT_EQ(server.LoginService(), nullptr);
  EXPECT_EQ(server.ServiceCount(), 4);
}

TEST(DatobotServer, AServerFreedFirstLeavesItsServicesWithoutServer) {
  TComponent owner(nullptr);
  auto server = std::make_unique<TQnDatobotServer>(qnNoOwner);
  TQnDatobotService* s = server->AddFileService(&owner, "files", "", "m.p");
  EXPECT_NE(dynamic_cast<TQnDatobotFileService*>(s), nullptr);
  server.reset();
  EXPECT_EQ(s->Server(), nullptr);
}

TEST(DatobotServer, LoadsServicesFromADocumentAndReleasesReplacedModulesLater) {
  TQnModule old(qnNoOwner);
  old.SetName("orders");
  TQnDatobotServer server(qnNoOwner);
  TQnDocument d(qnNoOwner);
  d.SetXmlString(
      "<services><service id=\"orders\"><filter>-f</filter><module>m</module><handler>h</handler></service>"
      "<service id=\"stock\"><module>s</module><handler>g</handler></service></services>");
  d.DocAccessRoot();
  const int listed = qnReleaseCount();
  server.LoadFromDoc(&d);
  ASSERT_EQ(server.ServiceCount(), 2);
  EXPECT_EQ(server.Services(0)->Service(), "stock");
  EXPECT_EQ(server.Services(0)->Processor(), "s.g");
  EXPECT_EQ(server.Services(1)->Service(), "orders");
  EXPECT_EQ(server.Services(1)->Filter(), "f");
  // The module is not freed under a script that may run in it.
  EXPECT_EQ(qnReleaseCount(), listed + 1);
  EXPECT_EQ(Module("orders"), &old);
}

// Each module below registers its services from its script, "self" naming
// the module itself.
TEST(DatobotServer, ModulesRegisterTheirServicesFromTheirScripts) {
  TQnModule parent(qnNoOwner);
  parent.SetName("parent");
  const char* const names[] = {"billing", "stock"};
  for (const char* name : names) {
    auto* m = new TQnModule(&parent);
    m->SetName(name);
    m->SetScriptSource(std::string("uses Classes, QnModule, QnDatobotServer;\r\n"
                                   "procedure On_Service_Register(Server: TQnDatobotServer); export;\r\n"
                                   "begin\r\n"
                                   "  Server.AddService(Server, '") + name + "', '', 'self');\r\n"
                                   "end;\r\n"
                                   "begin end.");
    m->RunScript(true);
  }
  TQnDatobotServer server(qnNoOwner);
  server.RegisterModulesServices(&parent);
  ASSERT_EQ(server.ServiceCount(), 2);
  EXPECT_EQ(server.Services(0)->Service(), "stock");
  EXPECT_EQ(server.Services(0)->Processor(), "stock");
  EXPECT_EQ(server.Services(1)->Processor(), "billing");
}

TEST(DatobotServer, NeedRangeNamesTheMissingRight) {
  TQnDatobotConnection c(qnNoOwner);
  c.Ranges()->Add("read");
  EXPECT_EQ(ErrorOf([&] { c.NeedRange("qnRead", "read"); }), "");
  EXPECT_EQ(ErrorOf([&] { c.NeedRange("qnWrite", "write"); }),
            "Funkce qnWrite " + qnUtf8ToCp1250("vyžaduje oprávnění") + " (grant=)write");
  EXPECT_EQ(c.Peer(), ":0");
  EXPECT_EQ(qnDatobotFindConnection(0), nullptr) << "connections belong to no server";
}

// A module whose script answers the login service's questions.
std::unique_ptr<TQnModule> LoginModule(const std::string& Name, const std::string& Stored, const std::string& Salt) {
  auto m = std::make_unique<TQnModule>(qnNoOwner);
  m->SetName(Name);
  m->SetScriptSource(
      "uses Classes, QnModule;\r\n"
      "var Asked: string;\r\n"
      "procedure On_Service_Login_Ranges(LoginName: string; Ranges: TStrings); export;\r\n"
      "begin\r\n"
      "  Asked := Asked + 'ranges:' + LoginName + ';';\r\n"
      "  Ranges.Add('read');\r\n"
      "  Ranges.Add('password=" + Stored + "');\r\n"
      "end;\r\n"
      "function On_Service_Login_Salt(LoginName: string): string; export;\r\n"
      "begin\r\n"
      "  Asked := Asked + 'salt;';\r\n"
      "  Result := '" + Salt + "';\r\n"
      "end;\r\n"
      "function GetAsked: string; export; begin Result := Asked; end;\r\n"
      "begin Asked := ''; end.");
  m->RunScript(true);
  return m;
}

TEST(DatobotServer, AuthenticateLoginAgreesWithOpensslMd5Crypt) {
  TQnDatobotServer server(qnNoOwner);
  TStringList ranges;
  ranges.Add("left over");
  EXPECT_FALSE(server.AuthenticateLogin("jan", "heslo", &ranges)) << "no login service";
  EXPECT_EQ(ranges.Count(), 1) << "nothing was asked";

  const TQnProcessResult hash = qnTestRun({"openssl", "passwd", "-1", "-salt", "S4lt", "heslo"});
  ASSERT_EQ(hash.ExitCode, 0);
  const std::string expected = hash.Output.substr(0, hash.Output.find('\n'));
  ASSERT_EQ(expected.rfind("$1$S4lt$", 0), 0u) << expected;
  auto module = LoginModule("logins", qnObfuscate(expected, "kvTorniBex"), "S4lt");
  server.AddLoginService(&server, "login", "", "logins.On_Login");
  const struct {
    const char* Password;
    bool Accepted;
  } cases[] = {{"heslo", true}, {"Heslo", false}, {"", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(server.AuthenticateLogin("jan", c.Password, &ranges), c.Accepted) << c.Password;
    EXPECT_EQ(ranges.Strings(0), "read");
  }
  EXPECT_EQ(module->Execute("GetAsked", Variant::String(""), {}).AsString(),
            "ranges:jan;salt;ranges:jan;salt;ranges:jan;salt;");
}

TEST(DatobotServer, TheListenerDropsEveryPeer) {
  TTraceLines::Instance().Clear();
  TraceHook = &TTraceLines::Hook;
  TQnDatobotServer server(qnNoOwner);
  server.SetListening(true);
  ASSERT_TRUE(server.Listening());
  const int port = server.ListeningPort();
  ASSERT_GT(port, 0);
  for (int round = 0; round < 2; ++round) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // End of file (or a reset) without a byte, well before the bound.
    pollfd p = {fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    char c;
    EXPECT_LE(read(fd, &c, 1), 0);
    close(fd);
  }
  EXPECT_EQ(server.Count(), 0);
  ASSERT_TRUE(WaitUntil([] { return TTraceLines::Instance().Count("Exception on unknown connection") == 2; }));
  EXPECT_EQ(TTraceLines::Instance().Count("Connecting 127.0.0.1:"), 2);
  // A new port stops listening.
  server.SetPort(-5);
  EXPECT_FALSE(server.Listening());
  EXPECT_EQ(server.Port(), 5);
  TraceHook = nullptr;
}

// A client socket of 127.0.0.1 connected to Port; -1 when it could not.
int ConnectLoopback(int Port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(Port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The peers a trace line stands for: one per "Connecting <peer>" line, N for
// a line "Connecting: N more peers ...".
int PeersTraced(int& Lines) {
  int peers = 0;
  Lines = 0;
  for (const std::string& l : TTraceLines::Instance().Lines()) {
    int more = 0;
    if (std::sscanf(l.c_str(), "Connecting: %d more peers", &more) == 1) {
      peers += more;
      ++Lines;
    } else if (l.rfind("Connecting 127.0.0.1:", 0) == 0) {
      ++peers;
      ++Lines;
    }
  }
  return peers;
}

TEST(DatobotServer, AFloodOfPeersCostsTheTraceAFewLinesASecond) {
  TTraceLines::Instance().Clear();
  TraceHook = &TTraceLines::Hook;
  TQnDatobotServer server(qnNoOwner);
  server.SetListening(true);
  const int port = server.ListeningPort();
  ASSERT_GT(port, 0);
  constexpr int kPeers = 300;
  for (int i = 0; i < kPeers; ++i) {
    const int fd = ConnectLoopback(port);
    ASSERT_GE(fd, 0) << i;
    close(fd);
  }
  // Every peer is accounted for, most of them by their number.
  int lines = 0;
  ASSERT_TRUE(WaitUntil([&] { return PeersTraced(lines) == kPeers; })) << PeersTraced(lines);
  EXPECT_LT(lines, kPeers / 3);
  EXPECT_LT(TTraceLines::Instance().Count("Exception on unknown connection"), kPeers / 3);
  TraceHook = nullptr;
}

// Takes every descriptor the process may still open, and gives them back.
class TDescriptorsTaken {
 public:
  TDescriptorsTaken() {
    getrlimit(RLIMIT_NOFILE, &FSaved);
    // The limit just above the highest descriptor open now, every free
    // number below it taken.
    int highest = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
      while (dirent* e = readdir(d)) highest = std::max(highest, std::atoi(e->d_name));
      closedir(d);
    }
    rlimit low = FSaved;
    low.rlim_cur = static_cast<rlim_t>(highest + 1);
    setrlimit(RLIMIT_NOFILE, &low);
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) FTaken.push_back(fd);
    Exhausted = errno == EMFILE;
  }
  ~TDescriptorsTaken() {
    for (int fd : FTaken) close(fd);
    setrlimit(RLIMIT_NOFILE, &FSaved);
  }
  bool Exhausted = false;

 private:
  rlimit FSaved{};
  std::vector<int> FTaken;
};

TEST(DatobotServer, TheListenerDropsPeersWhenDescriptorsRunOut) {
  TTraceLines::Instance().Clear();
  TraceHook = &TTraceLines::Hook;
  TQnDatobotServer server(qnNoOwner);
  server.SetListening(true);
  const int port = server.ListeningPort();
  ASSERT_GT(port, 0);
  // The clients' sockets are made first: afterwards there is no descriptor.
  const int waiting = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int leaving = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int ended = -1;
  {
    TDescriptorsTaken taken;
    ASSERT_TRUE(taken.Exhausted);
    // A peer that left before it is taken (its descriptor stays taken
    // here), and one that waits: both are dropped, the one that waits sees
    // its end.
    ASSERT_EQ(connect(leaving, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    shutdown(leaving, SHUT_RDWR);
    ASSERT_EQ(connect(waiting, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    pollfd p = {waiting, POLLIN, 0};
    ended = poll(&p, 1, 10000);
  }
  close(leaving);
  EXPECT_EQ(ended, 1) << "the waiting peer was not dropped";
  char c;
  EXPECT_LE(read(waiting, &c, 1), 0);
  close(waiting);
  // And the listener still takes peers as usual.
  const int fd = ConnectLoopback(port);
  ASSERT_GE(fd, 0);
  pollfd p = {fd, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 10000), 1);
  close(fd);
  TraceHook = nullptr;
}

}  // namespace
}  // namespace qn
