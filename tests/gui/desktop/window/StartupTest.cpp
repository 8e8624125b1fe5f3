// The start-up sequence on desktop documents in the test's folder: where the
// desktop document is found, the switches and their failures, the default
// login of switch "F" (against the python3 application server) and the
// switch defaults file of the program file.
#include "platform/rtl/rtlCodePage.h"
#include "qn/common/qnCommon_Desktop.h"
#include "qn/common/qnExceptions.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/documents/qnDocs.h"
#include "qn/host/qnModules.h"
#include "tests/gui/desktop/window/DesktopFixture.h"

namespace qn {
namespace {

const std::string kStartupError = qnUtf8ToCp1250("Chyba při spouštění - program bude ukončen!");

using Startup = DesktopTest;

TEST_F(Startup, WhereTheDesktopComesFromAndWhatStopsIt) {
  const std::string good = Desktop("");
  const std::string refusing = Desktop("<open>false</open>", "refusing.xml");
  const std::string missing = "file:" + (FDir / "none.xml").string();
  struct {
    const char* Name;
    std::vector<std::string> Switches;
    bool BesideTheProgram;  // a desktop.xml in the program's folder
    std::string Error;      // levels of the start-up error, "" for none
  } cases[] = {
      {"switch D", {"-D" + good}, false, ""},
      {"beside the program", {}, true, ""},
      {"none anywhere", {}, false, kStartupError + "\r\nNo desktop file found"},
      {"D that does not load",
       {"-D" + missing},
       true,
       // The switch's level ends with its cause: the cause is not repeated;
       // the loader's own message is the innermost level.
       kStartupError + "\r\nCannot process switch \"-D" + missing + "\"\r\nCannot open desktop " + missing +
           "\r\n" + qnUtf8ToCp1250("Nelze otevřít soubor \"") + (FDir / "none.xml").string() + "\": soubor neexistuje"},
      {"On_Form_Open says False", {"-D" + refusing}, false, kStartupError + "\r\nCannot open desktop"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(FDir / "desktop.xml");
    if (c.BesideTheProgram) Desktop("", "desktop.xml");
    Create(c.Switches);
    EXPECT_EQ(StartUp(), c.Error) << c.Name;
    EXPECT_TRUE(Form->Started()) << c.Name;
    EXPECT_FALSE(Form->Terminating()) << c.Name;
    if (c.Error.empty()) {
      EXPECT_EQ(Log(), "open;") << c.Name;
    }
    // The trace shows the steps, closed also after a failure.
    EXPECT_EQ(TTraceLines::Instance().Count("switches processed"), 1) << c.Name;
    EXPECT_EQ(TTraceLines::Instance().Count("done " + Program()), 1) << c.Name;
    TTraceLines::Instance().Clear();
    Form.reset();
  }
  EXPECT_TRUE(Shown.empty());
}

TEST_F(Startup, SwitchesAndTheirEffects) {
  const std::string desk = Desktop("");
  SetDefaultDatobotTimeout(30000);
  Create({"-D" + desk, "-O", "-M1234", "-Aedit;limit=7", "-H", "-!go now"});
  ASSERT_EQ(StartUp(), "");
  EXPECT_TRUE(OverrideMode.load());
  EXPECT_FALSE(OverrideMustExist.load());
  EXPECT_EQ(DefaultDatobotTimeout(), 1234u);
  EXPECT_TRUE(Form->Desktop()->GetAccess("edit"));
  EXPECT_EQ(Form->Desktop()->GetAccessValue("limit"), "7");
  EXPECT_TRUE(NoUrlCache.load());
  // The outside command reaches the script in the same idle pass, once.
  EXPECT_EQ(Log(), "open;command:go now;");
  EXPECT_TRUE(Form->PendingCommand.empty());
  Form.reset();

  // "o" asks that overriding files also exist in the program file; a
  // timeout that is no number keeps the one in force.
  Create({"-D" + desk, "-o", "-Mlong"});
  ASSERT_EQ(StartUp(), "");
  EXPECT_TRUE(OverrideMode.load());
  EXPECT_TRUE(OverrideMustExist.load());
  EXPECT_EQ(DefaultDatobotTimeout(), 1234u);
}

TEST_F(Startup, SwitchZDumpsTheReferenceAndEndsWithoutADesktop) {
  Desktop("", "desktop.xml");
  const std::string base = (FDir / "ref").string();
  const std::filesystem::path fixtures = std::filesystem::path(QN_FIXTURES) / "host" / "dump";
  // Without the articles the dump fails, and says so.
  Create({"-z" + base});
  EXPECT_EQ(StartUp().rfind(kStartupError + "\r\n", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(base + ".xml"));
  Form.reset();

  std::filesystem::copy_file(fixtures / "reference-articles.xml", base + "-articles.xml");
  std::filesystem::copy_file(fixtures / "reference.xsl", base + ".xsl");
  Create({"-z" + base});
  EXPECT_EQ(StartUp(), "");
  EXPECT_TRUE(std::filesystem::exists(base + ".xml"));
  EXPECT_TRUE(std::filesystem::exists(base + ".html"));
  EXPECT_TRUE(Form->Terminating());
  EXPECT_EQ(Form->ExitCode(), 0);
  EXPECT_EQ(Form->Desktop()->Script(), nullptr) << "no desktop was loaded";
  Form.reset();

  // Without the service the switch fails.
  const auto service = DesktopServices.DumpReference;
  DesktopServices.DumpReference = nullptr;
  Create({"-z" + base});
  EXPECT_EQ(StartUp(), kStartupError + "\r\nScript reference dump not available");
  DesktopServices.DumpReference = service;
}

TEST_F(Startup, AMalformedDesktopBesideTheProgramIsTheNamedCause) {
  // Nothing else to start: the failure says why the one found did not load.
  WriteFile(FDir / "desktop.xml", "<desktop>\n  <caption>Broken</caption>\n");
  Create({});
  const std::string error = StartUp();
  EXPECT_EQ(error.rfind(kStartupError + "\r\nNo desktop file found\r\nXML parse error at line 3, column 1: ", 0), 0u)
      << error;
}

TEST_F(Startup, AnApplicationMovesWithItsFolder) {
  // The desktop script, a module and a volume named relative to the
  // desktop document: the folder may lie anywhere.
  const std::filesystem::path app = FDir / "moved";
  std::filesystem::create_directories(app / "files");
  std::filesystem::create_directories(app / "parts");
  std::filesystem::copy_file(std::filesystem::path(QN_FIXTURES) / "gui" / "desktop" / "startup.qns",
                             app / "startup.qns");
  WriteFile(app / "files" / "hello.txt", "hello from the volume");
  WriteFile(app / "parts" / "part.xml",
            "<module><inlinescript><!--\r\n// Part\r\nfunction Where: string; export;\r\nbegin\r\n"
            "  Result := 'part';\r\nend;\r\nbegin\r\nend.\r\n--></inlinescript></module>");
  WriteFile(app / "desktop.xml",
            "<desktop><script path=\"startup.qns\"/>"
            "<volumes><volume><alias>/moved</alias><path>files</path></volume></volumes>"
            "<modules><module id=\"part\" path=\"parts/part.xml\"/></modules></desktop>");
  Create({"-Dfile:" + (app / "desktop.xml").string()});
  ASSERT_EQ(StartUp(), "");
  EXPECT_EQ(Log(), "open;");
  ASSERT_NE(Module("part"), nullptr);
  EXPECT_EQ(Module("part")->Execute("Where", Variant::String("?"), {}).AsString(), "part");
  EXPECT_EQ(qnLoadDocument("/moved/hello.txt", false), "hello from the volume");
}

class StartupLogin : public Startup {
 protected:
  void SetUp() override {
    Startup::SetUp();
    // The login sends the program's version: the program file is this
    // test program, under the name of the test's folder.
    std::filesystem::create_symlink(std::filesystem::read_symlink("/proc/self/exe"), Program());
    StartPeer();
    FControl = NewDatobot();
    FControl->SetActive(true);
    EXPECT_EQ(AskText(*FControl, R"(login-config {"jan": {"password": "heslo"}})"), "configured");
  }
  void TearDown() override {
    Form.reset();
    FControl.reset();
    Startup::TearDown();
  }
  std::string Entry(const std::string& User, const std::string& Password) const {
    return "127.0.0.1:" + FPort + "/" + User + "/" + Password;
  }
  std::string State() { return AskText(*FControl, "login-state"); }

  // The switch defaults, in the override folder of the program file.
  void SwitchesFile(const std::string& Lines) {
    std::filesystem::create_directories(Program() + ".ovr");
    WriteFile(Program() + ".ovr/switches", Lines);
  }

  std::unique_ptr<TQnDatobot> FControl;
};

// The defaults file's "f" is switch "F"; with the command line naming "F"
// too, the command line's value is used, for the one default login. Closing
// logs it out.
TEST_F(StartupLogin, TheDefaultLoginComesFromTheLastFSwitch) {
  SwitchesFile("f=" + Entry("nobody", "x") + "\n");
  Create({"-D" + Desktop(""), "-F" + Entry("jan", "heslo")});
  ASSERT_EQ(StartUp(), "");
  TQnAffinity* a = Form->DefaultAffinity();
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->Authenticated());
  EXPECT_EQ(a->LoginName(), "jan");
  EXPECT_EQ(Form->DefaultAuthority(), Entry("jan", "heslo"));
  EXPECT_TRUE(Contains(Form->Caption(), " (jan@127.0.0.1)")) << Form->Caption();
  // The application title names the login too; it is no part of the
  // window's title, which is the caption alone.
  EXPECT_EQ(qnApplicationTitle().rfind("jan: ", 0), 0u) << qnApplicationTitle();
  EXPECT_EQ(Form->RangesText(), "") << "jan has no rights";
  std::string state = State();
  EXPECT_EQ(state.find("nobody"), std::string::npos) << state;
  Form->close();
  EXPECT_TRUE(Form->Closed());
  ASSERT_TRUE(WaitUntil([&] { return !Contains(State(), "\"logouts\": []"); }));
  Form.reset();

  // Only the file names the login.
  SwitchesFile("f=" + Entry("jan", "heslo") + "\n");
  Create({"-D" + Desktop("")});
  ASSERT_EQ(StartUp(), "");
  ASSERT_NE(Form->DefaultAffinity(), nullptr);
  EXPECT_EQ(Form->DefaultAffinity()->LoginName(), "jan");
  EXPECT_TRUE(Shown.empty());
}

// A default login that does not come about ends the program with a
// non-zero status, without an error window and without loading a desktop.
TEST_F(StartupLogin, AFailedDefaultLoginEndsTheProgramQuietly) {
  // "Stop trying" on the notice of the failed try, then Cancel on the login
  // window.
  Answers.push_back([](QDialog&) { return QDialog::Accepted; });
  Answers.push_back([](QDialog&) { return QDialog::Rejected; });
  Create({"-F" + Entry("jan", "spatne"), "-D" + Desktop("")});
  EXPECT_EQ(StartUp(), "");
  EXPECT_TRUE(Form->Terminating());
  EXPECT_NE(Form->ExitCode(), 0);
  EXPECT_EQ(Form->DefaultAffinity(), nullptr);
  EXPECT_EQ(Form->Desktop()->Script(), nullptr);
  ASSERT_EQ(Shown.size(), 2u);
  EXPECT_EQ(Shown[1], "(login)");
  EXPECT_TRUE(Answers.empty());
}

}  // namespace
}  // namespace qn
