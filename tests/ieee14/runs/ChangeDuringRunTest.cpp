// A front end's parameter change reaches a run of the model at the exchange
// of a communication point, wherever the run is: before, during and after the
// fault. Each run goes in a child of its own (a fresh model) with a front end
// that hands one change over at the first exchange at or after a given model
// time, so that where the change lands depends on the model time alone, not
// on when a command would arrive. A change that alters nothing the equations
// read keeps the run on the unchanged run's course; a real one changes its
// course from there on. Each method is a test of its own. Built once per
// program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Kernel/c_runtime/SimulationData.h"
#include "runtime/simulation/ServerHooks.h"
#include "tests/ieee14/runs/BusVoltageDistance.h"
#include "tests/ieee14/runs/ModelRunSupport.h"
#include "tests/ieee14/support/RunCounts.h"

namespace {

using ieee14runs::kFaultOff;
using ieee14runs::kFaultOn;

constexpr double kStop = 1.5;
constexpr double kInterval = 0.02;
// A run's bound on its work: each run makes up to 50800 evaluations of the
// network residuals and functionODE.
constexpr long long kWorkBound = 500000;

// One change: the parameter, the time of the exchange that hands it over and
// the factor of its new value (1: the value it holds; for a parameter that
// holds 0, the new value itself).
struct Change {
    const char* parameter;
    double at;
    double factor;
};

// The front end of a child's run: hands the change over as the server does
// (the value into the record, its binding no longer applied) and reports it.
class ChangingFrontEnd : public SimulationServer {
public:
    explicit ChangingFrontEnd(const Change& change) : change_(change) {}
    bool wait_for_start(SimulationData*, const SimulationSettings*) override { return false; }
    bool exchange_data(SimulationData* sim) override {
        if (done_ || sim->time < change_.at) return false;
        done_ = true;
        for (int i = 0; i < sim->nParameters; ++i) {
            if (std::strcmp(sim->parametersNames[i], change_.parameter) != 0) continue;
            double& value = sim->parameters[i];
            value = value == 0.0 ? change_.factor : value * change_.factor;
            sim->parametersUseEquation[i] = 0;
            return true;
        }
        std::fprintf(stderr, "no parameter %s\n", change_.parameter);
        std::_Exit(99);
    }
    bool changes_pending() override { return false; }
    void end_run() override {}
    void run_without_server(const char*) override {}
    bool run_abandoned() override { return false; }

private:
    const Change change_;
    bool done_ = false;
};

class ChangeDuringRun : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { ASSERT_FALSE(directory.path().empty()); }

    // Runs the program with `method` to kStop, with the change when given;
    // the result file's contents, the exit code in *code.
    ResultContents run(const std::string& method, const Change* change, const std::string& tag,
                       int* code) {
        const std::string settings = directory.path() + "/" + tag + ".sim";
        ieee14runs::Settings s = ieee14runs::runTo(kStop, kInterval);
        s.attributes["method"] = method;
        std::ofstream(settings) << ieee14runs::settingsText(IEEE14_PROGRAM, s);
        const std::string result = directory.path() + "/" + tag + "_res.mat";
        runcounts::CountedRunOptions options;
        options.log = directory.path() + "/" + tag + ".log";
        options.timeLimitSeconds = ieee14runs::runTimeLimit();
        options.workBound = kWorkBound;
        if (change != nullptr)
            options.inChild = [change] { currentServer = new ChangingFrontEnd(*change); };
        const runcounts::CountedRun counted =
            runcounts::countRun({IEEE14_PROGRAM, "-f", settings, "-r", result}, options);
        *code = counted.received ? counted.figures.exitCode : -1;
        log = ieee14runs::readText(options.log);
        if (counted.timedOut) log += "\n(killed after the time limit)";
        if (counted.workBoundReached) log += "\n(ended at its work bound)";
        return readResult(result);
    }

    TemporaryDirectory directory{"gridsim-change-"};
    std::string log;
};

double lastTime(const ResultContents& r) {
    return r.data2.empty() ? NAN : r.data2.back()[0];
}

const char* const kMethods[] = {"dassl", "cvodes", "rk4"};

// Changes that the equations do not feel: a parameter set to its own value,
// and the fault's resistance, which the bolted fault does not read. A change
// during the fault must not solve the initial equations again: from the
// faulted point they do not converge, and the run would end with 40.
TEST_P(ChangeDuringRun, AChangeThatAltersNothingKeepsTheRunOnItsCourse) {
    const Change changes[] = {
        {"gen1_1_25d4.machine.H", 0.52, 1.0},   {"gen1_1_25d4.machine.H", kFaultOn + 0.02, 1.0},
        {"gen1_1_25d4.machine.H", 1.1, 1.0},    {"Fault.R", 1.1, 0.5},
        {"gen1_1_25d4.machine.H", 1.32, 1.0},
    };
    const char* const method = GetParam();
    int code = -1;
    const ResultContents unchanged = run(method, nullptr, std::string(method) + "_none", &code);
    ASSERT_EQ(code, 0) << log;
    int n = 0;
    for (const Change& c : changes) {
        SCOPED_TRACE(std::string(c.parameter) + " at " + std::to_string(c.at));
        const std::string tag = std::string(method) + "_" + std::to_string(n++);
        const ResultContents changed = run(method, &c, tag, &code);
        EXPECT_EQ(code, 0) << log;
        if (code != 0) return;  // the same fault would show in every case
        EXPECT_DOUBLE_EQ(lastTime(changed), kStop);
        // The integrator starts again at the change, so the points move
        // within the methods' accuracy only.
        const ieee14runs::BusVoltageDistance d = ieee14runs::busVoltageDistance(changed, unchanged);
        EXPECT_GE(d.value, 0.0);
        EXPECT_LT(d.value, 1e-6) << d.variable << " at " << d.time;
    }
}

// A real change during the fault: generator 1's rotor, made heavier, speeds up
// less for the rest of the fault and swings otherwise after it; before the
// change the run is the unchanged one. The run goes to its end.
TEST_P(ChangeDuringRun, ARealChangeDuringTheFaultTakesEffectThere) {
    const Change heavier{"gen1_1_25d4.machine.H", 1.1, 2.0};
    const char* const method = GetParam();
    int code = -1;
    const ResultContents unchanged = run(method, nullptr, std::string(method) + "_none", &code);
    ASSERT_EQ(code, 0) << log;
    const ResultContents changed = run(method, &heavier, std::string(method) + "_H", &code);
    ASSERT_EQ(code, 0) << log;
    EXPECT_DOUBLE_EQ(lastTime(changed), kStop);
    const ieee14runs::Series a = ieee14runs::series(changed, "gen1_1_25d4.machine.w");
    const ieee14runs::Series b = ieee14runs::series(unchanged, "gen1_1_25d4.machine.w");
    EXPECT_LT(ieee14runs::maxDifference(a, b, 0.0, heavier.at - kInterval / 2), 1e-6);
    // (RK4's points after the fault are mostly event points, which
    // maxDifference leaves out: the values after them are compared.)
    double after = 0.0;
    for (double t : {kFaultOff, 1.3, 1.4, kStop})
        after = std::max(after, std::fabs(a.at(t) - b.at(t)));
    EXPECT_GT(after, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Methods, ChangeDuringRun, ::testing::ValuesIn(kMethods),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

}  // namespace
