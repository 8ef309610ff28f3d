// The failed assertion of a limiter's inconsistent limits.
#include "model/ieee14/src/components/LimiterAssertions.h"

#include <cstddef>

#include "Kernel/c_runtime/SimulationExceptions.h"
#include "Kernel/c_runtime/StringServices.h"

namespace ieee14 {

namespace {

// The model's class of the limiters, the context of their assertions.
constexpr const char* kLimiterContext = "Modelica.Blocks.Nonlinear.Limiter";
// The size of each text of an assertion message.
constexpr std::size_t kAssertTextSize = 3000;

}  // namespace

void inconsistentLimiterLimits(int partition, int block, double uMax, double uMin) {
    char* s[9];
    for (char*& text : s) allocString(&text, kAssertTextSize);
    copyString(&s[0], "Limiter: Limits must be consistent. However, uMax (=");
    realToModelicaString(&s[1], uMax, 0, true, 6);
    concatStrings(&s[2], s[0], s[1]);
    copyString(&s[3], ") < uMin (=");
    concatStrings(&s[4], s[2], s[3]);
    realToModelicaString(&s[5], uMin, 0, true, 6);
    concatStrings(&s[6], s[4], s[5]);
    copyString(&s[7], ")");
    concatStrings(&s[8], s[6], s[7]);
    throw new AssertSimulationException(modelSimData->time, partition,
                                        static_cast<std::size_t>(block), kLimiterContext, s[8]);
}

}  // namespace ieee14
