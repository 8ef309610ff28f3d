// What the equations of a network read: for every operation of the shared
// program (NetworkProgram.h), the variables of its row that can be unknowns of
// a network system (the buses' voltages, the currents, the generators'
// terminal and flux variables, the loads' magnitudes and factors, the wye
// load's quantities), as the routines of NetworkEvaluation.h read them, over
// every branch a routine can take (an open line reads its currents, a closed
// one its voltages too; the fault reads the bus voltage whether it is on or
// not). Parameters, switches and common subexpressions are fixed during a
// solve and left out. A network's Jacobian pattern is derived from this
// (NetworkSparsity.h); change an equation's reads here with the equation.
//
// emit(key) receives the variable's key (variableKey) once per read.
#pragma once

#include "ModelVariables.h"
#include "model/ieee14/src/components/NetworkProgram.h"

namespace ieee14::network {

// Algebraics, states and parameters in one index space.
inline constexpr int kVariableKeyCount = kAlgebraicCount + kStateCount + kParameterCount;
constexpr int variableKey(AlgebraicIndex a) {
    return a.i < 0 ? -1 : a.i;
}
constexpr int variableKey(StateIndex s) {
    return s.i < 0 ? -1 : kAlgebraicCount + s.i;
}
constexpr int variableKey(ParameterIndex p) {
    return p.i < 0 ? -1 : kAlgebraicCount + kStateCount + p.i;
}

// The key of a load's voltage magnitude (an algebraic, or a parameter).
template <class Load>
constexpr int loadMagnitudeKey(const Load& load) {
    return load.v.i >= 0 ? variableKey(load.v) : variableKey(load.v_param);
}

template <class Emit, class... Index>
constexpr void reads(Emit& emit, Index... variables) {
    (emit(variableKey(variables)), ...);
}

template <class Net>
struct NetworkReads {
    // The reads of a torn step; false when its operation is none of the
    // shared ones.
    template <class Emit>
    static constexpr bool tornStep(const Step& s, Emit& emit) {
        const int r = s.row;
        switch (s.op) {
            case Op::loadV: reads(emit, Net::loads[r].vi, Net::loads[r].vr); return true;
            case Op::loadKP:
            case Op::loadKI: emit(loadMagnitudeKey(Net::loads[r])); return true;
            case Op::balance: {
                const auto& b = Net::balances[r];
                reads(emit, b.term1, b.term2, b.term3, b.term4, b.term5, b.term6);
                return true;
            }
            case Op::shuntIr:
            case Op::shuntIi: reads(emit, Net::shunts[r].vr, Net::shunts[r].vi); return true;
            case Op::faultIr:
            case Op::faultIi: reads(emit, Net::faults[r].vr, Net::faults[r].vi); return true;
            case Op::transformerNIi:
            case Op::transformerNIr: windingCurrentReads(Net::transformers[r], emit); return true;
            case Op::transformerV2Vi:
            case Op::transformerV2Vr: windingVoltageReads(Net::transformers[r], emit); return true;
            case Op::generatorPIr:
            case Op::generatorPIi:
                reads(emit, Net::generators[r].id, Net::generators[r].iq);
                return true;
            case Op::generatorPSIq:
                reads(emit, Net::generators[r].iq, Net::generators[r].PSIppq);
                return true;
            case Op::generatorUd:
                reads(emit, Net::generators[r].id, Net::generators[r].PSIq);
                return true;
            case Op::generatorPSId:
                reads(emit, Net::generators[r].PSIppd, Net::generators[r].id);
                return true;
            case Op::generatorUq:
                reads(emit, Net::generators[r].PSId, Net::generators[r].iq);
                return true;
            case Op::generatorBusVi:
            case Op::generatorBusVr:
                reads(emit, Net::generators[r].uq, Net::generators[r].ud);
                return true;
            case Op::transformer3phCurrent:
                transformer3phReads(Net::transformer3ph[r], emit);
                return true;
            case Op::wyeV: reads(emit, Net::phases[r].vi, Net::phases[r].vr); return true;
            case Op::wyeV2: reads(emit, Net::phases[r].V); return true;
            case Op::wyeCoef: reads(emit, Net::phases[r].V, Net::phases[r].V2); return true;
            case Op::wyeCoefInEffect:
                for (const auto& phase : Net::phases) reads(emit, phase.Coef);
                return true;
            case Op::wyePPower:
            case Op::wyeQPower: reads(emit, Net::phases[r].CoefInEffect); return true;
            case Op::wyePCurrent:
            case Op::wyeQCurrent: wyeCurrentReads(Net::phases[r], emit); return true;
            case Op::line3phLoadIr:
            case Op::line3phLoadIi:
            case Op::line3phTransformerIr:
            case Op::line3phTransformerIi: threePhaseLineReads(emit); return true;
            default: return false;
        }
    }

