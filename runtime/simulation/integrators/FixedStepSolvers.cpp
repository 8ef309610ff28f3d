#include "runtime/simulation/integrators/FixedStepSolvers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "Kernel/c_runtime/ExitCodes.h"
#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "runtime/files/SimulationSettings.h"
#include "runtime/simulation/integrators/IntegratorCallbacks.h"

namespace {

// Ten times the double epsilon: the relative floor of the bisection.
constexpr double BISECTION_RELATIVE_TOLERANCE = 2.220446049250313e-15;

size_t count(int n) {
    return n > 0 ? static_cast<size_t>(n) : 0;
}

// The divergence check of the fixed steps. A step beyond the rule's
// stability multiplies the rates of change of the modes it cannot hold by
// the rule's amplification, |R(h lambda)| > 1, at every step. A step within
// it leaves a fast mode's rate at the step's end no larger than at its
// start, and a state that grows at a bounded rate (an angle driven by a
// bounded speed) never raises its rate, however far the state runs. A
// step's rate is the largest change that the derivatives would make within
// the step, relative to each state's magnitude at the step's start (at
// least the run's scale). A step whose end rate reaches SIGNIFICANT_RATE, a
// state moved by its own magnitude within one step, raises the rate by the
// factor of its end rate over its start rate, the start rate taken as at
// least RATE_FLOOR so that rounding in the derivatives of states at rest is
// no rate. The factors of consecutive raising steps multiply; beyond
// RATE_GROWTH_LIMIT the run ends.
constexpr double SIGNIFICANT_RATE = 1.0;
constexpr double RATE_FLOOR = 1e-3;
constexpr double RATE_GROWTH_LIMIT = 1e3;

// The largest magnitude among the n values (0 for none).
double largestMagnitude(const double* values, size_t n) {
    double largest = 0.0;
    for (size_t i = 0; i < n; ++i) largest = std::max(largest, std::fabs(values[i]));
    return largest;
}

}  // namespace

// ---------------------------------------------------------------------------
// Update rules
// ---------------------------------------------------------------------------

FixedStepStateUpdateFcn::~FixedStepStateUpdateFcn() = default;

int FixedStepStateUpdateFcn::initialize(const SimulationSettings*) {
    return 0;
}

void ExplicitEulerStateUpdateFcn::update(const double*, const double* h, const double* x0,
                                         const double* xdot0) {
    SimulationData* s = sim;
    for (int i = 0; i < s->nStates; ++i) s->states[i] = x0[i] + *h * xdot0[i];
}

void HeunStateUpdateFcn::update(const double* t_end, const double* h, const double* x0,
                                const double* xdot0) {
    SimulationData* s = sim;
    for (int i = 0; i < s->nStates; ++i) s->states[i] = x0[i] + *h * xdot0[i];
    s->time = *t_end;
    functionODE();
    const double* f = s->statesDerivatives;
    for (int i = 0; i < s->nStates; ++i) s->states[i] = x0[i] + (*h / 2.0) * (f[i] + xdot0[i]);
}

RK4StateUpdateFcn::RK4StateUpdateFcn(SimulationData* sim)
    : FixedStepStateUpdateFcn(sim), k2(count(sim->nStates), 0.0), k3(count(sim->nStates), 0.0) {}

void RK4StateUpdateFcn::update(const double* t_end, const double* h, const double* x0,
                               const double* xdot0) {
    SimulationData* s = sim;
    const int n = s->nStates;
    const double* k1 = xdot0;
    const double half = *h / 2.0;
    const double tHalf = *t_end - half;

    for (int i = 0; i < n; ++i) s->states[i] = x0[i] + half * k1[i];
    s->time = tHalf;
    functionODE();
    for (int i = 0; i < n; ++i) k2[i] = s->statesDerivatives[i];

    for (int i = 0; i < n; ++i) s->states[i] = x0[i] + half * k2[i];
    s->time = tHalf;
    functionODE();
    for (int i = 0; i < n; ++i) k3[i] = s->statesDerivatives[i];

    for (int i = 0; i < n; ++i) s->states[i] = x0[i] + *h * k3[i];
    s->time = *t_end;
    functionODE();
    const double* k4 = s->statesDerivatives;

    for (int i = 0; i < n; ++i)
        s->states[i] = x0[i] + (*h / 6.0) * (((2.0 * k2[i] + k1[i]) + 2.0 * k3[i]) + k4[i]);
}

// ---------------------------------------------------------------------------
// FixedStepSolver
// ---------------------------------------------------------------------------

