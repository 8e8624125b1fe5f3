// The built-in volumes over HTTP: barcodes decoded back by zbarimg, stock
// icons, the script page, certificates with their override folder, and
// tunnels with and without a producer.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "qn/common/qnCommon.h"
#include "qn/common/qnCommon_Files.h"
#include "qn/documents/qnBarcodes.h"
#include "qn/documents/qnDocuments.h"
#include "qn/documents/qnTunnelStreams.h"
#include "tests/documents/volumes/VolumesTestSupport.h"
#include "tests/support/qnTestHeap.h"

namespace qn::test {
namespace {

class BuiltinTest : public testing::Test {
 protected:
  void SetUp() override {
    FProgram = MakeVolumesProgram();
    StartTestServer();
  }
  void TearDown() override {
    StopInternalWs();
    TunnelProducerHook = nullptr;
    qnSetTunnelTimeout(kTunnelTimeoutMs);
  }
  std::string FProgram;
};

QImage ImageOf(const std::string& Bytes) {
  QImage image;
  image.loadFromData(reinterpret_cast<const uchar*>(Bytes.data()), static_cast<int>(Bytes.size()), "GIF");
  return image;
}

// What zbarimg reads in the picture: "TYPE:text" lines.
std::string Decode(const std::string& Gif) {
  const fs::path file = TempPath("barcode.gif");
  WriteFile(file, Gif);
  std::string out;
  RunTool("zbarimg --quiet " + file.string(), &out);
  return qnTrim(out);
}

TEST_F(BuiltinTest, BarcodesDecodeBackToTheirText) {
  const struct {
    const char* Query;
    const char* Decoded;
  } cases[] = {
      {"/barcode/12345.gif?type=EAN8&human=1", "EAN-8:00123457"},
      {"/barcode/5901234123457.gif?type=EAN13", "EAN-13:5901234123457"},
      {"/barcode/590123412345.gif?type=EAN13&modul=2", "EAN-13:5901234123457"},
      {"/barcode/03600029145.gif?type=UPC_A&modul=2&left=10", "EAN-13:0036000291452"},
      {"/barcode/123456.gif?type=UPC_E0&modul=2&left=10", "EAN-13:0012345000065"},
      {"/barcode/CODE39.gif?type=39&modul=2", "CODE-39:CODE39"},
      {"/barcode/x.gif?type=93&text=HELLO93&modul=2&left=10", "CODE-93:HELLO93"},
      {"/barcode/Hello128.gif?type=128B&modul=2", "CODE-128:Hello128"},
      {"/barcode/12345678.gif?type=128C&modul=2", "CODE-128:12345678"},
      {"/barcode/123456.gif?modul=2", "I2/5:123456"},
      {"/barcode/40156.gif?type=Codabar&modul=2", "Codabar:A40156B"},
      {"/barcode/12345678.gif?type=unknown&modul=2", "I2/5:12345678"},
  };
  for (const auto& c : cases) {
    const THttpAnswer a = Fetch(c.Query);
    ASSERT_EQ(a.Status, 200) << c.Query << " " << a.Reason;
    EXPECT_EQ(a.Header("content-type"), "image/gif") << c.Query;
    EXPECT_EQ(Decode(a.Body), c.Decoded) << c.Query;
  }
}

TEST_F(BuiltinTest, BarcodeSizesAndText) {
  // left=5, height=60: 70 high, 10 wider than the bars.
  const QImage plain = ImageOf(Fetch("/barcode/123456.gif?height=60").Body);
  const QImage framed = ImageOf(Fetch("/barcode/123456.gif?height=60&left=5").Body);
  ASSERT_FALSE(plain.isNull());
  EXPECT_EQ(plain.height(), 60);
  EXPECT_EQ(framed.height(), 70);
  EXPECT_EQ(framed.width(), plain.width() + 10);
  EXPECT_EQ(ImageOf(Fetch("/barcode/123456.gif?width=300&modul=x").Body).width(), 300);
  // The text parameter overrides the file name; the path keeps its folders.
  EXPECT_EQ(Decode(Fetch("/barcode/999.gif?type=39&text=ABC&modul=2").Body), "CODE-39:ABC");
  EXPECT_EQ(Decode(Fetch("/barcode/AB/12.gif?type=39&modul=2").Body), "CODE-39:AB/12");
  // A text the symbology refuses is drawn as the message: a picture, no error.
  const THttpAnswer bad = Fetch("/barcode/ABC.gif?type=EAN13");
  EXPECT_EQ(bad.Status, 200);
  const QImage message = ImageOf(bad.Body);
  ASSERT_FALSE(message.isNull());
  EXPECT_GT(message.width(), 10);
  EXPECT_EQ(Decode(bad.Body), "");
  // Not a GIF: the empty text.
  const THttpAnswer png = Fetch("/barcode/123.png");
  EXPECT_EQ(png.Status, 200);
  EXPECT_EQ(png.Body, "");
}

// A picture's area is bounded before it is drawn (the margin counts twice on
// both sides, so capping each side alone let one request take gigabytes), and
// so are the pictures all requests draw at once.
TEST_F(BuiltinTest, BarcodePicturesAreBoundedByArea) {
  const struct {
    const char* Path;
    long Status;
    int Width, Height;  // of the picture served
  } cases[] = {
      {"/barcode/12345678.gif?modul=100&height=8000&left=8000", 400, 0, 0},
      {"/barcode/12345678.gif?width=2000&height=2001", 400, 0, 0},
      {"/barcode/12345678.gif?height=1&left=1000", 400, 0, 0},
      {"/barcode/12345678.gif?width=2000&height=2000&human=1", 200, 2000, 2000},
      {"/barcode/12345678.gif?width=8000&height=500", 200, 8000, 500},
      {"/barcode/12345678.gif?width=1000&height=1000&left=500", 200, 1000, 2000},
  };
  THttpClient client;
  for (const auto& c : cases) {
    TQnHeapWatch heap;
    const THttpAnswer a = client.Get(c.Path);
    EXPECT_EQ(a.Status, c.Status) << c.Path;
    if (c.Status == 200) {
      const QImage image = ImageOf(a.Body);
      EXPECT_EQ(image.width(), c.Width) << c.Path;
      EXPECT_EQ(image.height(), c.Height) << c.Path;
    } else {
      EXPECT_EQ(a.Body, "") << c.Path;
    }
    EXPECT_LT(heap.Peak(), std::size_t{40} << 20) << c.Path;
    RecordProperty(std::string("peak ") + c.Path, std::to_string(heap.Peak()));
  }
  EXPECT_EQ(client.Get(cases[0].Path).Reason,
            "Error reading \"/barcode/12345678.gif\": \"Barcode picture of 24000 x 24000 pixels is larger than "
            "4000000 pixels\"");

  // Six of the largest at once: each is drawn, in turn as the pixels allow.
  TQnHeapWatch heap;
  std::vector<long> statuses(6);
  std::vector<std::thread> clients;
  for (size_t i = 0; i < statuses.size(); ++i) {
    clients.emplace_back([&statuses, i] {
      THttpClient c;
      statuses[i] = c.Get("/barcode/1234567" + std::to_string(i) + ".gif?width=2000&height=2000").Status;
    });
  }
  for (auto& t : clients) t.join();
  for (long s : statuses) EXPECT_EQ(s, 200);
  EXPECT_LT(heap.Peak(), std::size_t{100} << 20);
  RecordProperty("peak of six at once", std::to_string(heap.Peak()));
}

TEST(Barcode, EveryTypeNameDrawsSomething) {
  TStringList params;
  for (int i = 0; i < kBarcodeTypeCount; ++i) {
    params.Clear();
    params.Add(std::string("type=") + (kBarcodeTypeNames[i] + 6));
    params.Add("human=1");
    params.Add("angle=90");
    QImage image;
    const int width = DrawBarcode(image, "12", params);
    EXPECT_GT(width, 0) << kBarcodeTypeNames[i];
    EXPECT_FALSE(image.isNull()) << kBarcodeTypeNames[i];
  }
}

TEST_F(BuiltinTest, StockIcons) {
  const THttpAnswer gif = Fetch("/builtinimg/Print.GIF");
  EXPECT_EQ(gif.Status, 200);
  EXPECT_EQ(gif.Body.substr(0, 4), "GIF8");
  EXPECT_TRUE(qnEndsWith(gif.Header("expires"), " GMT"));
  EXPECT_EQ(ImageOf(gif.Body).width(), 16);
  const THttpAnswer unknown = Fetch("/builtinimg/no-such-icon.gif");
  EXPECT_EQ(unknown.Status, 200);
  EXPECT_EQ(unknown.Body.substr(0, 4), "GIF8");
  const THttpAnswer png = Fetch("/builtinimg/print.png");
  EXPECT_EQ(png.Status, 200);
  EXPECT_EQ(png.Body, "");
}

TEST_F(BuiltinTest, TheTemporaryFolderServesTheGraphsPicturesOnly) {
  // A graph's picture is named by its path, which is also its address.
  std::string folder = qnTemporary();
  fs::create_directories(qnNativePath(folder));
  const std::string gif = "GIF89a picture bytes";
  WriteFile(qnNativePath(folder + "QNgraph0001.gif"), gif);
  WriteFile(qnNativePath(folder + "secret.txt"), "secret");
  WriteFile(qnNativePath(folder + "QNnotes.txt"), "notes");
  fs::create_directories(qnNativePath(folder + "sub"));
  WriteFile(qnNativePath(folder + "sub/QNdeep.gif"), "deep");
  const THttpAnswer picture = Fetch(folder + "QNgraph0001.gif");
  EXPECT_EQ(picture.Status, 200);
  EXPECT_EQ(picture.Body, gif);
  for (const char* other : {"secret.txt", "QNnotes.txt", "sub/QNdeep.gif", "QNmissing.gif", "graph.gif"}) {
    const THttpAnswer a = Fetch(folder + other);
    EXPECT_EQ(a.Body, "") << other;
  }
  EXPECT_EQ(Fetch(folder + "../QNgraph0001.gif").Status, 400);
}

TEST_F(BuiltinTest, ScriptPageEscapesWhatWasPosted) {
  const std::string sample = "uses qnDlg;\r\nbegin\r\n  dlgOk('Hello world!');\r\nend.";
  const struct {
    std::string Path;
    std::string Post;
    std::string Shown;
  } cases[] = {
      {"/builtinscript.html?source=x", "", ">x</textarea>"},
      {"/builtinscript.html", "", ">" + sample + "</textarea>"},
      {"/builtinscript.html", "source=%3C%2Ftextarea%3E%3Cscript%3Ealert(1)%3C%2Fscript%3E",
       ">&lt;/textarea&gt;&lt;script&gt;alert(1)&lt;/script&gt;</textarea>"},
  };
  for (const auto& c : cases) {
    THttpClient client;
    const THttpAnswer a = c.Post.empty() ? client.Get(c.Path) : client.Post(c.Path, c.Post);
    EXPECT_EQ(a.Status, 200);
    EXPECT_EQ(a.Header("content-type"), "text/html; charset=windows-1250");
    EXPECT_NE(a.Body.find("<textarea name=\"source\" rows=\"35\" cols=\"65\"" + c.Shown), std::string::npos) << a.Body;
    EXPECT_EQ(a.Body.find("<script>"), std::string::npos);
  }
  // The posted source belongs to its request: the next one shows the sample.
  EXPECT_NE(Fetch("/builtinscript.html").Body.find(sample), std::string::npos);
}

TEST_F(BuiltinTest, CertificatesComeFromTheOverrideFolderForThisVolumeOnly) {
  const std::string url = "file:self.exe!/certificates/certificate.cert.pem";
  EXPECT_EQ(Fetch("/certificates/certificate.cert.pem").Body.find("FROM THE ARCHIVE") != std::string::npos, true);
  const fs::path over = fs::path(FProgram + ".ovr") / "certificates";
  fs::create_directories(over);
  WriteFile(over / "certificate.cert.pem", "OVERRIDDEN");
  ASSERT_FALSE(OverrideMode);
  EXPECT_EQ(Fetch("/certificates/certificate.cert.pem").Body, "OVERRIDDEN");
  EXPECT_FALSE(OverrideMode);
  // Other reads of the same entry still see the archive, also through the
  // server's other volumes and the document cache.
  EXPECT_NE(LoadUrlDirect(url).find("FROM THE ARCHIVE"), std::string::npos);
  EXPECT_NE(qnLoadDocument(url, true).find("FROM THE ARCHIVE"), std::string::npos);
  EXPECT_NE(Fetch("/self.exe!/certificates/certificate.cert.pem").Body.find("FROM THE ARCHIVE"), std::string::npos);
}

// The levels of the "Tunneling stream: " trace lines. A stream closes its
// level after its answer is out, so the test waits for the lines.
std::mutex gTunnelLock;
std::condition_variable gTunnelChanged;
std::vector<int> gLevels;
void RecordLevel(const std::string& Msg, int Level) {
  std::lock_guard<std::mutex> lock(gTunnelLock);
  if (qnStartsWith(Msg, "Tunneling stream: ")) gLevels.push_back(Level);
  gTunnelChanged.notify_all();
}

// A producer that hands the content over from another thread. It is called
// with the tunnel lock held, so every stream it made before must be gone.
std::vector<std::thread>* gProducers = nullptr;
std::vector<int> gProduced;
bool gOverlap = false;
void Produce(int Id, const std::string& Name, const std::string& RequestXml) {
  const std::vector<int> open = qnOpenTunnels();
  std::lock_guard<std::mutex> lock(gTunnelLock);
  for (int earlier : gProduced) {
    if (std::find(open.begin(), open.end(), earlier) != open.end()) gOverlap = true;
  }
  gProduced.push_back(Id);
  gProducers->emplace_back([=] { qnTunnelDeliver(Id, "tunnelled " + Name + " " + RequestXml); });
}

TEST_F(BuiltinTest, TunnelsWithAProducerAnswerOneAtATime) {
  TQnDocument d(qnNoOwner);
  d.SetXmlString("<volume><alias>/tun</alias><path>remote:</path><type>tunnel</type><request><job/></request></volume>");
  AddVolumeFromXml(&d);
  std::vector<std::thread> producers;
  gProducers = &producers;
  TunnelProducerHook = Produce;
  TraceHook = RecordLevel;
  std::vector<std::thread> clients;
  std::vector<THttpAnswer> answers(4);
  for (int i = 0; i < 4; ++i) {
    clients.emplace_back([&, i] { answers[i] = Fetch("/tun/doc" + std::to_string(i)); });
  }
  for (auto& t : clients) t.join();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(answers[i].Status, 200) << answers[i].Reason;
    EXPECT_EQ(answers[i].Body, "tunnelled remote:/doc" + std::to_string(i) + " <request><job/></request>");
  }
  std::unique_lock<std::mutex> lock(gTunnelLock);
  gTunnelChanged.wait_for(lock, std::chrono::seconds(60), [] { return gLevels.size() >= 8; });
  TraceHook = nullptr;
  for (auto& t : producers) t.join();
  EXPECT_EQ(gProduced.size(), 4u);
  EXPECT_FALSE(gOverlap);
  // Each stream opens a trace level and closes it.
  EXPECT_EQ(std::count(gLevels.begin(), gLevels.end(), 1), 4);
  EXPECT_EQ(std::count(gLevels.begin(), gLevels.end(), -1), 4);
  EXPECT_FALSE(qnTunnelDeliver(12345, "nobody waits"));
}

TEST_F(BuiltinTest, TunnelWithoutProducerTimesOutAndFreesTheLock) {
  TQnDocument d(qnNoOwner);
  d.SetXmlString("<volume><alias>/tun</alias><path>remote:</path><type>tunnel</type></volume>");
  AddVolumeFromXml(&d);
  qnSetTunnelTimeout(300);
  for (int i = 0; i < 2; ++i) {
    const THttpAnswer a = Fetch("/tun/x");
    EXPECT_EQ(a.Status, 400);
    EXPECT_EQ(a.Reason, "Error reading \"/tun/x\": \"Tunnel stream timed out\"");
  }
  EXPECT_TRUE(qnOpenTunnels().empty());
}

}  // namespace
}  // namespace qn::test
