// "http" URLs: one GET of the whole URL through libcurl, asking for the
// windows-1250 character set. The body comes back as it was sent (bytes, no
// conversion). A connection that cannot be made, a transfer that stalls
// beyond the time-outs or is cancelled, a body over kHttpBodyLimit (also
// one only announced, refused at its header) and an answer with an error
// status all raise; the status line is the message of
// the latter ("HTTP/1.1 404 Not Found"). The loader and the scripts' HTTP
// requests share this one GET.
//
// Safe on any thread: each call has its own handle; the library is
// initialised once, process-wide.
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/rtl/rtlNumbers.h"
#include "qn/common/qnCommon.h"
#include "qn/common/qnCurl.h"
#include "qn/documents/qnDocs.h"

namespace qn {

namespace {

constexpr long kConnectTimeoutS = 15;
constexpr long kTotalTimeoutS = 120;

// What the bodies in transfer hold together, and the bounds.
std::atomic<std::size_t> gBodiesHeld{0};
std::atomic<std::size_t> gReplyLimit{kHttpBodyLimit};
std::atomic<std::size_t> gTogetherLimit{kHttpBodiesLimit};

// Counts Bytes more against the bound of all bodies; false, with nothing
// counted, when that would pass it.
bool ChargeBodies(std::size_t Bytes) {
  const std::size_t limit = gTogetherLimit.load();
  std::size_t held = gBodiesHeld.load();
  do {
    if (Bytes > limit || held > limit - Bytes) return false;
  } while (!gBodiesHeld.compare_exchange_weak(held, held + Bytes));
  return true;
}

void ReleaseBodies(std::size_t Bytes) { gBodiesHeld.fetch_sub(Bytes); }

// Asks for huge pages where the range holds whole ones: a body written into
// fresh memory then costs one page fault for two megabytes instead of one
// for four kilobytes, which on a virtual machine under load was most of the
// time a large reply took. Only advice: without huge pages nothing changes.
void AdviseHugePages(void* Start, std::size_t Size) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto begin = (reinterpret_cast<std::uintptr_t>(Start) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(Start) + Size) & ~(kHuge - 1);
  if (begin < end) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// One GET: its reply, the caller's cancel flag and the transfer's own
// deadline. The library's time-out is checked between its reads; this one
// also at every piece of body and every progress call (at least once a
// second), so that a reply whose pieces never stop coming ends on time.
struct TQnHttpTransfer {
  TQnHttpReply Reply;
  const std::atomic<bool>* Cancel = nullptr;
  bool HasDeadline = false;
  std::chrono::steady_clock::time_point Deadline;
  bool TimedOut = false;

  bool Over() {
    if (HasDeadline && std::chrono::steady_clock::now() > Deadline) TimedOut = true;
    return TimedOut || (Cancel && Cancel->load());
  }
};

size_t OnBody(char* Data, size_t Size, size_t Count, void* User) {
  auto* t = static_cast<TQnHttpTransfer*>(User);
  const size_t n = Size * Count;
  if (t->Over()) return 0;
  return t->Reply.Append(std::string_view(Data, n)) ? n : 0;
}

// Answers non-zero, which ends the transfer, once it is over.
int OnProgress(void* User, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<TQnHttpTransfer*>(User)->Over() ? 1 : 0;
}

// Answers less than it was given, which ends the transfer, for a reply
// announcing more than it may hold.
size_t OnHeader(char* Data, size_t Size, size_t Count, void* User) {
  return static_cast<TQnHttpTransfer*>(User)->Reply.Header(std::string_view(Data, Size * Count)) ? Size * Count : 0;
}

// Idle handles, kept so that the next GET skips making one and reuses the
// connection its server kept open. A handle serves one thread at a time:
// taken from the pool under its lock, reset, used, and given back.
class TQnPooledHandle {
 public:
  TQnPooledHandle() {
    {
      std::lock_guard<std::mutex> lock(PoolLock());
      if (!Pool().empty()) {
        FHandle = Pool().back();
        Pool().pop_back();
      }
    }
    if (FHandle) qnCurl().easy_reset(FHandle);
    else FHandle = qnCurl().easy_init();
  }
  ~TQnPooledHandle() {
    if (!FHandle) return;
    std::lock_guard<std::mutex> lock(PoolLock());
    if (Pool().size() < kPoolSize) Pool().push_back(FHandle);
    else qnCurl().easy_cleanup(FHandle);
  }
  TQnPooledHandle(const TQnPooledHandle&) = delete;
  TQnPooledHandle& operator=(const TQnPooledHandle&) = delete;
  CURL* get() const { return FHandle; }

 private:
  static constexpr std::size_t kPoolSize = 4;
  // Never freed: the handles may be given back while the process ends.
  static std::mutex& PoolLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
  }
  static std::vector<CURL*>& Pool() {
    static std::vector<CURL*>* pool = new std::vector<CURL*>;
    return *pool;
  }
  CURL* FHandle = nullptr;
};

// Bytes a URL may not hold as they are (blanks, controls, code-page letters)
// become "%" and two hexadecimal digits; the rest stays as written.
std::string EscapeUrl(const std::string& URL) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : URL) {
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' ||
        c == '{' || c == '}') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

