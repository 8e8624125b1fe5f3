// Running shell commands with administrator rights, and the self-upgrade
// built on it.
//
// Commands are POSIX shell text run by /bin/sh; rights come from pkexec (the
// desktop's authorisation agent asks the user). Values such as file names
// never go into the text: they are passed as the shell's positional
// parameters ("$1", "$2", ...), so a name with quotes, "&", ";" or "$(" stays
// a name.
//
// Holding Shift, Ctrl and Alt while a command starts runs it with the shell's
// command trace on (each command is echoed to standard error): the console
// window that stayed open for inspection has no counterpart here.
//
// Main thread only.
#pragma once

#include <string>
#include <vector>

namespace qn {

// Runs Commands (line breaks of any kind separate commands) with /bin/sh,
// through pkexec when Elevate is set, with Args as "$1", "$2", ...; their
// standard output goes to standard error. Returns once they run, which with
// Elevate is after the user granted the rights (without processing events,
// as long as the request stays open); with Wait only after their end, at
// most 60 s later. Returns the empty text, or the system's text for a start
// that failed (pkexec missing) or a refused elevation ("Operation canceled"
// when the user dismissed the request), or the message of any other error on
// the way.
std::string ExecAsAdmin(const std::string& Commands, bool Wait,
                        const std::vector<std::string>& Args = {}, bool Elevate = true);

// Replaces the program file Target by New, keeping a copy of Target as Backup
// when Backup is not empty: after a 4-second pause the copy is made and New
// moved over Target (taking Target's permissions), then a 2-second pause;
// with Chain the new Target is started afterwards. The steps run with rights
// only when the folders of Target and Backup are not writable as we are, and
// the restart never runs with them. Without Chain waits for the end (at most
// 60 s); with Chain the program ends at once, finalising its units only, so
// that the file can be replaced. A failure to start or a refused elevation
// shows "Error: " and the reason in an error box, and the program goes on.
void UpgradeAsAdmin(const std::string& NewFileName, const std::string& BackupFileName,
                    const std::string& TargetFileName, bool Chain);

}  // namespace qn
