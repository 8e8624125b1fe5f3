// See qnViewWaits.h.
#include "qn/gui/desktop/qnViewWaits.h"

#include <QWidget>

#include "platform/rtl/rtlClasses.h"
#include "qn/gui/desktop/qnForms.h"

namespace qn {

// Decides whether a widget's nested wait is still worth its while by walking up its parents, and
// holds the components on that same path while a scope lasts.
int PageWaitMs = 5000;
int EngineLoadWaitMs = 120000;

bool qnWaitMustEnd(const QWidget* Widget) {
  if (qnProgramClosing()) return true;
  // Widget itself is tested first; with a null Widget only the program's closing counts.
  for (const QWidget* w = Widget; w; w = w->parentWidget())
    if (const auto* frame = dynamic_cast<const TQnFrame*>(w); frame && frame->CloseAgreed()) return true;
  return false;
}

TQnFrameHold::TQnFrameHold(QWidget* Widget) {
  for (QWidget* w = Widget; w; w = w->parentWidget())
    if (auto* c = dynamic_cast<TComponent*>(w)) {
      qnHoldRelease(c);
      FHeld.push_back(c);
    }
}

TQnFrameHold::~TQnFrameHold() {
  // Unholding compares pointers only: a component freed meanwhile is fine.
  for (TComponent* c : FHeld) qnUnholdRelease(c);
}

}  // namespace qn
