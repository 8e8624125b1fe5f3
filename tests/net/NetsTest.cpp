// Network endpoints against real peers: a python3 UDP echo peer, the line
// peer (line_peer.py) over TCP, and multicast discovery answered by a
// python3 responder. Everything multicast runs only inside the private
// network namespace that main entered; without it those tests fail.
#include <QTimer>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/rtlLists.h"
#include "qn/documents/qnDocuments.h"
#include "qn/host/qnModules.h"
#include "qn/host/qnScripts.h"
#include "qn/net/qnDatobotRequests.h"
#include "qn/net/qnNets.h"
#include "tests/net/DatobotFixture.h"
#include "tests/net/PrivateNetwork.h"

namespace qn {
namespace {

// An endpoint that keeps every event it receives; Reaction, when set, runs
// after each.
class TRecordingNet : public TQnNet {
 public:
  explicit TRecordingNet(TComponent* AOwner = qnNoOwner) : TQnNet(AOwner) {}
  struct TEvent {
    TQnNetEvent Event;
    std::string Data, Address, Port;
  };
  std::vector<TEvent> Events;
  std::function<void(TRecordingNet&)> Reaction;

  // "Connect,TxData:x,RxData:y,..." of the events so far.
  std::string Trace() const {
    std::string s;
    for (const TEvent& e : Events) {
      if (!s.empty()) s += ",";
      s += std::string(TQnEnumTraits<TQnNetEvent>::Info.Names[e.Event]).substr(2);
      if (!e.Data.empty()) s += ":" + e.Data;
    }
    return s;
  }
  int Count(TQnNetEvent E) const {
    int n = 0;
    for (const TEvent& e : Events) n += e.Event == E;
    return n;
  }

