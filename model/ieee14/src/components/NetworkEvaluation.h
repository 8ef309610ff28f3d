// The equations that the initial and the ODE network share, run by the steps
// of a compiled program (NetworkProgram.h) over the table set `Net`: each
// operation calls the routine of its component type on the step's row. The
// held relations of the two-winding transformers live with the caller
// (`relations`, numbered by the program).
#pragma once

#include <type_traits>

#include "model/ieee14/src/components/BusNodes.h"
#include "model/ieee14/src/components/ConstantLoads.h"
#include "model/ieee14/src/components/GeneratorTerminals.h"
#include "model/ieee14/src/components/NetworkLines.h"
#include "model/ieee14/src/components/NetworkProgram.h"
#include "model/ieee14/src/components/ThreePhaseLineWyeLoad.h"
#include "model/ieee14/src/components/ThreePhaseTransformer.h"
#include "model/ieee14/src/components/TwoWindingTransformers.h"
#include "model/ieee14/src/setup/ModelAccess.h"

namespace ieee14::network {

// Dispatches the steps of a compiled network program to the component routines: the operation code
// picks the routine, and the step's row picks the instance in the tables of `Net`. Torn steps
// assign model variables, while residuals hand back a number and leave the storing to the caller.
// The struct has no data of its own, so results pass between steps through the model's variables,
// and the relation flags stay in the caller's array. Both functions return false for an operation
// they do not handle, which lets a network add its own equations around the shared ones.
template <class Net>
struct NetworkEvaluation {
    // Runs a torn step; false when its operation is none of the shared ones.
    static bool tornStep(const Step& s, bool* relations) {
        // The row is zero-based and is used as an index without a check. A step that failed to
        // resolve carries row -1, so the program must have passed isValid first.
        const int r = s.row;
        // Points at the first relation the step owns; a transformer equation may own several in a
        // row. With held = 4 the routine gets relations + 4. The array therefore needs at least
        // the program's heldRelations entries.
        bool* held = s.held >= 0 ? relations + s.held : nullptr;
        const auto line3ph = threePhaseLine();
        switch (s.op) {
            case Op::loadV: loadVoltageMagnitude(Net::loads[r]); return true;
            case Op::loadKP: loadPowerFactor(Net::loads[r]); return true;
            case Op::loadKI: loadCurrentFactor(Net::loads[r]); return true;
            case Op::balance: busCurrentBalance(Net::balances[r]); return true;
            case Op::shuntIr: shuntCurrent(Net::shunts[r], false); return true;
            case Op::shuntIi: shuntCurrent(Net::shunts[r], true); return true;
            case Op::faultIr: faultCurrent(Net::faults[r], false); return true;
            case Op::faultIi: faultCurrent(Net::faults[r], true); return true;
            // The flag that follows the row selects the component: true goes with the imaginary
            // variable n_ii, false with the real n_ir. Swapping one without the other would store
            // the wrong part.
            case Op::transformerNIi:
                var(Net::transformers[r].n_ii) = windingCurrent(Net::transformers[r], true, held);
                return true;
            case Op::transformerNIr:
                var(Net::transformers[r].n_ir) = windingCurrent(Net::transformers[r], false, held);
                return true;
            // The second flag is false here because the step needs the voltage itself; residual()
            // passes true to the same routine.
            case Op::transformerV2Vi:
                var(Net::transformers[r].vi2) =
                    windingVoltage(Net::transformers[r], true, false, held);
                return true;
            case Op::transformerV2Vr:
                var(Net::transformers[r].vr2) =
                    windingVoltage(Net::transformers[r], false, false, held);
                return true;
            case Op::generatorPIr: generatorPinCurrent(Net::generators[r], false); return true;
            case Op::generatorPIi: generatorPinCurrent(Net::generators[r], true); return true;
            case Op::generatorPSIq: generatorPSIq(Net::generators[r]); return true;
            case Op::generatorUd: generatorUd(Net::generators[r]); return true;
            case Op::generatorPSId: generatorPSId(Net::generators[r]); return true;
            case Op::generatorUq: generatorUq(Net::generators[r]); return true;
            case Op::generatorBusVi: generatorBusVoltage(Net::generators[r], true); return true;
            case Op::generatorBusVr: generatorBusVoltage(Net::generators[r], false); return true;
            // The returned value is dropped here, while residual() uses the result of the same
            // routine as its value.
            case Op::transformer3phCurrent:
                threePhaseTransformerEquation(kTransformer3ph, Net::transformer3ph[r]);
                return true;
            case Op::wyeV: wyeMagnitude(Net::phases[r]); return true;
            case Op::wyeV2: wyeMagnitudeSquared(Net::phases[r]); return true;
            case Op::wyeCoef: wyeZipFactor(Net::phases[r]); return true;
            // This routine takes the whole phase table and a phase number counted from 1, unlike
            // its neighbours, which take a single row. Row 0 is phase 1.
            case Op::wyeCoefInEffect: wyeFactorInEffect(Net::phases, r + 1); return true;
            // The wye power and current codes are handled in residual() too. Whether P and Q are
            // assigned or compared depends on which of the program's two lists holds the step.
            case Op::wyePPower:
                var(Net::phases[r].P) = wyePowerForm(Net::phases[r], false);
                return true;
            case Op::wyeQPower:
                var(Net::phases[r].Q) = wyePowerForm(Net::phases[r], true);
                return true;
            case Op::wyePCurrent:
                var(Net::phases[r].P) = wyeCurrentForm(Net::phases[r], false);
                return true;
            case Op::wyeQCurrent:
                var(Net::phases[r].Q) = wyeCurrentForm(Net::phases[r], true);
                return true;
            // The line numbers its phases from 1 but the table is indexed from 0: row 2 calls
            // loadCurrent(3, false) and stores into phases[2].ir.
            case Op::line3phLoadIr:
                var(Net::phases[r].ir) = line3ph.loadCurrent(r + 1, false);
                return true;
            case Op::line3phLoadIi:
                var(Net::phases[r].ii) = line3ph.loadCurrent(r + 1, true);
                return true;
            case Op::line3phTransformerIr:
                var(Net::phases[r].trafo_ir) = line3ph.transformerCurrent(r + 1, false);
                return true;
            case Op::line3phTransformerIi:
                var(Net::phases[r].trafo_ii) = line3ph.transformerCurrent(r + 1, true);
                return true;
            // The generators' rotor relations end up here, since they belong to the initial
            // network alone. Nothing has been written at this point, so the caller can still
            // evaluate the step itself.
            default: return false;
        }
    }

