// The calculation classes against bare C++ loops of the same formulas, in
// the same run: Amount over 10,000 flows (the loop decodes its dates with
// std::chrono and rounds with std::nearbyint), AverageValue over 10,000
// samples, and a calendar of 50 monthly patterns walked over 30 years. A
// calendar of 50 patterns with 200 context entries each read from its text
// against a bare libxml2 parse and walk of the same text collecting every
// pattern's entries into a std::map, and IndexOfName over 10,000 lines
// against a bare loop comparing the name parts of a std::vector's strings
// (code-page case table by a 256-byte array).
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench/BenchRatios.h"
#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlLists.h"
#include "qn/calc/qnAverages.h"
#include "qn/calc/qnCalendars.h"
#include "qn/calc/qnInterests.h"
#include "qn/calc/qnMultiEqus.h"
#include "qn/common/qnCommon.h"
#include "qn/documents/qnDocuments.h"
#include "qn/documents/qnRegExps.h"

using namespace qn;

namespace {

// Serves as the number of flows and of samples. The ratio labels in main spell the figure out as
// text, so they change with it.
constexpr int kItems = 10000;
constexpr int32_t kFirstDay = 40000;  // 6 July 2009
// Day 44000 lies behind the last flow, which falls on day 43333, so the whole list earns interest.
constexpr int32_t kAt = kFirstDay + 4000;

// Two parallel lists: Dates[i] belongs to Values[i], and both have kItems entries.
struct TFlows {
  std::vector<int32_t> Dates;
  std::vector<double> Values;
};

// Built once, on the first call, and shared by the class benchmarks and their bare peers. The
// fixed seed gives both sides the same flows.
const TFlows& Flows() {
  static const TFlows flows = [] {
    TFlows f;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> value(-500, 5000);
    for (int i = 0; i < kItems; ++i) {
      // Three flows share a day and the days ascend: i = 0, 1, 2 give day 40000, i = 9999 gives
      // 43333.
      f.Dates.push_back(kFirstDay + i / 3);
      // Rounds to two decimals: 1234.5678 becomes 123457 hundredths, then 1234.57.
      f.Values.push_back(std::round(value(random) * 100) / 100);
    }
    return f;
  }();
  return flows;
}

// The list is filled before the timed loop, so only the computation counts. Day and rate must
// equal those in BareAmount, or the ratio compares different work.
void Amount(benchmark::State& State) {
  TQnInterest interest(qnNoOwner);
  for (int i = 0; i < kItems; ++i) interest.Add(Flows().Dates[i], Flows().Values[i]);
  for (auto _ : State) benchmark::DoNotOptimize(interest.Amount(kAt, 0.035));
}

// Halves up to a multiple of Step, as the total's default rounding.
double RoundUp(double X, double Step) { return std::floor(X / Step + 0.5) * Step; }

// Counts a year as 360 days and a month as 30. For a flow of 1000 on 6 July 2009, seen from 18
// June 2020, the parts are 24 days left in July, minus 12 days not reached in June, plus 131
// months: 3942 days, and 1000 * 0.035 * 3942 / 360 = 383.25.
void BareAmount(benchmark::State& State) {
  using namespace std::chrono;
  // Day 0 of the serial day numbers; 40000 days later is 6 July 2009.
  const sys_days epoch = sys_days(year{1899} / December / 30);
  const TFlows& f = Flows();
  for (auto _ : State) {
    const year_month_day at{epoch + days{kAt}};
    const int y = static_cast<int>(at.year()), m0 = static_cast<int>(unsigned(at.month())),
              d = static_cast<int>(unsigned(at.day()));
    const double rate = 0.035;
    double sum = 0;
    for (std::size_t i = 0; i < f.Dates.size(); ++i) {
      if (f.Dates[i] >= kAt) continue;
      const year_month_day b{epoch + days{f.Dates[i]}};
      const int yb = static_cast<int>(b.year()), mb = static_cast<int>(unsigned(b.month()));
      int db = static_cast<int>(unsigned(b.day()));
      // The last day of a month counts as the 30th, whatever its length: a flow on 28 February
      // 2010 gets db = 30 and no days of its own month.
      if (b.day() == year_month_day_last(b.year(), month_day_last(b.month())).day()) db = 30;
      const double v = f.Values[i];
      // Starts again from m0 for each flow, because the years between are added to it below.
      int m = m0;
      double c = 0;
      if (db < 30) c = (30 - db) * v * rate / 360;
      // Takes back the part of the target month not yet reached, since the month count below
      // includes that month in full. A target day of 31 takes back nothing, just like 30.
      if (d < 30) c = c - rate * v * (30 - d) / 360;
      if (yb < y) m += (y - yb) * 12;
      // Within one month this adds nothing and the two day parts suffice: from the 6th to the 18th
      // is 24 - 12 = 12 days.
      if (mb < m) c = c + rate * v * (m - mb) / 12;
      // Each flow is rounded to 0.001 before it is added, so rounding the sum alone would give
      // another total. In the default mode nearbyint sends ties to the even neighbour, unlike
      // RoundUp.
      sum += std::nearbyint(c / 0.001) * 0.001;
    }
    benchmark::DoNotOptimize(RoundUp(sum, 0.1));
  }
}

// Samples lie a quarter into their day, and the time asked for falls inside their range, so there
// are samples on both sides of it.
void AverageValue(benchmark::State& State) {
  TQnAverage average(qnNoOwner);
  for (int i = 0; i < kItems; ++i) average.Add(Flows().Dates[i] + 0.25, Flows().Values[i]);
  for (auto _ : State) benchmark::DoNotOptimize(average.AverageValue(kFirstDay + 1500.5));
}

void BareAverageValue(benchmark::State& State) {
  std::vector<std::pair<double, double>> samples;
  for (int i = 0; i < kItems; ++i) samples.emplace_back(Flows().Dates[i] + 0.25, Flows().Values[i]);
  const double scope = 30.4375;
  for (auto _ : State) {
    // The width of the bell curve, 60.875 days.
    const double sigma = 2 * scope;
    const double t = kFirstDay + 1500.5;
    double sum = 0;
    // Sigma cancels outside the exponent: a sample at t weighs 1 / (2 * sqrt(2 * pi)), about
    // 0.199, and one 60.875 days away about 0.121. No sample is cut off for its distance, and the
    // sum is not divided by the weights.
    for (const auto& [time, value] : samples)
      sum += value * (sigma / 2) * std::exp(-(t - time) * (t - time) / (2 * sigma * sigma)) /
             (sigma * std::sqrt(2 * std::numbers::pi));
    benchmark::DoNotOptimize(sum);
  }
}

// Has no bare peer, so main prints no ratio for it.
void CalendarWalk(benchmark::State& State) {
  TQnCalendar calendar(qnNoOwner);
  calendar.SetGlobalStart(kFirstDay);
  calendar.SetGlobalEnd(kFirstDay + 30 * 365);
  // Starts lie a week apart, and p % 28 + 1 stays within 1 to 28, day numbers that every month
  // has.
  for (int p = 0; p < 50; ++p)
    calendar.Add(nullptr, kFirstDay + p * 7, 0, "serie" + std::to_string(p), std::to_string(p), std::to_string(p % 5),
                 0, 0, p % 28 + 1, 0, 1, 0);
  int64_t dates = 0;
  for (auto _ : State) {
    // The answer of Reset is tested before the first count, so a calendar without dates would add
    // nothing.
    for (bool more = calendar.Reset(); more; more = calendar.Step()) ++dates;
  }
  // The count runs over all passes; kAvgIterations divides it, so the report shows the dates of
  // one walk.
  State.counters["dates"] = benchmark::Counter(static_cast<double>(dates), benchmark::Counter::kAvgIterations);
}

constexpr int kPatterns = 50;
constexpr int kEntries = 200;
// The look-up of name9999 hits the last line only while this is 10000.
constexpr int kLines = 10000;

// The text of the large calendar: monthly patterns, each with its context.
const std::string& CalendarText() {
  static const std::string text = [] {
    std::string t = "<calendar><start>20100101</start><end>20391231</end>";
    for (int p = 0; p < kPatterns; ++p) {
      // p % 9 + 1 is a single digit, which keeps the date at eight characters: 20100101 to
      // 20100109.
      t += "<pattern><start>2010010" + std::to_string(p % 9 + 1) + "</start><delta><month>1</month></delta>";
      t += "<serie>s" + std::to_string(p) + "</serie><data>";
      for (int e = 0; e < kEntries; ++e) {
        const std::string name = "entry" + std::to_string(e);
        // Entry names repeat in each pattern but the values do not: pattern 3, entry 5 holds 605.
        t += "<" + name + ">" + std::to_string(p * kEntries + e) + "</" + name + ">";
      }
      t += "</data></pattern>";
    }
    return t + "</calendar>";
  }();
  return text;
}

// Both objects live inside the loop, so parsing, loading and destruction are all timed, as the
// bare peer's are.
void CalendarRead(benchmark::State& State) {
  for (auto _ : State) {
    TQnDocument source(qnNoOwner);
    source.SetXmlString(CalendarText());
    TQnCalendar calendar(qnNoOwner);
    calendar.LoadFromDoc(&source);
    benchmark::DoNotOptimize(calendar.Count());
  }
}

// libxml2 hands out a fresh copy that the caller must free, so the text is copied into the string
// first. A null content gives an empty string.
std::string TextOf(xmlNodePtr N) {
  xmlChar* s = xmlNodeGetContent(N);
  std::string r = s ? reinterpret_cast<const char*>(s) : "";
  xmlFree(s);
  return r;
}

// Looks at direct children only and returns the first match, or null; the comparison is
// case-sensitive. Parent must not be null.
xmlNodePtr Child(xmlNodePtr Parent, const char* Name) {
  for (xmlNodePtr c = Parent->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && xmlStrcmp(c->name, reinterpret_cast<const xmlChar*>(Name)) == 0) return c;
  return nullptr;
}

void BareCalendarRead(benchmark::State& State) {
  const std::string& text = CalendarText();
  for (auto _ : State) {
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, 0);
    std::vector<std::map<std::string, std::string>> contexts;
    for (xmlNodePtr p = xmlDocGetRootElement(doc)->children; p; p = p->next) {
      if (p->type != XML_ELEMENT_NODE || xmlStrcmp(p->name, reinterpret_cast<const xmlChar*>("pattern")) != 0)
        continue;
      // The reference holds only until the next emplace_back, which may move the maps, so it is
      // used within this pass alone.
      auto& context = contexts.emplace_back();
      for (const char* field : {"start", "serie"})
        if (xmlNodePtr f = Child(p, field)) context[field] = TextOf(f);
      // Entries share the map with "start" and "serie"; their names all begin with "entry", so
      // none overwrites those two.
      if (xmlNodePtr data = Child(p, "data"))
        for (xmlNodePtr e = data->children; e; e = e->next)
          if (e->type == XML_ELEMENT_NODE) context[reinterpret_cast<const char*>(e->name)] = TextOf(e);
    }
    // The tree can go before the maps are used, as names and texts were copied into strings.
    xmlFreeDoc(doc);
    benchmark::DoNotOptimize(contexts.size());
  }
}

