// The integrator of method "cvodes": SUNDIALS CVODES (BDF with Newton
// iteration and a dense, or with the model's analytic Jacobian a banded,
// direct linear solver) on x' = f(t, x), with its root finding on the
// model's zero-crossing functions and, when the model declares sensitivity
// parameters, the forward sensitivities dx/dp of the states.
#pragma once

#include <cstdint>
#include <exception>
#include <vector>

#include <nvector/nvector_serial.h>
#include <sundials/sundials_linearsolver.h>
#include <sundials/sundials_matrix.h>

#include "runtime/simulation/integrators/SolverInterface.h"

class CVODESSolver : public SolverInterface {
public:
    CVODESSolver(SimulationData* sim, SimulationSettings* settings);
    ~CVODESSolver() override;
    CVODESSolver(const CVODESSolver&) = delete;
    CVODESSolver& operator=(const CVODESSolver&) = delete;

    int initialize() override;
    void start() override;
    int step(double tout, int mode, double tstop) override;
    void get_root_info(std::vector<int>& info) override;
    bool uses_tolerance() override;

    // Puts the sensitivity parameter values into the model's parameters
    // and, with sensitivity parameters, recomputes what is bound to them.
    void apply_sensitivity_parameters();
    // The simulation data the callbacks work on, and CVODES's memory.
    SimulationData* simulation() const { return sim; }
    void* cvodes_memory() const { return memory; }
    // Keeps what a model evaluation threw that is no simulation exception,
    // for step to throw once CVODES has returned.
    void park_foreign_exception(std::exception_ptr e) {
        if (!foreignException) foreignException = e;
    }

private:
    void handle_status(int flag);
    void compute_initial_sensitivities();

    int taskMode;
    void* memory = nullptr;
    N_Vector absoluteTolerances = nullptr;
    std::vector<int> rootsFound;
    N_Vector y = nullptr;
    std::vector<double> pbar;
    N_Vector* yS = nullptr;
    double relativeTolerance = 0.0;
    bool sensitivityWarningGiven = false;
    uint64_t stepsGranted = 0;
    std::exception_ptr foreignException;

    SUNMatrix matrix = nullptr;
    SUNLinearSolver linearSolver = nullptr;
    int N;
    int NG;
    int NS;  // sensitivity parameters
    // The sensitivity arrays of the simulation data live here.
    std::vector<double> sensitivityValues;
    std::vector<int> sensitivityIndices;
    std::vector<double> sensitivityStorage;
    std::vector<double*> sensitivityColumns;
    std::vector<N_Vector> sensitivityVectors;
};
