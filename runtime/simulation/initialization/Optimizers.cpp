#include "runtime/simulation/initialization/Optimizers.h"

#include <newuoa.h>

#include <cstddef>
#include <vector>

namespace {

constexpr double kNewuoaFinalRadius = 1e-9;
constexpr long kNewuoaMaxCalls = 50000;

constexpr double kSimplexStep = 0.5;
constexpr double kSimplexStopCriterion = 1e-6;
constexpr int kSimplexLoop = 6000;
constexpr double kSimplexExpansion = 1e-6;
constexpr int kSimplexProgressInterval = 100;

}  // namespace

void minimizeWithNewuoa(NewuoaObjectiveFunction objective, void* data, int n, double* x,
                        double initialRadius) {
    const long variables = n;
    const long points = 2 * variables + 1;
    std::vector<double> work(static_cast<size_t>((points + 13) * (points + variables) +
                                                 3 * variables * (variables + 3) / 2),
                             0.0);
    NewuoaClosure closure{data, objective};
    newuoa_closure(&closure, variables, points, x, initialRadius, kNewuoaFinalRadius,
                   kNewuoaMaxCalls, work.data());
}

int minimizeWithSimplex(minim_function_fp objective, int n, double* x, double* value,
                        bool verbose) {
    std::vector<double> step(static_cast<size_t>(n), kSimplexStep);
    std::vector<double> var(static_cast<size_t>(n), 0.0);
    minim_integer nop = n;
    minim_integer maxEvaluations = SIMPLEX_MAX_EVALUATIONS;
    minim_integer iprint = verbose ? kSimplexProgressInterval : -1;
    minim_doublereal stopcr = kSimplexStopCriterion;
    minim_integer nloop = kSimplexLoop;
    minim_integer iquad = 0;
    minim_doublereal simp = kSimplexExpansion;
    minim_integer ifault = 0;
    minim_(x, step.data(), &nop, value, &maxEvaluations, &iprint, &stopcr, &nloop, &iquad, &simp,
           var.data(), objective, &ifault);
    return ifault;
}
