// The DASSL iteration matrix df/dy - cj I by coloured forward differences of
// functionODE: all states of one colour are perturbed together, so one
// evaluation per colour gives the columns of all of them.
#include <cstddef>
#include <cstdint>

#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "ModelVariables.h"
#include "model/ieee14/src/setup/ColoredJacobian.h"

namespace {

constexpr std::size_t n = static_cast<std::size_t>(ieee14::kStateCount);

// Puts the states of one colour back from the saved copy.
void restoreColour(const ieee14::JacobianColoring& g, std::size_t colour, double* y,
                   const double* saved) {
    for (int64_t k = g.colourStart[colour]; k < g.colourStart[colour + 1]; ++k) {
        const auto s = static_cast<std::size_t>(g.states[static_cast<std::size_t>(k)]);
        y[s] = saved[s];
    }
}

}  // namespace

// y: the point, also the record's states (perturbed and restored); f: the
// record's statesDerivatives; pd: n x n column-major, zero on entry; rpar:
// the DASSL increments of the states, then the residual f(y) - y' at y.
void colored_jacobian(double* y, double* f, const double* yprime, double* pd, const double* cj,
                      const double* rpar) {
    const ieee14::JacobianColoring& g = ieee14::kJacobianColoring;
    const double* increment = rpar;
    const double* residual = rpar + n;
    double saved[n];
    for (std::size_t i = 0; i < n; ++i) saved[i] = y[i];

    for (std::size_t c = 0; c < ieee14::kJacobianColourCount; ++c) {
        for (std::size_t i = 0; i < n; ++i) f[i] = yprime[i];
        for (int64_t k = g.colourStart[c]; k < g.colourStart[c + 1]; ++k) {
            const auto s = static_cast<std::size_t>(g.states[static_cast<std::size_t>(k)]);
            y[s] = y[s] + increment[s];
        }
        try {
            functionODE();
        } catch (...) {
            restoreColour(g, c, y, saved);
            throw;
        }
        const int64_t first = g.patternStart[c];
        const int64_t last = g.patternStart[c + 1];
        if (last - first == 1) {
            // One entry: a machine state, which acts on every derivative
            // through the network; its whole column is written.
            const auto j =
                static_cast<std::size_t>(g.patternColumn[static_cast<std::size_t>(first)]);
            for (std::size_t i = 0; i < n; ++i) {
                pd[j * n + i] = (f[i] - yprime[i] - residual[i]) / increment[j];
            }
        } else {
            for (int64_t e = first; e < last; ++e) {
                const auto i = static_cast<std::size_t>(g.patternRow[static_cast<std::size_t>(e)]);
                const auto j =
                    static_cast<std::size_t>(g.patternColumn[static_cast<std::size_t>(e)]);
                pd[j * n + i] = (f[i] - yprime[i] - residual[i]) / increment[j];
            }
        }
        restoreColour(g, c, y, saved);
    }
    for (std::size_t k = 0; k < n; ++k) pd[k * n + k] = pd[k * n + k] - *cj;
}

// The model gives no analytic Jacobian: nothing is set.
void analytic_jacobian(void*, JacobianSetter, int) {}

extern const int analytic_jacobian_available = 0;
extern const int colored_jacobian_available = 1;
