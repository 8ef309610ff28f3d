// Block routines of the network quantities that several partitions derive
// from a network solution in the same form: voltage angles in radians and
// degrees, the flows at both ends of a line, the power a load or a shunt bus
// draws, the magnitude and angle of a phase voltage, a machine's reactive
// power and its terminal current's magnitude and angle.
//
// Each routine evaluates row `row` of the instance table Rows, which names
// its variables in the columns given at the routine (bus voltage vr, vi and
// pin current ir, ii; a line's pVr ... nIi and S_b). A partition takes the
// routine for its own table, e.g. &sendingActiveFlowBlock<tables::output_line_flows>.
#pragma once

#include <cstddef>

#include "model/ieee14/src/components/NetworkQuantities.h"
#include "model/ieee14/src/setup/ModelAccess.h"

namespace ieee14::network {

// The bus voltage and the pin current of a row.
template <class Row>
Phasor voltageOf(const Row& r) {
    return {var(r.vr), var(r.vi)};
}
template <class Row>
Phasor currentOf(const Row& r) {
    return {var(r.ir), var(r.ii)};
}

// Voltage angles: $kvsCSE[slot] := the angle of the row's bus voltage (a
// statement between blocks, which several blocks then read); the angle :=
// $kvsCSE[slot], or the voltage's own angle when slot is -1; the display
// angle in degrees from the angle.
template <const auto& Rows>
void angleSlotStatement(std::size_t i) {
    const auto& r = Rows[i];
    cse(r.slot) = phasorAngle(voltageOf(r));
}
template <const auto& Rows>
void voltageAngleBlock(std::size_t i) {
    const auto& r = Rows[i];
    var(r.angle) = r.slot >= 0 ? cse(r.slot) : phasorAngle(voltageOf(r));
}
template <const auto& Rows>
void displayAngleBlock(std::size_t i) {
    const auto& r = Rows[i];
    var(r.display) = displayAngle(var(r.angle));
}

// Line flows: P12, Q12 at the p end, P21, Q21 at the n end.
template <const auto& Rows>
void sendingActiveFlowBlock(std::size_t i) {
    const auto& r = Rows[i];
    var(r.P12) =
        lineSendingActivePower({var(r.pVr), var(r.pVi)}, {var(r.pIr), var(r.pIi)}, var(r.S_b));
}
template <const auto& Rows>
void receivingActiveFlowBlock(std::size_t i) {
    const auto& r = Rows[i];
    var(r.P21) =
        lineReceivingActivePower({var(r.nVr), var(r.nVi)}, {var(r.nIr), var(r.nIi)}, var(r.S_b));
}
template <const auto& Rows>
void sendingReactiveFlowBlock(std::size_t i) {
    const auto& r = Rows[i];
    var(r.Q12) =
        lineSendingReactivePower({var(r.pVr), var(r.pVi)}, {var(r.pIr), var(r.pIi)}, var(r.S_b));
}
template <const auto& Rows>
void receivingReactiveFlowBlock(std::size_t i) {
    const auto& r = Rows[i];
    var(r.Q21) =
        lineReceivingReactivePower({var(r.nVr), var(r.nVi)}, {var(r.nIr), var(r.nIi)}, var(r.S_b));
}

// A load's power drawn from its bus: P, Q.
template <const auto& Rows>
void loadActivePowerBlock(std::size_t i) {
    const auto& r = Rows[i];
    var(r.P) = drawnActivePower(voltageOf(r), currentOf(r));
}
template <const auto& Rows>
void loadReactivePowerBlock(std::size_t i) {
    const auto& r = Rows[i];
    var(r.Q) = drawnReactivePower(voltageOf(r), currentOf(r));
}

// A shunt bus's complex power S = V conj(I): S_re, S_im.
template <const auto& Rows>
void shuntActivePowerBlock(std::size_t i) {
    const auto& r = Rows[i];
    var(r.S_re) = drawnActivePower(voltageOf(r), currentOf(r));
}
template <const auto& Rows>
void shuntReactivePowerBlock(std::size_t i) {
    const auto& r = Rows[i];
    var(r.S_im) = drawnReactivePower(voltageOf(r), currentOf(r));
}

// A phase voltage's magnitude (the root checked with magnitudeText, the
// square of vr first) and its angle.
template <const auto& Rows>
void phaseMagnitudeBlock(std::size_t i) {
    const auto& r = Rows[i];
    var(r.magnitude) = phasorMagnitude(var(r.vr), var(r.vi), r.magnitudeText);
}
template <const auto& Rows>
void phaseAngleBlock(std::size_t i) {
    const auto& r = Rows[i];
    var(r.angle) = phasorAngle(voltageOf(r));
}

// A machine's reactive power delivered into its bus (Q), the magnitude of its
// terminal current (I, the root checked with magnitudeText, the square of ii
// first) and the current's angle (anglei).
template <const auto& Rows>
void machineReactivePowerBlock(std::size_t i) {
    const auto& m = Rows[i];
    var(m.Q) = deliveredReactivePower(voltageOf(m), currentOf(m));
}
template <const auto& Rows>
void currentMagnitudeBlock(std::size_t i) {
    const auto& m = Rows[i];
    var(m.I) = phasorMagnitude(var(m.ii), var(m.ir), m.magnitudeText);
}
template <const auto& Rows>
void currentAngleBlock(std::size_t i) {
    const auto& m = Rows[i];
    var(m.anglei) = phasorAngle(currentOf(m));
}

}  // namespace ieee14::network
