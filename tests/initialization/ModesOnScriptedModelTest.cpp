// The steady-state, linearisation and initial-values modes in process on the
// scripted model: the solution, the result codes of the ways they end, model
// errors inside KINSOL's callbacks, and the order of the evaluations after
// the initialisation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "Kernel/c_runtime/EquationPartition.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "Kernel/c_runtime/UserInterrupt.h"
#include "runtime/equations/NonlinearSystem.h"
#include "runtime/files/ResultVariables.h"
#include "runtime/files/SimulationSettings.h"
#include "runtime/simulation/CommandLine.h"
#include "runtime/simulation/Linearization.h"
#include "runtime/simulation/SteadyState.h"
#include "runtime/simulation/initialization/ModelInitialization.h"
#include "tests/loop/LoopTestSupport.h"
#include "tests/support/ResultReader.h"

namespace {

// x' = 3 - x, y' = x - 2 y: the steady state is (3, 1.5). A test may make
// the equations fail or return NaN once x exceeds 2 (on KINSOL's way there).
class ModesTest : public ModelInstanceTest {
protected:
    enum class Failure { NONE, RECOVERABLE, TERMINATE, FOREIGN, NOT_A_NUMBER };

    void configure(ScriptedModel& m) override {
        m.stateNames = {"x", "y"};
        m.statesStart = {0.0, 0.0};
        m.ode = [this](SimulationData* s) {
            odeSinceInitial = true;
            ++(KeptJacobiansForDifferences::open() ? odeInDifferences : odeElsewhere);
            if (onOde) onOde();
            const double x = s->states[0];
            if (x > 2.0) {
                switch (failure) {
                    case Failure::RECOVERABLE:
                        throw new DivisionByZeroSimulationException(1.0, "1", 0.0, "x - x");
                    case Failure::TERMINATE:
                        throw TerminateSimulationException("The model gave up.", 20);
                    case Failure::FOREIGN: throw std::runtime_error("foreign");
                    case Failure::NOT_A_NUMBER:
                        s->statesDerivatives[0] = std::nan("");
                        s->statesDerivatives[1] = 0.0;
                        return;
                    case Failure::NONE: break;
                }
            }
            s->statesDerivatives[0] = 3.0 - x;
            s->statesDerivatives[1] = x - 2.0 * s->states[1];
        };
        m.initial = [this](SimulationData* s) {
            odeSinceInitial = false;
            if (failInitial) throw new DivisionByZeroSimulationException(1.0, "1", 0.0, "p");
            if (onInitial) onInitial(s);
        };
        m.output = [this](SimulationData*) {
            if (!outputSeen) outputAfterOde = odeSinceInitial;
            outputSeen = true;
        };
    }

    void SetUp() override {
        ModelInstanceTest::SetUp();
        setVerbosity(LOG_MINIMAL, LOG_ALL_SUBSYSTEMS);
        setVerbosity(LOG_NORMAL, 0xF01);
        initializeSimulationSettings(sim, &settings);
        settings.method = INTEGRATION_METHOD_KINSOL;
        resultFileName.clear();
        char pattern[] = "/tmp/gridsim-modes-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        resultFileName.clear();
        std::system(("rm -rf '" + dir + "'").c_str());
        ModelInstanceTest::TearDown();
    }

