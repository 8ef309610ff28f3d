// The ledger of a nonlinear system and the rules of the torn loop it holds:
// the retry bound, exhausted twice (two exhausted solves in a row), root to
// root (converged retries that do not undercut the smallest move), settled
// (converged retries within the tolerance on the solution's scale end the
// loop where root to root or the retry bound would give it up), a failed
// initial solve (given up at once), repeated attempts (taken from the record
// of the torn solve) and repeated retries (the loop gives up where it would
// only repeat them). The record and the repeated retries must leave every
// outcome as the loop without them gives it; the tests compare the two.
#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/NumericUtilities.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "Kernel/c_runtime/SimulationErrorHolder.h"
#include "runtime/equations/NonlinearSystem.h"
#include "runtime/equations/SolveLedger.h"
#include "runtime/equations/SparseLU.h"
#include "runtime/equations/TornSystem.h"
#include "tests/equations/EquationsTestSupport.h"

// The state of the kept Jacobian that only solves change.
struct KeptJacobianStepsTestAccess {
    static bool& kept(NonlinearSystem& s) { return s.kept_steps().kept_; }
    static bool& keptFactorised(NonlinearSystem& s) { return s.kept_steps().factorised_; }
    static bool& keptStale(NonlinearSystem& s) { return s.kept_steps().stale_; }
    static SparseLU& sparseFactors(NonlinearSystem& s) { return *s.kept_steps().sparseFactors_; }
};

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------------------
// A small system with a pattern: a chain of six unknowns
// ---------------------------------------------------------------------------

constexpr size_t kChain = 6;
const char* const chainNames[kChain] = {"x0", "x1", "x2", "x3", "x4", "x5"};

// The pattern by columns: tridiagonal, and the two ends coupled (row 0 reads
// x5, row 5 reads x0).
bool chainEntry(size_t i, size_t j) {
    return (i + 1 >= j && j + 1 >= i) || (i == 0 && j == kChain - 1) || (i == kChain - 1 && j == 0);
}
struct ChainPattern {
    std::vector<size_t> start{0};
    std::vector<size_t> rows;
    ChainPattern() {
        for (size_t j = 0; j < kChain; ++j) {
            for (size_t i = 0; i < kChain; ++i) {
                if (chainEntry(i, j)) rows.push_back(i);
            }
            start.push_back(rows.size());
        }
    }
};
const ChainPattern chainPattern;

void chainValues(const double* x, double* f) {
    for (size_t i = 0; i < kChain; ++i) {
        const double left = i > 0 ? x[i - 1] : 0.0;
        const double right = i + 1 < kChain ? x[i + 1] : 0.0;
        f[i] = 2 * x[i] - left - right + 0.1 * std::exp(x[i]) - 1.0;
    }
    f[0] += 0.2 * x[kChain - 1] * x[kChain - 1];
    f[kChain - 1] += 0.1 * x[0];
}

// Has a root near 0.5 everywhere.
void chain(int*, const double* x, double* f, int*) {
    chainValues(x, f);
}

// Row 0 is x0^2 + 0.2 x5^2 + 1: no root, and every attempt fails, the same
// way from the same start.
void rootlessChain(int*, const double* x, double* f, int*) {
    chainValues(x, f);
    f[0] = x[0] * x[0] + 0.2 * x[kChain - 1] * x[kChain - 1] + 1.0;
}

// The same, and failing at x0 = 0 (the zero guess and the midpoint of the
// bounds): the last attempt of a solver fails at its first evaluation and
// keeps no Jacobian, so the one kept at the end is an earlier attempt's.
void rootlessChainFailingAtZero(int* n, const double* x, double* f, int* status) {
    if (x[0] == 0.0) throw new NonlinearSystemSimulationException(-2, 3, 0.0, "Zero.");
    rootlessChain(n, x, f, status);
}

// No number below x0 = 50, the root 100 above: only the constant guess 100
// finds it, from a start too far for the loop to accept.
void rootAtHundred(int*, const double* x, double* f, int*) {
    for (size_t i = 0; i < kChain; ++i) f[i] = x[0] < 50 ? kNaN : x[i] - 100.0;
}

// rootlessChain writing every point it evaluates into the variables, and a
// value it computes from them into a model value of its own, as the
// generated code's residuals do with their torn variables: a failed solve
// leaves the variables where its last attempt's evaluations went, unless the
// solve puts its start values back, and the torn value as the last
// evaluation left it.
double* chainVariables = nullptr;
double chainTorn = 0.0;
void rootlessChainSettingTheVariables(int* n, const double* x, double* f, int* status) {
    std::copy(x, x + kChain, chainVariables);
    chainTorn = 1.5 * x[0] + x[kChain - 1];
    rootlessChain(n, x, f, status);
}

// rootlessChain with a message queued at every evaluation (shown at debug
// verbosity only).
void rootlessChainWithMessages(int* n, const double* x, double* f, int* status) {
    appendPendingMessage(pendingMessageList(currentSimulationData), LOG_DEBUG, LOG_GENERAL,
                         LOG_TIME, 0.0, "evaluated at x0 = %.17g", x[0]);
    rootlessChain(n, x, f, status);
}

class SolveLedgerTest : public EquationsTest {
protected:
    void SetUp() override {
        EquationsTest::SetUp();
        setCurrentSimulationData(sim);  // as a run does: the residuals queue there
    }
    void TearDown() override {
        setCurrentSimulationData(nullptr);
        EquationsTest::TearDown();
    }
};

// The chain's system with its pattern, kept Jacobians and variables.
struct Chain {
    NonlinearSystem system;
    std::vector<double> values;
    std::vector<double*> pointers;

    Chain(SimulationData* sim, double start, bool repeatable, SolveLedger::Options options,
          bool reuse = true)
        : system(kChain, chainNames, sim, -2, 3), values(kChain, start) {
        system.set_jacobian_sparsity(chainPattern.start.data(), chainPattern.rows.data());
        system.set_jacobian_reuse(reuse);
        system.set_repeatable_residual(repeatable);
        system.ledger().set_options(options);
        for (double& v : values) pointers.push_back(&v);
        system.set_user_data(pointers.data());
    }
};

SolveLedger::Options withOptions(bool take, bool check, unsigned bound = 20) {
    SolveLedger::Options options;
    options.takeRepeats = take;
    options.checkRepeats = check;
    options.retryBound = bound;
    // The retries of a failed solve of the initialisation, which the record
    // must take as the loop makes them.
    options.retryFailedInitialSolves = true;
    return options;
}

// ---------------------------------------------------------------------------
// The record against the attempts made
// ---------------------------------------------------------------------------

// What a torn solve leaves, and what a sound solve after it does.
struct Outcome {
    int result = -1;
    std::pair<std::string, int> failure;
    std::vector<double> values;
    std::vector<double> keptJacobian;
    std::vector<double> keptAt;
    double torn = 0.0;  // the model value the last evaluation left
    bool hybridCurrent = false;
    std::vector<std::string> pending;
    NonlinearSystemCounters counters;
    std::vector<double> next;  // the solution of the chain solved after it
    unsigned long long nextEvaluations = 0;
    size_t takenLines = 0;  // logged "taken from its record"
};

struct Scenario {
    const char* what;
    NonlinearResidualFunction residual;
    int64_t limit;
    bool history;      // two sound solves before, at earlier times
    bool debug;        // at debug verbosity
    unsigned bound;    // the retry bound
    bool fails;        // the torn solve gives up
    bool takes;        // attempts are taken from the record
    bool reuse;        // Jacobians are kept
    bool initial;      // during the initialisation (every guess), else after it
    bool changed;      // after the initialisation also the changed guesses
};

