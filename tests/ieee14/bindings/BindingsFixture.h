// A model instance with lookups of variables by name, for the tests of the
// bound parameters. useEquation flags that a test clears are set again when
// the test ends (the tables live as long as the process).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Kernel/c_runtime/SimulationExceptions.h"
#include "tests/ieee14/support/ModelFixture.h"

class BindingsFixture : public ModelFixture {
protected:
    void TearDown() override {
        for (unsigned char* flag : cleared_) *flag = 1;
        ModelFixture::TearDown();
    }

    // Sets a parameter from outside: the value with its useEquation flag 0.
    void setFromOutside(const std::string& name, double value) {
        const int i = parameterIndex(name);
        sim->parameters[i] = value;
        unsigned char* flag = &sim->parametersUseEquation[i];
        *flag = 0;
        cleared_.push_back(flag);
    }
    void clearAlgebraicFlag(const std::string& name) {
        unsigned char* flag =
            &sim->algebraicsUseEquation[indexIn(sim->algebraicsNames, sim->nAlgebraics, name)];
        *flag = 0;
        cleared_.push_back(flag);
    }

    // Runs bound_parameters and returns the recoverable failure it throws
    // (null, and a test failure, when it throws none).
    std::unique_ptr<RecoverableSimulationException> failingBind(int setStartValues = 1) {
        try {
            bound_parameters(setStartValues);
        } catch (RecoverableSimulationException* e) {
            return std::unique_ptr<RecoverableSimulationException>(e);
        }
        ADD_FAILURE() << "bound_parameters did not fail";
        return nullptr;
    }

private:
    std::vector<unsigned char*> cleared_;
};
