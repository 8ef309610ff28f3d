// Bindings of one plain formula each: copies, scaled copies, products,
// checked quotients, time constants and gains with a fall-back value, the
// end coefficient of a transfer function, and polar to rectangular parts.
#include <cmath>

#include "InstanceTables.h"
#include "Kernel/c_runtime/CheckedMath.h"
#include "model/ieee14/src/bindings/BindingFamilies.h"
#include "model/ieee14/src/components/ControlBlocks.h"
#include "model/ieee14/src/functions/ModelConstants.h"

namespace ieee14::bindings {
namespace {

using namespace ieee14::tables;

// Fall-back kinds of binding_floors.
constexpr int kLagFloor = 0;         // T < small: fall-back, else T
// Unlike the lag test, this one keeps negative values: x = -3 stays -3 here but gives the
// fall-back under kLagFloor, whose comparison is signed.
constexpr int kMagnitudeFloor = 1;   // |x| < small: fall-back, else x
// Guards a difference and not x itself, so x = 0 is kept as long as the other parameter is far
// enough from it.
constexpr int kDifferenceFloor = 2;  // |other - x| < small: fall-back, else x

// The fall-back is a number stored in the row, not a parameter. A NaN in x fails each of these
// comparisons and is returned unchanged, so it stays visible to whatever uses the target.
double floorValue(const binding_floors_row& r) {
    const double x = par(r.value);
    switch (r.kind) {
        case kLagFloor: return x < kSmall ? r.fallback : x;
        case kMagnitudeFloor: return std::fabs(x) < kSmall ? r.fallback : x;
        // Any kind other than the two above ends up here, so a new kind needs its own case. This
        // is the only branch that reads r.other.
        default: return std::fabs(par(r.other) - x) < kSmall ? r.fallback : x;
    }
}

double quotient(const binding_quotients_row& r) {
    // A negative index marks a numerator that is a plain number held in the row; index 0 is still
    // a real parameter. The denominator has no such form and is read as a parameter every time.
    const double numerator = r.numerator.i >= 0 ? par(r.numerator) : r.constant;
    const double denominator = par(r.denominator);
    return checkedDivision(&numerator, r.numeratorText, &denominator, r.denominatorText);
}

// a[2] when it is not negligible against the coefficients' magnitude, else 1.
double transferEnd(const binding_transfer_ends_row& r) {
    const double a2 = par(r.a2);
    // The inner call weighs a1 against a2, and its result then decides whether a2 or 1 is
    // returned.
    return transferScale(transferStateScaled(par(r.a1), a2, r.rootText), a2);
}

// One row yields one part, so a full rectangular pair takes two rows with the same magnitude and
// angle. With magnitude 2 and angle pi/6 rad, the sine row gives 1 and the cosine row about 1.732.
double polar(const binding_polar_row& r) {
    const double angle = par(r.angle);
    return par(r.magnitude) * (r.sine ? std::sin(angle) : std::cos(angle));
}

// Writes the indices a formula reads and returns how many were written; out needs room for that
// many.
int one(ParameterIndex a, ParameterIndex* out) {
    out[0] = a;
    return 1;
}
int two(ParameterIndex a, ParameterIndex b, ParameterIndex* out) {
    out[0] = a;
    out[1] = b;
    return 2;
}

}  // namespace

// The entries are positional: name, row count, target of row i, parameters read by row i, value of
// row i. The read list has to name what the value function reads, so change both together.
const Family kCopies = {
    "copies", [] { return binding_copies_count; },
    [](std::size_t i) { return binding_copies[i].target; },
    [](std::size_t i, ParameterIndex* out) { return one(binding_copies[i].source, out); },
    [](std::size_t i) { return par(binding_copies[i].source); }};

// The factor is a number in the row, so only the source appears in the read list.
const Family kScaled = {
    "scaled copies", [] { return binding_scaled_count; },
    [](std::size_t i) { return binding_scaled[i].target; },
    [](std::size_t i, ParameterIndex* out) { return one(binding_scaled[i].source, out); },
    [](std::size_t i) { return binding_scaled[i].factor * par(binding_scaled[i].source); }};

const Family kProducts = {
    "products", [] { return binding_products_count; },
    [](std::size_t i) { return binding_products[i].target; },
    [](std::size_t i, ParameterIndex* out) {
        // A row that squares a parameter has a equal to b and lists that index twice.
        return two(binding_products[i].a, binding_products[i].b, out);
    },
    [](std::size_t i) { return par(binding_products[i].a) * par(binding_products[i].b); }};

const Family kQuotients = {"quotients", [] { return binding_quotients_count; },
                           [](std::size_t i) { return binding_quotients[i].target; },
                           [](std::size_t i, ParameterIndex* out) {
                               // The numerator is listed even when its index is negative and the
                               // row's constant is used in its place.
                               return two(binding_quotients[i].numerator,
                                          binding_quotients[i].denominator, out);
                           },
                           [](std::size_t i) { return quotient(binding_quotients[i]); }};

const Family kFloors = {"floors", [] { return binding_floors_count; },
                        [](std::size_t i) { return binding_floors[i].target; },
                        [](std::size_t i, ParameterIndex* out) {
                            // The second index is listed for each kind, although only the
                            // difference kind evaluates it.
                            return two(binding_floors[i].value, binding_floors[i].other, out);
                        },
                        [](std::size_t i) { return floorValue(binding_floors[i]); }};

const Family kTransferEnds = {"transfer-function ends", [] { return binding_transfer_ends_count; },
                              [](std::size_t i) { return binding_transfer_ends[i].target; },
                              [](std::size_t i, ParameterIndex* out) {
                                  return two(binding_transfer_ends[i].a1,
                                             binding_transfer_ends[i].a2, out);
                              },
                              [](std::size_t i) { return transferEnd(binding_transfer_ends[i]); }};

const Family kPolar = {"polar parts", [] { return binding_polar_count; },
                       [](std::size_t i) { return binding_polar[i].target; },
                       [](std::size_t i, ParameterIndex* out) {
                           // The sine flag picks the part but is no parameter, so both parts of a
                           // pair list the same two reads.
                           return two(binding_polar[i].magnitude, binding_polar[i].angle, out);
                       },
                       [](std::size_t i) { return polar(binding_polar[i]); }};

}  // namespace ieee14::bindings
