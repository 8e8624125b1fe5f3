// Starting, awaiting, resuming and restarting real processes: /bin/sh
// scripts in the test's temporary folder, and stand-ins for xdg-open and
// pkexec that record how they were called.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlHandles.h"
#include "qn/common/qnCommon.h"
#include "tests/common/TestProcesses.h"
#include "tests/support/qnTestSupport.h"

namespace qn {
namespace {

namespace fs = std::filesystem;


// Waits (bounded) for Cond; the bound only keeps a broken test from hanging.
bool Eventually(const std::function<bool()>& Cond) {
  for (int i = 0; i < 3000; ++i) {
    if (Cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return Cond();
}

TEST(Processes, CommandLineSplitting) {
  using V = std::vector<std::string>;
  struct {
    const char* In;
    V Out;
  } cases[] = {
      {"", {}},
      {"  ", {}},
      {"prog a b", {"prog", "a", "b"}},
      {"\"C:\\Program Files\\x.exe\" \"b c\" d", {"C:\\Program Files\\x.exe", "b c", "d"}},
      {"a\"b c\"d e", {"ab cd", "e"}},
      {"\"\" x", {"", "x"}},
      {"a\tb\r\nc", {"a", "b", "c"}},
      {"back\\slash \\\"q", {"back\\slash", "\\q"}},
  };
  for (auto& c : cases) EXPECT_EQ(qnSplitCommandLine(c.In), c.Out) << c.In;
}

TEST(Processes, ExecCmdAndWaitCmd) {
  const std::string gate = (qnTestTmp() / "gate").string();
  const std::string script = qnTestScript("wait.sh", "while [ ! -e \"$1\" ]; do sleep 0.02; done\nexit 7");
  int pid = -1;
  ASSERT_EQ(qnExecCmd("\"" + script + "\" \"" + gate + "\"", pid), 0);
  ASSERT_GT(pid, 0);
  int code = 0;
  EXPECT_TRUE(qnWaitCmd(pid, code));
  EXPECT_EQ(code, 259);

  std::ofstream(gate) << "go";
  EXPECT_TRUE(Eventually([&] { return !qnWaitCmd(pid, code); }));
  EXPECT_EQ(code, 7);
  // The exit code stays readable after the process was reaped.
  code = 0;
  EXPECT_FALSE(qnWaitCmd(pid, code));
  EXPECT_EQ(code, 7);
}

TEST(Processes, ExitCodesAndFailures) {
  int pid = -1, code = -1;
  const std::string killed = qnTestScript("killed.sh", "kill -TERM $$");
  ASSERT_EQ(qnExecCmd(killed, pid), 0);
  EXPECT_TRUE(Eventually([&] { return !qnWaitCmd(pid, code); }));
  EXPECT_EQ(code, 128 + 15);

  EXPECT_EQ(qnExecCmd("/no/such/program arg", pid), ENOENT);
  EXPECT_EQ(pid, 0);
  EXPECT_EQ(qnExecCmd("no-such-program-in-path", pid), ENOENT);
  EXPECT_EQ(qnExecCmd("   ", pid), EINVAL);

  EXPECT_FALSE(qnWaitCmd(0, code));
  EXPECT_EQ(code, 0);
  // Not ours and not running: cannot be queried.
  code = -1;
  EXPECT_FALSE(qnWaitCmd(4194000, code));
  EXPECT_EQ(code, 0);
  // Not ours but running: seen as running.
  EXPECT_TRUE(qnWaitCmd(getpid(), code));
  EXPECT_EQ(code, 259);
}

TEST(Processes, SuspendedStartRunsOnlyWhenResumed) {
  const std::string out = (qnTestTmp() / "out").string();
  const std::string script = qnTestScript("args.sh", "IFS='|'; echo \"$*\" > \"$OUT\"");
  setenv("OUT", out.c_str(), 1);
  const std::uint32_t h = qnExec(script, "name \"b c\" d", true);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(qnHandleKind(h), TQnHandleKind::Process);
  // Still the waiting shell, not the program. (The start returns while the
  // kernel may still be laying out the shell's arguments.)
  // Until the kernel has replaced the child's image, its command line may
  // still read empty or as this test program's.
  std::string cmdline;
  EXPECT_TRUE(Eventually([&] {
    cmdline = qnTestReadFile("/proc/" + std::to_string(qnProcessId(h)) + "/cmdline");
    return cmdline.rfind(std::string("sh\0-c\0read", 10), 0) == 0;
  })) << cmdline;
  EXPECT_FALSE(fs::exists(out));
  int code = 0;
  ASSERT_TRUE(qnProcessExitCode(h, code));
  EXPECT_EQ(code, 259);

  EXPECT_TRUE(qnExecResume(h));
  EXPECT_TRUE(qnProcessWait(h, 30000));
  ASSERT_TRUE(qnProcessExitCode(h, code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(qnTestReadFile(out), "b c|d\n");

  EXPECT_FALSE(qnExecResume(0));
  EXPECT_FALSE(qnExecResume(h ^ 0x00400000u));  // a stale generation
  // A process that was never suspended resumes as a no-op.
  const std::uint32_t plain = qnExec("", "\"" + script + "\" x", false);
  ASSERT_NE(plain, 0u);
  EXPECT_TRUE(qnExecResume(plain));
  EXPECT_TRUE(qnProcessWait(plain, 30000));
  EXPECT_EQ(qnExec("/no/such/program", "", true), 0u);
}

TEST(Processes, ResumingAStartWhoseShellDiedFailsWithoutASignal) {
  // The program's own disposition: a write to a pipe nobody reads ends it.
  struct sigaction dfl = {}, old = {};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, &old);
  const std::uint32_t h = qnExec(qnTestScript("never.sh", "exit 0"), "never", true);
  ASSERT_NE(h, 0u);
  kill(qnProcessId(h), SIGKILL);
  EXPECT_TRUE(qnProcessWait(h, 30000));
  EXPECT_FALSE(qnExecResume(h));
  int code = 0;
  ASSERT_TRUE(qnProcessExitCode(h, code));
  EXPECT_EQ(code, 128 + SIGKILL);
  sigaction(SIGPIPE, &old, nullptr);
}

TEST(Processes, ProgramsInheritNoDescriptors) {
  const std::string out = (qnTestTmp() / "fds").string();
  const std::string script = qnTestScript("fds.sh", "exec ls /proc/self/fd > \"$1\"");
  const int leaked = open("/dev/null", O_RDONLY);  // without close-on-exec
  int pid;
  ASSERT_EQ(qnExecCmd(script + " " + out, pid), 0);
  int code;
  EXPECT_TRUE(Eventually([&] { return !qnWaitCmd(pid, code); }));
  close(leaked);
  std::istringstream fds(qnTestReadFile(out));
  // 0 to 2, and the folder ls itself reads.
  for (std::string fd; fds >> fd;) EXPECT_LE(std::stoi(fd), 3) << "descriptor " << fd;
}

// The program ignores the signal of a write into a pipe whose reader has
// gone (its writes fail instead); a program it starts gets the default
// reaction back, as from a shell, so that "producer | head" ends as usual.
TEST(Processes, ProgramsGetTheDefaultReactionToABrokenPipe) {
  struct sigaction now = {};
  sigaction(SIGPIPE, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  const std::string out = (qnTestTmp() / "signals").string();
  const std::string script = qnTestScript("signals.sh", "exec grep SigIgn /proc/self/status > \"$1\"");
  int pid;
  ASSERT_EQ(qnExecCmd(script + " " + out, pid), 0);
  int code;
  EXPECT_TRUE(Eventually([&] { return !qnWaitCmd(pid, code); }));
  const std::string line = qnTestReadFile(out);
  ASSERT_TRUE(line.starts_with("SigIgn:")) << line;
  const unsigned long long ignored = std::stoull(line.substr(7), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << line;
}

TEST(Processes, ShellExecuteRunsProgramsAndHandsTheRestToXdgOpen) {
  TQnStandIns tools(qnTestTmp() / "bin");
  tools.Add("xdg-open");
  const fs::path wd = qnTestTmp() / "work dir";
  fs::create_directories(wd);
  const std::string out = (qnTestTmp() / "prog.out").string();
  const std::string prog = qnTestScript("prog.sh", "echo \"$PWD|$1|$2\" > '" + out + "'");

  TraceHook = [](const std::string& Msg, int Level) {
    static_cast<void>(Level);
    std::ofstream((qnTestRoot() / "trace").string(), std::ios::app) << Msg << "\n";
  };
  EXPECT_EQ(qnExecuteFile2(prog, "one \"two three\"", wd.string(), 1), kShellExecuteOk);
  EXPECT_TRUE(Eventually([&] { return fs::exists(out); }));
  EXPECT_TRUE(Eventually([&] { return qnTestReadFile(out).size() > 1; }));
  EXPECT_EQ(qnTestReadFile(out), wd.string() + "|one|two three\n");

  const fs::path doc = wd / "zpráva č. 1.txt";
  std::ofstream(doc) << "x";
  EXPECT_EQ(qnExecuteFile(qnUtf8ToCp1250(doc.string()), "open", 1), kShellExecuteOk);
  EXPECT_EQ(tools.Args("xdg-open"), std::vector<std::string>{doc.string()});
  TraceHook = nullptr;
  EXPECT_EQ(qnTestReadFile(qnTestRoot() / "trace"),
            "Spawn " + prog + " one \"two three\"\nSpawn " + qnUtf8ToCp1250(doc.string()) + " open\n");
}

TEST(Processes, ShellExecuteUrlsVerbsAndErrors) {
  TQnStandIns tools(qnTestTmp() / "bin");
  tools.Add("xdg-open");
  tools.Add("pkexec");
  EXPECT_EQ(qnShellExecute("https://example.org/a?b=c&d", "", "", "", false), kShellExecuteOk);
  EXPECT_EQ(tools.Args("xdg-open"), std::vector<std::string>{"https://example.org/a?b=c&d"});

  const std::string prog = qnTestScript("elevated.sh", "true");
  EXPECT_EQ(qnShellExecute(prog, "RunAs", "-x \"y z\"", "", false), kShellExecuteOk);
  EXPECT_EQ(tools.Args("pkexec"), (std::vector<std::string>{prog, "-x", "y z"}));

  // A bare program name is looked up in PATH.
  tools.Add("qn-viewer");
  EXPECT_EQ(qnShellExecute("qn-viewer", "open", "a \"b c\"", "", false), kShellExecuteOk);
  EXPECT_EQ(tools.Args("qn-viewer"), (std::vector<std::string>{"a", "b c"}));

  const std::string doc = (qnTestTmp() / "doc.txt").string();
  std::ofstream(doc) << "x";
  struct {
    std::string File, Verb;
    int Result;
  } cases[] = {
      {(qnTestTmp() / "missing.txt").string(), "open", 2},
      {"relative-missing.txt", "", 2},
      {"no-such-program-in-path", "open", 2},
      {"sub/qn-viewer", "open", 2},
      {doc, "print", 31},
      {doc, "frobnicate", 31},
  };
  for (auto& c : cases) EXPECT_EQ(qnShellExecute(c.File, c.Verb, "", "", false), c.Result) << c.File;

  // A relative name is found in the working folder.
  std::uint32_t h = 0;
  EXPECT_EQ(qnShellExecute("doc.txt", "open", "", qnTestTmp().string(), true, &h), kShellExecuteOk);
  EXPECT_NE(h, 0u);
  EXPECT_TRUE(qnProcessWait(h, 30000));
}

TEST(Processes, RestartStartsTheSameArgumentsAfterFinalisation) {
  const std::string file = (qnTestTmp() / "restart.log").string();
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  {
    TQnTestPeer first({self, "--restart-test", file, "a", "b c", "-Xq"});
    ASSERT_TRUE(first.Started());
    first.ReadLine();  // until the first instance has ended
  }
  std::string log;
  EXPECT_TRUE(Eventually([&] {
    log = qnTestReadFile(file);
    return log.find("second") != std::string::npos &&
           log.find("finalised", log.find("second")) != std::string::npos;
  }));
  EXPECT_EQ(log, "first|a|b c|-Xq\nfinalised\nsecond|a|b c|-Xq\nfinalised\n");
}

TEST(Processes, TerminateEndsTheEventLoopAndSleepBlocks) {
  qnAppTerminate();
  // The queued request ends the loop as soon as it runs.
  EXPECT_EQ(QCoreApplication::exec(), 0);
  qnSleep(1);
}

}  // namespace
}  // namespace qn
