// Listeners that act on the document they hear from: they remove nodes, move
// the cursor back to level 0, reload the document or leave, all inside the
// operation that reported to them. Whatever they do, the operation goes on
// with valid nodes (these tests mean most under AddressSanitizer).
#include <gtest/gtest.h>

#include <random>

#include "qn/documents/qnDocuments_Dom.h"
#include "tests/documents/DocTestSupport.h"

namespace qn {
namespace {

using test::TEvent;
using test::TRecorder;
using Events = std::vector<TEvent>;

using test::NodeAt;

// What the listener does on its first call with a given code.
struct TAction {
  uint8_t Code;
  void (*Run)(TQnDocument& Doc);
};
TAction Action;

void Act(TRecorder& Self, TQnDocument* Doc, uint8_t Code) {
  if (Code != Action.Code || !Action.Run) return;
  // Once per test step: the first report of that code since the events were
  // last cleared.
  int seen = 0;
  for (const TEvent& e : Self.Events) seen += e.Code == Code;
  if (seen != 1) return;
  Action.Run(*Doc);
}

struct TActing {
  TQnDocument Doc{qnNoOwner};
  TRecorder R;
  TActing(const std::string& Xml, TAction A) {
    Doc.SetXmlString(Xml);
    Action = A;
    R.OnCall = Act;
    Doc.ConnectComponent(&R);
  }
  ~TActing() { Doc.DisconnectComponent(&R); }
};

TEST(ListenerEdits, RemovalReportedToAListenerThatRemovesTheParentAndReleases) {
  // The listener takes the parent of the reported node out of the tree and
  // returns the cursor to level 0, where removed nodes are normally freed.
  TActing t("<a><b><c/></b><d/></a>", {1, [](TQnDocument& d) {
              qnDomRemove(d.State(), NodeAt(d, "/a/b"));
              d.DocReleaseAll();
            }});
  qnDomRemove(t.Doc.State(), NodeAt(t.Doc, "/a/b/c"));
  EXPECT_EQ(t.R.Events, (Events{{1, "c@_1_1_1"}, {1, "b@_1_1"}}));
  EXPECT_EQ(t.Doc.XXmlString(), "<a><d/></a>");
  t.Doc.DocReleaseAll();
  EXPECT_TRUE(t.Doc.State().Parked.empty());
}

TEST(ListenerEdits, ElementsCreatedAlongAPathUnderAListenerThatRemovesThem) {
  // DocAccessNew2 goes on below the element it just created, which the
  // listener has removed (and let the cursor go to level 0) meanwhile.
  TActing t("<a/>", {2, [](TQnDocument& d) {
              qnDomRemove(d.State(), NodeAt(d, "/a/x"));
              d.DocReleaseAll();
            }});
  t.Doc.DocAccessNew2("x/y");
  EXPECT_EQ(t.Doc.XId(), "y");
  EXPECT_EQ(t.Doc.StackLevel(), 1);
  t.Doc.DocRelease();
  EXPECT_EQ(t.Doc.XXmlString(), "<a/>");
  EXPECT_TRUE(t.Doc.State().Parked.empty());
  // DocAccessNew likewise.
  t.R.Events.clear();
  t.Doc.DocAccessNew("x/y");
  t.Doc.DocRelease();
  EXPECT_EQ(t.Doc.XXmlString(), "<a/>");
}

TEST(ListenerEdits, ReloadInsideARemovalReport) {
  TActing t("<a><b><c/></b></a>", {1, [](TQnDocument& d) { d.SetXmlString("<n/>"); }});
  t.Doc.DocAccessPath("b/c");
  const TQnBookmark c = t.Doc.XBookmark();
  qnDomRemove(t.Doc.State(), NodeAt(t.Doc, "/a/b"));
  EXPECT_EQ(t.R.Events, (Events{{1, "b@_1_1"}, {6, "null"}}));
  EXPECT_EQ(t.Doc.StackLevel(), 0);
  EXPECT_EQ(t.Doc.XXmlString(), "<n/>");
  // Bookmarks of the replaced tree read as none at once.
  EXPECT_EQ(qnBookmarkNode(c), nullptr);
  t.Doc.DocAccessPath("");
  t.Doc.DocRelease();
  EXPECT_TRUE(t.Doc.State().Retired.empty());
}

TEST(ListenerEdits, ReloadInsideAnInsertionReport) {
  // The operation that created b would go on below it, in the tree the
  // listener replaced: it fails cleanly, one level pushed, and the replaced
  // tree waits until nothing can hold it.
  TActing t("<a/>", {2, [](TQnDocument& d) { d.SetXmlString("<n/>"); }});
  EXPECT_THROW(t.Doc.DocAccessNew2("b/c"), Exception);
  EXPECT_EQ(t.Doc.StackLevel(), 1);
  EXPECT_EQ(t.Doc.XCount(), 0);
  t.Doc.DocRelease();
  // The same with the first step only: the new element of the old tree is
  // pushed and stays readable until its level is released.
  t.R.Events.clear();
  t.Doc.SetXmlString("<a/>");
  t.R.Events.clear();
  t.Doc.DocAccessNew("b");
  EXPECT_EQ(t.Doc.XNamePath(), "/a/b");
  EXPECT_FALSE(t.Doc.State().Retired.empty());
  t.Doc.DocRelease();
  EXPECT_TRUE(t.Doc.State().Retired.empty());
  EXPECT_EQ(t.Doc.XXmlString(), "<n/>");
}

TEST(ListenerEdits, ReferenceNodeRemovedWhileAMovedNodeLeaves) {
  // Moving c before d: taking c out reports a removal, and the listener
  // removes d. The insertion fails instead of linking before a node that is
  // no longer there, and c stays removed.
  TActing t("<a><b><c/></b><d/></a>", {1, [](TQnDocument& d) { qnDomRemove(d.State(), NodeAt(d, "/a/d")); }});
  TQnDocState& s = t.Doc.State();
  xmlNodePtr a = xmlDocGetRootElement(s.Dom);
  EXPECT_THROW(qnDomInsertBefore(s, a, NodeAt(t.Doc, "/a/b/c"), NodeAt(t.Doc, "/a/d")), Exception);
  EXPECT_EQ(t.Doc.XXmlString(), "<a><b/></a>");
  t.Doc.DocReleaseAll();
  EXPECT_TRUE(s.Parked.empty());
}

TEST(ListenerEdits, MovedNodeWhoseAncestorTheListenerRemoves) {
  // Moving c out of b: the listener removes b (with c inside) on hearing of
  // c's removal. c must leave b's child list before it is linked again.
  TActing t("<a><b><c/><e/></b><d/></a>", {1, [](TQnDocument& d) { qnDomRemove(d.State(), NodeAt(d, "/a/b")); }});
  TQnDocState& s = t.Doc.State();
  t.Doc.DocAccessPath("b");  // keeps b readable after its removal
  xmlNodePtr b = t.Doc.CurrentNode();
  qnDomAppendChild(s, xmlDocGetRootElement(s.Dom), NodeAt(t.Doc, "/a/b/c"));
  EXPECT_EQ(t.Doc.XXmlString(), "<b><e/></b>");
  EXPECT_EQ(b->children, b->last);
  t.Doc.DocRelease();
  EXPECT_EQ(t.Doc.XXmlString(), "<a><d/><c/></a>");
}

TEST(ListenerEdits, TheSelectionHoldsOnlyElementsOfTheTree) {
  // The cursor may stand on a removed element; selecting it selects none,
  // so the selection cannot outlive the element.
  TActing t("<a><b/><c/></a>", {255, nullptr});
  t.Doc.DocAccessPath("b");
  qnDomRemove(t.Doc.State(), t.Doc.CurrentNode());
  t.R.Events.clear();
  t.Doc.Select();
  EXPECT_EQ(t.R.Events, (Events{{4, "null"}}));
  EXPECT_FALSE(t.Doc.Selected());
  t.Doc.DocRelease();  // level 0: b is freed
  EXPECT_EQ(t.Doc.SelectedPath(), "");
  // A listener that selects the element being removed while it hears of the
  // removal: the selection is cleared again once the element has left.
  Action = {1, [](TQnDocument& d) {
              d.DocAccessPath("/a/c");
              d.Select();
              d.DocRelease();
            }};
  t.Doc.SelectPath("c");
  t.R.Events.clear();
  qnDomRemove(t.Doc.State(), NodeAt(t.Doc, "/a/c"));
  EXPECT_EQ(t.R.Events, (Events{{4, "null"}, {1, "c@_1_1"}, {4, "c@_1_1"}, {4, "null"}}));
  EXPECT_FALSE(t.Doc.Selected());
  EXPECT_EQ(t.Doc.XXmlString(), "<a/>");
}

TEST(ListenerEdits, RemovedNodeLinkedAgainAfterAReload) {
  // c was removed (parked) before a listener reloaded; the operation then
  // links c into the replaced tree. It must be freed once, with that tree.
  TActing t("<a><b/><c/></a>", {1, [](TQnDocument& d) { d.SetXmlString("<n/>"); }});
  TQnDocState& s = t.Doc.State();
  t.Doc.DocAccessPath("/a/b | /a/c");
  TQnEditScope scope(s);
  xmlNodePtr b = t.Doc.CurrentNode();
  t.Doc.Next();
  xmlNodePtr c = t.Doc.CurrentNode();
  t.Doc.DisconnectComponent(&t.R);
  qnDomRemove(s, c);
  t.Doc.ConnectComponent(&t.R);
  qnDomRemove(s, b);  // the listener reloads here
  ASSERT_EQ(s.Retired.size(), 1u);
  qnDomAppendChild(s, b, c);
  // b stayed in the replaced tree (the reload came before it left), and c is
  // now part of it rather than a parked root.
  EXPECT_EQ(b->doc, s.Retired[0].Dom);
  EXPECT_NE(b->parent, nullptr);
  EXPECT_EQ(c->parent, b);
  EXPECT_FALSE(s.Retired[0].Parked.count(c));
  EXPECT_EQ(t.Doc.XXmlString(), "<n/>");
}

TEST(ListenerEdits, WalkWhoseCallbackRemovesTheElementItStandsOn) {
  TQnDocument d(qnNoOwner);
  d.SetXmlString("<a><b><x/>t</b><c/></a>");
  auto cb = [](void*, TQnWalkStep& s) {
    s.Piece = (s.Opening ? "<" : ">") + s.Path;
    if (s.Opening && s.Path == "./b") {
      qnDomRemove(s.Document->State(), s.Element);
      s.Document->DocReleaseAll();
    }
  };
  // b's subtree is still walked; b has left, so nothing follows it.
  EXPECT_EQ(d.WalkCurrentElement(cb, nullptr), "<.<./b<./b/x>./b/xt>./b>.");
  EXPECT_EQ(d.XXmlString(), "<a><c/></a>");
  EXPECT_TRUE(d.State().Parked.empty());
}

TEST(ListenerEdits, FreeingTheDocumentOnItsClosingReport) {
  // Operations whose last act is the report tolerate a listener that frees
  // the document then; other listeners are not called any more.
  using TOp = void (*)(TQnDocument&);
  const TOp ops[] = {
      [](TQnDocument& d) { d.SetXmlString("<x/>"); },
      [](TQnDocument& d) { d.SetXml(u"<x/>"); },
      [](TQnDocument& d) {
        d.BeginUpdate();
        d.DocAccessNew("n");
        d.DocRelease();
        d.EndUpdate();
      },
      [](TQnDocument& d) { d.SetChanged(true); },
      [](TQnDocument& d) { d.Clone(nullptr); },
      [](TQnDocument& d) { d.SelectChild(); },
  };
  for (size_t i = 0; i < std::size(ops); ++i) {
    auto* d = new TQnDocument(qnNoOwner);
    d->SetXmlString("<a><b/></a>");
    TRecorder first, freeing;
    freeing.OnCall = [](TRecorder&, TQnDocument* doc, uint8_t code) {
      if (code != 0) delete doc;
    };
    d->ConnectComponent(&first);
    d->ConnectComponent(&freeing);
    ops[i](*d);
    EXPECT_EQ(freeing.Events.size(), 2u) << i;  // its report, then code 0
    EXPECT_EQ(first.Events, (Events{{0, "null"}})) << i;
  }
}

// A listener that leaves the document's list from its own free-notification
// handler and from its destructor.
class TLeaving : public TComponent, public IQnDocument {
 public:
  using TComponent::TComponent;
  TQnDocument* Doc = nullptr;
  int Calls = 0;
  void DocumentChanged(TQnDocument*, uint8_t, TQnDomNode) override { ++Calls; }
  ~TLeaving() override {
    if (Doc) Doc->DisconnectComponent(this);
  }

