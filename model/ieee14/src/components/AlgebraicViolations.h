// The min/max violations of algebraic variables found by one check of the
// model's equations (with the run's "CheckMinMax" option), thrown together in
// the order they were found. The exception is made at the first violation,
// so that a check that finds none allocates nothing; it is stamped with the
// time and the event and accepted-step flags at that moment.
#pragma once

#include <memory>

#include "Kernel/c_runtime/SimulationExceptions.h"
#include "model/ieee14/src/setup/ModelAccess.h"

namespace ieee14 {

class AlgebraicViolations {
public:
    void add(double value, double min, double max, const char* name) {
        if (!violations_)
            violations_.reset(new AlgebraicsMinMaxViolationSimulationException(
                discreteMode(), evaluatingOutputs(), modelSimData->time));
        violations_->add_violation(value, min, max, name);
    }
    // Throws what was found, if anything.
    void throwFound() {
        if (violations_) throw violations_.release();
    }

private:
    std::unique_ptr<AlgebraicsMinMaxViolationSimulationException> violations_;
};

}  // namespace ieee14
