// Interest calculations over dated cash flows.
#include "qn/calc/qnInterests.h"

#include <algorithm>
#include <cmath>

#include "platform/rtl/rtlExceptions.h"
#include "qn/common/qnCommon_Dates.h"
#include "qn/common/qnCommon_Values.h"
#include "qn/common/qnObjects_Binding.h"

namespace qn {

// Keeps dated amounts in two parallel vectors and works out balances, simple 30/360 interest and
// compounded yields from them. TQnCashFlows holds the arithmetic for balance and interest, and
// TQnInterest offers it to scripts. Interest searches for a rate by calling Amount repeatedly;
// BalancedAmount fills two temporary flow lists and subtracts their Amounts. Saldo, Amount and the
// yield methods accept the flows in any order, but Add and BalancedAmount depend on the list being
// sorted by date.
QN_DEFINE_CLASS_PROPS(TQnInterest, qnProp<&TQnInterest::Count>("Count"),
                      qnProp<&TQnInterest::RoundItem, &TQnInterest::SetRoundItem>("RoundItem"),
                      qnProp<&TQnInterest::RoundTotal, &TQnInterest::SetRoundTotal>("RoundTotal"),
                      qnProp<&TQnInterest::RoundInterest, &TQnInterest::SetRoundInterest>("RoundInterest"));

namespace {

// Rounding by a step: halves to even for r >= 0, halves up for r < 0.
double RoundBy(double X, double R) { return R >= 0 ? qnRound(X, R) : qnRound5(X, -R); }

// Adds A to a sum that starts as NaN: a NaN addend is skipped, and a NaN
// sum takes the addend as it is.
void AddSkippingNaN(double& Sum, double A) {
  // Without this, one NaN item would wipe out the sum, as NaN plus a number is NaN.
  if (std::isnan(A)) return;
  Sum = std::isnan(Sum) ? A : Sum + A;
}

// The property writer passes the value before the index, so these two swap them for the setters.
void WriteDates(TQnInterest* I, int32_t Value, int32_t Index) { I->SetDates(Index, Value); }
void WriteValues(TQnInterest* I, double Value, int32_t Index) { I->SetValues(Index, Value); }

}  // namespace

// --- the computations

int TQnCashFlows::Add(int32_t Date, double Value) {
  std::size_t pos = Dates.size();
  // Dates written through the property may have left the list unsorted: the
  // place is the first date not earlier, searched from the front.
  if (!Dates.empty() && Date <= Dates.back())
    pos = static_cast<std::size_t>(std::find_if(Dates.begin(), Dates.end(), [Date](int32_t d) { return d >= Date; }) -
                                   Dates.begin());
  // With dates 10, 20 and 30, adding on 20 lands at index 1 and adds to that value; adding on 25
  // stops at index 2 and pushes 30 back. Both vectors change at the same place to stay parallel.
  if (pos < Dates.size() && Dates[pos] == Date) {
    Values[pos] += Value;
    return static_cast<int>(pos);
  }
  Dates.insert(Dates.begin() + static_cast<std::ptrdiff_t>(pos), Date);
  Values.insert(Values.begin() + static_cast<std::ptrdiff_t>(pos), Value);
  return static_cast<int>(pos);
}

double TQnCashFlows::Saldo(int32_t Date) const {
  double sum = 0;
  for (std::size_t i = 0; i < Dates.size(); ++i)
    if (Dates[i] < Date) sum += RoundBy(Values[i], RoundItem);
  return RoundBy(sum, RoundTotal);
}

namespace {

// A date split into its parts once.
struct TDateParts {
  int Year, Month, Day;
  explicit TDateParts(int32_t Date) { qnDecodeDate(Date, Year, Month, Day); }
};

// The 30/360 interest of Value dated B by the date At at Rate, unrounded.
double ItemInterest(int32_t B, double Value, const TDateParts& At, double Rate) {
  const TDateParts b(B);
  // A flow dated on the last day of its month counts no rest of that month.
  const int db = b.Day == qnDaysInMonth(b.Year, b.Month) ? 30 : b.Day;
  // For 1000 on 15 January at 0.12, with At on 10 April: 5.00 for the rest of January, less 6.67
  // for the 20 days missing in April, plus 30.00 for three months gives 28.33, the interest of 85
  // days.
  int m = At.Month;
  double c = 0;
  // The rest of the first month, the part of the last month not yet
  // reached, then whole months.
  if (db < 30) c = (30 - db) * Value * Rate / 360;
  if (At.Day < 30) c = c - Rate * Value * (30 - At.Day) / 360;
  // Months are counted across years: November to the next February is 14 - 11 = 3. B must be
  // earlier than At, which Amount checks.
  if (b.Year < At.Year) m += (At.Year - b.Year) * 12;
  if (b.Month < m) c = c + Rate * Value * (m - b.Month) / 12;
  return c;
}

}  // namespace

double TQnCashFlows::Amount(int32_t Date, double Rate) const {
  const TDateParts at(Date);
  double sum = 0;
  for (std::size_t i = 0; i < Dates.size(); ++i)
    if (Dates[i] < Date) sum += RoundBy(ItemInterest(Dates[i], Values[i], at, Rate), RoundItem);
  return RoundBy(sum, RoundTotal);
}

// --- the script class

TQnInterest::TQnInterest(TComponent* AOwner, TClass Class) : TQnObject(AOwner, Class) {}

TQnInterest::~TQnInterest() = default;

void TQnInterest::RegisterScriptMembers(TQnScriptRegistrar& R) {
  TQnObject::RegisterScriptMembers(R);
  R.RegisterMethod("function Add(Date: Integer; Value: Double): Integer;", ScMethod<&TQnInterest::Add>);
  R.RegisterMethod("procedure Clear;", ScMethod<&TQnInterest::Clear>);
  R.RegisterMethod("function Amount(Date: Integer; Interest: Double): Double;", ScMethod<&TQnInterest::Amount>);
  R.RegisterMethod("function Yield(Date: Integer; Interest: Double): Double;", ScMethod<&TQnInterest::Yield>);
  R.RegisterMethod("procedure YieldStandardDeviation(Date: Integer; Interest, Deviation: Double; var mean, min, "
                   "max: Double);",
                   ScMethod<&TQnInterest::YieldStandardDeviation>);
  R.RegisterMethod("procedure YieldStandardDeviationItem(n,Date: Integer; Interest, Deviation: Double; var saldo, "
                   "mean, min, max: Double);",
                   ScMethod<&TQnInterest::YieldStandardDeviationItem>);
  R.RegisterMethod("function Interest(Date: Integer; Amount: Double): Double;", ScMethod<&TQnInterest::Interest>);
  R.RegisterMethod("function BalancedAmount(Date: Integer; Balance,Interest,NegInterest: Double): Double;",
                   ScMethod<&TQnInterest::BalancedAmount>);
  R.RegisterMethod("function Saldo(Date: Integer): Double;", ScMethod<&TQnInterest::Saldo>);
  R.RegisterProperty("Dates", "Integer Integer", &ScMethod<&TQnInterest::Dates>, &ScNativeWithSelf<&WriteDates>);
  R.RegisterProperty("Values", "Double Integer", &ScMethod<&TQnInterest::Values>, &ScNativeWithSelf<&WriteValues>);
}

std::string TQnInterest::RequiredScriptClasses() { return "QnObject"; }

std::size_t TQnInterest::Checked(int32_t Index) const {
  if (Index < 0 || Index >= Count()) throw Exception("Index out of bounds");
  return static_cast<std::size_t>(Index);
}

int32_t TQnInterest::Dates(int32_t Index) const { return FFlows.Dates[Checked(Index)]; }
void TQnInterest::SetDates(int32_t Index, int32_t Value) { FFlows.Dates[Checked(Index)] = Value; }
double TQnInterest::Values(int32_t Index) const { return FFlows.Values[Checked(Index)]; }
void TQnInterest::SetValues(int32_t Index, double Value) { FFlows.Values[Checked(Index)] = Value; }

int32_t TQnInterest::Add(int32_t Date, double Value) { return FFlows.Add(Date, Value); }

void TQnInterest::Clear() {
  FFlows.Dates.clear();
  FFlows.Values.clear();
}

double TQnInterest::Saldo(int32_t Date) const { return FFlows.Saldo(Date); }

double TQnInterest::Amount(int32_t Date, double Interest) const { return FFlows.Amount(Date, Interest); }

double TQnInterest::Yield(int32_t Date, double Interest) const {
  double sum = 0;
  // No flow is left out for its date: at 0.1, 100 dated 365 days before Date becomes 110, and 100
  // dated 365 days after it is discounted to about 90.91. Only the sum is rounded.
  for (std::size_t i = 0; i < FFlows.Dates.size(); ++i)
    sum += FFlows.Values[i] * std::pow(1 + Interest, (Date - FFlows.Dates[i]) / 365.0);
  return RoundBy(sum, FFlows.RoundTotal);
}

void TQnInterest::YieldStandardDeviationItem(int32_t N, int32_t Date, double Interest, double Deviation,
                                             double& Saldo, double& Mean, double& Min, double& Max) const {
  const std::size_t i = Checked(N);
  const int32_t b = FFlows.Dates[i];
  const double v = FFlows.Values[i];
  // A flow later than Date counts as zero here, whereas Yield discounts it.
  if (Date < b || qnSign(Interest) < 0) {
    Saldo = Mean = Min = Max = 0;
    return;
  }
  Saldo = v;
  // The same-day case has to leave here: t would be 0, and the division by its square root below
  // would not give a finite number.
  if (Date == b || qnSign(Interest) == 0) {
    Mean = Max = v;
    Min = Deviation > 0 ? 0 : v;
    return;
  }
  const double t = (Date - b) / 365.0;
  // The band around the rate narrows with time. For v = 100, a rate of 0.05, a deviation of 0.1
  // and t = 4, g is 0.05, so Min is 100, Mean about 121.55 and Max 146.41.
  const double g = Deviation / std::sqrt(std::fabs(t));
  Mean = v * std::pow(1 + Interest, t);
  // A base of zero or less gives 0, since pow of a negative base with a fractional exponent is
  // NaN.
  Min = 1 + Interest - g > 0 ? v * std::pow(1 + Interest - g, t) : 0;
  Max = v * std::pow(1 + Interest + g, t);
}

void TQnInterest::YieldStandardDeviation(int32_t Date, double Interest, double Deviation, double& Mean, double& Min,
                                         double& Max) const {
  Mean = Min = Max = qnNaN();
  for (int i = 0; i < Count(); ++i) {
    double saldo, mean, min, max;
    YieldStandardDeviationItem(i, Date, Interest, Deviation, saldo, mean, min, max);
    AddSkippingNaN(Mean, mean);
    AddSkippingNaN(Min, min);
    AddSkippingNaN(Max, max);
  }
  for (double* x : {&Mean, &Min, &Max})
    if (!std::isnan(*x)) *x = RoundBy(*x, FFlows.RoundTotal);
}

double TQnInterest::Interest(int32_t Date, double AAmount) const {
  if (AAmount < 0) return 0;
  const double step = FFlows.RoundInterest;
  // An upper rate: doubled from 0.1 until its interest passes the goal.
  double c = 0.1;
  bool found = false;
  for (int i = 0; i < 101 && !found; ++i) {
    if (FFlows.Amount(Date, c) > AAmount + 2 * FFlows.RoundTotal) found = true;
    else c *= 2;
  }
  if (!found) return 0;
  // Halves the range from e to c, with d kept as the interest at e. The goal is in the lower half
  // when it compares differently with d and g. For 1000 held one year and a goal of 40, 0.05 earns
  // 50 and becomes the upper end, then 0.025 earns 25 and becomes the lower one.
  double e = 0;
  double d = FFlows.Amount(Date, e);
  for (int halvings = 1;; ++halvings) {
    const double f = (e + c) / 2;
    const double g = FFlows.Amount(Date, f);
    if ((AAmount <= d) != (AAmount <= g)) {
      c = f;
    } else {
      e = f;
      d = g;
    }
    // Ends a search whose two ends close in on a rounding boundary and keep rounding to different
    // steps.
    if (halvings > 100) return 0;
    if (std::fabs(RoundBy(c, step) - RoundBy(e, step)) <= 1e-10) return RoundBy(f, step);
  }
}

double TQnInterest::BalancedAmount(int32_t Date, double Balance, double Interest, double NegInterest) const {
  // The positive and the negative part of the account, with the default
  // rounding steps.
  TQnCashFlows positive, negative;
  double running = Balance;
  for (std::size_t i = 0; i < FFlows.Dates.size(); ++i) {
    const double v = FFlows.Values[i];
    if (qnZero(v)) continue;
    const int32_t date = FFlows.Dates[i];
    const double next = running + v;
    const int sNext = qnSign(next);
    const int sRunning = qnSign(running);
    // A flow that brings the balance to exactly zero stays on the side it came from.
    if (sNext >= 0 && sRunning >= 0) {
      positive.Add(date, v);
    } else if (sNext <= 0 && sRunning <= 0) {
      // Debt is stored as a positive amount, hence the changed sign.
      negative.Add(date, -v);
    } else if (sRunning > 0) {
      // A flow that crosses zero is split: it closes the old balance on one side and opens the new
      // one on the other. From 0, flows of 100 and -150 book 100 and -100 in positive and 50 in
      // negative; a following 80 books 30 in positive and -50 in negative.
      positive.Add(date, -running);
      negative.Add(date, -next);
    } else {
      positive.Add(date, next);
      negative.Add(date, running);
    }
    running = next;
  }
  // Each part is rounded by its own Amount; the difference is not rounded again.
  return positive.Amount(Date, Interest) - negative.Amount(Date, NegInterest);
}

namespace {
void InitializeInterests() { RegisterScriptClasses({&qnScriptClassOf<TQnInterest>}); }
}  // namespace

const TQnUnit qnInterestsUnit = {"qnInterests", InitializeInterests, nullptr};

}  // namespace qn
