/*
 * Compares values of the simulation data with their minimum and maximum, creates one exception at
 * the first value out of range, adds later violations to it and throws it only after the last
 * comparison.
 */
#include "runtime/equations/MinMaxChecks.h"

#include <memory>

#include "Kernel/c_runtime/SimulationData.h"
#include "Kernel/c_runtime/SimulationExceptions.h"

namespace {

// Both bounds are inclusive: with limits 0 and 1 the value 1 passes. A NaN is not reported, since
// both comparisons with it are false.
bool violates(double v, double min, double max) {
    return v < min || v > max;
}

}  // namespace

void collectStateViolations(SimulationData* sim) {
    if (!sim->checkMinMax) return;
    std::unique_ptr<StatesMinMaxViolationSimulationException> e;
    for (int i = 0; i < sim->nStates; ++i) {
        const double v = sim->states[i];
        if (!violates(v, sim->statesMin[i], sim->statesMax[i])) continue;
        if (!e) e.reset(new StatesMinMaxViolationSimulationException(sim->time));
        e->add_violation(v, sim->statesMin[i], sim->statesMax[i], sim->statesNames[i]);
    }
    // Thrown as a pointer: release gives up ownership, so the exception outlives this function and
    // belongs to the handler.
    if (e) throw e.release();
}

void collectInitializationViolations(SimulationData* sim) {
    if (!sim->checkMinMax) return;
    std::unique_ptr<InitializationMinMaxViolationSimulationException> e;
    auto add = [&](bool isParameter, double v, double min, double max, const char* name) {
        if (!violates(v, min, max)) return;
        if (!e) e.reset(new InitializationMinMaxViolationSimulationException(sim->time));
        e->add_violation(isParameter, v, min, max, name);
    };
    for (int i = 0; i < sim->nStates; ++i) {
        add(false, sim->states[i], sim->statesMin[i], sim->statesMax[i], sim->statesNames[i]);
    }
    for (int i = 0; i < sim->nParameters; ++i) {
        add(true, sim->parameters[i], sim->parametersMin[i], sim->parametersMax[i],
            sim->parametersNames[i]);
    }
    if (e) throw e.release();
}
