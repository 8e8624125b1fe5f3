// The script dialog library (script unit "QnDlg"): message boxes with button
// sets, an input line, file open and save dialogs driven by a document, and
// the entry points of the dialog windows, as plain functions with the
// results scripts get. TQnDlg is the library's script class: it registers
// only global functions, integer constants and the type TDlgType; scripts
// never create one.
//
// Every dialog runs through the modal route (qnExecModal), which gives it a
// wait-cursor level of its own and lets tests answer it. Dialogs answer true
// only for OK; message boxes answer the pressed button as one bit of the db*
// set, and 8 (dbCancel) for Cancel, Help, the close box and every other
// ending. Each call creates its dialog and frees it before returning.
//
// DlgFunctions, DlgConstants and DlgTypeDefinition hold what the class
// registers, in registration order, each function with its declaration text
// and the call adapter built from the C++ signature. The HTML form dialog
// and the tree dialogs are windows of units of their own: their entry points
// go through hooks those units fill, and fail with "Method <name> not
// implemented/linked" while a hook is empty.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/rtl/rtlUnits.h"
#include "qn/common/qnObjects.h"

namespace qn {

class TQnDocument;
class TQnModule;
class TStrings;
struct TScNativeAdapter;

// Button bits of message boxes; a set of buttons is their sum.
constexpr uint32_t dbYes = 1;
constexpr uint32_t dbNo = 2;
constexpr uint32_t dbOK = 4;
constexpr uint32_t dbCancel = 8;
constexpr uint32_t dbAbort = 16;
constexpr uint32_t dbRetry = 32;
constexpr uint32_t dbIgnore = 64;
constexpr uint32_t dbAll = 128;
constexpr uint32_t dbNoToAll = 256;
constexpr uint32_t dbYesToAll = 512;
constexpr uint32_t dbHelp = 1024;

// The kind of a message box: its icon and title (custom: no icon, the
// application's title).
enum TDlgType : uint8_t { dtWarning, dtError, dtInformation, dtConfirmation, dtCustom };
QN_ENUM_INFO(TDlgType, "dtWarning", "dtError", "dtInformation", "dtConfirmation", "dtCustom");

class TQnDlg : public TQnObject {
  QN_CLASS(TQnDlg, TQnObject)

 public:
  explicit TQnDlg(TComponent* AOwner) : TQnObject(AOwner, &QnClassInfo) {}
  static void RegisterScriptMembers(TQnScriptRegistrar& Registrar);
  static std::string RequiredScriptClasses();
};

// A message box of kind DlgType with the buttons of the set Buttons (in the
// order of the bits); the bit of the button that closed it, 8 for anything
// else.
uint32_t dlgMessage(const std::string& Prompt, TDlgType DlgType, uint32_t Buttons);
// Yes and No: true for Yes.
bool dlgYesNo(const std::string& Prompt);
// Yes, No and Cancel: 1, 2 or 8.
uint32_t dlgYesNoCancel(const std::string& Prompt);
// An information box with OK.
void dlgOk(const std::string& Prompt);
// A one-line input under the application's title: on OK Value takes the
// text and the answer is true.
bool dlgInputQuery(const std::string& Prompt, std::string& Value);
// File dialogs driven by the current element of Data: "initial-dir",
// "multiselect" (open only), "filters/filter" with "legend" and "mask", and
// "result/filename" (the initial name, and the chosen names on OK). False
// without a document, and on Cancel, which leaves Data unchanged.
bool dlgOpenFile(const std::string& Title, TQnDocument* Data);
bool dlgSaveFile(const std::string& Title, TQnDocument* Data);
// A colour dialog starting at Value (0x00BBGGRR); on OK Value takes the
// chosen colour and the answer is true. A Value above 0x7FFFFFFF raises
// ERangeError before anything is shown.
bool dlgColor(uint32_t& Value);
// dlgDate under a second name.
bool dlgWizard(const std::string& Prompt, int32_t& Date);
// The login window as scripts call it: Pin is the text of the (empty,
// disabled) role box.
bool dlgLoginScript(const std::string& ACaption, std::string& UserName, std::string& Password,
                    std::string& Server, std::string& Pin, TStrings* Servers);

// The modal HTML form dialog on the form definition Form and the data
// document Data, with Context (may be null) as the script context: its modal
// result.
using TQnModalFormHook = int32_t (*)(TQnDocument* Form, TQnDocument* Data, TQnModule* Context);
// The modal tree dialog on Params and Data; Path and Value are the initial
// and the chosen node: its modal result.
using TQnModalTreeHook = int32_t (*)(TQnDocument* Params, TQnDocument* Data, std::string& Path,
                                     std::string& Value, TQnModule* Context);
// The tree selection popup on Definition: true when Value was chosen.
using TQnTreeSelectHook = bool (*)(const std::string& Caption, TQnDocument* Definition, std::string& Value);
extern TQnModalFormHook ModalFormHook;
extern TQnModalTreeHook ModalTreeHook;
extern TQnTreeSelectHook TreeSelectHook;

// The entry points of those windows as scripts call them.
int32_t dlgModalForm(TQnDocument* Form, TQnDocument* Data);
int32_t dlgModalFormWithin(TQnDocument* Form, TQnDocument* Data, TQnModule* Context);
// dlgModalForm answered 1 (OK).
bool dlgForm(TQnDocument* Form, TQnDocument* Data);
int32_t dlgModalTree(TQnDocument* Params, TQnDocument* Data, std::string& Path, std::string& Value);
int32_t dlgModalTreeWithin(TQnDocument* Params, TQnDocument* Data, std::string& Path, std::string& Value,
                           TQnModule* Context);
bool dlgTreeSelect(const std::string& Caption, TQnDocument* Definition, std::string& Value);

// One registered function: its name, its declaration as scripts see it and
// its call adapter.
struct TQnDlgFunction {
  const char* Name;
  const char* Declaration;
  const TScNativeAdapter* Adapter;
};
struct TQnDlgConstant {
  const char* Name;
  int32_t Value;
};
extern const TQnDlgFunction DlgFunctions[];
extern const int DlgFunctionCount;
extern const TQnDlgConstant DlgConstants[];
extern const int DlgConstantCount;
// The type registered between the constants and the functions.
extern const char* const DlgTypeName;
extern const char* const DlgTypeDefinition;

// Puts TQnDlg into the class registry.
extern const TQnUnit qnDlgsUnit;

}  // namespace qn
