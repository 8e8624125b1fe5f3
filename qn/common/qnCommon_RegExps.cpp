// See qnCommon_RegExps.h.
#include "qn/common/qnCommon_RegExps.h"

#include "platform/regexpr/rxEngine.h"

namespace qn {

// Runs one-off regular-expression searches: qnRegExp sets up a fresh engine on each call, so no
// modifier or match carries over, while qnRegExpMatch passes both texts on unchanged.
std::string qnRegExp(std::string_view S, std::string_view Expression, std::string_view Template) {
  // The modifiers of a new script regular-expression object.
  TQnRegExprEngine engine;
  engine.SetModifierM(true);
  engine.SetModifierS(false);
  engine.SetModifierR(false);
  // Without a zero byte find gives npos, and substr then keeps the whole text.
  engine.SetInput(S.substr(0, S.find('\0')));
  engine.SetExpression(Expression);
  if (!engine.Exec()) return {};
  return engine.Substitute(Template);
}

bool qnRegExpMatch(std::string_view S, std::string_view Expression) { return qnRegExprMatches(S, Expression); }

}  // namespace qn