// Names looked up: spread over the list, one missing.
const std::array<std::string, 5> kLookups = {"NAME0", "name2500", "Name5000", "name9999", "missing"};

// One iteration makes all five look-ups, so the reported time is for the five together.
void IndexOfName(benchmark::State& State) {
  TStringList list;
  for (int i = 0; i < kLines; ++i) list.Add("name" + std::to_string(i) + "=value " + std::to_string(i));
  for (auto _ : State)
    for (const std::string& name : kLookups) benchmark::DoNotOptimize(list.IndexOfName(name));
}

void BareIndexOfName(benchmark::State& State) {
  std::vector<std::string> lines;
  for (int i = 0; i < kLines; ++i) lines.push_back("name" + std::to_string(i) + "=value " + std::to_string(i));
  std::array<unsigned char, 256> upper{};
  // Filled from the program's own upper-case function before timing starts, so the loop folds
  // letters by the program's table.
  for (int c = 0; c < 256; ++c) upper[c] = static_cast<unsigned char>(qnUpperChar(static_cast<char>(c)));
  const auto find = [&](std::string_view Name) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string_view s = lines[i];
      const std::size_t p = s.find('=');
      // Comparing lengths first spares most lines the letter loop: "NAME0" is compared with name0
      // to name9 only. A line without '=' yields npos and is passed over too.
      if (p != Name.size()) continue;
      std::size_t k = 0;
      while (k < p && upper[static_cast<unsigned char>(s[k])] == upper[static_cast<unsigned char>(Name[k])]) ++k;
      // The first match wins when names repeat. "missing" is as long as name100 to name999, fails
      // at their first letter and ends in -1.
      if (k == p) return static_cast<int>(i);
    }
    return -1;
  };
  for (auto _ : State)
    for (const std::string& name : kLookups) benchmark::DoNotOptimize(find(name));
}

