// The initial network's branch of the stored operating point: the roots
// that its equations reach from the stored power flow as the values that the
// settings change move from the model's own (the stored values, which its
// default settings file holds), followed by a continuation
// (BranchContinuation) from the root at the stored values.
//
// What moves is every value the network's equations and its start read, as
// the computations before its block give it: the parameters themselves, the
// bound parameters (with the settings' useEquation flags), the values of
// the initial equations before the block and the network's common
// subexpressions. Each is computed once at the stored values and once at the
// settings' values, and moves between the two along the continuation. The
// model's values are put back as they were afterwards.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "InstanceTables.h"
#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/ModelSnapshot.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "VariableTables.h"
#include "model/ieee14/src/bindings/BindingPlan.h"
#include "model/ieee14/src/initnetwork/InitialNetwork.h"
#include "model/ieee14/src/setup/Chunks.h"
#include "runtime/equations/BranchContinuation.h"
#include "runtime/equations/NonlinearSystem.h"
#include "runtime/equations/TentativeEvaluations.h"
#include "runtime/files/ResultVariables.h"

namespace ieee14::initnet {

namespace {

namespace vt = variable_tables;
using network::BranchEnd;

// The parts of the model's values that the network's equations and their
// start read, kept to be put back as they were, and to compare (beside the
// network's held relations).
constexpr unsigned kReadValues = ModelSnapshot::PARAMETERS | ModelSnapshot::STATES |
                                 ModelSnapshot::ALGEBRAICS | ModelSnapshot::SUBEXPRESSIONS;

// What the settings give a parameter: nothing (the model computes it: the
// initialisation, an alias's target, or a binding that the settings cannot
// switch off; or no equation reads it, a constant of the equations whose
// value set changes nothing), a value, or a value that replaces its
// binding's where its useEquation flag is off. Only real values move along
// a branch: an integer, Boolean or enumeration value has no values between
// two.
enum class Setting : unsigned char { none, value, binding };

const std::vector<Setting>& parameterSettings() {
    static const std::vector<Setting> settings = [] {
        std::vector<Setting> s(static_cast<std::size_t>(kParameterCount), Setting::value);
        for (int p = 0; p < kParameterCount; ++p) {
            const int32_t attributes = vt::parametersAttributes[p];
            if ((attributes & ATTR_KIND_MASK) != 0 || (attributes & ATTR_ALIAS) != 0 ||
                vt::parametersFixed[p] == 0 || vt::parametersUnread[p] != 0)
                s[static_cast<std::size_t>(p)] = Setting::none;
        }
        const bindings::BindingPlan& plan = bindings::bindingPlan();
        for (std::size_t k = 0; k < plan.count; ++k) {
            Setting& b = s[static_cast<std::size_t>(plan.order[k].target)];
            if (b == Setting::value) b = Setting::binding;
        }
        // The exciters' start chains, which the initial equations assign.
        const auto assigned = [&s](const VariableRef& target) {
            if (target.cls == VariableClass::parameter)
                s[static_cast<std::size_t>(target.i)] = Setting::none;
        };
        for (std::size_t k = 0; k < tables::init_assignments_count; ++k)
            assigned(tables::init_assignments[k].target);
        for (std::size_t k = 0; k < tables::homotopy_assignments_count; ++k)
            assigned(tables::homotopy_assignments[k].target);
        return s;
    }();
    return settings;
}

// The values that the settings change: every parameter that they set whose
// value differs from the model's own (its start value, as the default
// settings file holds it), and every one whose binding they switch off
// (its stored value is its binding's at the stored values, filled in later).
template <class Found>
void forEachChange(const SimulationData* sim, Found&& found) {
    const std::vector<Setting>& settings = parameterSettings();
    for (int p = 0; p < sim->nParameters; ++p) {
        const double setting = sim->parameters[p];
        switch (settings[static_cast<std::size_t>(p)]) {
            case Setting::none: break;
            case Setting::value:
                if (!(setting == vt::parametersStart[p])) found(p, false, setting);
                break;
            case Setting::binding:
                if (sim->parametersUseEquation[p] == 0) found(p, true, setting);
                break;
        }
    }
}

// The continuation's system: the network's residuals with every value they
// read at its value at lambda (Moved::at), from its value at the stored
// values at 0 to its value at the settings' ones at 1.
class StoredBranch final : public ContinuationProblem {
public:
    StoredBranch() : continuation_(Definition::kIterationCount) {
        changes_.reserve(static_cast<std::size_t>(kParameterCount));
        const SimulationData* sim = modelSimData;
        moved_.reserve(static_cast<std::size_t>(sim->nParameters + sim->nStates + sim->nAlgebraics +
                                                sim->nCse));
    }

    BranchEnd follow(const double* blockStart, double* x, double* discrete, double* jacobian,
                     double& lambda, std::vector<network::ChangedValue>& changed);

