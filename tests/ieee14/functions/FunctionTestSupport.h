// Shared helpers of the model-function tests.
#pragma once

#include <gtest/gtest.h>

#include <complex>
#include <functional>
#include <memory>
#include <string>

#include "Kernel/c_runtime/MemoryPool.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "tests/ieee14/support/RecoverableFailure.h"
#include "tests/kernelmath/KernelMathTestSupport.h"

using Complex = std::complex<double>;

// Expects a division by zero with the two operand texts.
inline void expectDivisionByZero(const std::function<void()>& f, const std::string& numerator,
                                 const std::string& denominator) {
    // Holds the failure raised by f, or null if there was none; `d` points into it, so `e` must
    // outlive the checks below.
    auto e = recoverableFailure(f);
    auto* d = dynamic_cast<DivisionByZeroSimulationException*>(e.get());
    // A null here means either no failure or one of another type, and the message tells which.
    // ASSERT leaves only this helper, before `d` is dereferenced; the calling test goes on.
    ASSERT_NE(d, nullptr) << (e ? e->message() : std::string("nothing thrown"));
    EXPECT_EQ(d->error_code(), 42);
    // Conversion to std::string compares the characters, never the addresses of the texts.
    EXPECT_EQ(std::string(d->numeratorText), numerator);
    EXPECT_EQ(std::string(d->denominatorText), denominator);
}

// Expects an invalid square root with the argument text.
inline void expectInvalidSqrt(const std::function<void()>& f, const std::string& text) {
    auto e = recoverableFailure(f);
    auto* d = dynamic_cast<InvalidDomainSimulationException*>(e.get());
    // As above, the type is settled first, since the members read below exist only in the domain
    // failure.
    ASSERT_NE(d, nullptr) << (e ? e->message() : std::string("nothing thrown"));
    EXPECT_EQ(d->error_code(), 43);
    EXPECT_EQ(std::string(d->functionName), "sqrt");
    EXPECT_EQ(std::string(d->text), text);
}

// Restores the memory pools after each test.
class PoolTest : public ::testing::Test {
protected:
    void SetUp() override { saved_ = getMemoryState(); }
    // Runs after a failed assertion too, so arrays a test took from the pools do not pile up for
    // the next one. They must not be used past this point.
    void TearDown() override { restoreMemoryState(saved_); }

private:
    MemoryState saved_{};
};

// Compares member by member, so a pool added to MemoryState goes unnoticed by the tests until it
// is listed here.
inline bool sameState(const MemoryState& a, const MemoryState& b) {
    return a.real == b.real && a.integer == b.integer && a.string == b.string &&
           a.boolean == b.boolean && a.ternary == b.ternary && a.size == b.size &&
           a.index == b.index && a.character == b.character && a.record == b.record &&
           a.ext_c_integer == b.ext_c_integer && a.f2c_integer == b.f2c_integer;
}
