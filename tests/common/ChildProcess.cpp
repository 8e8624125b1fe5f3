// See ChildProcess.h.
#include "tests/common/ChildProcess.h"

#include <gtest/gtest.h>

#include <QProcess>

#include "qn/common/qnCommon.h"
#include "qn/common/qnZips.h"

// Runs a program to its end and turns its standard output into lines or a name and value map, with
// failures of the child reported as test failures. RunChild builds on RunChildLines;
// SaveWithWriter starts no child and does its work in the calling process.
std::vector<std::string> RunChildLines(const std::filesystem::path& Folder, const std::string& Program,
                                       const std::vector<std::string>& Args) {
  QStringList args;
  for (const std::string& a : Args) args << QString::fromStdString(a);
  QProcess child;
  child.setWorkingDirectory(QString::fromStdString(Folder.string()));
  child.start(QString::fromStdString(Program), args);
  // The wait is limited to 60000 ms. A failed expectation does not leave the function, so the
  // output read so far is still answered.
  EXPECT_TRUE(child.waitForFinished(60000)) << "the child did not end";
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
  std::vector<std::string> lines;
  // Empty pieces are dropped, among them the one that split leaves after the last line break.
  for (const QByteArray& line : child.readAllStandardOutput().split('\n'))
    if (!line.isEmpty()) lines.push_back(line.toStdString());
  return lines;
}

std::map<std::string, std::string> RunChild(const std::filesystem::path& Folder, const std::string& Program,
                                            const std::vector<std::string>& Args) {
  std::map<std::string, std::string> values;
  for (const std::string& line : RunChildLines(Folder, Program, Args)) {
    const size_t eq = line.find('=');
    // The first "=" splits, so "a=b=c" gives a the value "b=c"; a repeated name keeps its last
    // value.
    values[line.substr(0, eq)] = eq == std::string::npos ? std::string() : line.substr(eq + 1);
  }
  return values;
}

std::string SaveWithWriter(const std::string& Writer, const std::string& Path, const std::string& Text) {
  try {
    if (Writer == "qnStringToFile") qn::qnStringToFile(Path, Text);
    else if (Writer == "qnStringToFile2") qn::qnStringToFile2(Path, Text);
    else if (Writer == "qnWriteFile") qn::qnWriteFile(Path, Text);
    else if (Writer == "qnSafeWriteFile") qn::qnSafeWriteFile(Path, Text);
    else return "error: no writer " + Writer;
  } catch (const qn::Exception& e) {
    return "error: " + e.Message();
  }
  return "saved";
}
