// The page mirror and the readers of the page's messages, without an engine:
// what a snapshot, a delta and the frame's own writes make of the mirror,
// which messages are refused, and how questions are read.
#include <gtest/gtest.h>

#include <string>

#include "qn/gui/browser/qnHtmlExFrames.h"
#include "qn/gui/browser/qnHtmlMirror.h"

namespace qn::test {
namespace {

// html(0) > head(1), body(2) > div(3) > span(4), b(5); p(6)
const char* kSnapshot =
    R"({"k":"s","doc":"D1","p":1,"a":0,"rs":"interactive","act":2,"sx":0,"sy":5,"bg":"#FF0000",)"
    R"("e":["html","head","body","div","span","b","p"],"pa":[-1,0,0,2,3,3,2],)"
    R"("at":[[],[],["contenteditable","false"],["ID","d"],["qnfield","f1"],[],["class","x"]],)"
    R"("v":[],"t":[[4,"sp\u0161n"],[5,"bold"],[6,"para"]]})";

// Each test starts from its own mirror filled from kSnapshot. The check here is an EXPECT because
// gtest's ASSERT macros need a function returning void, so a failure is recorded but the test
// still goes on with the returned mirror.
TQnPageMirror Loaded() {
  TQnPageMirror M;
  EXPECT_EQ(M.ApplyMessage(kSnapshot).Kind, TQnPageMirror::pmSnapshot);
  return M;
}

TEST(Mirror, SnapshotGivesElementsInSourceOrder) {
  const TQnPageMirror M = Loaded();
  // The count is asserted first because the lines below dereference Element(i).
  ASSERT_EQ(M.Count(), 7);
  EXPECT_EQ(M.Element(0)->Tag, "HTML");
  EXPECT_EQ(M.BodyIndex(), 2);
  // Parents come from the "pa" list by element index: pa[4] is 3, so the span hangs under the div.
  EXPECT_EQ(M.Parent(4), 3);
  EXPECT_EQ(M.Attr(3, "Id"), "d");  // names in any case
  // U+0161 is the single byte 9A in code page 1250. The hex escape ends before the n, which is no
  // hex digit.
  EXPECT_EQ(M.Element(4)->Text, "sp\x9An");  // UTF-8 in, code page 1250 out
  EXPECT_EQ(M.ActiveIndex(), 2);
  EXPECT_EQ(M.ScrollY(), 5);
  EXPECT_EQ(M.BodyBackground(), "#FF0000");
  // Being inside counts over several levels: 5 lies in 3, which lies in 2. Element 6 has 2 as its
  // parent, so it is beside 3 and not in it.
  EXPECT_TRUE(M.IsInside(5, 2));
  EXPECT_FALSE(M.IsInside(6, 3));
}

TEST(Mirror, RefusesMessagesThatDoNotHoldTogether) {
  struct TCase {
    const char* Name;
    std::string Json;
  } Cases[] = {
      {"not JSON", "{"},
      {"no document", R"({"k":"s","e":[],"pa":[],"at":[]})"},
      {"parent after child", R"({"k":"s","doc":"X","e":["a","b"],"pa":[1,-1],"at":[[],[]]})"},
      {"parent is itself", R"({"k":"s","doc":"X","e":["a"],"pa":[0],"at":[[]]})"},
      {"lengths differ", R"({"k":"s","doc":"X","e":["a","b"],"pa":[-1],"at":[[],[]]})"},
      {"odd attribute list", R"({"k":"s","doc":"X","e":["a"],"pa":[-1],"at":[["n"]]})"},
      {"value out of range", R"({"k":"s","doc":"X","e":["a"],"pa":[-1],"at":[[]],"v":[[7,"x",0]]})"},
      {"delta of another document", R"({"k":"d","doc":"OTHER","o":[["a",1,"x","y"]]})"},
      {"delta index out of range", R"({"k":"d","doc":"D1","o":[["a",99,"x","y"]]})"},
      {"delta of unknown kind", R"({"k":"d","doc":"D1","o":[["zz",1]]})"},
      {"refused document", R"({"k":"s","doc":"OLD","e":[],"pa":[],"at":[]})"},
  };
  // A fresh mirror for each case, so that one message can't hide the effect of another. A refused
  // message must leave the old content whole: still seven elements of D1. The second argument
  // names a document to refuse, which matters only for the last case, whose message is otherwise
  // well formed.
  for (const TCase& C : Cases) {
    TQnPageMirror M = Loaded();
    EXPECT_EQ(M.ApplyMessage(C.Json, "OLD").Kind, TQnPageMirror::pmInvalid) << C.Name;
    EXPECT_EQ(M.Count(), 7) << C.Name;
    EXPECT_EQ(M.Doc(), "D1") << C.Name;
  }
}

TEST(Mirror, DeltasChangeSingleValues) {
  TQnPageMirror M = Loaded();
  // One delta carries several operations. A null value removes the attribute, while the empty "bg"
  // stays as an empty background in place of #FF0000.
  const auto Info = M.ApplyMessage(
      R"({"k":"d","doc":"D1","p":7,"a":3,"o":[["a",6,"class","y"],["a",3,"id",null],["t",5,"new"],)"
      R"(["act",4],["sc",3,40],["rs","complete"],["bg",""]]})");
  EXPECT_EQ(Info.Kind, TQnPageMirror::pmDelta);
  EXPECT_EQ(Info.Ack, 3);
  EXPECT_EQ(M.PageSeq(), 7);
  EXPECT_EQ(M.Attr(6, "class"), "y");
  // Starts as true so that the check proves Attr cleared it for the removed attribute.
  bool Found = true;
  M.Attr(3, "id", &Found);
  EXPECT_FALSE(Found);
  EXPECT_EQ(M.Element(5)->Text, "new");
  EXPECT_EQ(M.ActiveIndex(), 4);
  EXPECT_EQ(M.ScrollX(), 3);
  EXPECT_EQ(M.ReadyState(), "complete");
  EXPECT_EQ(M.BodyBackground(), "");
}

TEST(Mirror, ATextWriteRemovesTheChildElements) {
  TQnPageMirror M = Loaded();
  // The b element, a child of the div whose text is written next.
  M.SetActiveIndex(5);
  M.Apply({TQnPageOp::opSetText, 3, {}, "plain", {}});
  // Elements 4 and 5 go, 7 - 2 = 5, and the indexes after them close up: the p moves from 6 to 4
  // and keeps its parent 2. Any index taken before such a write may name another element
  // afterwards.
  ASSERT_EQ(M.Count(), 5);
  EXPECT_EQ(M.Element(3)->Text, "plain");
  EXPECT_EQ(M.Element(4)->Tag, "P");
  EXPECT_EQ(M.Parent(4), 2);
  EXPECT_EQ(M.ActiveIndex(), 3);  // the active element went with its parent's content
  M.Apply({TQnPageOp::opSetAttr, 4, "Class", "z", {}});
  EXPECT_EQ(M.Attr(4, "class"), "z");
  M.Apply({TQnPageOp::opSetStyle, 2, "backgroundColor", "#00FF00", {}});
  EXPECT_EQ(M.BodyBackground(), "#00FF00");
}

TEST(Mirror, ResultsCarryTheirValueAndMaySnapshot) {
  TQnPageMirror M = Loaded();
  auto Info = M.ApplyMessage(R"({"k":"r","doc":"D1","p":2,"a":1,"id":12,"v":[3,4]})");
  EXPECT_EQ(Info.Kind, TQnPageMirror::pmResult);
  EXPECT_EQ(Info.CallId, 12);
  EXPECT_EQ(Info.ResultJson, "[3,4]");
  EXPECT_FALSE(Info.HasSnapshot);
  // The snapshot nested under "s" has no document name of its own; the enclosing message gives it.
  // It replaces the whole mirror, so D1 with seven elements becomes D2 with two.
  Info = M.ApplyMessage(R"({"k":"r","doc":"D2","p":1,"a":1,"id":13,"v":null,)"
                        R"("s":{"e":["html","body"],"pa":[-1,0],"at":[[],[]],"rs":"complete"}})");
  EXPECT_TRUE(Info.HasSnapshot);
  EXPECT_EQ(M.Count(), 2);
  EXPECT_EQ(M.Doc(), "D2");
}

TEST(Mirror, ACallsAnswerNamesTheActiveElementOnlyWhenNothingNewerDid) {
  // The page reported the focus at 4 in its message 5; answers of focus
  // calls carry the numbers of their own messages.
  TQnPageMirror M = Loaded();
  ASSERT_EQ(M.ApplyMessage(R"({"k":"d","doc":"D1","p":5,"a":0,"o":[["act",4]]})").Kind, TQnPageMirror::pmDelta);
  const struct {
    const char* Name;
    int Index;
    int64_t Seq;
    int Active;
  } Steps[] = {
      {"an answer sent before the report", 6, 3, 4},
      {"an answer sent after it", 6, 7, 6},
      {"an older answer taken last", 3, 6, 6},
      {"a newer answer", 3, 8, 3},
  };
  // The steps share one mirror, so their order matters. Against the report numbered 5, answer 3 is
  // too old and 4 stays; 7 is newer and sets 6; 6 is older than 7 and changes nothing; 8 sets 3.
  for (const auto& S : Steps) {
    M.TakeActiveAnswer(S.Index, S.Seq);
    EXPECT_EQ(M.ActiveIndex(), S.Active) << S.Name;
  }
  // A report newer than every answer wins again.
  M.ApplyMessage(R"({"k":"d","doc":"D1","p":9,"a":0,"o":[["act",5]]})");
  // Answer 8 is older than report 9, so the 5 from the report stays.
  M.TakeActiveAnswer(2, 8);
  EXPECT_EQ(M.ActiveIndex(), 5);
}

TEST(Mirror, QuestionsAreReadFromTheirUrl) {
  TQnHtmlQuestion Q;
  ASSERT_TRUE(qnParseHtmlQuestion(
      "qnq://q/?%7B%22tk%22%3A%22T%22%2C%22ty%22%3A%22click%22%2C%22i%22%3A4%2C%22kc%22%3A13%2C%22sh%22%3Atrue%2C"
      "%22ox%22%3A5%2C%22oy%22%3A6%2C%22off%22%3A%5B%5B4%2C1%2C2%2C3%2C4%5D%5D%7D",
      Q));
  EXPECT_EQ(Q.Token, "T");
  EXPECT_EQ(Q.Type, "click");
  EXPECT_EQ(Q.Target, 4);
  EXPECT_EQ(Q.KeyCode, 13);
  EXPECT_TRUE(Q.ShiftKey);
  EXPECT_FALSE(Q.CtrlKey);
  EXPECT_EQ(Q.OffsetY, 6);
  // Asserted because Offsets[0] is read next. An entry holds five numbers, the last of them the
  // height.
  ASSERT_EQ(Q.Offsets.size(), 1u);
  EXPECT_EQ(Q.Offsets[0].Height, 4);
  // In turn: another scheme, no query, an empty object, a token without a type, an array in place
  // of the object, and an offset entry with one number in place of five.
  for (const char* Bad : {"http://q/?{}", "qnq://q/", "qnq://q/?%7B%7D", "qnq://q/?%7B%22tk%22%3A%22T%22%7D",
                          "qnq://q/?[1]", "qnq://q/?%7B%22tk%22%3A%22T%22%2C%22ty%22%3A%22x%22%2C%22off%22%3A%5B%5B1%5D%5D%7D"})
    EXPECT_FALSE(qnParseHtmlQuestion(Bad, Q)) << Bad;
}

TEST(Mirror, OpsGoToThePageAsOneJsonBatch) {
  // The text is compared whole, so the key order counts too. The code page 1250 byte goes out as
  // UTF-8, and a removal carries no value.
  const std::string J = qnPageOpsJson(
      7, {{TQnPageOp::opSetAttr, 2, "class", "\x9A", {}}, {TQnPageOp::opRemoveAttr, 3, "id", {}, {}},
          {TQnPageOp::opCall, 9, "rect", {}, {"4"}}});
  EXPECT_EQ(J, R"({"o":[["a",2,"class","š"],["r",3,"id"],["c",9,"rect","4"]],"s":7})");
}

TEST(Mirror, StartPageUrls) {
  const std::string B = "http://127.0.0.1:10999";
  struct TCase {
    std::string StartUrl, HeadExtra, Expected;
  } Cases[] = {
      {"@x.html", "", B + "/x.html"},
      {"@/x.html", "", B + "/x.html"},
      {"x.html", "", "about:x.html"},
      {"", "", "about:<html><head><base href=\"" + B + "\"/></head><body>...</body></html>"},
      {"", "<meta a=1>", "about:<html><head><base href=\"" + B + "\"/><meta a=1></head><body>...</body></html>"},
  };
  // A leading "@" puts the page under the base address with one slash, whether or not the name
  // brings its own. An empty start address gives a page built in place, with the extra head
  // content after the base element.
  for (const TCase& C : Cases) EXPECT_EQ(qnHtmlStartPageUrl(C.StartUrl, B, C.HeadExtra), C.Expected) << C.StartUrl;
}

}  // namespace
}  // namespace qn::test