    // Evaluates a residual into `value`; false when its operation is none of
    // the shared ones.
    static bool residual(const Step& s, bool* relations, double& value) {
        const int r = s.row;
        // Numbering continues from the torn steps: if those own 6 relations, the first residual
        // that owns any starts at 6. Both functions must therefore get the same array.
        bool* held = s.held >= 0 ? relations + s.held : nullptr;
        switch (s.op) {
            case Op::lineNImag: value = lineResidual(Net::lines[r], LineEnd::n, true); return true;
            case Op::lineNReal: value = lineResidual(Net::lines[r], LineEnd::n, false); return true;
            case Op::linePImag: value = lineResidual(Net::lines[r], LineEnd::p, true); return true;
            case Op::linePReal: value = lineResidual(Net::lines[r], LineEnd::p, false); return true;
            case Op::loadReal: value = loadPowerResidual(Net::loads[r], false); return true;
            case Op::loadImag: value = loadPowerResidual(Net::loads[r], true); return true;
            case Op::transformerResidualIi:
                value = windingCurrentResidual(Net::transformers[r], true, held);
                return true;
            case Op::transformerResidualIr:
                value = windingCurrentResidual(Net::transformers[r], false, held);
                return true;
            case Op::transformerResidualVi:
                value = windingVoltage(Net::transformers[r], true, true, held);
                return true;
            case Op::transformerResidualVr:
                value = windingVoltage(Net::transformers[r], false, true, held);
                return true;
            // The row alone tells the routine which equation to evaluate, as in the torn step.
            case Op::transformer3phResidual:
                value = threePhaseTransformerEquation(kTransformer3ph, Net::transformer3ph[r]);
                return true;
            case Op::wyePPower: value = wyePowerFormResidual(Net::phases[r], false); return true;
            case Op::wyeQPower: value = wyePowerFormResidual(Net::phases[r], true); return true;
            case Op::wyePCurrent:
                value = wyeCurrentFormResidual(Net::phases[r], false);
                return true;
            case Op::wyeQCurrent: value = wyeCurrentFormResidual(Net::phases[r], true); return true;
            case Op::line3phInputIr:
                value = threePhaseLine().inputCurrentResidual(r + 1);
                return true;
            // `value` is left as it was, so the caller must not read it after a false return.
            default: return false;
        }
    }

private:
    // Indexing a table yields a reference to a const row. The reference is removed before the
    // const, because remove_cv does nothing to a reference type: const Row& becomes const Row,
    // then Row.
    static auto threePhaseLine() {
        return ThreePhaseLine<
            std::remove_cv_t<std::remove_reference_t<decltype(Net::line3ph_elements[0])>>,
            std::remove_cv_t<std::remove_reference_t<decltype(Net::phases[0])>>>(
            Net::line3ph_elements, Net::phases);
    }
};

}  // namespace ieee14::network
