/*
 * Turns relations into signed crossing functions, finds events by comparing model values with
 * stored ones, and saves and restores those values around event handling. The event data holds two
 * separate sets: the copies, against which change detection compares, and the saved values, which
 * can be written back to the model. Detection of variable changes never refreshes the copies, so a
 * caller has to store them between passes, whereas zero-crossing detection moves its new values to
 * the old ones itself. Model-value comparisons are tolerant, using the epsilon of the simulation
 * data.
 */
#include "runtime/equations/ZeroCrossings.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/NumericUtilities.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "runtime/equations/TimeEvents.h"

namespace {

// Clamps negative counts to 0; a plain cast would turn -1 into a huge size for memset, memcpy or
// an allocation.
size_t count(int n) {
    return n > 0 ? static_cast<size_t>(n) : 0;
}

void zero(double* a, int n) {
    if (a != nullptr && n > 0) std::memset(a, 0, count(n) * sizeof(double));
}

// An absent array on either side makes this a no-op, so optional arrays need no check at the call.
// The ranges must not overlap, because memcpy is used.
void copyValues(double* to, const double* from, int n) {
    if (to != nullptr && from != nullptr && n > 0) std::memcpy(to, from, count(n) * sizeof(double));
}

double epsilonOf(const SimulationData* sim) {
    return sim->numericSettings != nullptr ? sim->numericSettings->comparisonEpsilon : 0x1p-52;
}

double hysteresisOf(const SimulationData* sim) {
    return sim->numericSettings != nullptr ? sim->numericSettings->eventHysteresisEpsilon : 1e-10;
}

// Without an attribute table every variable has no bits set: none counts as discrete or input, and
// the non-discrete copies then take them all.
int32_t attributesOf(const SimulationData* sim, int i) {
    return sim->algebraicsAttributes != nullptr ? sim->algebraicsAttributes[i] : 0;
}

bool isDiscrete(const SimulationData* sim, int i) {
    return (attributesOf(sim, i) & ATTRIBUTE_DISCRETE) != 0;
}

const char* nameOf(const char* const* names, int i) {
    return names != nullptr && names[i] != nullptr ? names[i] : "?";
}

bool differs(const SimulationData* sim, double a, double b) {
    return !almostEqual(a, b, epsilonOf(sim));
}

// A missing array counts as no difference, not as a change.
bool anyDiffers(const SimulationData* sim, const double* a, const double* b, int n) {
    if (a == nullptr || b == nullptr) return false;
    for (int i = 0; i < n; ++i)
        if (differs(sim, a[i], b[i])) return true;
    return false;
}

// Logs and reports the variables of the attribute mask that differ from
// their copies.
bool detectChangeEvents(SimulationData* sim, int32_t mask) {
    EventData* data = sim->eventData;
    if (data == nullptr || sim->algebraics == nullptr) return false;
    bool found = false;
    for (int i = 0; i < sim->nAlgebraics; ++i) {
        if ((attributesOf(sim, i) & mask) == 0) continue;
        if (!differs(sim, sim->algebraics[i], data->algebraicsCopy[i])) continue;
        logMessage(sim->sink, LOG_VERBOSE, LOG_EVENT, LOG_TIME, sim->time,
                   "New event triggered by input variable %s. Previous value = %g, new value = %g.",
                   nameOf(sim->algebraicsNames, i), data->algebraicsCopy[i], sim->algebraics[i]);
        found = true;
    }
    return found;
}

void copyNonDiscrete(const SimulationData* sim, double* to, const double* from) {
    if (to == nullptr || from == nullptr) return;
    for (int i = 0; i < sim->nAlgebraics; ++i)
        if (!isDiscrete(sim, i)) to[i] = from[i];
}

}  // namespace

// The queue and the delay lines are process-wide, so they are emptied even when this simulation
// has no event data.
void resetEventData(SimulationData* sim) {
    EventData* data = sim->eventData;
    if (data != nullptr) {
        zero(data->statesCopy, sim->nStates);
        zero(data->derivativesCopy, sim->nStates);
        zero(data->algebraicsCopy, sim->nAlgebraics);
        zero(data->savedStates, sim->nStates);
        zero(data->savedDerivatives, sim->nStates);
        zero(data->savedAlgebraics, sim->nAlgebraics);
        zero(data->zeroCrossingsNew, sim->nZeroCrossings);
        zero(data->zeroCrossingsOld, sim->nZeroCrossings);
    }
    timeEventQueue().clear();
    delayLines().clear();
}

// ---------------------------------------------------------------------------
// Zero crossings
// ---------------------------------------------------------------------------

