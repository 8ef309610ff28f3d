// What meets at the buses of the network: the current balances, the shunt
// buses and the fault.
//
// A balance row has the fields `target` (the current it solves) and `term1`
// to `term6` (the other currents at the bus, in summation order; unused ones
// -1). A shunt row has `vr`, `vi` (its bus), `ir`, `ii` (its current) and the
// admittance `G`, `B`. A fault row has `vr`, `vi`, `ir`, `ii`, the times
// `t_on` and `t_off` between which it draws current and the admittance
// factor `factor` of its reactance.
#pragma once

#include "model/ieee14/src/setup/ModelAccess.h"
#include "runtime/equations/TimeEvents.h"

namespace ieee14 {

// Kirchhoff's current law at a bus: the target is minus the sum of the other
// currents, added from left to right (a sum of +0 gives -0).
template <class Balance>
void busCurrentBalance(const Balance& balance) {
    const AlgebraicIndex terms[] = {balance.term2, balance.term3, balance.term4, balance.term5,
                                    balance.term6};
    double sum = var(balance.term1);
    for (const AlgebraicIndex term : terms) {
        if (term.i < 0) break;
        sum = sum + var(term);
    }
    var(balance.target) = -sum;
}

// The current (G + jB) V of a shunt bus, real or imaginary part.
template <class Shunt>
void shuntCurrent(const Shunt& shunt, bool imaginary) {
    const double G = var(shunt.G), B = var(shunt.B), vr = var(shunt.vr), vi = var(shunt.vi);
    if (imaginary)
        var(shunt.ii) = B * vr + G * vi;
    else
        var(shunt.ir) = G * vr - B * vi;
}

// The fault's current, real or imaginary part: +0 before t_on and from t_off
// on, the current of its reactance in between. timeLess(t_off) is evaluated
// only from t_on on.
template <class Fault>
void faultCurrent(const Fault& fault, bool imaginary) {
    double current = 0.0;
    if (!timeLess(fault.t_on) && timeLess(fault.t_off))
        current = imaginary ? -fault.factor * var(fault.vr) : fault.factor * var(fault.vi);
    var(imaginary ? fault.ii : fault.ir) = current;
}

}  // namespace ieee14
