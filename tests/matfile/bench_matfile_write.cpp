// Throughput of the column-by-column write: variables x points doubles.
// Usage: bench_matfile_write [variables] [points] [file]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/files/MatFile.h"

int main(int argc, char** argv) {
    int variables = argc > 1 ? std::atoi(argv[1]) : 1000;
    int points = argc > 2 ? std::atoi(argv[2]) : 10000;
    std::string path = argc > 3 ? argv[3] : "/tmp/gridsim-bench-matfile.mat";
    std::vector<double> column(static_cast<size_t>(variables));
    try {
        auto start = std::chrono::steady_clock::now();
        matfile::MatFile f(path);
        f.open(matfile::MatFile::kCreate);
        f.begin_sequential_write<double>("data_2", variables);
        for (int p = 0; p < points; ++p) {
            for (int v = 0; v < variables; ++v) column[v] = p * 1e-3 + v;
            f.append_column(column.data());
        }
        f.end_sequential_write();
        f.close();
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double mb = 8.0 * variables * points / 1e6;
        std::printf("%d variables x %d points: %.1f MB in %.3f s = %.0f MB/s\n", variables, points, mb, seconds,
                    mb / seconds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::remove(path.c_str());
    return 0;
}
