// See qnCalcs.h.
#include "qn/calc/qnCalcs.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string_view>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlExceptions.h"
#include "platform/rtl/rtlLists.h"
#include "platform/rtl/rtlVariants.h"
#include "qn/common/qnCommon_Dates.h"
#include "qn/common/qnCommon_Texts.h"
#include "qn/common/qnCommon_Values.h"
#include "qn/common/qnHiResTime.h"
#include "qn/common/qnObjects_Binding.h"
#include "qn/engine/scCallBridge.h"
#include "qn/host/qnScripts.h"

namespace qn {

// Properties with a getter alone can be read but not written; writing ResultName restarts the run.
QN_DEFINE_CLASS_PROPS(TQnCalc, qnProp<&TQnCalc::Cpu>("Cpu"), qnProp<&TQnCalc::Script>("Script"),
                      qnProp<&TQnCalc::Steps>("Steps"),
                      qnProp<&TQnCalc::ResultName, &TQnCalc::SetResultName>("ResultName"),
                      qnProp<&TQnCalc::Slice, &TQnCalc::SetSlice>("Slice"),
                      qnProp<&TQnCalc::Source, &TQnCalc::SetSource>("Source"),
                      qnProp<&TQnCalc::InputDocument>("InputDocument"),
                      qnProp<&TQnCalc::OutputDocument>("OutputDocument"), qnProp<&TQnCalc::DocIn>("DocIn"),
                      qnProp<&TQnCalc::DocOut>("DocOut"), qnProp<&TQnCalc::DocTmp>("DocTmp"),
                      qnProp<&TQnCalc::Done>("Done"), qnProp<&TQnCalc::OnDone, &TQnCalc::OnDone>("OnDone"),
                      qnProp<&TQnCalc::Progress, &TQnCalc::SetProgress>("Progress"),
                      qnProp<&TQnCalc::OnProgress, &TQnCalc::OnProgress>("OnProgress"),
                      qnProp<&TQnCalc::Debug, &TQnCalc::SetDebug>("Debug"),
                      qnProp<&TQnCalc::Blocked, &TQnCalc::Blocked>("Blocked"),
                      qnProp<&TQnCalc::Modeling, &TQnCalc::Modeling>("Modeling"));

namespace {

// The live jobs in the order they were made: the constructor adds a job, the destructor takes it
// out, and IdleCalcs walks the list.
std::vector<TQnCalc*>& Jobs() {
  static std::vector<TQnCalc*> jobs;
  return jobs;
}

// Run times are kept in days; Cpu and Message turn them into milliseconds with this, so 0.5 gives
// 43200000.
constexpr double kMsPerDay = 86400000.0;

// Closes the cursor level a selection opened, also on failure.
struct TLevel {
  TQnDocument* D;
  // Runs on every way out of the scope, early returns and breaks included. Nested levels close
  // innermost first, as the cursor's stack needs.
  ~TLevel() { D->DocRelease(); }
};

}  // namespace

// ---------------------------------------------------------------------------
// Life.

TQnCalc::TQnCalc(TComponent* AOwner) : TQnObject(AOwner, &QnClassInfo) {
  FScript = qnNewScript(this);
  FDocIn = new TQnDocument(this);
  FDocOut = new TQnDocument(this);
  FDocTmp = new TQnDocument(this);
  // The script works on the job's own three documents, which ResetNow refills for each run.
  FScript->DocIn = FDocIn;
  FScript->DocOut = FDocOut;
  FScript->DocTmp = FDocTmp;
  FInput = new TQnDocument(this);
  // Makes the job a listener of its input, so that changes reach DocumentChanged.
  FInput->ConnectComponent(this);
  FOutput = new TQnDocument(this);
  // Listed last, so a constructor that raises earlier leaves no dangling pointer for IdleCalcs.
  Jobs().push_back(this);
}

// The shared flag falls first: methods still on the stack hold their own copy of FAlive and learn
// from it that they must not touch a member again.
TQnCalc::~TQnCalc() {
  *FAlive = false;
  FCache.clear();
  // FInput is null once DocumentChanged has received code 0. Disconnecting before the delete below
  // keeps the document from calling a job that is half destroyed.
  if (FInput) FInput->DisconnectComponent(this);
  std::erase(Jobs(), this);
  delete FScript;
  delete FDocIn;
  delete FDocOut;
  delete FDocTmp;
  // A bank set to empty text holds a null pointer, which delete accepts.
  for (auto& bank : FBanks) delete bank.second;
  FBanks.clear();
  delete FInput;
  delete FOutput;
}

int qnCalcCount() { return static_cast<int>(Jobs().size()); }

void IdleCalcs() {
  // Walks by index and asks for the size each time, because a job's script or handlers may make or
  // delete jobs, which would invalidate an iterator.
  for (std::size_t i = 0; i < Jobs().size(); ++i) Jobs()[i]->Idle();
}

// ---------------------------------------------------------------------------
// Properties.

int32_t TQnCalc::Cpu() const { return static_cast<int32_t>(FCpuTime * kMsPerDay); }

std::string TQnCalc::ResultName() const { return FResultName.empty() ? std::string("calc") : FResultName; }

// The name is the root element of the output, so a new one needs a new run; inside a slice Process
// puts that off.
void TQnCalc::SetResultName(const std::string& Value) {
  FResultName = Value;
  Process();
}

std::string TQnCalc::Source() const { return FScript->GetSource(); }

void TQnCalc::SetSource(const std::string& Value) { FScript->SetSource(Value); }

bool TQnCalc::Debug() const { return FScript->Debug(); }

void TQnCalc::SetDebug(bool Value) { FScript->SetDebug(Value); }

int32_t TQnCalc::Progress() const {
  const int32_t p = std::clamp(FProgress, 0, 100);
  // While a frame is open, 100 reads as 99, so that full progress is not shown before the work is
  // closed.
  return p == 100 && !FFrames.empty() ? 99 : p;
}

void TQnCalc::SetProgress(int32_t Value) {
  // Compared with the value that readers see, so OnProgress is not called for a value already
  // shown.
  if (Value == Progress()) return;
  FProgress = std::clamp(Value, 0, 100);
  // The handler may delete this job, so a caller that goes on afterwards must hold a copy of
  // FAlive and test it.
  OnProgress(this);
}

// ---------------------------------------------------------------------------
// The run.

void TQnCalc::Reset() {
  if (FInSlice) {
    // The script that runs now would be unloaded under its own feet.
    FPending = TRestart::Reset;
    return;
  }
  ResetNow();
}

void TQnCalc::ResetNow() {
  // Zero means that no start is recorded; Idle then takes the time of its first slice.
  FStartTime = 0;
  const std::shared_ptr<bool> alive = FAlive;
  SetProgress(0);
  if (!*alive) return;
  FFrames.clear();
  FCpuTime = 0;
  FSteps = 0;
  // A job that is only reset counts as done, and Idle passes it over until Process clears the
  // flag.
  FDone = true;
  FCache.clear();
  // Cursor levels that the last run left open are closed before the documents get new content.
  FDocIn->DocReleaseAll();
  FDocOut->DocReleaseAll();
  FScript->Unload();
  const std::string root = ResultName();
  // The root carries ResultName, "calc" by default, and holds an empty logs element, the place
  // where Message adds its entries.
  FDocOut->SetXmlString("<" + root + "><logs/></" + root + ">");
  FDocTmp->SetXmlString("<tmp/>");
  // The run reads its input through DocIn as filled here, which is why DocumentChanged starts a
  // new run when the input changes.
  FDocIn->Clone(FInput);
}

void TQnCalc::CacheReset() { FCache.clear(); }

void TQnCalc::Process() {
  if (FInSlice) {
    // The last request made during a slice wins, whether Reset or Process; Idle carries it out
    // once the slice has ended.
    FPending = TRestart::Process;
    return;
  }
  const std::shared_ptr<bool> alive = FAlive;
  ResetNow();
  if (!*alive) return;
  // Set after ResetNow, which leaves the job done and without a start time.
  FDone = false;
  FStartTime = qnHiResNow();
}

// The job writes its output document only here, so a result in the making stays in DocOut until
// Finish or an explicit call.
void TQnCalc::UpdateOutput() { FOutput->Clone(FDocOut); }

// Gives the job one slice of its script, then either carries out a restart asked for meanwhile or,
// when the script has ended, finishes the run.
void TQnCalc::Idle() {
  if (Blocked || FDone) return;
  // Called by the job's own script: the running slice finishes the run.
  const bool nested = FInSlice;
  try {
    // Caught below: the run ends with a logged message and nothing is thrown at the caller.
    if (FScript->IsInCall()) throw Exception("Assertion failure");
    // A job given its first slice without Process measures from here.
    if (FStartTime == 0) FStartTime = qnHiResNow();
    const double started = qnHiResNow();
    // The scope clears FInSlice and adds the time also when RunSlice raises, and does so before
    // the handler below runs. FCpuTime thus sums the time inside slices, not the waiting between
    // them.
    struct TSliceScope {
      TQnCalc* Job;
      double Started;
      ~TSliceScope() {
        Job->FInSlice = false;
        Job->FCpuTime += qnHiResNow() - Started;
      }
    } scope{this, started};
    FInSlice = true;
    FDone = FScript->RunSlice(FSlice);
  } catch (const std::exception& e) {
    FDone = true;
    Message("R", std::string(e.what()) + "\r\n" + FScript->MessagesText());
  }
  ++FSteps;
  // The outer Idle is still on the stack and does the rest; a restart from here would unload the
  // script that is running.
  if (nested) return;
  if (FPending != TRestart::None) {
    const TRestart restart = FPending;
    // Cleared before the restart, because a progress handler called by it may delete the job.
    FPending = TRestart::None;
    if (restart == TRestart::Process) Process();
    else ResetNow();
    // A restart asked for in the last slice takes the place of Finish, so OnDone is not called for
    // that run.
    return;
  }
  if (FDone) Finish();
}

bool TQnCalc::Finish() {
  const std::shared_ptr<bool> alive = FAlive;
  // With a frame still open this reads as 99, so the frames are dropped below and OnProgress is
  // called once more, now for 100.
  SetProgress(100);
  if (!*alive) return false;
  // Done before OnDone, so its handler finds the result in the output document.
  UpdateOutput();
  FFrames.clear();
  OnProgress(this);
  if (!*alive) return false;
  OnDone(this);
  // The answer comes from the shared flag, which outlives the job: false means that a handler
  // deleted it.
  return *alive;
}

void TQnCalc::Message(const std::string& Code, const std::string& Text) {
  // The added space gives an empty code a first character; it is not among the types, so the entry
  // becomes "F". Code "warning" gives "W", and "x" gives "F".
  const char first = (qnAnsiUpperCase(Code) + " ")[0];
  const std::string_view types = "RFSEWHI0123456789";
  const char type = types.find(first) != std::string_view::npos ? first : 'F';
  // Codes "1" to "9" (the whole code's place in "123456789") indent the text.
  const std::size_t place = Code.empty() ? std::string_view::npos : std::string_view("123456789").find(Code);
  // Code "3" stands at place 2 and puts three tildes before the text; "0" is not found and puts
  // none.
  const std::string text = qnTrim(std::string(place == std::string_view::npos ? 0 : place + 1, '~') + Text);
  const double elapsed = (qnHiResNow() - FStartTime) * kMsPerDay;

  FDocOut->DocAccessPath("/*/logs");
  TLevel logs{FDocOut};
  // Without a logs element the message is dropped.
  if (FDocOut->EoF()) return;
  // The cursor moves to the new entry, so the attribute and values below are written in it.
  FDocOut->DocAccessNew("log");
  TLevel log{FDocOut};
  FDocOut->SetAttrs(".", "type", std::string(1, type));
  FDocOut->SetValues("time", std::to_string(std::llround(elapsed)));
  FDocOut->SetValues("text", text);
}

void TQnCalc::DoBenchmark() {
  // A fixed native workload beside the script's own, for comparing machines.
  // The sum wraps: unsigned, so that wrapping is defined.
  volatile uint32_t sum = 0;
  // The true sum is 4999950000, which wraps to 704982704; volatile makes the compiler carry out
  // each addition.
  for (uint32_t i = 0; i < 100000; ++i) sum = sum + i;
  std::string text;
  for (int32_t i = 0; i < 100000; ++i) {
    // Starting again every 200 characters keeps the string short, so that appending is measured
    // and not growth without end.
    if (i % 200 == 0) text.clear();
    text += 'x';
  }
  volatile double step = 1;
  // The value stays finite, ending near 52600.
  for (int32_t i = 0; i < 100000; ++i) step = step * 1.000001 + 0.5;
  // An empty loop that the compiler keeps.
  for (int32_t i = 0; i < 100000; ++i) std::atomic_signal_fence(std::memory_order_seq_cst);
  // The script must be loaded before one of its procedures can be called by name.
  FScript->EnsureLoaded();
  const Variant params[] = {Variant::Integer(100000), Variant::Integer(100000), Variant::Integer(100000)};
  Variant none = Variant::Null();
  FScript->CallProc("BenchmarkCode", none, params);
}

// ---------------------------------------------------------------------------
// Progress.

void TQnCalc::ProgressStart(int32_t t) { FFrames.push_back({t > 0 ? t : 1, 0, 0}); }

// Here i is the position at which the step now starting will end. With Total 10,
// ProgressAnimate(2) and then ProgressAnimate(5) leave Done 2 and Current 3, which shows 20
// percent.
void TQnCalc::ProgressAnimate(int32_t i) {
  if (FFrames.empty()) throw ERangeError("Range check error");
  TProgressFrame& f = FFrames.back();
  // The step before counts as done only now, when the next one starts, and Done is held to Total.
  // Current below depends on this new value.
  f.Done = std::min(f.Done + f.Current, f.Total);
  f.Current = std::max(i, 0) - f.Done;
  RecomputeProgress();
}

// Takes the size of the next step, not its end: with Total 4, two calls with 1 leave Done 1 and
// Current 1, which shows 25 percent.
void TQnCalc::ProgressDelta(int32_t i) {
  if (FFrames.empty()) throw ERangeError("Range check error");
  TProgressFrame& f = FFrames.back();
  f.Done = std::min(f.Done + f.Current, f.Total);
  f.Current = std::max(i, 0);
  // Must stay last: the handler it may call can delete the job or change the frames, after which f
  // is no longer valid.
  RecomputeProgress();
}

void TQnCalc::ProgressEnd() {
  if (FFrames.empty()) throw Exception("Unbalanced ProgressStart/ProgressEnd");
  const std::shared_ptr<bool> alive = FAlive;
  // Books the step in progress as done and reports it while the frame is still open. The handler
  // may delete the job or empty the frames, hence both tests before the pop.
  ProgressDelta(FFrames.back().Total);
  if (*alive && !FFrames.empty()) FFrames.pop_back();
}

void TQnCalc::RecomputeProgress() {
  // Single precision, as the measure has always been computed.
  float sum = 0;
  float weight = 1;
  // Each inner frame fills only the current step of the frame around it. An outer frame with Total
  // 4, Done 1, Current 1 and an inner one with Total 5, Done 2 give 0.25 + 0.25 * 0.4 = 0.35, or
  // 35 percent. ProgressStart keeps Total at 1 or more, so the divisions hold.
  for (const TProgressFrame& f : FFrames) {
    sum += weight * static_cast<float>(f.Done) / static_cast<float>(f.Total);
    weight *= static_cast<float>(f.Current) / static_cast<float>(f.Total);
  }
  // In the default rounding mode halves go to the even number: 12.5 becomes 12.
  SetProgress(static_cast<int32_t>(std::nearbyint(sum * 100.0f)));
}

// ---------------------------------------------------------------------------
// Look-ups.

TQnDocument* TQnCalc::FindDocument(const std::string& Name) const {
  // The fixed names come first and hide a bank of the same name.
  if (qnAnsiSameText(Name, "docin")) return FDocIn;
  if (qnAnsiSameText(Name, "docout")) return FDocOut;
  if (qnAnsiSameText(Name, "doctmp")) return FDocTmp;
  // A bank set to empty text stays listed with a null document, so it is answered like an unknown
  // name.
  for (const auto& bank : FBanks)
    if (qnAnsiSameText(bank.first, Name)) return bank.second;
  return nullptr;
}

// Keys are kept in upper case, and Lookup and RuleS must search them in the same form.
void TQnCalc::CacheStore(const std::string& Key, const std::string& Value) {
  // Empty results are not kept: they are looked up again each time.
  if (Value.empty()) FCache.erase(qnAnsiUpperCase(Key));
  else FCache[qnAnsiUpperCase(Key)] = Value;
}

std::string TQnCalc::Lookup(const std::string& Doc, const std::string& Path, const std::string& Default) {
  const std::string key = Doc + ":" + Path;
  // A kept result is answered whatever Default is now, until CacheReset or a reset of the job
  // empties the cache.
  if (const auto it = FCache.find(qnAnsiUpperCase(key)); it != FCache.end()) return it->second;
  std::string result = Default;
  if (TQnDocument* d = FindDocument(Doc)) {
    d->DocAccessPath(Path);
    TLevel level{d};
    // Default stands only when nothing is selected; an element without text gives an empty result.
    if (!d->EoF()) result = d->XText();
  }
  CacheStore(key, result);
  return result;
}

std::string TQnCalc::ValueS(const std::string& Doc, const std::string& Path, const std::string& Default) {
  return Lookup(Doc, Path, Default);
}

// Asks the document directly and keeps nothing, unlike the other three value look-ups.
int32_t TQnCalc::ValueI(const std::string& Doc, const std::string& Path, int32_t Default) {
  TQnDocument* d = FindDocument(Doc);
  return d ? d->ValueI(Path, Default) : Default;
}

double TQnCalc::ValueF(const std::string& Doc, const std::string& Path, double Default) {
  // Default serves twice: as text when the element is missing, and as the fallback of the
  // conversion.
  return qnToDouble(Lookup(Doc, Path, qnDoubleToStr(Default)), Default);
}

int32_t TQnCalc::ValueD(const std::string& Doc, const std::string& Path, int32_t Default) {
  // With an empty default a missing date is not cached, and Default comes in at the conversion.
  return qnToDate(Lookup(Doc, Path, std::string()), Default);
}

// Tries the children of each rule of that name in turn until an item gives a text that is not
// empty. Without a "rules" bank the answer is Default.
std::string TQnCalc::RuleS(const std::string& Rule, const std::string& Default) {
  TQnDocument* rules = FindDocument("rules");
  if (!rules) return Default;
  TStringList args;
  std::string name = Rule;
  if (const std::size_t open = Rule.find('('); open != std::string::npos) {
    name = Rule.substr(0, open);
    std::string rest = Rule.substr(open + 1);
    if (const std::size_t close = rest.find(')'); close != std::string::npos) rest.erase(close);
    // "Tax(10;20)" gives the name Tax with argument 1 = 10 and argument 2 = 20; argument 0 becomes
    // the name itself.
    for (int n = 1; !rest.empty(); ++n) args.SetValues(std::to_string(n), qnNextToken(rest, ';'));
  }
  // The key is the whole call with its arguments, so Tax(10) and Tax(20) are kept apart.
  if (const auto it = FCache.find(qnAnsiUpperCase(Rule)); it != FCache.end()) return it->second;
  args.SetValues("0", name);

  // Macros are filled from the arguments first, so an argument can supply part of what XSubstitute
  // then works out against DocTmp.
  const auto expand = [&](const std::string& S) { return FDocTmp->XSubstitute(qnExpandMacros(S, args, true)); };
  std::string result = Default;
  bool ended = false;
  rules->DocAccessPath("/rules/rule[name=\"" + name + "\"]");
  TLevel ruleLevel{rules};
  for (; !ended && !rules->EoF(); rules->Next()) {
    rules->DocAccessPath("item|local|global");
    TLevel childLevel{rules};
    for (; !ended && !rules->EoF(); rules->Next()) {
      const std::string kind = rules->XId();
      // Default survives only if no child is visited; after that the answer is what the last
      // visited child gave, even if empty.
      result.clear();
      const std::string bank = rules->Values("bank");
      const std::string path = rules->Values("path");
      const std::string set = rules->Values("set");
      // Offers the result: answers whether the search ends.
      const auto offer = [&]() {
        // A local result becomes an argument for later children of this call and never ends the
        // search.
        if (kind == "local") {
          if (!set.empty()) args.SetValues(set, result);
          return false;
        }
        // Any other kind writes to DocTmp, where the value outlasts this call; only an item with
        // text ends the search.
        if (!set.empty()) FDocTmp->SetValues(set, result);
        return kind == "item" && !result.empty();
      };
      if (rules->IsSpecified("value")) {
        result = expand(rules->Values("value"));
        if ((ended = offer())) break;
      }
      // Expanded after the child's own value was offered, so the path can use an argument that
      // this value has just set.
      const std::string expanded = expand(path);
      TQnDocument* source = FindDocument(bank);
      if (source && source->IsSpecified(expanded)) {
        result = expand(source->Values(expanded));
        if ((ended = offer())) break;
      }
    }
  }
  CacheStore(Rule, result);
  return result;
}

// The empty default keeps a missing result out of the cache, so each caller's own Default applies
// at the conversion.
int32_t TQnCalc::RuleI(const std::string& Rule, int32_t Default) { return qnToInteger(RuleS(Rule, ""), Default); }

double TQnCalc::RuleF(const std::string& Rule, double Default) { return qnToDouble(RuleS(Rule, ""), Default); }

int32_t TQnCalc::RuleD(const std::string& Rule, int32_t Default) { return qnToDate(RuleS(Rule, ""), Default); }

// ---------------------------------------------------------------------------
// Banks.

std::string TQnCalc::Banks(const std::string& Name) const {
  // FindDocument also knows docin, docout and doctmp, so their text can be read here as well.
  const TQnDocument* d = FindDocument(Name);
  return d ? d->XmlString() : std::string();
}

void TQnCalc::SetBanks(const std::string& Name, const std::string& Text) {
  // The new text is parsed before the old document goes: a text that does
  // not parse leaves the bank as it was.
  TQnDocument* fresh = nullptr;
  if (!Text.empty()) {
    fresh = new TQnDocument(this);
    try {
      fresh->SetXmlString(Text);
    } catch (...) {
      delete fresh;
      throw;
    }
  }
  for (auto& bank : FBanks)
    if (qnAnsiSameText(bank.first, Name)) {
      // Pointers obtained earlier from BankDocument end here. Cached results are not touched:
      // CacheReset makes look-ups see the new text.
      delete bank.second;
      bank.second = fresh;
      return;
    }
  FBanks.emplace_back(Name, fresh);
}

TQnDocument* TQnCalc::BankDocument(const std::string& Name) const { return FindDocument(Name); }

// ---------------------------------------------------------------------------
// The input document's listener.

void TQnCalc::DocumentChanged(TQnDocument*, uint8_t Code, TQnDomNode) {
  // Code 0 drops the input and blocks the job, so Idle runs no further slice; code 4 and others
  // not listed change nothing.
  switch (Code) {
    case 0:
      Blocked = true;
      FInput = nullptr;
      break;
    case 1:
    case 2:
    case 3:
    case 5:
    case 6:
      // A change that arrives while the script runs is safe to pass on, as Process then only notes
      // the restart.
      if (Modeling) Process();
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------
// Script members.

namespace {
// A property writer takes the value before the index.
void WriteBanks(TQnCalc* Job, const std::string& Text, const std::string& Name) { Job->SetBanks(Name, Text); }
}  // namespace

void TQnCalc::RegisterScriptMembers(TQnScriptRegistrar& R) {
  TQnObject::RegisterScriptMembers(R);
  R.RegisterMethod("procedure Message(const Code,Text: String);", ScMethod<&TQnCalc::Message>);
  R.RegisterMethod("procedure Reset;", ScMethod<&TQnCalc::Reset>);
  R.RegisterMethod("procedure CacheReset;", ScMethod<&TQnCalc::CacheReset>);
  R.RegisterMethod("procedure Process;", ScMethod<&TQnCalc::Process>);
  R.RegisterMethod("procedure UpdateOutput;", ScMethod<&TQnCalc::UpdateOutput>);
  R.RegisterMethod("procedure Idle;", ScMethod<&TQnCalc::Idle>);
  R.RegisterMethod("procedure DoBenchmark;", ScMethod<&TQnCalc::DoBenchmark>);
  R.RegisterMethod("procedure ProgressStart(t: Integer);", ScMethod<&TQnCalc::ProgressStart>);
  R.RegisterMethod("procedure ProgressAnimate(i: Integer);", ScMethod<&TQnCalc::ProgressAnimate>);
  R.RegisterMethod("procedure ProgressDelta(i: Integer);", ScMethod<&TQnCalc::ProgressDelta>);
  R.RegisterMethod("procedure ProgressEnd;", ScMethod<&TQnCalc::ProgressEnd>);
  // The type list gives the property's own type first and then its indexes, here Doc, Path and
  // Default. A null writer makes the property read-only.
  R.RegisterProperty("ValueS", "String String String String", &ScMethod<&TQnCalc::ValueS>, nullptr);
  R.RegisterProperty("ValueI", "Integer String String Integer", &ScMethod<&TQnCalc::ValueI>, nullptr);
  R.RegisterProperty("ValueF", "Double String String Double", &ScMethod<&TQnCalc::ValueF>, nullptr);
  R.RegisterProperty("ValueD", "Integer String String Integer", &ScMethod<&TQnCalc::ValueD>, nullptr);
  R.RegisterProperty("RuleS", "String String String", &ScMethod<&TQnCalc::RuleS>, nullptr);
  R.RegisterProperty("RuleI", "Integer String Integer", &ScMethod<&TQnCalc::RuleI>, nullptr);
  R.RegisterProperty("RuleF", "Double String Double", &ScMethod<&TQnCalc::RuleF>, nullptr);
  R.RegisterProperty("RuleD", "Integer String Integer", &ScMethod<&TQnCalc::RuleD>, nullptr);
  // The only property here with a writer; WriteBanks puts its arguments into the order SetBanks
  // takes.
  R.RegisterProperty("Banks", "String String", &ScMethod<&TQnCalc::Banks>, &ScNativeWithSelf<&WriteBanks>);
  R.RegisterProperty("BankDocument", "TQnDocument String", &ScMethod<&TQnCalc::BankDocument>, nullptr);
}

namespace {

void InitializeCalcs() {
  // Initialisation starts from an empty list, whatever an earlier round left in it.
  Jobs().clear();
  RegisterScriptClasses({&qnScriptClassOf<TQnCalc>});
}

void FinalizeCalcs() {
  // Jobs still alive belong to their owners; the list only forgets them.
  Jobs().clear();
}

}  // namespace

const TQnUnit qnCalcsUnit = {"qnCalcs", InitializeCalcs, FinalizeCalcs};

}  // namespace qn
