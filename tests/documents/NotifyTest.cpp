// Change notification: the exact (code, node) sequences listeners receive,
// update brackets, suppression and the selection.
#include <gtest/gtest.h>

#include "qn/documents/qnDocuments_Dom.h"
#include "tests/documents/DocTestSupport.h"

namespace qn {
namespace {

using test::W;

using test::TEvent;
using test::TListened;
using test::TRecorder;
using Events = std::vector<TEvent>;

using test::NodeAt;

TEST(Notify, LoadReportsOnceToEachListenerNewestFirst) {
  TQnDocument d(qnNoOwner);
  std::vector<std::string> log;
  TRecorder a, b;
  a.Name = "a";
  b.Name = "b";
  a.Log = b.Log = &log;
  d.ConnectComponent(&a);
  d.ConnectComponent(&b);
  d.SetXmlString("<x/>");
  EXPECT_EQ(log, (std::vector<std::string>{"b:6", "a:6"}));
  d.DisconnectComponent(&a);
  d.DisconnectComponent(&b);
}

TEST(Notify, ConnectErrors) {
  TQnDocument d(qnNoOwner);
  TRecorder a;
  d.ConnectComponent(&a);
  try {
    d.ConnectComponent(&a);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Component already connected to document");
  }
  try {
    TComponent plain(nullptr);
    d.ConnectComponent(&plain);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Component doesnot support document IQnDocument");
  }
  d.DisconnectComponent(&a);
  d.DisconnectComponent(&a);  // not connected: ignored
}

TEST(Notify, DestroyedIsSentOnceBeforeTheContentGoes) {
  std::vector<std::string> log;
  TRecorder a, b;
  a.Name = "a";
  b.Name = "b";
  a.Log = b.Log = &log;
  // b leaves on code 0 and reads the document while it is still whole.
  static std::string seen;
  b.OnCall = [](TRecorder& self, TQnDocument* doc, uint8_t code) {
    if (code == 0) {
      seen = doc->XXmlString();
      doc->DisconnectComponent(&self);
    }
  };
  {
    TQnDocument d(qnNoOwner);
    d.SetXmlString("<x><y/></x>");
    d.ConnectComponent(&a);
    d.ConnectComponent(&b);
    log.clear();
  }
  EXPECT_EQ(log, (std::vector<std::string>{"b:0", "a:0"}));
  EXPECT_EQ(seen, "<x><y/></x>");
  EXPECT_EQ(a.Events.back(), (TEvent{0, "null"}));
}

TEST(Notify, ListenersLeavingAndJoiningDuringACall) {
  TQnDocument d(qnNoOwner);
  std::vector<std::string> log;
  TRecorder a, b, c, late;
  a.Name = "a";
  b.Name = "b";
  c.Name = "c";
  late.Name = "late";
  a.Log = b.Log = c.Log = late.Log = &log;
  static TRecorder* victim;
  static TRecorder* newcomer;
  victim = &a;
  newcomer = &late;
  c.OnCall = [](TRecorder&, TQnDocument* doc, uint8_t) {
    doc->DisconnectComponent(victim);
    doc->ConnectComponent(newcomer);
  };
  d.ConnectComponent(&a);
  d.ConnectComponent(&b);
  d.ConnectComponent(&c);
  d.SetChanged(true);
  // c removed a before its turn and added late, who joined after the start.
  EXPECT_EQ(log, (std::vector<std::string>{"c:6", "b:6"}));
  c.OnCall = nullptr;
  d.DisconnectComponent(&b);
  d.DisconnectComponent(&c);
  d.DisconnectComponent(&late);
}

TEST(Notify, ListenerExceptionPropagatesAndStopsTheRound) {
  TQnDocument d(qnNoOwner);
  std::vector<std::string> log;
  TRecorder a, b;
  a.Name = "a";
  b.Name = "b";
  a.Log = b.Log = &log;
  b.OnCall = [](TRecorder&, TQnDocument*, uint8_t) { throw EConvertError("listener"); };
  d.ConnectComponent(&a);
  d.ConnectComponent(&b);
  EXPECT_THROW(d.SetXmlString("<x/>"), EConvertError);
  EXPECT_EQ(log, (std::vector<std::string>{"b:6"}));
  EXPECT_EQ(d.UpdateCount(), 0);
  EXPECT_EQ(d.XId(), "x");
  d.DisconnectComponent(&a);
  d.DisconnectComponent(&b);
}

TEST(Notify, UpdateBracketFoldsChanges) {
  TListened t("<a/>");
  t.Doc.BeginUpdate();
  for (const char* n : {"b", "c", "d"}) {
    t.Doc.DocAccessNew(n);
    t.Doc.DocRelease();
  }
  EXPECT_TRUE(t.R.Events.empty());
  t.Doc.EndUpdate();
  EXPECT_EQ(t.R.Events, (Events{{6, "null"}}));
  t.R.Events.clear();
  t.Doc.BeginUpdate();
  t.Doc.BeginUpdate();
  t.Doc.DocAccessNew("e");
  t.Doc.DocRelease();
  t.Doc.EndUpdate();
  EXPECT_TRUE(t.R.Events.empty());
  t.Doc.EndUpdate();
  EXPECT_EQ(t.R.Events, (Events{{6, "null"}}));
  // A bracket without changes reports nothing.
  t.R.Events.clear();
  t.Doc.BeginUpdate();
  t.Doc.EndUpdate();
  EXPECT_TRUE(t.R.Events.empty());
  try {
    t.Doc.EndUpdate();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Unbalanced begin end update");
  }
  EXPECT_EQ(t.Doc.UpdateCount(), 0);
}

TEST(Notify, InsertionsOutsideABracket) {
  TListened t("<a/>");
  t.Doc.DocAccessNew("b/c");
  t.Doc.DocRelease();
  EXPECT_EQ(t.R.Events, (Events{{2, "b@_1_1"}, {2, "c@_1_1_1"}}));
}

TEST(Notify, ChangedProperty) {
  TListened t("<a/>");
  t.Doc.SetChanged(true);
  EXPECT_EQ(t.R.Events, (Events{{6, "null"}}));
  EXPECT_TRUE(t.Doc.Changed());
  t.Doc.BeginUpdate();
  t.Doc.EndUpdate();  // Changed was still set
  EXPECT_EQ(t.R.Events, (Events{{6, "null"}, {6, "null"}}));
  EXPECT_FALSE(t.Doc.Changed());
  t.Doc.BeginUpdate();
  t.Doc.SetChanged(true);
  EXPECT_EQ(t.R.Events.size(), 2u);
  t.Doc.EndUpdate();
  EXPECT_EQ(t.R.Events.size(), 3u);
}

TEST(Notify, CharacterDataAndAttributes) {
  TListened t("<a><b>text<c>inner</c></b></a>");
  TQnDocState& s = t.Doc.State();
  xmlNodePtr bText = NodeAt(t.Doc, "/a/b/text()");
  xmlNodePtr cText = NodeAt(t.Doc, "/a/b/c/text()");
  // Nothing selected: code 3 names the element holding the text.
  qnDomSetCharData(s, bText, "x");
  EXPECT_EQ(t.R.Events, (Events{{3, "b@_1_1"}}));
  // Selecting b: its own text is content of the selection (5), the text of
  // a child element is that child's change (3).
  t.Doc.SelectPath("/a/b");
  t.R.Events.clear();
  qnDomSetCharData(s, bText, "y");
  qnDomSetCharData(s, cText, "z");
  EXPECT_EQ(t.R.Events, (Events{{5, "b@_1_1"}, {3, "c@_1_1_1"}}));
  // An attribute of the document element: the element above it is none.
  t.R.Events.clear();
  qnDomSetAttribute(s, xmlDocGetRootElement(t.Doc.Dom()), "k", "v");
  xmlNodePtr b = NodeAt(t.Doc, "/a/b");
  qnDomSetAttribute(s, b, "k", "v");
  EXPECT_EQ(t.R.Events, (Events{{3, "null"}, {3, "a@_1"}}));
  EXPECT_EQ(t.Doc.XXmlString(), "<a k=\"v\"><b k=\"v\">y<c>z</c></b></a>");
  EXPECT_THROW(qnDomSetAttribute(s, b, "bad name", "v"), EDomInvalidCharacterError);
}

TEST(Notify, RemovalClearsTheSelectionFirst) {
  TListened t("<a><b><c/></b><d/></a>");
  TQnDocState& s = t.Doc.State();
  t.Doc.SelectPath("/a/b/c");
  t.R.Events.clear();
  static std::string parentDuringCall;
  t.R.OnCall = [](TRecorder&, TQnDocument* doc, uint8_t code) {
    if (code == 1) parentDuringCall = doc->Selected() ? "selected" : "none";
  };
  xmlNodePtr b = NodeAt(t.Doc, "/a/b");
  qnDomRemove(s, b);
  // The removed node is still in place while listeners hear of it.
  EXPECT_EQ(t.R.Events, (Events{{4, "null"}, {1, "b@_1_1"}}));
  EXPECT_EQ(parentDuringCall, "none");
  EXPECT_FALSE(t.Doc.Selected());
  EXPECT_EQ(t.Doc.XXmlString(), "<a><d/></a>");
  // Inside a bracket the removal is only recorded.
  t.R.Events.clear();
  t.Doc.SelectPath("/a/d");
  t.R.Events.clear();
  t.Doc.BeginUpdate();
  qnDomRemove(s, NodeAt(t.Doc, "/a/d"));
  EXPECT_TRUE(t.R.Events.empty());
  EXPECT_FALSE(t.Doc.Selected());
  t.Doc.EndUpdate();
  EXPECT_EQ(t.R.Events, (Events{{6, "null"}}));
  t.R.OnCall = nullptr;
}

TEST(Notify, Suppression) {
  TListened t("<a><b>x</b><c/></a>");
  TQnDocState& s = t.Doc.State();
  t.Doc.BeginSuppress();
  qnDomSetCharData(s, NodeAt(t.Doc, "/a/b/text()"), "y");
  qnDomRemove(s, NodeAt(t.Doc, "/a/c"));
  t.Doc.DocAccessNew("n");  // insertions are reported even so
  t.Doc.DocRelease();
  t.Doc.EndSuppress();
  EXPECT_EQ(t.R.Events, (Events{{2, "n@_1_2"}}));
  // A bracket closing under suppression loses its change.
  t.R.Events.clear();
  t.Doc.BeginUpdate();
  t.Doc.DocAccessNew("m");
  t.Doc.DocRelease();
  t.Doc.BeginSuppress();
  t.Doc.EndUpdate();
  t.Doc.EndSuppress();
  EXPECT_TRUE(t.R.Events.empty());
  EXPECT_FALSE(t.Doc.Changed());
}

TEST(Notify, SelectionMoves) {
  TListened t("<a><b><c/><d/></b><e/></a>");
  TQnDocument& d = t.Doc;
  d.SelectNext();  // nothing selected: the document element
  EXPECT_EQ(d.SelectedPath(), "_1");
  d.SelectChild();
  EXPECT_EQ(d.SelectedPath(), "_1_1");
  d.SelectChild();
  EXPECT_EQ(d.SelectedPath(), "_1_1_1");
  d.SelectChild();  // no child: stays
  EXPECT_EQ(d.SelectedPath(), "_1_1_1");
  d.SelectNext();
  EXPECT_EQ(d.SelectedPath(), "_1_1_2");
  d.SelectNext();  // up to b, whose next sibling is e
  EXPECT_EQ(d.SelectedPath(), "_1_2");
  EXPECT_EQ(d.SelectedNamePath(), "/a/e");
  t.R.Events.clear();
  d.SelectNext();  // the last element: nothing at all
  EXPECT_EQ(d.SelectedPath(), "_1_2");
  EXPECT_TRUE(t.R.Events.empty());
  d.SelectPrior();
  EXPECT_EQ(d.SelectedPath(), "_1_1");
  d.SelectParent();
  EXPECT_EQ(d.SelectedPath(), "_1");
  t.R.Events.clear();
  d.SelectPrior();  // the document element has none: re-selected
  EXPECT_EQ(t.R.Events, (Events{{4, "a@_1"}}));
  d.SelectParent();  // above the document element: none
  EXPECT_FALSE(d.Selected());
  EXPECT_EQ(d.SelectedPath(), "");
  EXPECT_EQ(d.SelectedNamePath(), "");
  d.SelectParent();  // nothing selected: the document element
  EXPECT_EQ(d.SelectedPath(), "_1");
  d.SelectPath("  ");
  EXPECT_FALSE(d.Selected());
  d.SetSelectedPath("b/d");
  EXPECT_EQ(d.SelectedPath(), "_1_1_2");
  d.SelectPath("x");
  EXPECT_FALSE(d.Selected());
  EXPECT_EQ(d.StackLevel(), 0);
  t.R.Events.clear();
  d.SelectPath("b/c");
  EXPECT_EQ(t.R.Events, (Events{{4, "c@_1_1_1"}}));
  d.Unselect();
  EXPECT_EQ(t.R.Events.back(), (TEvent{4, "null"}));
}

TEST(Notify, XSelectedAndAccessSelected) {
  TListened t("<a><b/></a>");
  TQnDocument& d = t.Doc;
  EXPECT_FALSE(d.XSelected());
  d.DocAccessPath("b");
  d.SetXSelected(false);  // selects the current element whatever the value
  EXPECT_TRUE(d.XSelected());
  d.DocRelease();
  EXPECT_FALSE(d.XSelected());
  d.DocAccessSelected();
  EXPECT_EQ(d.XNPath(), "_1_1");
  d.DocRelease();
  d.Unselect();
  d.DocAccessSelected();
  EXPECT_EQ(d.XCount(), 0);
  d.DocRelease();
}

TEST(Notify, LoadClearsTheSelectionSilently) {
  TListened t("<a><b/></a>");
  t.Doc.SelectPath("b");
  t.R.Events.clear();
  t.Doc.SetXmlString(W("<č/>"));
  EXPECT_EQ(t.R.Events, (Events{{6, "null"}}));
  EXPECT_FALSE(t.Doc.Selected());
  t.R.Events.clear();
  t.Doc.Clone(nullptr);
  EXPECT_EQ(t.R.Events, (Events{{6, "null"}}));
}

TEST(Notify, AnAdoptedTreeIsTheTreeParsedAgain) {
  // The tree of another document taken over is what parsing its text here
  // gives: the same text out, cursor, encoding and one load report; the
  // other document is left empty.
  const std::string cases[] = {
      "<r a=\"1\"><x>t</x><!-- c --><y/></r>",
      W("<?xml version=\"1.0\" encoding=\"windows-1250\"?>\n<?pi here?><ř><č>ž</č></ř>"),
      "<p:r xmlns:p=\"urn:p\"><p:x/><x xmlns=\"urn:d\"/></p:r>",
  };
  for (const std::string& text : cases) {
    TQnDocument parsed(qnNoOwner);
    parsed.SetXmlString(text);
    TQnDocument source(qnNoOwner);
    source.SetXmlString(text);
    source.DocAccessPath("/*/*");
    TListened t("<dummy><old/></dummy>");
    t.Doc.SelectPath("old");
    t.R.Events.clear();
    t.Doc.AdoptTree(&source);
    EXPECT_EQ(t.R.Events, (Events{{6, "null"}})) << text;
    EXPECT_EQ(t.Doc.XmlString(), parsed.XmlString()) << text;
    EXPECT_EQ(t.Doc.Encoding(), parsed.Encoding()) << text;
    EXPECT_EQ(t.Doc.XNamePath(), parsed.XNamePath()) << text;
    EXPECT_FALSE(t.Doc.Selected()) << text;
    TQnDocument empty(qnNoOwner);
    empty.Clear();
    EXPECT_EQ(source.XmlString(), empty.XmlString()) << text;
    EXPECT_EQ(source.StackLevel(), 0) << text;
  }
  // Itself, nil, or a document without a tree: nothing happens.
  TListened t("<a/>");
  t.Doc.AdoptTree(&t.Doc);
  t.Doc.AdoptTree(nullptr);
  EXPECT_TRUE(t.R.Events.empty());
  EXPECT_EQ(t.Doc.XNamePath(), "/a");
}

}  // namespace
}  // namespace qn
