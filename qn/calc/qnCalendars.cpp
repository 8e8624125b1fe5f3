// Calendars: patterns, the walk of their dates, and their XML form.
#include "qn/calc/qnCalendars.h"

#include <algorithm>
#include <limits>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlExceptions.h"
#include "platform/rtl/rtlNumbers.h"
#include "qn/calc/qnCalcSupport.h"
#include "qn/calc/qnMultiEqus.h"
#include "qn/common/qnCommon_Dates.h"
#include "qn/common/qnObjects_Binding.h"

namespace qn {

// Walks the dates of recurring date patterns in order and stores the patterns as XML. A pattern
// computes its own next date; the calendar keeps the patterns sorted, so that the one with the
// earliest date stands in front. Reset or First must come before a walk, because they set the
// patterns to their first dates and sort them. Step then advances the front pattern, which moves
// itself back to its sorted place, while Next only moves the index along the list and changes no
// date. A pattern with no date left is parked beyond GlobalEnd, where it sorts behind the live
// ones, and the walk ends when the selected date lies past GlobalEnd.
QN_DEFINE_CLASS_PROPS(TQnCalendar, qnProp<&TQnCalendar::GlobalStart, &TQnCalendar::SetGlobalStart>("GlobalStart"),
                      qnProp<&TQnCalendar::GlobalEnd, &TQnCalendar::SetGlobalEnd>("GlobalEnd"),
                      qnProp<&TQnCalendar::Context>("Context"),
                      qnProp<&TQnCalendar::StartDate, &TQnCalendar::SetStartDate>("StartDate"),
                      qnProp<&TQnCalendar::EndDate, &TQnCalendar::SetEndDate>("EndDate"),
                      qnProp<&TQnCalendar::CurrentDate, &TQnCalendar::SetCurrentDate>("CurrentDate"),
                      qnProp<&TQnCalendar::MaskYear, &TQnCalendar::SetMaskYear>("MaskYear"),
                      qnProp<&TQnCalendar::MaskMonth, &TQnCalendar::SetMaskMonth>("MaskMonth"),
                      qnProp<&TQnCalendar::MaskDay, &TQnCalendar::SetMaskDay>("MaskDay"),
                      qnProp<&TQnCalendar::DeltaYear, &TQnCalendar::SetDeltaYear>("DeltaYear"),
                      qnProp<&TQnCalendar::DeltaMonth, &TQnCalendar::SetDeltaMonth>("DeltaMonth"),
                      qnProp<&TQnCalendar::DeltaDay, &TQnCalendar::SetDeltaDay>("DeltaDay"),
                      qnProp<&TQnCalendar::Entry, &TQnCalendar::SetEntry>("Entry"),
                      qnProp<&TQnCalendar::Serie, &TQnCalendar::SetSerie>("Serie"),
                      qnProp<&TQnCalendar::Suffix, &TQnCalendar::SetSuffix>("Suffix"));

namespace {

// How far beyond GlobalEnd an exhausted pattern stands, and where the
// calendar without current pattern reads its date.
constexpr int64_t qnExhaustedOffset = 10000;
constexpr int64_t qnNoPatternOffset = 1000;

// The walk's order: by date, ties by suffix (case-sensitive).
bool SortsBefore(const TQnCalendarEntry& A, const TQnCalendarEntry& B) {
  if (A.CurrentDate() != B.CurrentDate()) return A.CurrentDate() < B.CurrentDate();
  return qnAnsiCompareStr(A.Suffix(), B.Suffix()) < 0;
}

// A date of 64 bits clamped to 32.
int32_t Clamped(int64_t Value) {
  // Needed for dates near the top of the range: with GlobalEnd 2147483647 an exhausted pattern
  // stands at 2147493647 and is read as 2147483647.
  return static_cast<int32_t>(
      std::clamp<int64_t>(Value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Writes a date of D when it is set.
void WriteDate(TQnDocument* D, const char* Path, int64_t Value) {
  // A zero date is left out, which loses nothing: AddFromDocument reads a missing date as 0.
  if (Value != 0) D->SetValueD(Path, 0, Clamped(Value));
}

void WriteInteger(TQnDocument* D, const char* Path, int32_t Value) {
  if (Value != 0) D->SetValues(Path, qnIntToStr(Value));
}

void WriteText(TQnDocument* D, const char* Path, const std::string& Value) {
  if (!Value.empty()) D->SetValues(Path, Value);
}

// Keeps a cursor level pushed on a document for one scope.
class TCursorLevel {
 public:
  // Pushes nothing itself. The caller has just pushed the level with DocAccessNew, so a failure
  // there leaves no level to release.
  explicit TCursorLevel(TQnDocument* D) : FDocument(D) {}
  ~TCursorLevel() { FDocument->DocRelease(); }
  // A copy would release the same level a second time.
  TCursorLevel(const TCursorLevel&) = delete;
  TCursorLevel& operator=(const TCursorLevel&) = delete;

 private:
  TQnDocument* FDocument;
};

}  // namespace

// --- a pattern

TQnCalendarEntry::TQnCalendarEntry(TQnCalendar* ACalendar)
    : FCalendar(ACalendar), FContext(new TQnMultiEqu(qnNoOwner)) {}

// The context was created without an owner, so the pattern has to free it.
TQnCalendarEntry::~TQnCalendarEntry() { delete FContext; }

// Returns to the first date: the pattern's own start, or GlobalStart when that is 0, with the mask
// applied. The date may change the order of the list, so the sort flag is dropped. The result can
// lie before GlobalStart; the calendar's Reset steps over such dates.
void TQnCalendarEntry::Reset() {
  FCalendar->FSorted = false;
  const int32_t base = FStartDate != 0 ? FStartDate : FCalendar->GlobalStart();
  FCurrentDate = qnSetDate(base, FMaskYear, FMaskMonth, FMaskDay);
}

// Moves by the deltas, then applies the mask. Must be called on the front pattern, since Resettle
// takes the front one as the one that moved. With GlobalEnd 45000, a move from 44990 to 44997 is
// accepted, but one to 45004 parks the pattern at 55000.
bool TQnCalendarEntry::Advance() {
  const int64_t globalEnd = FCalendar->GlobalEnd();
  const int64_t exhausted = globalEnd + qnExhaustedOffset;
  // Only a pattern that is not exhausted advances, so its date is a day
  // number of 32 bits.
  const int64_t next = qnSetDate(qnMoveDate(static_cast<int32_t>(FCurrentDate), FDeltaYear, FDeltaMonth, FDeltaDay),
                                 FMaskYear, FMaskMonth, FMaskDay);
  // The date has to grow strictly. A pattern whose deltas are all 0, or whose mask pulls the date
  // back, therefore ends after its present date instead of repeating it for ever.
  bool ok = next > FCurrentDate && next <= globalEnd && (FEndDate == 0 || next <= FEndDate);
  FCurrentDate = ok ? next : exhausted;
  // FCurrentDate must already hold the new date here, because Superseded compares with it.
  if (ok && FCalendar->Superseded(this)) {
    FCurrentDate = exhausted;
    ok = false;
  }
  // Reorders the calendar's list while this pattern is still running. Only the owning pointers
  // change places, so the object itself stays where it is.
  FCalendar->Resettle();
  return ok;
}

// Writes at the cursor of D and leaves out zero and empty fields. The current date is written too,
// but AddFromDocument does not read it: a loaded pattern begins again at its first date.
void TQnCalendarEntry::WriteTo(TQnDocument* D) const {
  WriteDate(D, "start", FStartDate);
  WriteDate(D, "end", FEndDate);
  WriteDate(D, "current", FCurrentDate);
  WriteInteger(D, "mask/year", FMaskYear);
  WriteInteger(D, "mask/month", FMaskMonth);
  WriteInteger(D, "mask/day", FMaskDay);
  WriteInteger(D, "delta/year", FDeltaYear);
  WriteInteger(D, "delta/month", FDeltaMonth);
  WriteInteger(D, "delta/day", FDeltaDay);
  WriteText(D, "serie", FSerie);
  WriteText(D, "entry", FEntry);
  WriteText(D, "suffix", FSuffix);
  // Without context values no "data" element is made, and AddFromDocument then finds none and adds
  // the pattern with an empty context.
  if (FContext->Count() > 0) {
    D->DocAccessNew("data");
    TCursorLevel level(D);
    FContext->CloneToX(D);
  }
}

// --- the calendar

TQnCalendar::TQnCalendar(TComponent* AOwner, TClass Class) : TQnDocument(AOwner, Class) { Clear(); }

// The patterns point back to the calendar, so they are destroyed while its members still exist.
TQnCalendar::~TQnCalendar() { FPatterns.clear(); }

void TQnCalendar::RegisterScriptMembers(TQnScriptRegistrar& R) {
  TQnDocument::RegisterScriptMembers(R);
  // The document's indexed Count is registered above; this one, registered
  // later, is the one scripts find.
  R.RegisterProperty("Count", "Integer", &ScMethod<&TQnCalendar::Count>, nullptr);
  R.RegisterMethod("procedure LoadFromDoc(d: TQnDocument);", ScMethod<&TQnCalendar::LoadFromDoc>);
  R.RegisterMethod("procedure SaveToDoc(d: TQnDocument);", ScMethod<&TQnCalendar::SaveToDoc>);
  R.RegisterMethod("procedure SaveCurrentToDoc(d: TQnDocument);", ScMethod<&TQnCalendar::SaveCurrentToDoc>);
  R.RegisterMethod("procedure Clear;", ScMethod<&TQnCalendar::Clear>);
  R.RegisterMethod("procedure Add(Context: TQnDocument; StartDate,EndDate: Integer; const Serie,Entry,Suffix: "
                   "String;MaskYear,MaskMonth,MaskDay,DeltaYear,DeltaMonth,DeltaDay: Integer);",
                   ScMethod<&TQnCalendar::Add>);
  R.RegisterMethod("procedure AddFromDocument2(Context: TQnDocument; const Serie, Suffix: String; const Path, "
                   "DateName: String; MaskYear, MaskMonth, MaskDay, MoveYear, MoveMonth, MoveDay: Integer);",
                   ScMethod<&TQnCalendar::AddFromDocument2>);
  R.RegisterMethod("procedure AddFromDocument(d: TQnDocument);", ScMethod<&TQnCalendar::AddFromDocument>);
  R.RegisterMethod("procedure Delete;", ScMethod<&TQnCalendar::Delete>);
  R.RegisterMethod("function EoF: Boolean;", ScMethod<&TQnCalendar::EoF>);
  R.RegisterMethod("function First(const Serie: String): Boolean;", ScMethod<&TQnCalendar::First>);
  R.RegisterMethod("function Next(const Serie: String): Boolean;", ScMethod<&TQnCalendar::Next>);
  R.RegisterMethod("function Reset: Boolean;", ScMethod<&TQnCalendar::Reset>);
  R.RegisterMethod("function Step: Boolean;", ScMethod<&TQnCalendar::Step>);
}

// The base class and the class of the Context property.
std::string TQnCalendar::RequiredScriptClasses() { return "QnDocument,QnMultiEqu"; }

void TQnCalendar::SetGlobalStart(int32_t Value) {
  FGlobalStart = Value;
  FSorted = false;
}

// EoF and the next Advance use the new end at once, but a pattern already exhausted keeps the date
// worked out from the old end until it is reset.
void TQnCalendar::SetGlobalEnd(int32_t Value) {
  FGlobalEnd = Value;
  FSorted = false;
}

// Null when the index is outside the list, which is a normal state: Next may run past the last
// pattern, and an empty calendar has none.
TQnCalendarEntry* TQnCalendar::Current() const {
  if (FCurrentIndex < 0 || FCurrentIndex >= Count()) return nullptr;
  return FPatterns[static_cast<std::size_t>(FCurrentIndex)].get();
}

// For access that needs a pattern; scripts get the exception when none is selected.
TQnCalendarEntry& TQnCalendar::Selected() const {
  TQnCalendarEntry* p = Current();
  if (!p) throw Exception("No pattern/event selected");
  return *p;
}

// With no pattern the date lies past GlobalEnd, so EoF is true. The loops in First and Next rely
// on this: once EoF is false, Current is not null.
int64_t TQnCalendar::CurrentDate64() const {
  const TQnCalendarEntry* p = Current();
  return p ? p->CurrentDate() : int64_t{FGlobalEnd} + qnNoPatternOffset;
}

TQnMultiEqu* TQnCalendar::Context() const { return Selected().Context(); }
int32_t TQnCalendar::StartDate() const { return Selected().StartDate(); }
void TQnCalendar::SetStartDate(int32_t Value) { Selected().SetStartDate(Value); }
int32_t TQnCalendar::EndDate() const { return Selected().EndDate(); }
void TQnCalendar::SetEndDate(int32_t Value) { Selected().SetEndDate(Value); }

int32_t TQnCalendar::CurrentDate() const {
  return Clamped(CurrentDate64());
}

void TQnCalendar::SetCurrentDate(int32_t Value) { Selected().SetStartDate(Value); }
int32_t TQnCalendar::MaskYear() const { return Selected().MaskYear(); }
void TQnCalendar::SetMaskYear(int32_t Value) { Selected().SetMaskYear(Value); }
int32_t TQnCalendar::MaskMonth() const { return Selected().MaskMonth(); }
void TQnCalendar::SetMaskMonth(int32_t Value) { Selected().SetMaskMonth(Value); }
int32_t TQnCalendar::MaskDay() const { return Selected().MaskDay(); }
void TQnCalendar::SetMaskDay(int32_t Value) { Selected().SetMaskDay(Value); }
int32_t TQnCalendar::DeltaYear() const { return Selected().DeltaYear(); }
void TQnCalendar::SetDeltaYear(int32_t Value) { Selected().SetDeltaYear(Value); }
int32_t TQnCalendar::DeltaMonth() const { return Selected().DeltaMonth(); }
void TQnCalendar::SetDeltaMonth(int32_t Value) { Selected().SetDeltaMonth(Value); }
int32_t TQnCalendar::DeltaDay() const { return Selected().DeltaDay(); }
void TQnCalendar::SetDeltaDay(int32_t Value) { Selected().SetDeltaDay(Value); }
std::string TQnCalendar::Entry() const { return Selected().Entry(); }
void TQnCalendar::SetEntry(const std::string& Value) { Selected().SetEntry(Value); }
std::string TQnCalendar::Serie() const { return Selected().Serie(); }
void TQnCalendar::SetSerie(const std::string& Value) { Selected().SetSerie(Value); }
std::string TQnCalendar::Suffix() const { return Selected().Suffix(); }
void TQnCalendar::SetSuffix(const std::string& Value) { Selected().SetSuffix(Value); }

void TQnCalendar::ResetAll() {
  for (auto& p : FPatterns) p->Reset();
}

// Also selects the front pattern, but only when it really sorts. Resetting a pattern clears the
// flag, so a call after ResetAll sorts any list that is not empty.
void TQnCalendar::SortOnDemand() {
  if (FSorted) return;
  FCurrentIndex = 0;
  std::stable_sort(FPatterns.begin(), FPatterns.end(),
                   [](const auto& A, const auto& B) { return SortsBefore(*A, *B); });
  FSorted = true;
}

// Puts the front pattern back in order after its date has changed, which is cheaper than a full
// sort. The other patterns must already be sorted.
void TQnCalendar::Resettle() {
  if (FPatterns.size() < 2) return;
  const TQnCalendarEntry& moving = *FPatterns.front();
  // Searches from the back for the last pattern that sorts before the moved one. With dates 17,
  // 12, 15, 20 it stops at index 2, and the rotation gives 12, 15, 17, 20.
  std::size_t j = FPatterns.size() - 1;
  while (j > 0 && !SortsBefore(*FPatterns[j], moving)) --j;
  if (j == 0) return;
  std::rotate(FPatterns.begin(), FPatterns.begin() + 1, FPatterns.begin() + static_cast<std::ptrdiff_t>(j) + 1);
}

// True when another pattern of the same Serie has a start date not later than the date P has
// reached and is itself not past GlobalEnd. If one pattern runs monthly from 1 January and another
// of its Serie starts on 1 April, the first ends when it would reach 1 April. A start date of 0
// counts as already begun.
bool TQnCalendar::Superseded(const TQnCalendarEntry* P) const {
  for (const auto& e : FPatterns) {
    if (e.get() == P || e->Serie() != P->Serie()) continue;
    if (e->StartDate() <= P->CurrentDate() && e->CurrentDate() <= FGlobalEnd) return true;
  }
  return false;
}

// Compares in 64 bits. The clamped CurrentDate could equal a GlobalEnd at the top of the range,
// and the end would not be seen.
bool TQnCalendar::EoF() const { return FGlobalEnd < CurrentDate64(); }

// Starts the walk at the first date not before GlobalStart. A pattern at day 100 with a step of 7
// and GlobalStart 110 passes 107 and stops at 114. The loop ends because an advance either raises
// the date or exhausts the pattern.
bool TQnCalendar::Reset() {
  ResetAll();
  SortOnDemand();
  while (!EoF() && CurrentDate64() < FGlobalStart) Step();
  return !EoF();
}

// Returns to the front pattern, dropping a selection made by First or Next. It does not sort, so
// the list must be in order already.
bool TQnCalendar::Step() {
  if (FPatterns.empty()) return false;
  FCurrentIndex = 0;
  // The result of Advance is ignored: one exhausted pattern does not end the walk, as another may
  // now be in front. EoF is asked again for that reason.
  if (!EoF()) FPatterns.front()->Advance();
  return !EoF();
}

// Selects the earliest pattern of Serie, or of the whole list when Serie is empty. Unlike Reset it
// does not skip dates before GlobalStart.
bool TQnCalendar::First(const std::string& Serie) {
  ResetAll();
  SortOnDemand();
  if (!Serie.empty())
    while (!EoF() && Current()->Serie() != Serie) ++FCurrentIndex;
  return !EoF();
}

// Moves on before it tests, so the present pattern is not found again. The search also stops at
// the first pattern dated past GlobalEnd, since those behind it in the sorted list are no earlier.
bool TQnCalendar::Next(const std::string& Serie) {
  do {
    ++FCurrentIndex;
  } while (!EoF() && !Serie.empty() && Current()->Serie() != Serie);
  return !EoF();
}

void TQnCalendar::Add(TQnDocument* Context, int32_t StartDate, int32_t EndDate, const std::string& Serie,
                      const std::string& Entry, const std::string& Suffix, int32_t MaskYear, int32_t MaskMonth,
                      int32_t MaskDay, int32_t DeltaYear, int32_t DeltaMonth, int32_t DeltaDay) {
  FSorted = false;
  // Added to the list before it is filled; if a later step throws, the handler takes it out again,
  // so no half-filled pattern remains.
  FPatterns.push_back(std::make_unique<TQnCalendarEntry>(this));
  TQnCalendarEntry& p = *FPatterns.back();
  try {
    p.SetStartDate(StartDate);
    p.SetEndDate(EndDate);
    p.SetSerie(Serie);
    p.SetEntry(Entry);
    p.SetSuffix(Suffix);
    p.SetMaskYear(MaskYear);
    p.SetMaskMonth(MaskMonth);
    p.SetMaskDay(MaskDay);
    p.SetDeltaYear(DeltaYear);
    p.SetDeltaMonth(DeltaMonth);
    p.SetDeltaDay(DeltaDay);
    // A pattern whose fields all stay 0 was never reset.
    p.Reset();
    if (Context) p.Context()->CloneFromX(Context);
  } catch (...) {
    FPatterns.pop_back();
    throw;
  }
  // The new pattern is selected, so the properties now refer to it, until the next sort selects
  // the front one.
  FCurrentIndex = Count() - 1;
}

// Adds one pattern per element found at Path, with the running number from 0 as its Entry. The
// final First resets all patterns, including those added earlier, so a walk in progress starts
// over.
void TQnCalendar::AddFromDocument2(TQnDocument* Context, const std::string& Serie, const std::string& Suffix,
                                   const std::string& Path, const std::string& DateName, int32_t MaskYear,
                                   int32_t MaskMonth, int32_t MaskDay, int32_t MoveYear, int32_t MoveMonth,
                                   int32_t MoveDay) {
  {
    TQnElementsBelow elements(Context, Path);
    for (int n = 0; !Context->EoF(); ++n, Context->Next()) {
      // A positive mask argument goes into the start date as it is, but the pattern's own mask
      // takes that part from g: for 15 March a positive MaskDay gives a mask day of 15, and 0
      // gives 0.
      const int32_t g = Context->ValueD(DateName, 0);
      Add(Context, qnSetDate(g, MaskYear, MaskMonth, MaskDay), 0, Serie, qnIntToStr(n), Suffix,
          MaskYear > 0 ? qnYear(g) : 0, MaskMonth > 0 ? qnMonth(g) : 0, MaskDay > 0 ? qnDay(g) : 0, MoveYear,
          MoveMonth, MoveDay);
    }
  }
  First(Serie);
}

void TQnCalendar::AddFromDocument(TQnDocument* D) {
  qnCheckDocument(D);
  // The fields are read before the cursor goes down to "data", since their paths are relative to
  // the pattern's element.
  const int32_t start = D->ValueD("start", 0);
  const int32_t end = D->ValueD("end", 0);
  const std::string suffix = D->Values("suffix");
  const std::string serie = D->Values("serie");
  const std::string entry = D->Values("entry");
  const int32_t maskYear = D->ValueI("mask/year", 0);
  const int32_t maskMonth = D->ValueI("mask/month", 0);
  const int32_t maskDay = D->ValueI("mask/day", 0);
  const int32_t deltaYear = D->ValueI("delta/year", 0);
  const int32_t deltaMonth = D->ValueI("delta/month", 0);
  const int32_t deltaDay = D->ValueI("delta/day", 0);
  TQnElementsBelow data(D, "data");
  // At EoF there is no "data" element. Otherwise D now stands on it, and Add fills the context
  // from there.
  Add(D->EoF() ? nullptr : D, start, end, serie, entry, suffix, maskYear, maskMonth, maskDay, deltaYear, deltaMonth,
      deltaDay);
}

void TQnCalendar::Delete() {
  // Called only for its exception when nothing is selected; the index is valid after it.
  Selected();
  // The index stays, so it now selects the following pattern, or none if the last one was deleted.
  FPatterns.erase(FPatterns.begin() + FCurrentIndex);
}

// The calendar is itself a document, so the inherited content is cleared along with the patterns
// and the range.
void TQnCalendar::Clear() {
  TQnDocument::Clear();
  FPatterns.clear();
  FSorted = false;
  FGlobalStart = 0;
  FGlobalEnd = 0;
  FCurrentIndex = 0;
}

void TQnCalendar::LoadFromDoc(TQnDocument* D) {
  qnCheckDocument(D);
  Clear();
  // The range is set before the patterns are added, because Add resets each one and a pattern
  // without a start date takes GlobalStart. Loading leaves the list unsorted with the last pattern
  // selected; call Reset or First before walking.
  FGlobalStart = D->ValueD("start", 0);
  FGlobalEnd = D->ValueD("end", 0);
  TQnElementsBelow patterns(D, "pattern");
  for (; !D->EoF(); D->Next()) AddFromDocument(D);
}

// The patterns are written in their present order, which is the sorted one after a walk.
void TQnCalendar::SaveToDoc(TQnDocument* D) {
  qnCheckDocument(D);
  D->SetValueD("start", 0, FGlobalStart);
  D->SetValueD("end", 0, FGlobalEnd);
  for (const auto& p : FPatterns) {
    D->DocAccessNew("pattern");
    // Released at the end of each pass, so that the next "pattern" becomes a sibling and not a
    // child of this one.
    TCursorLevel level(D);
    p->WriteTo(D);
  }
}

// Writes the fields straight at the cursor of D, without a "pattern" element around them.
void TQnCalendar::SaveCurrentToDoc(TQnDocument* D) {
  TQnCalendarEntry& p = Selected();
  qnCheckDocument(D);
  p.WriteTo(D);
}

namespace {
void InitializeCalendars() { RegisterScriptClasses({&qnScriptClassOf<TQnCalendar>}); }
}  // namespace

const TQnUnit qnCalendarsUnit = {"qnCalendars", InitializeCalendars, nullptr};

}  // namespace qn
