/*
 * Looks ahead for sign changes of the zero-crossing functions and supplies the tolerance,
 * step-size and start-point checks that integrators share. The look-ahead moves the model itself:
 * it advances the states and time held in sim, then puts them back and evaluates the model again
 * at the starting time. Its recursive search compares against start values that the public entry
 * point must have filled first. The start-point helpers share one index that runs through the
 * states and then the derivatives.
 */
#include "runtime/simulation/integrators/SolverInterface.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "Kernel/c_runtime/ExitCodes.h"
#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "runtime/simulation/integrators/IntegratorCallbacks.h"

namespace {

size_t count(int n) {
    // A negative count becomes 0 here, as the cast alone would turn it into a huge size.
    return n > 0 ? static_cast<size_t>(n) : 0;
}

}  // namespace

SolverInterface::SolverInterface(SimulationData* sim, SimulationSettings* settings)
    : sim(sim), settings(settings), lookahead_steps(7),
      zeroCrossingStart(count(sim->nZeroCrossings)), zeroCrossingEnd(count(sim->nZeroCrossings)) {}

SolverInterface::~SolverInterface() = default;

double SolverInterface::predict_zero_crossing(double tout, double min_step) {
    if (sim->nZeroCrossings <= 0) return tout;
    const double t = sim->time;
    ModelSnapshot snapshot(INTEGRATOR_VALUES);
    snapshot.take(sim);
    zero_crossing_function(&sim->time, sim->states, zeroCrossingStart.data());
    double r = search_zero_crossing(t, tout, lookahead_steps, min_step);
    // The snapshot leaves out the time, so it is reset separately. The evaluations that follow
    // bring what the model computes back to t after the trial points.
    snapshot.put_back(sim);
    sim->time = t;
    functionODE();
    zero_crossing_function(&sim->time, sim->states, zeroCrossingStart.data());
    return r;
}

double SolverInterface::search_zero_crossing(double t0, double t1, int n, double min_step) {
    const double d = t1 - t0;
    // With a positive min_step this ends the recursion: for 1e-6, an interval shorter than 1e-4 is
    // not divided further and its end is the answer.
    if (100.0 * min_step > std::fabs(d)) return t1;
    ModelSnapshot work(INTEGRATOR_VALUES);
    work.take(sim);
    double tPrev = t0;
    const size_t nz = count(sim->nZeroCrossings);
    for (int i = 0; i < n; ++i) {
        // The sub-steps grow exponentially, so the search is finest near t0: with n = 7 the first
        // ends at about 0.03 of the interval and the last at the whole of it.
        const float exponent = static_cast<float>(4.0 * (i + 1) / n);
        const float f = std::exp(exponent) / std::exp(4.0f);
        const double ti = t0 + static_cast<double>(f) * d;
        // Taken before the states move, so that a crossing found in this sub-step can be undone
        // back to tPrev.
        work.take(sim);
        for (int j = 0; j < sim->nStates; ++j)
            sim->states[j] += (ti - tPrev) * sim->statesDerivatives[j];
        sim->time = ti;
        zero_crossing_function(&ti, sim->states, zeroCrossingEnd.data());
        bool changed = false;
        for (size_t k = 0; k < nz && !changed; ++k) {
            const double s = zeroCrossingStart[k];
            const double e = zeroCrossingEnd[k];
            // Touching zero counts as a change, so a function that starts at 0 matches whatever
            // number it has at ti. A NaN matches nothing.
            changed = (s <= 0.0 && e >= 0.0) || (s >= 0.0 && e <= 0.0);
        }
        if (changed) {
            work.put_back(sim);
            sim->time = tPrev;
            // Narrows the search to the sub-step with the change, using one division fewer down to
            // two. zeroCrossingStart still holds the values from the original start. The result is
            // the end of the last interval, not a point before the crossing.
            return search_zero_crossing(tPrev, ti, n > 2 ? n - 1 : n, min_step);
        }
        tPrev = ti;
    }
    return t1;
}