    // The reads of a residual; false when its operation is none of the
    // shared ones.
    template <class Emit>
    static constexpr bool residual(const Step& s, Emit& emit) {
        const int r = s.row;
        switch (s.op) {
            case Op::lineNImag:
            case Op::lineNReal:
            case Op::linePImag:
            case Op::linePReal: {
                const auto& l = Net::lines[r];
                const bool atN = s.op == Op::lineNImag || s.op == Op::lineNReal;
                if (atN)
                    reads(emit, l.n_ir, l.n_ii);
                else
                    reads(emit, l.p_ir, l.p_ii);
                reads(emit, l.n_vr, l.n_vi, l.p_vr, l.p_vi);
                return true;
            }
            case Op::loadReal:
            case Op::loadImag: {
                const auto& l = Net::loads[r];
                emit(loadMagnitudeKey(l));
                reads(emit, l.kI, l.kP, l.vr, l.vi, l.ir, l.ii);
                return true;
            }
            case Op::transformerResidualIi:
            case Op::transformerResidualIr: {
                const auto& t = Net::transformers[r];
                windingCurrentReads(t, emit);
                reads(emit, s.op == Op::transformerResidualIi ? t.n_ii : t.n_ir);
                return true;
            }
            case Op::transformerResidualVi:
            case Op::transformerResidualVr: {
                const auto& t = Net::transformers[r];
                windingVoltageReads(t, emit);
                reads(emit, s.op == Op::transformerResidualVi ? t.vi2 : t.vr2);
                return true;
            }
            case Op::transformer3phResidual:
                transformer3phReads(Net::transformer3ph[r], emit);
                return true;
            case Op::wyePPower:
            case Op::wyeQPower:
                reads(emit, s.op == Op::wyePPower ? Net::phases[r].P : Net::phases[r].Q,
                      Net::phases[r].CoefInEffect);
                return true;
            case Op::wyePCurrent:
            case Op::wyeQCurrent:
                wyeCurrentReads(Net::phases[r], emit);
                reads(emit, s.op == Op::wyePCurrent ? Net::phases[r].P : Net::phases[r].Q);
                return true;
            case Op::line3phInputIr:
                threePhaseLineReads(emit);
                reads(emit, Net::phases[r].trafo_ir);
                return true;
            default: return false;
        }
    }

private:
    // The winding-1 current and voltage of the series current.
    template <class Transformer, class Emit>
    static constexpr void windingCurrentReads(const Transformer& t, Emit& emit) {
        reads(emit, t.vr1, t.vi1);
        if (t.p_ir.i >= 0)
            reads(emit, t.p_ir, t.p_ii);
        else
            reads(emit, t.gen_ir, t.gen_ii);
    }
    template <class Transformer, class Emit>
    static constexpr void windingVoltageReads(const Transformer& t, Emit& emit) {
        reads(emit, t.vr1, t.vi1, t.n_ir, t.n_ii);
    }
    template <class Equation, class Emit>
    static constexpr void transformer3phReads(const Equation& e, Emit& emit) {
        reads(emit, e.current, e.voltage1, e.voltage2, e.voltage3, e.voltage4, e.voltage5,
              e.voltage6, e.voltage7, e.voltage8);
    }
    template <class Phase, class Emit>
    static constexpr void wyeCurrentReads(const Phase& p, Emit& emit) {
        reads(emit, p.vr, p.vi, p.ir, p.ii);
    }
    // Every current of the three-phase line reads both ends of all phases.
    template <class Emit>
    static constexpr void threePhaseLineReads(Emit& emit) {
        for (const auto& phase : Net::phases)
            reads(emit, phase.in_r, phase.in_i, phase.vr, phase.vi);
    }
};

// The reads of the rotor relations of a generator's steady state (the initial
// network's generator rows).
template <class Gen, class Emit>
constexpr bool rotorRelationReads(Op op, const Gen& g, Emit& emit) {
    switch (op) {
        case Op::generatorQFlux:
            if (g.computes_Epd)
                reads(emit, g.PSIkq, g.iq);
            else
                reads(emit, g.iq, g.Epd);
            return true;
        case Op::generatorDFlux:
            if (g.computes_PSIkd)
                reads(emit, g.id, g.Epq);
            else
                reads(emit, g.PSIkd, g.id);
            return true;
        case Op::generatorPSIppq: reads(emit, g.Epd, g.PSIkq); return true;
        case Op::generatorPSIppd: reads(emit, g.Epq, g.PSIkd); return true;
        case Op::generatorPSIpp: reads(emit, g.PSIppd, g.PSIppq); return true;
        case Op::generatorD:
            reads(emit, g.id, g.Epq, g.PSIkd, g.XadIfd, g.PSIppd, g.PSIpp);
            return true;
        case Op::generatorQ:
            reads(emit, g.iq, g.Epd, g.PSIppq, g.PSIkq, g.XaqIlq, g.PSIpp);
            return true;
        default: return false;
    }
}

}  // namespace ieee14::network
