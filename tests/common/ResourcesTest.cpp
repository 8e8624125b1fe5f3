// The program's resources: the common unit points the run-time library's
// resource hook at the program file's appended entries, so a TResourceStream
// reads what the packer appended.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/rtl/rtlStreams.h"
#include "qn/common/qnCommon.h"
#include "qn/common/qnZips.h"
#include "tests/support/qnTestProcess.h"
#include "tests/support/qnTestSupport.h"

namespace qn {
namespace {

namespace fs = std::filesystem;

std::string Temp(const std::string& Name) { return (qnTestRoot() / "tmp" / Name).string(); }

void Put(const std::string& Path, const std::string& Bytes) {
  // The folder is made first because an ofstream does not create missing folders.
  fs::create_directories(fs::path(Path).parent_path());
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // the packer or a resource stream opens it.
  std::ofstream(Path, std::ios::binary) << Bytes;
}

TEST(ProgramResources, TResourceStreamReadsTheProgramFilesEntries) {
  const std::string program = Temp("app.exe");
  // The literal is split because "E" is a hex digit and would otherwise be read as part of the
  // escape.
  Put(program, "\x7f" "ELF image");
  // The length is given because the text ends in two zero bytes; without it the string would stop
  // at the first one, after 8 bytes.
  const std::string logo("\x89PNG\r\n\x1a\n\0\0", 10);
  Put(Temp("logo"), logo);
  Put(Temp("page"), "<p>101</p>");
  const std::string packer = std::string(QN_TOOLS) + "/qnpack.py";
  // The second entry name is written out by hand, which pins the form that a lookup by number 101
  // and type "HTML" has to find.
  ASSERT_EQ(qnTestRun({"/usr/bin/python3", packer, "append", program, qnResourceEntryName("LOGO", "RCDATA"), Temp("logo"),
                       "resources/html/#101", Temp("page")})
                .ExitCode,
            0);
  // "-S" names the packed file as the program, so the lookups below read its entries and not the
  // test program's.
  qnParseCommandLine({"/opt/qn/qnclient", "-S" + program});
  ASSERT_EQ(qnSelfPath(), program);

  TResourceStream s(0, "logo", qnMakeIntResource(RT_RCDATA));
  EXPECT_EQ(s.ReadRest(), logo) << "names compare without letter case";
  std::unique_ptr<TResourceStream> page(TResourceStream::CreateFromID(0, 101, "HTML"));
  EXPECT_EQ(page->ReadRest(), "<p>101</p>");
  try {
    // The constructor itself has to throw; the line after it is reached only when the missing name
    // was accepted.
    TResourceStream(0, "MISSING", qnMakeIntResource(RT_RCDATA));
    ADD_FAILURE() << "found";
  } catch (const EResNotFound& e) {
    EXPECT_EQ(e.Message(), "Resource MISSING not found");
  }
}

TEST(ProgramResources, AProgramFileWithoutEntriesHasNoResourcesAndAMissingOneIsAnError) {
  const std::string program = Temp("plain.exe");
  Put(program, "\x7f" "ELF image without entries");
  qnParseCommandLine({"/opt/qn/qnclient", "-S" + program});
  EXPECT_THROW(TResourceStream(0, "LOGO", qnMakeIntResource(RT_RCDATA)), EResNotFound);
  // No file was written under this name, so opening it fails with EFOpenError, while a readable
  // file without the entry gives EResNotFound.
  qnParseCommandLine({"/opt/qn/qnclient", "-S" + Temp("gone.exe")});
  EXPECT_THROW(TResourceStream(0, "LOGO", qnMakeIntResource(RT_RCDATA)), EFOpenError);
}

}  // namespace
}  // namespace qn
