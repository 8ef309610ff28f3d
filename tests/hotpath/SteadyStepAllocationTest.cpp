// The simulation loop's per-step work allocates nothing once a run is under
// way: the integrator step (with its callbacks, and with the event
// localisation of the fixed-step integrators), the accepted-step evaluation,
// zero-crossing and input-change checks, the output points and the rows
// written to the result file.
//
// The loop runs on the linked test model with a recording integrator that
// wraps the real one: every call of step starts a new loop iteration, so the
// allocations between two calls are those of one iteration. Iterations that
// handle an event are reported apart (the event iteration takes its working
// data once per call, and a scheduled time event takes a node of the queue's
// ordered set); the steady ones between them must not allocate at all, and
// neither must the integrator step itself, also when it ends at a root.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "runtime/equations/TimeEvents.h"
#include "runtime/files/ResultVariables.h"
#include "runtime/files/SimulationSettings.h"
#include "runtime/simulation/CommandLine.h"
#include "runtime/simulation/SimulationLoop.h"
#include "runtime/simulation/integrators/FixedStepSolvers.h"
#include "runtime/simulation/integrators/SolverInterface.h"
#include "runtime/simulation/integrators/ddasrt/DASRTSolver.h"
#include "tests/support/AllocationCounter.h"

namespace {

struct Iteration {
    int status = 0;
    long stepAllocations = 0;
    long allocations = 0;  // from this step's call to the next one's
    bool event = false;    // an event was handled in the iteration
};

// Delegates to the real integrator and records, per loop iteration, what
// the step returned and the allocations counted. Counting runs from the
// first step on: the result file's row buffer and the integrators' work
// arrays are all set up before it.
class RecordingSolver : public SolverInterface {
public:
    RecordingSolver(SimulationData* sim, SolverInterface* inner, SimulationSettings* settings,
                    size_t capacity)
        : SolverInterface(sim, settings), inner_(inner), iterations_(capacity) {}

    int initialize() override { return inner_->initialize(); }
    void start() override { inner_->start(); }
    int step(double tout, int mode, double tstop) override {
        setAllocationCounting(true);
        const long atEntry = countedAllocations();
        if (count_ > 0) {
            Iteration& previous = iterations_[count_ - 1];
            previous.allocations = atEntry - previousEntry_;
            previous.event = sim->nEvents != previousEvents_;
        }
        previousEntry_ = atEntry;
        previousEvents_ = sim->nEvents;
        const int status = inner_->step(tout, mode, tstop);
        if (count_ < iterations_.size()) {
            iterations_[count_].status = status;
            iterations_[count_].stepAllocations = countedAllocations() - atEntry;
            ++count_;
        } else {
            overflow_ = true;
        }
        return status;
    }
    void get_root_info(std::vector<int>& info) override {
        const long before = countedAllocations();
        inner_->get_root_info(info);
        rootInfoAllocations_ += countedAllocations() - before;
    }
    bool uses_tolerance() override { return inner_->uses_tolerance(); }

    // The iterations whose end was seen (the last call ends the run without
    // a following one).
    size_t completed() const { return count_ > 0 ? count_ - 1 : 0; }
    const Iteration& at(size_t i) const { return iterations_[i]; }
    bool overflow() const { return overflow_; }
    long rootInfoAllocations() const { return rootInfoAllocations_; }

private:
    SolverInterface* inner_;
    std::vector<Iteration> iterations_;
    size_t count_ = 0;
    long previousEntry_ = 0;
    long previousEvents_ = 0;
    long rootInfoAllocations_ = 0;
    bool overflow_ = false;
};

// Iterations of one kind that allocated: how many, how often, the first.
struct Offenders {
    size_t iterations = 0;
    long allocations = 0;
    long first = -1;

    void add(size_t index, long count) {
        if (count == 0) return;
        if (first < 0) first = static_cast<long>(index);
        ++iterations;
        allocations += count;
    }
};

void countLine(void* user, int, int, int, double, const char*) {
    ++*static_cast<int*>(user);
}

struct Case {
    const char* name;
    int method;
    bool allSteps;  // an output row at every internal step
    // Every per-row option of the result file on: the simulation-log
    // columns, time differences, single precision, condition estimates,
    // and the steady-state check after every step.
    bool allOptions;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

const Case kCases[] = {
    {"dassl", INTEGRATION_METHOD_DASSL, false, false},
    {"dassl_all_steps", INTEGRATION_METHOD_DASSL, true, false},
    {"dassl_all_options", INTEGRATION_METHOD_DASSL, false, true},
    {"cvodes", INTEGRATION_METHOD_CVODES, false, false},
    {"cvodes_all_steps", INTEGRATION_METHOD_CVODES, true, false},
    {"lsodar", INTEGRATION_METHOD_LSODAR, false, false},
    {"lsodar_all_steps", INTEGRATION_METHOD_LSODAR, true, false},
    {"explicit_euler", INTEGRATION_METHOD_EXPLICIT_EULER, false, false},
    {"heuns_method", INTEGRATION_METHOD_HEUNS_METHOD, false, false},
    {"rk4", INTEGRATION_METHOD_RK4, false, false},
    {"rk4_all_options", INTEGRATION_METHOD_RK4, false, true},
};

class SteadyStepAllocationTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        if (!GRIDSIM_COUNTS_ALLOCATIONS) GTEST_SKIP() << "allocations are not counted here";
        // The counter sees the allocations of C and C++ code alike.
        void* volatile block = nullptr;
        int* volatile object = nullptr;
        resetAllocationCount();
        setAllocationCounting(true);
        block = std::malloc(16);
        object = new int(1);
        setAllocationCounting(false);
        std::free(block);
        delete object;
        ASSERT_EQ(countedAllocations(), 2);

