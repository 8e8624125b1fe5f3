// The script debugger window on real scripts: stops at breakpoints and
// steps (the stop answered through ModalAnswerHook), the views, messages and
// jumps, the profile share and the timer's procedure list, applying and
// saving the source, closing and letting go of the window during a stop,
// and, under the private X server, the keys and the gutter click while the
// editor has the focus.
#include <gtest/gtest.h>

#include <Qsci/qsciscintilla.h>

#include <QAbstractButton>
#include <QFileDialog>
#include <QListWidget>
#include <QMessageBox>
#include <QTabBar>
#include <filesystem>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlStreams.h"
#include "qn/common/qnCommon.h"
#include "qn/common/qnCommon_Desktop.h"
#include "qn/common/qnModals.h"
#include "qn/common/qnWaits.h"
#include "qn/gui/diagnostics/qnDebuggers.h"
#include "qn/gui/desktop/qnDesktopServices.h"
#include "qn/gui/views/qnSynEditFrames.h"
#include "qn/host/qnEngineScripts.h"
#include "qn/host/qnDebuggerHooks.h"
#include "qn/host/qnModules.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/qnTestProcess.h"
#include "tests/support/qnTestSupport.h"

namespace qn {
namespace {

namespace fs = std::filesystem;

const char* const kDbgSteps =
    "// Steps\r\n"                       // 1
    "var Total: Integer;\r\n"            // 2
    "procedure Add(N: Integer);\r\n"     // 3
    "var Twice: Integer;\r\n"            // 4
    "begin\r\n"                          // 5
    "  Twice := N * 2;\r\n"              // 6
    "  Total := Total + Twice;\r\n"      // 7
    "  Total := Total + 1;\r\n"          // 8
    "end;\r\n"                           // 9
    "begin\r\n"                          // 10
    "  Add(5);\r\n"                      // 11
    "  WriteLn(IntToStr(Total));\r\n"    // 12
    "end.";                              // 13

std::string DbgTestItems(QListWidget* List) {
  std::string out;
  for (int i = 0; i < List->count(); ++i) out += qnUtf16ToCp1250(List->item(i)->text().toStdU16String()) + ";";
  return out;
}

class DebuggerWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    Script = new TQnEngineScript(qnNoOwner);
    Script->StdOut = &Out;
    Script->SetSource(kDbgSteps);
    Form = GetDebuggerForScript(Script);
    ASSERT_NE(Form, nullptr);
  }
  void TearDown() override {
    ModalAnswerHook = nullptr;
    delete static_cast<TObject*>(Script);
    while (qnReleaseCount() > 0) qnReleaseOne();
  }
  TQnEngineScript* Script = nullptr;
  TQnDebuggerForm* Form = nullptr;
  TStringStream Out;
};

TEST_F(DebuggerWindow, TheWindowBelongsToItsScriptAndShowsItsSource) {
  EXPECT_EQ(Script->Debugger(), Form);
  EXPECT_TRUE(Script->Debug());
  EXPECT_EQ(GetDebuggerForScript(Script), Form);
  EXPECT_EQ(FindDebuggerForScript(Script), Form);
  EXPECT_EQ(GetDebugger(GetDebuggerCount() - 1), Form);
  // The desktop's window menu counts and shows them.
  EXPECT_EQ(qnDebuggerWindowCount(), GetDebuggerCount());
  qnShowDebuggerWindows();
  EXPECT_TRUE(Form->isVisible());
  Form->hide();
  // The hook shows the window, in front unless modal.
  ShowDebuggerHook(Script, true, false);
  EXPECT_TRUE(Form->isVisible());
  EXPECT_FALSE(Form->ShownModally());
  Form->hide();
  EXPECT_EQ(Form->windowTitle(), "Script: Steps");
  EXPECT_EQ(Form->QnSynEditFrame->GetText(), kDbgSteps);
  EXPECT_FALSE(Form->Changed);
  EXPECT_FALSE(Form->DebuggerRunAction->isEnabled());
  EXPECT_FALSE(Form->DebuggerStepIntoAction->isEnabled());
  EXPECT_TRUE(Form->DebuggerHideAction->isEnabled());
  // Another kind of debugger gets no window.
  TQnEngineScript other(qnNoOwner);
  other.AttachDebugger(new TComponent(nullptr));
  EXPECT_EQ(GetDebuggerForScript(&other), nullptr);
  EXPECT_EQ(GetDebuggerForScript(nullptr), nullptr);
}

