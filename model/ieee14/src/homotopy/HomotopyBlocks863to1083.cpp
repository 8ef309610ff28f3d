// The last three chunks of the homotopy equations: the polar form of the bus
// voltages and their display angles, line flows and load powers, generator
// 2's terminal quantities and the unscaled states of its transfer functions,
// the assertions on the stabilisers' limiters, the start values with their
// lower-bound checks, and the generators' steady state. The bus angles that
// several blocks share are stored between blocks (homotopy_angle_slots).
#include "InstanceTables.h"
#include "model/ieee14/src/homotopy/ControllerStages.h"
#include "model/ieee14/src/homotopy/HomotopyStages.h"
#include "model/ieee14/src/homotopy/NetworkStages.h"
#include "model/ieee14/src/setup/Chunks.h"

namespace ieee14 {

namespace {

using namespace homotopy;
using namespace tables;

#define BLOCKS(table, column, routine) \
    blocksOf(homotopy_##table, homotopy_##table##_count, &homotopy_##table##_row::column, routine)

// The schedule of the blocks first..last (gridsim numbers) from the tables
// that have blocks in these chunks; rows of other chunks are left out.
template <int First, int Last>
constexpr auto scheduleOf() {
    constexpr int first = initBlockNumber(First);
    constexpr int last = initBlockNumber(Last);
    return networkSchedule<last - first + 1>(
        first, last, BLOCKS(assignments, block, assignmentBlock),
        BLOCKS(bus_magnitudes, block, busMagnitudeBlock),
        BLOCKS(unscaled_states, block, unscaledStateBlock),
        BLOCKS(display_angles, block, displayAngleBlock),
        BLOCKS(limiter_assertions, block, limiterAssertionBlock));
}

#undef BLOCKS

constexpr auto kSchedule863 = scheduleOf<863, 961>();
constexpr auto kSlots863 = angleSlotsOf(kSchedule863);
constexpr auto kSchedule962 = scheduleOf<962, 1060>();
constexpr auto kSlots962 = angleSlotsOf(kSchedule962);
constexpr auto kSchedule1061 = scheduleOf<1061, 1083>();
constexpr auto kSlots1061 = angleSlotsOf(kSchedule1061);

}  // namespace

bool homotopy_equations_blocks_863_961() {
    return runChunkWithAngleSlots(kSchedule863, kSlots863);
}

bool homotopy_equations_blocks_962_1060() {
    return runChunkWithAngleSlots(kSchedule962, kSlots962);
}

bool homotopy_equations_blocks_1061_1083() {
    return runChunkWithAngleSlots(kSchedule1061, kSlots1061);
}

}  // namespace ieee14
