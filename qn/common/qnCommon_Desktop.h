// Script functions of the common unit: services of the desktop the client
// runs on.
//
// The clipboard, keyboard and mouse state, screen size and sound need a
// QGuiApplication: without one they read as empty, false or 0 and change
// nothing. Power goes to logind over the D-Bus system bus. These live in the
// desktop target (qnCommon_DesktopQt.cpp); names, memory, Java, file-type
// associations and the dialog owner need no Qt beyond Core.
//
// Texts are code page 1250; a WideString is UTF-16. Main thread only.
#pragma once

#include <cstdint>
#include <string>

namespace qn {

class TComponent;

// The clipboard's text; empty when it holds none.
std::string qnClipboardGetText();
void qnClipboardSetText(const std::string& S);
void qnClipboardClear();
// The clipboard's text as code page text, widened again: characters the code
// page lacks come back as "?".
std::u16string qnClipboardGetTextW();
// Puts S on the clipboard as Unicode text; an empty S changes nothing.
void qnClipboardSetTextW(const std::u16string& S);

// File-type associations in the registry layer (HKEY_CLASSES_ROOT): the key
// of the extension holds the class name as its default value, the class's
// key "Shell\Open\Command" below it the command. Setting needs the extension's key to exist; getting
// creates the keys it reads (both outputs empty then).
void qnSetAssociate(const std::string& Ext, const std::string& ClassName,
                    const std::string& Command);
void qnGetAssociate(const std::string& Ext, std::string& ClassName, std::string& Command);

// Asks logind to suspend (RamAlive) or hibernate the computer; true when it
// accepted. Query has no counterpart there. False, with a trace line saying
// why, when no system bus or no logind answers or it refuses.
bool qnPowerSave(bool RamAlive, bool Query);
// The primary screen's size in pixels; 0, 0 without a screen.
void qnGetScreenSize(int& w, int& h);
// True while the key is held down. Shift, Ctrl and Alt are asked of the
// window system; Escape is seen while a window of the client has the keyboard
// (from the first call of qnKeyEscape on).
bool qnKeyEscape();
bool qnKeyShift();
bool qnKeyAlt();
bool qnKeyControl();
// True while the button is held down over a window of the client.
bool qnButtonLeft();
bool qnButtonRight();
// Plays the sound file Name (WAV) asynchronously, stopping the previous one;
// any other name (a sound alias of old) gives the desktop's beep. Nothing
// where no audio device exists; never reports failure.
void qnPlaySound(const std::string& Name);

// The application title (code page 1250): the caption of message boxes and
// dialogs without one of their own, the tray tip. Until it is set, the
// application's name. Setting it also keeps Qt from appending a name of its
// own to the titles of top-level windows, so a window's title is exactly the
// caption it was given.
std::string qnApplicationTitle();
void qnSetApplicationTitle(const std::string& Title);

// Accepts a path and has no effect.
void qnManifest(const std::string& Path);
// The host name, lower case, trimmed.
std::string qnComputerName();
// The name of the user the program runs as, trimmed.
std::string qnUserName();
// Bytes currently allocated on the heap (capped at 4 GiB - 1).
std::uint32_t qnMemorySize();
// JAVA_HOME + "/bin/"; else the Java home the registry layer names under
// HKEY_LOCAL_MACHINE "\SOFTWARE\JavaSoft\Java Runtime Environment"; else "".
std::string qnJavaBin();

// The owner for dialogs: the component of the active window (ActiveOwnerHook,
// filled by the user interface) or, when there is none, the application
// component. Never nil while the common unit is initialised.
TComponent* qnActiveOwner();
using TQnActiveOwnerHook = TComponent* (*)();
extern TQnActiveOwnerHook ActiveOwnerHook;
// The application component: owner of last resort, created at first use and
// freed (with what it owns) by the unit finalisation.
TComponent* qnApplicationComponent();
void qnFreeApplicationComponent();

}  // namespace qn
