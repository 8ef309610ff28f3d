// The network solve of the initialisation, the vectors and the discrete
// update of mixed block 165, the bus-voltage check and the block itself.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <complex>
#include <limits>
#include <set>
#include <utility>

#include "Kernel/c_runtime/Logging.h"
#include "model/ieee14/src/setup/Chunks.h"
#include "tests/ieee14/initnetwork/NetworkFixture.h"
#include "tests/support/AllocationCounter.h"

namespace {

using namespace ieee14;
using ieee14::initnet::Network;

class NetworkSolve : public NetworkFixture {
protected:
    // The initial equations before the block run as the initialisation runs
    // them, so that the block starts where it starts in a run.
    void SetUp() override {
        NetworkFixture::SetUp();
        ASSERT_TRUE(initial_function_blocks_0_98());
        ASSERT_TRUE(initial_function_blocks_99_164());
        sink.textCallback =
            sink.formatCallback = [](void* user, int, int, int, double, const char* text) {
                static_cast<std::vector<std::string>*>(user)->push_back(text);
            };
        sink.user = &messages;
        sim->sink = &sink;
    }
    void TearDown() override {
        sim->sink = nullptr;
        NetworkFixture::TearDown();
    }

    std::vector<double> continuous() {
        std::vector<double> x(Network::kContinuousCount);
        Network::gatherContinuous(x.data());
        return x;
    }
    std::vector<double> discrete() {
        std::vector<double> d(Network::kDiscreteCount);
        Network::gatherDiscrete(d.data());
        return d;
    }
    int solve(int64_t mode) {
        std::vector<double> x = continuous(), d = discrete();
        return init_block166_solve(x.data(), d.data(), mode);
    }
    std::vector<std::string> pendingTexts() const {
        std::vector<std::string> texts;
        for (PendingNode* n = pendingMessageList(sim)->head.next; n != nullptr; n = n->next)
            if (n->message != nullptr) texts.push_back(n->message->text);
        return texts;
    }
    bool isPending(const std::string& part) const {
        for (const std::string& t : pendingTexts())
            if (t.find(part) != std::string::npos) return true;
        return false;
    }
    std::size_t logged(const std::string& part) const {
        std::size_t n = 0;
        for (const std::string& m : messages) n += m.find(part) != std::string::npos;
        return n;
    }

