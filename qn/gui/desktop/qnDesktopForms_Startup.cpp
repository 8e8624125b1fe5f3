// The start-up sequence of the desktop window: it runs once, from the first
// idle pass, and brings the application up: the content server, the switch
// defaults, the command-line switches, the desktop document and the desktop
// script's consent ("On_Form_Open").
//
// Every failure raises; the idle pass turns it into the critical start-up
// error. Two ways end the program without an error: switch "z" (after the
// reference dump) and a default login ("F") that did not come about; both
// set the terminating flag, and the sequence leaves at once.
//
// The progress texts go through qnAnimate; a leading "+" or "-" opens or
// closes a level of the trace, so that the trace of a start shows its steps
// nested.
#include <QApplication>

#include "qn/common/qnCommon_Desktop.h"
#include "qn/common/qnCommon_Files.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/common/qnCommon_Switches.h"
#include "qn/common/qnCommon_Values.h"
#include "qn/common/qnExceptions.h"
#include "qn/common/qnZips.h"
#include "qn/documents/qnDocs.h"
#include "qn/documents/qnDocuments.h"
#include "qn/documents/qnVolumes.h"
#include "qn/gui/desktop/qnDesktopForms.h"
#include "qn/gui/desktop/qnDesktopServices.h"
#include "qn/gui/desktop/qnDesktops.h"
#include "qn/host/qnScripts.h"
#include "qn/net/qnAffinities.h"
#include "qn/net/qnDatobotRequests.h"

