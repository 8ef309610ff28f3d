// The residual function of the ODE network (system 14 of the continuous
// equations): the iteration vector into the model, the torn steps in the
// order of the data, then the residuals in index order, each by the routine of
// its component type. The generators' terminal equations read the
// sub-transient fluxes and the rotor angle's cosine and sine that the
// continuous equations computed from the machine states before the solve.
#include "InstanceTables.h"
#include "Kernel/c_runtime/MemoryPool.h"
#include "model/ieee14/src/components/NetworkEvaluation.h"
#include "model/ieee14/src/odenetwork/OdeNetwork.h"
#include "model/ieee14/src/odenetwork/OdeNetworkProgram.h"
#include "model/ieee14/src/setup/ChunkFrame.h"

namespace ieee14 {
namespace odenet {
namespace {

using Evaluation = network::NetworkEvaluation<Tables>;

bool relations[kHeldRelationCount];

// Every operation of the ODE network is a shared one; the program is checked
// at compile time, so nothing is left over.
void tornStep(const Step& s) {
    Evaluation::tornStep(s, relations);
}

double residual(const Step& s) {
    double value = 0.0;
    Evaluation::residual(s, relations, value);
    return value;
}

}  // namespace

bool* heldRelations() {
    return relations;
}

void evaluateTornStep(int position) {
    tornStep(kProgram.torn[position]);
}

double evaluateResidual(int index) {
    return residual(kProgram.residuals[index]);
}

}  // namespace odenet

void ode_block14_residuals(const double* x, double* f, int*) {
    for (std::size_t k = 0; k < odenet::kIterationCount; ++k) odenet::iterationVariable(k) = x[k];
    MemoryStateGuard guard;
    runOdeBlock(odenet::kTornSystemBlock, [f] {
        for (const odenet::Step& step : odenet::kProgram.torn) odenet::tornStep(step);
        for (std::size_t k = 0; k < odenet::kIterationCount; ++k)
            f[k] = odenet::residual(odenet::kProgram.residuals[k]);
    });
}

}  // namespace ieee14