    bool set_parameter(double lambda) override;
    bool residual(const double* x, double* f) override;
    bool settle(const double* x) override;

private:
    // A parameter that the settings change, with its stored and its
    // setting's value.
    struct Change {
        int parameter;
        double stored, setting;
    };
    // A value that the network reads (or starts from) and that the change
    // moves: where it is, at the stored values and at the settings' values,
    // and the logarithm of their ratio where both have one sign (else NaN).
    struct Moved {
        double* value;
        double stored, setting, rate;

        static Moved between(double* value, double stored, double setting);
        // Its value at lambda: by one factor a step of lambda where it keeps
        // its sign (a reactance from 0.1 to 1e6 pu opens its branch evenly
        // along lambda, not within its first millionth), by one amount
        // otherwise; exactly its stored and its setting's value at 0 and 1.
        double at(double lambda) const;
    };
    bool collect();
    bool storedBindings(std::size_t from);
    static bool recompute();
    void findMoved(const ModelSnapshot& stored);
    // The model's values and the held relations as the settings give them,
    // and back.
    void keepSettings(const SimulationData* sim);
    void putBackSettings(SimulationData* sim) const;

    BranchContinuation continuation_;
    std::vector<Change> changes_;
    std::vector<Moved> moved_;
    ModelSnapshot settings_{kReadValues}, stored_{kReadValues};
    bool settingsRelations_[Network::kHeldRelationCount > 0 ? Network::kHeldRelationCount : 1] = {};
    double continuous_[Network::kContinuousCount] = {};
    double switches_[Network::kDiscreteCount] = {};
    double settled_[Network::kDiscreteCount] = {};
};

// The changes, the values given in place of a binding after the others;
// false when the stored values of those cannot be computed. Changes to
// their own stored values are none.
bool StoredBranch::collect() {
    const SimulationData* sim = modelSimData;
    changes_.clear();
    forEachChange(sim, [this](int p, bool bound, double setting) {
        if (!bound) changes_.push_back({p, vt::parametersStart[p], setting});
    });
    const std::size_t unbound = changes_.size();
    forEachChange(sim, [this](int p, bool bound, double setting) {
        if (bound) changes_.push_back({p, setting, setting});
    });
    if (changes_.size() > unbound && !storedBindings(unbound)) return false;
    changes_.erase(std::remove_if(changes_.begin(), changes_.end(),
                                  [](const Change& c) { return c.stored == c.setting; }),
                   changes_.end());
    return true;
}

// The stored values of the changes from `from` on: their bindings at the
// stored values of the others (the parameters are put back later).
bool StoredBranch::storedBindings(std::size_t from) {
    SimulationData* sim = modelSimData;
    for (std::size_t k = 0; k < from; ++k)
        sim->parameters[changes_[k].parameter] = changes_[k].stored;
    for (std::size_t k = from; k < changes_.size(); ++k)
        sim->parametersUseEquation[changes_[k].parameter] = 1;
    bool computed = true;
    try {
        bound_parameters(0);
    } catch (RecoverableSimulationException* e) {
        delete e;
        computed = false;
    } catch (const TerminateSimulationException&) {
        computed = false;
    }
    for (std::size_t k = from; k < changes_.size(); ++k) {
        changes_[k].stored = sim->parameters[changes_[k].parameter];
        sim->parametersUseEquation[changes_[k].parameter] = 0;
    }
    return computed;
}

// Everything computed from the parameters before the network's block: the
// bound parameters with the start values taken from them, the initial
// equations before the block and the network's common subexpressions. A
// failure there means the values cannot be formed.
bool StoredBranch::recompute() {
    try {
        bound_parameters(1);
        if (!initial_function_blocks_0_98() || !initial_function_blocks_99_164()) return false;
        Definition::commonSubexpressions();
    } catch (RecoverableSimulationException* e) {
        delete e;
        return false;
    } catch (const TerminateSimulationException&) {
        return false;
    }
    return true;
}

// The values that differ between the stored values and the settings' ones,
// outside the network's own vectors (whose values its solve computes).
void StoredBranch::keepSettings(const SimulationData* sim) {
    settings_.take(sim);
    std::copy(Network::heldRelations(), Network::heldRelations() + Network::kHeldRelationCount,
              settingsRelations_);
}

void StoredBranch::putBackSettings(SimulationData* sim) const {
    settings_.put_back(sim);
    std::copy(settingsRelations_, settingsRelations_ + Network::kHeldRelationCount,
              Network::heldRelations());
}

void StoredBranch::findMoved(const ModelSnapshot& stored) {
    SimulationData* sim = modelSimData;
    moved_.clear();
    const auto compare = [this](double* values, const std::vector<double>& at,
                                const std::vector<double>& to) {
        for (std::size_t i = 0; i < at.size(); ++i) {
            if (at[i] == to[i] || (std::isnan(at[i]) && std::isnan(to[i]))) continue;
            moved_.push_back(Moved::between(values + i, at[i], to[i]));
        }
    };
    compare(sim->parameters, stored.parameters(), settings_.parameters());
    compare(sim->states, stored.states(), settings_.states());
    compare(sim->algebraics, stored.algebraics(), settings_.algebraics());
    compare(sim->cseValues, stored.subexpressions(), settings_.subexpressions());
}

StoredBranch::Moved StoredBranch::Moved::between(double* value, double stored, double setting) {
    const bool oneSign = (stored > 0 && setting > 0) || (stored < 0 && setting < 0);
    const double rate = oneSign ? std::log(setting / stored) : NAN;
    return {value, stored, setting, std::isfinite(rate) ? rate : NAN};
}

double StoredBranch::Moved::at(double lambda) const {
    if (lambda == 0.0) return stored;
    if (lambda == 1.0) return setting;
    if (std::isnan(rate)) return stored + lambda * (setting - stored);
    return stored * std::exp(lambda * rate);
}

bool StoredBranch::set_parameter(double lambda) {
    for (const Moved& m : moved_) *m.value = m.at(lambda);
    return true;
}

bool StoredBranch::residual(const double* x, double* f) {
    TentativeEvaluations tentative;
    int n = static_cast<int>(Definition::kIterationCount);
    int status = 1;
    Network::trappedResiduals(&n, x, f, &status);
    tentative.discard();
    return status >= 0;
}

// The switches of the loads' characteristics from the voltages at x.
bool StoredBranch::settle(const double* x) {
    double f[Definition::kIterationCount];
    if (!residual(x, f)) return false;
    Network::gatherContinuous(continuous_);
    Network::gatherDiscrete(switches_);
    Network::discreteUpdate(continuous_, settled_);
    for (std::size_t j = 0; j < Network::kDiscreteCount; ++j)
        if (!(settled_[j] == switches_[j])) return true;
    return false;
}

BranchEnd StoredBranch::follow(const double* blockStart, double* x, double* discrete,
                               double* jacobian, double& lambda,
                               std::vector<network::ChangedValue>& changed) {
    SimulationData* sim = modelSimData;
    lambda = NAN;
    changed.clear();
    keepSettings(sim);
    TentativeEvaluations trace;
    // Lost where the changes' stored values cannot be formed.
    BranchEnd end = BranchEnd::lost;
    const bool collected = collect();
    if (collected && changes_.empty()) {
        end = BranchEnd::unchanged;
    } else if (collected) {
        // The network's vectors as the first solve left them: its own values,
        // which no computation before it moves.
        double solved[Network::kContinuousCount];
        double solvedDiscrete[Network::kDiscreteCount];
        Network::gatherContinuous(solved);
        Network::gatherDiscrete(solvedDiscrete);
        // The values at the stored values, from the block's start: what the
        // computations do not write stays as the first solve found it.
        Network::scatterContinuous(blockStart);
        for (const Change& c : changes_) sim->parameters[c.parameter] = c.stored;
        if (recompute()) {
            double start[Definition::kIterationCount];
            for (std::size_t k = 0; k < Definition::kIterationCount; ++k)
                start[k] = Network::iterationVariable(k);
            Network::scatterContinuous(solved);
            Network::scatterDiscrete(solvedDiscrete);
            stored_.take(sim);
            findMoved(stored_);
            // The start's discrete values, as the block's iteration takes them.
            set_parameter(0.0);
            settle(start);
            continuation_.set_coloring(Network::networkSystem().jacobian_coloring());
            switch (continuation_.follow(*this, start)) {
                case BranchContinuation::Outcome::reached: end = BranchEnd::reached; break;
                case BranchContinuation::Outcome::fold: end = BranchEnd::fold; break;
                case BranchContinuation::Outcome::lost: end = BranchEnd::lost; break;
            }
            // The root, or the last point of a branch followed at least one
            // step, with the differences there.
            if (end == BranchEnd::reached || continuation_.steps() > 0) {
                constexpr std::size_t n = Definition::kIterationCount;
                const double* point = continuation_.point();
                std::copy(point, point + n, x);
                Network::gatherDiscrete(discrete);
                lambda = end == BranchEnd::reached ? 1.0 : continuation_.parameter();
                for (const Change& c : changes_) {
                    const Moved m = Moved::between(nullptr, c.stored, c.setting);
                    changed.push_back({c.parameter, c.stored, m.at(lambda), !std::isnan(m.rate)});
                }
                if (end != BranchEnd::reached) {
                    for (std::size_t j = 0; j < n; ++j)
                        std::copy(continuation_.jacobian() + j * (n + 1),
                                  continuation_.jacobian() + j * (n + 1) + n, jacobian + j * n);
                }
            }
        }
        // The relation memories of the computations as the settings' values
        // leave them.
        putBackSettings(sim);
        recompute();
    }
    putBackSettings(sim);
    trace.discard();
    return end;
}

}  // namespace

network::BranchEnd Definition::followStoredBranch(const double* blockStart, double* x,
                                                  double* discrete, double* jacobian,
                                                  double& lambda,
                                                  std::vector<network::ChangedValue>& changed) {
    bool any = false;
    forEachChange(modelSimData, [&](int, bool, double) { any = true; });
    lambda = NAN;
    changed.clear();
    if (!any) return BranchEnd::unchanged;
    static StoredBranch branch;
    return branch.follow(blockStart, x, discrete, jacobian, lambda, changed);
}

}  // namespace ieee14::initnet
