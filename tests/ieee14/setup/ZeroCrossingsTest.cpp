// The model's zero crossings: every relation against the operands its text
// names (so a wrong operand, or a ">" relation whose operands are not
// swapped, shows), the recorded sides, the stated values, the descriptions,
// the restored evaluation point and the step events.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Kernel/c_runtime/MemoryPool.h"
#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "ModelVariables.h"
#include "model/ieee14/src/setup/ModelAccess.h"
#include "runtime/equations/ZeroCrossings.h"
#include "tests/ieee14/support/ModelFixture.h"
#include "tests/support/AllocationCounter.h"

namespace {

using namespace ieee14;

// The relation texts by index, as the event log names them.
const char* const kRelationTexts[kZeroCrossingCount] = {
    "BUS5_24f0.v < 0.5",
    "BUS5_24f0.v < 0.7",
    "CL4_1_258a.v < 0.5",
    "CL4_1_258a.v < 0.7",
    "CL11_1_25ad.v < 0.5",
    "CL11_1_25ad.v < 0.7",
    "CL10_1_25a6.v < 0.5",
    "CL10_1_25a6.v < 0.7",
    "BUS9_252e.v < 0.5",
    "BUS9_252e.v < 0.7",
    "BUS3_24d4.v < 0.5",
    "BUS3_24d4.v < 0.7",
    "BUS2_24c6.v < 0.5",
    "BUS2_24c6.v < 0.7",
    "CL6_1_2598.v < 0.5",
    "CL6_1_2598.v < 0.7",
    "CL12_1_25b4.v < 0.5",
    "CL12_1_25b4.v < 0.7",
    "BUS13_2564.v < 0.5",
    "BUS13_2564.v < 0.7",
    "CL14_1_25c2.v < 0.5",
    "CL14_1_25c2.v < 0.7",
    "gen2_1_25dc.exciter.simpleLagLim.K * gen2_1_25dc.exciter.sum3.y - "
    "gen2_1_25dc.exciter.simpleLagLim.state < 0.0",
    "gen2_1_25dc.exciter.simpleLagLim.state > gen2_1_25dc.exciter.simpleLagLim.outMax",
    "gen2_1_25dc.exciter.simpleLagLim.K * gen2_1_25dc.exciter.sum3.y - "
    "gen2_1_25dc.exciter.simpleLagLim.state > 0.0",
    "gen2_1_25dc.exciter.simpleLagLim.state < gen2_1_25dc.exciter.simpleLagLim.outMin",
    "gen2_1_25dc.governor.simpleLagLim.state > gen2_1_25dc.governor.simpleLagLim.outMax",
    "gen2_1_25dc.governor.simpleLagLim.K * gen2_1_25dc.governor.simpleLagLim.u - "
    "gen2_1_25dc.governor.simpleLagLim.state < 0.0",
    "gen2_1_25dc.governor.simpleLagLim.K * gen2_1_25dc.governor.simpleLagLim.u - "
    "gen2_1_25dc.governor.simpleLagLim.state > 0.0",
    "gen2_1_25dc.governor.simpleLagLim.state < gen2_1_25dc.governor.simpleLagLim.outMin",
    "gen3_1_25e5.exciter.simpleLagLim.state > gen3_1_25e5.exciter.simpleLagLim.outMax",
    "gen3_1_25e5.exciter.simpleLagLim.K * gen3_1_25e5.exciter.sum3.y - "
    "gen3_1_25e5.exciter.simpleLagLim.state < 0.0",
    "gen3_1_25e5.exciter.simpleLagLim.state < gen3_1_25e5.exciter.simpleLagLim.outMin",
    "gen3_1_25e5.exciter.simpleLagLim.K * gen3_1_25e5.exciter.sum3.y - "
    "gen3_1_25e5.exciter.simpleLagLim.state > 0.0",
    "gen1_1_25d4.exciter.simpleLagLim.K * gen1_1_25d4.exciter.sum3.y - "
    "gen1_1_25d4.exciter.simpleLagLim.state < 0.0",
    "gen1_1_25d4.exciter.simpleLagLim.state > gen1_1_25d4.exciter.simpleLagLim.outMax",
    "gen1_1_25d4.exciter.simpleLagLim.K * gen1_1_25d4.exciter.sum3.y - "
    "gen1_1_25d4.exciter.simpleLagLim.state > 0.0",
    "gen1_1_25d4.exciter.simpleLagLim.state < gen1_1_25d4.exciter.simpleLagLim.outMin",
    "gen1_1_25d4.governor.simpleLagLim.state > gen1_1_25d4.governor.simpleLagLim.outMax",
    "gen1_1_25d4.governor.simpleLagLim.K * gen1_1_25d4.governor.simpleLagLim.u - "
    "gen1_1_25d4.governor.simpleLagLim.state < 0.0",
    "gen1_1_25d4.governor.simpleLagLim.state < gen1_1_25d4.governor.simpleLagLim.outMin",
    "gen1_1_25d4.governor.simpleLagLim.K * gen1_1_25d4.governor.simpleLagLim.u - "
    "gen1_1_25d4.governor.simpleLagLim.state > 0.0",
    "gen6_1_25ed.exciter.simpleLagLim.K * gen6_1_25ed.exciter.sum3.y - "
    "gen6_1_25ed.exciter.simpleLagLim.state < 0.0",
    "gen6_1_25ed.exciter.simpleLagLim.state > gen6_1_25ed.exciter.simpleLagLim.outMax",
    "gen6_1_25ed.exciter.simpleLagLim.K * gen6_1_25ed.exciter.sum3.y - "
    "gen6_1_25ed.exciter.simpleLagLim.state > 0.0",
    "gen6_1_25ed.exciter.simpleLagLim.state < gen6_1_25ed.exciter.simpleLagLim.outMin",
    "gen8_1_25f5.exciter.simpleLagLim.K * gen8_1_25f5.exciter.sum3.y - "
    "gen8_1_25f5.exciter.simpleLagLim.state < 0.0",
    "gen8_1_25f5.exciter.simpleLagLim.state > gen8_1_25f5.exciter.simpleLagLim.outMax",
    "gen8_1_25f5.exciter.simpleLagLim.K * gen8_1_25f5.exciter.sum3.y - "
    "gen8_1_25f5.exciter.simpleLagLim.state > 0.0",
    "gen8_1_25f5.exciter.simpleLagLim.state < gen8_1_25f5.exciter.simpleLagLim.outMin",
    "gen1_1_25d4.machine.PELEC > gen1_1_25d4.pss.limiter2.uMax",
    "gen1_1_25d4.machine.PELEC < gen1_1_25d4.pss.limiter2.uMin",
    "gen1_1_25d4.pss.Leadlag3.y < gen1_1_25d4.pss.limiter.uMin",
    "gen1_1_25d4.pss.Leadlag3.y > gen1_1_25d4.pss.limiter.uMax",
    "gen1_1_25d4.machine.w > gen1_1_25d4.pss.limiter1.uMax",
    "gen1_1_25d4.machine.w < gen1_1_25d4.pss.limiter1.uMin",
    "gen2_1_25dc.machine.PELEC < gen2_1_25dc.pss.limiter2.uMin",
    "gen2_1_25dc.machine.PELEC > gen2_1_25dc.pss.limiter2.uMax",
    "gen2_1_25dc.pss.Leadlag3.y > gen2_1_25dc.pss.limiter.uMax",
    "gen2_1_25dc.pss.Leadlag3.y < gen2_1_25dc.pss.limiter.uMin",
    "gen2_1_25dc.machine.w < gen2_1_25dc.pss.limiter1.uMin",
    "gen2_1_25dc.machine.w > gen2_1_25dc.pss.limiter1.uMax",
};

// Reads the expected operands out of the relation texts and finds their storage by name. The
// expected values thus come from the texts and the name tables, not from the indices that the
// tested function uses.
class ZeroCrossings : public ModelFixture {
protected:
    void SetUp() override {
        ModelFixture::SetUp();
        // Needs the sim that the base SetUp provides, hence the order. Taking the value from the
        // settings keeps the expectations right if the hysteresis is changed.
        epsilon = sim->numericSettings->eventHysteresisEpsilon;
    }

