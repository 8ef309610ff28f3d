// Pieces of the tests that run a test model through the simulation loop with
// one of the integrators: a solver that forwards to the integrator of a
// method (tests override step to watch it), and a fixture that creates the
// model instance with a log of its own and runs the loop.
#pragma once

#include <string>
#include <vector>

#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "runtime/equations/TimeEvents.h"
#include "runtime/files/SimulationSettings.h"
#include "runtime/simulation/CommandLine.h"
#include "runtime/simulation/SimulationLoop.h"
#include "tests/support/ModelInstanceFixture.h"

// The integrator of settings->method, behind the interface.
class ForwardingSolver : public SolverInterface {
public:
    ForwardingSolver(SimulationData* sim, SimulationSettings* s)
        : SolverInterface(sim, s), integrator(createIntegrator(sim, s)), inner(*integrator.solver) {
    }
    int initialize() override { return inner.initialize(); }
    void start() override { inner.start(); }
    int step(double tout, int mode, double tstop) override { return inner.step(tout, mode, tstop); }
    void get_root_info(std::vector<int>& info) override { inner.get_root_info(info); }
    bool uses_tolerance() override { return inner.uses_tolerance(); }

    Integrator integrator;
    SolverInterface& inner;
};

// The instance of the test model (ModelInstanceFixture) with the default
// verbosities and the run's settings with the method of method().
class LoopRunTest : public ModelInstanceFixture {
protected:
    void SetUp() override {
        ModelInstanceFixture::SetUp();
        setVerbosity(LOG_MINIMAL, LOG_ALL_SUBSYSTEMS);
        setVerbosity(LOG_NORMAL, 0xF01);
        set_simulation_data(sim);
        timeEventQueue().clear();
        initializeSimulationSettings(sim, &settings);
        settings.method = method();
        // A result file of its own: opening it also resets the output state
        // that a run before this one in the process left behind.
        resultFileName = file("run.mat");
    }
    void TearDown() override {
        timeEventQueue().clear();
        resultFileName.clear();
        ModelInstanceFixture::TearDown();
    }
    virtual int method() const = 0;
    // A run from 0 to stop with the given output intervals and tolerance.
    int runTo(SolverInterface& solver, double stop, int intervals, double tolerance) {
        settings.start = 0.0;
        settings.stop = stop;
        settings.outputSteps = intervals;
        settings.tolerance = tolerance;
        return run(solver);
    }
    int run(SolverInterface& solver) {
        NumericSettings* numeric = sim->numericSettings;
        numeric->startTime = settings.start;
        numeric->stopTime = settings.stop;
        numeric->hasStopTime = isStopTimeReached(settings) ? 1 : 0;
        numeric->tolerance = settings.tolerance;
        return simulate(sim, &settings, &solver);
    }

    SimulationSettings settings;
};
