// Fixed-step integrators: one step per call from the current time to the
// target the simulation loop passes, with explicit Euler, Heun or classical
// Runge-Kutta as the step formula, zero-crossing detection at the step end and
// event localisation by bisection.
#pragma once

#include <vector>

#include "Kernel/c_runtime/ModelSnapshot.h"
#include "runtime/simulation/integrators/SolverInterface.h"

struct SimulationData;
struct SimulationSettings;

// The formula of one step.
class FixedStepStateUpdateFcn {
public:
    // The rule steps the states of `sim` (not owned).
    explicit FixedStepStateUpdateFcn(SimulationData* sim) : sim(sim) {}
    virtual ~FixedStepStateUpdateFcn();
    FixedStepStateUpdateFcn(const FixedStepStateUpdateFcn&) = delete;
    FixedStepStateUpdateFcn& operator=(const FixedStepStateUpdateFcn&) = delete;
    // Computes the states at *t_end = t0 + *h into the states of the
    // simulation data from the states x0 and derivatives xdot0 at t0. May set
    // the current time and evaluate functionODE for intermediate stages.
    virtual void update(const double* t_end, const double* h, const double* x0,
                        const double* xdot0) = 0;
    virtual int initialize(const SimulationSettings* settings);

protected:
    SimulationData* sim;
};

class ExplicitEulerStateUpdateFcn : public FixedStepStateUpdateFcn {
public:
    using FixedStepStateUpdateFcn::FixedStepStateUpdateFcn;
    void update(const double* t_end, const double* h, const double* x0,
                const double* xdot0) override;
};

class HeunStateUpdateFcn : public FixedStepStateUpdateFcn {
public:
    using FixedStepStateUpdateFcn::FixedStepStateUpdateFcn;
    void update(const double* t_end, const double* h, const double* x0,
                const double* xdot0) override;
};

class RK4StateUpdateFcn : public FixedStepStateUpdateFcn {
public:
    explicit RK4StateUpdateFcn(SimulationData* sim);
    void update(const double* t_end, const double* h, const double* x0,
                const double* xdot0) override;

private:
    std::vector<double> k2;
    std::vector<double> k3;
};

class FixedStepSolver : public SolverInterface {
public:
    // The update rule is not owned; it must outlive the integrator.
    FixedStepSolver(SimulationData* sim, FixedStepStateUpdateFcn* updateFcn,
                    SimulationSettings* settings);
    ~FixedStepSolver() override;

    int initialize() override;
    void start() override;
    int step(double tout, int mode, double tstop) override;
    void get_root_info(std::vector<int>& info) override;
    bool uses_tolerance() override;

    // Compares the zero-crossing values at the step start and end and fills
    // the root information; true when any function changed sign.
    bool zero_crossing_changed();
    // Bisects [lo, hi] of the step that step() began at t0, evaluated to hi
    // with a zero crossing changed there, for the event time: the point
    // nearest lo found at which a zero crossing has changed, at most the
    // bisection's tolerance after the crossing (hi when no shorter step shows
    // the change). Every shorter step starts from the model's values at t0;
    // the model is left with the values and the root information of the
    // step to the event time.
    double locate_event(double t0, double lo, double hi);

private:
    // Recomputes the step from its start to t and evaluates the model and the
    // zero crossings there; returns zero_crossing_changed().
    bool evaluateStepTo(double t0, double t);
    // Ends the run (code 100) when the point a step from t0 of size h returns
    // holds a state or derivative that is not a finite number, naming it and
    // the time, or when the steps raise the states' rates of change as only
    // steps beyond the rule's stability do (check_step_growth). `mode` is the
    // step's mode: anything but a continuation begins the growth afresh.
    void check_step_result(double t0, double h, int mode);
    // The growth check of the point a step from t0 of size h returns.
    void check_step_growth(double t0, double h, bool restart);
    // The largest |h rates[i]| relative to the magnitude of state i at the
    // step's start, at least the run's scale; *state (unless null) receives
    // its index.
    double largestRelativeChange(const double* rates, double h, size_t* state) const;
    // The largest magnitude among the states' nominal values (0 for none).
    double largestNominal() const;

    FixedStepStateUpdateFcn* updateFcn;
    std::vector<double> zcStart;
    std::vector<double> zcEnd;
    std::vector<int> rootInfo;
    std::vector<double> x0;
    std::vector<double> xdot0;
    // With event detection: the model's values at the step's start, and
    // those and the root information of the shortest step found that
    // changed a zero crossing.
    ModelSnapshot stepStart{ModelSnapshot::VARIABLES};
    ModelSnapshot eventValues{ModelSnapshot::VARIABLES};
    std::vector<int> eventRootInfo;
    // The run's scale of the growth check (negative before the first step),
    // the factor by which the current run of raising steps raised the rate
    // and the time at which that run began.
    double rateScale = -1.0;
    double rateGrowth = 1.0;
    double rateGrowthStart = 0.0;
};
