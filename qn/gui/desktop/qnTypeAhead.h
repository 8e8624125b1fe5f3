// Every key the program reads, in one queue, in the order read, until the
// window that is to take it takes it.
//
// A user who knows the program types on without looking: Ctrl+K and the
// note at once, Ctrl+S and the answers to the questions that follow, Ctrl+Tab
// and a letter for the view it brings to the front. The window system hands
// each key to the window that held the keyboard when the key was read; on
// its own the program would then give the note's first letters to the window
// that a dialog coming up blocks (and lose them there), a letter to the view
// that Ctrl+Tab is about to leave, a space to the "Storno" of a wait window
// the user never saw.
//
// So the program's window-system layer hands every key event (presses and
// releases) to this queue first, and the queue hands it on, to the window
// that has the focus when the key's turn comes, only when that window takes
// keys now:
//   - not while a modal window blocks it (the dialog on its way gets them);
//   - not while the work of an earlier key sent to the same window still
//     runs (a box that work opens meanwhile gets them; a key typed ahead
//     never lands in the form behind the box);
//   - not in the modal wait window, which takes no key read before it came
//     on screen, and later only Esc: keys typed ahead of a slow action go to
//     the window that takes keys after the wait;
//   - not while a gate says the keys belong to a view still coming (a form
//     opening, a view brought to the front by a shortcut the page holds).
// Keys behind a held one wait behind it: none overtakes another, none is
// sent twice. A key no window took for kQnTypeAheadKeepMs while no key's
// work ran is dropped; a gate holds keys at most kQnTypeAheadGateMs.
//
// Main thread only. Installed once for the program's life by the desktop
// window; on every platform Qt offers (offscreen included).
#pragma once

#include <cstdint>
#include <functional>

class QWidget;
class QWindow;

namespace qn {

inline constexpr int kQnTypeAheadKeepMs = 10000;
inline constexpr int kQnTypeAheadGateMs = 5000;

// Starts the queue; a second start does nothing.
void qnTypeAheadStart();
// Stops the queue; keys held now are dropped.
void qnTypeAheadStop();

// How many keys the queue has read so far.
int64_t qnTypeAheadRead();

// The wait window: it takes no key read before it came on screen, and of
// those read later only Esc. Off screen (OnScreen false) it takes none.
void qnTypeAheadWaitWindow(QWidget* Window, bool OnScreen);

// A gate answers whether keys for the window Target must wait (a view in it
// is still coming); the queue asks it before each key and every few
// milliseconds while keys wait. Answers an id for qnTypeAheadRemoveGate.
using TQnKeyGate = std::function<bool(QWindow* Target)>;
int qnTypeAheadAddGate(TQnKeyGate Gate);
void qnTypeAheadRemoveGate(int Id);
// A gate opened, or a window came: the queue looks again at the loop's next
// pass.
void qnTypeAheadNudge();

}  // namespace qn
