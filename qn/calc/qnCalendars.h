// Calendars (unit "QnCalendar"): dated events generated from recurring
// patterns, merged into one chronological walk.
//
// A TQnCalendar is a script document with a list of patterns added. Each
// pattern (TQnCalendarEntry) has a start, an optional end, masks that pin
// the year, month or day of its dates, steps in years, months and days, a
// series name, an entry label, a suffix and a dictionary of context values.
// The walk keeps the pattern with the earliest date at position 0: Reset
// puts every pattern back on its first date and sorts, each Step advances
// the pattern at position 0 and moves it to its place again. A later
// pattern of the same series ends an earlier one when it begins.
//
// Invariants: the calendar owns its patterns and each pattern its
// dictionary. A pattern's current date is kept in 64 bits: an exhausted
// pattern stands beyond GlobalEnd (GlobalEnd + 10000, and a calendar
// without current pattern reads GlobalEnd + 1000), which must compare
// greater than GlobalEnd even when GlobalEnd is near the top of the 32-bit
// range; scripts read such a date clamped to 32 bits.
//
// Trap: the calendar's own document members of the same names (Count,
// Clear, EoF, First, Next, Delete) are hidden for scripts by the calendar's.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/rtlUnits.h"
#include "qn/documents/qnDocuments.h"

namespace qn {

class TQnCalendar;
class TQnMultiEqu;

// One pattern of a calendar. Writing a field with a new value puts the
// pattern back on its first date (and unsorts the calendar); writing the
// value it has changes nothing.
class TQnCalendarEntry {
 public:
  explicit TQnCalendarEntry(TQnCalendar* ACalendar);
  ~TQnCalendarEntry();
  TQnCalendarEntry(const TQnCalendarEntry&) = delete;
  TQnCalendarEntry& operator=(const TQnCalendarEntry&) = delete;

  TQnMultiEqu* Context() const { return FContext; }

  int32_t StartDate() const { return FStartDate; }
  int32_t EndDate() const { return FEndDate; }
  int64_t CurrentDate() const { return FCurrentDate; }
  int32_t MaskYear() const { return FMaskYear; }
  int32_t MaskMonth() const { return FMaskMonth; }
  int32_t MaskDay() const { return FMaskDay; }
  int32_t DeltaYear() const { return FDeltaYear; }
  int32_t DeltaMonth() const { return FDeltaMonth; }
  int32_t DeltaDay() const { return FDeltaDay; }
  const std::string& Serie() const { return FSerie; }
  const std::string& Entry() const { return FEntry; }
  const std::string& Suffix() const { return FSuffix; }

  void SetStartDate(int32_t Value) { Change(FStartDate, Value); }
  void SetEndDate(int32_t Value) { Change(FEndDate, Value); }
  void SetMaskYear(int32_t Value) { Change(FMaskYear, Value); }
  void SetMaskMonth(int32_t Value) { Change(FMaskMonth, Value); }
  void SetMaskDay(int32_t Value) { Change(FMaskDay, Value); }
  void SetDeltaYear(int32_t Value) { Change(FDeltaYear, Value); }
  void SetDeltaMonth(int32_t Value) { Change(FDeltaMonth, Value); }
  void SetDeltaDay(int32_t Value) { Change(FDeltaDay, Value); }
  void SetSerie(const std::string& Value) { Change(FSerie, Value); }
  void SetEntry(const std::string& Value) { Change(FEntry, Value); }
  void SetSuffix(const std::string& Value) { Change(FSuffix, Value); }

  // Back to the first date: the start (or the calendar's GlobalStart when
  // there is none) with the masks applied.
  void Reset();
  // One step of the walk; false when the pattern is exhausted.
  bool Advance();
  // The pattern's values below D's current element.
  void WriteTo(TQnDocument* D) const;

 private:
  template <class T>
  void Change(T& Field, const T& Value) {
    if (Field == Value) return;
    Field = Value;
    Reset();
  }

  TQnCalendar* FCalendar;
  TQnMultiEqu* FContext;
  int32_t FStartDate = 0, FEndDate = 0;
  int32_t FMaskYear = 0, FMaskMonth = 0, FMaskDay = 0;
  int32_t FDeltaYear = 0, FDeltaMonth = 0, FDeltaDay = 0;
  int64_t FCurrentDate = 0;
  std::string FSerie, FEntry, FSuffix;
};

// Count (read only) is registered; published: GlobalStart, GlobalEnd, Context (read
// only), StartDate, EndDate, CurrentDate, MaskYear, MaskMonth, MaskDay,
// DeltaYear, DeltaMonth, DeltaDay, Entry, Serie, Suffix. Every member of
// the current pattern raises "No pattern/event selected" without one,
// except reading CurrentDate.
class TQnCalendar : public TQnDocument {
  QN_CLASS(TQnCalendar, TQnDocument)

