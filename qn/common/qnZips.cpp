// See qnZips.h.
#include "qn/common/qnZips.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "platform/rtl/rtlCodePage.h"
#include "qn/common/qnCommon_Files.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/common/qnCommon_Texts.h"

namespace qn {
namespace {

constexpr std::string_view EntryMagic = "qnZip";
constexpr std::size_t TrailerSize = 9;  // start offset and magic
constexpr unsigned char NameTerminator = 0x83;
// The bound is shared by entry data, stream text and inflated output. The tests use ">", so
// exactly 2 GiB still passes.
constexpr std::size_t MaxText = std::size_t(1) << 31;  // 2 GiB
constexpr std::size_t InflateChunk = 32768;  // a slice of output; the text grows by it

// A file opened read-only, closed on every path.
class TReadFile {
 public:
  // Opens the file and takes its size once; the bounds checks of qnReadAppendedEntry rest on that
  // size.
  explicit TReadFile(const std::string& Path) : FPath(Path) {
    FHandle = ::open(qnNativePath(Path).c_str(), O_RDONLY | O_CLOEXEC);
    if (FHandle < 0) RaiseOpen(errno);
    struct stat st {};
    if (fstat(FHandle, &st) != 0) RaiseOpen(errno);
    // A read-only open succeeds on a directory, so it is refused here with the code a failed open
    // would give.
    if (S_ISDIR(st.st_mode)) RaiseOpen(EISDIR);
    FSize = static_cast<std::uint64_t>(st.st_size);
  }
  ~TReadFile() {
    if (FHandle >= 0) ::close(FHandle);
  }
  TReadFile(const TReadFile&) = delete;
  TReadFile& operator=(const TReadFile&) = delete;

  std::uint64_t Size() const { return FSize; }

