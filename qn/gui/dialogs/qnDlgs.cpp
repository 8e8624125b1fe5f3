// See qnDlgs.h.
#include "qn/common/qnCommon_Desktop.h"
#include "qn/gui/dialogs/qnDlgs.h"

#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "platform/rtl/rtlExceptions.h"
#include "platform/rtl/rtlLists.h"
#include "qn/common/qnCommon.h"
#include "qn/common/qnModals.h"
#include "qn/common/qnObjects_Binding.h"
#include "qn/documents/qnDocuments.h"
#include "qn/engine/scCallBridge.h"
#include "qn/gui/dialogs/qnChangePwds.h"
#include "qn/gui/dialogs/qnDateDlgs.h"
#include "qn/gui/dialogs/qnDateTimeDlgs.h"
#include "qn/gui/dialogs/qnDlgSupport.h"
#include "qn/gui/dialogs/qnLoginDlgs.h"
#include "qn/gui/dialogs/qnRadioSelects.h"
#include "qn/gui/dialogs/qnShowIcons.h"
#include "qn/gui/dialogs/qnTextEdits.h"
#include "qn/gui/dialogs/qnTimedOks.h"
#include "qn/host/qnModules.h"

namespace qn {

// Implements the dialogs scripts call and the tables that publish them. RegisterScriptMembers
// walks those tables, whose function rows pair a script declaration with an adapter for the C++
// function. The message, input, file and colour dialogs are built per call, run through
// qnExecModal and read afterwards; var parameters and documents are written only on OK. The form
// and tree entry points build nothing here and forward to hook pointers. InitializeDlgs hands the
// class to the script registry.
QN_DEFINE_CLASS(TQnDlg);

void TQnDlg::RegisterScriptMembers(TQnScriptRegistrar& Registrar) {
  TQnObject::RegisterScriptMembers(Registrar);
  for (int i = 0; i < DlgConstantCount; ++i)
    Registrar.RegisterIntegerConst(DlgConstants[i].Name, DlgConstants[i].Value);
  // Registered ahead of the functions because the declaration of dlgMessage names this type.
  Registrar.RegisterType(DlgTypeName, DlgTypeDefinition);
  // dlgLogin takes a TStrings: a script that does not use Classes (or names
  // it after QnDlg) still compiles.
  Registrar.RegisterHostClass(TStrings::StaticClass());
  for (int i = 0; i < DlgFunctionCount; ++i)
    Registrar.RegisterFunction(DlgFunctions[i].Name, DlgFunctions[i].Declaration, *DlgFunctions[i].Adapter);
}

std::string TQnDlg::RequiredScriptClasses() { return "QnScript,QnDocument,QnModule"; }

namespace {

// Null when there is no active owner or it is not a widget; the dialog then opens without a
// parent.
QWidget* OwnerWidget() { return dynamic_cast<QWidget*>(qnActiveOwner()); }

// The buttons of a box, in the order of their bits.
struct TBoxButton {
  uint32_t Bit;
  const char* Text;
  QMessageBox::ButtonRole Role;
};
// The row order matters beyond layout: dlgMessage makes the first button it adds the default, so
// Yes with No defaults to Yes, and Retry with Ignore to Retry.
const TBoxButton BoxButtons[] = {
    {dbYes, "&Ano", QMessageBox::YesRole},
    {dbNo, "&Ne", QMessageBox::NoRole},
    {dbOK, "OK", QMessageBox::AcceptRole},
    {dbCancel, "Storno", QMessageBox::RejectRole},
    {dbAbort, "&Přerušit", QMessageBox::RejectRole},
    {dbRetry, "&Opakovat", QMessageBox::AcceptRole},
    {dbIgnore, "&Ignorovat", QMessageBox::AcceptRole},
    {dbAll, "&Vše", QMessageBox::YesRole},
    {dbNoToAll, "N&e všem", QMessageBox::NoRole},
    {dbYesToAll, "A&no všem", QMessageBox::YesRole},
    {dbHelp, "&Nápověda", QMessageBox::HelpRole},
};

struct TBoxKind {
  QMessageBox::Icon Icon;
  const char* Title;  // null: the application's title
};
// Indexed by the value of TDlgType, so the rows must follow the order of that enumeration.
const TBoxKind BoxKinds[] = {
    {QMessageBox::Warning, "Upozornění"},
    {QMessageBox::Critical, "Chyba"},
    {QMessageBox::Information, "Informace"},
    {QMessageBox::Question, "Potvrzení"},
    {QMessageBox::NoIcon, nullptr},
};

// A box that the close box ends without a button (answer 8), even where it
// has no Cancel button.
class TQnMessageBox : public QMessageBox {
 public:
  using QMessageBox::QMessageBox;