TEST_F(DebuggerWindow, AStopStepsThroughTheProcedureAndShowsItsState) {
  Form->QnSynEditFrame->SetCaretPos({1, 6});
  Form->DebuggerBreakpointAction->trigger();
  EXPECT_TRUE(Script->IsBreakpoint(6));
  EXPECT_TRUE(Form->DebuggerBreakpointAction->isChecked());
  struct TStop {
    int Line;
    int Caret;
    std::string Locals, Stack;
    bool Run, Hide;
  };
  std::vector<TStop> stops;
  ModalAnswerHook = [&](QDialog& Dialog) {
    EXPECT_EQ(&Dialog, static_cast<QDialog*>(Form));
    Form->TabControl1->setCurrentIndex(dvLocal);
    TStop s{Form->QnSynEditFrame->ActiveLine(), Form->QnSynEditFrame->GetCaretPos().Y, DbgTestItems(Form->ShowList),
            "", Form->DebuggerRunAction->isEnabled(), Form->DebuggerHideAction->isEnabled()};
    Form->TabControl1->setCurrentIndex(dvStack);
    s.Stack = DbgTestItems(Form->ShowList);
    stops.push_back(s);
    return stops.size() <= 3 ? kQnDebugStepResult : kQnDebugRunResult;
  };
  Script->Run();
  EXPECT_EQ(Out.DataString(), "11\r\n");
  ASSERT_GE(stops.size(), 4u);
  const int lines[] = {6, 7, 8};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(stops[i].Line, lines[i]);
    EXPECT_EQ(stops[i].Caret, lines[i]);
    EXPECT_TRUE(stops[i].Run);
    EXPECT_FALSE(stops[i].Hide);
    EXPECT_EQ(stops[i].Stack.rfind("ADD [", 0), 0u) << stops[i].Stack;
  }
  EXPECT_EQ(stops[1].Locals, "TWICE=10;");
  EXPECT_GT(stops[3].Line, 8);
  EXPECT_FALSE(Form->isVisible());
  EXPECT_FALSE(Form->DebuggerRunAction->isEnabled());
  EXPECT_TRUE(Form->DebuggerHideAction->isEnabled());
}

TEST_F(DebuggerWindow, ClosingTheWindowDuringAStopLetsTheScriptRunOn) {
  Form->ToggleBreakpointAt(7);
  int stops = 0;
  ModalAnswerHook = [&](QDialog& Dialog) {
    ++stops;
    Dialog.close();
    return kQnModalRun;
  };
  Script->Run();
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(Out.DataString(), "11\r\n");
  // A modal close only hides.
  EXPECT_EQ(FindDebuggerForScript(Script), Form);
}

TEST_F(DebuggerWindow, AWindowLetGoDuringItsStopEndsTheStopAndGoesLater) {
  Form->ToggleBreakpointAt(7);
  const int before = GetDebuggerCount();
  int stops = 0;
  ModalAnswerHook = [&](QDialog&) {
    ++stops;
    // "Ladit" off: the script lets its window go inside the window's loop.
    Form->DebuggerDebugAction->trigger();
    return kQnModalRun;
  };
  Script->Run();
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(Out.DataString(), "11\r\n");
  EXPECT_EQ(Script->Debugger(), nullptr);
  EXPECT_FALSE(Script->Debug());
  EXPECT_EQ(FindDebuggerForScript(Script), nullptr);
  EXPECT_EQ(qnReleaseCount(), 1);
  qnReleaseOne();
  EXPECT_EQ(GetDebuggerCount(), before - 1);
}

// Another window frees or unloads the script while it waits at its stop:
// the executor under the stop stays until the stop returns, the run ends
// there without running on, and then the script goes or is unloaded.
TEST_F(DebuggerWindow, AScriptFreedOrUnloadedDuringItsStopGoesWhenTheStopReturns) {
  for (const bool freeIt : {true, false}) {
    SCOPED_TRACE(freeIt ? "freed" : "unloaded");
    if (!Script) {
      Script = new TQnEngineScript(qnNoOwner);
      Script->StdOut = &Out;
      Script->SetSource(kDbgSteps);
      Form = GetDebuggerForScript(Script);
    }
    Form->ToggleBreakpointAt(7);
    TQnEngineScript* script = Script;
    const TQnHandle id = script->Handle();
    int stops = 0;
    bool aliveInStop = false;
    ModalAnswerHook = [&](QDialog&) {
      ++stops;
      if (freeIt) {
        Script = nullptr;
        delete script;
      } else {
        script->Unload();
      }
      aliveInStop = qnObjectFromHandle(id) == script && script->InBreak();
      // A step would go on in the procedure: the run ends instead.
      return kQnDebugStepResult;
    };
    script->Run();
    ModalAnswerHook = nullptr;
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(aliveInStop);
    EXPECT_EQ(Out.DataString(), "");
    if (freeIt) {
      EXPECT_EQ(qnObjectFromHandle(id), nullptr);
      while (qnReleaseCount() > 0) qnReleaseOne();
    } else {
      EXPECT_FALSE(script->IsLoaded());
      // Loaded again, it runs as before.
      Form->ToggleBreakpointAt(7);
      script->Run();
      EXPECT_EQ(Out.DataString(), "11\r\n");
    }
  }
}

