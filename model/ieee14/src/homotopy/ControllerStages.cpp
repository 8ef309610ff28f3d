// Block routines of the controllers' when-conditions and filter states at the
// initial point.
#include "model/ieee14/src/homotopy/ControllerStages.h"

#include "InstanceTables.h"
#include "model/ieee14/src/components/ControlBlocks.h"
#include "model/ieee14/src/components/EquationBlocks.h"
#include "model/ieee14/src/components/TransferStates.h"
#include "model/ieee14/src/setup/ModelAccess.h"

namespace ieee14::homotopy {

using namespace tables;

// Event mode only: the condition := 1.0 when both cached relations hold, else
// 0.0. Upper: y_start > outMax and K * u - y_start < 0.0; lower: y_start <
// outMin and K * u - y_start > 0.0. Both relations are stored before the
// condition is formed.
void whenConditionBlock(std::size_t i) {
    static bool beyondLimit[homotopy_when_conditions_count];
    static bool drivenOut[homotopy_when_conditions_count];
    const homotopy_when_conditions_row& r = homotopy_when_conditions[i];
    if (!discreteMode()) return;
    const bool beyond = cachedCondition(beyondLimit[i], [&] {
        return r.upper ? var(r.yStart) > var(r.limit) : var(r.yStart) < var(r.limit);
    });
    const bool driven = cachedCondition(drivenOut[i], [&] {
        const double term = var(r.K) * var(r.u) - var(r.yStart);
        return r.upper ? term < 0.0 : term > 0.0;
    });
    var(r.condition) = beyond && driven ? 1.0 : 0.0;
}

// scale * x[1] = x_scaled[1], the scale from the block's cached condition.
void unscaledStateBlock(std::size_t i) {
    static bool scaled[homotopy_unscaled_states_count];
    solveUnscaledState(homotopy_unscaled_states[i], scaled[i], [i] {
        static auto descriptors = initDescriptors(homotopy_unscaled_states);
        return &descriptors[i];
    });
}

}  // namespace ieee14::homotopy
