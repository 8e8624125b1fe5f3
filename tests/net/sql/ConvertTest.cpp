// The readers that need no server: parameter rewriting and the SQL and XML
// clause conversions.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/db/dbFirebird.h"
#include "qn/documents/qnDocuments.h"
#include "qn/net/qnDataSets.h"

namespace qn {
namespace {

// Runs tables of inputs through conversions: named parameters into question marks, timestamps into
// a day and time pair and back, SQL into clause elements, and clause elements into SQL. The
// failure messages show the input, so a broken row is found at once. In the parameter rows a name
// is collected for every occurrence, so :x used twice gives two entries, and a colon with no name
// after it is copied as it stands.
TEST(SqlParams, RewritesNamesOutsideQuotesAndComments) {
  struct Case {
    const char* Sql;
    const char* Out;
    std::vector<std::string> Names;
  } cases[] = {
      {"select * from t where a = :A and b=:b_2", "select * from t where a = ? and b=?", {"A", "b_2"}},
      {"insert into t values(:x,:x)", "insert into t values(?,?)", {"x", "x"}},
      {"select ':no' from t where c = \":nor\" and d = :d", "select ':no' from t where c = \":nor\" and d = ?", {"d"}},
      {"select 'it''s :q' from t", "select 'it''s :q' from t", {}},
      {"select a -- :c\n, :p /* :z */ from t", "select a -- :c\n, ? /* :z */ from t", {"p"}},
      {"a : b :", "a : b :", {}},
      {"unterminated ':x", "unterminated ':x", {}},
      {":$v", "?", {"$v"}},
      // Quoted texts of the alternative form, with their delimiter pairs.
      {"select q'{it's :x}' from t where a = :a", "select q'{it's :x}' from t where a = ?", {"a"}},
      {"select Q'(:x)' , q'[:y]', q'<:z>', q'!a':b!' from t", "select Q'(:x)' , q'[:y]', q'<:z>', q'!a':b!' from t", {}},
      {"select q'{open :x", "select q'{open :x", {}},
      {"select seq':x' , :p", "select seq':x' , ?", {"p"}},
      {"select q' :x' from t", "select q' :x' from t", {}},
      // A cast after a parameter stays as it stands.
      {"select :a::integer from t", "select ?::integer from t", {"a"}},
      {"select x::varchar(5), :b from t", "select x::varchar(5), ? from t", {"b"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> names;
    EXPECT_EQ(qnDbRewriteParams(c.Sql, names), c.Out) << c.Sql;
    EXPECT_EQ(names, c.Names) << c.Sql;
  }
}

TEST(SqlParams, TimestampsRoundTrip) {
  for (double t : {0.0, 1.5, 45000.25, 46000.999988426, -700.75}) {
    std::int32_t date;
    std::uint32_t time;
    qnDbEncodeTimestamp(t, date, time);
    // 1e-7 of a day is about 8.6 ms: room for rounding, yet far below the one second that
    // separates 46000.999988426 from midnight, so a slip into the next day would show.
    EXPECT_NEAR(qnDbDecodeTimestamp(date, time), t, 1e-7) << t;
  }
  std::int32_t date;
  std::uint32_t time;
  qnDbEncodeTimestamp(0, date, time);
  EXPECT_EQ(date, 15018);  // 30 December 1899 counted from 17 November 1858
}

// The clauses become children of the root q, and only the root's content is returned, so the
// expected texts carry no q.
std::string Clauses(const std::string& Sql) {
  std::unique_ptr<TQnDocument> d(new TQnDocument(qnNoOwner));
  d->SetXmlString("<q/>");
  qnSqlToXml(Sql, d.get());
  return d->XXmlContentString();
}

// GROUP BY has no element of its own: it stays inside the text of the from clause. Keywords are
// found in either case.
TEST(SqlToXml, SplitsClausesLastFirst) {
  struct Case {
    const char* Sql;
    const char* Xml;
  } cases[] = {
      {"select a from t where b = 1 order by a", "<order>a</order><where>b = 1</where><from>t</from><select>a</select>"},
      {"select fromdate from t", "<from>date from t</from><select/>"},
      {"SELECT x FROM t GROUP BY x HAVING count(*) > 1",
       "<having>count(*) &gt; 1</having><from>t GROUP BY x</from><select>x</select>"},
      {"no clauses", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Clauses(c.Sql), c.Xml) << c.Sql;
}

// The order of the elements in the document does not matter: order given first still ends last.
// Conditions get parentheses even when there is one, as in having (h).
TEST(XmlToSql, JoinsClausesInTableOrder) {
  struct Case {
    const char* Xml;
    const char* Sql;
  } cases[] = {
      {"<q><select>a</select><select>b</select><from>t</from><where>x=1</where><where>y=2</where></q>",
       "select a,b from t where (x=1) and (y=2)"},
      {"<q><where>a</where><where>b</where></q>", " where (a) and (b)"},
      {"<q><order>a</order><from>t</from><from>u</from><having>h</having></q>", " from t, u having (h) order by a"},
      {"<q/>", ""},
  };
  for (const Case& c : cases) {
    std::unique_ptr<TQnDocument> d(new TQnDocument(qnNoOwner));
    d->SetXmlString(c.Xml);
    EXPECT_EQ(qnXmlToSql(d.get()), c.Sql) << c.Xml;
  }
}

// The answer is cut at 255 bytes: with a first argument of 300 the bars and both numbers are lost.
TEST(DbBde, CallsTheOutsideLibrary) {
  EXPECT_EQ(qnDbBde("a/b", 3, -4), "a/b|3|-4");
  const std::string text = qnDbBde(std::string(300, 'p'), 1, 2);
  EXPECT_EQ(text.size(), 255u);
  EXPECT_EQ(text, std::string(255, 'p'));
}

}  // namespace
}  // namespace qn
