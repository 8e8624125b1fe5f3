// XPath evaluation at the cursor. XString, XDouble and XBoolean are checked
// against a second XPath engine (Perl's XML::XPath) on a table of
// expressions; name patterns, predicates and reference expansion on tables
// of their own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "qn/common/qnCommon_Values.h"
#include "qn/documents/qnDocuments_Dom.h"
#include "tests/documents/DocTestSupport.h"

namespace qn {
namespace {

using test::W;

using test::RunTool;
using test::TempPath;
using test::WriteFile;

const char* const kData =
    "<r a='1' b='x'><x n='3'>ab</x><x n='4.5'>čd</x>"
    "<y><z>  w  v </z></y><t n='-2'>12</t><t>1,5</t></r>";

// For each line "context<TAB>expression" of the table file prints the
// string, number and boolean value of the expression at the context.
const char* const kPerl = R"PERL(
use strict; use warnings; use XML::XPath;
binmode STDOUT, ':encoding(UTF-8)';
my ($docFile, $tableFile) = @ARGV;
my $xp = XML::XPath->new(filename => $docFile);
open my $t, '<:encoding(UTF-8)', $tableFile or die;
while (my $line = <$t>) {
  chomp $line;
  my ($ctx, $expr) = split /\t/, $line, 2;
  my ($node) = $xp->findnodes($ctx);
  my @out;
  for my $f ('string', 'number', 'boolean') {
    my $r = $xp->find("$f($expr)", $node);
    my $v = $r->value;
    $v = 'NaN' if $f eq 'number' && (!defined $v || $v eq '' || $v ne $v);
    push @out, $v;
  }
  print join("\t", @out), "\n";
}
)PERL";

// Perl evaluates the whole table in one run, printing one line per row; the loop below then pairs
// the n-th line with the n-th case. The table written and the cases read must therefore keep the
// same order.
TEST(XEval, TypedResultsAgreeWithASecondEngine) {
  // Context is an absolute path that selects the element on which Expression is evaluated. Neither
  // may hold a newline, nor Context a tab, since the script splits the table at those.
  struct TCase {
    const char* Context;
    const char* Expression;
  } cases[] = {
      {"/r", "count(x)"},
      {"/r", "sum(x/@n)"},
      {"/r", "x"},
      {"/r", "x[2]"},
      {"/r", "concat(x[1], '-', x[2], '-', @b)"},
      {"/r", "@a = 1"},
      {"/r", "@a"},
      {"/r", "@none"},
      {"/r", "string-length(x[2])"},
      {"/r", "x[@n > 3]"},
      {"/r", "normalize-space(y/z)"},
      {"/r", "substring('12345', 2, 3)"},
      {"/r", "translate('abc', 'abc', 'ABC')"},
      {"/r", "not(y)"},
      {"/r", "y/z/q"},
      {"/r", "3 mod 2"},
      {"/r", "-x[1]/@n"},
      {"/r", "floor(4.5) + ceiling(4.2)"},
      {"/r", "round(2.5)"},
      {"/r", "number('12') + 0.5"},
      {"/r", "t[1] * t[1]/@n"},
      {"/r", "'abc' = 'abc'"},
      {"/r", "x = 'ab'"},
      {"/r", "y != 'ab'"},
      {"/r", "local-name(*[last()])"},
      {"/r", "contains(x[2], 'd')"},
      {"/r", "starts-with('abc', 'ab')"},
      {"/r", "substring-before('a-b', '-')"},
      {"/r", "sum(x/@n) * 2 + 1"},
      {"/r", "count(//*) > 5 and count(//t) = 2"},
      {"/r", "7 div 4"},
      {"/r/x[2]", "../@a"},
      {"/r/x[2]", "preceding-sibling::x"},
      {"/r/x[2]", "count(following-sibling::*)"},
      {"/r/x[2]", "name(..)"},
      {"/r/x[2]", "@n + 1"},
      {"/r/x[2]", "."},
      {"/r/y/z", "string(.) = '  w  v '"},
      {"/r/y/z", "count(ancestor::*)"},
  };
  std::string table;
  for (const auto& c : cases) table += std::string(c.Context) + "\t" + c.Expression + "\n";
  const std::string doc = TempPath("xeval.xml").string();
  const std::string tableFile = TempPath("xeval.txt").string();
  const std::string script = TempPath("xeval.pl").string();
  WriteFile(doc, kData);
  WriteFile(tableFile, table);
  WriteFile(script, kPerl);
  std::string out;
  // Without a successful run there is nothing to compare with, so a missing perl or XML::XPath
  // module ends the test here.
  ASSERT_EQ(RunTool("perl '" + script + "' '" + doc + "' '" + tableFile + "'", &out), 0);

  TQnDocument d(qnNoOwner);
  d.SetXmlString(W(kData));
  size_t pos = 0;
  for (const auto& c : cases) {
    const size_t end = out.find('\n', pos);
    ASSERT_NE(end, std::string::npos) << c.Expression;
    const std::string line = out.substr(pos, end - pos);
    pos = end + 1;
    // A line is string, tab, number, tab, boolean. For count(x) it is "2", "2" and "1", with the
    // tabs at 1 and 3. A string result containing a tab or newline would break this split.
    const size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
    const std::string str = qnUtf8ToCp1250(line.substr(0, t1));
    // The NaN default makes a number text that does not convert count as NaN too.
    const double num = qnToDouble(line.substr(t1 + 1, t2 - t1 - 1), qnNaN());
    const bool boolean = line.substr(t2 + 1) == "1";

    d.DocAccessPath(c.Context);
    const std::string expr = W(c.Expression);
    EXPECT_EQ(d.XString(expr), str) << c.Context << " " << c.Expression;
    const double ours = d.XDouble(expr);
    // NaN compares unequal even to itself, so it needs its own branch. Otherwise the tolerance is
    // 1e-12 up to magnitude 1 and grows with the value beyond that: 1.6e-11 for an expected 16.
    if (std::isnan(num)) EXPECT_TRUE(std::isnan(ours)) << c.Context << " " << c.Expression << " " << ours;
    else EXPECT_NEAR(ours, num, 1e-12 * std::max(1.0, std::fabs(num))) << c.Context << " " << c.Expression;
    EXPECT_EQ(d.XBoolean(expr), boolean) << c.Context << " " << c.Expression;
    d.DocRelease();
  }
}

// With no current element each evaluation gives its empty result, even for constants such as 1 or
// true(), and XResolve returns without raising. After the release the document element is the base
// again, so count(*) finds the one child b.
TEST(XEval, WithoutCurrentElement) {
  TQnDocument d(qnNoOwner);
  d.SetXmlString("<a><b/></a>");
  d.DocAccessPath("");
  EXPECT_FALSE(d.XBoolean("true()"));
  EXPECT_TRUE(std::isnan(d.XDouble("1")));
  EXPECT_EQ(d.XString("'x'"), "");
  EXPECT_FALSE(d.XPredicate("true()"));
  d.XResolve();
  d.DocRelease();
  // The missing number is the system's one NaN.
  const double nan = d.XDouble("x");
  // isnan would accept any NaN, so the bits are copied out and compared exactly: sign set,
  // exponent all ones, only the top fraction bit set.
  uint64_t bits;
  std::memcpy(&bits, &nan, sizeof bits);
  EXPECT_EQ(bits, 0xFFF8000000000000ull);
  EXPECT_EQ(d.XDouble("count(*)"), 1);
  EXPECT_THROW(d.XString("b["), EXPathError);
}

// A node set is true when it has a node, whatever its text: @x is empty yet gives true. Booleans
// pass as they are, while numbers and strings raise instead of being converted.
TEST(XEval, XPredicate) {
  TQnDocument d(qnNoOwner);
  d.SetXmlString("<a x=''><b/></a>");
  struct TCase {
    const char* Expression;
    int Result;  // -1: raises "Not a boolean expression"
  } cases[] = {
      {"@x", 1}, {"@y", 0}, {"b", 1}, {"c", 0}, {"1 = 1", 1}, {"false()", 0}, {"1+1", -1}, {"'t'", -1}, {"name()", -1},
  };
  for (const auto& c : cases) {
    if (c.Result >= 0) {
      EXPECT_EQ(d.XPredicate(c.Expression), c.Result == 1) << c.Expression;
      continue;
    }
    try {
      d.XPredicate(c.Expression);
      ADD_FAILURE() << c.Expression;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Not a boolean expression") << c.Expression;
    }
  }
  EXPECT_TRUE(d.XBoolean("@x"));
}

// A pattern without a leading slash is matched against the end of the name path, so "b/c" fits
// "/a/b/c" but "b" does not. A leading slash demands the full path, "*" stands for one step, and
// an empty pattern matches nothing.
TEST(XEval, NamePatterns) {
  struct TCase {
    const char* Pattern;
    const char* NamePath;
    bool Match;
  } cases[] = {
      {"c", "/a/b/c", true},      {"b/c", "/a/b/c", true},   {"*/c", "/a/b/c", true},  {"/a/b/c", "/a/b/c", true},
      {"a", "/a/b/c", false},     {"/a/b", "/a/b/c", false}, {"a/*/c", "/a/b/c", true}, {"/*/*/*", "/a/b/c", true},
      {"*", "/a", true},          {"x/c", "/a/b/c", false},  {"b", "/a/b/c", false},   {"", "/a", false},
      {"b/c/d", "/a/b/c", false}, {"/a", "/a", true},        {"p:q", "/p:q", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qnMatchNamePath(c.Pattern, c.NamePath), c.Match) << c.Pattern << " on " << c.NamePath;

  TQnDocument d(qnNoOwner);
  d.SetXmlString("<a><b x='1'><c/></b><b x='2'/></a>");
  // The cursor stands on the second b, whose name path is /a/b and whose x is 2; the first b would
  // reverse the two @x results below.
  d.DocAccessPath("b[2]");
  EXPECT_TRUE(d.XIs("b"));
  EXPECT_TRUE(d.XIs("a/b[@x=2]"));
  EXPECT_FALSE(d.XIs("a/b[@x=1]"));
  EXPECT_TRUE(d.XIs("b[@x"));  // the predicate runs to the end
  EXPECT_FALSE(d.XIs("c[1+1]"));  // no match: the predicate is not evaluated
  // Here the name matches, so the predicate is evaluated, and its number raises as in XPredicate.
  EXPECT_THROW(d.XIs("b[1+1]"), Exception);
  d.DocRelease();
}

// Attribute references are evaluated at the element that owns the attribute, text references at
// the element holding the text. Hence @w in v reads a's own w, while b needs ../@w to reach the
// same value.
TEST(XEval, XResolveExpandsAttributesAndLeafTexts) {
  TQnDocument d(qnNoOwner);
  d.SetXmlString(W("<r><a v='$(@w)' w='1' u='x$(../@n)y' ><b>$(../@w)</b><c>$(3 - 1)&#13;</c>"
                   "<d>no</d><e><f>$(../../@w)+$(2 * 3</f></e></a><s n='ž'>$(1)</s></r>"));
  test::TRecorder r;
  d.ConnectComponent(&r);
  d.DocAccessPath("a");
  // Five writes are expected from this call: the attributes v and u and the texts of b, c and f.
  // The plain w and d hold no reference, and s lies outside a.
  d.XResolve();
  d.DocRelease();
  d.DisconnectComponent(&r);
  EXPECT_EQ(d.Attrs("a", "v"), "1");
  // r has no attribute n, so the reference becomes empty text and only the surrounding "x" and "y"
  // remain.
  EXPECT_EQ(d.Attrs("a", "u"), "xy");
  EXPECT_EQ(d.Values("a/b"), "1");
  EXPECT_EQ(d.Values("a/c"), "2");
  EXPECT_EQ(d.Values("a/d"), "no");
  // Without ")" the rest of the text is the expression.
  EXPECT_EQ(d.Values("a/e/f"), "1+6");
  EXPECT_EQ(d.Values("s"), "$(1)");  // outside the current element
  // Only substituted texts and attributes were written.
  EXPECT_EQ(r.Events.size(), 5u);
  // An invalid expression stops the expansion, keeping what was done.
  d.SetXmlString("<a><b>$(1+1)</b><c>$(][)</c><d>$(2)</d></a>");
  // Expansion runs in document order from the document element: b is already written when c
  // raises, and d is not reached.
  EXPECT_THROW(d.XResolve(), EXPathError);
  EXPECT_EQ(d.Values("b"), "2");
  EXPECT_EQ(d.Values("d"), "$(2)");
}

}  // namespace
}  // namespace qn
