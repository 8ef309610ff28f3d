// The chunks of the continuous-simulation blocks after the network system,
// each the schedule of its blocks over the partition's tables:
// - 15 to 113: the voltage magnitudes of the buses of gen8 and gen1, the
//   stabilisers of gen2 and gen1, the exciters of gen2, gen3 and the first
//   part of gen1's, the electrical outputs of the machines of gen2 and gen3,
//   and gen2's governor;
// - 114 to 212 and 213 to 266: the exciters of gen6 and gen8 and the end of
//   gen1's, the electrical outputs of the machines of gen1, gen6 and gen8,
//   gen1's governor, the ramp-tracking filters' stage outputs, the
//   reinitialisation conditions of the lags with output limits, and the state
//   equations of every machine, exciter, governor and stabiliser.
#include "model/ieee14/src/ode/OdeStages.h"
#include "model/ieee14/src/setup/ChunkFrame.h"
#include "model/ieee14/src/setup/Chunks.h"

namespace ieee14 {

namespace {

constexpr auto kBlocks15to113 = ode::odeSchedule<99>(15, 113);
constexpr auto kBlocks114to212 = ode::odeSchedule<99>(114, 212);
constexpr auto kBlocks213to266 = ode::odeSchedule<54>(213, 266);

constexpr auto kExponents15to113 = ode::exponentsBefore(kBlocks15to113);
constexpr auto kExponents114to212 = ode::exponentsBefore(kBlocks114to212);
constexpr auto kExponents213to266 = ode::exponentsBefore(kBlocks213to266);

}  // namespace

bool functionODE_blocks_15_113() {
    return runChunk([] { ode::runOdeSchedule(kBlocks15to113, kExponents15to113); });
}

bool functionODE_blocks_114_212() {
    return runChunk([] { ode::runOdeSchedule(kBlocks114to212, kExponents114to212); });
}

bool functionODE_blocks_213_266() {
    return runChunk([] { ode::runOdeSchedule(kBlocks213to266, kExponents213to266); });
}

}  // namespace ieee14
