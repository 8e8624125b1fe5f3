// "db", "affinity", "server" and "smartfile" URLs through the seams that the
// data-access and server units fill: small fakes check what the loader sends.
#include <gtest/gtest.h>

#include <map>

#include "qn/documents/qnDocs.h"
#include "qn/documents/qnDocuments.h"
#include "tests/documents/LoaderTestSupport.h"

namespace qn::test {
namespace {

// --- a dataset of fixed rows that records what it was given

std::vector<std::string> gDataSetLog;
// Each row keeps its fields as an ordered list of pairs, not a map, because FieldName looks a
// column up by position. The fakes read this global at the time of each call, so a test must fill
// it before it loads.
std::vector<std::vector<std::pair<std::string, std::string>>> gRows;

// Setters only write "Name=value" lines to the shared log, in call order. Reading walks gRows with
// FRow, which moves forward only, so one instance delivers its rows once.
class TFakeDataSet : public TQnLoaderDataSet {
 public:
  // The log line lets a test see that the loader destroys the dataset, and at what point relative
  // to the setters.
  ~TFakeDataSet() override { gDataSetLog.push_back("freed"); }
  void SetConnection(const std::string& V) override { Log("Connection", V); }
  void SetUserName(const std::string& V) override { Log("UserName", V); }
  void SetPassword(const std::string& V) override { Log("Password", V); }
  void SetRole(const std::string& V) override { Log("Role", V); }
  void SetPath(const std::string& V) override { Log("Path", V); }
  void SetConnectionMode(const std::string& V) override { Log("ConnectionMode", V); }
  void SetSql(const std::string& V) override { Log("Sql", V); }
  // True at once when gRows is empty. FieldName and FieldText index gRows[FRow] unchecked, so they
  // may be called only while this is false.
  bool EoF() override { return FRow >= gRows.size(); }
  // Adds one element per remaining row and leaves the cursor at the end. Values go into the markup
  // unescaped, so test rows must not contain characters such as "<" or "&".
  void GetAsXml(const std::string& RecordName, TQnDocument* Document) override {
    for (; FRow < gRows.size(); ++FRow) {
      std::string xml = "<" + RecordName + ">";
      for (const auto& [name, value] : gRows[FRow]) xml += "<" + name + ">" + value + "</" + name + ">";
      xml += "</" + RecordName + ">";
      std::unique_ptr<TQnDocument> row(new TQnDocument(qnNoOwner));
      row->SetXmlString(xml);
      Document->XAddChild(row.get());
    }
  }
  // Shares the cursor with GetAsXml, so a second call on the same instance would find no rows
  // left.
  std::string GetAsXmlText(const std::string& RecordName) override {
    std::unique_ptr<TQnDocument> doc(new TQnDocument(qnNoOwner));
    GetAsXml(RecordName, doc.get());
    return doc->XmlString();
  }
  std::string FieldName(int Index) override { return gRows[FRow][static_cast<size_t>(Index)].first; }
  // Takes the first pair whose name matches exactly, letter case included; an unknown name gives
  // an empty string.
  std::string FieldText(const std::string& Name) override {
    for (const auto& [name, value] : gRows[FRow])
      if (name == Name) return value;
    return {};
  }

