// Calendars: walks of single patterns against Free Pascal's month
// arithmetic, merged walks against the walks of their patterns, superseding,
// end dates, the current pattern's members, the XML form (read back by
// xmllint and by the calendar itself) and a script that walks a calendar.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "qn/calc/qnCalendars.h"
#include "qn/calc/qnMultiEqus.h"
#include "qn/common/qnCommon_Dates.h"
#include "qn/common/qnCommon_Files.h"
#include "tests/calc/CalcTestSupport.h"
#include "tests/host/HostTestSupport.h"
#include "tests/support/qnFpcGolden.h"
#include "tests/support/qnTestProcess.h"
#include "tests/support/qnTestSupport.h"

using namespace qn;
using namespace qn::test;

namespace {

// The arguments of one Add, with defaults so that a test names just the fields it uses. An End of
// 0 sets no end date and a Start of 0 begins at the global start. Designated initializers have to
// follow the order of declaration, so moving a field breaks the tests below.
struct TPattern {
  int32_t Start = 0, End = 0;
  std::string Serie = {}, Entry = {}, Suffix = {};
  int32_t MaskYear = 0, MaskMonth = 0, MaskDay = 0, DeltaYear = 0, DeltaMonth = 0, DeltaDay = 0;
};

void AddPattern(TQnCalendar& C, const TPattern& P, TQnDocument* Context = nullptr) {
  C.Add(Context, P.Start, P.End, P.Serie, P.Entry, P.Suffix, P.MaskYear, P.MaskMonth, P.MaskDay, P.DeltaYear,
        P.DeltaMonth, P.DeltaDay);
}

std::unique_ptr<TQnCalendar> NewCalendar(int32_t GlobalStart, int32_t GlobalEnd) {
  auto c = std::make_unique<TQnCalendar>(qnNoOwner);
  c->SetGlobalStart(GlobalStart);
  c->SetGlobalEnd(GlobalEnd);
  return c;
}

// The walk from Reset: (date, entry) until EoF or Limit dates.
std::vector<std::pair<int32_t, std::string>> Walk(TQnCalendar& C, std::size_t Limit = 100000) {
  std::vector<std::pair<int32_t, std::string>> dates;
  // Reset and Step both answer whether there is a date to read. Limit is tested after the step, so
  // a walk cut at four dates leaves the calendar already on the fifth.
  for (bool more = C.Reset(); more && dates.size() < Limit; more = C.Step()) {
    // more is true throughout the loop, so this checks that EoF stays false while a date can be
    // read; the state after the last date is left to the tests.
    EXPECT_EQ(more, !C.EoF());
    dates.emplace_back(C.CurrentDate(), C.Entry());
  }
  return dates;
}

std::vector<int32_t> DatesOf(const std::vector<std::pair<int32_t, std::string>>& Walk) {
  std::vector<int32_t> dates;
  for (const auto& w : Walk) dates.push_back(w.first);
  return dates;
}

TEST(Calendar, SinglePatternsWalkAsFreePascalCounts) {
  // A MaskDay of 31 lands on the last day of shorter months: with a monthly step from 31 January
  // 2024 the next dates are 29 February and 31 March, the 45322, 45351 and 45382 of the script
  // test below.
  const std::map<std::string, TPattern> patterns = {
      {"month-end", {.Start = Day(2024, 1, 31), .MaskDay = 31, .DeltaMonth = 1}},
      {"quarterly", {.Start = Day(2023, 1, 31), .DeltaMonth = 3}},
      {"yearly-leap", {.Start = Day(2024, 2, 29), .DeltaYear = 1}},
      {"monthly-15", {.Start = Day(2024, 1, 20), .MaskDay = 15, .DeltaMonth = 1}},
      {"fortnightly", {.Start = Day(2024, 12, 20), .DeltaDay = 14}},
      {"february-end", {.Start = Day(2023, 5, 10), .MaskMonth = 2, .MaskDay = 31, .DeltaYear = 1}},
      {"months-and-days", {.Start = Day(2025, 3, 5), .DeltaMonth = 2, .DeltaDay = 10}},
  };
  const auto rows = qnFpcGoldenTable("CalendarSteps.pas");
  // Each golden row is a pattern name followed by its day numbers. This check and patterns.at,
  // which throws on an unknown name, tie the two lists together, so a pattern added here needs its
  // row in the Pascal program.
  ASSERT_EQ(rows.size(), patterns.size());
  for (const auto& row : rows) {
    const TPattern& p = patterns.at(row[0]);
    std::vector<int32_t> expected;
    for (std::size_t i = 1; i < row.size(); ++i) expected.push_back(std::stoi(row[i]));
    auto c = NewCalendar(Day(2000, 1, 1), Day(2200, 1, 1));
    AddPattern(*c, p);
    // These patterns have no end date and could run on to the global end in 2200, so the walk
    // takes as many dates as the row holds.
    EXPECT_EQ(DatesOf(Walk(*c, expected.size())), expected) << row[0];
  }
}

TEST(Calendar, MergedWalkVisitsEveryPatternsDatesInOrder) {
  // Patterns of different series: the merged walk is the sorted union of
  // their own walks, ties by suffix.
  const std::vector<TPattern> patterns = {
      {.Start = Day(2024, 1, 31), .Serie = "a", .Entry = "month-end", .Suffix = "3", .MaskDay = 31, .DeltaMonth = 1},
      {.Start = Day(2024, 1, 1), .Serie = "b", .Entry = "weekly", .Suffix = "1", .DeltaDay = 7},
      {.Start = Day(2023, 6, 30), .Serie = "c", .Entry = "quarterly", .Suffix = "2", .DeltaMonth = 3},
      {.Start = Day(2024, 3, 1), .End = Day(2024, 8, 31), .Serie = "d", .Entry = "bounded", .Suffix = "0",
       .DeltaDay = 10},
      {.Start = Day(2024, 2, 29), .Serie = "e", .Entry = "yearly", .Suffix = "4", .DeltaYear = 1},
  };
  const int32_t globalStart = Day(2024, 1, 1), globalEnd = Day(2026, 12, 31);
  std::vector<std::tuple<int32_t, std::string, std::string>> expected;
  // Each pattern first walks alone between the same global bounds, so the dates that "quarterly"
  // has in 2023 are missing from the expected list just as from the merged walk.
  for (const TPattern& p : patterns) {
    auto single = NewCalendar(globalStart, globalEnd);
    AddPattern(*single, p);
    for (const auto& [date, entry] : Walk(*single)) expected.emplace_back(date, p.Suffix, entry);
  }
  // Tuples compare by date, then suffix, then entry, and since the suffixes all differ the entry
  // never decides. They are digits, for which plain string order agrees with the calendar's;
  // letters of mixed case would need its own rule.
  std::sort(expected.begin(), expected.end());
  auto c = NewCalendar(globalStart, globalEnd);
  for (const TPattern& p : patterns) AddPattern(*c, p);
  std::vector<std::tuple<int32_t, std::string, std::string>> walked;
  for (bool more = c->Reset(); more; more = c->Step()) walked.emplace_back(c->CurrentDate(), c->Suffix(), c->Entry());
  EXPECT_EQ(walked, expected);
  // Keeps two empty walks from passing as equal. Over these three years the weekly pattern alone
  // gives 157 dates and the month ends 36.
  EXPECT_GT(walked.size(), 200u);
  EXPECT_TRUE(c->EoF());
  EXPECT_FALSE(c->Step());
}

TEST(Calendar, WithoutPatternsThereIsNothingToWalk) {
  auto c = NewCalendar(Day(2024, 1, 1), Day(2024, 12, 31));
  EXPECT_FALSE(c->Reset());
  EXPECT_FALSE(c->Step());
  EXPECT_FALSE(c->First(""));
  EXPECT_TRUE(c->EoF());
  // Without a current pattern the date reads as the global end plus 1000, so it lies behind every
  // date of the walk and comparing it with GlobalEnd works without a check for a pattern.
  EXPECT_EQ(c->CurrentDate(), Day(2024, 12, 31) + 1000);
  EXPECT_EQ(c->Count(), 0);
}

TEST(Calendar, CurrentPatternMembersNeedAPattern) {
  auto c = NewCalendar(0, 100);
  const std::vector<std::pair<const char*, std::function<void()>>> operations = {
      {"Context", [&] { c->Context(); }},           {"StartDate", [&] { c->StartDate(); }},
      {"SetStartDate", [&] { c->SetStartDate(1); }}, {"EndDate", [&] { c->EndDate(); }},
      {"SetCurrentDate", [&] { c->SetCurrentDate(1); }}, {"MaskYear", [&] { c->MaskYear(); }},
      {"SetMaskDay", [&] { c->SetMaskDay(1); }},     {"DeltaMonth", [&] { c->DeltaMonth(); }},
      {"SetDeltaYear", [&] { c->SetDeltaYear(1); }}, {"Entry", [&] { c->Entry(); }},
      {"SetSerie", [&] { c->SetSerie("s"); }},       {"Suffix", [&] { c->Suffix(); }},
      {"Delete", [&] { c->Delete(); }},
      {"SaveCurrentToDoc", [&] {
         std::unique_ptr<TQnDocument> d(NewDocument("<p/>"));
         c->SaveCurrentToDoc(d.get());
       }},
  };
  for (const auto& [name, op] : operations) {
    // Caught by hand rather than with EXPECT_THROW because the message has to be compared as well.
    try {
      op();
      ADD_FAILURE() << name << " did not raise";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "No pattern/event selected") << name;
    }
  }
  // Reading CurrentDate is the exception: it does not raise but answers 100 + 1000, and the
  // refused SetCurrentDate(1) has left no trace in it.
  EXPECT_EQ(c->CurrentDate(), 1100);
}