    LoggerSink sink{};
    std::vector<std::string> messages;
};

const char* const kBuses[] = {"BUS1_24aa",  "BUS2_24c6",  "BUS3_24d4",  "BUS4_24e2", "BUS5_24f0",
                              "BUS6_24fe",  "BUS7_2512",  "BUS8_2520",  "BUS9_252e", "BUS10_253c",
                              "BUS11_254a", "BUS12_2557", "BUS13_2564", "BUS14_2571"};

// The whole initial network, solved by mixed block 165 from the start values,
// reproduces the power flow it was initialised from (which leaves out the
// three-phase load).
TEST_F(NetworkSolve, TheMixedBlockSolvesTheNetworkAtThePowerFlowPoint) {
    withoutThreePhaseLoad();
    const MemoryState pools = getMemoryState();
    EXPECT_TRUE(initial_function_blocks_165_166());
    EXPECT_TRUE(samePools(pools));
    for (const char* bus : kBuses) {
        const std::string b = bus;
        const std::complex<double> V(A(b + ".p.vr"), A(b + ".p.vi"));
        EXPECT_LT(std::abs(V - std::polar(P(b + ".v_0"), P(b + ".angle_0"))), 1e-3) << bus;
    }
    double largest = 0.0;
    for (double r : residualsAt(iterationValues())) largest = std::max(largest, std::fabs(r));
    EXPECT_LT(largest, sim->numericSettings->nonlinearTolerance);
    EXPECT_EQ(sim->mixedNotConverged, 0);
    EXPECT_EQ(sim->initPartition.blockFlags[initBlockNumber(165)], 0);
    for (double s : discrete()) EXPECT_EQ(s, 0.0);
    EXPECT_EQ(var(param::gen3_1_25e5_exciter_ECOMP0),
              std::abs(std::complex<double>(var(alg::BUS3_24d4_p_vr), var(alg::BUS3_24d4_p_vi))));
}

// With the model's own three-phase load of 1 MW per phase the network
// settles near the power flow, and the start values of the three-phase line
// need not be given.
TEST_F(NetworkSolve, TheModelsOwnDataSettlesWithoutFurtherHelp) {
    EXPECT_TRUE(initial_function_blocks_165_166());
    EXPECT_EQ(sim->mixedNotConverged, 0);
    double largest = 0.0;
    for (double r : residualsAt(iterationValues())) largest = std::max(largest, std::fabs(r));
    EXPECT_LT(largest, sim->numericSettings->nonlinearTolerance);
    for (const char* bus : kBuses) {
        const std::string b = bus;
        const std::complex<double> V(A(b + ".p.vr"), A(b + ".p.vi"));
        EXPECT_LT(std::abs(V - std::polar(P(b + ".v_0"), P(b + ".angle_0"))), 2e-2) << bus;
    }
}

// The settings move the network along the stored branch only for values
// its equations read: values set for constants of the equations (a load's
// PQBRAK and a0, a bus's P_0 and displayPF, the fault's times) leave the
// branch unchanged, as the model's own values do; a load's power set
// otherwise moves it.
TEST_F(NetworkSolve, OnlyValuesTheEquationsReadMoveTheNetworkAlongTheStoredBranch) {
    using network::BranchEnd;
    double blockStart[Network::kContinuousCount];
    Network::gatherContinuous(blockStart);
    double x[Network::kIterationCount];
    double discrete[Network::kDiscreteCount];
    const auto follow = [&] {
        static double jacobian[Network::kIterationCount * Network::kIterationCount];
        double lambda = 0;
        std::vector<network::ChangedValue> changed;
        return initnet::Definition::followStoredBranch(blockStart, x, discrete, jacobian, lambda,
                                                       changed);
    };
    EXPECT_EQ(follow(), BranchEnd::unchanged);
    const struct Change {
        const char* parameter;
        double value;
    } constants[] = {{"CL10_1_25a6.PQBRAK", 0.6}, {"CL10_1_25a6.a0", 0.5}, {"BUS4_24e2.P_0", 2e6},
                     {"BUS4_24e2.displayPF", 1},  {"Fault.t1", 1.05},      {"Fault.t2", 1.3}};
    for (const Change& c : constants) {
        SCOPED_TRACE(c.parameter);
        ASSERT_TRUE(sim->parametersUnread[parameterIndex(c.parameter)]);
        const double own = P(c.parameter);
        P(c.parameter) = c.value;
        EXPECT_EQ(follow(), BranchEnd::unchanged);
        P(c.parameter) = own;
    }
    const std::string load = "pf.powerflow.loads.PCL10_1_25a6";
    ASSERT_FALSE(sim->parametersUnread[parameterIndex(load)]);
    P(load) *= 1.1;
    EXPECT_NE(follow(), BranchEnd::unchanged);
}

// Bus 14's load at 200 MW with 80 Mvar of compensation (from 20 MW and
// 7 Mvar) puts the loads near it on their low-voltage characteristics: the
// first solve ends off the stored operating point's branch, and the block
// is solved again from the branch's root. Its switches are those of that
// root's voltages, so that it stays there (bus 14 at 0.187 pu); decided from
// the voltages of the block's start (near 1 pu, or 0 where a load's voltage
// has no start value) they send it to a root of another branch (bus 14 at
// 0.127 pu). The block's root is the branch's root by the nonlinear
// tolerance, not a looser one.
TEST_F(NetworkSolve, TheBlockStartsFromTheRootOfTheStoredOperatingPointsBranch) {
    P("pf.powerflow.loads.PCL14_1_25c2") = 200e6;
    P("pf.powerflow.loads.QCL14_1_25c2") = -80e6;
    bound_parameters(1);
    ASSERT_TRUE(initial_function_blocks_0_98());
    ASSERT_TRUE(initial_function_blocks_99_164());
    std::vector<double> blockStart = continuous();
    ASSERT_TRUE(initial_function_blocks_165_166());
    const std::vector<double> root = iterationValues();
    const double bus14 = A("CL14_1_25c2.v");
    std::vector<double> branch(Network::kIterationCount), d(Network::kDiscreteCount);
    static double jacobian[Network::kIterationCount * Network::kIterationCount];
    double lambda = 0;
    std::vector<network::ChangedValue> changed;
    ASSERT_EQ(initnet::Definition::followStoredBranch(blockStart.data(), branch.data(), d.data(),
                                                      jacobian, lambda, changed),
              network::BranchEnd::reached);
    double largest = 0.0, difference = 0.0;
    for (std::size_t k = 0; k < root.size(); ++k) {
        largest = std::max({largest, std::fabs(root[k]), std::fabs(branch[k])});
        difference = std::max(difference, std::fabs(root[k] - branch[k]));
    }
    EXPECT_LE(difference, sim->numericSettings->nonlinearTolerance * largest);
    EXPECT_NEAR(bus14, 0.187, 1e-3);
    // A root is the branch's within the nonlinear tolerance (its largest
    // difference at most the tolerance times the largest magnitude): one
    // two tolerances off, or a thousand, is another.
    const double tolerance = sim->numericSettings->nonlinearTolerance;
    const struct {
        double off;  // tolerances times the largest magnitude
        bool onTheBranch;
    } cases[] = {{0.0, true}, {0.5, true}, {2.0, false}, {1e3, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.off << " tolerances off");
        for (std::size_t k = 0; k < branch.size(); ++k) Network::iterationVariable(k) = branch[k];
        Network::iterationVariable(0) += c.off * tolerance * largest;
        EXPECT_EQ(Network::rootOnStoredBranch(), c.onTheBranch);
    }
    for (std::size_t k = 0; k < root.size(); ++k) Network::iterationVariable(k) = root[k];
}

// At a solution every phase of the wye load draws its set power, reactive
// power included: V conj(I) = (P + jQ) / S_p.
TEST_F(NetworkSolve, EveryPhaseOfTheWyeLoadDrawsItsSetPower) {
    const double Q[3] = {0.4e6, -0.2e6, 0.6e6};
    for (int k = 0; k < 3; ++k) var(tables::network_wye_phases[k].Q_set) = Q[k];
    EXPECT_TRUE(initial_function_blocks_165_166());
    EXPECT_EQ(sim->mixedNotConverged, 0);
    for (const auto& phase : tables::network_wye_phases) {
        const std::complex<double> V(var(phase.vr), var(phase.vi)), I(var(phase.ir), var(phase.ii));
        const std::complex<double> S = V * std::conj(I);
        EXPECT_NEAR(S.real(), var(phase.P_set) / var(phase.S_p), 1e-7) << phase.phase;
        EXPECT_NEAR(S.imag(), var(phase.Q_set) / var(phase.S_p), 1e-7) << phase.phase;
        EXPECT_NE(var(phase.Q_set), 0.0);
    }
}

// At a solution, the solve, the discrete update and the block outside event
// mode allocate nothing (the mixed iteration's work vectors are its own).
TEST_F(NetworkSolve, RepeatedSolvesAllocateNothing) {
    if (!GRIDSIM_COUNTS_ALLOCATIONS) GTEST_SKIP() << "allocations are not counted here";
    withoutThreePhaseLoad();
    ASSERT_TRUE(initial_function_blocks_165_166());
    std::vector<double> x = continuous(), d = discrete();
    init_block166_solve(x.data(), d.data(), -1);
    EXPECT_EQ(allocationsOf([&] { init_block166_solve(x.data(), d.data(), -1); }), 0);
    sim->checkMinMax = 1;  // the bus-voltage check finds nothing to report
    EXPECT_EQ(allocationsOf([&] { init_block166_solve(x.data(), d.data(), -1); }), 0);
    sim->checkMinMax = 0;
    EXPECT_EQ(allocationsOf([&] { init_block165_discrete_update(x.data(), d.data()); }), 0);
    sim->discreteMode = 0;
    EXPECT_EQ(allocationsOf([] { initial_function_blocks_165_166(); }), 0);
}

TEST_F(NetworkSolve, OutsideEventModeTheSwitchesStayAsTheyAre) {
    withoutThreePhaseLoad();
    var(alg::cif16) = 1.0;  // CL11_1_25ad's kP on its low-voltage characteristic
    sim->discreteMode = 0;
    EXPECT_TRUE(initial_function_blocks_165_166());
    EXPECT_EQ(var(alg::cif16), 1.0);
    EXPECT_NE(var(alg::CL11_1_25ad_kP), 1.0);
    sim->discreteMode = 1;
    EXPECT_TRUE(initial_function_blocks_165_166());
    EXPECT_EQ(var(alg::cif16), 0.0);
    EXPECT_EQ(var(alg::CL11_1_25ad_kP), 1.0);
}

TEST_F(NetworkSolve, AFullSolveThatGivesUpLeavesTheBlockStampedAndUnwritten) {
    var(param::T490_1_26a8_t2) = 0.0;  // every evaluation fails
    markPendingMessages(pendingMessageList(sim));
    std::vector<double> x = continuous(), d = discrete();
    const std::vector<double> entry = x;
    auto failure = recoverableFailure([&] { init_block166_solve(x.data(), d.data(), -1); });
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->error_code(), 42);
    EXPECT_EQ(failure->partition, PARTITION_INIT);
    EXPECT_EQ(failure->block, static_cast<std::size_t>(initBlockNumber(166)));
    EXPECT_TRUE(isPending("[init:166] Giving up solving of torn system."));
    EXPECT_EQ(x, entry);
    // Through the block: the probing solves fail quietly, the full one raises.
    rollbackPendingMessages(pendingMessageList(sim));
    const MemoryState pools = getMemoryState();
    failure = recoverableFailure([] { initial_function_blocks_165_166(); });
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->block, static_cast<std::size_t>(initBlockNumber(166)));
    EXPECT_TRUE(samePools(pools));
}

