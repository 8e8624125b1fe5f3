// Streams: the abstract TStream, memory and string streams, and streams on
// file descriptors and files.
//
// Positions and sizes are 64-bit. A memory stream may be positioned past its
// end or before its start: reading there gives nothing, writing past the end
// fills the gap with zero bytes, writing before the start writes nothing.
// ReadBuffer and WriteBuffer raise EReadError "Stream read error" and
// EWriteError "Stream write error" when fewer bytes move than asked.
//
// File names are code-page-1250 text, converted to UTF-8 for the system.
// TFileStream creates files with mode 0666 less the umask; the share modes
// are accepted and ignored (POSIX has no mandatory sharing). Open failures
// raise EFOpenError "Cannot open file "<name>". <reason>" and
// EFCreateError "Cannot create file "<name>". <reason>".
//
// Resources. TResourceStream holds the bytes of a named resource of the
// program. The run-time library has no resources of its own: it asks the
// process-wide hook RtlResourceLoader, which a higher layer installs at
// start-up (the program reads them from its own file's appended entries).
// Resource names and types are text compared without regard to letter case
// (the hook's duty); a name or type given by number (CreateFromID, or a type
// pointer below 65536 as the platform's integer resource types are) is the
// text "#<number>", except the type 10 (the platform's raw-data type), which
// is "RCDATA". Without hook, or
// when the hook has no such resource, EResNotFound "Resource <name> not
// found" (the number for a resource given by number). The stream is
// read-only: Write raises EStreamError "Can't write to a read-only resource
// stream".
//
// Not thread-safe: one stream, one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/rtlClasses.h"

namespace qn {

enum TSeekOrigin : uint8_t { soBeginning, soCurrent, soEnd };
QN_ENUM_INFO(TSeekOrigin, "soBeginning", "soCurrent", "soEnd");

// TFileStream modes: fmCreate, or one access mode ored with one share mode.
inline constexpr uint16_t fmCreate = 0xFFFF;
inline constexpr uint16_t fmOpenRead = 0x0000;
inline constexpr uint16_t fmOpenWrite = 0x0001;
inline constexpr uint16_t fmOpenReadWrite = 0x0002;
inline constexpr uint16_t fmShareCompat = 0x0000;
inline constexpr uint16_t fmShareExclusive = 0x0010;
inline constexpr uint16_t fmShareDenyWrite = 0x0020;
inline constexpr uint16_t fmShareDenyRead = 0x0030;
inline constexpr uint16_t fmShareDenyNone = 0x0040;

class TStream : public TObject {
  QN_CLASS(TStream, TObject)

 public:
  // Reads or writes up to Count bytes at the position and moves past them;
  // answers the number of bytes moved.
  virtual int64_t Read(void* Buffer, int64_t Count) = 0;
  virtual int64_t Write(const void* Buffer, int64_t Count) = 0;
  // Moves the position and answers the new one.
  virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;

  int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(int64_t Pos) { Seek(Pos, soBeginning); }
  virtual int64_t Size();
  // The base raises EStreamError: not every stream can be resized.
  virtual void SetSize(int64_t NewSize);

  void ReadBuffer(void* Buffer, int64_t Count);
  void WriteBuffer(const void* Buffer, int64_t Count);
  // Copies Count bytes from Source's position; Count 0 copies all of Source
  // from its start. Answers the number of bytes copied.
  int64_t CopyFrom(TStream* Source, int64_t Count);

  // The bytes from the position to the end, read.
  std::string ReadRest();
  void WriteString(std::string_view S) { WriteBuffer(S.data(), static_cast<int64_t>(S.size())); }
};

// A stream on a file descriptor that it does not own.
class THandleStream : public TStream {
  QN_CLASS(THandleStream, TStream)

 public:
  explicit THandleStream(int AHandle) : FHandle(AHandle) {}
  int Handle() const { return FHandle; }
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  // Moves the position to NewSize and cuts or extends the file there; raises
  // EOSError on failure.
  void SetSize(int64_t NewSize) override;

 protected:
  int FHandle;
};

class TFileStream : public THandleStream {
  QN_CLASS(TFileStream, THandleStream)

 public:
  TFileStream(const std::string& FileName, uint16_t Mode);
  ~TFileStream() override;
  const std::string& FileName() const { return FFileName; }

 private:
  std::string FFileName;
};

// A stream over a block of memory that it holds.
class TCustomMemoryStream : public TStream {
  QN_CLASS(TCustomMemoryStream, TStream)

 public:
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override { return static_cast<int64_t>(FData.size()); }
  const char* Memory() const { return FData.data(); }
  char* Memory() { return FData.data(); }
  void SaveToStream(TStream* Stream);
  void SaveToFile(const std::string& FileName);

 protected:
  std::string FData;
  int64_t FPosition = 0;
};

class TMemoryStream : public TCustomMemoryStream {
  QN_CLASS(TMemoryStream, TCustomMemoryStream)

 public:
  int64_t Write(const void* Buffer, int64_t Count) override;
  // Keeps the position unless it lies beyond the new end.
  void SetSize(int64_t NewSize) override;
  void Clear();
  // Replaces the content with the whole of Stream (read from its start).
  void LoadFromStream(TStream* Stream);
  void LoadFromFile(const std::string& FileName);
};

QN_EXCEPTION_CLASS(EResNotFound, Exception);

// Answers whether module Instance holds resource Name of type Type (both as
// described above, e.g. "LOGO", "RCDATA") and puts its bytes in Data.
// Installed once at start-up, before any resource stream is made; may raise
// for a damaged resource store.
using TQnResourceLoader = bool (*)(uintptr_t Instance, const std::string& Name,
                                   const std::string& Type, std::string& Data);
extern constinit TQnResourceLoader RtlResourceLoader;

// A resource type or name given by number, as a ResType pointer
// (qnMakeIntResource(RT_RCDATA) is the raw-data type).
inline constexpr uintptr_t RT_RCDATA = 10;
inline const char* qnMakeIntResource(uintptr_t Id) { return reinterpret_cast<const char*>(Id); }

class TResourceStream : public TCustomMemoryStream {
  QN_CLASS(TResourceStream, TCustomMemoryStream)

 public:
  TResourceStream(uintptr_t Instance, const std::string& ResName, const char* ResType);
  static TResourceStream* CreateFromID(uintptr_t Instance, int ResID, const char* ResType);
  int64_t Write(const void* Buffer, int64_t Count) override;

 private:
  struct TByID {};
  TResourceStream(TByID, uintptr_t Instance, int ResID, const char* ResType);
  void Initialize(uintptr_t Instance, const std::string& Name, const char* ResType,
                  const std::string& ShownName);
};

// The text of a resource type pointer: a pointer below 65536 is a number.
std::string qnResourceTypeName(const char* ResType);

// A memory stream over a code-page-1250 string.
class TStringStream : public TMemoryStream {
  QN_CLASS(TStringStream, TMemoryStream)

 public:
  TStringStream() = default;
  explicit TStringStream(std::string AString) { FData = std::move(AString); }
  const std::string& DataString() const { return FData; }
  // Up to Count bytes from the position.
  std::string ReadString(int64_t Count);
};

}  // namespace qn
