// The start-up configuration: the switch list, the positional arguments, the
// program path and the per-user login values.
//
// The switch list is an ordered list of "name=value" entries: the entries of
// the switches file (inserted once by the desktop start-up) come first, then
// the command-line switches ("-" letter value) in command-line order. Lookups
// take one letter and ignore letter case; a first-match lookup therefore sees
// the file's defaults, qnLastSwitchValue the command line's value. Names from
// the file may be longer than one letter; they are walked but never match a
// letter.
//
// All texts are code page 1250; arguments arrive in UTF-8 and are converted.
// Main thread only. The lists live from the unit's initialisation to its
// finalisation.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qn {

// Keeps the arguments exactly as main received them. main calls it before it
// creates the application object, which takes the options it claims for
// itself ("-qmljsdebugger", "-platform", ...) out of argv.
void qnSetProcessArguments(int argc, const char* const* argv);
// The process's arguments as the unit parses them: argument 0 is the
// program's full path (/proc/self/exe), the rest as main received them, or as
// the kernel keeps them (/proc/self/cmdline) when main handed nothing over.
std::vector<std::string> qnProcessArguments();

// Builds both lists from the process's arguments (called by the unit's
// initialisation), or from Args, whose element 0 stands for the program path.
void qnParseCommandLine();
void qnParseCommandLine(const std::vector<std::string>& Args);
// Inserts the entries of "file:self.exe!/switches" ahead of all entries.
// Lines starting with "#", blank lines and lines without "=" are skipped; name
// and value are trimmed. Any failure ends it silently.
void qnLoadSwitchesFile();
// The reading of that file's text, ahead of the entries there are.
void qnLoadSwitchesText(std::string_view Text);
// Empties both lists.
void qnFreeCommandLine();

bool qnHasSwitch(char Letter);
// The value of the first entry named Letter; empty when none.
std::string qnSwitchValue(char Letter);
std::string qnSwitchParam(char Letter);
// The value of the last entry named Letter; empty when none.
std::string qnLastSwitchValue(char Letter);

// Walking the entries; an index out of range raises EListError.
int qnSwitchCount();
// First character of the entry's name; a blank when the name is empty.
char qnSwitchLetter(int Index);
// The entry's text after its first "="; the whole entry when it has none.
std::string qnSwitchItemValue(int Index);

int qnParamCount();
// Positional argument n; 0 is the program path. Out of range: EListError.
std::string qnParamItem(int n);

// The value of the first "S" switch, or argument 0, as a full path. A relative
// path is taken from the folder that was current when its entry arrived (the
// command line's parse, or the reading of the switches file), so it keeps its
// meaning after the start-up moves the current folder.
std::string qnSelfPath();
// The folder of qnSelfPath with its trailing "/".
std::string qnSelfFolder();

// The last login name and the last chosen authority, kept per user under
// "\Software\Quarn\" + the program's file name without extension. Reading a
// missing key or value gives the empty text; a value of another type raises
// ERegistryException. Writing creates the key; a failure is silent.
std::string qnGetLastLoginName();
void qnSetLastLoginName(const std::string& Name);
std::string qnGetLastAuthority();
void qnSetLastAuthority(const std::string& Authority);
// The key path of those values.
std::string qnProgramRegistryKey();

}  // namespace qn
