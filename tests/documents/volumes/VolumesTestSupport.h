// Helpers of the content server's tests: a port range of the test's own, a
// program file with the fixture archive, and an HTTP client on libcurl.
#pragma once

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <map>
#include <string>

#include "qn/documents/qnVolumes.h"
#include "tests/documents/LoaderTestSupport.h"

namespace qn::test {

// Ten ports ending at one the system just gave out as free (bound to port 0
// on the loopback address and released), so that tests never meet another
// program's fixed ports; the server counts down past taken ones.
inline std::pair<int, int> TestPorts() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const int port = probe.local_endpoint().port();
  return {port - 9, port};
}

inline int StartTestServer() {
  const auto [low, high] = TestPorts();
  return StartInternalWs(low, high);
}

// The program file with the fixture application as its archive.
inline std::string MakeVolumesProgram() {
  const fs::path dir = qnTestRoot() / "prog";
  fs::remove_all(dir);
  fs::create_directories(dir);
  return MakeProgram(dir, fs::path(QN_FIXTURES) / "documents" / "volumes" / "app");
}

struct THttpAnswer {
  long Status = 0;
  std::string Reason;
  std::map<std::string, std::string> Headers;  // names in lower case
  std::string Body;
  std::string Error;  // of the transfer; empty when it completed
  long NewConnections = 0;
  std::string Header(const std::string& Name) const {
    const auto it = Headers.find(Name);
    return it == Headers.end() ? std::string() : it->second;
  }
};

// One client: a curl handle that keeps its connection between requests.
class THttpClient {
 public:
  THttpClient() : FCurl(curl_easy_init()) {}
  ~THttpClient() { curl_easy_cleanup(FCurl); }
  THttpClient(const THttpClient&) = delete;
  THttpClient& operator=(const THttpClient&) = delete;

  // Path is appended to the server's base; a Post body makes a form POST.
  THttpAnswer Get(const std::string& Path, const std::string* Post = nullptr,
                  const std::vector<std::string>& Headers = {}, bool Head = false) {
    THttpAnswer a;
    char error[CURL_ERROR_SIZE] = {};
    const std::string url = qnInternalWs() + Path;
    curl_slist* headers = nullptr;
    for (const std::string& h : Headers) headers = curl_slist_append(headers, h.c_str());
    curl_easy_reset(FCurl);
    curl_easy_setopt(FCurl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(FCurl, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(FCurl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(FCurl, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(FCurl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(FCurl, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(FCurl, CURLOPT_WRITEDATA, &a);
    curl_easy_setopt(FCurl, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(FCurl, CURLOPT_HEADERDATA, &a);
    if (Post) {
      curl_easy_setopt(FCurl, CURLOPT_POSTFIELDS, Post->c_str());
      curl_easy_setopt(FCurl, CURLOPT_POSTFIELDSIZE, static_cast<long>(Post->size()));
    }
    if (Head) curl_easy_setopt(FCurl, CURLOPT_NOBODY, 1L);
    const CURLcode rc = curl_easy_perform(FCurl);
    if (rc != CURLE_OK) a.Error = error[0] ? error : curl_easy_strerror(rc);
    curl_easy_getinfo(FCurl, CURLINFO_RESPONSE_CODE, &a.Status);
    curl_easy_getinfo(FCurl, CURLINFO_NUM_CONNECTS, &a.NewConnections);
    curl_slist_free_all(headers);
    return a;
  }
  THttpAnswer Post(const std::string& Path, const std::string& Body) { return Get(Path, &Body); }

 private:
  CURL* FCurl;

  static size_t OnBody(char* Data, size_t Size, size_t Count, void* User) {
    static_cast<THttpAnswer*>(User)->Body.append(Data, Size * Count);
    return Size * Count;
  }
  static size_t OnHeader(char* Data, size_t Size, size_t Count, void* User) {
    auto* a = static_cast<THttpAnswer*>(User);
    std::string line(Data, Size * Count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
      a->Headers.clear();
      const size_t first = line.find(' ');
      const size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
      a->Reason = second == std::string::npos ? "" : line.substr(second + 1);
    } else if (const size_t colon = line.find(':'); colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      size_t v = colon + 1;
      while (v < line.size() && line[v] == ' ') ++v;
      a->Headers[name] = line.substr(v);
    }
    return Size * Count;
  }
};

inline THttpAnswer Fetch(const std::string& Path) {
  THttpClient c;
  return c.Get(Path);
}

}  // namespace qn::test
