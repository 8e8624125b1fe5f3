// See qnHelpSystem.h.
#include "qn/gui/browser/qnHelpSystem.h"

#include <QApplication>
#include <QMessageBox>
#include <memory>

#include "platform/rtl/rtlLists.h"
#include "qn/common/qnModals.h"
#include "qn/gui/desktop/qnForms.h"

namespace qn {

namespace {

// Keeps a list of help viewers and sends a keyword to the first one that claims it. A request
// arriving through ShowHelpHook passes HelpSystemShow to ShowKeyword and ends in the callback of
// the viewer held here. That callback is stored both in gHelpCallback and in the viewer, so it may
// be set before or after the viewer is made.
std::unique_ptr<THelpViewer> gHelpViewer;
TQnHelpCallback gHelpCallback = nullptr;

void HelpSystemShow(const std::string& Keyword) { HelpManager().ShowKeyword(Keyword); }

void HelpSystemInit() { RegisterHelpViewer(); }

void HelpSystemDone() {
  // The hook is cleared only while it still points here, so a handler installed by someone else
  // stays.
  if (ShowHelpHook == HelpSystemShow) ShowHelpHook = nullptr;
  HelpManager().ShutDownAll();
  // The manager holds bare pointers, so the viewer is freed only after ShutDownAll has emptied the
  // list.
  gHelpViewer.reset();
  gHelpCallback = nullptr;
}

}  // namespace

const TQnUnit qnHelpSystemUnit = {"qnHelpSystem", HelpSystemInit, HelpSystemDone};

TQnHelpManager& HelpManager() {
  static TQnHelpManager Manager;
  return Manager;
}

int TQnHelpManager::RegisterViewer(ICustomHelpViewer* Viewer) {
  const int ID = FNextID++;
  FViewers.emplace_back(ID, Viewer);
  Viewer->NotifyID(ID);
  return ID;
}

void TQnHelpManager::Release(int ViewerID) {
  for (auto It = FViewers.begin(); It != FViewers.end(); ++It)
    if (It->first == ViewerID) {
      FViewers.erase(It);
      return;
    }
}

bool TQnHelpManager::ShowKeyword(const std::string& Keyword) {
  for (const auto& [ID, Viewer] : FViewers)
    if (Viewer->UnderstandsKeyword(Keyword) > 0) {
      Viewer->ShowHelp(Keyword);
      return true;
    }
  return false;
}

void TQnHelpManager::ShutDownAll() {
  // Each viewer releases itself; one that does not is let go here.
  while (!FViewers.empty()) {
    const size_t Before = FViewers.size();
    FViewers.front().second->ShutDown();
    if (FViewers.size() == Before) FViewers.erase(FViewers.begin());
  }
}

TStringList* THelpViewer::GetHelpStrings(const std::string& Keyword) {
  auto* List = new TStringList();
  List->Add(Keyword);
  return List;
}

void THelpViewer::ShowTableOfContents() {
  QMessageBox Box(QMessageBox::Information, QApplication::applicationDisplayName(), "Help: Table of contents",
                  QMessageBox::Ok);
  qnExecModal(Box);
}

void THelpViewer::ShowHelp(const std::string& Keyword) {
  // Without a callback the request is dropped, though ShowKeyword still reports it as shown.
  if (Callback) Callback(Keyword);
}

void THelpViewer::ShutDown() { HelpManager().Release(FViewerID); }

void RegisterHelpViewer() {
  // The assignment below destroys the old viewer, so its entry has to leave the manager's list
  // first.
  if (gHelpViewer) HelpManager().Release(gHelpViewer->ViewerID());
  gHelpViewer = std::make_unique<THelpViewer>();
  gHelpViewer->Callback = gHelpCallback;
  const int ID = HelpManager().RegisterViewer(gHelpViewer.get());
  // Identifiers count up and are not reused: a new ID of 3 releases 2 and 1, and those already
  // gone are skipped.
  for (int i = ID - 1; i >= 1; --i) HelpManager().Release(i);
  ShowHelpHook = HelpSystemShow;
}

void SetHelpCallback(TQnHelpCallback Procedure) {
  gHelpCallback = Procedure;
  if (gHelpViewer) gHelpViewer->Callback = Procedure;
}

THelpViewer* HelpViewer() { return gHelpViewer.get(); }

}  // namespace qn
