// qnmapgen PROGRAM OUTPUT: writes the map of a linked program (ELF with line
// tables) in the layout the program's map reader expects:
//
//   segment 0001 is .text; offsets are taken from its start, at least eight
//   upper-case hexadecimal digits;
//   "Detailed map of segments": one line per code range of a compilation
//   unit ("M=" the source file's base name without extension), the gaps
//   between them as the unit "nodebug";
//   "Publics by Name": the anchor GetDeltaGlobalBase alone;
//   "Publics by Value": every function symbol in .text, demangled, by
//   address;
//   "Line numbers for UNIT(FILE) segment .text": per unit the rows of its
//   own source files (same base name), ascending, the last row of an address
//   winning, one row at each public's start, closed by a pair at the unit's
//   highest end;
//   "Bound resource files".
//
// Build tool only: it reads the program the build just linked.
#include <cxxabi.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

struct TRange {
  uint64_t Start, End;
  std::string Unit;
};

std::string Stem(const char* Path) {
  std::string s = Path ? Path : "";
  const size_t slash = s.find_last_of('/');
  if (slash != std::string::npos) s.erase(0, slash + 1);
  const size_t dot = s.find('.');
  if (dot != std::string::npos) s.erase(dot);
  return s;
}

std::string Demangle(const char* Name) {
  int status = 0;
  char* d = abi::__cxa_demangle(Name, nullptr, nullptr, &status);
  std::string out = status == 0 && d ? d : Name;
  std::free(d);
  // A line of the map holds one public: no line breaks inside a name.
  std::replace(out.begin(), out.end(), '\n', ' ');
  return out;
}

