/*
 * Passes the command line to the shared test main and returns its result.
 */
#include "tests/support/qnTestSupport.h"

int main(int argc, char** argv) { return qn::qnTestMain(argc, argv, {}); }
