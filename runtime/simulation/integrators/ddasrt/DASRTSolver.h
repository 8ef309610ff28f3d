// The default integrator: DASSL with root finding (our ddasrt_) on the
// model written as F(t, x, x') = f(t, x) - x' = 0, stopping at sign changes
// of the model's zero-crossing functions.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/simulation/integrators/SolverInterface.h"
#include "runtime/simulation/integrators/ddasrt/ddasrt.h"

// How the integrator forms its iteration matrices df/dx - cj I from the
// model's coloured Jacobian. The process's runs use the defaults; benchmarks
// and tests compare the rules by changing them before a run.
struct DasslJacobianPolicy {
    // Keeps the model's df/dx and answers a request for a new iteration
    // matrix from it when only cj moved; df/dx is formed anew at a start,
    // after a corrector failure, and once it is older than keptSteps steps,
    // counted across restarts (an event moves the states little, and a kept
    // one that no longer converges is a corrector failure). false: a new
    // df/dx for every matrix, DDASRT's own rule.
    bool keepStateJacobian = true;
    int keptSteps = 200;
};
DasslJacobianPolicy& dasslJacobianPolicy();

class DASRTSolver : public SolverInterface {
public:
    DASRTSolver(SimulationData* sim, SimulationSettings* settings);
    ~DASRTSolver() override;
    DASRTSolver(const DASRTSolver&) = delete;
    DASRTSolver& operator=(const DASRTSolver&) = delete;

    int initialize() override;
    void start() override;
    int step(double tout, int mode, double tstop) override;
    void get_root_info(std::vector<int>& info) override;
    bool uses_tolerance() override;

    // What the callbacks of ddasrt_ work on. ddasrt_ hands it to them as the
    // integer parameter array, which it passes on untouched.
    struct CallbackContext {
        SimulationData* sim = nullptr;
        double* derivatives = nullptr;  // N doubles: the model's derivatives at a point
        double callStartTime = 0.0;     // the time at which the current call started
        bool firstStepTaken = false;    // a residual beyond callStartTime was evaluated
        double firstStepSize = 0.0;     // its distance from callStartTime
        const int* iwork = nullptr;     // DDASRT's counters
        // The kept df/dx (N x N, column major; empty without the coloured
        // Jacobian), whether it holds one, and DDASRT's steps and corrector
        // failures when it was formed.
        std::vector<double> stateJacobian;
        bool stateJacobianKept = false;
        int keptAtStep = 0;
        int keptAtFailures = 0;
        // Iteration matrices given to DDASRT and model Jacobians formed for
        // them, over the solver's life.
        long long matrices = 0;
        long long stateJacobians = 0;
    };
    const CallbackContext& callback_context() const { return context; }

private:
    // Status handling after a call; may throw. retried tells whether this is
    // already the error-test retry.
    void handle_status(bool retried);

    int LIW;
    int LRW;
    int INFO[DDASRT_INFO_LENGTH];
    std::vector<double> RTOL;
    std::vector<double> ATOL;
    std::vector<int> JROOT;
    std::vector<int> IWORK;
    std::vector<double> RWORK;
    std::vector<double> RPAR;
    uint64_t workCounter = 0;
    uint64_t zeroToleranceRetries = 0;
    ddasrt_jacobian_fp jacobian = nullptr;
    int IDID = 0;
    int N;
    int NG;
    // Work arrays of the callbacks, so that they allocate nothing per call.
    std::vector<double> derivativeBuffer;
    CallbackContext context;
};
