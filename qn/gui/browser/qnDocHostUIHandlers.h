// The document host UI handler: what the browser frame's web view answers
// its engine about the context menu and the keys. One handler serves one web
// view (TLocalWebBrowser, which creates it, binds it and unbinds it before it
// goes); everything not answered here is left to the engine.
//
// Keys are judged in the virtual-key numbers of the original platform (a
// table maps Qt's keys to them), so that the key sets read as they always
// have: the hosting window's shortcuts win over the page, a chosen set of
// keys never reaches the page, and the rest does.
//
// Main thread only.
#pragma once

#include <string>

class QPoint;

namespace qn {

class TLocalWebBrowser;

// The answers of the handler's operations.
constexpr int kQnHostS_OK = 0;
constexpr int kQnHostS_FALSE = 1;

// Shift bits of a key.
constexpr int kQnShift = 1, kQnAlt = 2, kQnCtrl = 4;

// The per-user registry path under which the engine would keep its options;
// set at the start of the program, cleared at its end.
extern std::string OptionKeyPath;

class TDocHostUIHandler {
 public:
  explicit TDocHostUIHandler(TLocalWebBrowser* Browser) : FBrowser(Browser) {}

  // Binds the handler to a web view; none unbinds it.
  void SetBrowserControl(TLocalWebBrowser* Control) { FBrowser = Control; }
  TLocalWebBrowser* Browser() const { return FBrowser; }

  // Shows the hosting frame's popup menu at the screen point, or nothing;
  // always kQnHostS_OK: the engine's own menu never shows.
  int ShowContextMenu(const QPoint& ScreenPoint);
  // A key going down in the page: kQnHostS_OK when the host took it (a
  // shortcut of the hosting window, the frame's own key handling) or blocks
  // it, kQnHostS_FALSE when the page gets it.
  int TranslateAccelerator(int VirtualKey, int Shift);
  // Whether TranslateAccelerator would now take the key as a shortcut of
  // the hosting windows (it runs nothing).
  bool IsShortCut(int VirtualKey, int Shift) const;
  // Reserved not 0: kQnHostS_FALSE and Key untouched; otherwise Key :=
  // OptionKeyPath and kQnHostS_OK.
  int GetOptionKeyPath(std::string& Key, int Reserved) const;

 private:
  TLocalWebBrowser* FBrowser;
};

// Whether a key never reaches the page (unless the frame handled it).
bool qnHostBlockedKey(int VirtualKey);

}  // namespace qn
