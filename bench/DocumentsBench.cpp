// The document model against raw libxml2 on the same 10 MB document:
// loading (our parse with entity loader, encoding handling and attach,
// against xmlReadMemory), saving (our code-page-1250 serializer against
// xmlDocDumpMemoryEnc), and 100 000 DocAccessPath/DocRelease pairs against
// as many evaluations of the same compiled XPath on a reused libxml2
// context; loading once more with a control byte in every record, which
// takes the reader's stand-ins. The ratios (ours / libxml2) are printed at
// the end.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>

#include <cstdio>
#include <string>

#include "bench/BenchRatios.h"
#include "platform/rtl/rtlCodePage.h"
#include "qn/common/qnCommon.h"
#include "qn/documents/qnDocuments.h"

namespace {

using namespace qn;

// About 10 MB of records with Czech text, attributes and mixed nesting, in
// code page 1250 as the system keeps its texts.
const std::string& Document() {
  static const std::string text = [] {
    const std::string name = qnUtf8ToCp1250("Příliš žluťoučký kůň úpěl ďábelské ódy");
    std::string s = "<?xml version=\"1.0\" encoding=\"windows-1250\"?>\r\n<data>";
    for (int i = 0; s.size() < 10'000'000; ++i) {
      const std::string n = std::to_string(i);
      s += "\r\n  <rec id=\"" + n + "\" kind=\"k" + std::to_string(i % 7) + "\"><name>" + name + " " + n +
           "</name><value>" + std::to_string(i * 3) + ".25</value><note>a &amp; b &lt; c</note>"
           "<items><i>1</i><i>2</i><i>3</i></items></rec>";
    }
    s += "\r\n</data>";
    return s;
  }();
  return text;
}

void LoadOurs(benchmark::State& State) {
  TQnDocument d(qnNoOwner);
  for (auto _ : State) d.SetXmlString(Document());
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Document().size()));
}

// The same document with a control byte in every note, as values may hold
// them: read through the stand-ins.
const std::string& DocumentWithControlBytes() {
  static const std::string text = [] {
    std::string s = Document();
    const std::string from = "a &amp; b";
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + from.size())) s[at + 1] = '\x01';
    return s;
  }();
  return text;
}

void LoadOursWithControlBytes(benchmark::State& State) {
  TQnDocument d(qnNoOwner);
  for (auto _ : State) d.SetXmlString(DocumentWithControlBytes());
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * DocumentWithControlBytes().size()));
}

void LoadLibxml2(benchmark::State& State) {
  for (auto _ : State) {
    xmlDocPtr doc = xmlReadMemory(Document().data(), static_cast<int>(Document().size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOENT);
    benchmark::DoNotOptimize(doc);
    xmlFreeDoc(doc);
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Document().size()));
}

void SaveOurs(benchmark::State& State) {
  TQnDocument d(qnNoOwner);
  d.SetXmlString(Document());
  for (auto _ : State) {
    std::string s = d.XmlString();
    benchmark::DoNotOptimize(s.data());
  }
}

void SaveLibxml2(benchmark::State& State) {
  xmlDocPtr doc = xmlReadMemory(Document().data(), static_cast<int>(Document().size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOENT);
  for (auto _ : State) {
    xmlChar* out = nullptr;
    int len = 0;
    xmlDocDumpMemoryEnc(doc, &out, &len, "windows-1250");
    benchmark::DoNotOptimize(out);
    xmlFree(out);
  }
  xmlFreeDoc(doc);
}

constexpr int kPairs = 100'000;
const char* const kPath = "rec[7]/name";

void AccessOurs(benchmark::State& State) {
  TQnDocument d(qnNoOwner);
  d.SetXmlString("<data>" + [] {
    std::string s;
    for (int i = 0; i < 20; ++i) s += "<rec><name>n</name></rec>";
    return s;
  }() + "</data>");
  for (auto _ : State)
    for (int i = 0; i < kPairs; ++i) {
      d.DocAccessPath(kPath);
      benchmark::DoNotOptimize(d.XCount());
      d.DocRelease();
    }
}

void AccessLibxml2(benchmark::State& State) {
  std::string text = "<data>";
  for (int i = 0; i < 20; ++i) text += "<rec><name>n</name></rec>";
  text += "</data>";
  xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NONET);
  xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
  xmlXPathCompExprPtr comp = xmlXPathCompile(reinterpret_cast<const xmlChar*>(kPath));
  xmlNodePtr root = xmlDocGetRootElement(doc);
  for (auto _ : State)
    for (int i = 0; i < kPairs; ++i) {
      ctx->node = root;
      xmlXPathObjectPtr r = xmlXPathCompiledEval(comp, ctx);
      benchmark::DoNotOptimize(r->nodesetval->nodeNr);
      xmlXPathFreeObject(r);
    }
  xmlXPathFreeCompExpr(comp);
  xmlXPathFreeContext(ctx);
  xmlFreeDoc(doc);
}

BENCHMARK(LoadOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadLibxml2)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadOursWithControlBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(SaveOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(SaveLibxml2)->Unit(benchmark::kMillisecond);
BENCHMARK(AccessOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(AccessLibxml2)->Unit(benchmark::kMillisecond);


}  // namespace

int main(int argc, char** argv) {
  qnInitializeUnits({qnCommonUnit, qnDocumentsUnit});
  benchmark::Initialize(&argc, argv);
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nDocument model / raw libxml2 (same run, same %zu-byte document):\n", Document().size());
  reporter.PrintRatio("load (parse + attach)", "LoadOurs", "LoadLibxml2");
  reporter.PrintRatio("load, a control byte in every record", "LoadOursWithControlBytes", "LoadLibxml2");
  reporter.PrintRatio("save (windows-1250 text)", "SaveOurs", "SaveLibxml2");
  reporter.PrintRatio("100000 DocAccessPath/DocRelease pairs", "AccessOurs", "AccessLibxml2");
  benchmark::Shutdown();
  qnFinalizeUnits();
  return 0;
}
