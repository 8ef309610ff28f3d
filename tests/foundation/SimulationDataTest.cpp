/*
 * Exercises the life of a simulation record: allocation from counts and start values, evaluation,
 * reset and release. Some tests fill a SimulationData by hand and call the allocators directly,
 * while the others let createModelInstance build one for the linked oscillator model. The mask
 * given to the allocator decides which arrays exist, and the free call needs the same mask to
 * release them. Equation functions without arguments work on a process-wide current record, so a
 * test that creates an instance also destroys it before it ends.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdlib>
#include <string>

#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "runtime/equations/ModelReset.h"
#include "runtime/files/SettingsApply.h"
#include "runtime/files/SimulationSettings.h"
#include "tests/foundation/TestSupport.h"
#include "tests/support/EntryPointChecks.h"

#if defined(GRIDSIM_SANITIZED)
// Let an impossible allocation fail with null, as the C library does, rather
// than stop the process in the sanitizer.
extern "C" const char* __asan_default_options() {
    // The AddressSanitizer runtime calls this function by its fixed name at start-up, so it needs
    // C linkage and has to stay outside the unnamed namespace. The test that expects exit code 102
    // depends on the null result.
    return "allocator_may_return_null=1";
}
#endif

namespace {

using FoundationSimulationData = LogStateTest;

// A hand-filled record, the way a generated allocator fills it.
struct Fixture {
    double statesStart[2] = {1.0, 2.0};
    double algebraicsStart[3] = {3.0, 4.0, 5.0};
    double parametersStart[1] = {6.0};
    double inputsStart[1] = {7.0};
    // The null entry stands for a parameter without start text, which the allocator must turn into
    // an empty string.
    const char* stringParameterStart[2] = {"p", nullptr};
    const char* stringAlgebraicStart[1] = {"a"};
    // This array and clockedBlocks hold one entry per clocked partition, so their length must
    // follow nClockedPartitions.
    size_t clockedFlags[1] = {2};
    size_t clockedBlocks[1] = {3};
    std::string longText;
    SimulationData sim{};

    Fixture() {
        sim.nStates = 2;
        sim.nAlgebraics = 3;
        sim.nParameters = 1;
        sim.nInputs = 1;
        sim.nOutputs = 2;
        sim.nCse = 4;
        sim.nZeroCrossings = 2;
        sim.nExtraValues = 1;
        sim.nExtraPointers = 1;
        sim.nImportedFmus = 0;
        sim.nHomotopy = 2;
        sim.nClockedPartitions = 1;
        sim.nClockSolvers = 1;
        sim.nStringParameters = 2;
        sim.nStringAlgebraics = 1;
        // The record points into the fixture's own arrays. A copied Fixture would still refer to
        // the arrays of its source, so use it in place and keep it alive during allocation.
        sim.statesStart = statesStart;
        sim.algebraicsStart = algebraicsStart;
        sim.parametersStart = parametersStart;
        sim.inputsStart = inputsStart;
        sim.stringParametersStart = stringParameterStart;
        sim.stringAlgebraicsStart = stringAlgebraicStart;
    }

    // Flag counts come first and block counts second, each in the order initialization, ODE,
    // clocked. So 5 and 7 reach initPartition, 6 and 8 reach odePartition, and 2 and 3 reach
    // clockedPartitions[0].
    PartitionSizes sizes() const { return {5, 6, clockedFlags, 7, 8, clockedBlocks}; }
};

TEST_F(FoundationSimulationData, AllocationCopiesStartValuesAndZeroesTheRest) {
    Fixture f;
    PartitionSizes sizes = f.sizes();
    allocateSimulationData(&f.sim, &sizes, ALLOC_ALL);
    SimulationData& sim = f.sim;
    EXPECT_EQ(sim.states[0], 1.0);
    EXPECT_EQ(sim.states[1], 2.0);
    // Start values go to the current values only: states[1] is 2.0 while its previous value stays
    // zero.
    EXPECT_EQ(sim.statesPre[1], 0.0);
    EXPECT_EQ(sim.statesDerivatives[1], 0.0);
    EXPECT_EQ(sim.algebraics[2], 5.0);
    EXPECT_NE(sim.algebraicsPre, nullptr);
    EXPECT_EQ(sim.parameters[0], 6.0);
    EXPECT_EQ(sim.inputVars[0], 7.0);
    EXPECT_EQ(sim.outputVars[1], 0.0);
    EXPECT_NE(sim.cseValues, nullptr);
    EXPECT_EQ(sim.extraValues[0], 0.0);
    EXPECT_EQ(sim.extraPointers[0], nullptr);
    EXPECT_EQ(sim.parameterFlags[0], 0);
    EXPECT_EQ(sim.zeroCrossingValues[1], 0.0);
    EXPECT_EQ(sim.homotopyValues[1], 0.0);
    EXPECT_EQ(sim.clockSolverMethods[0], 0);
    EXPECT_STREQ(sim.stringParameters[0], "p");
    EXPECT_STREQ(sim.stringParameters[1], "");
    EXPECT_STREQ(sim.stringAlgebraics[0], "a");
    EXPECT_EQ(sim.auxiliaryVars, nullptr);
    // nImportedFmus is 0, and a zero count yields no array even under ALLOC_ALL.
    EXPECT_EQ(sim.fmuSlots, nullptr);
    EXPECT_EQ(sim.fmi1Instances.begin, sim.fmi1Instances.end);

    EXPECT_EQ(sim.initPartition.flagCount, 5u);
    EXPECT_EQ(sim.initPartition.blockCount, 7u);
    EXPECT_EQ(sim.odePartition.flagCount, 6u);
    EXPECT_EQ(sim.odePartition.blockCount, 8u);
    // Index 7 is the last of the 8 blocks, so this also shows that the -1.0 initialization reaches
    // the end of the array.
    EXPECT_EQ(sim.odePartition.systems[7].left, -1.0);
    EXPECT_EQ(sim.odePartition.systems[7].right, -1.0);
    EXPECT_EQ(sim.clockedPartitions[0].flagCount, 2u);
    EXPECT_EQ(sim.clockedPartitions[0].blockCount, 3u);
    EXPECT_EQ(sim.clocks[0].reserved, 2);
    // The lowest finite double is no later than any finite simulation time, which zero would not
    // be for negative times.
    EXPECT_EQ(sim.clocks[0].nextTick, -DBL_MAX);
    EXPECT_EQ(sim.clocks[0].ticks, nullptr);

    EXPECT_EQ(sim.minStepSize, 1e99);
    EXPECT_EQ(sim.firstStepSize, 0.001);
    EXPECT_EQ(sim.maxStepSize, 0.0);

    // Ticks are allocated separately for each clock, by index, after the clocks themselves exist.
    // The first call decides the array, and a later request with a larger count does not replace
    // it.
    allocateClockTicks(&sim, 0, 4);
    ClockTick* ticks = sim.clocks[0].ticks;
    ASSERT_NE(ticks, nullptr);
    EXPECT_EQ(ticks[3].words[5], 0u);
    allocateClockTicks(&sim, 0, 8);  // keeps the array it has
    EXPECT_EQ(sim.clocks[0].ticks, ticks);
    // With one clocked partition, index 0 is the only valid clock.
    EXPECT_THROW(allocateClockTicks(&sim, 1, 1), TerminateSimulationException);

    freeSimulationData(&sim, ALLOC_ALL);
    // Release also nulls the pointers, so a freed record does not keep addresses of dead arrays.
    EXPECT_EQ(sim.states, nullptr);
    EXPECT_EQ(sim.algebraics, nullptr);
    EXPECT_EQ(sim.stringParameters, nullptr);
    EXPECT_EQ(sim.clocks, nullptr);
    EXPECT_EQ(sim.initPartition.systems, nullptr);
    freeSimulationData(nullptr, ALLOC_ALL);
}

TEST_F(FoundationSimulationData, FlagsSelectTheArrays) {
    Fixture f;
    PartitionSizes sizes = f.sizes();
    // Clearing ALLOC_ALGEBRAICS must leave out the string algebraics as well as the real ones,
    // although both have nonzero counts here.
    const int flags = ALLOC_ALL & ~(ALLOC_INPUTS | ALLOC_ALGEBRAICS);
    allocateSimulationData(&f.sim, &sizes, flags);
    EXPECT_EQ(f.sim.inputVars, nullptr);
    EXPECT_EQ(f.sim.algebraics, nullptr);
    EXPECT_EQ(f.sim.stringAlgebraics, nullptr);
    EXPECT_NE(f.sim.states, nullptr);
    // An array set outside the allocator is left alone by a free without its bit.
    double outside[1] = {0};
    // This array is on the stack, so a free that ignored the mask would hand a non-heap pointer to
    // the C library.
    f.sim.inputVars = outside;
    freeSimulationData(&f.sim, flags);
    EXPECT_EQ(f.sim.inputVars, outside);
    EXPECT_EQ(f.sim.states, nullptr);
}

TEST_F(FoundationSimulationData, ZeroCountsLeavePointersNull) {
    SimulationData sim{};
    PartitionSizes sizes{};
    // The start-value pointers are null too, so zero counts must keep the allocator from reading
    // through them.
    allocateSimulationData(&sim, &sizes, ALLOC_ALL);
    EXPECT_EQ(sim.states, nullptr);
    EXPECT_EQ(sim.statesDerivatives, nullptr);
    EXPECT_EQ(sim.algebraics, nullptr);
    EXPECT_EQ(sim.inputVars, nullptr);
    EXPECT_EQ(sim.outputVars, nullptr);
    EXPECT_EQ(sim.stringParameters, nullptr);
    EXPECT_EQ(sim.clocks, nullptr);
    EXPECT_EQ(sim.initPartition.blockFlags, nullptr);
    EXPECT_EQ(sim.initPartition.systems, nullptr);
    freeSimulationData(&sim, ALLOC_ALL);
}

TEST_F(FoundationSimulationData, StringStartTextLimit) {
    Fixture accepted;
    // The size includes the terminating null, so one character less is the longest text that fits.
    // The second half of the test uses exactly the size and must be refused.
    accepted.longText.assign(STRING_VARIABLE_SIZE - 1, 'x');
    accepted.stringParameterStart[0] = accepted.longText.c_str();
    PartitionSizes sizes = accepted.sizes();
    allocateSimulationData(&accepted.sim, &sizes, ALLOC_ALL);
    EXPECT_EQ(std::string(accepted.sim.stringParameters[0]), accepted.longText);
    freeSimulationData(&accepted.sim, ALLOC_ALL);

    // The statement runs in a child process, so its exit does not end the test program. The long
    // text sits at index 1, which makes the length check go past the first string.
    EXPECT_EXIT(
        {
            Fixture rejected;
            rejected.longText.assign(STRING_VARIABLE_SIZE, 'y');
            rejected.stringParameterStart[1] = rejected.longText.c_str();
            PartitionSizes s = rejected.sizes();
            allocateSimulationData(&rejected.sim, &s, ALLOC_ALL);
        },
        testing::ExitedWithCode(99),
        "String parameter value exceeds maximum string length \\(3000\\): yyy");
}

TEST_F(FoundationSimulationData, AllocationFailureEndsWith102) {
    // With eight-byte elements the request is about twice SIZE_MAX bytes, which size_t cannot
    // express, so calloc returns null. The empty pattern accepts whatever is printed to standard
    // error.
    EXPECT_EXIT(
        {
            SimulationData sim{};
            sim.nHomotopy = SIZE_MAX / 4;  // calloc cannot satisfy this
            PartitionSizes sizes{};
            allocateSimulationData(&sim, &sizes, ALLOC_ALL);
        },
        testing::ExitedWithCode(102), "");
}

TEST_F(FoundationSimulationData, ModelInstanceOfTheOscillator) {
    setCurrentSimulationData(nullptr);
    EXPECT_EQ(currentSimulationData, nullptr);
    RecordingSink r;
    SimulationData* sim = createModelInstance(ALLOC_ALL, &r.sink);
    ASSERT_NE(sim, nullptr);
    EXPECT_STREQ(sim->modelName, "oscillator");
    EXPECT_EQ(sim->sink, &r.sink);
    ASSERT_NE(sim->numericSettings, nullptr);
    const NumericSettings& n = *sim->numericSettings;
    EXPECT_EQ(n.startTime, 0.0);
    EXPECT_EQ(n.stopTime, 1.0);
    // stopTime carries a value even while this flag is 0, so the number alone does not tell
    // whether a stop time was set.
    EXPECT_EQ(n.hasStopTime, 0);
    EXPECT_EQ(n.tolerance, 1e-6);
    EXPECT_EQ(n.eventHysteresisEpsilon, 1e-10);
    EXPECT_EQ(n.nonlinearTolerance, 1e-8);
    EXPECT_EQ(n.comparisonEpsilon, 0x1p-52);
    ASSERT_NE(sim->eventData, nullptr);
    ASSERT_NE(pendingMessageList(sim), nullptr);
    EXPECT_EQ(sim->states[0], 1.0);
    EXPECT_EQ(sim->states[1], 0.0);
    EXPECT_EQ(sim->terminateRequested, 0);
    EXPECT_EQ(sim->inEventHandling, 0);

    appendPendingMessage(pendingMessageList(sim), LOG_ERROR, LOG_GENERAL, LOG_NO_TIME, 0, "left");
    // Making the record current lets the last check show that destruction clears the process-wide
    // pointer, which would otherwise refer to freed memory.
    setCurrentSimulationData(sim);
    destroyModelInstance(sim, ALLOC_ALL);  // frees the pending message too
    EXPECT_EQ(currentSimulationData, nullptr);
}

TEST_F(FoundationSimulationData, ResetAfterAnEventCopiesCurrentValues) {
    SimulationData* sim = createModelInstance(ALLOC_ALL, nullptr);
    ASSERT_NE(sim, nullptr);
    // Both flags are raised first so that the zeros expected after the reset can only come from
    // the reset.
    sim->initial = 1;
    sim->inEventHandling = 1;
    sim->time = 0.25;
    sim->states[0] = 0.5;
    sim->states[1] = -0.75;
    // The derivatives must be current before the reset copies them. With der(x) = v and der(v) =
    // -x, the states 0.5 and -0.75 give the derivatives -0.75 and -0.5.
    functionODE();
    resetModelInstance(sim);
    EXPECT_EQ(sim->initial, 0);
    EXPECT_EQ(sim->inEventHandling, 0);
    EXPECT_EQ(sim->statesPre[0], 0.5);
    EXPECT_EQ(sim->statesPre[1], -0.75);
    EXPECT_EQ(sim->statesDerivativesPre[1], -0.5);
    EXPECT_EQ(sim->preTime, 0.25);
    EXPECT_EQ(sim->eventData->statesCopy[1], -0.75);
    EXPECT_EQ(sim->eventData->derivativesCopy[0], -0.75);
    destroyModelInstance(sim, ALLOC_ALL);
}

TEST_F(FoundationSimulationData, ColoredJacobianOfTheOscillator) {
    SimulationData* sim = createModelInstance(ALLOC_ALL, nullptr);
    ASSERT_NE(sim, nullptr);
    double y[2] = {0.3, -0.2};
    double f[2];
    double yprime[2] = {0.1, 0.4};
    double pd[4] = {0, 0, 0, 0};
    double cj = 10.0;
    // Increments, then the base residual f(y) - y' = (v - 0.1, -x - 0.4).
    double rpar[4] = {1e-7, 1e-7, -0.2 - 0.1, -0.3 - 0.4};
    // Both addresses are kept for comparison because the record must hold its own arrays again
    // after the call; otherwise destroying it would release the wrong memory.
    double* states = sim->states;
    double* derivatives = sim->statesDerivatives;
    colored_jacobian(y, f, yprime, pd, &cj, rpar);
    // The matrix is stored by columns. The oscillator's own entries are 0, -1, 1, 0, and
    // subtracting cj = 10 on the diagonal gives -10, -1, 1, -10. The tolerance leaves room for
    // rounding errors magnified by the small increments of 1e-7.
    EXPECT_NEAR(pd[0], -10.0, 1e-6);  // d(der x)/dx - cj
    EXPECT_NEAR(pd[1], -1.0, 1e-6);   // d(der v)/dx
    EXPECT_NEAR(pd[2], 1.0, 1e-6);    // d(der x)/dv
    EXPECT_NEAR(pd[3], -10.0, 1e-6);
    // The comparison is exact because the caller's state must come back unchanged, without a
    // remainder of the increment.
    EXPECT_EQ(y[0], 0.3);
    EXPECT_EQ(y[1], -0.2);
    EXPECT_EQ(sim->states, states);
    EXPECT_EQ(sim->statesDerivatives, derivatives);
    destroyModelInstance(sim, ALLOC_ALL);
}

TEST_F(FoundationSimulationData, EventDataFollowsTheCounts) {
    SimulationData sim{};
    sim.nStates = 3;
    sim.nAlgebraics = 2;
    sim.nZeroCrossings = 0;
    ASSERT_EQ(allocateEventData(&sim), 0);
    EventData* data = sim.eventData;
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->statesCopy[2], 0.0);
    EXPECT_EQ(data->savedAlgebraics[1], 0.0);
    EXPECT_EQ(data->zeroCrossingsNew, nullptr);
    freeEventData(&sim);
    EXPECT_EQ(sim.eventData, nullptr);
    // The first call left eventData null, and a repeated free has to accept that.
    freeEventData(&sim);
}

TEST_F(FoundationSimulationData, ModelEntryPointsOfTheOscillator) {
    SimulationData* sim = createModelInstance(ALLOC_ALL, nullptr);
    ASSERT_NE(sim, nullptr);
    expectOverdeterminedInitializationRefused();
    EXPECT_THROW(load_resource("modelica://x"), TerminateSimulationException);
    EXPECT_STREQ(zero_crossing_description(0), "Unknown zero crossing");
    EXPECT_EQ(colored_jacobian_available, 1);
    EXPECT_EQ(analytic_jacobian_available, 0);
    EXPECT_TRUE(enter_sandbox());
    const int before = sim->nFunctionEvaluations;
    functionODE();
    EXPECT_EQ(sim->nFunctionEvaluations, before + 1);
    // The output evaluation must not leave discreteMode switched on for the caller.
    sim->discreteMode = 0;
    functionDAE_output2();
    EXPECT_EQ(sim->discreteMode, 0);
    destroyModelInstance(sim, ALLOC_ALL);
}

TEST_F(FoundationSimulationData, OscillatorSettingsFileBesideTheProgramApplies) {
    SimulationData* sim = createModelInstance(ALLOC_ALL, nullptr);
    ASSERT_NE(sim, nullptr);
    SimulationSettings settings;
    initializeSimulationSettings(sim, &settings);
    // The model's start value is already 1.0, so it is overwritten here. The 1.0 found after
    // reading can then only come from the settings file.
    sim->states[0] = 0.0;
    bool verbosity = false;
    // The path starts from the build directory, so the test does not depend on the working
    // directory.
    readSimFile(std::string(GRIDSIM_BINARY_DIR) + "/tests/models/oscillator/oscillator.sim", false,
                sim, &settings, &verbosity);
    EXPECT_EQ(settings.stop, 10.0);
    EXPECT_EQ(settings.method, INTEGRATION_METHOD_DASSL);
    EXPECT_EQ(sim->states[0], 1.0);
    EXPECT_EQ(sim->states[1], 0.0);
    destroyModelInstance(sim, ALLOC_ALL);
}

}  // namespace
