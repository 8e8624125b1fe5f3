// The standard script library's routines that live with the desktop, called
// from scripts: closing every frame, where a frame asks its user through
// the modal route, and the desktop's state queries.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <memory>
#include <string>

#include "qn/common/qnModals.h"
#include "qn/common/qnWaits.h"
#include "qn/gui/desktop/qnForms.h"
#include "qn/host/qnScripts.h"
#include "qn/host/qnStds.h"
#include "tests/gui/desktop/window/DesktopFixture.h"

namespace qn {
namespace {

// A frame that asks whether it may close, as an editor with unsaved changes
// does.
class TAskingFrame : public TQnFrame {
 public:
  TAskingFrame() : TQnFrame(nullptr) { SetDefaultCloseAction(this, caFree); }
  bool CanClose(bool) override {
    QMessageBox box(QMessageBox::Question, "Close", "Discard the changes?", QMessageBox::Yes | QMessageBox::No);
    return qnExecModal(box) == QMessageBox::Yes;
  }
};

using StdLibraryDesktop = DesktopTest;

// Runs a script that uses the library: Text follows its uses clause.
std::string RunStd(const std::string& Text) {
  std::string output;
  RunScriptText("uses QnStd;\r\n" + Text + "\r\nend.", "", output);
  return output;
}
const char kCloseForms[] = "begin\r\n  if qnCloseForms then WriteLn('closed') else WriteLn('kept');";

TEST_F(StdLibraryDesktop, CloseFormsAnswersTheFramesVerdict) {
  auto* frame = new TAskingFrame();
  // The user says No: the frame stays.
  Answers.push_back([](QDialog&) { return int(QMessageBox::No); });
  EXPECT_EQ(RunStd(kCloseForms), "kept\r\n");
  EXPECT_EQ(Shown, std::vector<std::string>{"Discard the changes?"});
  ASSERT_EQ(qnFrameCount(), 1);
  EXPECT_EQ(qnFrame(0), frame);

  // Yes: every frame closes and goes to the deferred-free list.
  Answers.push_back([](QDialog&) { return int(QMessageBox::Yes); });
  EXPECT_EQ(RunStd(kCloseForms), "closed\r\n");
  EXPECT_EQ(Shown.size(), 2u);
  while (qnReleaseCount() > 0) qnReleaseOne();
  EXPECT_EQ(qnFrameCount(), 0);
}

TEST_F(StdLibraryDesktop, DesktopStateIsReachedThroughTheHooks) {
  // The offscreen platform has a screen; the keys are up.
  const std::string out = RunStd(
      "var w, h: Integer;\r\nbegin\r\n  qnGetScreenSize(w, h);\r\n  if (w > 0) and (h > 0) then WriteLn('screen');\r\n"
      "  if not qnKeyShift and not qnButtonLeft then WriteLn('idle');\r\n"
      "  qnClipboardSetText('std');\r\n  WriteLn(qnClipboardGetText);\r\n  qnClipboardClear;\r\n"
      "  WriteLn('[' + qnClipboardGetText + ']');");
  EXPECT_EQ(out, "screen\r\nidle\r\nstd\r\n[]\r\n");
}

}  // namespace
}  // namespace qn
