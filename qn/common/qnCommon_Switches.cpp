// See qnCommon_Switches.h.
#include "qn/common/qnCommon_Switches.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/qnRegistry.h"
#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlExceptions.h"
#include "qn/common/qnCommon_Texts.h"
#include "qn/common/qnCommon_Hooks.h"

namespace qn {
namespace {

// Splits the program's arguments into switches, kept as "letter=value" entries, and plain
// parameters, and answers lookups from these two lists. Parsing clears and refills both; loading
// the switches text afterwards puts its entries in front, so it has to follow the parse. Lookups
// from the front therefore meet the text's entries first, those from the back the command line's.
// The program's own path and its registry key are derived from the same lists.
std::vector<std::string> gSwitches;
std::vector<std::string> gParams;
// The current folder at the time the command line was parsed, and at the
// time the switches file was read (code page 1250). The file's entries are
// the first gFileEntries of the list.
std::string gStartFolder;
std::string gFileFolder;
size_t gFileEntries = 0;
// The arguments main handed over (code page 1250); empty when it did not.
std::vector<std::string> gHandedArguments;

// The view points into Entry, so it must not outlive it. An entry without "=" is all name.
std::string_view EntryName(const std::string& Entry) {
  const size_t eq = Entry.find('=');
  return std::string_view(Entry).substr(0, eq == std::string::npos ? Entry.size() : eq);
}

// Splits at the first "=" only: "D=a=b" has the value "a=b".
std::string EntryValue(const std::string& Entry) {
  const size_t eq = Entry.find('=');
  return eq == std::string::npos ? std::string() : Entry.substr(eq + 1);
}

// The whole name is compared, so an entry "Log=1" from the switches text does not answer to 'L'.
bool Matches(const std::string& Entry, char Letter) {
  return qnAnsiSameText(EntryName(Entry), std::string_view(&Letter, 1));
}

[[noreturn]] void IndexError(int Index) {
  throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
}

void CheckIndex(int Index, size_t Count) {
  if (Index < 0 || static_cast<size_t>(Index) >= Count) IndexError(Index);
}

// Path as full path: "\" counts as "/", a relative path is taken from Base,
// "." and ".." levels are resolved.
std::string ExpandPath(std::string Path, const std::string& Base) {
  if (Path.empty()) return Path;
  for (char& c : Path)
    if (c == '\\') c = '/';
  // With Base "/home/u", "..\x\" becomes "/home/u/../x/"; ".." drops "u", and the result is
  // "/home/x/".
  if (Path[0] != '/') Path = Base + "/" + Path;
  std::vector<std::string> levels;
  size_t start = 0;
  while (start <= Path.size()) {
    size_t end = Path.find('/', start);
    if (end == std::string::npos) end = Path.size();
    const std::string level = Path.substr(start, end - start);
    if (level == "..") {
      // A ".." above the root is ignored.
      if (!levels.empty()) levels.pop_back();
    } else if (!level.empty() && level != ".") {
      levels.push_back(level);
    }
    start = end + 1;
  }
  std::string full;
  for (const std::string& l : levels) full += "/" + l;
  // A closing slash survives, since qnSelfFolder takes everything up to the last one as the
  // folder. When no level is left the result is "/".
  if (full.empty() || Path.back() == '/') full += '/';
  return full;
}

std::string CurrentFolder() {
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  // The root stands in for an unreadable current folder, so that ExpandPath still gets an absolute
  // base.
  return ec ? std::string("/") : qnUtf8ToCp1250(cwd.string());
}

std::string ProgramName() {
  std::string name = gParams.empty() ? std::string() : gParams[0];
  const size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  // Looked for after the folder is cut off, so a dot in a folder name does no harm. Only the last
  // extension goes: "a.b.exe" gives "a.b".
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  return name;
}

std::string ReadRegistryValue(const char* Name) {
  TQnRegistry reg(rkCurrentUser);
  if (!reg.OpenKeyReadOnly(qnProgramRegistryKey())) return {};
  return reg.ReadString(Name);
}

void WriteRegistryValue(const char* Name, const std::string& Value) {
  TQnRegistry reg(rkCurrentUser);
  if (!reg.OpenKey(qnProgramRegistryKey(), true)) return;
  try {
    reg.WriteString(Name, Value);
  } catch (const ERegistryException&) {
    // Remembering the last login is a convenience; a failure stays unseen.
  }
}

}  // namespace

void qnSetProcessArguments(int argc, const char* const* argv) {
  gHandedArguments.clear();
  for (int i = 0; i < argc && argv[i]; ++i) gHandedArguments.push_back(qnUtf8ToCp1250(argv[i]));
}

std::vector<std::string> qnProcessArguments() {
  std::vector<std::string> args = gHandedArguments;
  if (args.empty()) {
    // The argument strings themselves, which no application object rearranges.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t start = 0;
    // Each argument ends with a zero byte. Empty arguments in between are kept, but the final zero
    // adds none: "a", zero, zero, "b", zero gives "a", "" and "b".
    while (start < all.size()) {
      size_t end = all.find('\0', start);
      if (end == std::string::npos) end = all.size();
      args.push_back(qnUtf8ToCp1250(std::string_view(all).substr(start, end - start)));
      start = end + 1;
    }
  }
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::string module = ec ? std::string() : qnUtf8ToCp1250(exe.string());
  if (args.empty()) args.emplace_back();
  // The executable's real path replaces whatever name the program was started under; ProgramName
  // and qnSelfPath build on it. If the link cannot be read, the given name stays.
  if (!module.empty()) args[0] = module;
  return args;
}

void qnParseCommandLine() { qnParseCommandLine(qnProcessArguments()); }

void qnParseCommandLine(const std::vector<std::string>& Args) {
  // This also drops entries loaded from the switches text, which must then be loaded again.
  gSwitches.clear();
  gParams.clear();
  gStartFolder = CurrentFolder();
  gFileFolder.clear();
  gFileEntries = 0;
  for (const std::string& a : Args) {
    // "-Sabc" is stored as "S=abc", and "-S=abc" as "S==abc", whose value is "=abc". "-S abc"
    // gives an empty S and a parameter "abc"; a lone "-" is a parameter.
    if (a.size() >= 2 && a[0] == '-')
      gSwitches.push_back(a.substr(1, 1) + "=" + qnTrim(std::string_view(a).substr(2)));
    else
      gParams.push_back(a);
  }
}

void qnLoadSwitchesText(std::string_view Text) {
  size_t k = 0;
  size_t pos = 0;
  while (pos < Text.size()) {
    size_t end = Text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = Text.size();
    const std::string_view line = Text.substr(pos, end - pos);
    pos = end;
    // A CR LF pair counts as one line break, a single CR or LF as one too.
    if (pos < Text.size()) pos += Text.compare(pos, 2, "\r\n") == 0 ? 2 : 1;

    if (!line.empty() && line[0] == '#') continue;
    if (qnTrim(line).empty()) continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    // Inserting at k keeps the text's order ahead of the command line. With "-T1" and the lines
    // "T=2" and "U=3" the list is T=2, U=3, T=1: qnSwitchValue gives "2" for T, qnLastSwitchValue
    // "1".
    gSwitches.insert(gSwitches.begin() + static_cast<std::ptrdiff_t>(k),
                     qnTrim(line.substr(0, eq)) + "=" + qnTrim(line.substr(eq + 1)));
    ++k;
    ++gFileEntries;
  }
}

void qnLoadSwitchesFile() {
  try {
    const std::string text = qnLoadDocument("file:self.exe!/switches", false);
    // Set only after the load succeeded and before entries arrive, as their relative paths are
    // resolved against it.
    gFileFolder = CurrentFolder();
    qnLoadSwitchesText(text);
  } catch (...) {
    // The switches file only supplies defaults: without it the command line
    // stands alone, whatever the loader threw.
  }
}

void qnFreeCommandLine() {
  gSwitches.clear();
  gParams.clear();
  gStartFolder.clear();
  gFileFolder.clear();
  gFileEntries = 0;
}

// Also true for a switch without a value, which qnSwitchValue cannot tell from a missing one.
bool qnHasSwitch(char Letter) {
  for (const std::string& e : gSwitches)
    if (Matches(e, Letter)) return true;
  return false;
}

std::string qnSwitchValue(char Letter) {
  for (const std::string& e : gSwitches)
    if (Matches(e, Letter)) return EntryValue(e);
  return {};
}

std::string qnSwitchParam(char Letter) { return qnSwitchValue(Letter); }

std::string qnLastSwitchValue(char Letter) {
  for (auto it = gSwitches.rbegin(); it != gSwitches.rend(); ++it)
    if (Matches(*it, Letter)) return EntryValue(*it);
  return {};
}

int qnSwitchCount() { return static_cast<int>(gSwitches.size()); }

char qnSwitchLetter(int Index) {
  CheckIndex(Index, gSwitches.size());
  const std::string_view name = EntryName(gSwitches[Index]);
  // A line "=x" in the switches text makes an entry with an empty name, shown as a blank.
  return name.empty() ? ' ' : name[0];
}

std::string qnSwitchItemValue(int Index) {
  CheckIndex(Index, gSwitches.size());
  const std::string& e = gSwitches[Index];
  return e.find('=') == std::string::npos ? e : EntryValue(e);
}

int qnParamCount() { return static_cast<int>(gParams.size()); }

std::string qnParamItem(int n) {
  CheckIndex(n, gParams.size());
  return gParams[n];
}

std::string qnSelfPath() {
  // A relative path keeps the meaning it had when its entry arrived.
  std::string path;
  std::string base = gStartFolder;
  for (size_t i = 0; i < gSwitches.size(); ++i) {
    if (!Matches(gSwitches[i], 'S')) continue;
    path = EntryValue(gSwitches[i]);
    // Entries below gFileEntries came from the switches text, the others from the command line.
    if (i < gFileEntries) base = gFileFolder;
    // The first S entry decides even when its value is empty; the program's own path is then used,
    // not a later S.
    break;
  }
  if (path.empty()) {
    path = gParams.empty() ? std::string() : gParams[0];
    base = gStartFolder;
  }
  // The base is empty before the first parse and after qnFreeCommandLine; the folder current now
  // then serves.
  return ExpandPath(path, base.empty() ? CurrentFolder() : base);
}

std::string qnSelfFolder() {
  const std::string path = qnSelfPath();
  // The closing slash stays: "/srv/a.x" gives "/srv/". For an empty path rfind gives npos, and
  // adding 1 wraps to 0, so the result is empty.
  return path.substr(0, path.rfind('/') + 1);
}

// The key follows parameter 0, so the stored values are found again only under the same program
// name.
std::string qnProgramRegistryKey() { return "\\Software\\Quarn\\" + ProgramName(); }

std::string qnGetLastLoginName() { return ReadRegistryValue("LRULN"); }

void qnSetLastLoginName(const std::string& Name) { WriteRegistryValue("LRULN", Name); }

std::string qnGetLastAuthority() { return ReadRegistryValue("LRUCN"); }

void qnSetLastAuthority(const std::string& Authority) { WriteRegistryValue("LRUCN", Authority); }

}  // namespace qn
