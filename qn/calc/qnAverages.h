// Moving averages (unit "QnAverage"): timed samples smoothed by a Gaussian
// kernel.
//
// AverageValue at a time is the sum over every sample of its value weighed
// by Scope times the normal density (sigma = 2 Scope) of its distance in
// days. It is a weighted sum, not a normalised mean: a single sample reads
// about a fifth of its value. LowTime and HighTime only widen as samples are
// added; Clear (and writing Scope) resets them, Delete does not.
//
// Main thread only, like every script object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/rtl/rtlUnits.h"
#include "qn/common/qnObjects.h"

namespace qn {

struct TQnAverageEntry {
  double Value;
  double Time;
};

// Published: TimeDepth, Scope, LowTime (read only), HighTime (read only).
class TQnAverage : public TQnObject {
  QN_CLASS(TQnAverage, TQnObject)

 public:
  explicit TQnAverage(TComponent* AOwner) : TQnAverage(AOwner, &QnClassInfo) {}
  ~TQnAverage() override;

  static void RegisterScriptMembers(TQnScriptRegistrar& Registrar);

  double TimeDepth() const { return FTimeDepth; }
  void SetTimeDepth(double Value) { FTimeDepth = Value; }
  double Scope() const { return FScope; }
  // Also removes every sample.
  void SetScope(double Value);
  double LowTime() const { return FLowTime; }
  double HighTime() const { return FHighTime; }
  int Count() const { return static_cast<int>(FSamples.size()); }

  void Add(double Time, double Value);
  double AverageValue(double ThisTime) const;
  void Clear();
  // The list's index error outside 0..Count-1, changing nothing.
  void Delete(int32_t N);

 protected:
  TQnAverage(TComponent* AOwner, TClass Class);

 private:
  std::vector<TQnAverageEntry> FSamples;
  double FTimeDepth = 365.25;
  double FScope = 30.4375;
  double FLowTime = 2147483647;
  double FHighTime = -2147483647;
};

// Registers TQnAverage; for the unit list.
extern const TQnUnit qnAveragesUnit;

}  // namespace qn