 protected:
  void Notification(TComponent* C, TOperation Op) override {
    TComponent::Notification(C, Op);
    if (Op == opRemove && C == Doc) {
      Doc->DisconnectComponent(this);
      Doc = nullptr;
    }
  }
};

TEST(ListenerEdits, ListenersLeaveADocumentThatGoes) {
  // The document on the stack tells its partner while it is still whole.
  TLeaving partner(nullptr);
  {
    TQnDocument d(qnNoOwner);
    partner.Doc = &d;
    d.ConnectComponent(&partner);
  }
  EXPECT_EQ(partner.Doc, nullptr);
  EXPECT_EQ(partner.Calls, 1);  // code 0
  // An owned listener leaves from its destructor while its owner goes.
  for (const bool onStack : {true, false}) {
    TQnDocument* heap = onStack ? nullptr : new TQnDocument(qnNoOwner);
    TQnDocument stack(qnNoOwner);
    TQnDocument& d = onStack ? stack : *heap;
    auto* owned = new TLeaving(&d);
    owned->Doc = &d;
    d.ConnectComponent(owned);
    delete heap;
  }
}

}  // namespace
}  // namespace qn

namespace qn {
namespace {

// Random operations of the document (cursor, selection, adapter edits,
// structural editing, value writes, loads), run by the test and, from inside
// their reports, by two listeners; a fixed seed per round keeps it repeatable. It
// checks nothing but that every node used is alive (AddressSanitizer) and
// that the document stays usable.
struct TChaos {
  std::mt19937 Rng;
  TQnBookmark Bookmark = 0;
  explicit TChaos(unsigned Seed) : Rng(Seed) {}
  int Pick(int N) { return std::uniform_int_distribution<int>(0, N - 1)(Rng); }