void computeAbsoluteTolerances(const SimulationData* sim, double tolerance, double* atol) {
    for (int i = 0; i < sim->nStates; ++i) {
        double nominal = sim->statesNominal != nullptr ? sim->statesNominal[i] : 1.0;
        // A zero nominal would otherwise give that state a tolerance of 0. With tolerance 1e-6, a
        // nominal of -200 gives 2e-4.
        if (nominal == 0.0) nominal = 1.0;
        atol[i] = tolerance * std::fabs(nominal);
    }
}

bool checkTolerance(const SimulationData* sim, double tolerance) {
    const char* problem = nullptr;
    // Written as a negation so that NaN, which fails every comparison, is rejected here too.
    if (!(tolerance > 0.0))
        problem = "must be greater than 0";
    else if (std::isinf(tolerance))
        problem = "must be finite";
    if (problem == nullptr) return true;
    logMessage(sim->sink, LOG_ERROR, LOG_GENERAL, LOG_NO_TIME, 0.0, "The tolerance (%g) %s.",
               tolerance, problem);
    return false;
}

void recordStepSize(SimulationData* sim, double step) {
    const double size = std::fabs(step);
    // Also drops a NaN step, which must not reach the extremes.
    if (!(size > 0.0)) return;
    if (size > sim->maxStepSize) sim->maxStepSize = size;
    if (size < sim->minStepSize) sim->minStepSize = size;
}

namespace {

// The first state (0 .. nStates - 1) or derivative (nStates .. 2 nStates - 1)
// of sim whose value `invalid` holds; -1 when there is none.
template <typename Invalid>
int firstInvalidStateOrDerivative(const SimulationData* sim, Invalid invalid) {
    const int n = sim->nStates;
    for (int i = 0; i < n; ++i)
        if (invalid(sim->states[i])) return i;
    for (int i = 0; i < n; ++i)
        if (invalid(sim->statesDerivatives[i])) return n + i;
    return -1;
}

bool isInvalid(double v, InvalidStart kind) {
    // Under kNaN an infinite value passes.
    return kind == InvalidStart::kNaN ? std::isnan(v) : !std::isfinite(v);
}

}  // namespace

int firstNonFiniteStateOrDerivative(const SimulationData* sim) {
    return firstInvalidStateOrDerivative(sim, [](double v) { return !std::isfinite(v); });
}

double stateOrDerivativeValue(const SimulationData* sim, int index) {
    const int n = sim->nStates;
    // The index is not checked, so a caller has to sort out -1 beforehand.
    return index < n ? sim->states[index] : sim->statesDerivatives[index - n];
}

const char* stateOrDerivativeName(const SimulationData* sim, int index) {
    const int n = sim->nStates;
    const char* const* table = index < n ? sim->statesNames : sim->statesDerivativesNames;
    const int i = index < n ? index : index - n;
    return table != nullptr && table[i] != nullptr ? table[i] : "?";
}

void refuseInvalidStart(const SimulationData* sim, const char* integrator, InvalidStart kind) {
    const int first =
        firstInvalidStateOrDerivative(sim, [kind](double v) { return isInvalid(v, kind); });
    if (first < 0) return;
    std::string names;
    // Entries before first are already known to be valid, so the list starts there.
    for (int k = first; k < 2 * sim->nStates; ++k) {
        if (!isInvalid(stateOrDerivativeValue(sim, k), kind)) continue;
        if (!names.empty()) names += ", ";
        names += stateOrDerivativeName(sim, k);
    }
    logMessage(sim->sink, LOG_ERROR, LOG_GENERAL, LOG_TIME, sim->time,
               "Initial conditions for the following variables are invalid (%s): %s",
               kind == InvalidStart::kNaN ? "NaN" : "not finite", names.c_str());
    failIntegration(
        sim, std::string("Attempt to start ") + integrator + " from invalid initial conditions.",
        EXIT_INTERNAL_ERROR);
}
