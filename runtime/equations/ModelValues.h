// The values of the model that an evaluation writes, kept and put back: the
// states, derivatives, algebraic, auxiliary, common-subexpression and output
// values, the time, the event flags and the evaluation count. For
// evaluations that must leave no trace (a look ahead of the event
// iteration, the residuals a diagnosis evaluates after a failure).
#pragma once

#include <cstring>
#include <vector>

#include "Kernel/c_runtime/SimulationData.h"

class ModelValues {
public:
    explicit ModelValues(SimulationData* sim) : sim_(sim) {
        take(states_, sim->states, sim->nStates);
        take(derivatives_, sim->statesDerivatives, sim->nStates);
        take(algebraics_, sim->algebraics, sim->nAlgebraics);
        take(auxiliaries_, sim->auxiliaryVars, sim->nAuxiliary);
        take(subexpressions_, sim->cseValues, sim->nCse);
        take(outputs_, sim->outputVars, sim->nOutputs);
        time_ = sim->time;
        inEventHandling_ = sim->inEventHandling;
        discreteMode_ = sim->discreteMode;
        firstEvaluation_ = sim->firstEvaluation;
        eventPhase_ = sim->eventPhase;
        zeroCrossingEvaluation_ = sim->zeroCrossingEvaluation;
        functionEvaluations_ = sim->nFunctionEvaluations;
    }
    ~ModelValues() {
        put(states_, sim_->states);
        put(derivatives_, sim_->statesDerivatives);
        put(algebraics_, sim_->algebraics);
        put(auxiliaries_, sim_->auxiliaryVars);
        put(subexpressions_, sim_->cseValues);
        put(outputs_, sim_->outputVars);
        sim_->time = time_;
        sim_->inEventHandling = inEventHandling_;
        sim_->discreteMode = discreteMode_;
        sim_->firstEvaluation = firstEvaluation_;
        sim_->eventPhase = eventPhase_;
        sim_->zeroCrossingEvaluation = zeroCrossingEvaluation_;
        sim_->nFunctionEvaluations = functionEvaluations_;
    }
    ModelValues(const ModelValues&) = delete;
    ModelValues& operator=(const ModelValues&) = delete;

    const std::vector<double>& states() const { return states_; }
    const std::vector<double>& derivatives() const { return derivatives_; }

private:
    static void take(std::vector<double>& to, const double* from, int n) {
        if (from == nullptr || n <= 0) return;
        to.assign(from, from + n);
    }
    static void put(const std::vector<double>& from, double* to) {
        if (to != nullptr && !from.empty()) std::memcpy(to, from.data(), from.size() * sizeof(double));
    }

    SimulationData* sim_;
    std::vector<double> states_, derivatives_, algebraics_, auxiliaries_, subexpressions_,
        outputs_;
    double time_;
    int inEventHandling_, discreteMode_, firstEvaluation_, eventPhase_, zeroCrossingEvaluation_,
        functionEvaluations_;
};
