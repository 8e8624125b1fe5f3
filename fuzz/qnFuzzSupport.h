// What every fuzz target shares: the process's own folders, the units a
// target starts once, checks of what no sanitizer sees, and the input cut
// into pieces.
//
// A target is a libFuzzer entry (LLVMFuzzerInitialize, LLVMFuzzerTestOneInput)
// over one reader of outside data. Built with clang and -fsanitize=fuzzer it
// explores (tools/fuzz.sh); built into the replay program it runs the files
// of its corpus once, so that every input that once found a fault stays a
// test. A fault is an exception the reader does not name escaping it, a
// sanitizer report, a failed qnFuzzCheck (a round trip that changes the
// text) or a hang.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "tests/engine/RunOutcome.h"

namespace qn {
class TScExec;
}

namespace qn::fuzz {

// The process's own folder (HOME, the XDG folders and TMPDIR point into it,
// TZ is Europe/Prague), removed when the process ends. Idempotent.
const std::filesystem::path& qnFuzzFolder();
// The above, the Qt application object and the common and document units.
void qnFuzzStartDocuments();

// Registers the natives the script targets' programs may import (WriteLn,
// which appends its line to the std::string HostData points to, if any).
void qnFuzzRegisterNatives(TScExec& Exec);
// Runs the main block of a loaded program, halted after a bounded number of
// instructions. A program with a type of more cells than a run may make
// many times over is not run, so that the instruction bound bounds the
// memory too. False when the run was halted by a bound of memory (the heap
// in use, or the bytes allocated in all): a point that depends on more than
// the program. Answer, when given, takes RunLoop's answer (false when
// nothing ran).
bool qnFuzzRunBounded(TScExec& Exec, bool* Answer = nullptr);

// A program's run on one interpreter, made by the caller (Exec, loaded or
// not) with its natives registered: everything two ways of running must
// agree on.
struct TQnFuzzRun {
  bool Loaded = false;
  bool Answer = false;
  bool HeapBound = false;  // halted by a bound of memory: not comparable
  std::string Output;
  test::TScRunOutcome Outcome;
};
// Runs Exec as qnFuzzRunBounded does when Loaded, and records the run.
TQnFuzzRun qnFuzzRecordRun(TScExec& Exec, bool Loaded);
// Aborts, naming the first difference, when the translated run and the
// reference decoder's run of the same program differ.
void qnFuzzCheckSameRuns(const TQnFuzzRun& Translated, const TQnFuzzRun& Reference);

// Runs a program on a fresh interpreter of class E translated, then on
// another one on the reference decoder alone, and checks that the runs
// agree. Load(Exec, Translated) loads the program into Exec (its natives
// registered) and answers whether it loaded. A run halted by a bound of
// memory is not compared, so there is no second one.
template <class E, class F>
void qnFuzzRunBothWays(F&& Load) {
  TQnFuzzRun runs[2];
  for (const bool translated : {true, false}) {
    if (!translated && runs[0].HeapBound) break;
    E exec;
    exec.UseTranslation = translated;
    qnFuzzRegisterNatives(exec);
    const bool loaded = Load(exec, translated);
    runs[translated ? 0 : 1] = qnFuzzRecordRun(exec, loaded);
  }
  qnFuzzCheckSameRuns(runs[0], runs[1]);
}

// Runs Operation. An exception of class E is a failure the reader names and
// may answer; anything else escapes as a fault.
template <class E, class F>
void qnFuzzTry(F&& Operation) {
  try {
    Operation();
  } catch (const E&) {
  }
}

// Aborts, naming What and the two texts, when Condition is false.
void qnFuzzCheck(bool Condition, const char* What, std::string_view Got = {}, std::string_view Expected = {});

// The input cut at zero bytes: Part(i) is the i-th piece, empty when the
// input has fewer.
class TQnFuzzInput {
 public:
  TQnFuzzInput(const std::uint8_t* Data, std::size_t Size) : FText(reinterpret_cast<const char*>(Data), Size) {}
  std::string_view Whole() const { return FText; }
  std::string Part(std::size_t Index) const;

 private:
  std::string_view FText;
};

}  // namespace qn::fuzz
