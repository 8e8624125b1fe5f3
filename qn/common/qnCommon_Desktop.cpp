// See qnCommon_Desktop.h: the parts that need no Qt beyond Core.
#include "qn/common/qnCommon_Desktop.h"

#include <malloc.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/qnRegistry.h"
#include "platform/rtl/rtlClasses.h"
#include "platform/rtl/rtlCodePage.h"
#include "qn/common/qnCommon_Texts.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's own count of the bytes malloc has handed out.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace qn {

TQnActiveOwnerHook ActiveOwnerHook = nullptr;

namespace {

TComponent* gApplication = nullptr;

}  // namespace

void qnSetAssociate(const std::string& Ext, const std::string& ClassName,
                    const std::string& Command) {
  TQnRegistry reg(rkClassesRoot);
  // Only a known extension is associated.
  if (!reg.OpenKey("\\" + Ext, false)) return;
  reg.WriteString("", ClassName);
  reg.CloseKey();
  if (reg.OpenKey("\\" + ClassName + "\\Shell\\Open\\Command", true)) reg.WriteString("", Command);
}

void qnGetAssociate(const std::string& Ext, std::string& ClassName, std::string& Command) {
  ClassName.clear();
  Command.clear();
  TQnRegistry reg(rkClassesRoot);
  if (!reg.OpenKey("\\" + Ext, true)) return;
  ClassName = reg.ReadString("");
  reg.CloseKey();
  if (reg.OpenKey("\\" + ClassName + "\\Shell\\Open\\Command", true)) Command = reg.ReadString("");
}

void qnManifest(const std::string& /*Path*/) {}

std::string qnComputerName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return qnTrim(qnAnsiLowerCase(qnUtf8ToCp1250(name)));
}

std::string qnUserName() {
  // The user a process runs as does not change while it runs; the user
  // database (a file, or a directory service) is asked once.
  static const std::string name = [] {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found)
      return qnTrim(qnUtf8ToCp1250(found->pw_name));
    const char* env = getenv("USER");
    return env ? qnTrim(qnUtf8ToCp1250(env)) : std::string();
  }();
  return name;
}

std::uint32_t qnMemorySize() {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's allocator stands in for malloc and keeps its own count.
  const size_t bytes = __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 mi = mallinfo2();
  const size_t bytes = mi.uordblks + mi.hblkhd;
#endif
  return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(bytes);
}

std::string qnJavaBin() {
  if (const char* home = getenv("JAVA_HOME"); home && *home) {
    const std::string h = qnUtf8ToCp1250(home);
    if (h.size() <= 16384) return h + "/bin/";
  }
  TQnRegistry reg(rkLocalMachine);
  if (!reg.OpenKeyReadOnly("\\SOFTWARE\\JavaSoft\\Java Runtime Environment") &&
      !reg.OpenKeyReadOnly("\\SOFTWARE\\WOW6432Node\\JavaSoft\\Java Runtime Environment"))
    return {};
  try {
    const std::string version = reg.ReadString("CurrentVersion");
    if (version.empty() || !reg.OpenKeyReadOnly(version)) return {};
    const std::string home = reg.ReadString("JavaHome");
    return home.empty() ? std::string() : home + "/bin/";
  } catch (const ERegistryException&) {
    return {};
  }
}

TComponent* qnActiveOwner() {
  if (ActiveOwnerHook)
    if (TComponent* c = ActiveOwnerHook()) return c;
  return qnApplicationComponent();
}

TComponent* qnApplicationComponent() {
  if (!gApplication) gApplication = new TComponent(nullptr);
  return gApplication;
}

void qnFreeApplicationComponent() {
  delete gApplication;
  gApplication = nullptr;
}

}  // namespace qn
