// The stock icon registry: every built-in name, icons and strips from the
// "Icons" folder and from the archive registered at their first request,
// the fallback to "Default", the application icon, and the GIFs, whose
// bytes python3 reads back (header, size, transparency extension).
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageWriter>
#include <filesystem>
#include <sstream>
#include <thread>

#include "platform/rtl/rtlLists.h"
#include "platform/rtl/rtlStreams.h"
#include "qn/common/qnCommon_Switches.h"
#include "qn/common/qnCommon_Values.h"
#include "qn/documents/qnImageServers.h"
#include "tests/documents/DocTestSupport.h"

namespace qn {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::RunTool;
using test::TempPath;
using test::WriteFile;

const char* const kBuiltInNames[] = {
    "0", "1", "ADVANCED", "AERO", "ALERT", "APPLY", "AX", "BACKWARD", "BACKWARDS", "BED", "BLACK", "BLUE", "BOOK",
    "BROWN", "CALCULATOR", "CALENDAR", "CANCEL", "CLOSE", "CONTACT", "CONVERT", "COPY", "CUT", "DEFAULT", "DEFLATE",
    "DISCONNECT", "DOWNLOAD", "EDIT", "EMAIL", "EXIT", "EXPLORE", "FETCH", "FILTER", "FIRST", "FORM", "FORWARD",
    "FORWARDS", "FULLSCREEN", "GLASSES", "GO", "GRAPH", "GRAY", "GREEN", "HELP", "HIDEAPP", "HISTORY", "HOME",
    "INFLATE", "INFO", "ITEMCLONE", "ITEMDELETE", "ITEMEDIT", "ITEMS", "LAST", "LEFT", "LEGEND", "LIGHTMODAL",
    "LOGIN", "MAGENTA", "MAP", "MODEL", "MONEY", "NEW", "NEWVERSION", "NEXT", "NOADVANCED", "NOSOUND", "NUMBER",
    "OBSOLETE", "OK", "OPEN", "ORANGE", "PAGESETUP", "PASSWORD", "PASSWORD2", "PASTE", "PEOPLE", "PERSON", "PHONE",
    "PHONELIST", "PLAYCARDS", "PREVIEW", "PRINT", "PRINTFORM", "PRIOR", "PRIORITY", "PROCESS", "PUZZLE", "QUARN",
    "RED", "REFRESH", "RESET", "REVERT", "SAVE", "SAVEDATA", "SELECT", "SEND", "SETUP", "SHEET", "SIGNATURE",
    "SLEEP", "SOUND", "STAR", "SUBMENU", "TABLE", "TRACE", "TRASHCAN", "TREE", "UNDO", "UPLOAD", "UPTODATE", "URL",
    "USER", "VEHICLE", "VERSION", "VIEWDATA", "WATCH", "WATCH2", "WEATHER", "WHITE", "WIZARD", "WRITE", "YELLOW",
    "ZOOMIN"};

QImage Filled(int W, int H, QRgb C) {
  QImage img(W, H, QImage::Format_ARGB32);
  img.fill(C);
  return img;
}

std::string IcoBytes(const QImage& Img) {
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "ico");
  EXPECT_TRUE(writer.write(Img)) << writer.errorString().toStdString();
  return data.toStdString();
}

// A program folder of its own, with argument 0 pointing into it.
class ImageServers : public ::testing::Test {
 protected:
  fs::path Folder = TempPath("program");
  fs::path Icons = Folder / "Icons";
  TQnImageServer& S = *ImageServer();
  void SetUp() override {
    fs::create_directories(Icons);
    qnParseCommandLine({(Folder / "prog").string()});
  }
  void TearDown() override { qnImageServers::ArchiveLoad = nullptr; }
  QImage Picture(const std::string& Name) { return S.SmallImage(S.ImageIndex(Name)); }
};

TEST_F(ImageServers, EveryBuiltInNameAnswersItsPicture) {
  ASSERT_NE(ImageServer(), nullptr);
  EXPECT_EQ(S.ImageIndex("DEFAULT"), 1);
  EXPECT_EQ(S.ImageIndex("SUBMENU"), 2);
  TStringList& names = *S.GetNames();
  EXPECT_EQ(names.Count(), static_cast<int>(std::size(kBuiltInNames)) + 2);  // two registered twice
  EXPECT_EQ(names.IndexOf("@@@QN@@@"), -1);
  EXPECT_EQ(names.IndexOf("QNSI_PRINT"), -1);
  const int count = names.Count();
  for (const char* name : kBuiltInNames) {
    const int i = S.ImageIndex(name);
    EXPECT_GT(i, 0) << name;
    const QImage img = S.SmallImage(i);
    EXPECT_EQ(img.size(), QSize(16, 16)) << name;
    int visible = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) visible += qAlpha(img.pixel(x, y)) > 0;
    EXPECT_GT(visible, 8) << name << " is empty";
  }
  EXPECT_EQ(S.ImageIndex("print"), S.ImageIndex("PRINT"));
  EXPECT_EQ(S.ImageIndex("Print"), S.ImageIndex("PRINT"));
  // Unknown names with no file and no archive answer DEFAULT.
  EXPECT_EQ(S.ImageIndex("NoSuchIcon"), 1);
  EXPECT_EQ(names.Count(), count);
}

