// The checked division and power on values: the operands are copied, so that
// a quantity formed in an expression can be divided or raised without a slot
// of its own. The failures and their texts are those of CheckedMath.
#pragma once

#include "Kernel/c_runtime/CheckedMath.h"

namespace ieee14 {

inline double checkedQuotient(double numerator, const char* numeratorText, double denominator,
                              const char* denominatorText) {
    return checkedDivision(&numerator, numeratorText, &denominator, denominatorText);
}

inline double checkedPower(double base, const char* baseText, double exponent,
                           const char* exponentText) {
    return checkedPow(&base, baseText, &exponent, exponentText);
}

}  // namespace ieee14
