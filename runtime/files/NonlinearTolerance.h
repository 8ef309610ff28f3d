// The nonlinear solver tolerances that the solves of a run can work with,
// by what the run does (its integration method and tolerance, the steady
// state, the linearisation), and the advice on a value beyond them. The
// settings file's reading warns of such a value, and a run whose solves fail
// while it holds one says which way to move it; both judge it here.
#ifndef GRIDSIM_RUNTIME_FILES_NONLINEARTOLERANCE_H
#define GRIDSIM_RUNTIME_FILES_NONLINEARTOLERANCE_H

#include <string>

struct LoggerSink;
struct SimulationSettings;

// Where a nonlinear solver tolerance lies against the workable ones.
enum class NonlinearToleranceFit {
    Workable,
    TooFine,   // finer than the solves can reach in double precision
    TooCoarse  // coarser than what the run does (its integrator, ...) works with
};

struct NonlinearToleranceVerdict {
    NonlinearToleranceFit fit = NonlinearToleranceFit::Workable;
    // The workable value nearest to the one judged: the finest for TooFine,
    // the coarsest for TooCoarse; 0 for Workable.
    double bound = 0.0;
};

// Judges the run's nonlinear solver tolerance. The fine side is judged for
// every run (the initialisation solves the model's systems too), the coarse
// side by what the run does: the integrators that follow a tolerance against
// it, the fixed-step ones on their own, the steady state (kinsol) on its
// own, and the linearisation (settings.linearization, whatever the method)
// against its difference step, the tolerance. A tolerance that is no
// positive number leaves the coarse side of those that follow one unjudged
// (the run refuses it elsewhere).
NonlinearToleranceVerdict judgeNonlinearTolerance(const SimulationSettings& settings);

// Logs, when `code` ends a run in a failure of its solves (a nonlinear or
// linear system, the iteration matrix, the integrator) and the run's
// nonlinear solver tolerance lies beyond the workable ones, a warning that
// names the setting and the way to move it. Called after the failure's own
// message.
void adviseOnNonlinearTolerance(const LoggerSink* sink, const SimulationSettings& settings,
                                int code, double time);

// The warning text for a value beyond the workable ones (empty for a
// workable one): what the value does to the run and what to set. `given`
// tells that the settings file gave the value (otherwise it is the
// default).
std::string nonlinearToleranceWarning(const SimulationSettings& settings, bool given);

#endif
