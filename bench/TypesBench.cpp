// The value types against the bare foundation calls they stand on: 100 000
// values per type through FindType, the three conversions and the check,
// beside the same values through the foundation's readers and formatters
// alone; and the list type's lookup among 200 inline choices beside one
// XPath evaluation of the same lookup (XString). The ratios (types / bare)
// are printed at the end.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/BenchRatios.h"
#include "platform/rtl/rtlNumbers.h"
#include "qn/common/qnCommon.h"
#include "qn/documents/qnDocuments.h"
#include "qn/gui/types/qnBuiltinTypes.h"

namespace {

using namespace qn;

constexpr int kValues = 100'000;

// kValues texts of each kind; every tenth one invalid.
std::vector<std::string> Values(const char* Kind) {
  // A kind not handled below leaves the list empty, and the benchmark loops then have nothing to
  // measure.
  std::vector<std::string> v;
  v.reserve(kValues);
  const std::string kind = Kind;
  for (int i = 0; i < kValues; ++i) {
    // True for 9, 19, 29 and so on. The boolean and rc kinds do not use it: boolean cycles through
    // three texts, rc counts up through ten-digit numbers.
    const bool bad = i % 10 == 9;
    // Days run from 30000 to 69999 and then repeat, so no valid date or time comes near 0, the
    // value Bare uses for unreadable text.
    const int day = 30000 + i % 40000;
    // Bad dates take three forms: i = 9 gives 20230229, a day 2023 does not have, while 19 and 29
    // give the nine-character 202302210 and 202302211. For datetime the fraction is the second of
    // the day, so i = 43200 is noon. Money for i = 123 is 123,23.
    if (kind == "date") v.push_back(bad ? "2023022" + std::to_string(9 + i % 3) : qnDateToStr(day));
    else if (kind == "datetime") v.push_back(bad ? "bad" : qnDateTimeToStrEx(3, day + (i % 86400) / 86400.0));
    else if (kind == "integer") v.push_back(bad ? std::to_string(i) + " " : std::to_string(i * 37 - 500000));
    else if (kind == "money") v.push_back(bad ? "x" + std::to_string(i) : std::to_string(i) + "," + std::to_string(i % 100));
    else if (kind == "boolean") v.push_back(i % 3 == 0 ? "ano" : i % 3 == 1 ? "0" : "x");
    else if (kind == "rc") v.push_back(std::to_string(7103190000LL + i));
  }
  return v;
}

// One value through a type the way a form does it.
void ThroughType(benchmark::State& State, const char* Name, const char* Kind) {
  // The values are made before the timed loop, so generating them is not measured.
  const std::vector<std::string> values = Values(Kind);
  for (auto _ : State)
    for (const std::string& in : values) {
      // Looked up again for each value, so the cost of finding the type by name is counted along
      // with the conversions.
      TQnType* t = FindType(Name);
      // The conversions and the check work on the string they are given, so each gets its own copy
      // of the input.
      std::string display = in, edit = in, data = in, checked = in, message;
      t->DataToDisplay(nullptr, display);
      t->DataToEdit(nullptr, edit);
      t->EditToData(nullptr, data);
      benchmark::DoNotOptimize(t->Check(nullptr, checked, message));
      benchmark::DoNotOptimize(display.data());
      benchmark::DoNotOptimize(edit.data());
      benchmark::DoNotOptimize(data.data());
    }
}

// The foundation calls of the same work, without the type layer.
void Bare(benchmark::State& State, const char* Kind) {
  const std::vector<std::string> values = Values(Kind);
  const std::string kind = Kind;
  for (auto _ : State)
    for (const std::string& in : values) {
      // The same copies of the value as a caller of a type makes.
      std::string a = in, b = in, c = in, d = in;
      // The integer and rc branches append to c character by character, so it must start empty.
      // The copy above is still paid for.
      c.clear();
      if (kind == "date") {
        // 0 stands for an unreadable date and leads to the blank results. The text is parsed again
        // for the check below, since separate type calls share no parsed value.
        const int32_t d = qnToDate(in, 0);
        a = d ? qnDateTimeToStrEx(0, d) : " ";
        b = qnTrim(in);
        c = d ? qnDateTimeToStrEx(2, d) : "";
        const int32_t e = qnToDate(qnTrim(in), 0);
        benchmark::DoNotOptimize(e ? qnYearOf(e) - qnYearOf(qnToday()) : 0);
      } else if (kind == "datetime") {
        // Parsed four times, once for each of the three conversions and once for the check, each
        // time with 0 meaning unreadable.
        const double x = qnStrToDateTimeEx(in, 3, 0);
        a = x != 0 ? qnDateTimeToStrEx(1, x) : " ";
        const double y = qnStrToDateTimeEx(in, 3, 0);
        b = qnTrim(y != 0 ? qnFormatDateTime(y, "YYYYMMDD HHNNSS") : "");
        const double z = qnStrToDateTimeEx(in, 3, 0);
        c = z != 0 ? qnDateTimeToStrEx(3, z) : "";
        const double w = qnStrToDateTimeEx(qnTrim(in), 3, 0);
        benchmark::DoNotOptimize(w != 0 ? qnDateTimeToStrEx(3, w) : "");
      } else if (kind == "integer") {
        a = in;
        b = in;
        // Keeps digits and signs wherever they stand, so the bad value "9 " becomes "9".
        for (char ch : in)
          if ((ch >= '0' && ch <= '9') || ch == '+' || ch == '-') c += ch;
        int32_t n = 0;
        // Blank text passes without being parsed.
        benchmark::DoNotOptimize(qnTrim(in).empty() || qnTryStrToInt(in, n));
      } else if (kind == "money") {
        // NaN marks unreadable text because zero is an ordinary amount here: the first value is
        // 0,0. Unreadable text gives an empty display but "0" for the other two.
        const double x = qnToDouble(in, qnNaN());
        a = std::isnan(x) ? "" : qnFormatNumber(x, "# ### ##0.00;;0");
        const double y = qnToDouble(in, qnNaN());
        b = std::isnan(y) ? "0" : qnFormatNumber(y, "0.00;;0");
        const double z = qnToDouble(in, qnNaN());
        c = std::isnan(z) ? "0" : qnFormatNumber(z, "0.00");
        benchmark::DoNotOptimize(qnTrim(in).empty() || !std::isnan(qnToDouble(in, qnNaN())));
      } else if (kind == "boolean") {
        a = qnToBoolean(in, false) ? "ano" : "ne";
        b = qnToBoolean(in, false) ? "ano" : "ne";
        c = qnBooleanToStr(qnToBoolean(in, false));
      } else if (kind == "rc") {
        // 7103190009 becomes 71 03 19/0009. Text shorter than six characters would make substr
        // throw, but the generator always gives ten digits.
        a = in.substr(0, 2) + " " + in.substr(2, 2) + " " + in.substr(4, 2) + "/" + in.substr(6);
        b = qnTrim(in);
        for (char ch : in)
          if (ch >= '0' && ch <= '9') c += ch;
        benchmark::DoNotOptimize(qnBirthNumberCode(qnTrim(c)));
      }
      benchmark::DoNotOptimize(a.data());
      benchmark::DoNotOptimize(b.data());
      benchmark::DoNotOptimize(c.data());
      benchmark::DoNotOptimize(d.data());
    }
}

// A list field's definition with 200 inline choices.
std::string ListDefinition() {
  // Choice 7 has the key K7, the label Volba 7, the edit text E7 and the display text Zobrazit 7.
  std::string s = "<item><type>list</type><values>";
  for (int i = 0; i < 200; ++i) {
    const std::string n = std::to_string(i);
    s += "<value><label>Volba " + n + "</label><text>K" + n + "</text><edit>E" + n + "</edit><display>Zobrazit " + n +
         "</display></value>";
  }
  return s + "</values></item>";
}

// With 200 choices each key is looked up 50 times per pass, so early and late choices weigh the
// same.
constexpr int kLookups = 10'000;

void ListOurs(benchmark::State& State) {
  TQnDocument d(qnNoOwner);
  d.SetXmlString(ListDefinition());
  // Found once outside the timed loop, unlike in ThroughType, so only the lookup itself is
  // compared with XPath.
  TQnType* t = FindType("list");
  for (auto _ : State)
    for (int i = 0; i < kLookups; ++i) {
      std::string v = "K" + std::to_string(i % 200);
      // v goes in as the key and is replaced by the result, so it is built anew for each lookup.
      t->DataToDisplay(&d, v);
      benchmark::DoNotOptimize(v.data());
    }
}

void ListXString(benchmark::State& State) {
  TQnDocument d(qnNoOwner);
  d.SetXmlString(ListDefinition());
  for (auto _ : State)
    for (int i = 0; i < kLookups; ++i) {
      // Building the expression is part of the measured time. The predicate compares the whole
      // text, so K1 does not also match K10.
      std::string v = d.XString("values//value[text=\"K" + std::to_string(i % 200) + "\"]/display");
      benchmark::DoNotOptimize(v.data());
    }
}

// The first text is the type name given to FindType and the suffix of the benchmark names; the
// second picks the branch in Values and Bare. A new kind needs a branch in both.
const char* const kKinds[][2] = {{"Date", "date"},       {"DateTime", "datetime"}, {"Integer", "integer"},
                                 {"Money", "money"},     {"Boolean", "boolean"},   {"Rc", "rc"}};

}  // namespace

int main(int argc, char** argv) {
  qnInitializeUnits({qnCommonUnit, qnDocumentsUnit, qnTypesUnit, qnBuiltinTypesUnit});
  for (const auto& k : kKinds) {
    benchmark::RegisterBenchmark((std::string("Type") + k[0]).c_str(), ThroughType, k[0], k[1])
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("Bare") + k[0]).c_str(), Bare, k[1])->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("ListOurs", ListOurs)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ListXString", ListXString)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nValue types / bare foundation calls (same run, %d values each):\n", kValues);
  for (const auto& k : kKinds) {
    // Must be put together just as at registration, since results are found by name. No Arg is
    // used here, so the names have no size suffix.
    const std::string ours = std::string("Type") + k[0], peer = std::string("Bare") + k[0];
    reporter.PrintRatio(k[0], ours.c_str(), peer.c_str());
  }
  std::printf("List lookup among 200 choices / one XPath evaluation (XString), %d lookups:\n", kLookups);
  reporter.PrintRatio("List DataToDisplay", "ListOurs", "ListXString");
  benchmark::Shutdown();
  // The documents are locals of the benchmark functions, so they are gone before the units are
  // finalized.
  qnFinalizeUnits();
  return 0;
}
