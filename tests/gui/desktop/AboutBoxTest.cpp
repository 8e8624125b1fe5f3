// The about box and the splash screen: the texts of the "info" element with
// their variables, the splash screen following progress texts, the refusals
// while it shows, the modal box answered through the modal route, and a
// progress hook that outlives the splash screen inside a modal wait.
#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <memory>

#include "platform/rtl/rtlExceptions.h"
#include "qn/common/qnCommon.h"
#include "qn/common/qnCommon_Dates.h"
#include "qn/common/qnModals.h"
#include "qn/common/qnWaits.h"
#include "qn/documents/qnDocuments.h"
#include "qn/gui/desktop/qnAboutBoxes.h"
#include "qn/gui/desktop/qnDesktopServices.h"
#include "qn/gui/desktop/qnModalWait.h"
#include "qn/gui/dialogs/qnDlgSupport.h"
#include "tests/gui/GuiTestSupport.h"

namespace qn {
namespace {

std::unique_ptr<TQnDocument> AboutBoxDoc(const std::string& Xml) {
  auto d = std::make_unique<TQnDocument>(qnNoOwner);
  d->SetXmlString(Xml);
  return d;
}

std::string AboutBoxLabel(QLabel* L) { return qnStdStr(L->text()); }

class AboutBox : public ::testing::Test {
 protected:
  void TearDown() override {
    ModalAnswerHook = nullptr;
    SplashEnd();
    LoadAboutInfo(nullptr);
  }
};

TEST(AboutBoxTexts, VariablesAreExpanded) {
  const std::string year = std::to_string(qnYearOf(static_cast<int32_t>(qnNow())));
  const struct {
    const char* Text;
    std::string Expected;
  } cases[] = {
      {"(c) $(year) Quarn", "(c) " + year + " Quarn"},
      {"$(YEAR)", year},
      {"a$(other)b", "ab"},
      {"$()x", "x"},
      {"by $(user", "by " + qnUserName()},
      {"on $(Computer).", "on " + qnLowerCase(qnComputerName()) + "."},
      {"no variables", "no variables"},
      {"$(user)$(user)", qnUserName() + qnUserName()},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpandAboutText(c.Text), c.Expected) << c.Text;
}

TEST_F(AboutBox, SplashShowsTheTextsAndFollowsProgress) {
  auto doc = AboutBoxDoc(
      "<info><project>Projekt</project><module>Modul</module><description>Popis</description>"
      "<version>1.2</version><copyright>$(year) Q</copyright><company>Firma</company>"
      "<user>Uzivatel</user><licence>L-1</licence></info>");
  SplashStart();
  ASSERT_TRUE(IsSplashShown());
  TAboutBox* box = SplashBox();
  EXPECT_TRUE(box->isVisible());
  EXPECT_FALSE(box->Button1->isEnabled());
  EXPECT_EQ(qnStdStr(box->windowTitle()), "O aplikaci ...");
  EXPECT_EQ(box->size(), QSize(317, 208));
  // Loading the information refills the splash screen on show.
  LoadAboutInfo(doc.get());
  EXPECT_EQ(AboutBoxLabel(box->Label8), "Projekt");
  EXPECT_EQ(AboutBoxLabel(box->Label1), "Modul");
  EXPECT_EQ(AboutBoxLabel(box->Label2), "Popis");
  EXPECT_EQ(AboutBoxLabel(box->Label3).rfind("Verze: 1.2 (", 0), 0u) << AboutBoxLabel(box->Label3);
  EXPECT_EQ(AboutBoxLabel(box->Label7),
            "Copyright: " + std::to_string(qnYearOf(static_cast<int32_t>(qnNow()))) + " Q");
  EXPECT_EQ(AboutBoxLabel(box->Label5), "Firma");
  EXPECT_EQ(AboutBoxLabel(box->Label4), "Uzivatel");
  EXPECT_EQ(AboutBoxLabel(box->Label6), "L-1");
  std::string locales;
  try {
    locales = qnLocales();
  } catch (const std::exception&) {
    // This test program carries no version block: the label stays empty.
  }
  EXPECT_EQ(AboutBoxLabel(box->Label9), locales);
  EXPECT_EQ(AboutInfoText("licence"), "L-1");

  const struct {
    const char* Text;
    int Percent;
    bool Bar;
  } steps[] = {{"+Running", 0, false}, {"half", 50, true}, {"all", 100, true}, {"back", 0, false}, {"neg", -3, false}};
  for (const auto& s : steps) {
    qnAnimate(s.Text, s.Percent);
    EXPECT_EQ(AboutBoxLabel(box->Panel5), s.Text);
    EXPECT_EQ(box->ProgressBar1->isVisible(), s.Bar) << s.Text;
    if (s.Bar) {
      EXPECT_EQ(box->ProgressBar1->value(), s.Percent);
    }
  }

  SplashEnd();
  EXPECT_FALSE(IsSplashShown());
  EXPECT_FALSE(static_cast<bool>(AnimateHook));
  // A document without the information clears the texts.
  LoadAboutInfo(nullptr);
  EXPECT_EQ(AboutInfoText("project"), "");
}

TEST_F(AboutBox, OnlyOneBoxWhileTheSplashShows) {
  SplashStart();
  int shown = 0;
  ModalAnswerHook = [&](QDialog&) {
    ++shown;
    return kQnDlgOk;
  };
  for (void (*call)() : {&SplashStart, &ShowAboutBox}) {
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const Exception& E) {
      EXPECT_EQ(E.Message(), "About box already active");
    }
  }
  // Through the desktop's services the same.
  EXPECT_THROW(qnShowAbout(), Exception);
  EXPECT_EQ(shown, 0);
  EXPECT_TRUE(IsSplashShown());
}

TEST_F(AboutBox, ModalBoxShowsTheTextsAndEndsWithOk) {
  auto doc = AboutBoxDoc("<info><project>P1</project><version>9</version></info>");
  LoadAboutInfo(doc.get());
  std::string project, title;
  bool enabled = false, barHidden = false;
  ModalAnswerHook = [&](QDialog& Dialog) {
    auto* box = dynamic_cast<TAboutBox*>(&Dialog);
    EXPECT_TRUE(box);
    if (!box) return kQnDlgCancel;
    project = AboutBoxLabel(box->Label8);
    title = qnStdStr(box->windowTitle());
    enabled = box->Button1->isEnabled();
    barHidden = box->ProgressBar1->isHidden();
    box->Button1->click();
    return kQnModalRun;
  };
  qnShowAbout();
  EXPECT_EQ(project, "P1");
  EXPECT_EQ(title, "O aplikaci ...");
  EXPECT_TRUE(enabled);
  EXPECT_TRUE(barHidden);
  EXPECT_FALSE(IsSplashShown());
}

// The modal wait window keeps the progress hook it found (the splash
// screen's) and puts it back when it ends. The splash screen ended during the
// wait: the hook put back finds its box gone and does nothing.
TEST_F(AboutBox, SplashEndedDuringAModalWaitIgnoresLaterProgress) {
  SplashStart();
  ModalAnswerHook = [](QDialog&) { return kQnModalRun; };
  int polls = 0;
  const bool ok = qnWaitFor("waiting", false, 60000, [&](bool, bool& Done, bool& Result, bool&) {
    if (++polls == 2) {
      SplashEnd();
      EXPECT_FALSE(IsSplashShown());
      // The wait window's hook stays while it runs.
      EXPECT_TRUE(static_cast<bool>(AnimateHook));
    }
    Done = polls >= 3;
    Result = true;
  });
  EXPECT_TRUE(ok);
  EXPECT_TRUE(static_cast<bool>(AnimateHook));
  qnAnimate("after the wait", 30);  // must not reach the freed box
  SplashStart();
  qnAnimate("new splash", 0);
  EXPECT_EQ(AboutBoxLabel(SplashBox()->Panel5), "new splash");
}

}  // namespace
}  // namespace qn
