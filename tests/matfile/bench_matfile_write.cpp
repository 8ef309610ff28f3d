// Throughput of the result writer: variables x points values written point
// by point through ResultFile (one column of "data_2" per point).
// Usage: bench_matfile_write [variables] [points] [file] [float]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/files/ResultFile.h"
#include "tests/support/BenchUsage.h"

int main(int argc, char** argv) {
    if (benchUsageRequested(argc, argv,
                            "[variables >= 1, default 1000] [points, default 10000]\n"
                            "       [file, default /tmp/gridsim-bench-result.mat] [float]",
                            "Throughput of the result writer, point by point."))
        return 0;
    int variables = argc > 1 ? std::atoi(argv[1]) : 1000;
    int points = argc > 2 ? std::atoi(argv[2]) : 10000;
    std::string path = argc > 3 ? argv[3] : "/tmp/gridsim-bench-result.mat";
    bool single = argc > 4 && std::strcmp(argv[4], "float") == 0;
    if (variables < 1 || points < 0) {
        std::fprintf(stderr, "usage: %s [variables >= 1] [points] [file] [float]\n", argv[0]);
        return 2;
    }
    // Slot 0 holds the time and slots 1 to variables hold the values, so the default 1000
    // variables give rows of 1001 doubles.
    std::vector<double> row(static_cast<size_t>(variables) + 1);
    try {
        auto start = std::chrono::steady_clock::now();
        ResultFile f(path, single ? ResultFile::kFloat : ResultFile::kDouble, false);
        f.open("bench", 1, 1, row.size(), 0, ResultFile::kNew);
        f.add_variable("Time", "Time [s]");
        int info[4] = {0, 1, 0, 0};
        for (int k = 0; k < 4; ++k) f.data_info().at(0, k) = info[k];
        // Both cells are placeholders for the header. Cell (1, 0) gets the last time after the
        // loop, when it is known, and rewrite_parameters puts it into the file.
        f.parameters().at(0, 0) = f.parameters().at(1, 0) = 0.0;
        f.write_header();
        for (int p = 0; p < points; ++p) {
            row[0] = p * 1e-3;
            // Values differ by column and by point: at p = 2, variable 3 holds 0.002 + 3 = 3.002.
            for (int v = 1; v <= variables; ++v) row[v] = row[0] + v;
            f.append_row(row.data());
        }
        // With zero points the loop never fills the row, and row[0] is still the 0.0 the vector
        // was created with.
        f.parameters().at(1, 0) = row[0];
        f.rewrite_parameters();
        f.close();
        // The clock is read after close, so opening, header and closing count as well as the rows.
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Counts row data only, without header or names: the defaults give 8 * 1001 * 10000 / 1e6
        // = 80.08 MB, or 40.04 MB as float.
        double mb =
            static_cast<double>(single ? 4 : 8) * static_cast<double>(row.size()) * points / 1e6;
        std::printf("%d variables x %d points (%s): %.1f MB in %.3f s = %.0f MB/s\n", variables,
                    points, single ? "float" : "double", mb, seconds, mb / seconds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    // A file named on the command line is deleted too.
    std::remove(path.c_str());
    return 0;
}
