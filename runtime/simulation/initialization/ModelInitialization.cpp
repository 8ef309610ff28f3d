/*
 * Brings a model to its starting point: runs its initial equations, optionally adjusts the
 * non-fixed states and parameters to shrink the squared initial residuals, then saves the values
 * and reports. The unknowns travel as one vector x, non-fixed states first and then non-fixed
 * parameters, and a single objective writes x into the model and evaluates it. That objective
 * finds its model through a file-wide pointer, so each call of it has to happen inside a scope
 * object that sets the pointer. Both optimisation paths first test the guess values and stop early
 * if these already fit; otherwise they minimise and judge the final residual against a threshold.
 * The start-value functions at the end are separate from this path and copy the start arrays into
 * the working arrays.
 */
#include "runtime/simulation/initialization/ModelInitialization.h"

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "Kernel/c_runtime/EquationPartition.h"
#include "Kernel/c_runtime/ExitCodes.h"
#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "Kernel/c_runtime/UserInterrupt.h"
#include "runtime/equations/ModelReset.h"
#include "runtime/equations/ZeroCrossings.h"
#include "runtime/files/SimulationSettings.h"
#include "runtime/simulation/CallbackTrap.h"
#include "runtime/simulation/initialization/Optimizers.h"

namespace {

// Squared residuals at or below this need no optimisation.
constexpr double kFulfilledResidual = 1e-9;
// Squared residual above which the overdetermined system is inconsistent.
constexpr double kOverdeterminedThreshold = 1e-5;
// Residuals above this magnitude are listed when it is.
constexpr double kListedResidual = 1e-6;

// The first trust-region radius handed to minimizeWithNewuoa. It is an absolute distance in the
// units of x, the same for each unknown, with no scaling by the size of the variables.
constexpr double kNewuoaInitialRadius = 10.0;
// What NEWUOA sees after a model error was parked: a flat function, which
// makes it shrink its trust region and return.
constexpr double kParkedResidual = 1e10;

// The model of the running optimisation (the objective's callback form has
// no user data).
SimulationData* optimizedModel = nullptr;

// Restores the previous pointer instead of clearing it, because scopes nest:
// minimizeInitialResidualNEWUOA holds one while runSimplex opens and closes another, and still
// calls initialResidual afterwards. Being a destructor's work, the restoring also happens when the
// model throws.
class OptimizedModelScope {
public:
    explicit OptimizedModelScope(SimulationData* sim) : saved_(optimizedModel) {
        optimizedModel = sim;
    }
    ~OptimizedModelScope() { optimizedModel = saved_; }
    OptimizedModelScope(const OptimizedModelScope&) = delete;
    OptimizedModelScope& operator=(const OptimizedModelScope&) = delete;

private:
    SimulationData* saved_;
};

bool initVerbose() {
    return getVerbosity(LOG_INIT) >= LOG_VERBOSE;
}

const char* nameOf(const char* const* names, int i) {
    return names != nullptr && names[i] != nullptr ? names[i] : "?";
}

// Sizes the vector that forEachNonFixed fills, so both must apply the same test. A missing fixed
// array counts as "nothing is fixed".
int nonFixedCount(const SimulationData* sim) {
    int n = 0;
    for (int i = 0; i < sim->nStates; ++i)
        if (sim->statesFixed == nullptr || !sim->statesFixed[i]) ++n;
    for (int i = 0; i < sim->nParameters; ++i)
        if (sim->parametersFixed == nullptr || !sim->parametersFixed[i]) ++n;
    return n;
}

// Visits the non-fixed states, then the non-fixed parameters, in vector order.
template <typename Visit>
void forEachNonFixed(SimulationData* sim, Visit&& visit) {
    // k is the position in x and runs on from states to parameters. With three states of which the
    // second is fixed, and one free parameter, x[0] is states[0], x[1] is states[2] and x[2] is
    // parameters[0].
    int k = 0;
    for (int i = 0; i < sim->nStates; ++i)
        if (sim->statesFixed == nullptr || !sim->statesFixed[i]) visit(k++, sim->states[i]);
    for (int i = 0; i < sim->nParameters; ++i)
        if (sim->parametersFixed == nullptr || !sim->parametersFixed[i])
            visit(k++, sim->parameters[i]);
}

void logInitial(const SimulationData* sim, const char* format, double value) {
    logMessage(sim->sink, LOG_NORMAL, LOG_INIT, LOG_STARRED_TIME, sim->time, format, value);
}

// NEWUOA's objective: initialResidual, with anything the model throws parked
// in the trap.
struct NewuoaObjective {
    CallbackTrap trap;
};

// Exceptions must not unwind through the optimiser's own frames, so the trap holds them until
// minimizeInitialResidualNEWUOA rethrows. The const_cast only serves the signature shared with the
// simplex; initialResidual reads x and does not write it.
double newuoaObjective(void* data, long n, const double* x) {
    NewuoaObjective* objective = static_cast<NewuoaObjective*>(data);
    double f = kParkedResidual;
    int count = static_cast<int>(n);
    objective->trap.run([&] { initialResidual(&count, const_cast<double*>(x), &f); });
    return objective->trap.parked() ? kParkedResidual : f;
}

// The simplex of the optimisation branch; returns MINIM's fault code and the
// final value in *f.
int runSimplex(SimulationData* sim, int n, double* x, double* f) {
    OptimizedModelScope scope(sim);
    return minimizeWithSimplex(initialResidual, n, x, f, initVerbose());
}

// The residual at the start point: true after the message when it needs no
// optimisation, false after logging its value otherwise.
bool fulfilledAtGuess(SimulationData* sim, int n, double* x, const char* fulfilled) {
    OptimizedModelScope scope(sim);
    double f = 0.0;
    initialResidual(&n, x, &f);
    // f is a sum of squares: two residuals of 2e-5 give 8e-10 and count as fulfilled. A NaN fails
    // the comparison and goes on to the optimiser. A model without extra values yields 0 and ends
    // here.
    if (std::fabs(f) <= kFulfilledResidual) {
        logMessage(sim->sink, LOG_NORMAL, LOG_INIT, LOG_STARRED_TIME, sim->time, "%s", fulfilled);
        return true;
    }
    logInitial(sim, "Initial residual for guess values is %g", f);
    return false;
}

// initializeModel clears this flag in both partitions before it starts, so a block listed here was
// marked during the present initialisation.
void warnMixedBlocks(SimulationData* sim, const EquationPartition& partition, int number) {
    for (size_t i = 0; i < partition.flagCount; ++i) {
        if ((partition.blockFlags[i] & BLOCK_FLAG_NOT_CONVERGED) == 0) continue;
        logMessage(sim->sink, LOG_WARNING, LOG_EVENT, LOG_TIME, sim->time,
                   "[%s:b%zu] Mixed block did not converge during initialization.",
                   partitionName(number), i);
    }
}

}  // namespace

