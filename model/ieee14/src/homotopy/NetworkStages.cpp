// Block routines of the network quantities at the initial point.
#include "model/ieee14/src/homotopy/NetworkStages.h"

#include "InstanceTables.h"
#include "model/ieee14/src/components/EquationBlocks.h"
#include "model/ieee14/src/components/NetworkQuantities.h"
#include "model/ieee14/src/setup/ModelAccess.h"

namespace ieee14::homotopy {

using namespace tables;

namespace {

// The bus voltage and the current of a row.
template <class Row>
Phasor voltageOf(const Row& r) {
    return {var(r.vr), var(r.vi)};
}
template <class Row>
Phasor currentOf(const Row& r) {
    return {var(r.ir), var(r.ii)};
}

}  // namespace

// ---------------------------------------------------------------------------
// Line flows
// ---------------------------------------------------------------------------

void receivingReactiveFlowBlock(std::size_t i) {
    const homotopy_line_flows_row& r = homotopy_line_flows[i];
    var(r.Q21) = lineReceivingReactivePower({var(r.nVr), var(r.nVi)}, {var(r.nIr), var(r.nIi)},
                                            var(r.S_b));
}

void sendingReactiveFlowBlock(std::size_t i) {
    const homotopy_line_flows_row& r = homotopy_line_flows[i];
    var(r.Q12) = lineSendingReactivePower({var(r.pVr), var(r.pVi)}, {var(r.pIr), var(r.pIi)},
                                          var(r.S_b));
}

void receivingActiveFlowBlock(std::size_t i) {
    const homotopy_line_flows_row& r = homotopy_line_flows[i];
    var(r.P21) = lineReceivingActivePower({var(r.nVr), var(r.nVi)}, {var(r.nIr), var(r.nIi)},
                                          var(r.S_b));
}

void sendingActiveFlowBlock(std::size_t i) {
    const homotopy_line_flows_row& r = homotopy_line_flows[i];
    var(r.P12) = lineSendingActivePower({var(r.pVr), var(r.pVi)}, {var(r.pIr), var(r.pIi)},
                                        var(r.S_b));
}

// ---------------------------------------------------------------------------
// Voltage angles
// ---------------------------------------------------------------------------

void voltageAngleStartBlock(std::size_t i) {
    const homotopy_voltage_angles_row& r = homotopy_voltage_angles[i];
    if (discreteMode()) var(r.angle) = var(r.angle_0);
}

void voltageAngleBlock(std::size_t i) {
    const homotopy_voltage_angles_row& r = homotopy_voltage_angles[i];
    var(r.angle) = r.slot >= 0 ? cse(r.slot) : phasorAngle(voltageOf(r));
}

void angleSlotStatement(std::size_t i) {
    const homotopy_angle_slots_row& r = homotopy_angle_slots[i];
    cse(r.slot) = phasorAngle(voltageOf(r));
}

// ---------------------------------------------------------------------------
// Loads and shunt buses
// ---------------------------------------------------------------------------

void loadReactivePowerBlock(std::size_t i) {
    const homotopy_load_powers_row& r = homotopy_load_powers[i];
    var(r.Q) = drawnReactivePower(voltageOf(r), currentOf(r));
}

void loadActivePowerBlock(std::size_t i) {
    const homotopy_load_powers_row& r = homotopy_load_powers[i];
    var(r.P) = drawnActivePower(voltageOf(r), currentOf(r));
}

void shuntActivePowerBlock(std::size_t i) {
    const homotopy_shunt_powers_row& r = homotopy_shunt_powers[i];
    var(r.S_re) = drawnActivePower(voltageOf(r), currentOf(r));
}

void shuntReactivePowerBlock(std::size_t i) {
    const homotopy_shunt_powers_row& r = homotopy_shunt_powers[i];
    var(r.S_im) = drawnReactivePower(voltageOf(r), currentOf(r));
}

// ---------------------------------------------------------------------------
// The three-phase bus
// ---------------------------------------------------------------------------

void phaseAngleStartBlock(std::size_t i) {
    const homotopy_phase_voltages_row& r = homotopy_phase_voltages[i];
    if (discreteMode()) var(r.angle) = var(r.angleStart);
}

void phaseAngleBlock(std::size_t i) {
    const homotopy_phase_voltages_row& r = homotopy_phase_voltages[i];
    var(r.angle) = phasorAngle(voltageOf(r));
}

void phaseMagnitudeStartBlock(std::size_t i) {
    const homotopy_phase_voltages_row& r = homotopy_phase_voltages[i];
    if (discreteMode()) var(r.magnitude) = var(r.magnitudeStart);
}

void phaseMagnitudeBlock(std::size_t i) {
    const homotopy_phase_voltages_row& r = homotopy_phase_voltages[i];
    var(r.magnitude) = phasorMagnitude(var(r.vr), var(r.vi), r.magnitudeText);
}

// ---------------------------------------------------------------------------
// Machine terminals
// ---------------------------------------------------------------------------

void currentAngleStartBlock(std::size_t i) {
    const homotopy_machine_terminals_row& m = homotopy_machine_terminals[i];
    if (discreteMode()) var(m.anglei) = phasorAngle({var(m.ir0), var(m.ii0)});
}

void currentAngleBlock(std::size_t i) {
    const homotopy_machine_terminals_row& m = homotopy_machine_terminals[i];
    var(m.anglei) = phasorAngle(currentOf(m));
}

void currentMagnitudeStartBlock(std::size_t i) {
    const homotopy_machine_terminals_row& m = homotopy_machine_terminals[i];
    if (discreteMode()) var(m.I) = phasorMagnitude(var(m.ii0), var(m.ir0), m.startMagnitudeText);
}

void currentMagnitudeBlock(std::size_t i) {
    const homotopy_machine_terminals_row& m = homotopy_machine_terminals[i];
    var(m.I) = phasorMagnitude(var(m.ii), var(m.ir), m.magnitudeText);
}

void reactivePowerStartBlock(std::size_t i) {
    using Row = homotopy_machine_terminals_row;
    static auto descriptors = initDescriptors(homotopy_machine_terminals, &Row::coefficientText,
                                              &Row::unknownText, &Row::rhsText,
                                              &Row::reactiveStartBlock);
    const homotopy_machine_terminals_row& m = homotopy_machine_terminals[i];
    solveScalarLinearEquation(&descriptors[i], var(m.S_b), &var(m.Q), var(m.Q_0), modelSimData);
}

void reactivePowerBlock(std::size_t i) {
    const homotopy_machine_terminals_row& m = homotopy_machine_terminals[i];
    var(m.Q) = deliveredReactivePower(voltageOf(m), currentOf(m));
}

}  // namespace ieee14::homotopy
