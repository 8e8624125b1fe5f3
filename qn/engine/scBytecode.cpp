// Reading the debug data that the compiler writes beside the bytecode.
#include "qn/engine/scBytecode.h"

namespace qn {

void TScDebugData::Clear() {
  ProcNames.Clear();
  GlobalNames.Clear();
  Procs.clear();
}

TScProcDebugInfo* TScDebugData::Find(std::uint32_t ProcNo) const {
  // Procs holds pointers, so an entry stays at its address while the vector grows. ScReadDebugData
  // relies on this when it fills an entry it has just added. Clear ends the life of the entries.
  for (const auto& info : Procs)
    if (info->ProcNo == ProcNo) return info.get();
  return nullptr;
}

const TScDebugPosition* TScProcDebugInfo::FindPosition(std::uint32_t CodePos) const {
  // Only the number of entries is compared, so positions may be added after a lookup but must not
  // be edited in place.
  if (FIndexed != Positions.size() || Positions.empty()) {
    FFirstAt.clear();
    // Going backwards lets the earliest entry write last and win: if entries 0 and 3 both have
    // code position 40, FFirstAt[40] ends as 0.
    for (std::size_t i = Positions.size(); i-- > 0;) {
      const std::uint32_t at = Positions[i].CodePos;
      // Positions beyond any code are never asked for; they take no room.
      if (at >= 0x1000000) continue;
      if (at >= FFirstAt.size()) FFirstAt.resize(at + 1, -1);
      FFirstAt[at] = static_cast<std::int32_t>(i);
    }
    FIndexed = Positions.size();
  }
  if (CodePos < FFirstAt.size() && FFirstAt[CodePos] >= 0) return &Positions[FFirstAt[CodePos]];
  // Below this limit the index covers each entry, so a miss there is final.
  if (CodePos < 0x1000000) return nullptr;
  // A far position (damaged debug data): the plain search.
  for (const TScDebugPosition& p : Positions)
    if (p.CodePos == CodePos) return &p;
  return nullptr;
}

namespace {

std::uint32_t Long(std::string_view Data, std::size_t At) {
  std::uint32_t v = 0;
  // The highest byte is taken first, so the bytes 2C 01 00 00 give 300 on a host of any byte
  // order. The cast keeps bytes from 80 up from being sign-extended. Callers check the length
  // beforehand.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(Data[At + i]);
  return v;
}

// Reads names ended by byte 1 up to the list end (byte 0); false when the
// data ends first.
bool ReadNames(std::string_view Data, std::size_t& Pos, TScStringList& Names) {
  std::size_t start = Pos;
  while (Pos < Data.size()) {
    const char c = Data[Pos++];
    // Characters after the last name end are dropped when the list ends.
    if (c == ScDebugListEnd) return true;
    if (c == ScDebugNameEnd) {
      Names.Add(Data.substr(start, Pos - 1 - start));
      start = Pos;
    }
  }
  return false;
}

}  // namespace

void ScReadDebugData(std::string_view Data, std::uint32_t ProcCount, TScDebugData& Out) {
  Out.Clear();
  std::size_t pos = 0;
  while (pos < Data.size()) {
    const std::uint8_t record = static_cast<std::uint8_t>(Data[pos]);
    const std::size_t left = Data.size() - pos - 1;
    switch (record) {
      case drProcNames:
      case drGlobalNames:
        if (left < 1) return;
        ++pos;
        if (!ReadNames(Data, pos, record == drProcNames ? Out.ProcNames : Out.GlobalNames)) return;
        break;
      case drParamNames:
      case drLocalNames: {
        if (left < 5) return;
        const std::uint32_t proc = Long(Data, pos + 1);
        // A number outside the program ends reading here, before an entry is made for it.
        if (proc == 0xFFFFFFFF || proc >= ProcCount) return;
        pos += 5;
        TScProcDebugInfo* info = Out.Find(proc);
        if (!info) {
          Out.Procs.push_back(std::make_unique<TScProcDebugInfo>());
          info = Out.Procs.back().get();
          info->ProcNo = proc;
        }
        if (!ReadNames(Data, pos, record == drParamNames ? info->ParamNames : info->LocalNames)) return;
        break;
      }
      case drPosition: {
        // The record is five 32-bit integers, 20 bytes, and the code byte before them makes the
        // step of 21 below.
        if (left < 20) return;
        const std::uint32_t proc = Long(Data, pos + 1);
        if (proc == 0xFFFFFFFF || proc >= ProcCount) return;
        TScProcDebugInfo* info = Out.Find(proc);
        if (!info) {
          Out.Procs.push_back(std::make_unique<TScProcDebugInfo>());
          info = Out.Procs.back().get();
          info->ProcNo = proc;
        }
        TScDebugPosition p;
        p.CodePos = Long(Data, pos + 5);
        p.SourcePos = Long(Data, pos + 9);
        p.Row = Long(Data, pos + 13);
        p.Col = Long(Data, pos + 17);
        info->Positions.push_back(p);
        pos += 21;
        break;
      }
      default:
        // The length of an unknown record cannot be told, so there is no way to find the next one.
        Out.Clear();
        return;
    }
  }
}

}  // namespace qn
