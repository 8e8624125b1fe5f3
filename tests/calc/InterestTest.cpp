// Interest calculations and moving averages: the cases the python3 oracle
// computes with exact fractions and math, the worked examples, the rate
// search, the balanced account, and scripts that use both classes.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "qn/calc/qnAverages.h"
#include "qn/calc/qnInterests.h"
#include "qn/common/qnCommon_Dates.h"
#include "tests/calc/CalcTestSupport.h"
#include "tests/host/HostTestSupport.h"

using namespace qn;
using namespace qn::test;

namespace {

std::unique_ptr<TQnInterest> NewInterest() { return std::make_unique<TQnInterest>(qnNoOwner); }

// Flows "date:value;..." added in order.
std::unique_ptr<TQnInterest> InterestOf(const std::string& Flows) {
  auto i = NewInterest();
  // Split gives nothing for an empty text, so empty Flows make a list without flows.
  for (const std::string& f : Split(Flows, ';')) {
    const auto parts = Split(f, ':');
    i->Add(std::stoi(parts[0]), ToDouble(parts[1]));
  }
  return i;
}

// Within a relative 1e-9 (absolute near 0).
bool Near(double A, double B) { return std::fabs(A - B) <= 1e-9 * std::max(1.0, std::fabs(B)); }

// Runs the python3 program once for the whole suite and shares its rows. Each test takes those
// whose first cell names its kind, so the meaning of the other cells depends on the kind.
class OracleCases : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Rows = PythonCases("interest_oracle.py", {"20261213"}); }
  static void TearDownTestSuite() { Rows.clear(); }
  // The rows of one kind.
  static std::vector<std::vector<std::string>> Of(const std::string& Kind) {
    std::vector<std::vector<std::string>> rows;
    for (const auto& r : Rows)
      if (r[0] == Kind) rows.push_back(r);
    return rows;
  }
  static std::vector<std::vector<std::string>> Rows;
};
std::vector<std::vector<std::string>> OracleCases::Rows;

TEST_F(OracleCases, AmountAgreesWithExactFractions) {
  const auto rows = Of("amount");
  // A short or missing output would leave the loop with nothing to compare, so the number of rows
  // is checked first. The cells after the kind are flows, date, rate, item step, total step and
  // the expected amount.
  ASSERT_GT(rows.size(), 200u);
  for (const auto& r : rows) {
    auto i = InterestOf(r[1]);
    i->SetRoundItem(ToDouble(r[4]));
    i->SetRoundTotal(ToDouble(r[5]));
    const double ours = i->Amount(std::stoi(r[2]), ToDouble(r[3]));
    EXPECT_TRUE(Near(ours, ToDouble(r[6]))) << r[1] << " at " << r[2] << " rate " << r[3] << " steps " << r[4]
                                            << " " << r[5] << ": " << ours << " != " << r[6];
  }
}

TEST_F(OracleCases, SaldoAgreesWithExactFractions) {
  const auto rows = Of("saldo");
  ASSERT_GT(rows.size(), 200u);
  for (const auto& r : rows) {
    // A balance needs no rate, so the cells after the date sit one place further left than in the
    // "amount" rows.
    auto i = InterestOf(r[1]);
    i->SetRoundItem(ToDouble(r[3]));
    i->SetRoundTotal(ToDouble(r[4]));
    const double ours = i->Saldo(std::stoi(r[2]));
    EXPECT_TRUE(Near(ours, ToDouble(r[5]))) << r[1] << " at " << r[2] << ": " << ours << " != " << r[5];
  }
}

