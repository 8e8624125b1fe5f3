// The dataset as scripts see it: a script that writes and reads records
// through the registered members, and one that stores an object.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/rtl/rtlStreams.h"
#include "qn/host/qnEngineScripts.h"
#include "tests/net/sql/SqlFixture.h"

namespace qn {
namespace {

// Adds to the per-test database copy of SqlTest a way to run script text and catch what it prints.
// The database is reached only from inside the script, so a failure can come from the script
// bindings as well as from the dataset.
class SqlScript : public SqlTest {
 protected:
  // Uses is appended to three units that are always listed, so a test names just the unit of the
  // class it needs. The caller gets back everything the script wrote, with CR LF after each
  // WriteLn.
  std::string Run(const std::string& Uses, const std::string& Body) {
    // No owner is given, so the unique_ptr alone frees the script.
    auto script = std::make_unique<TQnEngineScript>(qnNoOwner);
    TStringStream output;
    // The stream must be in place before RunToEnd, since the script writes while it runs.
    script->StdOut = &output;
    script->SetSource("uses Classes, QnScript, QnDocument, " + Uses + ";\r\n" + Body);
    script->RunToEnd();
    return output.DataString();
  }
  // Builds script assignments for the object held in variable Var, with the same four settings as
  // SqlTest::Attach; the two have to stay in step. The values are pasted as they are between
  // single quotes, so they must not contain an apostrophe.
  std::string Settings(const std::string& Var) const {
    return "  " + Var + ".Path := '" + Database() + "';\r\n  " + Var + ".UserName := 'SYSDBA';\r\n  " + Var +
           ".Password := '" + Password() + "';\r\n  " + Var + ".ConnectionMode := 'Firebird';\r\n";
  }
};

// One insert statement runs three times with only its parameters changed. Execute gives the number
// of affected rows, hence the 1 in front of each name.
TEST_F(SqlScript, WritesAndReadsRecords) {
  const std::string out = Run("QnDataSet",
                              "var d: TQnDataSet; q: TQnDocument; i: Integer;\r\n"
                              "begin\r\n"
                              "  d := TQnDataSet.Create(ThisScript);\r\n" +
                                  Settings("d") +
                                  "  d.Sql := 'create table S (id integer, name varchar(20))';\r\n"
                                  "  d.Execute;\r\n"
                                  "  d.Sql := 'insert into S values (:id, :name)';\r\n"
                                  "  for i := 1 to 3 do begin\r\n"
                                  "    d.Params['id'] := IntToStr(i);\r\n"
                                  "    d.Params['name'] := 'n' + IntToStr(i);\r\n"
                                  "    WriteLn(IntToStr(d.Execute) + ' ' + d.Params['name']);\r\n"
                                  "  end;\r\n"
                                  "  d.Sql := 'select id, name from S order by id';\r\n"
                                  "  WriteLn(IntToStr(d.FieldCount) + ' ' + IntToStr(d.RecordCount));\r\n"
                                  "  WriteLn(d.Fields[1]);\r\n"
                                  "  while not d.EoF do begin\r\n"
                                  "    WriteLn(d.Values['id'] + '=' + d.Values['name']);\r\n"
                                  "    d.Next;\r\n"
                                  "  end;\r\n"
                                  "  q := TQnDocument.Create(ThisScript);\r\n"
                                  "  qnSqlToXml('select a from t where b = 1', q);\r\n"
                                  "  WriteLn(qnXmlToSql(q));\r\n"
                                  "  WriteLn(d.TryConnect);\r\n"
                                  "end.");
  // "0 3" shows FieldCount still 0 just after the select is set, while RecordCount gives 3. Fields
  // counts from zero, so Fields[1] is "name". The condition comes back from the XML form in
  // brackets, and the last empty line is TryConnect reporting no error.
  EXPECT_EQ(out, "1 n1\r\n1 n2\r\n1 n3\r\n0 3\r\nname\r\n1=n1\r\n2=n2\r\n3=n3\r\nselect a from t where (b = 1)\r\n\r\n");
}

TEST_F(SqlScript, StoresAnObject) {
  const std::string out = Run("QnDbObject",
                              "var o: TQnDbObject; d: TQnDocument;\r\n"
                              "begin\r\n"
                              "  o := TQnDbObject.Create(ThisScript);\r\n" +
                                  Settings("o") +
                                  "  d := TQnDocument.Create(ThisScript);\r\n"
                                  "  d.XmlString := '<a><b>x</b></a>';\r\n"
                                  "  WriteLn('[' + o.InsertDocument('c', '1', d) + ']');\r\n"
                                  "  WriteLn('[' + o.LoadDocument('c', '1', d) + '] ' + o.BaseTable);\r\n"
                                  "  WriteLn(o.ObjectToId(o.IdToObject('c(1)')));\r\n"
                                  "end.");
  // Empty brackets mean that the store call returned no error text. The last line is a round trip:
  // 'c(1)' becomes a numeric key and is turned back into the same text.
  EXPECT_EQ(out, "[]\r\n[] Obj\r\nc(1)\r\n");
}

}  // namespace
}  // namespace qn
