// The waits of a form's page in the event loop, where the user's keys,
// menus and the idle pass run: the view closed inside them, the program
// closing inside them, the busy cursor of a long one, the links whose
// handlers close the view, and the text of a new content the page never
// answered.
//
// A page is held by keeping its messages from the frame (the frame's page
// message hook): its start page never becomes ready, and no call is
// answered, as with an engine that starts slowly. These are object-lifetime
// tests: the sanitizer build sees a frame read after it was freed.
#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/rtlExceptions.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/common/qnModals.h"
#include "qn/common/qnWaits.h"
#include "qn/documents/qnDocuments.h"
#include "qn/gui/browser/qnHtmlExFrames.h"
#include "qn/gui/desktop/qnForms.h"
#include "qn/gui/desktop/qnViewFrames.h"
#include "qn/gui/desktop/qnViewWaits.h"
#include "qn/gui/forms/qnHtmlFormFrames.h"
#include "qn/host/qnActions.h"
#include "tests/browser/BrowserTestSupport.h"

namespace qn::test {
namespace {

constexpr const char* kWaitsData = "<?xml version=\"1.0\" encoding=\"windows-1250\"?><notes><note>a</note></notes>";

// Every page's messages kept from their frames while it lives (or until
// Release), then handed to the frames that still stand.
class TWaitsHeldPages {
 public:
  TWaitsHeldPages() {
    List().clear();
    TQnHtmlExFrame::PageMessageHook = &Hold;
  }
  ~TWaitsHeldPages() { Release(); }
  TWaitsHeldPages(const TWaitsHeldPages&) = delete;
  TWaitsHeldPages& operator=(const TWaitsHeldPages&) = delete;
  static void Release() {
    if (TQnHtmlExFrame::PageMessageHook != &Hold) return;
    TQnHtmlExFrame::PageMessageHook = nullptr;
    auto Held = std::move(List());
    List().clear();
    for (auto& [Frame, Json] : Held)
      if (Frame) static_cast<TQnHtmlExFrame*>(Frame.data())->PageMessage(Json);
  }

 private:
  static std::vector<std::pair<QPointer<QWidget>, std::string>>& List() {
    static std::vector<std::pair<QPointer<QWidget>, std::string>> L;
    return L;
  }
  static bool Hold(TQnHtmlExFrame* Frame, const std::string& Json) {
    List().emplace_back(Frame, Json);
    return true;
  }
};

// The frame of the form being opened, once its page is awaited.
TQnHtmlFormFrame* WaitsOpeningFrame() {
  for (int i = 0; i < qnFrameCount(); ++i)
    if (auto* F = dynamic_cast<TQnHtmlFormFrame*>(qnFrame(i)); F && F->HtmlFrame && F->HtmlFrame->WaitDepth > 0)
      return F;
  return nullptr;
}

// Runs Step once, inside the opening's wait for its held start page.
class TWaitsInside {
 public:
  explicit TWaitsInside(std::function<void(TQnHtmlFormFrame*)> Step) : FStep(std::move(Step)) {
    QObject::connect(&FPoll, &QTimer::timeout, [this] {
      TQnHtmlFormFrame* F = WaitsOpeningFrame();
      if (!F || F->HtmlFrame->BodyIndex() >= 0) return;
      FPoll.stop();
      FStep(F);
    });
    FPoll.start(20);
  }

 private:
  std::function<void(TQnHtmlFormFrame*)> FStep;
  QTimer FPoll;
};

// The engine's bound on a navigation's page, set for a test.
class TWaitsEngineWait {
 public:
  explicit TWaitsEngineWait(int Ms) : FSaved(EngineLoadWaitMs) { EngineLoadWaitMs = Ms; }
  ~TWaitsEngineWait() { EngineLoadWaitMs = FSaved; }
  TWaitsEngineWait(const TWaitsEngineWait&) = delete;
  TWaitsEngineWait& operator=(const TWaitsEngineWait&) = delete;

 private:
  int FSaved;
};

class FormWaits : public TFormsSuite {
 protected:
  static void SetUpTestSuite() { StartFormsSuite("waits-prog", 39660, 39679, 800, 600); }
  void SetUp() override {
    Def = std::make_unique<TQnDocument>(qnNoOwner);
    Def->LoadFromURL("self.exe!forms/plain.xml", false);
    Def->DocAccessRoot();
    Data = std::make_unique<TQnDocument>(qnNoOwner);
    Data->SetXmlString(kWaitsData);
    FramesBefore = qnFrameCount();
  }
  void TearDown() override {
    TWaitsHeldPages::Release();
    qnSetProgramClosing(false);
    for (int i = qnFrameCount(); i-- > 0;)
      if (auto* F = dynamic_cast<TQnHtmlFormFrame*>(qnFrame(i)); F && !F->CloseAgreed()) qnCloseFrame(F);
    TFormsSuite::TearDown();
  }
  // Opens the plain form; nil when the opening gave none.
  TQnHtmlForm* Open() { return qnViewForm("client", Def.get(), Data.get()); }
  // The error Step raises while the page answers nothing (a page call waits
  // 300 ms for it, a new content EngineMs); empty when none.
  static std::string ErrorWhileThePageIsHeld(int EngineMs, const std::function<void()>& Step) {
    TWaitsHeldPages Held;
    TPageWait Wait(300);
    TWaitsEngineWait Bound(EngineMs);
    try {
      Step();
    } catch (const Exception& E) {
      return E.Message();
    }
    return {};
  }