TEST_F(ImageServers, IconsFolderIsReadAtTheFirstRequest) {
  WriteFile(Icons / "Logo.ico", IcoBytes(Filled(16, 16, qRgb(10, 200, 30))));
  WriteFile(Icons / "BIG.ICO", IcoBytes(Filled(32, 32, qRgb(200, 10, 30))));
  const int count = S.GetNames()->Count();
  const int logo = S.ImageIndex("Logo");
  EXPECT_NE(logo, 1);
  EXPECT_EQ(S.SmallImage(logo).pixel(5, 5), qRgb(10, 200, 30));
  EXPECT_EQ(S.GetNames()->Count(), count + 1);
  // Registered for the process: the file may go.
  fs::remove(Icons / "Logo.ico");
  EXPECT_EQ(S.ImageIndex("logo"), logo);
  EXPECT_EQ(S.GetNames()->Count(), count + 1);
  // The file's letter case does not matter; a larger picture is scaled.
  const QImage big = Picture("big");
  EXPECT_EQ(big.size(), QSize(16, 16));
  EXPECT_EQ(big.pixel(8, 8), qRgb(200, 10, 30));
  // Names that would leave the folder are not looked for there.
  WriteFile(Folder / "outside.ico", IcoBytes(Filled(16, 16, qRgb(1, 2, 3))));
  EXPECT_EQ(S.ImageIndex("../outside"), 1);
  // A broken icon file is an error, not a silent default.
  WriteFile(Icons / "broken.ico", "not an icon");
  EXPECT_THROW(S.ImageIndex("broken"), Exception);
}

TEST_F(ImageServers, StripsGiveTheirTilesOnce) {
  QImage strip(48, 16, QImage::Format_RGB32);
  const QRgb colours[] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)};
  for (int k = 0; k < 3; ++k) {
    for (int x = 0; x < 16; ++x)
      for (int y = 0; y < 16; ++y) strip.setPixel(16 * k + x, y, (x == 0 && y == 0) ? qRgb(9, 9, 9) : colours[k]);
  }
  ASSERT_TRUE(strip.save(QString::fromStdString((Icons / "bar.bmp").string()), "BMP"));
  const int count = S.GetNames()->Count();
  const QImage third = Picture("bar.2");
  EXPECT_EQ(third.pixel(8, 8), qRgb(0, 0, 255));
  EXPECT_EQ(qAlpha(third.pixel(0, 0)), 0);  // the top-left colour is transparent
  EXPECT_EQ(S.GetNames()->IndexOf("bar.2"), count);
  EXPECT_EQ(S.GetNames()->Count(), count + 1);
  // Asking again registers nothing more.
  EXPECT_EQ(S.ImageIndex("BAR.2"), S.ImageIndex("bar.2"));
  EXPECT_EQ(Picture("bar.x").pixel(8, 8), qRgb(255, 0, 0));  // not a number: tile 0
  EXPECT_EQ(S.GetNames()->Count(), count + 2);
  // A tile beyond the strip answers Default and registers nothing.
  EXPECT_EQ(S.ImageIndex("bar.3"), 1);
  EXPECT_EQ(S.ImageIndex("bar.-1"), 1);
  EXPECT_EQ(S.GetNames()->Count(), count + 2);
  // Wrong sizes raise with the requested name.
  ASSERT_TRUE(QImage(32, 17, QImage::Format_RGB32).save(QString::fromStdString((Icons / "tall.bmp").string()), "BMP"));
  ASSERT_TRUE(QImage(20, 16, QImage::Format_RGB32).save(QString::fromStdString((Icons / "wide.bmp").string()), "BMP"));
  struct {
    const char* Name;
    const char* Message;
  } errors[] = {{"tall.1", "Illegal icon(s) height tall.1"}, {"wide.0", "Illegal icon(s) width wide.0"}};
  for (const auto& e : errors) {
    try {
      S.ImageIndex(e.Name);
      ADD_FAILURE() << e.Name;
    } catch (const Exception& x) {
      EXPECT_EQ(x.Message(), e.Message);
    }
  }
  // AddIconStrip itself registers every tile under name.k.
  const int first = S.AddIconStrip("direct", strip);
  EXPECT_EQ(S.GetNames()->Strings(first + 2), "direct.2");
  EXPECT_EQ(Picture("direct.1").pixel(8, 8), qRgb(0, 255, 0));
}

