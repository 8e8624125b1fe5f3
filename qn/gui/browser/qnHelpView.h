// The help window: help pages of the embedded archive's "help" folder (XML
// with the root "help"), transformed by "/help/help.xsl" and shown in a small
// tool window that stays on top of the others. Links between help pages open
// in the same window; outside addresses go to the operating system.
//
// The window's frame docks by dragging: carried by the strip at the top of
// the window onto a dock site, the frame stays there and the empty window
// hides; later requests show their pages in the docked frame.
//
// One window at most: the first request creates it at the top right corner
// of the screen, closing it (Esc, Enter, the close box) frees it, and the
// next request creates a fresh one. A request made while another runs (from
// an event while a page loads) is ignored.
//
// Main thread only.
#pragma once

#include <string>

#include "qn/gui/desktop/qnForms.h"

class QAction;

namespace qn {

class TQnDocument;
class TQnHtmlExFrame;

// The folder help paths are resolved against, and the help style sheet.
extern const std::string HelpRoot;
extern const std::string HelpStyleSheet;

class TQnHelpViewForm : public TQnForm {
  QN_CLASS(TQnHelpViewForm, TQnForm)

 public:
  explicit TQnHelpViewForm(TComponent* AOwner);
  ~TQnHelpViewForm() override;

  // Shows the page of Path ("page#anchor"; a page without extension gets
  // ".xml") and jumps to the anchor; ById also writes the anchor into the
  // document's value "id" before the transformation.
  void ShowHelpPage(const std::string& Path, bool ById);
  // The frame's navigation event: a link to another help page.
  void HelpNavigate(TObject* Sender, const std::string& Url);

  // Whether the frame stands in a dock site instead of this window.
  bool IsFrameDocked() const;

  // The strip by which the frame is dragged onto a dock site.
  QWidget* DockGrip = nullptr;
  TQnHtmlExFrame* QnLiveDocFrame1 = nullptr;
  QAction* HelpExitAction = nullptr;
  // The page shown (owned).
  TQnDocument* Document = nullptr;

 protected:
  void moveEvent(QMoveEvent* E) override;
  void childEvent(QChildEvent* E) override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  bool FSnapping = false;
  // The frame as a component, to know it when it goes.
  TComponent* FFrameComponent = nullptr;
};

// Shows a help page: "!" in front selects the by-id mode (see ShowHelpPage);
// the path is resolved under HelpRoot. Nothing for an empty path or while
// another request runs. Load and transformation errors propagate.
void qnShowHelp(const std::string& HelpPath);
// The help window; nil while none is open.
TQnHelpViewForm* qnHelpViewForm();

// The unit: sets the help viewer's callback to qnShowHelp; closes the window
// at the end.
extern const TQnUnit qnHelpViewUnit;

}  // namespace qn
