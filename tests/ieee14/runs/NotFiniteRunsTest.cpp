// Parameters that make the model's values no numbers, with every integrator:
// each run ends at once with a failure that names the first such variable,
// and its result file reads back without a value that is no number.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "tests/ieee14/runs/ModelRunSupport.h"

namespace ieee14runs {
namespace {

// A gain or droop of the smallest subnormal makes a lag's derivative
// infinite and the exciter's sums NaN; a filter coefficient of NaN or
// infinity turns a stabiliser's filter output into NaN behind a limiter that
// no integrator sees: unchecked, such a run reaches its end and ends with 0,
// its rows holding NaN. An inertia of NaN leaves only a machine's
// acceleration NaN at the start, which every integrator refuses as DASSL
// does; the first row, which holds it, is withheld.
TEST_F(ModelRuns, ValuesThatAreNoNumberEndTheRunAtTheStart) {
    const std::string exciterGain = "gen1_1_25d4.exciter.K_A";
    const std::string droop = "gen1_1_25d4.governor.R";
    const std::string rampFilter = "gen1_1_25d4.pss.rampTrackingFilter.TF1[5].b[1]";
    const std::string lagFilter = "gen1_1_25d4.pss.derivativeLag3.TF.b[2]";
    const std::string inertia = "gen1_1_25d4.machine.H";
    const std::string lagDerivative =
        "Result variable der(gen1_1_25d4.exciter.simpleLagLim.state) is not finite at time 0: "
        "-inf";
    const std::string droopDerivative =
        "Result variable der(gen1_1_25d4.governor.simpleLagLim.state) is not finite at time 0: "
        "inf";
    const std::string rampOutput =
        "Result variable gen1_1_25d4.pss.rampTrackingFilter.TF1[5].y is not finite at time 0: ";
    const std::string lagOutput =
        "Result variable gen1_1_25d4.pss.derivativeLag3.TF.y is not finite at time 0: ";
    const std::string acceleration = "are invalid (not finite): der(gen1_1_25d4.machine.w)";
    const struct Case {
        const char* program;
        const char* method;
        std::string parameter;
        const char* value;
        int code;
        std::string message;
    } cases[] = {
        {"gridsim", "rk4", exciterGain, "5e-324", 100, lagDerivative},
        {"gridsim-base", "heuns-method", exciterGain, "5e-324", 100, lagDerivative},
        {"gridsim-base", "explicit-euler", droop, "5e-324", 100, droopDerivative},
        {"gridsim", "cvodes", exciterGain, "5e-324", 100, lagDerivative},
        {"gridsim-base", "lsodar", exciterGain, "5e-324", 100, lagDerivative},
        {"gridsim", "dassl", rampFilter, "nan", 100, rampOutput + "nan"},
        {"gridsim-base", "dassl", rampFilter, "inf", 100, rampOutput},
        {"gridsim", "dassl", lagFilter, "inf", 100, lagOutput},
        {"gridsim-base", "kinsol", rampFilter, "nan", 100, rampOutput + "nan"},
        {"gridsim", "dassl", inertia, "nan", 101,
         "Initial conditions for the following variables are invalid (NaN): "
         "der(gen1_1_25d4.machine.w)"},
        {"gridsim-base", "cvodes", inertia, "nan", 101, acceleration},
        {"gridsim", "lsodar", inertia, "nan", 101, acceleration},
        {"gridsim-base", "rk4", inertia, "nan", 101, acceleration},
    };
    // Six programs at a time.
    for (size_t first = 0; first < std::size(cases); first += 6) {
        const size_t end = std::min(first + 6, std::size(cases));
        RunSet set(directory);
        for (size_t k = first; k < end; ++k) {
            Settings s = runTo(0.2, 0.02);
            s.attributes["method"] = cases[k].method;
            s.values[cases[k].parameter] = cases[k].value;
            set.start(cases[k].program, "case" + std::to_string(k), s);
        }
        const std::vector<ProgramRun> runs = set.finish();
        for (size_t k = first; k < end; ++k) {
            const Case& c = cases[k];
            const ProgramRun& run = runs[k - first];
            SCOPED_TRACE(run.program + " " + c.method + ", " + c.parameter + " = " + c.value);
            EXPECT_EQ(run.process.exitCode, c.code) << run.log();
            const std::string all = run.process.out + run.process.err;
            size_t times = 0;
            for (size_t at = all.find(c.message); at != std::string::npos;
                 at = all.find(c.message, at + 1))
                ++times;
            EXPECT_EQ(times, 1u) << c.message << "\n" << run.log();
            EXPECT_FALSE(run.logged("Failed to close result file")) << run.log();
            EXPECT_FALSE(run.result.names.empty()) << "the result file does not read back";
            EXPECT_EQ(run.result.data2.size(), 0u) << "points before the start";
        }
    }
}

// An exciter saturation factor of NaN is read only once the exciter's output
// passes its knee, after the fault (t = 1.5195): DASSL and the fixed-step
// methods then end with 100 in a second. CVODES's corrector must not go on
// from states that are no number (each evaluation there fails only after
// every retry of the network's solve), and LSODAR would creep towards the
// knee in steps below the roundoff of the time for minutes: its step fails
// at its least size, 100 units of roundoff of the time, and the run ends
// with the point it returned.
TEST_F(ModelRuns, AValueThatTurnsNoNumberAfterTheFaultEndsTheRun) {
    const struct Case {
        const char* program;
        const char* method;
        const char* message;
    } cases[] = {
        {"gridsim", "cvodes", "[CVODES] Failed to converge."},
        {"gridsim-base", "cvodes", "[CVODES] Failed to converge."},
        {"gridsim", "lsodar", "[LSODAR] The step failed at the least step size of "},
        {"gridsim-base", "lsodar", "[LSODAR] The step failed at the least step size of "},
    };
    RunSet set(directory);
    for (size_t k = 0; k < std::size(cases); ++k) {
        Settings s = runTo(2.0, 0.02);
        s.attributes["method"] = cases[k].method;
        s.values["gen1_1_25d4.exciter.S_EE_2"] = "nan";
        set.start(cases[k].program, "case" + std::to_string(k), s);
    }
    const std::vector<ProgramRun> runs = set.finish();
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        const ProgramRun& run = runs[k];
        SCOPED_TRACE(run.program + " " + c.method);
        EXPECT_EQ(run.process.exitCode, 100) << run.log();
        EXPECT_TRUE(run.logged(c.message)) << run.log();
        const std::vector<double> time = trajectory(run.result, "Time");
        ASSERT_FALSE(time.empty()) << "the result file does not read back";
        EXPECT_GT(time.back(), 1.5);
        EXPECT_LT(time.back(), 1.52);
    }
}

}  // namespace
}  // namespace ieee14runs
