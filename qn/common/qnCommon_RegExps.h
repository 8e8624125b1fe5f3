// Regular-expression functions of the common unit, as scripts call them.
//
// Both raise ERegExpr ("TRegExpr(comp): ...") for an expression that does not
// compile.
#pragma once

#include <string>
#include <string_view>

namespace qn {

// Template filled from the first match of Expression in S ("$1" is group 1,
// see TQnRegExprEngine::Substitute), with multi-line anchors on and "."
// stopping at line breaks; the empty text when nothing matches. S counts up
// to its first zero byte.
std::string qnRegExp(std::string_view S, std::string_view Expression, std::string_view Template);
// True when Expression matches somewhere in S (the engine's default
// modifiers).
bool qnRegExpMatch(std::string_view S, std::string_view Expression);

}  // namespace qn