FixedStepSolver::FixedStepSolver(SimulationData* sim, FixedStepStateUpdateFcn* updateFcn,
                                 SimulationSettings* settings)
    : SolverInterface(sim, settings), updateFcn(updateFcn) {}

FixedStepSolver::~FixedStepSolver() = default;

int FixedStepSolver::initialize() {
    SimulationData* s = sim;
    if (settings->outputAllSteps) {
        logMessage(s->sink, LOG_ERROR, LOG_GENERAL, LOG_STARRED_TIME, s->time,
                   "Fixed step solvers does not support automatic number of interpolation "
                   "points.");
        return EXIT_INVALID_SETTINGS;
    }
    const size_t n = count(s->nStates);
    const size_t nz = count(s->nZeroCrossings);
    x0.assign(n, 0.0);
    xdot0.assign(n, 0.0);
    zcStart.assign(nz, 0.0);
    zcEnd.assign(nz, 0.0);
    rootInfo.assign(nz, ROOT_NONE);
    if (nz > 0 && settings->eventDetectionEnabled) {
        // The snapshots of the event localisation take their buffers here,
        // so that the steps allocate nothing.
        stepStart.take(s);
        eventValues.take(s);
        eventRootInfo.assign(nz, ROOT_NONE);
    }
    return updateFcn->initialize(settings);
}

void FixedStepSolver::start() {}

bool FixedStepSolver::zero_crossing_changed() {
    bool changed = false;
    for (size_t i = 0; i < rootInfo.size(); ++i) {
        const double s = zcStart[i];
        const double e = zcEnd[i];
        if (s < 0.0 && e >= 0.0) {
            rootInfo[i] = ROOT_UPWARD;
            changed = true;
        } else if (s > 0.0 && e <= 0.0) {
            rootInfo[i] = ROOT_DOWNWARD;
            changed = true;
        } else {
            rootInfo[i] = ROOT_NONE;
        }
    }
    return changed;
}

bool FixedStepSolver::evaluateStepTo(double t0, double t) {
    SimulationData* s = sim;
    const double target = t;
    const double h = t - t0;
    updateFcn->update(&target, &h, x0.data(), xdot0.data());
    s->time = t;
    functionODE();
    zero_crossing_function(&t, s->states, zcEnd.data());
    return zero_crossing_changed();
}

double FixedStepSolver::locate_event(double t0, double lo, double hi) {
    const double tol =
        std::max(settings->stepSize * 1e-8,
                 BISECTION_RELATIVE_TOLERANCE * std::max(std::fabs(hi), std::fabs(lo)));
    eventValues.take(sim);
    eventRootInfo = rootInfo;
    while (std::fabs(hi - lo) > tol) {
        const double mid = (hi + lo) * 0.5;
        // Each shorter step starts where the step does, with the model's
        // values at its start: the equation systems solve from the solution
        // of the operating point, not from that of the probe before, which
        // may lie on another root (a network's collapsed voltages far along
        // the step), so that a probe close to the start would find a
        // relation changed by that root alone.
        stepStart.put_back(sim);
        if (evaluateStepTo(t0, mid)) {
            hi = mid;
            eventValues.take(sim);
            eventRootInfo = rootInfo;
        } else {
            lo = mid;
        }
    }
    // The event lies at the bracket's end where a relation has changed, at
    // most tol after the crossing, with the values and the root information
    // of the step that showed the change. A point inside the bracket may lie
    // before the crossing: the event there changes no relation (or, inside a
    // relation's hysteresis band, changes it unlisted), and the step from it
    // finds the same crossing again.
    eventValues.put_back(sim);
    rootInfo = eventRootInfo;
    sim->time = hi;
    return hi;
}

// A step that ends at states or derivatives that are no numbers ends the
// run: every later step and output point would be no number either.
void FixedStepSolver::check_step_result(double t0, double h, int mode) {
    const int bad = firstNonFiniteStateOrDerivative(sim);
    if (bad < 0) {
        check_step_growth(t0, h, mode != SOLVER_MODE_CONTINUE);
        return;
    }
    const double v = stateOrDerivativeValue(sim, bad);
    char text[64];
    std::snprintf(text, sizeof text, "%.17g gives a value that is not finite: ", sim->time);
    char value[32];
    std::snprintf(value, sizeof value, " = %g", v);
    failIntegration(
        sim, std::string("The step to time ") + text + stateOrDerivativeName(sim, bad) + value,
        EXIT_SYSTEM_FAILURE);
}

