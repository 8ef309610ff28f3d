// The order of evaluation of the initial network's residual function, read
// from the data at compile time: every torn step (the continuous vector's
// positions 0 to 175, data/tables/initnet_continuous.csv) and every residual
// (data/tables/initnet_residuals.csv) names its equation by an operation text
// and the instance it belongs to. Here each is resolved to an operation code
// and the row of its component table; an unknown operation or instance stops
// the build.
#pragma once

#include <array>
#include <cstddef>

#include "InstanceTables.h"
#include "model/ieee14/src/components/TwoWindingTransformers.h"
#include "model/ieee14/src/setup/ModelAccess.h"

namespace ieee14::initnet {

constexpr std::size_t kIterationCount = 110;
constexpr std::size_t kTornCount = 176;
constexpr std::size_t kContinuousCount = kTornCount + kIterationCount;
constexpr std::size_t kDiscreteCount = 22;
constexpr int kHeldRelationCount = 56;

// The component table an operation's instance is looked up in.
enum class Component { load, balance, shunt, fault, line, transformer, generator, transformer3ph, phase };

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
    transformerResidualVi, transformerResidualVr,
    // generators
    generatorPIr, generatorPIi, generatorQFlux, generatorDFlux, generatorPSIppq, generatorPSIq,
    generatorUd, generatorPSIppd, generatorPSId, generatorUq, generatorBusVi, generatorBusVr,
    generatorPSIpp, generatorD, generatorQ,
    // three-phase transformer
    transformer3phCurrent, transformer3phResidual,
    // wye load
    wyeV, wyeV2, wyeCoef, wyeCoefInEffect, wyePPower, wyeQPower, wyePCurrent, wyeQCurrent,
    // three-phase line
    line3phLoadIr, line3phLoadIi, line3phTransformerIr, line3phTransformerIi, line3phInputIr,
};

struct OpName {
    const char* text;
    Op op;
    Component component;
};

// The operation texts of the data. The wye load's power forms name a torn
// step in the continuous vector and the residual of the form in the
// residual table.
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
    {"transformer.residual.vi", Op::transformerResidualVi, Component::transformer},
    {"transformer.residual.vr", Op::transformerResidualVr, Component::transformer},
    {"generator.p.ir", Op::generatorPIr, Component::generator},
    {"generator.p.ii", Op::generatorPIi, Component::generator},
    {"generator.q.flux", Op::generatorQFlux, Component::generator},
    {"generator.d.flux", Op::generatorDFlux, Component::generator},
    {"generator.PSIppq", Op::generatorPSIppq, Component::generator},
    {"generator.PSIq", Op::generatorPSIq, Component::generator},
    {"generator.ud", Op::generatorUd, Component::generator},
    {"generator.PSIppd", Op::generatorPSIppd, Component::generator},
    {"generator.PSId", Op::generatorPSId, Component::generator},
    {"generator.uq", Op::generatorUq, Component::generator},
    {"generator.bus.vi", Op::generatorBusVi, Component::generator},
    {"generator.bus.vr", Op::generatorBusVr, Component::generator},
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

