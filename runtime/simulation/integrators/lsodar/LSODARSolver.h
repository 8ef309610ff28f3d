// The integrator of method "lsodar": our dlsodar_ on x' = f(t, x), switching
// between Adams and BDF formulas by itself, never stepping past the next
// time event or the stop time, and stopping at roots of the model's
// zero-crossing functions.
#pragma once

#include <vector>

#include "runtime/simulation/integrators/SolverInterface.h"
#include "runtime/simulation/integrators/lsodar/dlsodar.h"

class LSODARSolver : public SolverInterface {
public:
    LSODARSolver(SimulationData* sim, SimulationSettings* settings);
    ~LSODARSolver() override;
    LSODARSolver(const LSODARSolver&) = delete;
    LSODARSolver& operator=(const LSODARSolver&) = delete;

    int initialize() override;
    void start() override;
    int step(double tout, int mode, double tstop) override;
    void get_root_info(std::vector<int>& info) override;
    bool uses_tolerance() override;

    // What the callbacks of dlsodar_ work on. dlsodar_ passes NEQ on to them
    // untouched, so NEQ points at `neq` and the callbacks find the rest
    // beside it.
    struct CallbackContext {
        int neq = 0;
        SimulationData* sim = nullptr;
    };

private:
    double RTOL = 0.0;
    int LRW;
    int LIW;
    std::vector<double> ATOL;
    std::vector<int> JROOT;
    int ITOL = DLSODAR_TOL_ATOL_ARRAY;
    std::vector<double> RWORK;
    std::vector<int> IWORK;
    int JT = DLSODAR_JT_DIFFERENCE_DENSE;
    int ITASK = DLSODAR_TASK_TOUT_NOT_PAST_TCRIT;
    int ISTATE = DLSODAR_START;
    int N;
    int NG;
    CallbackContext context;
};
