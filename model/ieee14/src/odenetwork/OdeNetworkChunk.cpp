// The entry points of the ODE network and the chunk of its mixed block, the
// second of the continuous equations (the common subexpressions that the
// network system reads, then the block), apart from the network's
// instantiation (TornNetwork.h, kResiduals).
#include <cstdint>

#include "model/ieee14/src/odenetwork/OdeNetwork.h"
#include "model/ieee14/src/setup/Chunks.h"

namespace ieee14 {

void ode_block14_residuals(const double* x, double* f, int* flag) {
    odenet::Network::residuals(x, f, flag);
}

void ode_block14_trapped_residuals(int* n, const double* x, double* f, int* flag) {
    odenet::Network::trappedResiduals(n, x, f, flag);
}

int ode_block14_solve(double* continuous, double* discrete, int64_t limit) {
    return odenet::Network::solve(continuous, discrete, limit);
}

void ode_block13_discrete_update(double* continuous, double* discrete) {
    odenet::Network::discreteUpdate(continuous, discrete);
}

bool functionODE_blocks_13_14() {
    return odenet::Network::runChunk();
}

}  // namespace ieee14
