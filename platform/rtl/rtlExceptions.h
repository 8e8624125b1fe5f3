// The exception root of the system and the platform's standard classes.
//
// Error reports name an exception by its class ("EConvertError", ...), and
// wrapping exceptions record the name of a class's parent, so every class
// carries its own and its parent's name. Messages are code-page-1250 text;
// what() returns the same bytes.
//
// Declare a new class with QN_EXCEPTION_CLASS(Name, Parent): it inherits the
// constructors and answers ClassName() and ClassParentName().
#pragma once

#include <exception>
#include <string>

namespace qn {

class Exception : public std::exception {
 public:
  explicit Exception(std::string Msg) : FMessage(std::move(Msg)) {}
  const char* what() const noexcept override { return FMessage.c_str(); }
  const std::string& Message() const { return FMessage; }
  void SetMessage(std::string Msg) { FMessage = std::move(Msg); }
  virtual const char* ClassName() const { return "Exception"; }
  // The base class has no parent of interest; answers its own name.
  virtual const char* ClassParentName() const { return "Exception"; }

 private:
  std::string FMessage;
};

#define QN_EXCEPTION_CLASS(Name, Parent)                                      \
  class Name : public Parent {                                                \
   public:                                                                    \
    using Parent::Parent;                                                     \
    const char* ClassName() const override { return #Name; }                  \
    const char* ClassParentName() const override { return Parent::ClassName(); } \
  }

QN_EXCEPTION_CLASS(EConvertError, Exception);
QN_EXCEPTION_CLASS(EListError, Exception);
QN_EXCEPTION_CLASS(EStreamError, Exception);
QN_EXCEPTION_CLASS(EFOpenError, EStreamError);
QN_EXCEPTION_CLASS(EFCreateError, EStreamError);
QN_EXCEPTION_CLASS(EReadError, EStreamError);
QN_EXCEPTION_CLASS(EWriteError, EStreamError);
QN_EXCEPTION_CLASS(EComponentError, Exception);
QN_EXCEPTION_CLASS(EInvalidCast, Exception);
QN_EXCEPTION_CLASS(EAbort, Exception);
QN_EXCEPTION_CLASS(ENotImplemented, Exception);
QN_EXCEPTION_CLASS(EIntError, Exception);
QN_EXCEPTION_CLASS(ERangeError, EIntError);
QN_EXCEPTION_CLASS(EDivByZero, EIntError);
QN_EXCEPTION_CLASS(EIntOverflow, EIntError);
QN_EXCEPTION_CLASS(EMathError, Exception);
QN_EXCEPTION_CLASS(EZeroDivide, EMathError);
QN_EXCEPTION_CLASS(EInvalidOp, EMathError);
QN_EXCEPTION_CLASS(EOverflow, EMathError);
QN_EXCEPTION_CLASS(EUnderflow, EMathError);

// An operating-system error: the message and the errno value behind it.
class EOSError : public Exception {
 public:
  EOSError(std::string Msg, int Code) : Exception(std::move(Msg)), FErrorCode(Code) {}
  int ErrorCode() const { return FErrorCode; }
  const char* ClassName() const override { return "EOSError"; }
  const char* ClassParentName() const override { return "Exception"; }

 private:
  int FErrorCode;
};

// Raises EOSError for errno value Code with the system's text ("System Error.
// Code: N." and the text), as the platform words it. Prefix, when given, goes
// in front.
[[noreturn]] void qnRaiseLastOSError(int Code, const std::string& Prefix = {});

// The class name of any exception: ours by ClassName(), a C++ standard
// exception as "Exception" (its text is still the message).
const char* qnExceptionClassName(const std::exception& E);

}  // namespace qn
