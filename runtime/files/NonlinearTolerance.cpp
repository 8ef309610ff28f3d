#include "runtime/files/NonlinearTolerance.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "Kernel/c_runtime/ExitCodes.h"
#include "Kernel/c_runtime/Logging.h"
#include "runtime/files/SimulationSettings.h"

namespace {

// The finest value the solves reach. A torn system's solve is repeated until
// a repeat moves the solution by less than the tolerance relative to each
// unknown (and 1e-4 times it relative to the largest for those much smaller)
// or, after the initialisation, until the repeats settle within the
// tolerance times the largest unknown. The repeats' iterates carry the
// rounding of double arithmetic, tens to hundreds of DBL_EPSILON of the
// largest unknown where the system is well conditioned and more where it is
// not; at a tolerance that fine, rounding alone keeps the solver from
// reaching it or moves a repeat by more than it, and the solves give up. So
// the bound is a multiple of DBL_EPSILON and not of a model: 1e-12 is about
// 4.5e3 DBL_EPSILON, a decade above the finest value at which the solves
// were seen to end, as a margin for a system conditioned worse.
constexpr double FINEST_NONLINEAR_TOLERANCE = 1e-12;

// The coarsest value an integrator that follows a tolerance works with: its
// error test sees the solves' inexactness in every step, so that from about
// 1000 times its tolerance on, and above 3e-6 at any tolerance, it rejects
// steps for it, takes many times its evaluations and strays from its
// tolerance, or fails. Never below the finest value: no finer tolerance is
// of use to it.
constexpr double COARSEST_NONLINEAR_TOLERANCE = 3e-6;
constexpr double COARSEST_NONLINEAR_TOLERANCE_FACTOR = 1000.0;

// The coarsest value of the fixed-step methods, which take every solve as
// exact and have no error test to see its inexactness. A solve stops once
// its residual is below a quarter of the tolerance; where the network is
// ill-conditioned (a bolted fault near the fold of a load's equations) a
// residual that large leaves the solution that far from the root that the
// next step lands beyond the fold, where the equations have no solution, and
// the run fails, at some steps and not at others. The bound lies a decade
// below the values at which runs were seen to fail so.
constexpr double COARSEST_FIXED_STEP_NONLINEAR_TOLERANCE = 1e-5;

// The coarsest value of the steady state (kinsol), whatever its tolerance.
// Its solve starts from the initialisation, whose torn system, solved this
// coarsely, is accepted far from its root; from there KINSOL stops short of
// the steady state. The bound lies a decade below the values at which it was
// seen to do so (the figures: docs/settings.md).
constexpr double COARSEST_STEADY_STATE_NONLINEAR_TOLERANCE = 0.05;

// The coarsest value of the linearisation, as a multiple of its difference
// step (the tolerance): its forward differences divide what the solves leave
// unsolved by the step, and a perturbed solve whose start lies within the
// tolerance of its root takes it as solved, so that beyond some multiple of
// the step the state matrix's entries move and many fall to 0. The bound
// lies a decade below the multiple at which that was seen (the figures:
// docs/settings.md). Never below the finest value.
constexpr double COARSEST_LINEARIZATION_NONLINEAR_TOLERANCE_FACTOR = 1e4;

bool followsTolerance(double tolerance) {
    return tolerance > 0.0 && std::isfinite(tolerance);
}

// The coarsest value for what the run does, or 0 when its coarse side is not
// judged.
double coarsestNonlinearTolerance(const SimulationSettings& settings) {
    const double tolerance = settings.tolerance;
    if (settings.linearization) {
        if (!followsTolerance(tolerance)) return 0.0;
        return std::max(FINEST_NONLINEAR_TOLERANCE,
                        COARSEST_LINEARIZATION_NONLINEAR_TOLERANCE_FACTOR * tolerance);
    }
    if (isFixedStepMethod(settings.method)) return COARSEST_FIXED_STEP_NONLINEAR_TOLERANCE;
    if (settings.method == INTEGRATION_METHOD_KINSOL)
        return COARSEST_STEADY_STATE_NONLINEAR_TOLERANCE;
    if (!isVariableStepMethod(settings.method) || !followsTolerance(tolerance)) return 0.0;
    return std::max(
        FINEST_NONLINEAR_TOLERANCE,
        std::min(COARSEST_NONLINEAR_TOLERANCE, COARSEST_NONLINEAR_TOLERANCE_FACTOR * tolerance));
}

std::string formatText(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string formatText(const char* pattern, ...) {
    char text[1024];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    return text;
}

// What the run does, as its messages name it: the linearisation or the
// method.
const char* whatTheRunDoes(const SimulationSettings& settings) {
    return settings.linearization ? "the linearisation" : integrationMethodName(settings.method);
}

// " at its tolerance 1e-06" for the runs whose coarse side follows their
// tolerance, else "".
std::string atItsTolerance(const SimulationSettings& settings) {
    return settings.linearization || isVariableStepMethod(settings.method)
               ? formatText(" at its tolerance %g", settings.tolerance)
               : std::string();
}

bool isSolveFailure(int code) {
    return code == EXIT_NONLINEAR_SYSTEM_FAILED || code == EXIT_LINEAR_SYSTEM_FAILED ||
           code == EXIT_SINGULAR_ITERATION_MATRIX || code == EXIT_SYSTEM_FAILURE;
}

}  // namespace

NonlinearToleranceVerdict judgeNonlinearTolerance(const SimulationSettings& settings) {
    NonlinearToleranceVerdict verdict;
    const double value = settings.nonLinearSolverTolerance;
    if (value < FINEST_NONLINEAR_TOLERANCE) {
        verdict.fit = NonlinearToleranceFit::TooFine;
        verdict.bound = FINEST_NONLINEAR_TOLERANCE;
        return verdict;
    }
    const double coarsest = coarsestNonlinearTolerance(settings);
    if (coarsest > 0.0 && value > coarsest) {
        verdict.fit = NonlinearToleranceFit::TooCoarse;
        verdict.bound = coarsest;
    }
    return verdict;
}

std::string nonlinearToleranceWarning(const SimulationSettings& settings, bool given) {
    const NonlinearToleranceVerdict verdict = judgeNonlinearTolerance(settings);
    const double value = settings.nonLinearSolverTolerance;
    const char* origin = given ? "" : " (the default)";
    const char* method = integrationMethodName(settings.method);
    switch (verdict.fit) {
        case NonlinearToleranceFit::Workable: return std::string();
        case NonlinearToleranceFit::TooFine:
            return formatText(
                "The nonlinear solver tolerance %g%s is finer than the solves of the model's "
                "nonlinear systems can reach in double precision: rounding alone moves their "
                "solutions by more than that from one solve to the next, so that the solves give "
                "up and the run fails. Set the Solver option NonLinearSolverTolerance to %g or "
                "more.",
                value, origin, verdict.bound);
        case NonlinearToleranceFit::TooCoarse: break;
    }
    // A bound that follows the tolerance stops at the finest value.
    const std::string floor = verdict.bound == FINEST_NONLINEAR_TOLERANCE
                                  ? formatText(", but not below %g, the finest the solves reach",
                                               FINEST_NONLINEAR_TOLERANCE)
                                  : std::string();
    if (settings.linearization)
        return formatText(
            "The nonlinear solver tolerance %g%s is coarser than the linearisation can work with "
            "at its tolerance %g: it forms the state matrix by differences over steps of the "
            "tolerance, and with the model's nonlinear systems solved this inexactly entries of "
            "the matrix are off by percents of their row or come out 0. Set the Solver option "
            "NonLinearSolverTolerance to %g or less (at most %g times the tolerance%s).",
            value, origin, settings.tolerance, verdict.bound,
            COARSEST_LINEARIZATION_NONLINEAR_TOLERANCE_FACTOR, floor.c_str());
    if (isFixedStepMethod(settings.method))
        return formatText(
            "The nonlinear solver tolerance %g%s is coarser than %s can work with: its steps take "
            "the model's nonlinear systems as solved, and solved this inexactly where the network "
            "is ill-conditioned (at a fault) a step can land where its equations have no "
            "solution, so that the run fails. Set the Solver option NonLinearSolverTolerance to "
            "%g or less.",
            value, origin, method, verdict.bound);
    if (settings.method == INTEGRATION_METHOD_KINSOL)
        return formatText(
            "The nonlinear solver tolerance %g%s is coarser than %s can work with: the "
            "initialisation its solve starts from then accepts the model's nonlinear systems far "
            "from their solution, and the solve stops short of the steady state, so that the run "
            "fails. Set the Solver option NonLinearSolverTolerance to %g or less.",
            value, origin, method, verdict.bound);
    return formatText(
        "The nonlinear solver tolerance %g%s is coarser than %s can work with at its tolerance "
        "%g: the model's nonlinear systems are then solved too inexactly for the integrator's "
        "steps, so that the run takes many times its model evaluations or fails. Set the Solver "
        "option NonLinearSolverTolerance to %g or less (at most %g and at most %g times the "
        "tolerance%s).",
        value, origin, method, settings.tolerance, verdict.bound, COARSEST_NONLINEAR_TOLERANCE,
        COARSEST_NONLINEAR_TOLERANCE_FACTOR, floor.c_str());
}

void adviseOnNonlinearTolerance(const LoggerSink* sink, const SimulationSettings& settings,
                                int code, double time) {
    if (!isSolveFailure(code)) return;
    const NonlinearToleranceVerdict verdict = judgeNonlinearTolerance(settings);
    const double value = settings.nonLinearSolverTolerance;
    switch (verdict.fit) {
        case NonlinearToleranceFit::Workable: return;
        case NonlinearToleranceFit::TooFine:
            logMessage(sink, LOG_WARNING, LOG_GENERAL, LOG_TIME, time,
                       "The nonlinear solver tolerance %g is finer than the solves can reach in "
                       "double precision, and the failure above may come from it: raise the "
                       "Solver option NonLinearSolverTolerance to %g or more.",
                       value, verdict.bound);
            return;
        case NonlinearToleranceFit::TooCoarse:
            logMessage(sink, LOG_WARNING, LOG_GENERAL, LOG_TIME, time,
                       "The nonlinear solver tolerance %g is coarser than %s can work with%s, and "
                       "the failure above may come from it: lower the Solver option "
                       "NonLinearSolverTolerance to %g or less, rather than increase it.",
                       value, whatTheRunDoes(settings), atItsTolerance(settings).c_str(),
                       verdict.bound);
            return;
    }
}
