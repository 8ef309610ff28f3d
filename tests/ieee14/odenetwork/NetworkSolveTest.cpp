// The solve of the ODE network system (system 14) with a stand-in residual:
// the layout of the mixed block's vectors, the transfers, the retry loop with
// its give-up and its pending messages, the probing attempts, the check of
// the switched voltage magnitudes, and the discrete update.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>
#include <string>

#include "Kernel/c_runtime/CheckedMath.h"
#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "VariableTables.h"
#include "model/ieee14/src/odenetwork/OdeNetwork.h"
#include "tests/ieee14/odenetwork/OdeNetworkFixture.h"
#include "tests/support/AllocationCounter.h"

namespace {

using namespace ieee14;
using ieee14::odenet::Network;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string nameOf(AlgebraicIndex a) {
    return variable_tables::algebraicsNames[a.i];
}

class NetworkSolve : public OdeNetworkFixture {
protected:
    // A stand-in whose solution lies `shift(start)` away from the values the
    // iteration variables held when the attempt began: it reads the start
    // from the slots and leaves them alone, so they change only when an
    // attempt writes its solution.
    template <class Shift>
    void movingTarget(Shift shift) {
        standInResidual = [this, shift](const double* x, double* f, int*) {
            for (std::size_t k = 0; k < kIterations; ++k)
                f[k] = x[k] - Network::iterationVariable(k);
            f[0] = x[0] - (Network::iterationVariable(0) + shift(Network::iterationVariable(0)));
        };
    }
    int solve(int64_t limit) {
        return ode_block14_solve(continuous.data(), discrete.data(), limit);
    }
};

TEST_F(NetworkSolve, TheVectorsFollowTheLayout) {
    using tables::ode_network_continuous;
    EXPECT_EQ(nameOf(ode_network_continuous[0].variable), "SHBUS1425cb.p.ii");
    EXPECT_EQ(nameOf(ode_network_continuous[148].variable), "wyeLoad_3Ph1.Pa");
    EXPECT_EQ(nameOf(ode_network_continuous[149].variable), "CL13_1_25bb.p.ir");
    EXPECT_EQ(nameOf(ode_network_continuous[250].variable), "line_3Ph1.Vin[1,1]");
    const char* const* names = Network::iterationVariableNames();
    for (std::size_t k = 0; k < kIterations; ++k)
        EXPECT_EQ(names[k], nameOf(ode_network_continuous[149 + k].variable)) << k;
    EXPECT_STREQ(names[0], "CL13_1_25bb.p.ir");
    EXPECT_STREQ(names[101], "line_3Ph1.Vin[1,1]");

    // The switched magnitudes at their continuous positions, in order.
    const int positions[kVoltages] = {3, 7, 11, 21, 34, 43, 51, 54, 58, 81, 107};
    for (std::size_t j = 0; j < kVoltages; ++j) EXPECT_EQ(voltagePosition[j], positions[j]) << j;

    // The discrete vector is $cif0 to $cif21: the last 22 algebraic variables.
    std::set<double*> slots;
    for (std::size_t j = 0; j < kDiscrete; ++j) {
        EXPECT_EQ(&Network::discreteSlot(j),
                  &sim->algebraics[sim->nAlgebraics - 22 + static_cast<int>(j)]);
        EXPECT_EQ(
            nameOf(AlgebraicIndex{static_cast<int>(&Network::discreteSlot(j) - sim->algebraics)}),
            "$cif" + std::to_string(j));
        slots.insert(&Network::discreteSlot(j));
    }
    for (std::size_t i = 0; i < kContinuous; ++i) slots.insert(&Network::continuousSlot(i));
    EXPECT_EQ(slots.size(), kContinuous + kDiscrete);  // no two entries share a slot
}

TEST_F(NetworkSolve, ASolveHandsBackItsSolutionAndKeepsTheDiscreteValues) {
    gather();
    for (std::size_t j = 0; j < kDiscrete; ++j) discrete[j] = j % 3 == 0 ? 1.0 : 0.0;
    continuous[0] = kNaN;  // a torn variable: overwritten by the residual
    EXPECT_EQ(solve(-1), 0);
    for (std::size_t k = 0; k < kIterations; ++k)
        EXPECT_NEAR(continuous[149 + k], target[k], 1e-9) << k;
    for (std::size_t i = 0; i < kContinuous; ++i)
        EXPECT_EQ(continuous[i], Network::continuousSlot(i)) << i;
    for (std::size_t j = 0; j < kDiscrete; ++j)
        EXPECT_EQ(Network::discreteSlot(j), discrete[j]) << j;
    EXPECT_TRUE(pendingTexts().empty());
    EXPECT_EQ(pendingMessageList(sim)->mark, nullptr);

    // A solve at its solution allocates nothing, also when it checks the
    // switched voltages against their bounds.
    if (GRIDSIM_COUNTS_ALLOCATIONS) {
        EXPECT_EQ(allocationsOf([&] { solve(-1); }), 0);
        sim->checkMinMax = 1;
        EXPECT_EQ(allocationsOf([&] { solve(-1); }), 0);
        sim->checkMinMax = 0;
    }
}

// Limit 1: one attempt, never a retry; its outcome comes back as the status
// and its iterate is handed back.
TEST_F(NetworkSolve, AProbingAttemptReportsItsOutcome) {
    // Away from the solution one step does not converge: 1, and the iterate
    // of that step is handed back.
    gather();
    continuous[149] = 3.0;
    EXPECT_EQ(solve(1), 1);
    EXPECT_EQ(continuous[149], Network::iterationVariable(0));

    // At the solution: 0 at once.
    for (std::size_t k = 0; k < kIterations; ++k) continuous[149 + k] = target[k];
    EXPECT_EQ(solve(1), 0);

    // A failing residual: 3, nothing thrown, the vector written back, the
    // failure and its messages dropped.
    standInResidual = [](const double*, double*, int*) {
        const double zero = 0.0, one = 1.0;
        appendPendingMessage(pendingMessageList(currentSimulationData), LOG_DEBUG, LOG_GENERAL, 0,
                             0.0, "attempt message");
        checkedDivision(&one, "1", &zero, "0");
    };
    continuous[0] = -5.0;
    EXPECT_EQ(solve(1), 3);
    EXPECT_EQ(continuous[0], Network::continuousSlot(0));
    EXPECT_TRUE(pendingTexts().empty());
}

TEST_F(NetworkSolve, EveryAttemptRejectedGivesUpAfterTwentyRetries) {
    gather();
    const double start = continuous[149];
    movingTarget([](double) { return 1.0; });
    sim->time = 0.5;
    std::vector<double> given = continuous;
    const unsigned long long solvesBefore = Network::networkSystem().counters().solves;
    auto e = recoverableFailure([&] { solve(-1); });
    ASSERT_NE(e, nullptr);
    // 21 solves moved the variable by one each; the loop that gave up put it
    // back where it started, at the run's last solution.
    EXPECT_EQ(Network::networkSystem().counters().solves - solvesBefore, 21u);
    EXPECT_EQ(Network::iterationVariable(0), start);
    EXPECT_EQ(e->error_code(), 40);
    EXPECT_EQ(e->partition, -2);
    EXPECT_EQ(e->block, 14u);
    EXPECT_EQ(e->time, 0.5);
    EXPECT_NE(e->message().find("Torn nonlinear system didn't pass convergence test.  Consider "
                                "increasing the nonlinear solver tolerance."),
              std::string::npos)
        << e->message();
    // The give-up is left pending; the vector is not written back.
    const std::vector<std::string> pending = pendingTexts();
    ASSERT_FALSE(pending.empty());
    EXPECT_EQ(pending.back(), "[ode:14] Giving up solving of torn system.");
    EXPECT_EQ(continuous, given);
}

TEST_F(NetworkSolve, TheThirdAttemptAcceptedEndsTheLoop) {
    gather();
    const double start = continuous[149];
    // Two attempts move the variable by one; the third stays.
    movingTarget([start](double s) { return s < start + 1.5 ? 1.0 : 0.0; });
    setVerbosity(LOG_DEBUG, LOG_NONLINEAR_SYSTEM);
    EXPECT_EQ(solve(-1), 0);
    EXPECT_NEAR(continuous[149], start + 2.0, 1e-6);
    EXPECT_EQ(
        logged("[ode:14] Accepting final nonlinear solver iterate after 2 retries merely based on "
               "proximity to the starting guess."),
        1u);
    EXPECT_EQ(logged("Rejecting final nonlinear solver iterate"), 2u);
    EXPECT_TRUE(pendingTexts().empty());
}

// A residual that is no number wherever it is evaluated: each retry starts
// from the values, with the solver and with the kept Jacobian that the one
// before started from, and would fail as it did. The loop gives up at the
// second with the failure the last would give, not after its bound of 20
// retries (a second each with a real network that fails so).
TEST_F(NetworkSolve, RetriesThatRepeatTheOneBeforeEndTheLoop) {
    gather();
    std::vector<double> given = continuous;
    standInResidual = [](const double*, double* f, int*) {
        for (std::size_t k = 0; k < kIterations; ++k) f[k] = kNaN;
    };
    NonlinearSystem& system = Network::networkSystem();
    system.reset_counters();
    auto e = recoverableFailure([&] { solve(-1); });
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(system.counters().solves, 2u);
    EXPECT_EQ(e->error_code(), 40);
    EXPECT_EQ(e->block, 14u);
    EXPECT_NE(e->message().find("Stuck."), std::string::npos) << e->message();
    const std::vector<std::string> pending = pendingTexts();
    ASSERT_FALSE(pending.empty());
    EXPECT_EQ(pending.back(), "[ode:14] Giving up solving of torn system.");
    EXPECT_EQ(continuous, given);
}

// A failure in every attempt: the one of the last attempt leaves, stamped
// with the solve's location; a termination passes unstamped.
TEST_F(NetworkSolve, FailuresOfTheResidualLeaveAfterTheRetries) {
    gather();
    std::vector<double> given = continuous;
    long thrown = 0;
    standInResidual = [&thrown](const double*, double*, int*) {
        const double n = static_cast<double>(++thrown), zero = 0.0;
        checkedDivision(&n, "n", &zero, "zero");
    };
    sim->time = 1.5;
    auto e = recoverableFailure([&] { solve(-1); });
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->error_code(), 42);
    EXPECT_EQ(e->partition, -2);
    EXPECT_EQ(e->block, 14u);
    EXPECT_EQ(e->time, 1.5);
    // The numerator of the last division thrown: the very last failure.
    EXPECT_NE(e->message().find("(n) / (zero) evaluates to: " + std::to_string(thrown) + " /"),
              std::string::npos)
        << e->message();
    const std::vector<std::string> pending = pendingTexts();
    ASSERT_FALSE(pending.empty());
    EXPECT_EQ(pending.back(), "[ode:14] Giving up solving of torn system.");
    EXPECT_EQ(continuous, given);

