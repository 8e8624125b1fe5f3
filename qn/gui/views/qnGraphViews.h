// The graph view: a dockable view frame showing one chart (TQnGraph) over
// its whole client area, with the standard view bars and gadgets, printing,
// a "Data" action, and the chart's clicks and mark texts handed to the
// script procedures "On_GraphClick" and "On_GraphMarkText" of its interface
// module (TQnGraphView). Scripts open one with qnViewGraph ("uses
// QnGraphView").
//
// Ownership: the frame owns its view module and its graph (freed in its
// destructor) and a document it made itself; a document handed in belongs
// to the caller and is watched: once freed it reads as nil. A closed frame
// goes through the deferred-free list.
//
// Main thread only.
#pragma once

#include <string>

#include "qn/gui/desktop/qnViewFrames.h"
#include "qn/host/qnInterfaces.h"

namespace qn {

class TQnDocument;
class TQnGraph;
class TQnGraphView;

class TQnGraphViewFrame : public TQnViewFrame, public IQnInterfaceHost {
  QN_CLASS(TQnGraphViewFrame, TQnViewFrame)

 public:
  explicit TQnGraphViewFrame(TComponent* AOwner);
  ~TQnGraphViewFrame() override;

  TQnInterface* QnInterface() override;
  TQnInterface* ScriptInterface() override;
  TQnDocument* Document() override { return FDocument; }
  // Replaces the view's document (not owned; a document the frame made
  // itself is freed).
  void SetDocument(TQnDocument* Value, bool Owned = false);
  // With QueryOnly True; otherwise prints the chart, landscape when it is
  // wider than high.
  bool Print(bool QueryOnly) override;

  // The chart's events as script procedures of the view.
  void GraphClicked(TObject* Sender, int32_t Series, int32_t Index, int32_t X, int32_t Y, bool Shift, bool Control,
                    bool Menu, bool IsDouble);
  std::string GraphMarkText(TObject* Sender, int32_t Series, int32_t Index);

  TQnGraphView* View() const { return FView; }
  TQnGraph* Graph() const { return FGraph; }
  TAction* ViewDataAction;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  TQnDocument* FDocument = nullptr;
  bool FOwnsDocument = false;
  TQnGraphView* FView;
  TQnGraph* FGraph;
};

class TQnGraphView : public TQnInterface {
  QN_CLASS(TQnGraphView, TQnInterface)

 public:
  explicit TQnGraphView(TComponent* AOwner);

  static void RegisterScriptMembers(TQnScriptRegistrar& Registrar);
  static std::string RequiredScriptClasses() { return "QnObject,QnDocument,QnGraph"; }

  // The inherited definition, then the view's gadgets, caption ("Data"
  // without one) and every "graph" element into the chart.
  void LoadDefinition(TQnDocument* Document) override;

  TQnGraphViewFrame* Frame() const;
  TQnDocument* Document() const;
  void SetDocument(TQnDocument* Value);
  std::string Caption() const;
  // Also the caption of a floating window holding the frame.
  void SetCaption(const std::string& Value);
  TQnGraph* Graph() const;
};

// Opens a graph view in DockSite (see PlaceInDockSite) with the definition
// Params and the data Document (nil: an empty document of the view's own).
TQnGraphView* qnViewGraph(const std::string& DockSite, TQnDocument* Params, TQnDocument* Document);

// Registers TQnGraphView in the class registry.
extern const TQnUnit qnGraphViewsUnit;

}  // namespace qn