void initializeModel(SimulationData* sim, int method) {
    // Must come before the initial equations run, otherwise marks left from an earlier run would
    // be reported as failures of this one.
    sim->initPartition.clear_block_flags(BLOCK_FLAG_NOT_CONVERGED);
    sim->odePartition.clear_block_flags(BLOCK_FLAG_NOT_CONVERGED);
    sim->mixedNotConverged = 0;

    sim->discreteMode = 1;
    sim->firstEvaluation = 0;
    initial_function();
    // The optimiser starts from the values the initial equations have just produced, and it runs
    // while discreteMode is still 1.
    if (optimize_initial_values) initializeNonFixedStates(sim, method);
    sim->discreteMode = 0;

    // Saving waits until the optimisation is over, so that the stored values belong to the final
    // states and parameters and not to the first guess.
    saveall(sim);
    savePreValues(sim);

    if (sim->mixedNotConverged) {
        warnMixedBlocks(sim, sim->initPartition, PARTITION_INIT);
        warnMixedBlocks(sim, sim->odePartition, PARTITION_ODE);
    }

    LogStream text(sim->sink, LOG_NORMAL, LOG_INIT, LOG_TIME, sim->time);
    text << "Initialization of states:";
    for (int i = 0; i < sim->nStates; ++i)
        text << "\n\t" << nameOf(sim->statesNames, i) << " = " << sim->states[i];
}

