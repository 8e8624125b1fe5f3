// Calculation jobs (script unit "QnCalc"): a script of the job's own, run in
// time slices from the desktop's idle pump and its 50 ms timer, fed an
// input document and collecting an output document with a log, with cached
// look-ups of values in its documents and of named rules, named documents
// ("banks"), a nested progress measure and, under Modeling, a restart
// whenever the input document changes.
//
// Ownership: the job owns its script object (whose Self is the job), the
// script's DocIn, DocOut and DocTmp, InputDocument, OutputDocument and the
// bank documents. Every job is in the process-wide job list from creation
// to destruction; IdleCalcs gives each one slice.
//
// Invariants: a slice never lets a script error out (it ends the run and is
// logged with type "R"). A restart asked for from inside the job's own
// slice (the script calls Process, sets ResultName or edits InputDocument
// under Modeling) would unload the executor that is running: it is kept
// pending and made when the slice has returned. A handler of OnProgress or
// OnDone may free the job: nothing of the job is touched after it did.
//
// Cache and bank names compare by the code page's case table. Main thread
// only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/rtlUnits.h"
#include "qn/documents/qnDocuments.h"

namespace qn {

class TQnScript;

class TQnCalc : public TQnObject, public IQnDocument {
  QN_CLASS(TQnCalc, TQnObject)

 public:
  explicit TQnCalc(TComponent* AOwner);
  ~TQnCalc() override;
  static void RegisterScriptMembers(TQnScriptRegistrar& R);
  static std::string RequiredScriptClasses() { return "QnScript,QnProxy,QnDocument,QnCalendar"; }

  // --- Published properties.
  // CPU time spent in slices since Reset, whole milliseconds.
  int32_t Cpu() const;
  TQnScript* Script() const { return FScript; }
  int32_t Steps() const { return FSteps; }
  // Reads "calc" when empty; writing stores and calls Process.
  std::string ResultName() const;
  void SetResultName(const std::string& Value);
  uint32_t Slice() const { return FSlice; }
  void SetSlice(uint32_t Value) { FSlice = Value; }
  std::string Source() const;
  void SetSource(const std::string& Value);
  TQnDocument* InputDocument() const { return FInput; }
  TQnDocument* OutputDocument() const { return FOutput; }
  TQnDocument* DocIn() const { return FDocIn; }
  TQnDocument* DocOut() const { return FDocOut; }
  TQnDocument* DocTmp() const { return FDocTmp; }
  bool Done() const { return FDone; }
  // The stored value in 0..100; 100 reads 99 while a progress frame is open.
  int32_t Progress() const;
  // Stores Value clamped to 0..100 and calls OnProgress, unless Value is
  // what Progress reads.
  void SetProgress(int32_t Value);
  bool Debug() const;
  void SetDebug(bool Value);

  TNotifyEvent OnDone;
  TNotifyEvent OnProgress;
  // While set, slices are not run.
  bool Blocked = false;
  // While set, a change of InputDocument restarts the job.
  bool Modeling = false;

  // --- Registered methods.
  // A "log" entry under "/*/logs" of DocOut: type, milliseconds since the
  // start, text.
  void Message(const std::string& Code, const std::string& Text);
  void Reset();
  void CacheReset();
  // Reset, then a new run from now.
  void Process();
  void UpdateOutput();
  // One slice.
  void Idle();
  void DoBenchmark();
  void ProgressStart(int32_t t);
  void ProgressAnimate(int32_t i);
  void ProgressDelta(int32_t i);
  void ProgressEnd();

  // --- Look-ups, by document name ("DocIn", "DocOut", "DocTmp" or a bank),
  // path and default; cached but for ValueI.
  std::string ValueS(const std::string& Doc, const std::string& Path, const std::string& Default);
  int32_t ValueI(const std::string& Doc, const std::string& Path, int32_t Default);
  double ValueF(const std::string& Doc, const std::string& Path, double Default);
  int32_t ValueD(const std::string& Doc, const std::string& Path, int32_t Default);
  // Named rules of the bank "rules"; Rule is a name or name(arg;arg...).
  std::string RuleS(const std::string& Rule, const std::string& Default);
  int32_t RuleI(const std::string& Rule, int32_t Default);
  double RuleF(const std::string& Rule, double Default);
  int32_t RuleD(const std::string& Rule, int32_t Default);
  // The XML text of a named document; writing parses Text into the bank
  // Name (an empty Text frees the bank's document, the name stays).
  std::string Banks(const std::string& Name) const;
  void SetBanks(const std::string& Name, const std::string& Text);
  TQnDocument* BankDocument(const std::string& Name) const;

  void DocumentChanged(TQnDocument* Document, uint8_t Code, TQnDomNode Node) override;

 private:
  struct TProgressFrame {
    int32_t Total = 1;
    int32_t Done = 0;
    int32_t Current = 0;
  };
  enum class TRestart : uint8_t { None, Reset, Process };

  TQnDocument* FindDocument(const std::string& Name) const;
  std::string Lookup(const std::string& Doc, const std::string& Path, const std::string& Default);
  void CacheStore(const std::string& Key, const std::string& Value);
  void RecomputeProgress();
  // Progress 100, output, events; false when a handler freed the job.
  bool Finish();
  void ResetNow();

  std::map<std::string, std::string> FCache;  // by upper-cased key
  TQnScript* FScript = nullptr;
  double FStartTime = 0;
  double FCpuTime = 0;
  bool FDone = false;
  uint32_t FSlice = 50;
  int32_t FSteps = 0;
  std::vector<std::pair<std::string, TQnDocument*>> FBanks;
  TQnDocument* FOutput = nullptr;
  TQnDocument* FInput = nullptr;
  TQnDocument* FDocIn = nullptr;
  TQnDocument* FDocOut = nullptr;
  TQnDocument* FDocTmp = nullptr;
  std::string FResultName;
  int32_t FProgress = 0;
  std::vector<TProgressFrame> FFrames;
  bool FInSlice = false;
  TRestart FPending = TRestart::None;
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

// One slice for every job, in list order, the count read again before each.
void IdleCalcs();
// The jobs that exist.
int qnCalcCount();

extern const TQnUnit qnCalcsUnit;

}  // namespace qn
