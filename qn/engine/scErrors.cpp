// Texts of the run-time error codes.
#include "qn/engine/scErrors.h"

namespace qn {

// Maps an error code to its display text through a single switch, without keeping state. Param
// matters just for import failures, exceptions and custom errors; the other codes ignore it. The
// result is a string of its own, so Param need not outlive the call.
std::string ScErrorText(std::uint8_t Code, std::string_view Param) {
  switch (Code) {
    case ErNoError: return "No Error";
    case erCannotImport: {
      // The parameter may carry more after the name (a declaration on the next
      // line); only the name is shown.
      std::size_t end = 0;
      while (end < Param.size() && static_cast<unsigned char>(Param[end]) >= 32) ++end;
      // The name ends at the first byte below 32: "Foo", a line break and a declaration give
      // "Cannot Import Foo". An empty Param leaves the prefix alone.
      return "Cannot Import " + std::string(Param.substr(0, end));
    }
    case erInvalidType: return "Invalid Type";
    case ErInternalError: return "Internal error";
    case erInvalidHeader: return "Invalid Header";
    case erInvalidOpcode: return "Invalid Opcode";
    case erInvalidOpcodeParameter: return "Invalid Opcode Parameter";
    case erNoMainProc: return "no Main Proc";
    case erOutOfGlobalVarsRange: return "Out of Global Vars range";
    case erOutOfProcRange: return "Out of Proc Range";
    case ErOutOfRange: return "Out Of Range";
    case erOutOfStackRange: return "Out Of Stack Range";
    case ErTypeMismatch: return "Type Mismatch";
    case erUnexpectedEof: return "Unexpected End Of File";
    case erVersionError: return "Version error";
    case ErDivideByZero: return "divide by Zero";
    case ErMathError: return "Math error";
    case erCouldNotCallProc: return "Could not call proc";
    case erOutofRecordRange: return "Out of Record Fields Range";
    case erOutOfMemory: return "Out Of Memory";
    case erException: return "Exception: " + std::string(Param);
    case erNullPointerException: return "Null Pointer Exception";
    case erNullVariantError: return "Null variant error";
    // The parameter is the whole text here, so an empty one gives an empty message.
    case erCustomError: return std::string(Param);
    default: return "Unknown error";
  }
}

}  // namespace qn
