// Desktop services that need no display: names (checked against hostname
// and id), memory in use, the Java folder, file-type associations in the
// registry layer and the owner for dialogs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/qnRegistry.h"
#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlClasses.h"
#include "qn/common/qnCommon.h"
#include "tests/support/qnTestProcess.h"

namespace qn {
namespace {

std::string Line(const std::vector<std::string>& Cmd) {
  std::string s = qnTestRun(Cmd).Output;
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

TEST(Desktop, ComputerAndUserNames) {
  const std::string host = qnComputerName();
  EXPECT_EQ(host, qnAnsiLowerCase(Line({"hostname"})));
  EXPECT_EQ(qnUserName(), Line({"id", "-un"}));
  for (const std::string& s : {host, qnUserName()}) {
    EXPECT_FALSE(s.empty());
    EXPECT_EQ(s.find('\0'), std::string::npos);
  }
}

TEST(Desktop, MemoryInUseFollowsAllocations) {
  const std::uint32_t before = qnMemorySize();
  EXPECT_GT(before, 0u);
  constexpr size_t Size = 16 << 20;
  auto block = std::make_unique<char[]>(Size);
  block[Size - 1] = 1;
  const std::uint32_t during = qnMemorySize();
  EXPECT_GE(during, before + Size - (1 << 20));
  block.reset();
  EXPECT_LT(qnMemorySize(), during - Size / 2);
}

TEST(Desktop, JavaBin) {
  setenv("JAVA_HOME", "/opt/jdk-21", 1);
  EXPECT_EQ(qnJavaBin(), "/opt/jdk-21/bin/");
  unsetenv("JAVA_HOME");
  EXPECT_EQ(qnJavaBin(), "");
  {
    TQnRegistry reg(rkLocalMachine);
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\JavaSoft\\Java Runtime Environment", true));
    reg.WriteString("CurrentVersion", "1.8");
    ASSERT_TRUE(reg.OpenKey("1.8", true));
    reg.WriteString("JavaHome", "/usr/lib/jvm/java-8");
  }
  EXPECT_EQ(qnJavaBin(), "/usr/lib/jvm/java-8/bin/");
  setenv("JAVA_HOME", "/opt/jdk-21", 1);
  EXPECT_EQ(qnJavaBin(), "/opt/jdk-21/bin/");
  unsetenv("JAVA_HOME");
}

TEST(Desktop, FileTypeAssociations) {
  TQnRegistry reg(rkClassesRoot);
  // An extension without a key is not associated.
  qnSetAssociate(".qnx", "QnDocument", "qnclient \"%1\"");
  EXPECT_FALSE(reg.KeyExists("\\.qnx"));
  EXPECT_FALSE(reg.KeyExists("\\QnDocument"));

  ASSERT_TRUE(reg.OpenKey("\\.qnx", true));
  reg.CloseKey();
  qnSetAssociate(".qnx", "QnDocument", "qnclient \"%1\"");
  std::string cls = "x", cmd = "x";
  qnGetAssociate(".qnx", cls, cmd);
  EXPECT_EQ(cls, "QnDocument");
  EXPECT_EQ(cmd, "qnclient \"%1\"");

  // Reading an unknown extension leaves its key behind, both outputs empty.
  cls = cmd = "x";
  qnGetAssociate(".unknown", cls, cmd);
  EXPECT_EQ(cls, "");
  EXPECT_EQ(cmd, "");
  EXPECT_TRUE(reg.KeyExists("\\.unknown"));

  qnManifest("/any/path.manifest");
}

TComponent* gActive = nullptr;
TComponent* ActiveWindowComponent() { return gActive; }

TEST(Desktop, ActiveOwner) {
  TComponent* app = qnActiveOwner();
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(qnActiveOwner(), app);
  EXPECT_EQ(app, qnApplicationComponent());

  auto* window = new TComponent(app);
  ActiveOwnerHook = ActiveWindowComponent;
  gActive = window;
  EXPECT_EQ(qnActiveOwner(), window);
  gActive = nullptr;
  EXPECT_EQ(qnActiveOwner(), app);
  ActiveOwnerHook = nullptr;
  // The window goes with the application component at finalisation.
}

}  // namespace
}  // namespace qn
