// Block routines of the homotopy equations that assign without computing:
// start values and steady-state values copied from parameters (some with the
// lower-bound check of their variable), zero derivatives, and the assertions
// that the stabilisers' limiters have consistent limits.
#include "InstanceTables.h"
#include "Kernel/c_runtime/EquationPartition.h"
#include "model/ieee14/src/components/LimiterAssertions.h"
#include "model/ieee14/src/homotopy/HomotopyStages.h"
#include "model/ieee14/src/initial/StartValueCheck.h"
#include "model/ieee14/src/setup/ModelAccess.h"

namespace ieee14::homotopy {

using namespace tables;

namespace {

// Rows in strictly ascending block order; each either a zero derivative or a
// copy of a parameter, a check only on an algebraic target.
constexpr bool assignmentsAreSound() {
    for (std::size_t k = 0; k < homotopy_assignments_count; ++k) {
        const homotopy_assignments_row& r = homotopy_assignments[k];
        if (k > 0 && !(homotopy_assignments[k - 1].block < r.block)) return false;
        const bool zero = r.derivative.i >= 0;
        const bool copy = r.target.cls != VariableClass::none && r.source.i >= 0;
        if (zero == copy) return false;
        if (zero && (r.guarded || r.target.cls != VariableClass::none || r.source.i >= 0 ||
                     r.check[0] != '\0')) {
            return false;
        }
        if (r.check[0] != '\0' && r.target.cls != VariableClass::algebraic) return false;
    }
    return true;
}
static_assert(assignmentsAreSound(), "homotopy_assignments.csv: malformed row");

}  // namespace

void assignmentBlock(std::size_t i) {
    const homotopy_assignments_row& r = homotopy_assignments[i];
    if (r.derivative.i >= 0) {
        der(r.derivative) = 0.0;
        return;
    }
    if (!r.guarded || discreteMode()) var(r.target) = var(r.source);
    if (r.check[0] != '\0') checkStartValue(AlgebraicIndex{r.target.i}, r.check);
}

void limiterAssertionBlock(std::size_t i) {
    const homotopy_limiter_assertions_row& r = homotopy_limiter_assertions[i];
    assertLimiterLimits(PARTITION_INIT, r.block, var(r.uMax), var(r.uMin));
}

}  // namespace ieee14::homotopy
