// The order of evaluation of a network residual function as data: every torn
// step and every residual of the function names its equation by an operation
// text and the instance it belongs to; here each is resolved, at compile time,
// to an operation code and the row of its component table. The initial and the
// ODE network read the same operations; each brings its own tables, given by a
// table set `Net` with the static members
//   loads, balances, shunts, faults, lines, transformers, generators,
//   transformer3ph (the three-phase transformer's equations), phases (the
//   three-phase line's and the wye load's phases), line3ph_elements.
// An unknown operation or instance leaves its step invalid (isValid), which
// the networks check with a static_assert.
#pragma once

#include <array>
#include <cstddef>

#include "InstanceTables.h"
#include "model/ieee14/src/components/TwoWindingTransformers.h"
#include "model/ieee14/src/initial/TableOps.h"

namespace ieee14::network {

// The tables both networks read: the lines, shunts, fault and the three-phase
// line's and wye load's rows are the network's own. A network's table set
// derives from this and adds its loads, balances, transformers, generators
// and three-phase transformer equations.
struct SharedTables {
    static constexpr const auto& shunts = tables::network_shunts;
    static constexpr const auto& faults = tables::network_faults;
    static constexpr const auto& lines = tables::network_lines;
    static constexpr const auto& phases = tables::network_wye_phases;
    static constexpr const auto& line3ph_elements = tables::network_line3ph_elements;
};

// clang-format off
// The component table an operation's instance is looked up in.
enum class Component {
    load, balance, shunt, fault, line, transformer, generator, transformer3ph, phase
};

enum class Op {
    invalid,
    // constant loads
    loadV, loadKP, loadKI, loadReal, loadImag,
    // bus nodes
    balance, shuntIr, shuntIi, faultIr, faultIi,
    // lines
    lineNImag, lineNReal, linePImag, linePReal,
    // two-winding transformers
    transformerNIi, transformerNIr, transformerV2Vi, transformerV2Vr,
    transformerResidualIi, transformerResidualIr, transformerResidualVi, transformerResidualVr,
    // generators: the stator equations
    generatorPIr, generatorPIi, generatorPSIq, generatorUd, generatorPSId, generatorUq,
    generatorBusVi, generatorBusVr,
    // generators: the rotor relations of the steady state (initial network)
    generatorQFlux, generatorDFlux, generatorPSIppq, generatorPSIppd, generatorPSIpp, generatorD,
    generatorQ,
    // three-phase transformer
    transformer3phCurrent, transformer3phResidual,
    // wye load
    wyeV, wyeV2, wyeCoef, wyeCoefInEffect, wyePPower, wyeQPower, wyePCurrent, wyeQCurrent,
    // three-phase line
    line3phLoadIr, line3phLoadIi, line3phTransformerIr, line3phTransformerIi, line3phInputIr,
};
// clang-format on

// The rotor relations of a generator's steady state, which only the initial
// network evaluates (its generator rows carry the rotor states).
constexpr bool isRotorRelation(Op op) {
    return op == Op::generatorQFlux || op == Op::generatorDFlux || op == Op::generatorPSIppq ||
           op == Op::generatorPSIppd || op == Op::generatorPSIpp || op == Op::generatorD ||
           op == Op::generatorQ;
}

struct OpName {
    const char* text;
    Op op;
    Component component;
};

// The operation texts of the data. An operation that is a torn step in one
// place and a residual in another (the wye load's power forms, the
// transformers' equations) is the same equation: the step stores what the
// residual compares.
inline constexpr OpName kOpNames[] = {
    {"load.v", Op::loadV, Component::load},
    {"load.kP", Op::loadKP, Component::load},
    {"load.kI", Op::loadKI, Component::load},
    {"load.real", Op::loadReal, Component::load},
    {"load.imag", Op::loadImag, Component::load},
    {"balance", Op::balance, Component::balance},
    {"shunt.ir", Op::shuntIr, Component::shunt},
    {"shunt.ii", Op::shuntIi, Component::shunt},
    {"fault.ir", Op::faultIr, Component::fault},
    {"fault.ii", Op::faultIi, Component::fault},
    {"line.n.imag", Op::lineNImag, Component::line},
    {"line.n.real", Op::lineNReal, Component::line},
    {"line.p.imag", Op::linePImag, Component::line},
    {"line.p.real", Op::linePReal, Component::line},
    {"transformer.n.ii", Op::transformerNIi, Component::transformer},
    {"transformer.n.ir", Op::transformerNIr, Component::transformer},
    {"transformer.v2.vi", Op::transformerV2Vi, Component::transformer},
    {"transformer.v2.vr", Op::transformerV2Vr, Component::transformer},
    {"transformer.residual.ii", Op::transformerResidualIi, Component::transformer},
    {"transformer.residual.ir", Op::transformerResidualIr, Component::transformer},
    {"transformer.residual.vi", Op::transformerResidualVi, Component::transformer},
    {"transformer.residual.vr", Op::transformerResidualVr, Component::transformer},
    {"generator.p.ir", Op::generatorPIr, Component::generator},
    {"generator.p.ii", Op::generatorPIi, Component::generator},
    {"generator.PSIq", Op::generatorPSIq, Component::generator},
    {"generator.ud", Op::generatorUd, Component::generator},
    {"generator.PSId", Op::generatorPSId, Component::generator},
    {"generator.uq", Op::generatorUq, Component::generator},
    {"generator.bus.vi", Op::generatorBusVi, Component::generator},
    {"generator.bus.vr", Op::generatorBusVr, Component::generator},
    {"generator.q.flux", Op::generatorQFlux, Component::generator},
    {"generator.d.flux", Op::generatorDFlux, Component::generator},
    {"generator.PSIppq", Op::generatorPSIppq, Component::generator},
    {"generator.PSIppd", Op::generatorPSIppd, Component::generator},
    {"generator.PSIpp", Op::generatorPSIpp, Component::generator},
    {"generator.d", Op::generatorD, Component::generator},
    {"generator.q", Op::generatorQ, Component::generator},
    {"transformer3ph.current", Op::transformer3phCurrent, Component::transformer3ph},
    {"transformer3ph.residual", Op::transformer3phResidual, Component::transformer3ph},
    {"wye.V", Op::wyeV, Component::phase},
    {"wye.V2", Op::wyeV2, Component::phase},
    {"wye.Coef", Op::wyeCoef, Component::phase},
    {"wye.CoefInEffect", Op::wyeCoefInEffect, Component::phase},
    {"wye.P.power", Op::wyePPower, Component::phase},
    {"wye.Q.power", Op::wyeQPower, Component::phase},
    {"wye.P.current", Op::wyePCurrent, Component::phase},
    {"wye.Q.current", Op::wyeQCurrent, Component::phase},
    {"line3ph.load.ir", Op::line3phLoadIr, Component::phase},
    {"line3ph.load.ii", Op::line3phLoadIi, Component::phase},
    {"line3ph.transformer.ir", Op::line3phTransformerIr, Component::phase},
    {"line3ph.transformer.ii", Op::line3phTransformerIi, Component::phase},
    {"line3ph.input.ir", Op::line3phInputIr, Component::phase},
};

// One equation of the function: the operation, the row of its instance and,
// for a two-winding transformer, its first held relation (-1 otherwise).
struct Step {
    Op op = Op::invalid;
    int row = -1;
    int held = -1;
};

// The row of the instance `name` (rows with a field `name`; the phase rows
// are named by `phase`).
template <class Row, std::size_t N>
constexpr int rowNamed(const Row (&rows)[N], const char* name) {
    for (std::size_t i = 0; i < N; ++i)
        if (sameText(rows[i].name, name)) return static_cast<int>(i);
    return -1;
}
template <class Row, std::size_t N>
constexpr int phaseNamed(const Row (&rows)[N], const char* name) {
    for (std::size_t i = 0; i < N; ++i)
        if (sameText(rows[i].phase, name)) return static_cast<int>(i);
    return -1;
}

template <class Net>
constexpr int instanceRow(Component component, const char* name) {
    switch (component) {
        case Component::load: return rowNamed(Net::loads, name);
        case Component::balance: return rowNamed(Net::balances, name);
        case Component::shunt: return rowNamed(Net::shunts, name);
        case Component::fault: return rowNamed(Net::faults, name);
        case Component::line: return rowNamed(Net::lines, name);
        case Component::transformer: return rowNamed(Net::transformers, name);
        case Component::generator: return rowNamed(Net::generators, name);
        case Component::transformer3ph: return rowNamed(Net::transformer3ph, name);
        case Component::phase: return phaseNamed(Net::phases, name);
    }
    return -1;
}

// The held relations an equation owns (the two-winding transformers only).
template <class Net>
constexpr int heldRelationsOf(Op op, int row) {
    switch (op) {
        case Op::transformerNIi:
        case Op::transformerNIr:
        case Op::transformerResidualIi:
        case Op::transformerResidualIr: return kHeldRatiosOfCurrent;
        case Op::transformerV2Vi:
        case Op::transformerV2Vr:
        case Op::transformerResidualVi:
        case Op::transformerResidualVr: return heldRatiosOfVoltage(Net::transformers[row]);
        default: return 0;
    }
}

template <class Net>
constexpr Step resolve(const char* opText, const char* instance, int& nextHeld) {
    Step step;
    for (const OpName& name : kOpNames) {
        if (!sameText(name.text, opText)) continue;
        step.op = name.op;
        step.row = instanceRow<Net>(name.component, instance);
        const int held = step.row < 0 ? 0 : heldRelationsOf<Net>(step.op, step.row);
        if (held > 0) {
            step.held = nextHeld;
            nextHeld += held;
        }
    }
    return step;
}

// Both programs of a function, resolved together so that the held relations
// are numbered in the order in which the function meets them (torn steps,
// then residuals).
template <std::size_t TornCount, std::size_t ResidualCount>
struct Program {
    std::array<Step, TornCount> torn{};
    std::array<Step, ResidualCount> residuals{};
    int heldRelations = 0;
};

// From the first TornCount rows of `torn` and the ResidualCount rows of
// `residuals`, both with the text fields `op` and `instance`.
template <class Net, std::size_t TornCount, std::size_t ResidualCount, class TornRow,
          class ResidualRow>
constexpr Program<TornCount, ResidualCount> compileProgram(const TornRow* torn,
                                                           const ResidualRow* residuals) {
    Program<TornCount, ResidualCount> program;
    int nextHeld = 0;
    for (std::size_t i = 0; i < TornCount; ++i)
        program.torn[i] = resolve<Net>(torn[i].op, torn[i].instance, nextHeld);
    for (std::size_t k = 0; k < ResidualCount; ++k)
        program.residuals[k] = resolve<Net>(residuals[k].op, residuals[k].instance, nextHeld);
    program.heldRelations = nextHeld;
    return program;
}

template <std::size_t TornCount, std::size_t ResidualCount>
constexpr bool isValid(const Program<TornCount, ResidualCount>& program) {
    for (const Step& s : program.torn)
        if (s.op == Op::invalid || s.row < 0) return false;
    for (const Step& s : program.residuals)
        if (s.op == Op::invalid || s.row < 0) return false;
    return true;
}

}  // namespace ieee14::network