// The content server renders icons on its own threads: a new icon asked for
// by several at once is registered once, and every one gets its picture.
TEST_F(ImageServers, ThreadsRegisterANewIconOnce) {
  WriteFile(Icons / "shared.ico", IcoBytes(Filled(16, 16, qRgb(40, 50, 60))));
  const int count = S.GetNames()->Count();
  std::vector<std::thread> threads;
  std::vector<QRgb> seen(8);
  for (size_t t = 0; t < seen.size(); ++t)
    threads.emplace_back([&, t] {
      std::unique_ptr<TMemoryStream> gif(S.ImageAsGif("shared"));
      QImage back;
      back.loadFromData(QByteArray(gif->Memory(), static_cast<qsizetype>(gif->Size())), "GIF");
      seen[t] = back.pixel(8, 8);
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(S.GetNames()->Count(), count + 1);
  // (A single-coloured icon is all its top-left colour: all transparent.)
  for (QRgb c : seen) EXPECT_EQ(c & 0xFFFFFFu, qRgb(40, 50, 60) & 0xFFFFFFu);
}

int gArchiveReads = 0;

std::string FakeArchive(const std::string& URL) {
  ++gArchiveReads;
  if (URL == "/icons/Arch.ico") return IcoBytes(Filled(16, 16, qRgb(7, 77, 177)));
  if (URL == "/icons/empty.ico") return "";
  if (URL == "/icons/junk.ico") return "junk";
  throw Exception("Module " + URL + " not found");
}

TEST_F(ImageServers, ArchiveIconsAfterTheFolder) {
  qnImageServers::ArchiveLoad = FakeArchive;
  gArchiveReads = 0;
  const int arch = S.ImageIndex("Arch");
  EXPECT_EQ(S.SmallImage(arch).pixel(3, 3), qRgb(7, 77, 177));
  EXPECT_EQ(S.ImageIndex("arch"), arch);
  EXPECT_EQ(gArchiveReads, 1);
  for (const char* name : {"empty", "junk", "missing"}) EXPECT_EQ(S.ImageIndex(name), 1) << name;
  // The folder comes first.
  WriteFile(Icons / "first.ico", IcoBytes(Filled(16, 16, qRgb(1, 1, 1))));
  gArchiveReads = 0;
  S.ImageIndex("first");
  EXPECT_EQ(gArchiveReads, 0);
}

TEST_F(ImageServers, ApplicationIcon) {
  // Built in when there is nothing else.
  std::unique_ptr<TQnIcon> icon = S.ApplicationIcon();
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->Images.at(0).size(), QSize(32, 32));
  // The program's folder, and a file there that does not load gives none.
  WriteFile(Folder / "application.ico", IcoBytes(Filled(48, 48, qRgb(3, 4, 5))));
  icon = S.ApplicationIcon();
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->Images.at(0).pixel(1, 1), qRgb(3, 4, 5));
  WriteFile(Folder / "application.ico", "broken");
  EXPECT_EQ(S.ApplicationIcon(), nullptr);
  // The archive before both.
  qnImageServers::ArchiveLoad = [](const std::string& URL) -> std::string {
    EXPECT_EQ(URL, "self.exe!application.ico");
    return IcoBytes(Filled(16, 16, qRgb(6, 7, 8)));
  };
  icon = S.ApplicationIcon();
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->Images.at(0).pixel(1, 1), qRgb(6, 7, 8));
}

// What python3 reads from each GIF: "GIF89a 16x16 transparent=<index>
// colour=<r,g,b> 3b" (the last byte), or "none" for no transparency
// extension. One run for all, python starts slowly.
std::vector<std::string> GifFacts(const std::vector<std::string>& Gifs) {
  std::string paths;
  for (size_t i = 0; i < Gifs.size(); ++i) {
    const std::string path = TempPath("facts" + std::to_string(i) + ".gif").string();
    WriteFile(path, Gifs[i]);
    paths += " " + path;
  }
  std::string out;
  EXPECT_EQ(RunTool("/usr/bin/python3 -c '\n"
                    "import sys, struct\n"
                    "for name in sys.argv[1:]:\n"
                    "  b = open(name, \"rb\").read()\n"
                    "  w, h, flags = struct.unpack(\"<HHB\", b[6:11])\n"
                    "  size = 2 << (flags & 7) if flags & 0x80 else 0\n"
                    "  pal = b[13:13 + 3 * size]\n"
                    "  i = 13 + 3 * size\n"
                    "  t = \"none\"\n"
                    "  if b[i] == 0x21 and b[i + 1] == 0xF9 and b[i + 3] & 1:\n"
                    "    k = b[i + 6]\n"
                    "    t = \"transparent=%d colour=%d,%d,%d\" % (k, pal[3*k], pal[3*k+1], pal[3*k+2])\n"
                    "  print(\"%s %dx%d %s %s\" % (b[:6].decode(), w, h, t, b[-1:].hex()))\n"
                    "'" + paths,
                    &out),
            0);
  std::vector<std::string> facts;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) facts.push_back(line);
  EXPECT_EQ(facts.size(), Gifs.size());
  facts.resize(Gifs.size());
  return facts;
}