// Every scenario is solved without the record, with it, and with it checked:
// the record must change nothing but the attempts made, and the check must
// find every repeat as the record has it.
TEST_F(SolveLedgerTest, TheRecordLeavesEveryOutcomeAsTheAttemptsMadeGiveIt) {
    const Scenario scenarios[] = {
        // No earlier solutions: the extrapolated guess cannot be formed and
        // its attempts start from the iterate the one before left.
        {"a solve without history", rootlessChain, -1, false, false, 20, true, true, true, false,
         false},
        // The extrapolated guess, and a kept Jacobian from the solves before.
        {"a solve with history", rootlessChain, -1, true, false, 20, true, true, true, false,
         false},
        // Every guess with each solver, the last one the bounds' midpoint.
        // Each retry starts where the last attempt's evaluations left the
        // variables, from values no retry started from before; the attempts
        // from the constant guesses repeat those of the first solve. Five
        // retries, which the loop without the record makes too.
        {"during the initialisation, from where the failed solve went",
         rootlessChainSettingTheVariables, -1, false, false, 5, true, true, true, true, false},
        // The failed solve puts its start values back: each retry starts as
        // the one before did.
        {"after it, from the failed solve's start values", rootlessChainSettingTheVariables, -1,
         true, false, 20, true, true, true, false, false},
        // Retry 0 converges from the changed guess 100 (tried once both
        // solvers failed from the start values) and is not accepted; retry 1
        // starts from there, as that attempt did (and without a kept
        // Jacobian, which would solve it at once, makes that attempt).
        {"a retry that converged but was not accepted", rootAtHundred, -1, false, false, 20,
         false, true, false, false, true},
        // The changed guesses last: the midpoint of the bounds is 0.
        {"a last attempt that keeps no Jacobian", rootlessChainFailingAtZero, -1, true, false, 20,
         true, true, true, false, true},
        // Its first attempt reaches the limit, and so does the retry's, which
        // starts as it did: taken from the record, with its last evaluation
        // made again.
        {"an exhausted solve", rootlessChainSettingTheVariables, 4, true, false, 20, true, true,
         true, false, false},
        // The attempts log themselves, and queue messages; one retry, so that
        // the loop without the record makes no more retries than with it.
        {"at debug verbosity", rootlessChainWithMessages, -1, true, true, 1, true, true, true,
         false, false},
    };
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.what);
        auto run = [&](bool take, bool check) {
            setVerbosity(scenario.debug ? LOG_DEBUG : LOG_MINIMAL, LOG_ALL_SUBSYSTEMS);
            sim->time = 0.0;  // the system's earlier solutions start at its construction
            sim->initial = scenario.initial;
            Chain c(sim, 0.4, true, withOptions(take, check, scenario.bound), scenario.reuse);
            NonlinearSystem& s = c.system;
            s.set_changed_guesses_after_initialisation(scenario.changed);
            chainVariables = c.values.data();
            chainTorn = 0.0;
            if (scenario.history) {
                EXPECT_EQ(solveTornSystem(s, sim, chain, solveModeOf(sim, -1), -2, 3), 0);
                sim->time = 0.01;
                EXPECT_EQ(solveTornSystem(s, sim, chain, solveModeOf(sim, -1), -2, 3), 0);
            }
            sim->time = 0.02;
            clearPendingMessages(pendingMessageList(sim));
            messages.clear();
            s.reset_counters();
            Outcome out;
            // A check that finds a repeat ending otherwise ends the run.
            try {
                if (scenario.fails) {
                    out.failure = catchRecoverable([&] {
                        solveTornSystem(s, sim, scenario.residual, solveModeOf(sim, scenario.limit),
                                        -2, 3);
                    });
                } else {
                    out.result = solveTornSystem(s, sim, scenario.residual,
                                                 solveModeOf(sim, scenario.limit), -2, 3);
                }
            } catch (const TerminateSimulationException& e) {
                ADD_FAILURE() << e.full_message();
            }
            out.values = c.values;
            out.torn = chainTorn;
            if (scenario.reuse) {
                out.keptJacobian.assign(s.kept_jacobian(), s.kept_jacobian() + kChain * kChain);
                out.keptAt.assign(s.kept_jacobian_at(), s.kept_jacobian_at() + kChain);
            }
            out.hybridCurrent = s.current_solver() == &s.hybrid_solver();
            out.pending = pendingTexts();
            out.counters = s.counters();
            out.takenLines = count("taken from its record");
            setVerbosity(LOG_MINIMAL, LOG_ALL_SUBSYSTEMS);
            clearPendingMessages(pendingMessageList(sim));
            s.reset_counters();
            std::fill(c.values.begin(), c.values.end(), 0.45);
            EXPECT_EQ(solveTornSystem(s, sim, chain, solveModeOf(sim, -1), -2, 3), 0);
            out.next = c.values;
            out.nextEvaluations = s.counters().residualEvaluations;
            chainVariables = nullptr;
            sim->initial = 0;
            return out;
        };
        const Outcome made = run(false, false);

        if (scenario.fails) {
            EXPECT_EQ(made.failure.second, 40);
            EXPECT_EQ(made.pending.empty() ? "" : made.pending.back(),
                      "[ode:3] Giving up solving of torn system.");
        } else {
            EXPECT_EQ(made.result, 0);
        }
        EXPECT_EQ(made.counters.attemptsTaken, 0u);
        for (const bool check : {false, true}) {
            SCOPED_TRACE(check ? "repeats made and checked" : "repeats taken from the record");
            const Outcome taken = run(true, check);
            EXPECT_EQ(taken.result, made.result);
            EXPECT_EQ(taken.failure, made.failure);
            EXPECT_TRUE(sameBits(taken.values.data(), made.values.data(), kChain));
            EXPECT_TRUE(sameBits(&taken.torn, &made.torn, 1));
            EXPECT_EQ(taken.keptJacobian.size(), made.keptJacobian.size());
            EXPECT_TRUE(sameBits(taken.keptJacobian.data(), made.keptJacobian.data(),
                                 made.keptJacobian.size()));
            EXPECT_TRUE(sameBits(taken.keptAt.data(), made.keptAt.data(), made.keptAt.size()));
            EXPECT_EQ(taken.hybridCurrent, made.hybridCurrent);
            EXPECT_TRUE(sameBits(taken.next.data(), made.next.data(), kChain));
            EXPECT_EQ(taken.nextEvaluations, made.nextEvaluations);
            EXPECT_EQ(taken.counters.exhaustedSolves > 0, made.counters.exhaustedSolves > 0);
            if (check || taken.counters.solves == made.counters.solves) {
                EXPECT_EQ(taken.pending, made.pending);
            }
            if (check) {
                // Every retry and every attempt made, none taken.
                EXPECT_EQ(taken.counters.solves, made.counters.solves);
                EXPECT_EQ(taken.counters.attemptsMade, made.counters.attemptsMade);
                EXPECT_EQ(taken.counters.attemptsTaken, 0u);
                EXPECT_EQ(taken.counters.residualEvaluations, made.counters.residualEvaluations);
                continue;
            }
            // Each attempt of the retries made is made or taken; at debug
            // verbosity each taken one says so.
            EXPECT_EQ(taken.counters.attemptsTaken > 0, scenario.takes);
            EXPECT_LE(taken.counters.solves, made.counters.solves);
            if (taken.counters.solves == made.counters.solves) {
                EXPECT_EQ(taken.counters.attemptsMade + taken.counters.attemptsTaken,
                          made.counters.attemptsMade);
            }
            EXPECT_EQ(taken.takenLines, scenario.debug ? taken.counters.attemptsTaken : 0u);
        }
    }
}

