// The byte layouts of compiled scripts: the bytecode and the debug data.
//
// The compiler's writer and the interpreter's loader (and the debugger's
// reader) agree on these constants; the layouts themselves are read in
// TScExec::LoadBytecode. All integers are little-endian.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "qn/engine/scUtils.h"

namespace qn {

// "QNBC" read as a little-endian 32-bit integer.
constexpr std::uint32_t ScBytecodeMagic = 0x43424E51;
constexpr std::uint32_t ScBytecodeBuild = 20;
constexpr std::uint32_t ScBytecodeMinBuild = 12;
constexpr std::uint32_t ScBytecodeHeaderSize = 28;
constexpr std::uint32_t ScNoMainProc = 0xFFFFFFFF;

// Type records: the code in bits 0..6, bit 7 when an export name follows.
constexpr std::uint8_t ScTypeExported = 0x80;
constexpr std::uint32_t ScMaxNameLength = 0x40000000;
constexpr std::uint32_t ScMaxResourceNameLength = 255;
constexpr std::uint32_t ScMaxStaticArrayCount = 0x20000000;
constexpr std::uint32_t ScMaxSetBits = 256;

// Values are made whole when they are created: a static array makes every
// element cell at once. The cells one value of a type takes (the value's own
// cell, a Variant's nested cell, every field and element in turn), and the
// cells of all globals together, must stay within this budget, or a few
// bytes of bytecode or one declaration could ask for more memory than the
// machine has. Counts saturate at the budget's next value, so that nested
// arrays cannot wrap around to a small number.
constexpr std::uint64_t ScMaxValueCells = std::uint64_t{1} << 22;
constexpr std::uint64_t ScCellsOverBudget = ScMaxValueCells + 1;

constexpr std::uint64_t ScAddCells(std::uint64_t A, std::uint64_t B) {
  return A > ScMaxValueCells || B > ScMaxValueCells - A ? ScCellsOverBudget : A + B;
}
constexpr std::uint64_t ScMulCells(std::uint64_t Count, std::uint64_t Cells) {
  if (Count == 0 || Cells == 0) return 0;
  return Count > ScMaxValueCells / Cells ? ScCellsOverBudget : Count * Cells;
}

// Proc records.
constexpr std::uint8_t ScProcExternal = 1;
constexpr std::uint8_t ScProcExported = 2;

// Variable records.
constexpr std::uint8_t ScVarExported = 1;

// Debug-data record types.
enum TScDebugRecord : std::uint8_t {
  drProcNames = 0,
  drGlobalNames = 1,
  drParamNames = 2,
  drLocalNames = 3,
  drPosition = 4,
};
// Ends a name, and a name list, in the debug data.
constexpr char ScDebugNameEnd = 1;
constexpr char ScDebugListEnd = 0;

// The debug data of one loaded program, as the debugging interpreter keeps it.
struct TScDebugPosition {
  std::uint32_t CodePos = 0;
  std::uint32_t Row = 0;
  std::uint32_t Col = 0;
  std::uint32_t SourcePos = 0;
};

struct TScProcDebugInfo {
  std::uint32_t ProcNo = 0;
  TScStringList ParamNames;  // "RESULT" first for functions
  TScStringList LocalNames;
  std::vector<TScDebugPosition> Positions;  // in the order of the data

  // The first entry at a code position, or null. Asked at every statement
  // hook, so an index by code position is made on first use (and made again
  // when entries were added since).
  const TScDebugPosition* FindPosition(std::uint32_t CodePos) const;

 private:
  mutable std::vector<std::int32_t> FFirstAt;  // entry index by code position, -1 for none
  mutable std::size_t FIndexed = 0;            // entries the index covers
};

struct TScDebugData {
  TScStringList ProcNames;
  TScStringList GlobalNames;
  std::vector<std::unique_ptr<TScProcDebugInfo>> Procs;

  void Clear();
  // The entry of a proc, or null.
  TScProcDebugInfo* Find(std::uint32_t ProcNo) const;
};

// Reads debug data for a program of ProcCount procs into Out (cleared
// first). Never fails: data that ends inside a record ends reading and keeps
// what came before; an unknown record type discards everything.
void ScReadDebugData(std::string_view Data, std::uint32_t ProcCount, TScDebugData& Out);

// Opcodes of the interpreter.
enum TScOpcode : std::uint8_t {
  CM_A = 0,    // ASSIGN
  CM_CA = 1,   // CALC
  CM_P = 2,    // PUSH
  CM_PV = 3,   // PUSHVAR
  CM_PO = 4,   // POP
  CM_C = 5,    // CALL
  CM_G = 6,    // GOTO
  CM_CG = 7,   // COND_GOTO
  CM_CNG = 8,  // COND_NOTGOTO
  CM_R = 9,    // RET
  CM_ST = 10,  // SETSTACKTYPE
  CM_PT = 11,  // PUSHTYPE
  CM_CO = 12,  // COMPARE
  CM_CV = 13,  // CALLVAR
  CM_SP = 14,  // SETPTR
  CM_BN = 15,  // NOT
  CM_VM = 16,  // NEG
  CM_SF = 17,  // SETFLAG
  CM_FG = 18,  // FLAGGOTO
  CM_PUEXH = 19,  // PUSHEXCEPTIONHANDLER
  CM_POEXH = 20,  // POPEXCEPTIONHANDLER
  CM_IN = 21,  // BNOT
};
constexpr std::uint8_t CM_Last = CM_IN;

// Operand kinds.
enum TScOperandKind : std::uint8_t {
  okVariable = 0,
  okConstant = 1,
  okElement = 2,
  okIndexedElement = 3,
};
// Variable references at or above this are stack cells relative to the
// current call's return address (ScStackBias itself).
constexpr std::uint32_t ScStackRefStart = 0x40000000;
constexpr std::uint32_t ScStackBias = 0x60000000;

// Operators of CALC and COMPARE.
enum TScCalcOperator : std::uint8_t {
  coAdd = 0, coSub = 1, coMul = 2, coDiv = 3, coMod = 4, coShl = 5, coShr = 6, coAnd = 7, coOr = 8, coXor = 9,
};
enum TScCompareOperator : std::uint8_t {
  cpGreaterEqual = 0, cpLessEqual = 1, cpGreater = 2, cpLess = 3, cpNotEqual = 4, cpEqual = 5, cpIn = 6,
};

}  // namespace qn
