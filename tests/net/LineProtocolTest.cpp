// The line protocol against the python3 line peer (line_peer.py): a text out,
// the answer until the peer closes; a peer that closes without answering or
// falls silent is a failure, never an empty answer. The request functions
// also run from a script through the script host.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/rtlLists.h"
#include "platform/rtl/rtlStreams.h"
#include "qn/common/qnWaits.h"
#include "qn/host/qnEngineScripts.h"
#include "qn/net/qnDatobotRequests.h"
#include "qn/net/qnNets.h"
#include "tests/net/DatobotFixture.h"

namespace qn {
namespace {

class LineProtocol : public ::testing::Test {
 protected:
  void SetUp() override {
    // The system's clock: the silence time-out of the stream is the event
    // some cases wait for.
    DatobotTiming = TQnDatobotTiming();
    FPeer = std::make_unique<TQnTestPeer>(
        std::vector<std::string>{"/usr/bin/python3", std::string(QN_FIXTURES) + "/net/line_peer.py"});
    FPort = FPeer->ReadLine();
    ASSERT_FALSE(FPort.empty()) << "the peer did not start";
  }

  std::unique_ptr<TQnTestPeer> FPeer;
  std::string FPort;
};

TEST_F(LineProtocol, ARequestGetsTheAnswerUntilThePeerCloses) {
  const int connections = qnDatobotCount();
  const struct {
    const char* Sent;
    const char* Error;
    const char* Value;
  } cases[] = {
      {"PING one\n", "", "PONG one\r\n"},
      // Closing without an answer is no answer.
      {"CLOSE\n", "Cannot process datobot request", "CLOSE\n"},
  };
  for (const auto& c : cases) {
    std::string value = c.Sent;
    EXPECT_EQ(qnTcpRequestStr("Line", "127.0.0.1", FPort, 5000, value), c.Error) << c.Sent;
    EXPECT_EQ(value, c.Value) << c.Sent;
  }
  std::string value = "SILENT\n";
  EXPECT_EQ(qnTcpRequestStr("Line", "127.0.0.1", FPort, 300, value), "Timeout on datobot request");
  value = "PING x\n";
  EXPECT_EQ(qnTcpRequestStr("Line", "127.0.0.1", "1", 300, value).rfind("Connection error\r\n", 0), 0u);
  EXPECT_EQ(qnDatobotCount(), connections) << "each request frees its connection";
}

TEST_F(LineProtocol, TheUserMayAbortTheWait) {
  std::string value = "SILENT\n";
  ModalWaitHook = &CancelAtOnce;
  const std::string error = qnTcpRequestStr("Line", "127.0.0.1", FPort, 5000, value);
  ModalWaitHook = nullptr;
  EXPECT_EQ(error, "Aborted!");
  EXPECT_EQ(value, "SILENT\n");
}

// The reply cap set for a test and put back.
class TLineReplyCap {
 public:
  explicit TLineReplyCap(std::size_t Bytes) : FSaved(LineReplyLimit.load()) { LineReplyLimit.store(Bytes); }
  ~TLineReplyCap() { LineReplyLimit.store(FSaved); }

