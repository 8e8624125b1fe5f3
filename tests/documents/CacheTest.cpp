// The document cache: lifetimes on a clock the test sets, purging, the
// loader hook and its switch, and use from several threads.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <thread>

#include "qn/documents/qnCaches.h"
#include "qn/documents/qnDocs.h"
#include "qn/documents/qnDocuments.h"
#include "tests/documents/LoaderTestSupport.h"

namespace qn::test {
namespace {

double gClock = 46000.5;  // a day in 2025, noon
double TestClock() { return gClock; }
constexpr double kSecond = 1.0 / 86400.0;

class DocCache : public ::testing::Test {
 protected:
  void SetUp() override {
    qnSetClock(TestClock);
    gClock = 46000.5;
    ClearUrlCache();
    FDir = qnTestRoot() / "cache";
    fs::create_directories(FDir);
  }
  void TearDown() override {
    qnSetClock(nullptr);
    NoUrlCache = false;
    ReadVolumePathHook = nullptr;
  }
  // A file URL whose file holds Text.
  std::string FileUrl(const std::string& Name, const std::string& Text) {
    WriteFile(FDir / Name, Text);
    return "file:" + (FDir / Name).string();
  }
  bool Cached(const std::string& URL) {
    TQnCacheEntry e;
    return UrlCache()->Find(URL, e);
  }
  fs::path FDir;
};

TEST_F(DocCache, HitsComeFromMemoryWhateverTheLetterCase) {
  const std::string url = FileUrl("a.xml", "<a/>");
  EXPECT_EQ(qnLoadDocument(url, true), "<a/>");
  WriteFile(FDir / "a.xml", "<changed/>");
  EXPECT_EQ(qnLoadDocument(url, true), "<a/>");
  EXPECT_EQ(qnLoadDocument(qnUpperCase(url.substr(0, 5)) + url.substr(5), true), "<a/>");
  EXPECT_EQ(UrlCache()->Count(), 1);
  // The document unit's loader goes through the cache too.
  std::unique_ptr<TQnDocument> doc(qnDocumentLoad(qnNoOwner, url, true));
  EXPECT_EQ(Body(*doc), "<a/>");
  // Not from the cache: read afresh, the entry left as it was.
  EXPECT_EQ(qnLoadDocument(url, false), "<changed/>");
  EXPECT_EQ(qnLoadDocument(url, true), "<a/>");
}

TEST_F(DocCache, LifetimesAndPurging) {
  TQnCache& cache = *UrlCache();
  cache.Put("mem:a", "A", 10);
  cache.Put("mem:never", "N", -1);
  cache.Put("mem:zero", "Z", 0);
  cache.Put("mem:hit", "H", 0);
  TQnCacheEntry e;
  ASSERT_TRUE(cache.Find("MEM:A", e));
  EXPECT_DOUBLE_EQ(e.Created, gClock);
  EXPECT_DOUBLE_EQ(e.Expires, gClock + 10 * kSecond);
  ASSERT_TRUE(cache.Find("mem:never", e));
  EXPECT_DOUBLE_EQ(e.Expires, 46000.0 + 100000.0);

  // Expiring exactly now survives the tick.
  cache.Purge();
  EXPECT_TRUE(Cached("mem:zero"));
  gClock += kSecond / 4;
  // A hit before the tick gives a new lifetime (here 300 seconds).
  EXPECT_EQ(cache.Get("mem:hit", 300), "H");
  cache.Purge();
  EXPECT_FALSE(Cached("mem:zero"));
  EXPECT_TRUE(Cached("mem:hit"));
  EXPECT_TRUE(Cached("mem:a"));
  gClock += 11 * kSecond;
  cache.Purge();
  EXPECT_FALSE(Cached("mem:a"));
  EXPECT_TRUE(Cached("mem:never"));
  EXPECT_TRUE(Cached("mem:hit"));

  // A "never" entry read through the loader hook lives 300 seconds from then.
  qnCacheSet("mem:set", "S", -1);
  EXPECT_EQ(qnLoadDocument("mem:set", true), "S");
  gClock += 301 * kSecond;
  cache.Purge();
  EXPECT_FALSE(Cached("mem:set"));
  EXPECT_FALSE(Cached("mem:hit"));
  EXPECT_TRUE(Cached("mem:never"));
}

TEST_F(DocCache, FailedLoadsStoreNothing) {
  const std::string url = "file:" + (FDir / "missing.xml").string();
  EXPECT_THROW(qnLoadDocument(url, true), EFOpenError);
  EXPECT_EQ(UrlCache()->Count(), 0);
  WriteFile(FDir / "missing.xml", "<now/>");
  EXPECT_EQ(qnLoadDocument(url, true), "<now/>");
}

TEST_F(DocCache, NoUrlCacheSwitch) {
  const std::string url = FileUrl("h.xml", "<h/>");
  NoUrlCache = true;
  EXPECT_EQ(qnLoadDocument(url, true), "<h/>");
  EXPECT_EQ(UrlCache()->Count(), 0);
  // The cache itself still serves the content server's reads.
  EXPECT_EQ(UrlCache()->Get(url, 300), "<h/>");
  WriteFile(FDir / "h.xml", "<h2/>");
  EXPECT_EQ(qnLoadDocument(url, true), "<h2/>");
  EXPECT_EQ(UrlCache()->Get(url, 300), "<h/>");
}

TEST_F(DocCache, TimerPurgesOnTheEventLoop) {
  UrlCache()->Put("mem:short", "S", 1);
  gClock += 2 * kSecond;
  QElapsedTimer limit;
  limit.start();
  while (Cached("mem:short") && limit.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
  EXPECT_FALSE(Cached("mem:short"));
}

// A volume that reads its mapped URL through the cache, as the content
// server does: the cache must not be held while it loads.
std::string VolumeThroughCache(const std::string& Path) {
  return UrlCache()->Get("file:" + (qnTestRoot() / "cache").string() + Path, 300);
}

TEST_F(DocCache, LoadsReenterTheCache) {
  FileUrl("inner.xml", "<inner/>");
  ReadVolumePathHook = VolumeThroughCache;
  EXPECT_EQ(qnLoadDocument("inner.xml", true), "<inner/>");
  EXPECT_EQ(UrlCache()->Count(), 2);
}

TEST_F(DocCache, ThreadsShareTheCacheWhileTheMainThreadPurges) {
  std::vector<std::string> urls;
  for (int i = 0; i < 8; ++i) urls.push_back(FileUrl("t" + std::to_string(i) + ".xml", "<t" + std::to_string(i) + "/>"));
  std::atomic<bool> wrong{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        const size_t i = static_cast<size_t>((round + t) % 8);
        if (UrlCache()->Get(urls[i], 0) != "<t" + std::to_string(i) + "/>") wrong = true;
        UrlCache()->Put("mem:" + std::to_string(t), "x", 0);
      }
    });
  for (int round = 0; round < 200; ++round) {
    UrlCache()->Purge();
    if (round % 50 == 0) UrlCache()->Clear();
  }
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(wrong);
}

}  // namespace
}  // namespace qn::test
