// Appended entries (built by the packer tool, read back here), whole-file
// reads and writes, zlib strings and the scrambled document form. Python's
// zlib is the reference for the compressed bytes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/rtl/rtlCodePage.h"
#include "qn/common/qnCommon_Hashes.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/common/qnZips.h"
#include "tests/support/qnTestProcess.h"
#include "tests/support/qnTestSupport.h"

using namespace qn;
namespace fs = std::filesystem;

namespace {

// Checks named entries appended to a file, zlib strings, the scrambled document form and
// whole-file helpers. Pack has the packer script build containers that qnReadAppendedEntry reads
// back, while byte strings written by hand supply damaged ones. PythonCompress gives the bytes our
// compression must equal. Put and Get touch files without the functions under test, so an error in
// those cannot hide itself, and Temp places the files below the test root.
const std::string Packer = std::string(QN_TOOLS) + "/qnpack.py";

std::string Temp(const std::string& Name) { return (qnTestRoot() / "tmp" / Name).string(); }

// Creates the parent folders first, since ofstream does not, and replaces any earlier content. The
// stream is a temporary that closes at the end of its statement, so the bytes can be read once Put
// returns.
void Put(const std::string& Path, const std::string& Bytes) {
  fs::create_directories(fs::path(Path).parent_path());
  std::ofstream(Path, std::ios::binary) << Bytes;
}

// A file that cannot be opened reads as empty text, not as an error.
std::string Get(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Appends entries with the packer; each pair is (name in UTF-8, data).
void Pack(const std::string& Target, const std::vector<std::pair<std::string, std::string>>& Entries) {
  std::vector<std::string> args = {"/usr/bin/python3", Packer, "append", Target};
  int i = 0;
  for (const auto& [name, data] : Entries) {
    // The source file is named by position, so the entry name may hold characters that would not
    // suit a path.
    const std::string source = Temp("entry" + std::to_string(i++));
    Put(source, data);
    args.push_back(name);
    args.push_back(source);
  }
  // ASSERT returns from Pack alone; the calling test goes on and fails at its own checks.
  ASSERT_EQ(qnTestRun(args).ExitCode, 0);
}

std::string PythonCompress(const std::string& Data) {
  const TQnProcessResult r = qnTestRun(
      {"/usr/bin/python3", "-c", "import sys, zlib; sys.stdout.buffer.write(zlib.compress(sys.stdin.buffer.read(), 6))"}, Data);
  // ASSERT needs a function that returns void, so this has to be EXPECT.
  EXPECT_EQ(r.ExitCode, 0);
  return r.Output;
}

// The same N and Seed give the same bytes on each run, so a failure can be repeated. The unsigned
// arithmetic wraps by definition, and the top byte is taken because the low bits of such a
// generator repeat after short periods.
std::string Noise(std::size_t N, std::uint32_t Seed) {
  std::string s(N, '\0');
  for (char& c : s) {
    Seed = Seed * 1664525u + 1013904223u;
    c = static_cast<char>(Seed >> 24);
  }
  return s;
}

// Runs F and returns the message of the E it raises. An exception of another type passes through
// and fails the test; a normal return gives a text that no test expects.
template <class E>
std::string MessageOf(const std::function<void()>& F) {
  try {
    F();
  } catch (const E& e) {
    return e.Message();
  }
  return "(nothing raised)";
}

// CollectTrace is a plain function without an object to write to, so the lines gather here and the
// test clears them first.
std::vector<std::string> TraceLines;
void CollectTrace(const std::string& Msg, int) { TraceLines.push_back(Msg); }

}  // namespace

TEST(AppendedEntries, ThePackersEntriesReadBack) {
  const std::string program = Temp("program.bin");
  // The literal is split because E is a hex digit and would be read as part of the escape.
  Put(program, "\x7f" "ELF and the rest of an executable image");
  // More than 65535 bytes, so a data length held in 16 bits would show.
  const std::string binary = Noise(70000, 7);
  Pack(program, {{"desktop.xml", "<desktop/>"},
                 {"binary", binary},
                 {"empty", ""},
                 {"žluťoučký", "czech name"},
                 {"Desktop.XML", "<shadowing/>"}});
  // Names match without regard to letter case, Czech letters in code page 1250 included.
  const struct {
    std::string Name;
    bool Found;
    std::string Data;
  } cases[] = {
      {"desktop.xml", true, "<shadowing/>"},  // the later entry wins
      {"DESKTOP.xml", true, "<shadowing/>"},
      {"binary", true, binary},
      {"empty", true, ""},
      {qnUtf8ToCp1250("ŽLUŤOUČKÝ"), true, "czech name"},
      {"missing", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    // The stale text shows that a miss clears the output.
    std::string data = "stale";
    EXPECT_EQ(qnReadAppendedEntry(program, c.Name, data), c.Found) << qnCp1250ToUtf8(c.Name);
    EXPECT_EQ(data, c.Data) << qnCp1250ToUtf8(c.Name);
  }
  // System path forms reach the same file.
  std::string data;
  std::string backslashed = "FILE:" + program;
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  EXPECT_TRUE(qnReadAppendedEntry(backslashed, "empty", data));
}

TEST(AppendedEntries, EmbeddedArchiveAndCheckValue) {
  const std::string folder = Temp("app");
  Put(folder + "/desktop.xml", "<desktop/>");
  Put(folder + "/help/index.html", "<p>help</p>");
  Put(folder + "/switches", "T=1\n");
  const std::string program = Temp("qnclient");
  Put(program, "image");
  ASSERT_EQ(qnTestRun({"/usr/bin/python3", Packer, "embed", program, folder}).ExitCode, 0);
  const TQnProcessResult text = qnTestRun({"/usr/bin/python3", Packer, "archive", folder, "/dev/stdout"});
  ASSERT_EQ(text.ExitCode, 0);
  // A file is written as [name|length|bytes] and a folder as {name|length|content}. The 27 counts
  // the whole of [index.html|11|<p>help</p>] with its brackets.
  EXPECT_EQ(text.Output, "[desktop.xml|10|<desktop/>]{help|27|[index.html|11|<p>help</p>]}[switches|4|T=1\n]")
      << "folders and files in name order";

  std::string archive, check;
  // Embedding adds two entries, the compressed archive and the MD5 of its uncompressed text.
  // Letter case does not count in names, so it is the additional S$ that keeps the two apart.
  ASSERT_TRUE(qnReadAppendedEntry(program, "$l$f$s$", archive));
  ASSERT_TRUE(qnReadAppendedEntry(program, "$L$F$S$S$", check));
  EXPECT_EQ(qnDecompressString(archive), text.Output);
  EXPECT_EQ(check, qnMd5(text.Output));
}

TEST(AppendedEntries, FilesWithoutTrailerHoldNoEntries) {
  // A trailer is nine bytes, a four-byte start and qnZip. The last case has the right length but
  // the wrong ending: its explicit 9 keeps the leading zeros and takes in the literal's closing
  // zero.
  for (const std::string& content : {std::string(), std::string("qnZip"), std::string("12345678"),
                                     std::string("plain file ending in qnZi"), std::string("\0\0\0\0qnZi", 9)}) {
    const std::string path = Temp("plain");
    Put(path, content);
    std::string data = "x";
    EXPECT_FALSE(qnReadAppendedEntry(path, "a", data)) << content;
    EXPECT_EQ(data, "");
  }
}

// Offsets and lengths that do not fit the file are refused before use.
TEST(AppendedEntries, CorruptedEntries) {
  // Numbers in the container have the low byte first: 1000 becomes E8 03 00 00.
  auto le32 = [](std::uint32_t v) {
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  };
  // An entry is a two-byte length, a name field of that length ending in \x83, the data, and a
  // trailer with the entry's start. In the case one byte into the trailer, length 4 makes the
  // field end at 2 + 4 = 6 while the trailer begins at 5.
  const struct {
    const char* What;
    std::string Bytes;
  } cases[] = {
      {"start past the end", "abcd" + le32(1000) + "qnZip"},
      {"start inside the trailer", "abcd" + le32(6) + "qnZip"},
      {"start at the trailer", "abcd" + le32(4) + "qnZip"},
      {"empty name field", std::string("\0\0", 2) + "data" + le32(0) + "qnZip"},
      {"name without terminator", std::string("\3\0ab", 4) + "X" + "data" + le32(0) + "qnZip"},
      {"name field past the trailer", std::string("\x40\0ab", 4) + le32(0) + "qnZip"},
      {"negative start", "abcd" + le32(0xFFFFFFF0u) + "qnZip"},
      {"name field one byte into the trailer", std::string("\4\0ab\x83", 5) + le32(0) + "qnZip"},
      // The trailer in front of the second entry points past that entry's
      // start, which would make the walk go forwards.
      {"earlier start beyond the later entry", le32(40) + "qnZip" + std::string("\3\0ab\x83", 5) + le32(9) + "qnZip"},
  };
  for (const auto& c : cases) {
    const std::string path = Temp("corrupt");
    Put(path, c.Bytes);
    std::string data;
    // No entry is called zz, so the search cannot stop early at a match and has to meet the
    // damage.
    EXPECT_EQ(MessageOf<Exception>([&] { qnReadAppendedEntry(path, "zz", data); }), "File corrupted") << c.What;
  }
  // A well-formed entry in front of a damaged one is not reached.
  const std::string path = Temp("chain");
  Put(path, "");
  Pack(path, {{"good", "1"}});
  // The start of 2 to the power of 30 lies far beyond this small file.
  std::ofstream(path, std::ios::binary | std::ios::app) << "xx" << le32(1u << 30) << "qnZip";
  std::string data;
  EXPECT_EQ(MessageOf<Exception>([&] { qnReadAppendedEntry(path, "good", data); }), "File corrupted");
}

// The smallest entries the layout allows: a name that ends right at the
// trailer (no data), and a one-byte name field (the empty name).
TEST(AppendedEntries, EntriesWithoutData) {
  auto le32 = [](std::uint32_t v) {
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  };
  const std::string path = Temp("tight");
  // The first entry takes 5 bytes of name field and 9 of trailer, so the second starts at 14, as
  // its own trailer says. The second name field holds just the terminator, which leaves d as the
  // data.
  Put(path, std::string("\3\0ab\x83", 5) + le32(0) + "qnZip" + std::string("\1\0\x83", 3) + "d" + le32(14) + "qnZip");
  std::string data = "x";
  EXPECT_TRUE(qnReadAppendedEntry(path, "AB", data));
  EXPECT_EQ(data, "");
  // The empty name is found only because such an entry exists; in the packer's file above the same
  // request finds nothing.
  EXPECT_TRUE(qnReadAppendedEntry(path, "", data));
  EXPECT_EQ(data, "d");
  EXPECT_FALSE(qnReadAppendedEntry(path, "abc", data));
}

// Random damage to a packed file: every read either finds an entry that lies
// inside the file, finds nothing, or reports "File corrupted"; nothing is
// read outside the file (the sanitizers watch).
TEST(AppendedEntries, DamagedContainersNeverReadOutside) {
  const std::string clean = Temp("clean.bin");
  Put(clean, "image");
  Pack(clean, {{"a", "first"}, {"bb", Noise(300, 1)}, {"a", "second"}});
  const std::string original = Get(clean);
  const std::string path = Temp("damaged.bin");
  // The fixed seed makes the 600 rounds the same on each run.
  std::uint32_t seed = 99;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  int found = 0, corrupted = 0, missing = 0;
  for (int round = 0; round < 600; ++round) {
    std::string bytes = original;
    // One to three bytes are overwritten in each round.
    for (int k = 1 + next() % 3; k > 0; --k) {
      // Damage falls mostly on the framing: trailers and name fields.
      const std::size_t at = (next() & 1) ? bytes.size() - 1 - next() % 20 : next() % bytes.size();
      bytes[at] = static_cast<char>(next() >> 24);
    }
    // Some rounds also cut the file to a random shorter length, which can be zero.
    if (next() % 4 == 0) bytes.resize(next() % bytes.size());
    Put(path, bytes);
    std::string data;
    try {
      if (qnReadAppendedEntry(path, (next() & 1) ? "a" : "bb", data)) {
        ++found;
        // An entry's data is a piece of the file and so cannot be longer than it.
        EXPECT_LE(data.size(), bytes.size());
      } else {
        ++missing;
      }
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "File corrupted");
      ++corrupted;
    }
  }
  // Each outcome must turn up at least once, or the damage would not be reaching all three paths.
  EXPECT_GT(found, 0);
  EXPECT_GT(corrupted, 0);
  EXPECT_GT(missing, 0);
}

TEST(AppendedEntries, MissingFileRaisesAndListingIsEmpty) {
  std::string data;
  // A file that cannot be opened raises, unlike an entry that is not there, which returns false.
  EXPECT_THROW(qnReadAppendedEntry(Temp("no-such-file"), "a", data), EFOpenError);
  // The empty name makes Temp return the folder itself, which must not pass for a readable file.
  EXPECT_THROW(qnReadAppendedEntry(Temp(""), "a", data), EFOpenError);
  std::string text = "x";
  EXPECT_TRUE(qnListAppendedEntries("any", "thing", text));
  EXPECT_EQ(text, "");
}

TEST(ZlibStrings, CompressionEqualsPythonsLevelSix) {
  for (const std::string& s : {std::string(), std::string("a"), std::string(1000, 'x'), Noise(5000, 3),
                               qnUtf8ToCp1250("Příliš žluťoučký kůň úpěl ďábelské ódy. ") + std::string(300000, 'q')}) {
    const std::string ours = qnCompressString(s);
    // Equal bytes, not just equal content after unpacking, need the same level and the same
    // deflate choices as Python's zlib.
    EXPECT_EQ(ours, PythonCompress(s)) << s.size() << " bytes";
    EXPECT_EQ(qnDecompressString(ours), s) << s.size() << " bytes";
  }
}

TEST(ZlibStrings, DamagedAndTruncatedStreamsRaise) {
  const std::string good = PythonCompress(std::string(200000, 'z') + Noise(1000, 9));
  EXPECT_THROW(qnDecompressString(good.substr(0, good.size() / 2)), EZDecompressionError);
  // A zlib stream ends with a four-byte checksum, so all the data is present here but the check is
  // incomplete, and that must raise too.
  EXPECT_THROW(qnDecompressString(good.substr(0, good.size() - 1)), EZDecompressionError);
  std::string damaged = good;
  // The first two bytes of a zlib stream must form a multiple of 31. Level 6 starts with 78 9C,
  // and X (0x58) makes it 589C, which leaves 23.
  damaged[0] = 'X';
  EXPECT_THROW(qnDecompressString(damaged), EZDecompressionError);
  EXPECT_THROW(qnDecompressString("not a zlib stream at all"), EZDecompressionError);
  // Empty input is no valid stream but is accepted as empty text.
  EXPECT_EQ(qnDecompressString(""), "");
  // Bytes after the end of the stream are not part of it.
  EXPECT_EQ(qnDecompressString(PythonCompress("abc") + "trailing"), "abc");
}

TEST(ScrambledDocuments, FrameTest) {
  // The frame is qn01 in front and qn behind, in exact letter case and without overlap, so six
  // characters are the minimum. What lies between is not looked at: xyz is no compressed data, yet
  // counts as framed.
  const struct {
    std::string Text;
    bool Framed;
  } cases[] = {
      {"qn01qn", true}, {"qn01", false}, {"qn01xyzqn", true}, {"QN01xqn", false}, {"qn02xqn", false},
      {"qn01xQN", false}, {"", false}, {"qn0qn", false},
  };
  for (const auto& c : cases) EXPECT_EQ(qnIsEncodedDocument(c.Text), c.Framed) << c.Text;
}

// Python builds the scrambled form on its own; texts long enough that the
// key wraps (byte 255 is XORed with 0, byte 256 with 1).
TEST(ScrambledDocuments, EncodingMatchesAnIndependentRendering) {
  for (const std::string& s : {std::string("<doc/>"), Noise(600, 11), std::string()}) {
    const TQnProcessResult r = qnTestRun(
        {"/usr/bin/python3", "-c",
         "import sys, zlib\n"
         "c = zlib.compress(sys.stdin.buffer.read(), 6)\n"
         "sys.stdout.buffer.write(b'qn01' + bytes(b ^ ((i + 1) % 256) for i, b in enumerate(c)) + b'qn')"},
        s);
    ASSERT_EQ(r.ExitCode, 0);
    const std::string ours = qnEncodeDocument(s);
    EXPECT_EQ(ours, r.Output) << s.size() << " bytes";
    EXPECT_EQ(qnDecodeDocument(ours), s);
  }
  // The frame takes 6 bytes, so a size above 262 means more than 256 scrambled bytes, enough for
  // the key to wrap.
  EXPECT_GT(qnEncodeDocument(Noise(600, 11)).size(), 262u);
}

TEST(ScrambledDocuments, DecodingAndDoubleFrames) {
  EXPECT_EQ(qnDecodeDocument("qn01qn"), "");
  EXPECT_EQ(MessageOf<Exception>([] { qnDecodeDocument("qn01"); }), "Document not encoded");
  EXPECT_EQ(MessageOf<Exception>([] { qnDecodeDocument("<xml/>"); }), "Document not encoded");
  // The frame is in order here, so the error comes from unpacking the content.
  EXPECT_THROW(qnDecodeDocument("qn01garbagequ" "qn"), EZDecompressionError);
  // qnEncodeDocument does not look for an existing frame, so text encoded twice has to be decoded
  // twice. The file form below leaves an encoded file alone.
  const std::string once = qnEncodeDocument("text");
  const std::string twice = qnEncodeDocument(once);
  EXPECT_TRUE(qnIsEncodedDocument(twice));
  EXPECT_EQ(qnDecodeDocument(qnDecodeDocument(twice)), "text");
}

TEST(ScrambledDocuments, EncodingAFileOnce) {
  const std::string path = Temp("doc.xml");
  Put(path, "<doc>obsah</doc>");
  qnEncodeDocumentFile(path);
  const std::string encoded = Get(path);
  EXPECT_TRUE(qnIsEncodedDocument(encoded));
  EXPECT_EQ(qnDecodeDocument(encoded), "<doc>obsah</doc>");
  qnEncodeDocumentFile(path);
  EXPECT_EQ(Get(path), encoded) << "an encoded file stays as it is";
  EXPECT_FALSE(fs::exists(path + ".$$$"));
}

TEST(Files, ReadAndWriteWholeFiles) {
  const std::string path = Temp("whole.bin");
  // The zero byte before the end shows that the length, not a terminator, decides where the
  // content stops.
  const std::string bytes = Noise(200000, 5) + std::string(1, '\0') + "end";
  qnWriteFile(path, bytes);
  EXPECT_EQ(Get(path), bytes);
  EXPECT_EQ(qnReadFile(path), bytes);
  qnWriteFile(path, "short");
  EXPECT_EQ(qnReadFile(path), "short") << "writing truncates";
  EXPECT_THROW(qnReadFile(Temp("missing")), EFOpenError);
  EXPECT_THROW(qnReadFile(Temp("")), EFOpenError);
  // Missing folders are not created for the caller.
  EXPECT_THROW(qnWriteFile(Temp("no/such/folder/f"), "x"), EFCreateError);
}

TEST(Files, ReadsTraceThePathCutAt128Characters) {
  TraceLines.clear();
  TraceHook = CollectTrace;
  // 150 letters push the path past the 128 characters that are traced, yet stay within the 255
  // bytes Linux allows for one name.
  const std::string dir = Temp(std::string(150, 'd'));
  const std::string path = dir + "/f.txt";
  Put(path, "content");
  EXPECT_EQ(qnReadFile(path), "content");
  std::istringstream stream("streamed");
  std::string text;
  qnReadStreamText(stream, text, "stream-name");
  // The hook is shared by the whole program, so it is removed before ASSERT_EQ, which could leave
  // the test early.
  TraceHook = nullptr;
  EXPECT_EQ(text, "streamed");
  ASSERT_EQ(TraceLines.size(), 2u);
  EXPECT_EQ(TraceLines[0], ">>>" + path.substr(0, 128) + "...");
  EXPECT_EQ(TraceLines[1], ">>>stream-name...");
}

TEST(Files, SafeWriteReplacesThroughASideFile) {
  const std::string path = Temp("safe.txt");
  // There is no old file yet, so the first write has nothing to set aside; the second has to
  // replace one.
  qnSafeWriteFile(path, "first");
  EXPECT_EQ(Get(path), "first");
  qnSafeWriteFile(path, "second");
  EXPECT_EQ(Get(path), "second");
  EXPECT_FALSE(fs::exists(path + ".$$$"));
}

// A side file left over may be the only copy of an earlier content: it is
// kept under a new name, and the write proceeds.
TEST(Files, SafeWriteKeepsALeftoverSideFileAndProceeds) {
  const std::string path = Temp("kept.txt");
  Put(path, "current");
  Put(path + ".$$$", "left over");
  qnSafeWriteFile(path, "new");
  EXPECT_EQ(Get(path), "new");
  EXPECT_EQ(Get(path + ".$$$1"), "left over");
  EXPECT_FALSE(std::filesystem::exists(path + ".$$$"));
}

// A write that fails half-way must not cost the good copy: it is put back.
TEST(Files, FailedSafeWriteRestoresTheOldFile) {
  const std::string path = Temp("precious.txt");
  Put(path, "the good copy");
  {
    // The limit of 100 bytes breaks off the write of 5000. It is set after Put, and the block ends
    // its life before the checks.
    TQnTestFileSizeLimit full(100);
    ASSERT_TRUE(full.Set());
    EXPECT_THROW(qnSafeWriteFile(path, std::string(5000, 'x')), EWriteError);
  }
  EXPECT_EQ(Get(path), "the good copy");
  EXPECT_FALSE(fs::exists(path + ".$$$"));
}

TEST(Files, ListsPlainFilesOfAFolder) {
  const std::string dir = Temp("listing");
  Put(dir + "/a.txt", "1");
  Put(dir + "/b.xml", "2");
  Put(dir + "/" + "ž.txt", "3");
  // Neither the folder nor the file inside it may be listed.
  fs::create_directories(dir + "/sub");
  Put(dir + "/sub/inner.txt", "4");
  const std::string listing = qnListFolderFiles(dir);
  // A set is compared because the order of the names is not part of the check.
  std::set<std::string> names;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = listing.find("\r\n", from);
    // The last name has no separator behind it, so it is inserted before the loop ends; substr
    // then stops at the end of the text.
    names.insert(listing.substr(from, at - from));
    if (at == std::string::npos) break;
    from = at + 2;
  }
  // The name stored on disk in UTF-8 comes back in code page 1250.
  EXPECT_EQ(names, (std::set<std::string>{"a.txt", "b.xml", qnUtf8ToCp1250("ž.txt")})) << listing;
  EXPECT_EQ(listing.find("\r\n\r\n"), std::string::npos);
  // The line break separates names and does not close the list, so a caller splitting the text
  // gets no empty last name.
  EXPECT_NE(listing.substr(listing.size() - 2), "\r\n");

  const std::string onlyFolders = Temp("folders");
  fs::create_directories(onlyFolders + "/x");
  fs::create_directories(onlyFolders + "/y");
  EXPECT_EQ(qnListFolderFiles(onlyFolders), "");
  std::string backslashed = dir;
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  EXPECT_EQ(qnListFolderFiles(backslashed), listing);
}
