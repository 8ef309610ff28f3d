// The electrical quantities of a synchronous machine that its state equations
// read: the electrical torque and the d- and q-axis field-current terms with
// the machine's saturation, in the grouping the equations use. The
// saturation enters as the term the caller forms (its checked operations run
// before these functions are called). Then the right-hand sides of the state
// equations that are more than a difference: the swing equation, the rotor
// angle's rate and the rotor fluxes' driving terms.
//
// Header only and allocation free. Checked divisions carry the texts the
// caller keeps with its instance.
#pragma once

#include "Kernel/c_runtime/CheckedMath.h"
#include "model/ieee14/src/components/ControlBlocks.h"

namespace ieee14 {

// The operands of the field-current terms: states, network and subtransient
// quantities, reactances.
struct MachineFieldOperands {
    double Epd, Epq, PSIkd, PSIkq;
    double id, iq, PSIppd, PSIppq;
    double Xd, Xq, Xpd, Xpq, Xppd, Xppq, Xl;
};

// The texts of one checked division.
struct DivisionTexts {
    const char* numerator;
    const char* denominator;
};

// Te = PSId iq - PSIq id.
inline double machineElectricalTorque(double PSId, double iq, double PSIq, double id) {
    return PSId * iq - PSIq * id;
}

// The d-axis rotor term (Epq + (Xl - Xpd) id) - PSIkd, the sum formed before
// PSIkd is subtracted: Tppd0 der(PSIkd) and a factor of the field current.
inline double machineRotorTermD(const MachineFieldOperands& m) {
    return (m.Epq + (m.Xl - m.Xpd) * m.id) - m.PSIkd;
}

// The q-axis rotor term (Epd + (Xpq - Xl) iq) - PSIkq, in the same order.
inline double machineRotorTermQ(const MachineFieldOperands& m) {
    return (m.Epd + (m.Xpq - m.Xl) * m.iq) - m.PSIkq;
}

// XadIfd = ((Sd + id (Xd - Xpd)) + Epq) + Nd / Dd, with the d-axis saturation
// term Sd, Nd = ((Xpd - Xppd) ((Epq + (Xl - Xpd) id) - PSIkd)) (Xd - Xpd) and
// Dd = (Xpd - Xl)^2 (checked).
inline double machineFieldCurrentD(const MachineFieldOperands& m, double saturationTerm,
                                   const DivisionTexts& texts) {
    const double numerator = ((m.Xpd - m.Xppd) * machineRotorTermD(m)) * (m.Xd - m.Xpd);
    const double denominator = (m.Xpd - m.Xl) * (m.Xpd - m.Xl);
    const double rotor =
        checkedDivision(&numerator, texts.numerator, &denominator, texts.denominator);
    return ((saturationTerm + m.id * (m.Xd - m.Xpd)) + m.Epq) + rotor;
}

// XaqIlq = ((Epd + Nq / Dq) + Mq / (Xd - Xl)) - iq (Xq - Xpq), with the q-axis
// saturation numerator Mq, Nq = ((Xpq - Xppq) ((Epd + (Xpq - Xl) iq) - PSIkq))
// (Xq - Xpq) and Dq = (Xpq - Xl)^2; the two divisions checked in this order
// (the second also when Mq is zero).
inline double machineFieldCurrentQ(const MachineFieldOperands& m, double saturationNumerator,
                                   const DivisionTexts& rotorTexts,
                                   const DivisionTexts& saturationTexts) {
    const double numerator = ((m.Xpq - m.Xppq) * machineRotorTermQ(m)) * (m.Xq - m.Xpq);
    const double denominator = (m.Xpq - m.Xl) * (m.Xpq - m.Xl);
    const double rotor =
        checkedDivision(&numerator, rotorTexts.numerator, &denominator, rotorTexts.denominator);
    const double span = m.Xd - m.Xl;
    const double saturation = checkedDivision(&saturationNumerator, saturationTexts.numerator,
                                              &span, saturationTexts.denominator);
    return ((m.Epd + rotor) + saturation) - m.iq * (m.Xq - m.Xpq);
}

// The swing equation's right-hand side of H der(w) = 0.5 ((PMECH - D w) /
// (1.0 + w) - Te): the mechanical power less the damping becomes a torque by
// the per-unit speed (checked division), the electrical torque is subtracted.
inline double machineSwingRhs(double PMECH, double D, double w, double Te,
                              const DivisionTexts& texts) {
    const double speed = 1.0 + w;
    const double power = PMECH - D * w;
    const double torque = checkedDivision(&power, texts.numerator, &speed, texts.denominator);
    return 0.5 * (torque - Te);
}

// der(delta) = (2 pi fn) w, the factor formed first.
inline double machineAngleRate(double fn, double w) {
    return (kTwoPi * fn) * w;
}

}  // namespace ieee14