  std::unique_ptr<TQnDocument> Def, Data;
  int FramesBefore = 0;
};

// Ctrl+F4 on the view while its page loads, then an idle pass (which frees
// what was closed) inside the same wait: the opening ends quietly with no
// form, and the frame is freed once, not read after that.
TEST_F(FormWaits, ClosingTheViewWhileItsPageLoadsEndsTheOpeningQuietly) {
  TWaitsHeldPages Held;
  bool Closed = false;
  TWaitsInside Close([&](TQnHtmlFormFrame* F) {
    F->ViewCloseAction->Execute();
    Closed = F->CloseAgreed();
    qnReleaseOne();
  });
  TQnHtmlForm* Form = nullptr;
  EXPECT_NO_THROW(Form = Open());
  EXPECT_TRUE(Closed);
  EXPECT_EQ(Form, nullptr);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(qnFrameCount(), FramesBefore);
  // Opened again, the form stands.
  Held.Release();
  Form = Open();
  ASSERT_NE(Form, nullptr);
  EXPECT_GE(Form->Frame()->HtmlFrame->BodyIndex(), 0);
}

// The program's closing agreed while a page loads: the wait ends at once
// (long before its bound, which would raise "Cannot initialize HTML
// document"), quietly, with no form.
TEST_F(FormWaits, ClosingTheProgramWhileAPageLoadsEndsTheWaitQuietly) {
  TWaitsHeldPages Held;
  TWaitsEngineWait Bound(60000);
  TWaitsInside Quit([](TQnHtmlFormFrame*) { qnSetProgramClosing(true); });
  TQnHtmlForm* Form = nullptr;
  EXPECT_NO_THROW(Form = Open());
  EXPECT_EQ(Form, nullptr);
  EXPECT_EQ(qnFrameCount(), FramesBefore);
}

// What would reach an error window, and the dialogs shown meanwhile.
std::vector<std::string> gWaitsFailures;
int gWaitsDialogs = 0;
void RecordWaitsFailure(std::exception_ptr Error) {
  try {
    std::rethrow_exception(Error);
  } catch (const std::exception& E) {
    gWaitsFailures.push_back(E.what());
  }
}

// An action of the form whose handler waits on the page (reads its HTML),
// the view closed inside that wait: the call ends with the quiet abort, the
// script's run ends there without an error window, and the form is freed
// once, not read after that.
TEST_F(FormWaits, ClosingTheViewInsideAHandlersPageCallShowsNoError) {
  std::unique_ptr<TQnDocument> Reading = std::make_unique<TQnDocument>(qnNoOwner);
  Reading->LoadFromURL("self.exe!forms/reading.xml", false);
  Reading->DocAccessRoot();
  TQnHtmlForm* Form = qnViewForm("client", Reading.get(), Data.get());
  ASSERT_NE(Form, nullptr);
  TQnHtmlFormFrame* Frame = Form->Frame();
  TAction* Read = Form->FindAction("Read");
  ASSERT_NE(Read, nullptr);
  gWaitsFailures.clear();
  gWaitsDialogs = 0;
  const TQnActionErrorHook SavedAction = ActionErrorHook;
  const TQnApplicationExceptionHook SavedApplication = ApplicationExceptionHook;
  ActionErrorHook = &RecordWaitsFailure;
  ApplicationExceptionHook = &RecordWaitsFailure;
  ModalAnswerHook = [](QDialog&) {
    ++gWaitsDialogs;
    return int(QDialog::Rejected);
  };
  const QPointer<QWidget> Alive(Frame);
  {
    TWaitsHeldPages Held;
    // The call's answer never comes: the user closes the view meanwhile,
    // and an idle pass runs inside the same wait.
    TPageWait Bound(60000);
    QTimer::singleShot(0, [Frame] {
      Frame->ViewCloseAction->Execute();
      qnReleaseOne();
    });
    Read->trigger();
  }
  ActionErrorHook = SavedAction;
  ApplicationExceptionHook = SavedApplication;
  ModalAnswerHook = nullptr;
  EXPECT_EQ(gWaitsFailures, std::vector<std::string>());
  EXPECT_EQ(gWaitsDialogs, 0);
  // Freed at the next pass, once nothing of it is on the stack.
  qnReleaseOne();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(Alive);
  EXPECT_EQ(qnFrameCount(), FramesBefore);
}

// A wait for the page that lasts shows the busy cursor, whoever started it
// (here the opening, which set none), and takes it away when it ends.
TEST_F(FormWaits, ALongWaitShowsTheBusyCursorUntilItEnds) {
  ASSERT_FALSE(qnWaitCursorBusy());
  TWaitsHeldPages Held;
  bool Busy = false;
  QElapsedTimer Since;
  Since.start();
  QTimer Poll;
  QObject::connect(&Poll, &QTimer::timeout, [&] {
    TQnHtmlFormFrame* F = WaitsOpeningFrame();
    if (!F || F->HtmlFrame->BodyIndex() >= 0) return;
    Busy = qnWaitCursorBusy();
    // Without the busy cursor the page is let go after a while all the
    // same, so that the test ends.
    if (Busy || Since.elapsed() > 20000) {
      Poll.stop();
      TWaitsHeldPages::Release();
    }
  });
  Poll.start(20);
  TQnHtmlForm* Form = Open();
  ASSERT_NE(Form, nullptr);
  EXPECT_TRUE(Busy);
  EXPECT_FALSE(qnWaitCursorBusy());
}

// Links queued for the frame whose handler closes the view and runs an
// idle pass: the frame is not freed under the queue, and a closed view
// follows no further link.
TEST_F(FormWaits, ALinkWhoseHandlerClosesTheViewEndsTheQueue) {
  TQnHtmlForm* Form = Open();
  ASSERT_NE(Form, nullptr);
  TQnHtmlFormFrame* Frame = Form->Frame();
  TQnHtmlExFrame* Html = Frame->HtmlFrame;
  struct TFollow {
    TQnHtmlFormFrame* Frame;
    std::vector<std::string> Links;
    void Navigate(TObject*, const std::string& Url) {
      Links.push_back(Url);
      qnCloseFrame(Frame);
      qnReleaseOne();
    }
  } Follow{Frame, {}};
  Html->OnNavigate = TNavigateEvent::Of<&TFollow::Navigate>(&Follow);
  const QPointer<QWidget> Alive(Frame);
  Html->BeforeNavigate(qnGetBaseUrl() + "/first");
  Html->BeforeNavigate(qnGetBaseUrl() + "/second");
  ASSERT_TRUE(WaitFor([&] { return !Follow.Links.empty(); }));
  bool Drained = false;
  QTimer::singleShot(0, [&] { Drained = true; });
  WaitFor([&] { return Drained; });
  EXPECT_EQ(Follow.Links, std::vector<std::string>{"/first"});
  // Freed at the next pass, once nothing of it is on the stack.
  ASSERT_TRUE(Alive);
  qnReleaseOne();
  EXPECT_FALSE(Alive);
}

// A new body the page never answers: its own error, naming what went
// unanswered, the page's address and the time waited.
TEST_F(FormWaits, ANewBodyThePageNeverAnswersSaysWhatWentUnanswered) {
  TQnHtmlForm* Form = Open();
  ASSERT_NE(Form, nullptr);
  TQnHtmlExFrame* Html = Form->Frame()->HtmlFrame;
  Sync(*Html);
  const std::string Message = ErrorWhileThePageIsHeld(300, [Html] { Html->SetBodyHtml("<p>never shown</p>"); });
  EXPECT_EQ(Message.find("Cannot initialize HTML document"), std::string::npos) << Message;
  EXPECT_NE(Message.find("did not answer the call for its new body within "), std::string::npos) << Message;
  EXPECT_NE(Message.find(Html->BaseAddress), std::string::npos) << Message;
}

// The page stops answering while the data changes: the refresh's first
// call into the page waits as long as a document may take to get ready,
// then ends with "Cannot initialize HTML document" for whoever changed the
// data, never waiting on for the new content. The form is left as after
// any refresh: no update bracket held, no refresh wanted, no wait cursor;
// once the page answers again, the next change shows.
TEST_F(FormWaits, APageThatStopsAnsweringEndsTheRefreshWithTheDocumentError) {
  TQnHtmlForm* Form = Open();
  ASSERT_NE(Form, nullptr);
  TQnHtmlExFrame* Html = Form->Frame()->HtmlFrame;
  Sync(*Html);
  const std::string Message =
      ErrorWhileThePageIsHeld(3000, [this] { Data->SetXmlString("<notes><note>never shown</note></notes>"); });
  EXPECT_EQ(Message, "Cannot initialize HTML document");
  EXPECT_EQ(Form->UpdateCount, 0);
  EXPECT_FALSE(Form->RefreshWanted);
  EXPECT_FALSE(qnWaitCursorBusy());
  Data->SetXmlString("<notes><note>shown again</note></notes>");
  Sync(*Html);
  EXPECT_NE(PageScript(*Html, "document.body.innerText").find("shown again"), std::string::npos);
}

}  // namespace
}  // namespace qn::test
