// The embedded archive: lookups, listings and the walk over archive texts
// that python3 writes and compresses, damaged archives, the preload copy in
// the per-user cache folder, and the self-check against an HTTP server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "qn/common/qnCommon_Hashes.h"
#include "qn/common/qnZips.h"
#include "qn/documents/qnDocs.h"
#include "tests/documents/LoaderTestSupport.h"

namespace qn::test {
namespace {

// Program files raw0.exe, raw1.exe, ... in Dir whose archives are Texts,
// compressed, checked and appended by python3 alone, in one run.
std::vector<std::string> ProgramsWithTexts(const fs::path& Dir, const std::vector<std::string>& Texts) {
  std::vector<std::string> programs;
  for (size_t i = 0; i < Texts.size(); ++i) {
    WriteFile(Dir / ("raw" + std::to_string(i) + ".txt"), Texts[i]);
    programs.push_back((Dir / ("raw" + std::to_string(i) + ".exe")).string());
  }
  Python(R"(
import hashlib, struct, sys, zlib
folder, count = sys.argv[1], int(sys.argv[2])
def entry(start, name, data):
    return struct.pack("<H", len(name) + 1) + name + b"\x83" + data + struct.pack("<I", start) + b"qnZip"
for i in range(count):
    t = open("%s/raw%d.txt" % (folder, i), "rb").read()
    image = b"image"
    image += entry(len(image), b"$L$F$S$", zlib.compress(t, 6))
    image += entry(len(image), b"$L$F$S$S$", hashlib.md5(t[:len(t) % 65536]).hexdigest().encode())
    open("%s/raw%d.exe" % (folder, i), "wb").write(image)
)",
         {Dir.string(), std::to_string(Texts.size())});
  return programs;
}

// Makes Program the program file and forgets the archive read so far.
void UseProgram(const std::string& Program) {
  qnParseCommandLine({"/opt/qn/qnclient", "-S" + Program});
  qnFreeArchive();
}

std::string Found(const std::string& Path) {
  std::string content;
  return FindArchiveEntry(Path, content) ? content : "(none)";
}

TEST(Archive, LookupsByPathSteps) {
  const fs::path dir = MakeWorkFolder();
  MakeProgram(dir, dir / "app");
  struct TCase {
    const char* Path;
    std::string Expected;
  } cases[] = {
      {"help/DESKTOP.XML", ReadFile(dir / "app" / "help" / "desktop.xml")},
      {"/switches", ReadFile(dir / "app" / "switches")},
      {" help / index.xml ", ReadFile(dir / "app" / "help" / "index.xml")},
      {"help/", PythonArchiveText(dir / "app" / "help")},
      {"icons/switches", "(none)"},
      {"help//desktop.xml", "(none)"},
      {"switches/x", "(none)"},
      {"", "(none)"},
      {"/", "(none)"},
  };
  for (const TCase& c : cases) EXPECT_EQ(Found(c.Path), c.Expected) << c.Path;

  std::string listing;
  ASSERT_TRUE(ListArchiveFolder("", listing));
  EXPECT_EQ(listing.substr(0, 29), "<app-info>\r\napplication.ico\r\n");
  EXPECT_TRUE(ListArchiveFolder("/help", listing));
  EXPECT_EQ(listing, "desktop.xml\r\nindex.xml");
  EXPECT_FALSE(ListArchiveFolder("help/index.xml", listing));
  EXPECT_FALSE(ListArchiveFolder("a//b", listing));
}

TEST(Archive, WalkVisitsDepthFirstInArchiveOrder) {
  const fs::path dir = MakeWorkFolder();
  MakeProgram(dir, dir / "app");
  std::string seen;
  EXPECT_TRUE(WalkArchive("L", [&](const std::string& Label, const std::string& Parent, const std::string& Name,
                                   bool IsFolder, size_t Size, std::string_view Content) {
    EXPECT_EQ(Label, "L");
    EXPECT_EQ(Size, Content.size());
    seen += Parent + "/" + Name + (IsFolder ? "/" : "") + "\n";
    return true;
  }));
  // python3 walks the same folder in the archive's name order.
  const std::string expected = Python(R"(
import os, sys
def walk(folder, parent):
    for name in sorted(os.listdir(folder), key=lambda s: (s.casefold(), s)):
        p = os.path.join(folder, name)
        print(parent + "/" + name + ("/" if os.path.isdir(p) else ""))
        if os.path.isdir(p):
            walk(p, parent + "/" + name)
walk(sys.argv[1], "")
)",
                                      {(dir / "app").string()});
  EXPECT_EQ(seen, expected);
  int calls = 0;
  EXPECT_FALSE(WalkArchive("L", [&](auto&&...) { return ++calls < 3; }));
  EXPECT_EQ(calls, 3);
}

