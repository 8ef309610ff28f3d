// The entry points of the initial network and the chunk of its mixed block
// (the common subexpressions of the initial network, then the block), apart
// from the network's instantiation (TornNetwork.h, kResiduals).
#include <cstdint>

#include "model/ieee14/src/initnetwork/InitialNetwork.h"
#include "model/ieee14/src/setup/Chunks.h"

namespace ieee14 {

void init_block166_residuals(const double* x, double* res, int* flag) {
    initnet::Network::residuals(x, res, flag);
}

void init_block166_trapped_residuals(int* n, const double* x, double* res, int* flag) {
    initnet::Network::trappedResiduals(n, x, res, flag);
}

int init_block166_solve(double* continuous, double* discrete, int64_t mode) {
    return initnet::Network::solve(continuous, discrete, mode);
}

void init_block165_discrete_update(double* continuous, double* discrete) {
    initnet::Network::discreteUpdate(continuous, discrete);
}

bool initial_function_blocks_165_166() {
    return initnet::Network::runChunk();
}

}  // namespace ieee14
