// The document categorizer: classifies a data document by rule sets kept in
// another document.
//
// A rule set is an ordered list of lines: tests "path=value" and assignments
// "!path=value" (or "!#path=xpath", which writes the number of the XPath
// expression). Categorize applies the rule sets in order and stops at the
// first whose tests all pass; paths are value paths relative to the data
// document's current element.
//
// Invariants: assignments take effect as they are met, so a rule set that
// fails at a later test has already written its earlier assignments. Numbers
// are written with "." as decimal mark whatever the user's locale, so that a
// stored value reads the same on every machine. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "qn/common/qnObjects.h"

namespace qn {

class TQnDocument;

class TQnDocCategorizer : public TQnObject {
  QN_CLASS(TQnDocCategorizer, TQnObject)

 public:
  using TQnRuleSet = std::vector<std::string>;

  explicit TQnDocCategorizer(TComponent* AOwner) : TQnDocCategorizer(AOwner, &QnClassInfo) {}
  ~TQnDocCategorizer() override;

  // "procedure LoadFromDoc(d: TQnDocument);" and "function Categorize(d:
  // TQnDocument): Boolean;".
  static void RegisterScriptMembers(TQnScriptRegistrar& Registrar);
  // Its methods take documents: "QnDocument" is imported first.
  static std::string RequiredScriptClasses();

  // Appends one rule set per element from D's cursor to its end, made of
  // the "match" (test) and "set" (assignment) children, each with its
  // "field" attribute and its text; other children are ignored. D's cursor
  // ends at EoF. Raises for a nil document.
  void LoadFromDoc(TQnDocument* D);
  // True when a rule set passed; false with no rule sets or D at EoF.
  // Errors of value paths and XPath expressions propagate, assignments made
  // before them stay. A line without "=" or with an empty name fails its
  // rule set.
  bool Categorize(TQnDocument* D);

  const std::vector<TQnRuleSet>& RuleSets() const { return FRuleSets; }

 protected:
  TQnDocCategorizer(TComponent* AOwner, TClass Class);

 private:
  std::vector<TQnRuleSet> FRuleSets;
};

}  // namespace qn
