// Checks of the model entry points that every model without the feature in
// question must pass the same way.
#pragma once

#include <gtest/gtest.h>

#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/SimulationExceptions.h"

// A model without overdetermined initial equations refuses to be initialised
// as one: the run ends with 101 and says why.
inline void expectOverdeterminedInitializationRefused() {
    try {
        overdetermined_initial_residuals();
        FAIL();
    } catch (const TerminateSimulationException& e) {
        EXPECT_EQ(e.code, 101);
        EXPECT_EQ(e.message,
                  "Illegal attempt to initialize simulation as if it was overdetermined.");
    }
}