TEST(Calendar, EndDatesAndMissingStepsExhaustAPattern) {
  // An end date is inclusive: monthly steps from 10 January drop 10 March when End is the 9th and
  // keep it when End is the 10th. A step of zero or backwards gives the start date once, where
  // repeating it would never end the walk. Steps of 100 days from the global start reach 27
  // October; the next, 4 February 2025, is past the global end.
  const struct {
    const char* Name;
    TPattern Pattern;
    std::vector<int32_t> Dates;
  } cases[] = {
      {"end date", {.Start = Day(2024, 1, 10), .End = Day(2024, 3, 9), .DeltaMonth = 1},
       {Day(2024, 1, 10), Day(2024, 2, 10)}},
      {"end date on a step", {.Start = Day(2024, 1, 10), .End = Day(2024, 3, 10), .DeltaMonth = 1},
       {Day(2024, 1, 10), Day(2024, 2, 10), Day(2024, 3, 10)}},
      {"no step", {.Start = Day(2024, 5, 5)}, {Day(2024, 5, 5)}},
      {"backward step", {.Start = Day(2024, 5, 5), .DeltaDay = -3}, {Day(2024, 5, 5)}},
      {"global end", {.Start = Day(2024, 11, 1), .DeltaMonth = 1}, {Day(2024, 11, 1), Day(2024, 12, 1)}},
      {"before global start", {.Start = Day(2023, 12, 20), .DeltaDay = 7},
       {Day(2024, 1, 3), Day(2024, 1, 10)}},
      {"start from globals", {.DeltaDay = 100}, {Day(2024, 1, 1), Day(2024, 4, 10), Day(2024, 7, 19),
                                                 Day(2024, 10, 27)}},
  };
  for (const auto& c : cases) {
    auto cal = NewCalendar(Day(2024, 1, 1), Day(2024, 12, 31));
    // Weekly steps from 20 December skip that day and the 27th as too early and keep 3 and 10
    // January. The shorter end cuts the list there, since 17 January is past the 15th.
    if (std::string(c.Name) == "before global start") cal->SetGlobalEnd(Day(2024, 1, 15));
    AddPattern(*cal, c.Pattern);
    EXPECT_EQ(DatesOf(Walk(*cal)), c.Dates) << c.Name;
    EXPECT_GT(cal->CurrentDate(), cal->GlobalEnd()) << c.Name;
  }
}

