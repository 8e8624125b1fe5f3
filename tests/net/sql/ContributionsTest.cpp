// The contributions builder reading its records from a real dataset: rows
// of a table the test makes, with a quote and markup in their attributes,
// an obsolete and a deleted contribution, and a query the server refuses.
#include <gtest/gtest.h>

#include "qn/calc/qnContributions.h"
#include "qn/common/qnCommon.h"
#include "qn/documents/qnDocuments.h"
#include "qn/net/qnDataSets.h"
#include "tests/net/sql/SqlFixture.h"

namespace qn {
namespace {

class ContributionsFromDataSets : public SqlTest {};

TEST_F(ContributionsFromDataSets, RowsBecomeContributions) {
  // The query names all nine attributes and the content, as the builder
  // reads each of them.
  Exec("create table Con (contype varchar(20), topic varchar(60), conid integer, refid integer, "
       "conref integer, usertime varchar(14), systemtime varchar(14), author varchar(60), validto varchar(14), "
       "content varchar(200))");
  Exec("insert into Con (conid, topic, author, validto, content) values "
       "(1, 'say \"hi\" & <go>', 'Eva', '20000101000000', '<p>first</p>')");
  Exec("insert into Con (conid, topic, author, validto, content) values "
       "(2, 'x\" deleted=\"1', 'Jan', '29991231000000', '')");
  Exec("insert into Con (conid, topic, content) values (3, 'plain', 'text')");
  TQnDataSet ds(qnNoOwner);
  Attach(ds);
  ds.SetSql("select contype, topic, conid, refid, conref, usertime, systemtime, author, validto, content "
            "from Con order by conid");
  TQnContributions contributions(qnNoOwner);
  ASSERT_EQ(contributions.AddDataSet(&ds), "");
  TQnDocument* d = contributions.Document();
  d->DocAccessPath("/contributions/contribution");
  ASSERT_EQ(d->XCount(), 3);
  d->DocRelease();
  // Attribute values stay values, whatever they hold.
  EXPECT_EQ(d->Attrs("/contributions/contribution[@conid='1']", "topic"), "say \"hi\" & <go>");
  EXPECT_EQ(d->Attrs("/contributions/contribution[@conid='2']", "topic"), "x\" deleted=\"1");
  EXPECT_EQ(d->Attrs("/contributions/contribution[@conid='1']", "obsolete"), "1");
  EXPECT_EQ(d->Attrs("/contributions/contribution[@conid='2']", "deleted"), "1");
  EXPECT_EQ(d->Attrs("/contributions/contribution[@conid='2']", "obsolete"), "");
  EXPECT_EQ(d->Values("/contributions/contribution[@conid='1']/p"), "first");
  EXPECT_EQ(d->Values("/contributions/contribution[@conid='3']"), "text");
  EXPECT_EQ(d->Attrs("/contributions/contribution[@conid='3']", "author"), "");
  // The records are read: a second call finds none left.
  EXPECT_EQ(contributions.AddDataSet(&ds), "");
  d->DocAccessPath("/contributions/contribution");
  EXPECT_EQ(d->XCount(), 0);
  d->DocRelease();
}

TEST_F(ContributionsFromDataSets, DatabaseErrorsAreAnsweredAndKeepTheDocument) {
  TQnContributions contributions(qnNoOwner);
  contributions.Add("<contributions><contribution conid=\"7\">kept</contribution></contributions>");
  TQnDataSet ds(qnNoOwner);
  Attach(ds);
  ds.SetSql("select conid from NoSuchTable");
  const std::string error = contributions.AddDataSet(&ds);
  EXPECT_NE(error, "");
  EXPECT_NE(error.find("NOSUCHTABLE"), std::string::npos) << error;
  EXPECT_EQ(contributions.Document()->Values("/contributions/contribution"), "kept");
  EXPECT_EQ(contributions.AddDataSet(nullptr), "Dataset not assigned");
}

}  // namespace
}  // namespace qn
