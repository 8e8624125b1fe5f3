// See qnFuzzSupport.h.
#include "fuzz/qnFuzzSupport.h"

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <unistd.h>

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
// The sanitizer runtime's count of the heap in use, and its allocation hooks
// (GCC ships no header).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*Malloc)(const volatile void*, std::size_t),
                                                         void (*Free)(const volatile void*));
#endif

// The font database that painting text starts (charts, barcodes' texts)
// keeps a block of fontconfig's for the life of the process; that is not
// ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace qn::fuzz {

const std::filesystem::path& qnFuzzFolder() {
  // The readers' files are scratch, written and read again by every input:
  // on a disk, the flush of every whole-file write (the writers replace a
  // file whole, flushed) would cost more than the reader. The folder goes
  // into memory where this machine has it.
  static const bool inMemory = [] {
    std::error_code ec;
    if (qnTestRoot().empty() && std::filesystem::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0)
      setenv("TMPDIR", "/dev/shm", 1);
    return true;
  }();
  (void)inMemory;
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

// A run's bounds: instructions, the cells of one value, the heap in use (a
// string that doubles at every step outgrows any instruction bound) and the
// bytes allocated in all (a loop that makes and drops a long string at every
// step stays below the heap bound while its time grows with the instruction
// bound). A single instruction may still make a string of 2 GiB: the
// sanitizers turn no failed allocation into std::bad_alloc, so nothing
// bounds it but the fuzzer's limits of memory and time. The value stack grows
// by a fixed step, so a recursion as deep as the bound costs time quadratic
// in it: the bound stays low enough for that.
constexpr std::uint32_t kMaxSteps = 20000;
constexpr std::uint64_t kMaxRunCells = 256;
constexpr std::size_t kMaxHeap = std::size_t{256} << 20;
constexpr std::uint64_t kMaxAllocated = std::uint64_t{256} << 20;

std::size_t HeapInUse() {
#ifdef QN_FUZZ_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  return 0;
#endif
}

// Bytes allocated since the process started (0 without the sanitizer).
std::atomic<std::uint64_t> gAllocated{0};

std::uint64_t Allocated() {
#ifdef QN_FUZZ_ASAN
  static const bool hooked = [] {
    return __sanitizer_install_malloc_and_free_hooks(
               [](const volatile void*, std::size_t Size) { gAllocated.fetch_add(Size, std::memory_order_relaxed); },
               [](const volatile void*) {}) != 0;
  }();
  (void)hooked;
#endif
  return gAllocated.load(std::memory_order_relaxed);
}

bool WriteLn(TScExec* Exec, TScProcRec*, TScValueList*, TScValueList* Stack) {
  std::string s;
  ScGetStringParam(Stack, Stack->Count() - 1, s);
  if (Exec->HostData) *static_cast<std::string*>(Exec->HostData) += s + "\n";
  return true;
}

}  // namespace

void qnFuzzRegisterNatives(TScExec& Exec) { Exec.RegisterNativeProc("WRITELN", WriteLn, 0, 0); }

bool qnFuzzRunBounded(TScExec& Exec, bool* Answer) {
  if (Answer) *Answer = false;
  if (Exec.Status != isLoaded) return true;
  for (std::uint32_t i = 0; i < Exec.Types.Count(); ++i)
    if (Exec.Types.ItemAt(i)->Cells > kMaxRunCells) return true;
  std::uint32_t steps = 0;
  bool heapBound = false;
  const std::uint64_t allocatedBefore = Allocated();
  Exec.OnRunLine = [&steps, &heapBound, allocatedBefore](TScExec* E) {
    if (++steps > kMaxSteps) {
      E->Halt();
    } else if (HeapInUse() > kMaxHeap || Allocated() - allocatedBefore > kMaxAllocated) {
      heapBound = true;
      E->Halt();
    }
  };
  const bool answer = Exec.RunLoop();
  if (Answer) *Answer = answer;
  Exec.OnRunLine = nullptr;
  return !heapBound;
}

TQnFuzzRun qnFuzzRecordRun(TScExec& Exec, bool Loaded) {
  TQnFuzzRun r;
  r.Loaded = Loaded;
  void* host = Exec.HostData;
  Exec.HostData = &r.Output;
  if (Loaded) r.HeapBound = !qnFuzzRunBounded(Exec, &r.Answer);
  Exec.HostData = host;
  r.Outcome = test::ScRunOutcomeOf(Exec);
  return r;
}

void qnFuzzCheckSameRuns(const TQnFuzzRun& Translated, const TQnFuzzRun& Reference) {
  if (Translated.HeapBound || Reference.HeapBound) return;
  const auto number = [](std::uint64_t N) { return std::to_string(N); };
  const test::TScRunOutcome& t = Translated.Outcome;
  const test::TScRunOutcome& f = Reference.Outcome;
  const struct {
    const char* What;
    std::string Got, Expected;
  } fields[] = {
      {"both ways load alike", number(Translated.Loaded), number(Reference.Loaded)},
      {"both ways end alike", number(Translated.Answer), number(Reference.Answer)},
      {"both ways fail with one error code", number(t.Code), number(f.Code)},
      {"both ways fail with one error text", t.Param, f.Param},
      {"both ways fail in one proc", number(t.Proc), number(f.Proc)},
      {"both ways fail at one position", number(t.Pos), number(f.Pos)},
      {"both ways end in one status", number(t.Status), number(f.Status)},
      {"both ways leave one stack depth", number(t.StackDepth), number(f.StackDepth)},
      {"both ways write one output", Translated.Output, Reference.Output},
      {"both ways leave the same globals", t.Globals, f.Globals},
  };
  // On a difference every field is shown, the reference's as expected.
  const auto differs = [](const auto& F) { return F.Got != F.Expected; };
  const auto first = std::find_if(std::begin(fields), std::end(fields), differs);
  if (first == std::end(fields)) return;
  for (const auto& f : fields)
    std::fprintf(stderr, "%s %s: %s / %s\n", differs(f) ? "!=" : "==", f.What, f.Got.c_str(), f.Expected.c_str());
  qnFuzzCheck(false, first->What, first->Got, first->Expected);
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
