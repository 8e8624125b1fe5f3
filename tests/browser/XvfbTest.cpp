// The browser frame under a real X server: clicks and keys from xdotool, as
// a user gives them, reach the page and the frame's events.
#include <QGuiApplication>
#include <QWebEngineView>

#include "tests/browser/BrowserTestSupport.h"
#include "tests/gui/GuiTestSupport.h"

namespace qn::test {
namespace {

class Xvfb : public TBrowserTest {
 protected:
  void SetUp() override {
    // The skip returns before the base makes its window, and gtest then leaves out the test body
    // but still calls TearDown.
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "no X server";
    TBrowserTest::SetUp();
    ASSERT_TRUE(XFocus(*Window));
  }
  bool UserClick(int Index) {
    // xdotool moves in screen coordinates, so the element's middle is taken there: Left 100 and
    // Right 300 give x 200.
    const TQnScreenRect R = Frame->ElementScreenRect(Index);
    return XdoTool({"mousemove", QString::number((R.Left + R.Right) / 2), QString::number((R.Top + R.Bottom) / 2),
                    "click", "1"});
  }
};

TEST_F(Xvfb, AUserTypesIntoAFieldWhoseKeysTheHandlerLetsThrough) {
  LoadBody("<input id=a qnfield=a value='' style='width:200px'><input id=b qnfield=b value='' style='width:200px'>");
  struct TKeys {
    TQnHtmlExFrame* F;
    std::string Seen;
    int Activations = 0;
    void Key(TObject*, bool& Result) {
      // The key is noted before the veto, so Seen ends as "xqy" while the field gets only "xy".
      Seen += static_cast<char>(F->EventKeyCode());
      Result = F->EventKeyCode() != 'q';  // q is vetoed
    }
    void Activate(TObject*, bool&) { ++Activations; }
  } Keys{Frame, {}};
  Frame->OnHtmlKeyPress = THtmlBoolEvent::Of<&TKeys::Key>(&Keys);
  Frame->OnHtmlActivate = THtmlBoolEvent::Of<&TKeys::Activate>(&Keys);
  ASSERT_TRUE(UserClick(Id("b")));
  ASSERT_TRUE(WaitFor([&] { return Frame->GetActiveFieldName() == "b" && Keys.Activations > 0; }));
  EXPECT_EQ(Keys.Activations, 1);
  ASSERT_TRUE(XdoTool({"type", "--delay", "1", "xqy"}));
  // Keys travel through the X server and the page before the mirror has them, so each poll syncs
  // first and reads the value afterwards.
  ASSERT_TRUE(WaitFor([&] {
    Sync(*Frame);
    return Frame->GetFieldValue("b") == "xy";
  })) << Frame->GetFieldValue("b");
  EXPECT_EQ(Keys.Seen, "xqy");
  EXPECT_EQ(Frame->GetFieldValue("a"), "");
}

TEST_F(Xvfb, TheFirstClickIntoAnActivatedFieldSelectsItsText) {
  LoadBody("<span id=s qnfield=s style='display:inline-block;width:200px'>whole text</span><p id=p>elsewhere</p>");
  Frame->SetFormFields(true);
  ASSERT_TRUE(UserClick(Id("s")));
  // The click is handled in the page some time after xdotool returns, so the selection is polled.
  // The second script call only supplies the text for the failure message.
  ASSERT_TRUE(WaitFor([&] { return PageScript(*Frame, "getSelection().toString()") == "whole text"; }))
      << PageScript(*Frame, "getSelection().toString()");
  // The click used the activation up.
  EXPECT_EQ(Frame->ActivateTick, 0u);
}

}  // namespace
}  // namespace qn::test