// The old pattern ends where the new one of its series begins. A pattern
// that steps onto the date of the next one stays in front of it when their
// suffixes are equal.
TEST(Calendar, ALaterPatternOfTheSameSeriesTakesOver) {
  auto c = NewCalendar(Day(2024, 1, 1), Day(2024, 12, 31));
  AddPattern(*c, {.Start = Day(2024, 1, 15), .Serie = "rent", .Entry = "old", .DeltaMonth = 1});
  AddPattern(*c, {.Start = Day(2024, 5, 1), .Serie = "rent", .Entry = "new", .DeltaMonth = 2});
  AddPattern(*c, {.Start = Day(2024, 3, 1), .Serie = "other", .Entry = "x", .DeltaMonth = 4});
  // "old" would step to 15 May, but "new" of the same series begins on 1 May and ends it. On 1
  // July "x", four months on from 1 March, is already waiting when "new" steps there from 1 May,
  // and with equal suffixes the one that arrives goes in front. The same happens on 1 November.
  const std::vector<std::pair<int32_t, std::string>> expected = {
      {Day(2024, 1, 15), "old"}, {Day(2024, 2, 15), "old"}, {Day(2024, 3, 1), "x"},  {Day(2024, 3, 15), "old"},
      {Day(2024, 4, 15), "old"}, {Day(2024, 5, 1), "new"},  {Day(2024, 7, 1), "new"},  {Day(2024, 7, 1), "x"},
      {Day(2024, 9, 1), "new"},  {Day(2024, 11, 1), "new"},  {Day(2024, 11, 1), "x"},
  };
  EXPECT_EQ(Walk(*c), expected);
}

