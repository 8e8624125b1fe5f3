// The page of the browser frame: start page, body content and whole-document
// loads, the mirror against an independent parser, element access by source
// index, colours, update brackets, scrolling and re-docking.
#include <QCoreApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include "platform/rtl/rtlExceptions.h"
#include "platform/rtl/rtlStreams.h"
#include "qn/documents/qnCaches.h"
#include "qn/documents/qnVolumes.h"
#include "tests/browser/BrowserTestSupport.h"
#include "tests/documents/LoaderTestSupport.h"

namespace qn::test {
namespace {

using Page = TBrowserTest;

// Gives one line per element in source index order: the tag, then " qnfield=" and the value if the
// attribute exists. Found decides, not the value, so an empty qnfield is still listed. The layout
// must match the lines of Html5libOrder, since the two lists are compared whole.
std::vector<std::string> MirrorOrder(const TQnHtmlExFrame& F) {
  std::vector<std::string> Lines;
  for (int i = 0; i < F.ElementCount(); ++i) {
    bool Found = false;
    const std::string Field = F.Mirror().Attr(i, "qnfield", &Found);
    Lines.push_back(F.GetElementTag(i) + (Found ? " qnfield=" + Field : ""));
  }
  return Lines;
}

TEST_F(Page, StartPageHasTheServersBaseAndAButtonFaceBody) {
  EXPECT_EQ(Frame->BaseAddress, qnInternalWs());
  EXPECT_EQ(Frame->StyleSheet, "xsls/default.css");
  EXPECT_TRUE(Frame->IsDocumentReady());
  // The value "*" matches any href, so this finds the first element that has one at all; in the
  // start page that must be the base element.
  const int Base = Frame->FindElementByAttribute("href", "*", 0);
  ASSERT_GE(Base, 0);
  EXPECT_EQ(Frame->GetElementTag(Base), "BASE");
  EXPECT_EQ(Frame->GetElementAttr(Base, "href"), qnInternalWs());
  EXPECT_EQ(PageScript(*Frame, "document.body.style.borderStyle"), "none");
  EXPECT_EQ(PageScript(*Frame, "location.origin"), qnInternalWs());
  EXPECT_EQ(PageScript(*Frame, "document.body.innerText"), "...");
}

TEST_F(Page, MirrorHoldsTheBodyInTheOrderOfAnIndependentParser) {
  const std::string Body = BrowserFixture("bodies/form.html");
  LoadBody(Body);
  const std::string Css = BrowserFixture("app/xsls/default.css");
  // The expected list comes from the whole page the frame should have built around Body: the base
  // element in the head, then a blank and the style sheet ahead of the body content. Each of these
  // elements takes a source index, so leaving one out would shift all that follow.
  const std::vector<std::string> Expected = Html5libOrder(
      "<html><head><base href=\"" + qnInternalWs() + "\"/></head><body>&nbsp;<STYLE TYPE=\"text/css\">" + Css +
      "</STYLE>" + Body + "</body></html>");
  EXPECT_EQ(MirrorOrder(*Frame), Expected);
  // The page agrees, element by element.
  EXPECT_EQ(PageScript(*Frame, "document.getElementsByTagName('*').length"), std::to_string(Expected.size()));
  // The body begins with a blank and the style sheet of the archive.
  const std::string Html = Frame->GetBodyHtml();
  // 30 is the 6 characters of the blank, the 23 of the style tag as the page writes it, in lower
  // case, and 1 for the "<" that must follow the style sheet directly.
  EXPECT_EQ(Html.substr(0, 30 + Css.size()), "&nbsp;<style type=\"text/css\">" + Css + "<");
  // Nothing of ours is on the page, and page scripts do not see our world.
  EXPECT_EQ(Html.find("qn-"), std::string::npos);
  EXPECT_EQ(PageScript(*Frame, "typeof window.__qnShim + typeof window.QWebChannel"), "undefinedundefined");
}

TEST_F(Page, StyleSheetFallsBackToTheDefaultOneAndFailsWithoutIt) {
  Frame->SetStyleSheet("missing.css");
  LoadBody("<p id=x>one</p>");
  EXPECT_NE(Frame->GetBodyHtml().find(BrowserFixture("app/default.css")), std::string::npos);
  // A program without either: the loader's error, the body unchanged.
  const fs::path Dir = qnTestRoot() / "bare";
  fs::create_directories(Dir / "app");
  WriteFile(Dir / "app" / "other.txt", "x");
  MakeProgram(Dir, Dir / "app");
  // The load above has already fetched a default style sheet. A copy left in the cache could serve
  // the next load and hide that the new program has none.
  ClearUrlCache();
  EXPECT_THROW(Frame->SetBodyHtml("<p id=y>two</p>"), std::exception);
  // The old element is still found and the new one is not, so the error came before the body was
  // touched.
  EXPECT_GE(Id("x"), 0);
  EXPECT_LT(Id("y"), 0);
  EXPECT_NE(Frame->GetBodyHtml().find("one"), std::string::npos);
  StartBrowserServer("Page");  // the fixture program again for the next tests
}

TEST_F(Page, AttributesTextsAndCollections) {
  // The four qnx values are the cases: a plain one, an empty one, one with blanks around it and
  // one in upper case.
  LoadBody("<div id=outer qnx=a><div id=mid qnx=\"\"><span id=in qnx=\" c \">text</span></div></div><p id=p2 qnx=B>x</p>");
  const int In = Id("in");
  ASSERT_GE(In, 0);
  EXPECT_EQ(Frame->GetElementAttr(In, "qnx"), "c");  // trimmed
  EXPECT_EQ(Frame->GetElementAttr(In, "."), "text");
  EXPECT_EQ(Frame->GetElementAttr(In, "none"), "");
  EXPECT_EQ(Frame->GetElementAttr(-1, "qnx"), "");
  EXPECT_EQ(Frame->GetElementAttr(Id("outer"), "."), "text");  // not a leaf: asked of the page
  // The values are collected from the element outwards: " c " is trimmed to "c", the empty value
  // of mid adds nothing, and outer gives "a".
  EXPECT_EQ(Frame->CollectAttribute(In, "qnx"), "c;a");
  EXPECT_EQ(Frame->ParentIndex(In), Id("mid"));
  // The root has no parent, and an index past the end gives the same -1 instead of an error.
  EXPECT_EQ(Frame->ParentIndex(0), -1);
  EXPECT_EQ(Frame->ParentIndex(100000), -1);
  EXPECT_EQ(Frame->GetElement(-3), -1);

  // The search ignores case ("b" finds B) and wraps round: p2 is the last element, so "*" from the
  // index after it comes back to outer. A negative start is accepted, and a value that no element
  // has gives a negative index, shown here as an empty id.
  struct TFind {
    std::string Value;
    int Start;
    std::string ExpectedId;
  } Finds[] = {{"b", 0, "p2"}, {"*", Id("p2") + 1, "outer"}, {"A", -1, "outer"}, {"zz", 3, ""}};
  for (const TFind& F : Finds) {
    const int I = Frame->FindElementByAttribute("qnx", F.Value, F.Start);
    EXPECT_EQ(I < 0 ? "" : Frame->GetElementAttr(I, "id"), F.ExpectedId) << F.Value << " from " << F.Start;
  }

  Frame->SetElementAttr(In, "qnx", "new");
  // Writing kQnEsc removes the attribute, unlike an empty string, which would leave it there with
  // no value; hasAttribute below tells the two apart.
  Frame->SetElementAttr(Id("p2"), "qnx", kQnEsc);
  // Writing "." replaces the content, so the span inside mid goes and later elements move up. In
  // is stale from here on, which is why each index below is looked up anew.
  Frame->SetElementAttr(Id("mid"), ".", "flat");
  // Read back at once from the mirror, and from the page after the writes
  // arrived.
  // An empty attribute exists: "*" finds it.
  EXPECT_EQ(Frame->FindElementByAttribute("qnx", "*", Id("outer") + 1), Id("mid"));
  EXPECT_LT(Id("in"), 0);
  EXPECT_EQ(Frame->GetElementAttr(Id("mid"), "."), "flat");
  EXPECT_EQ(PageScript(*Frame, "document.getElementById('mid').outerHTML + document.getElementById('p2').hasAttribute('qnx')"),
            "<div id=\"mid\" qnx=\"\">flat</div>false");
  EXPECT_EQ(PageScript(*Frame, "document.getElementsByTagName('*').length"), std::to_string(Frame->ElementCount()));
}

TEST_F(Page, PageScriptChangesReachTheMirror) {
  LoadBody("<div id=a class=one>x</div><input id=i value=v><input id=c type=checkbox>");
  // Values and checked states set by a script fire no event.
  PageScript(*Frame, "document.getElementById('a').className='two';"
                     "document.getElementById('i').value='typed';"
                     "document.getElementById('c').checked=true;"
                     "var s=document.createElement('span'); s.id='added'; document.body.insertBefore(s, document.getElementById('a')); 1");
  Sync(*Frame);
  EXPECT_EQ(Frame->GetElementAttr(Id("a"), "class"), "two");
  EXPECT_EQ(Frame->GetElementValue(Id("i")), "typed");
  EXPECT_EQ(Frame->GetElementValue(Id("c")), "1");
  // The span was inserted right before a and has no children, so their source indexes are
  // neighbours.
  EXPECT_EQ(Id("added") + 1, Id("a"));
  // Asked outright, without any other call in between.
  PageScript(*Frame, "document.getElementById('i').value='again'; document.getElementById('c').checked=false; 1");
  Frame->SyncValues();
  EXPECT_EQ(Frame->GetElementValue(Id("i")), "again");
  EXPECT_EQ(Frame->GetElementValue(Id("c")), "0");
}

TEST_F(Page, BodyColoursBorderAndReadOnly) {
  LoadBody("<p>x</p>");
  // Colours hold red in the lowest byte: 0x804020 is red 20, green 40, blue 80, hence "#204080" on
  // the page. 0x1FFFFFFF clears the colour, and reading it back then gives 0, not the number that
  // was set.
  struct TCase {
    uint32_t Color;
    std::string Text, Page;
  } Cases[] = {{0x0000FF, "#FF0000", "rgb(255, 0, 0)"}, {0x1FFFFFFF, "", ""}, {0x804020, "#204080", "rgb(32, 64, 128)"}};
  for (const TCase& C : Cases) {
    Frame->SetBodyBackground(C.Color);
    EXPECT_EQ(Frame->Mirror().BodyBackground(), C.Text);
    EXPECT_EQ(Frame->GetBodyBackground(), C.Text.empty() ? 0u : C.Color);
    EXPECT_EQ(PageScript(*Frame, "document.body.style.backgroundColor"), C.Page);
  }
  Frame->SetBodyBorder(true);
  EXPECT_EQ(PageScript(*Frame, "document.body.style.borderStyle"), "solid");
  EXPECT_TRUE(Frame->IsReadOnly());
  Frame->HtmlReadOnlyAction()->trigger();
  EXPECT_FALSE(Frame->IsReadOnly());
  // The action is checked while the page can be edited, so its state is the opposite of
  // IsReadOnly.
  EXPECT_TRUE(Frame->HtmlReadOnlyAction()->isChecked());
  EXPECT_EQ(PageScript(*Frame, "document.body.isContentEditable"), "true");
  Frame->SetReadOnly(true);
  EXPECT_EQ(PageScript(*Frame, "document.body.isContentEditable"), "false");
}

TEST_F(Page, UpdateBracketsSendOneBatch) {
  LoadBody("<p id=a>1</p><p id=b>2</p>");
  // The field selection a finished load leaves pending asks the page at
  // once, update or not: it goes first.
  QCoreApplication::processEvents();
  // An end without a begin throws and leaves the count at 0; a count below zero would upset the
  // next bracket.
  EXPECT_THROW(Frame->EndUpdate(), Exception);
  EXPECT_EQ(Frame->UpdateCount(), 0);
  const int Before = Frame->WriteBatchCount();
  Frame->BeginUpdate();
  Frame->BeginUpdate();
  // Odd numbers go to a and even ones to b, so the last value a receives is 19.
  for (int i = 0; i < 20; ++i) Frame->SetElementAttr(Id(i % 2 ? "a" : "b"), "n", std::to_string(i));
  QCoreApplication::processEvents();
  Frame->EndUpdate();
  QCoreApplication::processEvents();
  // Neither the event loop nor the inner end sends anything while the outer bracket is open.
  EXPECT_EQ(Frame->WriteBatchCount(), Before);
  Frame->EndUpdate();
  // The outermost end sends the batch itself: the count has risen without another pass of the
  // event loop.
  EXPECT_EQ(Frame->WriteBatchCount(), Before + 1);
  EXPECT_EQ(PageScript(*Frame, "document.getElementById('a').getAttribute('n')"), "19");
}

TEST_F(Page, ScrollingToElements) {
  LoadBody("<div style='height:3000px'><p id=a style='position:absolute;top:10px;margin:0'>a</p>"
           "<p id=b style='position:absolute;top:100px;margin:0'>b</p><p id=c style='position:absolute;top:1000px;margin:0'>c</p></div>");
  // Without the body's margin and border, the top values in the styles are also the scroll
  // positions.
  PageScript(*Frame, "document.body.style.margin='0'; document.body.style.border='none'; 1");
  // The frame stops 14 pixels above the element: 1000 gives 986 and 100 gives 86, while 10 would
  // give -4 and is held at 0. The empty id stands for index 0, the root, which scrolls back to the
  // top.
  struct TCase {
    std::string Id;
    int Y;
  } Cases[] = {{"c", 986}, {"a", 0}, {"b", 86}, {"", 0}};
  for (const TCase& C : Cases) {
    Frame->ScrollToElement(C.Id.empty() ? 0 : Id(C.Id));
    EXPECT_EQ(Frame->GetScrollPos(), QPoint(0, C.Y)) << C.Id;
  }
  Frame->SetScrollPos({0, 950});
  EXPECT_EQ(Frame->GetScrollPos(), QPoint(0, 950));
  const TQnScreenRect R = Frame->ElementScreenRect(Id("c"));
  const QPoint Origin = Frame->Browser()->mapToGlobal(QPoint(0, 0));
  // The rectangle is in screen coordinates, so the view's origin is taken off: an element at 1000
  // in a page scrolled by 950 lies 50 below the top of the view.
  EXPECT_EQ(R.Top - Origin.y(), 50);
  EXPECT_GT(R.Bottom, R.Top);
  EXPECT_EQ(Frame->ElementScreenRect(-1), TQnScreenRect{});
  // ElementIndexAt takes a point relative to the view, not the screen; the added pixel puts it
  // inside the element rather than on its edge.
  EXPECT_EQ(Frame->ElementIndexAt(QPoint(R.Left - Origin.x() + 1, R.Top - Origin.y() + 1)), Id("c"));
}

TEST_F(Page, ScrollingToAnElementSelectsTheCharacterAtItsEnd) {
  LoadBody("<p>Name: <span id=n>Petr</span>, then more</p><p>Last <span id=e>word</span></p>");
  // The character after the element; at the page's end its last one.
  struct TCase {
    const char* Id;
    const char* Selected;
  } Cases[] = {{"n", ","}, {"e", "d"}};
  for (const TCase& C : Cases) {
    // Cleared before each case, so that a selection left by the one before cannot pass for the new
    // one.
    PageScript(*Frame, "getSelection().removeAllRanges()");
    Frame->ScrollToElement(Id(C.Id));
    Sync(*Frame);
    EXPECT_EQ(PageScript(*Frame, "getSelection().toString()"), C.Selected) << C.Id;
  }
}

TEST_F(Page, WholeDocumentLoadsReplaceThePage) {
  LoadBody("<p id=old>x</p>");
  Frame->LoadFromString("<html><head><title>t</title></head><body><div id=fresh qnfield=f>new</div></body></html>");
  EXPECT_LT(Id("old"), 0);
  EXPECT_GE(Id("fresh"), 0);
  EXPECT_TRUE(Frame->EventsAttached());
  EXPECT_EQ(Frame->GetElementAttr(Id("fresh"), "."), "new");
  TStringStream S("<html><body><span id=streamed>s</span></body></html>");
  // The stream lives on the stack and stays the caller's; the frame only reads from it.
  Frame->LoadFromStream(&S);
  EXPECT_GE(Id("streamed"), 0);
  EXPECT_EQ(PageScript(*Frame, "document.getElementById('streamed').textContent"), "s");
}

TEST_F(Page, StartUrlLoadsAServerPageAndBaseHrefFollows) {
  Frame->StartUrl = "@/self.exe!/page.html";
  Frame->LoadStartPage();
  EXPECT_EQ(Frame->GetElementAttr(Id("served"), "."), "from the server");
  EXPECT_EQ(Frame->GetFieldValue("name"), "Jan");
  // Without a base element the base stays.
  Frame->SetBaseHref("http://elsewhere/");
  EXPECT_EQ(Frame->BaseAddress, qnInternalWs());
  Frame->StartUrl.clear();
  // With StartUrl empty the frame's own start page returns. That one has a base element, so
  // SetBaseHref now takes effect, both in BaseAddress and in the page.
  Frame->LoadStartPage();
  Frame->SetBaseHref(qnInternalWs() + "/self.exe!/");
  EXPECT_EQ(Frame->BaseAddress, qnInternalWs() + "/self.exe!/");
  EXPECT_EQ(PageScript(*Frame, "document.baseURI"), qnInternalWs() + "/self.exe!/");
}

TEST_F(Page, PageSurvivesReDocking) {
  LoadBody("<p id=kept>still here</p>");
  QWidget Other;
  auto* L = new QVBoxLayout(&Other);
  Other.show();
  L->addWidget(Frame);
  // Qt hides a widget when its parent changes, so the frame has to be shown again in its new
  // window.
  Frame->show();
  EXPECT_GE(Id("kept"), 0);
  EXPECT_NE(Frame->GetBodyHtml().find("still here"), std::string::npos);
  // The frame must leave Other before the end of the test: a QWidget deletes its children, and the
  // fixture still uses the frame.
  Window->layout()->addWidget(Frame);
  Frame->SetElementAttr(Id("kept"), "class", "back");
  EXPECT_EQ(PageScript(*Frame, "document.getElementById('kept').className"), "back");
}

TEST_F(Page, MessageStrip) {
  // The label shows just while there is a text. isVisible is also false under a hidden parent, so
  // the checks rely on the fixture's window being shown.
  EXPECT_FALSE(Frame->MessageTextLabel()->isVisible());
  Frame->SetMessageText("Chyba");
  EXPECT_TRUE(Frame->MessageTextLabel()->isVisible());
  EXPECT_EQ(Frame->MessageTextLabel()->text(), "Chyba");
  Frame->SetMessageText("");
  EXPECT_FALSE(Frame->MessageTextLabel()->isVisible());
}

}  // namespace
}  // namespace qn::test