// Outside a torn solve nothing is recorded and nothing taken: solves of the
// system's own (as a linearisation makes) after a torn solve that recorded
// nothing, twice of a residual that fails from the same start, and then of
// one that does not, as without a record.
TEST_F(SolveLedgerTest, TheRecordIsOffOnceTheTornSolveHasReturned) {
    std::vector<double> solution[2];
    for (const bool take : {false, true}) {
        SCOPED_TRACE(take ? "with the record" : "without");
        Chain c(sim, 0.4, true, withOptions(take, false));
        ASSERT_EQ(solveTornSystem(c.system, sim, chain, solveModeOf(sim, -1), -2, 3), 0);
        EXPECT_FALSE(c.system.ledger().recording());
        c.system.reset_counters();
        for (int k = 0; k < 2; ++k) {
            std::fill(c.values.begin(), c.values.end(), 0.4);
            catchRecoverable(
                [&] { c.system.solve(sim, rootlessChain, 1e-10, solveModeOf(sim, -1)); });
        }
        std::fill(c.values.begin(), c.values.end(), 0.4);
        EXPECT_EQ(c.system.solve(sim, chain, 1e-10, solveModeOf(sim, -1)), 0);
        EXPECT_EQ(c.system.counters().attemptsTaken, 0u);
        solution[take] = c.values;
    }
    EXPECT_TRUE(sameBits(solution[0].data(), solution[1].data(), kChain));
}

// f0 = x0^2 + 1 has no root, f1 = a (x1 - 1) one at the start's x1 = 1, so
// that every attempt fails; `a` sets the norm of the scaled start, and with
// it the step bounds of Powell's settings.
double scaleOfSecondRow = 1.0;
void rootlessSquare(int*, const double* x, double* f, int*) {
    f[0] = x[0] * x[0] + 1.0;
    f[1] = scaleOfSecondRow * (x[1] - 1.0);
}

// Powell's settings start with the step bound of their factor (100 down to
// 0.001) times the norm of the scaled start, and the first iteration lowers
// the bound to its first step where that lies within it: settings whose
// bounds hold the first step make one attempt, which the record takes for
// the later ones. From (s, 1) the scaling is (2s, a) (the Jacobian's column
// norms), the scaled start's norm sqrt(4 s^4 + a^2) and the first step's
// scaled length s^2 + 1: from (1, 1) with a = 1 the factors 100 to 1 hold
// it (2 <= 2.24), with a = 1000 those to 0.01 (2 <= 10); from (0.1, 1) with
// a = 1 only 100 and 10 (1.01 > 1.0002). Checked, the repeats are made and
// end as the record has them.
TEST_F(SolveLedgerTest, PowellsSettingsWhoseBoundsHoldTheFirstStepMakeOneAttempt) {
    struct Case {
        double s, a;
        size_t sameAsFirst;  // settings 2 to this one repeat the first
    };
    const Case cases[] = {{1.0, 1.0, 3}, {1.0, 1000.0, 5}, {0.1, 1.0, 2}};
    const char* const names[2] = {"x0", "x1"};
    const size_t columnStart[3] = {0, 1, 2};
    const size_t rows[2] = {0, 1};
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << "from (" << k.s << ", 1), a = " << k.a);
        scaleOfSecondRow = k.a;
        for (const bool check : {false, true}) {
            SCOPED_TRACE(check ? "checked" : "taken");
            setVerbosity(LOG_DEBUG, LOG_NONLINEAR_SYSTEM);
            messages.clear();
            NonlinearSystem system(2, names, sim, -2, 3);
            system.set_jacobian_sparsity(columnStart, rows);
            system.set_repeatable_residual(true);
            system.ledger().set_options(withOptions(true, check, 0));
            double values[2] = {k.s, 1.0};
            double* pointers[2] = {&values[0], &values[1]};
            system.set_user_data(pointers);
            try {
                catchRecoverable([&] {
                    solveTornSystem(system, sim, rootlessSquare, solveModeOf(sim, -1), -2, 3);
                });
            } catch (const TerminateSimulationException& e) {
                ADD_FAILURE() << e.full_message();
            }
            setVerbosity(LOG_MINIMAL, LOG_ALL_SUBSYSTEMS);
            for (size_t setting = 2; setting <= 6; ++setting) {
                const std::string line = "Attempt " + std::to_string(setting) +
                                         " starts as attempt 1 of retry 0 did";
                EXPECT_EQ(logged(line), !check && setting <= k.sameAsFirst) << line;
            }
            clearPendingMessages(pendingMessageList(sim));
        }
    }
    scaleOfSecondRow = 1.0;
}

// The last attempt of a solver's loop, and one that reached its limit, end
// the loop with what their evaluations left in the model: one that repeats
// a recorded attempt which left no error parked is taken all the same, and
// its last evaluation is made again. After the initialisation each retry
// starts from the start values: the last guess (the start within its
// bounds) repeats the first guess's last setting (Powell's attempt 36 its
// attempt 6, KINSOL's 12 its 2), and so does every retry's. The variables
// and the model value the last evaluation left are those of the loop that
// makes every attempt.
TEST_F(SolveLedgerTest, ALastAttemptTakenLeavesTheModelAsItsLastEvaluationDid) {
    std::vector<double> values[2];
    double torn[2] = {0, 0};
    for (const bool take : {false, true}) {
        SCOPED_TRACE(take ? "taken" : "made");
        sim->time = 0.0;
        Chain c(sim, 0.4, true, withOptions(take, false, 2));
        ASSERT_EQ(solveTornSystem(c.system, sim, chain, solveModeOf(sim, -1), -2, 3), 0);
        sim->time = 0.01;
        ASSERT_EQ(solveTornSystem(c.system, sim, chain, solveModeOf(sim, -1), -2, 3), 0);
        sim->time = 0.02;
        setVerbosity(LOG_DEBUG, LOG_NONLINEAR_SYSTEM);
        messages.clear();
        chainVariables = c.values.data();
        chainTorn = 0.0;
        catchRecoverable([&] {
            solveTornSystem(c.system, sim, rootlessChainSettingTheVariables, solveModeOf(sim, -1),
                            -2, 3);
        });
        setVerbosity(LOG_MINIMAL, LOG_ALL_SUBSYSTEMS);
        chainVariables = nullptr;
        values[take] = c.values;
        torn[take] = chainTorn;
        EXPECT_EQ(count("Attempt 36 starts as attempt 6 of retry 0 did"), take ? 3u : 0u);
        EXPECT_EQ(count("Attempt 12 starts as attempt 2 of retry 0 did"), take ? 3u : 0u);
        clearPendingMessages(pendingMessageList(sim));
    }
    EXPECT_TRUE(sameBits(values[1].data(), values[0].data(), kChain));
    EXPECT_TRUE(sameBits(&torn[1], &torn[0], 1));
    EXPECT_NE(torn[0], 0.0);
}

// ---------------------------------------------------------------------------
// Retries that repeat recorded ones
// ---------------------------------------------------------------------------

