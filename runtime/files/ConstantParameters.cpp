/*
 * Walks the model's variables, compares the applied value of each unread PAR_NUM parameter with
 * its start value by index, and logs a warning where the two differ, changing no value.
 */
#include "runtime/files/ConstantParameters.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "runtime/files/SettingsFile.h"

namespace {

// Equal numbers match, so 0.0 equals -0.0; the byte comparison adds NaN, which == finds unequal to
// itself, when both hold the same bits.
bool sameValue(double a, double b) {
    return a == b || std::memcmp(&a, &b, sizeof a) == 0;
}

// The shortest of %.15g, %.16g and %.17g that reads back as the value.
std::string text(double value) {
    char buffer[32];
    // Seventeen significant digits bring any finite double back, so the last pass needs no
    // fallback; 0.1 stops at 15 digits and prints as "0.1".
    for (int digits = 15; digits <= 17; ++digits) {
        std::snprintf(buffer, sizeof buffer, "%.*g", digits, value);
        if (sameValue(std::strtod(buffer, nullptr), value)) break;
    }
    return buffer;
}

}  // namespace

void warnOfConstantParameterValues(const SimModel& model, const SimulationData* sim) {
    if (sim->parametersUnread == nullptr || sim->parameters == nullptr ||
        sim->parametersStart == nullptr || sim->nParameters <= 0)
        return;
    std::vector<bool> warned(static_cast<size_t>(sim->nParameters), false);
    for (const auto& v : model.variables) {
        if (v->partition != VariablePartition::PAR_NUM) continue;
        const int32_t i = v->index;
        // Two variables with the same index give one warning, for the flag is per parameter.
        if (i < 0 || i >= sim->nParameters || !sim->parametersUnread[i] || warned[i]) continue;
        const double given = sim->parameters[i];
        const double own = sim->parametersStart[i];
        if (sameValue(given, own)) continue;
        warned[i] = true;
        const std::string model = text(own);
        logMessage(sim->sink, LOG_WARNING, LOG_INPUT, LOG_NO_TIME, 0.0,
                   "Parameter %s is set to %s in the settings file, but no equation reads it: it "
                   "is a constant of the equations, and the run is the one with the model's "
                   "value %s.",
                   sim->parametersNames != nullptr ? sim->parametersNames[i] : "?",
                   text(given).c_str(), model.c_str());
    }
}
