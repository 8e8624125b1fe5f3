// The handle table: nil and stale ids, kinds, generations, threads, and the
// ids of objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "platform/rtl/rtlClasses.h"
#include "platform/rtl/rtlHandles.h"

namespace qn {
namespace {

constexpr uint32_t kIndexMask = (1u << 22) - 1;

TEST(Handles, NilStaleAndKinds) {
  int thing = 0;
  EXPECT_EQ(qnLookupHandle(0, TQnHandleKind::Test), nullptr);
  EXPECT_EQ(qnHandleKind(0), TQnHandleKind::None);
  qnRetireHandle(0);  // ignored

  const size_t live = qnLiveHandleCount();
  const TQnHandle id = qnRegisterHandle(&thing, TQnHandleKind::Test);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(qnLiveHandleCount(), live + 1);
  EXPECT_EQ(qnLookupHandle(id, TQnHandleKind::Test), &thing);
  EXPECT_EQ(qnLookupHandleAs<int>(id, TQnHandleKind::Test), &thing);
  EXPECT_EQ(qnHandleKind(id), TQnHandleKind::Test);
  // Another kind reads as nil.
  EXPECT_EQ(qnLookupHandle(id, TQnHandleKind::DomNode), nullptr);
  EXPECT_EQ(qnLookupHandle(id, TQnHandleKind::Object), nullptr);

  qnRetireHandle(id);
  EXPECT_EQ(qnLiveHandleCount(), live);
  EXPECT_EQ(qnLookupHandle(id, TQnHandleKind::Test), nullptr);
  EXPECT_EQ(qnHandleKind(id), TQnHandleKind::None);
  qnRetireHandle(id);  // twice: ignored
  EXPECT_EQ(qnLiveHandleCount(), live);
  // Made-up ids read as nil too.
  for (TQnHandle forged : {1u, 0xFFFFFFFFu, kIndexMask, id ^ (1u << 30)})
    EXPECT_EQ(qnLookupHandle(forged, TQnHandleKind::Test), nullptr) << forged;

  EXPECT_THROW(qnRegisterHandle(nullptr, TQnHandleKind::Test), Exception);
  EXPECT_THROW(qnRegisterHandle(&thing, TQnHandleKind::None), Exception);
}

TEST(Handles, AReusedSlotGetsANewGeneration) {
  int first = 1, other = 2;
  const TQnHandle old = qnRegisterHandle(&first, TQnHandleKind::Test);
  qnRetireHandle(old);
  std::vector<TQnHandle> retired = {old};
  TQnHandle reused = 0;
  for (int i = 0; i < 100000 && !reused; ++i) {
    const TQnHandle id = qnRegisterHandle(&other, TQnHandleKind::Test);
    if ((id & kIndexMask) == (old & kIndexMask)) {
      reused = id;
    } else {
      qnRetireHandle(id);
      retired.push_back(id);
    }
  }
  ASSERT_NE(reused, 0u) << "slot never reused";
  // A slot comes back only after many others were freed.
  EXPECT_GT(retired.size(), 1000u);
  EXPECT_NE(reused, old);
  EXPECT_EQ(qnLookupHandle(reused, TQnHandleKind::Test), &other);
  for (TQnHandle id : retired) ASSERT_EQ(qnLookupHandle(id, TQnHandleKind::Test), nullptr) << id;
  qnRetireHandle(reused);
}

// Why a thing went is told for its stale id until its slot serves another
// thing; live ids, ids retired without a note and forged ids have none.
TEST(Handles, AStaleIdTellsWhyItsThingWent) {
  int first = 1, other = 2;
  const TQnHandle quiet = qnRegisterHandle(&first, TQnHandleKind::Test);
  const TQnHandle noted = qnRegisterHandle(&first, TQnHandleKind::Test);
  qnNoteRetirement(noted, "its view was closed");
  EXPECT_EQ(qnRetirementNote(noted), nullptr) << "still live";
  EXPECT_EQ(qnLookupHandle(noted, TQnHandleKind::Test), &first);
  qnRetireHandle(quiet);
  qnRetireHandle(noted);
  EXPECT_EQ(qnRetirementNote(quiet), nullptr);
  EXPECT_STREQ(qnRetirementNote(noted), "its view was closed");
  qnNoteRetirement(noted, "too late");  // a stale id takes no note
  EXPECT_STREQ(qnRetirementNote(noted), "its view was closed");
  for (TQnHandle forged : {0u, 1u, 0xFFFFFFFFu, noted ^ (1u << 30)})
    EXPECT_EQ(qnRetirementNote(forged), nullptr) << forged;
  // Once the slot serves another thing, the note is gone.
  TQnHandle reused = 0;
  for (int i = 0; i < 100000 && !reused; ++i) {
    const TQnHandle id = qnRegisterHandle(&other, TQnHandleKind::Test);
    if ((id & kIndexMask) == (noted & kIndexMask)) reused = id;
    else qnRetireHandle(id);
  }
  ASSERT_NE(reused, 0u) << "slot never reused";
  EXPECT_EQ(qnRetirementNote(noted), nullptr);
  qnRetireHandle(reused);
  EXPECT_EQ(qnRetirementNote(reused), nullptr);
}

TEST(Handles, ConcurrentRegistrationGivesDistinctIds) {
  constexpr int kThreads = 8, kRounds = 3000;
  std::vector<std::vector<TQnHandle>> kept(kThreads);
  std::vector<int> things(kThreads * kRounds);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        int* p = &things[t * kRounds + r];
        const TQnHandle id = qnRegisterHandle(p, TQnHandleKind::Test);
        if (qnLookupHandle(id, TQnHandleKind::Test) != p) ++wrong;
        if (r % 2) {
          qnRetireHandle(id);
          if (qnLookupHandle(id, TQnHandleKind::Test)) ++wrong;
        } else {
          kept[t].push_back(id);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, 0);
  std::set<TQnHandle> all;
  for (int t = 0; t < kThreads; ++t) {
    for (size_t i = 0; i < kept[t].size(); ++i) {
      EXPECT_TRUE(all.insert(kept[t][i]).second) << "duplicate id";
      EXPECT_EQ(qnLookupHandle(kept[t][i], TQnHandleKind::Test), &things[t * kRounds + 2 * i]);
    }
  }
  for (TQnHandle id : all) qnRetireHandle(id);
  for (TQnHandle id : all) EXPECT_EQ(qnLookupHandle(id, TQnHandleKind::Test), nullptr);
}

TEST(Handles, ObjectIdsAreLazyStableAndRetiredWithTheObject) {
  const size_t live = qnLiveHandleCount();
  TComponent owner(nullptr);
  auto* child = new TComponent(&owner);
  EXPECT_EQ(qnLiveHandleCount(), live);  // no id until asked
  const TQnHandle id = child->Handle();
  EXPECT_EQ(child->Handle(), id);
  EXPECT_EQ(qnLiveHandleCount(), live + 1);
  EXPECT_EQ(qnObjectFromHandle(id), child);
  EXPECT_EQ(qnObjectFromHandle<TComponent>(id), child);
  EXPECT_EQ(qnObjectFromHandle<TPersistent>(id), child);
  EXPECT_EQ(qnLookupHandle(id, TQnHandleKind::DomNode), nullptr);
  // An id of another kind is no object.
  int thing = 0;
  const TQnHandle foreign = qnRegisterHandle(&thing, TQnHandleKind::Test);
  EXPECT_EQ(qnObjectFromHandle(foreign), nullptr);
  qnRetireHandle(foreign);

  // The owner frees the child: its id reads nil from then on.
  const TQnHandle ownerId = owner.Handle();
  owner.DestroyComponents();
  EXPECT_EQ(qnObjectFromHandle(id), nullptr);
  EXPECT_EQ(qnObjectFromHandle(ownerId), &owner);

  // Typed lookup refuses an object of another class.
  std::unique_ptr<TPersistent> p(new TPersistent);
  EXPECT_EQ(qnObjectFromHandle<TComponent>(p->Handle()), nullptr);
  EXPECT_EQ(qnObjectFromHandle<TPersistent>(p->Handle()), p.get());
}

// A partner told of an object's end finds its id already dead: nothing can
// reach the object through the table while it is being destroyed.
class TIdProbe : public TComponent {
  QN_CLASS(TIdProbe, TComponent)

 public:
  using TComponent::TComponent;
  TQnHandle Watched = 0;
  TObject* SeenDuringRemoval = reinterpret_cast<TObject*>(1);

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override {
    TComponent::Notification(AComponent, Operation);
    if (Operation == opRemove) SeenDuringRemoval = qnObjectFromHandle(Watched);
  }
};
QN_DEFINE_CLASS(TIdProbe);

TEST(Handles, ObjectIdDiesBeforeTheDestructorsRun) {
  TIdProbe probe(nullptr);
  auto* target = new TComponent(nullptr);
  probe.Watched = target->Handle();
  target->FreeNotification(&probe);
  delete target;
  EXPECT_EQ(probe.SeenDuringRemoval, nullptr);
}

TEST(Handles, OneObjectOneIdAcrossThreads) {
  TComponent c(nullptr);
  const size_t live = qnLiveHandleCount();
  std::vector<TQnHandle> seen(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) threads.emplace_back([&, t] { seen[t] = c.Handle(); });
  for (auto& th : threads) th.join();
  EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [&](TQnHandle h) { return h == seen[0]; }));
  EXPECT_EQ(qnLiveHandleCount(), live + 1);
}

}  // namespace
}  // namespace qn
