// Each test attaches a copy of the template database of the fixture's
// server (tools/firebird.sh): the copy belongs to the firebird user, lives
// in the server's folder and is removed after the test, with the pool.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace qn {

class TQnDataSet;
class TQnDocument;

// A new document without owner holding Xml.
std::unique_ptr<TQnDocument> qnNewDoc(const std::string& Xml);

class SqlTest : public ::testing::Test {
 public:
  static std::string Port();
  static std::string Password();

 protected:
  void SetUp() override;
  void TearDown() override;
  // "127.0.0.1/port:/folder/copy.fdb".
  const std::string& Database() const { return FDatabase; }
  const std::string& File() const { return FFile; }
  // Settings of an anonymous connection to the copy as SYSDBA.
  void Attach(TQnDataSet& D) const;
  // Runs a command on its own dataset.
  void Exec(const std::string& Sql) const;

 private:
  std::string FDatabase;
  std::string FFile;
};

}  // namespace qn