TEST_F(NetworkSolve, AProbingSolveReportsItsOutcome) {
    markPendingMessages(pendingMessageList(sim));
    EXPECT_EQ(solve(1), 1);  // one iteration does not reach the solution
    EXPECT_TRUE(pendingTexts().empty());
    var(param::T490_1_26a8_t2) = 0.0;
    EXPECT_EQ(solve(1), 3);
    EXPECT_FALSE(isPending("Giving up"));
    EXPECT_TRUE(pendingTexts().empty());
    rollbackPendingMessages(pendingMessageList(sim));
}

// Selectors for which the three-phase functions define nothing are refused
// before any residual is evaluated.
TEST_F(NetworkSolve, UnknownThreePhaseSelectorsEndTheRunBeforeTheSolve) {
    const struct {
        ParameterIndex selector;
        double value;
        const char* text;
    } cases[] = {
        {param::transformer_MT1_Connection, 9.0, "transformer_MT1: unknown winding connection 9"},
        {param::transformer_MT1_ModelType, 2.0, "transformer_MT1: unknown model type 2"},
        {param::wyeLoad_3Ph1_ModelType, -1.0, "wyeLoad_3Ph1: unknown load model type -1"}};
    for (const auto& c : cases) {
        const double kept = var(c.selector), connection = var(param::transformer_MT1_Connection);
        var(param::transformer_MT1_Connection) = 0.0;  // a connection whose builder has model types
        var(c.selector) = c.value;
        std::vector<double> x = continuous(), d = discrete();
        x[0] = 42.0;  // CL11_1_25ad.v, which every evaluation computes
        try {
            init_block166_solve(x.data(), d.data(), -1);
            ADD_FAILURE() << c.text;
        } catch (const TerminateSimulationException& e) {
            EXPECT_EQ(e.code, 43);
            EXPECT_NE(e.full_message().find(c.text), std::string::npos) << e.full_message();
        }
        EXPECT_EQ(var(alg::CL11_1_25ad_v), 42.0) << c.text;
        var(c.selector) = kept;
        var(param::transformer_MT1_Connection) = connection;
    }
}

