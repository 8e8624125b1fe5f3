// The standard library's hooks, alone in their file: the units that fill
// them (the exception capture, the desktop's) must not drag the whole
// library and everything it calls into a program that never registers it.
#include "qn/host/qnStds.h"

namespace qn {

TQnStdHooks StdHooks;

}  // namespace qn
