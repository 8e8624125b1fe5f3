// Run-time errors: raising, recording, unwinding to try frames, and the two
// try-statement instructions.
#include "qn/engine/scBytecode.h"
#include "qn/engine/scExec.h"

namespace qn {

void TScExec::RaiseError(std::uint8_t Code, const std::string& Param, std::exception_ptr Object) {
  const std::uint32_t procNo = ProcNumber(CurrentProc);
  if (OnException) {
    try {
      OnException(this, Code, Param, Object, procNo, Position);
    } catch (...) {
      // The handler stops the run: its exception leaves RunLoop once the
      // failing instruction has given back what it holds (constants it read).
      if (Status != isRunning) throw;
      FHostException = std::current_exception();
      return;
    }
  }
  RaiseRuntimeError(procNo, Position, Code, Param, Object);
}

void TScExec::RaiseRuntimeError(std::uint32_t ProcNo, std::uint32_t ErrorPosition, std::uint8_t Code,
                                const std::string& Param, std::exception_ptr Object) {
  // The parameter may be our own ExceptionParam (a re-raise): copy first.
  std::string param = Param;
  ExceptionObject = std::move(Object);
  ExceptionProc = ProcNo;
  ExceptionPos = ErrorPosition;
  ExceptionCode = Code;
  ExceptionParam = std::move(param);
  if (Code == ErNoError) return;
  ++FRaiseCount;
  // Only the frames of the running run catch; a run started by
  // CallProcByNumber from a native never unwinds into its caller's handlers.
  while (TryFrames.Count() > 0) {
    TScTryFrame* frame = TryFrames.Last();
    if (frame->RunLevel != FRunLevel) break;
    PopStackTo(frame->StackCount);
    CurrentProc = frame->Proc;
    StackBase = frame->StackBase;
    // An error ends any return that was waiting for this frame.
    frame->ReturnPos = ScNoPosition;
    std::uint32_t* entry = nullptr;
    if (frame->FinallyPos != ScNoPosition) entry = &frame->FinallyPos;
    else if (frame->ExceptPos != ScNoPosition) entry = &frame->ExceptPos;
    else if (frame->Finally2Pos != ScNoPosition) entry = &frame->Finally2Pos;
    if (entry) {
      frame->Caught = true;
      Position = *entry;
      *entry = ScNoPosition;
      return;
    }
    TryFrames.Remove(TryFrames.Count() - 1);
    delete frame;
  }
  if (Status == isRunning) Status = isPaused;
}

void TScExec::ClearErrorState() { RaiseRuntimeError(0xFFFFFFFF, 0xFFFFFFFF, ErNoError, std::string(), nullptr); }

TScErrorState TScExec::SaveErrorState() const {
  return {ExceptionCode, ExceptionParam, ExceptionProc, ExceptionPos, ExceptionObject};
}

// Puts a saved error back without unwinding: the handler that caught it is
// still running.
void TScExec::RestoreErrorState(const TScErrorState& State) {
  ExceptionCode = State.Code;
  ExceptionParam = State.Param;
  ExceptionProc = State.Proc;
  ExceptionPos = State.Pos;
  ExceptionObject = State.Object;
}

std::exception_ptr TScExec::TakeExceptionObject() {
  std::exception_ptr object = std::move(ExceptionObject);
  ExceptionObject = nullptr;
  return object;
}

void TScExec::FreeTryFrames(std::uint32_t FromLevel) {
  for (std::uint32_t i = TryFrames.Count(); i-- > 0;) {
    TScTryFrame* frame = TryFrames.ItemAt(i);
    if (frame->RunLevel < FromLevel) continue;
    TryFrames.Remove(i);
    delete frame;
  }
}

bool TScExec::PushExceptionHandler() {
  std::uint32_t offsets[4];
  for (std::uint32_t& offset : offsets)
    if (!ReadLong(offset)) return false;
  const std::uint32_t base = Position;
  const std::uint32_t length = static_cast<std::uint32_t>(CurrentProc->Code.size());
  for (std::uint32_t& offset : offsets) {
    if (offset == ScNoPosition) continue;
    offset += base;
    if (offset >= length) {
      RaiseCode(ErOutOfRange);
      return false;
    }
  }
  auto* frame = new TScTryFrame;
  frame->Proc = CurrentProc;
  frame->StackBase = StackBase;
  frame->StackCount = Stack.Count();
  frame->FinallyPos = offsets[0];
  frame->ExceptPos = offsets[1];
  frame->Finally2Pos = offsets[2];
  frame->EndPos = offsets[3];
  frame->RunLevel = FRunLevel;
  frame->Outer = SaveErrorState();
  TryFrames.Append(frame);
  return true;
}

bool TScExec::LeaveFrame() {
  TScTryFrame* frame = TryFrames.Last();
  const std::uint32_t endPos = frame->EndPos;
  const std::uint32_t returnPos = frame->ReturnPos;
  // Only an error this frame caught and did not handle goes on outwards; an
  // error recorded for an enclosing handler (this try statement runs inside
  // that handler) is not this frame's to re-raise.
  const bool pending = frame->Caught && ExceptionCode != ErNoError;
  TryFrames.Remove(TryFrames.Count() - 1);
  delete frame;
  if (pending) {
    RaiseRuntimeError(ExceptionProc, ExceptionPos, ExceptionCode, ExceptionParam, ExceptionObject);
    return false;
  }
  Position = returnPos != ScNoPosition ? returnPos : endPos;
  return true;
}

bool TScExec::PopExceptionHandler() {
  std::uint8_t phase = 0;
  if (!ReadByte(phase)) return false;
  TScTryFrame* frame = TryFrames.Last();
  if (!frame || frame->RunLevel != FRunLevel) {
    RaiseCode(ErOutOfRange);
    return false;
  }
  // Every entry is cleared when its block is entered, so a block runs at
  // most once per frame, also when an error is raised inside it.
  auto enter = [&](std::uint32_t& Entry) {
    Position = Entry;
    Entry = ScNoPosition;
    return true;
  };
  switch (phase) {
    case 0:  // end of the protected block
      if (frame->FinallyPos != ScNoPosition) return enter(frame->FinallyPos);
      if (frame->Finally2Pos != ScNoPosition) {
        frame->ExceptPos = ScNoPosition;
        return enter(frame->Finally2Pos);
      }
      return LeaveFrame();
    case 1:  // end of the finally block
      if (frame->Caught && ExceptionCode != ErNoError && frame->ExceptPos != ScNoPosition)
        return enter(frame->ExceptPos);
      if (frame->Finally2Pos != ScNoPosition) return enter(frame->Finally2Pos);
      return LeaveFrame();
    case 2:  // end of the except block
      // The error is handled: the state goes back to what it was when the
      // try statement began (no error, unless it runs inside another handler).
      RestoreErrorState(frame->Outer);
      frame->Caught = false;
      if (frame->Finally2Pos != ScNoPosition) return enter(frame->Finally2Pos);
      return LeaveFrame();
    case 3:  // end of the second finally block
      return LeaveFrame();
    default:
      return true;
  }
}

}  // namespace qn
