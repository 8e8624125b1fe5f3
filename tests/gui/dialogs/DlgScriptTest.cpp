// The script dialog library as scripts see it: what TQnDlg registers, in
// order, and scripts run through the script host ("uses QnDlg") whose
// dialogs the modal route's test hook answers, their results checked in the
// script's output. The HTML form and tree dialogs are reached through their
// hooks: empty, the script fails with the unfilled seam's error; filled, the
// script gets what the window answered.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCalendarWidget>
#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/rtlCodePage.h"
#include "qn/common/qnCommon_Desktop.h"
#include "platform/rtl/rtlStreams.h"
#include "qn/common/qnCommon.h"
#include "qn/common/qnModals.h"
#include "qn/common/qnObjects_Binding.h"
#include "qn/documents/qnDocuments.h"
#include "qn/gui/dialogs/qnChangePwds.h"
#include "qn/gui/dialogs/qnDateDlgs.h"
#include "qn/gui/dialogs/qnDateTimeDlgs.h"
#include "qn/gui/dialogs/qnDlgs.h"
#include "qn/gui/dialogs/qnLoginDlgs.h"
#include "qn/gui/dialogs/qnRadioSelects.h"
#include "qn/gui/dialogs/qnShowIcons.h"
#include "qn/gui/views/qnSynEditFrames.h"
#include "qn/gui/dialogs/qnTextEdits.h"
#include "qn/gui/dialogs/qnTimedOks.h"
#include "qn/host/qnEngineScripts.h"
#include "qn/host/qnModules.h"
#include "tests/gui/DialogTestSupport.h"
#include "tests/support/ScriptUnits.h"

namespace qn {
namespace {

using TAnswer = std::function<int(QDialog&)>;

// Each test writes a short script body, lists the answers its dialogs should get, and compares
// what the script printed. This checks the path from the script's call through the library to the
// window, including the var parameters on their way back.
class DlgScripts : public ::testing::Test {
 protected:
  // The windows' units may have filled the hooks; a test that changes them
  // gives them back.
  void SetUp() override {
    FSavedForm = ModalFormHook;
    FSavedTree = ModalTreeHook;
    FSavedTreeSelect = TreeSelectHook;
  }
  // The three window hooks are global to the program, so they are put back even when a test stops
  // early; otherwise later tests would run with this test's substitutes.
  void TearDown() override {
    ModalAnswerHook = nullptr;
    ModalFormHook = FSavedForm;
    ModalTreeHook = FSavedTree;
    TreeSelectHook = FSavedTreeSelect;
  }
  TQnModalFormHook FSavedForm = nullptr;
  TQnModalTreeHook FSavedTree = nullptr;
  TQnTreeSelectHook FSavedTreeSelect = nullptr;

  // Runs Body as the main block of a script that uses the library, with
  // DocIn and DocOut as its documents; the dialogs are answered by Answers
  // in turn. The output, or "error: " and the message.
  std::string Run(const std::string& Body, std::deque<TAnswer> Answers = {}) {
    // Each dialog takes the next answer from the front of the queue, so answers must be listed in
    // the order in which the script opens its windows. The hook refers to Run's own parameter and
    // is therefore cleared before Run returns.
    ModalAnswerHook = [&Answers](QDialog& Dialog) {
      // A dialog nobody planned for is reported and rejected, so the script goes on instead of
      // waiting for a user.
      if (Answers.empty()) {
        ADD_FAILURE() << "an unexpected dialog " << Dialog.metaObject()->className();
        return int(QDialog::Rejected);
      }
      // The answer leaves the queue before it is called, so a dialog opened while it runs would
      // find the next answer at the front.
      TAnswer next = std::move(Answers.front());
      Answers.pop_front();
      return next(Dialog);
    };
    TQnEngineScript script(qnNoOwner);
    TStringStream output;
    // The script writes into a local stream and works on the fixture's own documents. Tests can
    // therefore prepare DocIn and DocOut beforehand, inspect them afterwards, and compare their
    // addresses with what a hook received.
    script.StdOut = &output;
    script.DocIn = &DocIn;
    script.DocOut = &DocOut;
    std::string result;
    try {
      // The variables are declared once here for the bodies to share, so a body holds only
      // statements. Setting the source is inside the try as well, so an exception thrown there
      // also ends up in the returned text.
      script.SetSource(
          "uses Classes, QnDocument, QnModule, QnDlg;\r\n"
          "var DocIn, DocOut: TQnDocument; b: Boolean; c: Cardinal; d, i: Integer; t: Double;\r\n"
          "  s, u, p, srv, pin: String; sl: TStringList;\r\n"
          "begin\r\n" +
          Body + "\r\nend.");
      script.Run();
      result = output.DataString();
    } catch (const std::exception& e) {
      // What was printed before the failure is kept in front of the message, so a test can see how
      // far the script got.
      result = output.DataString() + "error: " + e.what();
    }
    ModalAnswerHook = nullptr;
    // An answer left over means the script opened fewer dialogs than planned, which the output
    // alone might not show.
    EXPECT_TRUE(Answers.empty()) << Answers.size() << " dialogs not shown";
    return result;
  }

