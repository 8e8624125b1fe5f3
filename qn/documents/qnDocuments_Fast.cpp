// Fast documents, the way from a bookmark back to its document, and the
// clearing of every document cache.
//
// Fast documents are parsed documents shared by the whole process for quick
// look-ups of single values ("file.xml#/a/b"). Each URL is loaded once; a
// failed load is remembered as an entry without document and not retried
// until the list is cleared. The list owns its documents; callers must not
// free them (each has the list's owner component, so a script's Free is
// refused), and every call resets the shared document's cursor, so a
// document got earlier may be moved by the next call.
//
// Main thread only, like every document.
#include <cmath>
#include <vector>

#include "platform/rtl/rtlCodePage.h"
#include "qn/common/qnCommon_Texts.h"
#include "qn/documents/qnDocuments_Dom.h"
#include "qn/documents/qnXsls.h"

namespace qn {

namespace qnDocuments {
TQnClearCacheHook ClearUrlCache = nullptr;
}  // namespace qnDocuments

namespace {

struct TFastEntry {
  std::string Url;
  TQnDocument* Doc;  // null when loading failed
};

std::vector<TFastEntry> gFastDocuments;

// The owner of every fast document; it outlives them all (made once, never
// freed: the documents leave it as they go).
TComponent* FastOwner() {
  static TComponent* owner = new TComponent(nullptr);
  return owner;
}

struct TSplitUrl {
  std::string Url;
  std::string XPath;
};

TSplitUrl SplitAtHash(const std::string& URL) {
  const size_t hash = URL.find('#');
  if (hash == std::string::npos) return {qnTrim(URL), {}};
  return {qnTrim(std::string_view(URL).substr(0, hash)), URL.substr(hash + 1)};
}

TQnDocument* FastDocument(const std::string& Url) {
  for (auto it = gFastDocuments.begin(); it != gFastDocuments.end(); ++it) {
    if (!qnAnsiSameText(it->Url, Url)) continue;
    TFastEntry hit = *it;
    gFastDocuments.erase(it);
    gFastDocuments.insert(gFastDocuments.begin(), hit);
    return hit.Doc;
  }
  TQnDocument* doc = nullptr;
  try {
    doc = qnDocumentLoad(FastOwner(), Url, true);
  } catch (...) {
    doc = nullptr;
  }
  gFastDocuments.push_back({Url, doc});
  return doc;
}

// The shared document of URL's document part with a fresh cursor on its
// document element, or null when it is missing or has no document element.
TQnDocument* DocumentForValue(const TSplitUrl& Split) {
  TQnDocument* doc = qnFastDocumentLoad(Split.Url);
  if (!doc || doc->EoF()) return nullptr;
  doc->DocReleaseAll();
  return doc;
}

}  // namespace

TQnDocument* qnFastDocumentLoad(const std::string& URL) {
  const TSplitUrl split = SplitAtHash(URL);
  TQnDocument* doc = FastDocument(split.Url);
  if (!doc) return nullptr;
  doc->DocReleaseAll();
  if (!split.XPath.empty()) doc->DocAccessPath(split.XPath);
  return doc;
}

std::string qnFastDocumentString(const std::string& URL, const std::string& Default) {
  const TSplitUrl split = SplitAtHash(URL);
  TQnDocument* doc = DocumentForValue(split);
  if (!doc) return Default;
  const std::string value = doc->XString(split.XPath.empty() ? "/" : split.XPath);
  return value.empty() ? Default : value;
}

double qnFastDocumentDouble(const std::string& URL, double Default) {
  const TSplitUrl split = SplitAtHash(URL);
  TQnDocument* doc = DocumentForValue(split);
  if (!doc) return Default;
  const double value = doc->XDouble(split.XPath.empty() ? "/" : split.XPath);
  return std::isnan(value) ? Default : value;
}

int32_t qnFastDocumentInteger(const std::string& URL, int32_t Default) {
  const double value = std::trunc(qnFastDocumentDouble(URL, Default));
  if (!(value >= -2147483648.0 && value <= 2147483647.0)) throw ERangeError("Range check error");
  return static_cast<int32_t>(value);
}

int qnFastDocumentCount() { return static_cast<int>(gFastDocuments.size()); }

void ClearFastDocuments() {
  std::vector<TFastEntry> entries;
  entries.swap(gFastDocuments);
  for (TFastEntry& e : entries) {
    try {
      delete e.Doc;
    } catch (...) {
      // A document that fails to go is dropped all the same.
    }
  }
}

void qnClearAllCache() {
  if (qnDocuments::ClearUrlCache) qnDocuments::ClearUrlCache();
  qnXslCacheClear();
  ClearFastDocuments();
}

TQnDocument* qnBookmarkDocument(TQnBookmark B) {
  xmlNodePtr n = qnBookmarkNode(B);
  if (!n || !n->doc) return nullptr;
  auto* doc = static_cast<TQnDocument*>(n->doc->_private);
  // Only an element of the tree a document holds now: a removed element,
  // or one of a tree that is still being parsed, has no document.
  if (!doc || doc->Dom() != n->doc || !qnIsAttached(n, n->doc)) return nullptr;
  return doc;
}

}  // namespace qn
