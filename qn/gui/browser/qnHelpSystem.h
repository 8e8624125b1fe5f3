// The program's help manager and its one help viewer.
//
// Help requests name a keyword (F1 on a form hands over the keyword of the
// control under the mouse, see qnForms.h). The help manager keeps the
// registered viewers with the identifiers it gave them and hands a keyword
// to the first viewer that understands it. The program registers its own
// viewer (THelpViewer, "qnHelp") and releases every viewer registered
// before it, so that every keyword ends in the callback the viewer was given
// (the help window's qnShowHelp, set by qnHelpView).
//
// Main thread only. The viewer lives from the unit's start to its end.
#pragma once

#include <string>
#include <vector>

#include "platform/rtl/rtlUnits.h"

namespace qn {

class TStringList;

// What the help manager asks of a viewer.
class ICustomHelpViewer {
 public:
  virtual ~ICustomHelpViewer() = default;
  virtual std::string GetViewerName() = 0;
  // Above 0 when the viewer has help for Keyword.
  virtual int UnderstandsKeyword(const std::string& Keyword) = 0;
  // A new list (the caller frees it) of the topics for Keyword.
  virtual TStringList* GetHelpStrings(const std::string& Keyword) = 0;
  virtual bool CanShowTableOfContents() = 0;
  virtual void ShowTableOfContents() = 0;
  virtual void ShowHelp(const std::string& Keyword) = 0;
  // The identifier the manager gave the viewer.
  virtual void NotifyID(int ViewerID) = 0;
  virtual void SoftShutDown() = 0;
  virtual void ShutDown() = 0;
};

class TQnHelpManager {
 public:
  // Registers Viewer (not owned) and tells it its identifier (from 1 up).
  int RegisterViewer(ICustomHelpViewer* Viewer);
  // Forgets the viewer of that identifier; nothing when there is none.
  void Release(int ViewerID);
  // Shows Keyword in the first viewer that understands it; false when none.
  bool ShowKeyword(const std::string& Keyword);
  int ViewerCount() const { return static_cast<int>(FViewers.size()); }
  // Asks every viewer to shut down (each releases itself).
  void ShutDownAll();

 private:
  std::vector<std::pair<int, ICustomHelpViewer*>> FViewers;
  int FNextID = 1;
};

// The process's help manager.
TQnHelpManager& HelpManager();

using TQnHelpCallback = void (*)(const std::string& Keyword);

class THelpViewer : public ICustomHelpViewer {
 public:
  std::string GetViewerName() override { return "qnHelp"; }
  int UnderstandsKeyword(const std::string&) override { return 1; }
  TStringList* GetHelpStrings(const std::string& Keyword) override;
  bool CanShowTableOfContents() override { return false; }
  // A message box: "Help: Table of contents".
  void ShowTableOfContents() override;
  void ShowHelp(const std::string& Keyword) override;
  void NotifyID(int ViewerID) override { FViewerID = ViewerID; }
  void SoftShutDown() override {}
  void ShutDown() override;

  int ViewerID() const { return FViewerID; }
  TQnHelpCallback Callback = nullptr;

 private:
  int FViewerID = 0;
};

// Frees an earlier viewer, registers a new one and releases every
// identifier below its own; F1 requests (ShowHelpHook) go to the manager.
void RegisterHelpViewer();
// The viewer's callback (kept across a new registration).
void SetHelpCallback(TQnHelpCallback Procedure);
// The registered viewer; nil outside the unit's life.
THelpViewer* HelpViewer();

extern const TQnUnit qnHelpSystemUnit;

}  // namespace qn
