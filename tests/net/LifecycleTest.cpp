// Activation, deactivation and destruction in any order: no thread is left
// behind, nothing hangs, and a connection freed from inside its own callbacks
// touches nothing afterwards.
#include <gtest/gtest.h>

#include <dirent.h>

#include "tests/net/DatobotFixture.h"

namespace qn {
namespace {

int ThreadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

class Lifecycle : public DatobotTest {
 protected:
  void SetUp() override {
    DatobotTest::SetUp();
    StartPeer();
  }
};

TEST_F(Lifecycle, NoThreadOutlivesItsConnection) {
  // A sanitizer's runtime may start a helper thread of its own with the
  // first thread of the process: one connection comes and goes first.
  ActiveDatobot().reset();
  const int before = ThreadCount();
  using TStep = std::function<void(TQnDatobot&)>;
  const TStep activate = [](TQnDatobot& D) { D.SetActive(true); };
  const TStep deactivate = [](TQnDatobot& D) { D.SetActive(false); };
  const TStep disconnect = [](TQnDatobot& D) { D.SetConnected(false); };
  // The thread is writing or reading a large amount when the end comes.
  const TStep receiving = [](TQnDatobot& D) { D.SendPacket(D.NewId(), 1, "big 4000000", 0); };
  const TStep sending = [](TQnDatobot& D) { D.SendPacket(D.NewId(), 0, "echo " + std::string(8000000, 'x'), 0); };
  // The peer waits for an acknowledgement that never comes.
  const TStep stalled = [](TQnDatobot& D) { D.SendPacket(D.NewId(), 1, "binary 100000 10", 0); };
  struct Case {
    const char* Name;
    std::vector<TStep> Steps;
  };
  const Case cases[] = {
      {"never active", {}},
      {"destroyed while connected", {activate}},
      {"deactivated, then destroyed", {activate, deactivate}},
      {"reactivated", {activate, deactivate, activate}},
      {"disconnected but active", {activate, disconnect}},
      {"destroyed while a reply arrives", {activate, receiving}},
      {"deactivated while a reply arrives", {activate, receiving, deactivate, activate}},
      {"destroyed while sending", {activate, sending}},
      {"destroyed while the server waits", {activate, stalled}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto d = NewDatobot();
    for (const TStep& step : c.Steps) step(*d);
    qnProcessDatobots();
    d.reset();
    EXPECT_EQ(ThreadCount(), before);
    EXPECT_EQ(qnDatobotCount(), 0);
  }

  // Several at once, ended in another order than made.
  std::vector<std::unique_ptr<TQnDatobot>> many;
  for (int i = 0; i < 4; ++i) {
    many.push_back(NewDatobot());
    if (i % 2 == 0) many.back()->SetActive(true);
  }
  EXPECT_EQ(qnDatobotCount(), 4);
  many[1]->SetActive(true);
  many[0]->SetActive(false);
  many.erase(many.begin() + 2);
  many.erase(many.begin());
  many[0]->SendPacket(1, 1, "echo x", 0);
  many.clear();
  EXPECT_EQ(ThreadCount(), before);
}

// A connection costs a thread only once it connects: the connections a
// program makes before it logs in, or a reader of recorded bytes, have none.
TEST_F(Lifecycle, AConnectionThatNeverConnectsHasNoThread) {
  ActiveDatobot().reset();
  const int before = ThreadCount();
  std::vector<std::unique_ptr<TQnDatobot>> idle;
  for (int i = 0; i < 3; ++i) idle.push_back(NewDatobot());
  EXPECT_EQ(ThreadCount(), before);
  idle[1]->SetActive(true);
  EXPECT_TRUE(idle[1]->Connected());
  EXPECT_GT(ThreadCount(), before);
  idle.clear();
  EXPECT_EQ(ThreadCount(), before);
}

TEST_F(Lifecycle, OwnedConnectionGoesWithItsOwner) {
  auto owner = std::make_unique<TComponent>(nullptr);
  auto* d = new TQnDatobot(owner.get());
  d->SetAddress("127.0.0.1");
  d->SetPort(FPort);
  d->SetActive(true);
  EXPECT_EQ(qnDatobotCount(), 1);
  owner.reset();
  EXPECT_EQ(qnDatobotCount(), 0);
}

TEST_F(Lifecycle, FreedFromItsOwnCallbacks) {
  // From a packet handler, from a handler's time-out, from OnPacket and from
  // OnEvent: each frees the connection while the connection is calling it,
  // and further packets of the same read are not touched.
  struct Case {
    const char* Name;
    std::function<void(TQnDatobot*&, TPacketReceiver&)> Arrange;
    std::function<void(TQnDatobot&)> Trigger;
  };
  const Case cases[] = {
      {"packet handler",
       [](TQnDatobot*& D, TPacketReceiver& R) {
         TQnDatobotHandler::Bind<&TPacketReceiver::Received>(D, 0, &R, 1);
         R.Reaction = [&D](const TReceivedPacket&) { qnFreeAndNil(D); };
       },
       [](TQnDatobot& D) { D.SendPacket(1, 1, "multi 5", 0); }},
      {"handler time-out",
       [](TQnDatobot*& D, TPacketReceiver& R) {
         TQnDatobotHandler::Bind<&TPacketReceiver::Received>(D, 10, &R, 1);
         TQnDatobotHandler::Bind<&TPacketReceiver::Other>(D, 10, &R, 2);
         R.Reaction = [&D](const TReceivedPacket&) { qnFreeAndNil(D); };
       },
       [](TQnDatobot& D) {
         AdvanceTick(11);
         D.TimerTick();
       }},
      {"OnPacket",
       [](TQnDatobot*& D, TPacketReceiver&) {
         D->OnPacket = TQnOnPacket(
             [](void* Data, TObject*, int32_t, bool, bool, const std::string&, const std::string&) {
               qnFreeAndNil(*static_cast<TQnDatobot**>(Data));
             },
             &D);
       },
       [](TQnDatobot& D) { D.SendPacket(1, 1, "multi 5", 0); }},
      {"OnEvent",
       [](TQnDatobot*& D, TPacketReceiver&) {
         D->OnEvent = TNotifyEvent(
             [](void* Data, TObject* Sender) {
               if (static_cast<TQnDatobot*>(Sender)->Status() == qneWrite)
                 qnFreeAndNil(*static_cast<TQnDatobot**>(Data));
             },
             &D);
       },
       [](TQnDatobot& D) { D.SendPacket(1, 1, "echo x", 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TPacketReceiver r;
    TQnDatobot* d = NewDatobot().release();
    d->SetActive(true);
    c.Arrange(d, r);
    c.Trigger(*d);
    EXPECT_TRUE(WaitUntil([&] { return d == nullptr; }));
    EXPECT_EQ(qnDatobotCount(), 0);
    delete d;
  }
}

}  // namespace
}  // namespace qn