 private:
  static void Log(const char* Name, const std::string& V) { gDataSetLog.push_back(std::string(Name) + "=" + V); }
  size_t FRow = 0;
};

// A new instance per call starts again at row 0, while the rows and the log stay shared.
std::unique_ptr<TQnLoaderDataSet> MakeFakeDataSet() { return std::make_unique<TFakeDataSet>(); }

class DocLoaderDb : public ::testing::Test {
 protected:
  void SetUp() override {
    gDataSetLog.clear();
    gRows = {{{"id", "1"}, {"name", "Novák"}}, {{"id", "2"}, {"name", "Dvořák"}}};
    CreateDataSetHook = MakeFakeDataSet;
  }
  void TearDown() override { CreateDataSetHook = nullptr; }
};

TEST_F(DocLoaderDb, XmlMethodPassesEveryParameter) {
  const std::string text = LoadUrlDirect(
      "db://main/XML?user=sysdba&password=pa%26ss&role=r&path=%2Fdata%2Fdb.fdb&mode=Firebird"
      "&sql=select+*+from+t&record=row");
  // Comparing the whole log fixes the order of the setters as well as the values. The decoding
  // shows too: %26 becomes "&" inside the password without starting a new parameter, %2F becomes
  // "/" and "+" a space. "freed" comes last, before LoadUrlDirect has returned.
  EXPECT_EQ(gDataSetLog, (std::vector<std::string>{"Connection=main", "UserName=sysdba", "Password=pa&ss", "Role=r",
                                                   "Path=/data/db.fdb", "ConnectionMode=Firebird",
                                                   "Sql=select * from t", "freed"}));
  TQnDocument doc(qnNoOwner);
  doc.SetXmlString(text);
  EXPECT_EQ(doc.Count("//row"), 2);
  EXPECT_EQ(doc.Values("row[2]/id"), "2");
}

TEST_F(DocLoaderDb, ValueMethodAndDefaults) {
  struct TCase {
    const char* Url;
    bool Empty;
    const char* Expected;
  } cases[] = {
      {"db:///value?sql=select+name+from+t", false, "1"},
      {"db://pool/value?sql=x", true, ""},
  };
  for (const TCase& c : cases) {
    // The rows stay cleared for later cases, so the case without rows has to come last. The first
    // case expects "1", the first field of the first row, since the fake does not interpret the
    // SQL.
    if (c.Empty) gRows.clear();
    EXPECT_EQ(LoadUrlDirect(c.Url), c.Expected) << c.Url;
  }
  // The connection may be empty, absent parameters are empty, the record
  // element defaults to "record".
  gDataSetLog.clear();
  gRows = {{{"a", "x"}}};
  TQnDocument doc(qnNoOwner);
  doc.SetXmlString(LoadUrlDirect("db:///xml?sql=s"));
  EXPECT_EQ(doc.Count("//record"), 1);
  // The log was cleared before this load, so indexes 0 and 1 are its first two setters; both are
  // called even though the URL gives neither value.
  EXPECT_EQ(gDataSetLog[0], "Connection=");
  EXPECT_EQ(gDataSetLog[1], "UserName=");
}

TEST_F(DocLoaderDb, ErrorsOfTheUrl) {
  struct TCase {
    const char* Url;
    const char* Message;
  } cases[] = {
      {"db:main/xml?sql=x", "Illegal db URL"},
      {"db://main/xml", "Illegal db URL"},
      {"db://main/?sql=x", "Illegal db URL"},
      {"db://main/rows?sql=x", "Unknown db url method"},
  };
  // The fixture's hook is still set here, so these messages come from the URL checks: no "//", no
  // sql, no method, then an unknown method.
  for (const TCase& c : cases) EXPECT_EQ(ErrorOf([&] { LoadUrlDirect(c.Url); }), c.Message) << c.Url;
  CreateDataSetHook = nullptr;
  EXPECT_EQ(ErrorOf([] { LoadUrlDirect("db://main/xml?sql=x"); }), "Method CreateDataSet not implemented/linked");
}

// --- application-server requests

struct TRequestSeen {
  // The request is kept as text, so it can be compared after the loader's call has ended.
  std::string Affinity, Caption, Request;
  int Timeout = 0;
};
std::vector<TRequestSeen> gRequests;
// Returned by both fakes; empty means success.
std::string gReplyError;

std::string FakeBinary(const std::string& Affinity, const std::string& Caption, TQnDocument* Request, int Timeout,
                       std::string& Data) {
  gRequests.push_back({Affinity, Caption, Body(*Request), Timeout});
  // Data is filled even when an error is returned, so the failure test shows that the loader goes
  // by the returned text.
  Data = "binary\x01\x02" + Request->Values("path");
  return gReplyError;
}

std::string FakeRequest2(const std::string& Affinity, const std::string& Caption, TQnDocument* Request,
                         TQnDocument* Data, int Timeout) {
  gRequests.push_back({Affinity, Caption, Body(*Request), Timeout});
  Data->SetXmlString("<reply><file>" + Request->Values("file") + "</file></reply>");
  return gReplyError;
}

class DocLoaderServer : public ::testing::Test {
 protected:
  // The hooks are left unset, which lets the failure test check the unlinked messages before it
  // installs the fakes.
  void SetUp() override {
    gRequests.clear();
    gReplyError.clear();
  }
  void TearDown() override {
    DatobotRequestBinaryHook = nullptr;
    DatobotRequest2Hook = nullptr;
  }
};

TEST_F(DocLoaderServer, WhatEachSchemeSends) {
  DatobotRequestBinaryHook = FakeBinary;
  DatobotRequest2Hook = FakeRequest2;
  // For affinity URLs the first path step becomes the affinity and the rest the file:
  // "/lab/dir\x.xml" gives "lab" and "/dir/x.xml". The caption keeps the backslash, the request
  // does not. The other schemes use "default".
  struct TCase {
    const char* Url;
    const char* Affinity;
    const char* Caption;
    const char* Request;
    std::string Text;
  } cases[] = {
      {"affinity:/lab/dir\\x.xml", "lab", "Reading file /dir\\x.xml",
       "<job _binary=\"1\" _select=\"file\"><path>/dir/x.xml</path></job>", "binary\x01\x02/dir/x.xml"},
      {"AFFINITY:main/a.bin", "main", "Reading file /a.bin",
       "<job _binary=\"1\" _select=\"file\"><path>/a.bin</path></job>", "binary\x01\x02/a.bin"},
      {"server:/forms/f.xml", "default", "Reading file /forms/f.xml",
       "<job _binary=\"1\" _select=\"file\"><path>/forms/f.xml</path></job>", "binary\x01\x02/forms/f.xml"},
      {"smartfile:/s/t.xml", "default", "Reading file /s/t.xml",
       "<job _select=\"smartfile\"><file>/s/t.xml</file></job>", kDecl + "<reply><file>/s/t.xml</file></reply>"},
  };
  for (const TCase& c : cases) {
    gRequests.clear();
    EXPECT_EQ(LoadUrlDirect(c.Url), c.Text) << c.Url;
    // With the list cleared for each case, a size of 1 means exactly one request per load; ASSERT
    // guards the indexing below.
    ASSERT_EQ(gRequests.size(), 1u) << c.Url;
    EXPECT_EQ(gRequests[0].Affinity, c.Affinity) << c.Url;
    EXPECT_EQ(gRequests[0].Caption, c.Caption) << c.Url;
    EXPECT_EQ(gRequests[0].Request, c.Request) << c.Url;
    EXPECT_EQ(gRequests[0].Timeout, 5000) << c.Url;
  }
}

TEST_F(DocLoaderServer, FailuresNameTheFile) {
  EXPECT_EQ(ErrorOf([] { LoadUrlDirect("server:/x.xml"); }), "Method qnDatobotRequestBinary not implemented/linked");
  EXPECT_EQ(ErrorOf([] { LoadUrlDirect("smartfile:/x.xml"); }), "Method qnDatobotRequest2 not implemented/linked");
  DatobotRequestBinaryHook = FakeBinary;
  DatobotRequest2Hook = FakeRequest2;
  // The reply's text follows the loader's own line after a CRLF, and the file is named without its
  // affinity step.
  gReplyError = "Cannot find affinity lab";
  EXPECT_EQ(ErrorOf([] { LoadUrlDirect("affinity:/lab/x.xml"); }),
            "Error reading file /x.xml\r\nCannot find affinity lab");
  EXPECT_EQ(ErrorOf([] { LoadUrlDirect("smartfile:/y.xml"); }),
            "Error reading file /y.xml\r\nCannot find affinity lab");
}

}  // namespace
}  // namespace qn::test
