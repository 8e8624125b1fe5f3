// The document loader: the text of a document URL, whatever its source.
//
// LoadUrlDirect dispatches on the URL's scheme: "file" (a plain file, or an
// entry of a container when the path holds "!"), "http", "db" (an SQL query),
// "affinity", "server" and "smartfile" (a file request to an application
// server); anything else is a volume path of the local content server. A text
// in the scrambled document form comes back decoded. Nothing is cached here:
// the document cache (qnCaches.h) sits on top.
//
// Containers: "file:" + container + "!" + inner path. The container word
// "self" names the program file, whose entries come from the embedded archive
// (the two archive entries "$L$F$S$" and "$L$F$S$S$" excepted, which are
// appended entries of the file itself); any other container is a file read
// for its appended entries. With OverrideMode on, files below the folder
// container + ".ovr" replace entries, and a file "step.LINK" inside that
// folder redirects the walk to the folder its content names.
//
// The file system here tells letter cases apart; the system's documents do
// not. Containers, override folders and ".LINK" files are found by their exact
// name first, and otherwise by a case-insensitive match of each path step.
//
// The embedded archive is a text of "[name|size|bytes]" files and
// "{name|size|entries}" folders, inflated once per process (or taken from a
// preload copy in the per-user cache folder whose digests match) and then
// only read. Every size read from it is checked against what remains, and a
// damaged archive is reported as "Embedded archive damaged".
//
// Services of higher units are reached through seams that those units fill
// at start-up: the SQL dataset, the two application-server requests and the
// content server's volumes. An unfilled seam makes its URLs fail with
// "Method <name> not implemented/linked" (volume paths read as empty text).
//
// Threads: the loader runs on the main thread and on the content server's
// connection threads. The archive is loaded under a lock and then read-only;
// the override flags are atomic; the seams are written at start-up only.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/rtl/rtlExceptions.h"
#include "platform/rtl/rtlUnits.h"

namespace qn {

class TQnDocument;

// A container entry that does not exist.
QN_EXCEPTION_CLASS(EDocNotFound, Exception);

// Files of the folder container + ".ovr" replace container entries.
extern std::atomic<bool> OverrideMode;
// An overriding file counts only when the entry exists in the container too.
extern std::atomic<bool> OverrideMustExist;

// While it lives, the reads of the calling thread take override folders as
// OverrideMode does, whatever OverrideMode says for the other threads.
class TQnOverrideScope {
 public:
  TQnOverrideScope();
  ~TQnOverrideScope();
  TQnOverrideScope(const TQnOverrideScope&) = delete;
  TQnOverrideScope& operator=(const TQnOverrideScope&) = delete;

