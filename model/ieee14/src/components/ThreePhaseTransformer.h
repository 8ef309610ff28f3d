// The three-phase transformer: a complex 4x4 admittance from the voltages of
// its primary pin p and its secondary pins A, B, C to their currents, packed
// by its connection-type function into a row of 32 reals (16 pairs G, B; p
// row, then p column, then the phase block). A transformer is a row of
// tables::transformer3ph (its parameters and the text of an element access).
#pragma once

#include <array>
#include <cstddef>

#include "InstanceTables.h"
#include "model/ieee14/src/setup/ModelAccess.h"

namespace ieee14 {

// The model's three-phase transformer: the network equations' tables of
// three-phase currents and the coefficient bindings are those of its one row.
static_assert(tables::transformer3ph_count == 1, "the model has one three-phase transformer");
inline constexpr const tables::transformer3ph_row& kTransformer3ph = tables::transformer3ph[0];

// The parameters that the connection-type function of transformer t reads:
// its winding connection, model type, series impedance, tap and sequence
// admittances.
inline constexpr std::size_t kConnectionParameterCount = 11;
constexpr std::array<ParameterIndex, kConnectionParameterCount> connectionParameters(
    const tables::transformer3ph_row& t) {
    return {t.Connection, t.ModelType, t.X, t.R, t.tap, t.G_0, t.B_0, t.G_1, t.B_1, t.G_2, t.B_2};
}

// Element `element` (1-based) of the transformer's admittance row: the
// sequence admittance row is built from the current parameters, the
// connection-type function is called on them and the element read after its
// subscript check. The function's row is kept per transformer of the table
// and called anew only when a parameter it reads changed; its temporaries
// stay in the memory pools until the caller's guard releases them.
double threePhaseTransformerAdmittance(const tables::transformer3ph_row& t, int element);
// The same for `count` elements at once into Y.
void threePhaseTransformerAdmittances(const tables::transformer3ph_row& t, const int* elements,
                                      int count, double* Y);

// Refuses a winding connection, transformer model type or wye-load model type
// for which the connection-type or coefficient function defines no result
// (TerminateSimulationException, as those functions do).
void checkThreePhaseSelectors();

// One current equation of the transformer t. The row has `target` (a torn
// current, or -1) or `current` (the current a residual compares), and eight
// terms element<k>, voltage<k>, sign<k>: the sum of sign Y[element] voltage,
// accumulated from left to right after the compared current, or starting with
// the first term. Returns the sum; a torn equation stores it as well.
template <class Equation>
double threePhaseTransformerEquation(const tables::transformer3ph_row& t, const Equation& e) {
    const int elements[] = {e.element1, e.element2, e.element3, e.element4,
                            e.element5, e.element6, e.element7, e.element8};
    const AlgebraicIndex voltages[] = {e.voltage1, e.voltage2, e.voltage3, e.voltage4,
                                       e.voltage5, e.voltage6, e.voltage7, e.voltage8};
    const int signs[] = {e.sign1, e.sign2, e.sign3, e.sign4, e.sign5, e.sign6, e.sign7, e.sign8};
    double Y[8];
    threePhaseTransformerAdmittances(t, elements, 8, Y);
    const bool residual = e.current.i >= 0;
    double sum = residual ? var(e.current) : Y[0] * var(voltages[0]);
    for (int k = residual ? 0 : 1; k < 8; ++k) {
        const double term = Y[k] * var(voltages[k]);
        sum = signs[k] < 0 ? sum - term : sum + term;
    }
    if (!residual) var(e.target) = sum;
    return sum;
}

}  // namespace ieee14