  // Exactly Length bytes at Offset, or EReadError.
  void ReadAt(std::uint64_t Offset, void* Buffer, std::size_t Length) const {
    auto* out = static_cast<char*>(Buffer);
    // pread may return fewer bytes than asked, so the loop goes on from where it stopped, and an
    // interrupted call is repeated. A return of 0 is the end of the file before Length bytes came,
    // which is an error too.
    while (Length > 0) {
      const ssize_t n = ::pread(FHandle, out, Length, static_cast<off_t>(Offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw EReadError("Stream read error");
      out += n;
      Offset += static_cast<std::uint64_t>(n);
      Length -= static_cast<std::size_t>(n);
    }
  }

 private:
  [[noreturn]] void RaiseOpen(int Code) {
    const int saved = Code;
    // A constructor that throws gets no destructor call, so the handle must be closed here.
    if (FHandle >= 0) ::close(FHandle);
    FHandle = -1;
    throw EFOpenError("Cannot open file \"" + FPath + "\". " + qnSysErrorMessage(saved));
  }

  std::string FPath;
  int FHandle = -1;
  std::uint64_t FSize = 0;
};

std::uint32_t Le32(const unsigned char* P) {
  // Each byte is widened to unsigned before its shift, so a top byte of 0x80 or more cannot
  // overflow a signed int. Example: 10 02 00 00 (hex) gives 0x210, that is 528.
  return std::uint32_t(P[0]) | std::uint32_t(P[1]) << 8 | std::uint32_t(P[2]) << 16 | std::uint32_t(P[3]) << 24;
}

[[noreturn]] void RaiseCorrupted() { throw Exception("File corrupted"); }

// XOR of byte i with (i + 1) mod 256: its own inverse.
std::string Scramble(std::string_view S) {
  std::string out(S);
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Byte 0 is XORed with 1 and byte 254 with 255; byte 255 meets 0 and stays as it is, and byte
    // 256 starts again with 1.
    out[i] = static_cast<char>(static_cast<unsigned char>(out[i]) ^ static_cast<unsigned char>((i + 1) & 0xFF));
  }
  return out;
}

std::string ZlibText(int Code, const z_stream& Z) {
  if (Z.msg) return Z.msg;
  return zError(Code);
}

}  // namespace

bool qnReadAppendedEntry(const std::string& Path, const std::string& Name, std::string& Data) {
  Data.clear();
  TReadFile file(Path);
  // The end of the entry under test, exclusive. Entries lie back to back, so the start of one is
  // the end of the one before it.
  std::uint64_t end = file.Size();
  for (;;) {
    // Keeps the unsigned subtraction below from wrapping.
    if (end < TrailerSize) return false;
    unsigned char trailer[TrailerSize];
    file.ReadAt(end - TrailerSize, trailer, TrailerSize);
    if (std::string_view(reinterpret_cast<const char*>(trailer) + 4, 5) != EntryMagic) return false;
    // Stored in 32 bits but held in 64, so the sums below cannot wrap.
    const std::uint64_t start = Le32(trailer);
    // The entry's start must leave room for its length word before the
    // trailer; anything else would give a negative data length.
    if (start + 2 > end - TrailerSize) RaiseCorrupted();
    unsigned char lengthWord[2];
    file.ReadAt(start, lengthWord, 2);
    const std::size_t n = std::size_t(lengthWord[0]) | std::size_t(lengthWord[1]) << 8;
    // N counts the terminator, so 0 is never valid, and field.back() below needs at least one
    // byte.
    if (n == 0 || start + 2 + n > end - TrailerSize) RaiseCorrupted();
    std::string field(n, '\0');
    file.ReadAt(start + 2, field.data(), n);
    if (static_cast<unsigned char>(field.back()) != NameTerminator) RaiseCorrupted();
    field.pop_back();
    if (qnAnsiSameText(field, Name)) {
      // Example: start 100, name "LOGO" (N = 5) and 20 data bytes put end at 136, and 136 - 100 -
      // 9 - 2 - 5 = 20. The check on N above keeps this from going below zero.
      const std::uint64_t dataLength = end - start - TrailerSize - 2 - n;
      if (dataLength > MaxText) throw ERangeError("Range check error");
      Data.resize(static_cast<std::size_t>(dataLength));
      file.ReadAt(start + 2 + n, Data.data(), Data.size());
      return true;
    }
    if (start == 0) return false;
    // The checks above put start at least 12 bytes before end, so end shrinks every round and the
    // walk must finish.
    end = start;
  }
}

std::string qnResourceEntryName(const std::string& Name, const std::string& Type) {
  return "resources/" + Type + "/" + Name;
}

bool qnListAppendedEntries(const std::string&, const std::string&, std::string& Text) {
  Text.clear();
  return true;
}

void qnReadStreamText(std::istream& Stream, std::string& Text, const std::string& Path) {
  qnTrace(">>>" + Path.substr(0, 128) + "...");
  Text.clear();
  // Read straight into the text, a chunk at a time: no buffer on the stack,
  // which a script deep in nested runs may not have to spare.
  constexpr std::size_t kChunk = 65536;
  while (Stream) {
    const std::size_t at = Text.size();
    Text.resize(at + kChunk);
    Stream.read(Text.data() + at, kChunk);
    // The last read is usually short; gcount cuts the text back to what really arrived.
    Text.resize(at + static_cast<std::size_t>(Stream.gcount()));
    if (Text.size() > MaxText) throw ERangeError("Range check error");
  }
  // End of file also sets the fail bit, so only the bad bit tells a real read error from the
  // normal end.
  if (Stream.bad()) throw EReadError("Stream read error");
}

std::string qnReadFile(const std::string& Path) { return qnFileToString(Path); }

void qnWriteFile(const std::string& Path, std::string_view Text) { qnReplaceFile(Path, Text); }

void qnSafeWriteFile(const std::string& Path, std::string_view Text) {
  qnReplaceFile(Path, Text, TQnWriteWay::MoveAside);
}

std::string qnListFolderFiles(const std::string& FolderPath) {
  std::string out;
  std::error_code ec;
  std::filesystem::directory_iterator it(qnNativePath(FolderPath), ec);
  // A folder that cannot be opened lists as empty, the same as one without plain files.
  if (ec) return out;
  // The file system enumerates in no useful order; listings come out in
  // case-insensitive name order, as the embedded archive lists its folders.
  std::vector<std::pair<std::string, std::string>> names;
  for (const std::filesystem::directory_entry& e : it) {
    std::error_code fec;
    if (!e.is_regular_file(fec)) continue;
    std::string name = qnUtf8ToCp1250(e.path().filename().string());
    // std::move is only a cast here; the name moves when the pair is built, after qnUpperCase has
    // read it.
    names.emplace_back(qnUpperCase(name), std::move(name));
  }
  // Pairs compare by the upper-case key first, then by the name itself, so "A.txt" comes before
  // "a.txt" in every run.
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    if (!out.empty()) out += "\r\n";
    out += n.second;
  }
  return out;
}

std::string qnCompressString(std::string_view Text) {
  // Goes in as the buffer's capacity, the worst case for this input, and comes back as the length
  // written, to which the text is then cut.
  uLongf size = compressBound(static_cast<uLong>(Text.size()));
  std::string out(size, '\0');
  const int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(Text.data()),
                           static_cast<uLong>(Text.size()), 6);
  if (rc != Z_OK) throw EZCompressionError(zError(rc));
  out.resize(size);
  return out;
}

