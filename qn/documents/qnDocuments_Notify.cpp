// Change notification: listeners, the update bracket, suppression and the
// selected element.
//
// Listeners are called on the main thread, inside the operation that caused
// the change, from the most recently connected to the first. A listener may
// disconnect itself or others, or free things, during its call: the loop
// works on a snapshot and calls only those still connected (by serial, so a
// listener that left and came back is not called twice), and it stops when
// the document itself was freed.
#include "platform/rtl/rtlCodePage.h"
#include "qn/documents/qnDocuments_Dom.h"
#include "qn/common/qnCommon_Texts.h"

namespace qn {

namespace {

// A listener call is an edit scope: whatever the listener removes, frees
// the cursor of or reloads stays valid for the operation that reported, which
// usually goes on using the node it reported. Nothing is freed when the call
// ends; the operation's own level-0 return or scope end does that.
class TListenerCallScope {
 public:
  explicit TListenerCallScope(TQnDocState& D) : FD(D), FAlive(D.Alive) { ++FD.EditDepth; }
  ~TListenerCallScope() {
    if (*FAlive) --FD.EditDepth;
  }
  TListenerCallScope(const TListenerCallScope&) = delete;
  TListenerCallScope& operator=(const TListenerCallScope&) = delete;

 private:
  TQnDocState& FD;
  std::shared_ptr<bool> FAlive;
};

}  // namespace

void qnNotifyListeners(TQnDocState& D, uint8_t Code, xmlNodePtr Node) {
  if (D.Listeners.empty() || D.Destroying) return;
  const std::vector<TQnListenerEntry> snapshot = D.Listeners;
  const std::shared_ptr<bool> alive = D.Alive;
  TListenerCallScope scope(D);
  for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it) {
    bool connected = false;
    for (const TQnListenerEntry& e : D.Listeners)
      if (e.Serial == it->Serial) {
        connected = true;
        break;
      }
    if (!connected) continue;
    it->Listener->DocumentChanged(D.Owner, Code, Node);
    if (!*alive) return;
  }
}

void qnElementChanged(TQnDocState& D, xmlNodePtr X) {
  if (D.SuppressCount > 0) return;
  if (D.UpdateCount > 0) {
    D.Changed = true;
    return;
  }
  if (!X) {
    qnNotifyListeners(D, qnDocWholeChanged, nullptr);
    return;
  }
  qnNotifyListeners(D, qnDocElementChanged, qnParentElement(X));
}

void qnNodeRemoved(TQnDocState& D, xmlNodePtr N) {
  if (D.SuppressCount > 0) return;
  D.LabelsStale = true;
  if (D.UpdateCount > 0) {
    D.Changed = true;
    return;
  }
  qnNotifyListeners(D, qnDocNodeRemoved, N);
}

void qnNodeInserted(TQnDocState& D, xmlNodePtr N) {
  if (D.UpdateCount > 0) {
    D.Changed = true;
    return;
  }
  qnNotifyListeners(D, qnDocNodeInserted, N);
}

void qnSelectionChanged(TQnDocState& D) {
  if (D.UpdateCount > 0) {
    D.Changed = true;
    return;
  }
  qnNotifyListeners(D, qnDocSelectionChanged, D.SelectedElement);
}

void qnSelectedContentChanged(TQnDocState& D) {
  if (D.UpdateCount > 0) {
    D.Changed = true;
    return;
  }
  qnNotifyListeners(D, qnDocSelectedContent, D.SelectedElement);
}

// --- listeners and brackets

void TQnDocument::ConnectComponent(TComponent* Component) {
  TQnDocState& d = *FState;
  for (const TQnListenerEntry& e : d.Listeners)
    if (e.Component == Component) throw Exception("Component already connected to document");
  auto* listener = dynamic_cast<IQnDocument*>(Component);
  if (!listener) throw Exception("Component doesnot support document IQnDocument");
  d.Listeners.push_back({Component, listener, d.NextListenerSerial++});
  Component->FreeNotification(this);
}

void TQnDocument::DisconnectComponent(TComponent* Component) {
  auto& l = FState->Listeners;
  for (auto it = l.begin(); it != l.end(); ++it)
    if (it->Component == Component) {
      l.erase(it);
      try {
        RemoveFreeNotification(Component);
      } catch (...) {
        // Leaving is never an error.
      }
      return;
    }
}

void TQnDocument::Notification(TComponent* AComponent, TOperation Operation) {
  TQnObject::Notification(AComponent, Operation);
  if (Operation != opRemove || !FState) return;
  auto& l = FState->Listeners;
  for (auto it = l.begin(); it != l.end(); ++it)
    if (it->Component == AComponent) {
      l.erase(it);
      return;
    }
}

