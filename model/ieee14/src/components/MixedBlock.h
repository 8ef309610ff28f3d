// A mixed discrete/continuous block of the model: a torn system solved with
// its discrete values held fixed, and a discrete update that decides them
// from the continuous values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Kernel/c_runtime/EquationPartition.h"
#include "model/ieee14/src/setup/ModelAccess.h"
#include "runtime/equations/MixedSystem.h"
#include "runtime/equations/RelationHold.h"

namespace ieee14 {

// Solves the block on its two vectors. In event mode the discrete values are
// iterated: up to 13 passes of a probing iteration (50 rounds of discrete
// update and single-step solve) followed, when that settles, by a full solve,
// and otherwise by one round with a full solve; when no pass settles, inside
// an event iteration, the values that the relations give at the block's
// start may be taken and held for the event (MixedEventHold::take, with the
// relations of the discrete values); otherwise a last discrete update, the
// discrete values it changed reported as relations that do not settle, and
// the not-converged mark of the block (the record's flag and bit 2 of the
// block's flag word). A block that holds its values solves with them for the
// rest of the event. Outside event mode one full solve. The discrete values
// that a pass switched go to the event iteration's record as relations
// switched. Failures of the solve or the update pass through.
inline void solveMixedBlock(std::size_t nContinuous, std::size_t nDiscrete, double* continuous,
                            double* discrete, const MixedSolve& solve, const MixedUpdate& update,
                            int partition, int flagBlock, MixedEventHold& hold,
                            const DiscreteRelations& relations) {
    if (!discreteMode()) {
        solve(continuous, discrete, -1);
        return;
    }
    if (hold.applies(modelSimData, nContinuous, nDiscrete, continuous, discrete)) {
        hold.solve_held(continuous, discrete, solve);
        return;
    }
    bool converged = false;
    for (int pass = 0; pass < 13; ++pass) {
        converged =
            iterateMixedSystem(nContinuous, nDiscrete, continuous, discrete, solve, update, 50, 1);
        if (converged) {
            solve(continuous, discrete, -1);
            break;
        }
        converged =
            iterateMixedSystem(nContinuous, nDiscrete, continuous, discrete, solve, update, 1, -1);
        if (converged) break;
    }
    if (converged || hold.take(modelSimData, continuous, discrete, solve, update, relations)) {
        hold.report_switched(modelSimData, discrete, relations);
    } else {
        const std::vector<double> before(discrete, discrete + nDiscrete);
        update(continuous, discrete);
        MixedEventHold::report_unsettled(modelSimData, nDiscrete, before.data(), discrete,
                                         relations);
        modelSimData->mixedNotConverged = 1;
        partitionData(modelSimData, partition)->blockFlags[flagBlock] |= BLOCK_FLAG_NOT_CONVERGED;
    }
}

// The vectors' transfers of a mixed block, each in ascending position.
struct MixedBlockTransfers {
    void (*gatherContinuous)(double* continuous);
    void (*gatherDiscrete)(double* discrete);
    void (*scatterContinuous)(const double* continuous);
    void (*scatterDiscrete)(const double* discrete);
};

// The block as its chunk runs it: both vectors filled from the simulation
// data, the block solved on them (solveMixedBlock), then the continuous
// vector written back always and the discrete vector in event mode. A
// failure leaves the variables as the callbacks left them.
template <std::size_t ContinuousCount, std::size_t DiscreteCount>
void runMixedBlock(const MixedBlockTransfers& vectors, const MixedSolve& solve,
                   const MixedUpdate& update, int partition, int flagBlock, MixedEventHold& hold,
                   const DiscreteRelations& relations) {
    double continuous[ContinuousCount];
    double discrete[DiscreteCount];
    vectors.gatherContinuous(continuous);
    vectors.gatherDiscrete(discrete);
    solveMixedBlock(ContinuousCount, DiscreteCount, continuous, discrete, solve, update, partition,
                    flagBlock, hold, relations);
    vectors.scatterContinuous(continuous);
    if (discreteMode()) vectors.scatterDiscrete(discrete);
}

}  // namespace ieee14