 private:
  bool FSaved;
};
// OverrideMode, or a TQnOverrideScope of the calling thread.
bool qnOverrideOn();

// --- the loader

// The text of URL, uncached.
std::string LoadUrlDirect(const std::string& URL);
// A "file" path: a plain file, or a container entry when it holds "!".
// Folder macros "$(Id)" are expanded first.
std::string ReadArchivePath(const std::string& Path);
// ReadArchivePath that answers false, leaving Text as it was, where that
// raises "not found" for a container without the entry: for entries that
// are optional, asked for without an exception. Other failures raise.
bool TryReadArchivePath(const std::string& Path, std::string& Text);
// For a "file" URL the listing of ListArchivePath, otherwise "?".
std::string ListDocumentUrl(const std::string& URL);
// The CR LF separated names of a folder of the file system, of the embedded
// archive (folders as "<name>") or of a container (always empty).
std::string ListArchivePath(const std::string& Path);

struct TQnResolvedContainer {
  std::string Path;  // the container file, or for SELF the program path form
  bool IsSelf = false;
};
// Whether Container names the program ("self", "self.exe", "C:\x\self.qna"),
// and the file it stands for.
TQnResolvedContainer ResolveSelfContainer(const std::string& Container);
// Whether any step of Path would be taken for the program by
// ResolveSelfContainer ("self", "x/SELF.data", "self.exe!..."): a path from
// outside that does is refused, so only configured paths reach the program
// file and its archive.
bool qnNamesSelf(std::string_view Path);
// The walk below an override folder, following ".LINK" files step by step.
std::string ResolveOverridePath(const std::string& Folder, const std::string& Inner);
// Path with each step that does not exist as written replaced by an existing
// name of the same letters in another case (the first in name order); steps
// from the first that matches nothing on are kept as written.
std::string qnMatchPathCase(const std::string& Path);

std::string LoadHttpUrl(const std::string& URL);
// The GET under LoadHttpUrl, for callers that bound it themselves: Cancel
// (when given) ends the transfer within a second of being set; a time-out of
// 0 or less sets none. The total time-out ends the transfer within a second
// of its value also while a reply's pieces keep coming ("HTTP request timed
// out after N ms"). Raises as LoadHttpUrl does; a body over
// kHttpBodyLimit bytes raises too, and so does one that would take the
// bodies of all transfers together past kHttpBodiesLimit.
inline constexpr std::size_t kHttpBodyLimit = std::size_t{256} << 20;
inline constexpr std::size_t kHttpBodiesLimit = std::size_t{512} << 20;
// What one reply and all replies in transfer together may hold (the bytes
// of their bodies received so far); the constants above unless a test
// lowers them.
struct TQnHttpBodyLimits {
  std::size_t Reply = kHttpBodyLimit;
  std::size_t Together = kHttpBodiesLimit;
};
TQnHttpBodyLimits qnHttpBodyLimits();
void qnSetHttpBodyLimits(const TQnHttpBodyLimits& Limits);
// The bytes the bodies in transfer hold now.
std::size_t qnHttpBodiesHeld();
// A reply as the library hands it over: header lines keep the last status
// line ("HTTP/1.1 200 OK"), body bytes are appended up to the reply's bound.
// A body of up to a few megabytes (kHttpCopiedLimit) is a string that takes
// room for an announced length and doubles as it grows. Past that it moves
// once into a private mapping of the reply's whole bound, of which only the
// pages written become memory: a large body is never copied as it grows,
// and its memory goes back to the system at once when the reply ends. So no
// step between two pieces of a transfer takes time in proportion to what
// came before, and a time-out or cancel checked at every piece ends it on
// time whatever the body's size. The bytes received, not what a server
// announces, are counted against what all replies together may hold.
// Header answers false, setting TooLarge, for a header announcing a body
// past the reply's bound, so that such a reply is refused before its body
// is read; and setting BadLength for a Content-Length that is no number an
// Int64 holds (a list of one number repeated counts as that number) or
// differs from one announced before. Append answers false for bytes past either bound, setting
// TooLarge or TooMuchTogether, or when no mapping can be made (NoRoom);
// Error() is the text for each.
inline constexpr std::size_t kHttpCopiedLimit = std::size_t{8} << 20;
struct TQnHttpReply {
  std::string Status;
  bool TooLarge = false;
  bool BadLength = false;
  bool TooMuchTogether = false;
  bool NoRoom = false;
  TQnHttpReply() = default;
  ~TQnHttpReply();
  TQnHttpReply(const TQnHttpReply&) = delete;
  TQnHttpReply& operator=(const TQnHttpReply&) = delete;
  bool Header(std::string_view Line);
  bool Append(std::string_view Bytes);
  // The body received so far, and the bytes its buffer has room for.
  std::string_view Body() const;
  std::size_t Capacity() const;
  // The body, moved out; what it held is no longer counted. A mapped body
  // is copied out in pieces of kHttpCopiedLimit, and Stop (when given) is
  // asked before each: once it answers true the copy ends, Out is left
  // empty, the body stays and the answer is false.
  bool TakeBody(std::string& Out, const std::function<bool()>& Stop);
  std::string TakeBody();
  std::string Error() const;