TEST(Archive, DamagedArchivesAreReportedNotOverrun) {
  const fs::path dir = MakeWorkFolder();
  const std::string deep = [] {
    std::string s = "[x|1|y]";
    for (int i = 0; i < 300; ++i) s = "{d|" + std::to_string(s.size()) + "|" + s + "}";
    return s;
  }();
  struct TCase {
    const char* Name;
    std::string Text;
    const char* Lookup;
  } cases[] = {
      {"size beyond the end", "[a|1|x][b|50|y]", "b"},
      {"size not a number", "[a|1|x][b|1x|y]", "b"},
      {"empty size", "[a|1|x][b||]", "b"},
      {"no closing bracket at the size", "[a|1|x][b|1|yz]", "b"},
      {"huge size", "[a|1|x][b|99999999999999999999999999|y]", "b"},
      {"name without bar", "[a|1|x][b", "b"},
      {"folder size short", "{d|3|[b|1|x]}", "d/b"},
      {"folder size long", "{d|40|[b|1|x]}", "d/b"},
  };
  std::vector<std::string> texts;
  for (const TCase& c : cases) texts.push_back(c.Text);
  texts.push_back("[a|1|x][b|50|y]");
  texts.push_back(deep);
  const std::vector<std::string> programs = ProgramsWithTexts(dir, texts);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const TCase& c = cases[i];
    UseProgram(programs[i]);
    EXPECT_EQ(ErrorOf([&] { Found(c.Lookup); }), "Embedded archive damaged") << c.Name;
    EXPECT_EQ(ErrorOf([] { LoadUrlDirect("file:self.exe!zzz"); }), "Embedded archive damaged") << c.Name;
    EXPECT_FALSE(WalkArchive("L", [](auto&&...) { return true; })) << c.Name;
    std::string listing;
    EXPECT_EQ(ErrorOf([&] { ListArchiveFolder("", listing); }), "Embedded archive damaged") << c.Name;
  }
  // Entries before the damage are still found.
  UseProgram(programs[std::size(cases)]);
  EXPECT_EQ(Found("a"), "x");
  // Nesting beyond any application's depth ends the walk as damaged; the
  // lookup itself does not recurse.
  UseProgram(programs[std::size(cases) + 1]);
  EXPECT_FALSE(WalkArchive("L", [](auto&&...) { return true; }));
  std::string path;
  for (int i = 0; i < 300; ++i) path += "d/";
  EXPECT_EQ(Found(path + "x"), "y");
}

TEST(Archive, NoArchiveMeansNoSelfEntries) {
  const fs::path dir = MakeWorkFolder();
  WriteFile(dir / "bare.exe", "no entries at all");
  qnParseCommandLine({"/opt/qn/qnclient", "-S" + (dir / "bare.exe").string()});
  qnFreeArchive();
  EXPECT_THROW(LoadUrlDirect("file:self.exe!desktop.xml"), EDocNotFound);
  EXPECT_THROW(ListArchivePath("self.exe!"), EDocNotFound);
  EXPECT_THROW(ListArchivePath("self.exe!icons"), EDocNotFound);
  // A damaged zlib stream leaves the archive empty as well.
  WriteFile(dir / "bad.z", "not a zlib stream");
  AppendEntries(dir / "bare.exe", {{"$L$F$S$", dir / "bad.z"}});
  qnFreeArchive();
  EXPECT_THROW(LoadUrlDirect("file:self.exe!desktop.xml"), EDocNotFound);
}

// --- the preload copy

std::string Sha256Sum(const fs::path& File) {
  std::string out;
  EXPECT_EQ(RunTool("sha256sum '" + File.string() + "'", &out), 0);
  return out.substr(0, 64);
}

std::string Md5Sum(const fs::path& File) {
  std::string out;
  EXPECT_EQ(RunTool("md5sum '" + File.string() + "'", &out), 0);
  return out.substr(0, 32);
}

TEST(ArchivePreload, CopyIsPrivateAndCarriesItsDigests) {
  const fs::path dir = MakeWorkFolder();
  const std::string program = MakeProgram(dir, dir / "app");
  PreloadArchiveIndex();
  const fs::path copy = qnPreloadFileName();
  const fs::path folder = fs::path(getenv("XDG_CACHE_HOME")) / "qnclient";
  EXPECT_EQ(copy, folder / "app.exe.$preload$");
  ASSERT_TRUE(fs::exists(copy));
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadFile(copy), PythonArchiveText(dir / "app"));
  // The archive is smaller than 64 KiB: its check value is md5sum's digest.
  EXPECT_EQ(Md5Sum(copy), LoadUrlDirect("file:self.exe!$L$F$S$S$"));
  WriteFile(dir / "packed.z", LoadUrlDirect("file:self.exe!$L$F$S$"));
  EXPECT_EQ(ReadFile(qnPreloadDigestFileName()), Sha256Sum(dir / "packed.z") + " " + Sha256Sum(copy) + "\n");
}

