// The desktop object (see the header).
//
// The desktop document is read in a fixed order: the trace file first (so
// that the rest of the load is traced where the document wants it), then
// the DDE service, the about information, the status panels, database
// connections and volumes (which the modules and scripts loaded next may
// need), the interface's own definition, the window's user interface, and
// the visible flag last.
#include "qn/gui/desktop/qnDesktops.h"

#include <filesystem>
#include <system_error>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlLists.h"
#include "qn/common/qnCommon_Dates.h"
#include "qn/common/qnCommon_Desktop.h"
#include "qn/common/qnCommon_Files.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/common/qnCommon_Switches.h"
#include "qn/common/qnCommon_Texts.h"
#include "qn/common/qnCommon_Values.h"
#include "qn/common/qnObjects_Binding.h"
#include "qn/documents/qnDocAtPath.h"
#include "qn/documents/qnDocuments.h"
#include "qn/documents/qnImageServers.h"
#include "qn/documents/qnVolumes.h"
#include "qn/gui/desktop/qnAboutBoxes.h"
#include "qn/gui/desktop/qnDesktopForms.h"
#include "qn/gui/desktop/qnDesktopServices.h"
#include "qn/gui/desktop/qnViewFrames.h"
#include "qn/gui/dialogs/qnDlgSupport.h"
#include "qn/net/qnAffinities.h"
#include "qn/net/qnDbConnections.h"

