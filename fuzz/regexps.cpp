// Regular expressions from outside: the first byte of the input sets the
// modifiers; the pieces of the rest (cut at zero bytes) are the expression,
// the subject and a template. The engine searches every match and fills the
// template; the script helpers and the script object run on the same texts.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/qnFuzzSupport.h"
#include "platform/regexpr/rxEngine.h"
#include "qn/common/qnCommon_RegExps.h"
#include "qn/documents/qnRegExps.h"

using qn::fuzz::qnFuzzTry;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qn::fuzz::qnFuzzStartDocuments();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size == 0) return 0;
  const unsigned modifiers = Data[0];
  const qn::fuzz::TQnFuzzInput input(Data + 1, Size - 1);
  const std::string expression = input.Part(0);
  const std::string subject = input.Part(1);
  const std::string templ = input.Part(2);

  qn::TQnRegExprEngine engine;
  engine.SetModifierI(modifiers & 1);
  engine.SetModifierS(modifiers & 2);
  engine.SetModifierG(modifiers & 4);
  engine.SetModifierM(modifiers & 8);
  engine.SetModifierX(modifiers & 16);
  engine.SetModifierR(modifiers & 32);
  engine.SetExpression(expression);
  engine.SetInput(subject);
  qnFuzzTry<qn::ERegExpr>([&] {
    int matches = 0;
    for (bool found = engine.Exec(); found && matches < 1000; found = engine.ExecNext(), ++matches) {
      for (int i = 0; i <= engine.SubExprMatchCount(); ++i) engine.Match(i);
      engine.Substitute(templ);
    }
  });
  qn::TQnRegExprEngine::SubExpressions(expression, modifiers & 16);

  qnFuzzTry<qn::ERegExpr>([&] { qn::qnRegExp(subject, expression, templ); });
  qnFuzzTry<qn::ERegExpr>([&] { qn::qnRegExpMatch(subject, expression); });
  qnFuzzTry<qn::ERegExpr>([&] { qn::qnRegExpSusbtitute(subject, expression, templ); });
  qnFuzzTry<qn::ERegExpr>([&] {
    std::string rest = subject;
    qn::qnRegSplit(rest, expression);
  });
  qnFuzzTry<qn::ERegExpr>([&] {
    qn::TQnRegExp object(qn::qnNoOwner);
    object.SetInput(subject);
    object.SetExpression(expression);
    for (int matches = 0; !object.EoF() && matches < 1000; ++matches) {
      object.Values(templ);
      object.Next();
    }
  });
  return 0;
}
