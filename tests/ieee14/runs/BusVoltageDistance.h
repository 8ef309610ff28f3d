// The distance of two runs of the model in its bus voltages: the largest
// difference of any bus voltage (the fourteen buses' real and imaginary
// parts and magnitudes, the three-phase bus's phasor and phases) at the times
// that both result files hold, each compared on its last point (a file holds
// an event time twice: before and after the event).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/ResultReader.h"

namespace ieee14runs {

// The buses' voltages in per unit: BUS*.p.vr, .p.vi and .v, and the
// three-phase bus's bus_*.vr, .vi, .Va, .Vb and .Vc.
inline bool isBusVoltage(const std::string& name) {
    auto endsWith = [&](const char* tail) {
        const size_t n = std::strlen(tail);
        return name.size() > n && name.compare(name.size() - n, n, tail) == 0;
    };
    if (name.compare(0, 3, "BUS") == 0)
        return endsWith(".p.vr") || endsWith(".p.vi") || endsWith(".v");
    if (name.compare(0, 4, "bus_") == 0)
        return endsWith(".vr") || endsWith(".vi") || endsWith(".Va") || endsWith(".Vb") ||
               endsWith(".Vc");
    return false;
}

// The largest difference, the variable and time where it is, the number of
// times compared and of bus voltages found in both files. value is -1 when a
// file is unreadable, has no times or shares no time or bus voltage with the
// other.
struct BusVoltageDistance {
    double value = -1;
    std::string variable;
    double time = 0;
    size_t points = 0;
    size_t variables = 0;
};

// The index of the last point of each time of `a` that `b` holds too, with
// the last point of that time in `b`.
inline std::vector<std::pair<size_t, size_t>> sharedLastPoints(const std::vector<double>& ta,
                                                               const std::vector<double>& tb) {
    std::vector<std::pair<size_t, size_t>> pairs;
    size_t j = 0;
    for (size_t i = 0; i < ta.size(); ++i) {
        if (i + 1 < ta.size() && ta[i + 1] == ta[i]) continue;
        while (j < tb.size() && tb[j] < ta[i]) ++j;
        size_t last = j;
        while (last + 1 < tb.size() && tb[last + 1] == ta[i]) ++last;
        if (last < tb.size() && tb[last] == ta[i]) pairs.emplace_back(i, last);
    }
    return pairs;
}

inline BusVoltageDistance busVoltageDistance(const ResultContents& a, const ResultContents& b) {
    BusVoltageDistance d;
    const std::vector<double> ta = trajectory(a, "Time"), tb = trajectory(b, "Time");
    const std::vector<std::pair<size_t, size_t>> pairs = sharedLastPoints(ta, tb);
    if (pairs.empty()) return d;
    d.points = pairs.size();
    double largest = 0;
    for (const std::string& name : a.names) {
        if (!isBusVoltage(name)) continue;
        const std::vector<double> va = trajectory(a, name), vb = trajectory(b, name);
        if (va.size() != ta.size() || vb.size() != tb.size()) continue;
        ++d.variables;
        for (const auto& [i, k] : pairs) {
            const double difference = std::fabs(va[i] - vb[k]);
            // A value that is not finite on either side is as far as can be.
            if (!(difference <= largest)) {
                largest = std::isnan(difference) ? HUGE_VAL : difference;
                d.variable = name;
                d.time = ta[i];
            }
        }
    }
    if (d.variables > 0) d.value = largest;
    return d;
}

inline BusVoltageDistance busVoltageDistance(const std::string& a, const std::string& b) {
    return busVoltageDistance(readResult(a), readResult(b));
}

}  // namespace ieee14runs
