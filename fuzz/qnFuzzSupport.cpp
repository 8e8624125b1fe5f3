// See qnFuzzSupport.h.
#include "fuzz/qnFuzzSupport.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>

#include "qn/common/qnCommon.h"
#include "qn/documents/qnDocuments.h"
#include "qn/documents/qnRegExps.h"
#include "qn/documents/qnXsls.h"
#include "qn/engine/scExec.h"
#include "tests/support/qnTestSupport.h"

#if defined(__SANITIZE_ADDRESS__)
#define QN_FUZZ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QN_FUZZ_ASAN 1
#endif
#endif
#ifdef QN_FUZZ_ASAN
// The sanitizer runtime's count of the heap in use (GCC ships no header).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace qn::fuzz {

const std::filesystem::path& qnFuzzFolder() {
  qnTestPrepareEnvironment();
  return qnTestRoot();
}

void qnFuzzStartDocuments() {
  qnFuzzFolder();
  if (!QCoreApplication::instance()) {
    static int argc = 1;
    static char name[] = "qn_fuzz";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
  }
  qnInitializeUnits({qnRegExpsUnit, qnCommonUnit, qnDocumentsUnit, qnXslsUnit});
}

namespace {

// A run's bounds: instructions, the cells of one value, and the heap (a
// string that doubles at every step outgrows any instruction bound). The
// value stack grows by a fixed step, so a recursion as deep as the bound
// costs time quadratic in it: the bound stays low enough for that.
constexpr std::uint32_t kMaxSteps = 20000;
constexpr std::uint64_t kMaxRunCells = 256;
constexpr std::size_t kMaxHeap = std::size_t{256} << 20;

std::size_t HeapInUse() {
#ifdef QN_FUZZ_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  return 0;
#endif
}

bool WriteLn(TScExec*, TScProcRec*, TScValueList*, TScValueList* Stack) {
  std::string s;
  ScGetStringParam(Stack, Stack->Count() - 1, s);
  return true;
}

}  // namespace

void qnFuzzRegisterNatives(TScExec& Exec) { Exec.RegisterNativeProc("WRITELN", WriteLn, 0, 0); }

void qnFuzzRunBounded(TScExec& Exec) {
  if (Exec.Status != isLoaded) return;
  for (std::uint32_t i = 0; i < Exec.Types.Count(); ++i)
    if (Exec.Types.ItemAt(i)->Cells > kMaxRunCells) return;
  std::uint32_t steps = 0;
  Exec.OnRunLine = [&steps](TScExec* E) {
    if (++steps > kMaxSteps || HeapInUse() > kMaxHeap) E->Halt();
  };
  Exec.RunLoop();
  Exec.OnRunLine = nullptr;
}

void qnFuzzCheck(bool Condition, const char* What, std::string_view Got, std::string_view Expected) {
  if (Condition) return;
  std::fprintf(stderr, "qn_fuzz: %s\n  got:      %.*s\n  expected: %.*s\n", What, static_cast<int>(Got.size()),
               Got.data(), static_cast<int>(Expected.size()), Expected.data());
  std::abort();
}

std::string TQnFuzzInput::Part(std::size_t Index) const {
  std::size_t from = 0;
  for (; Index > 0; --Index) {
    const std::size_t zero = FText.find('\0', from);
    if (zero == std::string_view::npos) return std::string();
    from = zero + 1;
  }
  const std::size_t end = FText.find('\0', from);
  return std::string(FText.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from));
}

}  // namespace qn::fuzz