    // The storage of a variable named in a relation text (none is an alias).
    double* slot(const std::string& name) {
        for (int i = 0; i < sim->nStates; ++i) {
            if (name == sim->statesNames[i]) return &sim->states[i];
        }
        for (int i = 0; i < sim->nAlgebraics; ++i) {
            if (name == sim->algebraicsNames[i]) {
                // An alias takes its value from its target, so writing to its own slot would not
                // change what a relation reads. EXPECT is used because ASSERT cannot return from a
                // function that has a result.
                EXPECT_EQ(sim->algebraicsAttributes[i] & 0x80, 0) << name << " is an alias";
                return &sim->algebraics[i];
            }
        }
        for (int i = 0; i < sim->nParameters; ++i) {
            if (name == sim->parametersNames[i]) return &sim->parameters[i];
        }
        ADD_FAILURE() << "no variable " << name;
        // Lets the caller go on after the failure is recorded, instead of dereferencing a null
        // pointer.
        static double dummy;
        return &dummy;
    }

    // One side of a relation text: a number, a variable, or "K * u - state".
    double side(const std::string& text) {
        std::istringstream in(text);
        std::vector<std::string> words;
        for (std::string w; in >> w;) words.push_back(w);
        if (words.size() == 5) return *slot(words[0]) * *slot(words[2]) - *slot(words[4]);
        // No variable name in the texts begins with a digit, so the first character is enough to
        // recognise a number such as 0.5.
        if (std::isdigit(static_cast<unsigned char>(words[0][0]))) return std::stod(words[0]);
        return *slot(words[0]);
    }

