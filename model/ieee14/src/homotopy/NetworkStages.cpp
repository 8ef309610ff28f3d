// Block routines of the network quantities at the initial point.
#include "model/ieee14/src/homotopy/NetworkStages.h"

#include "InstanceTables.h"
#include "model/ieee14/src/components/EquationBlocks.h"
#include "model/ieee14/src/components/NetworkBlocks.h"
#include "model/ieee14/src/components/NetworkQuantities.h"
#include "model/ieee14/src/setup/ModelAccess.h"

namespace ieee14::homotopy {

using namespace tables;

// ---------------------------------------------------------------------------
// Voltage angles
// ---------------------------------------------------------------------------

void voltageAngleStartBlock(std::size_t i) {
    const homotopy_voltage_angles_row& r = homotopy_voltage_angles[i];
    // Without discreteMode() nothing is written, so the angle keeps the value it already has
    // instead of falling back to angle_0.
    if (discreteMode()) var(r.angle) = var(r.angle_0);
}

// ---------------------------------------------------------------------------
// The three-phase bus
// ---------------------------------------------------------------------------

void phaseAngleStartBlock(std::size_t i) {
    const homotopy_phase_voltages_row& r = homotopy_phase_voltages[i];
    if (discreteMode()) var(r.angle) = var(r.angleStart);
}

void phaseMagnitudeStartBlock(std::size_t i) {
    const homotopy_phase_voltages_row& r = homotopy_phase_voltages[i];
    if (discreteMode()) var(r.magnitude) = var(r.magnitudeStart);
}

// ---------------------------------------------------------------------------
// Machine terminals
// ---------------------------------------------------------------------------

void currentAngleStartBlock(std::size_t i) {
    const homotopy_machine_terminals_row& m = homotopy_machine_terminals[i];
    // The pair goes in as ir0, then ii0, and that order decides the angle: (1, 0) and (0, 1) lie a
    // quarter turn apart. The magnitude below takes ii0 first, so the two argument lists are not
    // interchangeable.
    if (discreteMode()) var(m.anglei) = phasorAngle({var(m.ir0), var(m.ii0)});
}

void currentMagnitudeStartBlock(std::size_t i) {
    const homotopy_machine_terminals_row& m = homotopy_machine_terminals[i];
    if (discreteMode()) var(m.I) = phasorMagnitude(var(m.ii0), var(m.ir0), m.startMagnitudeText);
}

void reactivePowerStartBlock(std::size_t i) {
    using Row = homotopy_machine_terminals_row;
    // Built once, on the first call, for the whole table; entry i belongs to row i. The columns
    // are named because the same rows also carry the number of reactivePowerBlock.
    static auto descriptors =
        initDescriptors(homotopy_machine_terminals, &Row::coefficientText, &Row::unknownText,
                        &Row::rhsText, &Row::reactiveStartBlock);
    const homotopy_machine_terminals_row& m = homotopy_machine_terminals[i];
    // Solves S_b * Q = Q_0 for Q: S_b = 100 and Q_0 = 25 give Q = 0.25. Unlike the current's start
    // blocks above, this one is not guarded by discreteMode().
    solveScalarLinearEquation(&descriptors[i], var(m.S_b), &var(m.Q), var(m.Q_0), modelSimData);
}

}  // namespace ieee14::homotopy