  TQnDocument DocIn{qnNoOwner};
  TQnDocument DocOut{qnNoOwner};
};

// Unlike a plain lookup, this records the failure itself, so callers only need to skip the click
// when they get null.
QAbstractButton* ScriptBoxButton(QMessageBox& Box, const char* Text) {
  for (QAbstractButton* b : Box.buttons())
    if (b->text() == QString::fromUtf8(Text)) return b;
  ADD_FAILURE() << "no button " << Text;
  return nullptr;
}

// The returned answer keeps just the pointer to the text, so Text must outlive it; the string
// literals used here do.
TAnswer PressButton(const char* Text) {
  return [Text](QDialog& D) {
    if (QAbstractButton* b = ScriptBoxButton(dynamic_cast<QMessageBox&>(D), Text)) b->click();
    return kQnModalRun;
  };
}

// For a message box this stands for the close box, which the library answers with dbCancel.
TAnswer CloseBox() {
  return [](QDialog& D) {
    D.close();
    return kQnModalRun;
  };
}

// --- what the class registers

TEST_F(DlgScripts, RegistersTheLibraryInOrder) {
  // An entry reads class, kind, name and declaration, separated by bars; the class is empty for
  // what belongs to the unit. For a constant the last field is its value, as in "|const|dbYes|1|".
  // The button constants double from 1 to 1024, so sums of them stay unambiguous.
  const std::vector<std::string> expected = {
      "TQnDlg|class|TQnDlg|TQnObject|",
      "|type|TAsyncMethod|procedure of object|",
      "TQnDlg|method|Breakpoint|procedure Breakpoint;|",
      "|const|dbYes|1|",
      "|const|dbNo|2|",
      "|const|dbOK|4|",
      "|const|dbCancel|8|",
      "|const|dbAbort|16|",
      "|const|dbRetry|32|",
      "|const|dbIgnore|64|",
      "|const|dbAll|128|",
      "|const|dbNoToAll|256|",
      "|const|dbYesToAll|512|",
      "|const|dbHelp|1024|",
      "|const|qnefMaximized|1|",
      "|const|qnefWordWrap|2|",
      "|type|TDlgType|(dtWarning, dtError, dtInformation, dtConfirmation, dtCustom)|",
      "|function|dlgYesNo|function dlgYesNo(const Prompt: String): Boolean;|",
      "|function|dlgYesNoCancel|function dlgYesNoCancel(const Prompt: String): Cardinal;|",
      "|function|dlgMessage|function dlgMessage(const Prompt: String; DlgType: TDlgType; Buttons: Cardinal): "
      "Cardinal;|",
      "|function|dlgInputQuery|function dlgInputQuery(const Prompt: String; var Value: String): Boolean;|",
      "|function|dlgForm|function dlgForm(Form,Data: TQnDocument): Boolean;|",
      "|function|dlgModalForm|function dlgModalForm(Form,Data: TQnDocument): Integer;|",
      "|function|dlgModalFormWithin|function dlgModalFormWithin(Form,Data: TQnDocument; Context: TQnModule): "
      "Integer;|",
      "|function|dlgModalTree|function dlgModalTree(Params,Data: TQnDocument; var Path,Value: String): Integer;|",
      "|function|dlgTreeSelect|function dlgTreeSelect(const Caption: String; Definition: TQnDocument; var Value: "
      "String): Boolean;|",
      "|function|dlgModalTreeWithin|function dlgModalTreeWithin(Params,Data: TQnDocument; var Path,Value: String; "
      "Context: TQnModule): Integer;|",
      "|function|dlgOpenFile|function dlgOpenFile(const Title: String; Data: TQnDocument): Boolean;|",
      "|function|dlgSaveFile|function dlgSaveFile(const Title: String; Data: TQnDocument): Boolean;|",
      "|function|dlgOk|procedure dlgOk(const Prompt: String);|",
      "|function|dlgTimedOk|function dlgTimedOk(const Prompt: String; Timeout: Cardinal): Boolean;|",
      "|function|dlgDate|function dlgDate(const Prompt: String; var Date: Integer): Boolean;|",
      "|function|dlgDateTime|function dlgDateTime(const Prompt: String; var DateTime: Double): Boolean;|",
      "|function|dlgIcon|function dlgIcon(const Prompt: String; var Icon: String): Boolean;|",
      "|function|dlgWizard|function dlgWizard(const Prompt: String; var Date: Integer): Boolean;|",
      "|function|qnChangePwdDlg|function qnChangePwdDlg(const Caption: String; var OldPassword,NewPassword: "
      "String): Boolean;|",
      "|function|dlgViewString|function dlgViewString(const Caption: String; const S: String; const Ext: String; "
      "Flags: Cardinal): Boolean;|",
      "|function|dlgEditString|function dlgEditString(const Caption: String; var S: String; const Ext: String; "
      "Flags: Cardinal): Boolean;|",
      "|function|dlgRadioSelect|function dlgRadioSelect(const Caption,Values: String; var Value: Integer): "
      "Boolean;|",
      "|function|dlgLogin|function dlgLogin(const ACaption: String; var UserName,Password,Server,Pin: "
      "String;Servers: TStrings): Boolean;|",
      "|function|dlgColor|function dlgColor(var Value: Cardinal): Boolean;|",
  };
  // The whole list is compared, so a member that is added, dropped, reworded or moved fails the
  // test. A deliberate change to the registration has to be repeated in the list above.
  EXPECT_EQ(test::qnRegisteredMembers("QnDlg"), expected);
  EXPECT_EQ(TQnDlg::RequiredScriptClasses(), "QnScript,QnDocument,QnModule");

  // dlgLogin's list of servers, whether Classes comes before the library,
  // after it or not at all.
  for (const char* uses : {"QnDlg", "QnDlg, Classes", "Classes, QnDlg"}) {
    // A fresh script for each uses clause keeps one order of units from influencing the next.
    TQnEngineScript s(qnNoOwner);
    const bool classes = std::string(uses).find("Classes") != std::string::npos;
    // The call stands behind "if False", so it has to compile with its TStrings parameter but
    // opens no window and needs no answer. Without Classes in the uses clause the script does not
    // name TStringList and passes nil.
    s.SetSource(std::string("uses ") + uses +
                ";\r\nvar u: String;\r\nbegin\r\n  u := '';\r\n  if False then dlgLogin(u, u, u, u, u, " +
                (classes ? "TStringList.Create" : "nil") + ");\r\nend.");
    EXPECT_NO_THROW(s.Run()) << uses;
  }
}

// --- message boxes and the input line

TEST_F(DlgScripts, MessageBoxesAnswerThePressedButtonsBit) {
  QStringList titles;
  // Wraps an answer so that the window's title is noted before the answer runs. Then is copied
  // into the wrapper because the original is a temporary, while titles is shared by reference and
  // collects across dialogs.
  const auto seeTitle = [&titles](TAnswer Then) {
    return [&titles, Then](QDialog& D) {
      titles << D.windowTitle();
      return Then(D);
    };
  };
  // Eight dialogs are opened and eight answers follow in the same order. No and Storno give 2 and
  // 8, closing the warning gives 8, Retry gives 32, and the help button again gives 8.
  const std::string out = Run(
      "if dlgYesNo('Go on?') then WriteLn('yes');\r\n"
      "if not dlgYesNo('Go on?') then WriteLn('no');\r\n"
      "WriteLn(IntToStr(dlgYesNoCancel('Save?')));\r\n"
      "WriteLn(IntToStr(dlgYesNoCancel('Save?')));\r\n"
      "WriteLn(IntToStr(dlgMessage('End?', dtWarning, dbYes + dbNo)));\r\n"
      "WriteLn(IntToStr(dlgMessage('Again?', dtError, dbAbort + dbRetry + dbIgnore)));\r\n"
      "WriteLn(IntToStr(dlgMessage('All?', dtConfirmation, dbAll + dbNoToAll + dbYesToAll + dbHelp)));\r\n"
      "dlgOk('Done');\r\n"
      "WriteLn('after ok');",
      {seeTitle(PressButton("&Ano")), CloseBox(), PressButton("&Ne"), PressButton("Storno"), seeTitle(CloseBox()),
       seeTitle(PressButton("&Opakovat")), PressButton("&Nápověda"), seeTitle(PressButton("OK"))});
  EXPECT_EQ(out, "yes\r\nno\r\n2\r\n8\r\n8\r\n32\r\n8\r\nafter ok\r\n");
  // Only the wrapped answers contribute: the first dlgYesNo, the warning, the error and dlgOk. The
  // dlgYesNo box carries the application's title, not the one dlgMessage uses for a confirmation.
  EXPECT_EQ(titles, (QStringList{QString::fromStdU16String(qnCp1250ToUtf16(qnApplicationTitle())), QString::fromUtf8("Upozornění"),
                                 QString("Chyba"), QString("Informace")}));
}

TEST_F(DlgScripts, InputQueryReturnsTheTextOnOkOnly) {
  QString label, initial;
  // The second call starts from the "typed" left by the first. Its dialog changes the text to
  // "lost" and is rejected, so the script must still print "typed".
  const std::string out = Run(
      "s := 'start';\r\n"
      "if dlgInputQuery('Name:', s) then WriteLn('ok ' + s);\r\n"
      "if not dlgInputQuery('Name:', s) then WriteLn('kept ' + s);",
      {[&](QDialog& D) {
         auto& d = dynamic_cast<QInputDialog&>(D);
         label = d.labelText();
         initial = d.textValue();
         d.setTextValue("typed");
         return int(QDialog::Accepted);
       },
       [](QDialog& D) {
         dynamic_cast<QInputDialog&>(D).setTextValue("lost");
         return int(QDialog::Rejected);
       }});
  EXPECT_EQ(out, "ok typed\r\nkept typed\r\n");
  EXPECT_EQ(label, QString("Name:"));
  EXPECT_EQ(initial, QString("start"));
}

// --- the dialog windows

TEST_F(DlgScripts, DateTimeRadioIconAndTimedWindows) {
  // The values carry over from call to call. Day 45000 becomes 45002 when 17 March is picked, and
  // the cancelled dlgWizard must leave that alone. The radio choice starts at 5, which is outside
  // its three items, and ends at 2 after the click.
  const std::string out = Run(
      "d := 45000;\r\n"
      "if dlgDate('Day', d) then WriteLn('date ' + IntToStr(d));\r\n"
      "if not dlgWizard('Day', d) then WriteLn('wizard kept ' + IntToStr(d));\r\n"
      "t := 45000.75;\r\n"
      "if dlgDateTime('When', t) then WriteLn('half hours ' + IntToStr(Round(t * 48)));\r\n"
      "i := 5;\r\n"
      "if dlgRadioSelect('Choice', 'a'#13#10'b'#13#10'c', i) then WriteLn('radio ' + IntToStr(i));\r\n"
      "s := 'BLUE';\r\n"
      "if dlgIcon('Icon', s) then WriteLn('icon ' + s);\r\n"
      "if dlgTimedOk('Saved', 60000) then WriteLn('timed ok');\r\n"
      "if not dlgTimedOk('Saved', 0) then WriteLn('timed out');",
      {[](QDialog& D) {
         dynamic_cast<TQnDateDlgForm&>(D).MonthCalendar1->setSelectedDate(QDate(2023, 3, 17));
         // Here the hook returns the OK code itself instead of clicking the button. The chosen day
         // must still be read from the calendar.
         return kQnDlgOk;
       },
       [](QDialog& D) {  // the same window as dlgDate
         // The pointer form of the cast gives null for another kind of window, so a mismatch is
         // reported as a failed check instead of an exception thrown through the dialog code.
         EXPECT_TRUE(dynamic_cast<TQnDateDlgForm*>(&D));
         return kQnDlgCancel;
       },
       [](QDialog& D) {
         auto& f = dynamic_cast<TQnDateTimeDlg&>(D);
         f.MonthCalendar1->setSelectedDate(QDate(2023, 3, 16));
         // 16 March at 6:30 is 45001 days and 13 half hours. Multiplied by 48 that is 2160048 + 13
         // = 2160061, a whole number the script can print without depending on how fractions are
         // formatted.
         f.DateTimePicker1->setTime(QTime(6, 30));
         f.Button1->click();
         return kQnModalRun;
       },
       [](QDialog& D) {
         dynamic_cast<TRadioSelectFrm&>(D).Buttons->button(2)->click();
         return kQnDlgOk;
       },
       [](QDialog& D) {
         auto& f = dynamic_cast<TShowIconsForm&>(D);
         f.ListView1->setCurrentItem(f.ListView1->findItems("ALERT", Qt::MatchExactly).value(0));
         f.Button1->click();
         return kQnModalRun;
       },
       [](QDialog& D) {
         dynamic_cast<TTimedOkForm&>(D).Button1->click();
         return kQnModalRun;
       },
       [](QDialog&) { return kQnModalRun; }});  // closes by itself
  // The last window gets no click. With a time-out of 0 it closes by itself, and dlgTimedOk
  // returns false.
  EXPECT_EQ(out,
            "date 45002\r\nwizard kept 45002\r\nhalf hours 2160061\r\nradio 2\r\nicon ALERT\r\n"
            "timed ok\r\ntimed out\r\n");
}

TEST_F(DlgScripts, PasswordChangeAndLogin) {
  QString role;
  // Starts as true, the opposite of what is expected, so the check below cannot pass unless the
  // hook has really looked at the box.
  bool roleEnabled = true;
  int servers = 0;
  // A successful change keeps the old password in p and puts the new one in s. After the cancelled
  // call p is unchanged but s is empty, so a caller must not count on s keeping its earlier text.
  const std::string out = Run(
      "p := 'old'; s := 'left';\r\n"
      "if qnChangePwdDlg('Password', p, s) then WriteLn('changed ' + p + ' ' + s);\r\n"
      "if not qnChangePwdDlg('Password', p, s) then WriteLn('not changed ' + p + ' [' + s + ']');\r\n"
      "sl := TStringList.Create;\r\n"
      "sl.Add('Main=10.0.0.1');\r\n"
      "sl.Add('Backup=10.0.0.2');\r\n"
      "u := 'jan'; p := ''; srv := '10.0.0.1'; pin := 'clerk';\r\n"
      "if dlgLogin('Login', u, p, srv, pin, sl) then WriteLn(u + '/' + p + '/' + srv + '/' + pin);\r\n"
      "if not dlgLogin('Login', u, p, srv, pin, nil) then WriteLn('cancelled ' + u);\r\n"
      "sl.Free;",
      {[](QDialog& D) {
         auto& f = dynamic_cast<TChangePwdForm&>(D);
         f.NewPwd1Edit->setText("new");
         f.NewPwd2Edit->setText("new");
         f.Button1->click();
         return kQnModalRun;
       },
       [](QDialog& D) {
         dynamic_cast<TChangePwdForm&>(D).Button2->click();
         return kQnModalRun;
       },
       [&](QDialog& D) {
         auto& f = dynamic_cast<TLoginDlgForm&>(D);
         role = f.RoleCombo->currentText();
         roleEnabled = f.RoleCombo->isEnabled();
         servers = f.ServerCombo->count();
         // Server entries have the form name=value. Choosing the second one, Backup, must return
         // the part after the equals sign in srv, not the name the user sees.
         f.ServerCombo->setCurrentIndex(1);
         f.UserEdit->setText("eva");
         f.PasswordEdit->setText("secret");
         f.Button1->click();
         return kQnModalRun;
       },
       [](QDialog& D) {
         dynamic_cast<TLoginDlgForm&>(D).Button2->click();
         return kQnModalRun;
       }});
  EXPECT_EQ(out, "changed old new\r\nnot changed old []\r\neva/secret/10.0.0.2/clerk\r\ncancelled eva\r\n");
  // The text passed as pin appears in the role box, which is disabled, and comes back unchanged in
  // the script's output.
  EXPECT_EQ(role, QString("clerk"));
  EXPECT_FALSE(roleEnabled);
  EXPECT_EQ(servers, 2);
}

TEST_F(DlgScripts, TextEditorColourAndFiles) {
  const std::string dir = qnStdStr(QDir::tempPath()) + "/qn-dlg-scripts";
  QDir().mkpath(qnQStr(dir));
  // The two documents play opposite parts. Opening is cancelled, so "kept" must survive in DocIn;
  // saving is accepted, so "old" in DocOut must give way to the new name.
  DocIn.SetXmlString("<d><initial-dir>" + dir + "</initial-dir><result><filename>kept</filename></result></d>");
  DocOut.SetXmlString("<d><initial-dir>" + dir +
                      "</initial-dir><filters><filter><legend>XML</legend><mask>*.xml</mask></filter></filters>"
                      "<result><filename>old</filename></result></d>");
  QString viewed;
  // The final dlgOpenFile gets nil and must return false without a window, so it has no entry
  // among the answers.
  const std::string out = Run(
      "s := 'first';\r\n"
      "if dlgEditString('Edit', s, 'txt', qnefWordWrap) then WriteLn('edited ' + s);\r\n"
      "if not dlgViewString('View', s, 'txt', qnefMaximized) then WriteLn('viewed ' + s);\r\n"
      "c := 255;\r\n"
      "if dlgColor(c) then WriteLn('colour ' + IntToStr(c));\r\n"
      "if not dlgColor(c) then WriteLn('colour kept ' + IntToStr(c));\r\n"
      "if not dlgOpenFile('Open', DocIn) then WriteLn('no file');\r\n"
      "if dlgSaveFile('Save', DocOut) then WriteLn('saved');\r\n"
      "if not dlgOpenFile('Open', nil) then WriteLn('no document');",
      {[](QDialog& D) {
         // The text is put into the editor frame of the window, and accepting must carry it back
         // into the script's s.
         dynamic_cast<TQnTextEditForm&>(D).QnSynEditFrame1->SetText("second");
         return int(QDialog::Accepted);
       },
       [&](QDialog& D) {
         // The viewer has to show what the editor call before it left in s, which links the two
         // results.
         viewed = qnQStr(dynamic_cast<TQnTextEditForm&>(D).QnSynEditFrame1->GetText());
         return int(QDialog::Rejected);
       },
       [](QDialog& D) {
         // Red is the lowest byte of the script's number, so this colour is 0x302010, printed as
         // 3153936. The next colour dialog is rejected and must leave that number in c.
         dynamic_cast<QColorDialog&>(D).setCurrentColor(QColor(0x10, 0x20, 0x30));
         return int(QDialog::Accepted);
       },
       [](QDialog&) { return int(QDialog::Rejected); },
       [](QDialog&) { return int(QDialog::Rejected); },
       [](QDialog& D) {
         D.findChild<QLineEdit*>("fileNameEdit")->setText("new");
         // The parameter is a plain QDialog, so accept is public here, while the file dialog's own
         // version still runs and completes the name with the first filter's extension.
         D.accept();
         return kQnModalRun;
       }});
  QDir(qnQStr(dir)).removeRecursively();
  EXPECT_EQ(out,
            "edited second\r\nviewed second\r\ncolour 3153936\r\ncolour kept 3153936\r\nno file\r\nsaved\r\n"
            "no document\r\n");
  EXPECT_EQ(viewed, QString("second"));
  EXPECT_EQ(DocIn.Values("result/filename"), "kept");
  EXPECT_EQ(DocOut.Values("result/filename"), dir + "/new.xml");
}

// --- the windows of other units, through their hooks

TEST_F(DlgScripts, FormAndTreeEntryPointsFailUntilTheirWindowsExist) {
  // Other units may have filled these hooks, so they are emptied explicitly to reach the error
  // path; TearDown gives them back.
  ModalFormHook = nullptr;
  ModalTreeHook = nullptr;
  TreeSelectHook = nullptr;
  // Name is the function the error message mentions. For dlgForm that is dlgModalForm, because the
  // same seam serves both.
  const struct {
    const char* Call;
    const char* Name;
  } cases[] = {
      {"b := dlgForm(DocIn, DocOut);", "dlgModalForm"},
      {"i := dlgModalForm(DocIn, DocOut);", "dlgModalForm"},
      {"i := dlgModalFormWithin(DocIn, DocOut, nil);", "dlgModalFormWithin"},
      {"i := dlgModalTree(DocIn, DocOut, s, u);", "dlgModalTree"},
      {"b := dlgTreeSelect('Tree', DocIn, s);", "dlgTreeSelect"},
      {"i := dlgModalTreeWithin(DocIn, DocOut, s, u, nil);", "dlgModalTreeWithin"},
  };
  for (const auto& c : cases) {
    // No answers are passed, so a dialog that did open would also fail the test. The line after
    // the call shows whether the error really stopped the script or was swallowed.
    const std::string out = Run(std::string(c.Call) + "\r\nWriteLn('went on');");
    EXPECT_NE(out.find(std::string("Method ") + c.Name + " not implemented/linked"), std::string::npos)
        << c.Call << ": " << out;
    EXPECT_EQ(out.find("went on"), std::string::npos) << c.Call;
  }
}

// What the hooks were given.
struct THookCall {
  TQnDocument* First = nullptr;
  TQnDocument* Second = nullptr;
  TQnModule* Context = nullptr;
  std::string Path, Value, Caption;
};
// Kept at namespace scope because the hooks below are lambdas without captures and could not reach
// a local of the test. It holds the last call only, so the checks must follow each Run directly.
THookCall gCall;

TEST_F(DlgScripts, FormAndTreeEntryPointsReachTheirWindows) {
  // The result depends on the context: 7 with a module, 1 without. A script that prints 7 proves
  // both that the module arrived and that the number came back unchanged, while dlgForm turns the
  // 1 into True.
  ModalFormHook = [](TQnDocument* Form, TQnDocument* Data, TQnModule* Context) -> int32_t {
    gCall = {Form, Data, Context, "", "", ""};
    return Context ? 7 : 1;
  };
  ModalTreeHook = [](TQnDocument* Params, TQnDocument* Data, std::string& Path, std::string& Value,
                     TQnModule* Context) -> int32_t {
    // The incoming texts are recorded before they are overwritten, so both directions of the var
    // parameters can be checked: what the script passed in and what it got back.
    gCall = {Params, Data, Context, Path, Value, ""};
    Path = "/root/leaf";
    Value = "chosen";
    return 2;
  };
  TreeSelectHook = [](const std::string& Caption, TQnDocument* Definition, std::string& Value) {
    gCall = {Definition, nullptr, nullptr, "", Value, Caption};
    Value = "picked";
    return true;
  };
  // The script finds this module by the name set on the next line, through Module('DlgContext').
  // It lives on the test's stack, so its address can be compared with what the hook was given.
  TQnModule context(qnNoOwner);
  context.SetName("DlgContext");
  const std::string form = Run("if dlgForm(DocIn, DocOut) then WriteLn('form ok');");
  EXPECT_EQ(form, "form ok\r\n");
  EXPECT_EQ(gCall.First, &DocIn);
  EXPECT_EQ(gCall.Second, &DocOut);
  EXPECT_EQ(gCall.Context, nullptr);
  // The documents are swapped compared with the call before. A library that mixed up form and
  // data, or a record left over from the earlier call, would show up here.
  EXPECT_EQ(Run("WriteLn(IntToStr(dlgModalFormWithin(DocOut, DocIn, Module('DlgContext'))));"), "7\r\n");
  EXPECT_EQ(gCall.First, &DocOut);
  EXPECT_EQ(gCall.Context, &context);
  EXPECT_EQ(Run("s := '/root'; u := 'v';\r\n"
                "i := dlgModalTreeWithin(DocIn, DocOut, s, u, Module('DlgContext'));\r\n"
                "WriteLn(IntToStr(i) + ' ' + s + ' ' + u);"),
            "2 /root/leaf chosen\r\n");
  EXPECT_EQ(gCall.Path, "/root");
  EXPECT_EQ(gCall.Value, "v");
  EXPECT_EQ(gCall.Context, &context);
  EXPECT_EQ(Run("s := 'x'; u := 'y'; WriteLn(IntToStr(dlgModalTree(DocIn, DocOut, s, u)) + ' ' + u);"),
            "2 chosen\r\n");
  // The call before this one recorded the module, so null here proves that dlgModalTree itself
  // passes no context.
  EXPECT_EQ(gCall.Context, nullptr);
  // The definition document is the only one this hook gets. The record shows the script's "old"
  // going in, and the output shows "picked" coming back through the same variable.
  EXPECT_EQ(Run("s := 'old'; if dlgTreeSelect('Pick', DocOut, s) then WriteLn(s);"), "picked\r\n");
  EXPECT_EQ(gCall.Caption, "Pick");
  EXPECT_EQ(gCall.First, &DocOut);
  EXPECT_EQ(gCall.Value, "old");
}

}  // namespace
}  // namespace qn
