// See qnDocuments_Categorizer.h.
#include "qn/documents/qnDocuments_Categorizer.h"

#include "qn/common/qnCommon_Texts.h"
#include "qn/common/qnCommon_Values.h"
#include "qn/common/qnObjects_Binding.h"
#include "qn/documents/qnDocuments.h"
#include "qn/documents/qnDocuments_Dom.h"

namespace qn {
namespace {

void CheckDocument(const TQnDocument* D, const char* Operation) {
  if (!D) throw Exception(std::string(Operation) + " on nil");
}

// One line of a rule set: a test, or an assignment of a text or of the
// number of an XPath expression.
bool ApplyLine(TQnDocument& D, const std::string& Line) {
  // The split is at the first "=", so a value may hold more of them: "a=b=c" tests the path "a"
  // against "b=c".
  const std::size_t equals = Line.find('=');
  if (equals == std::string::npos || equals == 0) return false;
  const std::string name = Line.substr(0, equals);
  const std::string value = Line.substr(equals + 1);
  // Only the document's side is trimmed. The rule's value is compared exactly, with its letter
  // case and any blanks at its ends.
  if (name[0] != '!') return qnTrim(D.Values(name)) == value;
  const std::string field = name.substr(1);
  // "!#total=sum(item)" evaluates "sum(item)" on the document and stores the number under "total".
  // Without the "#" the text "sum(item)" itself would be stored.
  if (!field.empty() && field[0] == '#') D.SetValues(field.substr(1), qnDoubleToStr(D.XDouble(value)));
  else D.SetValues(field, value);
  return true;
}

}  // namespace

QN_DEFINE_CLASS(TQnDocCategorizer);

TQnDocCategorizer::TQnDocCategorizer(TComponent* AOwner, TClass Class) : TQnObject(AOwner, Class) {}

TQnDocCategorizer::~TQnDocCategorizer() = default;

void TQnDocCategorizer::RegisterScriptMembers(TQnScriptRegistrar& Registrar) {
  TQnObject::RegisterScriptMembers(Registrar);
  Registrar.RegisterMethod("procedure LoadFromDoc(d: TQnDocument);", ScMethod<&TQnDocCategorizer::LoadFromDoc>);
  Registrar.RegisterMethod("function Categorize(d: TQnDocument): Boolean;", ScMethod<&TQnDocCategorizer::Categorize>);
}

std::string TQnDocCategorizer::RequiredScriptClasses() { return "QnDocument"; }

void TQnDocCategorizer::LoadFromDoc(TQnDocument* D) {
  CheckDocument(D, "LoadFromDoc");
  while (!D->EoF()) {
    TQnRuleSet rules;
    // The children get a level of their own. The block around the inner loop closes it before the
    // last Next, which has to step the outer set.
    D->DocAccessPath("*");
    {
      TQnCursorLevel level(D);
      while (!D->EoF()) {
        const std::string id = D->XId();
        // XId puts a namespace URI before the name, so only elements without a namespace compare
        // equal to "match" or "set".
        if (id == "match") rules.push_back(D->Attrs("", "field") + "=" + D->XText());
        else if (id == "set") {
          // Appended to the mark: GCC 12 at -O3 takes the mark put before a
          // temporary for an overlapping copy and warns.
          std::string rule(1, '!');
          rule += D->Attrs("", "field") + "=" + D->XText();
          rules.push_back(std::move(rule));
        }
        D->Next();
      }
    }
    // An element without usable children still adds an empty rule set. Categorize finds no failing
    // line in it and returns true, so the sets after it are not reached.
    FRuleSets.push_back(std::move(rules));
    D->Next();
  }
}

bool TQnDocCategorizer::Categorize(TQnDocument* D) {
  CheckDocument(D, "Categorize");
  if (D->EoF()) return false;
  for (const TQnRuleSet& rules : FRuleSets) {
    bool passed = true;
    for (const std::string& line : rules) {
      if (!ApplyLine(*D, line)) {
        passed = false;
        break;
      }
    }
    if (passed) return true;
  }
  return false;
}

}  // namespace qn
