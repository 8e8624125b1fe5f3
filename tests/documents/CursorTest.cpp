// The cursor: positioning by every path form, the stack, navigation, views,
// creation of elements along a path, sorting and labels.
#include <gtest/gtest.h>

#include "qn/documents/qnDocuments_Dom.h"
#include "tests/documents/DocTestSupport.h"

namespace qn {
namespace {

using test::W;

// Names of the set's nodes, in order, joined by blanks.
std::string Names(TQnDocument& D) {
  // Walks the current set from its first node. An empty set gives an empty string, because First
  // is false at once.
  std::string s;
  for (bool ok = D.First(); ok; ok = D.Next()) {
    if (!s.empty()) s += ' ';
    s += D.XId();
  }
  // Puts the cursor back on the first node, so a caller can go on reading the same set.
  D.First();
  return s;
}

// Even an empty path pushes a level, so it needs its own DocRelease. The release brings back the
// document element, "dummy" in a new document.
TEST(Cursor, EmptyPathPushesNoSet) {
  TQnDocument d(qnNoOwner);
  d.DocAccessPath("");
  EXPECT_EQ(d.XCount(), 0);
  EXPECT_TRUE(d.EoF());
  EXPECT_EQ(d.XText(), "");
  EXPECT_EQ(d.StackLevel(), 1);
  d.DocRelease();
  EXPECT_EQ(d.StackLevel(), 0);
  EXPECT_EQ(d.XId(), "dummy");
}

TEST(Cursor, PathForms) {
  TQnDocument d(qnNoOwner);
  d.SetXmlString("<a><b n='1'><c/></b><b n='2'/><d/>t</a>");
  struct TCase {
    const char* Path;
    const char* Names;
    int Count;
  } cases[] = {
      {"_1", "a", 1},          {"_1_2", "b", 1},     {"_1_1_1", "c", 1}, {"_1_9", "", 0},
      {"_1_0", "", 0},         {"_2", "", 0},        {"/*", "a", 1},     {"b", "b b", 2},
      {"*", "b b d", 3},       {"b/@n", "n n", 2},   {"text()", "#text", 1},
      {"/a/b[2] | /a/d | /a/b[1]", "b b d", 3},      {"//c", "c", 1},    {"/", "#document", 1},
  };
  // Numbered paths count from the document node: "_1_2" is the document element, then its second
  // child. A number out of range ("_1_9", "_1_0", "_2") gives an empty set and no error.
  for (const auto& c : cases) {
    d.DocAccessPath(c.Path);
    EXPECT_EQ(d.XCount(), c.Count) << c.Path;
    EXPECT_EQ(Names(d), c.Names) << c.Path;
    d.DocRelease();
  }
  // Union results come in document order.
  d.DocAccessPath("/a/d | /a/b[2] | /a/b[1]");
  EXPECT_EQ(d.XNPath(), "_1_1");
  d.Next();
  EXPECT_EQ(d.XNPath(), "_1_2");
  d.Next();
  EXPECT_EQ(d.XNPath(), "_1_3");
  d.DocRelease();
}

TEST(Cursor, RelativePathsNeedANodeAtTheCursor) {
  TQnDocument d(qnNoOwner);
  d.SetXmlString("<a><b><c/></b><b/></a>");
  d.DocAccessPath("b");
  d.DocAccessPath("c");
  EXPECT_EQ(d.XCount(), 1);
  d.DocRelease();
  // Releasing the inner level brings the outer set back with its cursor still on the first b, so
  // two steps lead past its two nodes.
  d.Next();
  d.Next();  // past the end
  EXPECT_TRUE(d.EoF());
  d.DocAccessPath("c");
  EXPECT_EQ(d.XCount(), 0);
  // The saved document element prints as "_1"; the saved set of b, past its end, prints as nothing
  // after the semicolon.
  EXPECT_EQ(d.XStack(), "_1;");
  d.DocRelease();
  // Absolute paths work from anywhere.
  d.DocAccessPath("/a/b");
  EXPECT_EQ(d.XCount(), 2);
  d.DocRelease();
  d.DocRelease();
  // With no set at all, a relative path starts at the document node.
  d.DocAccessPath("");
  d.DocAccessPath("a/b");
  EXPECT_EQ(d.XCount(), 2);
  d.DocRelease();
  d.DocRelease();
}

TEST(Cursor, FailedPathsStillPushOneLevel) {
  TQnDocument d(qnNoOwner);
  // A path that raises has already pushed its level, with an empty set. The caller therefore
  // releases after a failure just as after a success.
  EXPECT_THROW(d.DocAccessPath("a[["), EXPathError);
  EXPECT_EQ(d.StackLevel(), 1);
  EXPECT_EQ(d.XCount(), 0);
  d.DocRelease();
  try {
    // This is valid XPath, but its result is a number and not a set of nodes, so it is refused
    // with the path in the message.
    d.DocAccessPath("count(*)");
    FAIL();
  } catch (const EXPathError& e) {
    EXPECT_NE(e.Message().find("count(*)"), std::string::npos);
  }
  EXPECT_EQ(d.StackLevel(), 1);
  d.DocRelease();
  EXPECT_THROW(d.DocAccessPathSorted("/*", "[["), EXPathError);
  EXPECT_EQ(d.StackLevel(), 1);
  d.DocRelease();
  EXPECT_THROW(d.DocAccessNew("a b"), EDomInvalidCharacterError);
  EXPECT_EQ(d.StackLevel(), 1);
  EXPECT_EQ(d.XCount(), 0);
  d.DocRelease();
  // The refused name "a b" has left no element behind: the document element is still empty.
  EXPECT_EQ(d.XmlString().find("<dummy/>") != std::string::npos, true);
}

TEST(Cursor, UnbalancedRelease) {
  TQnDocument d(qnNoOwner);
  try {
    d.DocRelease();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Unbalanced pop operation");
  }
  // The failed release leaves no set at all, not the document element.
  EXPECT_EQ(d.XCount(), 0);
  EXPECT_TRUE(d.EoF());
}

TEST(Cursor, Navigation) {
  TQnDocument d(qnNoOwner);
  d.SetXmlString("<a><b/><b/><b/></a>");
  d.DocAccessPath("b");
  EXPECT_TRUE(d.MoveBy(2));
  // Moves stop one place outside the set. Of indexes 0 to 2, this one ends just past 2 and the
  // MoveBy(-100) below at -1, so a single Next then reaches the first node.
  EXPECT_FALSE(d.MoveBy(100));
  EXPECT_TRUE(d.EoF());
  EXPECT_FALSE(d.Next());
  EXPECT_FALSE(d.MoveBy(-100));
  EXPECT_TRUE(d.BoF());
  EXPECT_FALSE(d.Prior());  // Index -1 stays
  EXPECT_TRUE(d.Next());
  EXPECT_EQ(d.XNPath(), "_1_1");
  EXPECT_TRUE(d.Last());
  EXPECT_EQ(d.XNPath(), "_1_3");
  EXPECT_TRUE(d.First());
  d.DocRelease();

  // Two nodes: after Last, Prior is true once, then false at index -1.
  d.SetXmlString("<a><b/><b/></a>");
  d.DocAccessPath("b");
  d.Last();
  EXPECT_TRUE(d.Prior());
  EXPECT_FALSE(d.Prior());
  EXPECT_TRUE(d.BoF());
  EXPECT_FALSE(d.Prior());
  d.DocRelease();

  // A backward loop over an empty set does nothing.
  d.DocAccessPath("x");
  int steps = 0;
  // BoF must already be true after Last on an empty set, or the body would run once with no node.
  for (d.Last(); !d.BoF(); d.Prior()) ++steps;
  EXPECT_EQ(steps, 0);
  EXPECT_FALSE(d.First());
  d.DocRelease();

  // No set at all.
  d.DocAccessPath("");
  EXPECT_FALSE(d.Next());
  EXPECT_FALSE(d.MoveBy(1));
  EXPECT_FALSE(d.Last());
  EXPECT_FALSE(d.Prior());
  d.DocRelease();
}

TEST(Cursor, XStackShowsSavedLevels) {
  TQnDocument d(qnNoOwner);
  // XStack lists the levels saved below the current one: the initial document element, the one
  // pushed here, and "nil" for the empty path. The set of "*" is current and so is not listed.
  d.DocAccessRoot();
  d.DocAccessPath("");
  d.DocAccessPath("*");
  EXPECT_EQ(d.XStack(), "_1;_1;nil");
  EXPECT_EQ(d.StackLevel(), 3);
  d.DocReleaseAll();
  EXPECT_EQ(d.StackLevel(), 0);
  EXPECT_EQ(d.XStack(), "");
  EXPECT_EQ(d.XId(), "dummy");
}

TEST(Cursor, Views) {
  TQnDocument d(qnNoOwner);
  d.SetXmlString(W("<a xmlns:p='urn:p'><p:b x='1'>one<!--c1-->two<!--c2--><c>in</c></p:b>"
                   "<d>ž&amp;<![CDATA[<x>]]></d></a>"));
  d.DocAccessPath("p:b");
  // The namespace name, a colon and the qualified name: "urn:p" + ":" + "p:b".
  EXPECT_EQ(d.XId(), "urn:p:p:b");
  EXPECT_EQ(d.XNPath(), "_1_1");
  EXPECT_EQ(d.XPath(), "_1_1");
  EXPECT_EQ(d.XNamePath(), "/a/p:b");
  // An element has no value of its own. XText gathers the text of all descendants without the
  // comments: "one" + "two" + "in".
  EXPECT_EQ(d.XValue(), "");
  EXPECT_EQ(d.XText(), "onetwoin");
  EXPECT_EQ(d.XComment(), "c1c2");
  EXPECT_FALSE(d.XTerminal());
  EXPECT_FALSE(d.XRoot());
  d.DocRelease();
  d.DocAccessPath("d");
  EXPECT_EQ(d.XText(), W("ž&<x>"));
  // Terminal means without child elements; text and sections do not count.
  EXPECT_TRUE(d.XTerminal());
  d.DocRelease();
  d.DocAccessPath("p:b/@x");
  EXPECT_EQ(d.XId(), "x");
  EXPECT_EQ(d.XValue(), "1");
  EXPECT_EQ(d.XText(), "1");
  // An attribute answers as a root: both of its paths are empty, yet it is not terminal.
  EXPECT_TRUE(d.XRoot());
  EXPECT_EQ(d.XNPath(), "");
  EXPECT_EQ(d.XNamePath(), "");
  EXPECT_FALSE(d.XTerminal());
  d.DocRelease();
  d.DocAccessPath("p:b/text()");
  EXPECT_EQ(d.XId(), "#text");
  EXPECT_EQ(d.XValue(), "one");
  // The comment c1 splits the text in two nodes, and XValue reads just the one at the cursor.
  EXPECT_EQ(d.XCount(), 2);
  d.DocRelease();
  // The document node stands for its document element.
  d.DocAccessPath("/");
  EXPECT_EQ(d.XNPath(), "_1");
  EXPECT_FALSE(d.XRoot());
  d.DocRelease();
}

TEST(Cursor, QueriesByPathPopAgain) {
  TQnDocument d(qnNoOwner);
  d.SetXmlString("<a><b><c/></b><b/></a>");
  EXPECT_EQ(d.Count("b"), 2);
  EXPECT_EQ(d.Count(""), 0);
  EXPECT_TRUE(d.IsSpecified("b/c"));
  EXPECT_FALSE(d.IsSpecified("x"));
  // The answer is for the first node of the set: the first b holds c, the second is empty.
  EXPECT_FALSE(d.IsTerminal("b"));
  EXPECT_TRUE(d.IsTerminal("b[2]"));
  EXPECT_EQ(d.NamePathOf("b/c"), "/a/b/c");
  EXPECT_EQ(d.NamePathOf(""), "");
  EXPECT_EQ(d.NamePathOf("x"), "");
  EXPECT_THROW(d.Count("[["), EXPathError);
  // Each query has released its own level, the one that raised included.
  EXPECT_EQ(d.StackLevel(), 0);
}

TEST(Cursor, NewAndInsertCreateAlongThePath) {
  TQnDocument d(qnNoOwner);
  d.DocAccessNew("a/b");
  EXPECT_EQ(d.XNamePath(), "/dummy/a/b");
  d.DocRelease();
  // The existing a is used again; only the last step is always made anew, hence two b elements.
  d.DocAccessNew("a/b");
  d.DocRelease();
  EXPECT_EQ(d.XXmlString(), "<dummy><a><b/><b/></a></dummy>");
  d.DocAccessInsert("c");
  d.DocRelease();
  EXPECT_EQ(d.XXmlString(), "<dummy><c/><a><b/><b/></a></dummy>");
  d.DocAccessInsert("./a/x");
  d.DocRelease();
  EXPECT_EQ(d.XXmlString(), "<dummy><c/><a><x/><b/><b/></a></dummy>");
  d.DocAccessInsert("n/m");  // a created intermediate step goes first too
  d.DocRelease();
  EXPECT_EQ(d.XXmlString(), "<dummy><n><m/></n><c/><a><x/><b/><b/></a></dummy>");
  // No current element.
  d.DocAccessPath("");
  // The call raises but its level stays, so two releases follow.
  EXPECT_ANY_THROW(d.DocAccessNew("z"));
  EXPECT_EQ(d.StackLevel(), 2);
  EXPECT_EQ(d.XCount(), 0);
  d.DocRelease();
  d.DocRelease();
}

TEST(Cursor, New2FindsOrCreates) {
  TQnDocument d(qnNoOwner);
  d.DocAccessNew2("x");
  d.DocRelease();
  d.DocAccessNew2("x");
  EXPECT_EQ(d.XNPath(), "_1_1");
  d.DocRelease();
  EXPECT_EQ(d.XXmlString(), "<dummy><x/></dummy>");
  d.DocAccessNew2(" x / y ");
  EXPECT_EQ(d.XNamePath(), "/dummy/x/y");
  d.DocRelease();
  // An absolute path is looked up as XPath, then created below the document
  // element.
  d.DocAccessNew2("/dummy/x/y");
  EXPECT_EQ(d.XNamePath(), "/dummy/x/y");
  d.DocRelease();
  // The lookup finds nothing, so q is made inside dummy, as a document cannot have a second
  // document element.
  d.DocAccessNew2("/q/r");
  EXPECT_EQ(d.XNamePath(), "/dummy/q/r");
  d.DocRelease();
  EXPECT_EQ(d.XXmlString(), "<dummy><x><y/></x><q><r/></q></dummy>");
  EXPECT_EQ(d.StackLevel(), 0);
}

TEST(Cursor, SortedAccess) {
  TQnDocument d(qnNoOwner);
  d.SetXmlString(W("<a><i n='b'/><i n='Ch'/><i n='a'/><i n='H'/><i n='č'/><i n='C'/></a>"));
  d.DocAccessPathSorted("*", "@n");
  std::string order;
  for (d.First(); !d.EoF(); d.Next()) {
    // Reads the key through a nested level; the release returns to the sorted set before Next
    // moves it.
    d.DocAccessPath("@n");
    order += d.XValue() + " ";
    d.DocRelease();
  }
  // Czech order: c before č, h before ch; letter case does not count.
  EXPECT_EQ(order, W("a b C č H Ch "));
  d.DocRelease();
  // A leading "!" turns the order round.
  d.DocAccessPathSorted("*", "!@n");
  order.clear();
  for (d.First(); !d.EoF(); d.Next()) {
    d.DocAccessPath("@n");
    order += d.XValue() + " ";
    d.DocRelease();
  }
  EXPECT_EQ(order, W("Ch H č C b a "));
  d.DocRelease();

  d.SetXmlString("<a><i v='10'/><i v='9'/><i v='x'/><i v='-1'/></a>");
  // Keys compare as numbers here: -1, 9, 10. As text, "10" would come before "9".
  d.DocAccessPathSorted("*", "number(@v)");
  order.clear();
  for (d.First(); !d.EoF(); d.Next()) order += d.XNPath() + " ";
  EXPECT_EQ(order, "_1_3 _1_4 _1_2 _1_1 ");  // NaN first, then numerically
  d.DocRelease();
  d.DocAccessPathSorted("*", "@v='9'");
  d.Last();
  EXPECT_EQ(d.XNPath(), "_1_2");  // true after false
  d.DocRelease();
  // The context rule: past the end of the set there is nothing to sort.
  d.DocAccessPath("*");
  d.MoveBy(10);
  d.DocAccessPathSorted("*", "@v");
  EXPECT_EQ(d.XCount(), 0);
  d.DocRelease();
  d.DocRelease();
}

TEST(Cursor, Labels) {
  TQnDocument d(qnNoOwner);
  d.SetXmlString("<a><b><c/></b><d/></a>");
  d.Labels()->SetText("first=b/c\r\nSecond=/a/d\r\nnone=x");
  d.DocAccessLabel("FIRST");
  EXPECT_EQ(d.XNamePath(), "/a/b/c");
  d.DocRelease();
  d.DocAccessLabel("second");
  EXPECT_EQ(d.XNamePath(), "/a/d");
  d.DocRelease();
  // A label whose path matches nothing and an unknown label both give an empty set on a pushed
  // level, without raising.
  d.DocAccessLabel("none");
  EXPECT_EQ(d.XCount(), 0);
  d.DocRelease();
  d.DocAccessLabel("missing");
  EXPECT_EQ(d.XCount(), 0);
  EXPECT_EQ(d.StackLevel(), 1);
  d.DocRelease();
  EXPECT_TRUE(d.SeekLabel("first"));
  EXPECT_EQ(d.StackLevel(), 1);
  d.DocReleaseAll();
}

TEST(Cursor, SeekLeavesOneLevel) {
  TQnDocument d(qnNoOwner);
  d.SetXmlString("<a><b/></a>");
  d.DocAccessPath("b");
  d.DocAccessPath("");
  // The seek drops both earlier levels first, so "b" is looked up from the document element; from
  // the b pushed above it would find nothing.
  EXPECT_TRUE(d.SeekPath("b"));
  EXPECT_EQ(d.StackLevel(), 1);
  EXPECT_FALSE(d.SeekPath("x"));
  EXPECT_EQ(d.StackLevel(), 1);
  d.DocReleaseAll();
}

TEST(Cursor, WalkComposesText) {
  TQnDocument d(qnNoOwner);
  d.SetXmlString("<a>x<b>y</b><c/></a>");
  // Called twice for each element, before and after its content; the text nodes land between the
  // two pieces.
  auto cb = [](void*, TQnWalkStep& s) {
    s.Piece = std::string(s.Opening ? "[" : "]") + s.Path + (s.Terminal ? "!" : "");
  };
  EXPECT_EQ(d.WalkCurrentElement(cb, nullptr), "[.x[./b!y]./b![./c!]./c!].");
}

}  // namespace
}  // namespace qn