// Both sides of a pair need the same unit, because the reporter keeps times in the benchmark's
// unit and divides them as they are. A fixed iteration count would add a suffix to the names
// looked up in main.
BENCHMARK(Amount)->Unit(benchmark::kMicrosecond);
BENCHMARK(BareAmount)->Unit(benchmark::kMicrosecond);
BENCHMARK(AverageValue)->Unit(benchmark::kMicrosecond);
BENCHMARK(BareAverageValue)->Unit(benchmark::kMicrosecond);
BENCHMARK(CalendarWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(CalendarRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BareCalendarRead)->Unit(benchmark::kMillisecond);
BENCHMARK(IndexOfName)->Unit(benchmark::kMicrosecond);
BENCHMARK(BareIndexOfName)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  qnInitializeUnits({qnRegExpsUnit, qnCommonUnit, qnDocumentsUnit, qnMultiEqusUnit, qnCalendarsUnit,
                     qnInterestsUnit, qnAveragesUnit});
  // Takes the library's own options out of argv, such as the filter choosing which benchmarks run.
  benchmark::Initialize(&argc, argv);
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The second and third texts must match the registered function names exactly, or no ratio
  // appears.
  reporter.PrintRatio("Amount, 10,000 flows", "Amount", "BareAmount");
  reporter.PrintRatio("AverageValue, 10,000 samples", "AverageValue", "BareAverageValue");
  reporter.PrintRatio("calendar read, 50 x 200 entries", "CalendarRead", "BareCalendarRead");
  reporter.PrintRatio("IndexOfName, 10,000 lines", "IndexOfName", "BareIndexOfName");
  benchmark::Shutdown();
  // The calendars, documents and other objects were locals of the benchmarks, so none is left when
  // the units end.
  qnFinalizeUnits();
  return 0;
}
