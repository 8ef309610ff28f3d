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

// How far beyond their yardstick the states of a fixed-step run may grow.
// A step far beyond a rule's stability multiplies the fast modes by the
// rule's amplification at every step (explicit Euler at h*lambda = -600:
// 600 a step), so that the states pass ten thousand times their magnitude at
// the start within two steps, or, where the model's equations bound what
// the growth feeds (an angle that only enters through its sine), within
// seconds. Sound runs stay well below it, a step beyond a limited lag's
// stability and a machine that falls out of step among them (the model runs'
// tests hold their figures).
constexpr double STEP_GROWTH_LIMIT = 1e4;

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
    const double end = hi;
    bool moved = false;
    while (std::fabs(hi - lo) > tol) {
        const double mid = (hi + lo) * 0.5;
        if (evaluateStepTo(t0, mid)) {
            hi = mid;
            moved = true;
        } else {
            lo = mid;
        }
    }
    const double te = moved ? (hi + lo) * 0.5 : end;
    sim->time = te;
    return te;
}

// A step that ends at states or derivatives that are no numbers ends the
// run: every later step and output point would be no number either.
void FixedStepSolver::check_step_result(double h) {
    const double start = largestMagnitude(x0.data(), x0.size());
    const int bad = firstNonFiniteStateOrDerivative(sim);
    if (bad < 0) {
        check_step_growth(h, start);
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
// model holds and the run writes them to its end. The yardstick is the
// largest magnitude among the states and their nominal values at the start
// of the first step; a model event between two steps that raised the states
// raises it, so that only the integration's growth is judged. A run that
// starts with every state and nominal value at 0 has no yardstick.
void FixedStepSolver::check_step_growth(double h, double start) {
    if (growthYardstick < 0.0)
        growthYardstick = std::max(start, largestNominal());
    else if (start > lastEndMagnitude)
        growthYardstick = std::max(growthYardstick, start);
    const size_t n = count(sim->nStates);
    lastEndMagnitude = largestMagnitude(sim->states, n);
    if (!(growthYardstick > 0.0) || !(lastEndMagnitude > STEP_GROWTH_LIMIT * growthYardstick))
        return;
    size_t largest = 0;
    for (size_t i = 1; i < n; ++i)
        if (std::fabs(sim->states[i]) > std::fabs(sim->states[largest])) largest = i;
    char text[512];
    std::snprintf(text, sizeof text,
                  "The step of %g s to time %.17g lies beyond the stability of %s: the states grew "
                  "to more than %g times their largest magnitude at the start (%g): %s = %g. Use a "
                  "shorter step (more output intervals) or a variable-step method.",
                  h, sim->time, integrationMethodName(settings->method), STEP_GROWTH_LIMIT,
                  growthYardstick, stateOrDerivativeName(sim, static_cast<int>(largest)),
                  sim->states[largest]);
    failIntegration(sim, text, EXIT_SYSTEM_FAILURE);
}

double FixedStepSolver::largestNominal() const {
    if (sim->statesNominal == nullptr) return 0.0;
    return largestMagnitude(sim->statesNominal, count(sim->nStates));
}

int FixedStepSolver::step(double tout, int, double) {
    SimulationData* s = sim;
    const double t0 = s->time;
    const double h = tout - t0;

    refuseInvalidStart(s, integrationMethodName(settings->method));
    functionODE();
    std::copy(s->states, s->states + x0.size(), x0.begin());
    std::copy(s->statesDerivatives, s->statesDerivatives + xdot0.size(), xdot0.begin());

    const bool haveZeroCrossings = !rootInfo.empty();
    if (haveZeroCrossings) zero_crossing_function(&t0, s->states, zcStart.data());

    const double toutCopy = tout;
    updateFcn->update(&toutCopy, &h, x0.data(), xdot0.data());
    s->time = tout;
    functionODE();

    auto foldStep = [s](double size) { recordStepSize(s, size); };

    if (!haveZeroCrossings) {
        check_step_result(h);
        foldStep(h);
        return SOLVER_STEP_REACHED_TOUT;
    }
    zero_crossing_function(&tout, s->states, zcEnd.data());
    if (!zero_crossing_changed()) {
        s->time = tout;
        check_step_result(h);
        foldStep(h);
        return SOLVER_STEP_REACHED_TOUT;
    }

    double te = tout;
    if (settings->eventDetectionEnabled) te = locate_event(t0, t0, tout);
    evaluateStepTo(t0, te);
    s->time = te;
    check_step_result(te - t0);
    foldStep(te - t0);
    return SOLVER_STEP_ROOT;
}

void FixedStepSolver::get_root_info(std::vector<int>& info) {
    info = rootInfo;
}

bool FixedStepSolver::uses_tolerance() {
    return false;
}
