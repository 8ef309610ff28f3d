/*
 * Supplies the entry points of a small artificial model whose derivatives are smooth closed
 * formulas coupled through the colour tables of ieee14. create_simulation_data hands fill to the
 * common test code to set up the state tables, and functionODE evaluates the formulas on the
 * record's arrays. The formulas also stand alone as a function of y, so a test can compute the
 * same values without the record. A global countdown can make one functionODE call fail.
 */
#include "tests/ieee14/setup/JacobianDouble.h"

#include <cfloat>
#include <cmath>
#include <cstdio>

#include "Kernel/c_runtime/SimulationExceptions.h"
#include "ModelVariables.h"
#include "model/ieee14/src/setup/ColoredJacobian.h"
#include "tests/models/common/TestModelCommon.h"

namespace {

constexpr int n = ieee14::kStateCount;

char nameText[n][16];
char derivativeText[n][24];
const char* names[n];
const char* derivativeNames[n];
const char* descriptions[n];
double start[n];
double minimum[n];
double maximum[n];
double nominal[n];
unsigned char fixed[n];
int32_t attributes[n];
unsigned char useEquation[n];
unsigned char derivativeUseEquation[n];
int32_t resultFlags[n];
int32_t derivativeResultFlags[n];

void fill(SimulationData* sim) {
    for (int i = 0; i < n; ++i) {
        std::snprintf(nameText[i], sizeof nameText[i], "x%d", i);
        std::snprintf(derivativeText[i], sizeof derivativeText[i], "der(x%d)", i);
        names[i] = nameText[i];
        derivativeNames[i] = derivativeText[i];
        descriptions[i] = "";
        start[i] = 0.5 + 0.01 * i;
        minimum[i] = -DBL_MAX;
        maximum[i] = DBL_MAX;
        nominal[i] = 1.0;
        fixed[i] = 1;
        useEquation[i] = derivativeUseEquation[i] = 1;
        resultFlags[i] = derivativeResultFlags[i] = 1;
    }
    sim->modelName = modelName;
    setStateTables(sim, n,
                   {{names, derivativeNames, descriptions, descriptions},
                    start,
                    minimum,
                    maximum,
                    nominal,
                    fixed,
                    attributes,
                    useEquation,
                    derivativeUseEquation,
                    resultFlags,
                    derivativeResultFlags});
}

}  // namespace

int jacobianDoubleFailAtCall = 0;

void jacobianDoubleDerivatives(const double* y, double* f) {
    const ieee14::JacobianColoring& g = ieee14::kJacobianColoring;
    // Assigns every derivative before the loops below add to it. This term supplies the whole
    // diagonal, which is -(1.0 + 0.05 * i) + 0.02 * y[i].
    for (int i = 0; i < n; ++i) f[i] = -(1.0 + 0.05 * i) * y[i] + 0.01 * y[i] * y[i];
    for (std::size_t c = 0; c < ieee14::kJacobianColourCount; ++c) {
        const int64_t first = g.patternStart[c];
        const int64_t last = g.patternStart[c + 1];
        for (int64_t e = first; e < last; ++e) {
            const auto row = static_cast<int>(g.patternRow[static_cast<std::size_t>(e)]);
            const auto column = static_cast<int>(g.patternColumn[static_cast<std::size_t>(e)]);
            // A colour with a single pattern entry marks a machine state, such as colour 4 with
            // state 6. Its effect reaches rows that the pattern does not list.
            if (last - first == 1) {
                // A machine state: it acts on every derivative.
                for (int i = 0; i < n; ++i) {
                    if (i != column) f[i] += 0.001 * (1.0 + 0.01 * i) * std::cos(y[column]);
                }
            } else if (row != column) {
                f[row] += 0.02 * std::sin(y[column] + 0.1 * column);
            }
        }
    }
}

const char* const modelName = "jacobian_double";

SimulationData* create_simulation_data(int flags) {
    return createTestModelData(flags, fill, kTestModelPartitions);
}

int functionODE() {
    SimulationData* sim = beginFunctionODE();
    // The countdown runs only while positive: set to 2, the first call lowers it to 1 and the
    // second reaches 0 and throws. It then stays at 0, so later calls succeed.
    if (jacobianDoubleFailAtCall > 0 && --jacobianDoubleFailAtCall == 0) {
        // Thrown as a pointer, so a handler must catch a pointer and delete the object. The
        // derivatives of this call are not computed.
        throw new DivisionByZeroSimulationException(1.0, "a", 0.0, "b");
    }
    jacobianDoubleDerivatives(sim->states, sim->statesDerivatives);
    return 0;
}