 protected:
  // QMessageBox refuses to close when it knows no escape button, as in a box with Yes and No.
  // Ending the box here leaves clickedButton() null, which dlgMessage turns into dbCancel.
  void closeEvent(QCloseEvent*) override { done(kQnDlgCancel); }
  // A button's letter answers at once, not after the button's press shows
  // for a moment: a key typed right after it is meant for the next box,
  // and must not find this one still open.
  void keyPressEvent(QKeyEvent* E) override {
    // Keys with Alt, Ctrl or Meta go to the base class. Shift is not tested, so a capital letter
    // works like a small one.
    if (!(E->modifiers() & (Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier)))
      for (QAbstractButton* Button : buttons()) {
        // Qt derives the shortcut Alt+A from "&Ano"; comparing only the key part lets a plain A
        // match. Texts without an ampersand, such as "Storno", have an empty shortcut and are
        // passed over.
        const QKeySequence Key = Button->shortcut();
        if (!Key.isEmpty() && Key[0].key() == E->key() && Button->isEnabled()) {
          Button->click();
          return;
        }
      }
    QMessageBox::keyPressEvent(E);
  }
};

// Closes the cursor level that was opened last, also on failure.
struct TDocLevel {
  // Borrowed, not owned; the document must outlive the guard.
  TQnDocument* D;
  ~TDocLevel() { D->DocRelease(); }
};

// Runs Fn at each element Path selects below the current element of D.
template <class F>
void ForEach(TQnDocument* D, const std::string& Path, F Fn) {
  D->DocAccessPath(Path);
  // Created only once DocAccessPath has returned, so an exception from that call releases nothing.
  TDocLevel level{D};
  // Fn must close every level it opens, because EoF() and Next() work on the level that is current
  // when it returns.
  for (; !D->EoF(); D->Next()) Fn();
}

// The filter text of a file dialog: "legend (mask)" per pair, the first
// pair first; DefaultExt takes the extension of the first mask.
QStringList FileFilters(TQnDocument* Data, std::string* DefaultExt) {
  QStringList filters;
  // The inner path is relative to the element the outer loop stands on, so the pairs of several
  // "filters" elements run together into one list.
  ForEach(Data, "filters", [&] {
    ForEach(Data, "filter", [&] {
      const std::string legend = Data->Values("legend");
      std::string mask = Data->Values("mask");
      // The list is still empty only during the first pair, since the append comes last; later
      // pairs leave DefaultExt alone.
      if (DefaultExt && filters.isEmpty()) {
        // "*.txt;*.log" is cut to "*.txt" and gives ".txt"; a mask without a dot, such as "*",
        // gives an empty extension.
        const std::string first = mask.substr(0, mask.find(';'));
        const size_t dot = first.rfind('.');
        *DefaultExt = dot == std::string::npos ? std::string() : first.substr(dot);
      }
      // Qt separates the patterns of a filter by spaces: legend "Web" with mask "*.htm;*.html"
      // becomes "Web (*.htm *.html)".
      std::replace(mask.begin(), mask.end(), ';', ' ');
      filters << qnQStr(legend) + " (" + qnQStr(mask) + ")";
    });
  });
  return filters;
}

// The file dialog shared by open and save. Paths keep this system's
// separator: the dialog works with slashes.
std::unique_ptr<QFileDialog> NewFileDialog(const std::string& Title, TQnDocument* Data,
                                           std::string* DefaultExt) {
  auto d = std::make_unique<QFileDialog>(nullptr, qnQStr(Title));
  d->setOption(QFileDialog::DontUseNativeDialog);
  const std::string dir = qnSlashPath(Data->Values("initial-dir"));
  // Set before the file is selected, so that a name without a path refers to this directory.
  if (!dir.empty()) d->setDirectory(qnQStr(dir));
  const QStringList filters = FileFilters(Data, DefaultExt);
  // Without filters the dialog keeps its own default; first() must not be called on an empty list.
  if (!filters.isEmpty()) {
    d->setNameFilters(filters);
    d->selectNameFilter(filters.first());
  }
  const std::string name = qnSlashPath(Data->Values("result/filename"));
  if (!name.empty()) d->selectFile(qnQStr(name));
  return d;
}

}  // namespace

uint32_t dlgMessage(const std::string& Prompt, TDlgType DlgType, uint32_t Buttons) {
  // A number beyond the enumeration is treated as dtCustom, which keeps the index inside the
  // table: 9 uses row 4.
  const TBoxKind& kind = BoxKinds[DlgType <= dtCustom ? DlgType : dtCustom];
  const QString title = kind.Title ? qnCz(kind.Title) : qnQStr(qnApplicationTitle());
  TQnMessageBox box(kind.Icon, title, qnQStr(Prompt), QMessageBox::NoButton, OwnerWidget());
  // Remembers which bit each created button stands for, as the box itself only reports the button.
  std::vector<std::pair<QAbstractButton*, uint32_t>> bits;
  for (const TBoxButton& b : BoxButtons)
    if (Buttons & b.Bit) {
      QPushButton* button = box.addButton(qnCz(b.Text), b.Role);
      bits.emplace_back(button, b.Bit);
      // Named outright because these are custom buttons and Abort has the reject role as well.
      if (b.Bit == dbCancel) box.setEscapeButton(button);
    }
  // The cast holds because the entries all come from addButton with a text, which returns a
  // QPushButton. With no known bit in Buttons the list is empty and front() must not be reached.
  if (!bits.empty()) box.setDefaultButton(static_cast<QPushButton*>(bits.front().first));
  qnExecModal(box);
  // Pressed Help matches its entry but is skipped by the second test. Qt adds an OK button to a
  // box that has none; that one is not in the list, so pressing it answers dbCancel too.
  for (auto& [button, bit] : bits)
    if (button == box.clickedButton() && bit != dbHelp) return bit;
  return dbCancel;
}

// The sum 1 + 2 = 3 selects both buttons. Closing the box answers 8, which counts as "no" here.
bool dlgYesNo(const std::string& Prompt) { return dlgMessage(Prompt, dtCustom, dbYes + dbNo) == dbYes; }

uint32_t dlgYesNoCancel(const std::string& Prompt) {
  return dlgMessage(Prompt, dtCustom, dbYes + dbNo + dbCancel);
}

void dlgOk(const std::string& Prompt) { dlgMessage(Prompt, dtInformation, dbOK); }

bool dlgInputQuery(const std::string& Prompt, std::string& Value) {
  QInputDialog d(OwnerWidget());
  d.setWindowTitle(qnQStr(qnApplicationTitle()));
  d.setLabelText(qnQStr(Prompt));
  d.setTextValue(qnQStr(Value));
  d.setOkButtonText(QStringLiteral("OK"));
  d.setCancelButtonText(QStringLiteral("Storno"));
  // Qt's own dialogs end with QDialog::Accepted, which is 1, the same number as kQnDlgOk.
  if (qnExecModal(d) != QDialog::Accepted) return false;
  Value = qnStdStr(d.textValue());
  return true;
}

bool dlgOpenFile(const std::string& Title, TQnDocument* Data) {
  if (!Data) return false;
  // No extension is asked for, as a default suffix is only used when saving.
  std::unique_ptr<QFileDialog> d = NewFileDialog(Title, Data, nullptr);
  const bool multi = Data->ValueB("multiselect", false);
  d->setAcceptMode(QFileDialog::AcceptOpen);
  // AnyFile also accepts a typed name that does not exist, so with single selection the caller
  // must be ready for a missing file. ExistingFiles does not.
  d->setFileMode(multi ? QFileDialog::ExistingFiles : QFileDialog::AnyFile);
  if (qnExecModal(*d) != QDialog::Accepted) return false;
  QStringList files = d->selectedFiles();
  if (!multi && files.size() > 1) files = files.mid(0, 1);
  // Makes sure there is a "result" element for the loop below to visit, even when Data came
  // without one.
  Data->SetValues("result/filename", "");
  ForEach(Data, "result", [&] {
    Data->XClear();
    for (const QString& file : files) {
      // Opens a level for the new element; the guard closes it at the end of each turn, so the
      // next "filename" is added beside this one and not inside it.
      Data->DocAccessNew("filename");
      TDocLevel level{Data};
      Data->SetValues("", qnTrim(qnSlashPath(qnStdStr(file))));
    }
  });
  return true;
}

bool dlgSaveFile(const std::string& Title, TQnDocument* Data) {
  if (!Data) return false;
  std::string ext;
  std::unique_ptr<QFileDialog> d = NewFileDialog(Title, Data, &ext);
  d->setAcceptMode(QFileDialog::AcceptSave);
  d->setFileMode(QFileDialog::AnyFile);
  // Only a plain extension becomes the suffix, without its dot: ".txt" gives "txt". The mask "*.*"
  // yields ".*", which the wildcard test rejects, and a lone "." fails the size test.
  if (ext.size() > 1 && ext.find_first_of("*?") == std::string::npos) d->setDefaultSuffix(qnQStr(ext.substr(1)));
  if (qnExecModal(*d) != QDialog::Accepted) return false;
  const QStringList files = d->selectedFiles();
  // Removes the whole old result first, so that several names left by an earlier multiple
  // selection do not survive next to the new one. It must stay below the Cancel return, which
  // promises unchanged data.
  Data->DeletePath("result");
  Data->SetValues("result/filename", files.isEmpty() ? std::string() : qnStdStr(files.first()));
  return true;
}

bool dlgColor(uint32_t& Value) {
  if (Value > 0x7FFFFFFF) throw ERangeError("Range check error");
  // Red is the lowest byte: 0x00FF8000 opens as red 0, green 128, blue 255. Bits 24 to 30 are
  // ignored here and come back as zero after OK.
  QColorDialog d(QColor(Value & 0xFF, (Value >> 8) & 0xFF, (Value >> 16) & 0xFF), OwnerWidget());
  d.setOption(QColorDialog::DontUseNativeDialog);
  if (qnExecModal(d) != QDialog::Accepted) return false;
  const QColor c = d.currentColor();
  Value = static_cast<uint32_t>(c.red()) | static_cast<uint32_t>(c.green()) << 8 |
          static_cast<uint32_t>(c.blue()) << 16;
  return true;
}

bool dlgWizard(const std::string& Prompt, int32_t& Date) { return dlgDate(Prompt, Date); }

// Gives the adapter a signature that fits the script declaration, which lacks the last parameter
// of dlgLogin; null is passed for it.
bool dlgLoginScript(const std::string& ACaption, std::string& UserName, std::string& Password,
                    std::string& Server, std::string& Pin, TStrings* Servers) {
  return dlgLogin(ACaption, UserName, Password, Server, Pin, Servers, nullptr);
}

// The hooks are read anew at each call, so a unit may fill them at any time before the first use.
TQnModalFormHook ModalFormHook = nullptr;
TQnModalTreeHook ModalTreeHook = nullptr;
TQnTreeSelectHook TreeSelectHook = nullptr;

namespace {

// Hands the hook back so that it can be called in the same expression. Entry points that share a
// hook pass their own names, so the error names the function the script called.
template <class Hook>
Hook Linked(Hook H, const char* Name) {
  if (!H) throw Exception(std::string("Method ") + Name + " not implemented/linked");
  return H;
}

}  // namespace

int32_t dlgModalForm(TQnDocument* Form, TQnDocument* Data) {
  return Linked(ModalFormHook, "dlgModalForm")(Form, Data, nullptr);
}

int32_t dlgModalFormWithin(TQnDocument* Form, TQnDocument* Data, TQnModule* Context) {
  return Linked(ModalFormHook, "dlgModalFormWithin")(Form, Data, Context);
}

// Any modal result other than 1 counts as false; a script that must tell the others apart calls
// dlgModalForm.
bool dlgForm(TQnDocument* Form, TQnDocument* Data) { return dlgModalForm(Form, Data) == 1; }

int32_t dlgModalTree(TQnDocument* Params, TQnDocument* Data, std::string& Path, std::string& Value) {
  return Linked(ModalTreeHook, "dlgModalTree")(Params, Data, Path, Value, nullptr);
}

int32_t dlgModalTreeWithin(TQnDocument* Params, TQnDocument* Data, std::string& Path, std::string& Value,
                           TQnModule* Context) {
  return Linked(ModalTreeHook, "dlgModalTreeWithin")(Params, Data, Path, Value, Context);
}

bool dlgTreeSelect(const std::string& Caption, TQnDocument* Definition, std::string& Value) {
  return Linked(TreeSelectHook, "dlgTreeSelect")(Caption, Definition, Value);
}

// ---------------------------------------------------------------------------
// What the class registers, in order.

const TQnDlgConstant DlgConstants[] = {
    {"dbYes", 1},      {"dbNo", 2},         {"dbOK", 4},          {"dbCancel", 8},
    {"dbAbort", 16},   {"dbRetry", 32},     {"dbIgnore", 64},     {"dbAll", 128},
    {"dbNoToAll", 256}, {"dbYesToAll", 512}, {"dbHelp", 1024},     {"qnefMaximized", 1},
    {"qnefWordWrap", 2},
};
// Counted here, where the array is complete; the header declares it without a size, so other units
// need this number to walk it.
const int DlgConstantCount = static_cast<int>(std::size(DlgConstants));

const char* const DlgTypeName = "TDlgType";
// Keep the names in the order of TDlgType, so that a name has the same number in scripts and in
// C++: dtError is 1 in both.
const char* const DlgTypeDefinition = "(dtWarning, dtError, dtInformation, dtConfirmation, dtCustom)";

// The declaration text is written by hand and must agree with the C++ signature: a var parameter
// is a non-const reference, Integer is int32_t and Cardinal is uint32_t, as in dlgDate and
// dlgColor. Change both together. The row "dlgLogin" points to dlgLoginScript, not to dlgLogin.
const TQnDlgFunction DlgFunctions[] = {
    {"dlgYesNo", "function dlgYesNo(const Prompt: String): Boolean;", &ScNative<&dlgYesNo>},
    {"dlgYesNoCancel", "function dlgYesNoCancel(const Prompt: String): Cardinal;", &ScNative<&dlgYesNoCancel>},
    {"dlgMessage", "function dlgMessage(const Prompt: String; DlgType: TDlgType; Buttons: Cardinal): Cardinal;",
     &ScNative<&dlgMessage>},
    {"dlgInputQuery", "function dlgInputQuery(const Prompt: String; var Value: String): Boolean;",
     &ScNative<&dlgInputQuery>},
    {"dlgForm", "function dlgForm(Form,Data: TQnDocument): Boolean;", &ScNative<&dlgForm>},
    {"dlgModalForm", "function dlgModalForm(Form,Data: TQnDocument): Integer;", &ScNative<&dlgModalForm>},
    {"dlgModalFormWithin", "function dlgModalFormWithin(Form,Data: TQnDocument; Context: TQnModule): Integer;",
     &ScNative<&dlgModalFormWithin>},
    {"dlgModalTree", "function dlgModalTree(Params,Data: TQnDocument; var Path,Value: String): Integer;",
     &ScNative<&dlgModalTree>},
    {"dlgTreeSelect",
     "function dlgTreeSelect(const Caption: String; Definition: TQnDocument; var Value: String): Boolean;",
     &ScNative<&dlgTreeSelect>},
    {"dlgModalTreeWithin",
     "function dlgModalTreeWithin(Params,Data: TQnDocument; var Path,Value: String; Context: TQnModule): "
     "Integer;",
     &ScNative<&dlgModalTreeWithin>},
    {"dlgOpenFile", "function dlgOpenFile(const Title: String; Data: TQnDocument): Boolean;",
     &ScNative<&dlgOpenFile>},
    {"dlgSaveFile", "function dlgSaveFile(const Title: String; Data: TQnDocument): Boolean;",
     &ScNative<&dlgSaveFile>},
    {"dlgOk", "procedure dlgOk(const Prompt: String);", &ScNative<&dlgOk>},
    {"dlgTimedOk", "function dlgTimedOk(const Prompt: String; Timeout: Cardinal): Boolean;",
     &ScNative<&dlgTimedOk>},
    {"dlgDate", "function dlgDate(const Prompt: String; var Date: Integer): Boolean;", &ScNative<&dlgDate>},
    {"dlgDateTime", "function dlgDateTime(const Prompt: String; var DateTime: Double): Boolean;",
     &ScNative<&dlgDateTime>},
    {"dlgIcon", "function dlgIcon(const Prompt: String; var Icon: String): Boolean;", &ScNative<&dlgIcon>},
    {"dlgWizard", "function dlgWizard(const Prompt: String; var Date: Integer): Boolean;",
     &ScNative<&dlgWizard>},
    {"qnChangePwdDlg",
     "function qnChangePwdDlg(const Caption: String; var OldPassword,NewPassword: String): Boolean;",
     &ScNative<&qnChangePwdDlg>},
    {"dlgViewString",
     "function dlgViewString(const Caption: String; const S: String; const Ext: String; Flags: Cardinal): "
     "Boolean;",
     &ScNative<&dlgViewString>},
    {"dlgEditString",
     "function dlgEditString(const Caption: String; var S: String; const Ext: String; Flags: Cardinal): "
     "Boolean;",
     &ScNative<&dlgEditString>},
    {"dlgRadioSelect", "function dlgRadioSelect(const Caption,Values: String; var Value: Integer): Boolean;",
     &ScNative<&dlgRadioSelect>},
    {"dlgLogin",
     "function dlgLogin(const ACaption: String; var UserName,Password,Server,Pin: String;Servers: TStrings): "
     "Boolean;",
     &ScNative<&dlgLoginScript>},
    {"dlgColor", "function dlgColor(var Value: Cardinal): Boolean;", &ScNative<&dlgColor>},
};
const int DlgFunctionCount = static_cast<int>(std::size(DlgFunctions));

namespace {
void InitializeDlgs() { RegisterScriptClasses({&qnScriptClassOf<TQnDlg>}); }
}  // namespace

// There is no final step, hence the null last entry.
const TQnUnit qnDlgsUnit = {"qnDlgs", InitializeDlgs, nullptr};

}  // namespace qn
