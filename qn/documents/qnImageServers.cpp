// See qnImageServers.h.
//
// Two things here go beyond the plain registration rules:
// - A tile of an icon strip is registered under the name it was asked for,
//   once; the strip is not registered again at every request, and a tile
//   number beyond the strip answers "Default".
// - A GIF of an icon marks as transparent exactly the pixels the icon leaves
//   transparent: they are drawn in a key colour that no visible pixel has,
//   and the top-left pixel (transparent in an icon with a clear border) then
//   names that colour.
#include "qn/documents/qnImageServers.h"

#include <gif_lib.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <algorithm>
#include <filesystem>
#include <map>
#include <unordered_set>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlExceptions.h"
#include "platform/rtl/rtlLists.h"
#include "platform/rtl/rtlStreams.h"
#include "qn/common/qnCommon_Switches.h"
#include "qn/common/qnCommon_Values.h"
#include "qn/documents/qnDocs.h"
#include "qn/documents/qnVolumes_Media.h"

// Resources compiled from the stock icon table (icons/qnStockIcons.tsv).
static void qnInitIconResources() { Q_INIT_RESOURCE(qnicons); }
static void qnCleanupIconResources() { Q_CLEANUP_RESOURCE(qnicons); }

namespace qn {

namespace qnImageServers {
TQnArchiveLoad ArchiveLoad = nullptr;
}  // namespace qnImageServers

namespace {

constexpr int kIconSize = 16;
const char* const kResourceFolder = ":/qnicons/";
const char* const kApplicationResource = "@@@QN@@@";

TQnImageServer* gImageServer = nullptr;

// Names reach files and the archive: one that could leave the folder is
// none of theirs.
bool IsPlainName(const std::string& Name) {
  return !Name.empty() && Name.find_first_of(std::string("/\\\0", 3)) == std::string::npos && Name != "." &&
         Name != "..";
}

// The entry Name of Folder: the exact name, else the first of any letter
// case (the icon folders come from a file system that ignored it).
std::filesystem::path FindEntry(const std::filesystem::path& Folder, const std::string& Name) {
  std::error_code ec;
  const std::filesystem::path exact = Folder / Name;
  if (std::filesystem::exists(exact, ec)) return exact;
  std::vector<std::filesystem::path> matches;
  for (std::filesystem::directory_iterator it(Folder, ec), end; !ec && it != end; it.increment(ec))
    if (qnAnsiSameText(qnUtf8ToCp1250(it->path().filename().string()), qnUtf8ToCp1250(Name)))
      matches.push_back(it->path());
  if (matches.empty()) return {};
  std::sort(matches.begin(), matches.end());
  return matches.front();
}

// The folder of the program file, taken as a full path: a relative
// argument 0 would be read against the folder the start-up moved to.
std::filesystem::path ProgramFolder() { return std::filesystem::path(qnCp1250ToUtf8(qnSelfFolder())); }

std::filesystem::path IconFile(const std::string& FileName) {
  const std::filesystem::path folder = FindEntry(ProgramFolder(), "Icons");
  if (folder.empty()) return {};
  return FindEntry(folder, qnCp1250ToUtf8(FileName));
}

// Every picture of an icon file's bytes; empty when they are no icon.
std::vector<QImage> ReadIconImages(QIODevice& Device) {
  std::vector<QImage> images;
  QImageReader reader(&Device, "ico");
  do {
    QImage img = reader.read();
    if (img.isNull()) break;
    images.push_back(img.convertToFormat(QImage::Format_ARGB32));
  } while (reader.jumpToNextImage());
  return images;
}

std::vector<QImage> ReadIconBytes(const std::string& Bytes) {
  QByteArray data(Bytes.data(), static_cast<qsizetype>(Bytes.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  return ReadIconImages(buffer);
}

std::vector<QImage> ReadIconFile(const std::filesystem::path& Path) {
  QFile f(QString::fromStdString(Path.string()));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return ReadIconImages(f);
}

// The 16x16 picture of an icon: its own picture of that size, else its
// first one scaled.
QImage SmallPicture(const std::vector<QImage>& Images) {
  for (const QImage& img : Images)
    if (img.width() == kIconSize && img.height() == kIconSize) return img;
  return Images.front().scaled(kIconSize, kIconSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// Tile K of a strip, its top-left pixel's colour made transparent.
QImage StripTile(const QImage& Strip, int K) {
  QImage tile = Strip.copy(K * kIconSize, 0, kIconSize, kIconSize).convertToFormat(QImage::Format_ARGB32);
  const QRgb key = tile.pixel(0, 0);
  for (int y = 0; y < kIconSize; ++y) {
    auto* line = reinterpret_cast<QRgb*>(tile.scanLine(y));
    for (int x = 0; x < kIconSize; ++x)
      if (line[x] == key) line[x] = 0;
  }
  return tile;
}

// The number of tiles of a strip; raises for a strip of the wrong size.
int StripTiles(const QImage& Strip, const std::string& Name) {
  if (Strip.height() != kIconSize) throw Exception("Illegal icon(s) height " + Name);
  if (Strip.width() % kIconSize != 0) throw Exception("Illegal icon(s) width " + Name);
  return Strip.width() / kIconSize;
}

// The picture drawn opaque for a GIF: the visible pixels (alpha from one
// half up) in their colour over white, the others in a key colour that no
// visible pixel has.
QImage OpaquePicture(const QImage& Picture) {
  QImage out(Picture.size(), QImage::Format_RGB32);
  std::unordered_set<QRgb> used;
  std::vector<QPoint> clear;
  for (int y = 0; y < Picture.height(); ++y) {
    for (int x = 0; x < Picture.width(); ++x) {
      const QRgb p = Picture.pixel(x, y);
      const int a = qAlpha(p);
      if (a < 128) {
        clear.emplace_back(x, y);
        continue;
      }
      auto over = [a](int c) { return (c * a + 255 * (255 - a)) / 255; };
      const QRgb c = qRgb(over(qRed(p)), over(qGreen(p)), over(qBlue(p)));
      out.setPixel(x, y, c);
      used.insert(c);
    }
  }
  QRgb key = qRgb(255, 0, 255);
  while (used.count(key)) --key;
  for (const QPoint& p : clear) out.setPixel(p, key);
  return out;
}

uint32_t ColourValue(QRgb C) { return qnRgbColor(qRed(C), qGreen(C), qBlue(C)); }

int OnGifWrite(GifFileType* Gif, const GifByteType* Data, int Length) {
  static_cast<std::string*>(Gif->UserData)->append(reinterpret_cast<const char*>(Data), Length);
  return Length;
}

class TGifFile {
 public:
  explicit TGifFile(std::string& Out) {
    int error = 0;
    FGif = EGifOpen(&Out, OnGifWrite, &error);
    if (!FGif) throw Exception(std::string("Cannot write GIF: ") + GifErrorString(error));
  }
  ~TGifFile() {
    if (FGif) EGifCloseFile(FGif, nullptr);
  }
  GifFileType* operator->() const { return FGif; }
  GifFileType* Get() const { return FGif; }
  void Check(int Result) const {
    if (Result == GIF_ERROR) throw Exception(std::string("Cannot write GIF: ") + GifErrorString(FGif->Error));
  }
  void Close() {
    int error = 0;
    GifFileType* gif = FGif;
    FGif = nullptr;
    if (EGifCloseFile(gif, &error) == GIF_ERROR)
      throw Exception(std::string("Cannot write GIF: ") + GifErrorString(error));
  }

 private:
  GifFileType* FGif = nullptr;
};

struct TColourMap {
  ColorMapObject* Map = nullptr;
  ~TColourMap() { GifFreeMapObject(Map); }
};

}  // namespace

void qnBitmapToGif(const QImage& Bitmap, TStream* Stream, uint32_t TransparentColor) {
  if (Bitmap.isNull() || !Stream) throw Exception("Cannot write GIF: no picture");
  const QImage img = Bitmap.convertToFormat(QImage::Format_RGB32);
  const int w = img.width(), h = img.height();
  const QRgb transparent = qRgb(TransparentColor & 0xFF, (TransparentColor >> 8) & 0xFF, (TransparentColor >> 16) & 0xFF);
  std::vector<GifByteType> pixels(static_cast<size_t>(w) * h);
  std::vector<GifColorType> palette;
  int transparentIndex = -1;
  std::map<QRgb, int> index;
  bool exact = true;
  for (int y = 0; y < h && exact; ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    for (int x = 0; x < w; ++x) {
      const QRgb c = line[x] | 0xFF000000u;
      auto it = index.find(c);
      if (it == index.end()) {
        if (index.size() == 256) {
          exact = false;
          break;
        }
        it = index.emplace(c, static_cast<int>(palette.size())).first;
        palette.push_back({static_cast<GifByteType>(qRed(c)), static_cast<GifByteType>(qGreen(c)),
                           static_cast<GifByteType>(qBlue(c))});
      }
      pixels[static_cast<size_t>(y) * w + x] = static_cast<GifByteType>(it->second);
    }
  }
  if (exact) {
    if (TransparentColor != 0)
      if (auto it = index.find(transparent | 0xFF000000u); it != index.end()) transparentIndex = it->second;
  } else {
    // More colours than a GIF holds: giflib's quantiser picks 256, and the
    // transparent colour is the nearest of them.
    std::vector<GifByteType> r(pixels.size()), g(pixels.size()), b(pixels.size());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const QRgb c = img.pixel(x, y);
        const size_t i = static_cast<size_t>(y) * w + x;
        r[i] = static_cast<GifByteType>(qRed(c));
        g[i] = static_cast<GifByteType>(qGreen(c));
        b[i] = static_cast<GifByteType>(qBlue(c));
      }
    int size = 256;
    palette.assign(256, {0, 0, 0});
    if (GifQuantizeBuffer(static_cast<unsigned>(w), static_cast<unsigned>(h), &size, r.data(), g.data(), b.data(),
                          pixels.data(), palette.data()) == GIF_ERROR)
      throw Exception("Cannot write GIF: too many colours");
    palette.resize(static_cast<size_t>(size));
    if (TransparentColor != 0) {
      long best = -1;
      for (size_t i = 0; i < palette.size(); ++i) {
        const long dr = palette[i].Red - qRed(transparent), dg = palette[i].Green - qGreen(transparent),
                   db = palette[i].Blue - qBlue(transparent);
        const long d = dr * dr + dg * dg + db * db;
        if (best < 0 || d < best) {
          best = d;
          transparentIndex = static_cast<int>(i);
        }
      }
    }
  }
  // A colour map has a power of two entries.
  size_t entries = 2;
  while (entries < palette.size()) entries *= 2;
  palette.resize(entries, {0, 0, 0});
  TColourMap map;
  map.Map = GifMakeMapObject(static_cast<int>(entries), palette.data());
  if (!map.Map) throw Exception("Cannot write GIF: no colour map");

  std::string out;
  {
    TGifFile gif(out);
    EGifSetGifVersion(gif.Get(), true);
    gif.Check(EGifPutScreenDesc(gif.Get(), w, h, 8, 0, map.Map));
    if (transparentIndex >= 0) {
      GraphicsControlBlock gcb{};
      gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
      gcb.UserInputFlag = false;
      gcb.DelayTime = 0;
      gcb.TransparentColor = transparentIndex;
      GifByteType ext[4];
      EGifGCBToExtension(&gcb, ext);
      gif.Check(EGifPutExtension(gif.Get(), GRAPHICS_EXT_FUNC_CODE, 4, ext));
    }
    gif.Check(EGifPutImageDesc(gif.Get(), 0, 0, w, h, false, nullptr));
    for (int y = 0; y < h; ++y) gif.Check(EGifPutLine(gif.Get(), pixels.data() + static_cast<size_t>(y) * w, w));
    gif.Close();
  }
  Stream->WriteString(out);
}

// --- the registry

TQnImageServer::TQnImageServer() : FNames(std::make_unique<TStringList>()) {
  // The image list's own first picture; registered icons follow it.
  QImage empty(kIconSize, kIconSize, QImage::Format_ARGB32);
  empty.fill(Qt::transparent);
  FSmallImages.push_back(empty);
  FUndecoded.emplace_back();
}

TQnImageServer::~TQnImageServer() = default;

int TQnImageServer::IndexOfLocked(const std::string& Name) const { return FNames->IndexOf(Name); }

namespace {
// A picture as the image list keeps it.
QImage StockSmallPicture(const QImage& Icon) {
  QImage picture = Icon.convertToFormat(QImage::Format_ARGB32);
  if (picture.size() != QSize(kIconSize, kIconSize))
    picture = picture.scaled(kIconSize, kIconSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return picture;
}
}  // namespace

int TQnImageServer::AddLocked(const std::string& Name, const QImage& Icon) {
  FSmallImages.push_back(Icon.isNull() ? QImage() : StockSmallPicture(Icon));
  FUndecoded.emplace_back();
  FImageOf.push_back(static_cast<int>(FSmallImages.size()) - 1);
  return FNames->Add(Name);
}

int TQnImageServer::AddIcon(const std::string& Name, const QImage& Icon) {
  std::lock_guard<std::mutex> lock(FLock);
  return AddLocked(Name, Icon);
}

int TQnImageServer::RegisterOnce(const std::string& Name, const QImage& Icon) {
  std::lock_guard<std::mutex> lock(FLock);
  // Another thread may have registered it while the file was read.
  const int i = IndexOfLocked(Name);
  return i >= 0 ? i : AddLocked(Name, Icon);
}

// The program registers every built-in icon at its start and shows few of
// them: each is decoded at its first use.
int TQnImageServer::AddResourceIcon(const std::string& ResourceName) {
  const std::string Path = kResourceFolder + ResourceName + ".png";
  if (!QFile::exists(QString::fromStdString(Path))) throw EResNotFound("Resource " + ResourceName + " not found");
  std::lock_guard<std::mutex> lock(FLock);
  const int i = AddLocked(ResourceName.size() > 5 ? ResourceName.substr(5) : std::string(), QImage());
  FUndecoded.back() = Path;
  return i;
}

int TQnImageServer::AddIconStrip(const std::string& Name, const QImage& Bitmap) {
  const int tiles = StripTiles(Bitmap, Name);
  if (tiles == 0) return -1;
  std::lock_guard<std::mutex> lock(FLock);
  int first = -1;
  for (int k = 0; k < tiles; ++k) {
    const int i = AddLocked(Name + "." + std::to_string(k), StripTile(Bitmap, k));
    if (k == 0) first = i;
  }
  return first;
}

int TQnImageServer::LoadFileIcon(const std::string& Name) {
  if (!IsPlainName(Name)) return -1;
  if (const auto ico = IconFile(Name + ".ico"); !ico.empty()) {
    const std::vector<QImage> images = ReadIconFile(ico);
    if (images.empty()) throw Exception("Cannot read icon file " + qnUtf8ToCp1250(ico.string()));
    return RegisterOnce(Name, SmallPicture(images));
  }
  const size_t lastDot = Name.rfind('.');
  if (lastDot == std::string::npos) return -1;
  const auto bmp = IconFile(Name.substr(0, lastDot) + ".bmp");
  if (bmp.empty()) return -1;
  QImage strip;
  if (!strip.load(QString::fromStdString(bmp.string()), "BMP"))
    throw Exception("Cannot read icon file " + qnUtf8ToCp1250(bmp.string()));
  const int tiles = StripTiles(strip, Name);
  const size_t firstDot = Name.find('.');
  const int n = qnToInteger(Name.substr(firstDot + 1), 0);
  if (n < 0 || n >= tiles) {
    std::lock_guard<std::mutex> lock(FLock);
    return IndexOfLocked("Default");
  }
  return RegisterOnce(Name, StripTile(strip, n));
}

int TQnImageServer::LoadArchiveIcon(const std::string& Name) {
  if (!IsPlainName(Name) || !qnImageServers::ArchiveLoad) return -1;
  std::string bytes;
  try {
    bytes = qnImageServers::ArchiveLoad("/icons/" + Name + ".ico");
  } catch (...) {
    return -1;
  }
  if (bytes.empty()) return -1;
  const std::vector<QImage> images = ReadIconBytes(bytes);
  if (images.empty()) return -1;
  return RegisterOnce(Name, SmallPicture(images));
}

int TQnImageServer::ImageIndex(const std::string& Name) {
  {
    std::lock_guard<std::mutex> lock(FLock);
    const int i = IndexOfLocked(Name);
    if (i >= 0) return FImageOf[static_cast<size_t>(i)];
  }
  int i = LoadFileIcon(Name);
  if (i < 0) i = LoadArchiveIcon(Name);
  std::lock_guard<std::mutex> lock(FLock);
  if (i < 0) i = IndexOfLocked("Default");
  return i < 0 ? i : FImageOf[static_cast<size_t>(i)];
}

TStringList* TQnImageServer::GetNames() { return FNames.get(); }

QImage TQnImageServer::SmallImage(int Index) const {
  std::lock_guard<std::mutex> lock(FLock);
  if (Index < 0 || Index >= static_cast<int>(FSmallImages.size())) return {};
  const size_t i = static_cast<size_t>(Index);
  if (!FUndecoded[i].empty()) {
    QImage img;
    if (img.load(QString::fromStdString(FUndecoded[i]))) FSmallImages[i] = StockSmallPicture(img);
    FUndecoded[i].clear();
  }
  return FSmallImages[i];
}

int TQnImageServer::SmallImageCount() const {
  std::lock_guard<std::mutex> lock(FLock);
  return static_cast<int>(FSmallImages.size());
}

TMemoryStream* TQnImageServer::ImageAsGif(const std::string& Name) {
  int idx = ImageIndex(Name);
  if (idx < 0) idx = 1;
  QImage picture = SmallImage(idx);
  if (picture.isNull()) picture = SmallImage(0);
  const QImage bitmap = OpaquePicture(picture);
  auto stream = std::make_unique<TMemoryStream>();
  qnBitmapToGif(bitmap, stream.get(), ColourValue(bitmap.pixel(0, 0)));
  stream->SetPosition(0);
  return stream.release();
}

std::unique_ptr<TQnIcon> TQnImageServer::ApplicationIcon() {
  if (qnImageServers::ArchiveLoad) {
    std::string bytes;
    try {
      bytes = qnImageServers::ArchiveLoad("self.exe!application.ico");
    } catch (...) {
      bytes.clear();
    }
    if (!bytes.empty()) {
      std::vector<QImage> images = ReadIconBytes(bytes);
      if (!images.empty()) return std::make_unique<TQnIcon>(TQnIcon{std::move(images)});
    }
  }
  std::error_code ec;
  const std::filesystem::path file = ProgramFolder() / "application.ico";
  if (std::filesystem::exists(file, ec)) {
    std::vector<QImage> images = ReadIconFile(file);
    if (images.empty()) return nullptr;
    return std::make_unique<TQnIcon>(TQnIcon{std::move(images)});
  }
  QImage img;
  if (!img.load(QString(kResourceFolder) + kApplicationResource + ".png")) return nullptr;
  return std::make_unique<TQnIcon>(TQnIcon{{img}});
}

TQnImageServer* ImageServer() { return gImageServer; }

namespace {

// The unit fills the registry's archive reader with the loader's uncached
// one, and hands the content server its picture volumes: this library is
// where Qt's GUI library, giflib and zint are linked, and programs without
// pictures leave it out.
void InitializeImageServers() {
  qnImageServers::ArchiveLoad = LoadUrlDirect;
  MediaVolumesHook = AddMediaVolumes;
  qnInitIconResources();
  auto server = std::make_unique<TQnImageServer>();
  server->AddResourceIcon("QNSI_DEFAULT");
  server->AddResourceIcon("QNSI_SUBMENU");
  const QStringList entries = QDir(kResourceFolder).entryList(QDir::Files, QDir::Name);
  for (const QString& entry : entries) {
    const std::string name = entry.chopped(4).toStdString();  // without ".png"
    if (name.find("QNSI_") != std::string::npos) server->AddResourceIcon(name);
  }
  gImageServer = server.release();
}

void FinalizeImageServers() {
  delete gImageServer;
  gImageServer = nullptr;
  qnImageServers::ArchiveLoad = nullptr;
  if (MediaVolumesHook == AddMediaVolumes) MediaVolumesHook = nullptr;
  qnCleanupIconResources();
}

}  // namespace

const TQnUnit qnImageServersUnit = {"qnImageServers", InitializeImageServers, FinalizeImageServers};

}  // namespace qn
