// The bound parameters, grouped in families of one formula shape each.
//
// A family is a set of bindings over one instance table: binding i has a
// target parameter, the parameters its formula reads (protected bound
// parameters are never read: their formulas are evaluated in place), and its
// evaluation. The evaluation order of all bindings is derived from the reads
// (BindingPlan.h); the families know nothing of each other.
#pragma once

#include <cstddef>

#include "ModelVariables.h"
#include "model/ieee14/src/setup/ModelAccess.h"

namespace ieee14::bindings {

// The most parameters one formula reads.
constexpr int kMaxReads = 16;

struct Family {
    const char* name;
    std::size_t (*size)();
    // The parameter binding i assigns; index -1 where the row has none.
    ParameterIndex (*target)(std::size_t i);
    // The parameters binding i reads, into out[0..kMaxReads); returns how many.
    int (*reads)(std::size_t i, ParameterIndex* out);
    double (*evaluate)(std::size_t i);
};

// Plain formulas over a few parameters (SimpleBindings.cpp).
extern const Family kCopies;        // target := source
extern const Family kScaled;        // target := factor * source
extern const Family kProducts;      // target := a * b
extern const Family kQuotients;     // target := numerator / denominator, checked
extern const Family kFloors;        // time constants and gains with a fall-back value
extern const Family kTransferEnds;  // a_end of a transfer function
extern const Family kPolar;         // magnitude * cos(angle) or magnitude * sin(angle)
// Network components (NetworkBindings.cpp).
extern const Family kLoads;
extern const Family kTransformers;
// Generator machines (MachineBindings.cpp).
extern const Family kMachines;
// Three-phase components (ThreePhaseBindings.cpp).
extern const Family kThreePhaseLine;
extern const Family kThreePhaseTransformer;

// Refuses a single-phase branch (line or two-winding transformer) whose
// series impedance is zero or too small to be a network element (below
// 1e-8 per unit): it would join its buses without a voltage drop and leave
// its current free, which no network solve can determine. Thrown as the
// division by zero of its series admittance (NetworkBindings.cpp).
void checkBranchImpedances();

// Refuses a generator machine whose inertia constant H is negative: its swing
// equation would accelerate it against its net torque, into the pole of the
// mechanical torque at w = -1. Thrown as the model's failed assertion, with
// the parameter and its value (MachineBindings.cpp). A zero H is left to the
// swing equation's own solve.
void checkInertias();

// The value of a parameter as stored.
inline double par(ParameterIndex p) {
    return var(p);
}

}  // namespace ieee14::bindings
