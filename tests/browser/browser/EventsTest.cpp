// The page's events through the frame: which operation a click goes to, the
// answers that let the page go on or stop it, handlers that read and write
// the waiting page, focus moves, forged questions, and the pending
// selection around document waits.
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>

#include "tests/browser/BrowserTestSupport.h"

namespace qn::test {
namespace {

// Records the frame's events by name, with the element they came from.
struct TRecorder {
  TQnHtmlExFrame* Frame = nullptr;
  std::vector<std::string> Log;
  bool Answer = true;
  std::function<void()> OnClick;
  void Note(const char* Name) { Log.push_back(std::string(Name) + "@" + Frame->GetElementAttr(Frame->EventElementIndex(), "id")); }
#define QN_RECORD(Name) \
  void Name(TObject*, bool& Result) { Note(#Name); Result = Answer; }
  QN_RECORD(Other)
  QN_RECORD(Button)
  QN_RECORD(CheckBox)
  QN_RECORD(BeforeDeactivate)
  QN_RECORD(BeforeActivate)
  QN_RECORD(Deactivate)
  QN_RECORD(Activate)
  QN_RECORD(MouseUp)
  QN_RECORD(DblClick)
  QN_RECORD(Expand)
  QN_RECORD(Collapse)
#undef QN_RECORD
  void Click(TObject*, bool& Result) {
    Note("Click");
    if (OnClick) OnClick();
    Result = Answer;
  }
  std::vector<std::string> Only(std::initializer_list<std::string> Names) const {
    std::vector<std::string> Out;
    for (const std::string& L : Log)
      for (const std::string& N : Names)
        if (L.compare(0, N.size() + 1, N + "@") == 0) Out.push_back(L);
    return Out;
  }
  void Attach(TQnHtmlExFrame* F) {
    Frame = F;
    F->OnHtmlEvent = THtmlBoolEvent::Of<&TRecorder::Other>(this);
    F->OnHtmlButtonClick = THtmlBoolEvent::Of<&TRecorder::Button>(this);
    F->OnHtmlCheckBoxClick = THtmlBoolEvent::Of<&TRecorder::CheckBox>(this);
    F->OnHtmlBeforeDeactivate = THtmlBoolEvent::Of<&TRecorder::BeforeDeactivate>(this);
    F->OnHtmlBeforeActivate = THtmlBoolEvent::Of<&TRecorder::BeforeActivate>(this);
    F->OnHtmlDeactivate = THtmlBoolEvent::Of<&TRecorder::Deactivate>(this);
    F->OnHtmlActivate = THtmlBoolEvent::Of<&TRecorder::Activate>(this);
    F->OnHtmlMouseUp = THtmlBoolEvent::Of<&TRecorder::MouseUp>(this);
    F->OnHtmlDblClick = THtmlBoolEvent::Of<&TRecorder::DblClick>(this);
    F->OnHtmlClick = THtmlBoolEvent::Of<&TRecorder::Click>(this);
    F->OnHandleExpand = THtmlBoolEvent::Of<&TRecorder::Expand>(this);
    F->OnHandleCollapse = THtmlBoolEvent::Of<&TRecorder::Collapse>(this);
  }
};

class Events : public TBrowserTest {
 protected:
  void SetUp() override {
    TBrowserTest::SetUp();
    LoadBody(BrowserFixture("bodies/events.html"));
    Frame->ClearPendingSelection();
    Rec.Attach(Frame);
  }
  // A click at the middle of the element, as the view's input.
  void Click(int Index) {
    const TQnScreenRect R = Frame->ElementScreenRect(Index);
    ASSERT_GT(R.Right, R.Left);
    const QPoint Local = Frame->Browser()->mapFromGlobal(QPoint((R.Left + R.Right) / 2, (R.Top + R.Bottom) / 2));
    QWidget* Target = Frame->Browser()->focusProxy();
    ASSERT_NE(Target, nullptr);
    const int Clicks = Frame->AnsweredQuestions("click");
    auto press = [&] {
      for (QEvent::Type T : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent E(T, QPointF(Local), QPointF(Frame->Browser()->mapToGlobal(Local)), Qt::LeftButton,
                      T == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(Target, &E);
      }
    };
    // The page handles input in its own time. Once in some hundred runs on
    // a loaded machine a click sent straight after a page load was never
    // answered; as a user whose click went unheeded clicks again, so does
    // the test, once, after a wait far longer than an answer takes.
    press();
    if (!WaitFor([&] { return Frame->AnsweredQuestions("click") > Clicks; }, 10000)) press();
    ASSERT_TRUE(WaitFor([&] { return Frame->AnsweredQuestions("click") > Clicks; }));
    Sync(*Frame);
  }
  void Type(const std::string& Text) {
    QWidget* Target = Frame->Browser()->focusProxy();
    for (char C : Text) {
      const QString S(QChar::fromLatin1(C));
      QKeyEvent Press(QEvent::KeyPress, Qt::Key_A + (C - 'a'), Qt::NoModifier, S);
      QKeyEvent Release(QEvent::KeyRelease, Qt::Key_A + (C - 'a'), Qt::NoModifier, S);
      QCoreApplication::sendEvent(Target, &Press);
      QCoreApplication::sendEvent(Target, &Release);
    }
    Sync(*Frame);
  }
  TRecorder Rec;
};

TEST_F(Events, KeysAreVetoedUnlessTheHandlerLetsThemThrough) {
  Frame->SelectFieldNow("f1");
  ASSERT_EQ(Frame->GetActiveFieldName(), "f1");
  Type("ab");  // no key handler: every key press is cancelled
  ASSERT_TRUE(WaitFor([&] { Sync(*Frame); return true; }));
  EXPECT_EQ(Frame->GetFieldValue("f1"), "one");
  EXPECT_EQ(PageScript(*Frame, "document.getElementById('f1').value"), "one");
  struct TKeys {
    TQnHtmlExFrame* F;
    std::vector<int> Codes;
    void Key(TObject*, bool& Result) {
      Codes.push_back(F->EventKeyCode());
      Result = F->EventKeyCode() != 'x';
    }
  } Keys{Frame, {}};
  Frame->OnHtmlKeyPress = THtmlBoolEvent::Of<&TKeys::Key>(&Keys);
  Type("cxd");
  ASSERT_TRUE(WaitFor([&] { Sync(*Frame); return Frame->GetFieldValue("f1").size() == 5; }));
  EXPECT_EQ(Keys.Codes, (std::vector<int>{'c', 'x', 'd'}));
  const std::string V = Frame->GetFieldValue("f1");
  EXPECT_EQ(V.find('x'), std::string::npos) << V;
  EXPECT_NE(V.find("cd"), std::string::npos) << V;
  EXPECT_EQ(PageScript(*Frame, "document.getElementById('f1').value"), V);
}

TEST_F(Events, ClicksGoToTheOperationOfTheirElement) {
  struct TCase {
    std::string Id, Fired;
  } Cases[] = {
      {"b", "Button@b"}, {"ib", "Button@ib"}, {"cb", "CheckBox@cb"}, {"h2", "Click@h2"}, {"plain", "Click@plain"},
  };
  for (const TCase& C : Cases) {
    Rec.Log.clear();
    Click(Id(C.Id));
    EXPECT_EQ(Rec.Only({"Button", "CheckBox", "Click"}), std::vector<std::string>{C.Fired}) << C.Id;
    EXPECT_EQ(Rec.Only({"MouseUp"}), std::vector<std::string>{"MouseUp@" + C.Id}) << C.Id;
  }
  // The click of the table ticked the box. A false answer stops the page's
  // own reaction: the box stays ticked; a true one lets it clear.
  EXPECT_EQ(Frame->GetElementValue(Id("cb")), "1");
  Rec.Answer = false;
  Click(Id("cb"));
  EXPECT_EQ(PageScript(*Frame, "String(document.getElementById('cb').checked)"), "true");
  EXPECT_EQ(Frame->GetElementValue(Id("cb")), "1");
  Rec.Answer = true;
  Click(Id("cb"));
  EXPECT_EQ(PageScript(*Frame, "String(document.getElementById('cb').checked)"), "false");
  EXPECT_EQ(Frame->GetElementValue(Id("cb")), "0");
}

TEST_F(Events, APagesOwnSecurityPolicyLeavesTheFramesQuestionsAlone) {
  // A page that allows itself no connections at all.
  Frame->HeadExtra = "<meta http-equiv=\"Content-Security-Policy\" content=\"connect-src 'none'\">";
  Frame->InitDocument();
  LoadBody(BrowserFixture("bodies/events.html"));
  Frame->ClearPendingSelection();
  ASSERT_EQ(PageScript(*Frame, "String(document.head.innerHTML.indexOf('connect-src') >= 0)"), "true");
  // The policy holds for the page: its own request is refused.
  EXPECT_EQ(PageScript(*Frame, "var r; try { var x = new XMLHttpRequest(); x.open('GET', location.href, false);"
                               " x.send(); r = 'sent'; } catch (e) { r = 'refused'; } r"),
            "refused");
  // The frame's questions are answered all the same.
  Rec.Log.clear();
  Click(Id("plain"));
  EXPECT_EQ(Rec.Only({"Click"}), std::vector<std::string>{"Click@plain"});
  Rec.Answer = false;
  Click(Id("cb"));
  EXPECT_EQ(Rec.Only({"CheckBox"}), std::vector<std::string>{"CheckBox@cb"});
  EXPECT_EQ(PageScript(*Frame, "String(document.getElementById('cb').checked)"), "false");
}

TEST_F(Events, HandlesSwapTheirSiblingsAndSelectsToggleTheirMarks) {
  Click(Id("h"));
  EXPECT_EQ(Frame->GetElementAttr(Id("c1"), "class"), "qnvisible");
  EXPECT_EQ(Frame->GetElementAttr(Id("c2"), "class"), "qnhidden");
  EXPECT_EQ(Frame->GetElementAttr(Id("c3"), "class"), "other");
  EXPECT_EQ(Rec.Only({"Expand", "Collapse", "Click"}), (std::vector<std::string>{"Expand@h", "Collapse@h"}));
  EXPECT_EQ(PageScript(*Frame, "document.getElementById('c1').className + document.getElementById('c2').className"),
            "qnvisibleqnhidden");
  const int Sel = Id("sel");
  Click(Sel);
  EXPECT_EQ(Frame->GetElementAttr(Sel, "notchecked"), "true");
  EXPECT_EQ(Frame->FindElementByAttribute("checked", "*", Sel) == Sel, false);
  Click(Sel);
  EXPECT_EQ(Frame->GetElementAttr(Sel, "checked"), "true");
  EXPECT_EQ(PageScript(*Frame, "document.getElementById('sel').getAttribute('checked') + document.getElementById('sel').hasAttribute('notchecked')"),
            "truefalse");
}

TEST_F(Events, AHandlerReadsAndRewritesTheWaitingPage) {
  TQnScreenRect Rect;
  std::string Html;
  std::vector<TQnHtmlQuestion::TOffsets> Offsets;
  Rec.OnClick = [&] {
    const int Src = Frame->EventElementIndex();
    Offsets = Frame->EventOffsets();
    Frame->SetElementAttr(Src, "class", "done");
    Rect = Frame->ElementScreenRect(Src);  // a page call while the page waits
    Html = Frame->GetBodyHtml();           // another, with the write before it
    Frame->SetElementAttr(Src, "data-after", "1");
  };
  Click(Id("plain"));
  EXPECT_GT(Rect.Right, Rect.Left);
  EXPECT_NE(Html.find("id=\"plain\" style=\"display:inline-block;width:120px;height:30px\" class=\"done\""), std::string::npos)
      << Html;
  ASSERT_FALSE(Offsets.empty());
  EXPECT_EQ(Offsets[0].Index, Id("plain"));
  EXPECT_EQ(Offsets[0].Width, 120);
  EXPECT_EQ(PageScript(*Frame, "document.getElementById('plain').className + document.getElementById('plain').dataset.after"),
            "done1");
}

TEST_F(Events, FocusMovesFireTheFourActivationEventsInOrder) {
  Frame->SelectFieldNow("f1");
  ASSERT_TRUE(WaitFor([&] { return !Rec.Only({"Activate"}).empty(); }));
  Rec.Log.clear();
  Frame->SelectFieldNow("f2");
  EXPECT_EQ(Rec.Only({"BeforeDeactivate", "BeforeActivate", "Deactivate", "Activate"}),
            (std::vector<std::string>{"BeforeDeactivate@f1", "BeforeActivate@f2", "Deactivate@f1", "Activate@f2"}));
  // A refused activation sends the focus back.
  Rec.Log.clear();
  Rec.Answer = false;
  Frame->SelectFieldNow("f1");
  Rec.Answer = true;
  EXPECT_EQ(Rec.Only({"Deactivate", "Activate"}), std::vector<std::string>{});
  EXPECT_EQ(PageScript(*Frame, "document.activeElement.id"), "f2");
  EXPECT_EQ(Frame->GetActiveFieldName(), "f2");
  // Events of the body go to the other-event handler.
  Rec.Log.clear();
  Frame->FocusField(-1);
  ASSERT_TRUE(WaitFor([&] { return !Rec.Only({"Other"}).empty() && Rec.Only({"Activate"}).empty() && Rec.Log.size() >= 4; }));
  EXPECT_EQ(Rec.Only({"BeforeDeactivate", "Deactivate", "Other"}),
            (std::vector<std::string>{"BeforeDeactivate@f2", "Other@", "Deactivate@f2", "Other@"}));
}

// A script of the frame's own world in the page; waits for it to run.
void ShimScript(TQnHtmlExFrame& Frame, const std::string& Script) {
  auto Ran = std::make_shared<bool>(false);
  Frame.WebView().RunScript(QString::fromStdString(Script), false, [Ran](const QVariant&) { *Ran = true; });
  ASSERT_TRUE(WaitFor([&] { return *Ran; })) << Script;
}

TEST_F(Events, AQuestionWaitsOnlyForTheMessagesThePageCouldSend) {
  Frame->SelectFieldNow("f1");
  ASSERT_TRUE(WaitFor([&] { return !Rec.Only({"Activate"}).empty(); }));
  Sync(*Frame);
  Rec.Log.clear();
  // The page's messages stay in its outbox, as before its channel is up:
  // the focus move's message cannot reach the frame before the page has
  // its answer. The question is answered at once, from what the frame
  // knows, and nothing waits for those messages.
  TPageWait Wait(20000);
  const int RunOut = Frame->PageWaitsRunOut();
  ShimScript(*Frame, "window.__qnShim.hold(true)");
  auto Moved = std::make_shared<std::string>();
  Frame->WebView().RunScript("document.getElementById('f2').focus(); document.activeElement.id", true,
                             [Moved](const QVariant& V) { *Moved = V.toString().toStdString(); });
  ASSERT_TRUE(WaitFor([&] { return !Moved->empty(); }, 60000));
  EXPECT_EQ(*Moved, "f2");
  EXPECT_EQ(Rec.Only({"Deactivate", "Activate"}), (std::vector<std::string>{"Deactivate@f1", "Activate@f2"}));
  EXPECT_EQ(Frame->PageWaitsRunOut(), RunOut);
  // Let go, the messages bring the mirror up to date.
  ShimScript(*Frame, "window.__qnShim.hold(false)");
  Sync(*Frame);
  EXPECT_EQ(Frame->GetActiveFieldName(), "f2");
  EXPECT_EQ(Frame->PageWaitsRunOut(), RunOut);
}

// The page's messages held on their way to the frame until Release.
struct THeldMessages {
  static std::vector<std::pair<TQnHtmlExFrame*, std::string>>& List() {
    static std::vector<std::pair<TQnHtmlExFrame*, std::string>> L;
    return L;
  }
  static bool Hold(TQnHtmlExFrame* Frame, const std::string& Json) {
    List().emplace_back(Frame, Json);
    return true;
  }
  static void Release() {
    TQnHtmlExFrame::PageMessageHook = nullptr;
    auto Held = std::move(List());
    List().clear();
    for (auto& [Frame, Json] : Held) Frame->PageMessage(Json);
  }
  ~THeldMessages() { Release(); }
};

TEST_F(Events, AQuestionWaitsForTheMessagesOnTheirWayBeyondACallsFewSeconds) {
  Sync(*Frame);
  const int Clicks = Frame->AnsweredQuestions("click");
  // A call's few seconds are gone at once; the page's messages are held
  // until the frame waits for them with a question, or answered it.
  TPageWait Wait(0);
  THeldMessages Held;
  TQnHtmlExFrame::PageMessageHook = &THeldMessages::Hold;
  QTimer Release;
  QObject::connect(&Release, &QTimer::timeout, [&] {
    if (Frame->QuestionsWaiting() > 0 || Frame->AnsweredQuestions("click") > Clicks) {
      Release.stop();
      THeldMessages::Release();
    }
  });
  Release.start(5);
  // A new element first in the page, clicked at once: the question names
  // the element by its index in the new structure, which only the held
  // snapshot tells the frame.
  const std::string Done = PageScript(*Frame,
      "var n = document.createElement('span'); n.id = 'late'; document.body.insertBefore(n, document.body.firstChild);"
      " n.click(); 'clicked'");
  EXPECT_EQ(Done, "clicked");
  ASSERT_TRUE(WaitFor([&] { return Frame->AnsweredQuestions("click") > Clicks; }));
  Release.stop();
  Wait.Restore();
  EXPECT_EQ(Rec.Only({"Click"}), std::vector<std::string>{"Click@late"});
}

TEST_F(Events, QuestionsWithoutThePagesTokenAreRefused) {
  const std::string Ask =
      "(function(q){var x=new XMLHttpRequest(); try { x.open('GET','qnq://q/?'+encodeURIComponent(JSON.stringify(q)),false);"
      " x.send(); return 'answered:' + x.responseText; } catch(e) { return 'refused'; }})";
  EXPECT_EQ(PageScript(*Frame, Ask + "({tk:'forged',ty:'click',i:5})"), "refused");
  EXPECT_EQ(PageScript(*Frame, Ask + "({ty:'click',i:5})"), "refused");
  EXPECT_EQ(PageScript(*Frame, Ask + "({tk:'',ty:'keypress',i:5,kc:65})"), "refused");
  Sync(*Frame);
  EXPECT_TRUE(Rec.Log.empty());
  // A synthetic click of a page script is an event like any other.
  PageScript(*Frame, "document.getElementById('plain').click(); 1");
  EXPECT_EQ(Rec.Only({"Click"}), std::vector<std::string>{"Click@plain"});
}

TEST_F(Events, PendingSelectionWaitsForTheOutermostDocumentWait) {
  struct TCount : QObject {
    int Selections = 0;
    bool eventFilter(QObject*, QEvent* E) override {
      if (E->type() == QEvent::Type(kQnSelectFieldEvent)) ++Selections;
      return false;
    }
  } Count;
  QCoreApplication::sendPostedEvents(Frame, kQnSelectFieldEvent);  // those of the set-up
  Frame->installEventFilter(&Count);
  int DepthAtSelection = -1;
  struct TDepth {
    TQnHtmlExFrame* F;
    int* Depth;
    void Missing(TObject*, bool&) { *Depth = F->WaitDepth; }
  } Depth{Frame, &DepthAtSelection};
  Frame->OnFieldMissing = THtmlBoolEvent::Of<&TDepth::Missing>(&Depth);
  bool Inner = false;
  QTimer::singleShot(0, Frame, [&] {
    Frame->SelectFieldLater("nothing");
    Frame->WaitForDocument();  // nested in the outer wait below
    Inner = true;
  });
  Frame->StartUrl.clear();
  Frame->LoadStartPage();
  ASSERT_TRUE(WaitFor([&] { return Inner && DepthAtSelection >= 0; }));
  EXPECT_EQ(DepthAtSelection, 0);
  QCoreApplication::sendPostedEvents(Frame, kQnSelectFieldEvent);
  // One from SelectFieldLater, one from the end of the outer wait.
  EXPECT_EQ(Count.Selections, 2);
  Frame->removeEventFilter(&Count);
}

TEST_F(Events, TheClickRightAfterAnActivationSelectsTheField) {
  LoadBody("<span id=s1 qnfield=s1 style='display:inline-block;width:150px'>first text</span><br>"
           "<span id=s2 qnfield=s2 style='display:inline-block;width:150px'>second text</span>");
  Frame->SetFormFields(true);
  static uint32_t Step;
  static uint32_t Tick;
  struct TClock {
    static uint32_t Now() { return Tick += Step; }
  };
  uint32_t (*Saved)() = TQnHtmlExFrame::TickSource;
  TQnHtmlExFrame::TickSource = &TClock::Now;
  // The rule took the click when it reset the activation's tick.
  struct TCase {
    std::string Id;
    uint32_t Step;
    bool Taken;
  } Cases[] = {{"s1", 499, true}, {"s2", 500, false}};
  for (const TCase& C : Cases) {
    Step = C.Step;
    Tick = 100000;
    Click(Id(C.Id));
    EXPECT_EQ(Frame->ActivateTick == 0, C.Taken) << C.Id;
    if (C.Taken) {
      EXPECT_EQ(PageScript(*Frame, "getSelection().toString()"), "first text");
    }
  }
  TQnHtmlExFrame::TickSource = Saved;
}

}  // namespace
}  // namespace qn::test