void TQnDocument::BeginUpdate() { ++FState->UpdateCount; }

void TQnDocument::EndUpdate() {
  TQnDocState& d = *FState;
  if (d.UpdateCount <= 0) throw Exception("Unbalanced begin end update");
  --d.UpdateCount;
  if (d.UpdateCount == 0 && d.Changed) {
    d.Changed = false;
    qnElementChanged(d, nullptr);
  }
}

bool TQnDocument::Changed() const { return FState->Changed; }

void TQnDocument::SetChanged(bool Value) {
  TQnDocState& d = *FState;
  d.Changed = Value;
  if (Value && d.UpdateCount == 0) qnNotifyListeners(d, qnDocWholeChanged, nullptr);
}

int TQnDocument::UpdateCount() const { return FState->UpdateCount; }
int TQnDocument::SuppressCount() const { return FState->SuppressCount; }
void TQnDocument::BeginSuppress() { ++FState->SuppressCount; }
void TQnDocument::EndSuppress() {
  if (FState->SuppressCount > 0) --FState->SuppressCount;
}

// --- selection

namespace {

xmlNodePtr DocumentElement(const TQnDocState& D) { return D.Dom ? xmlDocGetRootElement(D.Dom) : nullptr; }

void SetSelected(TQnDocState& D, xmlNodePtr E) {
  D.SelectedElement = E;
  qnSelectionChanged(D);
}

}  // namespace

void TQnDocument::Select() {
  // A cursor may still stand on an element an edit removed; the selection
  // holds only elements of the tree (it is not kept alive like the cursor).
  xmlNodePtr e = CurrentElement();
  SetSelected(*FState, qnIsAttached(e, FState->Dom) ? e : nullptr);
}

void TQnDocument::Unselect() { SetSelected(*FState, nullptr); }

void TQnDocument::SelectNext() {
  TQnDocState& d = *FState;
  if (!d.SelectedElement) {
    SetSelected(d, DocumentElement(d));
    return;
  }
  for (xmlNodePtr e = d.SelectedElement; e && e->type == XML_ELEMENT_NODE; e = e->parent)
    if (xmlNodePtr next = qnNextSiblingElement(e)) {
      SetSelected(d, next);
      return;
    }
}

void TQnDocument::SelectPrior() {
  TQnDocState& d = *FState;
  if (d.SelectedElement)
    for (xmlNodePtr e = d.SelectedElement; e && e->type == XML_ELEMENT_NODE; e = e->parent)
      if (xmlNodePtr prior = qnPreviousSiblingElement(e)) {
        SetSelected(d, prior);
        return;
      }
  SetSelected(d, DocumentElement(d));
}

void TQnDocument::SelectChild() {
  TQnDocState& d = *FState;
  if (!d.SelectedElement) {
    SetSelected(d, DocumentElement(d));
    return;
  }
  xmlNodePtr child = qnFirstChildElement(d.SelectedElement);
  SetSelected(d, child ? child : d.SelectedElement);
}

void TQnDocument::SelectParent() {
  TQnDocState& d = *FState;
  if (!d.SelectedElement) {
    SetSelected(d, DocumentElement(d));
    return;
  }
  xmlNodePtr p = d.SelectedElement->parent;
  SetSelected(d, qnIsElement(p) ? p : nullptr);
}

void TQnDocument::SelectPath(const std::string& Path) {
  if (qnTrim(Path).empty()) {
    Unselect();
    return;
  }
  try {
    DocAccessPath(Path);
    if (EoF()) Unselect();
    else Select();
  } catch (...) {
    DocRelease();
    throw;
  }
  DocRelease();
}

bool TQnDocument::Selected() const { return FState->SelectedElement != nullptr; }

bool TQnDocument::XSelected() const {
  return FState->SelectedElement && FState->SelectedElement == CurrentElement();
}

void TQnDocument::SetXSelected(bool) { Select(); }

std::string TQnDocument::SelectedPath() const {
  return FState->SelectedElement ? qnNodeNPath(FState->SelectedElement) : std::string();
}

void TQnDocument::SetSelectedPath(const std::string& Path) { SelectPath(Path); }

std::string TQnDocument::SelectedNamePath() const {
  xmlNodePtr e = FState->SelectedElement;
  if (!e) return {};
  return qnFromUtf8(qnNamePath(e));
}

TQnDomNode TQnDocument::SelectedElement() const { return FState->SelectedElement; }

}  // namespace qn
