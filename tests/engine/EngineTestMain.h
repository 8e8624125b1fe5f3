// The main of the engine's test programs. "--reference-interpreter" runs
// every test on the reference decoder alone, the oracle of the translated
// form the interpreter runs by default; CTest runs each program both ways.
#pragma once

#include <cstring>
#include <initializer_list>

#include "qn/engine/scExec.h"
#include "tests/support/qnTestSupport.h"

namespace qn::test {

inline int EngineTestMain(int argc, char** argv, std::initializer_list<TQnUnit> Units) {
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--reference-interpreter") == 0) TScExec::DefaultUseTranslation = false;
    else argv[kept++] = argv[i];
  }
  argv[kept] = nullptr;
  return qnTestMain(kept, argv, Units);
}

}  // namespace qn::test
