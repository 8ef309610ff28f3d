// The first chunk of the output equations: the generators' initial field
// voltages and the full generators' initial mechanical power, the assertions
// of the stabilisers' limiters, every bus's voltage angle, the flows of seven
// lines, the powers and angles of seven loads, the unscaled filter states of
// gen2's stabiliser and governor, and gen2's terminal quantities.
#include "model/ieee14/src/output/OutputStages.h"
#include "model/ieee14/src/setup/ChunkFrame.h"
#include "model/ieee14/src/setup/Chunks.h"

namespace ieee14 {

namespace {

using namespace output;

constexpr auto kSchedule = outputSchedule<99>(odeBlockNumber(267), odeBlockNumber(365));
constexpr auto kStatements = outputStatements(kSchedule);

}  // namespace

bool functionDAE_output_blocks_267_365() {
    return runChunk([] { runOutputSchedule(kSchedule, kStatements); });
}

}  // namespace ieee14
