// The content server on a real port with a real client: ports, volumes from
// the desktop document, status texts, macros, listings, headers, refused
// paths, request limits, keep-alive and stopping under load.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <thread>
#include <vector>

#include "qn/common/qnCommon.h"
#include "qn/documents/qnCaches.h"
#include "qn/documents/qnDocuments.h"
#include "qn/documents/qnTunnelStreams.h"
#include "tests/documents/volumes/VolumesTestSupport.h"

namespace qn::test {
namespace {

// Writes Request on the connected socket S and reads the answer to its end
// ("" when the server closed without one).
std::string Exchange(boost::asio::ip::tcp::socket& S, const std::string& Request) {
  boost::asio::write(S, boost::asio::buffer(Request));
  std::string answer;
  boost::system::error_code ec;
  char buffer[4096];
  for (;;) {
    const size_t n = S.read_some(boost::asio::buffer(buffer), ec);
    if (ec) break;
    answer.append(buffer, n);
  }
  return answer;
}

// A server with the fixture program and the volumes of its desktop document
// ("/" and "/app1" onto the archive).
class ServerTest : public testing::Test {
 protected:
  void SetUp() override {
    MakeVolumesProgram();
    StartTestServer();
    TQnDocument d(qnNoOwner);
    d.SetXmlString(LoadUrlDirect("file:self.exe!desktop.xml"));
    LoadVolumes(&d);
    EXPECT_EQ(d.StackLevel(), 0);
  }
  void TearDown() override {
    StopInternalWs();
    NoUrlCache = false;
    ClearUrlCache();
  }
};

TEST(ServerPorts, CountsDownFromTheHighestAndFailsWhenAllAreTaken) {
  const auto [low, high] = TestPorts();
  const int first = StartInternalWs(low, high);
  EXPECT_EQ(qnInternalWs(), "http://127.0.0.1:" + std::to_string(first));
  EXPECT_EQ(qnGetBaseUrl(), qnInternalWs());
  // A second start replaces the server; a port taken by someone else is
  // passed over.
  StopInternalWs();
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(first)});
  const int second = StartInternalWs(low, first);
  EXPECT_LT(second, first);
  EXPECT_EQ(Fetch("/builtinscript.html").Status, 200);
  EXPECT_EQ(ErrorOf([&] { StartInternalWs(first, first); }),
            "Can not bind in port range (" + std::to_string(first) + " - " + std::to_string(first) + ")");
  EXPECT_EQ(qnInternalWsPort(), 0);
  StopInternalWs();
  StopInternalWs();
}

TEST_F(ServerTest, AnswersAndStatusTexts) {
  const struct {
    const char* Path;
    long Status;
    const char* Reason;  // nullptr: not checked
    const char* Body;    // nullptr: not checked
  } cases[] = {
      {"/app1/main.xml", 200, "OK", "<form>main</form>"},
      {"/forms/main.xml", 200, "OK", "<form>main</form>"},
      {"/self.exe!/forms/main.xml", 200, "OK", "<form>main</form>"},
      {"/SELF.EXE!/FORMS/MAIN.XML", 200, "OK", "<form>main</form>"},
      {"/app1/macros.xml", 200, "OK", "<page x=\"$(x)\" y=\"$(y)\">value of x: $(x)</page>"},
      {"/app1/macros.xml?x=5", 200, "OK", "<page x=\"5\" y=\"\">value of x: 5</page>"},
      {"/app1/missing.xml", 400,
       "Error reading \"/app1/missing.xml\": \"Module ", ""},
      {"/app1/$F$I$L$E$L$I$S$T$", 200, "OK", "macros.xml\r\nmain.xml"},
      {"/$F$I$L$E$L$I$S$T$", 200, "OK", nullptr},
      {"/app1/$f$i$l$e$l$i$s$t$", 400, nullptr, ""},
      {"/app1/%2e%2e/desktop.xml", 400, "Error reading \"/app1/../desktop.xml\": \"Path climbs out of its volume\"", ""},
      {"/app1/..%5cdesktop.xml", 400, nullptr, ""},
      {"/app1/main.xml%00.gif", 400, nullptr, ""},
  };
  THttpClient client;
  for (const auto& c : cases) {
    const THttpAnswer a = client.Get(c.Path);
    EXPECT_EQ(a.Error, "") << c.Path;
    EXPECT_EQ(a.Status, c.Status) << c.Path;
    if (c.Reason) {
      EXPECT_EQ(a.Reason.substr(0, std::strlen(c.Reason)), c.Reason) << c.Path;
    }
    if (c.Body) {
      EXPECT_EQ(a.Body, c.Body) << c.Path;
    }
  }
}

