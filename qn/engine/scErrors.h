// Run-time error codes of the script engine and their texts.
//
// Scripts see the codes as the enumeration TScException; the interpreter
// records one with a parameter text, the proc number and the code position.
// Codes 3 and 14 are never raised by the interpreter itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qn {

enum TScException : std::uint8_t {
  ErNoError = 0,
  erCannotImport = 1,
  erInvalidType = 2,
  ErInternalError = 3,
  erInvalidHeader = 4,
  erInvalidOpcode = 5,
  erInvalidOpcodeParameter = 6,
  erNoMainProc = 7,
  erOutOfGlobalVarsRange = 8,
  erOutOfProcRange = 9,
  ErOutOfRange = 10,
  erOutOfStackRange = 11,
  ErTypeMismatch = 12,
  erUnexpectedEof = 13,
  erVersionError = 14,
  ErDivideByZero = 15,
  ErMathError = 16,
  erCouldNotCallProc = 17,
  erOutofRecordRange = 18,
  erOutOfMemory = 19,
  erException = 20,
  erNullPointerException = 21,
  erNullVariantError = 22,
  erCustomError = 23,
};

// The text of an error: fixed per code, with the parameter for 1, 20 and 23;
// "Unknown error" for a code outside the table.
std::string ScErrorText(std::uint8_t Code, std::string_view Param);

}  // namespace qn
