// The embedded archive: its text, the preload copy, lookups, listings and
// the walk with the self-check built on it.
//
// Archive text: "[" name "|" size "|" bytes "]" for a file, "{" name "|" size
// "|" entries "}" for a folder, size in decimal counting the bytes between
// the second "|" and the closing bracket. Entries follow one another without
// separator; a level ends at its folder's closing bracket or at the end of
// the text. Every size is checked against what remains of the level before
// the scan jumps over it: a header that does not fit is damage, reported as
// "Embedded archive damaged" (lookups) or as a failed walk.
//
// The archive text is made once per process, under gArchiveLock, and is only
// read afterwards, by any thread. It comes from the program file's entry
// "$L$F$S$" (a zlib stream), or from the preload copy in the per-user cache
// folder when the copy is current. The copy is trusted only when the
// program's check value "$L$F$S$S$" matches it and the digest record beside
// it names both the compressed entry the program carries now and the copy's
// own full SHA-256: the check value covers only the first (length mod 65536)
// bytes, so on its own it would accept a stale or damaged copy.
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <filesystem>
#include <mutex>

#include "platform/rtl/rtlCodePage.h"
#include "qn/common/qnCommon.h"
#include "qn/common/qnZips.h"
#include "qn/documents/qnDocs.h"

namespace qn {

namespace {

std::mutex gArchiveLock;
bool gArchiveLoaded = false;
std::string gArchiveText;

// Nesting deeper than this is damage, not an application.
constexpr int kMaxArchiveDepth = 256;

[[noreturn]] void Damaged() { throw Exception("Embedded archive damaged"); }

struct TArchiveEntry {
  std::string_view Name;
  bool IsFolder = false;
  std::string_view Body;
};

enum class TRead { Entry, End, Damaged };

// Reads the entry at Pos of Level and moves Pos behind it. End at any byte
// other than an opening bracket, and at the end of the level.
TRead ReadEntry(std::string_view Level, size_t& Pos, TArchiveEntry& E) {
  if (Pos >= Level.size() || (Level[Pos] != '[' && Level[Pos] != '{')) return TRead::End;
  const size_t bar1 = Level.find('|', Pos + 1);
  if (bar1 == std::string_view::npos) return TRead::Damaged;
  const size_t bar2 = Level.find('|', bar1 + 1);
  if (bar2 == std::string_view::npos || bar2 == bar1 + 1) return TRead::Damaged;
  const size_t start = bar2 + 1;
  const size_t room = Level.size() - start;  // the body and its closing bracket
  size_t size = 0;
  for (size_t i = bar1 + 1; i < bar2; ++i) {
    const char c = Level[i];
    if (c < '0' || c > '9') return TRead::Damaged;
    size = size * 10 + static_cast<size_t>(c - '0');
    if (size >= room) return TRead::Damaged;
  }
  const char close = Level[start + size];
  if (close != ']' && close != '}') return TRead::Damaged;
  E.Name = Level.substr(Pos + 1, bar1 - Pos - 1);
  E.IsFolder = Level[Pos] == '{';
  E.Body = Level.substr(start, size);
  Pos = start + size + 1;
  return TRead::Entry;
}

// The next path step: the trimmed text before the next "/", Rest keeping
// what follows it.
std::string NextStep(std::string& Rest) {
  const size_t slash = Rest.find('/');
  std::string step = qnTrim(Rest.substr(0, slash));
  Rest = slash == std::string::npos ? std::string() : Rest.substr(slash + 1);
  return step;
}

// The first entry of Level named Step; false when none is.
bool FindInLevel(std::string_view Level, const std::string& Step, TArchiveEntry& E) {
  size_t pos = 0;
  TRead r;
  while ((r = ReadEntry(Level, pos, E)) == TRead::Entry)
    if (qnSameText(E.Name, Step)) return true;
  if (r == TRead::Damaged) Damaged();
  return false;
}

const std::string& ArchiveText() {
  PreloadArchiveIndex();
  return gArchiveText;
}

std::string Sha256(std::string_view S) {
  const QByteArray d = QCryptographicHash::hash(QByteArrayView(S.data(), static_cast<qsizetype>(S.size())),
                                                QCryptographicHash::Sha256);
  return d.toHex().toStdString();
}

// The digest record of a copy of Text inflated from Packed.
std::string DigestRecord(std::string_view Packed, std::string_view Text) {
  return Sha256(Packed) + " " + Sha256(Text) + "\n";
}

// The per-user folder of the preload copy, made with mode 0700; empty when
// it cannot be made or is not ours alone.
std::string PreloadFolder() {
  std::string folder = qnSpecDir("Cache") + "qnclient";
  const std::string native = qnNativePath(folder).string();
  std::error_code ec;
  std::filesystem::create_directories(qnNativePath(qnSpecDir("Cache")), ec);
  ::mkdir(native.c_str(), 0700);
  struct stat st {};
  if (::lstat(native.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return {};
  if ((st.st_mode & 077) != 0 && ::chmod(native.c_str(), 0700) != 0) return {};
  return folder + "/";
}

// Writes Text to Path through a side file renamed over it, readable by the
// owner only.
void WritePrivately(const std::string& Path, std::string_view Text) {
  const std::string side = Path + "." + std::to_string(::getpid()) + ".$$$";
  qnWriteFile(side, Text);
  const std::string native = qnNativePath(side).string();
  ::chmod(native.c_str(), 0600);
  if (::rename(native.c_str(), qnNativePath(Path).c_str()) != 0) {
    ::unlink(native.c_str());
    throw Exception("Cannot rename " + side);
  }
}

std::string LoadArchive() {
  // Both entries are optional: a program without them (the script runner,
  // the tests) runs without an archive. Asked for, not caught, so that
  // the exception watcher has no stack to take at every start.
  std::string stored;
  try {
    TryReadArchivePath("self.exe!$L$F$S$S$", stored);
  } catch (...) {
    // An unreadable check value: the archive is inflated.
    stored.clear();
  }
  std::string packed;
  if (!TryReadArchivePath("self.exe!$L$F$S$", packed)) return {};
  const std::string copyName = qnPreloadFileName();
  if (!stored.empty() && !copyName.empty()) {
    try {
      std::string copy = qnReadFile(copyName);
      if (stored == qnMd5(copy) && qnReadFile(qnPreloadDigestFileName()) == DigestRecord(packed, copy)) return copy;
    } catch (...) {
      // A missing or unreadable copy is made again.
    }
  }
  std::string text = qnDecompressString(packed);
  if (!copyName.empty()) {
    try {
      WritePrivately(copyName, text);
      WritePrivately(qnPreloadDigestFileName(), DigestRecord(packed, text));
    } catch (...) {
      // The copy only saves time; the archive stands without it.
    }
  }
  return text;
}

bool WalkLevel(std::string_view Level, const std::string& Label, const std::string& Parent, int Depth,
               const TQnArchiveVisitor& Visitor) {
  if (Depth > kMaxArchiveDepth) return false;
  size_t pos = 0;
  TArchiveEntry e;
  TRead r;
  while ((r = ReadEntry(Level, pos, e)) == TRead::Entry) {
    const std::string name(e.Name);
    if (!Visitor(Label, Parent, name, e.IsFolder, e.Body.size(), e.Body)) return false;
    if (e.IsFolder && !WalkLevel(e.Body, Label, Parent + "/" + name, Depth + 1, Visitor)) return false;
  }
  return r == TRead::End;
}

}  // namespace

void PreloadArchiveIndex() {
  std::lock_guard<std::mutex> lock(gArchiveLock);
  if (gArchiveLoaded) return;
  gArchiveLoaded = true;
  try {
    gArchiveText = LoadArchive();
  } catch (...) {
    // Without the archive every lookup of the program's container fails
    // with EDocNotFound.
    gArchiveText.clear();
  }
}

void qnUseArchiveText(std::string Text) {
  std::lock_guard<std::mutex> lock(gArchiveLock);
  gArchiveLoaded = true;
  gArchiveText = std::move(Text);
}

void qnFreeArchive() {
  std::lock_guard<std::mutex> lock(gArchiveLock);
  gArchiveLoaded = false;
  std::string().swap(gArchiveText);
}

std::string qnPreloadFileName() {
  const std::string folder = PreloadFolder();
  return folder.empty() ? folder : folder + qnExtractFileName(qnSelfPath()) + ".$preload$";
}

std::string qnPreloadDigestFileName() {
  const std::string copy = qnPreloadFileName();
  return copy.empty() ? copy : copy + ".digest";
}

bool FindArchiveEntry(const std::string& Path, std::string& Content) {
  std::string_view level = ArchiveText();
  std::string rest = Path;
  if (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
  while (true) {
    const std::string step = NextStep(rest);
    if (step.empty()) return false;
    TArchiveEntry e;
    if (!FindInLevel(level, step, e)) return false;
    if (rest.empty()) {
      Content.assign(e.Body);
      return true;
    }
    if (!e.IsFolder) return false;
    level = e.Body;
  }
}

bool ListArchiveFolder(const std::string& Path, std::string& Listing) {
  std::string_view level = ArchiveText();
  if (level.empty()) return false;
  std::string rest = Path;
  if (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
  while (!rest.empty()) {
    const std::string step = NextStep(rest);
    TArchiveEntry e;
    if (step.empty() || !FindInLevel(level, step, e) || !e.IsFolder) return false;
    level = e.Body;
  }
  std::string out;
  size_t pos = 0;
  TArchiveEntry e;
  TRead r;
  while ((r = ReadEntry(level, pos, e)) == TRead::Entry) {
    if (!out.empty()) out += "\r\n";
    if (e.IsFolder) {
      out += "<";
      out += e.Name;
      out += ">";
    } else {
      out += e.Name;
    }
  }
  if (r == TRead::Damaged) Damaged();
  Listing = std::move(out);
  return true;
}

bool WalkArchive(const std::string& Label, const TQnArchiveVisitor& Visitor) {
  return WalkLevel(ArchiveText(), Label, std::string(), 0, Visitor);
}

void qnLfsCheck() {
  const bool whole = WalkArchive("Checking", [](const std::string& Label, const std::string& Parent,
                                                const std::string& Name, bool IsFolder, size_t Size,
                                                std::string_view Content) {
    const std::string path = Parent + "/" + Name;
    if (IsFolder) {
      qnTrace(Label + " directory " + path);
      return true;
    }
    qnTrace(Label + " file " + path + " - " + std::to_string(Size) + " byte(s)");
    if (!InternalWsHook) throw Exception("Method qnInternalWs not implemented/linked");
    const std::string fetched = LoadUrlDirect(InternalWsHook() + path);
    // The loader hands out scrambled entries decoded; so must the comparison.
    const std::string expected = qnIsEncodedDocument(Content) ? qnDecodeDocument(Content) : std::string(Content);
    if (fetched != expected) qnError("Error retrieving " + path);
    return true;
  });
  if (!whole) Damaged();
}

}  // namespace qn
