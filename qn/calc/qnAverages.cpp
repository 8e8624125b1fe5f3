// Moving averages: a Gaussian-kernel weighted sum of timed samples.
#include "qn/calc/qnAverages.h"

#include <cmath>

#include "platform/rtl/rtlClasses.h"
#include "qn/common/qnObjects_Binding.h"

namespace qn {

// LowTime and HighTime are given no setter, since they follow from the samples added and the
// Scope.
QN_DEFINE_CLASS_PROPS(TQnAverage, qnProp<&TQnAverage::TimeDepth, &TQnAverage::SetTimeDepth>("TimeDepth"),
                      qnProp<&TQnAverage::Scope, &TQnAverage::SetScope>("Scope"),
                      qnProp<&TQnAverage::LowTime>("LowTime"), qnProp<&TQnAverage::HighTime>("HighTime"));

namespace {
// 2 pi to the precision the weights were defined with.
constexpr long double qnTwoPi = 6.283185307179586477L;
}  // namespace

TQnAverage::TQnAverage(TComponent* AOwner, TClass Class) : TQnObject(AOwner, Class) {}

TQnAverage::~TQnAverage() = default;

void TQnAverage::RegisterScriptMembers(TQnScriptRegistrar& R) {
  TQnObject::RegisterScriptMembers(R);
  R.RegisterMethod("procedure Add(Time: Double; Value: Double);", ScMethod<&TQnAverage::Add>);
  R.RegisterMethod("function AverageValue(ThisTime: Double): Double;", ScMethod<&TQnAverage::AverageValue>);
  R.RegisterMethod("procedure Clear;", ScMethod<&TQnAverage::Clear>);
  R.RegisterMethod("procedure Delete(n: Integer);", ScMethod<&TQnAverage::Delete>);
}

// LowTime and HighTime were widened by the old Scope, so the samples go and the bounds start
// afresh.
void TQnAverage::SetScope(double Value) {
  FScope = Value;
  Clear();
}

void TQnAverage::Add(double Time, double Value) {
  // The entry holds Value before Time, the reverse of the parameters.
  FSamples.push_back({Value, Time});
  // With Scope 30.4375, a first sample at time 100 sets the bounds to 69.5625 and 130.4375.
  if (Time - FScope < FLowTime) FLowTime = Time - FScope;
  if (Time + FScope > FHighTime) FHighTime = Time + FScope;
}

double TQnAverage::AverageValue(double ThisTime) const {
  // value * (sigma / 2) * exp(-x^2 / (2 sigma^2)) / (sigma * sqrt(2 pi)),
  // with sigma = 2 Scope: the factor before the exponential is the same
  // for every sample.
  const double sigma = 2 * FScope;
  // Sigma cancels out, so for any usable Scope this is 0.5 / sqrt(2 pi), about 0.1995; Scope only
  // sets how fast the weight falls with distance.
  const double factor = (sigma / 2) / (sigma * static_cast<double>(std::sqrt(qnTwoPi)));
  const double twoSigma2 = 2 * sigma * sigma;
  double sum = 0;
  for (const TQnAverageEntry& s : FSamples) {
    const double x = ThisTime - s.Time;
    // With Scope 30.4375 sigma is 60.875, so a sample that many days away weighs exp(-0.5) *
    // 0.1995, about 0.121.
    sum += s.Value * factor * std::exp(-(x * x) / twoSigma2);
  }
  return sum;
}

void TQnAverage::Clear() {
  FSamples.clear();
  // The low bound starts above the high one, so that the first Add replaces both.
  FLowTime = 2147483647;
  FHighTime = -2147483647;
}

void TQnAverage::Delete(int32_t N) {
  // The check must come first, as erase needs an iterator inside the vector.
  if (N < 0 || N >= Count()) qnRaiseListIndexError(N);
  FSamples.erase(FSamples.begin() + N);
}

namespace {
void InitializeAverages() { RegisterScriptClasses({&qnScriptClassOf<TQnAverage>}); }
}  // namespace

const TQnUnit qnAveragesUnit = {"qnAverages", InitializeAverages, nullptr};

}  // namespace qn