namespace qn {

namespace {

constexpr int kContentServerLowest = 10900;
constexpr int kContentServerHighest = 10999;

char UpperLetter(char C) { return C >= 'a' && C <= 'z' ? static_cast<char>(C - 'a' + 'A') : C; }

// Runs Body; afterwards, also when it raised, writes Closing as progress.
template <class F>
void WithClosingText(const std::string& Closing, F Body) {
  struct TClose {
    const std::string& Text;
    ~TClose() {
      try {
        qnAnimate(Text, 0);
      } catch (...) {
        // A progress text never hides the failure that is on its way.
      }
    }
  } close{Closing};
  Body();
}

}  // namespace

bool TQnDesktopForm::LoadDesktop(const std::string& URL, std::exception_ptr* Failure) {
  qnAnimate("Loading desktop " + URL, 0);
  std::unique_ptr<TQnDocument> document;
  try {
    document.reset(qnDocumentLoad(this, URL, false));
  } catch (const std::exception& E) {
    qnTrace("Desktop " + URL + " not loaded: " + E.what());
    if (Failure) *Failure = std::current_exception();
    return false;
  }
  if (!document) return false;
  FDesktop->SetParams(document.get());
  return true;
}

void TQnDesktopForm::ProcessSwitch(int Index) {
  const char given = qnSwitchLetter(Index);
  const std::string value = qnSwitchItemValue(Index);
  qnAnimate(std::string("Processing switch ") + given, 0);
  try {
    switch (UpperLetter(given)) {
      case '!':
        qnTrace("! switch: " + value);
        PendingCommand = value;
        break;
      case 'A':
        FDesktop->SetAccessText(value);
        break;
      case 'D':
        if (std::exception_ptr failure; !LoadDesktop(value, &failure)) {
          // The loader's or the parser's own message (with line and column)
          // is the level below.
          try {
            if (failure) std::rethrow_exception(failure);
          } catch (const std::exception& Cause) {
            throw QnException("Cannot open desktop " + value, &Cause, false);
          }
          throw QnException("Cannot open desktop " + value, nullptr, false);
        }
        break;
      case 'E':
        qnEncodeDocumentFile(value);
        break;
      case 'F': {
        FDefaultAuthority = qnLastSwitchValue('F');
        if (!DefaultAffinity()) {
          try {
            qnCreateAffinity("default", FDefaultAuthority, true);
          } catch (const std::exception& E) {
            // Not reported: the program ends as when the login was cancelled.
            qnTrace(std::string("Default login failed: ") + E.what());
          }
        }
        UpdateCaption();
        if (!DefaultAffinity()) {
          qnTrace("No default login: the program ends");
          Terminate(1);
        }
        break;
      }
      case 'G':
        SetGlobalScriptDebug(true);
        break;
      case 'H':
        NoUrlCache = true;
        break;
      case 'M':
        SetDefaultDatobotTimeout(
            static_cast<uint32_t>(qnToInteger(value, static_cast<int32_t>(DefaultDatobotTimeout()))));
        break;
      case 'O':
        OverrideMode = true;
        OverrideMustExist = given == 'o';
        break;
      case 'T':
        qnShowTrace();
        break;
      default:
        break;
    }
  } catch (const std::exception& E) {
    const auto* ex = dynamic_cast<const Exception*>(&E);
    throw QnException(std::string("Cannot process switch \"-") + given + value + "\"\r\n" +
                          (ex ? ex->Message() : std::string(E.what())),
                      &E, false);
  }
}

void TQnDesktopForm::RunStartupSequence() {
  setWindowIcon(QApplication::windowIcon());
  WithClosingText("-done " + qnSelfPath(), [this] {
    qnAnimate("+Running " + qnSelfPath(), 0);

    qnAnimate("+Running VolumeServer", 0);
    int port = 0;
    try {
      port = StartInternalWs(kContentServerLowest, kContentServerHighest);
    } catch (...) {
      qnAnimate("-volumeserver run 0", 0);
      throw;
    }
    qnAnimate("-volumeserver run " + std::to_string(port), 0);

    qnAnimate("+Processing switches", 0);
    WithClosingText("-switches processed", [this] {
      {
        // The application icon and the switches file may come from override
        // folders, whatever the switches say later.
        struct TFlags {
          bool Mode = OverrideMode, MustExist = OverrideMustExist;
          TFlags() {
            OverrideMode = true;
            OverrideMustExist = false;
          }
          ~TFlags() {
            OverrideMode = Mode;
            OverrideMustExist = MustExist;
          }
        } flags;
        QApplication::setWindowIcon(qnApplicationIcon());
        setWindowIcon(QApplication::windowIcon());
        qnLoadSwitchesFile();
      }
      if (qnHasSwitch('z')) {
        qnAnimate("Processing reference (-z switch)", 0);
        qnDumpReference(qnSwitchParam('z'));
        Terminate(0);
        return;
      }
      if (qnKeyShift()) qnShowTrace();
      for (int i = 0; i < qnSwitchCount() && !Terminating(); ++i) ProcessSwitch(i);
    });
    if (Terminating()) return;

    if (!qnHasSwitch('D')) {
      qnAnimate("+Finding desktop", 0);
      const std::string beside = qnExtractFilePath(qnParamItem(0)) + "desktop.xml";
      // A desktop document beside the program that is there but does not
      // load (a parse error) is named as the cause when nothing starts.
      std::exception_ptr besideFailure;
      bool found = qnFileExists(beside) && LoadDesktop("file:" + beside, &besideFailure);
      for (const char* url : {"self.exe!desktop.xml", "self.qna!desktop.xml"})
        if (!found) found = LoadDesktop(url);
      if (!found) {
        try {
          if (besideFailure) std::rethrow_exception(besideFailure);
        } catch (const std::exception& Cause) {
          throw QnException("No desktop file found", &Cause, false);
        }
        throw QnException("No desktop file found", nullptr, false);
      }
      qnAnimate("-desktop found", 0);
    }

    qnAnimate("+Running desktop", 0);
    Variant result;
    FDesktop->RunProc("On_Form_Open", Variant::Boolean(true), result, {});
    if (!qnScriptResultTrue(result)) throw QnException("Cannot open desktop", nullptr, false);
    qnAnimate("-desktop ready", 0);
  });
}

}  // namespace qn