TEST(ArchivePreload, CurrentCopyIsUsedWithoutInflating) {
  // Beyond 64 KiB the check value covers only a prefix: the copy's own
  // digest decides. A copy changed after the prefix, with a digest record
  // that fits it, shows that the copy (not the program file) answers.
  const fs::path dir = MakeWorkFolder();
  WriteFile(dir / "app" / "big.txt", std::string(70000, 'a'));
  WriteFile(dir / "app" / "zz.txt", "original");
  MakeProgram(dir, dir / "app");
  PreloadArchiveIndex();
  const fs::path copy = qnPreloadFileName();
  std::string text = ReadFile(copy);
  const size_t at = text.rfind("original");
  ASSERT_GT(at, text.size() % 65536);
  text.replace(at, 8, "from-cpy");
  WriteFile(copy, text);
  const std::string record = ReadFile(qnPreloadDigestFileName());
  WriteFile(qnPreloadDigestFileName(), record.substr(0, 65) + Sha256Sum(copy) + "\n");
  qnFreeArchive();
  EXPECT_EQ(LoadUrlDirect("file:self.exe!zz.txt"), "from-cpy");
}

TEST(ArchivePreload, PlantedOrStaleCopiesAreRefused) {
  const fs::path dir = MakeWorkFolder();
  MakeProgram(dir, dir / "app");
  PreloadArchiveIndex();
  const fs::path copy = qnPreloadFileName();
  const std::string good = ReadFile(copy);
  const std::string desktop = ReadFile(dir / "app" / "desktop.xml");

  // 65536 bytes more keep the check value's prefix as it was: the check
  // value alone would accept this copy.
  const std::string planted = good + std::string(65536, 'x');
  WriteFile(copy, planted);
  EXPECT_EQ(qnMd5(planted), LoadUrlDirect("file:self.exe!$L$F$S$S$"));
  qnFreeArchive();
  EXPECT_EQ(LoadUrlDirect("file:self.exe!desktop.xml"), desktop);
  EXPECT_EQ(ReadFile(copy), good);

  // A copy with a digest record of another program's archive.
  std::string other = good;
  other.replace(other.find("Test"), 4, "Evil");
  WriteFile(copy, other);
  WriteFile(qnPreloadDigestFileName(), std::string(64, '0') + " " + Sha256Sum(copy) + "\n");
  qnFreeArchive();
  EXPECT_EQ(LoadUrlDirect("file:self.exe!desktop.xml"), desktop);
  EXPECT_EQ(ReadFile(copy), good);
}

TEST(ArchivePreload, FolderMustBeTheUsersAlone) {
  const fs::path dir = MakeWorkFolder();
  const fs::path folder = fs::path(getenv("XDG_CACHE_HOME")) / "qnclient";
  fs::create_directories(folder);
  chmod(folder.c_str(), 0777);
  MakeProgram(dir, dir / "app");
  PreloadArchiveIndex();
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A folder that is a link to somewhere else is not used; the archive works
  // without a copy.
  fs::remove_all(folder);
  fs::create_directories(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", folder);
  qnFreeArchive();
  EXPECT_EQ(qnPreloadFileName(), "");
  EXPECT_EQ(LoadUrlDirect("file:self.exe!switches"), ReadFile(dir / "app" / "switches"));
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

// --- the self-check

std::string gServerBase;
std::string ServerBase() { return gServerBase; }

TEST(ArchiveCheck, EveryFileIsFetchedAndCompared) {
  const fs::path dir = MakeWorkFolder();
  WriteFile(dir / "app" / "help" / "secret.xml", PythonScramble("<secret/>"));
  MakeProgram(dir, dir / "app");
  EXPECT_EQ(ErrorOf([] { qnLfsCheck(); }), "Method qnInternalWs not implemented/linked");

  THttpPeer peer(dir / "app");
  ASSERT_GT(peer.Port(), 0);
  gServerBase = peer.Base();
  InternalWsHook = ServerBase;
  {
    TTraceRecorder trace;
    EXPECT_EQ(ErrorOf([] { qnLfsCheck(); }), "(nothing raised)");
    const std::vector<std::string> lines = trace.Take("Checking");
    ASSERT_EQ(lines.size(), 17u);
    EXPECT_EQ(lines[0], "Checking directory /app-info");
    EXPECT_EQ(lines[1], "Checking file /app-info/version - 9 byte(s)");
  }
  // A file served differently from the archive ends the check there.
  WriteFile(dir / "app" / "help" / "index.xml", "<changed/>");
  EXPECT_EQ(ErrorOf([] { qnLfsCheck(); }), "Error retrieving /help/index.xml");
  InternalWsHook = nullptr;
}

}  // namespace
}  // namespace qn::test
