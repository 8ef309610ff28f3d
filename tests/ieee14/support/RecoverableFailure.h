// The recoverable failure that a piece of model code throws, owned by the
// test.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "Kernel/c_runtime/SimulationExceptions.h"

// The recoverable failure that body throws; null (and a test failure) when
// it throws none.
template <class Body>
std::unique_ptr<RecoverableSimulationException> recoverableFailure(Body body) {
    try {
        body();
    } catch (RecoverableSimulationException* e) {
        return std::unique_ptr<RecoverableSimulationException>(e);
    }
    ADD_FAILURE() << "no RecoverableSimulationException was thrown";
    return nullptr;
}

// The recoverable failure that body throws, null when it throws none.
template <class Body>
std::unique_ptr<RecoverableSimulationException> failureOf(Body&& body) {
    try {
        body();
    } catch (RecoverableSimulationException* e) {
        return std::unique_ptr<RecoverableSimulationException>(e);
    }
    return nullptr;
}
