// Network solutions that a run must not go on from: converged iterates of a
// network that no solution holds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "tests/ieee14/runs/ModelRunSupport.h"

namespace ieee14runs {
namespace {

// The residual norms of the warnings about converged iterates accepted with
// a big residual.
std::vector<double> acceptedBigResiduals(const ProgramRun& run) {
    const std::string mark = "based on convergence of iterates, but the root mean square "
                             "residual looks big: ";
    std::vector<double> norms;
    for (const std::string* text : {&run.process.out, &run.process.err})
        for (size_t at = text->find(mark); at != std::string::npos;
             at = text->find(mark, at + 1))
            norms.push_back(std::strtod(text->c_str() + at + mark.size(), nullptr));
    return norms;
}

// With the three-phase section cut off and its load at 0, the initial
// network's converged iterates had a residual of 12.2 (gridsim; 6.65
// gridsim-base), accepted with a warning: every method ended with 0, gen1's
// speed 0.683 pu at 10 s. Converged iterates more than 1e4 times the
// tolerance (2.5e-9) away from a root are no solution: the runs end with 40.
TEST_F(ModelRuns, ANetworkThatNoSolutionHoldsEndsTheRunWith40) {
    Settings cut = withoutTheThreePhaseLoad();
    for (const char* b : {"Bseraa", "Bserbb", "Bsercc"})
        cut.values[std::string("line_3Ph1.") + b] = "0";
    RunSet set(directory);
    const char* const methods[] = {"dassl", "rk4"};
    for (const std::string& program : programs()) {
        for (const char* method : methods) {
            Settings s = cut;
            s.attributes["method"] = method;
            set.start(program, program + "_" + method, s);
        }
    }
    for (const ProgramRun& run : set.finish()) {
        SCOPED_TRACE(run.program);
        EXPECT_EQ(run.process.exitCode, 40) << run.log();
        EXPECT_TRUE(run.logged("Solving nonlinear system failed")) << run.log();
        for (double norm : acceptedBigResiduals(run)) EXPECT_LE(norm, 2.5e-5) << run.log();
    }
}

}  // namespace
}  // namespace ieee14runs