std::string qnDecompressString(std::string_view Stream) {
  if (Stream.empty()) return {};
  z_stream z{};
  int rc = inflateInit(&z);
  if (rc != Z_OK) throw EZDecompressionError(ZlibText(rc, z));
  std::string out;
  // Not zero-filled: inflate writes what is read from it.
  const std::unique_ptr<char[]> chunk(new char[InflateChunk]);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Stream.data()));
  std::size_t inLeft = Stream.size();
  for (;;) {
    // avail_in is 32 bits wide: feed long inputs in slices.
    if (z.avail_in == 0 && inLeft > 0) {
      z.avail_in = static_cast<uInt>(std::min<std::size_t>(inLeft, std::numeric_limits<uInt>::max()));
      inLeft -= z.avail_in;
    }
    z.next_out = reinterpret_cast<Bytef*>(chunk.get());
    z.avail_out = static_cast<uInt>(InflateChunk);
    rc = inflate(&z, Z_NO_FLUSH);
    const std::size_t got = InflateChunk - z.avail_out;
    // Z_BUF_ERROR without output means that inflate could make no progress, which here is a stream
    // cut short.
    if (rc != Z_OK && rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && got > 0)) {
      const std::string text = rc == Z_BUF_ERROR ? "unexpected end of compressed data" : ZlibText(rc, z);
      inflateEnd(&z);
      throw EZDecompressionError(text);
    }
    if (out.size() + got > MaxText) {
      inflateEnd(&z);
      throw EZDecompressionError("inflated text too large");
    }
    out.append(chunk.get(), got);
    if (rc == Z_STREAM_END) break;
    // inflate can take the last input, return Z_OK and produce nothing, for instance when only the
    // two header bytes are present. Such a stream ends here.
    if (got == 0 && z.avail_in == 0 && inLeft == 0) {
      inflateEnd(&z);
      throw EZDecompressionError("unexpected end of compressed data");
    }
  }
  inflateEnd(&z);
  return out;
}

bool qnIsEncodedDocument(std::string_view Text) {
  // The smallest match is "qn01qn". The length test also keeps Size - 6 in qnDecodeDocument from
  // wrapping.
  return Text.size() >= 6 && Text.substr(0, 4) == "qn01" && Text.substr(Text.size() - 2) == "qn";
}

std::string qnEncodeDocument(std::string_view Text) { return "qn01" + Scramble(qnCompressString(Text)) + "qn"; }

std::string qnDecodeDocument(std::string_view Text) {
  if (!qnIsEncodedDocument(Text)) throw Exception("Document not encoded");
  // Undoes the encoding in reverse order: drops 4 bytes in front and 2 behind, unscrambles, then
  // inflates.
  return qnDecompressString(Scramble(Text.substr(4, Text.size() - 6)));
}

void qnEncodeDocumentFile(const std::string& Path) {
  const std::string text = qnReadFile(Path);
  // Encoding twice would leave a file whose single decoding is still the scrambled form.
  if (qnIsEncodedDocument(text)) return;
  qnSafeWriteFile(Path, qnEncodeDocument(text));
}

}  // namespace qn
