// Script regular expressions: the script class TQnRegExp, pattern extraction
// into documents, the functions built on it, and rule-driven text analysis.
//
// TQnRegExp is a thin object over one engine (platform/regexpr): setting
// Input forgets the match (EoF true); setting Expression compiles it and finds
// the first match; Next finds the following one. A new object has multi-line
// anchors on, "." stopping at line breaks, greedy quantifiers.
//
// Pattern extraction (Process) turns a query document of "regexp" elements
// with "pattern" children into expressions in which every element is a
// capturing group whose first item is a comment naming its target path, and
// writes the groups of each match into a data document. A query that feeds
// itself its own text again would nest without end: it raises instead.
//
// Rule-driven analysis (qnReAnalyze) cuts a text into a tree of elements by
// a grammar of "rule" elements whose fields end at the next match of their
// terminator expression.
//
// Every cursor level these operations push on a document is popped again on
// every path, failures included. Main thread only, like the documents.
#pragma once

#include <memory>
#include <string>

#include "platform/regexpr/rxEngine.h"
#include "platform/rtl/rtlUnits.h"
#include "qn/common/qnObjects.h"

namespace qn {

class TQnDocument;

// Published, in this order: ModifierI, ModifierR, ModifierS, ModifierG,
// ModifierM, ModifierX, Expression, Input, EoF (read only), MatchCount (read
// only).
class TQnRegExp : public TQnObject {
  QN_CLASS(TQnRegExp, TQnObject)

 public:
  explicit TQnRegExp(TComponent* AOwner) : TQnRegExp(AOwner, &QnClassInfo) {}
  ~TQnRegExp() override;

  static void RegisterScriptMembers(TQnScriptRegistrar& Registrar);
  // Its methods take documents: "QnDocument" is imported first.
  static std::string RequiredScriptClasses();

  bool ModifierI() const { return FEngine.ModifierI(); }
  bool ModifierR() const { return FEngine.ModifierR(); }
  bool ModifierS() const { return FEngine.ModifierS(); }
  bool ModifierG() const { return FEngine.ModifierG(); }
  bool ModifierM() const { return FEngine.ModifierM(); }
  bool ModifierX() const { return FEngine.ModifierX(); }
  void SetModifierI(bool V) { FEngine.SetModifierI(V); }
  void SetModifierR(bool V) { FEngine.SetModifierR(V); }
  void SetModifierS(bool V) { FEngine.SetModifierS(V); }
  void SetModifierG(bool V) { FEngine.SetModifierG(V); }
  void SetModifierM(bool V) { FEngine.SetModifierM(V); }
  void SetModifierX(bool V) { FEngine.SetModifierX(V); }

  const std::string& Expression() const { return FEngine.Expression(); }
  // Compiles Value and searches the input from its start. Raises ERegExpr
  // when it does not compile or no input was ever set.
  void SetExpression(const std::string& Value);
  // The input, empty when none was set.
  std::string Input() const;
  // The input up to its first zero byte; no search yet, EoF true.
  void SetInput(const std::string& Value);
  // True when there is no current match.
  bool EoF() const { return FEoF; }
  // The number of the highest group of the current match; 0 without one.
  int MatchCount() const;

  // The next match; EoF when there is none.
  void Next();
  // Template with the current match's groups substituted ("$1" is group 1).
  std::string Values(const std::string& Template) const;

  // Pattern extraction with Query's current "regexp" element; the result
  // elements are named by its "name" attribute.
  void Process(TQnDocument* Query, TQnDocument* Data);
  void ProcessPatterns(TQnDocument* Query, TQnDocument* Data, std::string ResultName);
  void ProcessExpression(TQnDocument* Query, TQnDocument* Data, const std::string& Expression, const std::string& Name);

  TQnRegExprEngine& Engine() { return FEngine; }

 protected:
  TQnRegExp(TComponent* AOwner, TClass Class);

 private:
  TQnRegExprEngine FEngine;
  bool FEoF = true;
  // A nested query's object: the object whose match fed it, and the
  // "regexp" element it runs (to find a query that nests itself for ever).
  const TQnRegExp* FCaller = nullptr;
  const void* FQueryElement = nullptr;
};

// Template filled from the first match of Expression in S (multi-line
// anchors on); the empty text when nothing matches.
std::string qnRegExpSusbtitute(const std::string& S, const std::string& Expression, const std::string& Template);
// Returns the part of S before the first match of Expression and leaves in S
// what follows the match; without a match returns S whole and empties S.
std::string qnRegSplit(std::string& S, const std::string& Expression);
// True when Expression matches somewhere in S (the engine's defaults).
bool RegExpMatch(const std::string& S, const std::string& Expression);

// Analyses Data by the first "rule" element below Rules' current element and
// appends the fields it finds under ResultTree's current element. False when
// a field fails; expressions that do not compile raise ERegExpr. Elements
// appended before a failure stay.
bool qnReAnalyze(TQnDocument* Rules, TQnDocument* ResultTree, const std::string& Data);

// Registers TQnRegExp in the class registry.
extern const TQnUnit qnRegExpsUnit;

}  // namespace qn