// Another window closes a module while its script, or the script of one of
// its modules, waits at a stop: freed by itself, with its owner (which marks
// it as going first), or as the parent of the waiting script's module. The
// module closes at once (its id finds it no more), the stop ends with "run",
// the script runs to its end, and the module and the window go at the next
// pass of the event loop.
TEST_F(DebuggerWindow, AModuleClosedDuringItsScriptsStopGoesOnceTheScriptHasRun) {
  enum TDbgClose { dcByItself, dcWithItsOwner, dcWithItsParent };
  const char* const names[] = {"by itself", "with its owner", "with its parent"};
  for (const TDbgClose how : {dcByItself, dcWithItsOwner, dcWithItsParent}) {
    SCOPED_TRACE(names[how]);
    auto* owner = new TComponent(nullptr);
    auto* top = new TQnModule(owner);
    const std::string id = "dbgClosed" + std::to_string(how);
    top->SetName(id);
    TQnModule* runner = how == dcWithItsParent ? new TQnModule(top) : top;
    runner->SetScriptSource(kDbgSteps);
    TQnScript* script = runner->Script();
    ASSERT_NE(script, nullptr);
    TStringStream out;
    script->StdOut = &out;
    // The module's debug flag, which its runs give the script, attaches the
    // window.
    runner->SetDebug(true);
    TQnDebuggerForm* form = FindDebuggerForScript(script);
    ASSERT_NE(form, nullptr);
    form->ToggleBreakpointAt(7);
    const TQnHandle moduleId = top->Handle(), formId = form->Handle();
    const std::string runnerId = runner->Id();
    const int windows = GetDebuggerCount();
    int stops = 0;
    bool closedInStop = false;
    ModalAnswerHook = [&](QDialog&) {
      ++stops;
      if (how == dcWithItsOwner) delete owner;
      else delete top;
      closedInStop = qnObjectFromHandle(moduleId) == top && Module(id) == nullptr && Module(runnerId) == nullptr &&
                     script->InBreak();
      // The stop has ended already; a step would not be taken.
      return kQnDebugStepResult;
    };
    runner->RunScript(true);
    ModalAnswerHook = nullptr;
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(closedInStop);
    EXPECT_EQ(out.DataString(), "11\r\n");
    EXPECT_EQ(qnObjectFromHandle(moduleId), top) << "freed under the returning calls";
    EXPECT_TRUE(PumpUntil([&] { return qnObjectFromHandle(moduleId) == nullptr; }));
    while (qnReleaseCount() > 0) qnReleaseOne();
    EXPECT_EQ(qnObjectFromHandle(formId), nullptr);
    EXPECT_EQ(GetDebuggerCount(), windows - 1);
    if (how != dcWithItsOwner) delete owner;
  }
}

TEST_F(DebuggerWindow, ACompilerErrorMarksItsLineAtOnce) {
  Script->SetSource("// Broken\r\nvar I: Integer;\r\nbegin\r\n  I := ;\r\nend.");
  int marked = -1;
  ModalAnswerHook = [&](QDialog&) {
    marked = Form->QnSynEditFrame->ActiveLine();
    return int(QDialog::Rejected);
  };
  EXPECT_THROW(Script->Compile(), EScriptError);
  EXPECT_EQ(marked, 4);
  ASSERT_GE(Form->MessageMemo->count(), 1);
  QListWidgetItem* first = Form->MessageMemo->item(0);
  EXPECT_EQ(first->text().left(10), "Compiler: ");
  EXPECT_EQ(first->data(Qt::UserRole).toUInt() >> 16, 4u);
}

