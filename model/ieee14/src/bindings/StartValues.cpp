// Start values of states and algebraic variables from the computed
// parameters.
#include "model/ieee14/src/bindings/StartValues.h"

#include <cmath>

#include "InstanceTables.h"
#include "Kernel/c_runtime/CheckedMath.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "model/ieee14/src/setup/ModelAccess.h"

namespace ieee14::bindings {
namespace {

using Row = tables::start_values_row;

// Kinds of start_values.
enum Kind {
    kCopy = 0,       // a
    kCosine = 1,     // a cos(b)
    kSine = 2,       // a sin(b)
    kMagnitude = 3,  // sqrt(a^2 + b^2), checked; computed also when not written
    kAngle = 4,      // atan2(a, b); computed also when not written
    kQuotient = 5,   // a / b, checked
};

double value(const Row& r) {
    const double a = var(r.a);
    switch (r.kind) {
        case kCopy: return a;
        case kCosine: return a * std::cos(var(r.b));
        case kSine: return a * std::sin(var(r.b));
        case kMagnitude: {
            const double b = var(r.b);
            const double squares = a * a + b * b;
            return checkedSqrt(&squares, r.aText);
        }
        case kAngle: return std::atan2(a, var(r.b));
        default: {
            const double b = var(r.b);
            return checkedDivision(&a, r.aText, &b, r.bText);
        }
    }
}

}  // namespace

void assignStartValues() {
    const SimulationData* flags = currentSimulationData;
    for (std::size_t k = 0; k < tables::start_values_count; ++k) {
        const Row& r = tables::start_values[k];
        const bool ahead = r.kind == kMagnitude || r.kind == kAngle;
        const double early = ahead ? value(r) : 0.0;
        if (r.state.i >= 0) {
            if (flags->statesUseEquation[r.state.i]) var(r.state) = ahead ? early : value(r);
        } else if (flags->algebraicsUseEquation[r.alg.i]) {
            var(r.alg) = ahead ? early : value(r);
        }
    }
}

}  // namespace ieee14::bindings
