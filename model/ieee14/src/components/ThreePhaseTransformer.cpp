#include "model/ieee14/src/components/ThreePhaseTransformer.h"

#include <cstddef>

#include "Kernel/c_runtime/BaseArray.h"
#include "Kernel/c_runtime/CheckedMath.h"
#include "model/ieee14/src/functions/ModelFunctions.h"

namespace ieee14 {

double threePhaseTransformerAdmittance(const tables::transformer3ph_row& t, int element) {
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
    const BaseArray row = transformer_MT1_ConnectionType(truncateToInteger(var(t.Connection)),
                                                         truncateToInteger(var(t.ModelType)),
                                                         var(t.X), var(t.R), var(t.tap), Y);
    const std::size_t column = static_cast<std::size_t>(element - 1);
    checkArraySubscripts2(&row, 0, column, kFunctionSubscriptPosition, t.element_text);
    return realArrayGet2(&row, 0, column);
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
