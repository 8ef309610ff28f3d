// A model instance of the variant a test is built for, created as the program
// creates it and released after each test.
#pragma once

#include <gtest/gtest.h>

#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "Kernel/c_runtime/StringServices.h"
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

    SimulationData* sim = nullptr;
};
