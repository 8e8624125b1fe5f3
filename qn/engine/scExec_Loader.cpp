// The bytecode loader: header, types, procs and variables, with the checks
// that refuse malformed or foreign bytecode.
#include <cstring>
#include <new>
#include <vector>

#include "qn/engine/scBytecode.h"
#include "qn/engine/scExec.h"

namespace qn {

namespace {

// Reads little-endian fields; every read is bounded by the string.
struct TReader {
  // Only a view: whatever is to outlive the load has to be copied out.
  std::string_view Data;
  // Refers to the caller's position, so the readers made in LoadTypes, LoadProcs and LoadVars each
  // go on where the one before stopped.
  std::uint32_t& Pos;

  // Cannot wrap below zero, because each read checks the size before it moves Pos. The cast fits
  // because LoadBytecode refuses data of 4 GB.
  std::uint32_t Remaining() const { return static_cast<std::uint32_t>(Data.size()) - Pos; }
  bool Byte(std::uint8_t& Value) {
    if (Remaining() < 1) return false;
    Value = static_cast<std::uint8_t>(Data[Pos++]);
    return true;
  }
  // The bytes 01 02 00 00 give 513. The top byte is made unsigned before the shift, which would
  // otherwise reach the sign bit of an int. A failed read moves nothing.
  bool Long(std::uint32_t& Value) {
    if (Remaining() < 4) return false;
    const auto* b = reinterpret_cast<const unsigned char*>(Data.data() + Pos);
    Value = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    Pos += 4;
    return true;
  }
  bool Text(std::uint32_t Length, std::string& Value) {
    // Compares with what is left instead of adding Length to Pos, since that sum could wrap for a
    // huge length.
    if (Remaining() < Length) return false;
    Value.assign(Data.substr(Pos, Length));
    Pos += Length;
    return true;
  }
};

}  // namespace

// Builds the result in a local and moves it to Out at the very end, so a malformed text leaves Out
// empty. "-1 !5" gives Result -1 and one parameter of type 5 with its flag set. An empty text
// succeeds, but Known is not set by it.
bool ScParseProcDecl(std::string_view Text, TScProcDecl& Out) {
  Out = TScProcDecl();
  if (Text.empty()) return true;  // nothing declared: run without parameters
  // Blank-separated words: the result's type number, then per parameter its
  // mode mark and type number. One pass over the text, which comes with the
  // bytecode.
  TScProcDecl decl;
  bool head = true;
  // After the last word start is one past the size, which ends the loop. A trailing blank gives
  // one more, empty word that is skipped.
  for (std::size_t start = 0; start <= Text.size();) {
    std::size_t blank = Text.find(' ', start);
    if (blank == std::string_view::npos) blank = Text.size();
    const std::string_view word = Text.substr(start, blank - start);
    start = blank + 1;
    if (word.empty()) continue;
    if (head) {
      // -2 stands for a word that is no number, because -1 is itself an accepted result.
      decl.Result = IfStrToIntDef(word, -2);
      if (decl.Result < -1) return false;
      head = false;
      continue;
    }
    // A parameter needs at least a mark and one digit; a lone mark or a bad number makes the whole
    // declaration invalid.
    const std::int32_t no = word.size() < 2 ? -1 : IfStrToIntDef(word.substr(1), -1);
    if (no < 0) return false;
    decl.Params.push_back({word[0] == '!', static_cast<std::uint32_t>(no)});
  }
  if (head) return false;  // blanks only
  decl.Known = true;
  Out = std::move(decl);
  return true;
}

void TScExec::LoadFailed(std::uint8_t Code, const std::string& Param) {
  // Raised before Clear because Param may be text inside a loaded record, such as the name of an
  // import, and must still exist while it is reported.
  RaiseError(Code, Param, nullptr);
  Clear();
}

// Types come first because variables and later types refer to them by number. The program loaded
// before is dropped at once, so it is gone even when the new one is refused.
bool TScExec::LoadBytecode(std::string_view Bytecode) {
  Clear();
  std::uint32_t pos = 0;
  // Positions are 32-bit numbers, so longer data could not be addressed.
  if (Bytecode.size() >= 0xFFFFFFFFu) {
    LoadFailed(erOutOfMemory);
    return false;
  }
  TReader r{Bytecode, pos};
  std::uint32_t header[7];
  if (Bytecode.size() < ScBytecodeHeaderSize) {
    LoadFailed(erInvalidHeader);
    return false;
  }
  // The size test above allows the results to be ignored. The fields used are the magic, the
  // build, the counts of types, procs and variables, and the main proc's number; the seventh is
  // only stepped over.
  for (std::uint32_t& field : header) r.Long(field);
  if (header[0] != ScBytecodeMagic || header[1] < ScBytecodeMinBuild || header[1] > ScBytecodeBuild) {
    LoadFailed(erInvalidHeader);
    return false;
  }
  try {
    // Each step has already reported its own failure when it returns false, so only running out of
    // memory is reported here.
    if (!LoadTypes(Bytecode, pos, header[2]) || !LoadProcs(Bytecode, pos, header[3]) ||
        !LoadVars(Bytecode, pos, header[4]))
      return false;
  } catch (const std::bad_alloc&) {
    LoadFailed(erOutOfMemory);
    return false;
  }
  // The main proc must be one of the loaded procs, unless the program states that it has none.
  if (header[5] >= header[3] && header[5] != ScNoMainProc) {
    LoadFailed(erNoMainProc);
    return false;
  }
  MainProc = header[5];
  Status = isLoaded;
  return true;
}

// A type may refer only to types before it, as it joins the list after its parts are read. So no
// type can contain itself, and the cell counts of its parts are already known.
bool TScExec::LoadTypes(std::string_view Data, std::uint32_t& Pos, std::uint32_t Count) {
  TReader r{Data, Pos};
  for (std::uint32_t i = 0; i < Count; ++i) {
    std::uint8_t code = 0;
    if (!r.Byte(code)) {
      LoadFailed(erUnexpectedEof);
      return false;
    }
    const std::uint8_t base = code & ~ScTypeExported;
    if (base == btReturnAddress || base > btLastType) {
      LoadFailed(erInvalidType);
      return false;
    }
    // Not yet in Types, so a failure in the switch only sets the error and the type is deleted in
    // one place below.
    auto* type = new TScTypeRec;
    type->BaseType = base;
    std::uint8_t error = ErNoError;
    std::string errorParam;
    switch (base) {
      case btRecord: {
        std::uint32_t fields = 0;
        if (!r.Long(fields) || fields == 0) {
          error = erUnexpectedEof;
          break;
        }
        for (std::uint32_t f = 0; f < fields && error == ErNoError; ++f) {
          std::uint32_t no = 0;
          if (!r.Long(no)) error = erUnexpectedEof;
          else if (no >= Types.Count()) error = erInvalidType;
          else type->FieldTypes.push_back(Types.ItemAt(no));
          if (error == ErNoError) type->Cells = ScAddCells(type->Cells, Types.ItemAt(no)->Cells);
        }
        break;
      }
      case btArray:
      case btStaticArray: {
        std::uint32_t no = 0;
        if (!r.Long(no)) {
          error = erUnexpectedEof;
          break;
        }
        if (no >= Types.Count()) {
          error = ErTypeMismatch;
          break;
        }
        type->ElementTypeNo = no;
        type->ElementType = Types.ItemAt(no);
        // A static array counts one cell for itself plus all its elements: ten elements of three
        // cells make 31. A dynamic array's elements are not counted here.
        if (base == btStaticArray) {
          if (!r.Long(type->ElementCount) || type->ElementCount >= ScMaxStaticArrayCount) error = erUnexpectedEof;
          else type->Cells = ScAddCells(1, ScMulCells(type->ElementCount, type->ElementType->Cells));
        }
        break;
      }
      case btResourcePointer: {
        std::uint32_t length = 0;
        std::string name;
        if (!r.Long(length) || length > ScMaxResourceNameLength || !r.Text(length, name)) {
          error = erUnexpectedEof;
          break;
        }
        const std::uint32_t hash = IfNameHash(name);
        // Searched from the end, so the latest registration of a name wins. The hash only saves
        // comparisons; the name decides, as two names can share a hash.
        for (std::uint32_t t = ResourceTypes.Count(); t-- > 0;) {
          TResType* resource = ResourceTypes.ItemAt(t);
          if (resource->NameHash == hash && resource->Name == name) {
            type->ResourceProc = resource->Proc;
            break;
          }
        }
        if (!type->ResourceProc) {
          error = erCannotImport;
          errorParam = name;
        }
        break;
      }
      case btSet: {
        std::uint32_t bits = 0;
        if (!r.Long(bits)) error = erUnexpectedEof;
        else if (bits > ScMaxSetBits) error = ErTypeMismatch;
        type->SetBitCount = bits;
        // Rounded up to whole bytes: 8 bits take 1 byte, 9 bits take 2.
        type->SetByteSize = (bits + 7) / 8;
        break;
      }
      case btVariant:
        type->Cells = 2;
        break;
      default:
        break;
    }
    // Checked for each type, so one that is too large is refused before any value of it can be
    // made.
    if (error == ErNoError && type->Cells > ScMaxValueCells) error = erOutOfMemory;
    if (error != ErNoError) {
      delete type;
      LoadFailed(error, errorParam);
      return false;
    }
    // From here the list holds the type, so the failures below must not delete it.
    Types.Append(type);
    if (code & ScTypeExported) {
      std::uint32_t length = 0;
      if (!r.Long(length)) {
        LoadFailed(erUnexpectedEof);
        return false;
      }
      if (length > ScMaxNameLength) {
        LoadFailed(erInvalidType);
        return false;
      }
      if (!r.Text(length, type->ExportName)) {
        LoadFailed(erUnexpectedEof);
        return false;
      }
      type->ExportNameHash = IfNameHash(type->ExportName);
    }
  }
  return true;
}

bool TScExec::LoadProcs(std::string_view Data, std::uint32_t& Pos, std::uint32_t Count) {
  TReader r{Data, Pos};
  for (std::uint32_t i = 0; i < Count; ++i) {
    std::uint8_t flags = 0;
    if (!r.Byte(flags)) {
      LoadFailed(erUnexpectedEof);
      return false;
    }
    auto* proc = new TScProcRec;
    // Appended before its fields are read, so every failure below leaves it to the list.
    Procs.Append(proc);
    if (flags & ScProcExternal) {
      proc->External = true;
      std::uint8_t length = 0;
      if (!r.Byte(length) || !r.Text(length, proc->Name)) {
        LoadFailed(erUnexpectedEof);
        return false;
      }
      // A declaration follows only when both low bits are set.
      if ((flags & 3) == 3) {
        std::uint32_t declLength = 0;
        if (!r.Long(declLength) || !r.Text(declLength, proc->ExportDecl)) {
          LoadFailed(erUnexpectedEof);
          return false;
        }
      }
      if (!ResolveImport(proc->Name, proc)) {
        // The name may be empty, so the error carries the first of the three texts that is not.
        LoadFailed(erCannotImport, !proc->Name.empty() ? proc->Name
                                   : !proc->ExportDecl.empty() ? proc->ExportDecl
                                                               : proc->ExportName);
        return false;
      }
      continue;
    }
    std::uint32_t offset = 0, length = 0;
    // The offset counts from the start of the whole bytecode, not from Pos. The sum is taken in 64
    // bits, since offset 10 with length 0xFFFFFFFF would wrap in 32 and pass.
    if (!r.Long(offset) || !r.Long(length) || offset >= Data.size() ||
        static_cast<std::uint64_t>(offset) + length > Data.size() || length < 1) {
      LoadFailed(erUnexpectedEof);
      return false;
    }
    proc->Code.assign(Data.substr(offset, length));
    if (flags & ScProcExported) {
      std::uint32_t nameLength = 0, declLength = 0;
      if (!r.Long(nameLength) || nameLength > ScMaxNameLength || !r.Text(nameLength, proc->ExportName) ||
          !r.Long(declLength) || declLength > ScMaxNameLength || !r.Text(declLength, proc->ExportDecl)) {
        LoadFailed(erUnexpectedEof);
        return false;
      }
      proc->ExportNameHash = IfNameHash(proc->ExportName);
      // A malformed declaration does not stop the load; it is only noted in DeclValid.
      proc->DeclValid = ScParseProcDecl(proc->ExportDecl, proc->Decl);
    }
  }
  return true;
}

bool TScExec::LoadVars(std::string_view Data, std::uint32_t& Pos, std::uint32_t Count) {
  TReader r{Data, Pos};
  // Every record is read and the cells of all globals counted before the
  // first value is made, so that a program over the budget is refused
  // without touching the memory it asks for.
  struct TVarRecord {
    TScTypeRec* Type;
    bool Exported;
    std::string Name;
  };
  std::vector<TVarRecord> records;
  std::uint64_t cells = 0;
  for (std::uint32_t i = 0; i < Count; ++i) {
    std::uint32_t typeNo = 0;
    std::uint8_t flags = 0;
    if (!r.Long(typeNo)) {
      LoadFailed(erUnexpectedEof);
      return false;
    }
    if (typeNo >= Types.Count()) {
      LoadFailed(erInvalidType);
      return false;
    }
    if (!r.Byte(flags)) {
      LoadFailed(erUnexpectedEof);
      return false;
    }
    TVarRecord record{Types.ItemAt(typeNo), (flags & ScVarExported) != 0, {}};
    if (record.Exported) {
      std::uint32_t length = 0;
      if (!r.Long(length) || !r.Text(length, record.Name)) {
        LoadFailed(erUnexpectedEof);
        return false;
      }
    }
    // Adds up over all globals, so many variables that are each within the limit can still be
    // refused together.
    cells = ScAddCells(cells, record.Type->Cells);
    records.push_back(std::move(record));
  }
  if (cells > ScMaxValueCells) {
    LoadFailed(erOutOfMemory);
    return false;
  }
  for (TVarRecord& record : records) {
    TScValueRec* cell = ScCreateValue(Pool, record.Type);
    if (!cell) {
      LoadFailed(erInvalidType);
      return false;
    }
    const std::uint32_t no = Globals.Append(cell);
    if (record.Exported) {
      // Hashed before the next line moves the name away.
      const std::uint32_t hash = IfNameHash(record.Name);
      ExportedVars.Append(new TScExportedVar{std::move(record.Name), hash, no});
    }
  }
  return true;
}

}  // namespace qn