namespace qn {

// Properties are bound to accessor pairs here. Caption is the one with a setter as well; the other
// five get a getter alone, so they are registered for reading.
QN_DEFINE_CLASS_PROPS(TQnDesktop, qnProp<&TQnDesktop::Caption, &TQnDesktop::SetCaption>("Caption"),
                      qnProp<&TQnDesktop::ApplicationVersion>("ApplicationVersion"),
                      qnProp<&TQnDesktop::EngineVersion>("EngineVersion"),
                      qnProp<&TQnDesktop::LastTraffic>("LastTraffic"),
                      qnProp<&TQnDesktop::Barcode>("Barcode"),
                      qnProp<&TQnDesktop::ModalCount>("ModalCount"));

namespace {

// The current desktop object, set by the constructor and cleared by the destructor. It is null
// before the first desktop exists, so callers of qnDesktop() have to allow for that.
TQnDesktop* gDesktop = nullptr;
// Kept outside the object so that the version can be asked for without a desktop. "?" stands for
// unknown; LoadUserInterface and FinalizeDesktops put it back.
std::string gApplicationVersion = "?";
std::string gEngineVersion = "?";

// The eight texts of the about information, in the order the box shows them.
constexpr const char* kAboutNames[] = {"project", "module", "description", "version",
                                       "copyright", "company", "user", "licence"};

// The application title (code page 1250).
std::string ApplicationTitle() { return qnApplicationTitle(); }
void SetApplicationTitle(const std::string& Value) { qnSetApplicationTitle(Value); }

// A temporary trace file named after the application.
std::string TemporaryTracePath() { return qnTemporaryFileName(ApplicationTitle(), ".txt"); }

// Answers false for an empty, missing or unreadable path. The error_code overload is used so that
// a bad path does not raise while the trace file is still being set up.
bool IsFolder(const std::string& Path) {
  if (Path.empty()) return false;
  std::error_code error;
  return std::filesystem::is_directory(qnNativePath(Path), error);
}

// The i-th (from 1) element Name of the current element.
std::string Nth(const char* Name, int I) { return std::string(Name) + "[" + std::to_string(I) + "]"; }

// A progress level around Step: "+" Text before, Closing after, also on
// failure.
template <class F>
void Animated(const std::string& Text, const std::string& Closing, F&& Step) {
  // The "+" opens a trace level that the closing text has to close on both ways out. Without the
  // catch a failing step would leave the level open, and later lines would appear nested under it.
  // The failure itself goes on to the caller unchanged.
  qnAnimate("+" + Text, 0);
  try {
    Step();
  } catch (...) {
    qnAnimate(Closing, 0);
    throw;
  }
  qnAnimate(Closing, 0);
}

// Returns the desktop as its base type, so that the function fits DesktopInterfaceHook, which
// InitializeDesktops points here.
TQnInterface* DesktopInterface() { return gDesktop; }

}  // namespace

TQnDesktop* qnDesktop() { return gDesktop; }
std::string qnApplicationVersion() { return gApplicationVersion; }
void qnSetApplicationVersion(const std::string& Value) { gApplicationVersion = Value; }
std::string qnEngineVersion() { return gEngineVersion; }
void qnSetEngineVersion(const std::string& Value) { gEngineVersion = Value; }

// ---------------------------------------------------------------------------

TQnDesktop::TQnDesktop(TComponent* AOwner) : TQnDesktop(AOwner, &QnClassInfo) {}

// The delegated constructor takes the class information, so a derived class can pass its own. The
// newest desktop takes over both gDesktop and AffinityOwner; nothing remembers the previous
// holders.
TQnDesktop::TQnDesktop(TComponent* AOwner, TClass Class)
    : TQnInterface(AOwner, Class), FAboutInfo(std::make_unique<TStringList>()) {
  gDesktop = this;
  // Logins made from now on belong to the application's root module, so
  // that their asynchronous requests reach its script.
  AffinityOwner = this;
}

// Each global is cleared only while it still points to this object. If a second desktop was
// created meanwhile, destroying the first one leaves the second registered.
TQnDesktop::~TQnDesktop() {
  if (AffinityOwner == this) AffinityOwner = nullptr;
  if (gDesktop == this) gDesktop = nullptr;
}

// The window is the owner, found by a dynamic cast. With no owner, or an owner of another class,
// the result is null, so the methods below check it and then do nothing or return an empty value.
TQnDesktopForm* TQnDesktop::Window() const { return dynamic_cast<TQnDesktopForm*>(Owner()); }

// ---------------------------------------------------------------------------
// The desktop document

void TQnDesktop::SetParams(TQnDocument* Document) {
  // The about information is read before the base class takes the document. A null document skips
  // this step and is still passed to the base class.
  if (Document) LoadAboutInfo(Document);
  TQnInterface::SetParams(Document);
}

void TQnDesktop::LoadDefinition(TQnDocument* Document) {
  // Document must not be null here; it is used from this step on without a check.
  LoadTraceFile(Document);
  const std::string dde = Document->Values("dde-server");
  if (!dde.empty()) DdeServerInit(dde);
  // Reading the information again is harmless after SetParams, because LoadAboutInfo empties its
  // list first.
  Animated("Loading info", "-", [&] { LoadAboutInfo(Document); });
  Animated("Loading statusbar", "-", [&] {
    // Elements are counted from 1, as in XPath: with two status bars the loop visits
    // "statusbar[1]" and "statusbar[2]". Each is made the current element, so that the loader can
    // use relative paths.
    const int bars = Document->Count("statusbar");
    for (int i = 1; i <= bars; ++i) qnAtPath(Document, Nth("statusbar", i), [&] { LoadStatusBar(Document); });
  });
  Animated("Loading connections", "-", [&] {
    const int lists = Document->Count("connections");
    for (int i = 1; i <= lists; ++i)
      qnAtPath(Document, Nth("connections", i), [&] { qnDbLoadConnections(Document); });
  });
  Animated("Loading volumes", "-", [&] { LoadVolumes(Document); });
  TQnInterface::LoadDefinition(Document);
  LoadUserInterface(Document);
  // A missing "visible" value counts as true, so a document has to hide the desktop explicitly.
  FVisible = qnToBoolean(Document->Values("visible"), true);
}

void TQnDesktop::LoadTraceFile(TQnDocument* Document) {
  // Switch X wins over the document's "trace-file-path"; the document is asked only when the
  // switch gives no value.
  std::string path = qnSwitchValue('X');
  if (path.empty()) path = Document->Values("trace-file-path");
  bool temporary = false;
  // There are two ways to a temporary file. The path "$" always asks for one. Otherwise a nonzero
  // "temporary-trace-file" does, unless the path is an existing folder: an empty path with the
  // value "1" becomes a temporary file, while a folder with "1" is passed on as it is, not
  // temporary.
  if (path == "$") {
    temporary = true;
  } else if (!IsFolder(path) && qnToInteger(Document->Values("temporary-trace-file"), 0) != 0) {
    temporary = true;
  }
  if (temporary) path = TemporaryTracePath();
  qnSetTraceFilePath(path, temporary);
}

void TQnDesktop::LoadAboutInfo(TQnDocument* Document) {
  FAboutInfo->Clear();
  // A document without "info" must also clear what the about box took from an earlier document,
  // which the null call does.
  if (!Document->IsSpecified("info")) {
    qnLoadAboutInfo(nullptr);
    return;
  }
  qnAtPath(Document, "info", [&] {
    // Stores one "name=value" line for each name in kAboutNames, in that order, with the value
    // expanded first. The hook call after the loop must stay inside this block, because it reads
    // from the current element "info".
    for (const char* name : kAboutNames) FAboutInfo->Add(std::string(name) + "=" + ExpandAboutText(Document->Values(name)));
    qnLoadAboutInfo(Document);
  });
}

void TQnDesktop::LoadStatusBar(TQnDocument* Document) {
  TQnDesktopForm* window = Window();
  if (!window) return;
  // Each "statusbar" element replaces the panels of the one before.
  window->ClearStatusPanels();
  const int panels = Document->Count("panel");
  // Paths are built per panel, for example "panel[2]/width" for the second one. Missing values
  // fall back to width 80 and left alignment, and a type other than "progress" gives an ordinary
  // text panel.
  for (int i = 1; i <= panels; ++i) {
    const std::string panel = Nth("panel", i);
    const auto alignment = static_cast<TAlignment>(
        qnStrToEnum(Document->Values(panel + "/alignment"), TQnEnumTraits<TAlignment>::Info, taLeftJustify));
    window->InsertStatusPanel(Document->Attrs(panel, "id"), qnToInteger(Document->Values(panel + "/width"), 80),
                              alignment, qnSameText(Document->Values(panel + "/type"), "progress"));
  }
}

void TQnDesktop::LoadUserInterface(TQnDocument* Document) {
  // A document without a version leaves the "unknown" mark, as before any
  // document.
  const std::string version = Document->Values("info/version");
  // The version is taken as written in the document, without the expansion that the about lines
  // get.
  qnSetApplicationVersion(version.empty() ? "?" : version);
  std::string caption = qnTrim(Document->Values("caption"));
  // Without a caption the current application title is used. The result then goes to both the
  // window and the application, so the two agree after a load.
  if (caption.empty()) caption = ApplicationTitle();
  SetCaption(caption);
  SetApplicationTitle(caption);
  std::string hint = qnTrim(Document->Values("hint"));
  // The source text is UTF-8 while the program's strings use code page 1250, hence the conversion;
  // being static, it runs once.
  static const std::string kDefaultHint = qnUtf8ToCp1250("Hlavní okno aplikace");
  if (hint.empty()) hint = kDefaultHint;

  TQnDesktopForm* window = Window();
  // Without a window the version and the application title are already set; the hint, gadgets and
  // icons are skipped.
  if (!window) return;
  window->SetHint(hint);
  qnAnimate("+Loading GUI", 0);
  try {
    if (TQnViewFrame* view = window->DesktopView) {
      // Cleared once before the loop, not in it, so that the gadgets of several "gui" elements add
      // up, while a reload does not double them.
      view->ClearStandardGadgets();
      const int guis = Document->Count("gui");
      for (int i = 1; i <= guis; ++i) qnAtPath(Document, Nth("gui", i), [&] { view->LoadGadgets(Document); });
    }
  } catch (...) {
    qnAnimate("-gui loaded", 0);
    throw;
  }
  qnAnimate("-gui loaded", 0);
  if (window->MainMenuItem) window->MainMenuItem->setVisible(false);
  const std::pair<TAction*, const char*> icons[] = {{window->SetupApplicationRestartAction, "restart"},
                                                    {window->FileLoginAction, "login"},
                                                    {window->FileChangePasswordAction, "password"},
                                                    {window->FileShowRangesAction, "password"},
                                                    {window->WindowHideAction, "hideapp"}};
  TQnImageServer* images = ImageServer();
  // An action that does not exist is skipped, and without an image server the actions keep the
  // icons they have.
  for (const auto& [action, icon] : icons)
    if (action && images) action->SetImageIndex(images->ImageIndex(icon));
}

// Besides what the base class clears, this removes the two things a document sets up outside the
// object: the window's status panels and the pooled database connections.
void TQnDesktop::Clear() {
  TQnInterface::Clear();
  if (TQnDesktopForm* window = Window()) window->ClearStatusPanels();
  qnDbResetConnections();
}

// ---------------------------------------------------------------------------
// Properties and window operations

std::string TQnDesktop::Caption() const {
  TQnDesktopForm* window = Window();
  return window ? window->Caption() : std::string();
}

void TQnDesktop::SetCaption(const std::string& Value) {
  if (TQnDesktopForm* window = Window()) window->SetCaption(Value);
}

std::string TQnDesktop::ApplicationVersion() const { return qnApplicationVersion(); }
std::string TQnDesktop::EngineVersion() const { return qnEngineVersion(); }

// Milliseconds since the window's last activity, in 32-bit unsigned arithmetic. With the last
// activity at 4294967290 and the counter now at 5, the result is 11. Without a window it is 0.
uint32_t TQnDesktop::LastTraffic() const {
  TQnDesktopForm* window = Window();
  // The tick count wraps; so does the difference.
  return window ? qnTickCount() - static_cast<uint32_t>(window->LastActivityTick()) : 0;
}

std::string TQnDesktop::Barcode() const {
  TQnDesktopForm* window = Window();
  return window ? window->BarcodeBuffer() : std::string();
}

void TQnDesktop::RefreshInfo() {
  TQnDocument* params = Params();
  // Moves to the root element first, because LoadAboutInfo looks up "info" relative to the current
  // element, which may be anywhere when a script calls this.
  qnAtPath(params, "/*", [&] { LoadAboutInfo(params); });
}

void TQnDesktop::Close() {
  // This is Qt's close(), which sends a close event that the window can still refuse, so the
  // window may remain open afterwards.
  if (TQnDesktopForm* window = Window()) window->close();
}
void TQnDesktop::Maximize() {
  if (TQnDesktopForm* window = Window()) window->Maximize();
}
void TQnDesktop::Minimize() {
  if (TQnDesktopForm* window = Window()) window->Minimize();
}
bool TQnDesktop::Minimized() const {
  TQnDesktopForm* window = Window();
  return window && window->Minimized();
}
void TQnDesktop::Restore() {
  if (TQnDesktopForm* window = Window()) window->Restore();
}
void TQnDesktop::BringToFront() {
  if (TQnDesktopForm* window = Window()) window->BringToFront();
}
void TQnDesktop::DdeServerInit(const std::string& Service) { qnDdeServerInit(Service); }

void TQnDesktop::ExpandGadget(TQnDocument* Document, const std::string& GadgetPath, const std::string& ActionName,
                              const std::string& Terminals, const std::string& Nonterminals, bool ClearBefore) {
  TQnDesktopForm* window = Window();
  // Unlike the other window operations, this one raises when the window or its view is missing, so
  // the caller learns that nothing was expanded.
  if (!window || !window->DesktopView) throw Exception("Gadget \"" + GadgetPath + "\" not found");
  window->DesktopView->ExpandGadget(Document, GadgetPath, ActionName, Terminals, Nonterminals, ClearBefore);
}

std::string TQnDesktop::StatusBars(const std::string& Id) const {
  TQnDesktopForm* window = Window();
  return window ? window->StatusPanelText(Id) : std::string();
}

void TQnDesktop::SetStatusBars(const std::string& Id, const std::string& Text) {
  if (TQnDesktopForm* window = Window()) window->SetStatusPanelText(Id, Text);
}

int TQnDesktop::StatusPanelCount() const {
  TQnDesktopForm* window = Window();
  return window ? static_cast<int>(window->StatusPanelIds().size()) : 0;
}

std::string TQnDesktop::StatusPanelIds(int Index) const {
  TQnDesktopForm* window = Window();
  // An index outside 0 to StatusPanelCount() - 1 gives an empty string instead of reading past the
  // list.
  if (!window || Index < 0 || Index >= StatusPanelCount()) return {};
  return window->StatusPanelIds()[Index];
}

// ---------------------------------------------------------------------------
// Script registration

namespace {
// Registered as a plain function, so it takes no object; a script calling Desktop gets null while
// no desktop exists.
TQnDesktop* ScDesktop() { return qnDesktop(); }
void ScRefreshInfo(TQnDesktop* D) { D->RefreshInfo(); }
void ScClose(TQnDesktop* D) { D->Close(); }
void ScMaximize(TQnDesktop* D) { D->Maximize(); }
void ScMinimize(TQnDesktop* D) { D->Minimize(); }
bool ScMinimized(TQnDesktop* D) { return D->Minimized(); }
void ScRestore(TQnDesktop* D) { D->Restore(); }
void ScDdeServerInit(TQnDesktop* D, const std::string& Service) { D->DdeServerInit(Service); }
void ScBringToFront(TQnDesktop* D) { D->BringToFront(); }
void ScExpandGadget(TQnDesktop* D, TQnDocument* Document, const std::string& GadgetPath,
                    const std::string& ActionName, const std::string& Terminals, const std::string& Nonterminals,
                    bool ClearBefore) {
  D->ExpandGadget(Document, GadgetPath, ActionName, Terminals, Nonterminals, ClearBefore);
}
std::string ScGetStatusBars(TQnDesktop* D, const std::string& Id) { return D->StatusBars(Id); }
// The new value comes before the index here, the reverse of SetStatusBars. Both are strings, so
// the compiler would not notice a swap, and the text would be taken for a panel id.
void ScSetStatusBars(TQnDesktop* D, const std::string& Text, const std::string& Id) { D->SetStatusBars(Id, Text); }
}  // namespace

void TQnDesktop::RegisterScriptMembers(TQnScriptRegistrar& R) {
  // The base class registers its members first; the desktop's own are added to them. Each
  // declaration text below must match its Sc function in parameter order and types, not counting
  // the leading object.
  TQnInterface::RegisterScriptMembers(R);
  R.RegisterFunction("Desktop", "function Desktop: TQnDesktop;", ScNative<&ScDesktop>);
  R.RegisterMethod("procedure RefreshInfo;", ScNativeWithSelf<&ScRefreshInfo>);
  R.RegisterMethod("procedure Close;", ScNativeWithSelf<&ScClose>);
  R.RegisterMethod("procedure Maximize;", ScNativeWithSelf<&ScMaximize>);
  R.RegisterMethod("procedure Minimize;", ScNativeWithSelf<&ScMinimize>);
  R.RegisterMethod("function Minimized: Boolean;", ScNativeWithSelf<&ScMinimized>);
  R.RegisterMethod("procedure Restore;", ScNativeWithSelf<&ScRestore>);
  R.RegisterMethod("procedure DdeServerInit(const Service: String);", ScNativeWithSelf<&ScDdeServerInit>);
  R.RegisterMethod("procedure BringToFront;", ScNativeWithSelf<&ScBringToFront>);
  R.RegisterMethod(
      "procedure ExpandGadget(d: TQnDocument; const GadgetPath,ActionName, Terminals, Nonterminals: String; "
      "ClearBefore: Boolean);",
      ScNativeWithSelf<&ScExpandGadget>);
  R.RegisterProperty("StatusBars", "String String", &ScNativeWithSelf<&ScGetStatusBars>,
                     &ScNativeWithSelf<&ScSetStatusBars>);
}

// ---------------------------------------------------------------------------
// Unit

namespace {
// The desktop's "connections" go to the pool of database connections.
void DbLoad(TQnDocument* Document) {
  // Without a database engine the document's connections are passed over silently.
  if (DbEngine) DbEngine->LoadConnections(Document);
}
void DbReset() {
  if (DbEngine) DbEngine->ResetConnections();
}

void InitializeDesktops() {
  RegisterScriptClasses({&qnScriptClassOf<TQnDesktop>});
  DesktopInterfaceHook = &DesktopInterface;
  // A hook that is already filled is left alone, so a provider registered earlier keeps its place.
  if (!DesktopServices.DbLoadConnections) DesktopServices.DbLoadConnections = &DbLoad;
  if (!DesktopServices.DbResetConnections) DesktopServices.DbResetConnections = &DbReset;
}
void FinalizeDesktops() {
  // Only hooks that still hold this unit's functions are released; one that another unit has taken
  // over since stays in force.
  if (DesktopInterfaceHook == &DesktopInterface) DesktopInterfaceHook = nullptr;
  if (DesktopServices.DbLoadConnections == &DbLoad) DesktopServices.DbLoadConnections = nullptr;
  if (DesktopServices.DbResetConnections == &DbReset) DesktopServices.DbResetConnections = nullptr;
  gApplicationVersion = "?";
  gEngineVersion = "?";
}
}  // namespace

const TQnUnit qnDesktopsUnit{"qnDesktops", &InitializeDesktops, &FinalizeDesktops};

}  // namespace qn