TEST(Calendar, EqualDatesGoInSuffixOrder) {
  auto c = NewCalendar(Day(2024, 1, 1), Day(2024, 3, 31));
  // Each pattern has a series of its own, so none takes over from another, and they are added out
  // of order so that the order of adding cannot pass for suffix order.
  for (const char* suffix : {"b", "C", "a", "B"})
    AddPattern(*c, {.Start = Day(2024, 1, 1), .Serie = suffix, .Entry = suffix, .Suffix = suffix, .DeltaMonth = 1});
  std::string order;
  // The first of January, February and March fall within the bounds, so the order of the four
  // suffixes has to come out three times.
  for (bool more = c->Reset(); more; more = c->Step()) order += c->Entry();
  // Case decides only between texts equal but for it, lower case first.
  EXPECT_EQ(order, "abBCabBCabBC");
}

TEST(Calendar, WritingAFieldResetsThePatternOnlyWhenItChanges) {
  auto c = NewCalendar(Day(2024, 1, 1), Day(2024, 12, 31));
  AddPattern(*c, {.Start = Day(2024, 1, 10), .DeltaMonth = 1});
  ASSERT_TRUE(c->Reset());
  ASSERT_TRUE(c->Step());
  EXPECT_EQ(c->CurrentDate(), Day(2024, 2, 10));
  // Writing back the values the pattern already has must not lose the step to February.
  c->SetDeltaMonth(1);
  c->SetStartDate(Day(2024, 1, 10));
  EXPECT_EQ(c->CurrentDate(), Day(2024, 2, 10));
  // A real change starts the pattern anew: 10 January with its day masked to 20 gives 20 January,
  // and the step to February is gone.
  c->SetMaskDay(20);
  EXPECT_EQ(c->CurrentDate(), Day(2024, 1, 20));
  // Setting the current date moves the start date, and the mask still applies, so 3 June is stored
  // as the start but the walk stands on 20 June.
  c->SetCurrentDate(Day(2024, 6, 3));
  EXPECT_EQ(c->StartDate(), Day(2024, 6, 3));
  EXPECT_EQ(c->CurrentDate(), Day(2024, 6, 20));
  c->SetSuffix("s");
  c->SetEntry("e");
  c->SetSerie("r");
  EXPECT_EQ(c->Suffix() + c->Entry() + c->Serie(), "ser");
}

