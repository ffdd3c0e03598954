// The desktop kernel as a whole: one reset for every library it stands in for.
#include "platform/desktop/kernel_sim.h"

#include "platform/desktop/kernel_sim_parts.h"

namespace kernel_sim {

void Reset() {
  ResetIo();
  ResetDisplay();
  ResetCtrl();
  ResetUtils();
  ResetSysMem();
}

}  // namespace kernel_sim