void initializeNonFixedStates(SimulationData* sim, int method) {
    const int n = nonFixedCount(sim);
    if (initVerbose()) {
        LogStream text(sim->sink, LOG_VERBOSE, LOG_INIT, LOG_TIME, sim->time);
        text << "Fixed attribute for states:";
        for (int i = 0; i < sim->nStates; ++i)
            text << "\n\t" << nameOf(sim->statesNames, i) << " (fixed = "
                 << (sim->statesFixed != nullptr && sim->statesFixed[i] ? "true" : "false") << ")";
    }
    logMessage(sim->sink, LOG_VERBOSE, LOG_INIT, LOG_STARRED_TIME, sim->time,
               "Number of non-fixed variables: %d", n);
    // Returning here keeps an empty vector away from the optimisers; minim_ answers fewer than one
    // variable with a fault code.
    if (n == 0) {
        logMessage(sim->sink, LOG_VERBOSE, LOG_INIT, LOG_STARRED_TIME, sim->time,
                   "No initial values to calculate.");
        return;
    }
    std::vector<double> x(static_cast<size_t>(n));
    forEachNonFixed(sim, [&x](int k, double& value) { x[k] = value; });
    if (method == 0 || method == INITIALIZATION_METHOD_NEWUOA)
        minimizeInitialResidualNEWUOA(sim, n, x.data());
    else if (method == INITIALIZATION_METHOD_SIMPLEX)
        minimizeInitialResidualSimplex(sim, n, x.data());
}

// Each call leaves the model at x, with extraValues holding the residuals of that point;
// checkOverdeterminedResidual relies on this when it lists them. The interrupt check comes first,
// so a pending interrupt is noticed before another model evaluation is spent.
int initialResidual(int* n, double* x, double* f) {
    checkUserInterrupt();
    SimulationData* sim = optimizedModel;
    forEachNonFixed(sim, [x, n](int k, double& value) {
        if (k < *n) value = x[k];
    });
    sim->evaluatingOutputs = 0;
    functionODE();
    functionDAE_output();
    functionDAE_output2();
    sim->evaluatingOutputs = 1;
    overdetermined_initial_residuals();
    double sum = 0.0;
    for (int i = 0; i < sim->nExtraValues; ++i) sum += sim->extraValues[i] * sim->extraValues[i];
    *f = sum;
    logInitial(sim, "Initial residual: %g", sum);
    return 0;
}

void minimizeInitialResidualNEWUOA(SimulationData* sim, int n, double* x) {
    if (fulfilledAtGuess(
            sim, n, x, "Initial equations fulfilled for guess values, no initialization required"))
        return;
    // The scope inside fulfilledAtGuess has already ended, so the pointer has to be set again for
    // the minimisation and for the closing evaluation.
    OptimizedModelScope scope(sim);
    if (n >= 2) {
        NewuoaObjective objective;
        const bool finished =
            minimizeWithNewuoa(newuoaObjective, &objective, n, x, kNewuoaInitialRadius);
        // An exception parked by the trap goes first: it is the model's own error and takes
        // precedence over the report of an interrupt.
        objective.trap.rethrow_if_any();
        if (!finished) throwUserInterrupt();
    } else {
        // NEWUOA needs two unknowns at least; one is left to the simplex.
        logMessage(sim->sink, LOG_VERBOSE, LOG_INIT, LOG_STARRED_TIME, sim->time,
                   "One non-fixed variable: using the simplex instead of NEWUOA.");
        double simplexValue = 0.0;
        runSimplex(sim, n, x, &simplexValue);
    }
    // The optimiser's last trial need not be the point it returns. Evaluating once more puts the
    // model at x and makes extraValues match the f that is checked.
    double f = 0.0;
    initialResidual(&n, x, &f);
    checkOverdeterminedResidual(sim, f);
}

void minimizeInitialResidualSimplex(SimulationData* sim, int n, double* x) {
    if (fulfilledAtGuess(
            sim, n, x, "Initial equations fulfilled for guess values, no initialization required."))
        return;
    double value = 0.0;
    // No further evaluation is needed on this path: the simplex's finish() evaluates the best
    // point again if the last evaluation was elsewhere, so model, extraValues and value agree.
    const int fault = runSimplex(sim, n, x, &value);
    // In minim_, 1 means the evaluation limit was reached, 2 comes from the quadratic fit, 3 from
    // fewer than one variable and 4 from a loop count below 1.
    switch (fault) {
        case 0: checkOverdeterminedResidual(sim, value); return;
        case 1:
            throw TerminateSimulationException(sim->time,
                                               "In initialization. Solver iterated " +
                                                   std::to_string(SIMPLEX_MAX_EVALUATIONS) +
                                                   " times without finding a solution.",
                                               EXIT_INITIALIZATION_FAILED);
        case 2:
            throw TerminateSimulationException(
                sim->time, "In initialization. Inconsistent initial conditions.",
                EXIT_INITIALIZATION_FAILED);
        case 3:
            throw TerminateSimulationException(
                sim->time, "In initialization. Number of initial values to calculate < 1.",
                EXIT_INITIALIZATION_FAILED);
        case 4:
            throw TerminateSimulationException(sim->time,
                                               "In initialization. Internal error, NLOOP < 1.",
                                               EXIT_INITIALIZATION_FAILED);
        default:
            throw TerminateSimulationException(
                sim->time, "NELMEAD returned with unrecognized IFAULT: " + std::to_string(fault),
                EXIT_INITIALIZATION_FAILED);
    }
}

