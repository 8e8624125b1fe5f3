// The private network namespace of the net tests: main enters it before any
// thread starts, so that multicast discovery (time-to-live 7) never leaves
// this machine's test. Inside, only the loopback device exists, up, with
// multicast on and the multicast routes through it.
#pragma once

#include <string>

namespace qn {

// Enters the namespace; call first in main. Empty on success, else why not
// (the tests that send multicast fail with that text, never send outside).
std::string qnTestEnterPrivateNetwork();
// Why the namespace is missing; empty once entered.
const std::string& qnTestPrivateNetworkError();

}  // namespace qn
