// Block routines of the homotopy equations that assign without computing:
// start values and steady-state values copied from parameters (some with the
// lower-bound check of their variable), zero derivatives, and the assertions
// that the stabilisers' limiters have consistent limits.
#include "InstanceTables.h"
#include "Kernel/c_runtime/EquationPartition.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "Kernel/c_runtime/StringServices.h"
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

// The model's class of the limiters, the context of their assertions.
constexpr const char* kLimiterContext = "Modelica.Blocks.Nonlinear.Limiter";
// The size of each text of an assertion message.
constexpr std::size_t kAssertTextSize = 3000;

// Throws the assertion that the limiter of `block` has uMax < uMin. Its texts
// come from the character pool, which the chunk gives back as the failure
// leaves it; the failure keeps its own copy of the message.
[[noreturn]] void inconsistentLimits(int block, double uMax, double uMin) {
    char* s[9];
    for (char*& text : s) allocString(&text, kAssertTextSize);
    copyString(&s[0], "Limiter: Limits must be consistent. However, uMax (=");
    realToModelicaString(&s[1], uMax, 0, true, 6);
    concatStrings(&s[2], s[0], s[1]);
    copyString(&s[3], ") < uMin (=");
    concatStrings(&s[4], s[2], s[3]);
    realToModelicaString(&s[5], uMin, 0, true, 6);
    concatStrings(&s[6], s[4], s[5]);
    copyString(&s[7], ")");
    concatStrings(&s[8], s[6], s[7]);
    throw new AssertSimulationException(modelSimData->time, PARTITION_INIT,
                                        static_cast<std::size_t>(block), kLimiterContext, s[8]);
}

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
    if (!evaluatingOutputs() && !discreteMode()) return;
    const double uMax = var(r.uMax);
    const double uMin = var(r.uMin);
    // Fails on uMax < uMin and when either limit is not a number.
    if (uMax >= uMin) return;
    inconsistentLimits(r.block, uMax, uMin);
}

}  // namespace ieee14::homotopy
