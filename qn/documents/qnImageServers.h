// The stock icon registry: the program's named 16x16 icons, and the GIF
// writer the content server and the views use.
//
// TQnImageServer keeps one list of 16x16 pictures (SmallImages; index 0 is an
// empty picture, registered icons follow) and a list of names, each with the
// index of its picture. The built-in names come from the program's
// resources; a name that is not known is looked for, at its first request,
// in the folder "Icons" beside the program (an ".ico" file, or a tile of a
// ".bmp" strip of 16x16 tiles: "toolbar.3" is tile 3 of Icons/toolbar.bmp)
// and in the program's archive ("/icons/" + name + ".ico"); what is found is
// registered for the rest of the process. Unknown names answer "Default".
//
// Threads: the content server renders icons on its own threads, so lookups
// and registrations take the registry's lock; files and the archive are read
// outside it. Pictures are QImage, never QPixmap. GetNames hands out the list
// itself, for the main thread and for reading only: the picture index of
// each name is kept beside it, by position.
//
// The archive is reached through ArchiveLoad, which the unit fills with the
// document loader's uncached reader (LoadUrlDirect); unset, nothing is found
// there. The unit also fills the content server's picture volumes
// (qnVolumes_Media.h).
#pragma once

#include <QImage>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/rtl/rtlUnits.h"

namespace qn {

class TStream;
class TMemoryStream;
class TStringList;

// An icon with the pictures of its sizes, as an icon file holds them.
struct TQnIcon {
  std::vector<QImage> Images;
};

// Reads a document URL without cache; raises when it cannot.
using TQnArchiveLoad = std::string (*)(const std::string& URL);

namespace qnImageServers {
extern TQnArchiveLoad ArchiveLoad;
}  // namespace qnImageServers

class TQnImageServer {
 public:
  TQnImageServer();
  ~TQnImageServer();
  TQnImageServer(const TQnImageServer&) = delete;
  TQnImageServer& operator=(const TQnImageServer&) = delete;

  // The picture index of Name (any letter case), registering it from the
  // "Icons" folder or the archive at its first request, else that of
  // "Default"; negative when there is none. Strip files of a wrong size
  // raise "Illegal icon(s) height " / "Illegal icon(s) width " + Name.
  int ImageIndex(const std::string& Name);
  TStringList* GetNames();
  // The icon as a GIF whose transparent colour is its top-left pixel's; the
  // caller owns the stream.
  TMemoryStream* ImageAsGif(const std::string& Name);
  // The application icon: application.ico of the archive, else of the
  // program's folder, else the built-in one; null when none loads.
  std::unique_ptr<TQnIcon> ApplicationIcon();

  // Registration; each answers the index in the name list.
  int AddResourceIcon(const std::string& ResourceName);
  int AddIcon(const std::string& Name, const QImage& Icon);
  // Registers every 16x16 tile of Bitmap as Name + "." + tile number; the
  // index of tile 0, -1 for an empty bitmap.
  int AddIconStrip(const std::string& Name, const QImage& Bitmap);
  // -1 when nothing is found.
  int LoadFileIcon(const std::string& Name);
  int LoadArchiveIcon(const std::string& Name);

  // The pictures.
  QImage SmallImage(int Index) const;
  int SmallImageCount() const;

 private:
  mutable std::mutex FLock;
  std::unique_ptr<TStringList> FNames;
  // The built-in icons are decoded at their first use (SmallImage): their
  // resource path stays in FUndecoded until then ("" for a decoded one).
  mutable std::vector<QImage> FSmallImages;
  mutable std::vector<std::string> FUndecoded;
  // The picture index of each name, by its place in FNames.
  std::vector<int> FImageOf;
  int AddLocked(const std::string& Name, const QImage& Icon);
  int IndexOfLocked(const std::string& Name) const;
  int RegisterOnce(const std::string& Name, const QImage& Icon);
};

// The process-wide registry; null outside the unit's life.
TQnImageServer* ImageServer();

// Writes Bitmap to Stream as a GIF (a palette of its colours, at most 256);
// a TransparentColor other than 0 (a colour value as qnRgbColor makes it) is
// marked transparent. Raises when the GIF cannot be made.
void qnBitmapToGif(const QImage& Bitmap, TStream* Stream, uint32_t TransparentColor);

extern const TQnUnit qnImageServersUnit;

}  // namespace qn
