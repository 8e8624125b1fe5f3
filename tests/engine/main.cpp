/*
 * Runs the shared engine test main with the engine unit.
 */
#include "qn/engine/scClassImport.h"
#include "tests/engine/EngineTestMain.h"

int main(int argc, char** argv) { return qn::test::EngineTestMain(argc, argv, {qn::scEngineUnit}); }
