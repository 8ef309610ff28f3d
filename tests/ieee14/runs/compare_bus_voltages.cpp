// Compares two result files of the model in their bus voltages (see
// BusVoltageDistance.h): prints the largest difference, where it is and over
// how many shared times, and exits with 0 when it is within the bound, 1 when
// it is not, 2 when the files cannot be compared.
//
// Usage: compare_bus_voltages RESULT.mat REFERENCE.mat [bound, default 1.2e-5]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/ieee14/runs/BusVoltageDistance.h"

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: %s RESULT.mat REFERENCE.mat [bound, default 1.2e-5]\n",
                     argv[0]);
        return 2;
    }
    char* end = nullptr;
    const double bound = argc == 4 ? std::strtod(argv[3], &end) : 1.2e-5;
    if (argc == 4 && (end == argv[3] || *end != '\0' || !(bound >= 0))) {
        std::fprintf(stderr, "%s: the bound %s is not a number of 0 or more\n", argv[0], argv[3]);
        return 2;
    }
    const ieee14runs::BusVoltageDistance d = ieee14runs::busVoltageDistance(argv[1], argv[2]);
    if (d.value < 0) {
        std::fprintf(stderr, "%s: %s and %s share no time or no bus voltage\n", argv[0], argv[1],
                     argv[2]);
        return 2;
    }
    const bool within = d.value <= bound;
    std::printf("largest bus voltage difference %.4g (%s at %.17g s) over %zu shared times and "
                "%zu bus voltages: %s %g\n",
                d.value, d.variable.c_str(), d.time, d.points, d.variables,
                within ? "within" : "NOT within", bound);
    return within ? 0 : 1;
}