TEST(Calendar, FirstAndNextWalkTheSeriesOfAPattern) {
  auto c = NewCalendar(Day(2024, 6, 1), Day(2024, 12, 31));
  AddPattern(*c, {.Start = Day(2024, 3, 1), .Serie = "a", .Entry = "a-march", .DeltaMonth = 1});
  AddPattern(*c, {.Start = Day(2024, 7, 1), .Serie = "b", .Entry = "b-july"});
  AddPattern(*c, {.Start = Day(2024, 8, 1), .Serie = "a", .Entry = "a-august"});
  AddPattern(*c, {.Start = Day(2025, 2, 1), .Serie = "a", .Entry = "a-late"});
  // First and Next visit each pattern once instead of each date, so the monthly "a-march" appears
  // a single time. They go by date and not by order of adding, and an empty series matches all of
  // them. "a-late" starts after the global end and is left out.
  const struct {
    const char* Serie;
    std::vector<std::string> Entries;
  } cases[] = {{"a", {"a-march", "a-august"}}, {"b", {"b-july"}}, {"", {"a-march", "b-july", "a-august"}},
               {"none", {}}};
  for (const auto& s : cases) {
    std::vector<std::string> entries;
    for (bool more = c->First(s.Serie); more; more = c->Next(s.Serie)) entries.push_back(c->Entry());
    EXPECT_EQ(entries, s.Entries) << s.Serie;
  }
  // Unlike Reset, First does not move dates before GlobalStart.
  ASSERT_TRUE(c->First("a"));
  EXPECT_EQ(c->CurrentDate(), Day(2024, 3, 1));
  ASSERT_TRUE(c->Reset());
  // Reset steps the monthly pattern on from 1 March to 1 June, its first date that is not before
  // the global start.
  EXPECT_EQ(c->CurrentDate(), Day(2024, 6, 1));
}

TEST(Calendar, AddTakesItsContextAndDeleteFreesTheCurrentPattern) {
  std::unique_ptr<TQnDocument> context(NewDocument("<ctx><amount>12,5</amount><who>me</who></ctx>"));
  auto c = NewCalendar(Day(2024, 1, 1), Day(2024, 12, 31));
  AddPattern(*c, {.Start = Day(2024, 1, 1), .Entry = "first"});
  AddPattern(*c, {.Start = Day(2024, 2, 1), .Entry = "second"}, context.get());
  // Add makes the new pattern the current one, so Context reads from "second" without a call of
  // First or Reset.
  EXPECT_EQ(c->CurrentIndex(), 1);
  EXPECT_EQ(c->Context()->Text(), "amount=12,5\r\nwho=me\r\n");
  c->Delete();
  EXPECT_EQ(c->Count(), 1);
  // Delete selects no neighbour: one pattern is left but none is current, so the walk has to be
  // started again before its members can be read.
  EXPECT_EQ(c->Current(), nullptr);
  EXPECT_EQ(c->Patterns(0)->Entry(), "first");
}

TEST(Calendar, AddFromDocument2MakesOnePatternPerElement) {
  std::unique_ptr<TQnDocument> d(NewDocument(
      "<people><person><born>19800315</born><name>A</name></person>"
      "<person><born>19921130</born><name>B</name></person>"
      "<person><born>20000229</born><name>C</name></person></people>"));
  auto c = NewCalendar(Day(2024, 1, 1), Day(2025, 12, 31));
  // The 2024 replaces the year of the "born" date in the start date, while the pattern's MaskYear
  // holds the year of birth: 19800315 gives a start of 15 March 2024 and a MaskYear of 1980. The
  // entry is the element's position, counted from "0".
  c->AddFromDocument2(d.get(), "birthdays", "s", "person", "born", 2024, 0, 0, 1, 0, 0);
  ASSERT_EQ(c->Count(), 3);
  EXPECT_EQ(d->StackLevel(), 0);
  std::vector<std::tuple<std::string, int32_t, int32_t, int32_t>> patterns;
  for (int i = 0; i < c->Count(); ++i) {
    const TQnCalendarEntry* p = c->Patterns(i);
    patterns.emplace_back(p->Entry(), p->StartDate(), p->MaskYear(), p->DeltaYear());
    EXPECT_EQ(p->Serie(), "birthdays");
    EXPECT_EQ(p->Suffix(), "s");
  }
  // Sorted by entry, so the test does not depend on the order in which the calendar holds its
  // patterns.
  std::sort(patterns.begin(), patterns.end());
  const std::vector<std::tuple<std::string, int32_t, int32_t, int32_t>> expected = {
      {"0", Day(2024, 3, 15), 1980, 1}, {"1", Day(2024, 11, 30), 1992, 1}, {"2", Day(2024, 2, 29), 2000, 1}};
  EXPECT_EQ(patterns, expected);
  // Each pattern's context is its element's children; First("birthdays")
  // has put the walk on the first of them.
  EXPECT_EQ(c->CurrentIndex(), 0);
  EXPECT_EQ(c->Context()->ValueS("born").size(), 8u);
}