    std::string readFile(const std::string& name) const {
        std::ifstream in(name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    SimulationSettings settings;
    std::string dir;
    Failure failure = Failure::NONE;
    bool failInitial = false;
    std::function<void(SimulationData*)> onInitial;
    std::function<void()> onOde;
    bool odeSinceInitial = false;
    bool outputSeen = false;
    bool outputAfterOde = false;
    int odeInDifferences = 0;  // evaluations with kept Jacobians for differences
    int odeElsewhere = 0;
};

TEST_F(ModesTest, SteadyStateIsFoundAndReported) {
    EXPECT_EQ(simulateSteadyState(sim, &settings), 0) << log;
    EXPECT_NEAR(sim->states[0], 3.0, 1e-6);
    EXPECT_NEAR(sim->states[1], 1.5, 1e-6);
    for (const char* line :
         {"Checking events at initialization.", "Starting numerical solver.",
          "Initialization finished.", "Simulation took ",
          "Number of non linear solver iterations: ", "Number of function evaluations: "})
        EXPECT_TRUE(logged(line)) << line << "\n" << log;
}

TEST_F(ModesTest, SteadyStateFromRestNeedsNoIteration) {
    scriptedModel().statesStart = {3.0, 1.5};
    sim->states[0] = 3.0;
    sim->states[1] = 1.5;
    sim->nSensitivityParameters = 2;
    EXPECT_EQ(simulateSteadyState(sim, &settings), 0) << log;
    EXPECT_TRUE(logged("Number of non linear solver iterations: 0")) << log;
    EXPECT_EQ(sim->nSensitivityParameters, 0);
}

TEST_F(ModesTest, ModelErrorsInsideKinsolEndTheModeWithTheirOwnCode) {
    const struct {
        Failure failure;
        int code;
        const char* message;
    } cases[] = {
        {Failure::RECOVERABLE, 42, "Division by zero"},
        {Failure::TERMINATE, 20, "The model gave up."},
    };
    for (const auto& c : cases) {
        failure = c.failure;
        log.clear();
        EXPECT_EQ(simulateSteadyState(sim, &settings), c.code) << log;
        EXPECT_TRUE(logged(c.message)) << log;
        EXPECT_TRUE(logged("Simulation terminated.")) << log;
        EXPECT_FALSE(logged("KINSOL solver failed")) << log;
        sim->states[0] = 0.0;
        sim->states[1] = 0.0;
    }
    // Anything else also crosses KINSOL safely and reaches the caller, after
    // the result file is closed.
    failure = Failure::FOREIGN;
    resultFileName = dir + "/foreign.mat";
    EXPECT_THROW(simulateSteadyState(sim, &settings), std::runtime_error);
    int64_t size = 0;
    EXPECT_FALSE(getResultFileSize(&size));
    EXPECT_TRUE(std::ifstream(resultFileName, std::ios::binary).good());
}

TEST_F(ModesTest, NonFiniteDerivativesAreAFailureNotASteadyState) {
    failure = Failure::NOT_A_NUMBER;
    EXPECT_EQ(simulateSteadyState(sim, &settings), 100) << log;
    EXPECT_TRUE(logged("KINSOL solver failed with error code KIN_")) << log;
    // The last iterate is kept and written.
    EXPECT_TRUE(logged("Initialization finished.")) << log;
}

TEST_F(ModesTest, SteadyStateWritesItsOnePointAndClosesTheFile) {
    resultFileName = dir + "/steady.mat";
    EXPECT_EQ(simulateSteadyState(sim, &settings), 0) << log;
    const std::vector<double> x = trajectory(readResult(resultFileName), "x");
    ASSERT_EQ(x.size(), 1u);
    EXPECT_NEAR(x[0], 3.0, 1e-6);
    // A model error, inside KINSOL or in the initialisation before the
    // file's header, ends the mode with its own code and leaves a file that
    // reads back with the point reached.
    const struct {
        Failure failure;
        bool initial;
        double x;
    } cases[] = {{Failure::RECOVERABLE, false, NAN}, {Failure::NONE, true, 0.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.initial);
        failure = c.failure;
        failInitial = c.initial;
        sim->states[0] = 0.5;
        sim->states[1] = 0.0;
        resultFileName = dir + "/failed.mat";
        log.clear();
        EXPECT_EQ(simulateSteadyState(sim, &settings), 42) << log;
        EXPECT_FALSE(logged("Failed to close result file")) << log;
        const ResultContents result = readResult(resultFileName);
        ASSERT_EQ(trajectory(result, "Time").size(), 1u) << log;
        if (!std::isnan(c.x)) {
            EXPECT_EQ(trajectory(result, "x")[0], c.x);
        }
    }
}

TEST_F(ModesTest, OutputsAfterTheInitializationReadTheContinuousEquations) {
    resultFileName = dir + "/lin.mat";
    EXPECT_EQ(linearize(sim, resultFileName, 1e-6, false, false, ""), 0) << log;
    EXPECT_TRUE(outputSeen);
    EXPECT_TRUE(outputAfterOde);

    outputSeen = false;
    outputAfterOde = false;
    resultFileName = dir + "/init.mat";
    EXPECT_EQ(computeInitialValues(sim, resultFileName, false, false, "", &settings), 0) << log;
    EXPECT_TRUE(outputAfterOde);
}

TEST_F(ModesTest, OnlyTheDifferencesOfTheLinearizationKeepJacobiansAsBetweenEvents) {
    resultFileName = dir + "/lin.mat";
    EXPECT_EQ(linearize(sim, resultFileName, 1e-6, false, false, ""), 0) << log;
    EXPECT_EQ(odeInDifferences, 2 * 2 * 2);  // two evaluations per element of A
    EXPECT_GT(odeElsewhere, 0);              // the initialisation's
    EXPECT_FALSE(KeptJacobiansForDifferences::open());
    // Also when the differences fail.
    failure = Failure::RECOVERABLE;
    scriptedModel().statesStart = {1.999999, 0.0};
    sim->states[0] = 1.999999;
    odeInDifferences = 0;
    EXPECT_EQ(linearize(sim, resultFileName, 1e-5, false, false, ""), 42) << log;
    EXPECT_GT(odeInDifferences, 0);
    EXPECT_FALSE(KeptJacobiansForDifferences::open());
}

TEST_F(ModesTest, LinearizationEndsWithTheCodeOfAModelError) {
    failInitial = true;
    resultFileName = dir + "/lin.mat";
    EXPECT_EQ(linearize(sim, resultFileName, 1e-6, false, false, ""), 42) << log;
    EXPECT_TRUE(logged("Error in initialization. Storing results and exiting.")) << log;
    EXPECT_TRUE(logged("Division by zero")) << log;
    EXPECT_FALSE(std::ifstream(resultFileName).good());
}

// The modes' model with an input u, which no equation reads, and an output
// z, a constant that a test sets.
class ModesWithAnInputAndAnOutputTest : public ModesTest {
protected:
    void configure(ScriptedModel& m) override {
        ModesTest::configure(m);
        m.inputNames = {"u"};
        m.outputNames = {"z"};
        m.output = [this, modes = m.output](SimulationData* s) {
            modes(s);
            s->outputVars[0] = z;
        };
    }
    double z = 0.0;
};

// Matrices of a point that is no number, or with elements that are none,
// are a failure: the mode names them, ends with 101 and writes no file. An
// input that is no number leaves every element finite (no equation reads
// it), an output that is none gives C elements that are none too: only the
// check of the point names them.
TEST_F(ModesWithAnInputAndAnOutputTest, LinearizationRefusesWhatIsNotFinite) {
    const struct {
        const char* label;
        double y0;  // the initial equations' value of y
        double u;   // and of the input
        double z;   // the output
        double h;
        const char* message;
    } cases[] = {
        {"point", NAN, 0.0, 0.0, 1e-6,
         "Linearization point is invalid (not finite) for the following variables: y, der(y)\n"},
        {"input", 0.0, NAN, 0.0, 1e-6,
         "Linearization point is invalid (not finite) for the following variables: u\n"},
        {"output", 0.0, 0.0, INFINITY, 1e-6,
         "Linearization point is invalid (not finite) for the following variables: z\n"},
        // y + h overflows in -2 y.
        {"elements", 0.0, 0.0, 0.0, 1e308,
         "Linearization gives elements that are not finite (1 of them): A[2,2] = -inf\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        onInitial = [&c](SimulationData* s) {
            s->states[1] = c.y0;
            s->inputVars[0] = c.u;
        };
        z = c.z;
        resultFileName = dir + "/" + c.label + ".mat";
        log.clear();
        EXPECT_EQ(linearize(sim, resultFileName, c.h, false, false, ""), 101) << log;
        EXPECT_TRUE(logged(c.message)) << log;
        EXPECT_FALSE(std::ifstream(resultFileName).good());
    }
}

// A user interrupt (Ctrl+C meanwhile) ends the differences before their
// next element and KINSOL at its next residual, with 22; the linearisation
// writes nothing, the steady state the point it reached.
TEST_F(ModesTest, UserInterruptEndsTheDifferencesAndTheSteadyStateSolve) {
    for (const bool steady : {false, true}) {
        SCOPED_TRACE(steady ? "steady state" : "linearisation");
        odeInDifferences = odeElsewhere = 0;
        // Raised in the first evaluation of the differences, or of the
        // initialisation before KINSOL starts.
        onOde = [&] {
            if ((steady ? odeElsewhere : odeInDifferences) == 1) userInterrupt.store(1);
        };
        sim->states[0] = sim->states[1] = 0.0;
        resultFileName = dir + (steady ? "/steady.mat" : "/lin.mat");
        const int code = steady ? simulateSteadyState(sim, &settings)
                                : linearize(sim, resultFileName, 1e-6, false, false, "");
        userInterrupt.store(0);
        onOde = nullptr;
        EXPECT_EQ(code, 22) << log;
        if (steady) {
            EXPECT_FALSE(logged("Number of non linear solver iterations")) << log;
            EXPECT_EQ(trajectory(readResult(resultFileName), "Time").size(), 1u);
        } else {
            EXPECT_EQ(odeInDifferences, 2);  // the element under way, and no other
            EXPECT_FALSE(std::ifstream(resultFileName).good());
        }
    }
}

TEST_F(ModesTest, DifferencesThatFailPutTheModelArraysBack) {
    double* derivatives = sim->statesDerivatives;
    failure = Failure::RECOVERABLE;
    // x = 1.999999 stays below 2 unperturbed and crosses it with a step of 1e-5.
    scriptedModel().statesStart = {1.999999, 0.0};
    sim->states[0] = 1.999999;
    resultFileName = dir + "/lin.mat";
    EXPECT_EQ(linearize(sim, resultFileName, 1e-5, false, false, ""), 42) << log;
    EXPECT_EQ(sim->statesDerivatives, derivatives);
}

TEST_F(ModesTest, InitialValuesAreWrittenAlsoAfterAModelError) {
    failInitial = true;
    sim->states[0] = 0.25;
    resultFileName = dir + "/init.txt";
    EXPECT_EQ(computeInitialValues(sim, resultFileName, true, false, "", &settings), 42) << log;
    const std::string text = readFile(resultFileName);
    EXPECT_EQ(text.rfind("{{{\"x\", N[ToExpression[StringReplace[\"0.25\", ", 0), 0u) << text;
    // states, inputs, outputs, derivatives, algebraics, parameters
    EXPECT_NE(text.find("}}, {}, {}, {{\"x\", "), std::string::npos) << text;
    const std::string end = "}}, {}, {}}\n";
    ASSERT_GE(text.size(), end.size());
    EXPECT_EQ(text.substr(text.size() - end.size()), end) << text;
}

TEST_F(ModesTest, InitializationReportsMixedBlocksAndStates) {
    setVerbosity(LOG_NORMAL, LOG_INIT);
    // A block flag left over from before is cleared, one set by the initial
    // equations is reported only while mixedNotConverged is set.
    const struct {
        bool setFlag;
        bool setNotConverged;
        bool warned;
    } cases[] = {{true, true, true}, {true, false, false}, {false, false, false}};
    for (const auto& c : cases) {
        sim->initPartition.blockFlags[0] = BLOCK_FLAG_NOT_CONVERGED;
        onInitial = [&c](SimulationData* s) {
            if (c.setFlag) s->initPartition.blockFlags[0] |= BLOCK_FLAG_NOT_CONVERGED;
            if (c.setNotConverged) s->mixedNotConverged = 1;
        };
        sim->states[0] = 0.5;
        log.clear();
        initializeModel(sim, 1);
        EXPECT_EQ(logged("[init:b0] Mixed block did not converge during initialization."), c.warned)
            << log;
        EXPECT_EQ(sim->initPartition.blockFlags[0] != 0, c.setFlag);
        EXPECT_EQ(loggedCount("Mixed block did not converge"), c.warned ? 1u : 0u) << log;
        EXPECT_TRUE(logged("Initialization of states:\n\tx = 0.5\n\ty = 0\n")) << log;
        EXPECT_EQ(sim->discreteMode, 0);
    }
}

}  // namespace

namespace {

// x_i' = 10^i (1 - x_i), i = 0..7, from 0: a linear, stiff system whose
// steady state is all ones. Without a preconditioner the Newton steps need
// Krylov spaces of more than five vectors: with five the solve creeps and
// runs out of iterations; with KINSOL's default dimension it converges.
class StiffSteadyStateTest : public ModelInstanceTest {
protected:
    static constexpr int N = 8;

    void configure(ScriptedModel& m) override {
        m.stateNames = {"a", "b", "c", "d", "e", "f", "g", "h"};
        m.statesStart = std::vector<double>(N, 0.0);
        m.ode = [](SimulationData* s) {
            double rate = 1.0;
            for (int i = 0; i < N; ++i, rate *= 10.0)
                s->statesDerivatives[i] = rate * (1.0 - s->states[i]);
        };
    }
    void SetUp() override {
        ModelInstanceTest::SetUp();
        setVerbosity(LOG_MINIMAL, LOG_ALL_SUBSYSTEMS);
        initializeSimulationSettings(sim, &settings);
        settings.method = INTEGRATION_METHOD_KINSOL;
        resultFileName.clear();
    }

    SimulationSettings settings;
};

TEST_F(StiffSteadyStateTest, TheKrylovSpaceIsLargeEnoughForAStiffSystem) {
    EXPECT_EQ(simulateSteadyState(sim, &settings), 0) << log;
    for (int i = 0; i < N; ++i) EXPECT_NEAR(sim->states[i], 1.0, 1e-6) << i;
    EXPECT_FALSE(logged("KINSOL solver failed")) << log;
}

}  // namespace
