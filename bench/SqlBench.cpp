// A dataset's export of 100 000 records of 6 columns into a document
// (GetAsXml) beside, in the same run, a bare loop over the client layer
// (platform/db) that builds one libxml2 element per field with the same
// texts, and the server's own command-line client (isql-fb) reading the same
// records. Needs root (or sudo) for tools/firebird.sh, which runs a private
// server on 127.0.0.1:30535 for the run.
#include <benchmark/benchmark.h>
#include <libxml/tree.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/BenchRatios.h"
#include "platform/db/dbFirebird.h"
#include "platform/rtl/rtlNumbers.h"
#include "qn/common/qnCommon.h"
#include "qn/documents/qnDocuments.h"
#include "qn/net/qnDataSets.h"
#include "qn/net/qnDbConnections.h"

namespace qn {
namespace {

const std::string kPort = "30535";
const std::string kPassword = "qnTest";
const std::string kFolder = "/var/tmp/qnclient-firebird/" + kPort;
const std::string kFile = kFolder + "/data/tests/bench.fdb";
const std::string kDatabase = "127.0.0.1/" + kPort + ":" + kFile;
const char* const kSelect = "select a, b, c, d, e, f from B";

bool Prepare() {
  if (std::system((std::string(QN_SOURCE_DIR) + "/tools/firebird.sh start " + kPort + " >/dev/null").c_str()) != 0)
    return false;
  std::filesystem::copy_file(kFolder + "/data/template.fdb", kFile, std::filesystem::copy_options::overwrite_existing);
  if (const passwd* pw = getpwnam("firebird")) {
    if (chown(kFile.c_str(), pw->pw_uid, pw->pw_gid) != 0) return false;
  }
  const std::string fill =
      "printf 'create table B (a integer, b varchar(20), c double precision, d timestamp, e numeric(12,2), f "
      "varchar(40));\\ncommit;\\nset term ^;\\nexecute block as declare i integer = 0; begin while (i < 100000) do "
      "begin insert into B values (:i, \\047name \\047 || :i, :i / 7.0, \\0472024-01-01\\047, :i / 100.0, "
      "\\047a longer text of the record\\047); i = i + 1; end end^\\nset term ;^\\ncommit;\\n' | isql-fb -q -user "
      "SYSDBA -password " + kPassword + " " + kDatabase;
  return std::system(fill.c_str()) == 0;
}

void DataSetGetAsXml(benchmark::State& State) {
  for (auto _ : State) {
    TQnDataSet ds(qnNoOwner);
    ds.SetPath(kDatabase);
    ds.SetUserName("SYSDBA");
    ds.SetPassword(kPassword);
    ds.SetSql(kSelect);
    std::unique_ptr<TQnDocument> d(new TQnDocument(qnNoOwner));
    d->SetXmlString("<rows/>");
    ds.GetAsXml("r", d.get());
    benchmark::DoNotOptimize(d.get());
  }
}

void BareElements(benchmark::State& State) {
  TDbLink link;
  link.Connect({kDatabase, "SYSDBA", kPassword, ""});
  for (auto _ : State) {
    TDbQuery q;
    q.SetLink(&link);
    q.SetSql(kSelect);
    q.Open();
    xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
    xmlNodePtr root = xmlNewNode(nullptr, BAD_CAST "rows");
    xmlDocSetRootElement(doc, root);
    const char* names[] = {"a", "b", "c", "d", "e", "f"};
    while (!q.EoF()) {
      xmlNodePtr r = xmlNewChild(root, nullptr, BAD_CAST "r", nullptr);
      for (int i = 0; i < 6; ++i) {
        std::string text;
        switch (q.FieldKind(i)) {
          case TDbFieldKind::Text:
            text = q.AsBytes(i);
            break;
          case TDbFieldKind::Integer: {
            int scale;
            text = qnIntToStr(q.AsScaled(i, scale));
            break;
          }
          default:
            text = qnFloatToStr(q.AsDouble(i));
        }
        xmlNewTextChild(r, nullptr, BAD_CAST names[i], BAD_CAST text.c_str());
      }
      q.Next();
    }
    xmlFreeDoc(doc);
    q.SetLink(nullptr);
  }
}

void IsqlRead(benchmark::State& State) {
  const std::string cmd = "printf 'set heading off;\\n" + std::string(kSelect) +
                          ";\\n' | isql-fb -q -user SYSDBA -password " + kPassword + " " + kDatabase + " >/dev/null";
  for (auto _ : State)
    if (std::system(cmd.c_str()) != 0) State.SkipWithError("isql-fb failed");
}

}  // namespace
}  // namespace qn

int main(int argc, char** argv) {
  using namespace qn;
  QCoreApplication app(argc, argv);
  qnInitializeUnits({qnCommonUnit, qnDocumentsUnit, qnDbConnectionsUnit, qnDataSetsUnit});
  if (!Prepare()) {
    std::fprintf(stderr, "the Firebird server or the records could not be prepared\n");
    return 1;
  }
  benchmark::RegisterBenchmark("dataset/GetAsXml-100k", DataSetGetAsXml)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("bare/elements-100k", BareElements)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("isql/read-100k", IsqlRead)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("GetAsXml / bare loop with elements", "dataset/GetAsXml-100k", "bare/elements-100k");
  reporter.PrintRatio("GetAsXml / isql-fb", "dataset/GetAsXml-100k", "isql/read-100k");
  std::error_code ignore;
  std::filesystem::remove(kFile, ignore);
  qnFinalizeUnits();
  return 0;
}
