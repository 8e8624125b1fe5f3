// Script procedures as handlers of host events.
//
// A host object raises an event through a method value of a declared event
// type (a TEvent of the platform). The engine hands out method values that
// stand for a script proc of one interpreter: the type's dynamic entry packs
// the C++ arguments, and the handler here turns them into script values of
// the proc's declared parameter types, runs the proc, writes var arguments
// and the result back, and turns a script error into an exception in the
// host code that raised the event. A method value read back from a host
// object gives the script proc's number again when it is one of these.
//
// Invariants: one thunk record per (interpreter, proc number), made on first
// use and freed when the interpreter is cleared. A method value holds the
// record only by a handle-table id: calling it after the interpreter was
// cleared, or from a thread other than the one that made it, raises
// EScException and touches nothing. A proc whose declaration does not fit the
// event type (parameter count, var marks, kinds) gets no method value: the
// mismatch is refused when the value is made, not when the event fires.
//
// Traps: a script proc without an export declaration (bytecode of an older
// compiler, which wrote none for routines marked export) is run without
// parameters whatever the event passes.
#pragma once

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtl/rtlClasses.h"
#include "platform/rtl/rtlExceptions.h"

namespace qn {

class TScExec;

// A script error that reaches host code through an event.
class EScException : public Exception {
 public:
  EScException(std::string Message, TScExec* AExec, std::uint32_t AProcNumber, std::uint32_t APosition)
      : Exception(std::move(Message)), Position(APosition), ProcNumber(AProcNumber), Exec(AExec) {}
  const char* ClassName() const override { return "EScException"; }
  const char* ClassParentName() const override { return "Exception"; }

  std::uint32_t Position;
  std::uint32_t ProcNumber;
  TScExec* Exec;
};

struct TScThunkData {
  TScExec* Exec = nullptr;
  std::uint32_t ProcNumber = 0;
  TQnHandle Id = 0;
  std::thread::id Thread;
  // The entries of the event types this record was handed out for.
  std::vector<TMethodCode> Codes;
};

// The record of a proc of an interpreter, made when absent.
TScThunkData* ScThunkData(TScExec* Exec, std::uint32_t ProcNo);
// A method value of the event type for a script proc; proc number 0 gives
// the empty method value. False (Out untouched) for a proc that does not
// exist, is external, or whose declaration does not fit the type; Why then
// names the difference.
bool ScMakeScriptMethod(TScExec* Exec, std::uint32_t ProcNo, const TMethodTypeInfo& Type, TMethod& Out,
                        std::string* Why = nullptr);
// The script proc's number of one of the engine's method values, else 0.
std::uint32_t ScScriptMethodProcNo(const TMethod& Method);

}  // namespace qn
