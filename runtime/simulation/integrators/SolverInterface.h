// The integrator interface that the simulation loop drives, and the helpers
// its integrators share: per-state absolute tolerances, snapshots of the
// model vectors, and a zero-crossing look-ahead.
#pragma once

#include <vector>

#include "Kernel/c_runtime/ModelSnapshot.h"
#include "runtime/equations/ZeroCrossings.h"

struct SimulationData;
struct SimulationSettings;

// Result codes of SolverInterface::step.
constexpr int SOLVER_STEP_INTERMEDIATE = 0;
constexpr int SOLVER_STEP_REACHED_TOUT = 1;
constexpr int SOLVER_STEP_ROOT = 2;

// Step modes handed to SolverInterface::step.
constexpr int SOLVER_MODE_FIRST = 0;
constexpr int SOLVER_MODE_CONTINUE = 1;
constexpr int SOLVER_MODE_RESTART = 2;

// Root information entries of get_root_info: ROOT_NONE, ROOT_UPWARD,
// ROOT_DOWNWARD, ROOT_UNKNOWN_DIRECTION (runtime/equations/ZeroCrossings.h).

class SolverInterface {
public:
    // The integrator works on `sim` with `settings`; neither is owned.
    SolverInterface(SimulationData* sim, SimulationSettings* settings);
    virtual ~SolverInterface();
    SolverInterface(const SolverInterface&) = delete;
    SolverInterface& operator=(const SolverInterface&) = delete;

    // Called once before bound parameters are computed; 0 or a result code.
    virtual int initialize() = 0;
    // Called once after the model is initialised, before the first step.
    virtual void start() = 0;
    // Advances from the current time towards tout, never beyond tstop.
    // Returns SOLVER_STEP_INTERMEDIATE, SOLVER_STEP_REACHED_TOUT or
    // SOLVER_STEP_ROOT; failures are thrown.
    virtual int step(double tout, int mode, double tstop) = 0;
    // One entry per zero crossing for the last step that returned a root.
    virtual void get_root_info(std::vector<int>& info) = 0;
    // Whether the integrator honours the relative tolerance of the settings.
    virtual bool uses_tolerance() = 0;

    // Predicts, by explicit Euler sub-steps, the first time before tout at
    // which a zero-crossing function changes sign; tout when none does.
    double predict_zero_crossing(double tout, double min_step);

protected:
    double search_zero_crossing(double t0, double t1, int n, double min_step);

    SimulationData* sim;
    SimulationSettings* settings;
    int lookahead_steps;
    std::vector<double> zeroCrossingStart;
    std::vector<double> zeroCrossingEnd;
};

// The model's values an integrator's look ahead moves and puts back (not
// the time).
constexpr unsigned INTEGRATOR_VALUES = ModelSnapshot::STATES | ModelSnapshot::DERIVATIVES |
                                       ModelSnapshot::ALGEBRAICS | ModelSnapshot::PARAMETERS |
                                       ModelSnapshot::INPUTS | ModelSnapshot::OUTPUTS |
                                       ModelSnapshot::ZERO_CROSSINGS;

// atol[i] = tolerance * |nominal[i]| for every state of sim; a missing
// nominal table or a zero nominal counts as 1.
void computeAbsoluteTolerances(const SimulationData* sim, double tolerance, double* atol);

// True for a tolerance that is a finite number greater than 0; false after
// logging why otherwise.
bool checkTolerance(const SimulationData* sim, double tolerance);

// The first state (0 .. nStates - 1) or derivative (nStates .. 2 nStates - 1)
// of sim whose value is not a finite number; -1 when every value is one.
int firstNonFiniteStateOrDerivative(const SimulationData* sim);

// The value and the name of entry `index` of firstNonFiniteStateOrDerivative.
double stateOrDerivativeValue(const SimulationData* sim, int index);
const char* stateOrDerivativeName(const SimulationData* sim, int index);

// The values an integrator refuses to start from: DASSL refuses NaN, the
// others every value that is not a finite number.
enum class InvalidStart { kNaN, kNotFinite };

// An integrator that is to take a step from such states or derivatives
// refuses: logs every one ("Initial conditions for the following variables
// are invalid (NaN): ...", "(not finite)" for kNotFinite) and ends the run
// with code 101, naming `integrator` in the message.
void refuseInvalidStart(const SimulationData* sim, const char* integrator,
                        InvalidStart kind = InvalidStart::kNotFinite);

// Folds the size of a step (its absolute value; 0 is no step) into
// maxStepSize and minStepSize of sim.
void recordStepSize(SimulationData* sim, double step);
