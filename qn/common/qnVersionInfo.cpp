// See qnVersionInfo.h.
//
// The ELF reader takes only what it needs from the file (header, section
// table, section names, the one section) and checks every offset and size it
// reads against the file's length before it sizes a buffer, since the file may
// be any file a script names.
#include "qn/common/qnVersionInfo.h"

#include <sys/utsname.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/rtl/rtlCodePage.h"
#include "qn/common/qnCommon_Switches.h"

namespace qn {
namespace {

constexpr const char* SectionName = ".qnversion";
// A version block is a few hundred bytes; anything far larger is not one.
constexpr std::uint64_t MaxBlockSize = 1 << 20;

class TElfFile {
 public:
  explicit TElfFile(std::ifstream& F, std::uint64_t Size) : FFile(F), FSize(Size) {}

  // Reads Count bytes at Offset; false when they lie outside the file.
  bool Read(std::uint64_t Offset, std::uint64_t Count, std::string& Out) {
    if (Offset > FSize || Count > FSize - Offset) return false;
    Out.resize(static_cast<size_t>(Count));
    FFile.seekg(static_cast<std::streamoff>(Offset));
    FFile.read(Out.data(), static_cast<std::streamsize>(Count));
    return static_cast<std::uint64_t>(FFile.gcount()) == Count;
  }

 private:
  std::ifstream& FFile;
  std::uint64_t FSize;
};

// Little-endian field of a byte string; the caller has checked the bounds.
std::uint64_t Field(const std::string& S, size_t Offset, size_t Width) {
  std::uint64_t v = 0;
  for (size_t i = Width; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(S[Offset + i]);
  return v;
}

// The leading decimal number of S at Pos; Pos moves past it and one separator.
int NextNumber(const std::string& S, size_t& Pos) {
  int v = 0;
  while (Pos < S.size() && qnIsDigitChar(S[Pos]) && v < 100000000) v = v * 10 + (S[Pos++] - '0');
  if (Pos < S.size() && !qnIsDigitChar(S[Pos])) ++Pos;
  return v;
}

}  // namespace

int qnReadVersionSection(const std::string& FileName, std::string& Block) {
  Block.clear();
  const std::string path = qnCp1250ToUtf8(FileName);
  std::error_code ec;
  const std::uint64_t size = std::filesystem::file_size(path, ec);
  if (ec) return ec.value();
  std::ifstream f(path, std::ios::binary);
  if (!f) return errno ? errno : EACCES;
  TElfFile elf(f, size);

  std::string h;
  if (!elf.Read(0, 64, h) && !elf.Read(0, 52, h)) return ENOEXEC;
  if (h.compare(0, 4, "\x7f" "ELF") != 0 || h[5] != 1) return ENOEXEC;  // little-endian only
  const bool is64 = h[4] == 2;
  if (!is64 && h[4] != 1) return ENOEXEC;
  if (is64 && h.size() < 64) return ENOEXEC;

  const std::uint64_t shoff = is64 ? Field(h, 0x28, 8) : Field(h, 0x20, 4);
  const std::uint64_t shentsize = Field(h, is64 ? 0x3A : 0x2E, 2);
  std::uint64_t shnum = Field(h, is64 ? 0x3C : 0x30, 2);
  std::uint64_t shstrndx = Field(h, is64 ? 0x3E : 0x32, 2);
  const std::uint64_t minEntry = is64 ? 64 : 40;
  if (shoff == 0 || shentsize < minEntry) return ENODATA;

  auto section = [&](std::uint64_t Index, std::string& Entry) {
    return Index < 0x10000000 && elf.Read(shoff + Index * shentsize, minEntry, Entry);
  };
  std::string entry;
  // Extended numbering: the real counts live in section 0.
  if (shnum == 0 || shstrndx == 0xFFFF) {
    if (!section(0, entry)) return ENOEXEC;
    if (shnum == 0) shnum = is64 ? Field(entry, 0x20, 8) : Field(entry, 0x14, 4);
    if (shstrndx == 0xFFFF) shstrndx = Field(entry, is64 ? 0x28 : 0x18, 4);
  }
  // The whole section table lies inside the file, or the file is not a
  // program: a file cut short inside it is refused whichever entry the
  // section sits at.
  if (shoff > size || shnum > (size - shoff) / shentsize) return ENOEXEC;
  if (shstrndx >= shnum || !section(shstrndx, entry)) return ENOEXEC;
  auto offsetOf = [&](const std::string& E) { return is64 ? Field(E, 0x18, 8) : Field(E, 0x10, 4); };
  auto sizeOf = [&](const std::string& E) { return is64 ? Field(E, 0x20, 8) : Field(E, 0x14, 4); };
  std::string names;
  if (sizeOf(entry) > MaxBlockSize * 16 || !elf.Read(offsetOf(entry), sizeOf(entry), names))
    return ENOEXEC;

  const size_t wanted = std::strlen(SectionName) + 1;
  for (std::uint64_t i = 1; i < shnum; ++i) {
    if (!section(i, entry)) return ENOEXEC;
    const std::uint64_t name = Field(entry, 0, 4);
    if (name >= names.size() || names.compare(name, wanted, SectionName, wanted) != 0) continue;
    const std::uint64_t type = Field(entry, 4, 4);
    constexpr std::uint64_t ShtNobits = 8;
    if (type == ShtNobits || sizeOf(entry) == 0 || sizeOf(entry) > MaxBlockSize) return ENODATA;
    if (!elf.Read(offsetOf(entry), sizeOf(entry), Block)) return ENOEXEC;
    return 0;
  }
  return ENODATA;
}

TVersionInfo::TVersionInfo(const std::string& FileName) : FLanguageKey("040504E2") {
  utsname u;
  if (uname(&u) != 0) throw WException("");
  const std::string release = u.release;
  size_t pos = 0;
  FOSMajor = NextNumber(release, pos);
  FOSMinor = NextNumber(release, pos);
  FOSBuild = NextNumber(release, pos) & 0xFFFF;
  FServicePack = u.version;
  FPlatform = 0;

  // The system has no code-page settings of its own to read: its text is code
  // page 1250 throughout and its locale record holds the Czech values, whose
  // OEM code page is 852 and language 0405.
  FLocales = "ACP=1250 OEM=852 LAN=0405 ACP2=1250";

  const std::string file = FileName.empty() ? qnParamItem(0) : FileName;
  try {
    const int code = qnReadVersionSection(file, FVersionBlock);
    if (code != 0) throw WException(std::to_string(code));
  } catch (const WException& e) {
    throw Exception("Cannot obtain versio info about " + file + " [" + e.Message() + "]");
  }
  FFileVersion = StringValue("FileVersion");
}

std::string TVersionInfo::StringValue(const std::string& Name) const {
  const std::string key = "\\StringFileInfo\\" + FLanguageKey + "\\" + Name;
  // Walk the pairs so that a value never matches as a path.
  size_t pos = 0;
  while (pos < FVersionBlock.size()) {
    size_t end = FVersionBlock.find('\0', pos);
    if (end == std::string::npos) break;
    const bool hit = FVersionBlock.compare(pos, end - pos, key) == 0;
    pos = end + 1;
    end = FVersionBlock.find('\0', pos);
    if (end == std::string::npos) end = FVersionBlock.size();
    if (hit) return FVersionBlock.substr(pos, end - pos);
    pos = end + 1;
  }
  return {};
}

}  // namespace qn
