// A connection against the python3 application server over plain TCP: jobs
// and replies, binary chunks, the handlers' rules, keep-alive, clock and
// silence on the test's clock, and properties.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "qn/common/qnCommon_Dates.h"
#include "qn/net/qnDatobotPackets.h"
#include "tests/net/DatobotFixture.h"

namespace qn {
namespace {

class Connection : public DatobotTest {
 protected:
  void SetUp() override {
    DatobotTest::SetUp();
    StartPeer();
  }
  // The peer's record of the packets it received on the connection, one line
  // each, the "info" job itself last.
  std::vector<std::string> Log(TQnDatobot& D) {
    std::vector<std::string> lines;
    const std::string text = AskText(D, "info");
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
      lines.push_back(text.substr(start, nl - start));
    lines.push_back(text.substr(start));
    return lines;
  }
};

TEST_F(Connection, JobGoesOutCompressedAndTheReplyReachesItsHandler) {
  auto d = ActiveDatobot();
  EXPECT_TRUE(d->Connected());
  const std::string job = "echo <job _select=\"x\">" + std::string(500, 'a') + "</job>";
  const std::vector<TReceivedPacket> p = Ask(*d, job);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].Id, 1);
  EXPECT_TRUE(p[0].Last);
  EXPECT_FALSE(p[0].Binary);
  EXPECT_EQ(p[0].Result, job.substr(5));
  EXPECT_EQ(p[0].Error, "");

  const std::vector<std::string> log = Log(*d);
  ASSERT_GE(log.size(), 1u);
  // Flags 0, compression 1, the data length of the job, a payload that
  // inflates to exactly that, and no clock estimate yet.
  EXPECT_EQ(log[0].rfind("flags=0x00 id=1 c=1 d=" + std::to_string(job.size()) + " p=", 0), 0u) << log[0];
  EXPECT_NE(log[0].find(" t=0 ok=1"), std::string::npos) << log[0];
  const std::size_t payload = std::stoul(log[0].substr(log[0].find(" p=") + 3));
  EXPECT_LT(payload, job.size() / 4) << "the job went out compressed";
  // Each packet counts its data length plus one.
  EXPECT_EQ(d->TxBytes(), static_cast<int32_t>(job.size() + 1 + 5));
}

