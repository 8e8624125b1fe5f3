// Job requests against the python3 peer: the reply merged into the result
// document, errors and their texts for users, re-login and its limit, the
// asynchronous variant closing a completion, binary replies, the loader's
// server URLs, the job documents as xmllint reads them, and secrets kept out
// of the trace. The peer answers job documents as datobot_jobs.py says.
#include <gtest/gtest.h>

#include <QTimer>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/rtl/rtlCodePage.h"
#include "qn/common/qnWaits.h"
#include "qn/documents/qnDocs.h"
#include "qn/documents/qnDocuments.h"
#include "qn/host/qnContexts.h"
#include "qn/host/qnModules.h"
#include "qn/net/qnDatobotPackets.h"
#include "qn/net/qnDatobotRequests.h"
#include "tests/net/DatobotFixture.h"
#include "tests/support/qnTestSupport.h"

namespace qn {
namespace {

// A named login as the request functions see it: its own connection to the
// peer, the token that the peer's "session" job hands out, and what it was
// asked to log.
class TTestLogin : public TQnObject, public IQnRequestLogin {
 public:
  TTestLogin(TComponent* AOwner, const std::string& Port) : TQnObject(AOwner), FDatobot(new TQnDatobot(this)) {
    FDatobot->SetAddress("127.0.0.1");
    FDatobot->SetPort(Port);
    FDatobot->SetActive(true);
  }

  TQnDatobot* RequestDatobot() override { return FDatobot; }
  std::string RequestToken() override { return Token; }
  std::string RequestAuthority() override { return "127.0.0.1:" + FDatobot->Port(); }
  void RequestRelogin(const std::string& Auto) override {
    ++Relogins;
    Autos.push_back(Auto);
    std::unique_ptr<TQnDocument> job(new TQnDocument(qnNoOwner));
    job->SetXmlString("<job _select=\"session\"/>");
    std::unique_ptr<TQnDocument> reply(new TQnDocument(qnNoOwner));
    if (RequestXml(FDatobot, "login", "", 5000, reply.get(), job.get()).empty())
      Token = reply->Values("/result/token");
  }
  void RequestLog(const std::string& EventType, const std::string& Event, double, double, const std::string& t1,
                  const std::string& t2, const std::string&, const std::string&, TQnDocument*) override {
    Logged.push_back(EventType + "|" + Event + "|" + t1 + "|" + t2);
  }

  std::string Token;
  int Relogins = 0;
  std::vector<std::string> Autos;
  std::vector<std::string> Logged;