TEST_F(OracleCases, YieldAndItsBandAgreeWithMath) {
  for (const auto& r : Of("yield")) {
    auto i = InterestOf(r[1]);
    // The default total step would round the answer to tenths, as the 95.2 in WorkedExamples
    // shows, and miss the oracle's value.
    i->SetRoundTotal(0);
    const double ours = i->Yield(std::stoi(r[2]), ToDouble(r[3]));
    EXPECT_TRUE(Near(ours, ToDouble(r[4]))) << r[1] << ": " << ours << " != " << r[4];
  }
  for (const auto& r : Of("band")) {
    auto i = InterestOf(r[1]);
    i->SetRoundTotal(0);
    double mean, min, max;
    i->YieldStandardDeviation(std::stoi(r[2]), ToDouble(r[3]), ToDouble(r[4]), mean, min, max);
    EXPECT_TRUE(Near(mean, ToDouble(r[5]))) << r[1] << ": mean " << mean << " != " << r[5];
    EXPECT_TRUE(Near(min, ToDouble(r[6]))) << r[1] << ": min " << min << " != " << r[6];
    EXPECT_TRUE(Near(max, ToDouble(r[7]))) << r[1] << ": max " << max << " != " << r[7];
  }
  for (const auto& r : Of("item")) {
    auto i = InterestOf(r[1]);
    double saldo, mean, min, max;
    i->YieldStandardDeviationItem(std::stoi(r[2]), std::stoi(r[3]), ToDouble(r[4]), ToDouble(r[5]), saldo, mean,
                                  min, max);
    // In the order of the oracle's cells 6 to 9, so that one loop can compare them all.
    const double got[] = {saldo, mean, min, max};
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(Near(got[k], ToDouble(r[6 + k]))) << r[1] << " item " << r[2] << " " << k;
  }
}

TEST_F(OracleCases, AverageValueAgreesWithTheGaussianSum) {
  const auto rows = Of("average");
  ASSERT_EQ(rows.size(), 100u);
  for (const auto& r : rows) {
    TQnAverage a(qnNoOwner);
    // The scope has to be set before the samples are added, because setting it clears them.
    a.SetScope(ToDouble(r[2]));
    for (const std::string& s : Split(r[1], ';')) {
      const auto parts = Split(s, ':');
      a.Add(ToDouble(parts[0]), ToDouble(parts[1]));
    }
    const double ours = a.AverageValue(ToDouble(r[3]));
    EXPECT_NEAR(ours, ToDouble(r[4]), 1e-9 * std::max(1.0, std::fabs(ToDouble(r[4])))) << r[1];
  }
}

TEST(Interest, AddKeepsOneSortedFlowPerDate) {
  auto i = NewInterest();
  EXPECT_EQ(i->Add(100, 1), 0);
  EXPECT_EQ(i->Add(300, 3), 1);
  EXPECT_EQ(i->Add(200, 2), 1);
  // Add answers the index of the flow. Day 300 is already there at index 2, so 0.5 is added to its
  // 3 and the count does not grow.
  EXPECT_EQ(i->Add(300, 0.5), 2);
  EXPECT_EQ(i->Add(50, 5), 0);
  // 1 - 1 leaves 0 on day 100, and the flow stays in the list with that value.
  EXPECT_EQ(i->Add(100, -1), 1);
  ASSERT_EQ(i->Count(), 4);
  const int32_t dates[] = {50, 100, 200, 300};
  const double values[] = {5, 0, 2, 3.5};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(i->Dates(k), dates[k]);
    EXPECT_EQ(i->Values(k), values[k]);
  }
  // Writing a date does not sort again.
  i->SetDates(0, 400);
  i->SetValues(0, 9);
  EXPECT_EQ(i->Dates(0), 400);
  EXPECT_EQ(i->Values(0), 9);
  // The nearest bad indexes on either side: -1, and 4, which equals the count.
  for (int bad : {-1, 4}) {
    for (auto op : std::vector<std::function<void()>>{[&] { i->Dates(bad); }, [&] { i->Values(bad); },
                                                      [&] { i->SetDates(bad, 1); }, [&] { i->SetValues(bad, 1); }}) {
      try {
        op();
        ADD_FAILURE() << bad;
      } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Index out of bounds");
      }
    }
  }
  i->Clear();
  EXPECT_EQ(i->Count(), 0);
}