TEST(Calendar, SavedPatternsLoadBackAndWalkTheSameDates) {
  std::unique_ptr<TQnDocument> context(NewDocument("<c><rate>0,05</rate><note>pay</note></c>"));
  auto c = NewCalendar(Day(2024, 1, 1), Day(2025, 6, 30));
  AddPattern(*c, {.Start = Day(2024, 1, 31), .Serie = "s1", .Entry = "e1", .Suffix = "x", .MaskDay = 31,
                  .DeltaMonth = 1},
             context.get());
  AddPattern(*c, {.Start = Day(2024, 2, 1), .End = Day(2025, 1, 1), .Serie = "s2", .Entry = "e2",
                  .MaskMonth = 2, .DeltaYear = 1, .DeltaDay = 3});
  AddPattern(*c, {.Start = Day(2024, 4, 4), .Serie = "s1", .Entry = "e3", .Suffix = "y", .DeltaDay = 45});
  // The calendar is saved after it has been walked to its end, so the loaded one has to find the
  // first date again through Reset.
  const auto walked = Walk(*c);
  std::unique_ptr<TQnDocument> saved(NewDocument("<calendar/>"));
  c->SaveToDoc(saved.get());

  // The written XML as another reader sees it.
  const std::filesystem::path file = qnTestRoot() / "calendar.xml";
  qnStringToFile(file.string(), saved->XmlString());
  // The patterns are picked by entry because their order in the XML is not part of the check.
  // Dates are written as yyyymmdd, and an empty suffix or a missing context leaves its element out
  // altogether, which the counts of 0 show.
  const struct {
    const char* XPath;
    const char* Value;
  } reads[] = {
      {"string(/calendar/start)", "20240101"},
      {"string(/calendar/end)", "20250630"},
      {"count(/calendar/pattern)", "3"},
      {"string(/calendar/pattern[entry='e1']/mask/day)", "31"},
      {"string(/calendar/pattern[entry='e1']/data/rate)", "0,05"},
      {"string(/calendar/pattern[entry='e2']/end)", "20250101"},
      {"count(/calendar/pattern[entry='e2']/suffix)", "0"},
      {"count(/calendar/pattern[entry='e2']/data)", "0"},
      {"string(/calendar/pattern[entry='e3']/delta/day)", "45"},
      {"count(/calendar/pattern/current)", "3"},
  };
  for (const auto& r : reads) {
    const TQnProcessResult x = qnTestRun({"xmllint", "--xpath", r.XPath, file.string()});
    EXPECT_EQ(x.ExitCode, 0) << r.XPath;
    EXPECT_EQ(x.Output, std::string(r.Value) + "\n") << r.XPath;
  }

  // Starts with bounds of 0, so the ones checked below can only come from the document.
  auto loaded = NewCalendar(0, 0);
  loaded->LoadFromDoc(saved.get());
  EXPECT_EQ(loaded->GlobalStart(), Day(2024, 1, 1));
  EXPECT_EQ(loaded->GlobalEnd(), Day(2025, 6, 30));
  ASSERT_EQ(loaded->Count(), 3);
  EXPECT_EQ(Walk(*loaded), walked);
  for (int i = 0; i < 3; ++i) {
    const TQnCalendarEntry* p = loaded->Patterns(i);
    if (p->Entry() == "e1") {
      EXPECT_EQ(p->Context()->Text(), "rate=0,05\r\nnote=pay\r\n");
    }
  }

  std::unique_ptr<TQnDocument> one(NewDocument("<one/>"));
  ASSERT_TRUE(loaded->First("s2"));
  // Writes the pattern First has selected straight into the root of the document, without a
  // "pattern" element around it, so its fields are read by short paths.
  loaded->SaveCurrentToDoc(one.get());
  EXPECT_EQ(one->Values("entry"), "e2");
  EXPECT_EQ(one->Values("mask/month"), "2");
  EXPECT_EQ(one->Values("delta/day"), "3");
}

