// Connections over TLS with a client certificate: a test authority, a server
// and a client certificate made by openssl in the test's temporary folder;
// the peer requires the client certificate.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/rtl/rtlExceptions.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/common/qnZips.h"
#include "qn/documents/qnVolumes.h"
#include "tests/net/DatobotFixture.h"
#include "tests/support/qnTestSupport.h"

namespace qn {
namespace {

const char* const kEc[] = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"};

void Openssl(std::vector<std::string> Args) {
  Args.insert(Args.begin(), "openssl");
  const TQnProcessResult r = qnTestRun(Args);
  ASSERT_EQ(r.ExitCode, 0) << "openssl " << Args[1] << " failed";
}

// An authority Name.ca.pem with its key.
void MakeAuthority(const std::string& Dir, const std::string& Name) {
  Openssl({"req", "-x509", kEc[0], kEc[1], kEc[2], kEc[3], "-nodes", "-keyout", Dir + "/" + Name + ".ca.key", "-out",
           Dir + "/" + Name + ".ca.pem", "-days", "2", "-subj", "/CN=" + Name});
}

// A certificate issued by Authority; the key encrypted with Password (none
// when empty).
void MakeCertificate(const std::string& Dir, const std::string& Authority, const std::string& Subject,
                     const std::string& KeyFile, const std::string& CertFile, const std::string& Password,
                     int Serial) {
  std::vector<std::string> req = {"req", kEc[0], kEc[1], kEc[2], kEc[3], "-keyout", KeyFile, "-out",
                                  Dir + "/request.csr", "-subj", "/CN=" + Subject};
  if (Password.empty()) req.push_back("-nodes");
  else req.insert(req.end(), {"-passout", "pass:" + Password});
  Openssl(req);
  Openssl({"x509", "-req", "-in", Dir + "/request.csr", "-CA", Dir + "/" + Authority + ".ca.pem", "-CAkey",
           Dir + "/" + Authority + ".ca.key", "-set_serial", std::to_string(Serial), "-days", "2", "-out", CertFile});
}

void Copy(const std::string& From, const std::string& To) {
  std::filesystem::copy_file(From, To, std::filesystem::copy_options::overwrite_existing);
}

std::string LoadFile(const std::string& URL, bool) { return qnReadFile(URL); }

class Tls : public DatobotTest {
 protected:
  void SetUp() override {
    DatobotTest::SetUp();
    FDir = (qnTestRoot() / "certificates").string();
    std::filesystem::create_directories(FDir);
    const std::string& d = FDir;
    MakeAuthority(d, "test");
    MakeAuthority(d, "other");
    MakeCertificate(d, "test", "127.0.0.1", d + "/server.key", d + "/server.pem", "", 1);
    Copy(d + "/test.ca.pem", d + "/ca.pem");
    // "client": the right authority, a key under "secret".
    MakeCertificate(d, "test", "client", d + "/client.key.pem", d + "/client.cert.pem", "secret", 2);
    Copy(d + "/test.ca.pem", d + "/client.root.pem");
    // "default": a key under the client's built-in pass phrase.
    MakeCertificate(d, "test", "default", d + "/default.key.pem", d + "/default.cert.pem", "pelrodvisna", 3);
    Copy(d + "/test.ca.pem", d + "/default.root.pem");
    // "stranger": the client trusts another authority than the server's.
    Copy(d + "/other.ca.pem", d + "/stranger.root.pem");
    Copy(d + "/client.cert.pem", d + "/stranger.cert.pem");
    Copy(d + "/client.key.pem", d + "/stranger.key.pem");
    DocLoadFromURL = &LoadFile;
    StartPeer(d);
  }
  void TearDown() override {
    DocLoadFromURL = nullptr;
    DatobotTest::TearDown();
  }

  std::unique_ptr<TQnDatobot> TlsDatobot(const std::string& Base, const std::string& Password) {
    auto d = NewDatobot(true);
    d->SetCertPath(Base.empty() ? "" : FDir + "/" + Base);
    d->SetCertPassword(Password);
    return d;
  }

