// The tests' assembler and disassembler.
#include "tests/engine/scTestAsm.h"

#include <cstring>
#include <sstream>
#include <stdexcept>

namespace qn::test {

// Puts the lowest byte first and drops what lies above Bytes: Le(0x12345678, 4) gives 78 56 34 12.
// Bytes may be 8 at most, as the shift must stay below 64.
std::string Le(std::uint64_t Value, int Bytes) {
  std::string s;
  for (int i = 0; i < Bytes; ++i) s += static_cast<char>((Value >> (8 * i)) & 0xFF);
  return s;
}

Opd Ref(std::uint32_t VarRef) { return {std::string(1, '\0') + Le(VarRef, 4)}; }
Opd G(std::uint32_t Global) { return Ref(Global); }
// Locals count up from one above ScStackBias and parameters down from one below it: L(0) is bias +
// 1, P(0) is bias - 1. TDis::VarName undoes this.
Opd L(std::uint32_t Local) { return Ref(ScStackBias + 1 + Local); }
Opd P(std::uint32_t Param) { return Ref(ScStackBias - 1 - Param); }
// No size is stored for the value, so ValueBytes must have exactly the length the type calls for;
// strings bring their own length prefix.
Opd K(std::uint32_t TypeNo, const std::string& ValueBytes) { return {std::string(1, '\1') + Le(TypeNo, 4) + ValueBytes}; }
// Keeps the container's four reference bytes and drops its kind, so Container must be a plain
// variable operand.
Opd Elem(const Opd& Container, std::uint32_t Index) {
  return {std::string(1, '\2') + Container.Bytes.substr(1, 4) + Le(Index, 4)};
}
Opd IdxElem(const Opd& Container, const Opd& IndexVar) {
  return {std::string(1, '\3') + Container.Bytes.substr(1, 4) + IndexVar.Bytes.substr(1, 4)};
}
Opd RawKind(std::uint8_t Kind, std::uint32_t Value) { return {std::string(1, static_cast<char>(Kind)) + Le(Value, 4)}; }

TCode& TCode::Op(std::uint8_t Opcode) {
  FBytes += static_cast<char>(Opcode);
  return *this;
}
TCode& TCode::Add(const std::string& Bytes) {
  FBytes += Bytes;
  return *this;
}
// Notes a four-byte field at At that Bytes() fills with the label's position minus Base. Call it
// before adding the placeholder, while Size() is still the field's own offset.
void TCode::Jump(const std::string& Label, std::uint32_t At, std::uint32_t Base) { FFixups.push_back({At, Base, Label}); }

TCode& TCode::Assign(const Opd& D, const Opd& S) { return Op(CM_A).Add(D.Bytes).Add(S.Bytes); }
TCode& TCode::Calc(std::uint8_t Op_, const Opd& D, const Opd& S) {
  return Op(CM_CA).Add(std::string(1, static_cast<char>(Op_))).Add(D.Bytes).Add(S.Bytes);
}
TCode& TCode::Push(const Opd& O) { return Op(CM_P).Add(O.Bytes); }
TCode& TCode::PushVar(const Opd& O) { return Op(CM_PV).Add(O.Bytes); }
TCode& TCode::Pop() { return Op(CM_PO); }
TCode& TCode::Call(std::uint32_t ProcNo) { return Op(CM_C).Add(Le(ProcNo, 4)); }
// The opcode is added first so that Size() points at the offset field. With the opcode at 0 the
// field is at 1 and Base is 5, so a label at 12 gets offset 7.
TCode& TCode::Goto(const std::string& Label) {
  Op(CM_G);
  Jump(Label, Size(), Size() + 4);
  return Add(Le(0x12345678, 4));
}
// The offset stands before the operand but counts from behind it, hence the operand's size in
// Base: with the opcode at 0 and a five-byte operand, Base is 10.
TCode& TCode::CondGoto(const std::string& Label, const Opd& O) {
  Op(CM_CG);
  Jump(Label, Size(), Size() + 4 + static_cast<std::uint32_t>(O.Bytes.size()));
  return Add(Le(0x12345678, 4)).Add(O.Bytes);
}
TCode& TCode::CondNotGoto(const std::string& Label, const Opd& O) {
  Op(CM_CNG);
  Jump(Label, Size(), Size() + 4 + static_cast<std::uint32_t>(O.Bytes.size()));
  return Add(Le(0x12345678, 4)).Add(O.Bytes);
}
TCode& TCode::Ret() { return Op(CM_R); }
TCode& TCode::SetStackType(std::uint32_t TypeNo, std::uint32_t Slot) { return Op(CM_ST).Add(Le(TypeNo, 4)).Add(Le(Slot, 4)); }
TCode& TCode::PushType(std::uint32_t TypeNo) { return Op(CM_PT).Add(Le(TypeNo, 4)); }
TCode& TCode::Compare(std::uint8_t Op_, const Opd& D, const Opd& L_, const Opd& R) {
  return Op(CM_CO).Add(std::string(1, static_cast<char>(Op_))).Add(D.Bytes).Add(L_.Bytes).Add(R.Bytes);
}
TCode& TCode::CallVar(const Opd& O) { return Op(CM_CV).Add(O.Bytes); }
TCode& TCode::SetPtr(const Opd& D, const Opd& S) { return Op(CM_SP).Add(D.Bytes).Add(S.Bytes); }
TCode& TCode::Not(const Opd& O) { return Op(CM_BN).Add(O.Bytes); }
TCode& TCode::Neg(const Opd& O) { return Op(CM_VM).Add(O.Bytes); }
TCode& TCode::SetFlag(const Opd& O, bool Invert) { return Op(CM_SF).Add(O.Bytes).Add(std::string(1, Invert ? '\1' : '\0')); }
TCode& TCode::FlagGoto(const std::string& Label) {
  Op(CM_FG);
  Jump(Label, Size(), Size() + 4);
  return Add(Le(0x12345678, 4));
}
TCode& TCode::Try(const std::string& Finally, const std::string& Except, const std::string& Finally2,
                  const std::string& End) {
  Op(CM_PUEXH);
  // All four offsets count from the end of the 16 bytes of fields: with the opcode at 0 the fields
  // lie at 1, 5, 9 and 13, and base is 17.
  const std::uint32_t base = Size() + 16;
  for (const std::string* label : {&Finally, &Except, &Finally2, &End}) {
    // An empty label gets no fixup and keeps 0xFFFFFFFF, which Disassemble prints as a dash.
    if (!label->empty()) Jump(*label, Size(), base);
    Add(Le(label->empty() ? 0xFFFFFFFF : 0x12345678, 4));
  }
  return *this;
}
TCode& TCode::EndTry(std::uint8_t Phase) { return Op(CM_POEXH).Add(std::string(1, static_cast<char>(Phase))); }
TCode& TCode::BitNot(const Opd& O) { return Op(CM_IN).Add(O.Bytes); }
TCode& TCode::Raw(const std::string& Bytes) { return Add(Bytes); }
TCode& TCode::Label(const std::string& Name) {
  // A label may be set before or after the jumps to it. Setting a name twice moves it for all of
  // its jumps.
  FLabels[Name] = Size();
  return *this;
}

// Patches a copy, so more code can be added and Bytes() called again. A jump to a label that was
// not set throws std::logic_error.
std::string TCode::Bytes() const {
  std::string bytes = FBytes;
  for (const TFixup& f : FFixups) {
    auto it = FLabels.find(f.Label);
    if (it == FLabels.end()) throw std::logic_error("undefined label " + f.Label);
    // Backward jumps wrap modulo 2^32: label 0 with Base 5 gives FB FF FF FF, which is -5 when
    // read as signed.
    const std::string offset = Le(static_cast<std::uint32_t>(it->second - f.Base), 4);
    bytes.replace(f.At, 4, offset);
  }
  return bytes;
}

// Reuses the first plain entry of this base. Entries with a payload or an export name are passed
// over, so they stay distinct types.
std::uint32_t TProgram::Type(std::uint8_t Base) {
  for (std::uint32_t i = 0; i < FTypes.size(); ++i)
    if (FTypes[i].Base == Base && FTypes[i].Payload.empty() && FTypes[i].ExportName.empty()) return i;
  return NewType(Base);
}

std::uint32_t TProgram::NewType(std::uint8_t Base, const std::string& Payload, const std::string& ExportName) {
  FTypes.push_back({Base, Payload, ExportName});
  return static_cast<std::uint32_t>(FTypes.size() - 1);
}

std::uint32_t TProgram::Record(const std::vector<std::uint32_t>& Fields) {
  std::string payload = Le(Fields.size(), 4);
  for (std::uint32_t f : Fields) payload += Le(f, 4);
  return NewType(btRecord, payload);
}
std::uint32_t TProgram::Array(std::uint32_t Element) { return NewType(btArray, Le(Element, 4)); }
std::uint32_t TProgram::StaticArray(std::uint32_t Element, std::uint32_t Count) {
  return NewType(btStaticArray, Le(Element, 4) + Le(Count, 4));
}
std::uint32_t TProgram::Set(std::uint32_t Bits) {
  const std::uint32_t no = NewType(btSet, Le(Bits, 4));
  // Rounds up to whole bytes: 9 bits need 2. Bytecode() writes just the bit count; Listing()
  // passes the byte count on so that set constants can be skipped.
  FTypes[no].SetBytes = (Bits + 7) / 8;
  return no;
}
std::uint32_t TProgram::Class(const std::string& ResourceName) {
  return NewType(btResourcePointer, Le(ResourceName.size(), 4) + ResourceName);
}
std::uint32_t TProgram::Var(std::uint32_t TypeNo, const std::string& ExportName) {
  FVars.push_back({TypeNo, ExportName});
  return static_cast<std::uint32_t>(FVars.size() - 1);
}
// Resolves the labels now, so they must all be set, and later changes to Code do not reach the
// program. Internal and external procedures share one numbering.
std::uint32_t TProgram::Proc(const TCode& Code, const std::string& ExportName, const std::string& ExportDecl) {
  FProcs.push_back({false, Code.Bytes(), ExportName, ExportDecl});
  return static_cast<std::uint32_t>(FProcs.size() - 1);
}
// A non-empty Decl is written in any case; WithDecl makes a difference for an empty one, which is
// then stored with length 0 instead of being left out.
std::uint32_t TProgram::External(const std::string& Name, const std::string& Decl, bool WithDecl) {
  FProcs.push_back({true, std::string(), Name, Decl, WithDecl || !Decl.empty()});
  return static_cast<std::uint32_t>(FProcs.size() - 1);
}

// Cuts the value to the size of Base in two's complement: Int(btU8, -1) stores FF, Int(btU16, 300)
// stores 2C 01. Building a constant may add its type to the table.
Opd TProgram::Int(std::uint8_t Base, std::int64_t Value) {
  int size = 4;
  switch (Base) {
    case btU8: case btS8: case btChar: size = 1; break;
    case btU16: case btS16: case btWideChar: size = 2; break;
    case btS64: size = 8; break;
    default: break;
  }
  return K(Type(Base), Le(static_cast<std::uint64_t>(Value), size));
}

Opd TProgram::Str(const std::string& Value) { return K(Type(btString), Le(Value.size(), 4) + Value); }

// Copies the host's own representation. Bases other than single and double get ten bytes of the
// long double, the size Operand() reads for btExtended.
Opd TProgram::Real(std::uint8_t Base, long double Value) {
  std::string bytes;
  if (Base == btSingle) {
    float f = static_cast<float>(Value);
    bytes.assign(reinterpret_cast<const char*>(&f), 4);
  } else if (Base == btDouble) {
    double d = static_cast<double>(Value);
    bytes.assign(reinterpret_cast<const char*>(&d), 8);
  } else {
    bytes.assign(reinterpret_cast<const char*>(&Value), 10);
  }
  return K(Type(Base), bytes);
}

// Code offsets count from the start of the whole result, so they depend on the size of every
// section before the code.
std::string TProgram::Bytecode() const {
  std::string head = Le(ScBytecodeMagic, 4) + Le(ScBytecodeBuild, 4) + Le(FTypes.size(), 4) + Le(FProcs.size(), 4) +
                     Le(FVars.size(), 4) + Le(FMain, 4) + Le(0, 4);
  std::string types;
  for (const TType& t : FTypes) {
    types += static_cast<char>(t.Base | (t.ExportName.empty() ? 0 : ScTypeExported));
    types += t.Payload;
    if (!t.ExportName.empty()) types += Le(t.ExportName.size(), 4) + t.ExportName;
  }
  std::string vars;
  for (const TVar& v : FVars) {
    vars += Le(v.Type, 4) + std::string(1, v.Name.empty() ? '\0' : '\1');
    if (!v.Name.empty()) vars += Le(v.Name.size(), 4) + v.Name;
  }
  // Proc records have a fixed size before the code offsets are known, so
  // they are written twice: once to measure, once with the offsets.
  auto procs = [&](std::uint32_t CodeStart) {
    std::string s;
    std::uint32_t offset = CodeStart;
    for (const TProc& p : FProcs) {
      // External procedures have no code and leave the offset alone. Their name length takes one
      // byte, while exported names below use four.
      if (p.External) {
        s += static_cast<char>(p.WithDecl ? 3 : 1);
        s += static_cast<char>(p.Name.size());
        s += p.Name;
        if (p.WithDecl) s += Le(p.Decl.size(), 4) + p.Decl;
        continue;
      }
      const bool exported = !p.Name.empty();
      s += static_cast<char>(exported ? 2 : 0);
      s += Le(offset, 4) + Le(p.Code.size(), 4);
      // Has to follow the order in which the code strings are joined below, or the records would
      // point into the wrong procedure.
      offset += static_cast<std::uint32_t>(p.Code.size());
      if (exported) s += Le(p.Name.size(), 4) + p.Name + Le(p.Decl.size(), 4) + p.Decl;
    }
    return s;
  };
  // The record sizes do not depend on the offset, so 0 will do for measuring. A 28-byte head, one
  // plain type, two unexported procedures (9 bytes each) and no variables give 47; if the first
  // procedure has 10 bytes of code, the second starts at 57.
  const std::uint32_t codeStart =
      static_cast<std::uint32_t>(head.size() + types.size() + procs(0).size() + vars.size());
  std::string code;
  for (const TProc& p : FProcs) code += p.Code;
  return head + types + procs(codeStart) + vars + code;
}

// Both lists are indexed by type number. The positions printed are relative to each procedure's
// code, not to the whole bytecode.
std::string TProgram::Listing() const {
  std::vector<std::uint8_t> bases;
  std::vector<std::uint32_t> sets;
  for (const TType& t : FTypes) {
    bases.push_back(t.Base);
    sets.push_back(t.SetBytes);
  }
  std::ostringstream o;
  for (std::size_t i = 0; i < FProcs.size(); ++i) {
    if (FProcs[i].External) {
      o << "proc " << i << ": external " << FProcs[i].Name << "\n";
      continue;
    }
    o << "proc " << i << (i == FMain ? " (main)" : "") << ":\n" << Disassemble(FProcs[i].Code, bases, sets);
  }
  return o.str();
}

namespace {

// Indexed by opcode, so the order must match the CM_ values up to CM_Last.
const char* const OpNames[] = {"ASSIGN", "CALC", "PUSH", "PUSHVAR", "POP", "CALL", "GOTO", "COND_GOTO",
                               "COND_NOTGOTO", "RET", "SETSTACKTYPE", "PUSHTYPE", "COMPARE", "CALLVAR",
                               "SETPTR", "NOT", "NEG", "SETFLAG", "FLAGGOTO", "PUSHEXCEPTIONHANDLER",
                               "POPEXCEPTIONHANDLER", "BNOT"};

// A read cursor that keeps references, so the code and both lists must outlive it. A read past the
// end yields 0 and clears Ok, which stops Disassemble after the current line.
struct TDis {
  const std::string& Code;
  const std::vector<std::uint8_t>& Bases;
  const std::vector<std::uint32_t>& Sets;
  std::size_t Pos = 0;
  bool Ok = true;