TEST_F(ServerTest, RequestPathsNeverNameTheProgram) {
  // A folder volume, and beside the program a file of its name with another
  // ending that holds entries (a copy of the program and its archive).
  const fs::path files = qnTestRoot() / "www" / "files";
  fs::create_directories(files / "sub");
  WriteFile(files / "small.xml", "<small/>");
  const std::string program = qnSelfPath();
  fs::copy_file(program, fs::path(program).replace_extension(".data"), fs::copy_options::overwrite_existing);
  TQnDocument d(qnNoOwner);
  d.SetXmlString("<volume><alias>/files</alias><path>file:" + files.string() + "</path></volume>");
  AddVolumeFromXml(&d);
  const struct {
    const char* Path;
    long Status;
  } cases[] = {
      {"/files/small.xml", 200},
      {"/files/self.data!$L$F$S$", 400},
      {"/files/sub/SELF.data!$L$F$S$S$", 400},
      {"/files/self.exe!/forms/main.xml", 400},
      {"/files/Self!/forms/main.xml", 400},
      {"/files/x.self!/forms/main.xml", 400},
      {"/files/%53elf.exe!/forms/main.xml", 400},
      {"/self.exe!/forms/main.xml", 200},  // the archive volume's own path names the program
  };
  THttpClient client;
  for (const auto& c : cases) {
    const THttpAnswer a = client.Get(c.Path);
    EXPECT_EQ(a.Status, c.Status) << c.Path;
    if (c.Status == 400) {
      EXPECT_EQ(a.Body, "") << c.Path;
    }
  }
  // Status texts name files as the request did, never where the server
  // keeps them.
  for (const char* missing : {"/files/sub/missing.xml", "/app1/missing.xml"}) {
    const std::string reason = client.Get(missing).Reason;
    EXPECT_EQ(reason.find(qnTestRoot().string()), std::string::npos) << reason;
    EXPECT_EQ(reason.find(program), std::string::npos) << reason;
  }
  EXPECT_EQ(client.Get("/files/self.data!$L$F$S$").Reason,
            "Error reading \"/files/self.data!$L$F$S$\": \"Path names the program\"");
  // Folder macros are the application's, not the client's: a request path
  // that holds one is refused as it was written, never expanded.
  WriteFile(fs::path(program).parent_path() / "secret.txt", "secret");
  const std::string folder = fs::path(program).parent_path().string();
  for (const char* macro : {"/files/$(ExeDir)secret.txt", "/files/%24%28ExeDir%29secret.txt", "/files/$(Personal)x",
                            "/files/sub/$(ExeDir"}) {
    const THttpAnswer a = client.Get(macro);
    EXPECT_EQ(a.Status, 400) << macro;
    EXPECT_EQ(a.Body, "") << macro;
    EXPECT_EQ(a.Reason.find(folder), std::string::npos) << a.Reason;
  }
  EXPECT_EQ(client.Get("/files/$(ExeDir)secret.txt").Reason,
            "Error reading \"/files/$(ExeDir)secret.txt\": \"Path holds a macro\"");
}