// A retry repeats one before it only when it starts from all of it: the
// values, the tolerance, the solver tried first and the kept Jacobian with
// its state. Retries 1 and 2 start alike (the second records the kept
// Jacobian, since it starts as the first did); retry 3 differs from them in
// one thing only, and must be made. A Jacobian kept anew also leaves it to
// be factorised: the rows that keep one put the flags back as they were, so
// that only the named thing differs, and every row checks that the state
// of the kept Jacobian differs in what it names alone.
TEST_F(SolveLedgerTest, ARetryRepeatsOnlyOneThatStartedFromAllOfIt) {
    using Access = KeptJacobianStepsTestAccess;
    // What of the kept Jacobian's state a row changes.
    enum Changes { None = 0, Kept = 1, Factorised = 2, Stale = 4, Pivotings = 8 };
    struct Case {
        std::string what;
        std::function<void(Chain&, double&)> change;
        int changes = None;
    };
    // Keeps the Jacobian changed by `edit` with the state's flags held.
    auto keepChanged = [](Chain& c, const std::function<void(double*, double*)>& edit) {
        NonlinearSystem& s = c.system;
        std::vector<double> J(s.kept_jacobian(), s.kept_jacobian() + kChain * kChain);
        std::vector<double> at(s.kept_jacobian_at(), s.kept_jacobian_at() + kChain);
        edit(J.data(), at.data());
        const NonlinearSystem::KeptJacobianState before = s.kept_jacobian_state();
        s.keep_jacobian(J.data(), at.data());
        Access::keptFactorised(s) = before.factorised;
        Access::keptStale(s) = before.stale;
    };
    std::vector<Case> cases = {
        {"nothing", [](Chain&, double&) {}},
        {"the solver", [](Chain& c, double&) { c.system.switch_solver(); }},
        {"the tolerance", [](Chain&, double& t) { t = std::nextafter(t, 1.0); }},
        {"no kept Jacobian", [](Chain& c, double&) { Access::kept(c.system) = false; }, Kept},
        {"the kept Jacobian's factors",
         [](Chain& c, double&) { Access::keptFactorised(c.system) ^= true; }, Factorised},
        {"a kept Jacobian to be formed anew",
         [](Chain& c, double&) { Access::keptStale(c.system) ^= true; }, Stale},
        // The factors choose their pivots anew for a matrix that is
        // ill-conditioned with the old ones (a column scaled by 1e-20), and
        // then refactor the kept Jacobian with those.
        {"the pivots of the sparse factors",
         [](Chain& c, double&) {
             std::vector<double> M(c.system.kept_jacobian(),
                                   c.system.kept_jacobian() + kChain * kChain);
             for (size_t i = 0; i < kChain; ++i) M[i] *= 1e-20;
             SparseLU& factors = Access::sparseFactors(c.system);
             ASSERT_TRUE(factors.factor(M.data()));
             ASSERT_TRUE(factors.factor(c.system.kept_jacobian()));
         },
         Pivotings},
        {"the point the kept Jacobian was formed at",
         [keepChanged](Chain& c, double&) {
             keepChanged(c, [](double*, double* at) {
                 at[kChain - 1] = std::nextafter(at[kChain - 1], 2.0);
             });
         }},
    };
    // One entry of the pattern, the first and the last column's.
    for (size_t j : {size_t(0), kChain - 1}) {
        cases.push_back({"the kept Jacobian's column " + std::to_string(j),
                         [j, keepChanged](Chain& c, double&) {
                             keepChanged(c, [j](double* J, double*) {
                                 double& entry = J[j * kChain + j];
                                 entry = std::nextafter(entry, 10.0);
                             });
                         }});
    }
    for (size_t i = 0; i < kChain; ++i) {
        cases.push_back({"variable " + std::to_string(i), [i](Chain& c, double&) {
                             c.values[i] = std::nextafter(c.values[i], 1.0);
                         }});
    }
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Chain c(sim, 0.4, true, withOptions(true, false));
        // A kept Jacobian as a solve leaves it: its own pattern, zero
        // elsewhere; factorised at once, the first with the sparse factors.
        std::vector<double> J(kChain * kChain, 0.0), at(kChain, 0.3);
        for (size_t j = 0; j < kChain; ++j) {
            for (size_t r = chainPattern.start[j]; r < chainPattern.start[j + 1]; ++r)
                J[j * kChain + chainPattern.rows[r]] = 1.0 + 0.1 * static_cast<double>(r);
        }
        c.system.keep_jacobian(J.data(), at.data());
        ASSERT_NE(c.system.sparse_factors(), nullptr);
        double tolerance = 1e-8;
        SolveLedger& ledger = c.system.ledger();
        SolveLedger::TornSolve torn(ledger, SolveKind::Full);
        for (unsigned retry = 0; retry < 3; ++retry) {
            EXPECT_FALSE(ledger.retry_begins(retry, tolerance));
            EXPECT_EQ(
                ledger.retry_ends(retry, NONLINEAR_STUCK, IterateMove{}, modelInitialising(sim)),
                SolveLedger::RetryEnd::Retry);
        }
        const NonlinearSystem::KeptJacobianState before = c.system.kept_jacobian_state();
        EXPECT_TRUE(before.kept && before.factorised && !before.stale);
        k.change(c, tolerance);
        const NonlinearSystem::KeptJacobianState after = c.system.kept_jacobian_state();
        EXPECT_EQ(after.kept != before.kept, (k.changes & Kept) != 0);
        EXPECT_EQ(after.factorised != before.factorised, (k.changes & Factorised) != 0);
        EXPECT_EQ(after.stale != before.stale, (k.changes & Stale) != 0);
        EXPECT_EQ(after.pivotings != before.pivotings, (k.changes & Pivotings) != 0);
        EXPECT_EQ(ledger.retry_begins(3, tolerance), k.what == "nothing");
    }
}

// A retry that converges (to an iterate the loop does not accept) moves what
// the next retries read besides their start: the record of retries starts
// anew after it. Retry 3 starts as retry 1 did, and retry 2 between them
// starts elsewhere: after a failed retry 2 the loop gives up at retry 3,
// which would repeat retries 1 and 2 to the bound; after a converged one it
// goes on, and gives up at retry 4, which starts as retry 3 did.
TEST_F(SolveLedgerTest, AConvergedRetryStartsTheRecordOfRetriesAnew) {
    for (const int between : {NONLINEAR_STUCK, NONLINEAR_CONVERGED}) {
        const bool converged = between == NONLINEAR_CONVERGED;
        SCOPED_TRACE(converged ? "a converged retry between" : "a failed retry between");
        Chain c(sim, 0.4, true, withOptions(true, false), false);
        const double tolerance = 1e-8;
        SolveLedger& ledger = c.system.ledger();
        SolveLedger::TornSolve torn(ledger, SolveKind::Full);
        // Where each retry starts, and how it ends.
        const double starts[] = {0.4, 0.4, 0.6, 0.4, 0.4};
        const int results[] = {NONLINEAR_STUCK, NONLINEAR_STUCK, between, NONLINEAR_STUCK,
                               NONLINEAR_STUCK};
        const unsigned givesUpAt = converged ? 4 : 3;
        for (unsigned retry = 0; retry <= givesUpAt; ++retry) {
            SCOPED_TRACE("retry " + std::to_string(retry));
            std::fill(c.values.begin(), c.values.end(), starts[retry]);
            const bool givesUp = ledger.retry_begins(retry, tolerance);
            EXPECT_EQ(givesUp, retry == givesUpAt);
            if (givesUp) break;
            EXPECT_EQ(
                ledger.retry_ends(retry, results[retry], IterateMove{}, modelInitialising(sim)),
                SolveLedger::RetryEnd::Retry);
        }
    }
}