TEST_F(Connection, RepliesOfEveryKind) {
  auto d = ActiveDatobot();
  struct Case {
    const char* Job;
    std::vector<std::string> Results;  // "error: " marks the error value
  };
  const Case cases[] = {
      {"echo hello", {"hello"}},
      {"error it failed", {"error: it failed"}},
      {"multi 3", {"part 1", "part 2", "part 3"}},
      {"split", {"split reply"}},
      {"garbage", {"after garbage"}},
      {"nopair", {"after nopair"}},
      {"unknown", {"error: unknown command unknown"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Job);
    const std::vector<TReceivedPacket> p = Ask(*d, c.Job);
    std::vector<std::string> got;
    for (const TReceivedPacket& r : p) got.push_back(r.Error.empty() ? r.Result : "error: " + r.Error);
    EXPECT_EQ(got, c.Results);
    for (std::size_t i = 0; i < p.size(); ++i) EXPECT_EQ(p[i].Last, i + 1 == p.size());
  }
  EXPECT_TRUE(d->Connected());
}

TEST_F(Connection, SeveralPacketsOfOneReadAreDispatchedInOnePass) {
  auto d = ActiveDatobot();
  TPacketReceiver r;
  const int32_t id = Listen(*d, r);
  d->SendPacket(id, 1, "multi 4", 0);
  // Wait for the bytes, not the packets: then one pass of the reader must
  // hand on all four.
  const std::size_t whole = 4 * 36;
  ASSERT_TRUE(WaitForBytes(*d, whole));
  if (r.Packets.empty()) d->ProcessInput();
  EXPECT_EQ(r.Packets.size(), 4u);
  EXPECT_EQ(d->ReceiveBuffered(), 0u);
}

// A large payload is received into its own string once its header is in;
// whatever the pieces the bytes come in, each packet is handed on whole, and
// the bytes behind it are read as the packets they are.
TEST_F(Connection, LargeRepliesArriveWholeHoweverTheyAreCut) {
  auto d = ActiveDatobot();
  for (const std::size_t size : {std::size_t{65535}, std::size_t{65536}, std::size_t{300001}, std::size_t{3145735}}) {
    const std::vector<TReceivedPacket> p = Ask(*d, "big " + std::to_string(size));
    ASSERT_EQ(p.size(), 1u) << size;
    ASSERT_EQ(p[0].Result.size(), size);
    bool same = true;
    for (std::size_t i = 0; i < size && same; ++i) same = static_cast<unsigned char>(p[0].Result[i]) == i % 251;
    EXPECT_TRUE(same) << size;
    EXPECT_EQ(d->ReceiveBuffered(), 0u) << size;
  }
  EXPECT_EQ(AskText(*d, "echo after"), "after");

  auto fed = NewDatobot();
  TPacketReceiver r;
  const int32_t id = Listen(*fed, r);
  const std::string big(200000, 'b');
  const std::string stream =
      qnBuildPacket(id, 0, big, 0, 0) + qnBuildPacket(id, 0, "tail", 0, 0) + qnBuildPacket(id, 1, "next", pfLast, 0);
  // Cuts: none (the stream read whole at once), inside the first header,
  // right after it, inside the payload, at its end, inside the next packet.
  for (const std::size_t cut : {std::size_t{0}, std::size_t{10}, std::size_t{36}, std::size_t{100000},
                                std::size_t{200036}, std::size_t{200050}}) {
    r.Packets.clear();
    fed->ReceiveBytes(stream.substr(0, cut));
    EXPECT_EQ(r.Packets.size(), cut >= 200036 ? 1u : 0u) << cut;
    EXPECT_EQ(fed->ReceiveBuffered(), cut >= 200036 ? cut - 200036 : cut) << cut;
    fed->ReceiveBytes(stream.substr(cut));
    ASSERT_EQ(r.Packets.size(), 3u) << cut;
    EXPECT_EQ(r.Packets[0].Result, big) << cut;
    EXPECT_EQ(r.Packets[1].Result, "tail") << cut;
    EXPECT_EQ(r.Packets[2].Result, "next") << cut;
    EXPECT_EQ(fed->ReceiveBuffered(), 0u) << cut;
  }
}

TEST_F(Connection, BytesThatCannotStartAPacketEndTheirPass) {
  // A pass of the reader that meets bytes which cannot start a packet drops
  // them and hands on nothing more; the packet behind them goes with the
  // next pass (the timer's, the idle loop's or a waiting request's poll).
  const std::string stray = std::string("\x00\x01stray\x32\x41--", 11);
  struct {
    const char* Name;
    std::string Lead, Between, Tail;
    std::vector<std::size_t> AfterPass;  // packets handed on after each pass
  } cases[] = {
      {"before the packets", stray, "", "", {0, 2}},
      {"between them", "", stray, "", {1, 2}},
      // Bytes of several strays in a row go in one drop.
      {"everywhere", stray, stray + stray, stray, {0, 1, 2}},
      // A version byte starts a packet; one that follows a byte which
      // cannot, without the 0x00 our writers put after it, is skipped.
      {"lone 0x32 bytes", "\x01" + std::string(40, '\x32'), "\x01\x32\x01", "", {0, 1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto d = NewDatobot();
    TPacketReceiver r;
    const int32_t id = Listen(*d, r);
    d->ReceiveBytes(c.Lead + qnBuildPacket(id, 1, "one", 0, 0) + c.Between + qnBuildPacket(id, 0, "two", pfLast, 0) +
                    c.Tail);
    for (std::size_t pass = 0; pass < c.AfterPass.size(); ++pass) {
      if (pass > 0) d->ProcessInput();
      EXPECT_EQ(r.Packets.size(), c.AfterPass[pass]) << "pass " << pass + 1;
    }
    ASSERT_EQ(r.Packets.size(), 2u);
    EXPECT_EQ(r.Packets[0].Result, "one");
    EXPECT_EQ(r.Packets[1].Result, "two");
    EXPECT_TRUE(r.Packets[1].Last);
    // Fewer bytes than a header may stay for the next read.
    EXPECT_LT(d->ReceiveBuffered(), kDatobotHeaderSize);
  }
}

TEST_F(Connection, TheEventLoopReadsOnBehindDroppedBytes) {
  // No new bytes and no timer tick (an hour here): the pass that the event
  // loop runs after the drop hands the packet on.
  auto d = NewDatobot();
  TPacketReceiver r;
  const int32_t id = Listen(*d, r);
  d->ReceiveBytes("stray bytes" + qnBuildPacket(id, 1, "behind", pfLast, 0));
  EXPECT_TRUE(r.Packets.empty());
  QCoreApplication::processEvents();
  ASSERT_EQ(r.Packets.size(), 1u);
  EXPECT_EQ(r.Packets[0].Result, "behind");
}

TEST_F(Connection, BinaryRepliesArriveInAcknowledgedChunks) {
  auto d = ActiveDatobot();
  TPacketReceiver r;
  const int32_t id = Listen(*d, r);
  // The request layer's part: every chunk but the last is acknowledged.
  r.Reaction = [&](const TReceivedPacket& P) {
    if (P.Binary && !P.Last) d->SendPacket(P.Id, 0, "", pfChunkAck);
  };
  d->SendPacket(id, 1, "binary 10000 3000", 0);
  ASSERT_TRUE(WaitUntil([&] { return !r.Packets.empty() && r.Packets.back().Last; }));
  ASSERT_EQ(r.Packets.size(), 4u);
  std::string data;
  for (const TReceivedPacket& p : r.Packets) {
    EXPECT_TRUE(p.Binary);
    data += p.Result;
  }
  ASSERT_EQ(data.size(), 10000u);
  for (std::size_t i = 0; i < data.size(); ++i)
    ASSERT_EQ(static_cast<unsigned char>(data[i]), i % 251) << "byte " << i;
  int acks = 0;
  for (const std::string& l : Log(*d)) acks += l.rfind("flags=0x20 id=" + std::to_string(id) + " c=0 d=0 p=0", 0) == 0;
  EXPECT_EQ(acks, 3);
}

TEST_F(Connection, PacketsTheReaderCannotDispatch) {
  auto d = ActiveDatobot();
  TPacketReceiver r;
  const int32_t id = Listen(*d, r);

  // A payload that does not inflate: one call, Last set, the error as text.
  d->SendPacket(id, 1, "badzlib", 0);
  ASSERT_TRUE(WaitUntil([&] { return !r.Packets.empty(); }));
  ASSERT_EQ(r.Packets.size(), 1u);
  EXPECT_TRUE(r.Packets[0].Last);
  EXPECT_FALSE(r.Packets[0].Binary);
  EXPECT_EQ(r.Packets[0].Result, "");
  EXPECT_NE(r.Packets[0].Error, "");

  // An id beyond 32 bits: traced as a range error, handed to nobody; a null
  // packet with the job's id and data length 5: counted, handed to nobody.
  const int32_t rxBefore = d->RxBytes();
  d->SendPacket(id, 1, "bigid", 0);
  d->SendPacket(id, 1, "null", 0);
  EXPECT_EQ(AskText(*d, "echo after"), "after");
  EXPECT_EQ(r.Packets.size(), 1u);
  EXPECT_EQ(TTraceLines::Instance().Count("Range check error"), 1);
  EXPECT_EQ(TTraceLines::Instance().Count("NullPacket"), 0) << "a null packet with data length is a 'Packet' line";
  // big id: payload + 1; null: 0 + 1; the echo: payload + 1.
  EXPECT_GT(d->RxBytes() - rxBefore, 2);

  // A reply nobody waits for.
  d->SendPacket(999, 1, "echo lost", 0);
  EXPECT_EQ(AskText(*d, "echo next"), "next");
  EXPECT_EQ(TTraceLines::Instance().Count("4 bytes missed all handlers"), 1);
}

TEST_F(Connection, HandlerRules) {
  auto d = ActiveDatobot();
  TPacketReceiver r;
  const int32_t id = Listen(*d, r);
  try {
    TQnDatobotHandler::Bind<&TPacketReceiver::Received>(d.get(), 0, &r, id);
    ADD_FAILURE() << "a second registration was accepted";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Datobot handler already registered");
  }
  try {
    TPacketReceiver* none = nullptr;
    new TQnDatobotHandler(d.get(), 0, none, TQnOnPacket::Of<&TPacketReceiver::Received>(&r), id);
    ADD_FAILURE() << "a handler without component was accepted";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Datobot handler is not component");
  }
  // The same id with another callback: both run, the later one first.
  TQnDatobotHandler::Bind<&TPacketReceiver::Other>(d.get(), 0, &r, id);
  EXPECT_EQ(d->HandlerCount(), 2);
  d->SendPacket(id, 1, "echo twice", 0);
  ASSERT_TRUE(WaitUntil([&] { return r.Packets.size() == 2; }));
  EXPECT_EQ(r.OtherOrder, std::vector<int>{0});

  // A handler goes with the object its callback is bound to.
  {
    TPacketReceiver gone;
    TQnDatobotHandler::Bind<&TPacketReceiver::Received>(d.get(), 0, &gone, 77);
    EXPECT_EQ(d->HandlerCount(), 3);
  }
  EXPECT_EQ(d->HandlerCount(), 2);
}

TEST_F(Connection, HandlerTimesOutOnceOnTheClock) {
  auto d = ActiveDatobot();
  TPacketReceiver r;
  TQnDatobotHandler* h = TQnDatobotHandler::Bind<&TPacketReceiver::Received>(d.get(), 500, &r, 5);
  TQnDatobotHandler* lasting = TQnDatobotHandler::Bind<&TPacketReceiver::Other>(d.get(), 0, &r, 6);
  EXPECT_EQ(h->Deadline(), TestTick() + 500);
  EXPECT_EQ(lasting->Deadline(), 0u);
  AdvanceTick(500);
  d->TimerTick();
  EXPECT_TRUE(r.Packets.empty()) << "the deadline itself has not passed yet";
  AdvanceTick(1);
  d->TimerTick();
  AdvanceTick(5000);
  d->TimerTick();
  ASSERT_EQ(r.Packets.size(), 1u);
  EXPECT_EQ(r.Packets[0].Id, 5);
  EXPECT_TRUE(r.Packets[0].Last);
  EXPECT_EQ(r.Packets[0].Error, "Timeout on datobot request");
  EXPECT_EQ(h->Deadline(), 0u);
}

TEST_F(Connection, KeepAliveCarriesClockRequests) {
  auto d = ActiveDatobot();
  EXPECT_EQ(AskText(*d, "echo start"), "start");
  d->TimerTick();
  AdvanceTick(10000);
  d->TimerTick();
  EXPECT_EQ(TTraceLines::Instance().Count("sending null packet"), 0) << "10000 ms is not more than 10000";
  AdvanceTick(1);
  d->SetTrace(2);
  d->TimerTick();
  EXPECT_EQ(TTraceLines::Instance().Count("2 - sending null packet"), 1);
  // Within the clock-sync interval a keep-alive asks for nothing.
  AdvanceTick(100);
  d->SendNullPacket();
  ASSERT_TRUE(WaitUntil([&] { return d->TimeDelta() != kDatobotTimeUnknown; }));
  const std::vector<std::string> log = Log(*d);
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[1].substr(0, 30), "flags=0x11 id=0 c=0 d=0 p=0 t=");
  EXPECT_EQ(log[2].substr(0, 30), "flags=0x01 id=0 c=0 d=0 p=0 t=");
  EXPECT_EQ(TTraceLines::Instance().Count("2 - NullPacket[0]"), 1) << "the clock reply";
}

TEST_F(Connection, ClockOffsetFromTheServersReplies) {
  // Local time 1 January 2026 0:00; the server clock is set by job.
  qnSetClock([] { return 46023.0; });
  const int64_t local = qnUnixMs(46023.0);
  auto d = ActiveDatobot();
  auto sample = [&](int64_t Server, uint32_t RoundTrip) {
    EXPECT_EQ(AskText(*d, "clock " + std::to_string(Server)), "clock set");
    const int32_t before = d->TimeDelta();
    AdvanceTick(5000);  // past the clock-sync interval
    d->SendNullPacket();
    AdvanceTick(RoundTrip);
    // The clock reply is read after the round trip has passed.
    EXPECT_EQ(AskText(*d, "echo synced"), "synced");
    return before;
  };
  sample(local + 1000, 100);
  EXPECT_EQ(d->TimeDelta(), 1000 - 50);
  sample(local + 3050, 100);
  EXPECT_EQ(d->TimeDelta(), (950 + 3000) / 2);
  sample(local + 90000, 250);
  EXPECT_EQ(d->TimeDelta(), 1975) << "a reply after 250 ms changes nothing";
  // Packets now carry the sender's estimate of the server clock.
  const std::vector<std::string> log = Log(*d);
  EXPECT_NE(log.back().find(" t=" + std::to_string(local + 1975) + " "), std::string::npos) << log.back();
  qnSetClock(nullptr);
}

TEST_F(Connection, SilenceDisconnectsAndTheNextPacketReconnects) {
  auto d = ActiveDatobot();
  EXPECT_EQ(AskText(*d, "silent"), "silent");
  // The keep-alive's clock request goes unanswered.
  AdvanceTick(10001);
  d->TimerTick();
  EXPECT_TRUE(d->Connected());
  AdvanceTick(10000);
  d->SetTrace(2);
  d->TimerTick();
  EXPECT_EQ(TTraceLines::Instance().Count("2 - No traffic"), 1);
  EXPECT_FALSE(d->Connected());
  EXPECT_TRUE(d->Active()) << "only disconnected";
  EXPECT_EQ(AskText(*d, "echo again"), "again");
  EXPECT_TRUE(d->Connected());
}

TEST_F(Connection, ServerClosingMidPacket) {
  auto d = NewDatobot();
  std::vector<TQnDatobotStatus> statuses;
  TPacketReceiver r;
  d->OnEvent = TNotifyEvent([](void* Data, TObject* Sender) {
    static_cast<std::vector<TQnDatobotStatus>*>(Data)->push_back(static_cast<TQnDatobot*>(Sender)->Status());
  }, &statuses);
  d->SetActive(true);
  const int32_t id = Listen(*d, r, 1000);
  d->SendPacket(id, 1, "close", 0);
  ASSERT_TRUE(WaitUntil([&] { return !d->Connected(); }));
  ASSERT_TRUE(WaitUntil([&] { return !statuses.empty() && statuses.back() == qneDisconnected; }));
  EXPECT_EQ(d->StatusText(), "Disconnected.");
  EXPECT_TRUE(r.Packets.empty()) << "half a packet is never handed on";
  AdvanceTick(1001);
  d->TimerTick();
  ASSERT_EQ(r.Packets.size(), 1u);
  EXPECT_EQ(r.Packets[0].Error, "Timeout on datobot request");
  // The half packet does not stay in the way of the next connection.
  EXPECT_EQ(AskText(*d, "echo fresh"), "fresh");
}

TEST_F(Connection, HugeLengthResetsTheConnection) {
  auto d = ActiveDatobot();
  const int32_t id = d->NewId();
  d->SendPacket(id, 1, "huge", 0);
  ASSERT_TRUE(WaitForBytes(*d, 35));
  d->TimerTick();
  EXPECT_EQ(TTraceLines::Instance().Count("0 - Hard error  - reconnecting: Packet[" + std::to_string(id) +
                                         "] announces 1099511627776 bytes"),
            1);
  EXPECT_FALSE(d->Active());
  EXPECT_FALSE(d->Connected());
  EXPECT_EQ(d->ReceiveBuffered(), 0u);
  d->SetActive(true);
  EXPECT_EQ(AskText(*d, "echo recovered"), "recovered");
}

TEST_F(Connection, QnProcessDatobotsTreatsAnEscapingErrorAsTheTimerDoes) {
  auto first = ActiveDatobot();
  auto second = ActiveDatobot();
  first->SendPacket(first->NewId(), 1, "huge", 0);
  TPacketReceiver r;
  second->SendPacket(Listen(*second, r), 1, "echo still read", 0);
  ASSERT_TRUE(WaitUntil([&] { return !first->Active() && !r.Packets.empty(); }));
  EXPECT_EQ(r.Packets[0].Result, "still read");
}

// Every write is reported once, with the very bytes sent, whoever makes it: a
// small job leaves from the sending thread at once, a large one fills the
// socket and the socket thread writes the rest. Unwatched (no OnEvent, no
// trace), the report is made before SendPacket returns, without a turn of
// the event loop; watched, OnEvent and the trace see it as ever.
TEST_F(Connection, EachWriteIsReportedOnceWithTheBytesSent) {
  struct Case {
    const char* Name;
    bool Watch;
    int Trace;
    std::size_t Size;
  };
  constexpr std::size_t kLarge = std::size_t{4} << 20;
  const Case cases[] = {{"unwatched", false, 0, 100},      {"OnEvent", true, 0, 100},
                        {"trace", false, 3, 100},          {"unwatched, large", false, 0, kLarge},
                        {"OnEvent, large", true, 0, kLarge}, {"trace, large", false, 3, kLarge}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TTraceLines::Instance().Clear();
    auto d = ActiveDatobot();
    d->SetTrace(c.Trace);
    std::vector<std::string> writes;
    if (c.Watch)
      d->OnEvent = TNotifyEvent(
          [](void* Data, TObject* Sender) {
            auto* self = static_cast<TQnDatobot*>(Sender);
            if (self->Status() == qneWrite) static_cast<std::vector<std::string>*>(Data)->push_back(self->StatusText());
          },
          &writes);
    const std::string job = "echo " + std::string(c.Size, 'w');
    TPacketReceiver r;
    const int32_t id = Listen(*d, r);
    const std::string packet = qnBuildPacket(static_cast<uint32_t>(id), 0, job, 0, 0);
    d->SendPacket(static_cast<uint32_t>(id), 0, job, 0);
    if (!c.Watch && c.Trace == 0) {
      EXPECT_EQ(d->Status(), qneWrite);
      EXPECT_TRUE(d->StatusText() == packet) << d->StatusText().size() << " bytes against " << packet.size();
    }
    ASSERT_TRUE(WaitUntil([&] { return !r.Packets.empty() && r.Packets.back().Last; }));
    EXPECT_TRUE(r.Packets.back().Result == job.substr(5));
    if (c.Watch) {
      ASSERT_EQ(writes.size(), 1u);
      EXPECT_TRUE(writes[0] == packet) << writes[0].size() << " bytes against " << packet.size();
    }
    EXPECT_EQ(TTraceLines::Instance().Count("qneWrite[" + std::to_string(packet.size()) + "]"), c.Trace >= 3 ? 1 : 0);
    EXPECT_EQ(TTraceLines::Instance().Count("qneWrite["), c.Trace >= 3 ? 1 : 0);
    EXPECT_EQ(d->TxBytes(), static_cast<int32_t>(job.size() + 1));
  }
}

TEST_F(Connection, SimpleModeHandsBytesToOnEvent) {
  auto d = NewDatobot();
  std::string bytes;
  d->OnEvent = TNotifyEvent([](void* Data, TObject* Sender) {
    auto* self = static_cast<TQnDatobot*>(Sender);
    if (self->Status() == qneRead) *static_cast<std::string*>(Data) += self->StatusText();
  }, &bytes);
  d->SetSimple(true);
  d->SetActive(true);
  d->SendPacket(1, 0, "echo raw", 0);
  const std::string expected = qnBuildPacket(1, 1, "raw", pfLast, 0);
  ASSERT_TRUE(WaitUntil([&] { return bytes.size() >= expected.size(); }));
  EXPECT_EQ(bytes.substr(0, 4), expected.substr(0, 4));
  EXPECT_EQ(d->ReceiveBuffered(), 0u);
  // Neither keep-alive nor silence watch.
  d->SetTrace(4);
  AdvanceTick(60000);
  d->TimerTick();
  EXPECT_TRUE(d->Connected());
  EXPECT_EQ(TTraceLines::Instance().Count("null packet"), 0);
  EXPECT_EQ(TTraceLines::Instance().Count("No traffic"), 0);
}

TEST_F(Connection, Properties) {
  auto d = NewDatobot();
  EXPECT_FALSE(d->Active());
  EXPECT_EQ(d->TimeDelta(), kDatobotTimeUnknown);
  EXPECT_EQ(d->NewId(), 1);
  EXPECT_EQ(d->NewId(), 2);
  EXPECT_EQ(d->Timeout(), 20000);
  d->SetTimeout(50);
  EXPECT_EQ(d->Timeout(), 100);
  // Connections below are made with the full time-out: resolving and
  // connecting can take longer than the minimum on a loaded machine.
  d->SetTimeout(20000);

  // Changing where or how long deactivates; the time-out is shortened only
  // after the connection is up.
  const std::function<void(TQnDatobot&)> changes[] = {
      [this](TQnDatobot& X) { X.SetAddress("127.0.0.1"); },
      [this](TQnDatobot& X) { X.SetPort(FPort); },
      [](TQnDatobot& X) { X.SetTimeout(100); },
  };
  for (const auto& change : changes) {
    d->SetActive(true);
    ASSERT_TRUE(d->Connected());
    change(*d);
    EXPECT_FALSE(d->Active());
    EXPECT_FALSE(d->Connected());
  }

  // The published properties, in the class's order.
  std::vector<std::string> names;
  for (const TPropInfo* p : TQnDatobot::StaticClass()->PropList()) names.push_back(p->Name);
  const std::vector<std::string> expected = {"Name", "Tag", "AsyncMethod", "Active", "RxBytes", "RxRealBytes", "TxBytes",
                                             "Connected", "Address", "Port", "CertPath", "CertPassword", "Simple",
                                             "Trace", "TimeDelta", "NewId", "Timeout", "OnEvent", "OnPacket",
                                             "Status", "StatusText"};
  EXPECT_EQ(names, expected);
  EXPECT_EQ(qnGetOrdProp(d.get(), qnGetPropInfoOrRaise(d.get(), "NewId")), 3);
  EXPECT_FALSE(qnGetPropInfoOrRaise(d.get(), "TimeDelta").Writable());
}

TEST_F(Connection, ConnectionErrors) {
  // A port nobody listens on: the peer's port once the peer is gone.
  const std::string port = FPort;
  FPeer.reset();
  std::string progress;
  AnimateHook = [&](const std::string& Text, int) { progress = Text; };
  auto d = std::make_unique<TQnDatobot>(qnNoOwner);
  d->SetAddress("127.0.0.1");
  d->SetPort(port);
  try {
    d->SetActive(true);
    ADD_FAILURE() << "connected to a closed port";
  } catch (const EDatobotError& e) {
    EXPECT_EQ(e.Message().rfind("Connection error\r\n", 0), 0u) << e.Message();
    EXPECT_NE(e.Message().find("(111)"), std::string::npos) << e.Message();
  }
  EXPECT_EQ(progress.rfind("Error connecting 127.0.0.1:\r\n", 0), 0u) << progress;
  EXPECT_TRUE(d->Active()) << "a failed connect leaves the wish to connect";
  // SendPacket on an active, unconnected connection tries again and raises.
  EXPECT_THROW(d->SendPacket(1, 1, "echo", 0), EDatobotError);
  AnimateHook = nullptr;
}

}  // namespace
}  // namespace qn
