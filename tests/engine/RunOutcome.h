// What a run of an interpreter leaves behind, for comparing two runs of the
// same program (translated and on the reference decoder): the error (code,
// text, proc and position), the status, the stack depth and every global's
// value as text. Shared by the engine's tests and the fuzz targets.
#pragma once

#include <cstdint>
#include <string>

#include "qn/engine/scDebugExec.h"
#include "qn/engine/scExec.h"

namespace qn::test {

struct TScRunOutcome {
  std::uint8_t Code = 0;
  std::string Param;
  std::uint32_t Proc = 0;
  std::uint32_t Pos = 0;
  std::uint8_t Status = 0;
  std::uint32_t StackDepth = 0;
  std::string Globals;

  bool operator==(const TScRunOutcome&) const = default;
};

inline TScRunOutcome ScRunOutcomeOf(TScExec& Exec) {
  TScRunOutcome r;
  r.Code = Exec.ExceptionCode;
  r.Param = Exec.ExceptionParam;
  r.Proc = Exec.ExceptionProc;
  r.Pos = Exec.ExceptionPos;
  r.Status = Exec.Status;
  r.StackDepth = Exec.Stack.Count();
  for (std::uint32_t i = 0; i < Exec.Globals.Count(); ++i) {
    std::string text;
    ScValueToText(Exec.Globals.ItemAt(i), "", text);
    r.Globals += text + ";";
  }
  return r;
}

}  // namespace qn::test
