// The nonlinear solver tolerances that the solves of a run can work with,
// by integration method and tolerance, and the advice on a value beyond
// them. The settings file's reading warns of such a value, and a run whose
// solves fail while it holds one says which way to move it; both judge it
// here.
#ifndef GRIDSIM_RUNTIME_FILES_NONLINEARTOLERANCE_H
#define GRIDSIM_RUNTIME_FILES_NONLINEARTOLERANCE_H

#include <cstdint>
#include <string>

struct LoggerSink;
struct SimulationSettings;

// Where a nonlinear solver tolerance lies against the workable ones.
enum class NonlinearToleranceFit {
    Workable,
    TooFine,   // finer than the solves can reach in double precision
    TooCoarse  // coarser than the run's integrator works with
};

struct NonlinearToleranceVerdict {
    NonlinearToleranceFit fit = NonlinearToleranceFit::Workable;
    // The workable value nearest to the one judged: the finest for TooFine,
    // the coarsest for TooCoarse; 0 for Workable.
    double bound = 0.0;
};

// Judges the nonlinear solver tolerance `value` of a run with the
// integration method `method` at the tolerance `tolerance`. The fine side
// is judged for every method (the initialisation solves the model's
// systems too), the coarse side for the integrators: those that follow a
// tolerance against it, the fixed-step ones on their own. A tolerance that
// is no positive number leaves the coarse side of those that follow one
// unjudged (the run refuses it elsewhere).
NonlinearToleranceVerdict judgeNonlinearTolerance(double value, int32_t method, double tolerance);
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
