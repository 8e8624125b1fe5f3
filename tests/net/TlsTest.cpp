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
#include "qn/documents/qnDocuments.h"
#include "qn/net/qnDatobotRequests.h"
#include "tests/net/DatobotFixture.h"
#include "tests/net/TlsCertificates.h"
#include "tests/support/qnTestSupport.h"

namespace qn {
namespace {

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
    CopyFile(d + "/test.ca.pem", d + "/ca.pem");
    // "client": the right authority, a key under "secret".
    MakeCertificate(d, "test", "client", d + "/client.key.pem", d + "/client.cert.pem", "secret", 2);
    CopyFile(d + "/test.ca.pem", d + "/client.root.pem");
    // "default": a key under the client's built-in pass phrase.
    MakeCertificate(d, "test", "default", d + "/default.key.pem", d + "/default.cert.pem", "pelrodvisna", 3);
    CopyFile(d + "/test.ca.pem", d + "/default.root.pem");
    // "stranger": the client trusts another authority than the server's.
    CopyFile(d + "/other.ca.pem", d + "/stranger.root.pem");
    CopyFile(d + "/client.cert.pem", d + "/stranger.cert.pem");
    CopyFile(d + "/client.key.pem", d + "/stranger.key.pem");
    DocLoadFromURL = &LoadFile;
    StartPeer(d);
  }
  void TearDown() override {
    FServed.reset();
    DocLoadFromURL = nullptr;
    DatobotTest::TearDown();
  }

  std::unique_ptr<TQnDatobot> TlsDatobot(const std::string& Base, const std::string& Password) {
    auto d = NewDatobot(true);
    d->SetCertPath(Base.empty() ? "" : FDir + "/" + Base);
    d->SetCertPassword(Password);
    return d;
  }

  // The content server's "/certificates/certificate" files, served from
  // the test's folder: the "default" certificate.
  void UseDefaultCertificates() {
    std::filesystem::create_directories(FDir + "/certificates");
    for (const char* ext : {".root.pem", ".cert.pem", ".key.pem"})
      CopyFile(FDir + "/default" + ext, FDir + "/certificates/certificate" + ext);
    FServed = std::make_unique<TServedCertificates>(FDir + "/certificates");
    ASSERT_GT(FServed->Port(), 0);
  }

  std::string FDir;
  std::unique_ptr<TServedCertificates> FServed;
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

// A server that closes its TLS stream ends the connection as a disconnect,
// not an error, and the next one is TLS again.
TEST_F(Tls, ServerClosingIsADisconnect) {
  auto d = TlsDatobot("client", "secret");
  std::vector<TQnDatobotStatus> statuses;
  d->OnEvent = TNotifyEvent([](void* Data, TObject* Sender) {
    static_cast<std::vector<TQnDatobotStatus>*>(Data)->push_back(static_cast<TQnDatobot*>(Sender)->Status());
  }, &statuses);
  d->SetActive(true);
  ASSERT_TRUE(d->Connected());
  TPacketReceiver r;
  d->SendPacket(Listen(*d, r, 1000), 1, "close", 0);
  ASSERT_TRUE(WaitUntil([&] { return !d->Connected(); }));
  ASSERT_TRUE(WaitUntil([&] { return !statuses.empty() && statuses.back() == qneDisconnected; }));
  EXPECT_EQ(d->StatusText(), "Disconnected.");
  EXPECT_EQ(AskText(*d, "echo fresh"), "fresh");
  EXPECT_EQ(d->Port(), "-" + FPort);
}

TEST_F(Tls, DefaultCertificatesComeFromTheContentServer) {
  UseDefaultCertificates();
  auto d = TlsDatobot("", "");
  d->SetActive(true);
  EXPECT_EQ(AskText(*d, "echo default files"), "default files");
  // Without a certificate path the files are asked of the running content
  // server.
  const std::string base = "http://127.0.0.1:" + std::to_string(FServed->Port()) + "/certificates/certificate";
  EXPECT_EQ(TServedCertificates::Asked(),
            (std::vector<std::string>{base + ".root.pem", base + ".cert.pem", base + ".key.pem"}));
}

TEST_F(Tls, JobRequestsTravelOverTls) {
  // A connection made for the request, with the content server's default
  // certificate files; the reply comes back merged.
  UseDefaultCertificates();
  std::unique_ptr<TQnDocument> request(new TQnDocument(qnNoOwner));
  request->SetXmlString("<request><server>127.0.0.1</server><port>-" + FPort +
                        "</port><job _select=\"echo\"><text>sealed</text></job></request>");
  std::unique_ptr<TQnDocument> data(new TQnDocument(qnNoOwner));
  EXPECT_EQ(qnDatobotRequest(request.get(), data.get()), "");
  EXPECT_EQ(data->Values("/result/text"), "sealed");

  // A session over a connection of the client's own certificate, then a
  // binary reply in chunks under its token.
  auto d = TlsDatobot("client", "secret");
  d->SetActive(true);
  std::unique_ptr<TQnDocument> session(new TQnDocument(qnNoOwner));
  session->SetXmlString("<job _select=\"session\"/>");
  std::unique_ptr<TQnDocument> reply(new TQnDocument(qnNoOwner));
  ASSERT_EQ(RequestXml(d.get(), "login", "", 5000, reply.get(), session.get()), "");
  const std::string token = reply->Values("/result/token");
  std::unique_ptr<TQnDocument> file(new TQnDocument(qnNoOwner));
  file->SetXmlString("<job _binary=\"1\" _select=\"file\"><path>/tls.bin</path><size>2500</size></job>");
  std::string bytes;
  EXPECT_EQ(RequestBinary(d.get(), "file", token, bytes, 5000, file.get()), "");
  std::string expected;
  while (expected.size() < 2500) expected += "/tls.bin\n";
  EXPECT_EQ(bytes, expected.substr(0, 2500));
  EXPECT_EQ(RequestBinary(d.get(), "file", "", bytes, 5000, file.get()), "Missing login");
}

}  // namespace
}  // namespace qn
