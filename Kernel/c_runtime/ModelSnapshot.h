// The values of a model instance, kept to be put back as they were or to be
// compared: the parts given select what is kept. For evaluations that must
// leave no trace (a look ahead of the event iteration or of an integrator,
// the residuals a diagnosis evaluates after a failure), for what an
// initialisation starts from, and for the values a continuation moves
// between two settings. Taken again, a snapshot reuses its buffers.
#pragma once

#include <string>
#include <vector>

#include "Kernel/c_runtime/EquationPartition.h"
#include "Kernel/c_runtime/SimulationData.h"

class ModelSnapshot {
public:
    enum Part : unsigned {
        STATES = 1u << 0,
        DERIVATIVES = 1u << 1,
        ALGEBRAICS = 1u << 2,
        AUXILIARIES = 1u << 3,
        SUBEXPRESSIONS = 1u << 4,  // the common subexpressions' values
        OUTPUTS = 1u << 5,
        PARAMETERS = 1u << 6,
        INPUTS = 1u << 7,
        // The zero-crossing functions' values.
        ZERO_CROSSINGS = 1u << 8,
        // The time and the count of function evaluations.
        TIME = 1u << 9,
        // inEventHandling, discreteMode, firstEvaluation, eventPhase and
        // zeroCrossingEvaluation.
        EVENT_FLAGS = 1u << 10,
        // What an initialisation computes besides the variables: the extra
        // values, the pre values and the pre time,
        // the homotopy values, the event data's copies, the partitions'
        // block flags and condition records, the string algebraics and the
        // counts of events and reinitialisations.
        INITIAL_VALUES = 1u << 11,

        VARIABLES = STATES | DERIVATIVES | ALGEBRAICS | AUXILIARIES | SUBEXPRESSIONS | OUTPUTS,
        // What a model evaluation writes.
        EVALUATION = VARIABLES | TIME | EVENT_FLAGS,
    };

    // Keeps nothing until take().
    explicit ModelSnapshot(unsigned parts) : parts_(parts) {}
    // Takes the parts of `sim` now and puts them back when it goes.
    ModelSnapshot(SimulationData* sim, unsigned parts) : parts_(parts), restoreAt_(sim) {
        take(sim);
    }
    ~ModelSnapshot() {
        if (restoreAt_ != nullptr) put_back(restoreAt_);
    }
    ModelSnapshot(const ModelSnapshot&) = delete;
    ModelSnapshot& operator=(const ModelSnapshot&) = delete;

    void take(const SimulationData* sim);
    void put_back(SimulationData* sim) const;

    // The values taken (empty for a part not kept or an array the instance
    // does not have).
    const std::vector<double>& states() const { return states_; }
    const std::vector<double>& derivatives() const { return derivatives_; }
    const std::vector<double>& algebraics() const { return algebraics_; }
    const std::vector<double>& subexpressions() const { return subexpressions_; }
    const std::vector<double>& parameters() const { return parameters_; }

private:
    template <typename Sim, typename Visit>
    void for_each_array(Sim* sim, Visit&& visit) const;

    unsigned parts_;
    SimulationData* restoreAt_ = nullptr;
    std::vector<double> states_, derivatives_, algebraics_, auxiliaries_, subexpressions_, outputs_,
        parameters_, inputs_, zeroCrossings_;
    // INITIAL_VALUES: the arrays in a fixed order, then the partitions'.
    std::vector<std::vector<double>> initialArrays_;
    std::vector<std::vector<int32_t>> blockFlags_;
    std::vector<std::vector<SystemConditionRecord>> conditionRecords_;
    std::vector<std::string> stringAlgebraics_;
    double time_ = 0.0;
    int functionEvaluations_ = 0;
    int inEventHandling_ = 0, discreteMode_ = 0, firstEvaluation_ = 0, eventPhase_ = 0,
        zeroCrossingEvaluation_ = 0;
    double preTime_ = 0.0;
    int events_ = 0, stepEvents_ = 0, statesReinitialized_ = 0;
};
