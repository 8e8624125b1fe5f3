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

}  // namespace qn