// A page of another site whose name resolves to 127.0.0.1 (DNS rebinding)
// reads nothing: the server answers only requests for its own names.
TEST_F(ServerTest, ForeignHostsGetNothing) {
  const std::string port = std::to_string(qnInternalWsPort());
  const struct {
    std::string Host;
    long Status;
  } cases[] = {
      {"attacker.example", 421},        {"attacker.example:" + port, 421}, {"127.0.0.1.attacker.example", 421},
      {"127.0.0.1:" + port, 200},       {"127.0.0.1", 200},                {"localhost:" + port, 200},
      {"[::1]:" + port, 200},
  };
  THttpClient client;
  for (const auto& c : cases) {
    const THttpAnswer a =
        client.Get("/app1/main.xml", nullptr, {"Host: " + c.Host, "Origin: http://attacker.example"});
    EXPECT_EQ(a.Status, c.Status) << c.Host;
    EXPECT_EQ(a.Body, c.Status == 200 ? "<form>main</form>" : "") << c.Host;
    if (c.Status == 421) {
      EXPECT_EQ(a.Reason, "Host not served: " + c.Host);
    }
  }
  // Without a Host line (as HTTP/1.0 allows) nothing foreign is named.
  EXPECT_EQ(client.Get("/app1/main.xml", nullptr, {"Host:"}).Status, 200);
}

// Sends one request of Target to the running server, with Host (when not
// empty), and answers the whole answer.
std::string RawRequest(const std::string& Target, const std::string& Host) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket s(io);
  s.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(qnInternalWsPort())});
  const std::string host = Host.empty() ? "" : "Host: " + Host + "\r\n";
  return Exchange(s, "GET " + Target + " HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
}

// A target written as an absolute URL, as HTTP/1.1 servers must take it:
// naming this server, its path is served; naming another host, nothing is.
TEST_F(ServerTest, AbsoluteTargetsNamingThisServerServeTheirPath) {
  const std::string port = std::to_string(qnInternalWsPort());
  const std::string self = "127.0.0.1:" + port;
  const struct {
    std::string Target;
    std::string Host;
    std::string Status;  // the status line
    std::string Body;
  } cases[] = {
      {"http://" + self + "/app1/main.xml", self, "HTTP/1.1 200 OK", "<form>main</form>"},
      {"HTTP://LOCALHOST:" + port + "/app1/main.xml", "", "HTTP/1.1 200 OK", "<form>main</form>"},
      {"http://" + self + "/app1/missing.xml?x=1", self, "HTTP/1.1 400 Error reading \"/app1/missing.xml\"", ""},
      {"http://attacker.example/app1/main.xml", self, "HTTP/1.1 421 Host not served: attacker.example", ""},
      {"http://" + self + "/app1/main.xml", "attacker.example", "HTTP/1.1 421 Host not served: attacker.example", ""},
  };
  for (const auto& c : cases) {
    const std::string answer = RawRequest(c.Target, c.Host);
    EXPECT_EQ(answer.rfind(c.Status, 0), 0u) << c.Target << "\n" << answer;
    const size_t body = answer.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos) << c.Target << "\n" << answer;
    EXPECT_EQ(answer.substr(body + 4), c.Body) << c.Target;
  }
}

TEST(SelfSteps, OnlyWholeWordsBetweenSeparators) {
  const struct {
    const char* Path;
    bool Self;
  } cases[] = {
      {"self", true},        {"/self.exe!x", true}, {"x/SELF.data", true}, {"a/b.self", true}, {"!self", true},
      {"'self'", true},      {"myself.xml", false}, {"selfish", false},    {"/a/itself/b", false}, {"", false},
      {"se lf", false},      {"x\\self", true},
  };
  for (const auto& c : cases) EXPECT_EQ(qnNamesSelf(c.Path), c.Self) << c.Path;
}

