// Runs that end because the network's equations lose their solution: the
// error names the unknowns the failure is about, where a user can look.
#include <gtest/gtest.h>

#include <string>

#include "tests/ieee14/runs/ModelRunSupport.h"

namespace ieee14runs {
namespace {

const char* const kUndetermined = "No equation determines these unknowns: the Jacobian at the "
                                  "root is singular along ";
const char* const kNoSolution =
    "[ode:14] The equations of this system have no solution beyond this point: their Jacobian "
    "loses its rank along ";

// The text of the logged line that contains `mark`, from the mark on; "" when
// none does.
std::string loggedLine(const ProgramRun& run, const std::string& mark) {
    for (const std::string* text : {&run.process.out, &run.process.err}) {
        const size_t at = text->find(mark);
        if (at != std::string::npos) return text->substr(at, text->find('\n', at) - at);
    }
    return "";
}

// One phase of the three-phase line open with that phase's load at 0: no
// equation determines the dangling phase's node, and the initial network
// refuses its root with "Equation system singularity." (both programs, at
// t = 0). The message named nothing; the line before it names the phase's
// voltage, the null space of the network's Jacobian there.
TEST_F(ModelRuns, AnUndeterminedRootNamesTheUnknownsNoEquationDetermines) {
    Settings open = runTo(0.5, 0.02);
    open.values["line_3Ph1.Bseraa"] = "0";
    open.values["wyeLoad_3Ph1.P_a"] = "0";
    RunSet set(directory);
    for (const std::string& program : programs()) set.start(program, program, open);
    for (const ProgramRun& run : set.finish(false)) {
        SCOPED_TRACE(run.program);
        EXPECT_EQ(run.process.exitCode, 40) << run.log();
        EXPECT_TRUE(run.logged("[init:166] Solving nonlinear system failed: Equation system "
                               "singularity."))
            << run.log();
        const std::string line = loggedLine(run, kUndetermined);
        EXPECT_NE(line.find("wyeLoad_3Ph1.A.vr"), std::string::npos) << run.log();
        EXPECT_NE(line.find("wyeLoad_3Ph1.A.vi"), std::string::npos) << line;
        // The two unknowns of the phase's node and nothing else.
        EXPECT_EQ(line.find("B."), std::string::npos) << line;
        EXPECT_EQ(line.find("C."), std::string::npos) << line;
    }
}

// The three-phase section's load draws constant power: as the fault drags its
// voltage down the network can no longer deliver it, and the network's
// solution ends in a fold. The solvers' own messages ("Exhausted.",
// "Stuck.", the advice to raise the nonlinear solver tolerance) do not say
// so. Where a solve
// fails after its Jacobian lost its rank since the last event, a line says
// that the equations have no solution beyond that point and names the
// unknowns along which it was lost: the three-phase section's. A failure
// away from a fold (line 4-5 nearly shorted, whose LSODAR run gives up at
// its first failed solve, where the Jacobian still has the rank it had)
// gets no such line.
TEST_F(ModelRuns, ANetworkThatLosesItsSolutionSaysSoAndNamesTheDirection) {
    struct Case {
        const char* name;
        const char* method;
        std::map<std::string, std::string> values;
        bool fold;
    };
    const Case cases[] = {
        {"transformer_4_9", "dassl", {{"T490_1_26a8.X", "0.0556"}}, true},
        {"load14_x3",
         "dassl",
         {{"pf.powerflow.loads.PCL14_1_25c2", "60000000"},
          {"pf.powerflow.loads.QCL14_1_25c2", "21000000"}},
         true},
        {"line45_short",
         "lsodar",
         {{"line4_5_12634.R", "0"}, {"line4_5_12634.X", "1e-4"}},
         false},
    };
    RunSet set(directory);
    for (const Case& c : cases) {
        for (const std::string& program : programs()) {
            Settings s = runTo(1.2, 0.02);
            s.values = c.values;
            s.attributes["method"] = c.method;
            set.start(program, program + "_" + c.name, s);
        }
    }
    const std::vector<ProgramRun> runs = set.finish(false);
    size_t k = 0;
    for (const Case& c : cases) {
        for (size_t p = 0; p < programs().size(); ++p) {
            const ProgramRun& run = runs[k++];
            SCOPED_TRACE(run.program + " " + c.name);
            EXPECT_EQ(run.process.exitCode, 40) << run.log();
            const std::string line = loggedLine(run, kNoSolution);
            if (!c.fold) {
                EXPECT_EQ(line, "") << run.log();
                continue;
            }
            EXPECT_NE(line.find("wyeLoad_3Ph1."), std::string::npos) << run.log();
            EXPECT_NE(line.find("its gain there fell from "), std::string::npos) << line;
        }
    }
}

}  // namespace
}  // namespace ieee14runs