  std::uint32_t Long() {
    if (Pos + 4 > Code.size()) {
      Ok = false;
      // Uses up the cut-off bytes, so that later reads fail too and Pos stays in the range substr
      // accepts.
      Pos = Code.size();
      return 0;
    }
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(Code[Pos + i]);
    Pos += 4;
    return v;
  }
  std::uint8_t Byte() {
    if (Pos >= Code.size()) {
      Ok = false;
      return 0;
    }
    return static_cast<unsigned char>(Code[Pos++]);
  }
  static std::string VarName(std::uint32_t Ref) {
    if (Ref < ScStackRefStart) return "G" + std::to_string(Ref);
    // Signed 64-bit, so that references below the bias come out negative: bias + 3 is L2, bias - 2
    // is P1.
    const std::int64_t rel = static_cast<std::int64_t>(Ref) - ScStackBias;
    if (rel > 0) return "L" + std::to_string(rel - 1);
    if (rel < 0) return "P" + std::to_string(-rel - 1);
    return "RA";
  }
  std::string Operand() {
    const std::uint8_t kind = Byte();
    const std::uint32_t value = Long();
    switch (kind) {
      case 0: return VarName(value);
      case 1: {
        const std::uint8_t base = value < Bases.size() ? Bases[value] : 0;
        std::size_t size = 0;
        switch (base) {
          case btU8: case btS8: case btChar: size = 1; break;
          case btU16: case btS16: case btWideChar: size = 2; break;
          case btU32: case btS32: case btProcPtr: case btSingle: size = 4; break;
          case btDouble: case btS64: size = 8; break;
          case btExtended: size = 10; break;
          case btString: case btPChar: size = Long(); break;
          case btWideString: size = 2 * static_cast<std::size_t>(Long()); break;
          case btSet: size = Sets[value]; break;
          // A value of unknown size cannot be skipped, so Pos stays right behind the type number.
          default: return "const(type " + std::to_string(value) + ": ?)";
        }
        std::string text;
        if (base == btString || base == btPChar) {
          text = "'" + Code.substr(Pos, size) + "'";
        } else if (size <= 8) {
          // Shows the raw bits as an unsigned number: a btS32 of -1 prints 4294967295, a btSingle
          // of 1.0 prints 1065353216. Bytes past the end count as 0.
          std::uint64_t v = 0;
          for (std::size_t i = size; i-- > 0;)
            v = (v << 8) | (Pos + i < Code.size() ? static_cast<unsigned char>(Code[Pos + i]) : 0);
          text = std::to_string(v);
        } else {
          text = "<" + std::to_string(size) + " bytes>";
        }
        Pos += size;
        return "const(t" + std::to_string(value) + ") " + text;
      }
      case 2: return VarName(value) + "[" + std::to_string(Long()) + "]";
      case 3: return VarName(value) + "[" + VarName(Long()) + "]";
      default: return "kind" + std::to_string(kind) + "?";
    }
  }
};

}  // namespace

std::string Disassemble(const std::string& Code, const std::vector<std::uint8_t>& TypeBases,
                        const std::vector<std::uint32_t>& SetBytes) {
  TDis d{Code, TypeBases, SetBytes};
  std::ostringstream o;
  while (d.Pos < Code.size() && d.Ok) {
    const std::size_t at = d.Pos;
    const std::uint8_t op = d.Byte();
    o << "  " << at << ": " << (op <= CM_Last ? OpNames[op] : "?");
    switch (op) {
      case CM_A: case CM_SP: o << " " << d.Operand(); o << ", " << d.Operand(); break;
      // The operator byte must be read before the operand; within one chain this relies on the
      // left-to-right evaluation of << since C++17.
      case CM_CA: o << " op" << int(d.Byte()) << " " << d.Operand(); o << ", " << d.Operand(); break;
      case CM_P: case CM_PV: case CM_CV: case CM_BN: case CM_VM: case CM_IN: o << " " << d.Operand(); break;
      case CM_C: o << " " << d.Long(); break;
      case CM_G: case CM_FG: {
        const std::int32_t off = static_cast<std::int32_t>(d.Long());
        // Pos is now behind the field, the same base Goto uses. The signed cast allows backward
        // jumps: Pos 5 and offset -5 give 0.
        o << " -> " << static_cast<std::int64_t>(d.Pos) + off;
        break;
      }
      case CM_CG: case CM_CNG: {
        const std::int32_t off = static_cast<std::int32_t>(d.Long());
        // Read before the target is worked out, since conditional jumps count from behind the
        // operand.
        const std::string operand = d.Operand();
        o << " " << operand << " -> " << static_cast<std::int64_t>(d.Pos) + off;
        break;
      }
      case CM_ST: o << " t" << d.Long(); o << " slot " << d.Long(); break;
      case CM_PT: o << " t" << d.Long(); break;
      case CM_CO: {
        o << " op" << int(d.Byte()) << " " << d.Operand();
        o << ", " << d.Operand();
        o << ", " << d.Operand();
        break;
      }
      case CM_SF: o << " " << d.Operand(); o << " invert " << int(d.Byte()); break;
      case CM_PUEXH: {
        std::uint32_t v[4];
        // All four are read before the first is printed, because they count from the position
        // after the last.
        for (auto& x : v) x = d.Long();
        for (auto x : v) o << " " << (x == 0xFFFFFFFF ? std::string("-") : std::to_string(d.Pos + x));
        break;
      }
      case CM_POEXH: o << " phase " << int(d.Byte()); break;
      // Opcodes without operands end here, and so do unknown ones, after which decoding goes on at
      // the next byte.
      default: break;
    }
    o << "\n";
  }
  return o.str();
}

}  // namespace qn::test
