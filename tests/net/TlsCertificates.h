// Certificates for the TLS tests, made by openssl in a test's folder: test
// authorities and certificates they issue (EC keys, two days).
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/rtl/rtlExceptions.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/common/qnZips.h"
#include "qn/documents/qnVolumes.h"
#include "tests/support/qnTestProcess.h"

namespace qn {

inline void Openssl(std::vector<std::string> Args) {
  Args.insert(Args.begin(), "openssl");
  const TQnProcessResult r = qnTestRun(Args);
  ASSERT_EQ(r.ExitCode, 0) << "openssl " << Args[1] << " failed";
}

inline const char* const kTlsEcKey[] = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"};

// An authority Name.ca.pem with its key.
inline void MakeAuthority(const std::string& Dir, const std::string& Name) {
  const char* const* k = kTlsEcKey;
  Openssl({"req", "-x509", k[0], k[1], k[2], k[3], "-nodes", "-keyout", Dir + "/" + Name + ".ca.key", "-out",
           Dir + "/" + Name + ".ca.pem", "-days", "2", "-subj", "/CN=" + Name});
}

// A certificate issued by Authority; the key encrypted with Password (none
// when empty).
inline void MakeCertificate(const std::string& Dir, const std::string& Authority, const std::string& Subject,
                            const std::string& KeyFile, const std::string& CertFile, const std::string& Password,
                            int Serial) {
  const char* const* k = kTlsEcKey;
  std::vector<std::string> req = {"req", k[0], k[1], k[2], k[3], "-keyout", KeyFile, "-out",
                                  Dir + "/request.csr", "-subj", "/CN=" + Subject};
  if (Password.empty()) req.push_back("-nodes");
  else req.insert(req.end(), {"-passout", "pass:" + Password});
  Openssl(req);
  Openssl({"x509", "-req", "-in", Dir + "/request.csr", "-CA", Dir + "/" + Authority + ".ca.pem", "-CAkey",
           Dir + "/" + Authority + ".ca.key", "-set_serial", std::to_string(Serial), "-days", "2", "-out", CertFile});
}

inline void CopyFile(const std::string& From, const std::string& To) {
  std::filesystem::copy_file(From, To, std::filesystem::copy_options::overwrite_existing);
}

// A connection without a certificate path reads the default certificate
// files "/certificates/certificate.*" from the running local content server.
// This starts the real server (so that the connection finds its address) and
// answers those URLs from Folder through the document loader; any other URL
// goes to the loader that stood before. Everything is undone at destruction.
class TServedCertificates {
 public:
  explicit TServedCertificates(const std::string& Folder) : FSavedLoader(DocLoadFromURL) {
    State() = {Folder, FSavedLoader, {}};
    // Ten ports of the test process's own, counted down past taken ones.
    const int lowest = 20000 + static_cast<int>(::getpid() % 1000) * 10;
    FPort = StartInternalWs(lowest, lowest + 9);
    DocLoadFromURL = &Load;
  }
  ~TServedCertificates() {
    StopInternalWs();
    DocLoadFromURL = FSavedLoader;
  }
  TServedCertificates(const TServedCertificates&) = delete;
  TServedCertificates& operator=(const TServedCertificates&) = delete;

  int Port() const { return FPort; }
  // The certificate URLs asked for, in order.
  static const std::vector<std::string>& Asked() { return State().Asked; }

 private:
  struct TState {
    std::string Folder;
    TQnDocLoadFromURL Next;
    std::vector<std::string> Asked;
  };
  static TState& State() {
    static TState state;
    return state;
  }
  static std::string Load(const std::string& URL, bool FromCache) {
    const std::string prefix = qnInternalWs() + "/certificates/";
    if (URL.rfind(prefix, 0) != 0) {
      if (!State().Next) throw Exception("Document not found: " + URL);
      return State().Next(URL, FromCache);
    }
    State().Asked.push_back(URL);
    return qnReadFile(State().Folder + "/" + URL.substr(prefix.size()));
  }

  TQnDocLoadFromURL FSavedLoader;
  int FPort = 0;
};

}  // namespace qn