    // Relation i as x < c: "a < b" gives (a, b), "a > b" gives (b, a).
    void operands(int i, double& x, double& c) {
        const std::string text = kRelationTexts[i];
        const bool greater = text.find(" > ") != std::string::npos;
        // The position is that of the blank before the sign, so the right side starts three
        // characters later.
        const std::size_t at = text.find(greater ? " > " : " < ");
        const double a = side(text.substr(0, at));
        const double b = side(text.substr(at + 3));
        x = greater ? b : a;
        c = greater ? a : b;
    }

    // Every variable that a relation text names.
    std::vector<std::string> operandNames() {
        std::vector<std::string> names;
        for (const char* text : kRelationTexts) {
            std::istringstream in(text);
            for (std::string w; in >> w;) {
                if (w != "<" && w != ">" && w != "*" && w != "-" && !std::isdigit(w[0])) {
                    names.push_back(w);
                }
            }
        }
        return names;
    }

    double epsilon = 0.0;
    // Receives one value per relation from zero_crossing_function, in the order of kRelationTexts.
    double out[kZeroCrossingCount] = {};
};

TEST_F(ZeroCrossings, EveryRelationComparesTheOperandsItsTextNames) {
    // A fixed seed, so that a failing round can be repeated.
    std::mt19937 random(16);
    // The magnitudes stay away from 0 and the sign is drawn separately, so relations against 0.5
    // or 0.0 can fall on either side.
    std::uniform_real_distribution<double> magnitude(0.05, 3.0);
    const std::vector<std::string> names = operandNames();
    const double t = 0.75;
    // Makes the function use the values as they stand. With 0 it would evaluate the model first,
    // and the random algebraics would not survive.
    sim->zeroCrossingEvaluation = 1;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        // All operands are written before the evaluation, since one variable can take part in
        // several relations.
        for (const std::string& name : names) {
            const double m = magnitude(random);
            *slot(name) = (random() % 2 != 0) ? m : -m;
        }
        zero_crossing_function(&t, sim->states, out);
        for (int i = 0; i < kZeroCrossingCount; ++i) {
            double x = 0.0, c = 0.0;
            operands(i, x, c);
            // The recorded side is +epsilon when the relation holds and -epsilon when it does not.
            const double recorded = x < c ? epsilon : -epsilon;
            EXPECT_EQ(sim->zeroCrossingValues[i], recorded) << kRelationTexts[i];
            // Subtracting the recorded side moves the result away from zero on the side it is on:
            // down by epsilon when the relation holds, up when it does not. A small change of the
            // operands then does not cross zero at once.
            EXPECT_EQ(out[i], relationZeroCrossing(sim, x, c) - recorded) << kRelationTexts[i];
            // The sign alone must also tell whether the relation holds, independently of
            // relationZeroCrossing.
            EXPECT_EQ(out[i] < 0.0, x < c) << kRelationTexts[i];
        }
    }
}

TEST_F(ZeroCrossings, TheStatedValues) {
    const double t = 0.0;
    sim->zeroCrossingEvaluation = 1;
    // 0.6 lies between the two thresholds of relations 0 and 1, so the first does not hold and the
    // second does.
    var(alg::BUS5_24f0_v) = 0.6;
    // Relation 22's left side, K times the input minus the state, is -3 eps.
    var(param::gen2_1_25dc_exciter_simpleLagLim_K) = 1.0;
    var(alg::gen2_1_25dc_exciter_sum3_y) = 1.0;
    var(state::gen2_1_25dc_exciter_simpleLagLim_state) = 1.0 + 3 * epsilon;
    // Repeats the arithmetic of the relation, including the rounding of 1 + 3 epsilon, so that the
    // exact comparison below is possible.
    const double left = 1.0 * 1.0 - (1.0 + 3 * epsilon);
    zero_crossing_function(&t, sim->states, out);

    EXPECT_EQ(sim->zeroCrossingValues[0], -epsilon);
    // The difference is divided by the mean of the operands: 0.1 / 0.55 is about 0.18, and epsilon
    // is added because the relation does not hold.
    EXPECT_EQ(out[0], (0.6 - 0.5) / ((0.6 + 0.5) / 2) + epsilon);
    EXPECT_EQ(sim->zeroCrossingValues[1], epsilon);
    EXPECT_EQ(out[1], (0.6 - 0.7) / ((0.7 + 0.6) / 2) - epsilon);
    EXPECT_EQ(sim->zeroCrossingValues[22], epsilon);
    // Against a right side of exactly 0.0 the difference is not scaled. One epsilon is subtracted
    // for that case and one for the recorded side, so -3 epsilon becomes -5 epsilon.
    EXPECT_EQ(out[22], left - epsilon - epsilon);
    // Needs a tolerance because 1 + 3 epsilon is rounded when it is stored.
    EXPECT_NEAR(out[22], -5 * epsilon, 1e-6 * epsilon);

    // Both operands below 0.5 in magnitude: the difference is divided by 0.5.
    var(alg::gen1_1_25d4_machine_PELEC) = 0.2;
    var(param::gen1_1_25d4_pss_limiter2_uMax) = 0.3;
    zero_crossing_function(&t, sim->states, out);
    EXPECT_EQ(out[50], (0.3 - 0.2) / 0.5 + epsilon);  // 50: PELEC > uMax does not hold

    // The comparison is strict: at equal operands a relation does not hold,
    // whether written with < or with >.
    var(alg::BUS5_24f0_v) = 0.5;
    var(alg::gen1_1_25d4_machine_PELEC) = 0.3;
    zero_crossing_function(&t, sim->states, out);
    // The limit uMax is still 0.3 from above, so both relations have equal operands. The scaled
    // difference is 0 and only the +epsilon of a relation that does not hold remains.
    for (int i : {0, 50}) {
        EXPECT_EQ(sim->zeroCrossingValues[i], -epsilon) << i;
        EXPECT_EQ(out[i], epsilon) << i;
    }
}