TEST(Interest, WorkedExamples) {
  auto i = NewInterest();
  // Days are counted in months of 30: from 15 January to 10 March is 2 * 30 - 5 = 55, the 55 used
  // below.
  i->Add(Day(2024, 1, 15), 1000);
  // 1000 * 0.12 * 55 / 360 = 18.333..., 18.333 per item and 18.3 in total.
  EXPECT_DOUBLE_EQ(i->Amount(Day(2024, 3, 10), 0.12), 18.3);
  // Switches off the second rounding only, so the result of the item step, 18.333, becomes
  // visible.
  i->SetRoundTotal(0);
  EXPECT_DOUBLE_EQ(i->Amount(Day(2024, 3, 10), 0.12), 18.333);
  // The flow of the date itself is not in the balance.
  EXPECT_EQ(i->Saldo(Day(2024, 1, 15)), 0);
  EXPECT_EQ(i->Saldo(Day(2024, 1, 16)), 1000);

  auto feb = NewInterest();
  feb->SetRoundItem(0);
  feb->SetRoundTotal(0);
  feb->Add(Day(2023, 2, 28), 360);
  // Dated on the last day of February: no interest for the rest of it.
  EXPECT_NEAR(feb->Amount(Day(2023, 3, 30), 0.12), 360 * 0.12 / 12, 1e-12);
  EXPECT_EQ(feb->Amount(Day(2023, 2, 28), 0.12), 0);

  auto y = NewInterest();
  y->Add(Day(2023, 1, 1), 100);
  // Yield compounds over years of 365 days, unlike Amount, so one year at 0.05 gives 105.
  EXPECT_DOUBLE_EQ(y->Yield(Day(2023, 1, 1) + 365, 0.05), 105);
  // Flows after the date are discounted.
  EXPECT_DOUBLE_EQ(y->Yield(Day(2023, 1, 1) - 365, 0.05), 95.2);
}

TEST(Interest, RoundingStepsTakeHalvesTheirWay) {
  // A positive step takes halves to the even multiple: 2.5 by 1 gives 2, 3.5 gives 4, and 0.75 by
  // 0.5 is one and a half steps and gives 1. A negative step takes halves upward: 2.5 gives 3 and
  // -2.5 gives -2. A step of 0 leaves the value as it is.
  const struct {
    double Value, Step, Rounded;
  } cases[] = {
      {2.5, 1, 2},      {3.5, 1, 4},      {2.5, -1, 3},      {-2.5, 1, -2},          {-2.5, -1, -2},
      {0.25, 0.5, 0},   {0.75, 0.5, 1},   {0.25, -0.5, 0.5}, {1.23456, 1e-11, 1.23456}, {7.3, 0, 7.3},
  };
  for (const auto& c : cases) {
    auto i = NewInterest();
    i->SetRoundItem(0);
    i->SetRoundTotal(c.Step);
    i->Add(1, c.Value);
    // The flow is dated 1 and the balance read at 2, since a flow does not count on its own date.
    EXPECT_NEAR(i->Saldo(2), c.Rounded, 1e-12) << c.Value << " by " << c.Step;
  }
}

TEST(Interest, DeviationBandsAtTheirEdges) {
  auto i = NewInterest();
  double mean, min, max, saldo;
  // Without flows there is no band at all, which NaN tells apart from a band of zeros.
  i->YieldStandardDeviation(100, 0.05, 0.1, mean, min, max);
  EXPECT_TRUE(std::isnan(mean) && std::isnan(min) && std::isnan(max));
  i->Add(1000, 50);
  // A date before the flow or a negative rate gives zeros throughout. In the last case one year at
  // 0.05 gives a mean of 50 * 1.05 = 52.5 and a max of 50 * (1 + 0.05 + 2) = 152.5. The same sum
  // with -2 would be negative, so min stops at 0.
  const struct {
    int32_t Date;
    double Interest, Deviation;
    double Saldo, Mean, Min, Max;
  } cases[] = {
      {999, 0.05, 0.1, 0, 0, 0, 0},     {1365, -0.01, 0.1, 0, 0, 0, 0},  {1000, 0.05, 0.1, 50, 50, 0, 50},
      {1000, 0.05, 0, 50, 50, 50, 50},  {1365, 0, 0.1, 50, 50, 0, 50},   {1365, 0.05, 2, 50, 52.5, 0, 50 * 3.05},
  };
  for (const auto& c : cases) {
    i->YieldStandardDeviationItem(0, c.Date, c.Interest, c.Deviation, saldo, mean, min, max);
    EXPECT_DOUBLE_EQ(saldo, c.Saldo) << c.Date;
    EXPECT_DOUBLE_EQ(mean, c.Mean) << c.Date;
    EXPECT_DOUBLE_EQ(min, c.Min) << c.Date;
    EXPECT_DOUBLE_EQ(max, c.Max) << c.Date;
  }
  // The list holds one flow, so index 1 is the first one out of range.
  EXPECT_THROW(i->YieldStandardDeviationItem(1, 0, 0, 0, saldo, mean, min, max), Exception);
}