int Fail(const char* What) {
  std::fprintf(stderr, "qnmapgen: %s\n", What);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return Fail("usage: qnmapgen PROGRAM OUTPUT");
  elf_version(EV_CURRENT);
  const int fd = open(argv[1], O_RDONLY);
  if (fd < 0) return Fail("cannot open the program");
  Elf* elf = elf_begin(fd, ELF_C_READ, nullptr);
  if (!elf) return Fail("not an ELF file");
  size_t shstrndx = 0;
  elf_getshdrstrndx(elf, &shstrndx);

  uint64_t textStart = 0, textEnd = 0;
  std::map<uint64_t, std::string> publics;
  for (Elf_Scn* scn = nullptr; (scn = elf_nextscn(elf, scn));) {
    GElf_Shdr sh;
    gelf_getshdr(scn, &sh);
    const char* name = elf_strptr(elf, shstrndx, sh.sh_name);
    if (name && std::strcmp(name, ".text") == 0) {
      textStart = sh.sh_addr;
      textEnd = sh.sh_addr + sh.sh_size;
    }
  }
  if (textEnd == 0) return Fail("no .text section");
  for (Elf_Scn* scn = nullptr; (scn = elf_nextscn(elf, scn));) {
    GElf_Shdr sh;
    gelf_getshdr(scn, &sh);
    if (sh.sh_type != SHT_SYMTAB) continue;
    Elf_Data* data = elf_getdata(scn, nullptr);
    const size_t count = sh.sh_entsize ? sh.sh_size / sh.sh_entsize : 0;
    for (size_t i = 0; i < count; ++i) {
      GElf_Sym sym;
      if (!gelf_getsym(data, static_cast<int>(i), &sym)) continue;
      if (GELF_ST_TYPE(sym.st_info) != STT_FUNC || sym.st_value < textStart || sym.st_value >= textEnd) continue;
      const char* n = elf_strptr(elf, sh.sh_link, sym.st_name);
      if (!n || !*n) continue;
      // One public per address: the first name found stays.
      publics.emplace(sym.st_value - textStart, Demangle(n));
    }
  }
  uint64_t anchor = 0;
  for (const auto& [offset, name] : publics)
    if (name == "GetDeltaGlobalBase") anchor = offset;
  if (anchor == 0) return Fail("no GetDeltaGlobalBase in the program");

  Dwarf* dw = dwarf_begin_elf(elf, DWARF_C_READ, nullptr);
  if (!dw) return Fail("no debug information");
  std::vector<TRange> ranges;
  std::map<std::string, std::string> unitFiles;
  std::map<std::string, std::map<uint64_t, int>> rows;
  Dwarf_Off off = 0, next = 0;
  size_t headerSize = 0;
  while (dwarf_nextcu(dw, off, &next, &headerSize, nullptr, nullptr, nullptr) == 0) {
    Dwarf_Die cu;
    if (!dwarf_offdie(dw, off + headerSize, &cu)) {
      off = next;
      continue;
    }
    off = next;
    const char* file = dwarf_diename(&cu);
    const std::string cuUnit = Stem(file);
    if (cuUnit.empty()) continue;
    std::vector<std::pair<uint64_t, uint64_t>> cuRanges;
    Dwarf_Addr base, start, end;
    ptrdiff_t r = 0;
    while ((r = dwarf_ranges(&cu, r, &base, &start, &end)) > 0) {
      if (start < textStart || end > textEnd || end <= start) continue;
      cuRanges.push_back({start - textStart, end - textStart});
    }
    if (cuRanges.empty()) continue;
    std::sort(cuRanges.begin(), cuRanges.end());

    // The rows of the unit's own files. A batch of a unity build is one
    // compilation unit made of several sources: each source is a unit of
    // the map, so that an address names the file its code was written in.
    struct TRow {
      std::string Unit, File;
      int Line;
    };
    std::map<uint64_t, TRow> cuRows;
    const bool batch = cuUnit.rfind("unity_", 0) == 0;
    Dwarf_Lines* lines = nullptr;
    size_t nlines = 0;
    if (dwarf_getsrclines(&cu, &lines, &nlines) != 0) nlines = 0;
    std::map<std::string, std::string> own;  // unit -> its source file
    if (!batch) own.emplace(cuUnit, file);
    for (size_t i = 0; i < nlines && batch; ++i) {
      const char* src = dwarf_linesrc(dwarf_onesrcline(lines, i), nullptr, nullptr);
      const std::string path = src ? src : "";
      const size_t dot = path.find_last_of('.');
      const std::string ext = dot == std::string::npos ? "" : path.substr(dot);
      if ((ext == ".cpp" || ext == ".cc" || ext == ".c") && !Stem(src).empty()) own.emplace(Stem(src), path);
    }
    for (size_t i = 0; i < nlines; ++i) {
      Dwarf_Line* line = dwarf_onesrcline(lines, i);
      bool endSequence = false;
      dwarf_lineendsequence(line, &endSequence);
      Dwarf_Addr addr;
      int lineNo;
      if (endSequence || dwarf_lineaddr(line, &addr) != 0 || dwarf_lineno(line, &lineNo) != 0) continue;
      if (addr < textStart || addr >= textEnd || lineNo <= 0) continue;
      const std::string unit = Stem(dwarf_linesrc(line, nullptr, nullptr));
      const auto ownFile = own.find(unit);
      if (ownFile == own.end()) continue;
      cuRows[addr - textStart] = {unit, ownFile->second, lineNo};
    }

    // Each range of the unit goes to the file of the rows in it: a new
    // piece starts where a row of another source begins.
    for (const auto& [from, to] : cuRanges) {
      auto row = cuRows.lower_bound(from);
      std::string unit = batch ? (row != cuRows.end() && row->first < to ? row->second.Unit : "") : cuUnit;
      if (unit.empty()) continue;
      uint64_t pieceStart = from;
      for (; row != cuRows.end() && row->first < to; ++row) {
        if (row->second.Unit == unit) continue;
        if (row->first > pieceStart) ranges.push_back({pieceStart, row->first, unit});
        pieceStart = row->first;
        unit = row->second.Unit;
      }
      ranges.push_back({pieceStart, to, unit});
    }
    for (const auto& [addr, row] : cuRows) {
      rows[row.Unit][addr] = row.Line;
      unitFiles.emplace(row.Unit, row.File);
    }
    for (const auto& [unit, path] : own) unitFiles.emplace(unit, path);
  }
  std::sort(ranges.begin(), ranges.end(), [](const TRange& a, const TRange& b) { return a.Start < b.Start; });

  // Each public inside a unit's range gets a row at its start, and each
  // unit a closing pair at its highest end.
  std::map<std::string, uint64_t> highest;
  for (const TRange& r : ranges) highest[r.Unit] = std::max(highest[r.Unit], r.End);
  for (const auto& [offset, name] : publics) {
    auto in = std::upper_bound(ranges.begin(), ranges.end(), offset,
                               [](uint64_t o, const TRange& r) { return o < r.Start; });
    if (in == ranges.begin()) continue;
    --in;
    if (offset >= in->End) continue;
    auto& unitRows = rows[in->Unit];
    if (unitRows.empty() || unitRows.count(offset)) continue;
    auto at = unitRows.upper_bound(offset);
    const int line = at == unitRows.begin() ? at->second : std::prev(at)->second;
    unitRows[offset] = line;
  }
  for (auto& [unit, unitRows] : rows)
    if (!unitRows.empty() && !unitRows.count(highest[unit])) unitRows[highest[unit]] = unitRows.rbegin()->second;

  FILE* out = std::fopen(argv[2], "wb");
  if (!out) return Fail("cannot write the map");
  std::fprintf(out, "\r\n Start         Length     Name                   Class\r\n");
  std::fprintf(out, " 0001:%08" PRIX64 " %08" PRIX64 "H .text                  CODE\r\n\r\n", uint64_t{0},
               textEnd - textStart);
  std::fprintf(out, "\r\nDetailed map of segments\r\n\r\n");
  auto segment = [&](uint64_t Start, uint64_t End, const std::string& Unit) {
    std::fprintf(out, " 0001:%08" PRIX64 " %08" PRIX64 " C=CODE     S=.text    G=(none)   M=%s ACBP=A9\r\n", Start,
                 End - Start, Unit.c_str());
  };
  uint64_t at = 0;
  for (const TRange& r : ranges) {
    if (r.Start < at) continue;
    if (r.Start > at) segment(at, r.Start, "nodebug");
    segment(r.Start, r.End, r.Unit);
    at = r.End;
  }
  if (at < textEnd - textStart) segment(at, textEnd - textStart, "nodebug");
  std::fprintf(out, "\r\n\r\n  Address         Publics by Name\r\n\r\n");
  std::fprintf(out, " 0001:%08" PRIX64 "       GetDeltaGlobalBase\r\n", anchor);
  std::fprintf(out, "\r\n\r\n  Address         Publics by Value\r\n\r\n");
  for (const auto& [offset, name] : publics) std::fprintf(out, " 0001:%08" PRIX64 "       %s\r\n", offset, name.c_str());
  std::fprintf(out, "\r\n\r\nLine numbers for nodebug(nodebug) segment .text\r\n\r\n");
  for (const auto& [unit, unitRows] : rows) {
    if (unitRows.empty()) continue;
    std::fprintf(out, "\r\nLine numbers for %s(%s) segment .text\r\n\r\n", unit.c_str(), unitFiles[unit].c_str());
    int column = 0;
    for (const auto& [offset, line] : unitRows) {
      std::fprintf(out, "%6d 0001:%08" PRIX64 "%s", line, offset, ++column % 4 == 0 ? "\r\n" : "  ");
    }
    if (column % 4 != 0) std::fprintf(out, "\r\n");
  }
  std::fprintf(out, "\r\nBound resource files\r\n\r\n");
  const bool ok = std::fclose(out) == 0;
  dwarf_end(dw);
  elf_end(elf);
  close(fd);
  return ok ? 0 : Fail("cannot write the map");
}
