// Both programs on their default settings: the run through the bolted fault
// at bus 4 (on at 1.0 s, cleared at 1.2 s), read back from the result files;
// RK4 with a small step against DASSL; the two programs against each other
// on the fourteen buses.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/ieee14/runs/BusVoltageDistance.h"
#include "tests/ieee14/runs/ModelRunSupport.h"
#include "tests/support/ScipyResult.h"

namespace {

using namespace ieee14runs;

// A machine's rotor angle and speed less gen1's: the swing between the
// machines, without the motion that all of them share.
Series relativeToGen1(const ResultContents& r, const std::string& generator,
                      const std::string& quantity) {
    return difference(series(r, generator + ".machine." + quantity),
                      series(r, generators()[0] + ".machine." + quantity));
}

// The run ends at the stop time with 0, and the fault switches at exactly
// 1.0 s and 1.2 s: the result file holds both times twice (the values before
// and after the event), and bus 4's voltage falls at the first and rises at
// the second.
void expectRunThroughTheFault(const ProgramRun& run) {
    SCOPED_TRACE(run.program);
    ASSERT_EQ(run.process.exitCode, 0) << run.log();
    EXPECT_TRUE(run.logged("Simulation stopped.")) << run.log();
    const std::vector<double> time = trajectory(run.result, "Time");
    ASSERT_FALSE(time.empty()) << run.log();
    EXPECT_EQ(time.front(), 0.0);
    EXPECT_DOUBLE_EQ(time.back(), kDefaultStop);
    for (double t : {kFaultOn, kFaultOff}) EXPECT_TRUE(hasEventAt(run.result, t)) << t;

    const Series v4 = busVoltage(run.result, "BUS4_24e2");
    const auto [beforeOn, afterOn] = v4.aroundEvent(kFaultOn);
    const auto [beforeOff, afterOff] = v4.aroundEvent(kFaultOff);
    EXPECT_GT(beforeOn, 0.98);
    EXPECT_LT(afterOn, 1e-3);
    EXPECT_LT(beforeOff, 1e-3);
    EXPECT_GT(afterOff, 0.3);
}

// While the fault is on, bus 4's voltage is nearly zero (the fault's
// reactance is 1e-5 pu: about 1e-4 pu remain); the other buses sag (bus 5,
// next to it, to about 0.09 pu) but stay up.
void expectBus4NearlyZeroDuringTheFault(const ProgramRun& run) {
    SCOPED_TRACE(run.program);
    const Series v4 = busVoltage(run.result, "BUS4_24e2");
    EXPECT_GE(v4.pointsWithin(kFaultOn, kFaultOff), 9u);
    EXPECT_LT(v4.maxAbs(kFaultOn, kFaultOff), 1e-3);
    for (const std::string& bus : buses()) {
        if (bus == "BUS4_24e2") continue;
        const Series v = busVoltage(run.result, bus);
        double lowest = INFINITY;
        for (size_t k = 0; k < v.time.size(); ++k)
            if (v.time[k] > kFaultOn && v.time[k] < kFaultOff)
                lowest = std::min(lowest, v.value[k]);
        EXPECT_GT(lowest, 0.05) << bus;
        EXPECT_LT(lowest, 0.5) << bus;
    }
}

// Before the fault: the largest deviation of every bus voltage from its
// initial value, of every rotor speed from nominal (0), and of every angle
// between two machines from its initial value, each below its figure.
void expectRestBeforeTheFault(const ProgramRun& run, double voltage, double speed, double angle) {
    SCOPED_TRACE(run.program);
    for (const std::string& bus : buses()) {
        const Series v = busVoltage(run.result, bus);
        EXPECT_LT(v.maxDeviation(-1.0, kFaultOn, v.value.front()), voltage) << bus;
    }
    for (const std::string& g : generators()) {
        EXPECT_LT(series(run.result, g + ".machine.w").maxAbs(-1.0, kFaultOn), speed) << g;
        const Series relative = relativeToGen1(run.result, g, "delta");
        EXPECT_LT(relative.maxDeviation(-1.0, kFaultOn, relative.value.front()), angle) << g;
    }
}

// The default three-phase load (3 MW at bus 14) is not in the power flow
// that the initialisation starts from: the generators deliver a little more
// than their mechanical power and all slow down together, by 3.5e-4 to
// 3.7e-4 pu by the fault; the shared angle drifts with them, the angles
// between the machines by up to 8e-3 rad and the voltages by up to 1.4e-3.
void expectTheLoadsSlowDriftBeforeTheFault(const ProgramRun& run) {
    expectRestBeforeTheFault(run, 3e-3, 8e-4, 0.02);
    SCOPED_TRACE(run.program);
    double slowest = INFINITY, fastest = -INFINITY;
    for (const std::string& g : generators()) {
        const double w = series(run.result, g + ".machine.w").at(0.98);
        slowest = std::min(slowest, w);
        fastest = std::max(fastest, w);
    }
    EXPECT_LT(fastest, -1e-4);
    EXPECT_LT(fastest - slowest, 5e-5);
}

// After the fault the voltages come back to where they were (within 1 %),
// and the swings between the machines die out: the angles' peak to peak in
// the last 3 s below a tenth of the first swing's (about 1.4 rad), the
// relative speeds' below a hundredth; every speed back within 5e-3 pu.
void expectRecoveryAfterTheFault(const ProgramRun& run) {
    SCOPED_TRACE(run.program);
    for (const std::string& bus : buses()) {
        const Series v = busVoltage(run.result, bus);
        EXPECT_LT(v.maxDeviation(8.0, 10.1, v.value.front()), 0.01) << bus;
    }
    for (size_t g = 1; g < generators().size(); ++g) {
        const std::string& name = generators()[g];
        const Series angle = relativeToGen1(run.result, name, "delta");
        const Series speed = relativeToGen1(run.result, name, "w");
        const double firstAngle = angle.swing(kFaultOff, 3.0);
        const double firstSpeed = speed.swing(kFaultOff, 3.0);
        EXPECT_GT(firstAngle, 0.5) << name;
        EXPECT_LT(angle.swing(7.0, 10.1), 0.1 * firstAngle) << name;
        EXPECT_LT(speed.swing(7.0, 10.1), 0.01 * firstSpeed) << name;
    }
    for (const std::string& g : generators())
        EXPECT_LT(series(run.result, g + ".machine.w").maxAbs(8.0, 10.1), 5e-3) << g;
}

// RK4 with a step of 2 ms follows DASSL (tolerance 1e-6) at DASSL's output
// points: bus voltages within 1e-4 pu, speeds within 1e-5 pu, rotor angles
// within 1e-3 rad.
void expectTheSameTrajectories(const ProgramRun& dassl, const ProgramRun& rk4) {
    SCOPED_TRACE(dassl.program + " with RK4");
    ASSERT_EQ(rk4.process.exitCode, 0) << rk4.log();
    EXPECT_NEAR(trajectory(rk4.result, "Time").back(), kDefaultStop, 1e-9);
    for (const std::string& bus : buses())
        EXPECT_LT(busVoltageDifference(dassl, rk4, bus), 1e-4) << bus;
    for (const std::string& g : generators()) {
        for (const auto& [quantity, figure] :
             {std::pair<std::string, double>{"w", 1e-5}, {"delta", 1e-3}}) {
            const std::string name = g + ".machine." + quantity;
            EXPECT_LT(runDifference(dassl, rk4, series, name), figure) << name;
        }
    }
}

// The result file read with scipy, independently of the runtime's MAT
// library, holds the same values bit for bit.
void expectScipyReadsTheSame(const ProgramRun& run) {
    SCOPED_TRACE(run.program + " read with scipy");
    const std::vector<std::string> names{"Time", "BUS4_24e2.v", "gen3_1_25e5.machine.w",
                                         "SysData.S_b"};
    const auto lines = scipyLines("tests/ieee14/runs/trajectories.py", run.resultFile, names);
    for (const std::string& name : names) {
        ASSERT_TRUE(lines.count(name)) << name;
        EXPECT_EQ(lines.at(name), trajectory(run.result, name)) << name;
    }
}

TEST_F(ModelRuns, BothProgramsOnTheirDefaultSettingsSimulateThroughTheFault) {
    RunSet set(directory);
    for (const std::string& program : programs()) {
        Settings rk4 = runTo(kDefaultStop, 0.002);
        rk4.attributes["method"] = "rk4";
        rk4.attributes["stepSize"] = "0.002";
        set.start(program, program + "_dassl", Settings{});
        set.start(program, program + "_rk4", rk4);
    }
    const std::vector<ProgramRun> runs = set.finish();
    const ProgramRun& withBus = runs[0];
    const ProgramRun& withoutBus = runs[2];
    for (size_t r = 0; r < runs.size(); r += 2) {
        expectRunThroughTheFault(runs[r]);
        if (HasFatalFailure()) return;
        expectBus4NearlyZeroDuringTheFault(runs[r]);
        expectTheLoadsSlowDriftBeforeTheFault(runs[r]);
        expectRecoveryAfterTheFault(runs[r]);
        expectTheSameTrajectories(runs[r], runs[r + 1]);
    }
    expectScipyReadsTheSame(withBus);
    // The three-phase bus changes nothing the fourteen buses see (both
    // programs have the same three-phase section and load): they differ only
    // by their paths (measured 4.5e-8 pu in the voltages and 2.8e-7 rad in
    // the angles over 10 s).
    for (const std::string& bus : buses()) {
        EXPECT_LT(busVoltageDifference(withBus, withoutBus, bus), 1e-5) << bus;
        EXPECT_LT(runDifference(withBus, withoutBus, busAngle, bus), 1e-4) << bus;
    }
}

// The default run's bus voltages lie within DASSL's own error of a run at
// tolerance 1e-10 (the first swing's phase error, about 1e-5) at every output
// point, on both programs.
TEST_F(ModelRuns, TheDefaultRunFollowsARunAtATightTolerance) {
    RunSet set(directory);
    Settings tight;
    tight.attributes["tolerance"] = "1e-10";
    for (const std::string& program : programs()) {
        set.start(program, program + "_default", Settings{});
        set.start(program, program + "_tight", tight);
    }
    const std::vector<ProgramRun> runs = set.finish();
    for (size_t r = 0; r < runs.size(); r += 2) {
        SCOPED_TRACE(runs[r].program);
        ASSERT_EQ(runs[r].process.exitCode, 0) << runs[r].log();
        ASSERT_EQ(runs[r + 1].process.exitCode, 0) << runs[r + 1].log();
        const BusVoltageDistance d = busVoltageDistance(runs[r].result, runs[r + 1].result);
        // Every output point of the 20 ms grid, every bus's phasor and
        // magnitude (and the three-phase bus's).
        EXPECT_GE(d.points, 501u);
        EXPECT_GE(d.variables, 3 * buses().size());
        EXPECT_GE(d.value, 0.0);
        EXPECT_LE(d.value, 1.2e-5) << d.variable << " at " << d.time;
    }
}

// Without the three-phase load the initial point is the power flow's, an
// equilibrium: up to the fault nothing moves beyond the rounding of the
// power-flow data (measured: 7.3e-6 pu in the voltages, 2.6e-6 pu in the
// speeds, 8e-5 rad between the machines).
TEST_F(ModelRuns, WithoutTheThreePhaseLoadNothingMovesBeforeTheFault) {
    RunSet set(directory);
    for (const std::string& program : programs())
        set.start(program, program, withoutTheThreePhaseLoad(runTo(0.98, 0.02)));
    for (const ProgramRun& run : set.finish()) {
        ASSERT_EQ(run.process.exitCode, 0) << run.log();
        expectRestBeforeTheFault(run, 5e-5, 1e-5, 5e-4);
    }
}

}  // namespace
