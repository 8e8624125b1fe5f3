// Keys typed ahead of a window that is still coming: none is lost.
//
// A user who knows the program types on without looking: Ctrl+K and the
// note at once, Ctrl+O and Alt+F4. The X server hands each key to the window
// that holds the keyboard when the key is pressed; the program reads it
// later, when it is free again. When a modal dialog opened meanwhile, Qt
// gives the key to the window it still believes focused, the one the dialog
// blocks, and drops it there: the note's first letters (all of them when
// the program was busy starting the browser engine) never reached the box.
//
// So keys that a modal dialog would keep from their window (those read
// while it is open, and those read together with the key that opened it)
// are held here instead, in order, and handed on (sent anew to the program
// itself, through the X server, so that Qt reads them as it reads any key)
// as soon as the focus is in a window that takes keys: the dialog once it
// is active, or the blocked window again when the dialog ended without
// taking the focus. Keys that come meanwhile wait behind them. A key held
// longer than kQnTypeAheadKeepMs is dropped, as it was before.
//
// X11 only (elsewhere nothing is installed). Main thread only.
#pragma once

namespace qn {

inline constexpr int kQnTypeAheadKeepMs = 10000;

// Starts holding keys as above; a second start does nothing.
void qnTypeAheadStart();
// Stops holding keys; keys held now are dropped.
void qnTypeAheadStop();

}  // namespace qn