 public:
  explicit TQnCalendar(TComponent* AOwner) : TQnCalendar(AOwner, &QnClassInfo) {}
  ~TQnCalendar() override;

  static void RegisterScriptMembers(TQnScriptRegistrar& Registrar);
  static std::string RequiredScriptClasses();

  int Count() const { return static_cast<int>(FPatterns.size()); }
  TQnCalendarEntry* Patterns(int Index) const { return FPatterns.at(static_cast<std::size_t>(Index)).get(); }
  int32_t GlobalStart() const { return FGlobalStart; }
  int32_t GlobalEnd() const { return FGlobalEnd; }
  void SetGlobalStart(int32_t Value);
  void SetGlobalEnd(int32_t Value);
  // The current pattern, or nullptr.
  TQnCalendarEntry* Current() const;
  int CurrentIndex() const { return FCurrentIndex; }

  // The current date: the current pattern's, or GlobalEnd + 1000.
  int64_t CurrentDate64() const;

  // --- the current pattern's members, as scripts see them
  TQnMultiEqu* Context() const;
  int32_t StartDate() const;
  void SetStartDate(int32_t Value);
  int32_t EndDate() const;
  void SetEndDate(int32_t Value);
  // Clamped to 32 bits; writing sets the pattern's StartDate.
  int32_t CurrentDate() const;
  void SetCurrentDate(int32_t Value);
  int32_t MaskYear() const;
  void SetMaskYear(int32_t Value);
  int32_t MaskMonth() const;
  void SetMaskMonth(int32_t Value);
  int32_t MaskDay() const;
  void SetMaskDay(int32_t Value);
  int32_t DeltaYear() const;
  void SetDeltaYear(int32_t Value);
  int32_t DeltaMonth() const;
  void SetDeltaMonth(int32_t Value);
  int32_t DeltaDay() const;
  void SetDeltaDay(int32_t Value);
  std::string Entry() const;
  void SetEntry(const std::string& Value);
  std::string Serie() const;
  void SetSerie(const std::string& Value);
  std::string Suffix() const;
  void SetSuffix(const std::string& Value);

  // --- operations
  void LoadFromDoc(TQnDocument* D);
  void SaveToDoc(TQnDocument* D);
  void SaveCurrentToDoc(TQnDocument* D);
  // Empties the document, frees every pattern, globals and index 0.
  void Clear();
  void Add(TQnDocument* Context, int32_t StartDate, int32_t EndDate, const std::string& Serie,
           const std::string& Entry, const std::string& Suffix, int32_t MaskYear, int32_t MaskMonth, int32_t MaskDay,
           int32_t DeltaYear, int32_t DeltaMonth, int32_t DeltaDay);
  void AddFromDocument2(TQnDocument* Context, const std::string& Serie, const std::string& Suffix,
                        const std::string& Path, const std::string& DateName, int32_t MaskYear, int32_t MaskMonth,
                        int32_t MaskDay, int32_t MoveYear, int32_t MoveMonth, int32_t MoveDay);
  void AddFromDocument(TQnDocument* D);
  void Delete();
  bool EoF() const;
  bool First(const std::string& Serie);
  bool Next(const std::string& Serie);
  bool Reset();
  bool Step();

 protected:
  TQnCalendar(TComponent* AOwner, TClass Class);

 private:
  friend class TQnCalendarEntry;
  TQnCalendarEntry& Selected() const;
  void ResetAll();
  void SortOnDemand();
  // Moves the pattern at position 0 behind the last pattern that sorts
  // before it.
  void Resettle();
  // True when another live pattern of P's series has begun by P's date.
  bool Superseded(const TQnCalendarEntry* P) const;

  std::vector<std::unique_ptr<TQnCalendarEntry>> FPatterns;
  int32_t FGlobalStart = 0;
  int32_t FGlobalEnd = 0;
  int FCurrentIndex = 0;
  bool FSorted = false;
};

// Registers TQnCalendar; for the unit list, after qnMultiEqusUnit.
extern const TQnUnit qnCalendarsUnit;

}  // namespace qn