    clearPendingMessages(pendingMessageList(sim));
    standInResidual = [](const double*, double*, int*) {
        throw TerminateSimulationException("stop here", 49);
    };
    try {
        solve(-1);
        ADD_FAILURE() << "no termination";
    } catch (const TerminateSimulationException& t) {
        EXPECT_EQ(t.code, 49);
        EXPECT_EQ(t.index, NO_LOCATION);
        EXPECT_EQ(t.message, "stop here");
    }
    EXPECT_EQ(continuous, given);
}

// With min/max checking on, a negative switched voltage magnitude after the
// solve fails it; 0, -0 and NaN are not below the minimum 0.
TEST_F(NetworkSolve, NegativeSwitchedVoltagesFailWithMinMaxCheckingOn) {
    sim->checkMinMax = 1;
    struct Case {
        const char* what;
        double values[3];  // voltages 0, 5 and 10
        const char* message;
    };
    const Case cases[] = {
        {"zeros and NaN", {0.0, -0.0, kNaN}, nullptr},
        {"one tiny",
         {-1e-300, 1.0, 1.0},
         "Algebraic variable violations of min/max detected at during integration:\nVariable "
         "CL14_1_25c2.v is below its min boundary (0): CL14_1_25c2.v = <min> - 1e-300"},
        {"in table order",
         {1.0, -2.0, -0.5},
         "Algebraic variable violations of min/max detected at during integration:\nVariable "
         "BUS3_24d4.v is below its min boundary (0): BUS3_24d4.v = <min> - 2\nVariable BUS5_24f0.v is "
         "below its min boundary (0): BUS5_24f0.v = <min> - 0.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        voltage[0] = c.values[0];
        voltage[5] = c.values[1];
        voltage[10] = c.values[2];
        gather();
        std::vector<double> given = continuous;
        if (c.message == nullptr) {
            EXPECT_EQ(solve(-1), 0);
            continue;
        }
        auto e = recoverableFailure([&] { solve(-1); });
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->error_code(), 31);
        EXPECT_EQ(e->block, 14u);
        EXPECT_EQ(e->message(), c.message);
        EXPECT_EQ(std::memcmp(continuous.data(), given.data(), sizeof(double) * kContinuous), 0);
        EXPECT_TRUE(pendingTexts().empty());  // rolled back before the check
        // The probing attempt is checked too.
        EXPECT_NE(recoverableFailure([&] { solve(1); }), nullptr);
    }
    // At an event and at an accepted step the message says so.
    sim->discreteMode = 1;
    EXPECT_NE(recoverableFailure([&] { solve(-1); })->message().find("detected at event:"),
              std::string::npos);
    sim->discreteMode = 0;
    sim->evaluatingOutputs = 1;
    EXPECT_NE(recoverableFailure([&] { solve(-1); })->message().find("detected at accepted step:"),
              std::string::npos);
    // Checking off: negative magnitudes pass.
    sim->checkMinMax = 0;
    EXPECT_EQ(solve(-1), 0);
}

