// DDE into the desktop window: the service named by switch "@" (not the
// desktop document's) takes gdbus's macro, which reaches the desktop
// script's "On_Dde_Message" at an idle pass as one trimmed command; a
// second macro before that pass replaces the first.
#include <QProcess>
#include <cstdlib>

#include "qn/gui/dde/qnDdes.h"
#include "tests/gui/desktop/window/DesktopFixture.h"

namespace qn {
namespace {

class DesktopDde : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no private session bus";
    // The fixture clears the desktop's services after each test: the unit
    // fills them again, without a server.
    qnDdesUnit.Finalize();
    qnDdesUnit.Initialize();
  }
  void TearDown() override {
    qnDdesUnit.Finalize();
    DesktopTest::TearDown();
  }
};

TEST_F(DesktopDde, MacrosBecomeTheDesktopScriptsCommand) {
  // The document names a service of its own; the switch came first.
  const std::filesystem::path desk = FDir / "dde.xml";
  WriteFile(desk, "<desktop><script path=\"file:" + std::string(QN_FIXTURES) +
                      "/gui/desktop/startup.qns\"/><dde-server>Document Svc</dde-server></desktop>");
  Create({"-@Desk Svc", "-Dfile:" + desk.string()});
  ASSERT_EQ(StartUp(), "");
  EXPECT_EQ(qnDdeServiceName(), "Desk Svc");

  QProcess gdbus;
  gdbus.start("gdbus", {"call", "--session", "--dest", "org.qnclient.dde.desk_20svc", "--object-path", "/ClientCall",
                        "--method", "org.qnclient.Dde.Execute", "  one\ntwo \n"});
  ASSERT_TRUE(RunUntil([&] { return gdbus.state() == QProcess::NotRunning; }));
  EXPECT_EQ(gdbus.exitCode(), 0) << gdbus.readAllStandardError().toStdString();
  ASSERT_TRUE(RunUntil([&] { return Contains(Log(), "command:"); })) << Log();
  EXPECT_EQ(Log(), "open;command:one\r\ntwo;");
  EXPECT_TRUE(Form->PendingCommand.empty());

  DesktopDdeMacro("first");
  DesktopDdeMacro("\r\nsecond\r\n");
  EXPECT_EQ(Form->PendingCommand, "second");
  Form->IdlePass();
  EXPECT_EQ(Log(), "open;command:one\r\ntwo;command:second;");
}

}  // namespace
}  // namespace qn