void checkOverdeterminedResidual(SimulationData* sim, double f) {
    // A single residual of 0.003 gives 9e-6 and passes; 0.004 gives 1.6e-5 and is refused. The
    // list below reads extraValues, so f must stem from the latest evaluation.
    if (f <= kOverdeterminedThreshold) return;
    std::ostringstream text;
    text << "Overdetermined initialization residual norm squared exceeds "
         << kOverdeterminedThreshold << " threshold: " << f;
    for (int i = 0; i < sim->nExtraValues; ++i)
        if (std::fabs(sim->extraValues[i]) > kListedResidual)
            text << "\n\tresidual[" << i << "] = " << sim->extraValues[i];
    logText(sim->sink, LOG_ERROR, LOG_INIT, LOG_STARRED_TIME, sim->time, text.str().c_str());
    throw TerminateSimulationException(
        sim->time, "Overdetermined system of initial equations is inconsistent.",
        EXIT_NONLINEAR_SYSTEM_FAILED);
}

bool applyStartValues(SimulationData* sim) {
    auto copy = [](double* to, const double* from, int n) {
        if (to != nullptr && from != nullptr && n > 0)
            std::memcpy(to, from, sizeof(double) * static_cast<size_t>(n));
    };
    copy(sim->states, sim->statesStart, sim->nStates);
    copy(sim->algebraics, sim->algebraicsStart, sim->nAlgebraics);
    copy(sim->parameters, sim->parametersStart, sim->nParameters);
    copy(sim->inputVars, sim->inputsStart, sim->nInputs);
    // String variables live in fixed buffers of STRING_VARIABLE_SIZE
    // characters; the start texts are copied into them.
    if (sim->stringAlgebraics != nullptr) {
        for (int i = 0; i < sim->nStringAlgebraics; ++i) {
            const char* start =
                sim->stringAlgebraicsStart != nullptr ? sim->stringAlgebraicsStart[i] : nullptr;
            const size_t length = start != nullptr ? std::strlen(start) : 0;
            // A start text that is too long is cut to leave room for the terminator, and a missing
            // one gives an empty string. String parameters are treated more strictly below.
            const size_t kept = length < STRING_VARIABLE_SIZE ? length : STRING_VARIABLE_SIZE - 1;
            if (kept > 0) std::memcpy(sim->stringAlgebraics[i], start, kept);
            sim->stringAlgebraics[i][kept] = '\0';
        }
    }
    if (sim->stringParameters != nullptr && sim->stringParametersStart != nullptr) {
        for (int i = 0; i < sim->nStringParameters; ++i) {
            const char* start = sim->stringParametersStart[i];
            // Without a start text the parameter keeps its present content.
            if (start == nullptr) continue;
            const size_t length = std::strlen(start);
            if (length >= STRING_VARIABLE_SIZE) {
                logMessage(sim->sink, LOG_ERROR, LOG_INIT, LOG_STARRED_TIME, sim->time,
                           "String parameter value exceeds maximum string length (%zu): %s",
                           STRING_VARIABLE_SIZE, start);
                // The numeric arrays, the string variables and the earlier string parameters have
                // already been overwritten at this point; nothing is rolled back.
                return false;
            }
            // The extra character is the terminator, which the length check above has left room
            // for.
            std::memcpy(sim->stringParameters[i], start, length + 1);
        }
    }
    return true;
}

bool resetToStartValues(SimulationData* sim) {
    // On failure the event data stays untouched.
    if (!applyStartValues(sim)) return false;
    resetEventData(sim);
    return true;
}

const char* loadResource(const char* text) {
    return load_resource(text);
}