TEST(Interest, InterestFindsTheRateThatEarnsAnAmount) {
  auto i = NewInterest();
  i->Add(Day(2020, 1, 10), 10000);
  i->Add(Day(2020, 6, 30), 2500);
  i->Add(Day(2021, 3, 15), -1200);
  const int32_t at = Day(2022, 12, 31);
  for (double rate : {0.05, 0.0123, 0.2, 0.75, 3.5}) {
    const double amount = i->Amount(at, rate);
    // Amount and Interest have to undo each other. The search is held to a ten-thousandth of the
    // rate, and the 1e-12 leaves room for floating-point error at that edge.
    EXPECT_NEAR(i->Interest(at, amount), rate, 0.0001 + 1e-12) << rate;
  }
  // A negative amount has no rate to find either, and the search has to end with 0.
  EXPECT_EQ(i->Interest(at, -1), 0);
  auto none = NewInterest();
  // No flows: no rate earns anything.
  EXPECT_EQ(none->Interest(at, 100), 0);
}

TEST(Interest, BalancedAmountChargesTheNegativePart) {
  const int32_t d0 = Day(2024, 1, 1), d1 = Day(2024, 4, 1), d2 = Day(2024, 7, 1), at = Day(2025, 1, 1);
  // Expected as the two parts' interests: the balance 1000 from d0, 600
  // taken out of it at d1 (the rest 400 goes negative: -400 from d1 on),
  // 900 put in at d2 (400 repays the negative part, 500 is positive).
  auto i = NewInterest();
  i->Add(d0, 1000);
  i->Add(d1, -1400);
  i->Add(d2, 900);
  auto p = NewInterest();
  p->Add(d0, 1000);
  p->Add(d1, -1000);
  p->Add(d2, 500);
  auto n = NewInterest();
  // The negative part is kept as a debt with its sign turned, so taking it up is +400 and repaying
  // it -400, and its interest is subtracted from that of the positive part.
  n->Add(d1, 400);
  n->Add(d2, -400);
  EXPECT_DOUBLE_EQ(i->BalancedAmount(at, 0, 0.02, 0.1), p->Amount(at, 0.02) - n->Amount(at, 0.1));
  // An opening balance below zero: the first flow repays it.
  auto j = NewInterest();
  j->Add(d1, 300);
  auto jp = NewInterest();
  // Of the 300 paid in, 200 go against the opening balance of -200 and 100 are positive.
  jp->Add(d1, 100);
  auto jn = NewInterest();
  jn->Add(d1, -200);
  EXPECT_DOUBLE_EQ(j->BalancedAmount(at, -200, 0.02, 0.1), jp->Amount(at, 0.02) - jn->Amount(at, 0.1));
  // The list's own rounding steps play no part.
  i->SetRoundTotal(100);
  EXPECT_DOUBLE_EQ(i->BalancedAmount(at, 0, 0.02, 0.1), p->Amount(at, 0.02) - n->Amount(at, 0.1));
}