TEST_F(DebuggerWindow, MessagesCarryTheirPositionAndJumpsFollowThem) {
  Form->show();
  Script->FireDebugMessage({5, 7}, qdmRuntime, "boom");
  Script->FireDebugMessage({3, 11}, qdmInformation, "hello");
  Script->FireDebugMessage({1, 2}, 9, "other");
  EXPECT_EQ(DbgTestItems(Form->MessageMemo), "Error: boom;Trace: hello;Trace: other;");
  // Only a compiler message marks its line at once.
  EXPECT_EQ(Form->QnSynEditFrame->ActiveLine(), 0);
  Script->FireDebugMessage({2, 4}, qdmCompiler, "bad");
  EXPECT_EQ(Form->QnSynEditFrame->ActiveLine(), 4);
  EXPECT_EQ(Form->QnSynEditFrame->GetCaretPos(), (TQnPoint{2, 4}));
  Form->ClearMessagesAction->trigger();
  Form->QnSynEditFrame->SetActiveLine(0);
  Script->FireDebugMessage({5, 7}, qdmRuntime, "boom");
  Script->FireDebugMessage({3, 11}, qdmInformation, "hello");
  Script->FireDebugMessage({1, 2}, 9, "other");
  EXPECT_EQ(Form->MessageMemo->item(0)->data(Qt::UserRole).toUInt(), 5u + 7u * 65536u);
  EXPECT_EQ(Form->MessageMemo->currentRow(), 2);
  // Information and other kinds move nothing while animation is off.
  EXPECT_EQ(Form->QnSynEditFrame->ActiveLine(), 0);
  EXPECT_TRUE(Form->PriorMessageAction->isEnabled());
  EXPECT_FALSE(Form->NextMessageAction->isEnabled());
  Form->PriorMessageAction->trigger();
  Form->PriorMessageAction->trigger();
  EXPECT_EQ(Form->MessageMemo->currentRow(), 0);
  EXPECT_EQ(Form->QnSynEditFrame->ActiveLine(), 7);
  EXPECT_EQ(Form->QnSynEditFrame->GetCaretPos(), (TQnPoint{5, 7}));
  EXPECT_FALSE(Form->PriorMessageAction->isEnabled());
  Form->NextMessageAction->trigger();
  EXPECT_EQ(Form->QnSynEditFrame->GetCaretPos(), (TQnPoint{3, 11}));
  // Animation follows the position reports.
  Form->DebuggerAnimateAction->trigger();
  EXPECT_TRUE(Form->Animate());
  Script->FireDebugMessage({1, 9}, qdmInformation, "");
  EXPECT_EQ(Form->QnSynEditFrame->ActiveLine(), 9);
  EXPECT_EQ(Form->MessageMemo->count(), 3);
  Form->ClearMessagesAction->trigger();
  EXPECT_EQ(Form->MessageMemo->count(), 0);
  EXPECT_FALSE(Form->ClearMessagesAction->isEnabled());
  Form->hide();
}

