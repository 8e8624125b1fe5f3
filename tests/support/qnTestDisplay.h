// A private X server for the tests whose windows need real input and focus.
//
// qnTestStartDisplay starts Xvfb (1280 x 1024, 24 bits, no TCP) on a display
// number that no other test holds, waits until it accepts an X client, sets
// DISPLAY and QT_QPA_PLATFORM=xcb, and answers true. The server runs under a shell that ends it as soon as this
// process's end closes the lifeline pipe, even after a crash. Without Xvfb,
// or when only listing the tests, it unsets DISPLAY, sets the offscreen
// platform and answers false: the tests that need X then skip.
#pragma once

namespace qn {

bool qnTestStartDisplay(int argc, char** argv);
// Ends the server, when one was started.
void qnTestStopDisplay();

// A private D-Bus session bus, started before anything of the process talks
// to a bus (libdbus reads the address once per process): dbus-daemon on a
// socket in the test root (qnTestPrepareEnvironment first), its address in
// DBUS_SESSION_BUS_ADDRESS. It ends when this process's end closes its
// lifeline pipe, as the X server does. False (and the variable unset) when
// only listing the tests or when the daemon did not start.
bool qnTestStartSessionBus(int argc, char** argv);
void qnTestStopSessionBus();

}  // namespace qn
