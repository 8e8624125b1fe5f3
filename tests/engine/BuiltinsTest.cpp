#include "tests/engine/ExecFixture.h"
