// The residual function of the initial network (system 166 of the
// initialisation partition): the iteration vector into the model, the torn
// steps in the order of the data, then the residuals in index order, each by
// the routine of its component type.
#include "InstanceTables.h"
#include "Kernel/c_runtime/MemoryPool.h"
#include "Kernel/c_runtime/SimulationErrorHolder.h"
#include "model/ieee14/src/components/NetworkEvaluation.h"
#include "model/ieee14/src/initnetwork/InitialNetwork.h"
#include "model/ieee14/src/initnetwork/InitialNetworkProgram.h"
#include "model/ieee14/src/setup/ChunkFrame.h"

namespace ieee14 {
namespace initnet {
namespace {

using namespace tables;
using Evaluation = network::NetworkEvaluation<Tables>;

bool relations[kHeldRelationCount];

// The shared equations, then the generators' rotor relations of the steady
// state, which only the initial network has.
void tornStep(const Step& s) {
    if (Evaluation::tornStep(s, relations)) return;
    switch (s.op) {
        case Op::generatorQFlux: return generatorQAxisFlux(initnet_generators[s.row]);
        case Op::generatorDFlux: return generatorDAxisFlux(initnet_generators[s.row]);
        case Op::generatorPSIppq: return generatorPSIppq(initnet_generators[s.row]);
        case Op::generatorPSIppd: return generatorPSIppd(initnet_generators[s.row]);
        case Op::generatorPSIpp: return generatorPSIpp(initnet_generators[s.row]);
        default: return;  // not a torn step: the program is checked at compile time
    }
}

double residual(const Step& s) {
    double value = 0.0;
    if (Evaluation::residual(s, relations, value)) return value;
    switch (s.op) {
        case Op::generatorD: return generatorDAxisResidual(initnet_generators[s.row]);
        case Op::generatorQ: return generatorQAxisResidual(initnet_generators[s.row]);
        default: return 0.0;  // not a residual: the program is checked at compile time
    }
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

}  // namespace initnet

void init_block166_residuals(const double* x, double* res, int*) {
    for (std::size_t k = 0; k < initnet::kIterationCount; ++k)
        initnet::continuousSlot(initnet::kTornCount + k) = x[k];
    MemoryStateGuard guard;
    runInitBlock(initnet::kTornSystemBlock, [res] {
        for (const initnet::Step& step : initnet::kProgram.torn) initnet::tornStep(step);
        for (std::size_t k = 0; k < initnet::kIterationCount; ++k)
            res[k] = initnet::residual(initnet::kProgram.residuals[k]);
    });
}

void init_block166_trapped_residuals(int*, const double* x, double* res, int* flag) {
    callResidualTrapped(init_block166_residuals, x, res, flag);
}

}  // namespace ieee14
