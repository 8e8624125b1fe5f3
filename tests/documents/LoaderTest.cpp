// The document loader on real files: a program file with an embedded archive
// made by the packer, containers with appended entries, override folders with
// ".LINK" files, and python3's HTTP server on 127.0.0.1.
#include <gtest/gtest.h>

#include "qn/common/qnZips.h"
#include "qn/documents/qnDocs.h"
#include "qn/documents/qnDocuments.h"
#include "tests/documents/LoaderTestSupport.h"

namespace qn::test {
namespace {

class DocLoader : public ::testing::Test {
 protected:
  void SetUp() override {
    FDir = MakeWorkFolder();
    FProgram = MakeProgram(FDir, FDir / "app");
  }
  void TearDown() override {
    OverrideMode = false;
    OverrideMustExist = false;
  }
  std::string Dir() const { return FDir.string(); }

  fs::path FDir;
  std::string FProgram;
};

TEST_F(DocLoader, UrlFormsOfTheProgramsArchive) {
  const std::string desktop = ReadFile(FDir / "app" / "desktop.xml");
  const std::string help = ReadFile(FDir / "app" / "help" / "desktop.xml");
  struct TCase {
    const char* Url;
    std::string Expected;
  } cases[] = {
      {"FILE:self.exe!/desktop.xml", desktop},
      {"file:self.exe!desktop.xml", desktop},
      {"file:/self.exe!/desktop.xml", desktop},
      {"file:C:\\any\\self.exe!desktop.xml", desktop},
      {"file:self!desktop.xml", desktop},
      {"file:self.exe!help/DESKTOP.XML", help},
      {"file:self.exe!/Help/desktop.xml", help},
  };
  for (const TCase& c : cases) EXPECT_EQ(LoadUrlDirect(c.Url), c.Expected) << c.Url;
  // A folder's entry is its raw archive text.
  EXPECT_EQ(LoadUrlDirect("file:self.exe!help"), PythonArchiveText(FDir / "app" / "help"));
}

TEST_F(DocLoader, MissingEntriesRaiseDocNotFound) {
  for (const char* inner : {"icons/switches", "help/x/desktop.xml", "nothing.xml", "desktop.xml/x", ""}) {
    try {
      LoadUrlDirect(std::string("file:self.exe!") + inner);
      ADD_FAILURE() << inner;
    } catch (const EDocNotFound& e) {
      EXPECT_EQ(e.Message(), "Module " + FProgram + "!" + inner + " not found");
    }
  }
  // self.qna names the program path with another extension; its entries are
  // still the archive's, the message names the path.
  EXPECT_EQ(ErrorOf([] { LoadUrlDirect("file:self.qna!gone"); }),
            "Module " + (FDir / "app.qna").string() + "!gone not found");
  EXPECT_EQ(LoadUrlDirect("file:self.qna!switches"), ReadFile(FDir / "app" / "switches"));
}

TEST_F(DocLoader, ArchiveEntriesOfTheProgramFileItself) {
  const std::string text = PythonArchiveText(FDir / "app");
  WriteFile(FDir / "archive.txt", text);
  const std::string expected = Python("import hashlib,sys; d=open(sys.argv[1],'rb').read(); "
                                      "print(hashlib.md5(d[:len(d) % 65536]).hexdigest(), end='')",
                                      {(FDir / "archive.txt").string()});
  EXPECT_EQ(LoadUrlDirect("file:self.exe!$L$F$S$S$"), expected);
  EXPECT_EQ(qnDecompressString(LoadUrlDirect("file:self.exe!$L$F$S$")), text);
}

TEST_F(DocLoader, ListingsOfTheArchive) {
  EXPECT_EQ(ListArchivePath("self.exe!"),
            "<app-info>\r\napplication.ico\r\n<certificates>\r\ndesktop.qns\r\ndesktop.xml\r\n<help>\r\n<icons>"
            "\r\nswitches\r\n<xsls>");
  EXPECT_EQ(ListArchivePath("self.exe!icons"), "open.gif\r\nsave.gif");
  EXPECT_EQ(ListArchivePath("self.exe!/ICONS/"), "open.gif\r\nsave.gif");
  EXPECT_EQ(ListDocumentUrl("file:self.exe!icons"), "open.gif\r\nsave.gif");
  EXPECT_EQ(ListDocumentUrl("http://127.0.0.1/icons"), "?");
  EXPECT_THROW(ListArchivePath("self.exe!desktop.xml"), EDocNotFound);
  EXPECT_THROW(ListArchivePath("self.exe!nothing"), EDocNotFound);
  // A plain folder lists its files in name order, without sub-folders.
  EXPECT_EQ(ListDocumentUrl("file:" + Dir() + "/app"), "application.ico\r\ndesktop.qns\r\ndesktop.xml\r\nswitches");
  // Other containers list nothing.
  EXPECT_EQ(ListArchivePath(FProgram + "!icons"), "");
}

TEST_F(DocLoader, ContainersAreFoundWhateverTheLetterCase) {
  fs::create_directories(FDir / "Data" / "selfish");
  WriteFile(FDir / "entry-a.xml", "<a/>");
  WriteFile(FDir / "entry-b.xml", "<b/>");
  WriteFile(FDir / "Data" / "Pack.QNA", "container head");
  AppendEntries(FDir / "Data" / "Pack.QNA", {{"forms/a.xml", FDir / "entry-a.xml"}, {"B.xml", FDir / "entry-b.xml"}});
  fs::copy_file(FDir / "Data" / "Pack.QNA", FDir / "Data" / "selfish" / "X.QNA");
  struct TCase {
    std::string Url;
    const char* Expected;
  } cases[] = {
      {"file:" + Dir() + "/Data/Pack.QNA!forms/a.xml", "<a/>"},
      {"file:" + Dir() + "/data/pack.qna!/b.XML", "<b/>"},
      {"file:" + Dir() + "\\DATA\\PACK.qna!b.xml", "<b/>"},
      // SELF followed by a letter is no SELF: the folder is opened.
      {"file:" + Dir() + "/data/selfish/x.qna!forms/a.xml", "<a/>"},
  };
  for (const TCase& c : cases) EXPECT_EQ(LoadUrlDirect(c.Url), c.Expected) << c.Url;
  EXPECT_EQ(ErrorOf([&] { LoadUrlDirect("file:" + Dir() + "/data/pack.qna!c.xml"); }),
            "Module " + Dir() + "/Data/Pack.QNA!c.xml not found");
  // A missing container is the platform's file error.
  EXPECT_THROW(LoadUrlDirect("file:" + Dir() + "/none.qna!a.xml"), EFOpenError);
  // A missing plain file too.
  EXPECT_THROW(LoadUrlDirect("file:" + Dir() + "/none.xml"), EFOpenError);
}

TEST(DocLoaderNames, SelfContainerWord) {
  qnParseCommandLine({"/opt/qn/qnclient", "-S/opt/qn/qnclient"});
  struct TCase {
    const char* Container;
    bool IsSelf;
    const char* Path;
  } cases[] = {
      {"self.exe", true, "/opt/qn/qnclient"},
      {"SELF.EXE", true, "/opt/qn/qnclient"},
      {"C:\\any\\self.exe", true, "/opt/qn/qnclient"},
      {"/self.exe", true, "/opt/qn/qnclient"},
      {"self", true, "/opt/qn/qnclient"},
      {"self.qna", true, "/opt/qn/qnclient.qna"},
      {"x:'self'", true, "/opt/qn/qnclient'"},
      {"selfish.qna", false, "selfish.qna"},
      {"myself.exe", false, "myself.exe"},
      {"/data/selfish/self.qna", false, "/data/selfish/self.qna"},
  };
  for (const TCase& c : cases) {
    const TQnResolvedContainer r = ResolveSelfContainer(c.Container);
    EXPECT_EQ(r.IsSelf, c.IsSelf) << c.Container;
    EXPECT_EQ(r.Path, c.Path) << c.Container;
  }
}

TEST_F(DocLoader, TraceLinesNameTheSource) {
  fs::create_directories(FDir / "app.exe.ovr");
  WriteFile(FDir / "app.exe.ovr" / "over.xml", "<over/>");
  WriteFile(FDir / "plain.xml", "<plain/>");
  OverrideMode = true;
  PreloadArchiveIndex();  // reads the program file's two entries first
  TTraceRecorder trace;
  LoadUrlDirect("file:self.exe!over.xml");
  LoadUrlDirect("file:self.exe!desktop.xml");
  LoadUrlDirect("file:" + FProgram + "!$L$F$S$S$");
  LoadUrlDirect("file:" + Dir() + "/plain.xml");
  EXPECT_EQ(trace.Take("READ"), (std::vector<std::string>{"READ 1", "READ 2", "READ 3", "READ 4"}));
}

TEST_F(DocLoader, OverrideFoldersAndLinks) {
  const fs::path ovr = FDir / "app.exe.ovr";
  fs::create_directories(ovr / "forms");
  fs::create_directories(FDir / "shared");
  fs::create_directories(FDir / "Other");
  WriteFile(ovr / "forms" / "main.xml", "<override/>");
  WriteFile(ovr / "desktop.xml", "<desktop override='1'/>");
  WriteFile(FDir / "shared" / "main.xml", "<shared/>");
  WriteFile(FDir / "Other" / "Sub.xml", "<other/>");
  WriteFile(FDir / "Other" / "list-a.txt", "a");

  // Off: the archive answers.
  EXPECT_EQ(LoadUrlDirect("file:self.exe!desktop.xml"), ReadFile(FDir / "app" / "desktop.xml"));
  OverrideMode = true;
  EXPECT_EQ(LoadUrlDirect("file:self.exe!desktop.xml"), "<desktop override='1'/>");
  EXPECT_EQ(LoadUrlDirect("file:self.exe!forms/main.xml"), "<override/>");
  // Not overridden: the archive still answers.
  EXPECT_EQ(LoadUrlDirect("file:self.exe!switches"), ReadFile(FDir / "app" / "switches"));

  // A ".LINK" file redirects its step, relative to its folder; its name is
  // found in any letter case, and the walk goes on from its target.
  WriteFile(ovr / "FORMS.link", "  ../shared \r\n");
  EXPECT_EQ(LoadUrlDirect("file:self.exe!forms/main.xml"), "<shared/>");
  WriteFile(ovr / "abs.LINK", (FDir / "other").string());
  EXPECT_EQ(LoadUrlDirect("file:self.exe!abs/sub.xml"), "<other/>");
  EXPECT_EQ(ResolveOverridePath(ovr.string(), "/forms/main.xml"), (FDir / "shared" / "main.xml").string());
  // Listing goes to an override folder when one is there.
  EXPECT_EQ(ListArchivePath("self.exe!abs"), "list-a.txt\r\nSub.xml");
  EXPECT_EQ(ListArchivePath("self.exe!icons"), "open.gif\r\nsave.gif");

  // Must-exist: the override file is read, but the entry must be in the
  // archive as well.
  OverrideMustExist = true;
  EXPECT_EQ(LoadUrlDirect("file:self.exe!desktop.xml"), "<desktop override='1'/>");
  EXPECT_EQ(ErrorOf([] { LoadUrlDirect("file:self.exe!forms/main.xml"); }),
            "Module " + FProgram + "!forms/main.xml not found");
}

TEST_F(DocLoader, OverrideFolderOfAnotherContainerInAnyCase) {
  WriteFile(FDir / "entry.xml", "<entry/>");
  WriteFile(FDir / "lib.qna", "head");
  AppendEntries(FDir / "lib.qna", {{"entry.xml", FDir / "entry.xml"}});
  fs::create_directories(FDir / "LIB.QNA.OVR");
  WriteFile(FDir / "LIB.QNA.OVR" / "Entry.XML", "<overridden/>");
  EXPECT_EQ(LoadUrlDirect("file:" + Dir() + "/lib.qna!entry.xml"), "<entry/>");
  OverrideMode = true;
  EXPECT_EQ(LoadUrlDirect("file:" + Dir() + "/lib.qna!entry.xml"), "<overridden/>");
}

TEST_F(DocLoader, ScrambledTextsComeBackDecoded) {
  const std::string text = W("<doc>Žluťoučký kůň</doc>");
  const std::string scrambled = PythonScramble(text);
  ASSERT_TRUE(qnIsEncodedDocument(scrambled));
  fs::create_directories(FDir / "app2" / "forms");
  WriteFile(FDir / "app2" / "forms" / "secret.xml", scrambled);
  WriteFile(FDir / "secret.xml", scrambled);
  MakeProgram(FDir, FDir / "app2", "other.exe");
  EXPECT_EQ(LoadUrlDirect("file:self.exe!forms/secret.xml"), text);
  EXPECT_EQ(LoadUrlDirect("file:" + Dir() + "/secret.xml"), text);
  // The frame with a damaged payload raises the inflater's error.
  WriteFile(FDir / "broken.xml", "qn01garbageqn");
  EXPECT_THROW(LoadUrlDirect("file:" + Dir() + "/broken.xml"), EZDecompressionError);
}

TEST_F(DocLoader, FolderMacrosInFilePaths) {
  WriteFile(FDir / "macro.xml", "<macro/>");
  EXPECT_EQ(LoadUrlDirect("file:$(ExeDir)macro.xml"), "<macro/>");
}

// --- HTTP

TEST_F(DocLoader, HttpFromPythonsServer) {
  fs::create_directories(FDir / "www" / "sub");
  WriteFile(FDir / "www" / "page.xml", W("<page>č</page>"));
  WriteFile(FDir / "www" / "a!b.xml", "<bang/>");
  WriteFile(FDir / "www" / "sub" / "scrambled.xml", PythonScramble("<plain/>"));
  THttpPeer peer(FDir / "www");
  ASSERT_GT(peer.Port(), 0);
  EXPECT_EQ(LoadUrlDirect(peer.Base() + "/page.xml"), W("<page>č</page>"));
  EXPECT_EQ(LoadUrlDirect(peer.Base() + "/a!b.xml"), "<bang/>");
  EXPECT_EQ(LoadUrlDirect(peer.Base() + "/sub/scrambled.xml"), "<plain/>");
  EXPECT_EQ(LoadUrlDirect(peer.Base() + "/charset"), "windows-1250");
  EXPECT_EQ(ErrorOf([&] { LoadUrlDirect(peer.Base() + "/missing.xml"); }), "HTTP/1.0 404 File not found");
}

TEST(DocLoaderHttp, RefusedConnectionRaises) {
  // Port 1 of the loopback interface has no server.
  const std::string message = ErrorOf([] { LoadHttpUrl("http://127.0.0.1:1/x.xml"); });
  EXPECT_NE(message, "(nothing raised)");
  EXPECT_NE(message.find("127.0.0.1"), std::string::npos) << message;
}

// --- volume paths through the content server's seam

std::vector<std::string> gVolumeReads;

// Volumes of a fake content server: "/loop" maps to itself through "/back",
// "/pages" to a plain file, "/mapped" through the document cache.
std::string FakeVolumes(const std::string& Path) {
  gVolumeReads.push_back(Path);
  if (Path == "/loop/a.xml") return LoadUrlDirect("back/a.xml");
  if (Path == "/back/a.xml") return LoadUrlDirect("/loop/a.xml");
  if (Path == "/self") return LoadUrlDirect("self");
  if (Path == "/desktop.xml") return LoadUrlDirect("file:self.exe!desktop.xml");
  return {};
}

TEST_F(DocLoader, VolumePaths) {
  gVolumeReads.clear();
  // Without a content server a volume path reads as nothing.
  EXPECT_EQ(LoadUrlDirect("desktop.xml"), "");
  ReadVolumePathHook = FakeVolumes;
  EXPECT_EQ(LoadUrlDirect("desktop.xml"), ReadFile(FDir / "app" / "desktop.xml"));
  EXPECT_EQ(LoadUrlDirect("https://host/x"), "");
  EXPECT_EQ(LoadUrlDirect(""), "");
  EXPECT_EQ(LoadUrlDirect("\\a\\\\b"), "");
  EXPECT_EQ(gVolumeReads, (std::vector<std::string>{"/desktop.xml", "/https:/host/x", "/", "/a/b"}));
  ReadVolumePathHook = nullptr;
}

TEST_F(DocLoader, VolumeMappingLoopIsCutShort) {
  ReadVolumePathHook = FakeVolumes;
  for (const char* url : {"/loop/a.xml", "self"}) {
    gVolumeReads.clear();
    EXPECT_EQ(ErrorOf([&] { LoadUrlDirect(url); }), "Volume mapping loop") << url;
    EXPECT_EQ(static_cast<int>(gVolumeReads.size()), kMaxVolumeDepth) << url;
  }
  // The depth is back at zero afterwards.
  EXPECT_EQ(LoadUrlDirect("/desktop.xml"), ReadFile(FDir / "app" / "desktop.xml"));
  ReadVolumePathHook = nullptr;
}

}  // namespace
}  // namespace qn::test
