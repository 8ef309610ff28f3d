// What the initial equations before mixed block 165 give the initial
// network, set from the bound parameters: each machine's rotor angle and
// field currents, and the 49 common subexpressions of the loads,
// transformers and machines.
#pragma once

#include <cmath>
#include <string>

#include "InstanceTables.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "model/ieee14/src/setup/ModelAccess.h"

namespace network_inputs {

// ln 1.2: a reduced machine's saturation exponent is ln(S12 / S10) over it.
inline const double kLog12 = std::log(1.2);

inline int indexNamed(const char* const* names, int count, const std::string& name) {
    for (int i = 0; i < count; ++i)
        if (name == names[i]) return i;
    return -1;
}

// The winding ratio k1 or k2 of a two-winding transformer.
inline double windingRatio(const ieee14::tables::initnet_transformers_row& t, int winding) {
    using ieee14::var;
    const double CW = var(t.CW);
    const double tap = var(winding == 1 ? t.t1 : t.t2);
    const double base = var(winding == 1 ? t.VB1 : t.VB2);
    const double nominal = var(winding == 1 ? t.VNOM1 : t.VNOM2);
    if (CW == 1.0) return tap;
    if (CW == 3.0)
        return tap * (std::fabs(nominal) < 1.1102230246251565e-16 ? base : nominal) / base;
    return tap / base;
}

inline void setNetworkInputs(SimulationData* sim) {
    using namespace ieee14;
    auto parameter = [sim](const std::string& name) -> double& {
        return sim->parameters[indexNamed(sim->parametersNames, sim->nParameters, name)];
    };
    for (const auto& g : tables::initnet_generators) {
        const std::string m = std::string(g.name) + ".machine.";
        const double delta = parameter(m + "delta0");
        sim->states[indexNamed(sim->statesNames, sim->nStates, m + "delta")] = delta;
        var(g.XadIfd) = parameter(m + "efd0");
        var(g.XaqIlq) = 0.0;
        cse(g.cse_c) = std::cos(delta);
        cse(g.cse_s) = std::sin(delta);
        if (g.cse_n >= 0) cse(g.cse_n) = std::log(var(g.S12) / var(g.S10)) / kLog12;
    }
    for (const auto& l : tables::initnet_loads) {
        cse(l.cse_re) = var(l.S_p_re) * var(l.a_re) / var(l.v_0);
        cse(l.cse_im) = var(l.S_p_im) * var(l.a_im) / var(l.v_0);
    }
    for (const auto& t : tables::initnet_transformers) {
        const double angle = parameter(std::string(t.name) + ".ANG1");
        const double k1 = windingRatio(t, 1), k2 = windingRatio(t, 2);
        cse(t.cse_c) = std::cos(angle);
        cse(t.cse_s) = std::sin(angle);
        cse(t.cse_a) = std::fabs(k2);
        if (t.cse_qs >= 0) {
            cse(t.cse_qs) = cse(t.cse_s) * k1 / k2;
            cse(t.cse_qc) = cse(t.cse_c) * k1 / k2;
        }
    }
}

}  // namespace network_inputs