TEST_F(DebuggerWindow, StayOnTopTogglesTheWindowsFlagAndKeepsItShown) {
  Form->show();
  ASSERT_TRUE(PumpUntil([&] { return Form->isVisible(); }));
  for (const bool onTop : {true, false}) {
    SCOPED_TRACE(onTop);
    Form->SynEditStayOnTopAction->trigger();
    EXPECT_EQ((Form->windowFlags() & Qt::WindowStaysOnTopHint) != 0, onTop);
    EXPECT_EQ(Form->SynEditStayOnTopAction->isChecked(), onTop);
    // Changing the flag recreates the window: it stays shown.
    EXPECT_TRUE(Form->isVisible());
  }
  // A hidden window stays hidden.
  Form->hide();
  Form->SynEditStayOnTopAction->trigger();
  EXPECT_TRUE(Form->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(Form->isVisible());
  EXPECT_TRUE(Form->SynEditStayOnTopAction->isChecked());
}

TEST_F(DebuggerWindow, WatchesAreChosenFromTheViewsAndDropped) {
  Form->ToggleBreakpointAt(8);
  std::string watched, dropped;
  ModalAnswerHook = [&](QDialog&) {
    Form->TabControl1->setCurrentIndex(dvGlobal);
    EXPECT_EQ(DbgTestItems(Form->ShowList), "TOTAL=10;");
    Form->ShowListDblClick(0);
    Form->TabControl1->setCurrentIndex(dvParam);
    EXPECT_EQ(DbgTestItems(Form->ShowList), "N=5;");
    Form->ShowListDblClick(0);
    Form->ShowListDblClick(0);
    watched = DbgTestItems(Form->WatchValues);
    Form->WatchValuesDblClick(0);
    dropped = DbgTestItems(Form->WatchValues);
    // The procedure view moves the editor to a procedure's first line.
    Form->TabControl1->setCurrentIndex(dvProc);
    const QList<QListWidgetItem*> add = Form->ShowList->findItems("ADD=", Qt::MatchStartsWith);
    EXPECT_EQ(add.size(), 1);
    if (add.empty()) return kQnDebugRunResult;
    const int first = add[0]->text().mid(4).toInt();
    EXPECT_GE(first, 3);
    Form->QnSynEditFrame->SetCaretPos({1, 12});
    Form->ShowListDblClick(Form->ShowList->row(add[0]));
    EXPECT_EQ(Form->QnSynEditFrame->GetCaretPos().Y, first);
    return kQnDebugRunResult;
  };
  Script->Run();
  EXPECT_EQ(watched, "N=5;TOTAL=10;");
  EXPECT_EQ(dropped, "TOTAL=10;");
  EXPECT_EQ(Form->WatchNames, std::vector<std::string>{"TOTAL"});
}

TEST_F(DebuggerWindow, TheShareOfALineIsTheRootOfItsTimeOverTheTotal) {
  Form->SetProfiling(true);
  struct {
    int Line;
    double Days;
    int Share;
  } cases[] = {{5, 0.995, 100}, {3, 1e-12, 1}, {7, 0.0049, 7}, {2, 0.0001, 1}, {4, 0, 0}};
  for (auto& c : cases) Form->OnProfile(Script, 0, c.Line, c.Days);
  EXPECT_EQ(Form->ProfileShare(5), 0) << "no total before the first tick";
  Form->Timer1Timer();
  for (auto& c : cases) EXPECT_EQ(Form->ProfileShare(c.Line), c.Share) << "line " << c.Line;
  EXPECT_EQ(Form->ProfileShare(1), 0);
  EXPECT_EQ(Form->ProfileShare(99), 0);
  Form->QnSynEditFrame->SetCaretPos({1, 5});
  Form->Timer1Timer();
  EXPECT_EQ(Form->TimeLabel->text(), QString::fromUtf8("85968000,000 ms"));
  EXPECT_EQ(Form->TotalLabel->text(), QString::fromUtf8("86400000,000 ms"));
  EXPECT_EQ(Form->FactorLabel->text(), QString::fromUtf8("99,500 %"));
  // Off empties the data.
  Form->SetProfiling(false);
  EXPECT_TRUE(Form->LineTimes.empty());
  EXPECT_FALSE(Script->Profiled());
  EXPECT_FALSE(Form->ProfilePanel->isVisible());
}

TEST_F(DebuggerWindow, AProfiledRunHeatsItsHotLineAndSortsItsProcedures) {
  Script->SetSource(
      "// Hot\r\n"                                   // 1
      "var S: String; I, N: Integer;\r\n"            // 2
      "procedure Small;\r\n"                         // 3
      "begin\r\n"                                    // 4
      "  N := N + 1;\r\n"                            // 5
      "end;\r\n"                                     // 6
      "procedure Big;\r\n"                           // 7
      "begin\r\n"                                    // 8
      "  for I := 1 to 2000 do\r\n"                  // 9
      "    S := StringOfChar('x', 20000 + I);\r\n"   // 10
      "end;\r\n"                                     // 11
      "begin\r\n"                                    // 12
      "  Small;\r\n"                                 // 13
      "  Big;\r\n"                                   // 14
      "  WriteLn(IntToStr(Length(S)));\r\n"          // 15
      "end.");
  // The profile restarts through the modules' hook: data emptied, on.
  Form->OnProfile(Script, 0, 3, 1.0);
  ProfileRestartHook(Script);
  EXPECT_TRUE(Form->Profiling());
  EXPECT_TRUE(Form->LineTimes.empty());
  EXPECT_TRUE(Script->Profiled());
  // Run to the end but stay loaded: the procedure list comes from the
  // executor.
  Script->RunToEnd();
  EXPECT_EQ(Out.DataString(), "22000\r\n");
  Form->TabControl1->setCurrentIndex(dvProc);
  Form->Timer1Timer();
  // The loop's line takes nearly all the time (the table above holds the
  // exact rule; measured times carry the machine's noise).
  int hot = 0, hotShare = 0, profiled = 0;
  std::string shares;
  for (std::size_t i = 0; i < Form->LineTimes.size(); ++i) {
    if (Form->LineTimes[i] == 0) continue;
    ++profiled;
    const int share = Form->ProfileShare(static_cast<int>(i) + 1);
    shares += std::to_string(i + 1) + ":" + std::to_string(share) + " ";
    EXPECT_GE(share, 1) << "line " << i + 1;
    if (share > hotShare) {
      hot = static_cast<int>(i) + 1;
      hotShare = share;
    }
  }
  EXPECT_GE(profiled, 3);
  EXPECT_TRUE(hot == 9 || hot == 10) << shares;
  EXPECT_GE(hotShare, 95) << shares;
  // The procedures by time, the slowest first, times in milliseconds.
  std::vector<std::string> timed;
  for (int i = 0; i < Form->ShowList->count(); ++i) {
    const std::string line = qnUtf16ToCp1250(Form->ShowList->item(i)->text().toStdU16String());
    if (line.find(" ms") != std::string::npos) timed.push_back(line.substr(0, line.find("    ")));
  }
  ASSERT_GE(timed.size(), 2u);
  EXPECT_EQ(timed[0], "BIG");
}

TEST_F(DebuggerWindow, ApplyingAndSavingTheSource) {
  const fs::path file = qnTestRoot() / "tmp" / "uložený.qns";
  Form->QnSynEditFrame->SynEdit->append(QString::fromUtf8("\r\n// čaj"));
  EXPECT_TRUE(Form->Changed);
  EXPECT_TRUE(Form->Unapplied);
  EXPECT_TRUE(Form->DebuggerApplyAction->isEnabled());
  // Ctrl+A is the animation's: "Použít" holds no live key.
  EXPECT_TRUE(Form->DebuggerApplyAction->shortcut().isEmpty());
  EXPECT_EQ(Form->DebuggerAnimateAction->shortcut(), QKeySequence("Ctrl+A"));
  Form->DebuggerApplyAction->trigger();
  EXPECT_EQ(Script->GetSource(), std::string(kDbgSteps) + qnUtf8ToCp1250("\r\n// čaj"));
  EXPECT_FALSE(Form->Unapplied);
  EXPECT_FALSE(Form->DebuggerApplyAction->isEnabled());

  // Saved is the script's source, not the unapplied text.
  Form->QnSynEditFrame->SynEdit->append(QStringLiteral("\r\n// later"));
  QStringList filters;
  ModalAnswerHook = [&](QDialog& Dialog) {
    auto& d = dynamic_cast<QFileDialog&>(Dialog);
    filters = d.nameFilters();
    d.selectFile(QString::fromStdString(file.string()));
    return int(QDialog::Accepted);
  };
  Form->Changed = false;
  Form->DebuggerSaveToFileAction->trigger();
  EXPECT_EQ(filters, (QStringList{"QnScript (*.qns)", QString::fromUtf8("Všechny soubory (*.*)")}));
  EXPECT_EQ(qnFileToString(qnUtf8ToCp1250(file.string())), Script->GetSource());
  EXPECT_EQ(Form->FileName, qnUtf8ToCp1250(file.string()));
  EXPECT_TRUE(Form->Changed);

  // Closing asks; No keeps the window, Yes frees it (later).
  Form->show();
  QString asked;
  for (const char* answer : {"&Ne", "&Ano"}) {
    ModalAnswerHook = [&](QDialog& Dialog) {
      auto& box = dynamic_cast<QMessageBox&>(Dialog);
      asked = box.text();
      for (QAbstractButton* b : box.buttons())
        if (b->text() == QString::fromUtf8(answer)) b->click();
      return kQnModalRun;
    };
    Form->close();
  }
  EXPECT_EQ(asked, QString::fromUtf8("Text skriptu byl změněn, opravdu skončit?"));
  EXPECT_FALSE(Form->isVisible());
  EXPECT_EQ(qnReleaseCount(), 1);
  qnReleaseOne();
  EXPECT_EQ(Script->Debugger(), nullptr);
  EXPECT_FALSE(Script->Debug());
}

TEST_F(DebuggerWindow, TheSourceIsNotAppliedWhileTheScriptWaitsAtAStop) {
  Form->ToggleBreakpointAt(7);
  bool enabled = true;
  ModalAnswerHook = [&](QDialog&) {
    Form->QnSynEditFrame->SynEdit->append(QStringLiteral("\r\n// edit"));
    enabled = Form->DebuggerApplyAction->isEnabled();
    EXPECT_THROW(Form->ApplySource(), Exception);
    return kQnDebugRunResult;
  };
  Script->Run();
  EXPECT_FALSE(enabled);
  EXPECT_EQ(Out.DataString(), "11\r\n");
  Form->UpdateActions();
  EXPECT_TRUE(Form->DebuggerApplyAction->isEnabled());
}

// --- Keys and the gutter under the private X server.

class DebuggerWindowKeys : public DebuggerWindow {
 protected:
  void SetUp() override {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no X server";
    DebuggerWindow::SetUp();
  }
  // Shows the window, focuses the editor and puts the caret on Line.
  bool FocusEditor(int Line) {
    Form->show();
    if (!XFocus(*Form)) return false;
    Form->QnSynEditFrame->SynEdit->setFocus();
    Form->QnSynEditFrame->SetCaretPos({1, Line});
    return PumpUntil([&] { return Form->QnSynEditFrame->SynEdit->hasFocus(); });
  }
  // Sends the keys without processing events meanwhile: a key that opens a
  // modal dialog then runs it in the test's own wait, not inside the tool's.
  bool Key(const char* Keys) { return qnTestRun({"xdotool", "key", Keys}).ExitCode == 0; }
};

TEST_F(DebuggerWindowKeys, TheWindowsKeysWinOverTheEditor) {
  ASSERT_TRUE(FocusEditor(7));
  Form->QnSynEditFrame->SynEdit->insert(QStringLiteral(" "));
  ASSERT_TRUE(Form->Unapplied);
  const std::string text = Form->QnSynEditFrame->GetText();

  ASSERT_TRUE(Key("F5"));
  EXPECT_TRUE(PumpUntil([&] { return Script->IsBreakpoint(7); }));
  ASSERT_TRUE(Key("F5"));
  EXPECT_TRUE(PumpUntil([&] { return !Script->IsBreakpoint(7); }));
  // Ctrl+A animates; the editor neither selects all nor applies.
  ASSERT_TRUE(Key("ctrl+a"));
  EXPECT_TRUE(PumpUntil([&] { return Form->Animate(); }));
  EXPECT_FALSE(Form->QnSynEditFrame->SynEdit->hasSelectedText());
  EXPECT_TRUE(Form->Unapplied);
  ASSERT_TRUE(Key("ctrl+p"));
  EXPECT_TRUE(PumpUntil([&] { return Form->Profiling(); }));
  ASSERT_TRUE(Key("ctrl+p"));
  EXPECT_TRUE(PumpUntil([&] { return !Form->Profiling(); }));
  bool saveAsked = false;
  ModalAnswerHook = [&](QDialog& Dialog) {
    saveAsked = dynamic_cast<QFileDialog*>(&Dialog) != nullptr;
    return int(QDialog::Rejected);
  };
  ASSERT_TRUE(Key("ctrl+s"));
  EXPECT_TRUE(PumpUntil([&] { return saveAsked; }));
  EXPECT_EQ(Form->QnSynEditFrame->GetText(), text) << "no key reached the text";
  ASSERT_TRUE(Key("ctrl+h"));
  EXPECT_TRUE(PumpUntil([&] { return !Form->isVisible(); }));
}

// "Ladit" switched off by its key lets the window go, later: its handler
// still runs.
TEST_F(DebuggerWindowKeys, CtrlDEndsTheDebugging) {
  ASSERT_TRUE(FocusEditor(7));
  ASSERT_TRUE(Key("ctrl+d"));
  EXPECT_TRUE(PumpUntil([&] { return !Script->Debug(); }));
  EXPECT_EQ(Script->Debugger(), nullptr);
  EXPECT_FALSE(Form->isVisible());
  EXPECT_EQ(qnReleaseCount(), 1);
}

TEST_F(DebuggerWindowKeys, TheStopTakesF7AndF9) {
  Form->ToggleBreakpointAt(6);
  std::vector<int> lines;
  ModalAnswerHook = [&](QDialog&) {
    lines.push_back(Form->QnSynEditFrame->ActiveLine());
    const bool focused = XFocus(*Form);
    EXPECT_TRUE(focused) << "stop " << lines.size();
    if (!focused) return kQnDebugRunResult;
    // The result comes from the key; the hook lets the stop run on.
    XdoTool({"key", lines.size() == 1 ? "F7" : "F9"});
    return kQnModalRun;
  };
  Script->Run();
  EXPECT_EQ(lines, (std::vector<int>{6, 7}));
  EXPECT_EQ(Out.DataString(), "11\r\n");
}

// Keys held down while the animation runs make each step wait: Shift 100 ms,
// Ctrl 300 ms, both 1000 ms, none not at all, and nothing without animation.
TEST_F(DebuggerWindowKeys, HeldKeysPauseEachAnimatedStep) {
  static std::vector<int> pauses;
  pauses.clear();
  DebuggerPauseHook = [](int Milliseconds) { pauses.push_back(Milliseconds); };
  struct TUnhook {
    ~TUnhook() { DebuggerPauseHook = nullptr; }
  } unhook;
  Form->show();
  ASSERT_TRUE(XFocus(*Form));
  struct THeld {
    std::string Keys;
    ~THeld() {
      if (!Keys.empty()) qnTestRun({"xdotool", "keyup", Keys});
    }
  };
  const struct {
    const char* Keys;
    bool Shift, Control;
    int Pause;
  } cases[] = {{"", false, false, 0}, {"shift", true, false, 100}, {"ctrl", false, true, 300},
               {"shift+ctrl", true, true, 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Keys);
    THeld held;
    if (*c.Keys) {
      ASSERT_EQ(qnTestRun({"xdotool", "keydown", c.Keys}).ExitCode, 0);
      held.Keys = c.Keys;
    }
    ASSERT_TRUE(PumpUntil([&] { return qnKeyShift() == c.Shift && qnKeyControl() == c.Control; }));
    pauses.clear();
    Form->SetAnimate(false);
    Script->FireDebugMessage({1, 9}, qdmInformation, "");
    EXPECT_TRUE(pauses.empty());
    Form->SetAnimate(true);
    Script->FireDebugMessage({1, 9}, qdmInformation, "");
    EXPECT_EQ(pauses, c.Pause ? std::vector<int>{c.Pause} : std::vector<int>{});
    EXPECT_EQ(Form->QnSynEditFrame->ActiveLine(), 9);
    if (c.Pause == 100) {
      // A whole animated run waits at every statement it reports: with the
      // profile on, every statement reports its position.
      pauses.clear();
      Form->SetProfiling(true);
      Script->Run();
      Form->SetProfiling(false);
      EXPECT_EQ(Out.DataString(), "11\r\n");
      EXPECT_GE(pauses.size(), 6u);
      for (int p : pauses) EXPECT_EQ(p, 100);
    }
  }
  Form->SetAnimate(false);
}

// The message keys: Alt+F7 and Alt+F8 walk the messages and jump, Enter on
// the list jumps to the selected one ("Zdroj"), a click leaves the focus with
// the editor, Ctrl+Shift+F8 empties the list.
TEST_F(DebuggerWindowKeys, TheMessageKeysWalkJumpAndClear) {
  ASSERT_TRUE(FocusEditor(1));
  Script->FireDebugMessage({5, 7}, qdmRuntime, "boom");
  Script->FireDebugMessage({3, 11}, qdmInformation, "hello");
  ASSERT_EQ(Form->MessageMemo->currentRow(), 1);
  ASSERT_TRUE(Key("alt+F7"));
  EXPECT_TRUE(PumpUntil([&] { return Form->QnSynEditFrame->GetCaretPos() == TQnPoint{5, 7}; }));
  EXPECT_EQ(Form->MessageMemo->currentRow(), 0);
  EXPECT_EQ(Form->QnSynEditFrame->ActiveLine(), 7);
  ASSERT_TRUE(Key("alt+F8"));
  EXPECT_TRUE(PumpUntil([&] { return Form->QnSynEditFrame->GetCaretPos() == TQnPoint{3, 11}; }));
  EXPECT_EQ(Form->MessageMemo->currentRow(), 1);

  Form->MessageMemo->setCurrentRow(0);
  Form->MessageMemo->setFocus();
  ASSERT_TRUE(PumpUntil([&] { return Form->MessageMemo->hasFocus(); }));
  ASSERT_TRUE(Key("Return"));
  EXPECT_TRUE(PumpUntil([&] { return Form->QnSynEditFrame->GetCaretPos() == TQnPoint{5, 7}; }));
  EXPECT_TRUE(PumpUntil([&] { return Form->QnSynEditFrame->SynEdit->hasFocus(); }));

  // A left button released over the list selects there and gives the focus
  // back to the editor.
  Form->MessageMemo->setFocus();
  ASSERT_TRUE(PumpUntil([&] { return Form->MessageMemo->hasFocus(); }));
  const QRect second = Form->MessageMemo->visualItemRect(Form->MessageMemo->item(1));
  const QPoint at = Form->MessageMemo->viewport()->mapToGlobal(second.center());
  ASSERT_EQ(qnTestRun({"xdotool", "mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "1"}).ExitCode,
            0);
  EXPECT_TRUE(PumpUntil([&] { return Form->QnSynEditFrame->SynEdit->hasFocus(); }));
  EXPECT_EQ(Form->MessageMemo->currentRow(), 1);

  ASSERT_TRUE(Key("ctrl+shift+F8"));
  EXPECT_TRUE(PumpUntil([&] { return Form->MessageMemo->count() == 0; }));
  EXPECT_EQ(Form->QnSynEditFrame->GetText(), kDbgSteps) << "no key reached the text";
}

TEST_F(DebuggerWindowKeys, AClickInTheGutterTogglesTheLinesBreakpoint) {
  ASSERT_TRUE(FocusEditor(1));
  QsciScintilla* editor = Form->QnSynEditFrame->SynEdit;
  // The margins lie at the left of the editor's viewport; lines 6 and 8,
  // far enough apart not to make a double click.
  auto click = [&](long Line) {
    const long pos = editor->SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE, Line - 1);
    const int y = static_cast<int>(editor->SendScintilla(QsciScintillaBase::SCI_POINTYFROMPOSITION, 0UL, pos)) +
                  editor->SendScintilla(QsciScintillaBase::SCI_TEXTHEIGHT, Line - 1) / 2;
    const QPoint at = editor->viewport()->mapToGlobal(QPoint(3, y));
    return qnTestRun({"xdotool", "mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "1"})
               .ExitCode == 0;
  };
  ASSERT_TRUE(click(6));
  EXPECT_TRUE(PumpUntil([&] { return Script->IsBreakpoint(6); }));
  ASSERT_TRUE(click(8));
  EXPECT_TRUE(PumpUntil([&] { return Script->IsBreakpoint(8); }));
  EXPECT_TRUE(Script->IsBreakpoint(6));
  EXPECT_EQ(Form->QnSynEditFrame->GetCaretPos().Y, 1) << "a click in the gutter does not move the caret";
}

}  // namespace
}  // namespace qn
