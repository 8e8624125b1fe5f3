// The reader of the program's map and the stack functions for scripts. See
// qnExeMaps.h.
//
// The map is outside data (it is read from the program file, which anyone
// may have replaced): every number is read with a bound on its digits, and
// no offset read from it indexes anything; a malformed map raises its
// "Bad map" error, an address outside the map answers false.
#include "qn/host/qnExeMaps.h"

#include <cstdio>
#include <optional>
#include <string_view>

#include "qn/common/qnCommon.h"
#include "qn/common/qnZips.h"

namespace qn {

QN_DEFINE_CLASS(TExeMap);

namespace {

// Up to 16 hexadecimal digits; anything else is no number.
std::optional<std::uint64_t> ReadHex(std::string_view S) {
  if (S.empty() || S.size() > 16) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : S) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else return std::nullopt;
    v = v * 16 + static_cast<std::uint64_t>(d);
  }
  return v;
}

// Up to 9 decimal digits.
std::optional<std::uint32_t> ReadDecimal(std::string_view S) {
  if (S.empty() || S.size() > 9) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : S) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return v;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view S) {
  while (!S.empty() && IsBlank(S.front())) S.remove_prefix(1);
  while (!S.empty() && IsBlank(S.back())) S.remove_suffix(1);
  return S;
}

// "segment:offset" of segment 1: the offset; otherwise none.
std::optional<std::uint64_t> CodeAddress(std::string_view Token) {
  const std::size_t colon = Token.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto segment = ReadHex(Trim(Token.substr(0, colon)));
  if (!segment || *segment != 1) return std::nullopt;
  return ReadHex(Trim(Token.substr(colon + 1)));
}

// Lines of Text from From (exclusive of the line holding From) up to End.
template <typename F>
void ForEachLine(std::string_view Text, std::size_t From, std::size_t End, F&& Visit) {
  std::size_t pos = From;
  while (pos < End) {
    std::size_t eol = Text.find('\n', pos);
    if (eol == std::string_view::npos || eol > End) eol = End;
    if (!Visit(Text.substr(pos, eol - pos))) return;
    pos = eol + 1;
  }
}

// The position just after the line that holds Pos; npos when the text ends
// on that line.
std::size_t NextLine(std::string_view Text, std::size_t Pos) {
  const std::size_t eol = Text.find('\n', Pos);
  return eol == std::string_view::npos ? std::string_view::npos : eol + 1;
}

[[noreturn]] void BadMap(int N) { throw Exception("Bad map " + std::to_string(N)); }

}  // namespace

TExeMap::TExeMap(TComponent* AOwner) : TComponent(AOwner) {}

void TExeMap::Load(std::string Text) {
  FText = std::move(Text);
  FOffset = FPublicOffset = 0;
  FUnitName.clear();
  FProcName.clear();
  FLineNumber = FLinesIntoProc = 0;
}