TQnHttpBodyLimits qnHttpBodyLimits() { return {gReplyLimit.load(), gTogetherLimit.load()}; }

void qnSetHttpBodyLimits(const TQnHttpBodyLimits& Limits) {
  gReplyLimit.store(Limits.Reply);
  gTogetherLimit.store(Limits.Together);
}

std::size_t qnHttpBodiesHeld() { return gBodiesHeld.load(); }

TQnHttpReply::~TQnHttpReply() {
  ReleaseBodies(FHeld);
  Unmap();
}

namespace {

// The body length a Content-Length value announces: one decimal number, or
// the same number repeated in a list ("5, 5", which a recipient may take as
// the one number; the library frames the body by the first of the list, so
// it is that number either way); -1 for anything else: no digits, a sign,
// other characters, differing numbers, or a number past what an Int64 holds.
int64_t AnnouncedLength(std::string_view Value) {
  int64_t length = -1;
  size_t at = 0;
  do {
    size_t comma = Value.find(',', at);
    if (comma == std::string_view::npos) comma = Value.size();
    const std::string item = qnTrim(Value.substr(at, comma - at));
    if (item.empty()) return -1;
    int64_t n = 0;
    for (const char c : item) {
      if (c < '0' || c > '9' || n > (INT64_MAX - (c - '0')) / 10) return -1;
      n = n * 10 + (c - '0');
    }
    if (length >= 0 && n != length) return -1;
    length = n;
    at = comma + 1;
  } while (at <= Value.size());
  return length;
}

}  // namespace

bool TQnHttpReply::Header(std::string_view Line) {
  if (qnStartsWith(Line, "HTTP/")) {
    // A new head (after an interim 1xx reply) announces its own length.
    Status = qnTrim(Line);
    FAnnounced = -1;
    return true;
  }
  // Room for the announced body at once, so that it is not copied as it
  // grows; the server's number is believed only up to what a string body
  // may hold and the reply's bound. The room is address space, not yet
  // memory: only bytes that arrive count against the bound of all replies,
  // so that servers announcing much and sending nothing take nothing from
  // the others.
  static constexpr std::string_view kLength = "content-length:";
  if (!FMapped && Line.size() > kLength.size() && qnSameText(Line.substr(0, kLength.size()), kLength)) {
    // A length that is no number, or one that differs from the length
    // announced before, leaves the body's end unknown: the reply is an
    // error at once, rather than read until the server closes or the
    // time-out.
    const int64_t n = AnnouncedLength(Line.substr(kLength.size()));
    if (n < 0 || (FAnnounced >= 0 && n != FAnnounced)) {
      BadLength = true;
      return false;
    }
    FAnnounced = n;
    // A body announced past the bound is refused now rather than read up
    // to the bound first.
    if (static_cast<uint64_t>(n) > gReplyLimit.load()) {
      TooLarge = true;
      return false;
    }
    const std::size_t room = std::min<std::size_t>(
        {static_cast<std::size_t>(std::min<int64_t>(n, kHttpCopiedLimit)), kHttpCopiedLimit, gReplyLimit.load()});
    if (room > FBody.capacity()) Grow(room);
  }
  return true;
}

std::string_view TQnHttpReply::Body() const {
  return FMapped ? std::string_view(FMapped, FMappedUsed) : std::string_view(FBody);
}

std::size_t TQnHttpReply::Capacity() const { return FMapped ? FMappedSize : FBody.capacity(); }

// A new buffer of exactly Capacity bytes (std::string's own growth would
// double it).
void TQnHttpReply::Grow(std::size_t Capacity) {
  std::string bigger;
  bigger.reserve(Capacity);
  bigger.append(FBody);
  FBody.swap(bigger);
}

// The string body moves into a mapping of the reply's bound; false, with
// NoRoom set, when the system gives none.
bool TQnHttpReply::Map() {
  const std::size_t size = gReplyLimit.load();
  void* room = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (room == MAP_FAILED) {
    NoRoom = true;
    return false;
  }
  AdviseHugePages(room, size);
  FMapped = static_cast<char*>(room);
  FMappedSize = size;
  std::memcpy(FMapped, FBody.data(), FBody.size());
  FMappedUsed = FBody.size();
  std::string().swap(FBody);
  return true;
}

void TQnHttpReply::Unmap() {
  if (!FMapped) return;
  munmap(FMapped, FMappedSize);
  FMapped = nullptr;
  FMappedSize = FMappedUsed = 0;
}