// A fixed step beyond the rule's stability does not always end in values
// that are no numbers: where the model's own equations bound what a state's
// growth feeds, the states settle orders of magnitude beyond anything the
// model holds and the run writes them to its end. The rule is the one at
// RATE_GROWTH_LIMIT. A step that does not raise the rate, or any step but a
// continuation (one after a model event, which may have set the states
// anew as a limiter does), begins the product afresh. The run's scale is
// the largest magnitude among the states and their nominal values at the
// start of the first step; with every one 0, a state at 0 is not judged.
void FixedStepSolver::check_step_growth(double t0, double h, bool restart) {
    if (rateScale < 0.0)
        rateScale = std::max(largestMagnitude(x0.data(), x0.size()), largestNominal());
    size_t state = 0;
    const double start = largestRelativeChange(xdot0.data(), h, nullptr);
    const double end = largestRelativeChange(sim->statesDerivatives, h, &state);
    const double factor = end >= SIGNIFICANT_RATE ? end / std::max(start, RATE_FLOOR) : 1.0;
    if (restart || !(factor > 1.0)) {
        rateGrowth = 1.0;
        rateGrowthStart = t0;
    }
    if (!(factor > 1.0)) return;
    rateGrowth *= factor;
    if (!(rateGrowth > RATE_GROWTH_LIMIT)) return;
    const int n = sim->nStates;
    char text[640];
    std::snprintf(text, sizeof text,
                  "The step of %g s to time %.17g lies beyond the stability of %s: the steps from "
                  "time %.17g raised the largest rate of change of a state, relative to its "
                  "magnitude, by a factor of %.3g, more than %g: %s = %g. Use a shorter step "
                  "(more output intervals) or a variable-step method.",
                  h, sim->time, integrationMethodName(settings->method), rateGrowthStart,
                  rateGrowth, RATE_GROWTH_LIMIT,
                  stateOrDerivativeName(sim, n + static_cast<int>(state)),
                  sim->statesDerivatives[state]);
    failIntegration(sim, text, EXIT_SYSTEM_FAILURE);
}

double FixedStepSolver::largestRelativeChange(const double* rates, double h, size_t* state) const {
    double largest = 0.0;
    for (size_t i = 0; i < x0.size(); ++i) {
        const double magnitude = std::max(std::fabs(x0[i]), rateScale);
        if (!(magnitude > 0.0)) continue;
        const double change = std::fabs(h * rates[i]) / magnitude;
        if (change > largest) {
            largest = change;
            if (state != nullptr) *state = i;
        }
    }
    return largest;
}

double FixedStepSolver::largestNominal() const {
    if (sim->statesNominal == nullptr) return 0.0;
    return largestMagnitude(sim->statesNominal, count(sim->nStates));
}

int FixedStepSolver::step(double tout, int mode, double) {
    SimulationData* s = sim;
    const double t0 = s->time;
    const double h = tout - t0;

    refuseInvalidStart(s, integrationMethodName(settings->method));
    functionODE();
    std::copy(s->states, s->states + x0.size(), x0.begin());
    std::copy(s->statesDerivatives, s->statesDerivatives + xdot0.size(), xdot0.begin());

    const bool haveZeroCrossings = !rootInfo.empty();
    if (haveZeroCrossings) zero_crossing_function(&t0, s->states, zcStart.data());
    const bool locating = haveZeroCrossings && settings->eventDetectionEnabled;
    if (locating) stepStart.take(s);

    const double toutCopy = tout;
    updateFcn->update(&toutCopy, &h, x0.data(), xdot0.data());
    s->time = tout;
    functionODE();

    auto foldStep = [s](double size) { recordStepSize(s, size); };

    if (!haveZeroCrossings) {
        check_step_result(t0, h, mode);
        foldStep(h);
        return SOLVER_STEP_REACHED_TOUT;
    }
    zero_crossing_function(&tout, s->states, zcEnd.data());
    if (!zero_crossing_changed()) {
        s->time = tout;
        check_step_result(t0, h, mode);
        foldStep(h);
        return SOLVER_STEP_REACHED_TOUT;
    }

    // Without event detection the step is evaluated at its end once more,
    // for the root information there.
    const double te = locating ? locate_event(t0, t0, tout) : tout;
    if (!locating) evaluateStepTo(t0, te);
    s->time = te;
    check_step_result(t0, te - t0, mode);
    foldStep(te - t0);
    return SOLVER_STEP_ROOT;
}

void FixedStepSolver::get_root_info(std::vector<int>& info) {
    info = rootInfo;
}

bool FixedStepSolver::uses_tolerance() {
    return false;
}