TEST_F(ServerTest, ParametersCannotTieUpOrBlowUpTheServer) {
  THttpClient client;
  // A parameter that names itself stays as written.
  THttpAnswer a = client.Get("/app1/macros.xml?x=$(x)$(x)");
  EXPECT_EQ(a.Status, 200);
  EXPECT_EQ(a.Body, "<page x=\"$(x)$(x)\" y=\"\">value of x: $(x)$(x)</page>");
  // Twenty thousand posted fields that each name themselves, and one naming
  // them all: every name is looked up in an index. Searched in the list
  // each time, this request alone took minutes.
  std::string body, all;
  for (int i = 0; i < 20000; ++i) {
    const std::string name = "p" + std::to_string(i);
    body += name + "=%24%28" + name + "%29&";
    all += "$(" + name + ")";
  }
  body += "x=" + all;
  a = client.Post("/app1/macros.xml", body);
  EXPECT_EQ(a.Status, 200);
  EXPECT_EQ(a.Body, "<page x=\"" + all + "\" y=\"\">value of x: " + all + "</page>");
  // Fields that double each other: refused once the document would grow by
  // more than its bound, instead of answered in part.
  body = "x=$(d0)";
  for (int i = 0; i < 30; ++i) body += "&d" + std::to_string(i) + "=$(d" + std::to_string(i + 1) + ")$(d" + std::to_string(i + 1) + ")";
  body += "&d30=" + std::string(256, 'z');
  a = client.Post("/app1/macros.xml", body);
  EXPECT_EQ(a.Status, 400);
  EXPECT_EQ(a.Body, "");
  EXPECT_EQ(a.Reason, "Error reading \"/app1/macros.xml\": \"Parameters expand the document by more than 8 MB\"");
  // The server goes on.
  EXPECT_EQ(client.Get("/app1/macros.xml?x=5").Status, 200);
}

