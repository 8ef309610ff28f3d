// Reads a result file back in the test process, with the runtime's MAT
// library: every matrix of the file, and the trajectory of a variable by name.
// (The scipy checks in tests/matfile read the files independently.)
#pragma once

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "runtime/files/MatFile.h"

// Everything of a result file, read back with the library.
struct ResultContents {
    std::vector<std::string> aclass, names, descriptions;
    std::vector<std::vector<int>> dataInfo;  // per variable
    std::vector<std::vector<double>> data1;  // per column of the logical matrix: {start, end}
    std::vector<std::vector<double>> data2;  // per time point
    int data2Type = -1;
    int64_t data2End = -1;  // the offset just after the points that data_2's header counts
    int64_t fileSize = -1;
};

// An unreadable file gives empty contents.
inline ResultContents readResult(const std::string& path) {
    using namespace matfile;
    ResultContents r;
    try {
        MatFile f(path);
        f.open(MatFile::kRead);
        if (f.find_matrix("Aclass")) {
            std::unique_ptr<CharMatrix> m(f.readCharMatrix(false));
            for (int i = 0; i < m->rows; ++i) r.aclass.push_back(m->row_string(i));
        }
        for (auto [name, out] :
             {std::pair<const char*, std::vector<std::string>*>{"name", &r.names},
              {"description", &r.descriptions}}) {
            if (!f.find_matrix(name)) continue;
            std::unique_ptr<CharMatrix> m(f.readCharMatrix(false));
            for (int j = 0; j < m->cols; ++j) out->push_back(m->column_string(j));
        }
        if (f.find_matrix("dataInfo")) {
            std::unique_ptr<Matrix<int>> m(f.readIntMatrix(true));
            for (int j = 0; j < m->rows; ++j)
                r.dataInfo.push_back({m->at(j, 0), m->at(j, 1), m->at(j, 2), m->at(j, 3)});
        }
        if (f.find_matrix("data_1")) {
            std::unique_ptr<DoubleMatrix> m(f.readDoubleMatrix(true));
            for (int k = 0; k < m->cols; ++k) r.data1.push_back({m->at(0, k), m->at(1, k)});
        }
        if (f.find_matrix("data_2")) {
            r.data2Type = f.matrix_type();
            int rows = f.matrix_rows(), cols = f.matrix_cols();
            FILE* in = f.open_reader();
            DataBlockReader block{in, tellFile(in)};
            int64_t size = r.data2Type == kKindFloat ? 4 : 8;
            r.data2End = block.dataOffset + int64_t(rows) * cols * size;
            if (std::fseek(in, 0, SEEK_END) == 0) r.fileSize = tellFile(in);
            for (int p = 0; p < cols; ++p) {
                std::vector<double> col(static_cast<size_t>(rows));
                if (size == 4)
                    block.read_floats(p * rows * size, col.size(), col.data());
                else
                    block.read_doubles(p * rows * size, col.size(), col.data());
                r.data2.push_back(col);
            }
            std::fclose(in);
        }
    } catch (const ::Exception&) {
        return ResultContents();
    }
    return r;
}

// The values of variable `name` at every stored time point ("Time" gives the
// times); a value stored once in "data_1" is repeated for every point. Empty
// when the file has no such variable.
inline std::vector<double> trajectory(const ResultContents& r, const std::string& name) {
    std::vector<double> values;
    size_t i = 0;
    while (i < r.names.size() && r.names[i] != name) ++i;
    if (i == r.names.size() || i >= r.dataInfo.size()) return values;
    const int matrix = r.dataInfo[i][0];
    const int column = r.dataInfo[i][1];
    const double sign = column < 0 ? -1.0 : 1.0;
    const size_t row = static_cast<size_t>(std::abs(column) - 1);
    for (const std::vector<double>& point : r.data2) {
        if (name == "Time" || matrix == 0)
            values.push_back(point.at(0));
        else if (matrix == 2)
            values.push_back(sign * point.at(row));
        else
            values.push_back(sign * r.data1.at(row).at(0));
    }
    return values;
}

// The trajectories of the named variables of a result file.
inline std::map<std::string, std::vector<double>> readTrajectories(
    const std::string& path, const std::vector<std::string>& names) {
    const ResultContents contents = readResult(path);
    std::map<std::string, std::vector<double>> result;
    for (const std::string& name : names) result[name] = trajectory(contents, name);
    return result;
}
