// Files, folders and paths of the common unit: whole files as strings,
// existence and access tests, file dates and sizes, file-name parts, special
// folders and "$(name)" references to them, the temporary folder with unique
// names and clean-up, folder listings and the program file.
//
// Paths are code-page-1250 strings in which "/" and "\" both separate and a
// leading "FILE:" (any case) is ignored; they become UTF-8 file-system paths
// only inside this unit (qnNativePath). File dates are local date-times (see
// qnCommon_Dates.h).
//
// Linux has no sharing modes: where the system opens a file "with no sharing
// allowed" this unit takes a non-blocking flock instead, so the system's own
// readers, writers and tests see each other; other programs are not held off.
//
// The temporary folder is per user ("qnclient-" and the user id in $TMPDIR
// or /tmp), created with mode 0700 and refused when it is not ours. Special
// folders map the platform's shell-folder names to the XDG user folders.
//
// All functions may be called from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace qn {

// The file-system path of a path of the system: "FILE:" removed, "\" made "/",
// code page 1250 made UTF-8.
std::filesystem::path qnNativePath(std::string_view Path);
// A file-system path as a path of the system (code page 1250, "/").
std::string qnSystemPath(const std::filesystem::path& Path);

// The whole file. Traces ">>>" and the first 128 characters of the path.
// Raises EFOpenError (missing file, in use), EReadError, or ERangeError for a
// file beyond 2 GB.
std::string qnFileToString(const std::string& Path);
// How a whole-file writer may treat a file that it cannot replace by a
// rename without harm.
enum class TQnWriteWay {
  // Its way is to create or truncate the file and write it: a file that a
  // rename would take from its owner or group or split from its other names
  // (a colleague's file in a shared folder, a file with hard links), or one
  // in a folder that may not be written, is written over where it stands,
  // after its new length was reserved (so that a full disk or a quota fails
  // before the old content is touched).
  Truncate,
  // Its way is to move the old file aside first: it always goes through the
  // side file and a rename, and fails with "Cannot rename " + Path where
  // the folder may not be written.
  MoveAside,
};

// Replaces the file's content by Value so that the file never shows a part
// of it, and keeps the old content when the write fails (a full disk): Value
// goes to a side file, Path + ".$$$" (or, where that name is taken, Path +
// ".$$$." + a random tag nobody can foretell), made anew with the file's own access rights
// under the umask (so never readable by more people than the file), flushed
// to disk and renamed over the file; then the folder is flushed. The file
// keeps its owner and rights where they can be given (a new file gets the
// saver's); a link keeps naming the file. A link is followed only where
// the system would follow it for this user: in a sticky folder that
// everyone may write (as /tmp) only the user's own links and those of the
// folder's owner; another's fails the save with "Permission denied", and
// so does another user's file there (whatever the machine's own guard of
// such files says). Another user's pipe in a folder that others may write
// (sticky or not) fails the same way before it is opened, as opening it
// would wait for a reader; the user's own pipe is waited for. Side
// files left by earlier saves are taken into account only when they are
// plain files of this user that no save holds: one in place of a missing
// file becomes the file again (it may be the only copy of its old content);
// beside the file, ".$$$" is kept as the one moved-aside copy Path +
// ".$$$1" and the other leftovers of ours are removed. Other users' files
// are never adopted, moved or removed. A save holds the file locked, and
// starts again when the file it locked is no longer the one at the name
// (another save replaced it meanwhile). A device or a pipe is written as it
// stands, never truncated; for the rest see TQnWriteWay. EFCreateError
// (also for a file that is not writable, or in use: "Cannot create file",
// the path and "The file is in use: another program is saving it"),
// EWriteError.
void qnReplaceFile(const std::string& Path, std::string_view Value, TQnWriteWay Way = TQnWriteWay::Truncate);
// Called by qnReplaceFile, on the saving thread, as a save passes each of
// its steps: "opened" (the file's old content is open, not yet locked),
// "locked" (it is locked), "side" (the side file stands under its name),
// "written" (the new content is on disk, not yet renamed over the file). Tests
// hold a save between its steps with it to replay two saves that overlap;
// the program leaves it unset. Set it before any save starts.
extern std::function<void(const char* Step)> qnSaveStepHook;
// Creates or replaces the file with Value: qnReplaceFile, truncating.
void qnStringToFile(const std::string& Path, const std::string& Value);
// The same, moving aside: where the folder may not be written, "Cannot
// rename " + Path.
void qnStringToFile2(const std::string& Path, const std::string& Value);

