#include "model/ieee14/src/components/ThreePhaseTransformer.h"

#include <array>
#include <cstddef>
#include <cstring>

#include "Kernel/c_runtime/BaseArray.h"
#include "Kernel/c_runtime/CheckedMath.h"
#include "model/ieee14/src/functions/ModelFunctions.h"

namespace ieee14 {

namespace {

// The connection-type function depends on the transformer's parameters
// alone: its row is kept with the parameters it was computed from, per
// transformer, and computed anew when any of them changed (compared bit for
// bit), so that every element read between parameter changes is the
// function's own.
struct AdmittanceRow {
    static constexpr std::size_t kParameters = kConnectionParameterCount;
    static constexpr std::size_t kCapacity = 64;
    bool valid = false;
    double parameters[kParameters];
    std::size_t sizes[2];
    double values[kCapacity];
};
AdmittanceRow keptRows[tables::transformer3ph_count];

void readParameters(const tables::transformer3ph_row& t, double (&p)[AdmittanceRow::kParameters]) {
    const std::array<ParameterIndex, AdmittanceRow::kParameters> indices = connectionParameters(t);
    for (std::size_t k = 0; k < AdmittanceRow::kParameters; ++k) p[k] = var(indices[k]);
}

BaseArray connectionTypeRow(const tables::transformer3ph_row& t) {
    // Y012: the sequence admittances Y0, Y1, Y2 on the diagonal of a complex
    // 3x3 matrix, row by row in pairs (G, B).
    const ParameterIndex G[3] = {t.G_0, t.G_1, t.G_2}, B[3] = {t.B_0, t.B_1, t.B_2};
    double y[18] = {};
    for (int k = 0; k < 3; ++k) {
        y[8 * k] = var(G[k]);
        y[8 * k + 1] = var(B[k]);
    }
    const std::size_t sizes[2] = {1, 18};
    BaseArray Y;
    createRealArray(&Y, 2, sizes, y);
    return transformer_MT1_ConnectionType(truncateToInteger(var(t.Connection)),
                                          truncateToInteger(var(t.ModelType)), var(t.X), var(t.R),
                                          var(t.tap), Y);
}

// Y[k] := element elements[k] (1-based) of the row, after its subscript check.
void readElements(const tables::transformer3ph_row& t, const BaseArray& row, const int* elements,
                  int count, double* Y) {
    for (int k = 0; k < count; ++k) {
        const std::size_t column = static_cast<std::size_t>(elements[k] - 1);
        checkArraySubscripts2(&row, 0, column, kFunctionSubscriptPosition, t.element_text);
        Y[k] = realArrayGet2(&row, 0, column);
    }
}

}  // namespace

void threePhaseTransformerAdmittances(const tables::transformer3ph_row& t, const int* elements,
                                      int count, double* Y) {
    const std::ptrdiff_t position = &t - tables::transformer3ph;
    if (position < 0 || position >= static_cast<std::ptrdiff_t>(tables::transformer3ph_count)) {
        readElements(t, connectionTypeRow(t), elements, count, Y);
        return;
    }
    AdmittanceRow& kept = keptRows[position];
    double parameters[AdmittanceRow::kParameters];
    readParameters(t, parameters);
    if (!kept.valid || std::memcmp(parameters, kept.parameters, sizeof parameters) != 0) {
        kept.valid = false;
        const BaseArray row = connectionTypeRow(t);
        const std::size_t size = row.ndims == 2 ? row.dim_size[0] * row.dim_size[1] : 0;
        if (row.ndims != 2 || size > AdmittanceRow::kCapacity) {
            readElements(t, row, elements, count, Y);
            return;
        }
        std::memcpy(kept.parameters, parameters, sizeof parameters);
        kept.sizes[0] = row.dim_size[0];
        kept.sizes[1] = row.dim_size[1];
        std::memcpy(kept.values, row.data, size * sizeof(double));
        kept.valid = true;
    }
    const BaseArray row{2, kept.sizes, kept.values};
    readElements(t, row, elements, count, Y);
}

double threePhaseTransformerAdmittance(const tables::transformer3ph_row& t, int element) {
    double y = 0.0;
    threePhaseTransformerAdmittances(t, &element, 1, &y);
    return y;
}

void checkThreePhaseSelectors() {
    for (std::size_t i = 0; i < tables::transformer3ph_count; ++i) {
        const tables::transformer3ph_row& t = tables::transformer3ph[i];
        transformer_MT1_checkSelectors(truncateToInteger(var(t.Connection)),
                                       truncateToInteger(var(t.ModelType)));
    }
    wyeLoad_3Ph1_checkModelType(truncateToInteger(var(param::wyeLoad_3Ph1_ModelType)));
}

}  // namespace ieee14
