// The environment document: loading and saving its "persist" element.
#include <gtest/gtest.h>

#include "qn/documents/qnDocs.h"
#include "qn/documents/qnDocuments.h"
#include "tests/documents/LoaderTestSupport.h"
#include "tests/support/qnTestSupport.h"

namespace qn::test {
namespace {

// Exercises the process-wide environment document by saving its persist element to files and
// loading it back. The document outlives a single test, so SetUp gives it known XML and points the
// program path into the test folder before each one. The tests then replace the XML, call the save
// or load function, and compare the file's bytes or the document's content. SetUp does not empty
// the folder, so each test keeps to file names of its own.
class DocEnvFile : public ::testing::Test {
 protected:
  void SetUp() override {
    FDir = qnTestRoot() / "env";
    fs::create_directories(FDir);
    qnParseCommandLine({(FDir / "prog.exe").string()});
    Doc().SetXmlString("<env><session id='7'/></env>");
  }
  TQnDocument& Doc() { return *GetDocEnv(); }
  std::string File(const std::string& Name) { return (FDir / Name).string(); }
  fs::path FDir;
};

TEST_F(DocEnvFile, StartsAsEnvAndIsOnePerProcess) {
  // Drops the document SetUp filled, so the next GetDocEnv has to build a new one.
  qnFreeDocEnv();
  EXPECT_EQ(Body(*GetDocEnv()), "<env/>");
  EXPECT_EQ(GetDocEnv(), GetDocEnv());
}

TEST_F(DocEnvFile, LoadingAMissingFileEmptiesPersist) {
  EXPECT_FALSE(qnDocEnvLoad(File("none.env")));
  // A failed load still changes the document: with no persist there, an empty one is added after
  // session.
  EXPECT_EQ(Body(Doc()), "<env><session id=\"7\"/><persist/></env>");
  Doc().SetXmlString("<env><persist><a/></persist><session/></env>");
  WriteFile(FDir / "broken.env", "<persist><b></persist>");
  EXPECT_FALSE(qnDocEnvLoad(File("broken.env")));
  // An existing persist is emptied where it stands, so it stays ahead of session.
  EXPECT_EQ(Body(Doc()), "<env><persist/><session/></env>");
  EXPECT_EQ(Doc().StackLevel(), 0);
}

TEST_F(DocEnvFile, SaveThenLoadRestoresPersist) {
  Doc().SetXmlString(W("<env><persist><user name='Jiří'/><last>3</last></persist><session/></env>"));
  ASSERT_TRUE(qnDocEnvSave(File("a.env")));
  EXPECT_EQ(ReadFile(FDir / "a.env"), kDecl + W("<persist><user name=\"Jiří\"/><last>3</last></persist>"));
  // xmllint reads the file as windows-1250.
  std::string out;
  EXPECT_EQ(RunTool("xmllint --encode UTF-8 --xpath 'string(/persist/user/@name)' '" + File("a.env") + "'", &out), 0);
  // No W() here, because xmllint was told to print UTF-8.
  EXPECT_EQ(out, "Jiří\n");

  Doc().SetXmlString("<env><persist><other/></persist><session x='1'/></env>");
  EXPECT_EQ(Doc().StackLevel(), 0);
  // Leaves one cursor level open, so the load must replace persist beneath it and keep the level
  // at 1.
  Doc().DocAccessPath("/env/session");
  ASSERT_TRUE(qnDocEnvLoad(File("a.env")));
  EXPECT_EQ(Doc().StackLevel(), 1);
  Doc().DocRelease();
  EXPECT_EQ(Body(Doc()), W("<env><persist><user name=\"Jiří\"/><last>3</last></persist><session x=\"1\"/></env>"));
}

TEST_F(DocEnvFile, SavingWithoutPersistWritesAnEmptyOne) {
  ASSERT_TRUE(qnDocEnvSave(File("empty.env")));
  EXPECT_EQ(ReadFile(FDir / "empty.env"), kDecl + "<persist/>");
  // The empty persist goes to the file only; saving adds nothing to the document.
  EXPECT_EQ(Body(Doc()), "<env><session id=\"7\"/></env>");
}

TEST_F(DocEnvFile, FailedSaveKeepsTheOldFile) {
  Doc().SetXmlString("<env><persist><v>1</v></persist></env>");
  ASSERT_TRUE(qnDocEnvSave(File("keep.env")));
  const std::string old = ReadFile(FDir / "keep.env");
  // The disk is full (here: the process's file size limit, its signal
  // ignored): the write of the new text fails.
  Doc().SetXmlString("<env><persist><v>2" + std::string(4096, ' ') + "</v></persist></env>");
  {
    TQnTestFileSizeLimit full(1024);
    ASSERT_TRUE(full.Set());
    // The 4096 spaces alone exceed the 1024-byte limit, so this text cannot be written whole.
    EXPECT_FALSE(qnDocEnvSave(File("keep.env")));
  }
  EXPECT_EQ(ReadFile(FDir / "keep.env"), old);
  // Something in the side file's place (a folder) does not stop a save.
  fs::create_directories(FDir / "keep.env.$$$");
  Doc().SetXmlString("<env><persist><v>3</v></persist></env>");
  EXPECT_TRUE(qnDocEnvSave(File("keep.env")));
  EXPECT_EQ(ReadFile(FDir / "keep.env"), kDecl + "<persist><v>3</v></persist>");
  EXPECT_TRUE(fs::is_directory(FDir / "keep.env.$$$"));
  fs::remove_all(FDir / "keep.env.$$$");
  // Into a folder that does not exist and cannot be made.
  WriteFile(FDir / "plain", "x");
  // The parent is a regular file, so no folder can take its place.
  EXPECT_FALSE(qnDocEnvSave(File("plain/sub.env")));
  // A file named by the script goes into a folder that is there: none is
  // made for it.
  EXPECT_FALSE(qnDocEnvSave(File("nowhere/sub.env")));
  EXPECT_FALSE(fs::exists(FDir / "nowhere"));
}

TEST_F(DocEnvFile, DefaultFileBesideTheProgram) {
  EXPECT_EQ(qnDocEnvDefaultPath(), File("prog.env"));
  Doc().SetXmlString("<env><persist><d/></persist></env>");
  // An empty name selects the default path, here prog.env.
  ASSERT_TRUE(qnDocEnvSave(""));
  EXPECT_EQ(ReadFile(FDir / "prog.env"), kDecl + "<persist><d/></persist>");
  Doc().SetXmlString("<env/>");
  ASSERT_TRUE(qnDocEnvLoad(""));
  EXPECT_EQ(Body(Doc()), "<env><persist><d/></persist></env>");
}

TEST_F(DocEnvFile, DefaultFileInTheConfigurationFolderWhenTheProgramsIsNotWritable) {
  // Replaces the program path from SetUp with one whose folder does not exist.
  qnParseCommandLine({"/nonexistent-qn/prog.exe"});
  // XDG_CONFIG_HOME must be set, since a path cannot be built from a null pointer.
  const fs::path expected = fs::path(getenv("XDG_CONFIG_HOME")) / "qnclient" / "prog.env";
  EXPECT_EQ(qnDocEnvDefaultPath(), expected.string());
  Doc().SetXmlString("<env><persist><c/></persist></env>");
  ASSERT_TRUE(qnDocEnvSave(""));
  EXPECT_EQ(ReadFile(expected), kDecl + "<persist><c/></persist>");
}

}  // namespace
}  // namespace qn::test
