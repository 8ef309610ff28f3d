// The model's entry points and hooks around their chunks: name stamping and
// evaluation count, the state resets of functionODE, and the entry points
// with fixed behaviour.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "Kernel/c_runtime/MemoryPool.h"
#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/ModelicaUtilities/ExternalCallGuard.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "ModelVariables.h"
#include "model/ieee14/src/setup/Chunks.h"
#include "model/ieee14/src/setup/EntryPoints.h"
#include "tests/ieee14/support/ModelFixture.h"
#include "tests/support/EntryPointChecks.h"

namespace {

using namespace ieee14;

// Calls the model's entry points directly on the fixture's simulation data and checks what they
// return, throw, count and leave changed. The first tests make functions fail on purpose, or check
// that functions with fixed behaviour leave the memory pool and event mode alone. The later ones
// drive applyStateResets() from the kResets table: prime() brings limits, states and conditions to
// known values, raise() turns one condition on, and the test then reads which state took which
// limit. Resets depend on sim->discreteMode, so each of those tests sets it before the call.
class EntryPoints : public ModelFixture {};

// The initial equations as the initialisation runs them.
int callInitialFunction() {
    // The wrapper has to fit the plain function pointer of the case table, so it can't be a
    // fixture member and reaches the data through modelSimData.
    modelSimData->discreteMode = 1;
    return initial_function();
}

// A recoverable failure that leaves a named entry point carries its name
// (every chunk is written, so none ends at a stub): gen3's zero saturation
// factor, set after the bound parameters, fails its operating point in each.
TEST_F(EntryPoints, AFailureLeavingANamedEntryPointCarriesItsName) {
    // The string is both the trace label and the expected failingFunction, so it must spell the
    // entry point itself: the first case calls callInitialFunction but expects "initial_function".
    struct NamedCase {
        const char* entryPoint;
        int (*call)();
    };
    const NamedCase cases[] = {{"initial_function", callInitialFunction},
                               {"functionODE", functionODE},
                               {"functionDAE_output", functionDAE_output}};
    double& S10 = var(param::gen3_1_25e5_machine_S10);
    const double shipped = S10;
    for (const NamedCase& c : cases) {
        SCOPED_TRACE(c.entryPoint);
        // From the second case on, S10 still holds the 0 of the previous pass; bound_parameters()
        // has to run with the shipped value and return 0 first.
        S10 = shipped;
        ASSERT_EQ(bound_parameters(1), 0);
        S10 = 0.0;
        // Taken after bound_parameters(), so the comparison below covers the failing call alone.
        const MemoryState before = getMemoryState();
        try {
            c.call();
            // Non-fatal, so the remaining cases still run; FAIL() would return from the test here.
            ADD_FAILURE() << "no failure";
        } catch (RecoverableSimulationException* e) {
            // The exception is thrown as a pointer, so the handler takes ownership and frees it
            // when the block ends.
            std::unique_ptr<RecoverableSimulationException> owned(e);
            EXPECT_STREQ(e->failingFunction, c.entryPoint);
        }
        // The call left by a throw, yet the pool's state must be byte for byte what it was before.
        EXPECT_EQ(std::memcmp(&before, &currentMemoryState, sizeof before), 0);
    }
}

TEST_F(EntryPoints, EveryFunctionOdeCallIsCountedAlsoWhenItFails) {
    // A zero saturation factor fails the first chunk.
    var(param::gen3_1_25e5_machine_S10) = 0.0;
    // Counts are compared with this starting value, whatever was evaluated earlier: the three
    // failing calls must give before + 1, + 2 and + 3.
    const int before = sim->nFunctionEvaluations;
    for (int k = 1; k <= 3; ++k) {
        try {
            functionODE();
            ADD_FAILURE() << "no failure";
        } catch (RecoverableSimulationException* e) {
            std::unique_ptr<RecoverableSimulationException> owned(e);
            EXPECT_STREQ(e->failingFunction, "functionODE");
        }
        EXPECT_EQ(sim->nFunctionEvaluations, before + k);
    }
}

TEST_F(EntryPoints, FunctionDaeOutput2LeavesEventModeAsItFoundIt) {
    // Both values are needed: a function that simply cleared the flag would pass with 0 and fail
    // with 1.
    for (int mode : {0, 1}) {
        sim->discreteMode = mode;
        EXPECT_EQ(functionDAE_output2(), 0);
        EXPECT_EQ(sim->discreteMode, mode);
    }
}

TEST_F(EntryPoints, TheEntryPointsWithoutEquationsOfTheirOwn) {
    const MemoryState before = getMemoryState();
    EXPECT_EQ(bound_variables(), 0);
    for (int initial : {0, 1}) {
        sim->initial = initial;
        EXPECT_EQ(step_event_check(sim), 0);
        EXPECT_EQ(step_event_handler(sim), 0);
    }
    EXPECT_TRUE(enter_sandbox());
    event_iteration_hook();
    input_hook();
    output_hook();
    after_bound_parameters_hook();
    init_block_states_a(sim);
    init_block_states_b(sim);
    init_block_states_c(sim);
    fmu_release_hook();
    EXPECT_EQ(std::memcmp(&before, &currentMemoryState, sizeof before), 0);
    EXPECT_EQ(optimize_initial_values, 0);
    EXPECT_EQ(initial_values_mode_available, 0);

    expectOverdeterminedInitializationRefused();
}

TEST_F(EntryPoints, LoadResourceRaisesTheModelicaError) {
    const std::string text =
        "Unexpected use of Modelica.Utilities.Files.loadResource; no implementation has been "
        "generated due to failure to detect its use at build time.";
    {
        // The inner braces end the guard's life before the second call below, which has to run
        // without one.
        ExternalCallExceptionGuard guard;
        try {
            load_resource("modelica://ieee14_package/x");
            FAIL();
        } catch (RecoverableSimulationException* e) {
            std::unique_ptr<RecoverableSimulationException> owned(e);
            auto* error = dynamic_cast<ModelicaErrorSimulationException*>(e);
            // Fatal on purpose: a failed cast gives null, and the next line would dereference it.
            ASSERT_NE(error, nullptr);
            EXPECT_EQ(error->text, text);
        }
    }
    // Without a guard the error ends the run.
    try {
        load_resource("modelica://ieee14_package/x");
        FAIL();
    } catch (const TerminateSimulationException& e) {
        // Here the error is an object caught by reference, so nothing is freed, and its message
        // has a prefix that the guarded error's text lacks.
        EXPECT_EQ(e.message, "ModelicaError: " + text);
    }
}

// The state resets by the table of the model: condition, state, limit.
struct Reset {
    AlgebraicIndex condition;
    StateIndex state;
    ParameterIndex limit;
};

// Row k holds whenCondition k, which lets raise(k) and the loops use one index. Rows come in
// pairs, the even one for outMin and the odd one for outMax of the same state, so 14 conditions
// act on 7 states. The loops below repeat the 14 as a literal and must change with the table.
const Reset kResets[] = {
    {alg::whenCondition0, state::gen8_1_25f5_exciter_simpleLagLim_state,
     param::gen8_1_25f5_exciter_simpleLagLim_outMin},
    {alg::whenCondition1, state::gen8_1_25f5_exciter_simpleLagLim_state,
     param::gen8_1_25f5_exciter_simpleLagLim_outMax},
    {alg::whenCondition2, state::gen6_1_25ed_exciter_simpleLagLim_state,
     param::gen6_1_25ed_exciter_simpleLagLim_outMin},
    {alg::whenCondition3, state::gen6_1_25ed_exciter_simpleLagLim_state,
     param::gen6_1_25ed_exciter_simpleLagLim_outMax},
    {alg::whenCondition4, state::gen1_1_25d4_governor_simpleLagLim_state,
     param::gen1_1_25d4_governor_simpleLagLim_outMin},
    {alg::whenCondition5, state::gen1_1_25d4_governor_simpleLagLim_state,
     param::gen1_1_25d4_governor_simpleLagLim_outMax},
    {alg::whenCondition6, state::gen1_1_25d4_exciter_simpleLagLim_state,
     param::gen1_1_25d4_exciter_simpleLagLim_outMin},
    {alg::whenCondition7, state::gen1_1_25d4_exciter_simpleLagLim_state,
     param::gen1_1_25d4_exciter_simpleLagLim_outMax},
    {alg::whenCondition8, state::gen3_1_25e5_exciter_simpleLagLim_state,
     param::gen3_1_25e5_exciter_simpleLagLim_outMin},
    {alg::whenCondition9, state::gen3_1_25e5_exciter_simpleLagLim_state,
     param::gen3_1_25e5_exciter_simpleLagLim_outMax},
    {alg::whenCondition10, state::gen2_1_25dc_governor_simpleLagLim_state,
     param::gen2_1_25dc_governor_simpleLagLim_outMin},
    {alg::whenCondition11, state::gen2_1_25dc_governor_simpleLagLim_state,
     param::gen2_1_25dc_governor_simpleLagLim_outMax},
    {alg::whenCondition12, state::gen2_1_25dc_exciter_simpleLagLim_state,
     param::gen2_1_25dc_exciter_simpleLagLim_outMin},
    {alg::whenCondition13, state::gen2_1_25dc_exciter_simpleLagLim_state,
     param::gen2_1_25dc_exciter_simpleLagLim_outMax},
};

class StateResets : public ModelFixture {
protected:
    void SetUp() override {
        // Must come first, since prime() writes through sim.
        ModelFixture::SetUp();
        prime();
    }
    // Limits 100 + k, states -1, every condition 0 now and before.
    void prime() {
        sim->statesReinitialized = 0;
        for (int k = 0; k < 14; ++k) {
            // Each row gets a limit of its own, none equal to the starting -1, so a state's value
            // tells which row set it: 105 can only come from row 5.
            var(kResets[k].limit) = 100.0 + k;
            var(kResets[k].state) = -1.0;
            var(kResets[k].condition) = 0.0;
            setPre(kResets[k].condition, 0.0);
        }
    }
    // The copy holds the earlier values; a condition at 1 with 0 here counts as rising.
    void setPre(AlgebraicIndex a, double value) { sim->eventData->algebraicsCopy[a.i] = value; }
    void raise(int k) { var(kResets[k].condition) = 1.0; }
};

TEST_F(StateResets, ARisingConditionInEventModeSetsItsStateToItsLimit) {
    sim->discreteMode = 1;
    for (int k = 0; k < 14; ++k) {
        SCOPED_TRACE(k);
        // Undoes the previous pass, whose condition would otherwise still be 1 and whose state
        // would still hold its limit.
        prime();
        raise(k);
        applyStateResets();
        EXPECT_EQ(var(kResets[k].state), 100.0 + k);
        EXPECT_EQ(sim->statesReinitialized, 1);
        for (int other = 0; other < 14; ++other) {
            // Compares states, not rows, because a pair shares one: with k = 4, row 5 names the
            // same state, which now rightly holds 104.
            if (kResets[other].state.i != kResets[k].state.i) {
                EXPECT_EQ(var(kResets[other].state), -1.0) << other;
            }
        }
    }
}

TEST_F(StateResets, NoResetOutsideEventModeOrForAConditionThatStaysTrue) {
    raise(1);
    sim->discreteMode = 0;
    applyStateResets();
    EXPECT_EQ(var(state::gen8_1_25f5_exciter_simpleLagLim_state), -1.0);
    EXPECT_EQ(sim->statesReinitialized, 0);

    // The next pass: the condition was already 1.
    sim->discreteMode = 1;
    // Now and before are both 1, so there is no rising edge even in event mode.
    setPre(alg::whenCondition1, 1.0);
    applyStateResets();
    EXPECT_EQ(var(state::gen8_1_25f5_exciter_simpleLagLim_state), -1.0);
    EXPECT_EQ(sim->statesReinitialized, 0);
}

TEST_F(StateResets, ALaterResetOfTheSameStateWins) {
    sim->discreteMode = 1;
    raise(0);
    // Both rows of one state rise together, with limits 100 and 101; the state must end at 101, so
    // row 1 has to be applied after row 0.
    raise(1);
    applyStateResets();
    EXPECT_EQ(var(state::gen8_1_25f5_exciter_simpleLagLim_state),
              var(param::gen8_1_25f5_exciter_simpleLagLim_outMax));
}

}  // namespace