        setVerbosity(LOG_MINIMAL, LOG_ALL_SUBSYSTEMS);
        setVerbosity(LOG_NORMAL, 0xF01);
        savedFlags = globalSaveFlags;
        sink = LoggerSink{countLine, countLine, &lines};
        sim = createModelInstance(ALLOC_ALL, &sink);
        ASSERT_NE(sim, nullptr);
        setCurrentSimulationData(sim);
        set_simulation_data(sim);
        timeEventQueue().clear();
        delayLines().clear();
        resultFileName = "/tmp/gridsim-hotpath-" + std::to_string(getpid()) + ".mat";
    }

    void TearDown() override {
        setAllocationCounting(false);
        if (sim == nullptr) return;
        globalSaveFlags = savedFlags;
        std::remove(resultFileName.c_str());
        resultFileName.clear();
        timeEventQueue().clear();
        setCurrentSimulationData(nullptr);
        destroyModelInstance(sim, ALLOC_ALL);
        sim = nullptr;
    }

    // Runs the loop from 0 to stop with the case's integrator and options.
    int run(const Case& c, double stop, int intervals) {
        SimulationSettings settings;
        initializeSimulationSettings(sim, &settings);
        settings.method = c.method;
        settings.start = 0.0;
        settings.stop = stop;
        settings.outputSteps = c.allSteps ? -1 : intervals;
        if (c.allOptions) {
            globalSaveFlags |= SAVE_SIMULATION_LOG | SAVE_WITH_TIME_DIFFERENCES;
            settings.storeInDoublePrecision = 0;
            settings.conditionEstimates = 1;
            settings.stopAtSteadyState = 1;
        }
        NumericSettings* numeric = sim->numericSettings;
        numeric->startTime = settings.start;
        numeric->stopTime = settings.stop;
        numeric->hasStopTime = 1;
        numeric->tolerance = settings.tolerance;

        integrator = createIntegrator(sim, &settings);
        recorder.reset(new RecordingSolver(sim, integrator.solver.get(), &settings, 100000));
        resetAllocationCount();
        const int result = simulate(sim, &settings, recorder.get());
        setAllocationCounting(false);
        return result;
    }

    SimulationData* sim = nullptr;
    LoggerSink sink{};
    int lines = 0;
    uint32_t savedFlags = 0;
    Integrator integrator;
    std::unique_ptr<RecordingSolver> recorder;
};

TEST_P(SteadyStepAllocationTest, StepsBetweenEventsAllocateNothing) {
    const Case& c = GetParam();
    ASSERT_EQ(run(c, 3.0, 300), 0);
    const RecordingSolver& r = *recorder;
    ASSERT_FALSE(r.overflow());

    Offenders steps;
    Offenders steadyIterations;
    size_t steady = 0;
    size_t roots = 0;
    size_t events = 0;
    long eventAllocations = 0;
    // SUNDIALS sets up CVODES's linear solver (a copy of the iteration
    // matrix) inside the first call; every later step allocates nothing.
    const size_t firstCounted = c.method == INTEGRATION_METHOD_CVODES ? 1 : 0;
    for (size_t i = 0; i < r.completed(); ++i) {
        const Iteration& it = r.at(i);
        if (i < firstCounted) continue;
        steps.add(i, it.stepAllocations);
        if (it.status == SOLVER_STEP_ROOT) ++roots;
        if (it.event) {
            ++events;
            eventAllocations += it.allocations;
        } else {
            ++steady;
            steadyIterations.add(i, it.allocations);
        }
    }
    EXPECT_EQ(steps.allocations, 0) << steps.iterations << " integrator steps allocated, the first "
                                    << "in iteration " << steps.first;
    EXPECT_EQ(steadyIterations.allocations, 0)
        << steadyIterations.iterations << " steady loop iterations allocated, the first is "
        << "iteration " << steadyIterations.first << " of " << r.completed();
    EXPECT_EQ(r.rootInfoAllocations(), 0);
    EXPECT_GT(steady, 250u);
    // The model's events happened, so the paths that find and handle them
    // (the event localisation of the fixed-step integrators, the restart
    // after an event) were part of the run.
    if (sim->nZeroCrossings > 0) {
        EXPECT_GT(roots, 3u);
    }
    if (GRIDSIM_MODEL_HAS_EVENTS) {
        EXPECT_GT(events, 3u);
    }
    std::printf("%s: %zu steady iterations, %zu events with %ld allocations\n", c.name, steady,
                events, eventAllocations);
}

// A stiff model runs with the variable-step integrators only.
std::vector<Case> casesOfThisModel() {
    std::vector<Case> cases;
    for (const Case& c : kCases)
        if (!GRIDSIM_MODEL_STIFF || c.method == INTEGRATION_METHOD_DASSL ||
            c.method == INTEGRATION_METHOD_CVODES || c.method == INTEGRATION_METHOD_LSODAR)
            cases.push_back(c);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Integrators, SteadyStepAllocationTest,
                         ::testing::ValuesIn(casesOfThisModel()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             // One program per model: its name keeps the tests apart.
                             return std::string(modelName) + "_" + info.param.name;
                         });

}  // namespace
