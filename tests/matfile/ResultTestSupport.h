// A model filled by hand for the result-variable tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Kernel/c_runtime/SimulationData.h"
#include "runtime/files/MatFile.h"
#include "runtime/files/ResultVariables.h"
#include "runtime/files/SettingsApply.h"
#include "runtime/simulation/RealTime.h"
#include "tests/support/ResultReader.h"

namespace matfile_test {

// States x, y (protected); algebraics a0 (plain), a1c (time-invariant), a2
// (alias of a0), a3 (negated alias of state x), a4 (hidden by annotation), a5
// (alias of the hidden a4); parameters p0, p1c (time-invariant), p2 (alias of
// p0), p3 (protected but stored by the settings file).
struct HandModel {
    std::vector<double> states{1.0, 2.0}, derivatives{0.5, -0.5}, algebraics{10, 11, 0, 0, 14, 0},
        parameters{20, 21, 0, 23};
    const char* stateNames[2] = {"x", "y"};
    const char* derivativeNames[2] = {"der(x)", "der(y)"};
    const char* stateDescriptions[2] = {"position", "protected state"};
    const char* derivativeDescriptions[2] = {"speed", ""};
    const char* algebraicNames[6] = {"a0", "a1c", "a2", "a3", "a4", "a5"};
    const char* algebraicDescriptions[6] = {"plain",   "constant", "alias of a0",
                                            "minus x", "hidden",   "alias of a4"};
    const char* parameterNames[4] = {"p0", "p1c", "p2", "p3"};
    const char* parameterDescriptions[4] = {"", "", "alias of p0", "protected"};
    int32_t stateAttributes[2] = {0, ATTR_PROTECTED};
    int32_t algebraicAttributes[6] = {
        2, 2 | ATTR_TIME_INVARIANT, 2 | ATTR_ALIAS | 0x400, 2 | ATTR_ALIAS | ATTR_NEGATED | 0x000,
        2, 2 | ATTR_ALIAS | 0x400};
    int32_t parameterAttributes[4] = {3, 3 | ATTR_TIME_INVARIANT, 3 | ATTR_ALIAS | 0x600,
                                      3 | ATTR_PROTECTED};
    int64_t algebraicAlias[6] = {0, 0, 0, 0, 0, 4};
    int64_t parameterAlias[4] = {0, 0, 0, 0};
    int32_t stateFlags[2] = {1, 1}, derivativeFlags[2] = {1, 1},
            algebraicFlags[6] = {1, 1, 1, 1, RESULT_HIDE_TRUE, 1},
            parameterFlags[4] = {1, 1, 1, RESULT_STORE};
    SimulationData sim{};

    HandModel() {
        sim.nStates = 2;
        sim.nAlgebraics = 6;
        sim.nParameters = 4;
        sim.states = states.data();
        sim.statesDerivatives = derivatives.data();
        sim.algebraics = algebraics.data();
        sim.parameters = parameters.data();
        sim.statesNames = stateNames;
        sim.statesDerivativesNames = derivativeNames;
        sim.statesDescriptions = stateDescriptions;
        sim.statesDerivativesDescriptions = derivativeDescriptions;
        sim.algebraicsNames = algebraicNames;
        sim.algebraicsDescriptions = algebraicDescriptions;
        sim.parametersNames = parameterNames;
        sim.parametersDescriptions = parameterDescriptions;
        sim.statesAttributes = stateAttributes;
        sim.algebraicsAttributes = algebraicAttributes;
        sim.parametersAttributes = parameterAttributes;
        sim.algebraicsAliasIndex = algebraicAlias;
        sim.parametersAliasIndex = parameterAlias;
        sim.statesResultFlags = stateFlags;
        sim.statesDerivativesResultFlags = derivativeFlags;
        sim.algebraicsResultFlags = algebraicFlags;
        sim.parametersResultFlags = parameterFlags;
        sim.modelName = "hand.model";
        allocateEquationPartition(&sim.initPartition, 1, 2);
        allocateEquationPartition(&sim.odePartition, 1, 3);
    }
    ~HandModel() {
        freeEquationPartition(&sim.initPartition);
        freeEquationPartition(&sim.odePartition);
    }
    HandModel(const HandModel&) = delete;
    HandModel& operator=(const HandModel&) = delete;
};

// A test that writes a result file: the file, the interrupt check and the
// clock of a run.
class ResultFileFixture : public ::testing::Test {
protected:
    std::string fileName;
    ResultFileRun resultRun() const {
        return ResultFileRun{fileName, takeUserInterrupt, currentRealTime};
    }
    // The default save flags and time unit, and the file to write.
    void startResultFile(const std::string& path) {
        globalSaveFlags = SAVE_FLAGS_DEFAULT;
        displayTimeUnit.clear();
        fileName = path;
    }
};

// The reader of result files (tests/support/ResultReader.h).
using ::readResult;
using ::ResultContents;

}  // namespace matfile_test