 private:
  std::size_t FSaved;
};

// Both line-protocol clients, with the slack their waits add to the
// time-out.
const struct {
  const char* Name;
  std::string (*Request)(const std::string&, const std::string&, const std::string&, int32_t, std::string&);
  int SlackMs;
} kLineClients[] = {{"qnTcpRequestStr", &qnTcpRequestStr, 2000}, {"qnNetTcpRequestStr", &qnNetTcpRequestStr, 150}};

TEST_F(LineProtocol, AReplyPastTheCapFailsNamingIt) {
  const TLineReplyCap cap(1 << 20);
  for (const auto& c : kLineClients) {
    // The peer sends without end and never falls silent; the time-out is
    // far away.
    std::string value = "STREAM\n";
    EXPECT_EQ(c.Request("Line", "127.0.0.1", FPort, 60000, value), "Line protocol reply larger than 1048576 bytes")
        << c.Name;
    EXPECT_EQ(value, "STREAM\n") << c.Name;
  }
}

TEST_F(LineProtocol, APeerThatNeverFallsSilentEndsAtTheWaitsBound) {
  // A cap out of reach within the bound: the bound alone ends the wait, and
  // the answer is what came within it. A trickling peer (a few bytes every
  // 20 ms) never falls silent, so a silence time-out alone never ends its
  // wait; a streaming one (as fast as loopback goes) keeps the drain busy,
  // so a bound looked at only between drains is never looked at. The stream
  // piles up hundreds of megabytes meanwhile, whose copies and freeing took
  // seconds of their own on a loaded machine with the sanitizers: its margin
  // is wider, still far below the minutes such a wait took without its
  // bound. The stream's bound is short and the cap high, so that the cap
  // stays out of reach on a fast machine too (loopback with the sanitizers
  // has filled a gigabyte within the first client's four seconds; 650 MB
  // within its 2.4 s of a 400 ms bound).
  const TLineReplyCap cap(std::size_t{1} << 31);
  const struct {
    const char* Request;
    const char* First;
    int BoundMs;
    int MarginMs;
  } peers[] = {{"TRICKLE\n", "tick", 2000, 2000}, {"STREAM\n", "xxxx", 400, 6000}};
  for (const auto& p : peers)
    for (const auto& c : kLineClients) {
      std::string value = p.Request;
      const auto start = std::chrono::steady_clock::now();
      const std::string error = c.Request("Line", "127.0.0.1", FPort, p.BoundMs, value);
      const auto took =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      EXPECT_EQ(error, "") << c.Name << ", " << p.Request;
      EXPECT_EQ(value.substr(0, 4), p.First) << c.Name << ", " << p.Request;
      EXPECT_LT(took, p.BoundMs + c.SlackMs + p.MarginMs) << c.Name << ", " << p.Request << value.size() << " bytes";
    }
}

TEST_F(LineProtocol, ServiceRequestsFrameTheTextAndReadNameValueLines) {
  std::string value = "a=1";
  EXPECT_EQ(qnDatobotOldRequestStr("Line", "127.0.0.1", FPort, "echo", 5000, value), "");
  EXPECT_EQ(value, "service=echo\r\na=1\r\n");
  value = "";
  EXPECT_EQ(qnDatobotOldRequestStr("Line", "127.0.0.1", FPort, "close", 5000, value),
            "Cannot process datobot request");

  TStringList values;
  values.Add("name=jan");
  values.Add("encoding=utf-8");
  values.Add("city=brno");
  EXPECT_EQ(qnDatobotOldRequestStrings("Line", "127.0.0.1", FPort, "upper", 5000, &values), "");
  // The encoding entry was replaced in place; comments, empty lines and
  // everything after the dot are gone.
  EXPECT_EQ(values.Count(), 3);
  EXPECT_EQ(values.Strings(0), "name=JAN");
  EXPECT_EQ(values.Strings(1), "encoding=CP1250");
  EXPECT_EQ(values.Strings(2), "city=BRNO");

  const struct {
    const char* Server;
    const char* Service;
    const char* Error;
  } refused[] = {{"", "upper", "Server not specified"}, {"127.0.0.1", "", "Service not specified"}};
  for (const auto& c : refused) {
    TStringList list;
    list.Add("a=1");
    EXPECT_EQ(qnDatobotOldRequestStrings("Line", c.Server, FPort, c.Service, 5000, &list), c.Error);
    EXPECT_EQ(list.Count(), 0) << c.Error;
  }
  TStringList silent;
  EXPECT_EQ(qnDatobotOldRequestStrings("Line", "127.0.0.1", FPort, "silent", 300, &silent),
            "Timeout on datobot request");
  EXPECT_EQ(silent.Count(), 0);
}

TEST_F(LineProtocol, ScriptsCallTheRequestFunctions) {
  auto owner = std::make_unique<TQnEngineScript>(qnNoOwner);
  TQnEngineScript& script = *owner;
  TStringStream output;
  script.StdOut = &output;
  script.SetSource(
      "// Lines\r\n"
      "uses Classes, QnScript, QnDocument, QnDatobot;\r\n"
      "var v: String; l: TStrings; r, d: TQnDocument;\r\n"
      "begin\r\n"
      "  WriteLn(IntToStr(DefaultDatobotTimeout));\r\n"
      "  v := 'PING script' + #10;\r\n"
      "  WriteLn('[' + qnTcpRequestStr('Line', '127.0.0.1', '" + FPort + "', 5000, v) + ']' + v);\r\n"
      "  v := 'x=1';\r\n"
      "  WriteLn('[' + qnDatobotOldRequestStr('Line', '127.0.0.1', '" + FPort + "', 'echo', 5000, v) + ']' +\r\n"
      "    IntToStr(Length(v)));\r\n"
      "  l := TStringList.Create;\r\n"
      "  l.Add('k=v');\r\n"
      "  WriteLn('[' + qnDatobotOldRequestStrings('Line', '127.0.0.1', '" + FPort + "', 'upper', 5000, l) + ']' +\r\n"
      "    l.Values['k']);\r\n"
      "  l.Free;\r\n"
      "  r := TQnDocument.Create(Temporary);\r\n"
      "  d := TQnDocument.Create(Temporary);\r\n"
      "  r.XmlString := '<request><job _select=\"x\"/></request>';\r\n"
      "  WriteLn(qnDatobotRequest2('nobody', 'C', r, d, 0));\r\n"
      "  WriteLn(qnDatobotRequestC(r, d, '', ''));\r\n"
      "  WriteLn(qnDatobotRequest(r, d));\r\n"
      "  v := 'old';\r\n"
      "  WriteLn(qnDatobotRequestBinary('nobody', 'C', r, 0, v) + '|' + v);\r\n"
      "  WriteLn(qnDatobotRequest2C('nobody', 'C', r, d, 0, 'On_X', ''));\r\n"
      "end.");
  script.RunToEnd();
  // Without a server or port in the request, the ad-hoc connection cannot
  // connect: the caption, and the connection's error.
  const std::string out = output.DataString();
  const std::string expected =
      "20000\r\n[]PONG script\r\n\r\n[]19\r\n[]V\r\nUnknown datobot affinity \"nobody\"\r\n"
      "Datobot request: \r\nConnection error";
  EXPECT_EQ(out.substr(0, expected.size()), expected) << out;
  EXPECT_NE(out.find("\r\nCannot find affinity nobody|\r\nUnknown datobot affinity \"nobody\"\r\n"),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace qn

