// Shell commands with rights and the self-upgrade, over real files whose
// names hold quotes, "&", ";" and "$(...)": the names must stay names.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/rtl/rtlCodePage.h"
#include "qn/common/MoveAsAdmins.h"
#include "qn/common/qnCommon.h"
#include "qn/common/qnModals.h"
#include "tests/common/TestProcesses.h"
#include "tests/support/qnTestSupport.h"

namespace qn {
namespace {

namespace fs = std::filesystem;
using TArgs = std::vector<std::string>;

fs::path Tmp() { return qnTestRoot() / "tmp"; }

// A file that is missing or cannot be opened reads as an empty string, not as an error; the
// polling at the end of the chain test relies on this.
std::string ReadFile(const fs::path& P) {
  std::ifstream f(P, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& P, const std::string& Text, fs::perms Perms) {
  // The temporary stream closes at the end of this statement, so the text is on file before the
  // permissions, which replace whatever the umask left, are set.
  std::ofstream(P, std::ios::binary) << Text;
  fs::permissions(P, Perms);
}

// A folder whose name would run commands if it ever became shell text.
fs::path HostileFolder() {
  const fs::path p = Tmp() / "up \"q\" & $(touch PWNED) 'x' ; touch PWNED2 `touch PWNED3`";
  fs::create_directories(p);
  return p;
}

// No file of that name anywhere below the test's folder.
bool NoInjectedFiles() {
  // Only names that begin with PWNED count: "PWNED2" matches at position 0, while the test's own
  // "download $(touch PWNED).tmp" holds the word further on and is passed over.
  for (auto& e : fs::recursive_directory_iterator(qnTestRoot()))
    if (e.path().filename().string().rfind("PWNED", 0) == 0) return false;
  return true;
}

TEST(Upgrade, ExecAsAdminPassesValuesAsParameters) {
  const fs::path out = Tmp() / "out";
  // printf repeats its format for each parameter, so four values give four pieces ending in "|".
  // The first value is also the output path, and as printf adds no line end, "next" follows
  // directly after the last "|". An empty result means success.
  EXPECT_EQ(ExecAsAdmin("printf '%s|' \"$@\" > \"$1\"\r\necho next >> \"$1\"", true,
                        {out.string(), "a b", "$(touch PWNED)", "c\"d"}, false),
            "");
  EXPECT_EQ(ReadFile(out), out.string() + "|a b|$(touch PWNED)|c\"d|next\n");
  EXPECT_TRUE(NoInjectedFiles());
}

TEST(Upgrade, ExecAsAdminElevatesThroughPkexec) {
  TQnStandIns tools(Tmp() / "bin");
  tools.AddRunning("pkexec");
  const fs::path out = Tmp() / "elevated";
  EXPECT_EQ(ExecAsAdmin("echo one > \"$1\"\r\necho two >> \"$1\"\recho three", true,
                        {out.string()}),
            "");
  // Both "\r\n" and a lone "\r" in the commands come out as line breaks. The "sh" after them
  // becomes $0, which makes the output path $1. The exec line keeps the original standard output
  // as descriptor 3 and sends what the commands print to standard error, so "three" lands there
  // and the result above is still empty.
  EXPECT_EQ(tools.Args("pkexec"),
            (TArgs{"/bin/sh", "-c", "echo started", "exec 3>&1 >&2", "echo one > \"$1\"",
                   "echo two >> \"$1\"", "echo three", "sh", out.string()}));
  EXPECT_EQ(ReadFile(out), "one\ntwo\n");

  // Shift, Ctrl and Alt held: the commands are traced.
  if (getenv("DISPLAY")) {
    // The keys must be down before the call and up again after it, or the later calls would be
    // traced too. The trace shows as -xc in place of -c.
    QProcess::execute("xdotool", {"keydown", "shift", "ctrl", "alt"});
    EXPECT_EQ(ExecAsAdmin("true", true), "");
    QProcess::execute("xdotool", {"keyup", "shift", "ctrl", "alt"});
    EXPECT_EQ(tools.Args("pkexec"), (TArgs{"/bin/sh", "-xc", "echo started", "exec 3>&1 >&2",
                                           "true", "sh"}));
  }

  // A request the user dismissed, or one refused, runs nothing and says so.
  struct {
    int ExitCode;
    int Errno;
  } refusals[] = {{126, ECANCELED}, {127, EACCES}, {1, EACCES}};
  for (auto& r : refusals) {
    tools.Add("pkexec", r.ExitCode);
    // The elevated run above left this file behind; without removing it the check that nothing ran
    // would fail.
    fs::remove(out);
    EXPECT_EQ(ExecAsAdmin("echo ran > \"$1\"", false, {out.string()}), qnSysErrorMessage(r.Errno))
        << r.ExitCode;
    EXPECT_FALSE(fs::exists(out)) << r.ExitCode;
  }

  // Without pkexec the start fails with the system's text.
  const std::string path = getenv("PATH");
  setenv("PATH", (Tmp() / "empty").c_str(), 1);
  EXPECT_EQ(ExecAsAdmin("true", true), qnSysErrorMessage(ENOENT));
  setenv("PATH", path.c_str(), 1);
}

TEST(Upgrade, ReplacesTheProgramAndKeepsABackup) {
  const fs::path dir = HostileFolder();
  const fs::path target = dir / "qn client";
  const fs::path backup = dir / "qn client.bak";
  const fs::path fresh = Tmp() / "download $(touch PWNED).tmp";
  // The two modes differ on purpose, 0750 here and 0600 for the download, so the check below can
  // tell whose permissions the replaced file has.
  WriteFile(target, "old", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  WriteFile(fresh, "new", fs::perms::owner_read | fs::perms::owner_write);

  qnUpgrade(qnUtf8ToCp1250(fresh.string()), qnUtf8ToCp1250(backup.string()),
            qnUtf8ToCp1250(target.string()), false);
  EXPECT_EQ(ReadFile(target), "new");
  EXPECT_EQ(ReadFile(backup), "old");
  EXPECT_FALSE(fs::exists(fresh));
  // The new file took the program's permissions.
  EXPECT_EQ(fs::status(target).permissions(),
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_TRUE(NoInjectedFiles());
}

TEST(Upgrade, EmptyBackupNameSkipsTheBackup) {
  // A folder of its own, so that the count below sees only this test's files.
  const fs::path dir = Tmp() / "plain";
  fs::create_directories(dir);
  WriteFile(dir / "app", "old", fs::perms::owner_all);
  WriteFile(dir / "new", "new", fs::perms::owner_all);
  UpgradeAsAdmin((dir / "new").string(), "", (dir / "app").string(), false);
  EXPECT_EQ(ReadFile(dir / "app"), "new");
  size_t files = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++files;
  // The new file was moved over the old one: a backup, or a download left in place, would make
  // this 2.
  EXPECT_EQ(files, 1u);
}

// Answers the message box shown next and keeps its text.
void CloseNextMessageBox(std::string& Text) {
  ModalAnswerHook = [&Text](QDialog& Dialog) {
    // Another kind of dialog is dismissed as well but leaves Text as it was.
    if (auto* box = qobject_cast<QMessageBox*>(&Dialog)) Text = box->text().toStdString();
    return QDialog::Rejected;
  };
}

TEST(Upgrade, RefusedElevationShowsTheErrorAndChangesNothing) {
  TQnStandIns tools(Tmp() / "bin");
  tools.Add("pkexec", 126);
  // A target folder we cannot write in (it does not exist): rights are asked.
  const fs::path dir = Tmp() / "missing folder";
  const fs::path fresh = Tmp() / "app.download";
  WriteFile(fresh, "new", fs::perms::owner_read | fs::perms::owner_write);
  std::string shown;
  CloseNextMessageBox(shown);
  UpgradeAsAdmin(fresh.string(), "", (dir / "app").string(), false);
  EXPECT_EQ(shown, "Error: " + qnSysErrorMessage(ECANCELED));
  // Shows that the error came from a refused request for rights, not from a failure before pkexec
  // was started.
  EXPECT_EQ(tools.Args("pkexec").at(0), "/bin/sh");
  EXPECT_TRUE(fs::exists(fresh));
}

TEST(Upgrade, ChainWithRefusedElevationLeavesTheProgramRunning) {
  TQnStandIns tools(Tmp() / "bin");
  tools.Add("pkexec", 126);
  const fs::path dir = Tmp() / "missing folder";
  const fs::path fresh = Tmp() / "app.download";
  WriteFile(fresh, "new", fs::perms::owner_read | fs::perms::owner_write);
  // The test program starts itself again as a child, because a successful chain ends the process
  // that runs it and would take the whole test run along.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  QProcess program;
  program.start(QString::fromStdString(self),
                {"--upgrade-chain", QString::fromStdString(fresh.string()), "",
                 QString::fromStdString((dir / "app").string())});
  ASSERT_TRUE(program.waitForFinished(60000));
  // The upgrade returned (3) after showing the error.
  EXPECT_EQ(program.exitCode(), 3);
  EXPECT_EQ(program.readAllStandardOutput().toStdString(),
            "message: Error: " + qnSysErrorMessage(ECANCELED) + "\n");
  EXPECT_TRUE(fs::exists(fresh));
}

TEST(Upgrade, ChainEndsTheProgramAndStartsTheNewOne) {
  const fs::path dir = HostileFolder();
  const fs::path target = dir / "app";
  const fs::path backup = dir / "app.old";
  const fs::path fresh = Tmp() / "app.download";
  const fs::path marker = Tmp() / "started";
  // Old and new program write to the same marker, so its content tells which of them was started.
  WriteFile(target, "#!/bin/sh\necho old > '" + marker.string() + "'\n", fs::perms::owner_all);
  // The download has no execute permission; it can start only after taking over the mode of the
  // file it replaces. "$#" records how many arguments it was started with.
  WriteFile(fresh, "#!/bin/sh\necho \"new $#\" > '" + marker.string() + "'\n",
            fs::perms::owner_read | fs::perms::owner_write);

  const std::string self = fs::read_symlink("/proc/self/exe").string();
  QProcess program;
  program.start(QString::fromStdString(self),
                {"--upgrade-chain", QString::fromStdString(fresh.string()),
                 QString::fromStdString(backup.string()), QString::fromStdString(target.string())});
  ASSERT_TRUE(program.waitForFinished(60000));
  // It ended at once, by its own hand, before the file was replaced.
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0);
  EXPECT_EQ(ReadFile(target).find("new"), std::string::npos);

  // Waits up to 30 seconds (3000 times 10 ms), as the replacement goes on after the child has
  // ended. Running out of time is not reported here but by the comparison below, which then reads
  // an empty text.
  for (int i = 0; i < 3000 && !fs::exists(marker); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The shell creates the marker before echo writes to it, so it can exist and still be empty for
  // a moment.
  for (int i = 0; i < 300 && ReadFile(marker).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ReadFile(marker), "new 0\n");
  EXPECT_NE(ReadFile(backup).find("echo old"), std::string::npos);
  EXPECT_TRUE(NoInjectedFiles());
}

}  // namespace
}  // namespace qn
