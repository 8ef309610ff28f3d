#include "runtime/simulation/initialization/Optimizers.h"

#include <newuoa.h>

#include <csetjmp>
#include <cstddef>
#include <string>
#include <vector>

#include "Kernel/c_runtime/ExitCodes.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "Kernel/c_runtime/UserInterrupt.h"

namespace {

constexpr double kNewuoaFinalRadius = 1e-9;
constexpr long kNewuoaMaxCalls = 50000;

constexpr double kSimplexStep = 0.5;
constexpr double kSimplexStopCriterion = 1e-6;
constexpr int kSimplexLoop = 6000;
constexpr double kSimplexExpansion = 1e-6;
constexpr int kSimplexProgressInterval = 100;

// One NEWUOA call: the caller's objective and the way out of the library.
struct NewuoaCall {
    NewuoaObjectiveFunction objective;
    void* data;
    std::jmp_buf escape;
};

// The objective as NEWUOA calls it. After an evaluation that met a user
// interrupt, the minimisation is left at once: the jump passes only
// NEWUOA's own frames, which hold nothing but their place in the working
// array, and this frame holds nothing to destroy.
double interruptibleObjective(void* data, long n, const double* x) {
    NewuoaCall* call = static_cast<NewuoaCall*>(data);
    const double value = call->objective(call->data, n, x);
    if (userInterruptRaised()) std::longjmp(call->escape, 1);
    return value;
}

// NEWUOA's work array: (2n + 14)(3n + 1) + 3n(n + 3)/2 doubles.
std::vector<double> newuoaWork(int n) {
    const size_t variables = static_cast<size_t>(n);
    const size_t points = 2 * variables + 1;
    return std::vector<double>(
        (points + 13) * (points + variables) + 3 * variables * (variables + 3) / 2, 0.0);
}

}  // namespace

bool minimizeWithNewuoa(NewuoaObjectiveFunction objective, void* data, int n, double* x,
                        double initialRadius) {
    if (n > NEWUOA_MAX_VARIABLES)
        throw TerminateSimulationException(
            "Too many free variables for the initialization's optimizer: " + std::to_string(n) +
                ", at most " + std::to_string(NEWUOA_MAX_VARIABLES) + ".",
            EXIT_INITIALIZATION_FAILED);
    std::vector<double> work = newuoaWork(n);
    NewuoaCall call{objective, data, {}};
    NewuoaClosure closure{&call, interruptibleObjective};
    if (setjmp(call.escape) != 0) return false;
    newuoa_closure(&closure, n, 2L * n + 1, x, initialRadius, kNewuoaFinalRadius, kNewuoaMaxCalls,
                   work.data());
    return true;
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