TEST(Average, SamplesWidenTheTimesAndScopeClearsThem) {
  TQnAverage a(qnNoOwner);
  EXPECT_EQ(a.AverageValue(45000), 0);
  // With no samples the two times stand at opposite extremes, so the first sample moves both.
  EXPECT_EQ(a.LowTime(), 2147483647);
  EXPECT_EQ(a.HighTime(), -2147483647);
  EXPECT_EQ(a.TimeDepth(), 365.25);
  a.Add(45000, 10);
  // One sample reads a weighted value, not its own.
  EXPECT_NEAR(a.AverageValue(45000), 10 / (2 * std::sqrt(2 * std::numbers::pi)), 1e-12);
  a.Add(45100, 20);
  a.Add(44900, 5);
  // The margin on either side is the scope, here its default of 30.4375 days, a twelfth of 365.25.
  EXPECT_EQ(a.LowTime(), 44900 - 30.4375);
  EXPECT_EQ(a.HighTime(), 45100 + 30.4375);
  a.Delete(2);
  // Deleting a sample does not narrow the times; they go back only when the samples are cleared.
  EXPECT_EQ(a.LowTime(), 44900 - 30.4375);
  EXPECT_EQ(a.Count(), 2);
  EXPECT_THROW(a.Delete(2), EListError);
  EXPECT_THROW(a.Delete(-1), EListError);
  EXPECT_EQ(a.Count(), 2);
  // A new scope drops the samples and the times with them, so it belongs before the first Add.
  a.SetScope(7);
  EXPECT_EQ(a.Count(), 0);
  EXPECT_EQ(a.LowTime(), 2147483647);
  EXPECT_EQ(a.AverageValue(45000), 0);
}

TEST(CalcScripts, InterestAndAverageFromAScript) {
  // The script's FloatToStr writes twelve decimals.
  const TScriptResult r = RunText(
      "uses QnScript, QnInterest, QnAverage;\r\n"
      "var i: TQnInterest; a: TQnAverage; mean, min, max, s: Double;\r\n"
      "begin\r\n"
      "  i := TQnInterest.Create(Temporary);\r\n"
      "  WriteLn(IntToStr(i.Add(45306, 1000)) + ' ' + IntToStr(i.Count));\r\n"
      "  WriteLn(FloatToStr(i.Amount(45361, 0.12)) + ' ' + FloatToStr(i.Saldo(45307)));\r\n"
      "  i.RoundTotal := 0;\r\n"
      "  WriteLn(FloatToStr(i.Amount(45361, 0.12)) + ' ' + FloatToStr(i.RoundItem));\r\n"
      "  WriteLn(FloatToStr(i.Interest(45361, i.Amount(45361, 0.05))));\r\n"
      "  i.YieldStandardDeviationItem(0, 45306, 0.05, 0.1, s, mean, min, max);\r\n"
      "  WriteLn(FloatToStr(s) + ' ' + FloatToStr(min));\r\n"
      "  i.Values[0] := 2000; i.Dates[0] := 45000;\r\n"
      "  WriteLn(FloatToStr(i.Values[0]) + ' ' + IntToStr(i.Dates[0]));\r\n"
      "  try i.Values[1] := 1; except WriteLn(ExceptionParam); end;\r\n"
      "  a := TQnAverage.Create(Temporary);\r\n"
      "  a.Scope := 10; a.Add(100, 50); a.Add(120, 50);\r\n"
      "  WriteLn(FloatToStr(a.LowTime) + ' ' + FloatToStr(a.HighTime) + ' ' + FloatToStr(a.TimeDepth));\r\n"
      "  a.Delete(0); a.Clear;\r\n"
      "  WriteLn(FloatToStr(a.AverageValue(100)));\r\n"
      "end.");
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_EQ(r.Output,
            "0 1\r\n18.300000000000 1000.000000000000\r\n18.333000000000 0.001000000000\r\n0.050000000000\r\n"
            "1000.000000000000 0.000000000000\r\n2000.000000000000 45000\r\nIndex out of bounds\r\n"
            "90.000000000000 130.000000000000 365.250000000000\r\n0.000000000000\r\n");
}

}  // namespace
