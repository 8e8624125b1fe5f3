// Version information of a program file and of the operating system.
//
// The version block is written by the build into the ELF section ".qnversion"
// of each program (cmake/qnVersionBlock.cmake): NUL-terminated pairs of a
// string path ("\StringFileInfo\040504E2\FileVersion") and its value. Strings
// are read under the Czech, code page 1250 language key "040504E2", as the
// block was always laid out.
//
// The operating system's version comes from uname(): major, minor and build
// from the kernel release ("6.1.76-..." gives 6, 1, 76), the service-pack text
// from the kernel's version line.
//
// The locale description is that of the Czech code-page setting the system
// is built on ("ACP=1250 OEM=852 LAN=0405 ACP2=1250"): nothing on Linux holds
// code-page numbers to read.
//
// The constructor does all the reading; the object is immutable afterwards.
#pragma once

#include <cstdint>
#include <string>

#include "platform/rtl/rtlExceptions.h"

namespace qn {

// Failure of an operating-system query of this unit.
QN_EXCEPTION_CLASS(WException, Exception);

class TVersionInfo {
 public:
  // Reads the OS version, the locales and the version block of FileName
  // (cp1250 path; the program file when empty). A file without a version
  // block or that cannot be read raises "Cannot obtain versio info about " +
  // file + " [" + errno value + "]"; a failed OS query raises WException.
  explicit TVersionInfo(const std::string& FileName = {});
  virtual ~TVersionInfo() = default;

  // The string Name of the block under the language key; empty when absent.
  std::string StringValue(const std::string& Name) const;

  const std::string& VersionBlock() const { return FVersionBlock; }
  const std::string& LanguageKey() const { return FLanguageKey; }
  int OSMajor() const { return FOSMajor; }
  int OSMinor() const { return FOSMinor; }
  int OSBuild() const { return FOSBuild; }
  const std::string& ServicePack() const { return FServicePack; }
  // The platform identifier: uname() has none, so always 0.
  std::uint8_t Platform() const { return FPlatform; }
  const std::string& Locales() const { return FLocales; }
  const std::string& FileVersion() const { return FFileVersion; }

 private:
  std::string FVersionBlock;
  std::string FLanguageKey;
  int FOSMajor = 0;
  int FOSMinor = 0;
  int FOSBuild = 0;
  std::string FServicePack;
  std::uint8_t FPlatform = 0;
  std::string FLocales;
  std::string FFileVersion;
};

// Reads the ".qnversion" section of an ELF file (cp1250 path). Returns 0 and
// fills Block, or the errno value of the failure: the file's own error when it
// cannot be opened or read, ENOEXEC when it is no ELF file, ENODATA when it
// holds no version block.
int qnReadVersionSection(const std::string& FileName, std::string& Block);

}  // namespace qn
