// The regular-expression engine of the system: one compiled expression, one
// input text and the current match, over PCRE2 (8-bit, no UTF).
//
// Texts are code-page-1250 bytes, and the engine classifies and folds them
// with character tables of its own built from the code page's tables: \w,
// [[:upper:]] and caseless matching know Czech letters ("č" folds to "Č").
//
// Modifiers: i caseless, s dot matches line breaks, m multi-line anchors,
// x extended syntax (blanks ignored, "#" comments), g greedy (off makes every
// quantifier lazy), r accepted and kept (it widened Cyrillic ranges, which
// code page 1250 has none of). A new engine has i off, r on, s on, g on,
// m off, x off. CR, LF and CR LF all end a line.
//
// Errors raise ERegExpr: "TRegExpr(comp): " + text for an expression that
// does not compile, "TRegExpr(exec): " + text for a search that cannot run.
//
// Offsets are 0-based byte offsets. One engine on one thread at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/rtlExceptions.h"

namespace qn {

QN_EXCEPTION_CLASS(ERegExpr, Exception);

class TQnRegExprEngine {
 public:
  TQnRegExprEngine();
  ~TQnRegExprEngine();
  TQnRegExprEngine(const TQnRegExprEngine&) = delete;
  TQnRegExprEngine& operator=(const TQnRegExprEngine&) = delete;

  bool ModifierI() const { return FModI; }
  bool ModifierR() const { return FModR; }
  bool ModifierS() const { return FModS; }
  bool ModifierG() const { return FModG; }
  bool ModifierM() const { return FModM; }
  bool ModifierX() const { return FModX; }
  // A change takes effect at the next search, which compiles again; the
  // current match is kept.
  void SetModifierI(bool V) { SetModifier(FModI, V); }
  void SetModifierR(bool V) { SetModifier(FModR, V); }
  void SetModifierS(bool V) { SetModifier(FModS, V); }
  void SetModifierG(bool V) { SetModifier(FModG, V); }
  void SetModifierM(bool V) { SetModifier(FModM, V); }
  void SetModifierX(bool V) { SetModifier(FModX, V); }

  const std::string& Expression() const { return FExpression; }
  // Stores the expression; it compiles at the next Exec or Compile.
  void SetExpression(std::string_view E);
  // Compiles now when needed; raises "TRegExpr(comp): ...".
  void Compile();

  bool HasInput() const { return FHasInput; }
  const std::string& Input() const { return FInput; }
  // Sets the input and forgets the current match.
  void SetInput(std::string_view S);

  // Searches from the input's start (Exec) or from Offset (ExecPos). Raises
  // "TRegExpr(exec): No input string specified" when no input was set.
  bool Exec();
  bool ExecPos(std::size_t Offset);
  // The next match after the current one; an empty match never repeats at
  // the same place. False, without searching, when there is no current
  // match.
  bool ExecNext();

  bool Matched() const { return FMatched; }
  // The number of the highest group that took part in the current match;
  // 0 when none did, -1 when there is no match.
  int SubExprMatchCount() const;
  // Group I of the current match (0 is the whole match): offset and length,
  // npos and 0 when the group did not take part.
  std::size_t MatchOffset(int I) const;
  std::size_t MatchLen(int I) const;
  std::string Match(int I) const;

  // Template with "$n" (all the digits that follow: "$12" is group 12), "$&"
  // (the whole match, also "$0") and "${n}" replaced by the groups of the
  // current match (empty when absent), and "\c" written as c. Raises
  // "TRegExpr(exec): No input string specified" without input.
  std::string Substitute(std::string_view Template) const;

  // The capturing groups of an expression in their numbering order, each as
  // the text between its parentheses. Extended adds "#" comments to the
  // syntax. Reads the text only; never raises.
  static std::vector<std::string> SubExpressions(std::string_view Expr, bool Extended);

 private:
  void SetModifier(bool& M, bool V);
  void FreeCode();
  void Release();
  bool Search(std::size_t Offset, bool NotEmptyAtStart);

  bool FModI = false, FModR = true, FModS = true, FModG = true, FModM = false, FModX = false;
  std::string FExpression;
  std::string FInput;
  bool FHasInput = false;
  void* FCode = nullptr;       // pcre2_code_8
  void* FMatchData = nullptr;  // pcre2_match_data_8
  bool FMatched = false;
  std::vector<std::size_t> FGroups;  // start, end pairs of the current match
};

// True when Expression matches somewhere in S, with the engine's default
// modifiers.
bool qnRegExprMatches(std::string_view S, std::string_view Expression);

// The code-page-1250 character tables handed to PCRE2 (its table layout,
// 1088 bytes); built once, read-only afterwards.
const unsigned char* qnRegExprCharTables();
constexpr std::size_t qnRegExprCharTablesSize = 1088;

}  // namespace qn
