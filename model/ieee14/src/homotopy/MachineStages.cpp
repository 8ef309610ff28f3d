// Block routines of the machines at the initial point that are not the
// reduced generators' own: the swing equations and the full generators'
// electrical torques; and the blocks that change nothing.
#include "InstanceTables.h"
#include "model/ieee14/src/components/EquationBlocks.h"
#include "model/ieee14/src/components/MachineElectrical.h"
#include "model/ieee14/src/homotopy/HomotopyStages.h"
#include "model/ieee14/src/setup/ModelAccess.h"

namespace ieee14::homotopy {

using namespace tables;

// H der(w) = 0.5 ((PMECH - D s) / (1.0 + s) - Te), s the speed deviation.
void swingEquationBlock(std::size_t i) {
    static auto descriptors = initDescriptors(homotopy_swing_equations);
    const homotopy_swing_equations_row& r = homotopy_swing_equations[i];
    const double s = r.speedParameter.i >= 0 ? var(r.speedParameter) : var(r.w);
    const double rhs =
        machineSwingRhs(var(r.PMECH), var(r.D), s, var(r.Te), {r.numeratorText, r.denominatorText});
    solveScalarLinearEquation(&descriptors[i], var(r.H), &der(r.w), rhs, modelSimData);
}

void machineTorqueBlock(std::size_t i) {
    const homotopy_machine_torques_row& r = homotopy_machine_torques[i];
    var(r.Te) = machineElectricalTorque(var(r.PSId), var(r.iq), var(r.PSIq), var(r.id));
}

void noEffectBlock(std::size_t) {}

}  // namespace ieee14::homotopy
