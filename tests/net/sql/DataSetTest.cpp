// The dataset against the server: opening, fields and their texts,
// parameters, transactions, paging, the edit buffer, the asynchronous open
// and the query documents of DbGet.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlExceptions.h"
#include "qn/common/qnCommon_Dates.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/documents/qnDocs.h"
#include "qn/documents/qnDocuments.h"
#include "qn/host/qnContexts.h"
#include "qn/host/qnModules.h"
#include "qn/net/qnDataSets.h"
#include "qn/net/qnDbConnections.h"
#include "tests/net/sql/SqlFixture.h"
#include "tests/support/qnTestSupport.h"

namespace qn {
namespace {

// The worker closes the completion; the main thread meanwhile sweeps the
// pool (as its timer does) but runs no idle pass, which would free the
// completion. Bounded by a minute.
void WaitDone(const TQnCompletionState& State) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  // Running out of time is not reported here, so callers must check Done() again after the wait.
  while (!State.Done() && std::chrono::steady_clock::now() < end) {
    DbEngine->Sweep();
    std::this_thread::yield();
  }
}

// Gives each test an empty table T and the dataset ds attached to the test database. The base
// class is set up first and torn down last, and ds is destroyed before that, so it holds no
// connection by then.
class DataSet : public SqlTest {
 protected:
  void SetUp() override {
    SqlTest::SetUp();
    Exec("create table T (id integer, name varchar(40), amount double precision, dt timestamp, note blob sub_type 1)");
    ds.reset(new TQnDataSet(qnNoOwner));
    Attach(*ds);
  }
  void TearDown() override {
    ds.reset();
    SqlTest::TearDown();
  }
  // Row 3 gets id 3, name n3 and amount 3.5, while dt and note stay NULL. The insert remains the
  // text of ds, so the caller sets its own afterwards. A failed ASSERT leaves only this helper,
  // not the test that called it.
  void Fill(int N) {
    ds->SetSql("insert into T(id, name, amount) values (:id, :name, :amount)");
    for (int i = 1; i <= N; ++i) {
      ds->SetParam("id", std::to_string(i));
      ds->SetParam("name", "n" + std::to_string(i));
      ds->SetParam("amount", std::to_string(i) + ".5");
      ASSERT_EQ(ds->Execute(), 1);
    }
  }
  // Counts through a dataset of its own, so the statement, position and edit state of ds are
  // untouched. Where must bring its own keyword, as in "where id = 8". Nothing opens the query
  // explicitly: FieldText does it.
  int Count(const std::string& Where = "") {
    TQnDataSet c(qnNoOwner);
    Attach(c);
    c.SetSql("select count(*) as n from T " + Where);
    return std::stoi(c.FieldText("n"));
  }
  std::unique_ptr<TQnDataSet> ds;
};

TEST_F(DataSet, ReadsFieldsByKind) {
  ds->SetSql("insert into T(id, name, amount, dt, note) values (:id, :name, :amount, :dt, :note)");
  const std::string czech = qnUtf8ToCp1250("Žluťoučký kůň");
  ds->SetParam("id", "1");
  ds->SetParam("name", czech);
  ds->SetParamFloat("amount", 2.5);
  ds->SetParamDateTime("dt", 46000.5);
  // The length field of a blob segment has 16 bits, so 70000 bytes need more than one segment both
  // in writing and in reading.
  ds->SetMemoParam("note", std::string(70000, 'x'));
  ASSERT_EQ(ds->Execute(), 1);
  ds->SetParam("id", "2");
  ds->SetParam("name", "null");
  // NULL in capitals writes an SQL NULL, while the small null given to name above is stored as
  // four letters.
  ds->SetParam("amount", "NULL");
  ds->SetParam("dt", "NULL");
  ds->SetParam("note", "NULL");
  ASSERT_EQ(ds->Execute(), 1);

  ds->SetSql("select id, name, amount, dt, note from T order by id");
  EXPECT_EQ(ds->FieldCount(), 0);  // not open yet, and not opened by asking
  // EoF opens the query at its first call, which is why the field count is known only after it.
  ASSERT_FALSE(ds->EoF());
  EXPECT_EQ(ds->FieldCount(), 5);
  EXPECT_EQ(ds->FieldName(3), "dt");
  // Field names are found without regard to case: the query says name.
  EXPECT_EQ(ds->FieldText("NAME"), czech);
  EXPECT_EQ(ds->FieldText("amount"), "2.5");
  EXPECT_EQ(ds->FieldText("dt"), qnDateTimeToStrEx(3, 46000.5));
  EXPECT_EQ(ds->FieldText("note"), std::string(70000, 'x'));
  ds->Next();
  EXPECT_EQ(ds->FieldText("name"), "null");  // a text, not SQL NULL
  EXPECT_EQ(ds->FieldText("amount"), "");
  // A NULL timestamp keeps the width of the fourteen digits, unlike a NULL number, which reads as
  // an empty text.
  EXPECT_EQ(ds->FieldText("dt"), "??????????????");
  ds->Next();
  EXPECT_TRUE(ds->EoF());
  ds->Next();  // past the end stays at the end
  EXPECT_TRUE(ds->EoF());
  EXPECT_THROW(ds->FieldText("nosuch"), Exception);

  // Export: the locale's decimal mark, timestamps as digits (NULL: day 0).
  auto d = qnNewDoc("<rows/>");
  // The reading above has reached the end; a new text closes the dataset, so the export starts at
  // the first record.
  ds->SetSql("select id, amount, dt from T order by id");
  ds->GetAsXml("r", d.get());
  EXPECT_EQ(d->XXmlContentString(),
            "<r><id>1</id><amount>2,5</amount><dt>" + qnDateTimeToStrEx(3, 46000.5) +
                "</dt></r><r><id>2</id><amount></amount><dt>18991230000000</dt></r>");
}

// A BOOLEAN column reads as its value, by Values and in the export alike.
TEST_F(DataSet, BooleansReadAsTheirValue) {
  Exec("create table B (id integer, f boolean)");
  Exec("insert into B values (1, true)");
  Exec("insert into B values (2, false)");
  Exec("insert into B values (3, null)");
  ds->SetSql("select f from B order by id");
  // The texts follow the ids 1 to 3. NULL reads as the empty text, so it can be told from False.
  for (const char* expected : {"True", "False", ""}) {
    SCOPED_TRACE(expected);
    ASSERT_FALSE(ds->EoF());
    EXPECT_EQ(ds->FieldText("f"), expected);
    ds->Next();
  }
  auto d = qnNewDoc("<rows/>");
  ds->SetSql("select id, f from B order by id");
  ds->GetAsXml("r", d.get());
  EXPECT_EQ(d->XXmlContentString(),
            "<r><id>1</id><f>True</f></r><r><id>2</id><f>False</f></r><r><id>3</id><f></f></r>");
}

// A memo is a text blob: the server converts it between the connection's
// character set and the column's, as it does for any text; a blob's bytes
// go in as they are.
TEST_F(DataSet, MemoParamsAreTextAndBlobParamsBytes) {
  Exec("create table M (id integer, m blob sub_type text character set UTF8)");
  const std::string czech = qnUtf8ToCp1250("čř");  // two bytes here, four in UTF-8
  ds->SetSql("insert into M(id, m) values (1, :m)");
  ds->SetMemoParam("m", czech);
  ASSERT_EQ(ds->Execute(), 1);
  ds->SetSql("insert into M(id, m) values (2, :m)");
  // Plain ASCII bytes are valid UTF-8 as well, so the unconverted blob can still be read as text
  // from this column.
  ds->SetBlobParam("m", "ab");
  ASSERT_EQ(ds->Execute(), 1);
  // octet_length gives the size as stored. Comparing the texts alone would not show a conversion,
  // as reading turns the four bytes back into two.
  ds->SetSql("select id, octet_length(m) as n, m from M order by id");
  ASSERT_FALSE(ds->EoF());
  EXPECT_EQ(ds->FieldText("n"), "4");
  EXPECT_EQ(ds->FieldText("m"), czech);
  ds->Next();
  EXPECT_EQ(ds->FieldText("n"), "2");
  EXPECT_EQ(ds->FieldText("m"), "ab");
}

TEST_F(DataSet, ParamsReadBack) {
  ds->SetSql("select id from T where dt = :dt or name = :name or amount = :a");
  ds->SetParamDateTime("dt", 46000.5);
  EXPECT_EQ(ds->ParamText("dt"), "20251209120000");
  ds->SetParam("dt", "1.2.2024 10:00:00");  // a time stamp reads the locale's form
  // The day comes before the month: 1.2.2024 is the first of February.
  EXPECT_EQ(ds->ParamText("dt"), "20240201100000");
  ds->SetParam("name", "x");
  EXPECT_EQ(ds->ParamText("NAME"), "x");
  ds->SetParamFloat("a", 2.5);
  EXPECT_EQ(ds->ParamText("a"), "2.5");
  // The names come from the SQL text, so a value for a name not in it raises.
  EXPECT_THROW(ds->SetParam("nosuch", "1"), Exception);
  // T has no rows in this test, so the query opens with its three values and stands at the end at
  // once.
  EXPECT_TRUE(ds->EoF());
}

// Reading back through ds could hide a wrong character set, as the same mistake both ways cancels
// out. A second client that asks for UTF-8 shows what the server really holds.
TEST_F(DataSet, CzechTextReadByAnotherClient) {
  ds->SetSql("insert into T(id, name) values (1, :name)");
  ds->SetParam("name", qnUtf8ToCp1250("Příliš žluťoučký"));
  ASSERT_EQ(ds->Execute(), 1);
  // The backslashes are doubled for C++, so the shell's printf receives \n and makes the line
  // ends. Turning the heading off leaves the values alone in the output.
  const std::string cmd = "printf 'set heading off;\\nselect name from T;\\n' | isql-fb -q -ch UTF8 -user SYSDBA "
                          "-password " + Password() + " " + Database();
  // popen starts a shell, so a missing isql-fb does not give a null pointer here; it shows as an
  // output without the name in the last check.
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  EXPECT_NE(out.find("Příliš žluťoučký"), std::string::npos) << out;
}

TEST_F(DataSet, ErrorsOfOpeningAreWrapped) {
  ds->SetSql("select nothing from nowhere");
  try {
    // SetSql does not contact the server, so the faulty statement raises only when EoF opens it.
    ds->EoF();
    FAIL();
  } catch (const Exception& E) {
    const std::string head = qnUtf8ToCp1250("Chyba při přípravě SQL dotazu") + "\r\n";
    const std::string text = E.what();
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(text.rfind(head, 0), 0u) << text;
    EXPECT_NE(text.find("\r\n", head.size()), std::string::npos) << "every line of the status: " << text;
  }
  // A failed opening leaves the dataset closed, not half open.
  EXPECT_EQ(ds->State(), qsClosed);
}

TEST_F(DataSet, RowsAffectedAndTransactions) {
  Fill(5);
  ds->SetSql("update T set name = 'u' where id > 2");
  // Execute answers the number of rows changed: ids 3, 4 and 5.
  EXPECT_EQ(ds->Execute(), 3);
  ds->SetSql("delete from T where id = 99");
  // Matching no row is a result of 0, not an error.
  EXPECT_EQ(ds->Execute(), 0);

  // Without Commit the bracket leaves nothing; with it the change stays.
  ds->BeginUpdate();
  ds->SetSql("delete from T where id = 1");
  EXPECT_EQ(ds->Execute(), 1);
  ds->EndUpdate();
  EXPECT_EQ(Count(), 5);
  ds->BeginUpdate();
  ds->SetSql("delete from T where id = 1");
  ds->Execute();
  ds->Commit();
  ds->EndUpdate();
  EXPECT_EQ(Count(), 4);
  // The bracket was closed above, so one more EndUpdate has no BeginUpdate to match and raises.
  EXPECT_THROW(ds->EndUpdate(), Exception);
}

TEST_F(DataSet, CursorsOfOneConnectionSurviveCommits) {
  Fill(3);
  TQnDataSet reader(qnNoOwner);
  Attach(reader);
  reader.SetSql("select id from T order by id");
  // Opens the cursor and leaves it on id 1, so it is in the middle of its rows while the two
  // inserts below are carried out.
  ASSERT_FALSE(reader.EoF());
  Exec("insert into T(id) values (10)");
  ds->SetSql("insert into T(id) values (11)");
  ds->Execute();
  // The cursor must have kept its place through the other statements: the row after id 1 is id 2.
  reader.Next();
  EXPECT_EQ(reader.FieldText("id"), "2");
}

TEST_F(DataSet, PagingAndMoves) {
  Fill(5);
  auto d = qnNewDoc("<rows/>");
  ds->SetSql("select id from T order by id");
  // The first number is the rows to skip, the second the rows to give. Offsets count from 0, so
  // offset 2 is the third row, with id 3.
  ds->GetBcAsXml(2, 3, "r", d.get());
  EXPECT_EQ(d->XXmlContentString(),
            "<r offset=\"2\"><id>3</id></r><r offset=\"3\"><id>4</id></r><r offset=\"4\"><id>5</id></r>");
  auto e = qnNewDoc("<rows/>");
  ds->SetSql("select id from T order by id");
  // A count of 0 means no records, not all of them.
  ds->GetBcAsXml(0, 0, "r", e.get());
  EXPECT_EQ(e->XXmlContentString(), "");

  ds->SetSql("select id from T order by id");
  // Counting leaves the dataset on its first record, as BoF confirms.
  EXPECT_EQ(ds->RecordCount(), 5);
  EXPECT_TRUE(ds->BoF());
  // MoveBy answers the steps it could take. From the first of five rows that is 4 of the 10, and
  // it stops on the last record, not behind it.
  EXPECT_EQ(ds->MoveBy(10), 4);
  EXPECT_EQ(ds->FieldText("id"), "5");
  ds->First();
  EXPECT_EQ(ds->FieldText("id"), "1");
  ds->Last();
  EXPECT_EQ(ds->FieldText("id"), "5");
  // A single step back is refused, although First above could return to the start.
  EXPECT_THROW(ds->Prior(), Exception);

  // InitBias is cleared by any opening.
  ds->SetSql("select id from T order by id");
  ds->SetInitBias(3);
  ds->EoF();
  // EoF was already an opening and cleared the bias, so this Open begins at id 1.
  ds->Open();
  EXPECT_EQ(ds->FieldText("id"), "1");
  ds->SetSql("select id from T order by id");
  ds->SetInitBias(3);
  // Here Open is the first opening, so the bias still counts: three rows are skipped and id 4 is
  // current.
  ds->Open();
  EXPECT_EQ(ds->FieldText("id"), "4");
}

TEST_F(DataSet, SqlTextAndSettingsDisconnect) {
  ds->SetSql("  select id\nfrom T  ");
  // The outer blanks are dropped, and each line, the last one included, ends with CR LF.
  EXPECT_EQ(ds->Sql(), "select id\r\nfrom T\r\n");
  ds->EoF();
  ASSERT_TRUE(ds->Connected());
  // This comes out as the same stored text as before, yet setting it still disconnects.
  ds->SetSql("select id\nfrom T");
  EXPECT_FALSE(ds->Connected());
  ds->SetSql("");
  // The second call has nothing to replace. An empty text stays empty and gets no line end.
  ds->SetSql("");
  EXPECT_EQ(ds->Sql(), "");
  ds->SetSql("select id from T");
  ds->EoF();
  // Changing a connection setting disconnects too, even where only the case differs. The next EoF
  // connects again by itself.
  ds->SetUserName("sysdba");
  EXPECT_FALSE(ds->Connected());
  ds->EoF();
  EXPECT_TRUE(ds->Connected());
}

TEST_F(DataSet, EditBuffer) {
  Fill(2);
  ds->SetSql("select id, name from T order by id");
  EXPECT_THROW(ds->Edit(), Exception);  // no UpdateSql
  ds->SetUpdateSql("update T set name = :name where id = :id");
  ds->Edit();
  ds->SetFieldText("name", "x");
  // During an edit FieldText reads the buffer, not the record. The x is never written, as the EoF
  // below drops it.
  EXPECT_EQ(ds->FieldText("name"), "x");
  ds->EoF();  // ends the edit state
  try {
    ds->Post();
    FAIL();
  } catch (const Exception& E) {
    EXPECT_STREQ(E.what(), "Not in insert/edit mode");
  }
  // Post writes the buffer; the key comes from the current record.
  ds->Edit();
  ds->SetFieldText("name", "edited");
  // Post answers 0 here, not the number of rows, and returns the dataset to browsing.
  EXPECT_EQ(ds->Post(), 0);
  EXPECT_EQ(ds->State(), qsBrowse);
  // Count asks through another dataset, so it sees what reached the table and not what the buffer
  // holds.
  EXPECT_EQ(Count("where name = 'edited' and id = 1"), 1);
  // Inserting has its own statement beside UpdateSql. Here the id is set in the buffer as well, as
  // a new record has no key to lend.
  ds->SetInsertSql("insert into T(id, name) values (:id, :name)");
  ds->Insert();
  ds->SetFieldText("id", "7");
  ds->SetFieldText("name", "new");
  ds->Post();
  EXPECT_EQ(Count("where id = 7 and name = 'new'"), 1);
  ds->Insert();
  ds->SetFieldText("id", "8");
  // Cancel drops the buffer without running InsertSql, so id 8 never reaches the table.
  ds->Cancel();
  EXPECT_EQ(ds->State(), qsBrowse);
  EXPECT_EQ(Count("where id = 8"), 0);
  // Like Post, Cancel needs an edit or insert in progress.
  EXPECT_THROW(ds->Cancel(), Exception);
}

TEST_F(DataSet, AsyncOpenClosesTheCompletion) {
  Fill(4);
  TQnModule module(qnNoOwner);
  // The context is given the module as its owner, and the dataset below the completion, so the
  // test deletes neither.
  auto* context = new TQnContext(&module);
  TQnCompletion* completion = context->InitCompletion("c1", "", "", 0);
  auto* d = new TQnDataSet(completion);
  Attach(*d);
  d->SetSql("select id from T order by id");
  // Skipping one of the four rows and taking two gives ids 2 and 3, at offsets 1 and 2. These
  // settings must be in place before AsyncOpen.
  d->SetInitBias(1);
  d->SetInitCount(2);
  d->SetInitRecordTag("r");
  d->AsyncOpen();
  // Taken before Run starts the work, so the wait watches the shared state and not the completion
  // itself.
  const TQnCompletionRef state = completion->Shared();
  completion->Run(d);
  WaitDone(*state);
  // WaitDone also returns when its time is up, so the results below are read only once the state
  // is really done.
  ASSERT_TRUE(state->Done());
  EXPECT_EQ(completion->ResultValue(), "Done");
  EXPECT_EQ(completion->ErrorValue(), "");
  EXPECT_EQ(completion->Document()->XXmlContentString(),
            "<r offset=\"1\"><id>2</id></r><r offset=\"2\"><id>3</id></r>");
  // The asynchronous opening clears the bias as any other does.
  EXPECT_EQ(d->InitBias(), 0);
}

TEST_F(DataSet, AsyncOpenReportsErrors) {
  TQnModule module(qnNoOwner);
  auto* context = new TQnContext(&module);
  TQnCompletion* completion = context->InitCompletion("c1", "", "", 0);
  auto* d = new TQnDataSet(completion);
  Attach(*d);
  // T has no column named broken, so the opening fails in the worker. The error does not reach
  // this thread as an exception: the completion is closed all the same, with an empty result and
  // the message as its error value.
  d->SetSql("select broken from T");
  d->SetInitCount(2);
  d->AsyncOpen();
  const TQnCompletionRef state = completion->Shared();
  completion->Run(d);
  WaitDone(*state);
  ASSERT_TRUE(state->Done());
  EXPECT_EQ(completion->ResultValue(), "");
  // The server turns unquoted names into capitals, so its message says BROKEN.
  EXPECT_NE(completion->ErrorValue().find("BROKEN"), std::string::npos) << completion->ErrorValue();
}

TEST_F(DataSet, DbGetMapsQueryDocuments) {
  Exec("create table H (id integer, v varchar(10))");
  {
    TQnDataSet f(qnNoOwner);
    Attach(f);
    f.SetSql("insert into H values (:id, :v)");
    // One bracket holds all hundred inserts. Commit must come before EndUpdate, or none of the
    // rows would stay.
    f.BeginUpdate();
    for (int i = 1; i <= 100; ++i) {
      f.SetParam("id", std::to_string(i));
      f.SetParam("v", "v" + std::to_string(i));
      f.Execute();
    }
    f.Commit();
    f.EndUpdate();
  }
  const std::string conn = "<username>SYSDBA</username><password>" + Password() + "</password><path>" + Database() +
                           "</path><mode>Firebird</mode>";
  // Result is the offset of the first record given, not a count. A bias of -10 counts from the
  // end: of 100 rows it skips 90, so _row, which starts at 1, gives 91. In a mapping @n makes an
  // attribute and a/b nested elements; with no mapping each field becomes an element of its own
  // name inside record.
  struct Case {
    std::string Query;
    int Result;
    int Records;
    std::string First;
  } cases[] = {
      {"<q>" + conn + "<bias>-10</bias><sql><select>id, v</select><from>H</from><orderby>id</orderby></sql>"
       "<mapping><record>row</record><field><ds>_row</ds><xml>@n</xml></field><field><ds>v</ds><xml>a/b</xml></field>"
       "</mapping></q>",
       90, 10, "<row n=\"91\"><a><b>v91</b></a></row>"},
      {"<q>" + conn + "<sqlcommand>select id, v from H order by id</sqlcommand><count>2</count></q>", 0, 2,
       "<record><id>1</id><v>v1</v></record>"},
      {"<q>" + conn + "<sqlcommand>select id from H order by id</sqlcommand><bias>5</bias><count>1</count>"
       "<mapping><field><ds>id</ds><xml>@id</xml></field></mapping></q>",
       5, 1, "<record id=\"6\"/>"},
      {"<q>" + conn + "<sqlcommand>select id from H</sqlcommand><count>0</count></q>", 0, 0, ""},
  };
  for (const Case& c : cases) {
    auto q = qnNewDoc(c.Query);
    auto d = qnNewDoc("<data/>");
    EXPECT_EQ(qnDbGet(q.get(), d.get()), c.Result) << c.Query;
    EXPECT_EQ(d->Count("*"), c.Records) << c.Query;
    const std::string xml = d->XXmlContentString();
    // Only the start is compared, so First needs to hold just the first record. Where it is empty,
    // the count of records above is the real check.
    EXPECT_EQ(xml.substr(0, c.First.size()), c.First) << c.Query;
  }
  // Count 0 still connects and opens: a broken statement fails.
  auto q = qnNewDoc("<q>" + conn + "<sqlcommand>select nothing from H</sqlcommand><count>0</count></q>");
  auto d = qnNewDoc("<data/>");
  EXPECT_THROW(qnDbGet(q.get(), d.get()), Exception);
}

// The export's text route gives the bytes of the document route: names,
// values of every kind and NULL, escapes, every byte of a blob, a field name
// given twice (the first places the element, the last fills it), no record,
// and names the direct writer leaves to the document (a path, a prefix).
TEST_F(DataSet, XmlTextIsTheDocumentsText) {
  Exec("create table X (id integer, t varchar(60), b blob sub_type 0, f double precision, ts timestamp, d date)");
  // Every byte but NUL, control bytes included.
  std::string every;
  // The counter is an int because a byte would wrap after 255 and never reach 256.
  for (int b = 1; b < 256; ++b) every += static_cast<char>(b);
  ds->SetSql("insert into X values (:id, :t, :b, :f, :ts, :d)");
  const std::string rows[][3] = {{"1", "a&b<c>d\"e'f\r\n\tg ]]>", "2.5"},
                                 {"2", qnUtf8ToCp1250("Žluťoučký kůň"), "-1e-7"},
                                 {"3", "NULL", "NULL"}};
  for (const auto& r : rows) {
    ds->SetParam("id", r[0]);
    ds->SetParam("t", r[1]);
    ds->SetParam("f", r[2]);
    // Except in the third row, the blob repeats the text of t and adds every byte value, so it
    // mixes markup with control bytes.
    ds->SetBlobParam("b", r[0] == "3" ? std::string("NULL") : r[1] + every);
    if (r[0] == "3") {
      ds->SetParam("ts", "NULL");
      ds->SetParam("d", "NULL");
    } else {
      // One timestamp is at noon and one at midnight, so a time of zero is exported too.
      ds->SetParamDateTime("ts", r[0] == "1" ? 46000.5 : 46001);
      ds->SetParamDateTime("d", 46002);
    }
    ASSERT_EQ(ds->Execute(), 1);
  }
  // Each query goes through both routes. The second one sorts by column position, as two of its
  // columns are called id.
  struct Case {
    std::string Sql, Record;
  } cases[] = {
      {"select id, t, b, f, ts, d from X order by id", "r"},
      {"select id, t as id, f from X order by 1", qnUtf8ToCp1250("záznam")},
      {"select id, t from X where id < 0", "r"},
      {"select id from X order by id", "a/r"},
      {"select id from X order by id", "x:r"},
  };
  for (const Case& c : cases) {
    ds->SetSql(c.Sql);
    // A new document for each case, so the comparison covers the whole document, with nothing left
    // from the case before.
    TQnDocument d(qnNoOwner);
    ds->GetAsXml(c.Record, &d);
    ds->SetSql(c.Sql);  // runs it again
    EXPECT_EQ(ds->GetAsXmlText(c.Record), d.XmlString()) << c.Sql;
  }
  // What the text holds, read back.
  ds->SetSql("select id, t from X order by id");
  // Equal texts could still share a mistake, so the text is parsed and its values are compared
  // with those inserted.
  auto back = qnNewDoc(ds->GetAsXmlText("r"));
  EXPECT_EQ(back->Values("r[1]/t"), "a&b<c>d\"e'f\r\n\tg ]]>");
  EXPECT_EQ(back->Count("r"), 3);
  // Both routes' every byte reads back, and a document saved and loaded
  // again keeps it.
  ds->SetSql("select id, b from X where id = 2");
  auto bytes = qnNewDoc(ds->GetAsXmlText("r"));
  EXPECT_EQ(bytes->Values("r/b"), rows[1][1] + every);
  ds->SetSql("select id, b from X where id = 2");
  TQnDocument d(qnNoOwner);
  ds->GetAsXml("r", &d);
  const std::string file = (qnTestRoot() / "tmp" / "every.xml").string();
  d.SaveToFile(file);
  TQnDocument loaded(qnNoOwner);
  loaded.LoadFromFile(file);
  EXPECT_EQ(loaded.Values("r/b"), rows[1][1] + every);

  // A NUL fails either route by its field instead of arriving cut.
  ds->SetSql("update X set b = :b where id = 1");
  // The length must be given: four letters, the NUL and four letters make 9. Without it the string
  // would end at the NUL and only "kept" would be sent.
  ds->SetBlobParam("b", std::string("kept\0lost", 9));
  ASSERT_EQ(ds->Execute(), 1);
  const std::string refused = "Field B: a document value cannot hold the byte #0 (NUL)";
  for (const bool text : {false, true}) {
    ds->SetSql("select id, b from X order by id");
    TQnDocument d(qnNoOwner);
    try {
      if (text) ds->GetAsXmlText("r");
      else ds->GetAsXml("r", &d);
      // ADD_FAILURE goes on where FAIL would leave the test, so the second route is still tried.
      ADD_FAILURE() << "a NUL was taken, text route " << text;
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), refused) << "text route " << text;
    }
  }
}