bool TExeMap::Lookup(std::uintptr_t Address) {
  const std::string_view text = FText;
  // 1. The anchor: its offset stands between the ":" before its name and
  //    the name.
  const std::size_t anchor = text.find("GetDeltaGlobalBase");
  if (anchor == std::string_view::npos) return false;
  const std::size_t colon = text.rfind(':', anchor);
  if (colon == std::string_view::npos) return false;
  const auto anchorOffset = ReadHex(Trim(text.substr(colon + 1, anchor - colon - 1)));
  if (!anchorOffset || *anchorOffset == 0) return false;
  const std::uint64_t base = static_cast<std::uint64_t>(GetDeltaGlobalBase()) - *anchorOffset;
  FUnitName.clear();
  FProcName.clear();
  FLineNumber = FLinesIntoProc = 0;
  FPublicOffset = 0;
  // An address below the code's base lies in no unit.
  if (Address < base) return false;
  FOffset = Address - base;

  // 2. The unit: that of the last code segment starting at or before the
  //    offset.
  const std::size_t segments = text.find("Detailed map of segments");
  if (segments == std::string_view::npos) BadMap(1);
  const std::size_t byName = text.find("Publics by Name");
  if (byName == std::string_view::npos || byName < segments) BadMap(2);
  const std::size_t segmentRows = NextLine(text, segments);
  if (segmentRows == std::string_view::npos) BadMap(3);
  bool inUnit = false;
  ForEachLine(text, segmentRows, byName, [&](std::string_view Line) {
    Line = Trim(Line);
    const std::size_t c = Line.find(':');
    const std::size_t m = Line.find("M=");
    const std::size_t acbp = Line.find("ACBP=");
    if (c == std::string_view::npos || Line.find("C=CODE") == std::string_view::npos || m == std::string_view::npos ||
        acbp == std::string_view::npos || acbp < m)
      return true;
    const std::size_t blank = Line.find(' ', c);
    const auto start = CodeAddress(Line.substr(0, blank));
    if (!start) return true;
    if (*start > FOffset) return false;
    FUnitName = std::string(Trim(Line.substr(m + 2, acbp - m - 2)));
    inUnit = true;
    return true;
  });
  if (!inUnit) return false;

  // 3. The procedure: the last public strictly below the offset.
  const std::size_t byValue = text.find("Publics by Value");
  if (byValue == std::string_view::npos) BadMap(4);
  const std::size_t linesFor = text.find("Line numbers for", byValue);
  if (linesFor == std::string_view::npos) BadMap(5);
  const std::size_t publicRows = NextLine(text, byValue);
  if (publicRows == std::string_view::npos || publicRows > linesFor) BadMap(6);
  ForEachLine(text, publicRows, linesFor, [&](std::string_view Line) {
    Line = Trim(Line);
    const std::size_t blank = Line.find_first_of(" \t");
    if (blank == std::string_view::npos) return true;
    const auto offset = CodeAddress(Line.substr(0, blank));
    if (!offset) return true;
    if (*offset >= FOffset) return false;
    FProcName = std::string(Trim(Line.substr(blank)));
    FPublicOffset = *offset;
    return true;
  });

  // 4. The line: rows of pairs "line segment:offset", ascending.
  const std::string header = "Line numbers for " + FUnitName + "(";
  const std::size_t unitLines = text.find(header);
  if (unitLines == std::string_view::npos) BadMap(5);
  const std::size_t bound = text.find("Bound resource files", unitLines);
  if (bound == std::string_view::npos) BadMap(6);
  const std::size_t rows = NextLine(text, unitLines);
  if (rows == std::string_view::npos || rows > bound) BadMap(7);
  std::optional<std::uint32_t> firstLine;
  std::uint32_t current = 0;
  bool done = false;
  ForEachLine(text, rows, bound, [&](std::string_view Line) {
    // A following section ends the rows of this unit.
    if (Line.find("Line numbers for") != std::string_view::npos) return false;
    std::size_t pos = 0;
    while (!done) {
      while (pos < Line.size() && IsBlank(Line[pos])) ++pos;
      std::size_t end = Line.find_first_of(" \t\r", pos);
      if (end == std::string_view::npos) end = Line.size();
      const auto line = ReadDecimal(Line.substr(pos, end - pos));
      if (!line) break;
      pos = end;
      while (pos < Line.size() && IsBlank(Line[pos])) ++pos;
      end = Line.find_first_of(" \t\r", pos);
      if (end == std::string_view::npos) end = Line.size();
      const auto offset = CodeAddress(Line.substr(pos, end - pos));
      pos = end;
      if (!offset) continue;
      if (*offset == FPublicOffset) firstLine = *line;
      if (*offset <= FOffset) {
        current = *line;
      } else {
        FLineNumber = current;
        FLinesIntoProc = firstLine && current >= *firstLine ? current - *firstLine : 0;
        done = true;
      }
    }
    return !done;
  });
  if (!done) {
    FLineNumber = current;
    FLinesIntoProc = firstLine && current >= *firstLine ? current - *firstLine : 0;
  }
  return true;
}

std::string TExeMap::Position() const {
  return FUnitName + "(" + std::to_string(FLineNumber) + ") - " + FProcName + "(" + std::to_string(FLinesIntoProc) +
         ")";
}