// The residual's evaluations set the variable the next retry starts from,
// as the generated code's do: after the last, of KINSOL's Jacobian at the
// start y (its first attempt fails singular, which ends its loop), to 2 when
// y is below 1.5 and to 1 above. The residual is 1 everywhere, so both
// solvers fail: during the initialisation the retries start from 1, 2, 1,
// 2 ... After it a failed solve puts its start value back: every retry
// starts from 1.
double cycled = 1.0;
void alternating(int*, const double* x, double* f, int*) {
    cycled = x[0] < 1.5 ? 2.0 : 1.0;
    f[0] = 1.0;
}

// Declared repeatable, during the initialisation the loop gives up at retry
// 3, which starts as retry 1 did; the last retry it would make, retry 20,
// starts as retry 2 did (from 1), so it gives up with retry 2's failure and
// with the variable where retry 2 left it (at 2), as the 21 retries do. After
// the initialisation it gives up at retry 2, which starts as retry 1 did,
// with retry 1's failure and the variable back at 1.
TEST_F(SolveLedgerTest, ACycleOfTwoRetriesEndsWithTheLastRetrysFailureAndState) {
    const char* const names[] = {"y"};
    double* pointers[] = {&cycled};
    struct Outcome {
        std::pair<std::string, int> failure;
        double variable;
        NonlinearSystemCounters counters;
    };
    bool initial = true;
    auto run = [&](bool repeatable, bool check) {
        sim->initial = initial;
        NonlinearSystem s(1, names, sim, -2, 5);
        s.set_repeatable_residual(repeatable);
        s.ledger().set_options(withOptions(true, check));
        s.set_user_data(pointers);
        cycled = 1.0;
        Outcome out;
        out.failure = catchRecoverable(
            [&] { solveTornSystem(s, sim, alternating, solveModeOf(sim, -1), -2, 5); });
        out.variable = cycled;
        out.counters = s.counters();
        clearPendingMessages(pendingMessageList(sim));
        sim->initial = 0;
        return out;
    };
    for (const bool during : {true, false}) {
        SCOPED_TRACE(during ? "during the initialisation" : "after it");
        initial = during;
        const Outcome made = run(false, false);
        EXPECT_EQ(made.counters.solves, 21u);
        EXPECT_EQ(made.variable, during ? 2.0 : 1.0);
        EXPECT_EQ(made.failure.second, 40);
        for (const bool check : {false, true}) {
            SCOPED_TRACE(check ? "checked" : "taken");
            const Outcome taken = run(true, check);
            EXPECT_EQ(taken.failure, made.failure);
            EXPECT_EQ(taken.variable, made.variable);
            EXPECT_EQ(taken.counters.solves, check ? 21u : during ? 3u : 2u);
            EXPECT_EQ(taken.counters.retries, taken.counters.solves - 1);
        }
    }
}

// ---------------------------------------------------------------------------
// The check option
// ---------------------------------------------------------------------------

const char* const kAttemptMismatch =
    "A nonlinear solver attempt repeated from a failed one ended otherwise.";
const char* const kRetryMismatch =
    "A torn system's retry repeated from an earlier one ended otherwise.";