TEST_F(NetworkSolve, IterationVariablesNamesAndBounds) {
    const char* const* names = Network::iterationVariableNames();
    EXPECT_STREQ(names[0], "CL11_1_25ad.p.ir");
    EXPECT_STREQ(names[2], "gen8_1_25f5.machine.PSIkq");
    EXPECT_STREQ(names[109], "BUS11_254a.p.vi");
    for (std::size_t k = 0; k < Network::kIterationCount; ++k)
        EXPECT_EQ(nameAt(Network::kTornCount + k), names[k]) << k;
    const auto& first = tables::initnet_continuous[Network::kTornCount];
    EXPECT_EQ(first.alg.i, 109);
    EXPECT_EQ(tables::initnet_continuous[Network::kTornCount + 2].state.i, 81);
    EXPECT_EQ(tables::initnet_continuous[Network::kTornCount + 3].alg.i,
              kHasThreePhaseBus ? 985 : 961);
    EXPECT_EQ(tables::initnet_continuous[Network::kContinuousCount - 1].alg.i, 9);
    // The bounds lie 11603 units inside the largest double.
    var(alg::BUS10_253c_p_vi) = 1.79769313486e308;
    solve(1);
    EXPECT_EQ(logged("is above its max boundary"), 0u);
    var(alg::BUS10_253c_p_vi) = DBL_MAX;
    solve(1);
    EXPECT_EQ(logged("Variable BUS10_253c.p.vi is above its max boundary"), 1u);
}