 private:
  TQnDatobot* FDatobot;
};

TTestLogin* gLogin = nullptr;

// "srv" and "default" name the one login of the tests.
TQnObject* FindTestLogin(const std::string& Name) {
  return qnAnsiSameText(Name, "srv") || qnAnsiSameText(Name, "default") ? gLogin : nullptr;
}

// Records the change codes a document reports.
class TListener : public TComponent, public IQnDocument {
 public:
  TListener() : TComponent(nullptr) {}
  void DocumentChanged(TQnDocument*, uint8_t Code, TQnDomNode) override { Codes.push_back(Code); }
  std::vector<int> Codes;
};

std::unique_ptr<TQnDocument> Doc(const std::string& Xml) {
  std::unique_ptr<TQnDocument> d(new TQnDocument(qnNoOwner));
  d->SetXmlString(Xml);
  return d;
}

std::string Czech(const char* Utf8) { return qnUtf8ToCp1250(Utf8); }

std::string ReadFile(const std::filesystem::path& Path) {
  std::ifstream f(Path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The bytes the peer serves for Path: the path and a line feed, repeated.
std::string PeerFile(const std::string& Path, std::size_t Size = 3000) {
  std::string unit = Path + "\n";
  std::string body;
  while (body.size() < Size) body += unit;
  return body.substr(0, Size);
}

class JobRequest : public DatobotTest {
 protected:
  void SetUp() override {
    DatobotTest::SetUp();
    static int run = 0;
    FJobs = qnTestRoot() / ("jobs-" + std::to_string(++run));
    std::filesystem::create_directories(FJobs);
    FPeer = std::make_unique<TQnTestPeer>(std::vector<std::string>{
        "/usr/bin/python3", std::string(QN_FIXTURES) + "/net/datobot_peer.py", "--jobs", FJobs.string()});
    FPort = FPeer->ReadLine();
    ASSERT_FALSE(FPort.empty()) << "the peer did not start";
    FModule = std::make_unique<TQnModule>(qnNoOwner);
    FModule->SetName("requests");
    gLogin = new TTestLogin(FModule.get(), FPort);
    FindRequestLoginHook = &FindTestLogin;
  }
  void TearDown() override {
    FindRequestLoginHook = nullptr;
    FModule.reset();
    gLogin = nullptr;
    DatobotTest::TearDown();
  }

  // Runs the login connection's timer on a clock that gains Step ms each
  // few milliseconds, for as long as the object lives: handler deadlines
  // pass while a request waits.
  class TClockwork {
   public:
    explicit TClockwork(uint32_t Step = 500) {
      QObject::connect(&FTimer, &QTimer::timeout, [Step] {
        AdvanceTick(Step);
        if (gLogin) gLogin->RequestDatobot()->TimerTick();
      });
      FTimer.start(5);
    }

   private:
    QTimer FTimer;
  };

  // A request of Select through the login "srv" into Data.
  std::string Ask(const std::string& Select, TQnDocument* Data, int32_t Timeout = 0,
                  const std::string& Children = "<text>hello</text>") {
    auto request = Doc("<request><job _select=\"" + Select + "\">" + Children + "</job></request>");
    return qnDatobotRequest2("srv", "Caption", request.get(), Data, Timeout);
  }

  // How many jobs of Select the peer received.
  int PeerCount(const std::string& Select) {
    auto request = Doc("<request><job _select=\"count\"><name>" + Select + "</name></job></request>");
    auto reply = Doc("<dummy/>");
    EXPECT_EQ(qnDatobotRequest2("srv", "count", request.get(), reply.get(), 5000), "");
    return reply->ValueI("/result/count", -1);
  }

  std::filesystem::path FJobs;
  std::unique_ptr<TQnModule> FModule;
};

TEST_F(JobRequest, TheReplyIsMergedIntoTheResultDocumentWholeIntoAnEmptyOne) {
  // A new document (root "dummy") takes the reply whole, with one report.
  auto data = Doc("<dummy/>");
  TListener listener;
  data->ConnectComponent(&listener);
  EXPECT_EQ(Ask("echo", data.get()), "");
  EXPECT_EQ(data->XNamePath(), "/result");
  EXPECT_EQ(data->Values("/result/text"), "hello");
  EXPECT_EQ(data->Values("/result/had-token"), "no");
  EXPECT_EQ(std::count(listener.Codes.begin(), listener.Codes.end(), 6), 1);
  data->DisconnectComponent(&listener);

  // Positioned on another element, the document keeps it and gets the
  // reply root's children in place of its own.
  auto kept = Doc("<data><keep/><part><old>x</old></part></data>");
  kept->DocAccessPath("/data/part");
  EXPECT_EQ(Ask("echo", kept.get()), "");
  kept->DocRelease();
  EXPECT_EQ(kept->Values("/data/part/text"), "hello");
  EXPECT_FALSE(kept->IsSpecified("/data/part/old"));
  EXPECT_TRUE(kept->IsSpecified("/data/keep"));

  // The request names the login, caption and time-out itself; the reply is
  // not kept without a result document.
  auto request = Doc("<request><affinity>SRV</affinity><timeout>4000</timeout><service>s</service>"
                     "<job _select=\"echo\"><text>by name</text></job></request>");
  auto named = Doc("<dummy/>");
  EXPECT_EQ(qnDatobotRequest(request.get(), named.get()), "");
  EXPECT_EQ(named->Values("/result/text"), "by name");
  EXPECT_EQ(qnDatobotRequest(request.get(), nullptr), "");
  // The request's cursor is where it was.
  EXPECT_EQ(request->StackLevel(), 0);
  EXPECT_EQ(gLogin->RequestDatobot()->HandlerCount(), 0);
}

TEST_F(JobRequest, TheReplyEndsTheWaitAtOnceAlsoBehindStrayBytes) {
  // Neither the wait's period nor the connection's timer (an hour each here)
  // ends these waits: the socket thread's hand-over of the reply does, and
  // behind bytes that cannot start a packet the reading pass that the event
  // loop runs after the drop.
  const int period = WaitPollPeriodMs.exchange(3600000);
  for (const char* select : {"echo", "stray", "echo"}) {
    auto data = Doc("<dummy/>");
    EXPECT_EQ(Ask(select, data.get(), 5000), "") << select;
    EXPECT_EQ(data->Values("/result/text"), "hello") << select;
  }
  WaitPollPeriodMs = period;
}

TEST_F(JobRequest, FailuresAnswerTheirTextsAndTheCzechFormsForUsers) {
  gLogin->RequestRelogin("");
  auto data = Doc("<dummy><old/></dummy>");
  EXPECT_EQ(Ask("errors", data.get()), "Caption\r\na\r\nb");
  EXPECT_TRUE(data->IsSpecified("/dummy/old")) << "a failed request leaves the result document as it was";

  EXPECT_EQ(Ask("grant", data.get()), Czech("K této funkci je třeba právo \"orders.write\"\r\n\r\n") +
                                          "Insufficient rights (grant=)orders.write");
  EXPECT_EQ(Ask("binary-reply", data.get()), "Binary output");
  EXPECT_EQ(Ask("nonsense", data.get()), "unknown job nonsense");
  {
    TClockwork clock;
    EXPECT_EQ(Ask("silent", data.get(), 3000),
              "Server \"127.0.0.1:" + FPort + "\"" + Czech(" je nedostupný, anebo je příliš zaneprázdněn."));
    // A "log" job that times out is not logged itself.
    EXPECT_EQ(Ask("log", data.get(), 3000),
              "Server \"127.0.0.1:" + FPort + "\"" + Czech(" je nedostupný, anebo je příliš zaneprázdněn."));
  }
  // Every failure is logged but a "log" job's time-out; a right is named
  // in the log entry's tags only through its job.
  const std::vector<std::string> logged = {"error|client request error|errors|Caption\r\na\r\nb",
                                           "error|client request error|grant|",
                                           "error|client request error|binary-reply|Binary output",
                                           "error|client request error|nonsense|unknown job nonsense",
                                           "error|client timeout|silent|"};
  EXPECT_EQ(gLogin->Logged, logged);

  auto missing = Doc("<request><nojob/></request>");
  EXPECT_EQ(qnDatobotRequest2("srv", "Caption", missing.get(), data.get(), 0), "Caption\r\nMissing <job/> section");
  EXPECT_EQ(qnDatobotRequest2("nobody", "Caption", missing.get(), data.get(), 0),
            "Unknown datobot affinity \"nobody\"");
  std::string bytes = "kept";
  EXPECT_EQ(qnDatobotRequestBinary("nobody", "Caption", missing.get(), 0, bytes), "Cannot find affinity nobody");
  EXPECT_EQ(bytes, "");
  EXPECT_THROW(qnDatobotRequestBinary("srv", "Caption", missing.get(), 0, bytes), Exception);

  gLogin->RequestDatobot()->SetActive(false);
  EXPECT_EQ(Ask("echo", data.get()), "Datobot connection not active");
  EXPECT_EQ(gLogin->RequestDatobot()->HandlerCount(), 0);
}

TEST_F(JobRequest, ALostSessionLogsInAgainAndAServerThatKeepsRefusingStopsTheRetries) {
  auto data = Doc("<dummy/>");
  // No token yet: the server asks for a login, which the request runs.
  EXPECT_EQ(Ask("need-login", data.get()), "");
  EXPECT_EQ(data->Values("/result/had-token"), "yes");
  EXPECT_EQ(gLogin->Relogins, 1);
  EXPECT_EQ(gLogin->Autos, std::vector<std::string>{"need-login"});
  // The server loses its sessions: one more login, and the request succeeds.
  auto drop = Doc("<dummy/>");
  EXPECT_EQ(Ask("drop-sessions", drop.get()), "");
  EXPECT_EQ(Ask("need-login", data.get()), "");
  EXPECT_EQ(gLogin->Relogins, 2);
  EXPECT_EQ(gLogin->Logged, (std::vector<std::string>{"info|client autorelogin|need-login|",
                                                      "info|client autorelogin|need-login|"}));

  // A server that answers "Missing login" to everything: three re-logins
  // and four attempts, then its text as it is.
  gLogin->Relogins = 0;
  gLogin->Logged.clear();
  EXPECT_EQ(Ask("always-missing", data.get()), "Missing login");
  EXPECT_EQ(gLogin->Relogins, 3);
  EXPECT_EQ(PeerCount("always-missing"), 4);
  // Three re-logins are logged; the last refusal is answered as it is.
  EXPECT_EQ(gLogin->Logged, std::vector<std::string>(3, "info|client autorelogin|always-missing|"));

  // The binary variant makes four attempts, each followed by a re-login.
  gLogin->Relogins = 0;
  auto request = Doc("<request><job _select=\"always-missing\"/></request>");
  std::string bytes;
  EXPECT_EQ(qnDatobotRequestBinary("srv", "Caption", request.get(), 3000, bytes), "Missing login");
  EXPECT_EQ(gLogin->Relogins, 4);
  EXPECT_EQ(PeerCount("always-missing"), 8);
  EXPECT_EQ(gLogin->RequestDatobot()->HandlerCount(), 0);
}

TEST_F(JobRequest, BinaryRepliesArriveWholeWithEveryChunkButTheLastAcknowledged) {
  gLogin->RequestRelogin("");
  const struct {
    const char* Path;
    std::size_t Size;
  } cases[] = {{"/docs/three.bin", 3000}, {"/docs/one.bin", 999}, {"/docs/odd.bin", 2500}};
  for (const auto& c : cases) {
    auto request = Doc("<request><job _binary=\"1\" _select=\"file\"><path>" + std::string(c.Path) +
                       "</path><size>" + std::to_string(c.Size) + "</size><expected-size>" +
                       std::to_string(c.Size) + "</expected-size></job></request>");
    std::string bytes;
    EXPECT_EQ(qnDatobotRequestBinary("srv", "Reading", request.get(), 5000, bytes), "") << c.Path;
    EXPECT_EQ(bytes, PeerFile(c.Path, c.Size)) << c.Path;
  }
  // 3 + 1 + 3 chunks: 2 + 0 + 2 acknowledgements, as the peer saw them.
  const std::string info = AskText(*gLogin->RequestDatobot(), "info");
  std::size_t acks = 0;
  for (std::size_t p = info.find("flags=0x20"); p != std::string::npos; p = info.find("flags=0x20", p + 1)) ++acks;
  EXPECT_EQ(acks, 4u) << info;

  // A binary request answered with an error element.
  auto missing = Doc("<request><job _binary=\"1\" _select=\"file\"><path>/missing.bin</path></job></request>");
  std::string bytes = "old";
  EXPECT_EQ(qnDatobotRequestBinary("srv", "Reading", missing.get(), 5000, bytes), "File not found: /missing.bin");
  EXPECT_EQ(bytes, "");
  EXPECT_EQ(gLogin->RequestDatobot()->HandlerCount(), 0);
}

// Modal waits standing in for the wait window: the user cancels at the
// first poll; the window gives up without polling (its time-out).
bool GiveUp(const std::string&, bool, int, const TQnWaitPollEvent&) { return false; }

TEST_F(JobRequest, AnAbortedOrAbandonedWaitAnswersItsTextAndLeavesNoHandler) {
  gLogin->RequestRelogin("");
  const struct {
    TQnModalWaitHook Wait;
    const char* Text;
  } cases[] = {{&CancelAtOnce, "Aborted!"}, {&GiveUp, "Cannot process datobot request"}};
  for (const auto& c : cases) {
    auto data = Doc("<dummy/>");
    auto file = Doc("<request><job _binary=\"1\" _select=\"silent\"/></request>");
    std::string bytes;
    ModalWaitHook = c.Wait;
    const std::string xml = Ask("silent", data.get(), 3000);
    const std::string binary = qnDatobotRequestBinary("srv", "Reading", file.get(), 3000, bytes);
    ModalWaitHook = nullptr;
    EXPECT_EQ(xml, c.Text);
    EXPECT_EQ(binary, c.Text);
    EXPECT_EQ(data->XNamePath(), "/dummy");
    EXPECT_EQ(gLogin->RequestDatobot()->HandlerCount(), 0) << c.Text;
  }
  // Time-out -1 sends and returns at once; the reply finds no handler.
  auto data = Doc("<dummy/>");
  EXPECT_EQ(Ask("echo", data.get(), -1), "");
  EXPECT_EQ(data->XNamePath(), "/dummy");
  EXPECT_TRUE(WaitUntil([] { return TTraceLines::Instance().Count("bytes missed all handlers") > 0; }));
}

// A cancel is final: what the connection reports afterwards for the same
// request (its deadline passing, a late reply) leaves "Aborted!".
TEST_F(JobRequest, ACancelStaysACancel) {
  TQnDatobot* connection = gLogin->RequestDatobot();
  const struct {
    const char* Name;
    const char* Result;
    const char* Error;
  } later[] = {{"the deadline", "", "Timeout on datobot request"}, {"a late reply", "<result/>", ""}};
  for (const auto& l : later) {
    std::unique_ptr<TSimpleRequest> r(new TSimpleRequest(connection, 1000, connection->NewId()));
    bool done = false, result = true, progress = false;
    r->Poll(true, done, result, progress);
    EXPECT_TRUE(done);
    EXPECT_FALSE(result);
    r->PacketCallback(connection, r->Id(), true, false, l.Result, l.Error);
    EXPECT_EQ(r->ErrorText, "Aborted!") << l.Name;
    EXPECT_FALSE(r->Ok) << l.Name;
  }
}

TEST_F(JobRequest, TheLoaderReadsServerUrlsThroughTheRequests) {
  ASSERT_EQ(DatobotRequest2Hook != nullptr, true) << "the request unit fills the loader's seams";
  EXPECT_EQ(LoadUrlDirect("affinity:/srv/docs/a.txt"), PeerFile("/docs/a.txt"));
  EXPECT_EQ(LoadUrlDirect("server:/docs/b.txt"), PeerFile("/docs/b.txt"));
  auto smart = Doc(LoadUrlDirect("smartfile:/forms/f.xml"));
  EXPECT_EQ(smart->Attrs("/smartfile", "name"), "/forms/f.xml");
  try {
    LoadUrlDirect("affinity:srv/missing.txt");
    ADD_FAILURE() << "a missing file raises";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Error reading file /missing.txt\r\nFile not found: /missing.txt");
  }
  EXPECT_EQ(gLogin->Relogins, 1);  // the first read logged in
}

TEST_F(JobRequest, TheJobDocumentsAreWellFormedAndCarryTheToken) {
  gLogin->RequestRelogin("");
  auto data = Doc("<dummy/>");
  EXPECT_EQ(Ask("echo", data.get(), 0, "<text>" + Czech("Žluťoučký kůň") + "</text><token>stale</token>"), "");
  EXPECT_EQ(data->Values("/result/text"), Czech("Žluťoučký kůň"));
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(FJobs)) files.push_back(e.path());
  ASSERT_EQ(files.size(), 2u);  // the session and the echo
  for (const auto& f : files) {
    const TQnProcessResult lint = qnTestRun({"xmllint", "--noout", f.string()});
    EXPECT_EQ(lint.ExitCode, 0) << f;
    EXPECT_NE(ReadFile(f).find("encoding=\"windows-1250\""), std::string::npos) << f;
  }
  const std::filesystem::path echo = FJobs / "job-2.xml";
  const auto xpath = [&](const char* Expression) {
    std::string out = qnTestRun({"xmllint", "--xpath", Expression, echo.string()}).Output;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  };
  EXPECT_EQ(xpath("string(/job/@_select)"), "echo");
  // The login's token replaced the stale one; there is one token.
  EXPECT_EQ(xpath("count(/job/token)"), "1");
  EXPECT_EQ(xpath("string(/job/token)"), gLogin->Token);
}

TEST_F(JobRequest, NoTokenOrPasswordReachesATraceLine) {
  gLogin->RequestDatobot()->SetTrace(4);
  gLogin->RequestRelogin("");
  ASSERT_FALSE(gLogin->Token.empty());
  auto data = Doc("<dummy/>");
  EXPECT_EQ(Ask("echo", data.get(), 0, "<password>pw-secret</password>"), "");
  bool payloads = false;
  for (const std::string& line : TTraceLines::Instance().Lines()) {
    EXPECT_EQ(line.find(gLogin->Token), std::string::npos) << line;
    EXPECT_EQ(line.find("pw-secret"), std::string::npos) << line;
    payloads = payloads || line.find("<token>***</token>") != std::string::npos;
  }
  EXPECT_TRUE(payloads) << "the reply payloads are traced, masked";

  const struct {
    const char* Text;
    const char* Traced;
  } cases[] = {
      {"<job><token>t1</token><x>1</x></job>", "<job><token>***</token><x>1</x></job>"},
      {"<job token=\"t1\" a='b'><password a=\"1\">p</password><new-password/></job>",
       "<job token=\"***\" a='b'><password a=\"1\">***</password><new-password/></job>"},
      {"<auth-code>1234</auth-code><tokens>ok</tokens>", "<auth-code>***</auth-code><tokens>ok</tokens>"},
      {"login=jan\r\npassword=abc\r\nencoding=Cp1250", "login=jan\r\npassword=***\r\nencoding=Cp1250"},
      {"<token>cut", "<token>***"},
      {"plain text = nothing", "plain text = nothing"},
  };
  for (const auto& c : cases) EXPECT_EQ(qnHideSecrets(c.Text), c.Traced) << c.Text;
}

TEST_F(JobRequest, TheAsynchronousVariantClosesItsCompletionAndLetsGoOfItsHandler) {
  std::ifstream source(std::string(QN_FIXTURES) + "/net/requests.qns", std::ios::binary);
  std::stringstream text;
  text << source.rdbuf();
  FModule->SetScriptSource(text.str());
  FModule->RunScript(true);
  const auto send = [&](const std::string& Select) {
    const Variant args[] = {Variant::String("srv"), Variant::String(Select), Variant::String("On_Reply")};
    return FModule->Execute("Send", Variant::String("?"), args).AsString();
  };
  const auto completion = [&]() -> TQnCompletion* {
    for (int i = 0; i < FModule->ContextCount(); ++i)
      for (int k = 0; k < FModule->Contexts(i)->ComponentCount(); ++k)
        if (auto* c = dynamic_cast<TQnCompletion*>(FModule->Contexts(i)->Components(k))) return c;
    return nullptr;
  };
  TQnDatobot* connection = gLogin->RequestDatobot();

  EXPECT_EQ(send("echo"), "");
  TQnCompletion* c = completion();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->ContextString, "ctx-echo");
  const std::string id = c->Id;
  EXPECT_EQ(id.rfind("DatobotRequestC-", 0), 0u) << id;
  ASSERT_TRUE(WaitUntil([&] { return c->Done(); }));
  EXPECT_NE(c->ResultValue().find("<text>async</text>"), std::string::npos) << c->ResultValue();
  EXPECT_EQ(c->ErrorValue(), "");
  EXPECT_EQ(connection->HandlerCount(), 0) << "the handler goes after its final call";
  EXPECT_EQ(FModule->Execute("GetLog", Variant::String(""), {}).AsString(), "");
  IdleModules();
  EXPECT_EQ(FModule->Execute("GetLog", Variant::String(""), {}).AsString(), id + ";");
  EXPECT_EQ(completion(), nullptr);

  // No reply: the handler's time-out closes the completion with its text.
  EXPECT_EQ(send("silent"), "");
  c = completion();
  ASSERT_NE(c, nullptr);
  {
    TClockwork clock;
    ASSERT_TRUE(WaitUntil([&] { return c->Done(); }));
  }
  EXPECT_EQ(c->ErrorValue(), "Timeout on datobot request");
  EXPECT_EQ(connection->HandlerCount(), 0);
  IdleModules();
  EXPECT_EQ(completion(), nullptr);

  // An ad-hoc connection has no module to close a completion in.
  auto request = Doc("<request><server>127.0.0.1</server><port>" + FPort +
                     "</port><job _select=\"echo\"/></request>");
  EXPECT_EQ(qnDatobotRequestC(request.get(), nullptr, "On_Reply", ""),
            "Datobot error: Completion allowed only under datobot of modules own");
  EXPECT_EQ(completion(), nullptr);
}

TEST_F(JobRequest, AdHocConnectionsServeRequestsWithoutALogin) {
  auto request = Doc("<request><server>127.0.0.1</server><port>" + FPort + "</port><caption>Ad hoc</caption>"
                     "<job _select=\"echo\"><text>direct</text></job></request>");
  auto data = Doc("<dummy/>");
  const int connections = qnDatobotCount();
  EXPECT_EQ(qnDatobotRequest(request.get(), data.get()), "");
  EXPECT_EQ(data->Values("/result/text"), "direct");
  EXPECT_EQ(data->Values("/result/had-token"), "no");
  EXPECT_EQ(qnDatobotCount(), connections) << "the ad-hoc connection is freed";

  auto errors = Doc("<request><server>127.0.0.1</server><port>" + FPort + "</port><caption>Ad hoc</caption>"
                    "<job _select=\"grant\"/></request>");
  EXPECT_EQ(qnDatobotRequest(errors.get(), data.get()), "Insufficient rights (grant=)orders.write");
  auto nowhere = Doc("<request><server>127.0.0.1</server><port>1</port><caption>Ad hoc</caption>"
                     "<job _select=\"echo\"/></request>");
  EXPECT_EQ(qnDatobotRequest(nowhere.get(), data.get()).rfind("Ad hoc: \r\nConnection error\r\n", 0), 0u);
}

TEST(DatobotDefaults, TheDefaultTimeOutIsTwentySecondsUntilSet) {
  EXPECT_EQ(DefaultDatobotTimeout(), 20000u);
  SetDefaultDatobotTimeout(7000);
  EXPECT_EQ(DefaultDatobotTimeout(), 7000u);
  SetDefaultDatobotTimeout(20000);
}

}  // namespace
}  // namespace qn
