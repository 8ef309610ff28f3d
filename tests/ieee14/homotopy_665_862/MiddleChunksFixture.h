// The fourth and fifth chunks of the homotopy equations over a model instance
// with its bound parameters (HomotopyFixture): the two chunks, the variant's
// block numbers and the variables by their names.
#pragma once

#include <map>
#include <string>

#include "ModelVariables.h"
#include "VariableTables.h"
#include "model/ieee14/src/setup/Chunks.h"
#include "tests/ieee14/homotopy/HomotopyFixture.h"

class MiddleChunks : public HomotopyFixture {
protected:
    static bool second() { return ieee14::homotopy_equations_blocks_764_862(); }

    // The variant's number of a gridsim block of the two chunks, written out
    // independently of the block map: 18 lower in gridsim-base up to 826,
    // 30 lower from 839 (827-838 are gridsim's only).
    static int variantBlock(int gridsimBlock) {
        if (ieee14::kHasThreePhaseBus) return gridsimBlock;
        return gridsimBlock <= 826 ? gridsimBlock - 18 : gridsimBlock - 30;
    }

    // A variable by its full name (a test failure when the variant has none).
    static double& algebraic(const std::string& name) { return byName(name, false); }
    static double& parameter(const std::string& name) { return byName(name, true); }

private:
    static double& byName(const std::string& name, bool isParameter) {
        static const std::map<std::string, int> algebraics = indexOf(
            ieee14::variable_tables::algebraicsNames, ieee14::kAlgebraicCount);
        static const std::map<std::string, int> parameters = indexOf(
            ieee14::variable_tables::parametersNames, ieee14::kParameterCount);
        const auto& names = isParameter ? parameters : algebraics;
        const auto found = names.find(name);
        static double missing = 0.0;
        if (found == names.end()) {
            ADD_FAILURE() << "no variable " << name;
            return missing;
        }
        return isParameter ? modelSimData->parameters[found->second]
                           : modelSimData->algebraics[found->second];
    }
    static std::map<std::string, int> indexOf(const char* const* names, int count) {
        std::map<std::string, int> index;
        for (int i = 0; i < count; ++i) index[names[i]] = i;
        return index;
    }
};
