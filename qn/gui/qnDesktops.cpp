// The desktop object (see the header).
#include "qn/gui/qnDesktops.h"

#include <QWidget>

#include "platform/rtl/rtlLists.h"
#include "qn/common/qnObjects_Binding.h"
#include "qn/documents/qnDocuments.h"

namespace qn {

// Publishes the desktop object to scripts and keeps the current instance and two version texts at
// file level. The constructor registers the object as current and the destructor withdraws it. The
// version texts live apart from the object, so they can be set before a desktop exists, and its
// version properties read them afresh on each call. Caption alone has a setter in the table; the
// other properties are read-only.
QN_DEFINE_CLASS_PROPS(TQnDesktop, qnProp<&TQnDesktop::Caption, &TQnDesktop::SetCaption>("Caption"),
                      qnProp<&TQnDesktop::ApplicationVersion>("ApplicationVersion"),
                      qnProp<&TQnDesktop::EngineVersion>("EngineVersion"),
                      qnProp<&TQnDesktop::LastTraffic>("LastTraffic"),
                      qnProp<&TQnDesktop::Barcode>("Barcode"),
                      qnProp<&TQnDesktop::ModalCount>("ModalCount"));

namespace {
TQnDesktop* gDesktop = nullptr;
// Both versions read "?" until their setters are called.
std::string gApplicationVersion = "?";
std::string gEngineVersion = "?";
}  // namespace

TQnDesktop* qnDesktop() { return gDesktop; }
std::string qnApplicationVersion() { return gApplicationVersion; }
void qnSetApplicationVersion(const std::string& Value) { gApplicationVersion = Value; }
std::string qnEngineVersion() { return gEngineVersion; }
void qnSetEngineVersion(const std::string& Value) { gEngineVersion = Value; }

// Delegates with this class's own info; a derived class can call the other constructor with its
// own Class instead.
TQnDesktop::TQnDesktop(TComponent* AOwner) : TQnDesktop(AOwner, &QnClassInfo) {}

TQnDesktop::TQnDesktop(TComponent* AOwner, TClass Class)
    : TQnInterface(AOwner, Class), FAboutInfo(std::make_unique<TStringList>()) {
  // The desktop constructed last becomes the one qnDesktop() returns.
  gDesktop = this;
}

TQnDesktop::~TQnDesktop() {
  // Destroying an older desktop leaves a newer one registered.
  if (gDesktop == this) gDesktop = nullptr;
}

void TQnDesktop::RegisterScriptMembers(TQnScriptRegistrar& Registrar) {
  TQnInterface::RegisterScriptMembers(Registrar);
}

void TQnDesktop::LoadDefinition(TQnDocument* Document) { TQnInterface::LoadDefinition(Document); }
void TQnDesktop::SetParams(TQnDocument* Document) { TQnInterface::SetParams(Document); }
void TQnDesktop::Clear() { TQnInterface::Clear(); }

// The window is the component's owner, not a stored pointer. The result is null when there is no
// owner or the owner is not a widget, so callers must check it.
QWidget* TQnDesktop::Window() const { return dynamic_cast<QWidget*>(Owner()); }
std::string TQnDesktop::Caption() const { return {}; }
void TQnDesktop::SetCaption(const std::string&) {}
// Reads the file-level text, so a version set after construction shows as well.
std::string TQnDesktop::ApplicationVersion() const { return qnApplicationVersion(); }
std::string TQnDesktop::EngineVersion() const { return qnEngineVersion(); }
uint32_t TQnDesktop::LastTraffic() const { return 0; }
std::string TQnDesktop::Barcode() const { return {}; }

void TQnDesktop::RefreshInfo() {}
void TQnDesktop::Close() {}
void TQnDesktop::Maximize() {}
void TQnDesktop::Minimize() {}
bool TQnDesktop::Minimized() const { return false; }
void TQnDesktop::Restore() {}
void TQnDesktop::DdeServerInit(const std::string&) {}
void TQnDesktop::BringToFront() {}
void TQnDesktop::ExpandGadget(TQnDocument*, const std::string&, const std::string&, const std::string&,
                              const std::string&, bool) {}
std::string TQnDesktop::StatusBars(const std::string&) const { return {}; }
void TQnDesktop::SetStatusBars(const std::string&, const std::string&) {}
int TQnDesktop::StatusPanelCount() const { return 0; }
std::string TQnDesktop::StatusPanelIds(int) const { return {}; }

namespace {
// Puts TQnDesktop's script class into the registry when the unit starts.
void InitializeDesktops() { RegisterScriptClasses({&qnScriptClassOf<TQnDesktop>}); }
void FinalizeDesktops() {}
}  // namespace

// The start routine comes before the end routine; both have the same type, so a swap would
// compile.
const TQnUnit qnDesktopsUnit{"qnDesktops", &InitializeDesktops, &FinalizeDesktops};

}  // namespace qn
