// The script dialog library: message boxes and their answers, the input
// line, the file dialogs with their documents and the colour dialog (scripts
// calling them: DlgScriptTest.cpp).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QColorDialog>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <string>

#include "qn/common/qnCommon_Desktop.h"
#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlExceptions.h"
#include "qn/common/qnCommon.h"
#include "qn/common/qnModals.h"
#include "qn/documents/qnDocuments.h"
#include "qn/gui/dialogs/qnDlgs.h"
#include "tests/gui/DialogTestSupport.h"
#include "tests/support/qnTestSupport.h"

namespace qn {
namespace {

// Calls the dialog functions directly and answers each dialog through ModalAnswerHook, which
// receives the live Qt window. A hook reads what the window shows, then either returns a result
// code itself or operates the window and returns kQnModalRun so that the window's own handling
// decides. The tests then compare the function's result and its changed arguments with what was
// done in the window. Texts go in as code page 1250 and are compared as Unicode on the Qt side.
// File dialogs take their settings from a document and write the chosen names back under its
// result element.
class DlgLibrary : public ::testing::Test {
 protected:
  // The hooks capture the test's locals by reference and those are gone by now, so the hook must
  // not outlive the test. Derived fixtures with their own TearDown have to call this one.
  void TearDown() override { ModalAnswerHook = nullptr; }
};

// The text must match exactly, including the ampersand that marks the shortcut letter, so "Ano"
// would not find "&Ano". Returns null when the box has no such button.
QAbstractButton* ButtonNamed(QMessageBox& Box, const char* Text) {
  for (QAbstractButton* b : Box.buttons())
    if (b->text() == QString::fromUtf8(Text)) return b;
  return nullptr;
}

// --- message boxes

TEST_F(DlgLibrary, MessageAnswersThePressedButtonsBit) {
  // Buttons are single bits added into a mask, and the answer is the bit of the pressed one. The
  // close box answers dbCancel even when the mask has no Cancel, as in the third row, and so does
  // the help button.
  struct {
    uint32_t Buttons;
    const char* Press;  // null: the close box
    uint32_t Answer;
    const char* Shown;  // the buttons, in order
  } cases[] = {
      {dbYes + dbNo, "&Ano", dbYes, "&Ano,&Ne"},
      {dbYes + dbNo, "&Ne", dbNo, "&Ano,&Ne"},
      {dbYes + dbNo, nullptr, dbCancel, "&Ano,&Ne"},
      {dbOK + dbCancel, "Storno", dbCancel, "OK,Storno"},
      {dbAbort + dbRetry + dbIgnore, "&Opakovat", dbRetry, "&Přerušit,&Opakovat,&Ignorovat"},
      {dbAbort + dbRetry + dbIgnore, "&Ignorovat", dbIgnore, "&Přerušit,&Opakovat,&Ignorovat"},
      {dbAbort, "&Přerušit", dbAbort, "&Přerušit"},
      {dbAll + dbNoToAll + dbYesToAll, "&Vše", dbAll, "&Vše,N&e všem,A&no všem"},
      {dbAll + dbNoToAll + dbYesToAll, "N&e všem", dbNoToAll, "&Vše,N&e všem,A&no všem"},
      {dbAll + dbNoToAll + dbYesToAll, "A&no všem", dbYesToAll, "&Vše,N&e všem,A&no všem"},
      {dbOK + dbHelp, "&Nápověda", dbCancel, "OK,&Nápověda"},
      {dbOK, "OK", dbOK, "OK"},
  };
  for (auto& c : cases) {
    QStringList shown;
    ModalAnswerHook = [&](QDialog& Dialog) {
      auto& box = dynamic_cast<QMessageBox&>(Dialog);
      ExpectScreenshot(box);
      for (QAbstractButton* b : box.buttons()) shown << b->text();
      if (!c.Press) {
        // Closing the window stands for the close box. The function must turn it into a button
        // bit, since no button was pressed.
        box.close();
      } else if (QAbstractButton* b = ButtonNamed(box, c.Press)) {
        b->click();
      } else {
        // Returning a result code here ends the box at once. With kQnModalRun it would go on
        // waiting for a click that never comes.
        ADD_FAILURE() << "no button " << c.Press;
        return int(QDialog::Rejected);
      }
      return kQnModalRun;
    };
    EXPECT_EQ(dlgMessage("Hotovo?", dtConfirmation, c.Buttons), c.Answer) << c.Buttons << " " << c.Press;
    // The box lays buttons out by role; their set is what counts.
    QStringList expected = QString::fromUtf8(c.Shown).split(',');
    shown.sort();
    expected.sort();
    EXPECT_EQ(shown, expected) << c.Buttons;
  }
}

TEST_F(DlgLibrary, MessageKindsAndShortcuts) {
  // Each kind sets both the title and the icon. Only dtCustom has no title of its own, so its null
  // stands for the application's title, and it shows no icon.
  struct {
    TDlgType Kind;
    const char* Title;  // null: the application's title
    QMessageBox::Icon Icon;
  } kinds[] = {{dtWarning, "Upozornění", QMessageBox::Warning},
               {dtError, "Chyba", QMessageBox::Critical},
               {dtInformation, "Informace", QMessageBox::Information},
               {dtConfirmation, "Potvrzení", QMessageBox::Question},
               {dtCustom, nullptr, QMessageBox::NoIcon}};
  for (auto& k : kinds) {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    ModalAnswerHook = [&](QDialog& Dialog) {
      auto& box = dynamic_cast<QMessageBox&>(Dialog);
      title = box.windowTitle();
      text = box.text();
      icon = box.icon();
      // The answer itself does not matter in this loop; only the looks captured above are
      // compared.
      return int(QDialog::Accepted);
    };
    dlgMessage(qnUtf8ToCp1250("Zpráva č. 1"), k.Kind, dbOK);
    EXPECT_EQ(title, k.Title ? QString::fromUtf8(k.Title) : QString::fromStdU16String(qnCp1250ToUtf16(qnApplicationTitle())));
    EXPECT_EQ(text, QString::fromUtf8("Zpráva č. 1"));
    EXPECT_EQ(icon, k.Icon);
  }

  // The shortcuts answer through dlgMessage.
  struct {
    // One row serves both functions. dlgYesNo cannot tell No from the close box and returns false
    // for each, while dlgYesNoCancel answers dbNo for the one and dbCancel for the other.
    const char* Press;
    bool YesNo;
    uint32_t YesNoCancel;
  } presses[] = {{"&Ano", true, dbYes}, {"&Ne", false, dbNo}, {nullptr, false, dbCancel}};
  for (auto& p : presses) {
    ModalAnswerHook = [&](QDialog& Dialog) {
      auto& box = dynamic_cast<QMessageBox&>(Dialog);
      if (p.Press) ButtonNamed(box, p.Press)->click();
      else box.close();
      return kQnModalRun;
    };
    EXPECT_EQ(dlgYesNo("?"), p.YesNo);
    EXPECT_EQ(dlgYesNoCancel("?"), p.YesNoCancel);
  }
  QStringList okButtons;
  QMessageBox::Icon okIcon = QMessageBox::NoIcon;
  ModalAnswerHook = [&](QDialog& Dialog) {
    auto& box = dynamic_cast<QMessageBox&>(Dialog);
    for (QAbstractButton* b : box.buttons()) okButtons << b->text();
    okIcon = box.icon();
    // Closing is enough to end dlgOk, as it has no answer to check.
    box.close();
    return kQnModalRun;
  };
  dlgOk("x");
  EXPECT_EQ(okButtons, QStringList{"OK"});
  EXPECT_EQ(okIcon, QMessageBox::Information);
}

// --- input line

TEST_F(DlgLibrary, InputQuery) {
  // The text is changed in both passes, but only the accepted one may reach v. After Cancel the
  // variable must still hold "start".
  for (bool ok : {true, false}) {
    QString label, initial;
    ModalAnswerHook = [&](QDialog& Dialog) {
      auto& d = dynamic_cast<QInputDialog&>(Dialog);
      ExpectScreenshot(d);
      label = d.labelText();
      initial = d.textValue();
      EXPECT_EQ(d.windowTitle(), QString::fromStdU16String(qnCp1250ToUtf16(qnApplicationTitle())));
      d.setTextValue(QString::fromUtf8("Žluťoučký"));
      return int(ok ? QDialog::Accepted : QDialog::Rejected);
    };
    std::string v = "start";
    EXPECT_EQ(dlgInputQuery(qnUtf8ToCp1250("Jméno:"), v), ok);
    EXPECT_EQ(label, QString::fromUtf8("Jméno:"));
    EXPECT_EQ(initial, QString("start"));
    EXPECT_EQ(v, ok ? qnUtf8ToCp1250("Žluťoučký") : "start");
  }
}

// --- file dialogs

class FileDialogs : public DlgLibrary {
 protected:
  // The files must really exist, because a dialog in ExistingFiles mode refuses names it cannot
  // find. Each is created empty and closed when f leaves the loop body.
  void SetUp() override {
    Dir = qnStdStr(QDir::tempPath()) + "/qn-dlg-files";
    QDir().mkpath(qnQStr(Dir));
    for (const char* n : {"a.txt", "b.txt", "c.xml"}) {
      QFile f(qnQStr(Dir + "/" + n));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    Data = std::make_unique<TQnDocument>(qnNoOwner);
  }
  // This override replaces the base version, so the hook is cleared only because the base TearDown
  // is called at the end.
  void TearDown() override {
    QDir(qnQStr(Dir)).removeRecursively();
    DlgLibrary::TearDown();
  }
  std::string Dir;
  std::unique_ptr<TQnDocument> Data;
};

TEST_F(FileDialogs, OpenFillsTheResultFromTheDialog) {
  Data->SetXmlString("<root><data><initial-dir>" + Dir +
                     "</initial-dir><multiselect>ano</multiselect>"
                     "<filters><filter><legend>Texty</legend><mask>*.txt</mask></filter></filters>"
                     "<filters><filter><legend>XML</legend><mask>*.xml;*.xsl</mask></filter>"
                     "<filter><legend>Vše</legend><mask>*.*</mask></filter></filters>"
                     "<result><filename>old</filename><other/></result></data></root>");
  // This makes data the document's current element, and the dialog function works relative to it.
  // That is why XXmlString below starts at data and not at root, and why DocRelease must bring the
  // stack level back to 0, which also shows that dlgOpenFile left the stack balanced.
  Data->DocAccessPath("data");
  QStringList filters;
  QString title, dir, selectedFilter;
  QFileDialog::FileMode mode = QFileDialog::AnyFile;
  ModalAnswerHook = [&](QDialog& Dialog) {
    auto& d = dynamic_cast<QFileDialog&>(Dialog);
    ExpectScreenshot(d);
    title = d.windowTitle();
    filters = d.nameFilters();
    selectedFilter = d.selectedNameFilter();
    dir = d.directory().absolutePath();
    mode = d.fileMode();
    // Qt's own file dialog takes several names as quoted strings separated by spaces. They are
    // typed in reverse alphabetical order to show that the result keeps the dialog's order and is
    // not sorted.
    d.findChild<QLineEdit*>("fileNameEdit")->setText("\"b.txt\" \"a.txt\"");
    // QFileDialog makes accept protected. Through the base class it is public, and the virtual
    // call still runs the file dialog's own version, which checks the names.
    static_cast<QDialog&>(d).accept();
    return kQnModalRun;
  };
  ASSERT_TRUE(dlgOpenFile(qnUtf8ToCp1250("Otevřít"), Data.get()));
  EXPECT_EQ(title, QString::fromUtf8("Otevřít"));
  // Filters are gathered from both filters elements into one list, and the semicolons of a mask
  // become spaces: "*.xml;*.xsl" turns into "XML (*.xml *.xsl)".
  EXPECT_EQ(filters, (QStringList{"Texty (*.txt)", "XML (*.xml *.xsl)", QString::fromUtf8("Vše (*.*)")}));
  EXPECT_EQ(selectedFilter, QString("Texty (*.txt)"));
  EXPECT_EQ(dir, qnQStr(Dir));
  EXPECT_EQ(mode, QFileDialog::ExistingFiles);
  // Every earlier child of result goes; one filename per file, in order.
  EXPECT_EQ(Data->XXmlString(), "<data><initial-dir>" + Dir +
                                    "</initial-dir><multiselect>ano</multiselect>"
                                    "<filters><filter><legend>Texty</legend><mask>*.txt</mask></filter></filters>"
                                    "<filters><filter><legend>XML</legend><mask>*.xml;*.xsl</mask></filter>"
                                    "<filter><legend>" +
                                    qnUtf8ToCp1250("Vše") +
                                    "</legend><mask>*.*</mask></filter></filters>"
                                    "<result><filename>" +
                                    Dir + "/b.txt</filename><filename>" + Dir + "/a.txt</filename></result></data>");
  Data->DocRelease();
  EXPECT_EQ(Data->StackLevel(), 0);
}

TEST_F(FileDialogs, OpenSingleStartsAtTheLastResult) {
  // There is no initial-dir here, so the earlier result supplies the starting file. There is no
  // multiselect either, which gives the single-file mode.
  Data->SetXmlString("<d><result><filename>" + Dir + "/c.xml</filename></result></d>");
  QString typed;
  ModalAnswerHook = [&](QDialog& Dialog) {
    auto& d = dynamic_cast<QFileDialog&>(Dialog);
    EXPECT_EQ(d.fileMode(), QFileDialog::AnyFile);
    typed = d.findChild<QLineEdit*>("fileNameEdit")->text();
    d.selectFile(qnQStr(Dir + "/a.txt"));
    static_cast<QDialog&>(d).accept();
    return kQnModalRun;
  };
  ASSERT_TRUE(dlgOpenFile("x", Data.get()));
  EXPECT_EQ(typed, QString("c.xml"));
  EXPECT_EQ(Data->Values("result/filename"), Dir + "/a.txt");
  // The new name replaces the old one; appending it would leave two.
  EXPECT_EQ(Data->Count("result/filename"), 1);
}

TEST_F(FileDialogs, CancelAndNoDocumentChangeNothing) {
  const std::string xml = "<d><result><filename>x</filename></result></d>";
  Data->SetXmlString(xml);
  int shown = 0;
  ModalAnswerHook = [&](QDialog&) {
    ++shown;
    return int(QDialog::Rejected);
  };
  EXPECT_FALSE(dlgOpenFile("x", Data.get()));
  EXPECT_FALSE(dlgSaveFile("x", Data.get()));
  EXPECT_EQ(Data->XmlString().find(xml) != std::string::npos, true);
  EXPECT_EQ(shown, 2);
  // Without a document the functions return false before opening a window, so the count of dialogs
  // shown stays at 2.
  EXPECT_FALSE(dlgOpenFile("x", nullptr));
  EXPECT_FALSE(dlgSaveFile("x", nullptr));
  EXPECT_EQ(shown, 2);
}

TEST_F(FileDialogs, SaveReplacesTheResultAndAddsTheFirstExtension) {
  // The multiselect flag and the two earlier names are there to be overruled: saving yields one
  // name, and the dialog stays in single-file mode.
  Data->SetXmlString("<d><multiselect>1</multiselect><initial-dir>" + Dir +
                     "</initial-dir><filters><filter><legend>XML</legend><mask>*.xml</mask></filter>"
                     "<filter><legend>T</legend><mask>*.txt</mask></filter></filters>"
                     "<result><filename>a</filename><filename>b</filename></result></d>");
  QString suffix;
  QFileDialog::AcceptMode accept = QFileDialog::AcceptOpen;
  QFileDialog::FileMode mode = QFileDialog::ExistingFiles;
  ModalAnswerHook = [&](QDialog& Dialog) {
    auto& d = dynamic_cast<QFileDialog&>(Dialog);
    // The suffix comes from the first filter, "*.xml". Typing "new" therefore gives new.xml,
    // although a second filter offers txt.
    suffix = d.defaultSuffix();
    accept = d.acceptMode();
    mode = d.fileMode();
    d.findChild<QLineEdit*>("fileNameEdit")->setText("new");
    static_cast<QDialog&>(d).accept();
    return kQnModalRun;
  };
  ASSERT_TRUE(dlgSaveFile("Uložit", Data.get()));
  EXPECT_EQ(suffix, QString("xml"));
  EXPECT_EQ(accept, QFileDialog::AcceptSave);
  EXPECT_EQ(mode, QFileDialog::AnyFile);
  EXPECT_EQ(Data->Count("result"), 1);
  EXPECT_EQ(Data->Count("result/filename"), 1);
  EXPECT_EQ(Data->Values("result/filename"), Dir + "/new.xml");
}

// --- colour

TEST_F(DlgLibrary, Colour) {
  QColor initial;
  ModalAnswerHook = [&](QDialog& Dialog) {
    auto& d = dynamic_cast<QColorDialog&>(Dialog);
    ExpectScreenshot(d);
    initial = d.currentColor();
    d.setCurrentColor(QColor(0x10, 0x20, 0x30));
    return int(QDialog::Accepted);
  };
  // Red is in the lowest byte: 0x00563412 is red 0x12, green 0x34, blue 0x56. The colour 0x10,
  // 0x20, 0x30 set in the dialog accordingly comes back as 0x00302010.
  uint32_t c = 0x00563412;
  EXPECT_TRUE(dlgColor(c));
  EXPECT_EQ(initial, QColor(0x12, 0x34, 0x56));
  EXPECT_EQ(c, 0x00302010u);

  ModalAnswerHook = [&](QDialog& Dialog) {
    dynamic_cast<QColorDialog&>(Dialog).setCurrentColor(Qt::red);
    return int(QDialog::Rejected);
  };
  EXPECT_FALSE(dlgColor(c));
  EXPECT_EQ(c, 0x00302010u);

  int shown = 0;
  // The hook only counts. A value with its top byte set is not a plain three-byte colour and must
  // raise the range error before a dialog appears, leaving the variable as it was.
  ModalAnswerHook = [&](QDialog&) { return ++shown; };
  c = 0x80000005;
  EXPECT_THROW(dlgColor(c), ERangeError);
  EXPECT_EQ(shown, 0);
  EXPECT_EQ(c, 0x80000005u);
}

}  // namespace
}  // namespace qn
