// See qnCurl.h.
#include "qn/common/qnCurl.h"

#include <mutex>
#include <string>

#include "platform/rtl/rtlLibraries.h"

namespace qn {
namespace {

TQnCurlLib LoadCurl() {
  TQnCurlLib lib{};
  // Debian ships libcurl 4 built on OpenSSL and on GnuTLS under two names.
  qnOpenLibrary({"libcurl.so.4", "libcurl-gnutls.so.4"}, "HTTP library libcurl", [&lib](TLibraryRoutines& R) {
    R.Take("curl_global_init", lib.global_init);
    R.Take("curl_easy_init", lib.easy_init);
    R.Take("curl_easy_cleanup", lib.easy_cleanup);
    R.Take("curl_easy_reset", lib.easy_reset);
    R.Take("curl_easy_setopt", lib.easy_setopt);
    R.Take("curl_easy_perform", lib.easy_perform);
    R.Take("curl_easy_getinfo", lib.easy_getinfo);
    R.Take("curl_easy_strerror", lib.easy_strerror);
    R.Take("curl_slist_append", lib.slist_append);
    R.Take("curl_slist_free_all", lib.slist_free_all);
  });
  // Once per process, before any handle, as libcurl asks; the library
  // stays loaded for the rest of the process.
  lib.global_init(CURL_GLOBAL_DEFAULT);
  return lib;
}

}  // namespace

const TQnCurlLib& qnCurl() {
  // A failed load is tried again at the next use (the message says why).
  static std::mutex lock;
  static TQnCurlLib lib{};
  static bool loaded = false;
  std::lock_guard<std::mutex> guard(lock);
  if (!loaded) {
    lib = LoadCurl();
    loaded = true;
  }
  return lib;
}

}  // namespace qn
