// Block routines of a reduced generator's machine at the initial point: the
// rotor-angle derivative, the mechanical power from the power-flow operating
// point, and the electrical torque.
#include "InstanceTables.h"
#include "Kernel/c_runtime/CheckedMath.h"
#include "model/ieee14/src/components/ControlBlocks.h"
#include "model/ieee14/src/components/EquationBlocks.h"
#include "model/ieee14/src/components/ReducedGenerators.h"
#include "model/ieee14/src/homotopy/HomotopyStages.h"
#include "model/ieee14/src/setup/ModelAccess.h"

namespace ieee14::homotopy {

using namespace tables;

void rotorAngleDerivativeBlock(std::size_t i) {
    const homotopy_reduced_machines_row& m = homotopy_reduced_machines[i];
    der(m.delta) = (kTwoPi * var(m.fn)) * var(m.w);
}

void mechanicalPowerStartBlock(std::size_t i) {
    const homotopy_reduced_machines_row& m = homotopy_reduced_machines[i];
    if (discreteMode()) var(m.PMECH) = var(m.pm0);
}

// PMECH := R_a * |i|^2 + P_0 / M_b, with i the initial armature current on the
// machine base resolved along the rotor axes (q1, q2). A division by zero in
// the last step is dropped: PMECH keeps its value.
void mechanicalPowerBlock(std::size_t i) {
    const homotopy_reduced_machines_row& m = homotopy_reduced_machines[i];
    const double loss = rotorFrameArmatureLoss(
        var(m.v_0), var(m.P_0), var(m.Q_0), var(m.M_b), var(m.R_a), cse(m.cosVoltageAngle),
        cse(m.sinVoltageAngle), cse(m.cosRotorAngle), cse(m.sinRotorAngle), m.firstCurrentText,
        m.secondCurrentText, m.denominatorText);
    droppingDivisionByZero([&] {
        const double power = checkedDivision(&var(m.P_0), m.P_0Text, &var(m.M_b), m.M_bText);
        var(m.PMECH) = loss + power;
    });
}

void electricalTorqueStartBlock(std::size_t i) {
    const homotopy_reduced_machines_row& m = homotopy_reduced_machines[i];
    if (discreteMode()) var(m.Te) = var(m.pm0);
}

void electricalTorqueBlock(std::size_t i) {
    const homotopy_reduced_machines_row& m = homotopy_reduced_machines[i];
    var(m.Te) = var(m.PSId) * var(m.iq) - var(m.PSIq) * var(m.id);
}

}  // namespace ieee14::homotopy
