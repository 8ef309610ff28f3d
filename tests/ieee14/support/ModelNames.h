// The record's variables by their full names, as the result file names them:
// an alias stands for the variable it is an alias of (negated where it is its
// negative). The reference checks name the variables of a component relative
// to the component, so that one check serves every instance of its type and
// the tables' cells are checked against the names, not taken from them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "Kernel/c_runtime/SimulationData.h"
#include "ModelVariables.h"

class ModelNames {
public:
    enum class Kind { none, state, derivative, algebraic, parameter };
    struct Variable {
        Kind kind = Kind::none;
        int i = -1;
        bool negated = false;
        bool operator==(const Variable& o) const {
            return kind == o.kind && i == o.i && negated == o.negated;
        }
    };

    explicit ModelNames(const SimulationData& sim) : sim_(sim) {
        add(sim.statesNames, sim.nStates, Kind::state, nullptr, nullptr);
        add(sim.statesDerivativesNames, sim.nStates, Kind::derivative, nullptr, nullptr);
        add(sim.algebraicsNames, sim.nAlgebraics, Kind::algebraic, sim.algebraicsAttributes,
            sim.algebraicsAliasIndex);
        add(sim.parametersNames, sim.nParameters, Kind::parameter, sim.parametersAttributes,
            sim.parametersAliasIndex);
    }

    bool has(const std::string& name) const { return byName_.count(name) != 0; }

    // The variable a name stands for; none (and a test failure) for an unknown
    // name.
    Variable find(const std::string& name) const {
        auto it = byName_.find(name);
        if (it == byName_.end()) {
            ADD_FAILURE() << "no variable " << name;
            return {};
        }
        return it->second;
    }

    // The value of a named variable ("der(<state>)" for a derivative).
    double value(const std::string& name) const {
        const Variable v = find(name);
        if (v.kind == Kind::none) return 0.0;
        const double x = element(v);
        return v.negated ? -x : x;
    }

    // The element of a named variable, to set it; the name must not be a
    // negated alias.
    double& element(const std::string& name) const {
        const Variable v = find(name);
        if (v.negated) ADD_FAILURE() << name << " is a negated alias";
        if (v.kind == Kind::none) {
            static double none;
            return none;
        }
        return element(v);
    }

    // The name of the stored variable a table's cell holds.
    std::string nameOf(Variable v) const {
        switch (v.kind) {
            case Kind::state: return sim_.statesNames[v.i];
            case Kind::derivative: return sim_.statesDerivativesNames[v.i];
            case Kind::algebraic: return sim_.algebraicsNames[v.i];
            case Kind::parameter: return sim_.parametersNames[v.i];
            default: return "(none)";
        }
    }
    template <class Index>
    std::string nameOf(Index cell) const {
        return nameOf(of(cell));
    }

    // The cell of a table as a variable.
    static Variable of(ieee14::StateIndex s) { return {Kind::state, s.i, false}; }
    static Variable of(ieee14::AlgebraicIndex a) { return {Kind::algebraic, a.i, false}; }
    static Variable of(ieee14::ParameterIndex p) { return {Kind::parameter, p.i, false}; }
    static Variable of(Variable v) { return v; }
    static Variable of(ieee14::VariableRef r) {
        switch (r.cls) {
            case ieee14::VariableClass::state: return {Kind::state, r.i, false};
            case ieee14::VariableClass::algebraic: return {Kind::algebraic, r.i, false};
            case ieee14::VariableClass::parameter: return {Kind::parameter, r.i, false};
            default: return {};
        }
    }

    // The prefix of a cell's own name before its last `suffix` (the
    // component a member names).
    template <class Index>
    std::string prefixOf(Index cell, const std::string& suffix) const {
        const std::string name = nameOf(cell);
        const std::size_t at = name.rfind(suffix);
        if (at == std::string::npos || at + suffix.size() != name.size()) {
            ADD_FAILURE() << name << " does not end in " << suffix;
            return name;
        }
        return name.substr(0, at);
    }

    // The component C whose output C.y is the variable a cell holds and which
    // has the member C.<member>: the one component of that kind that the cell
    // is the output of.
    template <class Index>
    std::string componentOf(Index cell, const std::string& member) const {
        const Variable target = of(cell);
        std::vector<std::string> found;
        for (const auto& [name, v] : byName_) {
            if (!(v == target) || name.size() < 2 || name.compare(name.size() - 2, 2, ".y") != 0)
                continue;
            const std::string c = name.substr(0, name.size() - 2);
            if (member.empty() || has(c + "." + member)) found.push_back(c);
        }
        if (found.size() != 1) {
            ADD_FAILURE() << found.size() << " components with " << member << " give "
                          << nameOf(target);
            return found.empty() ? std::string() : found.front();
        }
        return found.front();
    }

    // Every component C that has each member C.<m>, the first member found
    // among the variables' own names.
    std::set<std::string> componentsWith(const std::vector<std::string>& members) const {
        std::set<std::string> out;
        const std::string first = "." + members.front();
        for (const auto& entry : byName_) {
            const std::string& name = entry.first;
            if (name.size() <= first.size() ||
                name.compare(name.size() - first.size(), first.size(), first) != 0)
                continue;
            const std::string c = name.substr(0, name.size() - first.size());
            bool all = true;
            for (const std::string& m : members) all = all && has(c + "." + m);
            if (all) out.insert(c);
        }
        return out;
    }

    // Whether a table's cell holds the variable of a name (an alias resolved,
    // not a negated one).
    template <class Index>
    ::testing::AssertionResult holds(Index cell, const std::string& name) const {
        const Variable v = find(name);
        if (v == of(cell)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "the cell holds " << nameOf(of(cell)) << ", not " << name;
    }

private:
    // The record's attribute word of an alias: its flag, whether it is
    // negated, and the class of what it is an alias of.
    static constexpr int32_t kAlias = 0x80;
    static constexpr int32_t kNegated = 0x100;
    static constexpr int32_t kTargetClass = 0x600;

    void add(const char* const* names, int count, Kind kind, const int32_t* attributes,
             const int64_t* aliasIndex) {
        for (int i = 0; i < count; ++i) {
            Variable v{kind, i, false};
            const int32_t word = attributes != nullptr ? attributes[i] : 0;
            if ((word & kAlias) != 0 && aliasIndex != nullptr) {
                static const Kind targets[] = {Kind::state, Kind::derivative, Kind::algebraic,
                                               Kind::parameter};
                v = {targets[(word & kTargetClass) >> 9], static_cast<int>(aliasIndex[i]),
                     (word & kNegated) != 0};
            }
            byName_[names[i]] = v;
        }
    }

    double& element(Variable v) const {
        switch (v.kind) {
            case Kind::state: return sim_.states[v.i];
            case Kind::derivative: return sim_.statesDerivatives[v.i];
            case Kind::algebraic: return sim_.algebraics[v.i];
            default: return sim_.parameters[v.i];
        }
    }

    const SimulationData& sim_;
    std::unordered_map<std::string, Variable> byName_;
};
