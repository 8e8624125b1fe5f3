// A dataset's export of 100 000 records of 6 columns into a document
// (GetAsXml) and as XML text (GetAsXmlText, what a "db:" URL answers)
// beside, in the same run, a bare loop over the client layer (platform/db)
// that builds one libxml2 element per field with the same texts, and the
// server's own command-line client (isql-fb) reading the same records. After
// the timings, each route's peak memory (the growth of the resident set,
// measured once) beside the XML text's size and isql-fb's whole process.
// Needs root (or sudo) for tools/firebird.sh, which runs a private server on
// 127.0.0.1:30535 for the run.
#include <benchmark/benchmark.h>
#include <libxml/tree.h>
#include <grp.h>
#include <malloc.h>
#include <pwd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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

// The dataset of every route: the records as SYSDBA.
void Configure(TQnDataSet& D) {
  D.SetPath(kDatabase);
  D.SetUserName("SYSDBA");
  D.SetPassword(kPassword);
  D.SetSql(kSelect);
}

void DataSetGetAsXml(benchmark::State& State) {
  for (auto _ : State) {
    TQnDataSet ds(qnNoOwner);
    Configure(ds);
    std::unique_ptr<TQnDocument> d(new TQnDocument(qnNoOwner));
    d->SetXmlString("<rows/>");
    ds.GetAsXml("r", d.get());
    benchmark::DoNotOptimize(d.get());
  }
}

std::string XmlText() {
  TQnDataSet ds(qnNoOwner);
  Configure(ds);
  return ds.GetAsXmlText("r");
}

void DataSetXmlText(benchmark::State& State) {
  for (auto _ : State) {
    std::string text = XmlText();
    benchmark::DoNotOptimize(text.data());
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

// A line "Name: N kB" of /proc/self/status, in bytes.
double StatusBytes(const char* Name) {
  std::ifstream f("/proc/self/status");
  std::string key;
  while (f >> key) {
    if (key == std::string(Name) + ":") {
      double kb = 0;
      f >> kb;
      return kb * 1024;
    }
    std::getline(f, key);
  }
  return 0;
}

// How far the resident set grows above its start while Work runs: the
// freed heap is given back first and the high-water mark reset.
double PeakGrowth(const std::function<void()>& Work) {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  const double start = StatusBytes("VmRSS");
  Work();
  return StatusBytes("VmHWM") - start;
}

// isql-fb's own peak resident set reading the records, as GNU time reports
// it for the process it starts (a child of this process would carry this
// process's own peak into its count).
double IsqlPeak() {
  const std::string input = kFolder + "/bench-select.sql";
  const std::string report = kFolder + "/bench-isql-peak";
  std::ofstream(input) << "set heading off;\n" << kSelect << ";\n";
  const std::string cmd = "/usr/bin/time -f %M -o " + report + " isql-fb -q -user SYSDBA -password " + kPassword +
                          " -i " + input + " " + kDatabase + " >/dev/null";
  double kb = 0;
  if (std::system(cmd.c_str()) == 0) std::ifstream(report) >> kb;
  std::filesystem::remove(input);
  std::filesystem::remove(report);
  return kb * 1024;
}

void PrintMemory() {
  const double mb = 1024.0 * 1024.0;
  std::size_t size = 0;
  const double text = PeakGrowth([&] { size = XmlText().size(); });
  const double document = PeakGrowth([] {
    TQnDataSet ds(qnNoOwner);
    Configure(ds);
    std::unique_ptr<TQnDocument> d(new TQnDocument(qnNoOwner));
    d->SetXmlString("<rows/>");
    ds.GetAsXml("r", d.get());
  });
  const double isql = IsqlPeak();
  std::printf("memory %-38s %.1f MB\n", "XML text", size / mb);
  std::printf("memory %-38s %.1f MB\n", "peak of GetAsXmlText", text / mb);
  std::printf("memory %-38s %.1f MB\n", "peak of GetAsXml", document / mb);
  std::printf("memory %-38s %.1f MB\n", "isql-fb, whole process", isql / mb);
  std::printf("ratio %-38s %.2f\n", "GetAsXmlText peak / XML text", text / static_cast<double>(size));
  std::printf("ratio %-38s %.2f\n", "GetAsXml peak / XML text", document / static_cast<double>(size));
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
  benchmark::RegisterBenchmark("dataset/GetAsXmlText-100k", DataSetXmlText)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("bare/elements-100k", BareElements)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("isql/read-100k", IsqlRead)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("GetAsXml / bare loop with elements", "dataset/GetAsXml-100k", "bare/elements-100k");
  reporter.PrintRatio("GetAsXml / isql-fb", "dataset/GetAsXml-100k", "isql/read-100k");
  reporter.PrintRatio("GetAsXmlText / isql-fb", "dataset/GetAsXmlText-100k", "isql/read-100k");
  PrintMemory();
  std::error_code ignore;
  std::filesystem::remove(kFile, ignore);
  qnFinalizeUnits();
  return 0;
}
