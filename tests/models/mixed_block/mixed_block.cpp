// A model with a mixed discrete/continuous block (SwitchBlockModel.h) whose
// switch adds to its own operand:
//   y = u + 0.1 * s, s = if y > 0.5 then 1 else 0
// While u decreases, s stays 1 until y = u + 0.1 crosses 0.5 (u = 0.4,
// t = 0.6); the zero crossing of y > 0.5 makes the event, at which the block
// settles on s = 0, y = u. So y = 1.1 - t before t = 0.6 and 1 - t after it.
#include "tests/models/common/SwitchBlockModel.h"

#include "Kernel/c_runtime/ModelEntryPoints.h"

const char* const modelName = "mixed_block";

const SwitchBlockModel switchBlockModel{1.1, [](const SimulationData*) { return 0.1; }, nullptr};
