// The model with its bound parameters for the tests of the last homotopy
// chunks: the variant's numbers of their blocks, and a block of a table row
// run in the frame that the chunks give it.
#pragma once

#include <cstddef>
#include <string>

#include "model/ieee14/src/setup/ChunkFrame.h"
#include "tests/ieee14/homotopy/HomotopyFixture.h"

class LastChunksFixture : public HomotopyFixture {
protected:
    // gridsim-base numbers the blocks from 839 on 30 lower (written out
    // independently of the block map).
    static int variantBlock(int gridsimBlock) {
        return ieee14::kHasThreePhaseBus ? gridsimBlock : gridsimBlock - 30;
    }

    // Runs row `row` of a table with the routine of its kind as its block,
    // within a chunk's pool guard.
    template <class Row, std::size_t N>
    static void runRow(const Row (&rows)[N], std::size_t row, void (*routine)(std::size_t)) {
        ieee14::runChunk(
            [&] { ieee14::runBlock(PARTITION_INIT, rows[row].block, [&] { routine(row); }); });
    }

    // The element of a variable by its full name ("der(<state>)" for a state's
    // derivative), through the record's name tables, so that the tests do not
    // share the chunks' instance tables.
    double& element(const std::string& name) {
        if (name.rfind("der(", 0) == 0) {
            const std::string state = name.substr(4, name.size() - 5);
            for (int i = 0; i < sim->nStates; ++i) {
                if (state == sim->statesNames[i]) return sim->statesDerivatives[i];
            }
        }
        for (int i = 0; i < sim->nStates; ++i) {
            if (name == sim->statesNames[i]) return sim->states[i];
        }
        for (int i = 0; i < sim->nAlgebraics; ++i) {
            if (name == sim->algebraicsNames[i]) return sim->algebraics[i];
        }
        for (int i = 0; i < sim->nParameters; ++i) {
            if (name == sim->parametersNames[i]) return sim->parameters[i];
        }
        ADD_FAILURE() << "no variable " << name;
        static double none;
        return none;
    }

    // The row of a table whose block is the variant's number of gridsimBlock.
    template <class Row, std::size_t N>
    static std::size_t rowAt(const Row (&rows)[N], int gridsimBlock) {
        for (std::size_t k = 0; k < N; ++k) {
            if (rows[k].block == variantBlock(gridsimBlock)) return k;
        }
        ADD_FAILURE() << "no row of block " << gridsimBlock;
        return 0;
    }
};
