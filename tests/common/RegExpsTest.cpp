// The common unit's regular-expression functions.
#include <gtest/gtest.h>

#include <string>

#include "platform/regexpr/rxEngine.h"
#include "qn/common/qnCommon_RegExps.h"

using namespace qn;

TEST(CommonRegExps, FillsTheTemplateFromTheFirstMatch) {
  const struct {
    const char* S;
    const char* Expression;
    const char* Template;
    const char* Result;
  } cases[] = {
      {"a=1 b=2", "(\\w)=(\\d)", "$2$1", "1a"},
      {"no digits", "\\d", "$0", ""},
      {"line1\nkey: v", "^key: (.*)$", "<$1>", "<v>"},  // multi-line anchors
      {"a\nb", "a.b", "$0", ""},                         // "." stops at a line break
  };
  // "$0" stands for the whole match and "$1" onwards for the groups. In the first case only "a=1"
  // counts, so "$2$1" gives "1a"; without a match the result is empty.
  for (const auto& c : cases) EXPECT_EQ(qnRegExp(c.S, c.Expression, c.Template), c.Result) << c.Expression;
  // The explicit length keeps the zero byte in the text; "c" behind it is not found.
  EXPECT_EQ(qnRegExp(std::string("ab\0cd", 5), "c", "$0"), "");
  EXPECT_THROW(qnRegExp("x", "(", "$0"), ERegExpr);
}

TEST(CommonRegExps, MatchTestsAnywhere) {
  EXPECT_TRUE(qnRegExpMatch("xxabcxx", "abc"));
  EXPECT_FALSE(qnRegExpMatch("xxabcxx", "^abc"));
  // Here "." also matches a line break, unlike in qnRegExp.
  EXPECT_TRUE(qnRegExpMatch("a\nb", "a.b"));
  EXPECT_THROW(qnRegExpMatch("x", "[a"), ERegExpr);
}
