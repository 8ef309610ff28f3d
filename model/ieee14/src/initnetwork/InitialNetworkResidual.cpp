// The residual function of the initial network (system 166 of the
// initialisation partition): the iteration vector into the model, the torn
// steps in the order of the data, then the residuals in index order, each by
// the routine of its component type.
#include "InstanceTables.h"
#include "Kernel/c_runtime/MemoryPool.h"
#include "Kernel/c_runtime/SimulationErrorHolder.h"
#include "model/ieee14/src/components/BusNodes.h"
#include "model/ieee14/src/components/ConstantLoads.h"
#include "model/ieee14/src/components/GeneratorTerminals.h"
#include "model/ieee14/src/components/NetworkLines.h"
#include "model/ieee14/src/components/ThreePhaseLineWyeLoad.h"
#include "model/ieee14/src/components/ThreePhaseTransformer.h"
#include "model/ieee14/src/components/TwoWindingTransformers.h"
#include "model/ieee14/src/initnetwork/InitialNetwork.h"
#include "model/ieee14/src/initnetwork/InitialNetworkProgram.h"
#include "model/ieee14/src/setup/ChunkFrame.h"

namespace ieee14 {
namespace initnet {
namespace {

using namespace tables;

bool relations[kHeldRelationCount];

const ThreePhaseLine<initnet_line3ph_elements_row, initnet_wye_phases_row> line3ph(
    initnet_line3ph_elements, initnet_wye_phases);

void tornStep(const Step& s) {
    const int r = s.row;
    bool* held = s.held >= 0 ? relations + s.held : nullptr;
    switch (s.op) {
        case Op::loadV: return loadVoltageMagnitude(initnet_loads[r]);
        case Op::loadKP: return loadPowerFactor(initnet_loads[r]);
        case Op::loadKI: return loadCurrentFactor(initnet_loads[r]);
        case Op::balance: return busCurrentBalance(initnet_balances[r]);
        case Op::shuntIr: return shuntCurrent(initnet_shunts[r], false);
        case Op::shuntIi: return shuntCurrent(initnet_shunts[r], true);
        case Op::faultIr: return faultCurrent(initnet_faults[r], false);
        case Op::faultIi: return faultCurrent(initnet_faults[r], true);
        case Op::transformerNIi:
            var(initnet_transformers[r].n_ii) = windingCurrent(initnet_transformers[r], true, held);
            return;
        case Op::transformerNIr:
            var(initnet_transformers[r].n_ir) = windingCurrent(initnet_transformers[r], false, held);
            return;
        case Op::transformerV2Vi:
            var(initnet_transformers[r].vi2) = windingVoltage(initnet_transformers[r], true, false, held);
            return;
        case Op::transformerV2Vr:
            var(initnet_transformers[r].vr2) = windingVoltage(initnet_transformers[r], false, false, held);
            return;
        case Op::generatorPIr: return generatorPinCurrent(initnet_generators[r], false);
        case Op::generatorPIi: return generatorPinCurrent(initnet_generators[r], true);
        case Op::generatorQFlux: return generatorQAxisFlux(initnet_generators[r]);
        case Op::generatorDFlux: return generatorDAxisFlux(initnet_generators[r]);
        case Op::generatorPSIppq: return generatorPSIppq(initnet_generators[r]);
        case Op::generatorPSIq: return generatorPSIq(initnet_generators[r]);
        case Op::generatorUd: return generatorUd(initnet_generators[r]);
        case Op::generatorPSIppd: return generatorPSIppd(initnet_generators[r]);
        case Op::generatorPSId: return generatorPSId(initnet_generators[r]);
        case Op::generatorUq: return generatorUq(initnet_generators[r]);
        case Op::generatorBusVi: return generatorBusVoltage(initnet_generators[r], true);
        case Op::generatorBusVr: return generatorBusVoltage(initnet_generators[r], false);
        case Op::generatorPSIpp: return generatorPSIpp(initnet_generators[r]);
        case Op::transformer3phCurrent:
            transformerMT1Equation(initnet_transformer3ph_equations[r]);
            return;
        case Op::wyeV: return wyeMagnitude(initnet_wye_phases[r]);
        case Op::wyeV2: return wyeMagnitudeSquared(initnet_wye_phases[r]);
        case Op::wyeCoef: return wyeZipFactor(initnet_wye_phases[r]);
        case Op::wyeCoefInEffect: return wyeFactorInEffect(initnet_wye_phases, r + 1);
        case Op::wyePPower: var(initnet_wye_phases[r].P) = wyePowerForm(initnet_wye_phases[r], false); return;
        case Op::wyeQPower: var(initnet_wye_phases[r].Q) = wyePowerForm(initnet_wye_phases[r], true); return;
        case Op::wyePCurrent: var(initnet_wye_phases[r].P) = wyeCurrentForm(initnet_wye_phases[r], false); return;
        case Op::wyeQCurrent: var(initnet_wye_phases[r].Q) = wyeCurrentForm(initnet_wye_phases[r], true); return;
        case Op::line3phLoadIr: var(initnet_wye_phases[r].ir) = line3ph.loadCurrent(r + 1, false); return;
        case Op::line3phLoadIi: var(initnet_wye_phases[r].ii) = line3ph.loadCurrent(r + 1, true); return;
        case Op::line3phTransformerIr:
            var(initnet_wye_phases[r].trafo_ir) = line3ph.transformerCurrent(r + 1, false);
            return;
        case Op::line3phTransformerIi:
            var(initnet_wye_phases[r].trafo_ii) = line3ph.transformerCurrent(r + 1, true);
            return;
        default: return;  // not a torn step: the program is checked at compile time
    }
}

double residual(const Step& s) {
    const int r = s.row;
    bool* held = s.held >= 0 ? relations + s.held : nullptr;
    switch (s.op) {
        case Op::lineNImag: return lineResidual(initnet_lines[r], LineEnd::n, true);
        case Op::lineNReal: return lineResidual(initnet_lines[r], LineEnd::n, false);
        case Op::linePImag: return lineResidual(initnet_lines[r], LineEnd::p, true);
        case Op::linePReal: return lineResidual(initnet_lines[r], LineEnd::p, false);
        case Op::loadReal: return loadPowerResidual(initnet_loads[r], false);
        case Op::loadImag: return loadPowerResidual(initnet_loads[r], true);
        case Op::generatorD: return generatorDAxisResidual(initnet_generators[r]);
        case Op::generatorQ: return generatorQAxisResidual(initnet_generators[r]);
        case Op::transformerResidualVi: return windingVoltage(initnet_transformers[r], true, true, held);
        case Op::transformerResidualVr: return windingVoltage(initnet_transformers[r], false, true, held);
        case Op::transformer3phResidual: return transformerMT1Equation(initnet_transformer3ph_equations[r]);
        case Op::wyePPower: return wyePowerFormResidual(initnet_wye_phases[r], false);
        case Op::wyeQPower: return wyePowerFormResidual(initnet_wye_phases[r], true);
        case Op::wyePCurrent: return wyeCurrentFormResidual(initnet_wye_phases[r], false);
        case Op::wyeQCurrent: return wyeCurrentFormResidual(initnet_wye_phases[r], true);
        case Op::line3phInputIr: return line3ph.inputCurrentResidual(r + 1);
        default: return 0.0;  // not a residual: the program is checked at compile time
    }
}

}  // namespace

bool* heldRelations() { return relations; }

void evaluateTornStep(int position) { tornStep(kProgram.torn[position]); }

double evaluateResidual(int index) { return residual(kProgram.residuals[index]); }

}  // namespace initnet

void init_block166_residuals(const double* x, double* res, int*) {
    for (std::size_t k = 0; k < initnet::kIterationCount; ++k)
        initnet::continuousSlot(initnet::kTornCount + k) = x[k];
    MemoryStateGuard guard;
    runInitBlock(166, [res] {
        for (const initnet::Step& step : initnet::kProgram.torn) initnet::tornStep(step);
        for (std::size_t k = 0; k < initnet::kIterationCount; ++k)
            res[k] = initnet::residual(initnet::kProgram.residuals[k]);
    });
}

void init_block166_trapped_residuals(int*, const double* x, double* res, int* flag) {
    callResidualTrapped(init_block166_residuals, x, res, flag);
}

}  // namespace ieee14
