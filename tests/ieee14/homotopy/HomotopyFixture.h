// A model instance with its bound parameters, for the tests of the homotopy
// equations: lambda and the rows of the instance tables by block number (run
// flags, messages, pools: BoundModelFixture).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "InstanceTables.h"
#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/MemoryPool.h"
#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "ModelVariables.h"
#include "model/ieee14/src/setup/ModelAccess.h"
#include "tests/ieee14/support/BoundModelFixture.h"
#include "tests/ieee14/support/RecoverableFailure.h"

class HomotopyFixture : public BoundModelFixture {
protected:
    double& lambda() { return sim->homotopyValues[0]; }

    // The operating point of a generator as the initial equations leave it in
    // common subexpressions. A reduced machine has the cosine and sine of its
    // initial voltage angle and rotor angle (the row of its machine); a full
    // generator a section of sin and cos of its voltage angle, the real parts
    // of its source and terminal currents, then their imaginary parts.
    enum FullSlot { kSinAngle = 0, kCosAngle, kSourceRe, kCurrentRe, kSourceIm, kCurrentIm };
    const ieee14::tables::homotopy_reduced_machines_row& reducedMachine(
        const std::string& generator) const {
        for (const auto& r : ieee14::tables::homotopy_reduced_machines) {
            if (sim->algebraicsNames[r.PMECH.i] == generator + ".machine.PMECH") return r;
        }
        ADD_FAILURE() << "no reduced machine " << generator;
        return ieee14::tables::homotopy_reduced_machines[0];
    }
    int fullSection(const std::string& generator) const {
        for (const auto& r : ieee14::tables::init_full_generators) {
            if (sim->parametersNames[r.M_b.i] == generator + ".machine.M_b") return r.cse;
        }
        ADD_FAILURE() << "no full generator " << generator;
        return 0;
    }
    // The common subexpression that holds a bus's voltage angle between
    // blocks.
    int angleSlot(const std::string& bus) const {
        for (const auto& r : ieee14::tables::homotopy_angle_slots) {
            if (sim->algebraicsNames[r.vr.i] == bus + ".p.vr") return r.slot;
        }
        ADD_FAILURE() << "no angle slot of " << bus;
        return 0;
    }
    // A reduced machine's angles.
    void setMachineAngles(const ieee14::tables::homotopy_reduced_machines_row& r, double angle,
                          double rotor) {
        ieee14::cse(r.cosVoltageAngle) = std::cos(angle);
        ieee14::cse(r.sinVoltageAngle) = std::sin(angle);
        ieee14::cse(r.cosRotorAngle) = std::cos(rotor);
        ieee14::cse(r.sinRotorAngle) = std::sin(rotor);
    }

    // The variant's number of a gridsim block of the homotopy part (18 lower
    // in gridsim-base), written out independently of the block map.
    static int variantBlock(int gridsimBlock) {
        return ieee14::kHasThreePhaseBus ? gridsimBlock : gridsimBlock - 18;
    }
};

// The row of a table whose column `block` is the variant's number of the
// gridsim block; fails the test when there is none.
template <class Row, std::size_t N>
std::size_t rowOf(const Row (&rows)[N], std::size_t count, int Row::*block, int gridsimBlock) {
    for (std::size_t i = 0; i < count; ++i) {
        if (rows[i].*block == ieee14::initBlockNumber(gridsimBlock)) return i;
    }
    ADD_FAILURE() << "no row of block " << gridsimBlock;
    return 0;
}