TEST_F(NetworkSolve, AnEarlierMarkStaysTheOnlyMark) {
    PendingMessageList* list = pendingMessageList(sim);
    markPendingMessages(list);
    appendPendingMessage(list, LOG_DEBUG, LOG_GENERAL, 0, 0.0, "after the outer mark");
    gather();
    EXPECT_EQ(solve(-1), 0);
    EXPECT_EQ(list->mark, nullptr);
    EXPECT_TRUE(pendingTexts().empty());
}

// No guess from such a start converges: during the initialisation a solve
// goes on to the changed guesses, after it the solve fails.
TEST_F(NetworkSolve, AVariableAtTheLargestDoubleIsOutsideTheBounds) {
    gather();
    continuous[160] = DBL_MAX;
    EXPECT_NE(recoverableFailure([&] { solve(-1); }), nullptr);
    sim->initial = 1;
    gather();
    continuous[160] = DBL_MAX;
    messages.clear();
    EXPECT_EQ(solve(-1), 0);
    EXPECT_EQ(logged("Variable " + nameOf(tables::ode_network_continuous[160].variable) +
                     " is above its max boundary (1.79769e+308)"),
              1u);
    continuous[160] = 1.79769313486e308;  // the bound itself passes
    messages.clear();
    EXPECT_EQ(solve(-1), 0);
    EXPECT_EQ(logged("boundary"), 0u);
    uint64_t bits;
    const double bound = 1.79769313486e308;
    std::memcpy(&bits, &bound, sizeof bits);
    EXPECT_EQ(bits, 0x7fefffffffffd2acu);
}

