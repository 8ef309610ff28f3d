// Bindings of the three-phase line's real 6x6 matrices and of the
// three-phase transformer's admittance coefficients.
#include <cstdint>

#include "InstanceTables.h"
#include "Kernel/c_runtime/BaseArray.h"
#include "Kernel/c_runtime/CheckedMath.h"
#include "ModelVariables.h"
#include "model/ieee14/src/bindings/BindingFamilies.h"
#include "model/ieee14/src/components/ThreePhaseTransformer.h"
#include "model/ieee14/src/functions/ModelConstants.h"
#include "model/ieee14/src/functions/ModelFunctions.h"

namespace ieee14::bindings {
namespace {

using namespace ieee14::tables;

// ---------------------------------------------------------------------------
// line_3Ph1: element (p, q) = g + jb of a complex phase matrix is the real
// block [[g, -b], [b, g]] at rows 2p-1, 2p and columns 2q-1, 2q. Each row of
// the table is one element of the 6x6 matrices, at block position (r, c):
//   Y_ser = real form of Gser + j Bser, Y_sht = that of j Bsht (its block
//   diagonal is given), A = Y_ser + Y_sht with 2^-53 added to the
//   conductances, B = -Y_ser.
// ---------------------------------------------------------------------------

using LineRow = line3ph_elements_row;

enum LineKind { kY_ser, kY_sht, kA, kB, kLineKinds };

constexpr ParameterIndex LineRow::*kLineTargets[kLineKinds] = {&LineRow::Y_ser, &LineRow::Y_sht,
                                                               &LineRow::A, &LineRow::B};

double lineElement(const LineRow& e, int kind) {
    const double G = par(e.G);
    const double B = par(e.Bser);
    if (e.r == e.c) {  // conductance entries
        switch (kind) {
            case kY_ser: return G;
            case kA: return kSmall + G;
            default: return -G;
        }
    }
    const double Bsht = par(e.Bsht);
    if (e.r == 0) {  // upper right: -b
        switch (kind) {
            case kY_ser: return -B;
            case kY_sht: return -Bsht;
            case kA: return -B - Bsht;
            default: return B;
        }
    }
    switch (kind) {  // lower left: b
        case kY_ser: return B;
        case kY_sht: return Bsht;
        case kA: return B + Bsht;
        default: return -B;
    }
}

// ---------------------------------------------------------------------------
// The three-phase transformer: every coefficient calls the connection-type
// function anew and takes its column of the row.
// ---------------------------------------------------------------------------

double transformerCoefficient(const transformer3ph_coefficients_row& row) {
    return threePhaseTransformerAdmittance(kTransformer3ph, row.column);
}

}  // namespace

const Family kThreePhaseLine = {
    "three-phase line", [] { return line3ph_elements_count * kLineKinds; },
    [](std::size_t i) { return line3ph_elements[i / kLineKinds].*kLineTargets[i % kLineKinds]; },
    [](std::size_t i, ParameterIndex* out) {
        const LineRow& e = line3ph_elements[i / kLineKinds];
        out[0] = e.G;
        out[1] = e.Bser;
        out[2] = e.Bsht;
        return 3;
    },
    [](std::size_t i) {
        return lineElement(line3ph_elements[i / kLineKinds], static_cast<int>(i % kLineKinds));
    }};

const Family kThreePhaseTransformer = {
    "three-phase transformer", [] { return transformer3ph_coefficients_count; },
    [](std::size_t i) { return transformer3ph_coefficients[i].target; },
    [](std::size_t, ParameterIndex* out) {
        int n = 0;
        for (ParameterIndex p : connectionParameters(kTransformer3ph)) out[n++] = p;
        return n;
    },
    [](std::size_t i) { return transformerCoefficient(transformer3ph_coefficients[i]); }};

}  // namespace ieee14::bindings