  std::string FDir;
};

TEST_F(Tls, JobsAndRepliesOverTlsWithAClientCertificate) {
  struct Case {
    const char* Base;
    const char* Password;
  };
  const Case cases[] = {
      {"client", "secret"},
      {"client.pem", "secret"},  // the extension of the base goes
      {"default", ""},           // the built-in pass phrase
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Base);
    auto d = TlsDatobot(c.Base, c.Password);
    d->SetActive(true);
    ASSERT_TRUE(d->Connected());
    EXPECT_EQ(AskText(*d, "echo over tls"), "over tls");
    EXPECT_EQ(AskText(*d, "error refused"), "error: refused");
    const std::vector<TReceivedPacket> big = Ask(*d, "big 1048576");
    ASSERT_EQ(big.size(), 1u);
    EXPECT_EQ(big[0].Result.size(), 1048576u);
    EXPECT_EQ(d->Port(), "-" + FPort);
  }
}

TEST_F(Tls, FailuresStayOnTls) {
  struct Case {
    const char* Name;
    const char* Base;
    const char* Password;
  };
  const Case cases[] = {
      {"wrong pass phrase", "client", "wrong"},
      {"server not from the trusted authority", "stranger", "secret"},
      {"no certificate files", "missing", "secret"},
      {"no certificate path and no content server", "", "secret"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto d = TlsDatobot(c.Base, c.Password);
    // Every attempt fails as TLS: the connection never falls back to plain
    // TCP, where the job and its token would travel in clear.
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        if (attempt == 0) d->SetActive(true);
        else d->SendPacket(d->NewId(), 1, "echo in clear?", 0);
        ADD_FAILURE() << "attempt " << attempt << " connected";
      } catch (const EDatobotError& e) {
        EXPECT_EQ(e.Message().rfind("SSL connection error\r\n", 0), 0u) << e.Message();
      }
      EXPECT_EQ(d->Port(), "-" + FPort);
      EXPECT_FALSE(d->Connected());
    }
  }
}

// Without CertPath the files are asked of the running content server; the
// loader here serves that server's "/certificates" from the test's folder.
std::string gServedFolder;
std::vector<std::string> gAsked;
std::string LoadServed(const std::string& URL, bool) {
  gAsked.push_back(URL);
  const std::string prefix = qnInternalWs() + "/certificates/";
  if (URL.rfind(prefix, 0) != 0) throw Exception("not served: " + URL);
  return qnReadFile(gServedFolder + "/" + URL.substr(prefix.size()));
}

TEST_F(Tls, DefaultCertificatesComeFromTheContentServer) {
  std::filesystem::create_directories(FDir + "/certificates");
  for (const char* ext : {".root.pem", ".cert.pem", ".key.pem"})
    Copy(FDir + "/default" + ext, FDir + "/certificates/certificate" + ext);
  gServedFolder = FDir + "/certificates";
  gAsked.clear();
  DocLoadFromURL = &LoadServed;
  const std::string savedBase = qnGetBaseUrl();
  // Ten ports of the test process's own, counted down past taken ones.
  const int lowest = 20000 + static_cast<int>(::getpid() % 1000) * 10;
  const int port = StartInternalWs(lowest, lowest + 9);
  struct TStop {
    std::string Base;
    ~TStop() {
      StopInternalWs();
      qnSetBaseUrl(Base);
    }
  } stop{savedBase};
  ASSERT_GT(port, 0);
  auto d = TlsDatobot("", "");
  d->SetActive(true);
  EXPECT_EQ(AskText(*d, "echo default files"), "default files");
  const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/certificates/certificate";
  EXPECT_EQ(gAsked, (std::vector<std::string>{base + ".root.pem", base + ".cert.pem", base + ".key.pem"}));
}

}  // namespace
}  // namespace qn
