/*
 * Gives every SQL test a database of its own by copying a template file before the test and
 * deleting the copy afterwards. SetUp builds the connection string that Attach later puts into a
 * dataset, so Attach and Exec work only after it has run. Port, password and root folder come from
 * environment variables with defaults, and must match the running server.
 */
#include "tests/net/sql/SqlFixture.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "qn/documents/qnDocuments.h"
#include "qn/net/qnDataSets.h"
#include "qn/net/qnDbConnections.h"

namespace qn {

namespace {

std::string Env(const char* Name, const char* Default) {
  const char* v = std::getenv(Name);
  // A variable that is set but empty counts as unset.
  return v && *v ? v : Default;
}

std::string Folder() { return Env("QN_FIREBIRD_ROOT", "/var/tmp/qnclient-firebird") + "/" + SqlTest::Port(); }

}  // namespace

std::unique_ptr<TQnDocument> qnNewDoc(const std::string& Xml) {
  std::unique_ptr<TQnDocument> d(new TQnDocument(qnNoOwner));
  d->SetXmlString(Xml);
  return d;
}

std::string SqlTest::Port() { return Env("QN_FIREBIRD_PORT", "30533"); }
std::string SqlTest::Password() { return Env("QN_FIREBIRD_PASSWORD", "qnTest"); }

void SqlTest::SetUp() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // The process id keeps parallel runs of the same test from sharing a file.
  const std::string name = std::string(info->test_suite_name()) + "-" + info->name() + "-" + std::to_string(getpid());
  FFile = Folder() + "/data/tests/" + name + ".fdb";
  std::filesystem::copy_file(Folder() + "/data/template.fdb", FFile,
                             std::filesystem::copy_options::overwrite_existing);
  // The server opens the file under its own account, so the copy is handed to it. Without such a
  // user this step is skipped.
  if (const passwd* pw = getpwnam("firebird")) {
    ASSERT_EQ(chown(FFile.c_str(), pw->pw_uid, pw->pw_gid), 0);
  }
  FDatabase = "127.0.0.1/" + Port() + ":" + FFile;
}

void SqlTest::TearDown() {
  // Pooled connections would otherwise keep the file open while it is removed.
  if (DbEngine) DbEngine->ResetConnections();
  std::error_code ignore;
  // The error code overload does not throw, so a file already gone does not fail the test.
  std::filesystem::remove(FFile, ignore);
}

void SqlTest::Attach(TQnDataSet& D) const {
  D.SetPath(FDatabase);
  D.SetUserName("SYSDBA");
  D.SetPassword(Password());
  D.SetConnectionMode("Firebird");
}

void SqlTest::Exec(const std::string& Sql) const {
  TQnDataSet d(qnNoOwner);
  Attach(d);
  d.SetSql(Sql);
  d.Execute();
}

}  // namespace qn