// With the check option an attempt that starts as a recorded one did is made
// and compared with the record: one that ends otherwise in any one thing ends
// the run (101). The recorded attempt goes from 0.4 to 0.5, stuck, keeping a
// Jacobian, its last evaluation at 0.45; its repeat does the same but for
// the row's one thing.
TEST_F(SolveLedgerTest, ACheckedAttemptThatEndsOtherwiseEndsTheRun) {
    struct Case {
        const char* what;
        std::function<void(Chain&, int&, bool&)> change;
    };
    // The Jacobian an attempt keeps: on the pattern, zero elsewhere.
    auto keep = [](Chain& c, double entry) {
        std::vector<double> J(kChain * kChain, 0.0), at(kChain, 0.4);
        for (size_t j = 0; j < kChain; ++j) {
            for (size_t r = chainPattern.start[j]; r < chainPattern.start[j + 1]; ++r)
                J[j * kChain + chainPattern.rows[r]] = entry + 0.1 * static_cast<double>(r);
        }
        c.system.keep_jacobian(J.data(), at.data());
    };
    const Case cases[] = {
        {"nothing", [keep](Chain& c, int&, bool&) { keep(c, 1.0); }},
        {"the result",
         [keep](Chain& c, int& result, bool&) {
             keep(c, 1.0);
             result = NONLINEAR_CALLBACK_FAILED;
         }},
        {"the iterate it ends at",
         [keep](Chain& c, int&, bool&) {
             keep(c, 1.0);
             NonlinearSolverBase& solver = c.system.hybrid_solver();
             solver.set_value(kChain - 1, std::nextafter(solver.get_value(kChain - 1), 1.0));
         }},
        {"the loop goes on from it",
         [keep](Chain& c, int&, bool& goesOn) {
             keep(c, 1.0);
             goesOn = false;
         }},
        {"no Jacobian kept", [](Chain&, int&, bool&) {}},
        {"another Jacobian kept", [keep](Chain& c, int&, bool&) { keep(c, 1.5); }},
        {"a message queued",
         [keep](Chain& c, int&, bool&) {
             keep(c, 1.0);
             appendPendingMessage(pendingMessageList(c.system.simulation_data()), LOG_WARNING,
                                  LOG_GENERAL, LOG_TIME, 0.0, "another message");
         }},
        {"its last evaluation elsewhere",
         [keep](Chain& c, int&, bool&) {
             keep(c, 1.0);
             const std::vector<double> elsewhere(kChain, 0.46);
             c.system.hybrid_solver().note_evaluation(elsewhere.data(), 1);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Chain c(sim, 0.4, true, withOptions(true, true));
        SolveLedger& ledger = c.system.ledger();
        SolveLedger::TornSolve torn(ledger, SolveKind::Full);
        ASSERT_FALSE(ledger.retry_begins(0, 1e-8));
        NonlinearSolverBase& solver = c.system.hybrid_solver();
        auto begin = [&](size_t number) {
            for (size_t i = 0; i < kChain; ++i) solver.set_value(i, 0.4);
            return ledger.attempt_begins(solver, false, 0, 100, number, false);
        };
        // Its last evaluation, which a taken attempt that ends a loop makes
        // again.
        const std::vector<double> evaluated(kChain, 0.45);
        const SolveLedger::Attempt recorded = begin(1);
        for (size_t i = 0; i < kChain; ++i) solver.set_value(i, 0.5);
        keep(c, 1.0);
        solver.note_evaluation(evaluated.data(), 1);
        ledger.attempt_ends(recorded, solver, NONLINEAR_STUCK, true);
        const SolveLedger::Attempt repeat = begin(2);
        EXPECT_TRUE(repeat.repeated);
        EXPECT_FALSE(repeat.taken);
        int result = NONLINEAR_STUCK;
        bool goesOn = true;
        auto ends = [&] {
            for (size_t i = 0; i < kChain; ++i) solver.set_value(i, 0.5);
            solver.note_evaluation(evaluated.data(), 1);
            k.change(c, result, goesOn);
            ledger.attempt_ends(repeat, solver, result, goesOn);
        };
        if (std::string(k.what) == "nothing") {
            try {
                ends();
            } catch (const TerminateSimulationException& e) {
                ADD_FAILURE() << e.full_message();
            }
            continue;
        }
        EXPECT_EQ(catchTermination(ends), std::make_pair(std::string(kAttemptMismatch), 101));
        clearPendingMessages(pendingMessageList(sim));
    }
}

// A checked retry that starts as an earlier one did predicts the retries
// after it, and each must go as predicted: start as the one it repeats
// (compared even where it starts as no earlier retry did), fail, and end
// the loop where the prediction has it. Retries 1 and 2 start alike and
// fail; retry 3 breaks the prediction in the row's one way, or none, and
// the retries after it start as it did.
TEST_F(SolveLedgerTest, ACheckedRetryThatGoesOtherwiseEndsTheRun) {
    struct Case {
        const char* what;
        double start;    // of retry 3 and those after it
        int result;      // of retry 3
        bool exhausted;  // retries 2 and 3
        bool mismatch;
    };
    const Case cases[] = {
        {"nothing", 0.4, NONLINEAR_STUCK, false, false},
        {"a start no retry had", 0.6, NONLINEAR_STUCK, false, true},
        {"a converged retry", 0.4, NONLINEAR_CONVERGED, false, true},
        {"two exhausted solves in a row", 0.4, NONLINEAR_STUCK, true, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Chain c(sim, 0.4, true, withOptions(true, true), false);
        SolveLedger& ledger = c.system.ledger();
        SolveLedger::TornSolve torn(ledger, SolveKind::Full);
        const double tolerance = 1e-8;
        unsigned givenUp = 0;
        const auto ended = [&]() -> std::pair<std::string, int> {
            try {
                for (unsigned retry = 0;; ++retry) {
                    std::fill(c.values.begin(), c.values.end(), retry >= 3 ? k.start : 0.4);
                    EXPECT_FALSE(ledger.retry_begins(retry, tolerance));
                    if (k.exhausted && (retry == 2 || retry == 3)) ledger.solve_exhausted();
                    if (ledger.retry_ends(retry, retry == 3 ? k.result : NONLINEAR_STUCK,
                                          IterateMove{}, modelInitialising(sim)) ==
                        SolveLedger::RetryEnd::GiveUp) {
                        givenUp = retry;
                        return {"", 0};
                    }
                }
            } catch (const TerminateSimulationException& e) {
                return {e.full_message(), e.code};
            }
        }();
        if (k.mismatch) {
            EXPECT_EQ(ended, std::make_pair(std::string(kRetryMismatch), 101));
        } else {
            EXPECT_EQ(ended.second, 0) << ended.first;
            EXPECT_EQ(givenUp, 20u);  // the bound, as predicted
        }
    }
}

// The retries the ledger reads are those its record holds: a loop that
// numbers its retries 0, 1, 2, 5 has retry 5 checked against retry 4, which
// the record does not hold, and the run ends with code 101 and says so.
TEST_F(SolveLedgerTest, ARetryReadOutsideTheRecordEndsTheRun) {
    Chain c(sim, 0.4, true, withOptions(true, true), false);
    SolveLedger& ledger = c.system.ledger();
    SolveLedger::TornSolve torn(ledger, SolveKind::Full);
    const auto ended = catchTermination([&] {
        for (const unsigned retry : {0u, 1u, 2u, 5u}) {
            EXPECT_FALSE(ledger.retry_begins(retry, 1e-8));
            EXPECT_EQ(
                ledger.retry_ends(retry, NONLINEAR_STUCK, IterateMove{}, modelInitialising(sim)),
                SolveLedger::RetryEnd::Retry);
        }
    });
    EXPECT_EQ(ended, std::make_pair(std::string("[ode:3] A torn system's retry was read outside "
                                                "its record."),
                                    101));
}

// A residual declared repeatable that is not: from the third solve of its
// system on (retry 2) its first row is 0.5 higher. Checked, the run ends at
// retry 2's first attempt, which starts as retry 1's did and ends otherwise.
const NonlinearSystem* changing = nullptr;
void rootlessChainThatChanges(int* n, const double* x, double* f, int* status) {
    rootlessChain(n, x, f, status);
    if (changing->counters().solves >= 3) f[0] += 0.5;
}

TEST_F(SolveLedgerTest, ACheckedRunWhoseRepeatEndsOtherwiseEndsWith101) {
    Chain c(sim, 0.4, true, withOptions(true, true));
    changing = &c.system;
    const auto ended = catchTermination([&] {
        solveTornSystem(c.system, sim, rootlessChainThatChanges, solveModeOf(sim, -1), -2, 3);
    });
    EXPECT_EQ(ended, std::make_pair(std::string(kAttemptMismatch), 101));
    EXPECT_EQ(c.system.counters().solves, 3u);
    changing = nullptr;
    clearPendingMessages(pendingMessageList(sim));
}

// ---------------------------------------------------------------------------
// The bound and exhausted solves
// ---------------------------------------------------------------------------

// A residual that follows a plan, one letter per solve of its system: E has
// no root (the limit of 4 evaluations exhausts the solver), F fails at
// every evaluation (the solve fails otherwise), C has its root at the start
// (the loop accepts it). Not declared repeatable: the record plays no part.
const char* plan = "";
const NonlinearSystem* planned = nullptr;
void plannedResidual(int*, const double* x, double* f, int*) {
    const size_t solve = static_cast<size_t>(planned->counters().solves) - 1;
    const char step = plan[solve];
    if (step == 'F') throw new NonlinearSystemSimulationException(-2, 1, 0.0, "Planned.");
    if (step == 'E') {
        f[0] = x[0] * x[0] + 1.0;
        f[1] = x[1] - x[0];
    } else {
        f[0] = x[0] - 1.0;
        f[1] = x[1] - 0.5;
    }
}

// The retry bound (the bound's retries after the first solve) and exhausted
// twice (a second exhausted solve in a row; one of another kind between two
// breaks the row). Each torn solve of a plan: how many solves it makes and
// how it ends.
TEST_F(SolveLedgerTest, TwoExhaustedSolvesInARowOrTheBoundEndTheLoop) {
    const char* const names[] = {"a", "b"};
    struct Torn {
        size_t solves;
        const char* failure;  // null when solved
    };
    struct Case {
        const char* plan;
        unsigned bound;
        std::vector<Torn> torn;
    };
    const Case cases[] = {
        {"EE", 20, {{2, "Exhausted."}}},
        {"EC", 20, {{2, nullptr}}},
        // A failure of another kind between two exhausted solves.
        {"EFEC", 20, {{4, nullptr}}},
        {"FEFEFEC", 20, {{7, nullptr}}},
        // Each torn solve starts without an exhausted solve before it.
        {"EEEC", 20, {{2, "Exhausted."}, {2, nullptr}}},
        {"EFFFFFFFFFFFFFFFFFFFF", 20, {{21, "Planned."}}},
        {"EFFF", 3, {{4, "Planned."}}},
        {"FE", 0, {{1, "Planned."}, {1, "Exhausted."}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.plan);
        plan = k.plan;
        NonlinearSystem s(2, names, sim, -2, 1);
        planned = &s;
        s.ledger().set_options(withOptions(true, false, k.bound));
        double values[2] = {1.0, 0.5};
        double* pointers[2] = {&values[0], &values[1]};
        s.set_user_data(pointers);
        unsigned long long before = 0;
        for (const Torn& t : k.torn) {
            if (t.failure == nullptr) {
                EXPECT_EQ(solveTornSystem(s, sim, plannedResidual, solveModeOf(sim, 4), -2, 1), 0);
            } else {
                const auto failure = catchRecoverable(
                    [&] { solveTornSystem(s, sim, plannedResidual, solveModeOf(sim, 4), -2, 1); });
                EXPECT_EQ(failure.first, std::string("[ode:1] Solving nonlinear system failed: ") +
                                             t.failure);
            }
            const NonlinearSystemCounters& c = s.counters();
            EXPECT_EQ(c.solves - before, t.solves);
            before = c.solves;
            clearPendingMessages(pendingMessageList(sim));
        }
        // Every E of the plan made is counted.
        size_t planExhausted = 0;
        for (size_t i = 0; i < s.counters().solves; ++i) planExhausted += plan[i] == 'E';
        EXPECT_EQ(s.counters().exhaustedSolves, planExhausted);
        EXPECT_EQ(s.counters().solves, std::string(k.plan).size());
        EXPECT_EQ(s.counters().retries, s.counters().solves - k.torn.size());
    }
    planned = nullptr;
}

// A scalar torn system whose root depends on where its solve starts, as a
// network's converged iterates do when they scatter about its solution by
// more than the proximity bound: a solve from s finds the root of
// x - next(s). The residual is no function of x alone (not repeatable).
const NonlinearSystem* drifting = nullptr;
double (*driftNext)(double) = nullptr;
void driftingResidual(int*, const double* x, double* f, int*) {
    f[0] = x[0] - driftNext(drifting->start_values()[0]);
}
// From root to root and back: every move as long as the first.
double swap(double s) {
    return 1.5 - s;
}
// Moves that shrink by a factor 0.3: the loop converges.
double contract(double s) {
    return 0.5 + 0.3 * (s - 0.5);
}
// About 10: moves that grow by a tenth for three solves, then shrink by a
// factor 100: retries 1 and 2 do not undercut the first move, retry 3 does.
unsigned driftSolves = 0;  // the starts seen (every retry starts elsewhere)
double driftStart = 0;
double growThenShrink(double s) {
    if (driftSolves == 0 || s != driftStart) ++driftSolves;
    driftStart = s;
    const double factor = driftSolves <= 3 ? -1.1 : 0.01;
    return 10.0 + factor * (s - 10.0);
}

// By the number of the solve: a move of 0.01, which the loop does not
// accept; a solve that fails (no number); then moves that shrink from 0.1,
// every one above the first, and none. The failed retry starts the
// smallest move anew: each later one undercuts the one before it.
double convergeFailShrink(double s) {
    const double moves[] = {0.01, NAN, 0.1, 0.05, 0.02, 0.015, 0.012, 0.0};
    const size_t solve = static_cast<size_t>(drifting->counters().solves) - 1;
    return s + moves[std::min(solve, std::size(moves) - 1)];
}

// Root to root: a loop gives up after stallBound converged retries in a row
// that do not undercut the smallest move before them. Each case: how many
// solves the torn loop makes and how it ends, with the rule and without it
// (stallBound 0, the retry bound alone), and where a loop that gives up
// leaves the variable: at its start after the initialisation, during it
// where the last retry went.
TEST_F(SolveLedgerTest, ConvergedRetriesThatGoFromRootToRootEndTheLoop) {
    const char* const names[] = {"x"};
    struct Case {
        const char* what;
        double (*next)(double);
        unsigned stallBound;
        bool solved;
        unsigned long long solves;
        unsigned long long stalled;
        double root = 0.5;  // where a solved loop ends
    };
    const Case cases[] = {
        // Retries 1 to 4 move as far as retry 0: the loop gives up after
        // them (the default bound), where the retry bound alone makes 21
        // solves.
        {"from root to root", swap, 4, false, 5, 1},
        {"from root to root, no stall bound", swap, 0, false, 21, 0},
        {"from root to root, a stall bound of 2", swap, 2, false, 3, 1},
        // Retries 1 and 2 move further than retry 0: with a bound of 2 the
        // loop gives up; with the default bound retry 3 undercuts them and
        // the loop goes on to its solution.
        {"moves that grow, a stall bound of 2", growThenShrink, 2, false, 3, 1},
        {"moves that grow", growThenShrink, 4, true, 8, 0, 10.0},
        // Every retry undercuts the one before: solved as without the rule.
        {"moves that shrink", contract, 2, true, 16, 0},
        {"moves that shrink, no stall bound", contract, 0, true, 16, 0},
        // Retries 2 to 5 move further than retry 0, before retry 1 failed:
        // they undercut each other, and the loop goes on to its solution.
        {"a failed retry between moves", convergeFailShrink, 4, true, 8, 0,
         0.9 + 0.01 + 0.1 + 0.05 + 0.02 + 0.015 + 0.012},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        NonlinearSystem s(1, names, sim, -2, 7);
        SolveLedger::Options options = withOptions(true, false);
        EXPECT_EQ(options.stallBound, 4u);  // the default
        options.stallBound = k.stallBound;
        s.ledger().set_options(options);
        drifting = &s;
        driftNext = k.next;
        driftSolves = 0;
        double value = k.next == growThenShrink ? 10.4 : 0.9;
        double* pointer = &value;
        s.set_user_data(&pointer);
        sim->time = 0.5;
        const auto failure = failureOf([&] {
            EXPECT_EQ(solveTornSystem(s, sim, driftingResidual, solveModeOf(sim, -1), -2, 7), 0);
        });
        if (k.solved) {
            EXPECT_EQ(failure.first, "");
            EXPECT_NEAR(value, k.root, 1e-6);
        } else {
            EXPECT_EQ(failure.first,
                      "[ode:7] Solving nonlinear system failed: Torn nonlinear system didn't "
                      "pass convergence test.  Consider increasing the nonlinear solver "
                      "tolerance.");
            EXPECT_EQ(failure.second, 40);
            EXPECT_EQ(lastPendingText(), "[ode:7] Giving up solving of torn system.");
            // A loop that gives up leaves the variable where it started, not
            // at the root its last retry went to.
            EXPECT_EQ(value, k.next == growThenShrink ? 10.4 : 0.9);
        }
        EXPECT_EQ(s.counters().solves, k.solves);
        EXPECT_EQ(s.counters().retries, k.solves - 1);
        EXPECT_EQ(s.counters().stalledTornSolves, k.stalled);
        clearPendingMessages(pendingMessageList(sim));
        // During the initialisation the rule does not apply: the bound ends
        // the loop that goes from root to root.
        if (k.next == swap && k.stallBound == 4) {
            sim->initial = 1;
            s.reset_counters();
            value = 0.9;
            catchRecoverable(
                [&] { solveTornSystem(s, sim, driftingResidual, solveModeOf(sim, -1), -2, 7); });
            EXPECT_EQ(s.counters().solves, 21u);
            EXPECT_EQ(s.counters().stalledTornSolves, 0u);
            EXPECT_EQ(value, 0.6);  // where the last retry went
            sim->initial = 0;
            clearPendingMessages(pendingMessageList(sim));
        }
    }
    drifting = nullptr;
    driftNext = nullptr;
}

// A network's solution beside one of its small components (a branch current
// of 1e-3 pu beside a voltage of 1 pu): a solve from s finds x0 = 1 and the
// small component moved from its start by the move of the solve's number
// (NaN: the solve fails). Where the moves lie between the small component's
// proximity bound (1e-8 of 1e-3) and the tolerance on the solution's scale
// (1e-8 of 1), its iterates scatter about one root as a network's converged
// iterates do by rounding. The residual is no function of x alone.
const NonlinearSystem* scattering = nullptr;
const double* scatterMoves = nullptr;
size_t scatterCount = 0;
void scatteringResidual(int*, const double* x, double* f, int*) {
    const size_t solve = static_cast<size_t>(scattering->counters().solves) - 1;
    f[0] = x[0] - 1.0;
    f[1] = x[1] - (scattering->start_values()[1] + scatterMoves[std::min(solve, scatterCount - 1)]);
}

// Settled: where root to root or the retry bound would give up after
// converged retries, the loop ends with the last iterate when those retries
// (the last stallBound + 1) all moved their start by no more than the
// tolerance on the solution's scale; otherwise it gives up as before. The
// moves grow by a tenth from retry to retry, so that none undercuts the one
// before it by rounding: within the scale 3e-11 (3 times the small
// component's bound, 0.003 of the scale), beyond it 3e-8 (3 times the scale).
TEST_F(SolveLedgerTest, ConvergedRetriesThatScatterWithinTheToleranceEndTheLoop) {
    const char* const names[] = {"x0", "x1"};
    const double start = 1e-3;
    std::vector<double> within, beyond, firstBeyond, beyondInside;
    for (size_t k = 0; k < 21; ++k) {
        const double grow = 1.0 + 0.1 * static_cast<double>(k);
        within.push_back(3e-11 * grow);
        beyond.push_back(3e-8 * grow);
    }
    firstBeyond = within;
    firstBeyond[0] = 3e-8;
    beyondInside = within;
    beyondInside[3] = 3e-8;
    struct Case {
        const char* what;
        const std::vector<double>& moves;
        unsigned stallBound;
        bool initialising;
        bool solved;
        unsigned long long solves;
        unsigned long long settled;
        unsigned long long stalled;
    };
    const Case cases[] = {
        // Root to root would give up after retry 4; the five retries
        // settled.
        {"scatter within the scale", within, 4, false, true, 5, 1, 0},
        {"scatter beyond the scale", beyond, 4, false, false, 5, 0, 1},
        // Retry 0 moves beyond the scale, retry 1 undercuts it, and retries
        // 2 to 5 stall: the five from retry 1 on settled.
        {"a first move beyond the scale", firstBeyond, 4, false, true, 6, 1, 0},
        // Retry 3 of the five that root to root judges moved beyond it.
        {"a move beyond the scale among them", beyondInside, 4, false, false, 5, 0, 1},
        // Without root to root the retry bound ends the loop after retry 20.
        {"scatter within the scale, no stall bound", within, 0, false, true, 21, 1, 0},
        {"scatter beyond the scale, no stall bound", beyond, 0, false, false, 21, 0, 0},
        // During the initialisation neither rule applies.
        {"scatter within the scale, initialising", within, 4, true, false, 21, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        NonlinearSystem s(2, names, sim, -2, 7);
        SolveLedger::Options options = withOptions(true, false);
        options.stallBound = k.stallBound;
        s.ledger().set_options(options);
        scattering = &s;
        scatterMoves = k.moves.data();
        scatterCount = k.moves.size();
        double values[2] = {1.0, start};
        double* pointers[2] = {&values[0], &values[1]};
        s.set_user_data(pointers);
        sim->time = 0.5;
        sim->initial = k.initialising ? 1 : 0;
        const auto failure = failureOf([&] {
            EXPECT_EQ(solveTornSystem(s, sim, scatteringResidual, solveModeOf(sim, -1), -2, 7), 0);
        });
        double moved = 0;
        for (size_t i = 0; i < k.solves; ++i) moved += k.moves[i];
        if (k.solved) {
            EXPECT_EQ(failure.first, "");
            // The last retry's iterate.
            EXPECT_EQ(values[0], 1.0);
            EXPECT_NEAR(values[1], start + moved, 1e-15);
        } else {
            EXPECT_EQ(failure.first,
                      "[ode:7] Solving nonlinear system failed: Torn nonlinear system didn't "
                      "pass convergence test.  Consider increasing the nonlinear solver "
                      "tolerance.");
            // After the initialisation the loop puts its start back; during
            // it the last retry's iterate stays.
            EXPECT_NEAR(values[1], k.initialising ? start + moved : start, 1e-15);
        }
        EXPECT_EQ(s.counters().solves, k.solves);
        EXPECT_EQ(s.counters().settledTornSolves, k.settled);
        EXPECT_EQ(s.counters().stalledTornSolves, k.stalled);
        clearPendingMessages(pendingMessageList(sim));
    }
    sim->initial = 0;
    scattering = nullptr;
    scatterMoves = nullptr;
}

// A failed initial solve: during the initialisation a solve goes through
// every guess with both solvers; one that fails so is given up at once, with
// its failure. Retried all the same (the option), the loop retries it from
// where its last attempt's evaluations left the variables, and repeated
// retries end it at retry 2, which starts as retry 1 did (the bound of 5
// alone would end it later). After the initialisation the loop goes on as
// before.
TEST_F(SolveLedgerTest, AFailedSolveOfTheInitialisationIsNotRetried) {
    struct Case {
        const char* what;
        bool initial;
        bool retried;  // the option that retries it all the same
        unsigned long long solves;
        unsigned long long givenUp;
    };
    const Case cases[] = {
        {"during the initialisation", true, false, 1, 1},
        {"during the initialisation, retried", true, true, 3, 0},
        {"after it", false, false, 3, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        sim->time = 0.0;
        sim->initial = k.initial;
        Chain c(sim, 0.4, true, withOptions(true, false, 5));
        SolveLedger::Options options = c.system.ledger().options();
        options.retryFailedInitialSolves = k.retried;
        c.system.ledger().set_options(options);
        chainVariables = c.values.data();
        clearPendingMessages(pendingMessageList(sim));
        const auto failure = catchRecoverable([&] {
            solveTornSystem(c.system, sim, rootlessChainSettingTheVariables, solveModeOf(sim, -1),
                            -2, 3);
        });
        EXPECT_EQ(failure.second, 40);
        EXPECT_EQ(lastPendingText(), "[ode:3] Giving up solving of torn system.");
        EXPECT_EQ(c.system.counters().solves, k.solves);
        EXPECT_EQ(c.system.counters().failedInitialSolvesGivenUp, k.givenUp);
        chainVariables = nullptr;
        sim->initial = 0;
        clearPendingMessages(pendingMessageList(sim));
    }
}

// An exhausted solve of the initialisation is retried all the same, from
// where its solver stopped: two in a row end the loop (exhausted twice), and
// a failure of another kind after one is given up at once (a failed initial
// solve, on as runs have it; the plans of plannedResidual).
TEST_F(SolveLedgerTest, AnExhaustedSolveOfTheInitialisationIsRetriedFromWhereItStopped) {
    const char* const names[] = {"a", "b"};
    struct Case {
        const char* plan;
        unsigned long long solves;
        const char* failure;  // null when solved
        unsigned long long givenUp;
    };
    const Case cases[] = {
        {"EC", 2, nullptr, 0},
        {"EE", 2, "Exhausted.", 0},
        {"EFC", 2, "Planned.", 1},
        {"FC", 1, "Planned.", 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.plan);
        plan = k.plan;
        sim->initial = 1;
        NonlinearSystem s(2, names, sim, -2, 1);
        planned = &s;
        EXPECT_FALSE(s.ledger().options().retryFailedInitialSolves);  // the default
        double values[2] = {1.0, 0.5};
        double* pointers[2] = {&values[0], &values[1]};
        s.set_user_data(pointers);
        const auto failure = failureOf([&] {
            EXPECT_EQ(solveTornSystem(s, sim, plannedResidual, solveModeOf(sim, 4), -2, 1), 0);
        });
        EXPECT_EQ(failure.first,
                  k.failure == nullptr
                      ? ""
                      : std::string("[ode:1] Solving nonlinear system failed: ") + k.failure);
        EXPECT_EQ(s.counters().solves, k.solves);
        EXPECT_EQ(s.counters().failedInitialSolvesGivenUp, k.givenUp);
        sim->initial = 0;
        clearPendingMessages(pendingMessageList(sim));
    }
    planned = nullptr;
}

}  // namespace
