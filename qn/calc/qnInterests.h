// Interest calculations (unit "QnInterest"): a list of dated cash flows with
// the balance at a date, the interest earned on the 30/360 basis, the
// compounded value at a yield with its deviation band, the rate that earns
// a given interest, and the interest of an account whose balance changes
// sign.
//
// The flows are kept sorted by date, at most one per date: adding on a date
// already held adds to that flow. Writing a date through Dates does not
// re-sort. Item results are rounded by RoundItem, totals by RoundTotal,
// rates by RoundInterest: a step r >= 0 rounds to the nearest multiple with
// halves to the even one, r < 0 to multiples of -r with halves up.
//
// Main thread only, like every script object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/rtl/rtlUnits.h"
#include "qn/common/qnObjects.h"

namespace qn {

// The flows and rounding steps the computations read; TQnInterest keeps one
// and the balanced computation makes two more.
struct TQnCashFlows {
  std::vector<int32_t> Dates;
  std::vector<double> Values;
  double RoundItem = 0.001;
  double RoundTotal = -0.1;
  double RoundInterest = 0.0001;

  int Add(int32_t Date, double Value);
  double Saldo(int32_t Date) const;
  // The 30/360 interest of the items earlier than Date at the yearly Rate,
  // each rounded by RoundItem, the sum by RoundTotal.
  double Amount(int32_t Date, double Rate) const;
};

// Published: Count (read only), RoundItem, RoundTotal, RoundInterest.
class TQnInterest : public TQnObject {
  QN_CLASS(TQnInterest, TQnObject)

 public:
  explicit TQnInterest(TComponent* AOwner) : TQnInterest(AOwner, &QnClassInfo) {}
  ~TQnInterest() override;

  static void RegisterScriptMembers(TQnScriptRegistrar& Registrar);
  static std::string RequiredScriptClasses();

  int Count() const { return static_cast<int>(FFlows.Dates.size()); }
  double RoundItem() const { return FFlows.RoundItem; }
  void SetRoundItem(double Value) { FFlows.RoundItem = Value; }
  double RoundTotal() const { return FFlows.RoundTotal; }
  void SetRoundTotal(double Value) { FFlows.RoundTotal = Value; }
  double RoundInterest() const { return FFlows.RoundInterest; }
  void SetRoundInterest(double Value) { FFlows.RoundInterest = Value; }

  // "Index out of bounds" outside 0..Count-1.
  int32_t Dates(int32_t Index) const;
  void SetDates(int32_t Index, int32_t Value);
  double Values(int32_t Index) const;
  void SetValues(int32_t Index, double Value);

  // The index of the flow on Date.
  int32_t Add(int32_t Date, double Value);
  void Clear();
  // The rounded items before Date, rounded as a total.
  double Saldo(int32_t Date) const;
  // The 30/360 interest of the items earlier than Date at the yearly Rate,
  // each rounded by RoundItem, the sum by RoundTotal.
  double Amount(int32_t Date, double Interest) const;
  double Yield(int32_t Date, double Interest) const;
  // NaN for each of the three when there are no flows.
  void YieldStandardDeviation(int32_t Date, double Interest, double Deviation, double& Mean, double& Min,
                              double& Max) const;
  void YieldStandardDeviationItem(int32_t N, int32_t Date, double Interest, double Deviation, double& Saldo,
                                  double& Mean, double& Min, double& Max) const;
  // The yearly rate at which Amount reaches AAmount; 0 when none is found.
  double Interest(int32_t Date, double AAmount) const;
  double BalancedAmount(int32_t Date, double Balance, double Interest, double NegInterest) const;

 protected:
  TQnInterest(TComponent* AOwner, TClass Class);

 private:
  std::size_t Checked(int32_t Index) const;
  TQnCashFlows FFlows;
};

// Registers TQnInterest; for the unit list.
extern const TQnUnit qnInterestsUnit;

}  // namespace qn