 private:
  void Grow(std::size_t Capacity);
  bool Map();
  void Unmap();
  std::string FBody;            // the body while it is small
  char* FMapped = nullptr;      // then its mapping, of FMappedSize bytes
  std::size_t FMappedSize = 0;  // of which FMappedUsed hold the body
  std::size_t FMappedUsed = 0;
  std::size_t FHeld = 0;  // bytes received, counted against the bound of all
  int64_t FAnnounced = -1;  // the head's Content-Length, -1 while none
};
std::string qnHttpGet(const std::string& URL, const std::atomic<bool>* Cancel, long ConnectTimeoutMs,
                      long TotalTimeoutMs);
std::string LoadDbUrl(const std::string& URL);
std::string LoadServerFileUrl(const std::string& URL);

// --- the embedded archive

// The content of the archive entry at Path (a folder's content is its raw
// nested archive text). False when it does not exist.
bool FindArchiveEntry(const std::string& Path, std::string& Content);
// The CR LF separated names of the folder at Path ("" is the top level):
// folders as "<name>", files as their name. False when no folder is there.
bool ListArchiveFolder(const std::string& Path, std::string& Listing);
// Visits every entry depth first: (label, parent path, name, is folder,
// size, content); a false answer stops the walk. False when the walk was
// stopped or met a damaged entry.
using TQnArchiveVisitor = std::function<bool(const std::string& Label, const std::string& ParentPath,
                                             const std::string& Name, bool IsFolder, size_t Size,
                                             std::string_view Content)>;
bool WalkArchive(const std::string& Label, const TQnArchiveVisitor& Visitor);
// Fills the archive text once per process (later calls do nothing).
void PreloadArchiveIndex();
// The preload copy of the archive text and the record of its digests.
std::string qnPreloadFileName();
std::string qnPreloadDigestFileName();
// Forgets the archive text, so that the next lookup loads it again.
void qnFreeArchive();
// Takes Text as the archive text in place of the program's, as if loaded:
// the archive reader's fuzz target feeds it outside text this way.
void qnUseArchiveText(std::string Text);
// Fetches every archive file from the content server and compares it with
// the entry: "Error retrieving " + path at the first difference.
void qnLfsCheck();

// --- the environment document

// Creates the document "<env/>" and loads the archive, once per process.
void EnsureDocEnv();
TQnDocument* GetDocEnv();
// The children of /env/persist replaced by those of the file's root (an
// empty Path is the default file). False when the file could not be read,
// which leaves /env/persist empty.
bool qnDocEnvLoad(const std::string& Path);
// The children of /env/persist written as the children of a "persist" file
// through a side file renamed over the old one. False when it could not be
// written, which leaves the old file as it was.
bool qnDocEnvSave(const std::string& Path);
// The default file: the program file's name with ".env", beside it when
// that folder is writable, else in the user's configuration folder.
std::string qnDocEnvDefaultPath();
// Frees the environment document (the unit's finalisation).
void qnFreeDocEnv();

// --- seams filled by higher units

// What the loader needs of an SQL dataset.
class TQnLoaderDataSet {
 public:
  virtual ~TQnLoaderDataSet() = default;
  virtual void SetConnection(const std::string& Value) = 0;
  virtual void SetUserName(const std::string& Value) = 0;
  virtual void SetPassword(const std::string& Value) = 0;
  virtual void SetRole(const std::string& Value) = 0;
  virtual void SetPath(const std::string& Value) = 0;
  virtual void SetConnectionMode(const std::string& Value) = 0;
  virtual void SetSql(const std::string& Value) = 0;
  // Opens the query when needed; true when there is no current record.
  virtual bool EoF() = 0;
  // One element RecordName per remaining record under Document's current
  // element, one child per field.
  virtual void GetAsXml(const std::string& RecordName, TQnDocument* Document) = 0;
  // The text of a new document after GetAsXml, without building it.
  virtual std::string GetAsXmlText(const std::string& RecordName) = 0;
  virtual std::string FieldName(int Index) = 0;
  virtual std::string FieldText(const std::string& Name) = 0;
};
using TQnDataSetFactory = std::unique_ptr<TQnLoaderDataSet> (*)();
// Send Request's "job" over the named login and wait up to Timeout ms; the
// empty text on success, otherwise the error text.
using TQnDatobotRequest2 = std::string (*)(const std::string& Affinity, const std::string& Caption,
                                           TQnDocument* Request, TQnDocument* Data, int Timeout);
using TQnDatobotRequestBinary = std::string (*)(const std::string& Affinity, const std::string& Caption,
                                                TQnDocument* Request, int Timeout, std::string& Data);
// The content server's in-process read of a volume path; empty when the
// server is not running or no volume alias matches.
using TQnReadVolumePath = std::string (*)(const std::string& Path);
// The content server's base address ("http://127.0.0.1:" + port).
using TQnInternalWs = std::string (*)();

extern TQnDataSetFactory CreateDataSetHook;
extern TQnDatobotRequest2 DatobotRequest2Hook;
extern TQnDatobotRequestBinary DatobotRequestBinaryHook;
extern TQnReadVolumePath ReadVolumePathHook;
extern TQnInternalWs InternalWsHook;

// How deep volume paths may map onto further volume paths in one read.
constexpr int kMaxVolumeDepth = 16;

// Frees the environment document and the archive text at the end.
extern const TQnUnit qnDocsUnit;

}  // namespace qn