 protected:
  void DispatchEvent() override {
    Events.push_back({PacketEvent(), PacketData(), PacketAddress(), PacketPort()});
    if (Reaction) Reaction(*this);
  }
};

std::string FreeUdpPort() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  close(fd);
  return std::to_string(ntohs(a.sin_port));
}

std::unique_ptr<TQnTestPeer> Peer(const std::vector<std::string>& Args, std::string& FirstLine) {
  std::vector<std::string> argv = {"/usr/bin/python3", std::string(QN_FIXTURES) + "/net/" + Args[0]};
  argv.insert(argv.end(), Args.begin() + 1, Args.end());
  auto peer = std::make_unique<TQnTestPeer>(argv);
  FirstLine = peer->ReadLine();
  return peer;
}

#define REQUIRE_PRIVATE_NETWORK() \
  ASSERT_EQ(qnTestPrivateNetworkError(), "") << "multicast is sent only inside the private network namespace"

// ---- Modes and events ---------------------------------------------------------

TEST(NetEndpoint, RefusesWhatItsModeCannotDo) {
  TRecordingNet net;
  net.SendData("nothing without a mode");
  EXPECT_EQ(net.Events.size(), 0u);
  net.SetPort(FreeUdpPort());
  net.SetMode(nmUdpReceiver);
  EXPECT_EQ(net.ModeStr(), "nmUdpReceiver");
  EXPECT_TRUE(net.Connected());
  std::string message;
  try {
    net.SendData("x");
  } catch (const std::exception& e) {
    message = e.what();
  }
  EXPECT_EQ(message, "Cannot transmit data");
  message.clear();
  try {
    net.SetMode(static_cast<TQnNetMode>(6));
  } catch (const std::exception& e) {
    message = e.what();
  }
  EXPECT_EQ(message, "Unimplemented mode");
  EXPECT_EQ(net.Mode(), nmNone);
  EXPECT_FALSE(net.Connected());
  // A mode that cannot start leaves none.
  net.SetAddress("not a group");
  EXPECT_ANY_THROW(net.SetMode(nmUdpMulticastReceiver));
  EXPECT_EQ(net.Mode(), nmNone);
}

TEST(NetEndpoint, UdpSendsAndReceivesDatagrams) {
  std::string peerPort;
  auto peer = Peer({"udp_peer.py"}, peerPort);
  ASSERT_FALSE(peerPort.empty());
  TRecordingNet receiver;
  receiver.SetPort(FreeUdpPort());
  receiver.SetMode(nmUdpReceiver);
  TRecordingNet sender;
  sender.SetAddress("127.0.0.1");
  sender.SetPort(peerPort);
  sender.SetMode(nmUdpSender);
  sender.SendData("reply-to=" + receiver.Port() + "\r\nhello");
  ASSERT_TRUE(WaitUntil([&] { return receiver.Count(neRxData) == 1; }));
  EXPECT_EQ(receiver.Trace(), "Connect,RxData:hello");
  EXPECT_EQ(receiver.Events[1].Address, "127.0.0.1");
  EXPECT_EQ(receiver.Events[1].Port, peerPort);
  ASSERT_TRUE(WaitUntil([&] { return sender.Events.size() == 2; }));
  EXPECT_EQ(sender.Trace(), "Connect,TxData:reply-to=" + receiver.Port() + "\r\nhello");
  EXPECT_EQ(sender.Events[0].Address, "127.0.0.1");
  EXPECT_EQ(sender.Events[0].Port, peerPort);
  receiver.SetMode(nmNone);
  ASSERT_TRUE(WaitUntil([&] { return receiver.Count(neDisconnect) == 1; }));
}

TEST(NetEndpoint, SilenceQueuesTimeoutsUntilADatagramComes) {
  TRecordingNet receiver;
  receiver.SetPort(FreeUdpPort());
  receiver.SetTimeout(50);
  receiver.SetMode(nmUdpReceiver);
  ASSERT_TRUE(WaitUntil([&] { return receiver.Count(neTimeout) >= 2; }));
  receiver.SetTimeout(0);
  const std::size_t seen = receiver.Events.size();
  // With the timer gone, a datagram is the next event.
  TRecordingNet sender;
  sender.SetAddress("127.0.0.1");
  sender.SetPort(receiver.Port());
  sender.SetMode(nmUdpSender);
  sender.SendData("ping");
  ASSERT_TRUE(WaitUntil([&] { return receiver.Count(neRxData) == 1; }));
  EXPECT_EQ(receiver.Events[seen].Event, neRxData);
}

TEST(NetEndpoint, MulticastReachesTheGroup) {
  REQUIRE_PRIVATE_NETWORK();
  TRecordingNet receiver;
  receiver.SetAddress("230.0.0.1");
  receiver.SetPort("4999");
  receiver.SetMode(nmUdpMulticastReceiver);
  TRecordingNet sender;
  sender.SetAddress("230.0.0.1");
  sender.SetPort("4999");
  sender.SetMode(nmUdpMulticastSender);
  sender.SendData("to the group");
  ASSERT_TRUE(WaitUntil([&] { return receiver.Count(neRxData) == 1; }));
  EXPECT_EQ(receiver.Trace(), "Connect,RxData:to the group");
}

class NetTcp : public ::testing::Test {
 protected:
  void SetUp() override {
    DatobotTiming = TQnDatobotTiming();
    FPeer = Peer({"line_peer.py"}, FPort);
    ASSERT_FALSE(FPort.empty()) << "the peer did not start";
  }
  std::unique_ptr<TQnTestPeer> FPeer;
  std::string FPort;
};

TEST_F(NetTcp, AStreamReportsConnectDataAndDisconnect) {
  TRecordingNet net;
  net.SetAddress("127.0.0.1");
  net.SetPort(FPort);
  // Connected when its connect event comes (the peer answers and closes
  // only once it was asked).
  bool connectedAtConnect = false;
  net.Reaction = [&](TRecordingNet& N) {
    if (N.PacketEvent() != neConnect) return;
    connectedAtConnect = N.Connected();
    N.SendData("PING x\n");
  };
  net.SetMode(nmTcpClient);
  ASSERT_TRUE(WaitUntil([&] { return net.Count(neDisconnect) == 1; }));
  EXPECT_TRUE(connectedAtConnect);
  EXPECT_EQ(net.Trace(), "Connect,TxData:PING x\n,RxData:PONG x\r\n,Disconnect");
  EXPECT_FALSE(net.Connected());
}

TEST_F(NetTcp, LeavingTheModeDisconnectsOnceAndNothingFollows) {
  TRecordingNet net;
  net.SetAddress("127.0.0.1");
  net.SetPort(FPort);
  net.SetMode(nmTcpClient);
  ASSERT_TRUE(WaitUntil([&] { return net.Count(neConnect) == 1; }));
  net.SendData("SILENT\n");
  net.SetMode(nmNone);
  ASSERT_TRUE(WaitUntil([&] { return net.Count(neDisconnect) == 1; }));
  EXPECT_EQ(net.Trace(), "Connect,TxData:SILENT\n,Disconnect");
  // Whatever the event loop still holds brings no further event.
  net.ProcessEvents();
  EXPECT_EQ(net.Trace(), "Connect,TxData:SILENT\n,Disconnect");
  std::string message;
  try {
    net.SetMode(nmTcpClient);
  } catch (const std::exception& e) {
    message = e.what();
  }
  EXPECT_EQ(message, "");
  net.SetMode(nmNone);
  // The stream just left may have connected before it was left: its
  // connect and disconnect are posted, and come now, before the log is
  // cleared.
  net.ProcessEvents();
  // A stream that cannot be made says why, once, and nothing follows.
  net.Events.clear();
  net.SetPort("1");
  net.SetMode(nmTcpClient);
  ASSERT_TRUE(WaitUntil([&] { return net.Count(neError) == 1; }));
  EXPECT_EQ(net.Trace(), "Error:Connection refused");
  EXPECT_FALSE(net.Connected());
  net.SetMode(nmNone);
  net.ProcessEvents();
  EXPECT_EQ(net.Trace(), "Error:Connection refused");
}

TEST_F(NetTcp, AHandlerMayFreeOrReModeItsEndpoint) {
  // Freed at its first event, with more events queued behind it.
  auto* freed = new TRecordingNet();
  freed->SetAddress("127.0.0.1");
  freed->SetPort(FPort);
  bool gone = false;
  freed->Reaction = [&](TRecordingNet& N) {
    gone = true;
    delete &N;
  };
  freed->SetMode(nmTcpClient);
  freed->SendData("PING y\n");
  freed->ProcessEvents();
  EXPECT_TRUE(gone);
  // Switched off at its first event: the rest of the stream's events are
  // those of the disconnect.
  TRecordingNet net;
  net.SetAddress("127.0.0.1");
  net.SetPort(FPort);
  net.Reaction = [](TRecordingNet& N) {
    if (N.PacketEvent() != neConnect) return;
    N.SendData("SILENT\n");
    N.SetMode(nmNone);
  };
  net.SetMode(nmTcpClient);
  ASSERT_TRUE(WaitUntil([&] { return net.Count(neDisconnect) == 1; }));
  EXPECT_EQ(net.Trace(), "Connect,TxData:SILENT\n,Disconnect");
}

// ---- The line protocol over an endpoint --------------------------------------------

TEST_F(NetTcp, TcpRequestsAnswerOrFailWithAText) {
  const struct {
    const char* Sent;
    int Timeout;
    const char* Error;
    const char* Value;
  } cases[] = {
      {"PING one\n", 5000, "", "PONG one\r\n"},
      // A peer that closes without answering has not answered.
      {"CLOSE\n", 5000, "Cannot process datobot request", "CLOSE\n"},
      {"SILENT\n", 300, "Timeout", "SILENT\n"},
  };
  for (const auto& c : cases) {
    std::string value = c.Sent;
    EXPECT_EQ(qnNetTcpRequestStr("Line", "127.0.0.1", FPort, c.Timeout, value), c.Error) << c.Sent;
    EXPECT_EQ(value, c.Value) << c.Sent;
  }
  std::string value = "PING x\n";
  EXPECT_NE(qnNetTcpRequestStr("Line", "127.0.0.1", "1", 300, value), "");
}

// A port of 127.0.0.1 that answers nothing, as a host that is down or
// behind a firewall: a rule of the private network drops every SYN sent to
// it, so a connect there waits for the system's own time-out.
class TUnansweredPort {
 public:
  TUnansweredPort() {
    Port = FreeUdpPort();  // any number the tests do not use
    const TQnProcessResult r = qnTestRun(
        {"nft", "-f", "-"}, "table ip qn_unanswered {\n  chain input {\n    type filter hook input priority 0;\n"
                            "    tcp dport " + Port + " tcp flags syn drop\n  }\n}\n");
    if (r.ExitCode != 0) Error = "nft could not install the rule (exit " + std::to_string(r.ExitCode) + ")";
  }
  ~TUnansweredPort() { qnTestRun({"nft", "delete", "table", "ip", "qn_unanswered"}); }
  std::string Port;
  std::string Error;
};

TEST(NetTcpUnanswered, RequestsEndAtTheirTimeOutWhileTheDesktopGoesOn) {
  REQUIRE_PRIVATE_NETWORK();
  TUnansweredPort unanswered;
  ASSERT_EQ(unanswered.Error, "");
  // The connection's own bound is far beyond the requests' time-outs.
  const uint32_t saved = DefaultDatobotTimeout();
  SetDefaultDatobotTimeout(20000);
  // Events run while a request waits: this timer ticks.
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(10);
  const auto request = [&](const std::string& Inner) {
    auto d = std::make_unique<TQnDocument>(qnNoOwner);
    d->SetXmlString("<request><server>127.0.0.1</server><port>" + unanswered.Port + "</port>" + Inner +
                    "</request>");
    d->DocAccessRoot();
    return d;
  };
  const struct {
    const char* Name;
    std::function<std::string()> Ask;
  } cases[] = {
      {"qnNetTcpRequestStr",
       [&] {
         std::string value = "PING\n";
         return qnNetTcpRequestStr("Line", "127.0.0.1", unanswered.Port, 300, value);
       }},
      {"qnNetDatobotRequestStr",
       [&] {
         std::string value = "a=1";
         return qnNetDatobotRequestStr("Line", "127.0.0.1", unanswered.Port, "echo", 300, value);
       }},
      {"qnNetDatobotRequestStrings",
       [&] {
         TStringList values;
         values.Add("a=1");
         return qnNetDatobotRequestStrings("Line", "127.0.0.1", unanswered.Port, "echo", 300, &values);
       }},
      {"qnNetDatobotRequest",
       [&] {
         TQnDocument response(qnNoOwner);
         response.SetXmlString("<r/>");
         response.DocAccessRoot();
         return qnNetDatobotRequest(request("<service>echo</service><timeout>300</timeout>").get(), &response);
       }},
  };
  for (const auto& c : cases) {
    ticks = 0;
    EXPECT_EQ(c.Ask(), "Timeout") << c.Name;
    EXPECT_GT(ticks, 0) << c.Name << ": nothing ran while the request waited";
  }
  // An endpoint left while it connects goes at once, without an event.
  TRecordingNet net;
  net.SetAddress("127.0.0.1");
  net.SetPort(unanswered.Port);
  net.SetMode(nmTcpClient);
  EXPECT_FALSE(net.Connected());
  net.SetMode(nmNone);
  net.ProcessEvents();
  EXPECT_EQ(net.Trace(), "");
  SetDefaultDatobotTimeout(saved);
}

TEST_F(NetTcp, ServiceRequestsFrameTheTextAndReadNameValueLines) {
  std::string value = "a=1";
  EXPECT_EQ(qnNetDatobotRequestStr("Line", "127.0.0.1", FPort, "echo", 5000, value), "");
  EXPECT_EQ(value, "service=echo\r\na=1\r\n");
  TStringList values;
  values.Add("name=jan");
  EXPECT_EQ(qnNetDatobotRequestStrings("Line", "127.0.0.1", FPort, "upper", 5000, &values), "");
  EXPECT_EQ(values.Text(), "name=JAN\r\nencoding=CP1250\r\n");
}

TEST_F(NetTcp, TheXmlFrontEndMakesOneElementPerRecord) {
  const auto request = [&](const std::string& Inner) {
    auto d = std::make_unique<TQnDocument>(qnNoOwner);
    d->SetXmlString("<request><server>127.0.0.1</server><port>" + FPort + "</port>" + Inner + "</request>");
    d->DocAccessRoot();
    return d;
  };
  const struct {
    const char* Inner;
    const char* Error;
    const char* Response;
  } cases[] = {
      {"<service>echo</service><values><Name>jan</Name><note> two\nlines </note></values>", "",
       "<r><echo><service>echo</service><encoding>Cp1250</encoding><name>jan</name>"
       "<note>two\r\nlines</note></echo></r>"},
      {"<service>echo</service><record>row</record><lowercasenames>false</lowercasenames>"
       "<values><Name>jan</Name></values>",
       "", "<r><row><service>echo</service><encoding>Cp1250</encoding><Name>jan</Name></row></r>"},
      // The error record ends the reply; the records before it stay.
      {"<service>records</service>", "boom", "<r><records><a>1</a><b>x\ty</b></records><records><a>2</a></records></r>"},
      {"<service>records</service><reversal>true</reversal>", "boom",
       "<r><records><a>2</a></records><records><a>1</a><b>x\ty</b></records></r>"},
      {"<values><a>1</a></values>", "Service not specified", "<r/>"},
  };
  for (const auto& c : cases) {
    auto r = request(c.Inner);
    TQnDocument response(qnNoOwner);
    response.SetXmlString("<r/>");
    response.DocAccessRoot();
    EXPECT_EQ(qnNetDatobotRequest(r.get(), &response), c.Error) << c.Inner;
    std::string xml = response.XmlString();
    const std::size_t body = xml.find("<r");
    EXPECT_EQ(xml.substr(body == std::string::npos ? 0 : body), c.Response) << c.Inner;
  }
}

// ---- Discovery ----------------------------------------------------------------------

TEST(NetDiscovery, FindsTheServersThatAnswer) {
  REQUIRE_PRIVATE_NETWORK();
  const struct {
    std::vector<std::string> Answer;  // host, and tcpPort when given
    const char* Entry;
  } cases[] = {
      {{"srv", "4000"}, "srv:4000"},
      // The discovery port itself is not written.
      {{"srv", "4321"}, "srv"},
      {{"srv"}, "srv"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"discovery_peer.py", "230.0.0.1", "4321", "kw"};
    args.insert(args.end(), c.Answer.begin(), c.Answer.end());
    std::string ready;
    auto responder = Peer(args, ready);
    ASSERT_EQ(ready, "ready");
    EXPECT_EQ(qnNetDiscoverAuthority("kw", 5000), c.Entry) << c.Entry;
  }
  // Nobody answers another keyword: the silence ends the search.
  std::string ready;
  auto responder = Peer({"discovery_peer.py", "230.0.0.1", "4321", "kw", "srv"}, ready);
  ASSERT_EQ(ready, "ready");
  TStringList list;
  list.Add("old entry");
  qnNetDiscoverAuthorities("other", false, &list, 300);
  EXPECT_EQ(list.Count(), 0);
}

TEST(NetDiscovery, ReadsAnswersAsNameValueLines) {
  const struct {
    const char* Datagram;
    const char* Entry;
  } cases[] = {
      {"host=srv\r\ntcpPort=4000", "srv:4000"},
      {"tcpPort=4000\nhost=srv", "srv:4000"},
      {"host=srv\r\ntcpPort=4321", "srv"},
      {"HOST=srv", "srv"},
      // The query itself, and noise.
      {"type=discovery\r\nkeyword=kw", ""},
      {"", ""},
      {"host=\r\ntcpPort=1", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(qnDiscoveryEntry(c.Datagram, "4321"), c.Entry) << c.Datagram;
}

}  // namespace
}  // namespace qn

namespace qn {
namespace {

// The owner module's procedure receives each event with the endpoint, whose
// packet properties the script reads.
TEST(NetScript, EventsReachTheOwnerModulesProcedure) {
  TQnModule module(qnNoOwner);
  module.SetName("nets");
  module.SetScriptSource(
      "uses Classes, QnModule, QnNet;\r\n"
      "var Log: string;\r\n"
      "procedure On_Net(Net: TQnNet); export;\r\n"
      "begin\r\n"
      "  Log := Log + Net.PacketEventStr + ':' + Net.PacketData + '@' + Net.PacketAddress + ';';\r\n"
      "  if Net.PacketEvent = neRxData then Log := Log + Net.ModeStr + ';';\r\n"
      "end;\r\n"
      "function GetLog: string; export; begin Result := Log; end;\r\n"
      "begin Log := ''; end.");
  module.RunScript(true);
  auto* receiver = new TQnNet(&module);
  receiver->SetOnEvent("On_Net");
  receiver->SetPort(FreeUdpPort());
  receiver->SetMode(nmUdpReceiver);
  TQnNet sender(qnNoOwner);
  sender.SetAddress("127.0.0.1");
  sender.SetPort(receiver->Port());
  sender.SetMode(nmUdpSender);
  sender.SendData("hi");
  const auto log = [&] { return module.Execute("GetLog", Variant::String(""), {}).AsString(); };
  ASSERT_TRUE(WaitUntil([&] { return log().find("neRxData") != std::string::npos; })) << log();
  EXPECT_EQ(log(), "neConnect:@;neRxData:hi@127.0.0.1;nmUdpReceiver;");
  EXPECT_EQ(receiver->PacketData(), "") << "outside dispatch";
}

}  // namespace
}  // namespace qn
