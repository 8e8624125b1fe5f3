// The calculation classes against bare C++ loops of the same formulas, in
// the same run: Amount over 10,000 flows (the loop decodes its dates with
// std::chrono and rounds with std::nearbyint), AverageValue over 10,000
// samples, and a calendar of 50 monthly patterns walked over 30 years.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "bench/BenchRatios.h"
#include "qn/calc/qnAverages.h"
#include "qn/calc/qnCalendars.h"
#include "qn/calc/qnInterests.h"
#include "qn/calc/qnMultiEqus.h"
#include "qn/common/qnCommon.h"
#include "qn/documents/qnDocuments.h"
#include "qn/documents/qnRegExps.h"

using namespace qn;

namespace {

constexpr int kItems = 10000;
constexpr int32_t kFirstDay = 40000;  // 6 July 2009
constexpr int32_t kAt = kFirstDay + 4000;

struct TFlows {
  std::vector<int32_t> Dates;
  std::vector<double> Values;
};

const TFlows& Flows() {
  static const TFlows flows = [] {
    TFlows f;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> value(-500, 5000);
    for (int i = 0; i < kItems; ++i) {
      f.Dates.push_back(kFirstDay + i / 3);
      f.Values.push_back(std::round(value(random) * 100) / 100);
    }
    return f;
  }();
  return flows;
}

void Amount(benchmark::State& State) {
  TQnInterest interest(qnNoOwner);
  for (int i = 0; i < kItems; ++i) interest.Add(Flows().Dates[i], Flows().Values[i]);
  for (auto _ : State) benchmark::DoNotOptimize(interest.Amount(kAt, 0.035));
}

// Halves up to a multiple of Step, as the total's default rounding.
double RoundUp(double X, double Step) { return std::floor(X / Step + 0.5) * Step; }

void BareAmount(benchmark::State& State) {
  using namespace std::chrono;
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
      if (b.day() == year_month_day_last(b.year(), month_day_last(b.month())).day()) db = 30;
      const double v = f.Values[i];
      int m = m0;
      double c = 0;
      if (db < 30) c = (30 - db) * v * rate / 360;
      if (d < 30) c = c - rate * v * (30 - d) / 360;
      if (yb < y) m += (y - yb) * 12;
      if (mb < m) c = c + rate * v * (m - mb) / 12;
      sum += std::nearbyint(c / 0.001) * 0.001;
    }
    benchmark::DoNotOptimize(RoundUp(sum, 0.1));
  }
}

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
    const double sigma = 2 * scope;
    const double t = kFirstDay + 1500.5;
    double sum = 0;
    for (const auto& [time, value] : samples)
      sum += value * (sigma / 2) * std::exp(-(t - time) * (t - time) / (2 * sigma * sigma)) /
             (sigma * std::sqrt(2 * std::numbers::pi));
    benchmark::DoNotOptimize(sum);
  }
}

void CalendarWalk(benchmark::State& State) {
  TQnCalendar calendar(qnNoOwner);
  calendar.SetGlobalStart(kFirstDay);
  calendar.SetGlobalEnd(kFirstDay + 30 * 365);
  for (int p = 0; p < 50; ++p)
    calendar.Add(nullptr, kFirstDay + p * 7, 0, "serie" + std::to_string(p), std::to_string(p), std::to_string(p % 5),
                 0, 0, p % 28 + 1, 0, 1, 0);
  int64_t dates = 0;
  for (auto _ : State) {
    for (bool more = calendar.Reset(); more; more = calendar.Step()) ++dates;
  }
  State.counters["dates"] = benchmark::Counter(static_cast<double>(dates), benchmark::Counter::kAvgIterations);
}

BENCHMARK(Amount)->Unit(benchmark::kMicrosecond);
BENCHMARK(BareAmount)->Unit(benchmark::kMicrosecond);
BENCHMARK(AverageValue)->Unit(benchmark::kMicrosecond);
BENCHMARK(BareAverageValue)->Unit(benchmark::kMicrosecond);
BENCHMARK(CalendarWalk)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qnInitializeUnits({qnRegExpsUnit, qnCommonUnit, qnDocumentsUnit, qnMultiEqusUnit, qnCalendarsUnit,
                     qnInterestsUnit, qnAveragesUnit});
  benchmark::Initialize(&argc, argv);
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("Amount, 10,000 flows", "Amount", "BareAmount");
  reporter.PrintRatio("AverageValue, 10,000 samples", "AverageValue", "BareAverageValue");
  benchmark::Shutdown();
  qnFinalizeUnits();
  return 0;
}