// A server of the test's own on a folder with one file, for the tests of
// connections: raw sockets, no client library in between.
class ServerConnections : public testing::Test {
 protected:
  void SetUp() override {
    // Over a thousand sockets are open at once below, both ends counted.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 8192);
    setrlimit(RLIMIT_NOFILE, &limit);
    const fs::path folder = qnTestRoot() / "conn";
    fs::create_directories(folder);
    WriteFile(folder / "a.txt", "answer");
    auto v = std::make_unique<TWsFileVolume>(&FServer);
    v->Alias = "/";
    v->Path = "file:" + folder.string() + "/";
    FServer.AddVolume(std::move(v));
  }
  void Listen() {
    const auto [low, high] = TestPorts();
    FPort = FServer.Listen("127.0.0.1", low, high);
    // The first socket makes the context's own descriptors, which stay.
    boost::asio::ip::tcp::socket probe(FIo);
    probe.open(boost::asio::ip::tcp::v4());
  }
  boost::asio::ip::tcp::socket Connect() {
    boost::asio::ip::tcp::socket s(FIo);
    s.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(FPort)});
    return s;
  }
  // Sends a whole request that closes the connection and reads the answer
  // to its end ("" when the server closed without one).
  std::string Request(const std::string& Path) {
    boost::asio::ip::tcp::socket s = Connect();
    return Exchange(s, "GET " + Path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  }
  static size_t OpenDescriptors() {
    return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
  }
  // Polls until Count() is at most Limit; false after ten seconds.
  static bool DescriptorsDropTo(size_t Limit) {
    for (int i = 0; i < 1000; ++i) {
      if (OpenDescriptors() <= Limit) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  boost::asio::io_context FIo;
  TInternalWs FServer;
  int FPort = 0;
};

TEST_F(ServerConnections, SlowClientsCannotLockOthersOut) {
  Listen();
  // As many clients as the server serves at once, each having sent the
  // first byte of a request and nothing more.
  std::vector<boost::asio::ip::tcp::socket> slow;
  for (int i = 0; i < 512; ++i) {
    slow.push_back(Connect());
    boost::asio::write(slow.back(), boost::asio::buffer("G", 1));
  }
  // A normal request is still answered, again and again.
  for (int i = 0; i < 3; ++i) {
    const std::string answer = Request("/a.txt");
    EXPECT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK") << i;
    EXPECT_EQ(answer.substr(answer.size() - 6), "answer") << i;
  }
}

TEST_F(ServerConnections, ARequestMustBeWholeInTime) {
  FServer.RequestDeadlineMs = 300;
  Listen();
  // A client that sends a byte of its headers every 20 ms never lets a wait
  // for data run out; the request's deadline ends it all the same.
  boost::asio::ip::tcp::socket s = Connect();
  boost::asio::write(s, boost::asio::buffer(std::string("GET /a.txt HTTP/1.1\r\n")));
  bool closed = false;
  boost::system::error_code ec;
  for (int i = 0; i < 500 && !closed; ++i) {
    boost::asio::write(s, boost::asio::buffer("X", 1), ec);
    closed = ec.failed();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    s.non_blocking(true);
    char c;
    s.read_some(boost::asio::buffer(&c, 1), ec);
    closed = closed || ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset;
    s.non_blocking(false);
  }
  EXPECT_TRUE(closed) << "a trickling request kept its connection for ten seconds";
  // A client that sends its request at once is served as before.
  EXPECT_EQ(Request("/a.txt").substr(0, 15), "HTTP/1.1 200 OK");
}

TEST_F(ServerConnections, FinishedConnectionsCloseAtOnce) {
  Listen();
  const size_t before = OpenDescriptors();
  for (int i = 0; i < 100; ++i) EXPECT_EQ(Request("/a.txt").substr(0, 15), "HTTP/1.1 200 OK") << i;
  // No further client comes: the server's ends close all the same.
  EXPECT_TRUE(DescriptorsDropTo(before)) << OpenDescriptors() << " descriptors open, " << before << " before";
  // Slow clients that go away free their connections too.
  {
    std::vector<boost::asio::ip::tcp::socket> slow;
    for (int i = 0; i < 50; ++i) {
      slow.push_back(Connect());
      boost::asio::write(slow.back(), boost::asio::buffer("GE", 2));
    }
  }
  EXPECT_TRUE(DescriptorsDropTo(before)) << OpenDescriptors() << " descriptors open, " << before << " before";
}

TEST(ServerAlias, UnknownAliasWithoutRootVolume) {
  StartTestServer();
  const THttpAnswer a = Fetch("/nowhere/x.xml");
  EXPECT_EQ(a.Status, 400);
  EXPECT_EQ(a.Reason, "Unknown alias for \"/nowhere/x.xml\"");
  EXPECT_EQ(a.Body, "");
  StopInternalWs();
}

TEST_F(ServerTest, LineBreaksInStatusTextsDoNotSplitTheAnswer) {
  const THttpAnswer a = Fetch("/app1/x%0d%0aX-Injected:%20yes%0d%0a.xml");
  EXPECT_EQ(a.Status, 400);
  EXPECT_EQ(a.Headers.count("x-injected"), 0u);
  EXPECT_NE(a.Reason.find("x  X-Injected: yes  .xml"), std::string::npos) << a.Reason;
}

TEST_F(ServerTest, FormFieldsAreParameters) {
  THttpClient client;
  const THttpAnswer a = client.Post("/app1/macros.xml?y=2", "x=a%26b&z=3");
  EXPECT_EQ(a.Status, 200);
  EXPECT_EQ(a.Body, "<page x=\"a&b\" y=\"2\">value of x: a&b</page>");
}

TEST_F(ServerTest, HeadersOfFilesWithAndWithoutUrlCache) {
  THttpAnswer a = Fetch("/app1/main.xml");
  EXPECT_EQ(a.Header("content-type"), "text/xml; charset=windows-1250");
  EXPECT_EQ(a.Headers.count("pragma"), 0u);
  EXPECT_EQ(a.Headers.count("last-modified"), 0u);
  ASSERT_EQ(a.Headers.count("expires"), 1u);
  EXPECT_TRUE(qnEndsWith(a.Header("expires"), " GMT")) << a.Header("expires");
  EXPECT_TRUE(qnEndsWith(a.Header("date"), " GMT")) << a.Header("date");
  NoUrlCache = true;
  a = Fetch("/app1/main.xml");
  EXPECT_EQ(a.Header("pragma"), "no-cache");
  EXPECT_EQ(a.Header("expires"), a.Header("last-modified"));
  THttpClient client;
  a = client.Get("/app1/main.xml", nullptr, {}, true);
  EXPECT_EQ(a.Status, 200);
  EXPECT_EQ(a.Header("content-length"), "17");
  EXPECT_EQ(a.Body, "");
}

TEST_F(ServerTest, InProcessReadsThroughTheLoader) {
  TTraceRecorder trace;
  EXPECT_EQ(LoadUrlDirect("app1/main.xml"), "<form>main</form>");
  EXPECT_EQ(LoadUrlDirect("self.exe!/forms/main.xml"), "<form>main</form>");
  EXPECT_EQ(ReadVolumePath("/app1/macros.xml"), "<page x=\"$(x)\" y=\"$(y)\">value of x: $(x)</page>");
  const std::vector<std::string> lines = trace.Take("IWS get2: ");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "IWS get2: /app1/main.xml [17]");
}

TEST_F(ServerTest, TraceLinesOfAnswers) {
  TTraceRecorder trace;
  Fetch("/app1/main.xml");
  Fetch("/builtinimg/print.gif");
  Fetch("/app1/missing.xml");
  const std::vector<std::string> lines = trace.Take("IWS");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "IWS get: /app1/main.xml [17]");
  EXPECT_EQ(lines[1], "IWS get: /builtinimg/print.gif [stream]");
  EXPECT_TRUE(qnStartsWith(lines[2], "IWS: Error reading \"/app1/missing.xml\": \"Module ")) << lines[2];
}

