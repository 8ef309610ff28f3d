/*
 * Estimates, before an integrator steps, the time at which a zero-crossing function first changes
 * sign, and supplies the model snapshots that make such trial evaluations reversible. The
 * prediction records the crossing values at the current time, moves the live model along its
 * derivatives, then puts it back. Snapshots cover seven model arrays but not the time, so code
 * that restores one must reset sim->time itself. Two small array helpers for solvers follow.
 */
#include "runtime/simulation/SolverInterface.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/SimulationData.h"

namespace {

// A negative count becomes 0 instead of wrapping to a huge size_t.
size_t count(int n) { return n > 0 ? static_cast<size_t>(n) : 0; }

void copyInto(double* to, const double* from, int n) {
    if (to != nullptr && from != nullptr && n > 0)
        std::memcpy(to, from, count(n) * sizeof(double));
}

// The array is zeroed first, so a null source with a positive n yields zeros; n <= 0 yields null,
// which copyInto later skips.
double* allocateCopy(const double* from, int n) {
    if (n <= 0) return nullptr;
    double* a = new double[count(n)]();
    copyInto(a, from, n);
    return a;
}

}  // namespace

SolverInterface::SolverInterface(SimulationData* sim, SimulationSettings* settings)
    : sim(sim),
      settings(settings),
      lookahead_steps(7),
      zeroCrossingStart(count(sim->nZeroCrossings)),
      zeroCrossingEnd(count(sim->nZeroCrossings)) {}

SolverInterface::~SolverInterface() = default;

// Returns tout when no sign change is found.
double SolverInterface::predict_zero_crossing(double tout, double min_step) {
    if (sim->nZeroCrossings <= 0) return tout;
    const double t = sim->time;
    ModelSnapshotPtr snapshot = makeModelSnapshot(sim);
    zero_crossing_function(&sim->time, sim->states, zeroCrossingStart.data());
    double r = search_zero_crossing(t, tout, lookahead_steps, min_step);
    snapshot->restore(sim);
    sim->time = t;
    // The snapshot holds only its seven arrays, so the model is evaluated again at t, and
    // zeroCrossingStart is refilled from that state.
    functionODE();
    zero_crossing_function(&sim->time, sim->states, zeroCrossingStart.data());
    return r;
}

// Probes n points with Euler steps and, at the first sign change, searches again between the last
// two points. The result is the right end of the final bracket, once that is shorter than 100 *
// min_step. Signs are compared with zeroCrossingStart at every depth.
double SolverInterface::search_zero_crossing(double t0, double t1, int n, double min_step) {
    const double d = t1 - t0;
    if (100.0 * min_step > std::fabs(d)) return t1;
    ModelSnapshotPtr work = makeModelSnapshot(sim);
    double tPrev = t0;
    const size_t nz = count(sim->nZeroCrossings);
    for (int i = 0; i < n; ++i) {
        // Probes crowd towards t0: with n = 7 the fractions of d run from about 0.032 through
        // 0.057 up to 1.
        const float exponent = static_cast<float>(4.0 * (i + 1) / n);
        const float f = std::exp(exponent) / std::exp(4.0f);
        const double ti = t0 + static_cast<double>(f) * d;
        // Captured before the move, so a restore leads back to tPrev.
        work->capture(sim);
        for (int j = 0; j < sim->nStates; ++j)
            sim->states[j] += (ti - tPrev) * sim->statesDerivatives[j];
        sim->time = ti;
        zero_crossing_function(&ti, sim->states, zeroCrossingEnd.data());
        bool changed = false;
        for (size_t k = 0; k < nz && !changed; ++k) {
            const double s = zeroCrossingStart[k];
            const double e = zeroCrossingEnd[k];
            // Reaching exactly 0 counts too, as from 0.5 to 0.
            changed = (s <= 0.0 && e >= 0.0) || (s >= 0.0 && e <= 0.0);
        }
        if (changed) {
            work->restore(sim);
            sim->time = tPrev;
            // Freed before recursing, so nested searches don't pile up snapshots.
            work.reset();
            return search_zero_crossing(tPrev, ti, n > 2 ? n - 1 : n, min_step);
        }
        tPrev = ti;
    }
    return t1;
}

// Reuses the existing buffers, so the model's array sizes must not have grown since the snapshot
// was made.
void ModelSnapshot::capture(const SimulationData* sim) {
    copyInto(states, sim->states, sim->nStates);
    copyInto(statesDerivatives, sim->statesDerivatives, sim->nStates);
    copyInto(algebraics, sim->algebraics, sim->nAlgebraics);
    copyInto(parameters, sim->parameters, sim->nParameters);
    copyInto(inputVars, sim->inputVars, sim->nInputs);
    copyInto(outputVars, sim->outputVars, sim->nOutputs);
    copyInto(zeroCrossingValues, sim->zeroCrossingValues, sim->nZeroCrossings);
}

void ModelSnapshot::restore(SimulationData* sim) const {
    copyInto(sim->states, states, sim->nStates);
    copyInto(sim->statesDerivatives, statesDerivatives, sim->nStates);
    copyInto(sim->algebraics, algebraics, sim->nAlgebraics);
    copyInto(sim->parameters, parameters, sim->nParameters);
    copyInto(sim->inputVars, inputVars, sim->nInputs);
    copyInto(sim->outputVars, outputVars, sim->nOutputs);
    copyInto(sim->zeroCrossingValues, zeroCrossingValues, sim->nZeroCrossings);
}

void deleteModelSnapshot(ModelSnapshot* snapshot) {
    if (snapshot == nullptr) return;
    delete[] snapshot->states;
    delete[] snapshot->statesDerivatives;
    delete[] snapshot->algebraics;
    delete[] snapshot->parameters;
    delete[] snapshot->inputVars;
    delete[] snapshot->outputVars;
    delete[] snapshot->zeroCrossingValues;
    delete snapshot;
}

ModelSnapshotPtr makeModelSnapshot(const SimulationData* sim) {
    // Value-initialised, so the pointers not yet filled are null if a later allocation throws.
    ModelSnapshotPtr snapshot(new ModelSnapshot{});
    snapshot->states = allocateCopy(sim->states, sim->nStates);
    snapshot->statesDerivatives = allocateCopy(sim->statesDerivatives, sim->nStates);
    snapshot->algebraics = allocateCopy(sim->algebraics, sim->nAlgebraics);
    snapshot->parameters = allocateCopy(sim->parameters, sim->nParameters);
    snapshot->inputVars = allocateCopy(sim->inputVars, sim->nInputs);
    snapshot->outputVars = allocateCopy(sim->outputVars, sim->nOutputs);
    snapshot->zeroCrossingValues = allocateCopy(sim->zeroCrossingValues, sim->nZeroCrossings);
    return snapshot;
}

// Scales by nominal size: tolerance 1e-6 and nominal -200 give 2e-4. A nominal of 0 counts as 1,
// since it would otherwise give a zero tolerance.
void computeAbsoluteTolerances(const SimulationData* sim, double tolerance, double* atol) {
    for (int i = 0; i < sim->nStates; ++i) {
        double nominal = sim->statesNominal != nullptr ? sim->statesNominal[i] : 1.0;
        if (nominal == 0.0) nominal = 1.0;
        atol[i] = tolerance * std::fabs(nominal);
    }
}

// The caller owns the result and frees it with delete[]; unlike allocateCopy, n = 0 gives a
// non-null empty array.
double* copyDoubleArray(const double* source, size_t n) {
    double* a = new double[n];
    if (n > 0) std::memcpy(a, source, n * sizeof(double));
    return a;
}
