// Memory, string and file streams: positions, errors, file modes and names.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlStreams.h"
#include "tests/platform/ExpectMessage.h"
#include "tests/support/qnTestSupport.h"

namespace qn {
namespace {

namespace fs = std::filesystem;

// A path under the test folder, as code-page-1250 text.
std::string TempName(std::string_view Utf8Name) {
  return qnUtf8ToCp1250((qnTestRoot() / "tmp" / std::string(Utf8Name)).string());
}

// Reads through the standard library, so the check does not depend on the streams under test. A
// file that cannot be opened also gives an empty string.
std::string FileBytes(const std::string& Cp1250Name) {
  std::ifstream in(qnCp1250ToUtf8(Cp1250Name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(MemoryStream, PositionsSizesAndGaps) {
  TMemoryStream m;
  m.WriteString("hello");
  EXPECT_EQ(m.Position(), 5);
  EXPECT_EQ(m.Size(), 5);
  m.SetPosition(3);
  EXPECT_EQ(m.Position(), 3);
  char buf[8] = {};
  // Read returns a short count at the end, 2 of the 8 bytes asked for, and then 0; it does not
  // raise.
  EXPECT_EQ(m.Read(buf, 8), 2);
  EXPECT_EQ(std::string(buf, 2), "lo");
  EXPECT_EQ(m.Read(buf, 8), 0);

  // Writing past the end fills the gap with zeros.
  EXPECT_EQ(m.Seek(2, soEnd), 7);
  // The size was 5 and the position is 7, so bytes 5 and 6 become zero and the size grows to 8.
  m.WriteString("!");
  EXPECT_EQ(std::string(m.Memory(), 8), std::string("hello\0\0!", 8));
  // Before the start nothing moves.
  m.SetPosition(-4);
  EXPECT_EQ(m.Read(buf, 1), 0);
  EXPECT_EQ(m.Write("x", 1), 0);
  EXPECT_EQ(m.Size(), 8);
  // The negative position was kept, not clamped: -4 + 3 gives -1.
  EXPECT_EQ(m.Seek(3, soCurrent), -1);

  // Shrinking pulls a position beyond the end back.
  m.SetPosition(8);
  m.SetSize(4);
  EXPECT_EQ(m.Position(), 4);
  EXPECT_EQ(std::string(m.Memory(), 4), "hell");
  EXPECT_THROW(m.SetSize(-1), EStreamError);
  m.Clear();
  EXPECT_EQ(m.Size(), 0);
  EXPECT_EQ(m.Position(), 0);
}

TEST(MemoryStream, BufferErrorsAndCopy) {
  TStringStream src("0123456789");
  char buf[16];
  src.SetPosition(8);
  // Only two bytes are left after position 8. Where Read would return 2, ReadBuffer raises.
  ExpectMessage<EReadError>([&] { src.ReadBuffer(buf, 3); }, "Stream read error");
  src.SetPosition(0);
  src.ReadBuffer(buf, 0);  // nothing asked, nothing raised

  TMemoryStream dst;
  src.SetPosition(7);
  EXPECT_EQ(dst.CopyFrom(&src, 0), 10);  // 0: all of it, from the start
  EXPECT_EQ(std::string(dst.Memory(), 10), "0123456789");
  src.SetPosition(4);
  // A count above 0 copies from the source's current position and appends at the target's, which
  // the first copy left at 10.
  EXPECT_EQ(dst.CopyFrom(&src, 3), 3);
  EXPECT_EQ(std::string(dst.Memory(), 13), "0123456789456");
  EXPECT_EQ(src.Position(), 7);
  // The source stands at 7 of 10, so three bytes are left and four cannot be had.
  EXPECT_THROW(dst.CopyFrom(&src, 4), EReadError);
  EXPECT_THROW(dst.CopyFrom(&src, -1), EReadError);

  // A large copy crosses the chunk size.
  TMemoryStream big, copy;
  big.SetSize(200000);
  for (int64_t i = 0; i < big.Size(); ++i) big.Memory()[i] = static_cast<char>(i * 7);
  EXPECT_EQ(copy.CopyFrom(&big, 0), 200000);
  EXPECT_EQ(std::string(copy.Memory(), 200000), std::string(big.Memory(), 200000));
}

// A memory stream written from its own memory: growing it moves that memory.
TEST(MemoryStream, WrittenAndReadFromItself) {
  TStringStream m(std::string(40, 'a') + std::string(40, 'b'));
  m.SetPosition(m.Size());
  // SaveToStream writes the whole content at the target's position. As that is the end of the same
  // stream, each call doubles it: 80, 160, 320 bytes.
  m.SaveToStream(&m);
  m.SaveToStream(&m);
  const std::string once = std::string(40, 'a') + std::string(40, 'b');
  EXPECT_EQ(m.DataString(), once + once + once + once);

  m.LoadFromStream(&m);
  EXPECT_EQ(m.DataString(), once + once + once + once);

  // Overlapping ranges of the same memory, both ways.
  TStringStream t("0123456789");
  t.SetPosition(2);
  // Copies "012345" from offset 0 to offset 2. A plain forward byte loop would read bytes it had
  // just written and give 0101010189.
  t.WriteBuffer(t.Memory(), 6);
  EXPECT_EQ(t.DataString(), "0101234589");
  t.SetPosition(0);
  // The other direction: the seven bytes from offset 3, "1234589", move to the start and the last
  // three stay.
  t.WriteBuffer(t.Memory() + 3, 7);
  EXPECT_EQ(t.DataString(), "1234589589");
  t.SetPosition(1);
  // Here the stream's own memory is the target: bytes 1 to 4, "2345", land at offset 0.
  t.ReadBuffer(t.Memory(), 4);
  EXPECT_EQ(t.DataString(), "2345589589");
}

TEST(StringStream, ReadsAndOverwrites) {
  TStringStream s("Příliš");  // bytes, whatever they are
  s.SetPosition(2);
  EXPECT_EQ(s.ReadString(3), std::string("Příliš").substr(2, 3));
  TStringStream t("abcdef");
  t.SetPosition(1);
  t.WriteString("XY");  // overwrites in place; the rest stays
  EXPECT_EQ(t.DataString(), "aXYdef");
  // The write left the position at 3. Asking for more than remains gives just the rest.
  EXPECT_EQ(t.ReadString(100), "def");
  EXPECT_EQ(t.ReadString(1), "");
  t.SetPosition(-1);
  EXPECT_EQ(t.ReadString(2), "");
  EXPECT_STREQ(t.ClassName(), "TStringStream");
  EXPECT_TRUE(t.InheritsFrom<TStream>());
}

TEST(FileStream, CreateWriteReadAndResize) {
  const std::string name = TempName("data.bin");
  {
    // Each block ends by closing the file, so that the next one can open it and FileBytes sees
    // what was written.
    TFileStream f(name, fmCreate | fmShareExclusive);
    f.WriteString("abcdef");
    EXPECT_EQ(f.Size(), 6);
    EXPECT_EQ(f.FileName(), name);
  }
  EXPECT_EQ(FileBytes(name), "abcdef");
  {
    TFileStream f(name, fmOpenReadWrite | fmShareDenyNone);
    f.SetPosition(2);
    f.WriteString("XY");
    f.SetSize(5);
    // After writing XY the position was 4, still inside the file, yet SetSize moves it to the new
    // end, 5.
    EXPECT_EQ(f.Position(), 5);
    f.SetPosition(0);
    EXPECT_EQ(f.ReadRest(), "abXYe");
  }
  {
    TFileStream f(name, fmOpenRead | fmShareDenyWrite);
    char c;
    // On a stream opened for reading, Write reports 0 bytes and only WriteBuffer turns that into
    // an error.
    EXPECT_EQ(f.Write("z", 1), 0);
    ExpectMessage<EWriteError>([&] { f.WriteBuffer("z", 1); }, "Stream write error");
    EXPECT_EQ(f.Read(&c, 1), 1);
    EXPECT_EQ(c, 'a');
    EXPECT_EQ(f.Seek(-1, soEnd), 4);
  }
  {
    TFileStream f(name, fmOpenWrite);
    char c;
    EXPECT_EQ(f.Read(&c, 1), 0);
    // fmOpenWrite does not truncate: only the first byte changes, and abXYe becomes WbXYe.
    f.WriteString("W");
  }
  EXPECT_EQ(FileBytes(name), "WbXYe");
  {
    TFileStream f(name, fmCreate);  // truncates
  }
  EXPECT_EQ(FileBytes(name), "");
}

TEST(FileStream, ModeFollowsTheUmask) {
  for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
    // The umask belongs to the whole process, so the old one is put back as soon as the file
    // exists.
    const mode_t old = ::umask(mask);
    // Each mask gets its own file, because the mask applies only when a file is created.
    const std::string name = TempName("mode" + std::to_string(mask));
    { TFileStream f(name, fmCreate); }
    ::umask(old);
    struct stat st;
    ASSERT_EQ(::stat(qnCp1250ToUtf8(name).c_str(), &st), 0);
    // For example, 0666 with mask 022 gives 0644, and with 077 it gives 0600.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << mask;
  }
}

TEST(FileStream, NamesAreCodePage1250) {
  const std::string name = TempName("Příliš žluťoučký.txt");
  EXPECT_NE(name.find("P\xF8\xED", 0), std::string::npos);  // really cp1250
  {
    TFileStream f(name, fmCreate);
    f.WriteString("x");
  }
  // The stream takes a code-page-1250 name, but on disk the file has the UTF-8 one.
  EXPECT_TRUE(fs::exists(qnTestRoot() / "tmp" / "Příliš žluťoučký.txt"));
  TMemoryStream m;
  m.LoadFromFile(name);
  EXPECT_EQ(std::string(m.Memory(), 1), "x");
  EXPECT_EQ(m.Position(), 0);  // loading leaves the position alone
  // Without this seek "yz" would overwrite the x at position 0.
  m.Seek(0, soEnd);
  m.WriteString("yz");
  // The position is at the end here, and still the whole content is saved.
  m.SaveToFile(TempName("copy.txt"));
  EXPECT_EQ(FileBytes(TempName("copy.txt")), "xyz");
}

TEST(FileStream, OpenAndCreateErrors) {
  const std::string missing = TempName("nope/none.txt");
  const std::string folder = TempName("");
  // Linux lets a folder be opened for reading, so "Is a directory" in that mode needs a check
  // beyond the open call. Mode 3 is none of read, write or read-write.
  struct {
    std::string name;
    uint16_t mode;
    std::string message;
    bool create;
  } cases[] = {
      {missing, fmOpenRead, "Cannot open file \"" + missing + "\". No such file or directory", false},
      {missing, fmOpenReadWrite | fmShareDenyWrite,
       "Cannot open file \"" + missing + "\". No such file or directory", false},
      {missing, fmCreate, "Cannot create file \"" + missing + "\". No such file or directory", true},
      {folder, fmOpenRead, "Cannot open file \"" + folder + "\". Is a directory", false},
      {folder, fmOpenWrite, "Cannot open file \"" + folder + "\". Is a directory", false},
      {folder, 3, "Cannot open file \"" + folder + "\". Invalid argument", false},
  };
  for (auto& c : cases) {
    try {
      TFileStream f(c.name, c.mode);
      ADD_FAILURE() << c.message;
    } catch (const EFCreateError& e) {
      // The create flag tells which exception class is expected, since each handler accepts only
      // its own kind of row.
      EXPECT_TRUE(c.create) << c.message;
      EXPECT_EQ(e.Message(), c.message);
    } catch (const EFOpenError& e) {
      EXPECT_FALSE(c.create) << c.message;
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  TMemoryStream m;
  EXPECT_THROW(m.LoadFromFile(missing), EFOpenError);
}

TEST(Stream, BaseCannotResizeAndDescriptors) {
  THandleStream h(-1);
  EXPECT_EQ(h.Read(nullptr, 0), 0);
  char c;
  EXPECT_EQ(h.Read(&c, 1), 0);  // a bad descriptor reads nothing
  EXPECT_THROW(h.ReadBuffer(&c, 1), EReadError);
  // The abstract base and the file stream have no factory, so they cannot be created through their
  // class records; TMemoryStream can, as shown below.
  EXPECT_EQ(TStream::StaticClass()->Factory, nullptr);
  EXPECT_EQ(TFileStream::StaticClass()->Factory, nullptr);
  EXPECT_STREQ(TFileStream::StaticClass()->Parent->ClassName, "THandleStream");
  std::unique_ptr<TObject> m(TMemoryStream::StaticClass()->Create());
  EXPECT_STREQ(m->ClassName(), "TMemoryStream");
  EXPECT_TRUE(m->InheritsFrom<TCustomMemoryStream>());
}

}  // namespace
}  // namespace qn