TEST(Calendar, AGlobalEndAtTheTopOfTheRangeStillEndsTheWalk) {
  const int32_t top = std::numeric_limits<int32_t>::max() - 5;
  auto c = NewCalendar(Day(2024, 1, 1), top);
  AddPattern(*c, {.Start = Day(2024, 1, 1), .End = Day(2024, 4, 1), .Serie = "a", .DeltaMonth = 1});
  AddPattern(*c, {.Start = Day(2024, 1, 15), .End = Day(2024, 2, 15), .Serie = "b", .DeltaMonth = 1});
  const std::vector<int32_t> expected = {Day(2024, 1, 1), Day(2024, 1, 15), Day(2024, 2, 1),
                                         Day(2024, 2, 15), Day(2024, 3, 1), Day(2024, 4, 1)};
  // The limit makes a walk that fails to end show up as a wrong list after 100 dates instead of
  // running on.
  EXPECT_EQ(DatesOf(Walk(*c, 100)), expected);
  EXPECT_TRUE(c->EoF());
  // The global end plus 1000 does not fit into int32_t here, so the date has to stop at the
  // largest value. Wrapped round, it would be negative and seem to lie before the global end.
  EXPECT_EQ(c->CurrentDate(), std::numeric_limits<int32_t>::max());
}

TEST(Calendar, ScriptsWalkACalendar) {
  // Day 45292 is 1 January 2024 and 45322 is 31 January. With a MaskDay of 31 and a monthly step
  // the walk prints 45322, 45351 and 45382; the next month end, 45412, is past the global end of
  // 45400. The pattern of series 't' has no step, so First finds it and Next answers false.
  const TScriptResult r = RunText(
      "uses QnScript, QnDocument, QnMultiEqu, QnCalendar;\r\n"
      "var c: TQnCalendar; d: TQnDocument;\r\n"
      "begin\r\n"
      "  c := TQnCalendar.Create(Temporary);\r\n"
      "  d := TQnDocument.Create(Temporary);\r\n"
      "  d.XmlString := '<c><who>Eva</who></c>';\r\n"
      "  c.GlobalStart := 45292; c.GlobalEnd := 45400;\r\n"
      "  c.Add(d, 45322, 0, 's', 'e', 'x', 0, 0, 31, 0, 1, 0);\r\n"
      "  WriteLn(IntToStr(c.Count) + ' ' + c.Context.ValueS['who'] + ' ' + IntToStr(c.MaskDay));\r\n"
      "  if c.Reset then\r\n"
      "    repeat Write(IntToStr(c.CurrentDate) + ' '); until not c.Step;\r\n"
      "  if c.EoF then WriteLn('EoF');\r\n"
      "  c.Add(nil, 45330, 0, 't', 'f', 'y', 0, 0, 0, 0, 0, 0);\r\n"
      "  if c.First('t') then WriteLn(c.Entry + ' ' + IntToStr(c.CurrentDate));\r\n"
      "  if not c.Next('t') then WriteLn(IntToStr(c.Count));\r\n"
      "  c.Clear;\r\n"
      "  WriteLn(IntToStr(c.Count) + ' ' + IntToStr(c.CurrentDate));\r\n"
      "  try WriteLn(c.Entry); except WriteLn(ExceptionParam); end;\r\n"
      "end.");
  ASSERT_TRUE(r.Ok) << r.Error;
  // The 1000 after Clear is again the global end plus 1000, now counted from 0 and not from the
  // 45400 set before.
  EXPECT_EQ(r.Output, "1 Eva 31\r\n45322 45351 45382 EoF\r\nf 45330\r\n2\r\n0 1000\r\nNo pattern/event selected\r\n");
}

}  // namespace
