// The model's own instance tables.
#include <string>

#include "InstanceTables.h"
#include "tests/ieee14/support/ModelFixture.h"

namespace {

using namespace ieee14;

using InstanceTablesTest = ModelFixture;

// The state resets: condition k resets the state of its lag to the lower
// limit (even k) or the upper limit (odd k).
TEST_F(InstanceTablesTest, StateResetsNameTheirConditionsStatesAndLimits) {
    const char* const lags[] = {"gen8_1_25f5.exciter",  "gen6_1_25ed.exciter",
                                "gen1_1_25d4.governor", "gen1_1_25d4.exciter",
                                "gen3_1_25e5.exciter",  "gen2_1_25dc.governor",
                                "gen2_1_25dc.exciter"};
    ASSERT_EQ(tables::state_resets_count, 14u);
    for (size_t k = 0; k < tables::state_resets_count; ++k) {
        const auto& row = tables::state_resets[k];
        const std::string lag = std::string(lags[k / 2]) + ".simpleLagLim.";
        EXPECT_EQ(sim->algebraicsNames[row.condition.i], "$whenCondition" + std::to_string(k));
        EXPECT_EQ(sim->statesNames[row.state.i], lag + "state");
        EXPECT_EQ(sim->parametersNames[row.limit.i], lag + (k % 2 == 0 ? "outMin" : "outMax"));
    }
}

}  // namespace
