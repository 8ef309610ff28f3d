// The chunks of the output equations, each the schedule of its blocks over
// the output tables:
// - 267 to 365: the generators' initial field voltages and the full
//   generators' initial mechanical power, the assertions of the stabilisers'
//   limiters, every bus's voltage angle, the flows of seven lines, the powers
//   and angles of seven loads, the unscaled filter states of gen2's
//   stabiliser and governor, and gen2's terminal quantities;
// - the second and third: the flows of ten lines, the terminal quantities of
//   gen3, gen1, gen6 and gen8, the powers and angles of four loads, bus 7's
//   voltage magnitude and the three-phase bus's phase voltages, the unscaled
//   states of gen1's stabiliser and governor transfer functions, the unscaled
//   states and TF1[5] outputs of both ramp-tracking filters, and the shunt
//   buses' complex powers.
//
// The first chunk is written with the gridsim cut. The second and third are
// cut by the variant's own block numbers: the second holds blocks 366 to 464
// and the third the rest. gridsim-base, which lacks the six blocks of the
// three-phase bus and numbers the blocks behind them six lower, thus runs
// gridsim's blocks 465 to 470 in its second chunk and gridsim's block 471
// alone, as its block 465, in its third.
#include "model/ieee14/src/output/OutputStages.h"
#include "model/ieee14/src/setup/ChunkFrame.h"
#include "model/ieee14/src/setup/Chunks.h"

namespace ieee14 {

namespace {

using namespace output;

constexpr auto kFirstChunk = outputSchedule<99>(odeBlockNumber(267), odeBlockNumber(365));
constexpr auto kFirstStatements = outputStatements(kFirstChunk);

constexpr int kThirdChunkLast = kHasThreePhaseBus ? 471 : 465;

constexpr auto kSecondChunk = outputSchedule<99>(366, 464);
constexpr auto kSecondStatements = outputStatements(kSecondChunk);
constexpr auto kThirdChunk = outputSchedule<kThirdChunkLast - 465 + 1>(465, kThirdChunkLast);
constexpr auto kThirdStatements = outputStatements(kThirdChunk);

bool thirdChunk() {
    return runChunk([] { runOutputSchedule(kThirdChunk, kThirdStatements); });
}

}  // namespace

bool functionDAE_output_blocks_267_365() {
    return runChunk([] { runOutputSchedule(kFirstChunk, kFirstStatements); });
}

bool functionDAE_output_blocks_366_464() {
    return runChunk([] { runOutputSchedule(kSecondChunk, kSecondStatements); });
}

// The third chunk under the name of each program: gridsim calls
// functionDAE_output_blocks_465_471, gridsim-base functionDAE_output_blocks_465_465.
bool functionDAE_output_blocks_465_471() {
    return thirdChunk();
}
bool functionDAE_output_blocks_465_465() {
    return thirdChunk();
}

}  // namespace ieee14
