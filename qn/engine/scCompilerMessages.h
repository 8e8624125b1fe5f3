// Errors, hints and warnings of a script compilation.
//
// The compiler appends one message object per problem to its message list,
// in the order they are raised; the host reads each message's text and its
// place after CompileSource. A message formats its own text from its kind,
// its code and its parameter; the texts are fixed English texts shown to
// users.
//
// Invariants: Row and Col are 1-based, SourcePos is 0-based. A message
// never stops anything by itself: the code that raised it returns failure.
// Only errors make a compilation fail.
#pragma once

#include <cstdint>
#include <string>

namespace qn {

class TScPascalParser;

// Error codes (KindCode of TScPascalCompilerError).
enum TScCompilerErrorCode : std::uint8_t {
  ecUnknownIdentifier = 0,
  ecIdentifierExpected = 1,
  ecCommentError = 2,
  ecStringError = 3,
  ecCharError = 4,
  ecSyntaxError = 5,
  ecUnexpectedEndOfFile = 6,
  ecSemicolonExpected = 7,
  ecBeginExpected = 8,
  ecPeriodExpected = 9,
  ecDuplicateIdentifier = 10,
  ecColonExpected = 11,
  ecUnknownType = 12,
  ecCloseRoundExpected = 13,
  ecTypeMismatch = 14,
  ecInternalError = 15,
  ecAssignmentExpected = 16,
  ecThenExpected = 17,
  ecDoExpected = 18,
  ecNoResult = 19,
  ecOpenRoundExpected = 20,
  ecCommaExpected = 21,
  ecToExpected = 22,
  ecIsExpected = 23,
  ecOfExpected = 24,
  ecCloseBlockExpected = 25,
  ecVariableExpected = 26,
  ecStringExpected = 27,
  ecEndExpected = 28,
  ecUnSetLabel = 29,
  ecNotInALoop = 30,
  ecInvalidJump = 31,
  ecOpenBlockExpected = 32,
  ecWriteOnlyProperty = 33,
  ecReadOnlyProperty = 34,
  ecClassTypeExpected = 35,
  ecCustomError = 36,
  ecDivideByZero = 37,
  ecMathError = 38,
  ecUnsatisfiedForward = 39,
  ecForwardParameterMismatch = 40,
};

enum TScCompilerHintCode : std::uint8_t {
  ehVariableNotUsed = 0,
  ehFunctionNotUsed = 1,
  ehCustomHint = 2,
};

enum TScCompilerWarningCode : std::uint8_t {
  ewCalculationAlwaysEvaluatesTo = 0,
  ewIsNotNeeded = 1,
  ewCustomWarning = 2,
};

class TScPascalCompilerMessage {
 public:
  virtual ~TScPascalCompilerMessage() = default;

  // "Error", "Hint" or "Warning".
  virtual std::string KindName() const = 0;
  // "[" kind "] " module "(" row ":" col "): " text.
  virtual std::string FormatMessage() const;
  virtual std::string MessageText() const = 0;

  // Takes the place of the scanner's current token.
  void SetParserPos(const TScPascalParser& Parser);

  std::int32_t Row = 0;
  std::int32_t Col = 0;
  std::string ModuleName;
  std::string Param;
  std::int32_t SourcePos = 0;
  // The code within the message's kind.
  std::uint8_t KindCode = 0;
};

class TScPascalCompilerError : public TScPascalCompilerMessage {
 public:
  std::string KindName() const override { return "Error"; }
  std::string MessageText() const override;
};

class TScPascalCompilerHint : public TScPascalCompilerMessage {
 public:
  std::string KindName() const override { return "Hint"; }
  std::string MessageText() const override;
};

class TScPascalCompilerWarning : public TScPascalCompilerMessage {
 public:
  std::string KindName() const override { return "Warning"; }
  std::string MessageText() const override;
};

}  // namespace qn