// A "db" URL that carries its connection's password: the error of a value
// that is no document names the URL, with the password shown as "***";
// the document's DocPath keeps the URL as it was given.
TEST_F(DataSet, AnErrorShowingADbUrlNeverShowsItsPassword) {
  // Nothing stands between the slashes for a connection name, so the settings come from the
  // parameters. The query answers <a, an unfinished tag that cannot be parsed.
  const std::string url = "db:///value?user=SYSDBA&password=" + Password() + "&path=" + Database() +
                          "&mode=Firebird&sql=select '<a' from rdb$database";
  // The program's loader without its cache, which this test program lacks.
  const TQnDocLoadFromURL saved = DocLoadFromURL;
  DocLoadFromURL = [](const std::string& URL, bool) { return LoadUrlDirect(URL); };
  TQnDocument d(qnNoOwner);
  try {
    d.LoadFromURL(url, false);
    // FAIL would return from the test here and leave the replaced loader in place for the tests
    // after it.
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("XML parse error"), std::string::npos) << message;
    EXPECT_NE(message.find("db:///value?user=SYSDBA&password=***&path=" + Database()), std::string::npos) << message;
    EXPECT_EQ(message.find(Password()), std::string::npos) << message;
  }
  DocLoadFromURL = saved;
  EXPECT_EQ(d.DocPath(), url);
}

