// The homotopy chunk of blocks 467 to 565 with an initial operating point:
// the values that the initial equations, the initial network and the chunk
// before it would leave, set by name; the flags of the initialisation.
#pragma once

#include <cmath>
#include <string>

#include "model/ieee14/src/setup/Chunks.h"
#include "tests/ieee14/homotopy/HomotopyFixture.h"
#include "tests/support/AllocationCounter.h"

class OperatingPoint : public HomotopyFixture {
protected:
    void SetUp() override {
        HomotopyFixture::SetUp();
        initialising();
        sim->time = 0.25;
        setOperatingPoint();
    }

    // The operating point: field voltages and terminal voltages of the
    // exciters, the machines' angles and fluxes, the first chunk's values.
    void setOperatingPoint() {
        setExciter("gen8_1_25f5", 2.2, 1.02);
        setExciter("gen6_1_25ed", 2.4, 1.01);
        setExciter("gen1_1_25d4", 2.6, 1.03);
        setMachineAngles(reducedMachine("gen8_1_25f5"), P("gen8_1_25f5.machine.angle_0"), 0.5);
        setMachineAngles(reducedMachine("gen6_1_25ed"), P("gen6_1_25ed.machine.angle_0"), 0.6);
        S("gen8_1_25f5.machine.w") = 0.0;
        A("gen8_1_25f5.machine.PMECH") = 0.4;
        A("gen8_1_25f5.machine.Te") = 0.4;
        for (const char* m : {"gen6_1_25ed.machine.", "gen1_1_25d4.machine."}) {
            A(std::string(m) + "PSId") = 0.9;
            A(std::string(m) + "iq") = 0.5;
            A(std::string(m) + "PSIq") = 0.3;
            A(std::string(m) + "id") = 0.4;
        }
        P("gen1_1_25d4.pss.V_S10") = 0.0;
        A("gen1_1_25d4.pss.gain.y") = 0.0;
        setGen1Subexpressions(0.2);
    }

    void setExciter(const std::string& gen, double efd0, double ecomp0) {
        P(gen + ".exciter.Efd0") = efd0;
        P(gen + ".exciter.ECOMP0") = ecomp0;
        P(gen + ".exciter.rotatingExciter.Efd0") = efd0;
        P(gen + ".exciter.rotatingExciter.sISO.y_start") = efd0;
    }

    // gen1's section at the voltage angle.
    void setGen1Subexpressions(double angle) { setCurrentSubexpressions("gen1_1_25d4", angle); }

    // A full generator's section (the source current is the voltage over
    // R_a + j Xpp), as the initial equations form it from the machine's
    // power-flow point.
    void setCurrentSubexpressions(const std::string& generator, double angle) {
        const std::string m = generator + ".machine.";
        const double s = std::sin(angle), c = std::cos(angle);
        const double v0 = P(m + "v_0"), P0 = P(m + "P_0"), Q0 = P(m + "Q_0");
        const double Mb = P(m + "M_b"), Ra = P(m + "R_a"), Xpp = P(m + "Xpp");
        const double z = Xpp * Xpp + Ra * Ra;
        const double d = ((v0 * s) * (v0 * s) + (v0 * c) * (v0 * c)) * Mb;
        double* cse = sim->cseValues + fullSection(generator);
        cse[0] = s;
        cse[1] = c;
        cse[2] = ((s * v0) * Xpp + (c * v0) * Ra) / z;
        cse[3] = ((Q0 * s + P0 * c) * v0) / d;
        cse[4] = ((s * v0) * Ra - (c * v0) * Xpp) / z;
        cse[5] = ((P0 * s - Q0 * c) * v0) / d;
    }

    // Runs the fixture's chunk (a fixture of a later chunk runs its own).
    virtual bool run() { return ieee14::homotopy_equations_blocks_467_565(); }

    // The recoverable failure that leaves the chunk (null, and a test failure,
    // when it returns).
    std::unique_ptr<RecoverableSimulationException> failure() {
        auto e = failureOf([&] { run(); });
        if (e == nullptr) ADD_FAILURE() << "the chunk did not fail";
        return e;
    }

    // Runs the chunk twice (the descriptors exist after the first run) and
    // expects the second run to allocate nothing and to leave the memory pools
    // as it found them, and so a failing run, with the parameter that makes a
    // block fail set to zero.
    void expectPoolsAndHeapKept(const std::string& failingParameter) {
        ASSERT_TRUE(run());
        const MemoryState before = currentMemoryState;
        long allocations = 0;
        if (GRIDSIM_COUNTS_ALLOCATIONS) {
            allocations = allocationsOf([&] { EXPECT_TRUE(run()); });
        } else {
            EXPECT_TRUE(run());
        }
        EXPECT_EQ(allocations, 0);
        EXPECT_TRUE(samePools(before));

        P(failingParameter) = 0.0;
        auto e = failure();
        EXPECT_NE(e, nullptr);
        EXPECT_TRUE(samePools(before));
    }

    // Expects a failure stamped with the chunk's time, partition -3 and the
    // variant's number of the gridsim block.
    void expectStamp(const RecoverableSimulationException& e, int gridsimBlock) {
        EXPECT_EQ(ieee14::initBlockNumber(gridsimBlock), variantBlock(gridsimBlock));
        EXPECT_EQ(e.partition, PARTITION_INIT);
        EXPECT_EQ(e.block, static_cast<size_t>(variantBlock(gridsimBlock)));
        EXPECT_EQ(e.time, sim->time);
    }

    // Expects a division by zero with these texts stamped with the block.
    void expectDivisionByZero(int gridsimBlock, const std::string& numerator,
                              const std::string& denominator) {
        auto e = failure();
        auto* d = dynamic_cast<DivisionByZeroSimulationException*>(e.get());
        ASSERT_NE(d, nullptr) << (e ? e->message() : std::string("nothing thrown"));
        EXPECT_EQ(std::string(d->numeratorText), numerator);
        EXPECT_EQ(std::string(d->denominatorText), denominator);
        expectStamp(*d, gridsimBlock);
    }

    // A variable (a parameter or a state) whose value makes a block fail with
    // a division by zero.
    struct DivisionFailure {
        const char* variable;
        double value;
        int block;
        const char* numerator;  // null: the texts are not checked
        const char* denominator;
    };

    // From a fresh operating point, sets the variable and expects the failure.
    void expectFailureOf(const DivisionFailure& c) {
        SCOPED_TRACE(c.variable);
        TearDown();
        SetUp();
        if (has(sim->statesNames, sim->nStates, c.variable))
            S(c.variable) = c.value;
        else
            P(c.variable) = c.value;
        if (c.numerator != nullptr) {
            expectDivisionByZero(c.block, c.numerator, c.denominator);
        } else {
            auto e = failure();
            ASSERT_NE(e, nullptr);
            expectStamp(*e, c.block);
        }
    }
};
