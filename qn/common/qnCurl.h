// The system's libcurl, loaded at its first use.
//
// libcurl brings its TLS, name-resolution and compression stack with it
// (26 libraries); linked into the program, every start maps and relocates
// them, about 14 ms, though most sessions never fetch an http: URL or send a
// mail. The loader's HTTP client and the SMTP client call it through this
// table instead, filled from the shared library the first time one of them
// needs it. curl/curl.h still gives the types and option names: the ABI of
// libcurl 4 is stable.
#pragma once

#include <curl/curl.h>

namespace qn {

struct TQnCurlLib {
  CURLcode (*global_init)(long Flags);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL* Handle);
  void (*easy_reset)(CURL* Handle);
  CURLcode (*easy_setopt)(CURL* Handle, CURLoption Option, ...);
  CURLcode (*easy_perform)(CURL* Handle);
  CURLcode (*easy_getinfo)(CURL* Handle, CURLINFO Info, ...);
  const char* (*easy_strerror)(CURLcode Code);
  curl_slist* (*slist_append)(curl_slist* List, const char* Text);
  void (*slist_free_all)(curl_slist* List);
};

// The table, loading the library on the first call (thread-safe); throws
// Exception "Cannot load the HTTP library ..." when no libcurl 4 is there.
const TQnCurlLib& qnCurl();

}  // namespace qn
