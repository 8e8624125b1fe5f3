// See qnRegExps.h.
#include "qn/documents/qnRegExps.h"

#include <libxml/tree.h>

#include <climits>
#include <vector>

#include "platform/rtl/rtlCodePage.h"
#include "qn/common/qnCommon_Values.h"
#include "qn/common/qnObjects_Binding.h"
#include "qn/documents/qnDocuments.h"
#include "qn/documents/qnDocuments_Dom.h"

namespace qn {
namespace {

void CheckDocument(const TQnDocument* D) {
  if (!D) throw Exception("DocAccessPath on nil");
}

// The unprefixed attribute Name of an element, code page 1250; empty when
// absent.
std::string AttributeOf(TQnDomNode Element, const char* Name) {
  // A null element reads like one without the attribute, so callers need only test for an empty
  // text.
  if (!Element) return {};
  xmlChar* value = xmlGetNoNsProp(Element, reinterpret_cast<const xmlChar*>(Name));
  if (!value) return {};
  std::string s = qnFromUtf8(value);
  xmlFree(value);
  return s;
}

// The expression of a pattern element: every element becomes a capturing
// group opened by a comment that names its target.
void PatternPiece(void*, TQnWalkStep& Step) {
  if (!Step.Opening) {
    Step.Piece = ")";
  } else if (!Step.Terminal) {
    // The group of an element that is not terminal carries an empty comment: it keeps the nesting,
    // and ProcessExpression passes over it.
    Step.Piece = "((?#)";
  } else {
    const std::string name = AttributeOf(Step.Element, "name");
    // A terminal element with path a/b and name q opens as "((?#a/b#q)". ProcessExpression splits
    // that comment at its first "#" into target path and query name; without a name there is no
    // "#" and the matched text is stored directly.
    Step.Piece = "((?#" + Step.Path + (name.empty() ? std::string() : "#" + name) + ")";
  }
}

// "~" stands for a run of white space unless a backslash precedes it.
std::string ExpandTildes(const std::string& Expression) {
  std::string out;
  out.reserve(Expression.size());
  for (std::size_t i = 0; i < Expression.size(); ++i) {
    // "a~b" becomes "a\s+b", while "a\~b" is copied with its backslash, so the engine sees an
    // escaped tilde.
    if (Expression[i] == '~' && (i == 0 || Expression[i - 1] != '\\')) {
      out += "\\s+";
    } else {
      out += Expression[i];
    }
  }
  return out;
}

// Every line break (CR LF, LF or CR) as CR LF.
std::string CrLfLineBreaks(const std::string& S) {
  std::string out;
  out.reserve(S.size() + S.size() / 16);
  for (std::size_t i = 0; i < S.size(); ++i) {
    if (S[i] == '\r') {
      out += "\r\n";
      // The LF of a CR LF pair is skipped because the CR has already written the whole break;
      // otherwise the pair would count as two.
      if (i + 1 < S.size() && S[i + 1] == '\n') ++i;
    } else if (S[i] == '\n') {
      out += "\r\n";
    } else {
      out += S[i];
    }
  }
  return out;
}


}  // namespace

// ---------------------------------------------------------------- TQnRegExp

QN_DEFINE_CLASS_PROPS(TQnRegExp, qnProp<&TQnRegExp::ModifierI, &TQnRegExp::SetModifierI>("ModifierI"),
                      qnProp<&TQnRegExp::ModifierR, &TQnRegExp::SetModifierR>("ModifierR"),
                      qnProp<&TQnRegExp::ModifierS, &TQnRegExp::SetModifierS>("ModifierS"),
                      qnProp<&TQnRegExp::ModifierG, &TQnRegExp::SetModifierG>("ModifierG"),
                      qnProp<&TQnRegExp::ModifierM, &TQnRegExp::SetModifierM>("ModifierM"),
                      qnProp<&TQnRegExp::ModifierX, &TQnRegExp::SetModifierX>("ModifierX"),
                      qnProp<&TQnRegExp::Expression, &TQnRegExp::SetExpression>("Expression"),
                      qnProp<&TQnRegExp::Input, &TQnRegExp::SetInput>("Input"), qnProp<&TQnRegExp::EoF>("EoF"),
                      qnProp<&TQnRegExp::MatchCount>("MatchCount"));

TQnRegExp::TQnRegExp(TComponent* AOwner, TClass Class) : TQnObject(AOwner, Class) {
  FEngine.SetModifierM(true);
  FEngine.SetModifierS(false);
  FEngine.SetModifierR(false);
}

TQnRegExp::~TQnRegExp() = default;

void TQnRegExp::RegisterScriptMembers(TQnScriptRegistrar& Registrar) {
  TQnObject::RegisterScriptMembers(Registrar);
  Registrar.RegisterMethod("procedure Next;", ScMethod<&TQnRegExp::Next>);
  Registrar.RegisterMethod("procedure Process(Query: TQnDocument; Data: TQnDocument);", ScMethod<&TQnRegExp::Process>);
  Registrar.RegisterProperty("Values", "String String", &ScMethod<&TQnRegExp::Values>, nullptr);
  Registrar.RegisterFunction("qnRegExpSusbtitute",
                             "function qnRegExpSusbtitute(const S,Expression,Template: String): String;",
                             ScNative<&qnRegExpSusbtitute>);
  Registrar.RegisterFunction("qnRegSplit", "function qnRegSplit(var S: String; const Expression: String): String;",
                             ScNative<&qnRegSplit>);
  Registrar.RegisterFunction("qnReAnalyze",
                             "function qnReAnalyze(Rules,ResultTree: TQnDocument; const Data: String): Boolean;",
                             ScNative<&qnReAnalyze>);
}

std::string TQnRegExp::RequiredScriptClasses() { return "QnDocument"; }

void TQnRegExp::SetExpression(const std::string& Value) {
  // Set before compiling, so that an expression that raises leaves the object without a current
  // match instead of with the flag of the previous one.
  FEoF = true;
  FEngine.SetExpression(Value);
  FEngine.Compile();
  FEoF = !FEngine.Exec();
}

std::string TQnRegExp::Input() const { return FEngine.HasInput() ? FEngine.Input() : std::string(); }

void TQnRegExp::SetInput(const std::string& Value) {
  // Without a zero byte find answers npos, and substr then keeps the whole text.
  FEngine.SetInput(std::string_view(Value).substr(0, Value.find('\0')));
  FEoF = true;
}

int TQnRegExp::MatchCount() const { return FEoF ? 0 : FEngine.SubExprMatchCount(); }

// Once EoF is true the engine is not asked again, so further calls change nothing until a new
// expression is set.
void TQnRegExp::Next() { FEoF = FEoF || !FEngine.ExecNext(); }

std::string TQnRegExp::Values(const std::string& Template) const {
  if (FEoF) {
    // No current match: every group reads empty.
    TQnRegExprEngine none;
    none.SetInput("");
    return none.Substitute(Template);
  }
  return FEngine.Substitute(Template);
}

void TQnRegExp::Process(TQnDocument* Query, TQnDocument* Data) {
  CheckDocument(Query);
  CheckDocument(Data);
  // The name is read here, while the cursor still stands on the "regexp" element; ProcessPatterns
  // moves it on to the patterns.
  ProcessPatterns(Query, Data, AttributeOf(Query->CurrentElement(), "name"));
}

void TQnRegExp::ProcessPatterns(TQnDocument* Query, TQnDocument* Data, std::string ResultName) {
  CheckDocument(Query);
  CheckDocument(Data);
  // Extended syntax lets a pattern be laid out with line breaks and indentation that do not count
  // as text to match. The modifier stays on after the call.
  SetModifierX(true);
  // Kept before the cursor moves: ProcessExpression compares it with the query it is about to
  // nest, to find one that calls itself.
  FQueryElement = Query->CurrentElement();
  if (ResultName.empty()) ResultName = "result";
  Query->DocAccessPath("pattern");
  TQnCursorLevel level(Query);
  while (!Query->EoF()) {
    std::string name = AttributeOf(Query->CurrentElement(), "name");
    // A pattern's own name comes first, then the name of its query, then "result".
    if (name.empty()) name = ResultName;
    const std::string expression = Query->WalkCurrentElement(PatternPiece, nullptr);
    ProcessExpression(Query, Data, expression, name);
    Query->Next();
  }
}

void TQnRegExp::ProcessExpression(TQnDocument* Query, TQnDocument* Data, const std::string& Expression,
                                  const std::string& Name) {
  SetExpression(ExpandTildes(Expression));
  // Entry i - 1 is the source text inside group i, so a comment written by PatternPiece stands at
  // its very start. This is how a matched group finds its target.
  const std::vector<std::string> groups = TQnRegExprEngine::SubExpressions(FEngine.Expression(), ModifierX());
  while (!FEoF) {
    std::unique_ptr<TQnCursorLevel> element;
    // The name "." opens no element: the groups are then written relative to Data's current
    // element.
    if (Name != ".") {
      Data->DocAccessNew(Name);
      // While this level lasts the new element is the current one and receives the groups. It is
      // popped before the next match, whose element therefore becomes a sibling and not a child.
      element = std::make_unique<TQnCursorLevel>(Data);
    }
    const int count = MatchCount();
    for (int i = 1; i <= count && static_cast<std::size_t>(i) <= groups.size(); ++i) {
      const std::string& item = groups[i - 1];
      // Parentheses written in the pattern's own text are groups as well, but carry no target and
      // are skipped.
      if (item.rfind("(?#", 0) != 0) continue;
      // For "(?#a/b#q)\w+" the closing parenthesis is at 8, the comment is the five characters
      // "a/b#q", and the split at its "#" gives the path a/b and the query q.
      const std::size_t close = item.find(')', 3);
      const std::string comment = item.substr(3, close == std::string::npos ? std::string::npos : close - 3);
      if (comment.empty()) continue;
      const std::size_t hash = comment.find('#');
      if (hash == std::string::npos) {
        Data->SetValues(comment, FEngine.Match(i));
        continue;
      }
      // A named leaf hands its text to the "regexp" elements of that name.
      const std::string path = comment.substr(0, hash);
      const std::string queryName = comment.substr(hash + 1);
      TQnRegExp nested(qnNoOwner);
      // The callers form a chain of objects on the stack; each outlives the ones it nests, so the
      // plain pointers stay valid.
      nested.FCaller = this;
      nested.SetInput(FEngine.Match(i));
      Query->DocAccessPath("//regexp");
      TQnCursorLevel queries(Query);
      while (!Query->EoF()) {
        if (AttributeOf(Query->CurrentElement(), "name") == queryName) {
          // Nested objects all match alike, so one that meets a nested
          // ancestor running the same query on the same text would repeat
          // it without end.
          for (const TQnRegExp* r = this; r && r->FCaller; r = r->FCaller) {
            // The outermost object has no caller and ends the loop uncompared. A query that feeds
            // itself its whole text is thus caught one level down, when its first nested run tries
            // to start it again.
            if (r->FQueryElement == Query->CurrentElement() && r->Input() == nested.Input()) {
              throw Exception("Pattern query " + queryName + " calls itself on the same text");
            }
          }
          // The leaf's path serves as the result name, so each match of the nested query makes an
          // element there, unless a pattern has a name of its own.
          nested.ProcessPatterns(Query, Data, path);
        }
        Query->Next();
      }
    }
    element.reset();
    Next();
  }
}

// ------------------------------------------------------------ functions

std::string qnRegExpSusbtitute(const std::string& S, const std::string& Expression, const std::string& Template) {
  TQnRegExp r(qnNoOwner);
  // The input must come before the expression, because SetExpression searches at once and raises
  // when no input was set.
  r.SetInput(S);
  r.SetModifierM(true);
  r.SetExpression(Expression);
  if (r.EoF()) return {};
  return r.Values(Template);
}

std::string qnRegSplit(std::string& S, const std::string& Expression) {
  // An empty S returns before the expression is compiled, so a faulty expression raises nothing
  // here.
  if (S.empty()) return {};
  TQnRegExp r(qnNoOwner);
  r.SetInput(S);
  r.SetExpression(Expression);
  std::string head;
  if (r.EoF()) {
    head.swap(S);
    return head;
  }
  TQnRegExprEngine& e = r.Engine();
  // With S "a, b, c" and the expression ",\s*" the match is at 1 with length 2: "a" is returned
  // and "b, c" stays in S.
  const std::size_t at = e.MatchOffset(0);
  head = S.substr(0, at);
  S = S.substr(std::min(S.size(), at + e.MatchLen(0)));
  return head;
}

bool RegExpMatch(const std::string& S, const std::string& Expression) { return qnRegExprMatches(S, Expression); }

// ------------------------------------------------------------ rule analysis

namespace {

// The rules being applied, outermost first, each with the text it cuts.
struct TActiveRule {
  TQnDomNode Rule;
  // Points at the input held by the AnalyzeRule call that added the entry; the entry is removed
  // before that string goes.
  const std::string* Text;
};
using TActiveRules = std::vector<TActiveRule>;

// Declared ahead because the two functions call each other: AnalyzeRule finds a rule and prepares
// its text, AnalyzeFields cuts the text and hands each piece to the rule named like the field.
bool AnalyzeRule(TQnDocument* Rules, TQnDocument* ResultTree, const std::string& RulePath, const std::string& Data,
                 TActiveRules& Active);

// The occurrences a field's "repeat" attribute allows: Max < 1 ends the rule.
struct TRepeat {
  long Max = 1;
  bool ZeroAllowed = false;
};

// "3" allows up to three occurrences but needs only one; "*" alone accepts none at all.
TRepeat ReadRepeat(const std::string& Text) {
  if (Text == "+") return {LONG_MAX, false};
  if (Text == "*") return {LONG_MAX, true};
  // Anything that is not a number counts as 1.
  const long n = qnToInteger(Text, 1);
  return {n, false};
}

bool AnalyzeFields(TQnDocument* Rules, TQnDocument* ResultTree, TQnRegExprEngine& Engine, TActiveRules& Active) {
  std::size_t position = 0;
  for (; !Rules->EoF(); Rules->Next()) {
    TQnDomNode field = Rules->CurrentElement();
    const std::string id = qnFromUtf8(qnQualifiedName(field));
    std::string terminator;
    // White space in a terminator is layout and is dropped; an expression that is to match a space
    // must write it as \s or the like.
    for (char c : Rules->XText()) {
      if (c != '\t' && c != '\n' && c != '\r' && c != ' ') terminator += c;
    }
    if (terminator.empty()) return false;
    const TRepeat repeat = ReadRepeat(AttributeOf(field, "repeat"));
    // A count of zero or less ends the rule successfully here, and the fields after it are not
    // looked at.
    if (repeat.Max <= 0) return true;
    Engine.SetExpression(terminator);
    long left = repeat.Max;
    bool found = false;
    while (left > 0) {
      if (!Engine.ExecPos(position)) {
        // Only the first occurrence can fail the rule; a later one that is missing just ends the
        // repetition.
        if (!found && !repeat.ZeroAllowed) return false;
        break;
      }
      found = true;
      const std::size_t at = Engine.MatchOffset(0);
      const std::size_t length = Engine.MatchLen(0);
      // The text runs from the end of the previous terminator up to this one, which is itself left
      // out.
      const std::string text = Engine.Input().substr(position, at - position);
      {
        ResultTree->DocAccessNew(id);
        TQnCursorLevel element(ResultTree);
        qnDomAppendChild(ResultTree->State(), ResultTree->CurrentElement(),
                         qnDomCreateText(ResultTree->State(), qnToUtf8(text)));
        // The new element is current here, so the fields of the nested rule land inside it, after
        // its text. A field whose name has no rule fails the analysis, so even a plain field needs
        // a rule, which may be empty.
        if (!AnalyzeRule(Rules, ResultTree, "../../rule[@name='" + id + "']", text, Active)) return false;
      }
      // For "x,y;" with the terminators "," and ";" the first field takes "x" and moves the
      // position to 2, the second takes "y" and moves it to 4. Text left over after the last field
      // is not an error.
      position = at + length;
      --left;
      // An empty terminator match would find itself again at the same place.
      if (length == 0) break;
    }
  }
  return true;
}

bool AnalyzeRule(TQnDocument* Rules, TQnDocument* ResultTree, const std::string& RulePath, const std::string& Data,
                 TActiveRules& Active) {
  Rules->DocAccessPath(RulePath);
  TQnCursorLevel rule(Rules);
  if (Rules->EoF()) return false;
  // Nested texts pass through here again unchanged, since their breaks are CR LF already; this
  // lets the check below compare like with like.
  const std::string input = CrLfLineBreaks(Data);
  // A rule that comes back to itself on the same text (through a terminator
  // that matches at the text's very end) would recurse until the stack runs
  // out: it fails instead.
  const TQnDomNode element = Rules->CurrentElement();
  for (const TActiveRule& a : Active) {
    if (a.Rule == element && *a.Text == input) return false;
  }
  Active.push_back({element, &input});
  // The destructor removes the entry on every return and when an expression raises. Declared after
  // input, it runs before that string is destroyed.
  struct TPop {
    TActiveRules& List;
    ~TPop() { List.pop_back(); }
  } pop{Active};
  // Each rule has its own engine, so a nested rule cannot disturb the expression and input its
  // caller is still repeating.
  TQnRegExprEngine engine;
  engine.SetModifierX(true);
  engine.SetModifierM(true);
  engine.SetInput(input);
  Rules->DocAccessPath("*");
  TQnCursorLevel fields(Rules);
  return AnalyzeFields(Rules, ResultTree, engine, Active);
}

}  // namespace

bool qnReAnalyze(TQnDocument* Rules, TQnDocument* ResultTree, const std::string& Data) {
  CheckDocument(Rules);
  CheckDocument(ResultTree);
  TActiveRules active;
  // The start rule is the first one whatever its name; the others are reached only through fields
  // named like them.
  return AnalyzeRule(Rules, ResultTree, "rule", Data, active);
}

namespace {

void InitializeRegExps() { RegisterScriptClasses({&qnScriptClassOf<TQnRegExp>}); }

}  // namespace

const TQnUnit qnRegExpsUnit = {"qnRegExps", InitializeRegExps, nullptr};

}  // namespace qn
