// See qnCurl.h.
#include "qn/common/qnCurl.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "platform/rtl/rtlExceptions.h"
#include "qn/common/qnModuleFiles.h"

namespace qn {
namespace {

// Debian ships libcurl 4 built on OpenSSL and on GnuTLS under two names.
constexpr const char* kCurlNames[] = {"libcurl.so.4", "libcurl-gnutls.so.4"};

TQnCurlLib LoadCurl() {
  void* library = nullptr;
  std::string errors;
  for (const char* name : kCurlNames) {
    library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (library) break;
    const char* e = dlerror();
    errors += std::string(errors.empty() ? "" : "; ") + (e ? e : name);
  }
  if (!library) throw Exception("Cannot load the HTTP library libcurl: " + errors);
  TQnCurlLib lib{};
  std::string missing;
  qnLibrarySymbol(library, "curl_global_init", lib.global_init, missing);
  qnLibrarySymbol(library, "curl_easy_init", lib.easy_init, missing);
  qnLibrarySymbol(library, "curl_easy_cleanup", lib.easy_cleanup, missing);
  qnLibrarySymbol(library, "curl_easy_reset", lib.easy_reset, missing);
  qnLibrarySymbol(library, "curl_easy_setopt", lib.easy_setopt, missing);
  qnLibrarySymbol(library, "curl_easy_perform", lib.easy_perform, missing);
  qnLibrarySymbol(library, "curl_easy_getinfo", lib.easy_getinfo, missing);
  qnLibrarySymbol(library, "curl_easy_strerror", lib.easy_strerror, missing);
  qnLibrarySymbol(library, "curl_slist_append", lib.slist_append, missing);
  qnLibrarySymbol(library, "curl_slist_free_all", lib.slist_free_all, missing);
  if (!missing.empty()) {
    dlclose(library);
    throw Exception("Cannot load the HTTP library libcurl: it lacks " + missing);
  }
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
