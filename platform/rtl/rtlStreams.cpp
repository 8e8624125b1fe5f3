// See rtlStreams.h.
#include "platform/rtl/rtlStreams.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>

#include "platform/rtl/rtlCodePage.h"

namespace qn {
namespace {

// Gives files, memory blocks and resources one byte-stream interface. TStream builds sizing,
// copying and exact-count transfers on Read, Write and Seek: those may move fewer bytes than
// asked, and ReadBuffer and WriteBuffer turn a short count into an exception. Handle streams leave
// the position to the system, while memory streams keep it in FPosition over the bytes in FData,
// which a resource stream has filled by the installed loader. File names and system error texts
// are converted between code page 1250 and UTF-8 on the way.
std::string ErrorText(int Code) {
  char buf[256];
  return qnUtf8ToCp1250(strerror_r(Code, buf, sizeof buf));
}

// One system call may move fewer bytes than asked, and signals interrupt it.
template <class Call>
int64_t Transfer(int64_t Count, Call&& Step) {
  // Step gets the count already moved and the size of the next piece. End of file or an error ends
  // the loop, and the caller sees either one as a short count.
  int64_t done = 0;
  while (done < Count) {
    // One call is asked for at most 1 GiB, so 2.5 GiB goes as 1, 1 and 0.5.
    const ssize_t n = Step(done, static_cast<size_t>(std::min<int64_t>(Count - done, 1 << 30)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

}  // namespace

// ---------------------------------------------------------------------------
// TStream

QN_DEFINE_CLASS(TStream);

// Finds the size by seeking to the end and back, so the position is restored afterwards. On a
// descriptor that cannot seek, the result is -1.
int64_t TStream::Size() {
  const int64_t pos = Seek(0, soCurrent);
  const int64_t size = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return size;
}

void TStream::SetSize(int64_t) { throw EStreamError(std::string(ClassName()) + " cannot change its size"); }

// A zero Count succeeds without calling Read. After a short read the bytes that did arrive are in
// Buffer and the position has moved on.
void TStream::ReadBuffer(void* Buffer, int64_t Count) {
  if (Count != 0 && (Count < 0 || Read(Buffer, Count) != Count)) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* Buffer, int64_t Count) {
  if (Count != 0 && (Count < 0 || Write(Buffer, Count) != Count)) throw EWriteError("Stream write error");
}

// A Count of 0 means the whole source from its beginning; any other Count copies from the source's
// current position. Copying 100000 bytes takes one piece of 61440 and one of 38560. The target is
// written at its own current position.
int64_t TStream::CopyFrom(TStream* Source, int64_t Count) {
  if (Count == 0) {
    Source->SetPosition(0);
    Count = Source->Size();
  }
  if (Count < 0) throw EReadError("Stream read error");
  constexpr int64_t kChunk = 61440;
  std::string buffer(static_cast<size_t>(std::min(Count, kChunk)), '\0');
  for (int64_t left = Count; left > 0;) {
    const int64_t n = std::min(left, kChunk);
    Source->ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    left -= n;
  }
  return Count;
}

std::string TStream::ReadRest() {
  const int64_t left = Size() - Position();
  std::string s;
  if (left <= 0) return s;
  s.resize(static_cast<size_t>(left));
  // Trims the string when Read delivers less than the size promised.
  s.resize(static_cast<size_t>(Read(s.data(), left)));
  return s;
}

// ---------------------------------------------------------------------------
// THandleStream, TFileStream

QN_DEFINE_CLASS(THandleStream);

int64_t THandleStream::Read(void* Buffer, int64_t Count) {
  char* out = static_cast<char*>(Buffer);
  return Transfer(Count, [&](int64_t Done, size_t N) { return ::read(FHandle, out + Done, N); });
}

int64_t THandleStream::Write(const void* Buffer, int64_t Count) {
  const char* in = static_cast<const char*>(Buffer);
  return Transfer(Count, [&](int64_t Done, size_t N) { return ::write(FHandle, in + Done, N); });
}

// A failed seek is reported as -1 and not raised.
int64_t THandleStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  const int whence = Origin == soBeginning ? SEEK_SET : Origin == soCurrent ? SEEK_CUR : SEEK_END;
  const off_t pos = ::lseek(FHandle, static_cast<off_t>(Offset), whence);
  return pos < 0 ? -1 : static_cast<int64_t>(pos);
}

void THandleStream::SetSize(int64_t NewSize) {
  if (NewSize < 0) qnRaiseLastOSError(EINVAL);
  // Leaves the position at the new end, whether the file grew or shrank, unlike
  // TMemoryStream::SetSize. When growing, ftruncate fills the added part with zeros.
  Seek(NewSize, soBeginning);
  if (::ftruncate(FHandle, static_cast<off_t>(NewSize)) != 0) qnRaiseLastOSError(errno);
}

QN_DEFINE_CLASS(TFileStream);

TFileStream::TFileStream(const std::string& FileName, uint16_t Mode)
    : THandleStream(-1), FFileName(FileName) {
  const std::string path = qnCp1250ToUtf8(FileName);
  // A high byte of all ones asks for a new, emptied file. Otherwise the low two bits choose the
  // access: 0 reads, 1 writes, 2 does both, and 3 fails with EINVAL.
  if ((Mode & 0xFF00) == 0xFF00) {
    FHandle = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (FHandle < 0)
      throw EFCreateError("Cannot create file \"" + FileName + "\". " + ErrorText(errno));
    return;
  }
  static constexpr int kAccess[] = {O_RDONLY, O_WRONLY, O_RDWR};
  int error = EINVAL;
  if ((Mode & 3) < 3) {
    FHandle = ::open(path.c_str(), kAccess[Mode & 3] | O_CLOEXEC);
    // Saved at once, because fstat and close may change errno.
    error = errno;
    struct stat st;
    // A folder opens for reading here, but is no file to stream.
    if (FHandle >= 0 && ::fstat(FHandle, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(FHandle);
      // The destructor does not run when this constructor throws, so the descriptor is closed
      // here, and -1 leads to the throw below.
      FHandle = -1;
      error = EISDIR;
    }
  }
  if (FHandle < 0) throw EFOpenError("Cannot open file \"" + FileName + "\". " + ErrorText(error));
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

// ---------------------------------------------------------------------------
// Memory streams

QN_DEFINE_CLASS(TCustomMemoryStream);

int64_t TCustomMemoryStream::Read(void* Buffer, int64_t Count) {
  const int64_t size = Size();
  // Seek does not clamp, so the position can be negative or past the end; both read as nothing.
  if (FPosition < 0 || Count <= 0 || FPosition >= size) return 0;
  // With 10 bytes and position 8, a request for 5 gets 2.
  const int64_t n = std::min(Count, size - FPosition);
  // The buffer may be this stream's own memory (a stream loaded from itself).
  std::memmove(Buffer, FData.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int64_t TCustomMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  switch (Origin) {
    case soBeginning:
      FPosition = Offset;
      break;
    case soCurrent:
      FPosition += Offset;
      break;
    case soEnd:
      FPosition = Size() + Offset;
      break;
  }
  return FPosition;
}

// Writes the whole content, wherever FPosition stands.
void TCustomMemoryStream::SaveToStream(TStream* Stream) {
  Stream->WriteBuffer(FData.data(), static_cast<int64_t>(FData.size()));
}

void TCustomMemoryStream::SaveToFile(const std::string& FileName) {
  TFileStream file(FileName, fmCreate);
  SaveToStream(&file);
}

QN_DEFINE_CLASS(TMemoryStream);

int64_t TMemoryStream::Write(const void* Buffer, int64_t Count) {
  // The last test keeps FPosition + Count within 64 bits.
  if (FPosition < 0 || Count <= 0 || Count > INT64_MAX - FPosition) return 0;
  const int64_t end = FPosition + Count;
  // The bytes may be this stream's own (a stream saved or copied into
  // itself): growing moves them, so they are found again by their offset.
  const char* from = static_cast<const char*>(Buffer);
  // std::less orders pointers into unrelated memory, where a plain < has no specified result.
  const std::less<const char*> before;
  const bool own = !before(from, FData.data()) && before(from, FData.data() + FData.size());
  const size_t offset = own ? static_cast<size_t>(from - FData.data()) : 0;
  // Grows but never shrinks. After a seek past the end the gap becomes zeros: writing 2 bytes at
  // position 8 of a 4-byte stream zeroes bytes 4 to 7 and makes the size 10.
  if (end > Size()) SetSize(end);
  if (own) from = FData.data() + offset;
  std::memmove(FData.data() + FPosition, from, static_cast<size_t>(Count));
  FPosition = end;
  return Count;
}

// Both ways resize can fail, no memory or a length beyond the container's limit, become the same
// stream error. The position moves only if it would lie past the new end.
void TMemoryStream::SetSize(int64_t NewSize) {
  if (NewSize < 0) throw EStreamError("Invalid stream size");
  try {
    FData.resize(static_cast<size_t>(NewSize));
  } catch (const std::bad_alloc&) {
    throw EStreamError("Out of memory while expanding memory stream");
  } catch (const std::length_error&) {
    throw EStreamError("Out of memory while expanding memory stream");
  }
  if (FPosition > NewSize) FPosition = NewSize;
}

void TMemoryStream::Clear() {
  FData.clear();
  // clear alone keeps the capacity; this asks for the memory to be given back.
  FData.shrink_to_fit();
  FPosition = 0;
}

// Replaces the content with all of Stream, which is rewound first. FPosition stays where it was
// unless the new size cuts it off. The old content is not restored if the read fails.
void TMemoryStream::LoadFromStream(TStream* Stream) {
  Stream->SetPosition(0);
  const int64_t count = Stream->Size();
  SetSize(count);
  Stream->ReadBuffer(FData.data(), count);
}

void TMemoryStream::LoadFromFile(const std::string& FileName) {
  TFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(&file);
}

QN_DEFINE_CLASS(TStringStream);

std::string TStringStream::ReadString(int64_t Count) {
  std::string s;
  if (Count <= 0 || FPosition < 0 || FPosition >= Size()) return s;
  s.resize(static_cast<size_t>(std::min(Count, Size() - FPosition)));
  s.resize(static_cast<size_t>(Read(s.data(), static_cast<int64_t>(s.size()))));
  return s;
}

// ---------------------------------------------------------------------------
// TResourceStream

QN_DEFINE_CLASS(TResourceStream);

// Constant initialization means no start-up code can later reset a loader that was installed
// early.
constinit TQnResourceLoader RtlResourceLoader = nullptr;

namespace {
// "#" and the number, the name of a resource given by number. Appended to
// the mark rather than the mark put before a temporary: GCC 12 at -O3 takes
// the insertion at the front for an overlapping copy and warns.
std::string NumberedName(int Number) {
  std::string name(1, '#');
  name += std::to_string(Number);
  return name;
}
}  // namespace

std::string qnResourceTypeName(const char* ResType) {
  // ResType holds either a small number or the address of a name, so it must not be read as text
  // before this test. A number below 0x10000 other than RT_RCDATA becomes, for example, "#23".
  const auto id = reinterpret_cast<uintptr_t>(ResType);
  if (id < 0x10000) return id == RT_RCDATA ? std::string("RCDATA") : NumberedName(static_cast<int>(id));
  return ResType;
}

TResourceStream::TResourceStream(uintptr_t Instance, const std::string& ResName, const char* ResType) {
  Initialize(Instance, ResName, ResType, ResName);
}

TResourceStream::TResourceStream(TByID, uintptr_t Instance, int ResID, const char* ResType) {
  // The lookup uses "#101" while the error message shows plain 101.
  Initialize(Instance, NumberedName(ResID), ResType, std::to_string(ResID));
}

TResourceStream* TResourceStream::CreateFromID(uintptr_t Instance, int ResID, const char* ResType) {
  return new TResourceStream(TByID{}, Instance, ResID, ResType);
}

void TResourceStream::Initialize(uintptr_t Instance, const std::string& Name, const char* ResType,
                                 const std::string& ShownName) {
  // Without a loader every resource counts as not found.
  if (!RtlResourceLoader || !RtlResourceLoader(Instance, Name, qnResourceTypeName(ResType), FData))
    throw EResNotFound("Resource " + ShownName + " not found");
}

int64_t TResourceStream::Write(const void*, int64_t) {
  throw EStreamError("Can't write to a read-only resource stream");
}

}  // namespace qn
