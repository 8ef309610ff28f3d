// The values at which the stored operating point's branch ends, as text.
#include "model/ieee14/src/components/BranchEndValues.h"

#include <cmath>
#include <cstdio>

namespace ieee14::network {

namespace {

// Factors this close are one (the settings' values scaled by one factor in
// decimal text differ from it by a few units in the last place).
constexpr double kSameFactor = 1e-9;

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

double factor(const ChangedValue& c) {
    return c.end / c.stored;
}

// Whether there are several values and all were scaled to one factor.
bool oneFactor(const std::vector<ChangedValue>& changed) {
    if (changed.size() < 2) return false;
    const double first = factor(changed.front());
    for (const ChangedValue& c : changed) {
        if (!c.scaled || !(std::fabs(factor(c) - first) <= kSameFactor * std::fabs(first)))
            return false;
    }
    return true;
}

}  // namespace

std::string branchEndValues(const std::vector<ChangedValue>& changed, const char* const* names,
                            std::size_t limit) {
    if (changed.empty()) return "before the settings' values";
    if (oneFactor(changed)) {
        return "at " + number(factor(changed.front())) + " times the stored values of the " +
               std::to_string(changed.size()) + " changed parameters";
    }
    std::string text = "at ";
    for (std::size_t k = 0; k < changed.size() && k < limit; ++k) {
        const ChangedValue& c = changed[k];
        if (k > 0) text += ", ";
        text += names != nullptr ? names[c.parameter]
                                 : "parameter[" + std::to_string(c.parameter) + "]";
        text += " = " + number(c.end);
        if (c.scaled) text += " (" + number(factor(c)) + " times its stored value)";
    }
    if (changed.size() > limit) text += " and " + std::to_string(changed.size() - limit) + " more";
    return text;
}

}  // namespace ieee14::network
