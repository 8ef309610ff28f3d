// The initial point of the model against the power flow it was set up from,
// by variable names: `value(name)` gives a variable's value at the start
// (from the model instance or from a result file).
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <functional>
#include <string>
#include <utility>

namespace powerflow {

using ValueOf = std::function<double(const std::string&)>;

inline const char* const kBuses[] = {
    "BUS1_24aa", "BUS2_24c6", "BUS3_24d4",  "BUS4_24e2",  "BUS5_24f0",  "BUS6_24fe",  "BUS7_2512",
    "BUS8_2520", "BUS9_252e", "BUS10_253c", "BUS11_254a", "BUS12_2557", "BUS13_2564", "BUS14_2571"};
inline const char* const kGenerators[] = {"gen1_1_25d4", "gen2_1_25dc", "gen3_1_25e5",
                                          "gen6_1_25ed", "gen8_1_25f5"};

// The bus's voltage magnitude and angle less the power flow's.
inline std::pair<double, double> busDeviation(const ValueOf& value, const std::string& b) {
    return {value(b + ".v") - value("pf.powerflow.bus.V" + b),
            value(b + ".angle") - value("pf.powerflow.bus.A" + b)};
}

// The generator's P and Q (system base) less the power flow's generation.
inline std::pair<double, double> generationDeviation(const ValueOf& value, const std::string& g) {
    std::string tag = g;
    for (int k = 0; k < 3; ++k) tag[k] = static_cast<char>(std::toupper(tag[k]));
    const double Sb = value("SysData.S_b");
    return {value(g + ".machine.P") - value("pf.powerflow.loads.P" + tag) / Sb,
            value(g + ".machine.Q") - value("pf.powerflow.loads.Q" + tag) / Sb};
}

// Without the three-phase load: the power flow's voltages and generation
// within 1e-3.
inline void expectThePowerFlow(const ValueOf& value) {
    for (const char* b : kBuses) {
        const auto [magnitude, angle] = busDeviation(value, b);
        EXPECT_LT(std::fabs(magnitude), 1e-3) << b;
        EXPECT_LT(std::fabs(angle), 1e-3) << b;
    }
    for (const char* g : kGenerators) {
        const auto [P, Q] = generationDeviation(value, g);
        EXPECT_LT(std::fabs(P), 1e-3) << g;
        EXPECT_LT(std::fabs(Q), 1e-3) << g;
    }
}

// With the default three-phase load (3 x 1 MW at bus 14, not in the power
// flow): every bus voltage lower and lagging further, the generators
// delivering more, in all a part of the load (the voltage-dependent loads
// take less).
inline void expectTheThreePhaseLoadsDeviation(const ValueOf& value) {
    for (const char* b : kBuses) {
        const auto [magnitude, angle] = busDeviation(value, b);
        EXPECT_LT(magnitude, -1e-3) << b;
        EXPECT_GT(magnitude, -1e-2) << b;
        EXPECT_LT(angle, -1e-3) << b;
        EXPECT_GT(angle, -2e-2) << b;
    }
    double extra = 0.0;
    for (const char* g : kGenerators) {
        const auto [P, Q] = generationDeviation(value, g);
        EXPECT_GT(P, 0.0) << g;
        EXPECT_LT(std::fabs(Q), 3e-3) << g;
        extra += P;
    }
    EXPECT_GT(extra, 0.01);
    EXPECT_LT(extra, 0.03);
}

}  // namespace powerflow
