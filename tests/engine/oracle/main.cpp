/*
 * Passes the command line to EngineTestMain with an empty third argument.
 */
#include "tests/engine/EngineTestMain.h"

int main(int argc, char** argv) { return qn::test::EngineTestMain(argc, argv, {}); }