TEST_F(DataSet, DbUrlOfANamedConnection) {
  Fill(2);
  auto desktop = qnNewDoc("<connections><connection id=\"main\"><path>" + Database() +
                        "</path><user>SYSDBA</user><password>" + Password() +
                        "</password><mode>Firebird</mode></connection></connections>");
  // Puts the connection main into the pool, so the URLs below need only its name and carry no
  // settings.
  DbEngine->LoadConnections(desktop.get());
  EXPECT_EQ(qnDbConnectionCheck("main"), "");
  // The value form gives the first row's field alone, although the query has two rows.
  EXPECT_EQ(LoadUrlDirect("db://main/value?sql=select name from T order by id"), "n1");
  // The xml form gives all rows. The record parameter names their element, and dummy is the root.
  const std::string xml = LoadUrlDirect("db://main/xml?sql=select id, name from T order by id&record=r");
  EXPECT_EQ(xml, "<?xml version=\"1.0\" encoding=\"windows-1250\"?>\r\n"
                 "<dummy><r><id>1</id><name>n1</name></r><r><id>2</id><name>n2</name></r></dummy>");
  // A page whose values hold control bytes loads as a document.
  Exec("update T set name = 'esc' || ascii_char(27) || 'bell' || ascii_char(7) where id = 1");
  TQnDocument page(qnNoOwner);
  page.SetXmlString(LoadUrlDirect("db://main/xml?sql=select id, name from T order by id&record=r"));
  // The literal is split because a hex escape takes every hex digit that follows: joined, the b
  // and e of bell would belong to \x1B.
  EXPECT_EQ(page.Values("r[1]/name"), "esc\x1B" "bell\x07");
}

}  // namespace
}  // namespace qn
