// "http" URLs: one GET of the whole URL through libcurl, asking for the
// windows-1250 character set. The body comes back as it was sent (bytes, no
// conversion). A connection that cannot be made, a transfer that stalls
// beyond the time-outs and an answer with an error status all raise; the
// status line is the message of the latter ("HTTP/1.1 404 Not Found").
//
// Safe on any thread: each call has its own handle; the library is
// initialised once, process-wide.
#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "qn/common/qnCommon.h"
#include "qn/documents/qnDocs.h"

namespace qn {

namespace {

constexpr long kConnectTimeoutS = 15;
constexpr long kTotalTimeoutS = 120;

void InitCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t OnBody(char* Data, size_t Size, size_t Count, void* User) {
  static_cast<std::string*>(User)->append(Data, Size * Count);
  return Size * Count;
}

// Keeps the last status line of the answer ("HTTP/1.1 200 OK").
size_t OnHeader(char* Data, size_t Size, size_t Count, void* User) {
  const std::string line(Data, Size * Count);
  if (qnStartsWith(line, "HTTP/")) *static_cast<std::string*>(User) = qnTrim(line);
  return Size * Count;
}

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

std::string LoadHttpUrl(const std::string& URL) {
  InitCurl();
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) throw Exception("Cannot start an HTTP request");
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(
      curl_slist_append(nullptr, "Accept-Charset: windows-1250"), curl_slist_free_all);
  std::string body;
  std::string status;
  char error[CURL_ERROR_SIZE] = {};
  const std::string url = EscapeUrl(URL);
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &status);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutS);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, kTotalTimeoutS);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) throw Exception(error[0] ? std::string(error) : std::string(curl_easy_strerror(rc)));
  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  if (code < 200 || code >= 300) throw Exception(status.empty() ? "HTTP status " + std::to_string(code) : status);
  return body;
}

}  // namespace qn
