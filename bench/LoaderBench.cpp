// The embedded archive's start-up cost against plain zlib on the same 4 MB
// archive: taking the archive from a current preload copy (check value,
// compressed entry, copy and digest record read; MD5 and two SHA-256
// computed), and inflating it afresh (which also rewrites the copy), each
// against one in-memory inflate of the same stream. A lookup of the last
// entry of the archive is measured too. The ratios are printed at the end.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/BenchRatios.h"
#include "qn/common/qnCommon.h"
#include "qn/common/qnZips.h"
#include "qn/documents/qnDocs.h"
#include "qn/documents/qnDocuments.h"

namespace {

using namespace qn;
namespace fs = std::filesystem;

fs::path gFolder;
std::string gPacked;
size_t gTextSize = 0;

// A program file whose archive holds 400 forms of about 10 kB in 20
// folders, made by the packer.
void MakeProgram() {
  char tmpl[] = "/tmp/qnloaderbench-XXXXXX";
  gFolder = mkdtemp(tmpl);
  setenv("XDG_CACHE_HOME", (gFolder / "cache").c_str(), 1);
  const fs::path app = gFolder / "app";
  for (int f = 0; f < 20; ++f) {
    fs::create_directories(app / ("folder" + std::to_string(f)));
    for (int i = 0; i < 20; ++i) {
      std::string body = "<form id=\"" + std::to_string(i) + "\">";
      for (int k = 0; body.size() < 10000; ++k) body += "<field name=\"f" + std::to_string(k * 7919 % 1000) + "\"/>";
      body += "</form>";
      std::ofstream(app / ("folder" + std::to_string(f)) / ("form" + std::to_string(i) + ".xml")) << body;
    }
  }
  std::ofstream(gFolder / "app.exe") << "image";
  const std::string packer = fs::path(QN_SOURCE_DIR) / "tools" / "qnpack.py";
  const std::string cmd = "/usr/bin/python3 '" + packer + "' embed '" + (gFolder / "app.exe").string() + "' '" + app.string() + "'";
  if (std::system(cmd.c_str()) != 0) std::abort();
  qnParseCommandLine({"/opt/qn/qnclient", "-S" + (gFolder / "app.exe").string()});
  gPacked = ReadArchivePath("self.exe!$L$F$S$");
  gTextSize = qnDecompressString(gPacked).size();
}

void ArchiveFromCopy(benchmark::State& State) {
  PreloadArchiveIndex();  // makes the copy
  for (auto _ : State) {
    qnFreeArchive();
    PreloadArchiveIndex();
  }
}

void ArchiveInflated(benchmark::State& State) {
  for (auto _ : State) {
    qnFreeArchive();
    fs::remove(qnPreloadFileName());
    PreloadArchiveIndex();
  }
}

void InflateZlib(benchmark::State& State) {
  std::string out(gTextSize, '\0');
  for (auto _ : State) {
    uLongf size = static_cast<uLongf>(out.size());
    uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(gPacked.data()),
               static_cast<uLong>(gPacked.size()));
    benchmark::DoNotOptimize(out.data());
  }
}

void InflateOurs(benchmark::State& State) {
  for (auto _ : State) benchmark::DoNotOptimize(qnDecompressString(gPacked).size());
}

void LookupLastEntry(benchmark::State& State) {
  PreloadArchiveIndex();
  std::string content;
  for (auto _ : State) benchmark::DoNotOptimize(FindArchiveEntry("folder19/form19.xml", content));
}

BENCHMARK(ArchiveFromCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(ArchiveInflated)->Unit(benchmark::kMillisecond);
BENCHMARK(InflateZlib)->Unit(benchmark::kMillisecond);
BENCHMARK(InflateOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(LookupLastEntry)->Unit(benchmark::kMicrosecond);


}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  qnInitializeUnits({qnCommonUnit, qnDocumentsUnit, qnDocsUnit});
  MakeProgram();
  benchmark::Initialize(&argc, argv);
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nArchive start-up / one zlib inflate (same run, %zu-byte archive):\n", gTextSize);
  reporter.PrintRatio("from the preload copy", "ArchiveFromCopy", "InflateZlib");
  reporter.PrintRatio("inflated, copy rewritten", "ArchiveInflated", "InflateZlib");
  reporter.PrintRatio("qnDecompressString alone", "InflateOurs", "InflateZlib");
  benchmark::Shutdown();
  qnFinalizeUnits();
  fs::remove_all(gFolder);
  return 0;
}
