// The pending cells of recursive calls that fused runs go on through.
#include "qn/engine/scExec_PendingCells.h"

namespace qn {

void TScPendingCellsDelete::operator()(TScPendingCells* Cells) const { delete Cells; }

}  // namespace qn
