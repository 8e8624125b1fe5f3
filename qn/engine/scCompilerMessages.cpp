// Texts of the compiler's errors, hints and warnings.
#include "qn/engine/scCompilerMessages.h"

#include "qn/engine/scPascalParser.h"
#include "qn/engine/scUtils.h"

namespace qn {

std::string TScPascalCompilerMessage::FormatMessage() const {
  return "[" + KindName() + "] " + ModuleName + "(" + IfIntToStr(Row) + ":" + IfIntToStr(Col) + "): " + MessageText();
}

void TScPascalCompilerMessage::SetParserPos(const TScPascalParser& Parser) {
  SourcePos = Parser.TokenPos();
  Row = Parser.Row();
  Col = Parser.TokenColumn();
}

std::string TScPascalCompilerError::MessageText() const {
  switch (KindCode) {
    case ecUnknownIdentifier: return "Unknown identifier '" + Param + "'";
    case ecIdentifierExpected: return "Identifier expected";
    case ecCommentError: return "Comment error";
    case ecStringError: return "String error";
    case ecCharError: return "Char error";
    case ecSyntaxError: return "Syntax error";
    case ecUnexpectedEndOfFile: return "Unexpected end of file";
    case ecSemicolonExpected: return "Semicolon (';') expected";
    case ecBeginExpected: return "'BEGIN' expected";
    case ecPeriodExpected: return "period ('.') expected";
    case ecDuplicateIdentifier: return "Duplicate identifier '" + Param + "'";
    case ecColonExpected: return "colon (':') expected";
    case ecUnknownType: return "Unknown type '" + Param + "'";
    case ecCloseRoundExpected: return "Close round expected";
    case ecTypeMismatch: return "Type mismatch";
    case ecInternalError: return "Internal error (" + Param + ")";
    case ecAssignmentExpected: return "Assignment expected";
    case ecThenExpected: return "'THEN' expected";
    case ecDoExpected: return "'DO' expected";
    case ecNoResult: return "No result";
    case ecOpenRoundExpected: return "open round ('(')expected";
    case ecCommaExpected: return "comma (',') expected";
    case ecToExpected: return "'TO' expected";
    case ecIsExpected: return "is ('=') expected";
    case ecOfExpected: return "'OF' expected";
    case ecCloseBlockExpected: return "Close block(']') expected";
    case ecVariableExpected: return "Variable Expected";
    case ecStringExpected: return "String Expected";
    case ecEndExpected: return "'END' expected";
    case ecUnSetLabel: return "Label '" + Param + "' not set";
    case ecNotInALoop: return "Not in a loop";
    case ecInvalidJump: return "Invalid jump";
    case ecOpenBlockExpected: return "Open Block ('[') expected";
    case ecWriteOnlyProperty: return "Write-only property";
    case ecReadOnlyProperty: return "Read-only property";
    case ecClassTypeExpected: return "Class type expected";
    case ecCustomError: return Param;
    case ecDivideByZero: return "Divide by Zero";
    case ecMathError: return "Math Error";
    case ecUnsatisfiedForward: return "Unsatisfied Forward " + Param;
    case ecForwardParameterMismatch: return "Forward Parameter Mismatch";
    default: return "Unknown error";
  }
}

std::string TScPascalCompilerHint::MessageText() const {
  switch (KindCode) {
    case ehVariableNotUsed: return "Variable '" + Param + "' never used";
    case ehFunctionNotUsed: return "Function '" + Param + "' never used";
    case ehCustomHint: return Param;
    default: return "Unknown hint";
  }
}

std::string TScPascalCompilerWarning::MessageText() const {
  switch (KindCode) {
    case ewCalculationAlwaysEvaluatesTo: return "Calculation always evaluates to " + Param;
    case ewIsNotNeeded: return Param + " is not needed";
    case ewCustomWarning: return Param;
    default: return "Unknown warning";
  }
}

}  // namespace qn
