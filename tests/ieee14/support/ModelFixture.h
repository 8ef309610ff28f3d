// A model instance of the variant a test is built for, created as the program
// creates it and released after each test.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "model/ieee14/src/setup/ModelAccess.h"

class ModelFixture : public ::testing::Test {
protected:
    void SetUp() override {
        sim = createModelInstance(ALLOC_ALL, nullptr);
        ASSERT_NE(sim, nullptr);
        setCurrentSimulationData(sim);
        set_simulation_data(sim);
    }

    void TearDown() override {
        if (sim != nullptr) {
            destroyModelInstance(sim, ALLOC_ALL);
            sim = nullptr;
        }
    }

    // Index of a variable of the class whose names are given; fails the test
    // for an unknown name.
    static int indexIn(const char* const* names, int count, const std::string& name) {
        for (int i = 0; i < count; ++i)
            if (name == names[i]) return i;
        ADD_FAILURE() << "no variable " << name;
        return 0;
    }
    static bool has(const char* const* names, int count, const std::string& name) {
        for (int i = 0; i < count; ++i)
            if (name == names[i]) return true;
        return false;
    }
    int parameterIndex(const std::string& name) const {
        return indexIn(sim->parametersNames, sim->nParameters, name);
    }
    // The variables by their full names.
    double& P(const std::string& name) { return sim->parameters[parameterIndex(name)]; }
    double& A(const std::string& name) {
        return sim->algebraics[indexIn(sim->algebraicsNames, sim->nAlgebraics, name)];
    }
    double& S(const std::string& name) {
        return sim->states[indexIn(sim->statesNames, sim->nStates, name)];
    }
    double& Der(const std::string& state) {
        return sim->statesDerivatives[indexIn(sim->statesNames, sim->nStates, state)];
    }

    // The row of an instance table by the instance's name.
    template <class Row, std::size_t N>
    static const Row& row(const Row (&rows)[N], const char* name) {
        for (const Row& r : rows)
            if (std::strcmp(r.name, name) == 0) return r;
        ADD_FAILURE() << "no row " << name;
        return rows[0];
    }

    SimulationData* sim = nullptr;
};
