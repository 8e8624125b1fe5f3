// A form opened, edited and closed again and again, as a clerk does all day
// with one card: each cycle must leave nothing behind. A cycle opens the
// fields form (tests/fixtures/gui/forms/app/forms/fields.xml, with its
// script) in the dock area, selects its first field, changes the value and
// leaves the field (the value is checked, converted and written back, the
// script hears of it), and closes the view as its close command does: the
// frame goes to the deferred-free list and an idle pass frees it.
//
// After two cycles that may fill what is filled once (the engine's shared
// parts, caches of style sheets and scripts), five more cycles must grow no
// count of live objects by one or more per cycle: Qt objects by class,
// script handles, documents, frames, entries of the deferred-free list. A
// class that only comes and goes (a timer in flight) moves by less.
#include <QCoreApplication>
#include <QPointer>
#include <QWidget>
#include <map>
#include <memory>
#include <string>

#include "platform/rtl/rtlHandles.h"
#include "qn/common/qnWaits.h"
#include "qn/documents/qnDocuments.h"
#include "qn/documents/qnDocuments_Dom.h"
#include "qn/gui/desktop/qnForms.h"
#include "qn/gui/forms/qnHtmlFormFrames.h"
#include "tests/browser/BrowserTestSupport.h"
#include "tests/support/qnLiveQObjects.h"

namespace qn::test {
namespace {

constexpr const char* kFormCyclesData =
    "<?xml version=\"1.0\" encoding=\"windows-1250\"?>"
    "<order><code>123</code><unit>100</unit><price>1234.5</price><paid>1</paid><note></note>"
    "<locked>fixed</locked><amount>5</amount><warned></warned><twice>1</twice><custom>c</custom>"
    "<free>f</free></order>";

// What a cycle may leave behind, counted.
struct TFormCyclesCounts {
  std::map<std::string, int> Classes;
  size_t Handles = 0, Doms = 0;
  int Frames = 0, Released = 0;
};

class FormCycles : public TFormsSuite {
 protected:
  static void SetUpTestSuite() { StartFormsSuite("cycles-prog", 39640, 39659, 800, 700); }

  // One cycle; Code is the value typed into the first field.
  static void Cycle(const std::string& Code) {
    std::unique_ptr<TQnDocument> Def, Data;
    TQnHtmlForm* Form = OpenDockedForm("self.exe!forms/fields.xml", kFormCyclesData, Def, Data);
    ASSERT_NE(Form, nullptr);
    TQnHtmlFormFrame* Frame = Form->Frame();
    TQnHtmlExFrame* Html = Frame->HtmlFrame;
    ASSERT_TRUE(WaitFor([&] { return !Frame->SelectedId.empty(); }));
    const std::string First = Html->FieldNameAt(Html->GetElementById("f-code"));
    ASSERT_EQ(Frame->SelectedId, First);
    Html->SetFieldValue(First, Code);
    const std::string Unit = Html->FieldNameAt(Html->GetElementById("f-unit"));
    Frame->SelectFieldChecked(Unit);
    ASSERT_TRUE(WaitFor([&] { return Frame->SelectedId == Unit; }));
    EXPECT_EQ(Data->Values("/order/code"), Code);
    const QPointer<QWidget> Gone(Frame);
    qnCloseFrame(Frame);
    ASSERT_TRUE(WaitFor([&] {
      if (qnReleaseCount() > 0) qnReleaseOne();
      return Gone.isNull();
    }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // What the closed page still had on its way ends before the count.
    WaitFor([] { return false; }, 300);
  }

  static TFormCyclesCounts Counts(TQnLiveQObjects& Live) {
    return {Live.ByClass(), qnLiveHandleCount(), qnLiveDomCount(), qnFrameCount(), qnReleaseCount()};
  }
};

TEST_F(FormCycles, AFormOpenedEditedAndClosedLeavesNothingBehind) {
  TQnLiveQObjects Live;
  Cycle("111");
  Cycle("222");
  const TFormCyclesCounts Before = Counts(Live);
  constexpr int kCycles = 5;
  for (int i = 0; i < kCycles; ++i) {
    Cycle(std::to_string(300 + i));
    if (HasFatalFailure()) return;
  }
  const TFormCyclesCounts After = Counts(Live);
  EXPECT_EQ(qnGrownClasses(Before.Classes, After.Classes, kCycles), (std::map<std::string, int>{}));
  EXPECT_LT(After.Handles, Before.Handles + kCycles);
  EXPECT_LT(After.Doms, Before.Doms + kCycles);
  EXPECT_EQ(After.Frames, Before.Frames);
  EXPECT_EQ(After.Released, Before.Released);
}

// What a closed form's page freed goes back to the system once the engine's
// teardown has run: the heap is trimmed after the frame went.
TEST_F(FormCycles, AClosedFormGivesTheHeapItFreedBack) {
  Cycle("444");
  if (HasFatalFailure()) return;
  const int Gone = qnHeapTrims();
  EXPECT_TRUE(WaitFor([&] { return qnHeapTrims() > Gone; }, 20000));
}

}  // namespace
}  // namespace qn::test