double relationZeroCrossing(SimulationData* sim, double a, double b) {
    const double d = a - b;
    // With an operand of exactly zero there is no magnitude to scale by, so the difference is
    // pushed outwards by h instead. With h = 1e-10, a = 0 and b = 2e-10 give d = -2e-10 and the
    // result -3e-10; inside the band d is returned unchanged.
    if (a == 0.0 || b == 0.0) {
        const double h = hysteresisOf(sim);
        if (d <= -h) return d - h;
        if (d >= h) return d + h;
        return d;
    }
    // Divides by the mean magnitude, each operand counting as at least 0.5, so the divisor cannot
    // fall below 0.5 and the sign of d is kept. For a = 10, b = 8 this is 2 / 9, about 0.22; for
    // 0.1 and 0.2 it is -0.1 / 0.5 = -0.2.
    return d / ((std::fmax(std::fabs(a), 0.5) + std::fmax(std::fabs(b), 0.5)) * 0.5);
}

void setBooleanZeroCrossing(SimulationData* sim, size_t index, bool strict, double x) {
    const double h = hysteresisOf(sim);
    // The two forms differ only at x = 0, where the strict relation records -h and the other +h.
    // Only the side is stored, not the distance; an index out of range is ignored.
    const bool holds = strict ? (x < 0.0) : (x <= 0.0);
    if (sim->zeroCrossingValues != nullptr && index < count(sim->nZeroCrossings))
        sim->zeroCrossingValues[index] = holds ? h : -h;
}

bool detectZeroCrossingEvents(SimulationData* sim, const std::vector<int32_t>* rootInfo,
                              std::vector<int32_t>* directions) {
    const int n = sim->nZeroCrossings;
    // Sized before the early return, so the caller gets one entry per zero crossing even without
    // event data.
    if (directions != nullptr) directions->assign(count(n), ROOT_NONE);
    EventData* data = sim->eventData;
    if (n <= 0 || data == nullptr) return false;
    zero_crossing_function(&sim->time, sim->states, data->zeroCrossingsNew);
    bool found = false;
    for (int i = 0; i < n; ++i) {
        // Crossings that already have root information are left out, as are those beyond the end
        // of a short rootInfo; their direction stays ROOT_NONE. Without rootInfo all are examined.
        if (rootInfo != nullptr &&
            (static_cast<size_t>(i) >= rootInfo->size() || (*rootInfo)[i] != ROOT_NONE))
            continue;
        const double oldValue = data->zeroCrossingsOld[i];
        const double newValue = data->zeroCrossingsNew[i];
        // The old value must lie strictly on one side, so a crossing that lands on zero is
        // reported once: -1 to 0 is upward, and a following 0 to 1 is nothing. Old values zeroed
        // by resetEventData likewise yield no event.
        if (oldValue < 0.0 && newValue >= 0.0) {
            if (directions != nullptr) (*directions)[i] = ROOT_UPWARD;
            logMessage(sim->sink, LOG_VERBOSE, LOG_EVENT, LOG_TIME, sim->time,
                       "New event triggered by upward zero crossing (#%d): %s", i,
                       zero_crossing_description(i));
            found = true;
        } else if (oldValue > 0.0 && newValue <= 0.0) {
            if (directions != nullptr) (*directions)[i] = ROOT_DOWNWARD;
            logMessage(sim->sink, LOG_VERBOSE, LOG_EVENT, LOG_TIME, sim->time,
                       "New event triggered by downward zero crossing (#%d): %s", i,
                       zero_crossing_description(i));
            found = true;
        }
    }
    // Takes over the skipped crossings too, so the next call compares all of them with this
    // evaluation.
    copyValues(data->zeroCrossingsOld, data->zeroCrossingsNew, n);
    return found;
}

// ---------------------------------------------------------------------------
// Change detection
// ---------------------------------------------------------------------------

bool detectInputChangeEvents(SimulationData* sim) {
    return detectChangeEvents(sim, ATTRIBUTE_INPUT);
}

bool detectDiscreteOrInputChangeEvents(SimulationData* sim) {
    return detectChangeEvents(sim, ATTRIBUTE_DISCRETE | ATTRIBUTE_INPUT);
}

