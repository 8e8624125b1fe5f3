// The document cache: texts of recently loaded URLs kept for a while.
//
// Every document, script, stylesheet and page loaded by URL passes through
// LoadUrlCached (the DocLoadFromURL hooks of the common and the document
// unit), which asks the process-wide cache unless NoUrlCache is set. An
// entry lives until the first purge after its expiry; each hit restarts its
// lifetime. Keys compare without regard to letter case.
//
// Threads: the cache is used from the main thread and from the content
// server's connection threads. One mutex guards the entry list; it is never
// held while a document loads, because a load can enter the cache again
// (a volume path maps to a URL read through the cache). Two threads missing
// the same URL at once both load it; the later store wins. Purging runs from
// a timer on the main thread and reads the clock of qnNow, which tests set.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/rtl/rtlClasses.h"
#include "platform/rtl/rtlUnits.h"

namespace qn {

struct TQnCacheEntry {
  std::string Url;
  double Expires = 0;  // date-time; dropped by the first purge after it
  double Created = 0;  // when the lifetime was last set
  std::string Text;
};

// Seconds = -1 means never (in practice).
void SetExpiration(TQnCacheEntry& Entry, int Seconds);

class TQnCache : public TComponent {
 public:
  explicit TQnCache(TComponent* AOwner);
  ~TQnCache() override;

  // A copy of the first entry whose Url equals URL ignoring case.
  bool Find(const std::string& URL, TQnCacheEntry& Entry) const;
  // A hit restarts the entry's lifetime at Seconds and returns its text; a
  // miss loads the URL (LoadUrlDirect), stores it and returns it. A failed
  // load stores nothing and passes its exception on.
  std::string Get(const std::string& URL, int Seconds);
  // Stores Text under URL with the lifetime Seconds.
  void Put(const std::string& URL, const std::string& Text, int Seconds);
  void Clear();
  // Drops every entry whose Expires lies before now.
  void Purge();
  int Count() const;

 private:
  struct TTimer;
  mutable std::mutex FLock;
  std::vector<TQnCacheEntry> FEntries;
  std::unique_ptr<TTimer> FTimer;
};

// The process-wide cache; nullptr outside the unit's life.
TQnCache* UrlCache();
// The loader hook: LoadUrlDirect when FromCache is false or NoUrlCache is
// set, otherwise the process-wide cache with a lifetime of 300 seconds.
std::string LoadUrlCached(const std::string& URL, bool FromCache);
// The script procedure: Put on the process-wide cache.
void qnCacheSet(const std::string& DocPath, const std::string& Value, int Expiration);
void ClearUrlCache();

// Creates the cache and fills both loader hooks; finalisation clears them.
extern const TQnUnit qnCachesUnit;

}  // namespace qn