// The discrete update: the relations of each voltage magnitude in event mode,
// the stored switches otherwise; the vector it is given is never read.
TEST_F(NetworkSolve, TheDiscreteUpdateDecidesTheSwitchesInEventMode) {
    struct Case {
        double v, below07, below05;
    };
    const Case cases[] = {{0.8, 0, 0},      {0.7, 0, 0},       {0.6, 1, 0},
                          {0.5, 1, 0},      {0.4, 1, 1},       {kNaN, 0, 0},
                          {HUGE_VAL, 0, 0}, {-HUGE_VAL, 1, 1}, {-0.0, 1, 1}};
    sim->discreteMode = 1;
    gather();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        for (std::size_t j = 0; j < kVoltages; ++j)
            continuous[static_cast<std::size_t>(voltagePosition[j])] = c.v;
        for (double& d : discrete) d = kNaN;
        ode_block13_discrete_update(continuous.data(), discrete.data());
        for (std::size_t j = 0; j < kVoltages; ++j) {
            EXPECT_EQ(discrete[2 * j], c.below07) << j;
            EXPECT_EQ(discrete[2 * j + 1], c.below05) << j;
        }
        for (std::size_t j = 0; j < kDiscrete; ++j)
            EXPECT_EQ(Network::discreteSlot(j), discrete[j]);
        for (std::size_t i = 0; i < kContinuous; ++i) {
            if (std::isnan(continuous[i])) continue;
            EXPECT_EQ(Network::continuousSlot(i), continuous[i]) << i;
        }
    }
    // Outside event mode the switches stay as stored, whatever the voltages.
    sim->discreteMode = 0;
    for (std::size_t j = 0; j < kDiscrete; ++j) Network::discreteSlot(j) = j % 2 == 0 ? 1.0 : 0.0;
    for (std::size_t j = 0; j < kVoltages; ++j)
        continuous[static_cast<std::size_t>(voltagePosition[j])] = 0.1;
    continuous[200] = 42.0;
    ode_block13_discrete_update(continuous.data(), discrete.data());
    for (std::size_t j = 0; j < kDiscrete; ++j) EXPECT_EQ(discrete[j], j % 2 == 0 ? 1.0 : 0.0);
    EXPECT_EQ(Network::continuousSlot(200), 42.0);
    EXPECT_EQ(Network::continuousSlot(static_cast<std::size_t>(voltagePosition[4])), 0.1);
}

}  // namespace