// A file, not a folder.
bool qnFileExists(const std::string& Path);
// False when the file exists; otherwise whether it can be created. Only a
// file this call created is removed again.
bool qnFileCanCreate(const std::string& Path);
// An existing file that can be opened for reading and writing and is not in
// use (locked) by another open.
bool qnFileCanWrite(const std::string& Path);
// Last-write time (to 2 seconds), 0 when there is no such file.
double qnFileAge(const std::string& Path);
// Raises "Cannot change file age (" + error code + ")".
void qnFileSetAge(const std::string& Path, double t);
// 0 on any failure, also for sizes beyond 32 bits.
uint32_t qnFileSize(const std::string& Path);

// The part after the last separator or ":".
std::string qnExtractFileName(const std::string& Path);
// Up to and including the last "/" (after cutting at "#"), always with "/".
std::string qnExtractFilePath(const std::string& Path);
// The text after the last "." anywhere in the path, without the dot.
std::string qnExtractFileExt(const std::string& Path);
// The extension of the file-name part replaced by Ext (which carries its dot).
std::string qnChangeFileExt(const std::string& Path, const std::string& Ext);
// Creates every missing folder of Path's folder part (relative to the
// current folder). Failures are silent.
void qnPreparePath(const std::string& Path);

// Names of the files (not folders) matching Path + Mask ("*" and "?", case
// ignored, "*.*" for every name), sorted, joined by CR LF.
std::string qnGetDirList(const std::string& Path, const std::string& Mask);
// Keeps the files matching the mask Path (a folder and a pattern) within
// Count files and Days days of age, deleting the oldest and largest first.
void qnCleanupDir(const std::string& Path, uint32_t Days, uint32_t Count);

// "ExeDir": the program's folder; other Ids the user's folders ("Personal",
// "Desktop", "AppData", ...). With a trailing "/". Raises 'Special folder
// "' + Id + '" - not found'.
std::string qnSpecDir(const std::string& Id);
// "ExeDir" without trailing separator, "ExeFile" the program path, other Ids
// as qnSpecDir; the empty text for an unknown Id.
std::string qnSpecFile(const std::string& Id);
// "$(Id)" references replaced by qnSpecDir, written with "/".
std::string qnResolvePath(const std::string& Path);
// Drives do not exist here: Path trimmed. Shorter than 2 characters: ERangeError.
std::string qnResolveDrivePath(const std::string& Path);

// The per-user temporary folder with its trailing "/".
std::string qnTemporary();
// A new name in the temporary folder: "QN" + AppPrefix (plain letters), the
// tick count in 8 and a counter in 4 hexadecimal digits, Extension. No file
// is created.
std::string qnTemporaryFileName(const std::string& AppPrefix, const std::string& Extension);
// Deletes the files of the temporary folder named with that prefix whose
// last write lies more than Days days from now.
void qnCleanupTempFiles(const std::string& AppPrefix, double Days);

std::string qnExeFile();
double qnExeDateTime();
int32_t qnExeSize();
// Positional argument 0 with its extension replaced by Ext.
std::string qnExeFileWithExt(const std::string& Ext);

// The system's text for an errno value.
std::string qnSysErrorMessage(int Code);
// The program's text for a file that cannot be opened for reading: Czech,
// as the windows that show it (the start-up error among them), with the
// reason for the errno values a user meets (missing, no access, a folder,
// locked), else the system's text. A "db" URL's password in Path is masked.
std::string qnFileOpenError(const std::string& Path, int Code);

}  // namespace qn
