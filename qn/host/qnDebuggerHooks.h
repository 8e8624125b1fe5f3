// Hooks through which the script host hands a script's debugger window the
// work that only the window can do right. The debugger window's unit
// (qnDebuggers) fills them; unset, the host does the plain thing.
//
// Main thread only.
#pragma once

namespace qn {

class TComponent;
class TQnScript;

// Frees a debugger that a script lets go (replaced, detached, or the script
// freed). A window stopped in its own modal loop, or one whose own handler
// let it go, must not be freed there. Unset: the debugger is freed at once.
using TQnFreeDebuggerHook = void (*)(TComponent* Debugger);
extern TQnFreeDebuggerHook FreeDebuggerHook;

// Lets go of the script of a module that is closed while the script runs:
// a stop it waits at ends with "run", and the window takes no more of its
// events, so the script runs to its end; the window stays the script's and
// goes with it. Unset: nothing.
using TQnReleaseScriptHook = void (*)(TQnScript* Script);
extern TQnReleaseScriptHook ReleaseDebuggedScriptHook;

// Restarts the profile of a script that has a debugger (the module's
// ProfileStart): the window switches its profiling off and on, which
// empties its data. Unset: the script's Profiled flag goes off and on.
using TQnProfileRestartHook = void (*)(TQnScript* Script);
extern TQnProfileRestartHook ProfileRestartHook;

}  // namespace qn