  void Step(TQnDocument& D, bool Loads) {
    static const char* const paths[] = {"*",  "//*",  "b", "//c", "..", "/a", "_1_1", "_1_2_1",
                                        "@k", "text()", "//text()", "", "/", "*/*"};
    static const char* const names[] = {"b", "c", "b/c", "x/y/z", "./c"};
    const std::string path = paths[Pick(std::size(paths))];
    const std::string name = names[Pick(std::size(names))];
    TQnDocState& s = D.State();
    switch (Pick(Loads ? 41 : 37)) {
      case 0: D.DocAccessPath(path); break;
      case 1: if (D.StackLevel()) D.DocRelease(); break;
      case 2: D.DocReleaseAll(); break;
      case 3: if (xmlNodePtr n = D.CurrentNode()) qnDomRemove(s, n); break;
      case 4: D.DocAccessNew(name); break;
      case 5: D.DocAccessNew2(name); break;
      case 6: D.DocAccessInsert(name); break;
      case 7: D.Select(); break;
      case 8: D.SelectPath(path); break;
      case 9: D.Next(); break;
      case 10: if (xmlNodePtr e = D.CurrentElement()) qnDomSetAttribute(s, e, "k", "v"); break;
      case 11: D.DocAccessLabel("l"); break;
      case 12: {  // move the node at the cursor to the end of the document element
        xmlNodePtr n = D.CurrentNode();
        xmlNodePtr root = D.HasDom() ? xmlDocGetRootElement(D.Dom()) : nullptr;
        if (n && root && n->type == XML_ELEMENT_NODE) qnDomAppendChild(s, root, n);
        break;
      }
      case 13:
        if (xmlNodePtr n = D.CurrentNode()) {
          if (n->type == XML_ATTRIBUTE_NODE) qnDomRemoveAttribute(s, reinterpret_cast<xmlAttrPtr>(n));
          else if (n->type == XML_TEXT_NODE) qnDomSetCharData(s, n, "q");
        }
        break;
      case 14: D.SeekPath(path); break;
      case 15: (void)D.BookmarkToNPath(Bookmark); break;
      case 16: D.SelectNext(); break;
      case 17: D.SelectPrior(); break;
      case 18: D.SelectChild(); break;
      case 19: D.SelectParent(); break;
      case 20: D.DocAccessSelected(); break;
      case 21: if (Pick(2)) Bookmark = D.XBookmark(); else D.DocAccessBookmark(Bookmark); break;
      case 22: D.DocAccessPathSorted(path, Pick(2) ? "@k" : "!."); break;
      // Structural editing and value writes.
      case 23: D.XDelete(); break;
      case 24: D.XClear(); break;
      case 25: D.DeletePath(path); break;
      case 26: D.XSort("@k;."); break;
      case 27: D.SetXText("v"); break;
      case 28: D.SetValues(name, "w"); break;
      case 29: D.SetAttrs(name, "k", "z"); break;
      case 30: {
        TQnDocument other(qnNoOwner);
        other.SetXmlString("<z><b k='2'><c/></b></z>");
        other.DocAccessPath("/z/b");
        if (Pick(2)) D.XAddChild(&other);
        else D.XReplaceBy(&other);
        break;
      }
      case 31: D.StripMixedText(); break;
      case 32: D.SetIsSpecified(path, Pick(2)); break;
      case 33: D.XRemoveAttr("k"); break;
      case 34: D.XCompare(&D); break;
      case 35: (void)D.XString("count(//*)"); break;
      case 36: (void)D.ValueT(name, "d"); break;
      // Whole-tree replacements.
      case 37: D.SetXmlString(kStart); break;
      case 38:
        D.BeginUpdate();
        Step(D, false);
        Step(D, false);
        D.EndUpdate();
        break;
      case 39: {
        TQnDocument other(qnNoOwner);
        other.SetXmlString("<z><b/></z>");
        D.Clone(Pick(2) ? &other : &D);
        break;
      }
      case 40: {
        TQnDocument other(qnNoOwner);
        other.SetXmlString("<z><b/></z>");
        D.CloneFrom(&other);
        break;
      }
    }
    (void)D.XText();
    (void)D.XStack();
    (void)D.XNPath();
    (void)D.SelectedPath();
    (void)D.XmlString();
  }
  static constexpr const char* kStart = "<a><b k='1'>t<c/></b><b><c>u</c></b></a>";
};

class TChaosListener : public TComponent, public IQnDocument {
 public:
  explicit TChaosListener(TChaos& C) : TComponent(nullptr), FChaos(C) {}
  void DocumentChanged(TQnDocument* Doc, uint8_t Code, TQnDomNode) override {
    if (Code == qnDocDestroyed || FDepth > 3 || FChaos.Pick(2)) return;
    ++FDepth;
    try {
      FChaos.Step(*Doc, FChaos.Pick(2));
    } catch (const Exception&) {
    }
    --FDepth;
  }

 private:
  TChaos& FChaos;
  int FDepth = 0;
};

TEST(ListenerEdits, RandomOperationsInsideAndOutsideReports) {
  for (unsigned seed = 0; seed < 300; ++seed) {
    TChaos chaos(seed);
    TQnDocument d(qnNoOwner);
    d.SetXmlString(TChaos::kStart);
    d.Labels()->Add("l=//c");
    TChaosListener l1(chaos), l2(chaos);
    d.ConnectComponent(&l1);
    d.ConnectComponent(&l2);
    for (int i = 0; i < 200; ++i) {
      try {
        chaos.Step(d, true);
      } catch (const Exception&) {
      }
    }
    d.DisconnectComponent(&l1);
    d.DisconnectComponent(&l2);
    d.SetXmlString("<done/>");
    EXPECT_EQ(d.XXmlString(), "<done/>") << seed;
    EXPECT_TRUE(d.State().Retired.empty()) << seed;
  }
}

}  // namespace
}  // namespace qn