// Differences are taken against algebraicsCopy, which is not updated here; without a
// copyToEventData between passes the same change would be counted again. exhausted is only ever
// set, so the caller must initialise it to false.
bool detectDiscreteChanges(SimulationData* sim, uint8_t** counters, bool* exhausted) {
    EventData* data = sim->eventData;
    if (data == nullptr || sim->algebraics == nullptr || sim->nAlgebraics <= 0) return false;
    // Allocated zeroed on the first pass and handed back through counters. The caller keeps the
    // array for the whole iteration and releases it with delete[].
    if (*counters == nullptr) *counters = new uint8_t[count(sim->nAlgebraics)]();
    uint8_t* counter = *counters;
    bool changed = false;
    for (int i = 0; i < sim->nAlgebraics; ++i) {
        if ((attributesOf(sim, i) & (ATTRIBUTE_DISCRETE | ATTRIBUTE_INPUT)) == 0) continue;
        if (!differs(sim, sim->algebraics[i], data->algebraicsCopy[i])) continue;
        // Saturates, so that a variable that keeps changing stays exhausted.
        if (counter[i] < UINT8_MAX) counter[i] += 1;
        logMessage(
            sim->sink, LOG_VERBOSE, LOG_EVENT, LOG_TIME, sim->time,
            "Change detected in discrete-time variable %s. Previous value = %g, new value = %g.",
            nameOf(sim->algebraicsNames, i), data->algebraicsCopy[i], sim->algebraics[i]);
        // Changes in passes 1 to 5 ask for another pass; the sixth sets exhausted and no longer
        // counts as a change. Other variables can still make the result true, so both outputs have
        // to be read.
        if (counter[i] > DISCRETE_CHANGE_LIMIT) {
            *exhausted = true;
        } else {
            changed = true;
        }
    }
    return changed;
}

// ---------------------------------------------------------------------------
// Relations and edges
// ---------------------------------------------------------------------------

bool toleranceEqual(double a, double b) {
    return almostEqual(a, b, currentComparisonEpsilon());
}
// The strict relations exclude almost equal operands and the non-strict ones include them, so
// rounding noise around equality cannot make a strict relation true.
bool toleranceGreater(double a, double b) {
    return a > b && !toleranceEqual(a, b);
}
bool toleranceLess(double a, double b) {
    return a < b && !toleranceEqual(a, b);
}
bool toleranceGreaterOrEqual(double a, double b) {
    return a > b || toleranceEqual(a, b);
}
bool toleranceLessOrEqual(double a, double b) {
    return a < b || toleranceEqual(a, b);
}

// Edges exist only in discrete mode; elsewhere the result is false whatever the values. The
// comparison with 0.0 is exact, and a change from 1 to 2 is no rising edge.
bool isRisingEdge(double pre, double value) {
    SimulationData* sim = currentSimulationData;
    return sim != nullptr && sim->discreteMode && pre == 0.0 && value != 0.0;
}

// Compares exactly, without the epsilon that the change detection above uses, so even a difference
// in the last bit counts.
bool hasChanged(double value, double pre) {
    SimulationData* sim = currentSimulationData;
    return sim != nullptr && sim->discreteMode && value != pre;
}

// The mode stored for the index picks the right value, the left value or their mean: a = 4, b = 2
// give 2, 4 or 3 for modes 0, 1 and 2. An unknown mode or index yields 0.
double selectEventValue(SimulationData* sim, size_t index, double a, double b) {
    if (sim->eventValueModes == nullptr || index >= sim->nEventValueModes) return 0.0;
    switch (sim->eventValueModes[index]) {
        case 0: return b;
        case 1: return a;
        case 2: return (a + b) * 0.5;
        default: return 0.0;
    }
}

// ---------------------------------------------------------------------------
// Copies of the model values
// ---------------------------------------------------------------------------

void copyToEventData(SimulationData* sim) {
    EventData* data = sim->eventData;
    copyValues(data->statesCopy, sim->states, sim->nStates);
    copyValues(data->derivativesCopy, sim->statesDerivatives, sim->nStates);
    copyValues(data->algebraicsCopy, sim->algebraics, sim->nAlgebraics);
}

// Unlike copyToEventData, leaves the copies of discrete variables alone, so their changes can
// still be detected afterwards. Input variables without the discrete bit are refreshed, which ends
// the detection of their changes.
void storeEventCopies(SimulationData* sim) {
    EventData* data = sim->eventData;
    copyValues(data->statesCopy, sim->states, sim->nStates);
    copyValues(data->derivativesCopy, sim->statesDerivatives, sim->nStates);
    copyNonDiscrete(sim, data->algebraicsCopy, sim->algebraics);
}

void saveStatesAndDerivatives(SimulationData* sim) {
    EventData* data = sim->eventData;
    copyValues(data->savedStates, sim->states, sim->nStates);
    copyValues(data->savedDerivatives, sim->statesDerivatives, sim->nStates);
}

