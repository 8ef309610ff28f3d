#include "model/ieee14/src/components/ThreePhaseTransformer.h"

#include <cstddef>

#include "Kernel/c_runtime/BaseArray.h"
#include "Kernel/c_runtime/CheckedMath.h"
#include "model/ieee14/src/functions/ModelFunctions.h"

namespace ieee14 {
namespace {

// The element access as the subscript check reports it (cut: the same for
// every element).
constexpr const char* kConnectionCallText =
    "ieee14_package.ieee14.transformer_MT1.ConnectionType(transformer_MT1.Connection, "
    "transformer_MT1.ModelType, transformer_MT1.X, transformer_MT1.R, transformer_MT1.tap, "
    "{{transformer_MT1.G_0, transformer_MT1.B_0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, transform[...]";

}  // namespace

double transformerMT1Admittance(int element) {
    const double y[18] = {var(param::transformer_MT1_G_0),
                          var(param::transformer_MT1_B_0),
                          0.0,
                          0.0,
                          0.0,
                          0.0,
                          0.0,
                          0.0,
                          var(param::transformer_MT1_G_1),
                          var(param::transformer_MT1_B_1),
                          0.0,
                          0.0,
                          0.0,
                          0.0,
                          0.0,
                          0.0,
                          var(param::transformer_MT1_G_2),
                          var(param::transformer_MT1_B_2)};
    const std::size_t sizes[2] = {1, 18};
    BaseArray Y;
    createRealArray(&Y, 2, sizes, y);
    const BaseArray row = transformer_MT1_ConnectionType(
        truncateToInteger(var(param::transformer_MT1_Connection)),
        truncateToInteger(var(param::transformer_MT1_ModelType)), var(param::transformer_MT1_X),
        var(param::transformer_MT1_R), var(param::transformer_MT1_tap), Y);
    const std::size_t column = static_cast<std::size_t>(element - 1);
    checkArraySubscripts2(&row, 0, column, kFunctionSubscriptPosition, kConnectionCallText);
    return realArrayGet2(&row, 0, column);
}

void checkThreePhaseSelectors() {
    transformer_MT1_checkSelectors(truncateToInteger(var(param::transformer_MT1_Connection)),
                                   truncateToInteger(var(param::transformer_MT1_ModelType)));
    wyeLoad_3Ph1_checkModelType(truncateToInteger(var(param::wyeLoad_3Ph1_ModelType)));
}

}  // namespace ieee14
