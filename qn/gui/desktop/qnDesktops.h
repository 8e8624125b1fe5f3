// The desktop object: the script object of the desktop window and the
// application module at the root of the scripted application.
//
// TQnDesktop is an interface module, so it has parameters, child modules, a
// script, timers, access rules and actions like every interface; on top of
// that it reads the desktop document (trace file, DDE service, about-box
// information, status-bar panels, database connections, content volumes,
// main menu and tool bars), keeps the window caption and the status texts,
// and offers scripts a few window operations. The desktop script
// ("desktop.qns" of an application) runs with this object as its "Self".
//
// Ownership: exactly one exists while the desktop window lives; the window
// owns it (it is the object's owner component, and the object reaches the
// window through it). The configurable status panels and their ids belong to
// the window; the object makes them from the desktop document (in front of
// the window's two fixed panels), removes them, and reads and writes their
// texts by id. Logins made by the client are owned by this object while it
// exists. With an owner that is not the desktop window (tests of other
// units), the window's parts are simply absent.
//
// Traps: Clear leaves the object usable (the window stays, without modules,
// actions or configurable panels); the object is freed only with the
// window. The application and engine version texts are process-wide and
// outlive the object.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qn/host/qnInterfaces.h"

namespace qn {

class TQnDesktopForm;
class TQnDocument;
class TStringList;
class TQnScriptRegistrar;

class TQnDesktop : public TQnInterface {
  QN_CLASS(TQnDesktop, TQnInterface)

 public:
  // Owner is the desktop window. Becomes the process's desktop object
  // (qnDesktop) until it is destroyed.
  explicit TQnDesktop(TComponent* AOwner);
  ~TQnDesktop() override;

  static void RegisterScriptMembers(TQnScriptRegistrar& Registrar);
  static std::string RequiredScriptClasses() { return "QnProxy,QnDocument"; }

  // --- Virtual operations of the module and the interface.
  // Reads the desktop document: trace file, DDE server, about information,
  // status panels, database connections, volumes, then the interface's own
  // definition (modules, script, timers, actions), the window's user
  // interface and the visible flag. Errors of any step propagate.
  void LoadDefinition(TQnDocument* Document) override;
  // Takes the about information from Document's "info", then copies the
  // document into the parameters and reloads the definition.
  void SetParams(TQnDocument* Document) override;
  // The interface's Clear, then every configurable status panel goes and
  // every pooled database connection is dropped.
  void Clear() override;

  // --- Published properties.
  // The desktop window's caption.
  std::string Caption() const;
  void SetCaption(const std::string& Value);
  // The process-wide version texts (qnApplicationVersion, qnEngineVersion).
  std::string ApplicationVersion() const;
  std::string EngineVersion() const;
  // Milliseconds since the window last saw keyboard or mouse-button input.
  uint32_t LastTraffic() const;
  // The barcode digits the window collected so far.
  std::string Barcode() const;
  // Modal dialogs now open.
  int32_t ModalCount() const { return FModalCount; }
  void IncreaseModalCount() { ++FModalCount; }
  void DecreaseModalCount() { --FModalCount; }

  // Whether the window is to be shown at the end of start-up ("visible" of
  // the desktop document; true by default).
  bool Visible() const { return FVisible; }
  void SetVisible(bool Value) { FVisible = Value; }

  // --- Script members: window operations.
  // The about information again from "/*/info" of the parameters.
  void RefreshInfo();
  // Closes the desktop window (its closing protocol runs).
  void Close();
  // Restores the application and maximises the window.
  void Maximize();
  void Minimize();
  bool Minimized() const;
  // Restores the application and brings it to the front.
  void Restore();
  // Starts the DDE server under Service; nothing when one runs already.
  void DdeServerInit(const std::string& Service);
  void BringToFront();
  // Menu entries from Document into a gadget of the desktop view.
  void ExpandGadget(TQnDocument* Document, const std::string& GadgetPath, const std::string& ActionName,
                    const std::string& Terminals, const std::string& Nonterminals, bool ClearBefore);

  // --- Configurable status panels.
  // The text of the panel with that id; empty when none has it.
  std::string StatusBars(const std::string& Id) const;
  // Sets that panel's text and repaints the status bar at once; nothing for
  // an unknown id.
  void SetStatusBars(const std::string& Id, const std::string& Text);
  // The panel ids, in panel order.
  int StatusPanelCount() const;
  std::string StatusPanelIds(int Index) const;

  // The about information the desktop document gave ("project", "module",
  // "description", "version", "copyright", "company", "user", "licence" as
  // name=value entries, variables expanded).
  TStringList* AboutInfo() const { return FAboutInfo.get(); }

  // The desktop window (the owner), or nil when the owner is another
  // component; window operations then do nothing.
  TQnDesktopForm* Window() const;

 protected:
  TQnDesktop(TComponent* AOwner, TClass Class);

 private:
  // The steps of the desktop document that read its sections.
  void LoadTraceFile(TQnDocument* Document);
  void LoadAboutInfo(TQnDocument* Document);
  void LoadStatusBar(TQnDocument* Document);
  void LoadUserInterface(TQnDocument* Document);

  bool FVisible = true;
  int32_t FModalCount = 0;
  std::unique_ptr<TStringList> FAboutInfo;
};

// The desktop object of the desktop window, or nil.
TQnDesktop* qnDesktop();

// Process-wide texts: the desktop document's "info/version" ("?" before
// one sets it) and the program's file version (set by the desktop window
// at creation; "?" before).
std::string qnApplicationVersion();
void qnSetApplicationVersion(const std::string& Value);
std::string qnEngineVersion();
void qnSetEngineVersion(const std::string& Value);

extern const TQnUnit qnDesktopsUnit;

}  // namespace qn