std::string StreamText(TMemoryStream& S) { return std::string(S.Memory(), static_cast<size_t>(S.Size())); }

TEST_F(ImageServers, GifsKeepTheIconsTransparency) {
  // An icon with a clear border: exactly the clear pixels are transparent.
  QImage framed(16, 16, QImage::Format_ARGB32);
  framed.fill(Qt::transparent);
  for (int x = 2; x < 14; ++x)
    for (int y = 2; y < 14; ++y) framed.setPixel(x, y, (x + y) % 2 ? qRgb(255, 0, 255) : qRgb(255, 255, 255));
  S.AddIcon("framed", framed);
  // A black top-left pixel means no transparency.
  QImage opaque = Filled(16, 16, qRgb(0, 128, 0));
  opaque.setPixel(0, 0, qRgb(0, 0, 0));
  S.AddIcon("opaque", opaque);
  std::vector<std::string> gifs;
  for (const char* name : {"framed", "opaque", "PRINT", "RED", "0", "NoSuchIcon"}) {
    std::unique_ptr<TMemoryStream> gif(S.ImageAsGif(name));
    EXPECT_EQ(gif->Position(), 0) << name;
    gifs.push_back(StreamText(*gif));
  }
  const std::vector<std::string> facts = GifFacts(gifs);
  EXPECT_EQ(facts[0].substr(0, 25), "GIF89a 16x16 transparent=") << facts[0];
  EXPECT_EQ(facts[0].substr(facts[0].size() - 2), "3b") << facts[0];  // the trailer
  EXPECT_EQ(facts[1], "GIF89a 16x16 none 3b");
  for (size_t i = 2; i < facts.size(); ++i) EXPECT_EQ(facts[i].substr(0, 12), "GIF89a 16x16") << facts[i];
  QImage back;
  ASSERT_TRUE(back.loadFromData(QByteArray(gifs[0].data(), static_cast<qsizetype>(gifs[0].size())), "GIF"));
  EXPECT_EQ(qAlpha(back.pixel(0, 0)), 0);
  EXPECT_EQ(qAlpha(back.pixel(1, 8)), 0);
  // Magenta and white pixels of the icon stay visible.
  EXPECT_EQ(back.pixel(3, 2), qRgb(255, 0, 255));
  EXPECT_EQ(back.pixel(2, 2), qRgb(255, 255, 255));
}

TEST(BitmapToGif, ColoursAndTransparency) {
  // Exact palette: the named colour is transparent only when it is there.
  QImage two = Filled(5, 3, qRgb(255, 255, 255));
  two.setPixel(2, 1, qRgb(10, 20, 30));
  TMemoryStream s, absent, big;
  qnBitmapToGif(two, &s, qnRgbColor(10, 20, 30));
  qnBitmapToGif(two, &absent, qnRgbColor(1, 2, 3));
  // More colours than a GIF holds are quantised; the picture stays whole.
  QImage many(64, 64, QImage::Format_RGB32);
  for (int x = 0; x < 64; ++x)
    for (int y = 0; y < 64; ++y) many.setPixel(x, y, qRgb(x * 4, y * 4, (x + y) * 2));
  qnBitmapToGif(many, &big, 0);
  const std::string bytes = StreamText(big);
  EXPECT_EQ(GifFacts({StreamText(s), StreamText(absent), bytes}),
            (std::vector<std::string>{"GIF89a 5x3 transparent=1 colour=10,20,30 3b", "GIF89a 5x3 none 3b",
                                      "GIF89a 64x64 none 3b"}));
  QImage back;
  ASSERT_TRUE(back.loadFromData(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())), "GIF"));
  EXPECT_EQ(back.size(), QSize(64, 64));
  EXPECT_LT(std::abs(qRed(back.pixel(40, 10)) - 160), 40);
  // giftext, the GIF library's own reader, takes it too.
  WriteFile(TempPath("many.gif"), bytes);
  std::string out;
  EXPECT_EQ(RunTool("giftext " + TempPath("many.gif").string(), &out), 0);
  EXPECT_NE(out.find("Width = 64"), std::string::npos) << out;
  EXPECT_THROW(qnBitmapToGif(QImage(), &s, 0), Exception);
}

}  // namespace
}  // namespace qn