// A body past the bound stops the transfer: the server decides the length,
// so it never sizes our memory unchecked. Bytes are counted against the
// bound of all replies as they arrive.
bool TQnHttpReply::Append(std::string_view Bytes) {
  const std::size_t limit = gReplyLimit.load();
  const std::size_t need = Body().size() + Bytes.size();
  if (need > limit || (FMapped && need > FMappedSize)) {
    TooLarge = true;
    return false;
  }
  if (!ChargeBodies(Bytes.size())) {
    TooMuchTogether = true;
    return false;
  }
  if (!FMapped && need > kHttpCopiedLimit && !Map()) {
    ReleaseBodies(Bytes.size());
    return false;
  }
  FHeld += Bytes.size();
  if (FMapped) {
    std::memcpy(FMapped + FMappedUsed, Bytes.data(), Bytes.size());
    FMappedUsed = need;
    return true;
  }
  // Doubling, never past the bound nor what a string body may hold.
  if (need > FBody.capacity())
    Grow(std::min(std::max({2 * FBody.capacity(), need, std::size_t{256}}), std::min(limit, kHttpCopiedLimit)));
  FBody.append(Bytes);
  return true;
}

bool TQnHttpReply::TakeBody(std::string& Out, const std::function<bool()>& Stop) {
  if (FMapped) {
    std::string body;
    body.reserve(FMappedUsed);
    AdviseHugePages(body.data(), FMappedUsed);
    for (std::size_t at = 0; at < FMappedUsed; at += kHttpCopiedLimit) {
      if (Stop && Stop()) {
        Out.clear();
        return false;
      }
      body.append(FMapped + at, std::min(kHttpCopiedLimit, FMappedUsed - at));
    }
    Unmap();
    Out = std::move(body);
  } else {
    Out = std::move(FBody);
    FBody.clear();
  }
  ReleaseBodies(FHeld);
  FHeld = 0;
  return true;
}

std::string TQnHttpReply::TakeBody() {
  std::string body;
  TakeBody(body, nullptr);
  return body;
}

std::string TQnHttpReply::Error() const {
  if (BadLength) return "HTTP reply with an invalid Content-Length";
  if (TooLarge) return "HTTP reply larger than " + std::to_string(gReplyLimit.load()) + " bytes";
  if (TooMuchTogether)
    return "HTTP replies in transfer together larger than " + std::to_string(gTogetherLimit.load()) + " bytes";
  if (NoRoom) return "No memory for an HTTP reply larger than " + std::to_string(kHttpCopiedLimit) + " bytes";
  return {};
}

std::string LoadHttpUrl(const std::string& URL) {
  return qnHttpGet(URL, nullptr, kConnectTimeoutS * 1000, kTotalTimeoutS * 1000);
}

std::string qnHttpGet(const std::string& URL, const std::atomic<bool>* Cancel, long ConnectTimeoutMs,
                      long TotalTimeoutMs) {
  const TQnCurlLib& cu = qnCurl();
  TQnPooledHandle curl;
  if (!curl.get()) throw Exception("Cannot start an HTTP request");
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(
      cu.slist_append(nullptr, "Accept-Charset: windows-1250"), cu.slist_free_all);
  TQnHttpTransfer transfer;
  TQnHttpReply& reply = transfer.Reply;
  transfer.Cancel = Cancel;
  if (TotalTimeoutMs > 0) {
    transfer.HasDeadline = true;
    transfer.Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TotalTimeoutMs);
  }
  char error[CURL_ERROR_SIZE] = {};
  const std::string url = EscapeUrl(URL);
  CURL* h = curl.get();
  cu.easy_setopt(h, CURLOPT_URL, url.c_str());
  cu.easy_setopt(h, CURLOPT_HTTPGET, 1L);
  cu.easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  cu.easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  cu.easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  cu.easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  cu.easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  cu.easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  if (ConnectTimeoutMs > 0) cu.easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, ConnectTimeoutMs);
  if (TotalTimeoutMs > 0) cu.easy_setopt(h, CURLOPT_TIMEOUT_MS, TotalTimeoutMs);
  if (Cancel || TotalTimeoutMs > 0) {
    // The progress callback runs at least once a second, and at once when
    // bytes move.
    cu.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
    cu.easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    cu.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }
  cu.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  cu.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
  const CURLcode rc = cu.easy_perform(h);
  const std::string refused = reply.Error();
  if (!refused.empty()) throw Exception(refused);
  const std::string timedOut = "HTTP request timed out after " + std::to_string(TotalTimeoutMs) + " ms";
  if (transfer.TimedOut) throw Exception(timedOut);
  if (rc != CURLE_OK) throw Exception(error[0] ? std::string(error) : std::string(cu.easy_strerror(rc)));
  long code = 0;
  cu.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  if (code < 200 || code >= 300)
    throw Exception(reply.Status.empty() ? "HTTP status " + std::to_string(code) : reply.Status);
  // A large body is copied out in pieces, each after a look at the bounds.
  std::string body;
  if (!reply.TakeBody(body, [&transfer] { return transfer.Over(); }))
    throw Exception(transfer.TimedOut ? timedOut : std::string(cu.easy_strerror(CURLE_ABORTED_BY_CALLBACK)));
  return body;
}

}  // namespace qn
