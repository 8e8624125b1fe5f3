// The document cache and the loader hook it fills (see qnCaches.h).
#include "qn/documents/qnCaches.h"

#include <QTimer>

#include "qn/common/qnCommon.h"
#include "qn/documents/qnDocs.h"
#include "qn/documents/qnDocuments.h"

namespace qn {

namespace {

// Null before InitializeCaches and after FinalizeCaches, so the free functions below test it
// before use.
TQnCache* gCache = nullptr;

constexpr int kPurgeIntervalMs = 1000;
constexpr int kLoaderLifetime = 300;

}  // namespace

// Defined here so that the header needs no Qt include.
struct TQnCache::TTimer {
  QTimer Timer;
};

void SetExpiration(TQnCacheEntry& Entry, int Seconds) {
  Entry.Created = qnNow();
  // Date-times count in days: 300 seconds add 300 / 86400, about 0.0035, while -1 gives today plus
  // 100000 days, some 270 years. With 0 the entry falls to the first purge after the clock moves
  // on.
  Entry.Expires = Seconds == -1 ? static_cast<double>(qnToday()) + 100000.0 : Entry.Created + Seconds / 86400.0;
}

TQnCache::TQnCache(TComponent* AOwner) : TComponent(AOwner), FTimer(std::make_unique<TTimer>()) {
  FTimer->Timer.setInterval(kPurgeIntervalMs);
  QObject::connect(&FTimer->Timer, &QTimer::timeout, [this] { Purge(); });
  FTimer->Timer.start();
}

TQnCache::~TQnCache() {
  // The timer goes first, and its connection with it, so no Purge can fire on a cache being torn
  // down.
  FTimer.reset();
  Clear();
}

bool TQnCache::Find(const std::string& URL, TQnCacheEntry& Entry) const {
  std::lock_guard<std::mutex> lock(FLock);
  for (const TQnCacheEntry& e : FEntries)
    if (qnSameText(e.Url, URL)) {
      Entry = e;
      return true;
    }
  return false;
}

std::string TQnCache::Get(const std::string& URL, int Seconds) {
  {
    std::lock_guard<std::mutex> lock(FLock);
    for (TQnCacheEntry& e : FEntries)
      if (qnSameText(e.Url, URL)) {
        // Expires is not checked here: an entry past its time but not yet purged still counts as a
        // hit and is revived.
        SetExpiration(e, Seconds);
        return e.Text;
      }
  }
  // Loaded without the lock: the load may come back here for another URL.
  std::string text = LoadUrlDirect(URL);
  // Put searches again, since another thread may have stored the URL while the lock was free; this
  // keeps one entry per URL.
  Put(URL, text, Seconds);
  return text;
}

void TQnCache::Put(const std::string& URL, const std::string& Text, int Seconds) {
  std::lock_guard<std::mutex> lock(FLock);
  for (TQnCacheEntry& e : FEntries)
    if (qnSameText(e.Url, URL)) {
      e.Url = URL;
      e.Text = Text;
      SetExpiration(e, Seconds);
      return;
    }
  TQnCacheEntry e;
  e.Url = URL;
  e.Text = Text;
  SetExpiration(e, Seconds);
  FEntries.push_back(std::move(e));
}

void TQnCache::Clear() {
  std::lock_guard<std::mutex> lock(FLock);
  FEntries.clear();
}

void TQnCache::Purge() {
  const double now = qnNow();
  std::lock_guard<std::mutex> lock(FLock);
  // Runs backwards because erase shifts only the entries behind i, which are already checked.
  for (size_t i = FEntries.size(); i-- > 0;)
    if (now > FEntries[i].Expires) FEntries.erase(FEntries.begin() + static_cast<std::ptrdiff_t>(i));
}

int TQnCache::Count() const {
  std::lock_guard<std::mutex> lock(FLock);
  return static_cast<int>(FEntries.size());
}

TQnCache* UrlCache() { return gCache; }

std::string LoadUrlCached(const std::string& URL, bool FromCache) {
  // A bypassed load neither reads the cache nor refreshes its entry.
  if (!FromCache || NoUrlCache || !gCache) return LoadUrlDirect(URL);
  return gCache->Get(URL, kLoaderLifetime);
}

void qnCacheSet(const std::string& DocPath, const std::string& Value, int Expiration) {
  if (gCache) gCache->Put(DocPath, Value, Expiration);
}

void ClearUrlCache() {
  if (gCache) gCache->Clear();
}

namespace {

void InitializeCaches() {
  // The cache exists before the hooks point to it; FinalizeCaches undoes this in reverse, clearing
  // the hooks before the delete.
  gCache = new TQnCache(nullptr);
  DocLoadFromURL = LoadUrlCached;
  qnDocuments::DocLoadFromURL = LoadUrlCached;
  qnDocuments::ClearUrlCache = ClearUrlCache;
}

void FinalizeCaches() {
  qnDocuments::ClearUrlCache = nullptr;
  DocLoadFromURL = nullptr;
  qnDocuments::DocLoadFromURL = nullptr;
  delete gCache;
  gCache = nullptr;
}

}  // namespace

const TQnUnit qnCachesUnit = {"qnCaches", InitializeCaches, FinalizeCaches};

}  // namespace qn