void saveAllValues(SimulationData* sim) {
    saveStatesAndDerivatives(sim);
    copyValues(sim->eventData->savedAlgebraics, sim->algebraics, sim->nAlgebraics);
}

// The complement of saveContinuousValues: together the two fill the same arrays as saveAllValues.
void saveDiscreteValues(SimulationData* sim) {
    EventData* data = sim->eventData;
    if (data->savedAlgebraics == nullptr || sim->algebraics == nullptr) return;
    for (int i = 0; i < sim->nAlgebraics; ++i)
        if (isDiscrete(sim, i)) data->savedAlgebraics[i] = sim->algebraics[i];
}

void saveContinuousValues(SimulationData* sim) {
    copyNonDiscrete(sim, sim->eventData->savedAlgebraics, sim->algebraics);
    saveStatesAndDerivatives(sim);
}

// Needs an earlier saveContinuousValues or saveAllValues, since the saved arrays are written back
// unchecked. Discrete variables keep their current values.
void restoreContinuousValues(SimulationData* sim) {
    EventData* data = sim->eventData;
    copyNonDiscrete(sim, sim->algebraics, data->savedAlgebraics);
    copyValues(sim->states, data->savedStates, sim->nStates);
    copyValues(sim->statesDerivatives, data->savedDerivatives, sim->nStates);
}

// Compares with the set written by copyToEventData; savedValuesDiffer does the same with the saved
// set. The two sets are stored independently, so the answers can differ.
bool eventCopiesDiffer(SimulationData* sim) {
    EventData* data = sim->eventData;
    return anyDiffers(sim, sim->states, data->statesCopy, sim->nStates) ||
           anyDiffers(sim, sim->statesDerivatives, data->derivativesCopy, sim->nStates) ||
           anyDiffers(sim, sim->algebraics, data->algebraicsCopy, sim->nAlgebraics);
}

bool savedValuesDiffer(SimulationData* sim) {
    EventData* data = sim->eventData;
    return anyDiffers(sim, sim->states, data->savedStates, sim->nStates) ||
           anyDiffers(sim, sim->statesDerivatives, data->savedDerivatives, sim->nStates) ||
           anyDiffers(sim, sim->algebraics, data->savedAlgebraics, sim->nAlgebraics);
}

// Relies on a preceding saveStatesAndDerivatives for the values to compare with. States are logged
// before derivatives, and neither loop stops early, so the log lists every change.
bool reportStateChanges(SimulationData* sim) {
    EventData* data = sim->eventData;
    bool any = false;
    for (int i = 0; i < sim->nStates; ++i) {
        if (differs(sim, sim->states[i], data->savedStates[i])) {
            logMessage(sim->sink, LOG_VERBOSE, LOG_EVENT, LOG_TIME, sim->time, "%s %g -> %g",
                       nameOf(sim->statesNames, i), data->savedStates[i], sim->states[i]);
            any = true;
        }
    }
    for (int i = 0; i < sim->nStates; ++i) {
        if (differs(sim, sim->statesDerivatives[i], data->savedDerivatives[i])) {
            logMessage(sim->sink, LOG_VERBOSE, LOG_EVENT, LOG_TIME, sim->time, "%s %g -> %g",
                       nameOf(sim->statesDerivativesNames, i), data->savedDerivatives[i],
                       sim->statesDerivatives[i]);
            any = true;
        }
    }
    return any;
}

// ---------------------------------------------------------------------------
// Re-evaluation after an external parameter change
// ---------------------------------------------------------------------------

// The change reaches the bound parameters and, through them, the continuous
// equations at the current point. The initial equations are not run again:
// they solve the operating point of the start from the current values, which
// fails to converge far from it (during a fault, say), and what they would
// leave behind, the parameters that the initialisation determined, must keep
// the values of the run's own initialisation.
void reevaluateModel(SimulationData* sim) {
    // Overwrites the saved values in the event data, so a set that a caller saved earlier for its
    // own restore is lost, apart from the discrete variables.
    saveContinuousValues(sim);
    bound_parameters(0);
    bound_variables();
    // Set only around the equations, after the bound parameters and variables they read have been
    // recomputed.
    sim->reevaluating = 1;
    try {
        functionODE();
        functionDAE_output();
        functionDAE_output2();
    } catch (...) {
        // Cleared before rethrowing, since a caller that catches the failure would otherwise go on
        // with the model still marked as re-evaluating.
        sim->reevaluating = 0;
        throw;
    }
    sim->reevaluating = 0;
    // Puts back states, derivatives and non-discrete algebraic variables. Recomputed bound
    // parameters and discrete variables are not covered by the restore and keep their new values.
    restoreContinuousValues(sim);
}
