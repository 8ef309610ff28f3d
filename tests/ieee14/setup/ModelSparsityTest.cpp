// The Jacobian pattern against the model's own equations: at the initialised
// point, moving one state of a colour with several states changes no
// derivative outside that state's pattern column. A dependency missing from
// the pattern would leave its entry out of DASSL's iteration matrix, and the
// states that share the colour would spoil each other's entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "model/ieee14/src/setup/ColoredJacobian.h"
#include "tests/ieee14/support/BoundModelFixture.h"

namespace {

using namespace ieee14;

class ModelSparsity : public BoundModelFixture {
protected:
    std::vector<double> derivatives() {
        try {
            functionODE();
        } catch (RecoverableSimulationException* e) {
            ADD_FAILURE() << e->message();
            delete e;
        } catch (const TerminateSimulationException& e) {
            ADD_FAILURE() << e.full_message();
        }
        return std::vector<double>(sim->statesDerivatives, sim->statesDerivatives + sim->nStates);
    }
};

TEST_F(ModelSparsity, NoStateOfASharedColourReachesADerivativeOutsideItsPattern) {
    setVerbosity(LOG_NORMAL, LOG_ALL_SUBSYSTEMS);
    sim->initial = 1;
    initialise();
    if (HasFatalFailure()) return;
    derivatives();  // with the initial flag: the blocks' held conditions
    sim->initial = sim->discreteMode = sim->inEventHandling = 0;
    const JacobianColoring& g = kJacobianColoring;
    const std::vector<double> f0 = derivatives();
    std::size_t checked = 0;
    for (std::size_t c = 0; c < kJacobianColourCount; ++c) {
        if (g.colourStart[c + 1] - g.colourStart[c] < 2) continue;  // full columns
        for (int64_t k = g.colourStart[c]; k < g.colourStart[c + 1]; ++k) {
            const auto j = static_cast<std::size_t>(g.states[static_cast<std::size_t>(k)]);
            std::set<std::size_t> rows;
            for (int64_t e = g.patternStart[c]; e < g.patternStart[c + 1]; ++e) {
                if (g.patternColumn[static_cast<std::size_t>(e)] == static_cast<int64_t>(j))
                    rows.insert(
                        static_cast<std::size_t>(g.patternRow[static_cast<std::size_t>(e)]));
            }
            const double saved = sim->states[j];
            const double h = 1e-3 * std::max(1.0, std::fabs(saved));
            sim->states[j] = saved + h;
            const std::vector<double> f = derivatives();
            sim->states[j] = saved;
            for (std::size_t i = 0; i < f.size(); ++i) {
                if (rows.count(i)) continue;
                EXPECT_LT(std::fabs(f[i] - f0[i]), 1e-9 * h)
                    << "der(" << sim->statesNames[i] << ") depends on " << sim->statesNames[j];
            }
            ++checked;
        }
    }
    EXPECT_GT(checked, 50u);
}

}  // namespace