constexpr bool sameText(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

template <class Row, std::size_t N, class Key>
constexpr int rowNamed(const Row (&rows)[N], std::size_t count, Key key, const char* name) {
    for (std::size_t i = 0; i < count; ++i)
        if (sameText(rows[i].*key, name)) return static_cast<int>(i);
    return -1;
}

constexpr int instanceRow(Component component, const char* name) {
    using namespace tables;
    switch (component) {
        case Component::load: return rowNamed(initnet_loads, initnet_loads_count, &initnet_loads_row::name, name);
        case Component::balance: return rowNamed(initnet_balances, initnet_balances_count, &initnet_balances_row::name, name);
        case Component::shunt: return rowNamed(initnet_shunts, initnet_shunts_count, &initnet_shunts_row::name, name);
        case Component::fault: return rowNamed(initnet_faults, initnet_faults_count, &initnet_faults_row::name, name);
        case Component::line: return rowNamed(initnet_lines, initnet_lines_count, &initnet_lines_row::name, name);
        case Component::transformer: return rowNamed(initnet_transformers, initnet_transformers_count, &initnet_transformers_row::name, name);
        case Component::generator: return rowNamed(initnet_generators, initnet_generators_count, &initnet_generators_row::name, name);
        case Component::transformer3ph: return rowNamed(initnet_transformer3ph_equations, initnet_transformer3ph_equations_count, &initnet_transformer3ph_equations_row::name, name);
        case Component::phase: return rowNamed(initnet_wye_phases, initnet_wye_phases_count, &initnet_wye_phases_row::phase, name);
    }
    return -1;
}

// The held relations an equation owns (the two-winding transformers only).
constexpr int heldRelationsOf(Op op, int row) {
    switch (op) {
        case Op::transformerNIi:
        case Op::transformerNIr: return kHeldRatiosOfCurrent;
        case Op::transformerV2Vi:
        case Op::transformerV2Vr:
        case Op::transformerResidualVi:
        case Op::transformerResidualVr: return heldRatiosOfVoltage(tables::initnet_transformers[row]);
        default: return 0;
    }
}

constexpr Step resolve(const char* opText, const char* instance, int& nextHeld) {
    Step step;
    for (const OpName& name : kOpNames) {
        if (!sameText(name.text, opText)) continue;
        step.op = name.op;
        step.row = instanceRow(name.component, instance);
        const int held = step.row < 0 ? 0 : heldRelationsOf(step.op, step.row);
        if (held > 0) {
            step.held = nextHeld;
            nextHeld += held;
        }
    }
    return step;
}

// Both programs, resolved together so that the held relations are numbered
// in the order in which the function meets them (torn steps, then residuals).
struct Program {
    std::array<Step, kTornCount> torn{};
    std::array<Step, kIterationCount> residuals{};
    int heldRelations = 0;
};

constexpr Program compileProgram() {
    Program program;
    int nextHeld = 0;
    for (std::size_t i = 0; i < kTornCount; ++i) {
        const auto& row = tables::initnet_continuous[i];
        program.torn[i] = resolve(row.op, row.instance, nextHeld);
    }
    for (std::size_t k = 0; k < kIterationCount; ++k) {
        const auto& row = tables::initnet_residuals[k];
        program.residuals[k] = resolve(row.op, row.instance, nextHeld);
    }
    program.heldRelations = nextHeld;
    return program;
}

constexpr bool isValid(const Program& program) {
    for (const Step& s : program.torn)
        if (s.op == Op::invalid || s.row < 0) return false;
    for (const Step& s : program.residuals)
        if (s.op == Op::invalid || s.row < 0) return false;
    return program.heldRelations == kHeldRelationCount;
}

// The layout of the tables the program is read from.
constexpr bool tablesInOrder() {
    if (tables::initnet_continuous_count != kContinuousCount) return false;
    if (tables::initnet_residuals_count != kIterationCount) return false;
    for (std::size_t i = 0; i < kContinuousCount; ++i) {
        const auto& row = tables::initnet_continuous[i];
        if (row.position != static_cast<int>(i)) return false;
        if ((row.op[0] != '\0') != (i < kTornCount)) return false;
    }
    for (std::size_t k = 0; k < kIterationCount; ++k)
        if (tables::initnet_residuals[k].index != static_cast<int>(k)) return false;
    return true;
}

static_assert(tablesInOrder(), "the initial network's tables are out of order");

inline constexpr Program kProgram = compileProgram();

static_assert(isValid(kProgram), "an operation or instance of the initial network is unknown");

// The variable of a position of the continuous vector.
inline double& continuousSlot(std::size_t position) {
    const auto& row = tables::initnet_continuous[position];
    if (row.alg.i >= 0) return var(row.alg);
    if (row.state.i >= 0) return var(row.state);
    return var(row.param);
}

}  // namespace ieee14::initnet