TEST_F(ServerTest, VolumeErrors) {
  TQnDocument d(qnNoOwner);
  d.SetXmlString("<volume><path>file:/x</path></volume>");
  EXPECT_EQ(ErrorOf([&] { AddVolumeFromXml(&d); }), "Alias not specified");
  d.SetXmlString("<volume><alias>/t</alias><type>Tunnel</type><request><job a='1'/></request></volume>");
  AddVolumeFromXml(&d);
  auto* tunnel = dynamic_cast<TWsTunnelVolume*>(FindVolume("/t/x"));
  ASSERT_NE(tunnel, nullptr);
  EXPECT_EQ(tunnel->RequestXml, "<request><job a=\"1\"/></request>");
}

TEST_F(ServerTest, OversizedRequestsAreRefused) {
  THttpClient client;
  THttpAnswer a = client.Get("/app1/main.xml", nullptr, {"X-Big: " + std::string(9000, 'b')});
  EXPECT_EQ(a.Status, 400);
  a = client.Get("/app1/" + std::string(9000, 'p') + ".xml");
  EXPECT_EQ(a.Status, 400);
  a = client.Post("/app1/main.xml", "x=" + std::string(1100 * 1024, 'v'));
  EXPECT_EQ(a.Status, 400);
  a = client.Get("/app1/main.xml");
  EXPECT_EQ(a.Status, 200);
}

TEST_F(ServerTest, KeepAliveServesOneConnection) {
  THttpClient client;
  EXPECT_EQ(client.Get("/app1/main.xml").NewConnections, 1);
  for (int i = 0; i < 5; ++i) {
    const THttpAnswer a = client.Get("/app1/main.xml");
    EXPECT_EQ(a.Body, "<form>main</form>");
    EXPECT_EQ(a.NewConnections, 0) << i;
  }
}

// Connections idle, waiting for tunnel content and in the middle of a
// request when the server stops: the stop returns, the clients see the end.
TEST_F(ServerTest, StoppingWhileRequestsRun) {
  TQnDocument d(qnNoOwner);
  d.SetXmlString("<volume><alias>/tunnel</alias><path>file:self.exe!/forms</path><type>tunnel</type></volume>");
  AddVolumeFromXml(&d);
  qnSetTunnelTimeout(600000);
  THttpClient idle;
  EXPECT_EQ(idle.Get("/app1/main.xml").Status, 200);
  THttpAnswer waiting;
  std::thread t([&] {
    THttpClient c;
    waiting = c.Get("/tunnel/main.xml");
  });
  // The tunnel request is inside the server once its stream is open.
  while (qnOpenTunnels().empty()) std::this_thread::yield();
  // A client that sent half a request.
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket half(io);
  half.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(qnInternalWsPort())});
  boost::asio::write(half, boost::asio::buffer(std::string("GET /app1/main.xml HTTP/1.1\r\nHost: 127.0.0.1\r\n")));
  StopInternalWs();
  t.join();
  EXPECT_NE(waiting.Status, 200);
  EXPECT_TRUE(qnOpenTunnels().empty());
  qnSetTunnelTimeout(kTunnelTimeoutMs);
}

}  // namespace
}  // namespace qn::test