TEST_F(NetworkSolve, TheVectorsMirrorDistinctVariables) {
    std::set<std::pair<int, int>> seen;
    int counts[3] = {0, 0, 0};
    for (const auto& r : tables::initnet_continuous) {
        const int kind = r.alg.i >= 0 ? 0 : r.state.i >= 0 ? 1 : 2;
        ++counts[kind];
        EXPECT_TRUE(seen.insert({kind, kind == 0   ? r.alg.i
                                       : kind == 1 ? r.state.i
                                                   : r.param.i})
                        .second)
            << r.position;
    }
    EXPECT_EQ(counts[0], 263);
    EXPECT_EQ(counts[1], 20);
    EXPECT_EQ(counts[2], 3);
    EXPECT_EQ(nameAt(45), "gen2_1_25dc.exciter.ECOMP0");
    EXPECT_EQ(nameAt(58), "gen3_1_25e5.exciter.ECOMP0");
    EXPECT_EQ(nameAt(86), "gen6_1_25ed.exciter.ECOMP0");
    EXPECT_EQ(nameAt(104), kHasThreePhaseBus ? "wyeLoad_3Ph1.Vc" : "wyeLoad_3Ph1.Va");
    // Round trips, and the discrete vector from $cif21 down to $cif0.
    const std::vector<double> x = continuous();
    Network::scatterContinuous(x.data());
    EXPECT_EQ(continuous(), x);
    var(alg::cif21) = 1.0;
    const std::vector<double> d = discrete();
    EXPECT_EQ(d[0], 1.0);
    EXPECT_EQ(std::count(d.begin(), d.end(), 1.0), 1);
    EXPECT_EQ(std::string(sim->algebraicsNames[tables::initnet_loads[0].low_kP.i]), "$cif16");
}

TEST_F(NetworkSolve, TheDiscreteUpdateComparesStrictlyInEventMode) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double v;
        double below05, below07;
    } cases[] = {{0.4, 1, 1}, {0.5, 0, 1}, {0.6, 0, 1}, {0.7, 0, 0}, {0.9, 0, 0}, {nan, 0, 0}};
    // CL11_1_25ad.v at position 0 switches $cif17 (kI) and $cif16 (kP), the
    // discrete positions 4 and 5; gen3's ECOMP0 at 58 those of CL3_1_2583.
    for (const auto& c : cases) {
        std::vector<double> x = continuous(), d(Network::kDiscreteCount, -1.0);
        x[0] = c.v;
        x[58] = c.v;
        const std::vector<double> given = x;
        init_block165_discrete_update(x.data(), d.data());
        EXPECT_EQ(d[4], c.below05) << c.v;
        EXPECT_EQ(d[5], c.below07) << c.v;
        EXPECT_EQ(d[10], c.below05) << c.v;
        EXPECT_EQ(d[11], c.below07) << c.v;
        EXPECT_EQ(var(alg::cif17), c.below05);
        EXPECT_TRUE(sameBits(var(alg::CL11_1_25ad_v), c.v));
        EXPECT_EQ(std::memcmp(x.data(), given.data(), x.size() * sizeof(double)), 0);
    }
    // Outside event mode the switches keep their values.
    sim->discreteMode = 0;
    std::vector<double> x = continuous(), d(Network::kDiscreteCount, -1.0);
    x[0] = 0.1;
    init_block165_discrete_update(x.data(), d.data());
    EXPECT_EQ(d, discrete());
    EXPECT_EQ(var(alg::CL11_1_25ad_v), 0.1);
}

TEST_F(NetworkSolve, TheBusVoltageCheckCollectsEveryNegativeMagnitudeInVectorOrder) {
    initnet::Definition::checkSolution();  // the start values: nothing to report
    var(alg::CL4_1_258a_v) = -0.25;
    var(alg::BUS9_252e_v) = -0.5;
    var(alg::CL11_1_25ad_v) = 0.0;
    var(alg::BUS5_24f0_v) = std::numeric_limits<double>::quiet_NaN();
    var(alg::BUS2_24c6_v) = -1.0;  // not computed by the network
    auto failure = recoverableFailure([] { initnet::Definition::checkSolution(); });
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->error_code(), 31);
    EXPECT_EQ(failure->message(),
              "Algebraic variable violations of min/max detected at event:\n"
              "Variable BUS9_252e.v is below its min boundary (0): BUS9_252e.v = <min> - 0.5\n"
              "Variable CL4_1_258a.v is below its min boundary (0): CL4_1_258a.v = <min> - 0.25");
}

}  // namespace
