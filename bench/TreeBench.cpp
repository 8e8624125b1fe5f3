// The tree frame's rebuild and selection restore over a generated document
// of 5 000 and 10 000 elements (sections of 99 leaves), beside a bare
// libxml2 walk that fills a QTreeWidget with the same nodes (a branch per
// section, a group per run of leaves, a leaf per element, each with the
// three texts an item keeps). Printed at the end: ours / bare for 5 000
// elements, and ours at 10 000 / ours at 5 000.
#include <benchmark/benchmark.h>
#include <libxml/tree.h>

#include <QApplication>
#include <QTreeWidget>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/BenchRatios.h"
#include "qn/common/qnCommon.h"
#include "qn/documents/qnDocs.h"
#include "qn/documents/qnDocuments.h"
#include "qn/documents/qnRegExps.h"
#include "qn/documents/qnXsls.h"
#include "qn/gui/desktop/qnForms.h"
#include "qn/gui/views/qnTreeFrames.h"
#include "qn/host/qnContexts.h"
#include "qn/host/qnEngineScripts.h"
#include "qn/host/qnInterfaces.h"
#include "qn/host/qnModules.h"
#include "qn/host/qnScripts.h"

namespace {

using namespace qn;

// A section counts as its own element plus these 99 leaves, 100 in all, and both the section count
// and the last leaf's value are worked out from that.
constexpr int kTreeBenchLeaves = 99;

// Sections of 99 leaves each, about Elements elements in all.
std::unique_ptr<TQnDocument> TreeBenchDocument(int Elements) {
  // 5 000 elements give 5000 / 100 = 50 sections. A remainder is dropped and the root is not
  // counted.
  const int sections = Elements / (kTreeBenchLeaves + 1);
  std::string xml = "<root>";
  for (int s = 0; s < sections; ++s) {
    xml += "<section>";
    // The factor 1000 keeps every value unique as long as a section has at most 1000 leaves:
    // section 2, leaf 5 is v2005.
    for (int l = 0; l < kTreeBenchLeaves; ++l) xml += "<leaf>v" + std::to_string(s * 1000 + l) + "</leaf>";
    xml += "</section>";
  }
  xml += "</root>";
  auto d = std::make_unique<TQnDocument>(qnNoOwner);
  d->SetXmlString(xml);
  return d;
}

void TreeBenchOurs(benchmark::State& State) {
  auto data = TreeBenchDocument(static_cast<int>(State.range(0)));
  TQnDocument rules(qnNoOwner);
  rules.SetXmlString("<tree><rules><nonterminal-caption>name()</nonterminal-caption></rules></tree>");
  // The frame is given plain pointers to rules and data. Declared after both, it is destroyed
  // before them.
  TQnTreeFormFrame frame(nullptr);
  // The value of the last leaf: for 5 000 elements (50 - 1) * 1000 + 98, so v49098. The 98 is the
  // last leaf index and must follow kTreeBenchLeaves.
  const std::string last = "v" + std::to_string((State.range(0) / (kTreeBenchLeaves + 1) - 1) * 1000 + 98);
  for (auto _ : State) {
    frame.BeginUpdate();
    frame.SetRules(&rules);
    frame.SetData(data.get());
    // This path fits every leaf of every section, so the value set next is what singles out one of
    // them.
    frame.SetSelectedPath("/root/section/leaf");
    frame.SetSelectedValue(last);
    frame.EndUpdate();
  }
  if (frame.SelectedValue() != last) State.SkipWithError("the last leaf was not selected");
}

std::string TreeBenchText(const xmlNode* N) {
  // libxml2 returns an allocated copy that the caller must free, or null, which becomes an empty
  // text here.
  xmlChar* s = xmlNodeGetContent(N);
  std::string t = s ? reinterpret_cast<const char*>(s) : "";
  xmlFree(s);
  return t;
}

QByteArray TreeBenchBytes(const std::string& S) { return QByteArray(S.data(), static_cast<qsizetype>(S.size())); }

// The walk: branches for elements with child elements, leaves grouped
// under one group per run of equal names, name path and position path
// carried along.
void TreeBenchWalk(QTreeWidget* Tree, QTreeWidgetItem* Parent, const xmlNode* Element, const std::string& NamePath,
                   const std::string& NPath) {
  // The open group is local to one call, so a group never spans two parents.
  QTreeWidgetItem* group = nullptr;
  std::string groupName;
  int position = 0;
  for (const xmlNode* c = Element->children; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    // Only elements are counted. With the root as _1, the third leaf of the second section gets
    // _1_2_3.
    ++position;
    const std::string name = reinterpret_cast<const char*>(c->name);
    const std::string path = NamePath + "/" + name, npath = NPath + "_" + std::to_string(position);
    bool branch = false;
    for (const xmlNode* g = c->children; g && !branch; g = g->next) branch = g->type == XML_ELEMENT_NODE;
    // Takes path and npath from the current child, so a group carries the same paths as the leaf
    // that opens it. The parent item, or the tree when P is null, owns the new item.
    auto add = [&](QTreeWidgetItem* P, const std::string& Text, const std::string& Value) {
      auto* item = P ? new QTreeWidgetItem(P) : new QTreeWidgetItem(Tree);
      item->setText(0, QString::fromUtf8(Text.data(), static_cast<qsizetype>(Text.size())));
      item->setData(0, Qt::UserRole + 1, TreeBenchBytes(path));
      item->setData(0, Qt::UserRole + 2, TreeBenchBytes(Value));
      item->setData(0, Qt::UserRole + 3, TreeBenchBytes(npath));
      return item;
    };
    if (branch) {
      TreeBenchWalk(Tree, add(Parent, name, ""), c, path, npath);
      // A branch ends the run: leaves after it open a new group even if their name is the same as
      // before.
      group = nullptr;
    } else {
      if (!group || groupName != name) {
        group = add(Parent, name, "");
        groupName = name;
      }
      const std::string value = TreeBenchText(c);
      add(group, value, value);
    }
  }
}

void TreeBenchBare(benchmark::State& State) {
  auto data = TreeBenchDocument(static_cast<int>(State.range(0)));
  QTreeWidget tree;
  for (auto _ : State) {
    tree.setUpdatesEnabled(false);
    // Deletes the items of the previous pass, so that cost is part of the measured time, and the
    // top item has to be made anew.
    tree.clear();
    const xmlNode* root = xmlDocGetRootElement(data->Dom());
    auto* top = new QTreeWidgetItem(&tree);
    top->setText(0, QStringLiteral("root"));
    TreeBenchWalk(&tree, top, root, "/root", "_1");
    tree.setUpdatesEnabled(true);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Must precede QApplication, which picks its platform plugin when constructed. The 1 overrides a
  // value already set in the environment.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  qnInitializeUnits({qnRegExpsUnit, qnCommonUnit, qnDocumentsUnit, qnXslsUnit, qnDocsUnit, qnScriptsUnit,
                     qnEngineScriptsUnit, qnModulesUnit, qnContextsUnit, qnInterfacesUnit, qnFormsUnit});
  for (int n : {5000, 10000}) {
    // Arg(n) appends the size to the name, giving TreeOurs/5000. The names passed to PrintRatio
    // below must match this form.
    benchmark::RegisterBenchmark("TreeOurs", TreeBenchOurs)->Arg(n)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("TreeBare", TreeBenchBare)->Arg(n)->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nTree frame rebuild and restore (same run):\n");
  reporter.PrintRatio("ours / bare walk, 5 000 elements", "TreeOurs/5000", "TreeBare/5000");
  reporter.PrintRatio("ours / bare walk, 10 000 elements", "TreeOurs/10000", "TreeBare/10000");
  // Twice the elements: a ratio near 2 means linear growth, one near 4 quadratic.
  reporter.PrintRatio("ours 10 000 / ours 5 000", "TreeOurs/10000", "TreeOurs/5000");
  benchmark::Shutdown();
  qnFinalizeUnits();
  return 0;
}