std::string TExeMap::PositionText(std::uintptr_t Address) const {
  char hex[24];
  std::snprintf(hex, sizeof hex, "%08llX", static_cast<unsigned long long>(Address));
  return std::string(hex) + "=" + Position();
}

std::string qnLoadExeMap() {
  std::string text = qnLoadDocument(qnExeMapUrl, true);
  if (!text.empty()) return text;
  // Without the content server's volume the URL reads as empty: the map is
  // an entry appended to the program file, read from there.
  const std::string self = qnSelfPath();
  if (!qnReadAppendedEntry(self, "qnClient.map", text)) throw Exception("Module " + self + "!qnClient.map not found");
  return text;
}

std::optional<std::uintptr_t> qnFrameAddress(const std::string& Head) {
  if (Head.empty() || Head.size() > 20) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : Head) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t next = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (next / 10 != v) return std::nullopt;
    v = next;
  }
  return static_cast<std::uintptr_t>(v);
}

bool qnIsInterpreterUnit(const std::string& Unit) {
  const std::string u = qnLowerCase(Unit);
  return u == "scexec" || u.rfind("scexec_", 0) == 0;
}

namespace {

// Captures the current stack through a thrown and caught "STACKTRACE"; the
// frame lines of the one capture, or nothing (no watcher, not one capture).
bool CaptureHere(std::vector<std::string>& Lines) {
  InstallExceptionWatcher();
  ClearCapturedStacks();
  try {
    throw Exception("STACKTRACE");
  } catch (const Exception&) {
  }
  const std::vector<TQnCapturedStack> stacks = qnCapturedStacks();
  if (!qnWatcherActive() || stacks.size() != 1) {
    ClearCapturedStacks();
    return false;
  }
  Lines = qnFrameLines(stacks.front().Information);
  return true;
}

// Head up to the first Separator and the trimmed rest.
std::pair<std::string, std::string> SplitAt(const std::string& Line, char Separator) {
  const std::size_t at = Line.find(Separator);
  if (at == std::string::npos) return {qnTrim(Line), std::string()};
  return {qnTrim(Line.substr(0, at)), qnTrim(Line.substr(at + 1))};
}

template <typename F>
std::string WithMap(F&& Build) {
  std::vector<std::string> lines;
  if (!CaptureHere(lines)) return {};
  try {
    TExeMap map(nullptr);
    map.Load(qnLoadExeMap());
    std::string text = Build(map, lines);
    ClearCapturedStacks();
    return text;
  } catch (...) {
    // Passed on without a rethrow, which the watcher would capture again.
    const std::exception_ptr error = std::current_exception();
    ClearCapturedStacks();
    std::rethrow_exception(error);
  }
}

}  // namespace

std::string qnBugStackFrame() {
  return WithMap([](TExeMap& Map, const std::vector<std::string>& Lines) {
    std::string text;
    for (auto it = Lines.rbegin(); it != Lines.rend(); ++it) {
      const auto [head, rest] = SplitAt(*it, ' ');
      const auto address = qnFrameAddress(head);
      if (!address) {
        text += head + "\r\n";
      } else if (Map.Lookup(*address)) {
        text += Map.Position() + (rest.empty() ? std::string() : " " + rest) + "\r\n";
      }
    }
    return text;
  });
}

std::string qnBugScriptStackFrame() {
  return WithMap([](TExeMap& Map, const std::vector<std::string>& Lines) {
    std::string text;
    bool inScript = false;
    for (const std::string& line : Lines) {
      const auto [head, script] = SplitAt(line, '@');
      if (!script.empty()) {
        inScript = true;
        text += script + "\r\n";
        continue;
      }
      if (inScript) continue;
      const auto address = qnFrameAddress(head);
      if (!address) text += head + "\r\n";
      else if (!Map.Lookup(*address)) text += "<" + head + ">\r\n";
      else if (!qnIsInterpreterUnit(Map.UnitName())) text += Map.Position() + "\r\n";
    }
    return text;
  });
}

}  // namespace qn