TEST_F(ZeroCrossings, TheDescriptionsAreTheRelationTexts) {
    for (int i = 0; i < kZeroCrossingCount; ++i) {
        EXPECT_STREQ(zero_crossing_description(i), kRelationTexts[i]);
    }
    // 62 is the first index after the last relation and -1 the last one before the first.
    for (int i : {-1, 62, 1000}) {
        EXPECT_STREQ(zero_crossing_description(i), "Unknown zero crossing");
    }
}

// Outside the event evaluation the model is evaluated at the point first; a
// failure there leaves with the name functionODE gave it, and the record's
// time and states are the caller's again.
TEST_F(ZeroCrossings, TheEvaluationPointIsRestoredAlsoWhenTheModelFails) {
    sim->time = 1.5;
    double* states = sim->states;
    // A copy at another address, so that a record still pointing to the caller's states after the
    // call would be noticed.
    std::vector<double> point(states, states + sim->nStates);
    // Differs from the 1.5 in the record, otherwise a time that was not restored could not be
    // seen.
    const double t = 2.0;
    const MemoryState before = getMemoryState();
    sim->zeroCrossingEvaluation = 0;
    var(param::gen3_1_25e5_machine_S10) = 0.0;  // fails the first chunk
    try {
        zero_crossing_function(&t, point.data(), out);
        FAIL();
    } catch (RecoverableSimulationException* e) {
        // The exception is thrown as a pointer, and whoever catches it must delete it; the
        // unique_ptr does so even if a check fails.
        std::unique_ptr<RecoverableSimulationException> owned(e);
        EXPECT_STREQ(e->failingFunction, "functionODE");
    }
    EXPECT_EQ(sim->time, 1.5);
    EXPECT_EQ(sim->states, states);
    // The pool must stand where it stood before the call, so the failed evaluation leaves no pool
    // memory taken.
    EXPECT_EQ(std::memcmp(&before, &currentMemoryState, sizeof before), 0);

    // Under the event evaluation the model is not evaluated again.
    sim->zeroCrossingEvaluation = 1;
    // The parameter that makes the model fail is still 0, so an evaluation in the next call would
    // throw as well as raise this count.
    const int evaluations = sim->nFunctionEvaluations;
    zero_crossing_function(&t, point.data(), out);
    EXPECT_EQ(sim->nFunctionEvaluations, evaluations);
    EXPECT_EQ(sim->time, 1.5);
    EXPECT_EQ(sim->states, states);
}

TEST_F(ZeroCrossings, AnEvaluationAllocatesNothing) {
    if (!GRIDSIM_COUNTS_ALLOCATIONS) GTEST_SKIP() << "the sanitizers' allocator is not counted";
    const double t = 0.5;
    sim->zeroCrossingEvaluation = 1;
    // A first call outside the measurement, so that memory taken only on first use is not counted.
    zero_crossing_function(&t, sim->states, out);
    EXPECT_EQ(allocationsOf([&] { zero_crossing_function(&t, sim->states, out); }), 0);
}

TEST_F(ZeroCrossings, TheModelHasNoStepEvents) {
    // 1.0 and 1.2 are the start values of Fault.t1 and Fault.t2; even at these times the check
    // must report nothing.
    for (double t : {0.0, 1.0, 1.2}) {
        sim->time = t;
        EXPECT_EQ(step_event_check(sim), 0);
    }
    EXPECT_EQ(step_event_handler(sim), 0);
}

}  // namespace
