// Block routines of a reduced generator's machine at the initial point: the
// rotor-angle derivative, the mechanical power from the power-flow operating
// point, and the electrical torque.
#include "InstanceTables.h"
#include "Kernel/c_runtime/CheckedMath.h"
#include "model/ieee14/src/components/ControlBlocks.h"
#include "model/ieee14/src/components/EquationBlocks.h"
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
    const double cosV = cse(m.cosVoltageAngle), sinV = cse(m.sinVoltageAngle);
    const double cosR = cse(m.cosRotorAngle), sinR = cse(m.sinRotorAngle);
    const double v0 = var(m.v_0), P0 = var(m.P_0), Q0 = var(m.Q_0), Mb = var(m.M_b);
    const auto denominator = [&] {
        return Mb * ((v0 * sinV) * (v0 * sinV) + (v0 * cosV) * (v0 * cosV));
    };

    const double d1 = denominator();
    const double n1 = v0 * (sinR * (Q0 * sinV + P0 * cosV) - (P0 * sinV - Q0 * cosV) * cosR);
    const double q1 = checkedDivision(&n1, m.firstCurrentText, &d1, m.denominatorText);
    const double d2 = denominator();
    const double n2 = v0 * ((Q0 * sinV + P0 * cosV) * cosR + (P0 * sinV - Q0 * cosV) * sinR);
    const double q2 = checkedDivision(&n2, m.secondCurrentText, &d2, m.denominatorText);
    droppingDivisionByZero([&] {
        const double loss = var(m.R_a) * (q1 * q1 + q2 * q2);
        const double power = checkedDivision(&P0, m.P_0Text, &Mb, m.M_bText);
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
