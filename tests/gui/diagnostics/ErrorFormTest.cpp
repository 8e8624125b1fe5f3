// The error window through the modal route: the levels it lists, its
// buttons, the report it builds (with and without the program's map) and the
// guard against a second window while a report is built.
#include <gtest/gtest.h>

#include <QKeyEvent>

#include <QApplication>

#include <QComboBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "platform/rtl/rtlCodePage.h"
#include "qn/common/qnCommon.h"
#include "qn/common/qnModals.h"
#include "qn/gui/desktop/qnDesktopServices.h"
#include "qn/gui/diagnostics/qnErrorForms.h"
#include "qn/gui/dialogs/qnDlgSupport.h"
#include "qn/gui/dialogs/qnTextEdits.h"
#include "qn/gui/views/qnSynEditFrames.h"
#include "qn/host/qnExeMaps.h"
#include "tests/gui/GuiTestSupport.h"

namespace qn {
namespace {

std::exception_ptr Wrapped() {
  try {
    try {
      try {
        throw EConvertError("innermost");
      } catch (const std::exception& e) {
        throw QnException("middle", &e, false);
      }
    } catch (const std::exception& e) {
      throw QnException("outer", &e, false);
    }
  } catch (...) {
    return std::current_exception();
  }
}

std::exception_ptr Plain() { return std::make_exception_ptr(EConvertError("plain text")); }

struct TSeen {
  std::vector<std::string> Entries;
  std::vector<std::string> Messages;
  std::string Caption;
};

// Opens the window for Error; the hook reads every entry's message and ends
// the window with Result.
TSeen Show(std::exception_ptr Error, int Result) {
  TSeen seen;
  ModalAnswerHook = [&](QDialog& D) {
    auto& f = dynamic_cast<TQnErrorForm&>(D);
    seen.Caption = qnStdStr(f.windowTitle());
    for (int i = 0; i < f.ComboBox1->count(); ++i) {
      f.ComboBox1->setCurrentIndex(i);
      seen.Entries.push_back(qnStdStr(f.ComboBox1->itemText(i)));
      seen.Messages.push_back(qnStdStr(f.Label1->text()));
    }
    return Result;
  };
  ShowErrorDialog(Error);
  ModalAnswerHook = nullptr;
  return seen;
}

class ErrorWindow : public ::testing::Test {
 protected:
  void TearDown() override { ModalAnswerHook = nullptr; }
};

TEST_F(ErrorWindow, LevelsOfTheError) {
  const struct {
    std::exception_ptr Error;
    std::vector<std::string> Entries, Messages;
  } cases[] = {
      {Plain(), {"EConvertError"}, {"plain text"}},
      {std::make_exception_ptr(QnException("alone", nullptr, false)), {"1 - QnException"}, {"alone"}},
  };
  for (const auto& c : cases) {
    const TSeen seen = Show(c.Error, QDialog::Accepted);
    EXPECT_EQ(seen.Entries, c.Entries);
    EXPECT_EQ(seen.Messages, c.Messages);
  }
  // Wrapping records each QnException under its parent class first, then
  // its own levels: the outermost entry is numbered with the count.
  const TSeen seen = Show(Wrapped(), QDialog::Accepted);
  ASSERT_GE(seen.Entries.size(), 3u);
  EXPECT_EQ(seen.Entries.front(), std::to_string(seen.Entries.size()) + " - QnException");
  EXPECT_EQ(seen.Entries.back(), "1 - EConvertError");
  EXPECT_EQ(seen.Messages.front(), "outer");
  EXPECT_EQ(seen.Messages.back(), "innermost");
}

TEST_F(ErrorWindow, TheKeyboardReachesTheLevelsAndEachLevelsText) {
  // Open: the list of levels has the focus; Tab goes to the selected
  // level's text, which the keyboard selects in, then to the buttons.
  std::vector<std::string> chain;
  bool selectable = false;
  ModalAnswerHook = [&](QDialog& D) {
    auto& f = dynamic_cast<TQnErrorForm&>(D);
    auto name = [&f](QWidget* W) -> std::string {
      return W == f.ComboBox1 ? "levels" : W == f.Label1 ? "text" : W == f.BitBtn1 ? "report"
             : W == f.Button2 ? "quit" : W == f.Button1 ? "ok" : W ? "other" : "none";
    };
    QCoreApplication::processEvents();
    chain.push_back(name(D.focusWidget()));
    for (int i = 0; i < 4; ++i) {
      QWidget* at = D.focusWidget();
      QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
      QApplication::sendEvent(at ? at : &D, &tab);
      chain.push_back(name(D.focusWidget()));
    }
    selectable = (f.Label1->textInteractionFlags() & Qt::TextSelectableByKeyboard) != 0;
    return QDialog::Accepted;
  };
  ShowErrorDialog(Wrapped());
  ModalAnswerHook = nullptr;
  EXPECT_EQ(chain, (std::vector<std::string>{"levels", "text", "report", "quit", "ok"}));
  EXPECT_TRUE(selectable);
}

TEST_F(ErrorWindow, ComponentsAsDefined) {
  TQnErrorForm f(nullptr);
  EXPECT_EQ(f.Button1->text(), "OK");
  EXPECT_TRUE(f.Button1->isDefault());
  EXPECT_EQ(f.Button2->text(), QString::fromUtf8("Ukončit"));
  EXPECT_EQ(f.BitBtn1->text(), "Report");
  EXPECT_EQ(f.BitBtn1->toolTip(), QString::fromUtf8("Vytvořit Email s potřebnými údaji"));
  EXPECT_FALSE(f.ComboBox1->isEditable());
  // No entry selected: the first is.
  f.SetError(Wrapped());
  f.ComboBox1->setCurrentIndex(-1);
  EXPECT_EQ(f.ComboBox1->currentIndex(), 0);
  EXPECT_EQ(qnStdStr(f.Label1->text()), "outer");
}

// "OK" lets the event loop go on; "Ukončit" ends it. The application's own
// loop runs here: a request to end any other loop would also end every loop
// started after it.
TEST_F(ErrorWindow, QuitEndsTheLoop) {
  for (const int result : {int(QDialog::Accepted), qnErrorResultAbort}) {
    bool shown = false;
    ModalAnswerHook = [&](QDialog&) {
      shown = true;
      return result;
    };
    QObject context;
    QTimer::singleShot(0, &context, [&] {
      ShowErrorDialog(Plain());
      // Without a request to end, the loop ends here with its own code.
      QTimer::singleShot(0, &context, [] { QCoreApplication::exit(7); });
    });
    const int code = QCoreApplication::exec();
    EXPECT_TRUE(shown);
    EXPECT_EQ(code, result == qnErrorResultAbort ? 0 : 7) << result;
  }
}

// The report as the viewer shows it, built from the window's "Report".
std::string ReportOf(std::exception_ptr Error) {
  std::string report, caption;
  ModalAnswerHook = [&](QDialog& D) {
    if (auto* viewer = dynamic_cast<TQnTextEditForm*>(&D)) {
      EXPECT_TRUE(qnErrorReportRunning());
      // An error window asked for meanwhile does not open.
      ShowErrorDialog(Plain());
      report = viewer->QnSynEditFrame1->GetText();
      caption = qnStdStr(viewer->windowTitle());
      return int(QDialog::Accepted);
    }
    auto& f = dynamic_cast<TQnErrorForm&>(D);
    f.BitBtn1->click();
    EXPECT_TRUE(f.isVisible()) << "the window stays open behind the report";
    return int(QDialog::Accepted);
  };
  ShowErrorDialog(Error);
  ModalAnswerHook = nullptr;
  EXPECT_EQ(caption.rfind(qnUtf8ToCp1250("Informace o chybě ["), 0), 0u) << caption;
  EXPECT_FALSE(qnErrorReportRunning());
  return report;
}

TEST_F(ErrorWindow, ReportWithoutMap) {
  // No map can be loaded: the report still has the message and the trace.
  const TQnDocLoadFromURL saved = DocLoadFromURL;
  DocLoadFromURL = [](const std::string& URL, bool) -> std::string { throw Exception("no " + URL); };
  const std::string report = ReportOf(Wrapped());
  DocLoadFromURL = saved;
  EXPECT_EQ(report.rfind("ERROR REPORT ", 0), 0u) << report;
  EXPECT_NE(report.find("=====Error message===================================\r\nouter\r\n"), std::string::npos)
      << report;
  EXPECT_NE(report.find("innermost"), std::string::npos) << report;
  EXPECT_NE(report.find("==========\r\nno debug info\r\n=====Trace file content"), std::string::npos) << report;
  EXPECT_NE(report.find("=====EoF============================================="), std::string::npos) << report;
}

// A script's own error text may name a "db" URL: the window, its report and
// the copy on the standard error show it without the password, and nothing
// else of the text changes.
TEST_F(ErrorWindow, NoLevelShowsThePasswordOfADbUrl) {
  std::exception_ptr error;
  try {
    try {
      throw Exception("cannot read db://main/xml?sql=select \"ID\" from T&password=S3cretPw");
    } catch (const std::exception& e) {
      throw QnException("while opening \"db:///value?password=S3cretPw2&sql=x\"", &e, false);
    }
  } catch (...) {
    error = std::current_exception();
  }
  testing::internal::CaptureStderr();
  const TSeen seen = Show(error, QDialog::Accepted);
  ModalAnswerHook = [](QDialog&) { return int(QDialog::Accepted); };
  qnShowErrorDialog(error);
  ModalAnswerHook = nullptr;
  const std::string standardError = testing::internal::GetCapturedStderr();
  const std::string report = ReportOf(error);
  ASSERT_GE(seen.Messages.size(), 2u);
  EXPECT_EQ(seen.Messages.front(), "while opening \"db:///value?password=***&sql=x\"");
  EXPECT_EQ(seen.Messages.back(), "cannot read db://main/xml?sql=select \"ID\" from T&password=***");
  for (const std::string& shown : {standardError, report}) {
    EXPECT_EQ(shown.find("S3cretPw"), std::string::npos) << shown;
    EXPECT_NE(shown.find("from T&password=***"), std::string::npos) << shown;
  }
}

TEST_F(ErrorWindow, ReportResolvesTheThrowSiteAndTheStacks) {
  InstallExceptionWatcher();
  ClearCapturedStacks();
  std::exception_ptr error;
  try {
    throw Exception("with a stack");
  } catch (...) {
    error = std::current_exception();
  }
  const std::string report = ReportOf(error);
  // The throw site resolves into this file.
  const std::size_t position = report.find("==========Position===");
  ASSERT_NE(position, std::string::npos) << report;
  const std::size_t next = report.find("\r\n", position) + 2;
  EXPECT_NE(report.find("=ErrorFormTest(", next), std::string::npos) << report;
  EXPECT_LT(report.find("=ErrorFormTest(", next), report.find("==========Stack frame")) << report;
  // Its stack: the heading, then at most 17 frame lines.
  const std::size_t stack = report.find("==========Stack frame=======================\r\nLanguage exception: with a stack");
  ASSERT_NE(stack, std::string::npos) << report;
  const std::size_t end = report.find("==========Stack frame", stack + 10);
  const std::string frames = report.substr(stack, (end == std::string::npos ? report.find("=====Trace") : end) - stack);
  int lines = 0;
  for (std::size_t p = frames.find("\r\n"); p != std::string::npos; p = frames.find("\r\n", p + 2)) ++lines;
  EXPECT_LE(lines - 2, 17) << frames;
  EXPECT_NE(frames.find("ErrorFormTest("), std::string::npos) << frames;
  ClearCapturedStacks();
}

}  // namespace
}  // namespace qn
